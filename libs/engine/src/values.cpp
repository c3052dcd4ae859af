/*
 * Turns engine, model and plug-in values into JSON through one overload set of `to_value`.
 * Overloads for model records hand over to `model::to_json`, enumerations become name strings, and
 * the plug-in, video, transport and parameter records are built key by key here. Floating-point
 * values in the video and parameter records pass through `f32` and `f64`, so a non-finite one
 * becomes null. The two plug-in overloads can fail, and they return a `Result` instead of a plain
 * value.
 */
#include <velmora/engine/engine.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/model/session_file.h>

#include <cmath>
#include <cstdint>
#include <string_view>

namespace velmora::engine::values {

namespace {

// Walks the text one sequence at a time: the lead byte gives the number of continuation bytes `n`,
// their payload bits are gathered in `cp`, and the finished code point is range-checked. For the
// bytes E2 82 AC, `n` is 2 and `cp` goes 0x2, 0x82, 0x20AC, which is accepted. Empty text is
// valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            // A continuation byte in lead position, such as 0x80, and the bytes 0xF8 to 0xFF match
            // none of the lead patterns.
            return false;
        }
        // The last continuation byte sits at `i + n`, so that index must lie inside the text
        // before the loop below reads it. A three-byte lead with one byte after it fails here.
        if (i + n >= s.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not text.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Steps over the lead byte and its `n` continuation bytes.
        i += n + 1;
    }
    return true;
}

// Starting from an explicit array makes an empty list come out as an empty array, not as null.
json::Value strings(const std::vector<std::string>& list) {
    json::Value a = json::Value::array();
    for (const auto& s : list)
        a.push_back(s);
    return a;
}

} // namespace

json::Value f32(float v) {
    return std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value(nullptr);
}

