// Score layout: notes in sixteenths grouped into bars of tied values.

#include <velmora/midi/score.h>
#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace velmora::midi::score {

namespace {

using arith::sat_add;

// Added before a floor division, this turns rounding down into rounding to the nearest sixteenth.
constexpr std::int64_t kHalfSixteenth = kTicksPerSixteenth / 2;
// Lengths that one plain or single-dotted note can express. The descending order matters, because
// largest_value takes the first that fits. Lengths such as 5 and 7 are missing and become tied
// pairs, 4 + 1 and 6 + 1.
constexpr std::array<std::int64_t, 8> kValues = {16, 12, 8, 6, 4, 3, 2, 1};

// The largest value that fits in what remains (at least 1).
std::int64_t largest_value(std::int64_t remaining) {
    for (std::int64_t v : kValues)
        if (v <= remaining)
            return v;
    // Not reached for a remainder of 1 or more, which is what both callers pass.
    return 1;
}

// How many values split_tied makes of a span of `length` sixteenths.
std::size_t piece_count(std::int64_t length) {
    // Must agree with the cutting in split_tied, since group_by_bar relies on it to foresee how
    // many rests fit. Whole notes are counted by division instead of one by one: 37 gives 2
    // wholes, then 5 gives 4 + 1, so 4 pieces. A length below 1 gives 0.
    std::size_t count = 0;
    if (length >= 16) {
        count = static_cast<std::size_t>(length / 16);
        length %= 16;
    }
    while (length >= 1) {
        length -= largest_value(length);
        ++count;
    }
    return count;
}

// Sixteenths from ticks: the nearest, halves up.
std::int64_t sixteenth_of(model::Ticks tick) {
    // The saturating sum keeps a tick near the top of the range from wrapping to a negative
    // position.
    return arith::floor_div(sat_add(tick, kHalfSixteenth), kTicksPerSixteenth);
}

// Notes that begin together, over the half-open span from start to end in sixteenths. When
// chords_of returns, the pitches are ascending and free of duplicates.
struct Chord {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<std::uint8_t> pitches;
};

// Groups notes by start; the map's key order also puts the chords in time order. A chord first
// lasts as long as its longest note and is then cut at the next start: notes 0-8, 0-4 and 6-10
// give chords 0-6 and 6-10.
std::vector<Chord> chords_of(std::span<const StaffNote> notes) {
    std::map<std::int64_t, Chord> by_start;
    for (const StaffNote& n : notes) {
        auto [it, fresh] = by_start.try_emplace(n.start);
        Chord& c = it->second;
        if (fresh) {
            c.start = n.start;
            c.end = n.end;
        } else {
            c.end = std::max(c.end, n.end);
        }
        c.pitches.push_back(n.pitch);
    }
    std::vector<Chord> chords;
    chords.reserve(by_start.size());
    for (auto& [start, c] : by_start) {
        std::sort(c.pitches.begin(), c.pitches.end());
        // std::unique removes adjacent equals only, so the sort has to come first.
        c.pitches.erase(std::unique(c.pitches.begin(), c.pitches.end()), c.pitches.end());
        chords.push_back(std::move(c));
    }
    // One voice: a chord ends where the next one starts.
    for (std::size_t i = 0; i + 1 < chords.size(); ++i)
        chords[i].end = std::min(chords[i].end, chords[i + 1].start);
    return chords;
}

} // namespace

// Zero becomes 1, which lets the page writer divide by the result.
std::uint32_t clamp_bars_per_system(std::uint32_t bars) { return std::clamp<std::uint32_t>(bars, 1, kMaxBarsPerSystem); }

// The clamp comes before the cast because converting an out-of-range double to an integer is
// undefined. Fractions are cut off, not rounded; NaN and infinities select the default.
std::uint32_t bars_per_system_from(double value) {
    if (!std::isfinite(value))
        return kDefaultBarsPerSystem;
    return static_cast<std::uint32_t>(std::trunc(std::clamp(value, 1.0, double(kMaxBarsPerSystem))));
}

// The limit counts characters kept, not bytes, so a multi-byte character is not split. The
// reservation allows 4 bytes for each, the longest UTF-8 form.
std::string clean_setting_text(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMaxSettingChars * 4));
    std::size_t kept = 0;
    std::size_t i = 0;
    while (i < text.size() && kept < kMaxSettingChars) {
        const std::size_t from = i;
        // The loop relies on next_char moving i forward even when it yields no character;
        // otherwise an ill-formed byte would hold it here forever.
        const auto c = model::text::next_char(text, i);
        if (!c)
            continue; // ill-formed bytes are dropped
        // Control characters, DEL included, are dropped without counting towards the limit.
        if (*c <= 0x1F || (*c >= 0x7F && *c <= 0x9F))
            continue;
        out.append(text.substr(from, i - from));
        ++kept;
    }
    return out;
}

