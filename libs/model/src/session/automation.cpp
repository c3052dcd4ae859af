/*
 * Converts automation modes and parameter names to and from text, and edits and reads the points
 * of an automation lane. The lane's points must stay sorted by time: set_point inserts at the
 * place a binary search finds, and the readers search the same order before they interpolate.
 * write_range is built from value_at and set_point, so it inherits their clamping and their
 * treatment of an empty lane. A caller that reads at successive positions can pass a cursor, which
 * keeps the last place found and saves most searches.
 */
#include <velmora/model/automation.h>

#include <velmora/model/arith.h>

#include "text/utf8_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace velmora::model {
namespace {

// One row per mode. The rows stand in the order of the enumerators because the lookups below use
// the mode's value as an index; a mode added in the middle of the enum needs its row at the same
// place.
struct ModeRow {
    AutomationMode mode;
    std::string_view label;
    std::string_view stored;
};

constexpr std::array<ModeRow, 7> kModes{{
    {AutomationMode::Off, "off", "Off"},
    {AutomationMode::Read, "read", "Read"},
    {AutomationMode::Touch, "touch", "Touch"},
    {AutomationMode::Latch, "latch", "Latch"},
    {AutomationMode::TouchLatch, "touch/latch", "TouchLatch"},
    {AutomationMode::Write, "write", "Write"},
    {AutomationMode::Trim, "trim", "Trim"},
}};

// Send and insert slots are shown as letters; everything past "Y" shows as "Z".
char slot_letter(std::uint8_t index) {
    // Index 2 gives C, while 25 and 200 both give Z, so a label does not identify a slot beyond
    // the 25th.
    return static_cast<char>('A' + std::min<int>(index, 25));
}

// A slot or send index: one letter a..z, or an unsigned 8-bit decimal number
// with an optional "+". The text is already in lower case.
std::optional<std::uint8_t> parse_index(std::string_view s) {
    if (s.size() == 1 && s[0] >= 'a' && s[0] <= 'z')
        return static_cast<std::uint8_t>(s[0] - 'a');
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    // Catches both an empty text and a lone plus sign.
    if (s.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps the running value at 2559 or less, so a long run of
        // digits cannot wrap around. For 256, the value goes 2, 25, 256 and the text is refused;
        // leading zeros are accepted, so 007 is 7.
        if (value > 255)
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace

std::string_view automation_mode_label(AutomationMode mode) {
    return kModes[static_cast<std::size_t>(mode)].label;
}

std::string_view automation_mode_stored_name(AutomationMode mode) {
    return kModes[static_cast<std::size_t>(mode)].stored;
}

// Matches the label, the label with its slash written as an underscore, or the stored name,
// ignoring ASCII case. The combined mode is thus found as touch/latch, touch_latch or TouchLatch.
// Surrounding spaces are not removed first.
std::optional<AutomationMode> parse_automation_mode(std::string_view text) {
    std::string lower = text::ascii_lower(text);
    for (const ModeRow& row : kModes) {
        std::string underscored(row.label);
        std::replace(underscored.begin(), underscored.end(), '/', '_');
        if (lower == row.label || lower == underscored || lower == text::ascii_lower(row.stored))
            return row.mode;
    }
    return std::nullopt;
}

AutoParam::Range AutoParam::range() const {
    switch (kind_) {
    case Kind::Volume:
    case Kind::SendLevel:
        return {-144.0f, 12.0f};
    case Kind::Pan:
    case Kind::SendPan:
        return {-1.0f, 1.0f};
    case Kind::Mute:
    case Kind::SendMute:
        return {0.0f, 1.0f};
    case Kind::Plugin:
        break;
    }
    // Plug-in values have no known scale here, so the range is every finite float; clamping to it
    // changes only infinities.
    return {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max()};
}

std::string AutoParam::label() const {
    switch (kind_) {
    case Kind::Volume:
        return "volume";
    case Kind::Mute:
        return "mute";
    case Kind::Pan:
        // The index counts from 0 but the label counts from 1, and the first pan has no number:
        // index 0 reads pan, index 1 reads pan 2.
        return index_ == 0 ? std::string("pan") : "pan " + std::to_string(index_ + 1);
    case Kind::SendLevel:
        return std::string("send ") + slot_letter(index_) + " level";
    case Kind::SendPan:
        return std::string("send ") + slot_letter(index_) + " pan";
    case Kind::SendMute:
        return std::string("send ") + slot_letter(index_) + " mute";
    case Kind::Plugin:
        break;
    }
    return std::string("insert ") + slot_letter(index_) + " " + param_;
}

// Turns typed text into a parameter, or nothing if a part does not fit. For example, send_c_pan
// gives the pan of send 2, and plugin:b:Cutoff gives slot 1 with the id Cutoff. Slots and sends go
// through parse_index, so letters and decimal numbers from 0 to 255 both work.
std::optional<AutoParam> AutoParam::parse(std::string_view text) {
    std::string_view typed = text::trim_unicode_space(text);
    // Lower-casing keeps byte offsets, so a plug-in parameter id can be cut
    // from `typed` with its case intact.
    std::string lower = text::ascii_lower(typed);
    std::string_view s = lower;

    if (s == "vol" || s == "volume")
        return volume();
    if (s == "pan" || s == "pan1")
        return pan(0);
    if (s == "pan2")
        return pan(1);
    if (s == "mute")
        return mute();

    if (s.starts_with("send_")) {
        std::string_view rest = s.substr(5);
        std::size_t sep = rest.find('_');
        if (sep == std::string_view::npos)
            return std::nullopt;
        std::optional<std::uint8_t> n = parse_index(rest.substr(0, sep));
        if (!n)
            return std::nullopt;
        // The separator stays at the front of this piece, and the whole piece must match, so any
        // trailing text after the name makes the parse fail.
        std::string_view what = rest.substr(sep);
        if (what == "_level")
            return send_level(*n);
        if (what == "_pan")
            return send_pan(*n);
        if (what == "_mute")
            return send_mute(*n);
        return std::nullopt;
    }

    if (s.starts_with("plugin:")) {
        std::size_t slot_begin = 7;
        // Only the first colon after the slot separates; later ones belong to the id, so
        // plugin:0:a:b has the id a:b.
        std::size_t sep = s.find(':', slot_begin);
        if (sep == std::string_view::npos)
            return std::nullopt;
        std::optional<std::uint8_t> slot = parse_index(s.substr(slot_begin, sep - slot_begin));
        if (!slot)
            return std::nullopt;
        return plugin(*slot, std::string(typed.substr(sep + 1)));
    }
    return std::nullopt;
}

// The names are listed in the order of Kind, whose value is the index.
std::string_view AutoParam::stored_name(Kind kind) {
    static constexpr std::array<std::string_view, 7> names{"Volume",  "Pan",      "Mute",  "SendLevel",
                                                           "SendPan", "SendMute", "Plugin"};
    return names[static_cast<std::size_t>(kind)];
}

// Writes one point, replacing the value of a point already at that time, so repeated calls do not
// pile up duplicates. The value is clamped to the parameter's range: a volume of 20 is kept as 12.
// NaN becomes 0, which lies within every range, because std::clamp would let it through.
void AutomationLane::set_point(Samples at, float value) {
    AutoParam::Range r = param.range();
    float v = std::isnan(value) ? 0.0f : std::clamp(value, r.lo, r.hi);
    // The search goes through a const view; only mut and insert below ask to change the vector.
    const auto& read = std::as_const(points);
    auto it = std::lower_bound(read.begin(), read.end(), at,
                               [](const AutomationPoint& p, Samples t) { return p.at < t; });
    if (it != read.end() && it->at == at)
        points.mut(it).value = v;
    else
        points.insert(it, AutomationPoint{at, v});
}

namespace {

// The value at `position` between the points before and at `next`, the first
// point after the position, which lies after the first point.
using Point = CowVec<AutomationPoint>::const_iterator;

// Switch parameters hold the earlier value until the next point, and past the last point its value
// holds. Otherwise the result is linear: with 0 at 100 and 1 at 300, position 150 is 50 into a
// span of 200 and gives 0.25.
float between(const AutomationLane& lane, Point next, Samples position) {
    const AutomationPoint& p0 = *(next - 1);
    if (next == lane.points.end())
        return p0.value;
    const AutomationPoint& p1 = *next;
    if (lane.param.is_switch())
        return p0.value;
    // Unsigned differences are exact even when the points span the whole 64-bit range.
    double span = static_cast<double>(static_cast<std::uint64_t>(p1.at) - static_cast<std::uint64_t>(p0.at));
    double into =
        static_cast<double>(static_cast<std::uint64_t>(position) - static_cast<std::uint64_t>(p0.at));
    float f = static_cast<float>(into / span);
    float step = f * (p1.value - p0.value);
    return step + p0.value;
}

// Points exactly at the position are skipped, so the point before the result is at or before it.
// Reading right on a point therefore interpolates with a fraction of 0 and returns that point's
// own value.
Point first_after(Point from, Point to, Samples position) {
    return std::upper_bound(from, to, position, [](Samples t, const AutomationPoint& p) { return t < p.at; });
}

} // namespace

// An empty lane gives the fallback, and any position up to the first point gives the first point's
// value. These early returns also guarantee that between has a point before its argument to read.
float AutomationLane::value_at(Samples position, float fallback) const {
    if (points.empty())
        return fallback;
    if (points.size() == 1 || position <= points.front().at)
        return points.front().value;
    // The last point at or before the position; there is one, since the first lies before it.
    return between(*this, first_after(points.begin(), points.end(), position), position);
}

// Gives the same result as the overload without a cursor. The cursor is only a starting place: it
// is limited to the current size in case points were removed, and its neighbours are tested before
// use. If the position went back, only the points before the cursor are searched; if it went past
// the next point, only those after it; if it stayed between the same two points, nothing is
// searched. The early returns leave the cursor as it was.
float AutomationLane::value_at(Samples position, float fallback, std::size_t& cursor) const {
    if (points.empty())
        return fallback;
    if (points.size() == 1 || position <= points.front().at)
        return points.front().value;
    // `cursor` names the first point after the last reading's position.
    auto next = points.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, points.size()));
    if (next == points.begin())
        next = first_after(points.begin(), points.end(), position);
    else if ((next - 1)->at > position)
        next = first_after(points.begin(), next, position);
    else if (next != points.end() && next->at <= position)
        next = first_after(next + 1, points.end(), position);
    cursor = static_cast<std::size_t>(next - points.begin());
    return between(*this, next, position);
}

// The range is half open: a point at start goes, a point at end stays.
std::size_t AutomationLane::remove_range(Samples start, Samples end) {
    return points.remove_if([&](const AutomationPoint& p) { return p.at >= start && p.at < end; });
}

// Sets a flat value from start to end, both included, while holding the curve outside it. Writing
// over 10 to 20 leaves points at 10 and 20 with the new value, one at 9 with the old value there,
// and one at 21 with the old value at 20 unless a point already stands there. No point is put
// before time 0.
void AutomationLane::write_range(Samples start, Samples end, float value, float fallback) {
    if (start >= end)
        return;
    // Both readings must come before the removal, since they interpolate from the points about to
    // be dropped.
    float before = value_at(arith::sat_sub(start, 1), fallback);
    float after = value_at(end, fallback);
    points.remove_if([&](const AutomationPoint& p) { return p.at >= start && p.at <= end; });
    if (start > 0)
        set_point(start - 1, before);
    set_point(start, value);
    set_point(end, value);
    // If end is the largest position, the sum saturates to end itself; the point just written
    // there then counts as taken and is not overwritten.
    Samples past = arith::sat_add(end, 1);
    const auto& read = std::as_const(points);
    bool taken =
        std::any_of(read.begin(), read.end(), [&](const AutomationPoint& p) { return p.at == past; });
    if (!taken)
        set_point(past, after);
}

// Drops points that a straight line can replace within the tolerance, in one pass. From the last
// kept point, lo and hi bound the slopes that pass within the tolerance of every point since. With
// the anchor at time 0 and value 0, a point at 10 with value 1 and a tolerance of 0.5 allows
// slopes 0.05 to 0.15; a next point at 20 with value 2.4 needs 0.12, so the middle one goes. The
// first and last points always stay.
std::size_t AutomationLane::thin(float tolerance) {
    const std::size_t n = points.size();
    if (param.is_switch() || n < 3 || std::isnan(tolerance))
        return 0;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double w = tolerance;
    const auto& read = std::as_const(points);
    std::vector<bool> keep(n, true);
    std::size_t anchor = 0;
    double lo = -inf, hi = inf;
    auto slope = [&](std::size_t i, double offset) {
        double dv = static_cast<double>(read[i].value) - static_cast<double>(read[anchor].value) + offset;
        return dv / static_cast<double>(arith::sat_sub(read[i].at, read[anchor].at));
    };
    for (std::size_t i = 1; i + 1 < n; ++i) {
        double low = slope(i, -w), high = slope(i, w);
        if (!std::isnan(low))
            lo = std::max(lo, low);
        if (!std::isnan(high))
            hi = std::min(hi, high);
        double s = slope(i + 1, 0.0);
        if (lo <= s && s <= hi) {
            keep[i] = false;
        } else {
            // The line to the next point misses a point on the way, so this point is kept and the
            // slope bounds start afresh from it.
            anchor = i;
            lo = -inf;
            hi = inf;
        }
    }
    // remove_if looks at the points in order.
    std::size_t i = 0;
    return points.remove_if([&](const AutomationPoint&) { return !keep[i++]; });
}

} // namespace velmora::model
