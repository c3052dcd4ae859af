#pragma once

// One maker per built-in id; the factory's table calls them. Each processor
// family defines its makers in its own source. Until a family lands, its
// makers live in the matching src/unbuilt_<family>.cpp and return null; the
// commit that brings the family deletes that file, so no two families ever
// edit a shared source.

#include <memory>

#include "velmora/dsp/plugin.h"

namespace velmora::dsp::makers {

std::unique_ptr<Plugin> eq_1band();
std::unique_ptr<Plugin> eq_7band();
std::unique_ptr<Plugin> compressor();
std::unique_ptr<Plugin> expander_gate();
std::unique_ptr<Plugin> de_esser();
std::unique_ptr<Plugin> maximizer();
std::unique_ptr<Plugin> channel_strip();
std::unique_ptr<Plugin> room_reverb();
std::unique_ptr<Plugin> plate_reverb();
std::unique_ptr<Plugin> mod_delay();
std::unique_ptr<Plugin> auto_pan();
std::unique_ptr<Plugin> chorus();
std::unique_ptr<Plugin> flanger();
std::unique_ptr<Plugin> phaser();
std::unique_ptr<Plugin> ring_mod();
std::unique_ptr<Plugin> saturator();
std::unique_ptr<Plugin> lofi();
std::unique_ptr<Plugin> rectifier();
std::unique_ptr<Plugin> subharmonic();
std::unique_ptr<Plugin> pitch_shifter();
std::unique_ptr<Plugin> time_shift();
std::unique_ptr<Plugin> gain();
std::unique_ptr<Plugin> trim();
std::unique_ptr<Plugin> invert();
std::unique_ptr<Plugin> dc_offset_removal();
std::unique_ptr<Plugin> signal_generator();
std::unique_ptr<Plugin> dither();
std::unique_ptr<Plugin> subtractive_synth();
std::unique_ptr<Plugin> drum_synth();
std::unique_ptr<Plugin> sampler();

} // namespace velmora::dsp::makers