// Returns false and leaves `out` untouched when the note starts outside the clip or has no
// positive length. A note that runs past the clip's end is cut there.
bool staff_note_from_ticks(model::Ticks clip_start, model::Ticks clip_end, model::Ticks start, model::Ticks length,
                           std::uint8_t pitch, StaffNote& out) {
    const model::Ticks t = sat_add(clip_start, start);
    if (t < clip_start || t >= clip_end || length <= 0)
        return false;
    // A clip may begin before tick 0; the part of a note that lies there is cut off.
    out.start = sixteenth_of(std::max<model::Ticks>(t, 0));
    const model::Ticks end_tick = std::max<model::Ticks>(std::min(sat_add(t, length), clip_end), 0);
    // Both ends of a very short note can round to the same sixteenth, so the end is kept at least
    // one sixteenth after the start.
    out.end = std::max(sixteenth_of(end_tick), sat_add(out.start, 1));
    out.pitch = pitch;
    return true;
}

// Walks the bars from number 1 and stops after the one that reaches last_sixteenth, at kMaxBars,
// or where bar starts no longer rise. The first frame is stored before the end test, so even a
// short score gets one.
std::vector<BarFrame> bar_frames(const model::TempoMap& tempo, std::int64_t last_sixteenth) {
    std::vector<BarFrame> frames;
    for (std::int64_t n = 1; n < arith::kI64Max; ++n) {
        const model::Ticks g = tempo.bar_start_tick(n);
        const model::Ticks h = tempo.bar_start_tick(n + 1);
        if (g >= h)
            break;
        // Both edges are floored in the same way, so one frame ends exactly where the following
        // one starts, even if a bar line falls between sixteenths.
        const std::int64_t first = arith::floor_div(g, kTicksPerSixteenth);
        const std::int64_t next = arith::floor_div(h, kTicksPerSixteenth);
        if (first >= next)
            continue; // shorter than a sixteenth and holding no boundary
        const model::MeterEvent& meter = tempo.meter_at(g);
        BarFrame frame{first, next - first, meter.numerator, meter.denominator};
        // 3840 ticks make a whole note, so this is the length of one beat. A 1/32 bar lasts 3840 /
        // 32 = 120 ticks, less than a sixteenth, and is relabelled with its frame length over 16.
        // The inner maximum guards against division by zero.
        const std::uint64_t beat = std::max<std::uint64_t>(3840 / std::max<std::uint32_t>(meter.denominator, 1), 1);
        if (beat * std::max<std::uint64_t>(meter.numerator, 1) < static_cast<std::uint64_t>(kTicksPerSixteenth)) {
            frame.numerator = static_cast<std::uint32_t>(frame.length);
            frame.denominator = 16;
        }
        frames.push_back(frame);
        if (next >= last_sixteenth || frames.size() == kMaxBars)
            break;
    }
    return frames;
}

// Appends the span to `out`, largest values first; empty pitches make rests, which carry no ties.
// A note of 7 sixteenths becomes 6 tied to 1. The two flags say whether the sound comes from
// before this span and goes on after it.
void split_tied(std::int64_t start, std::int64_t end, std::span<const std::uint8_t> pitches, bool tied_from_before,
                bool tied_onward, std::vector<ScoreEvent>& out) {
    const std::int64_t length = arith::sat_sub(end, start);
    if (length < 1)
        return;
    const bool notes = !pitches.empty();
    const std::size_t first = out.size();
    std::int64_t remaining = length;
    while (remaining > 0) {
        const std::int64_t v = largest_value(remaining);
        ScoreEvent e;
        e.pitches.assign(pitches.begin(), pitches.end());
        e.sixteenths = static_cast<std::uint32_t>(v);
        if (notes) {
            e.tie_start = true;
            // The first piece takes its stop from the caller; later pieces continue the one before
            // them.
            e.tie_stop = out.size() > first || tied_from_before;
        }
        out.push_back(std::move(e));
        remaining -= v;
    }
    // The loop marks every piece as tied onward, so the last one is corrected here.
    if (notes)
        out.back().tie_start = tied_onward;
}

