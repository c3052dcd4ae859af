#include "velmora/dsp/catalogue.h"

#include <array>
#include <cmath>
#include <initializer_list>

#include "builtin_makers.h"

namespace velmora::dsp {

namespace {

using U = ParamUnit;
constexpr Taper Lin = Taper::Linear;
constexpr Taper Log = Taper::Log;

ParamInfo p(const char* id, const char* name, float min, float max, float def, U unit, Taper taper) {
    return ParamInfo{id, name, {}, min, max, def, unit, taper};
}

// A choice parameter: min 0, max = choices - 1.
ParamInfo choice(const char* id, const char* name, float def, std::initializer_list<const char*> choices) {
    ParamInfo info{id, name, {}, 0.0f, 0.0f, def, U::Choice, Lin};
    for (const char* c : choices)
        info.choices.emplace_back(c);
    info.max = static_cast<float>(info.choices.size() - 1);
    return info;
}

ParamInfo toggle(const char* id, const char* name, float def) {
    return ParamInfo{id, name, {}, 0.0f, 1.0f, def, U::Toggle, Lin};
}

PluginInfo row(const char* id, const char* name, const char* short_name, PluginCategory category,
               std::vector<ParamInfo> params) {
    bool instrument = category == PluginCategory::Instrument;
    std::string_view sid(id);
    bool effect = !instrument && sid != "time_shift";
    return PluginInfo{id, name, short_name, std::move(params), category, instrument, effect};
}

std::vector<ParamInfo> reverb_params(float mix, float pre_delay, float decay, float damping,
                                     float diffusion) {
    return {
        p("mix", "Mix", 0, 100, mix, U::Percent, Lin),
        p("pre_delay", "Pre-Delay", 0, 250, pre_delay, U::Ms, Lin),
        p("decay", "Decay", 0.1f, 20, decay, U::Seconds, Log),
        p("size", "Size", 0, 100, 50, U::Percent, Lin),
        p("damping", "HF Damping", 1000, 20000, damping, U::Hz, Log),
        p("diffusion", "Diffusion", 0, 100, diffusion, U::Percent, Lin),
        p("width", "Width", 0, 100, 100, U::Percent, Lin),
        p("low_cut", "Low Cut", 20, 1000, 20, U::Hz, Log),
    };
}

std::vector<PluginInfo> build_catalogue() {
    using C = PluginCategory;
    const auto slopes = {"6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct"};
    std::vector<PluginInfo> rows;
    rows.reserve(30);

    rows.push_back(
        row("eq_1band", "EQ 1-Band", "EQ1", C::Eq,
            {
                choice("type", "Type", 0,
                       {"Peak", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Notch", "Band Pass"}),
                p("freq", "Freq", 20, 20000, 1000, U::Hz, Log),
                p("gain", "Gain", -24, 24, 0, U::Db, Lin),
                p("q", "Q", 0.1f, 10, 1, U::None, Log),
                p("output_gain", "Output", -24, 24, 0, U::Db, Lin),
            }));

    rows.push_back(row("eq_7band", "EQ 7-Band", "EQ7", C::Eq,
                       {
                           p("input_gain", "Input", -24, 24, 0, U::Db, Lin),
                           toggle("hpf_on", "HPF", 0),
                           p("hpf_freq", "HPF Freq", 10, 2000, 80, U::Hz, Log),
                           choice("hpf_slope", "HPF Slope", 1, slopes),
                           p("low_shelf_freq", "LF Freq", 20, 1000, 100, U::Hz, Log),
                           p("low_shelf_gain", "LF Gain", -24, 24, 0, U::Db, Lin),
                           p("low_shelf_q", "LF Q", 0.3f, 2, 0.707f, U::None, Log),
                           p("low_mid_freq", "LMF Freq", 20, 2000, 250, U::Hz, Log),
                           p("low_mid_gain", "LMF Gain", -24, 24, 0, U::Db, Lin),
                           p("low_mid_q", "LMF Q", 0.1f, 10, 1, U::None, Log),
                           p("mid_freq", "MF Freq", 100, 8000, 1000, U::Hz, Log),
                           p("mid_gain", "MF Gain", -24, 24, 0, U::Db, Lin),
                           p("mid_q", "MF Q", 0.1f, 10, 1, U::None, Log),
                           p("high_mid_freq", "HMF Freq", 500, 20000, 4000, U::Hz, Log),
                           p("high_mid_gain", "HMF Gain", -24, 24, 0, U::Db, Lin),
                           p("high_mid_q", "HMF Q", 0.1f, 10, 1, U::None, Log),
                           p("high_shelf_freq", "HF Freq", 1000, 20000, 8000, U::Hz, Log),
                           p("high_shelf_gain", "HF Gain", -24, 24, 0, U::Db, Lin),
                           p("high_shelf_q", "HF Q", 0.3f, 2, 0.707f, U::None, Log),
                           toggle("lpf_on", "LPF", 0),
                           p("lpf_freq", "LPF Freq", 1000, 20000, 18000, U::Hz, Log),
                           choice("lpf_slope", "LPF Slope", 1, slopes),
                           p("output_gain", "Output", -24, 24, 0, U::Db, Lin),
                       }));

    rows.push_back(row("compressor", "Compressor/Limiter", "Comp", C::Dynamics,
                       {
                           p("threshold", "Threshold", -60, 0, -20, U::Db, Lin),
                           p("ratio", "Ratio", 1, 100, 4, U::Ratio, Log),
                           p("attack", "Attack", 0.01f, 300, 10, U::Ms, Log),
                           p("release", "Release", 5, 3000, 100, U::Ms, Log),
                           p("knee", "Knee", 0, 24, 6, U::Db, Lin),
                           p("makeup", "Makeup", 0, 40, 0, U::Db, Lin),
                           toggle("sc_hpf_on", "SC HPF", 0),
                           p("sc_hpf_freq", "SC HPF Freq", 20, 500, 100, U::Hz, Log),
                           toggle("limiter", "Limit", 0),
                           p("lookahead", "Lookahead", 0, 10, 0, U::Ms, Lin),
                           p("mix", "Mix", 0, 100, 100, U::Percent, Lin),
                       }));

    rows.push_back(row("expander_gate", "Expander/Gate", "Gate", C::Dynamics,
                       {
                           p("threshold", "Threshold", -80, 0, -40, U::Db, Lin),
                           p("ratio", "Ratio", 1, 100, 100, U::Ratio, Log),
                           p("range", "Range", 0, 80, 80, U::Db, Lin),
                           p("attack", "Attack", 0.01f, 100, 0.5f, U::Ms, Log),
                           p("hold", "Hold", 0, 2000, 50, U::Ms, Lin),
                           p("release", "Release", 1, 4000, 100, U::Ms, Log),
                       }));

    rows.push_back(row("de_esser", "De-Esser", "DeEss", C::Dynamics,
                       {
                           p("freq", "Freq", 2000, 16000, 6000, U::Hz, Log),
                           p("range", "Range", 0, 40, 10, U::Db, Lin),
                           p("threshold", "Threshold", -60, 0, -30, U::Db, Lin),
                           toggle("listen", "Listen", 0),
                       }));

    rows.push_back(row("maximizer", "Maximizer", "Max", C::Dynamics,
                       {
                           p("threshold", "Threshold", -30, 0, 0, U::Db, Lin),
                           p("ceiling", "Ceiling", -30, 0, -0.3f, U::Db, Lin),
                           p("release", "Release", 1, 1000, 50, U::Ms, Log),
                       }));

    rows.push_back(row("channel_strip", "Channel Strip", "Strip", C::Dynamics,
                       {
                           p("input_gain", "Input", -24, 24, 0, U::Db, Lin),
                           toggle("gate_on", "Gate", 0),
                           p("gate_threshold", "Gate Thresh", -80, 0, -50, U::Db, Lin),
                           p("gate_range", "Gate Range", 0, 80, 40, U::Db, Lin),
                           p("gate_release", "Gate Release", 1, 4000, 150, U::Ms, Log),
                           toggle("comp_on", "Comp", 0),
                           p("comp_threshold", "Comp Thresh", -60, 0, -18, U::Db, Lin),
                           p("comp_ratio", "Comp Ratio", 1, 100, 3, U::Ratio, Log),
                           p("comp_attack", "Comp Attack", 0.01f, 300, 10, U::Ms, Log),
                           p("comp_release", "Comp Release", 5, 3000, 120, U::Ms, Log),
                           p("comp_makeup", "Comp Makeup", 0, 40, 0, U::Db, Lin),
                           toggle("eq_on", "EQ", 1),
                           toggle("hpf_on", "HPF", 0),
                           p("hpf_freq", "HPF Freq", 10, 2000, 80, U::Hz, Log),
                           p("low_gain", "Low Gain", -24, 24, 0, U::Db, Lin),
                           p("low_freq", "Low Freq", 20, 1000, 100, U::Hz, Log),
                           p("mid_gain", "Mid Gain", -24, 24, 0, U::Db, Lin),
                           p("mid_freq", "Mid Freq", 100, 8000, 1000, U::Hz, Log),
                           p("mid_q", "Mid Q", 0.1f, 10, 1, U::None, Log),
                           p("high_gain", "High Gain", -24, 24, 0, U::Db, Lin),
                           p("high_freq", "High Freq", 1000, 20000, 8000, U::Hz, Log),
                           p("output_gain", "Output", -24, 24, 0, U::Db, Lin),
                       }));

    rows.push_back(
        row("room_reverb", "Room Reverb", "Room", C::Reverb, reverb_params(25, 10, 1.2f, 6000, 70)));
    rows.push_back(
        row("plate_reverb", "Plate Reverb", "Plate", C::Reverb, reverb_params(30, 20, 2.5f, 10000, 85)));

    rows.push_back(row("mod_delay", "Mod Delay", "ModDly", C::Delay,
                       {
                           p("time", "Time", 1, 2000, 250, U::Ms, Log),
                           p("feedback", "Feedback", -99, 99, 30, U::Percent, Lin),
                           p("mix", "Mix", 0, 100, 30, U::Percent, Lin),
                           p("mod_rate", "Mod Rate", 0.01f, 10, 0.5f, U::Hz, Log),
                           p("mod_depth", "Mod Depth", 0, 100, 0, U::Percent, Lin),
                           p("lpf", "LPF", 500, 20000, 12000, U::Hz, Log),
                       }));

    rows.push_back(
        row("auto_pan", "Auto Pan", "Auto Pan", C::Modulation,
            {
                p("output", "Output", -24, 12, 0, U::Db, Lin),
                p("width", "Width", 0, 100, 100, U::Percent, Lin),
                p("manual", "Manual", -100, 100, 0, U::Percent, Lin),
                choice("source", "Source", 0, {"LFO", "Envelope"}),
                choice("path", "Path", 0, {"Left to Right", "Right to Left"}),
                p("rate", "Rate (BPM)", 1, 960, 120, U::None, Log),
                choice("waveform", "Waveform", 0,
                       {"Sine", "Triangle", "Square", "Saw Up", "Saw Down", "Half Sine", "4 Step Triangle"}),
                choice("trigger", "Trigger", 0, {"Free", "Single", "Beat Clock", "Envelope", "Manual"}),
                toggle("retrigger", "Manual Trigger", 0),
                toggle("link_tempo", "Link to Tempo", 0),
                choice("duration", "Duration", 4,
                       {"16th Note", "8th Note", "1 Beat", "2 Beats", "1 Bar", "2 Bars", "4 Bars"}),
                p("threshold", "Threshold", -60, -1, -30, U::Db, Lin),
                p("attack", "Attack", 0.1f, 100, 5, U::Ms, Log),
                p("release", "Release", 5, 2000, 150, U::Ms, Log),
            }));

    rows.push_back(row("chorus", "Chorus", "Chorus", C::Modulation,
                       {
                           p("rate", "Rate", 0.05f, 5, 0.8f, U::Hz, Log),
                           p("depth", "Depth", 0, 100, 50, U::Percent, Lin),
                           p("delay", "Delay", 5, 30, 12, U::Ms, Lin),
                           p("feedback", "Feedback", 0, 90, 0, U::Percent, Lin),
                           p("mix", "Mix", 0, 100, 50, U::Percent, Lin),
                           p("spread", "Spread", 0, 100, 100, U::Percent, Lin),
                       }));

    rows.push_back(row("flanger", "Flanger", "Flanger", C::Modulation,
                       {
                           p("rate", "Rate", 0.02f, 5, 0.25f, U::Hz, Log),
                           p("depth", "Depth", 0, 100, 70, U::Percent, Lin),
                           p("delay", "Delay", 0.1f, 10, 2, U::Ms, Lin),
                           p("feedback", "Feedback", -95, 95, 50, U::Percent, Lin),
                           p("mix", "Mix", 0, 100, 50, U::Percent, Lin),
                       }));

    rows.push_back(row("phaser", "Phaser", "Phaser", C::Modulation,
                       {
                           p("rate", "Rate", 0.02f, 5, 0.5f, U::Hz, Log),
                           p("depth", "Depth", 0, 100, 70, U::Percent, Lin),
                           choice("stages", "Stages", 2, {"2", "4", "6", "8", "12"}),
                           p("feedback", "Feedback", -95, 95, 40, U::Percent, Lin),
                           p("center", "Center", 100, 4000, 800, U::Hz, Log),
                           p("mix", "Mix", 0, 100, 50, U::Percent, Lin),
                       }));

    rows.push_back(
        row("ring_mod", "Ring Modulator", "RingMod", C::Modulation,
            {
                choice("effect", "Effect", 0, {"Ring", "Frequency Mod", "Resonator +", "Resonator -"}),
                p("frequency", "Frequency", 20, 5000, 440, U::Hz, Log),
                p("resonance", "Resonance", 0, 95, 50, U::Percent, Lin),
                choice("mod_source", "Mod Source", 0, {"LFO", "Envelope", "Sample & Hold"}),
                p("mod_rate", "Mod Rate", 0.05f, 20, 1, U::Hz, Log),
                p("mod_depth", "Mod Depth", 0, 100, 0, U::Percent, Lin),
                p("mix", "Mix", 0, 100, 100, U::Percent, Lin),
            }));

    rows.push_back(row("saturator", "Saturator", "Satur", C::Harmonic,
                       {
                           p("drive", "Drive", 0, 36, 6, U::Db, Lin),
                           p("bias", "Asymmetry", 0, 100, 0, U::Percent, Lin),
                           p("tone", "Tone", 1000, 20000, 20000, U::Hz, Log),
                           p("mix", "Mix", 0, 100, 100, U::Percent, Lin),
                           p("output", "Output", -24, 12, 0, U::Db, Lin),
                       }));

    rows.push_back(row("lofi", "Lo-Fi", "LoFi", C::Harmonic,
                       {
                           p("bits", "Bit Depth", 1, 24, 8, U::None, Lin),
                           p("sample_rate", "Sample Rate", 500, 48000, 11025, U::Hz, Log),
                           p("noise", "Noise", 0, 100, 0, U::Percent, Lin),
                           p("mix", "Mix", 0, 100, 100, U::Percent, Lin),
                       }));

    rows.push_back(row("rectifier", "Rectifier", "Rectify", C::Harmonic,
                       {
                           choice("mode", "Mode", 1, {"Half Wave", "Full Wave"}),
                           p("mix", "Mix", 0, 100, 100, U::Percent, Lin),
                           p("output", "Output", -24, 12, 0, U::Db, Lin),
                       }));

    rows.push_back(
        row("subharmonic", "Subharmonic", "SubHarm", C::Harmonic,
            {
                p("input", "Input", -18, 18, 0, U::Db, Lin),
                choice("range", "Range", 2, {"120-180 Hz", "80-120 Hz", "60-90 Hz", "40-60 Hz"}),
                p("lower_gain", "Lower Gain", -120, 24, 0, U::Db, Lin),
                p("upper_gain", "Upper Gain", -120, 24, -6, U::Db, Lin),
                p("direct_gain", "Direct Gain", -120, 24, -120, U::Db, Lin),
                toggle("lower_solo", "Lower Solo", 0),
                toggle("upper_solo", "Upper Solo", 0),
                toggle("direct_solo", "Direct Solo", 0),
                p("drive", "Drive", -18, 18, 0, U::Db, Lin),
                choice("character", "Character", 0,
                       {"Clean I", "Clean II", "Resonant I", "Resonant II", "Distort I", "Distort II"}),
                p("hp_freq", "HP Freq", 5, 1000, 20, U::Hz, Log),
                p("hp_q", "HP Q", 0.1f, 5, 0.707f, U::None, Log),
                p("lp_freq", "LP Freq", 5, 1000, 200, U::Hz, Log),
                p("lp_q", "LP Q", 0.1f, 5, 0.707f, U::None, Log),
                p("mix", "Mix", 0, 100, 50, U::Percent, Lin),
                toggle("wet_solo", "Wet Solo", 0),
                p("output", "Output", -18, 18, 0, U::Db, Lin),
            }));

    rows.push_back(row("pitch_shifter", "Pitch Shifter", "Pitch", C::PitchShift,
                       {
                           p("semitones", "Semitones", -24, 24, 0, U::Semitones, Lin),
                           p("cents", "Fine", -100, 100, 0, U::Cents, Lin),
                           p("mix", "Mix", 0, 100, 100, U::Percent, Lin),
                       }));

    rows.push_back(row("time_shift", "Time Shift", "TShift", C::Other,
                       {
                           p("delay_ms", "Delay", 0, 1000, 0, U::Ms, Lin),
                           p("delay_samples", "Samples", 0, 10000, 0, U::None, Lin),
                       }));

    rows.push_back(row("gain", "Gain", "Gain", C::Other, {p("gain", "Gain", -96, 24, 0, U::Db, Lin)}));

    rows.push_back(row("trim", "Trim", "Trim", C::Other,
                       {
                           p("gain", "Trim", -96, 12, 0, U::Db, Lin),
                           toggle("invert", "Phase Invert", 0),
                       }));

    rows.push_back(row("invert", "Invert", "Invert", C::Other, {}));

    rows.push_back(row("dc_offset_removal", "DC Offset Removal", "DC Rmv", C::Other,
                       {p("cutoff", "Cutoff", 1, 40, 5, U::Hz, Log)}));

    rows.push_back(row("signal_generator", "Signal Generator", "SigGen", C::Other,
                       {
                           choice("waveform", "Waveform", 0,
                                  {"Sine", "Square", "Saw", "Triangle", "White Noise", "Pink Noise"}),
                           p("freq", "Frequency", 20, 20000, 1000, U::Hz, Log),
                           p("level", "Level", -96, 0, -20, U::Db, Lin),
                       }));

    rows.push_back(row("dither", "Dither", "Dither", C::Dither,
                       {
                           choice("bits", "Bit Depth", 0, {"16", "20", "24"}),
                           toggle("noise_shaping", "Noise Shaping", 0),
                       }));

    const auto synth_waves = {"Saw", "Square", "Sine", "Triangle"};
    rows.push_back(row("subtractive_synth", "Subtractive Synth", "SubSynth", C::Instrument,
                       {
                           choice("osc1_wave", "Osc 1", 0, synth_waves),
                           choice("osc2_wave", "Osc 2", 0, synth_waves),
                           p("osc2_semitones", "Osc 2 Pitch", -24, 24, 0, U::Semitones, Lin),
                           p("osc2_detune", "Osc 2 Detune", -100, 100, 7, U::Cents, Lin),
                           p("osc_mix", "Osc Mix", 0, 100, 50, U::Percent, Lin),
                           p("cutoff", "Cutoff", 20, 20000, 2000, U::Hz, Log),
                           p("resonance", "Resonance", 0, 100, 20, U::Percent, Lin),
                           p("filter_env_amount", "Filter Env", -100, 100, 30, U::Percent, Lin),
                           p("amp_attack", "Amp Attack", 0.5f, 5000, 5, U::Ms, Log),
                           p("amp_decay", "Amp Decay", 1, 5000, 200, U::Ms, Log),
                           p("amp_sustain", "Amp Sustain", 0, 100, 70, U::Percent, Lin),
                           p("amp_release", "Amp Release", 1, 10000, 300, U::Ms, Log),
                           p("filter_attack", "Filter Attack", 0.5f, 5000, 5, U::Ms, Log),
                           p("filter_decay", "Filter Decay", 1, 5000, 300, U::Ms, Log),
                           p("filter_sustain", "Filter Sustain", 0, 100, 30, U::Percent, Lin),
                           p("filter_release", "Filter Release", 1, 10000, 300, U::Ms, Log),
                           p("glide", "Glide", 0, 1000, 0, U::Ms, Lin),
                           p("velocity", "Velocity Sens", 0, 100, 70, U::Percent, Lin),
                           p("level", "Level", -48, 6, -6, U::Db, Lin),
                       }));

    rows.push_back(row("drum_synth", "Drum Synth", "Drums", C::Instrument,
                       {
                           p("level", "Level", -48, 6, -6, U::Db, Lin),
                           p("kick_tune", "Kick Tune", -12, 12, 0, U::Semitones, Lin),
                           p("kick_decay", "Kick Decay", 50, 2000, 450, U::Ms, Log),
                           p("snare_tune", "Snare Tune", -12, 12, 0, U::Semitones, Lin),
                           p("snare_snappy", "Snare Snappy", 0, 100, 60, U::Percent, Lin),
                           p("snare_decay", "Snare Decay", 50, 1000, 220, U::Ms, Log),
                           p("hat_decay", "Closed Hat Decay", 20, 500, 80, U::Ms, Log),
                           p("open_hat_decay", "Open Hat Decay", 100, 3000, 600, U::Ms, Log),
                           p("tom_tune", "Tom Tune", -12, 12, 0, U::Semitones, Lin),
                           p("tom_decay", "Tom Decay", 50, 2000, 500, U::Ms, Log),
                           p("cymbal_decay", "Cymbal Decay", 200, 6000, 2000, U::Ms, Log),
                       }));

    rows.push_back(row("sampler", "Sampler", "Sampler", C::Instrument,
                       {
                           p("root_note", "Root Note", 0, 127, 60, U::None, Lin),
                           p("transpose", "Transpose", -48, 48, 0, U::Semitones, Lin),
                           p("fine_tune", "Fine Tune", -100, 100, 0, U::Cents, Lin),
                           toggle("key_track", "Key Tracking", 1),
                           p("key_low", "Lowest Key", 0, 127, 0, U::None, Lin),
                           p("key_high", "Highest Key", 0, 127, 127, U::None, Lin),
                           p("vel_low", "Lowest Velocity", 1, 127, 1, U::None, Lin),
                           p("vel_high", "Highest Velocity", 1, 127, 127, U::None, Lin),
                           p("velocity", "Velocity Sens", 0, 100, 70, U::Percent, Lin),
                           p("attack", "Attack", 0.1f, 5000, 1, U::Ms, Log),
                           p("decay", "Decay", 1, 10000, 300, U::Ms, Log),
                           p("sustain", "Sustain", 0, 100, 100, U::Percent, Lin),
                           p("release", "Release", 1, 10000, 150, U::Ms, Log),
                           choice("play_mode", "Play Mode", 0, {"Gate", "One Shot"}),
                           p("start", "Sample Start", 0, 100, 0, U::Percent, Lin),
                           choice("loop_mode", "Loop", 0, {"Off", "Forward", "Ping-Pong"}),
                           p("loop_start", "Loop Start", 0, 100, 0, U::Percent, Lin),
                           p("loop_end", "Loop End", 0, 100, 100, U::Percent, Lin),
                           p("level", "Level", -48, 12, 0, U::Db, Lin),
                       }));

    return rows;
}

const std::vector<PluginInfo>& catalogue() {
    static const std::vector<PluginInfo> rows = build_catalogue();
    return rows;
}

using Maker = std::unique_ptr<Plugin> (*)();

struct FactoryRow {
    std::string_view id;
    Maker make;
};

// Grouped by id length, the first key of the dispatch.
constexpr std::array<FactoryRow, 30> kFactory{{
    {"gain", makers::gain},
    {"lofi", makers::lofi},
    {"trim", makers::trim},
    {"chorus", makers::chorus},
    {"dither", makers::dither},
    {"invert", makers::invert},
    {"phaser", makers::phaser},
    {"eq_1band", makers::eq_1band},
    {"eq_7band", makers::eq_7band},
    {"auto_pan", makers::auto_pan},
    {"de_esser", makers::de_esser},
    {"flanger", makers::flanger},
    {"sampler", makers::sampler},
    {"ring_mod", makers::ring_mod},
    {"maximizer", makers::maximizer},
    {"mod_delay", makers::mod_delay},
    {"rectifier", makers::rectifier},
    {"saturator", makers::saturator},
    {"compressor", makers::compressor},
    {"drum_synth", makers::drum_synth},
    {"time_shift", makers::time_shift},
    {"room_reverb", makers::room_reverb},
    {"subharmonic", makers::subharmonic},
    {"plate_reverb", makers::plate_reverb},
    {"expander_gate", makers::expander_gate},
    {"channel_strip", makers::channel_strip},
    {"pitch_shifter", makers::pitch_shifter},
    {"signal_generator", makers::signal_generator},
    {"dc_offset_removal", makers::dc_offset_removal},
    {"subtractive_synth", makers::subtractive_synth},
}};

} // namespace

std::string_view category_name(PluginCategory category) {
    static constexpr std::array<std::string_view, 10> names{
        "Eq",         "Dynamics", "PitchShift", "Reverb",     "Delay",
        "Modulation", "Harmonic", "Dither",     "Instrument", "Other",
    };
    auto i = static_cast<std::size_t>(category);
    return i < names.size() ? names[i] : "Other";
}

std::string_view unit_name(ParamUnit unit) {
    static constexpr std::array<std::string_view, 11> names{
        "None", "Db", "Hz", "Ms", "Percent", "Ratio", "Semitones", "Cents", "Seconds", "Toggle", "Choice",
    };
    auto i = static_cast<std::size_t>(unit);
    return i < names.size() ? names[i] : "None";
}

std::string_view taper_name(Taper taper) {
    return taper == Taper::Log ? "Log" : "Linear";
}

std::string PluginError::message() const {
    switch (kind) {
    case Kind::Builtin:
        return "no editor";
    case Kind::NoEditor:
        return "this plugin has no editor";
    case Kind::Gone:
        return "the plugin is gone";
    case Kind::NotMainThread:
        return "plugin editors must be opened on the main thread";
    case Kind::IncompleteGui:
        return "incomplete clap.gui extension";
    case Kind::NoWindowSystem:
        return "plugin editors cannot be shown on Linux: Velmora runs no window system for them";
    case Kind::NoPlatform:
        return "the editor does not support this platform's windows";
    }
    return "this plugin has no editor";
}

float ParamInfo::clamp(float value) const {
    if (std::isnan(value))
        return default_value;
    float v = std::fmin(max, std::fmax(min, value));
    if (stepped()) {
        v = std::round(v); // halves away from zero
        v = std::fmin(max, std::fmax(min, v));
    }
    return v;
}

const ParamInfo* PluginInfo::param(std::string_view wanted) const {
    for (const ParamInfo& row : params) {
        if (row.id == wanted)
            return &row;
    }
    return nullptr;
}

std::span<const PluginInfo> builtin_catalogue() {
    return catalogue();
}

const PluginInfo* builtin_info(std::string_view id) {
    for (const PluginInfo& row : catalogue()) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

std::unique_ptr<Plugin> create_builtin(std::string_view id) {
    if (id.size() < 4 || id.size() > 17)
        return nullptr;
    for (const FactoryRow& row : kFactory) {
        if (row.id.size() == id.size() && row.id == id)
            return row.make();
    }
    return nullptr;
}

} // namespace velmora::dsp
