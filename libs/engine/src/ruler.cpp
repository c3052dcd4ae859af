/*
 * Ranks ruler names by two fixed tables and keeps lists of shown rulers in that order. Each setter
 * takes the name out of the list, stops there when hiding, and otherwise appends it and sorts by
 * the matching rank. The two orders part ways on a name missing from their table: the main sort
 * puts it first, the full sort last.
 */
#include <velmora/engine/ruler.h>

#include <algorithm>
#include <array>
#include <limits>

namespace velmora::engine {
namespace {

constexpr std::array<std::string_view, 10> kMainOrder = {
    "bars_beats", "min_secs", "timecode", "feet_frames", "samples",
    "tempo",      "meter",    "markers",  "key",         "chords",
};

constexpr std::array<std::string_view, 15> kAllOrder = {
    "bars_beats", "min_secs", "timecode", "timecode2", "feet_frames", "samples",  "tempo",    "meter",
    "key",        "chords",   "markers",  "markers2",  "markers3",    "markers4", "markers5",
};

template <std::size_t N>
std::optional<std::uint64_t> rank_in(const std::array<std::string_view, N>& order, std::string_view name) {
    auto it = std::find(order.begin(), order.end(), name);
    if (it == order.end())
        return std::nullopt;
    return static_cast<std::uint64_t>(it - order.begin());
}

void remove_name(std::vector<std::string>& rulers, std::string_view name) {
    rulers.erase(std::remove(rulers.begin(), rulers.end(), name), rulers.end());
}

} // namespace

std::optional<std::uint64_t> ruler_order_main(std::string_view name) {
    return rank_in(kMainOrder, name);
}

// An unknown name gets the largest 64-bit value, so it compares above the table's ranks 0 to 14.
std::uint64_t ruler_order_all(std::string_view name) {
    return rank_in(kAllOrder, name).value_or(std::numeric_limits<std::uint64_t>::max());
}

void sort_rulers_main(std::vector<std::string>& rulers) {
    // std::optional orders "no rank" before every rank.
    std::stable_sort(rulers.begin(), rulers.end(), [](const std::string& a, const std::string& b) {
        return ruler_order_main(a) < ruler_order_main(b);
    });
}

void sort_rulers_all(std::vector<std::string>& rulers) {
    std::stable_sort(rulers.begin(), rulers.end(), [](const std::string& a, const std::string& b) {
        return ruler_order_all(a) < ruler_order_all(b);
    });
    // std::unique drops only neighbours; equal names from the table share a rank, so the sort has
    // just put them side by side.
    rulers.erase(std::unique(rulers.begin(), rulers.end()), rulers.end());
}

void set_ruler_main(std::vector<std::string>& rulers, std::string_view name, bool show) {
    // Removing first keeps a ruler that is already shown from being listed twice, since the main
    // sort drops no duplicates.
    remove_name(rulers, name);
    if (!show)
        return;
    rulers.emplace_back(name);
    sort_rulers_main(rulers);
}

void set_ruler_all(std::vector<std::string>& rulers, std::string_view name, bool show) {
    remove_name(rulers, name);
    if (!show)
        return;
    rulers.emplace_back(name);
    sort_rulers_all(rulers);
}

} // namespace velmora::engine
