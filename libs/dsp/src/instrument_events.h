#pragma once

// The event queue the three built-in instruments share: notes, the sustain
// pedal, pitch bend and controller resets, each with a frame offset inside
// the next processed block. Pushing never allocates; a full queue drops the
// new event with a warning.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::dsp {

enum class InstrumentEventKind : std::uint8_t {
    NoteOn = 0,
    NoteOff = 1,
    AllNotesOff = 2,
    Sustain = 3,
    PitchBend = 4,
    ResetControllers = 5,
};

// Event word: bits 0-7 the kind; 8-15 the note (note on/off) or the pedal
// flag (sustain, bit 8 = down); 16-23 the velocity (note on); 32-63 the bend
// ratio as a 32-bit float (pitch bend).
struct InstrumentEvent {
    std::uint64_t word = 0;
    std::uint64_t offset = 0;

    InstrumentEventKind kind() const { return static_cast<InstrumentEventKind>(word & 0xFF); }
    std::uint8_t note() const { return static_cast<std::uint8_t>(word >> 8); }
    bool pedal_down() const { return ((word >> 8) & 1) != 0; }
    std::uint8_t velocity() const { return static_cast<std::uint8_t>(word >> 16); }
    float bend_ratio() const { return std::bit_cast<float>(static_cast<std::uint32_t>(word >> 32)); }
};

class InstrumentEventQueue {
public:
    static constexpr std::size_t kCapacity = 512;
    using Block = std::array<InstrumentEvent, kCapacity>;

    void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) {
        push(word(InstrumentEventKind::NoteOn) | std::uint64_t{note} << 8 | std::uint64_t{velocity} << 16,
             offset);
    }
    void note_off(std::uint32_t offset, std::uint8_t note) {
        push(word(InstrumentEventKind::NoteOff) | std::uint64_t{note} << 8, offset);
    }
    void all_notes_off() { push(word(InstrumentEventKind::AllNotesOff), 0); }
    // status | data1 << 8 | data2 << 16; the channel nibble is ignored.
    void midi_event(std::uint32_t offset, std::uint32_t message);

    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

    // Sorts by offset, keeping the order of equal offsets, and empties the
    // queue; answers the events, which stay as they are until the next push.
    std::span<const InstrumentEvent> take_sorted();

private:
    static std::uint64_t word(InstrumentEventKind kind) { return static_cast<std::uint64_t>(kind); }
    void push(std::uint64_t word, std::uint64_t offset);

    Block events_{};
    std::size_t size_ = 0;
};

// Walks one block: every event whose offset is due is applied before its
// frame is rendered, the remaining ones before the last frame, and all of
// them (without rendering) when the block is empty.
template <class Apply, class Render>
void run_block(InstrumentEventQueue& queue, std::size_t frames, Apply&& apply, Render&& render) {
    const std::span<const InstrumentEvent> events = queue.take_sorted();
    const std::size_t count = events.size();
    std::size_t next = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const bool last = i + 1 == frames;
        while (next < count && (events[next].offset <= i || last))
            apply(events[next++]);
        render(i);
    }
    while (next < count)
        apply(events[next++]);
}

// Stage of an attack-decay-sustain-release envelope.
enum class EnvelopeStage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

// Per-sample steps of one envelope: decay and release cover 60 dB of the
// remaining distance in their set times.
struct EnvelopeShape {
    float attack_step = 1.0f;
    float decay_coef = 0.0f;
    float sustain = 1.0f;
    float release_coef = 0.0f;

    // Times in milliseconds, sustain in percent, at `rate` Hz.
    void set(float attack_ms, float decay_ms, float sustain_percent, float release_ms, float rate);
};

struct Envelope {
    float level = 0.0f;
    EnvelopeStage stage = EnvelopeStage::Idle;

    bool idle() const { return stage == EnvelopeStage::Idle; }
    void release() {
        if (!idle())
            stage = EnvelopeStage::Release;
    }
    void step(const EnvelopeShape& shape);
};

// Here, so that the synthesizers' voice loops take it in line.
inline void Envelope::step(const EnvelopeShape& shape) {
    switch (stage) {
    case EnvelopeStage::Attack:
        level += shape.attack_step;
        if (level >= 1.0f) {
            level = 1.0f;
            stage = EnvelopeStage::Decay;
        }
        break;
    case EnvelopeStage::Decay:
        level = shape.sustain + (level - shape.sustain) * shape.decay_coef;
        if (std::fabs(level - shape.sustain) < 0.0001f)
            stage = EnvelopeStage::Sustain;
        break;
    case EnvelopeStage::Sustain:
        level = shape.sustain;
        break;
    case EnvelopeStage::Release:
        level *= shape.release_coef;
        if (level < 0.00001f) {
            level = 0.0f;
            stage = EnvelopeStage::Idle;
        }
        break;
    case EnvelopeStage::Idle:
        break;
    }
}

// ln(0.001): a level multiplied by exp(kLn60dB / n) each sample falls 60 dB in n samples.
inline constexpr float kLn60dB = -6.9077554f;

} // namespace velmora::dsp
