#pragma once

// Monophonic pitch tracking: a YIN-style estimator per frame and the notes that
// runs of equal frames make.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::dsp::offline {

// One detected note; positions are sample indices into the analysed buffer.
struct NoteSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;     // exclusive
    std::uint8_t pitch = 0;    // MIDI note number, 0 ... 127
    std::uint8_t velocity = 1; // 1 ... 127
    bool operator==(const NoteSpan&) const = default;
};

// One analysed frame.
struct PitchFrame {
    std::uint64_t start = 0;
    bool voiced = false;
    std::uint8_t note = 0; // valid when voiced
    float rms = 0.0f;
};

// Notes of a mono buffer in ascending start order, without overlaps. A sample rate
// that is not a positive normal number counts as 48000. Never fails; a buffer too
// short for one frame (about 46 ms) gives no notes.
std::vector<NoteSpan> audio_to_notes(std::span<const float> samples, float sample_rate);

// Fundamental frequency of one frame in Hz, searched between the lowest and the
// highest frequency; none when no lag's normalised difference drops below the
// threshold, or the frame is shorter than 64 samples.
std::optional<double> estimate_pitch(std::span<const float> frame, float sample_rate, double lowest_hz,
                                     double highest_hz, double threshold);

// The segmentation step of audio_to_notes: every run of at least three consecutive
// voiced frames with the same note becomes a note. total_samples ends a run that
// reaches the last frame.
std::vector<NoteSpan> notes_from_frames(std::span<const PitchFrame> frames, std::uint64_t total_samples);

} // namespace velmora::dsp::offline
