#pragma once

// The edit grid and nudge values: a note value, seconds, frames or samples,
// with their step lengths, grid lines and labels.

#include <velmora/model/counter.h>
#include <velmora/model/ids.h>
#include <velmora/model/tempo_map.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::model {

enum class NoteValue : std::uint8_t { Bar, Half, Quarter, Eighth, Sixteenth, ThirtySecond, SixtyFourth };

inline constexpr std::array<NoteValue, 7> kNoteValues = {
    NoteValue::Bar,       NoteValue::Half,         NoteValue::Quarter,     NoteValue::Eighth,
    NoteValue::Sixteenth, NoteValue::ThirtySecond, NoteValue::SixtyFourth,
};

// "1 bar", "1/2 note" ... "1/64 note".
std::string_view note_value_label(NoteValue v);
// The stored name: "Bar", "Half" ... "SixtyFourth".
std::string_view note_value_name(NoteValue v);
std::optional<NoteValue> note_value_from_name(std::string_view name);

enum class GridStep : std::uint8_t { Finer, Coarser };

struct GridValue {
    struct Note {
        NoteValue value = NoteValue::Sixteenth;
        bool dotted = false;  // x 3/2
        bool triplet = false; // x 2/3
        friend bool operator==(const Note&, const Note&) = default;
    };
    // Used clamped to 0.00001 .. 3600.
    struct Seconds {
        double value = 1.0;
        friend bool operator==(const Seconds&, const Seconds&) = default;
    };
    // Frames of the session's frame rate, used clamped to 1 .. 1,000,000.
    struct Frames {
        std::int64_t value = 1;
        friend bool operator==(const Frames&, const Frames&) = default;
    };
    // Used as at least 1.
    struct Samples {
        std::int64_t value = 1;
        friend bool operator==(const Samples&, const Samples&) = default;
    };

    std::variant<Note, Seconds, Frames, Samples> step;

    // A sixteenth note, the grid of a new session.
    GridValue() : step(Note{}) {}
    GridValue(Note n) : step(n) {}
    GridValue(Seconds s) : step(s) {}
    GridValue(Frames f) : step(f) {}
    GridValue(Samples n) : step(n) {}

    static GridValue note(NoteValue v, bool dotted = false, bool triplet = false) {
        return {Note{v, dotted, triplet}};
    }
    static GridValue seconds(double s) { return {Seconds{s}}; }
    static GridValue frames(std::int64_t f) { return {Frames{f}}; }
    static GridValue samples(std::int64_t n) { return {Samples{n}}; }

    // The length of one step at a position, in samples; at least 1. A note step
    // follows the tempo in force there.
    model::Samples step_length(model::Samples position, std::uint32_t rate, const TempoMap& tempo,
                               FrameRate fps) const;
    // The grid line at or before the position. Note grids restart at every bar line.
    model::Samples snap_back(model::Samples position, std::uint32_t rate, const TempoMap& tempo,
                             FrameRate fps) const;
    // The first grid line after the position.
    model::Samples next_line(model::Samples position, std::uint32_t rate, const TempoMap& tempo,
                             FrameRate fps) const;
    // The number of the line at or before the position, counting from sample 0,
    // for the seconds, frames and samples grids; a note grid answers 0.
    std::int64_t line_index(model::Samples position, std::uint32_t rate, FrameRate fps) const;

    std::string label() const;
    // The next value of the same kind; a value with nowhere to go stays.
    GridValue stepped(GridStep direction) const;

    friend bool operator==(const GridValue&, const GridValue&) = default;
};

// A note's length in ticks with its dots and triplets applied; `bar_ticks` is
// the bar of the meter in force, used for a whole-bar note.
Ticks note_ticks(const GridValue::Note& note, Ticks bar_ticks);

} // namespace velmora::model
