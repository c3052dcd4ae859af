#pragma once

// Standard MIDI Files in memory, at 960 ticks per quarter note.
//
// smf::read takes the bytes of a whole file (formats 0, 1 and 2) and smf::write
// produces the bytes of a format-1 file. Both work on buffers only; neither
// opens a file.

#include <velmora/model/result.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::midi {

inline constexpr std::int64_t kTicksPerQuarter = 960;

// Limits of one file read: track chunks and events (of every kind, all tracks together).
inline constexpr std::size_t kMaxTracks = 4096;
inline constexpr std::uint64_t kMaxEvents = 5'000'000;

struct Note {
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
    std::uint8_t release_velocity = 0;
    std::uint8_t channel = 0;
    std::int64_t start = 0;  // ticks
    std::int64_t length = 0; // ticks

    friend bool operator==(const Note&, const Note&) = default;
};

// The kind of a controller event; `Cc` carries the controller number and
// `PolyPressure` the note number in `number`, the others leave it 0.
struct CtrlKind {
    enum class Type : std::uint8_t { Cc, PitchBend, ChannelPressure, PolyPressure, Program };
    Type type = Type::Cc;
    std::uint8_t number = 0;

    static CtrlKind cc(std::uint8_t controller) { return {Type::Cc, controller}; }
    static CtrlKind pitch_bend() { return {Type::PitchBend, 0}; }
    static CtrlKind channel_pressure() { return {Type::ChannelPressure, 0}; }
    static CtrlKind poly_pressure(std::uint8_t note) { return {Type::PolyPressure, note}; }
    static CtrlKind program() { return {Type::Program, 0}; }

    friend bool operator==(const CtrlKind&, const CtrlKind&) = default;
};

struct CtrlEvent {
    std::int64_t tick = 0;
    std::uint8_t channel = 0;
    CtrlKind kind;
    // 0 .. 127, except pitch bend: -8192 .. 8191 centred on 0.
    std::int32_t value = 0;

    friend bool operator==(const CtrlEvent&, const CtrlEvent&) = default;
};

struct SmfTempo {
    std::int64_t tick = 0;
    double bpm = 120.0; // quarter notes per minute

    friend bool operator==(const SmfTempo&, const SmfTempo&) = default;
};

struct SmfMeter {
    std::int64_t tick = 0;
    std::uint8_t numerator = 4;
    std::uint8_t denominator = 4; // a power of two

    friend bool operator==(const SmfMeter&, const SmfMeter&) = default;
};

struct SmfMarker {
    std::int64_t tick = 0;
    std::string text;

    friend bool operator==(const SmfMarker&, const SmfMarker&) = default;
};

struct SmfKey {
    std::int64_t tick = 0;
    std::int8_t sharps = 0; // -7 .. 7; negative counts flats
    bool minor = false;

    friend bool operator==(const SmfKey&, const SmfKey&) = default;
};

struct SmfTrack {
    std::string name; // empty when the track carries no name
    std::vector<Note> notes;
    std::vector<CtrlEvent> ctrls;

    friend bool operator==(const SmfTrack&, const SmfTrack&) = default;
};

struct SmfFile {
    std::vector<SmfTrack> tracks;
    std::vector<SmfTempo> tempos;
    std::vector<SmfMeter> meters;
    std::vector<SmfMarker> markers;
    std::vector<SmfKey> keys;
    // The header's format as read (0, 1 or 2); the writer always writes format 1.
    std::uint16_t format = 1;

    friend bool operator==(const SmfFile&, const SmfFile&) = default;
};

enum class SmfErrorKind : std::uint8_t {
    NotSmf,
    UnexpectedEnd,
    VlqTooLong,
    ChunkTooLong,
    InvalidData,
    UnsupportedFile,
    TooManyEvents,
    TooManyTracks,
    WriteFailed,
};

struct SmfError {
    SmfErrorKind kind = SmfErrorKind::NotSmf;
    std::uint64_t offset = 0; // from the first byte of the file
    std::uint64_t length = 0; // ChunkTooLong: the declared chunk length
    std::uint64_t limit = 0;  // TooManyEvents, TooManyTracks
    std::string detail;       // the reason of InvalidData and UnsupportedFile, WriteFailed's message

    std::string message() const;
};

namespace smf {

Result<SmfFile, SmfError> read(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>, SmfError> write(const SmfFile& file);

} // namespace smf

} // namespace velmora::midi
