/*
 * Describes the thirty built-in processors and creates them by id. The descriptions are assembled
 * once, on first use, by turning each parameter table into owned strings and ranges, and lookups
 * then hand out pointers into that one list. Creation takes a separate path: the factory array
 * maps an id to its maker and does not touch the list. Constructors may look up their own
 * description, though, so the list must not depend on building a processor. The two lists hold the
 * same ids and have to be changed together.
 */
#include "velmora/dsp/catalogue.h"

#include <array>
#include <cmath>

#include "builtin_makers.h"

namespace velmora::dsp {

namespace {

// The processor's row of `spec`.
ParamInfo param_info(const ParamSpec& spec) {
    // The initialisers are positional and must follow the field order of ParamInfo. The empty
    // braces are the choices, filled in below for choice parameters.
    ParamInfo info{std::string(spec.id),
                   std::string(spec.name),
                   {},
                   spec.min,
                   spec.max,
                   spec.default_value,
                   spec.unit,
                   spec.taper};
    // The choices come as one string split at the bars: "Low|High" gives "Low" in the loop and
    // leaves "High" for the line after it.
    if (spec.unit == ParamUnit::Choice) {
        std::string_view rest = spec.choices;
        for (std::size_t bar = rest.find('|'); bar != std::string_view::npos; bar = rest.find('|')) {
            info.choices.emplace_back(rest.substr(0, bar));
            rest.remove_prefix(bar + 1);
        }
        // The last choice has no bar behind it. A string without a bar therefore gives one choice,
        // and an empty string gives one empty choice.
        info.choices.emplace_back(rest);
    }
    return info;
}

// Builds one catalogue row, deriving the two role flags from the category and the id. An
// Instrument is not an effect, and time_shift is neither of the two.
PluginInfo row(const char* id, const char* name, const char* short_name, PluginCategory category,
               ParamTable table) {
    bool instrument = category == PluginCategory::Instrument;
    std::string_view sid(id);
    bool effect = !instrument && sid != "time_shift";
    std::vector<ParamInfo> params;
    params.reserve(table.size());
    for (const ParamSpec& spec : table)
        params.push_back(param_info(spec));
    return PluginInfo{id, name, short_name, std::move(params), category, instrument, effect};
}

// The order of the rows here is the order that builtin_catalogue() shows to its callers.
std::vector<PluginInfo> build_catalogue() {
    using C = PluginCategory;
    std::vector<PluginInfo> rows;
    // Saves reallocations while the thirty rows are added. The number is a hint: with more rows
    // the vector simply grows.
    rows.reserve(30);
    rows.push_back(row("eq_1band", "EQ 1-Band", "EQ1", C::Eq, tables::eq_1band));
    rows.push_back(row("eq_7band", "EQ 7-Band", "EQ7", C::Eq, tables::eq_7band));
    rows.push_back(row("compressor", "Compressor/Limiter", "Comp", C::Dynamics, tables::compressor));
    rows.push_back(row("expander_gate", "Expander/Gate", "Gate", C::Dynamics, tables::expander_gate));
    rows.push_back(row("de_esser", "De-Esser", "DeEss", C::Dynamics, tables::de_esser));
    rows.push_back(row("maximizer", "Maximizer", "Max", C::Dynamics, tables::maximizer));
    rows.push_back(row("channel_strip", "Channel Strip", "Strip", C::Dynamics, tables::channel_strip));
    rows.push_back(row("room_reverb", "Room Reverb", "Room", C::Reverb, tables::room_reverb));
    rows.push_back(row("plate_reverb", "Plate Reverb", "Plate", C::Reverb, tables::plate_reverb));
    rows.push_back(row("mod_delay", "Mod Delay", "ModDly", C::Delay, tables::mod_delay));
    rows.push_back(row("auto_pan", "Auto Pan", "Auto Pan", C::Modulation, tables::auto_pan));
    rows.push_back(row("chorus", "Chorus", "Chorus", C::Modulation, tables::chorus));
    rows.push_back(row("flanger", "Flanger", "Flanger", C::Modulation, tables::flanger));
    rows.push_back(row("phaser", "Phaser", "Phaser", C::Modulation, tables::phaser));
    rows.push_back(row("ring_mod", "Ring Modulator", "RingMod", C::Modulation, tables::ring_mod));
    rows.push_back(row("saturator", "Saturator", "Satur", C::Harmonic, tables::saturator));
    rows.push_back(row("lofi", "Lo-Fi", "LoFi", C::Harmonic, tables::lofi));
    rows.push_back(row("rectifier", "Rectifier", "Rectify", C::Harmonic, tables::rectifier));
    rows.push_back(row("subharmonic", "Subharmonic", "SubHarm", C::Harmonic, tables::subharmonic));
    rows.push_back(row("pitch_shifter", "Pitch Shifter", "Pitch", C::PitchShift, tables::pitch_shifter));
    rows.push_back(row("time_shift", "Time Shift", "TShift", C::Other, tables::time_shift));
    rows.push_back(row("gain", "Gain", "Gain", C::Other, tables::gain));
    rows.push_back(row("trim", "Trim", "Trim", C::Other, tables::trim));
    rows.push_back(row("invert", "Invert", "Invert", C::Other, tables::invert));
    rows.push_back(
        row("dc_offset_removal", "DC Offset Removal", "DC Rmv", C::Other, tables::dc_offset_removal));
    rows.push_back(row("signal_generator", "Signal Generator", "SigGen", C::Other, tables::signal_generator));
    rows.push_back(row("dither", "Dither", "Dither", C::Dither, tables::dither));
    rows.push_back(
        row("subtractive_synth", "Subtractive Synth", "SubSynth", C::Instrument, tables::subtractive_synth));
    rows.push_back(row("drum_synth", "Drum Synth", "Drums", C::Instrument, tables::drum_synth));
    rows.push_back(row("sampler", "Sampler", "Sampler", C::Instrument, tables::sampler));
    return rows;
}

// The local static is built on the first call, and the language makes that safe when threads race
// to it. The vector is not changed afterwards, so pointers and references into it stay good, and
// processors keep such references for their whole life.
const std::vector<PluginInfo>& catalogue() {
    static const std::vector<PluginInfo> rows = build_catalogue();
    return rows;
}

using Maker = std::unique_ptr<Plugin> (*)();

// Pairs an id with the function that makes its processor. A row left without an initialiser would
// have an empty id, which the length test in create_builtin() keeps from matching.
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

// Looks the name up by the enumerator's number, so the array must keep the order of
// PluginCategory. A value past the end gives "Other".
std::string_view category_name(PluginCategory category) {
    static constexpr std::array<std::string_view, 10> names{
        "Eq",         "Dynamics", "PitchShift", "Reverb",     "Delay",
        "Modulation", "Harmonic", "Dither",     "Instrument", "Other",
    };
    auto i = static_cast<std::size_t>(category);
    return i < names.size() ? names[i] : "Other";
}

// Works as category_name() does, with the array in the order of ParamUnit and "None" for a value
// past the end.
std::string_view unit_name(ParamUnit unit) {
    static constexpr std::array<std::string_view, 11> names{
        "None", "Db", "Hz", "Ms", "Percent", "Ratio", "Semitones", "Cents", "Seconds", "Toggle", "Choice",
    };
    auto i = static_cast<std::size_t>(unit);
    return i < names.size() ? names[i] : "None";
}

// A value other than Log reads as "Linear".
std::string_view taper_name(Taper taper) {
    return taper == Taper::Log ? "Log" : "Linear";
}

// The switch has no default, so a compiler can warn when a new kind lacks a text. The return after
// it serves a value outside the enumerators.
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

// Brings a value into min ... max. NaN becomes the default, since it has no place in the range,
// and an infinity lands on the nearer bound. Stepped parameters are also rounded to a whole
// number.
float ParamInfo::clamp(float value) const {
    if (std::isnan(value))
        return default_value;
    float v = std::fmin(max, std::fmax(min, value));
    if (stepped()) {
        v = std::round(v); // halves away from zero
        // Rounding can step over a fractional bound: with a max of 2.5, the value 2.5 rounds to 3
        // and is brought back to 2.5 here.
        v = std::fmin(max, std::fmax(min, v));
    }
    return v;
}

// Compares ids exactly and returns null when none matches. The pointer leads into this object's
// own vector, so it must not outlive it.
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

// Returns null for an unknown id. A found row lasts as long as the static list, so callers may
// keep the pointer.
const PluginInfo* builtin_info(std::string_view id) {
    for (const PluginInfo& row : catalogue()) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

// Makes a new processor for the id, or returns null when the id is unknown.
std::unique_ptr<Plugin> create_builtin(std::string_view id) {
    // The limits are the lengths of the shortest ids, such as "gain" with 4, and of the longest,
    // such as "dc_offset_removal" with 17. An id of another length needs them widened, or it would
    // not be found.
    if (id.size() < 4 || id.size() > 17)
        return nullptr;
    // The scan may visit the whole array, so the order of the rows does not change the result.
    for (const FactoryRow& row : kFactory) {
        if (row.id.size() == id.size() && row.id == id)
            return row.make();
    }
    return nullptr;
}

} // namespace velmora::dsp
