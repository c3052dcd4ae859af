#pragma once

// The one instance interface of every processor: the built-ins of this
// library and the plug-ins hosted from VST3 and CLAP modules alike. The mix
// engine, offline clip processing and the hosts all talk to processors only
// through `Plugin`; the operations are declared in their fixed slot order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/model/result.h"

namespace velmora::dsp {

// Codes are stored and compared as bytes; the names are what JSON listings write.
enum class PluginCategory : std::uint8_t {
    Eq = 0,
    Dynamics = 1,
    PitchShift = 2,
    Reverb = 3,
    Delay = 4,
    Modulation = 5,
    Harmonic = 6,
    Dither = 7,
    Instrument = 8,
    Other = 9,
};

enum class ParamUnit : std::uint8_t {
    None = 0,
    Db = 1,
    Hz = 2,
    Ms = 3,
    Percent = 4,
    Ratio = 5,
    Semitones = 6,
    Cents = 7,
    Seconds = 8,
    Toggle = 9,  // stepped: 0 or 1
    Choice = 10, // stepped: index into the parameter's choices
};

// How a client should lay the parameter out on a control; clamping ignores it.
enum class Taper : std::uint8_t {
    Linear = 0,
    Log = 1,
};

std::string_view category_name(PluginCategory category);
std::string_view unit_name(ParamUnit unit);
std::string_view taper_name(Taper taper);

struct ParamInfo {
    std::string id;
    std::string name;
    std::vector<std::string> choices; // empty unless the unit is Choice
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;
    ParamUnit unit = ParamUnit::None;
    Taper taper = Taper::Linear;

    bool stepped() const { return unit == ParamUnit::Toggle || unit == ParamUnit::Choice; }
    bool logarithmic() const { return taper == Taper::Log; }

    // The value a store of `value` keeps: NaN gives the default, the rest is
    // clamped into [min, max] and stepped units are rounded (halves away from
    // zero) and clamped again. Relies on min <= default <= max.
    float clamp(float value) const;
};

// A processor's description. Built-in rows are static; a hosted plug-in's row
// is made once per id and lives until the process ends, so plain references
// and pointers to a PluginInfo may be kept anywhere.
struct PluginInfo {
    std::string id;
    std::string name;
    std::string short_name;
    std::vector<ParamInfo> params; // processors address their values by this order
    PluginCategory category = PluginCategory::Other;
    bool instrument = false;
    bool effect = true;

    // The row whose id equals `id` exactly (case matters); null when none does.
    const ParamInfo* param(std::string_view id) const;
};

// Where a block lies in musical time; handed to set_transport before process.
struct PluginTransport {
    double tempo = 0.0;        // beats per minute
    std::int64_t position = 0; // block start, samples
    double seconds = 0.0;
    double quarters = 0.0;  // block start in quarter notes
    double bar_start = 0.0; // start of the bar holding the block start, quarter notes
    std::int64_t bar = 0;   // counted from 0
    std::uint32_t meter_numerator = 0;
    std::uint32_t meter_denominator = 0;
    bool playing = false;
    bool recording = false;
};

// The row of a parameter a processor does not describe.
inline constexpr std::size_t kNoParamRow = static_cast<std::size_t>(-1);

// One of several values handed to a processor at once (Plugin::set_params):
// the parameter's id and its row in the processor's info().params, or
// kNoParamRow when it has none.
struct ParamValue {
    std::string_view id;
    std::size_t row = kNoParamRow;
    float value = 0.0f;
};

// Read-only planar audio lent to an instrument (the sampler); shared with its
// owner, which keeps it alive for as long as any holder does.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual float sample_rate() const = 0;
    virtual std::size_t channel_count() const = 0;
    // Samples of channel `index`; none when the index is out of range.
    virtual std::optional<std::span<const float>> channel(std::size_t index) const = 0;
    // Length of the shortest channel.
    virtual std::size_t frames() const = 0;
};

// Why a processor's editor cannot be opened.
struct PluginError {
    enum class Kind : std::uint8_t {
        Builtin,        // "no editor": built-in processors have none
        NoEditor,       // "this plugin has no editor"
        Gone,           // "the plugin is gone": the instance was dropped
        NotMainThread,  // "plugin editors must be opened on the main thread"
        IncompleteGui,  // "incomplete clap.gui extension"
        NoWindowSystem, // "plugin editors cannot be shown on Linux: ...": refused before asking the plug-in
        NoPlatform,     // "the editor does not support this platform's windows": the view made is refused
    };

    Kind kind = Kind::NoEditor;

    // The text shown to the user.
    std::string message() const;

    friend bool operator==(const PluginError&, const PluginError&) = default;
};

