#pragma once

// Records handed out as JSON values: the mixer strip and its pieces (also read
// back, for track presets), and the descriptions that command replies and
// reports carry. Objects are ordered maps, so keys are written in byte order
// whatever order they are built in; a 32-bit float is widened to the 64-bit
// float of the same value, and a float that is not finite becomes null.

#include <velmora/dsp/plugin.h>
#include <velmora/media/movie.h>
#include <velmora/model/json_text.h>
#include <velmora/model/result.h>
#include <velmora/model/session.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::engine {

struct Transport;

// A plug-in class found in a VST3 module.
struct Vst3PluginInfo {
    std::string id = {}; // "vst3:" and the class id in hexadecimal digits
    std::string class_id = {};
    std::string name = {};
    std::string vendor = {};
    std::string version = {};
    std::string sdk_version = {};
    std::vector<std::string> sub_categories = {};
    dsp::PluginCategory category = dsp::PluginCategory::Other;
    bool is_instrument = false;
    std::string path = {}; // the module's file path, raw bytes
};

// A plug-in found in a CLAP bundle.
struct ClapPluginInfo {
    std::string id = {}; // "clap:" and the plug-in's own id
    std::string plugin_id = {};
    std::string name = {};
    std::string vendor = {};
    std::string version = {};
    std::string description = {};
    std::vector<std::string> features = {};
    dsp::PluginCategory category = dsp::PluginCategory::Other;
    bool is_instrument = false;
    std::string path = {}; // the bundle's file path, raw bytes
};

namespace values {

// Why a record cannot be read from a value or handed out as one.
struct RecordError {
    enum class Kind : std::uint8_t {
        Unreadable,  // "{detail}": the session file reader's message for the value
        InvalidPath, // "path contains invalid UTF-8 characters"
    };

    Kind kind = Kind::Unreadable;
    std::string detail;

    // The text shown to the user.
    std::string message() const;

    friend bool operator==(const RecordError&, const RecordError&) = default;
};

json::Value f32(float v);
json::Value f64(double v);

// Mixer strip pieces.
json::Value to_value(const model::Mixer& m);
json::Value to_value(const model::Insert& i);
json::Value to_value(const model::SendSlot& s);
json::Value to_value(const model::SurroundPan& p);
json::Value to_value(const model::Route& r);
json::Value to_value(const model::ChannelFormat& f);
json::Value to_value(model::AutomationMode mode);
json::Value to_value(const model::Bus& b);
json::Value to_value(const model::OutputPath& o);

// Reply records.
Result<json::Value, RecordError> to_value(const Vst3PluginInfo& info);
Result<json::Value, RecordError> to_value(const ClapPluginInfo& info);
json::Value to_value(const media::VideoInfo& info);
json::Value to_value(const Transport& t);
json::Value to_value(const dsp::ParamInfo& p);
json::Value to_value(dsp::ParamUnit unit);
json::Value to_value(dsp::PluginCategory category);
json::Value to_value(const model::TempoEvent& e);
json::Value to_value(const model::MeterEvent& e);
json::Value to_value(const model::Note& n);
json::Value to_value(const model::AutomationPoint& p);
json::Value to_value(const model::GridValue& g);
json::Value to_value(model::NoteValue v);
json::Value to_value(const model::EditState& e);
json::Value to_value(const model::ZoomState& z);
json::Value to_value(const model::ZoomToggle& z);
json::Value to_value(model::BitDepthSetting b);
json::Value to_value(model::EditMode m);
json::Value to_value(model::Tool t);

} // namespace values

} // namespace velmora::engine
