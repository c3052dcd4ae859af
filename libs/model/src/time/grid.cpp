/*
 * Turns a grid setting into line positions on the sample timeline, writes its label and steps it
 * to finer or coarser presets. A grid step is a note, seconds, frames or samples value. Lines of
 * the last three kinds are numbered from sample 0, so line_index() finds a number and
 * line_position() turns it back into a sample. Note lines restart at each bar and have no such
 * number; snap_back() reaches them through ticks and the tempo map. next_line() builds on both
 * paths. Nothing here keeps state between calls.
 */
#include <velmora/model/grid.h>

#include <velmora/model/arith.h>

#include <cmath>

#include <fmt/format.h>

namespace velmora::model {

using arith::floor_div;
using arith::floor_i64;
using arith::round_i64;
using arith::sat_add;
using arith::sat_mul;
using arith::sat_sub;

namespace {

struct NoteNames {
    std::string_view label, name;
    Ticks ticks; // 0 for a bar: that depends on the meter
};
constexpr std::array<NoteNames, 7> kNoteNames = {{
    {"1 bar", "Bar", 0},
    {"1/2 note", "Half", 1920},
    {"1/4 note", "Quarter", 960},
    {"1/8 note", "Eighth", 480},
    {"1/16 note", "Sixteenth", 240},
    {"1/32 note", "ThirtySecond", 120},
    {"1/64 note", "SixtyFourth", 60},
}};

// The modulo keeps a value from outside the enumeration inside the table: 7 reads as entry 0.
// Entries are found by index, so the table must stay in the order of NoteValue.
const NoteNames& names_of(NoteValue v) {
    return kNoteNames[static_cast<std::size_t>(v) % kNoteNames.size()];
}

constexpr double kMinSeconds = 0.00001;
constexpr double kMaxSeconds = 3600.0;
constexpr std::int64_t kMaxFrames = 1'000'000;

// The seconds step in samples as a float, never below one sample.
double seconds_step(double seconds, std::uint32_t rate) {
    const double s = static_cast<double>(rate) * arith::clamp(seconds, kMinSeconds, kMaxSeconds);
    return std::isnan(s) || s < 1.0 ? 1.0 : s;
}

std::int64_t frames_step(std::int64_t frames) {
    return arith::clamp<std::int64_t>(frames, 1, kMaxFrames);
}

std::int64_t samples_step(std::int64_t samples) {
    return samples < 1 ? 1 : samples;
}

// Where line i of a seconds, frames or samples grid lies.
model::Samples line_position(const GridValue& g, std::int64_t i, std::uint32_t rate, FrameRate fps) {
    if (const auto* s = std::get_if<GridValue::Seconds>(&g.step))
        return round_i64(static_cast<double>(i) * seconds_step(s->value, rate));
    // The frame count is multiplied first and converted once per line, so frames that are not a
    // whole number of samples long add no drift.
    if (const auto* f = std::get_if<GridValue::Frames>(&g.step))
        return frames_to_samples(fps, sat_mul(i, frames_step(f->value)), rate);
    if (const auto* n = std::get_if<GridValue::Samples>(&g.step))
        return sat_mul(i, samples_step(n->value));
    return 0;
}

// Corrects an index estimated in floating point (or from rounded frames) by
// one either way so that its line lies at or before the position.
std::int64_t settle_index(const GridValue& g, std::int64_t i, model::Samples position, std::uint32_t rate,
                          FrameRate fps) {
    if (position < line_position(g, i, rate, fps))
        return sat_sub(i, 1);
    if (position >= line_position(g, sat_add(i, 1), rate, fps))
        return sat_add(i, 1);
    return i;
}

} // namespace

std::string_view note_value_label(NoteValue v) {
    return names_of(v).label;
}
std::string_view note_value_name(NoteValue v) {
    return names_of(v).name;
}

std::optional<NoteValue> note_value_from_name(std::string_view name) {
    for (NoteValue v : kNoteValues)
        if (note_value_name(v) == name)
            return v;
    return std::nullopt;
}

// The dot is applied before the triplet: a quarter is 960 ticks, dotted 1440, triplet 640, and
// both together 960. The triplet result is held at one tick or more because snap_back() divides by
// this length.
Ticks note_ticks(const GridValue::Note& note, Ticks bar_ticks) {
    Ticks len = note.value == NoteValue::Bar ? bar_ticks : names_of(note.value).ticks;
    if (note.dotted)
        len = sat_add(len, len / 2);
    if (note.triplet)
        len = std::max<Ticks>(sat_mul(len, 2) / 3, 1);
    return len;
}

model::Samples GridValue::step_length(model::Samples position, std::uint32_t rate, const TempoMap& tempo,
                                      FrameRate fps) const {
    model::Samples len = 1;
    if (const auto* n = std::get_if<Note>(&step)) {
        // The length is measured between two converted ticks, so a tempo change inside the step is
        // counted. A quarter at a steady 120 BPM and 48000 Hz gives 24000 samples.
        const Ticks t = tempo.sample_to_tick(position, rate);
        const Ticks l = note_ticks(*n, tempo.meter_at(t).bar_ticks());
        len = sat_sub(tempo.tick_to_sample(sat_add(t, l), rate), tempo.tick_to_sample(t, rate));
    } else if (const auto* s = std::get_if<Seconds>(&step)) {
        len = round_i64(static_cast<double>(rate) * arith::clamp(s->value, kMinSeconds, kMaxSeconds));
    } else if (const auto* f = std::get_if<Frames>(&step)) {
        const auto& info = frame_rate_info(fps);
        // The rate is numerator / denominator frames per second. At 30000/1001 and 48000 Hz a
        // frame is 1601.6 samples, and rounding waits until the frame count has been multiplied
        // in.
        const double samples_per_frame = static_cast<double>(rate) * static_cast<double>(info.denominator) /
                                         static_cast<double>(info.numerator);
        len = round_i64(static_cast<double>(frames_step(f->value)) * samples_per_frame);
    } else if (const auto* c = std::get_if<Samples>(&step)) {
        len = c->value;
    }
    // Callers can advance by the result, since it is at least one sample whatever the step or
    // rate.
    return len < 1 ? 1 : len;
}

std::int64_t GridValue::line_index(model::Samples position, std::uint32_t rate, FrameRate fps) const {
    std::int64_t i = 0;
    if (const auto* s = std::get_if<Seconds>(&step)) {
        i = floor_i64(static_cast<double>(position) / seconds_step(s->value, rate));
    } else if (const auto* f = std::get_if<Frames>(&step)) {
        i = floor_div(samples_to_frames(fps, position, rate), frames_step(f->value));
    } else if (const auto* n = std::get_if<Samples>(&step)) {
        // Whole-number division is exact here, so this case skips the correction that the
        // estimates above need.
        return floor_div(position, samples_step(n->value));
    } else {
        return 0;
    }
    return settle_index(*this, i, position, rate, fps);
}

model::Samples GridValue::snap_back(model::Samples position, std::uint32_t rate, const TempoMap& tempo,
                                    FrameRate fps) const {
    const auto* n = std::get_if<Note>(&step);
    if (!n)
        return line_position(*this, line_index(position, rate, fps), rate, fps);

    // The last whole tick at or before the position, judged by rounded sample positions.
    Ticks t = floor_i64(tempo.sample_to_tick_exact(position, rate));
    // The tick is moved by one if rounding disagrees with the floor, so that a line's own sample
    // snaps to itself. At 44100 Hz and 120 BPM tick 17 lies at 390.47 and is stored as sample 390,
    // which converts back to 16.98; the second test lifts 16 to 17.
    if (tempo.tick_to_sample(t, rate) > position)
        t = sat_sub(t, 1);
    else if (tempo.tick_to_sample(sat_add(t, 1), rate) <= position)
        t = sat_add(t, 1);

    // Note lines restart at every bar line.
    const Ticks bar = tempo.bar_start_tick(tempo.tick_to_bbt(t).bar);
    const Ticks len = note_ticks(*n, tempo.meter_at(bar).bar_ticks());
    // Lines are counted from the bar start, so the last step of a bar may be cut short. Dotted
    // quarters in 4/4 lie 0, 1440 and 2880 ticks into the bar, and the next line is the following
    // bar at 3840.
    const Ticks line = sat_add(bar, sat_mul(len, floor_div(sat_sub(t, bar), len)));
    return tempo.tick_to_sample(line, rate);
}

model::Samples GridValue::next_line(model::Samples position, std::uint32_t rate, const TempoMap& tempo,
                                    FrameRate fps) const {
    if (std::holds_alternative<Note>(step)) {
        // Going one step ahead and snapping back lets a bar line cut the step short: from tick
        // 2880 with dotted quarters, 4320 snaps back to the bar at 3840. If the snapped line is
        // not past the position, the unsnapped end is returned, so a caller looping over lines
        // still moves on.
        const model::Samples e = sat_add(position, step_length(position, rate, tempo, fps));
        const model::Samples s = snap_back(e, rate, tempo, fps);
        return s > position ? s : e;
    }
    const model::Samples next = line_position(*this, sat_add(line_index(position, rate, fps), 1), rate, fps);
    // Saturated arithmetic can leave the computed line at or before the position; one sample
    // further is returned then.
    return next > position ? next : sat_add(position, 1);
}

std::string GridValue::label() const {
    if (const auto* n = std::get_if<Note>(&step))
        return fmt::format("{}{}{}", note_value_label(n->value), n->dotted ? " dotted" : "",
                           n->triplet ? " triplet" : "");
    if (const auto* s = std::get_if<Seconds>(&step)) {
        if (!std::isfinite(s->value))
            return plain_decimal(s->value) + " sec";
        return fmt::format("{:.3f} sec", s->value);
    }
    if (const auto* f = std::get_if<Frames>(&step))
        return fmt::format("{} frame{}", f->value, f->value == 1 ? "" : "s");
    if (const auto* c = std::get_if<Samples>(&step))
        return fmt::format("{} samples", c->value);
    return {};
}

GridValue GridValue::stepped(GridStep direction) const {
    const bool finer = direction == GridStep::Finer;
    if (const auto* n = std::get_if<Note>(&step)) {
        auto i = static_cast<int>(n->value);
        const int last = static_cast<int>(NoteValue::SixtyFourth);
        // The ends hold: a bar has no coarser step and a 1/64 no finer one. The dotted and triplet
        // flags carry over.
        i = finer ? std::min(i + 1, last) : std::max(i - 1, 0);
        return note(static_cast<NoteValue>(i), n->dotted, n->triplet);
    }
    if (const auto* s = std::get_if<Seconds>(&step)) {
        const double v = s->value;
        if (finer) {
            // The list runs from large to small, so the first entry below the value is the nearest
            // finer preset: 0.25 goes to 0.1, and in the coarser direction to 1.0. A NaN fails
            // each comparison and comes back unchanged.
            for (double c : {10.0, 1.0, 0.1, 0.01, 0.001})
                if (c < v)
                    return seconds(c);
        } else {
            for (double c : {0.001, 0.01, 0.1, 1.0, 10.0})
                if (c > v)
                    return seconds(c);
        }
        return *this;
    }
    if (const auto* f = std::get_if<Frames>(&step)) {
        const std::int64_t v = f->value;
        // Values between presets move to the neighbouring one: 24 frames become 10 when finer and
        // 100 when coarser. Beyond the last preset the value stays as it is.
        if (finer) {
            if (v > 100)
                return frames(100);
            if (v > 10)
                return frames(10);
            if (v > 1)
                return frames(1);
        } else {
            if (v < 1)
                return frames(1);
            if (v < 10)
                return frames(10);
            if (v < 100)
                return frames(100);
        }
        return *this;
    }
    if (const auto* c = std::get_if<Samples>(&step)) {
        const std::int64_t v = c->value;
        if (finer) {
            // Same scheme in powers of ten: 512 samples become 100 when finer and 1000 when
            // coarser.
            for (std::int64_t p : {100000, 10000, 1000, 100, 10, 1})
                if (v > p)
                    return samples(p);
        } else {
            if (v < 1)
                return samples(1);
            for (std::int64_t p : {10, 100, 1000, 10000, 100000})
                if (v < p)
                    return samples(p);
        }
        return *this;
    }
    return *this;
}

} // namespace velmora::model