// A hosted plug-in's editor, usable apart from the instance that made it.
class EditorHandle {
public:
    virtual ~EditorHandle() = default;
    virtual Result<void, PluginError> open() = 0;
    virtual void close() = 0;
    virtual bool is_open() = 0;
    // Parameter changes made in the editor since the last call: (id, plain value).
    virtual std::vector<std::pair<std::string, float>> changed_params() = 0;
    virtual bool take_state_dirty() = 0;
    virtual void set_param(std::string_view id, float value) {
        (void)id;
        (void)value;
    }
    virtual std::optional<std::string> value_text(std::string_view id, float value) {
        (void)id;
        (void)value;
        return std::nullopt;
    }
};

// Saves a hosted plug-in's state; may be used from another thread than the
// instance's.
class StateHandle {
public:
    virtual ~StateHandle() = default;
    virtual std::optional<std::vector<std::uint8_t>> save() = 0;
};

// What a processor's process() does at the values it holds when it only
// passes its input on (Plugin::passes).
enum class Passes : std::uint8_t {
    no,       // anything else
    as_is,    // gives back every finite sample
    inverted, // gives back every finite sample with its sign flipped
};

// One processor instance. It has one owner at a time and is used from one
// thread at a time; process must neither allocate nor lock.
class Plugin {
public:
    virtual ~Plugin() = default;

    virtual const PluginInfo& info() const = 0;
    virtual void prepare(float sample_rate, std::size_t max_block, std::size_t channels) = 0;
    virtual void set_offline(bool offline) = 0;
    virtual void reset() = 0;
    // False when the id is unknown (or the value was refused); nothing changes then.
    virtual bool set_param(std::string_view id, float value) = 0;
    virtual std::optional<float> get_param(std::string_view id) = 0;
    // Sets each value as set_param would, one after another in this order.
    // A processor whose settings follow from several parameters works them
    // out once for the lot.
    virtual void set_params(std::span<const ParamValue> values) {
        for (const ParamValue& v : values)
            (void)set_param(v.id, v.value);
    }
    // Timed parameter changes: a processor that can apply a change from a
    // given frame of its next process call says how many such changes that
    // call can still take; 0 (the default) means none, and its caller cuts
    // the call where values change instead.
    virtual std::size_t timed_param_room() const { return 0; }
    // A change of `id` to `value` (the units of set_param) from frame
    // `offset` of the next process call on. Changes of one id come in time
    // order, after any set_param of that call, which acts from frame 0.
    // False when the id is unknown, the value was refused or no room is
    // left; nothing changes then.
    virtual bool param_at(std::uint32_t offset, std::string_view id, float value) {
        (void)offset;
        (void)id;
        (void)value;
        return false;
    }
    // Hands the values set since the last prepare to the processor before
    // its first process call, so that processing starts from them instead of
    // gliding in from the values it held when it was activated. Called on
    // the thread that made the instance. A processor that takes each value as
    // it comes does nothing here.
    virtual void flush_params() {}
    // Processes the buffers in place; an instrument overwrites them.
    virtual void process(std::span<const std::span<float>> buffers, std::size_t frames) = 0;
    // Whether process(), at the values held now and for as long as they
    // stay, passes every finite sample on as Passes says (a zero's sign
    // aside, tiny values flushed as a render flushes them), keeping nothing
    // a later call would hear: a caller whose values stay may then leave the
    // calls out.
    virtual Passes passes() const { return Passes::no; }
    virtual std::uint64_t latency() = 0; // samples
    virtual std::uint64_t tail() = 0;    // samples
    virtual double gain_reduction_db() { return 0.0; }
    virtual void set_transport(const PluginTransport& transport) = 0;
    // Offsets are frames inside the next processed block.
    virtual void note_on(std::uint32_t offset, std::uint8_t pitch, std::uint8_t velocity) = 0;
    virtual void note_off(std::uint32_t offset, std::uint8_t pitch) = 0;
    // `message` packs status | data1 << 8 | data2 << 16.
    virtual void midi_event(std::uint32_t offset, std::uint32_t message) = 0;
    virtual void all_notes_off() = 0;
    // Null clears the sample; a processor that takes none drops it at once.
    virtual void set_sample(std::shared_ptr<const SampleSource> sample) { sample.reset(); }
    virtual std::optional<std::vector<std::uint8_t>> save_state() = 0;
    virtual bool load_state(std::span<const std::uint8_t> state) = 0;
    virtual Result<void, PluginError> open_editor() = 0;
    virtual void close_editor() = 0;
    virtual std::unique_ptr<EditorHandle> editor_handle() = 0;
    virtual std::unique_ptr<StateHandle> state_handle() = 0;
};

} // namespace velmora::dsp
