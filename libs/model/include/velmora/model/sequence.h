#pragma once

// MIDI content of a clip: notes and controller events in ticks from the
// start of the clip that holds them.

#include <velmora/model/ids.h>

#include <cstdint>
#include <vector>

namespace velmora::model {

struct Note {
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
    std::uint8_t release_velocity = 0;
    // From 0; MIDI files use its low four bits.
    std::uint8_t channel = 0;
    Ticks start = 0;
    Ticks length = 0;

    friend bool operator==(const Note&, const Note&) = default;
};

// The kind of a controller event. Cc carries the controller number and
// PolyPressure the note number; the other kinds carry nothing.
class CtrlKind {
public:
    // Declaration order is the order of the session file's variant list.
    enum class Kind : std::uint8_t { Cc, PitchBend, ChannelPressure, PolyPressure, Program };

    CtrlKind() = default;
    static CtrlKind cc(std::uint8_t controller) { return CtrlKind(Kind::Cc, controller); }
    static CtrlKind pitch_bend() { return CtrlKind(Kind::PitchBend, 0); }
    static CtrlKind channel_pressure() { return CtrlKind(Kind::ChannelPressure, 0); }
    static CtrlKind poly_pressure(std::uint8_t note) { return CtrlKind(Kind::PolyPressure, note); }
    static CtrlKind program() { return CtrlKind(Kind::Program, 0); }

    Kind kind() const { return kind_; }
    // The controller or note number; 0 for kinds without one.
    std::uint8_t number() const { return number_; }

    friend bool operator==(const CtrlKind&, const CtrlKind&) = default;

private:
    CtrlKind(Kind kind, std::uint8_t number) : kind_(kind), number_(number) {}

    Kind kind_ = Kind::Cc;
    std::uint8_t number_ = 0;
};

struct CtrlEvent {
    Ticks tick = 0;
    std::uint8_t channel = 0;
    CtrlKind kind;
    // Controller value 0..127, pitch bend -8192..8191; held unclamped.
    std::int32_t value = 0;

    friend bool operator==(const CtrlEvent&, const CtrlEvent&) = default;
};

struct Sequence {
    std::vector<Note> notes;
    std::vector<CtrlEvent> ctrls;

    // Brings note starts and controller ticks within +/- 2^40 and note
    // lengths within 1 .. 2^40.
    void clamp_positions();
    // Whether clamp_positions() would leave every value as it is.
    bool positions_in_bounds() const;

    friend bool operator==(const Sequence&, const Sequence&) = default;
};

} // namespace velmora::model