// Returns one bar per frame, in frame order, with events that fill the frame. Rests close the
// gaps, and a chord that crosses a bar line is cut there and tied.
std::vector<ScoreBar> group_by_bar(std::span<const BarFrame> frames, std::span<const StaffNote> notes) {
    const std::vector<Chord> chords = chords_of(notes);
    std::vector<ScoreBar> bars;
    bars.reserve(frames.size());
    // Chords never overlap, so their ends rise with their starts and the
    // first chord that can reach a bar only moves forward.
    std::size_t first = 0;
    for (const BarFrame& frame : frames) {
        const std::int64_t s = frame.start;
        const std::int64_t b = sat_add(s, frame.length);
        // A chord that began earlier but ends after s stays in place, so its remainder is drawn in
        // this bar too.
        while (first < chords.size() && chords[first].end <= s)
            ++first;
        ScoreBar bar;
        std::int64_t cursor = s;
        for (std::size_t i = first; i < chords.size() && chords[i].start < b; ++i) {
            if (bar.events.size() > kMaxBarEvents)
                break;
            const Chord& c = chords[i];
            // In a bar from 16 to 32, a chord 12-20 is clipped to 16-20 and tied from before. If
            // the next chord starts at 24, the cursor at 20 yields a rest of 4 first.
            const std::int64_t u = std::max(c.start, s);
            const std::int64_t v = std::max(u, cursor);
            const std::int64_t w = std::min(c.end, b);
            if (w <= v)
                continue;
            if (cursor < u)
                split_tied(cursor, v, {}, false, false, bar.events);
            split_tied(v, w, c.pitches, c.start < s, c.end > b, bar.events);
            cursor = w;
        }
        if (cursor < b)
            split_tied(cursor, b, {}, false, false, bar.events);
        if (bar.events.size() > kMaxBarEvents) {
            // Keep as many events as leave room for rests over the rest of the bar.
            std::int64_t before = 0;
            for (std::size_t k = 0; k < kMaxBarEvents; ++k)
                before += bar.events[k].sixteenths;
            // Gives up events from the end until the kept ones plus the rests for the freed time
            // fit the limit. Each step back returns that event's length to the remainder, so the
            // bar keeps its full duration.
            for (std::size_t k = kMaxBarEvents;; --k) {
                const std::int64_t remainder = frame.length - before;
                if (k == 0 || k + piece_count(remainder) <= kMaxBarEvents) {
                    bar.events.resize(k);
                    split_tied(0, remainder, {}, false, false, bar.events);
                    break;
                }
                before -= bar.events[k - 1].sixteenths;
            }
        }
        bar.numerator = frame.numerator;
        bar.denominator = frame.denominator;
        bars.push_back(std::move(bar));
    }
    return bars;
}

// The frames are computed once from the latest note end of the whole score, so the staves get the
// same bars and stay aligned.
std::vector<ScoreStaff> layout_staves(std::span<const StaffInput> staves, const model::TempoMap& tempo) {
    std::int64_t last = 0;
    for (const StaffInput& s : staves)
        for (const StaffNote& n : s.notes)
            last = std::max(last, n.end);
    if (last < 2)
        last = 1;
    const std::vector<BarFrame> frames = bar_frames(tempo, last);
    std::vector<ScoreStaff> out;
    out.reserve(staves.size());
    for (const StaffInput& s : staves) {
        ScoreStaff staff;
        staff.name = s.name;
        if (!s.notes.empty()) {
            std::uint64_t sum = 0;
            for (const StaffNote& n : s.notes)
                sum += n.pitch;
            // Compares the mean pitch with 57 without dividing. Pitches 48 and 60 sum to 108,
            // below 2 * 57 = 114, so that staff gets a bass clef; a mean of exactly 57 does not.
            staff.bass_clef = sum < 57 * static_cast<std::uint64_t>(s.notes.size());
        }
        staff.bars = group_by_bar(frames, s.notes);
        out.push_back(std::move(staff));
    }
    return out;
}

std::string ScoreError::message() const {
    switch (kind) {
    case Kind::TooLarge:
        return fmt::format("score too large: over {} bytes", limit);
    }
    return fmt::format("score too large: over {} bytes", limit);
}

// Black keys are spelled as sharps: 61 gives C, alter 1, octave 5. Octaves count from 0 at note 0,
// so callers shift them to suit their own notation.
PitchName pitch_name(std::uint8_t note) {
    static constexpr std::array<char, 12> letters = {'C', 'C', 'D', 'D', 'E', 'F', 'F', 'G', 'G', 'A', 'A', 'B'};
    static constexpr std::array<int, 12> alters = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
    return PitchName{letters[note % 12], alters[note % 12], note / 12};
}

// The result fits element text and double-quoted attributes; an apostrophe is left as it is.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t from = i;
        const auto c = model::text::next_char(text, i);
        if (!c)
            continue;
        const char32_t v = *c;
        const bool allowed = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
                             (v >= 0xE000 && v <= 0xFFFD) || v >= 0x10000;
        // XML 1.0 cannot hold these characters even as references, so they are dropped instead of
        // escaped.
        if (!allowed)
            continue;
        switch (v) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.append(text.substr(from, i - from));
        }
    }
    return out;
}

} // namespace velmora::midi::score
