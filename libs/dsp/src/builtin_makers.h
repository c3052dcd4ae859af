/*
 * Declares a maker function and a parameter table for each of thirty built-in ids, under the same
 * name in two sibling namespaces. The factory reaches a processor through its maker, while the
 * catalogue reads the table alone, so a processor can be described without being built. A new
 * built-in needs a declaration in both groups, a definition of each, and a row in both the
 * catalogue and the factory.
 */
#pragma once

// One maker and one parameter table per built-in id; the factory's table
// calls the makers and the catalogue gathers the tables. Each processor family
// defines both beside its processors, in its own source.

#include <memory>

#include "param_table.h"
#include "velmora/dsp/plugin.h"

namespace velmora::dsp::makers {

// A maker takes no arguments because rate and channel count arrive later, through prepare(). The
// returned pointer hands ownership to the caller.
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

namespace velmora::dsp::tables {

// A const object at namespace scope has internal linkage by default. The extern here gives the
// tables external linkage, so the catalogue can read a table defined in another source.
extern const ParamTable eq_1band;
extern const ParamTable eq_7band;
extern const ParamTable compressor;
extern const ParamTable expander_gate;
extern const ParamTable de_esser;
extern const ParamTable maximizer;
extern const ParamTable channel_strip;
extern const ParamTable room_reverb;
extern const ParamTable plate_reverb;
extern const ParamTable mod_delay;
extern const ParamTable auto_pan;
extern const ParamTable chorus;
extern const ParamTable flanger;
extern const ParamTable phaser;
extern const ParamTable ring_mod;
extern const ParamTable saturator;
extern const ParamTable lofi;
extern const ParamTable rectifier;
extern const ParamTable subharmonic;
extern const ParamTable pitch_shifter;
extern const ParamTable time_shift;
extern const ParamTable gain;
extern const ParamTable trim;
extern const ParamTable invert;
extern const ParamTable dc_offset_removal;
extern const ParamTable signal_generator;
extern const ParamTable dither;
extern const ParamTable subtractive_synth;
extern const ParamTable drum_synth;
extern const ParamTable sampler;

} // namespace velmora::dsp::tables
