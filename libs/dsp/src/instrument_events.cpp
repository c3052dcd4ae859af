/*
 * Packs incoming MIDI controller messages into event words, queues them in a fixed array and
 * derives the per-sample envelope steps. Accepted events go through push(), and take_sorted()
 * hands them over as a view into the queue's own array. The count is a plain member with no lock,
 * so pushing and taking must not overlap across threads; only the warning sink is atomic and
 * shared by all queues.
 */
#include "instrument_events.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

#include "velmora/dsp/instrument_log.h"

namespace velmora::dsp {

namespace {

void stderr_sink(std::string_view, std::string_view message) {
    std::fprintf(stderr, "warning: %.*s\n", static_cast<int>(message.size()), message.data());
}

std::atomic<WarnSink> g_warn_sink{&stderr_sink};

} // namespace

void set_instrument_warn_sink(WarnSink sink) {
    // Null restores the default, so push() can call the loaded sink without a check.
    g_warn_sink.store(sink ? sink : &stderr_sink);
}

void InstrumentEventQueue::push(std::uint64_t word, std::uint64_t offset) {
    if (size_ >= kCapacity) {
        g_warn_sink.load()("velmora_dsp::plugins::synth", "instrument event queue full; dropping event");
        return;
    }
    events_[size_++] = InstrumentEvent{word, offset};
}

void InstrumentEventQueue::midi_event(std::uint32_t offset, std::uint32_t message) {
    const std::uint32_t status = message & 0xF0;
    const std::uint32_t data1 = (message >> 8) & 0x7F;
    const std::uint32_t data2 = (message >> 16) & 0x7F;
    if (status == 0xE0) {
        // +-2 semitones over the 14-bit range; 8192 is the centre.
        const auto v = static_cast<float>(data1 + data2 * 128);
        // For example, data1 = 0 and data2 = 96 give v = 12288, one semitone up, a ratio of about
        // 1.0595.
        const float ratio = std::exp2(((v - 8192.0f) * 2.0f / 8192.0f) / 12.0f);
        push(word(InstrumentEventKind::PitchBend) | std::uint64_t{std::bit_cast<std::uint32_t>(ratio)} << 32,
             offset);
    } else if (status == 0xB0) {
        switch (data1) {
        case 64:
            push(word(InstrumentEventKind::Sustain) | (data2 >= 64 ? std::uint64_t{1} << 8 : 0), offset);
            break;
        case 120:
        case 123:
            push(word(InstrumentEventKind::AllNotesOff), offset);
            break;
        case 121:
            push(word(InstrumentEventKind::ResetControllers), offset);
            break;
        default:
            break;
        }
    }
}

std::span<const InstrumentEvent> InstrumentEventQueue::take_sorted() {
    // Insertion sort: stable, allocation-free, and the queue is nearly always short.
    for (std::size_t i = 1; i < size_; ++i) {
        const InstrumentEvent e = events_[i];
        std::size_t j = i;
        // The strict comparison stops at an equal offset, so a note-off pushed before a note-on
        // for the same frame stays first.
        while (j > 0 && events_[j - 1].offset > e.offset) {
            events_[j] = events_[j - 1];
            --j;
        }
        events_[j] = e;
    }
    const std::size_t count = std::exchange(size_, 0);
    return {events_.data(), count};
}

void EnvelopeShape::set(float attack_ms, float decay_ms, float sustain_percent, float release_ms,
                        float rate) {
    const float a = attack_ms * 0.001f * rate;
    const float d = decay_ms * 0.001f * rate;
    const float r = release_ms * 0.001f * rate;
    auto keep = [](float& field, float value) {
        if (std::isfinite(value))
            field = value;
    };
    // Times are held to at least one sample: 0 ms gives a step of 1, and 10 ms at 48000 Hz gives
    // 1/480. A NaN time passes through std::max and is rejected by keep(), leaving the old value.
    keep(attack_step, 1.0f / std::max(a, 1.0f));
    keep(decay_coef, std::exp(kLn60dB / std::max(d, 1.0f)));
    keep(release_coef, std::exp(kLn60dB / std::max(r, 1.0f)));
    keep(sustain, std::clamp(sustain_percent / 100.0f, 0.0f, 1.0f));
}

} // namespace velmora::dsp
