#include "commands/modules.h"

#include <velmora/engine/catalog.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>

namespace velmora::engine::catalog {
namespace {

constexpr unsigned char kOrderBytes[] = {
#include "order_txt.inc"
};

// The order list's text, as characters.
constexpr auto kOrderText = [] {
    std::array<char, sizeof kOrderBytes> text{};
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(kOrderBytes[i]);
    return text;
}();

// Calls `each` with every id of the order list, in its order.
template <typename Each>
constexpr void each_order_line(Each&& each) {
    const std::string_view text(kOrderText.data(), kOrderText.size());
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > from)
            each(text.substr(from, end - from));
        from = end + 1;
    }
}

constexpr std::size_t kOrderCount = [] {
    std::size_t count = 0;
    each_order_line([&](std::string_view) { ++count; });
    return count;
}();

// The order list, made when the program is compiled.
constexpr auto kOrder = [] {
    std::array<std::string_view, kOrderCount> ids{};
    std::size_t at = 0;
    each_order_line([&](std::string_view id) { ids[at++] = id; });
    return ids;
}();

// The places of the order list by their ids' order, so that an id's place
// is found by halving.
constexpr auto kPlacesById = [] {
    std::array<std::uint16_t, kOrderCount> places{};
    for (std::size_t i = 0; i < places.size(); ++i)
        places[i] = static_cast<std::uint16_t>(i);
    std::sort(places.begin(), places.end(), [](std::uint16_t a, std::uint16_t b) { return kOrder[a] < kOrder[b]; });
    return places;
}();
static_assert(kOrderCount <= std::numeric_limits<std::uint16_t>::max());

void append(std::vector<CommandSpec>& rows, std::vector<CommandSpec> more) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Each id's place in the catalogue order; a row whose id has none goes last.
// A module's rows mostly follow one another in the list, so the place after
// the last row's is tried first.
std::size_t place_of(std::string_view id, std::size_t after_last) {
    if (after_last < kOrder.size() && kOrder[after_last] == id)
        return after_last;
    const auto it = std::lower_bound(kPlacesById.begin(), kPlacesById.end(), id,
                                     [](std::uint16_t place, std::string_view key) { return kOrder[place] < key; });
    return it != kPlacesById.end() && kOrder[*it] == id ? *it : kOrder.size();
}

} // namespace

std::span<const std::string_view> order() {
    return kOrder;
}

// Every module's rows, put in the catalogue's order (catalog/order.txt): where
// a module is called here decides nothing.
std::vector<CommandSpec> build() {
    std::vector<CommandSpec> rows;
    rows.reserve(483);
    // session
    append(rows, cmd::session::files::commands());
    append(rows, cmd::session::reports::commands());

    // file and app
    append(rows, cmd::file::imports::commands());
    append(rows, cmd::file::exports::commands());
    append(rows, cmd::file::bounce::commands());
    append(rows, cmd::file::notation::commands());
    append(rows, cmd::file::clip_groups::commands());
    append(rows, cmd::file::app::commands());

    // edit
    append(rows, cmd::edit::history::commands());
    append(rows, cmd::edit::clipboard::commands());
    append(rows, cmd::edit::special_copies::commands());
    append(rows, cmd::edit::automation::commands());
    append(rows, cmd::edit::selection::commands());
    append(rows, cmd::edit::clip_edits::commands());
    append(rows, cmd::edit::playlists::commands());
    append(rows, cmd::edit::modes::commands());
    append(rows, cmd::edit::analysis_edits::commands());

    // view
    append(rows, cmd::view::zoom::commands());
    append(rows, cmd::view::counters_grid::commands());
    append(rows, cmd::view::displays::commands());

    // track
    append(rows, cmd::track::tracks::commands());
    append(rows, cmd::track::folders::commands());
    append(rows, cmd::track::groups::commands());
    append(rows, cmd::track::playlists::commands());
    append(rows, cmd::track::render::commands());
    append(rows, cmd::track::presets::commands());
    append(rows, cmd::track::strip::commands());
    append(rows, cmd::track::trim::commands());
    append(rows, cmd::track::midi::commands());
    append(rows, cmd::track::inspect::commands());

    // clip
    append(rows, cmd::clip::attributes::commands());
    append(rows, cmd::clip::gain_effects::commands());
    append(rows, cmd::clip::groups_loops::commands());
    append(rows, cmd::clip::timing::commands());
    append(rows, cmd::clip::clip_list::commands());
    append(rows, cmd::clip::inspect::commands());

    // event and markers
    append(rows, cmd::event::tempo_meter::commands());
    append(rows, cmd::event::markers::commands());
    append(rows, cmd::event::notes::commands());

    // mix and automation
    append(rows, cmd::mix::strip::commands());
    append(rows, cmd::mix::inserts::commands());
    append(rows, cmd::mix::sends::commands());
    append(rows, cmd::mix::instruments::commands());
    append(rows, cmd::mix::surround::commands());
    append(rows, cmd::mix::automation::commands());

    // options
    append(rows, cmd::options::edit_options::commands());
    append(rows, cmd::options::flag_options::commands());

    // setup
    append(rows, cmd::setup::session_setup::commands());
    append(rows, cmd::setup::studio::commands());
    append(rows, cmd::setup::timecode::commands());
    append(rows, cmd::setup::midi_devices::commands());

    // transport
    append(rows, cmd::transport::commands());

    // midi
    append(rows, cmd::midi::commands());

    // engine
    append(rows, cmd::engine_info::queries::commands());
    append(rows, cmd::engine_info::clap::commands());
    append(rows, cmd::engine_info::vst3::commands());

    // offline
    append(rows, cmd::offline::process::commands());

    // video
    append(rows, cmd::video::commands());

    std::vector<std::pair<std::size_t, std::size_t>> places; // (place, index)
    places.reserve(rows.size());
    std::size_t after_last = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        places.emplace_back(place_of(rows[i].id, after_last), i);
        after_last = places.back().first + 1;
    }
    std::stable_sort(places.begin(), places.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CommandSpec> sorted;
    sorted.reserve(rows.size());
    for (const auto& [place, index] : places)
        sorted.push_back(std::move(rows[index]));
    return sorted;
}

std::span<const CommandSpec> all() {
    // Built once, on first use from any thread; only read afterwards.
    static const std::vector<CommandSpec> rows = build();
    return rows;
}

const CommandSpec* find(std::string_view id) {
    auto rows = all();
    auto it = std::find_if(rows.begin(), rows.end(), [&](const CommandSpec& row) { return row.id == id; });
    return it == rows.end() ? nullptr : &*it;
}

CommandResult not_built(Engine&, const json::Value&) {
    return err(EngineError::unsupported("the command is not built yet"));
}

} // namespace velmora::engine::catalog
