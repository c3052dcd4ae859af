#pragma once

// Whole-buffer operations on planar audio: sample peak, normalising to a peak
// level, and running channels through one processor with its latency removed.

#include <span>
#include <vector>

#include "velmora/dsp/plugin.h"

namespace velmora::dsp::offline {

// Largest magnitude among the finite samples; 0 for an empty or silent channel.
float peak(std::span<const float> samples);

// Scales the channels so that their peak reaches `target_db` (NaN means 0 dB;
// clamped to -144 .. +24 dB, and -144 dB makes silence). Joint mode applies
// one gain to every channel, keeping their balance; per-channel mode brings
// each non-silent channel to the target on its own. Silence stays unchanged.
void normalize(std::vector<std::vector<float>>& channels, float target_db, bool per_channel);

// The two steps of normalize(), for audio measured and scaled a block at a
// time: the linear level of `target_db`, and scaling samples measured at
// `peak_value` (> 0) to that level exactly as normalize() does.
float normalize_level(float target_db);
void apply_gain(std::span<float> samples, float target, float peak_value);

// Runs the channels through `plugin` in blocks of 1024 frames at `sample_rate`
// (made usable as a built-in's working rate), after preparing and resetting
// it. The plug-in's latency is fed as trailing silence and dropped from the
// front, so the output lines up with the input; each channel keeps its
// length, and non-finite output becomes 0.
void run_plugin(std::vector<std::vector<float>>& channels, Plugin& plugin, float sample_rate);

} // namespace velmora::dsp::offline
