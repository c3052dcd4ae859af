/*
 * Reads a grid value out of JSON parameters, either as a number of steps from the current value or
 * as a new value given by an object or by note text. `parse_grid_value` tries a usable `step`
 * first and looks at `value` only without one. Objects go to `from_object` and strings to
 * `parse_note_text`. Input that fits none of these forms gives an empty result, which leaves the
 * reaction to the caller.
 */
#include <velmora/engine/resolve.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

namespace velmora::engine::view {
namespace {

using model::GridValue;
using model::NoteValue;

// Bounds the stepping loop in `parse_grid_value`, whatever number the parameters ask for.
constexpr int kMaxSteps = 16;

// A JSON integer that fits 64 signed bits; a number written with a fraction
// or an exponent is not one.
std::optional<std::int64_t> whole(const json::Value* v) {
    if (v == nullptr || !v->is_number_integer())
        return std::nullopt;
    // Unsigned numbers are checked apart because they can exceed the signed range:
    // 9223372036854775808 is refused here, where a plain cast would turn it negative.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Leaving out `t` ends the run before a triplet suffix, so `1/8t` and `1/8 triplet` both yield the
// part `1/8`. Other letters must stay allowed for `bar`. The text is already lower case when this
// is called.
bool note_part_char(char c) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = c >= 'a' && c <= 'z' && c != 't';
    return digit || letter || c == ' ' || c == '/';
}

// The first usable key wins, in the order seconds, frames, samples. Seconds may be any number,
// while the other two must be whole, so `frames` of 2.5 is passed over and `samples` is tried
// next. Out-of-range numbers are clamped, not refused: `frames` of 0 becomes 1.
std::optional<GridValue> from_object(const json::Value& v) {
    if (auto s = v.find("seconds"); s != v.end() && s->is_number())
        return GridValue::seconds(std::clamp(s->get<double>(), 0.00001, 3600.0));
    if (auto f = whole(args::get(v, "frames")))
        return GridValue::frames(std::clamp<std::int64_t>(*f, 1, 100'000));
    if (auto n = whole(args::get(v, "samples")))
        return GridValue::samples(std::clamp<std::int64_t>(*n, 1, 4'294'967'295));
    return std::nullopt;
}

} // namespace

std::optional<GridValue::Note> parse_note_text(std::string_view text) {
    const std::string t = model::text::ascii_lower(model::text::trim_unicode_space(text));
    bool triplet = false;
    bool dotted = t.find("dotted") != std::string::npos;
    if (ends_with(t, "t"))
        triplet = true;
    else {
        triplet = t.find("triplet") != std::string::npos;
        // The full stop is only a marker and not a note character. `1/4.` sets `dotted` here, and
        // the run below then stops at the stop and leaves `1/4`.
        dotted = dotted || ends_with(t, ".");
    }
    std::size_t run = 0;
    while (run < t.size() && note_part_char(t[run]))
        ++run;
    std::string_view part = std::string_view(t).substr(0, run);
    // Spaces count as note characters, so the run can end in one, as in `1/8 triplet`. They must
    // go because the table is matched exactly.
    while (!part.empty() && part.front() == ' ')
        part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ')
        part.remove_suffix(1);

    static constexpr std::array<std::pair<std::string_view, NoteValue>, 10> kNames = {{
        {"1", NoteValue::Bar},
        {"bar", NoteValue::Bar},
        {"1/1", NoteValue::Bar},
        {"1 bar", NoteValue::Bar},
        {"1/2", NoteValue::Half},
        {"1/4", NoteValue::Quarter},
        {"1/8", NoteValue::Eighth},
        {"1/16", NoteValue::Sixteenth},
        {"1/32", NoteValue::ThirtySecond},
        {"1/64", NoteValue::SixtyFourth},
    }};
    for (const auto& [name, value] : kNames)
        if (part == name)
            return GridValue::Note{value, dotted, triplet};
    return std::nullopt;
}

std::optional<GridValue> parse_grid_value(const json::Value& params, const GridValue& current) {
    if (auto step = whole(args::get(params, "step"))) {
        GridValue result = current;
        // A step of 0 selects `Finer` but runs the loop zero times, so the current value comes
        // back unchanged. A step of -20 is cut to 16 finer steps.
        const auto direction = *step > 0 ? model::GridStep::Coarser : model::GridStep::Finer;
        const std::int64_t times = std::min<std::int64_t>(arith::sat_abs(*step), kMaxSteps);
        for (std::int64_t i = 0; i < times; ++i)
            result = result.stepped(direction);
        return result;
    }
    const json::Value* value = args::get(params, "value");
    if (value == nullptr)
        return std::nullopt;
    if (value->is_object())
        return from_object(*value);
    if (value->is_string()) {
        if (auto note = parse_note_text(value->get_ref<const std::string&>()))
            return GridValue(*note);
    }
    return std::nullopt;
}

} // namespace velmora::engine::view