json::Value f64(double v) {
    return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

// A strip and its pieces by their field tables, as a track preset holds them.
json::Value to_value(const model::Mixer& m) {
    return model::to_json(m);
}

json::Value to_value(const model::Insert& i) {
    return model::to_json(i);
}

json::Value to_value(const model::SendSlot& s) {
    return model::to_json(s);
}

json::Value to_value(const model::SurroundPan& p) {
    return model::to_json(p);
}

json::Value to_value(const model::Route& r) {
    return model::to_json(r);
}

json::Value to_value(const model::ChannelFormat& f) {
    return model::to_json(f);
}

// The name is copied into a `std::string`, and the JSON value is made from that copy. The other
// overloads that use a name function do the same.
json::Value to_value(model::AutomationMode mode) {
    return std::string(model::automation_mode_stored_name(mode));
}

json::Value to_value(const model::Bus& b) {
    return model::to_json(b);
}

json::Value to_value(const model::OutputPath& o) {
    return model::to_json(o);
}

// Only `Unreadable` carries its text in `detail`. `InvalidPath` has a fixed message, so its
// creators below leave `detail` empty. The return after the switch covers a kind outside the
// enumerators.
std::string RecordError::message() const {
    switch (kind) {
    case Kind::Unreadable:
        return detail;
    case Kind::InvalidPath:
        return "path contains invalid UTF-8 characters";
    }
    return detail;
}

// The path is checked before anything is built, so the caller gets either a complete record or an
// `InvalidPath` error, never a partial object.
Result<json::Value, RecordError> to_value(const Vst3PluginInfo& info) {
    if (!valid_utf8(info.path))
        return err(RecordError{RecordError::Kind::InvalidPath, {}});
    json::Value o = json::Value::object();
    o["id"] = info.id;
    o["class_id"] = info.class_id;
    o["name"] = info.name;
    o["vendor"] = info.vendor;
    o["version"] = info.version;
    o["sdk_version"] = info.sdk_version;
    o["sub_categories"] = strings(info.sub_categories);
    // The overload for categories is defined further down, so this call relies on its declaration
    // in an included header.
    o["category"] = to_value(info.category);
    o["is_instrument"] = info.is_instrument;
    o["path"] = info.path;
    return o;
}

// Follows the same path rule as the VST3 overload, but the keys differ: CLAP records carry
// `plugin_id`, `description` and `features`, where VST3 ones have `class_id`, `sdk_version` and
// `sub_categories`.
Result<json::Value, RecordError> to_value(const ClapPluginInfo& info) {
    if (!valid_utf8(info.path))
        return err(RecordError{RecordError::Kind::InvalidPath, {}});
    json::Value o = json::Value::object();
    o["id"] = info.id;
    o["plugin_id"] = info.plugin_id;
    o["name"] = info.name;
    o["vendor"] = info.vendor;
    o["version"] = info.version;
    o["description"] = info.description;
    o["features"] = strings(info.features);
    o["category"] = to_value(info.category);
    o["is_instrument"] = info.is_instrument;
    o["path"] = info.path;
    return o;
}

json::Value to_value(const media::VideoInfo& info) {
    json::Value o = json::Value::object();
    o["width"] = info.width;
    o["height"] = info.height;
    // The three floating-point fields go through `f64`, so a reader of this record must accept
    // null for the pixel aspect, duration and frame rate.
    o["pixel_aspect"] = f64(info.pixel_aspect);
    o["duration"] = f64(info.duration);
    o["frame_rate"] = f64(info.frame_rate);
    o["frame_count"] = info.frame_count;
    o["codec"] = info.codec;
    o["codec_detail"] = info.codec_detail;
    o["decodable"] = info.decodable;
    o["has_audio"] = info.has_audio;
    o["quicktime"] = info.quicktime;
    return o;
}

json::Value to_value(const Transport& t) {
    return json::Value{{"playing", t.playing}, {"recording", t.recording}, {"position", t.position}};
}

// The limits and the default go through `f32`, so a non-finite bound reaches the reader as null.
// `choices` is present even when the parameter has none, as an empty array.
json::Value to_value(const dsp::ParamInfo& p) {
    json::Value o = json::Value::object();
    o["id"] = p.id;
    o["name"] = p.name;
    o["min"] = f32(p.min);
    o["max"] = f32(p.max);
    o["default"] = f32(p.default_value);
    o["unit"] = to_value(p.unit);
    o["taper"] = p.logarithmic() ? "Log" : "Linear";
    o["choices"] = strings(p.choices);
    return o;
}

json::Value to_value(dsp::ParamUnit unit) {
    return std::string(dsp::unit_name(unit));
}

json::Value to_value(dsp::PluginCategory category) {
    return std::string(dsp::category_name(category));
}

json::Value to_value(const model::TempoEvent& e) {
    return model::to_json(e);
}

json::Value to_value(const model::MeterEvent& e) {
    return model::to_json(e);
}

json::Value to_value(const model::Note& n) {
    return model::to_json(n);
}

json::Value to_value(const model::AutomationPoint& p) {
    return model::to_json(p);
}

json::Value to_value(const model::GridValue& g) {
    return model::to_json(g);
}

json::Value to_value(model::NoteValue v) {
    return std::string(model::note_value_name(v));
}

json::Value to_value(const model::ZoomState& z) {
    return model::to_json(z);
}

json::Value to_value(const model::ZoomToggle& z) {
    return model::to_json(z);
}

json::Value to_value(const model::EditState& e) {
    return model::to_json(e);
}

// The names are spelled out here instead of coming from a model function, so a new bit depth needs
// its own case. Without one it would be reported as `Int24` by the return after the switch.
json::Value to_value(model::BitDepthSetting b) {
    switch (b) {
    case model::BitDepthSetting::Int16:
        return "Int16";
    case model::BitDepthSetting::Int24:
        return "Int24";
    case model::BitDepthSetting::Float32:
        return "Float32";
    }
    return "Int24";
}

json::Value to_value(model::EditMode m) {
    return std::string(model::edit_mode_name(m));
}

json::Value to_value(model::Tool t) {
    return std::string(model::tool_name(t));
}

} // namespace velmora::engine::values
