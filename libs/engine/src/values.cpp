#include <velmora/engine/engine.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/model/session_file.h>

#include <cmath>
#include <cstdint>
#include <string_view>

namespace velmora::engine::values {

namespace {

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
            return false;
        }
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
        i += n + 1;
    }
    return true;
}

json::Value strings(const std::vector<std::string>& list) {
    json::Value a = json::Value::array();
    for (const auto& s : list)
        a.push_back(s);
    return a;
}

template <class T> json::Value ids(const std::vector<T>& list) {
    json::Value a = json::Value::array();
    for (const auto& v : list)
        a.push_back(v);
    return a;
}

json::Value range(const model::Range& r) {
    return json::Value{{"start", r.start}, {"end", r.end}};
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
    return model::mixer_to_json(m);
}

json::Value to_value(const model::Insert& i) {
    return model::insert_to_json(i);
}

json::Value to_value(const model::SendSlot& s) {
    return model::send_to_json(s);
}

json::Value to_value(const model::SurroundPan& p) {
    return model::surround_to_json(p);
}

json::Value to_value(const model::Route& r) {
    using Kind = model::Route::Kind;
    switch (r.kind()) {
    case Kind::None:
        return "None";
    case Kind::Main:
        return "Main";
    case Kind::Bus:
        return json::Value{{"Bus", r.bus_id()}};
    case Kind::Hardware:
        return json::Value{{"Hardware", r.hardware_name()}};
    }
    return "None";
}

json::Value to_value(const model::ChannelFormat& f) {
    if (f.kind() == model::ChannelFormat::Kind::Ambisonics)
        return json::Value{{"Ambisonics", f.ambisonics_order()}};
    return std::string(f.stored_name());
}

json::Value to_value(model::AutomationMode mode) {
    return std::string(model::automation_mode_stored_name(mode));
}

json::Value to_value(const model::Bus& b) {
    return json::Value{{"id", b.id}, {"name", b.name}, {"format", to_value(b.format)}};
}

json::Value to_value(const model::OutputPath& o) {
    return json::Value{{"name", o.name}, {"first_channel", o.first_channel}, {"format", to_value(o.format)}};
}

std::string RecordError::message() const {
    switch (kind) {
    case Kind::Unreadable:
        return detail;
    case Kind::InvalidPath:
        return "path contains invalid UTF-8 characters";
    }
    return detail;
}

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
    o["category"] = to_value(info.category);
    o["is_instrument"] = info.is_instrument;
    o["path"] = info.path;
    return o;
}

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
    return json::Value{{"tick", e.tick}, {"bpm", f64(e.bpm)}};
}

json::Value to_value(const model::MeterEvent& e) {
    return json::Value{{"tick", e.tick}, {"numerator", e.numerator}, {"denominator", e.denominator}};
}

json::Value to_value(const model::Note& n) {
    return json::Value{
        {"pitch", n.pitch},     {"velocity", n.velocity}, {"release_velocity", n.release_velocity},
        {"channel", n.channel}, {"start", n.start},       {"length", n.length}};
}

json::Value to_value(const model::AutomationPoint& p) {
    return json::Value{{"at", p.at}, {"value", f32(p.value)}};
}

json::Value to_value(const model::GridValue& g) {
    using G = model::GridValue;
    if (const auto* n = std::get_if<G::Note>(&g.step))
        return json::Value{
            {"Note",
             json::Value{{"value", to_value(n->value)}, {"dotted", n->dotted}, {"triplet", n->triplet}}}};
    if (const auto* s = std::get_if<G::Seconds>(&g.step))
        return json::Value{{"Seconds", f64(s->value)}};
    if (const auto* f = std::get_if<G::Frames>(&g.step))
        return json::Value{{"Frames", f->value}};
    return json::Value{{"Samples", std::get<G::Samples>(g.step).value}};
}

json::Value to_value(model::NoteValue v) {
    return std::string(model::note_value_name(v));
}

json::Value to_value(const model::ZoomState& z) {
    json::Value presets = json::Value::array();
    for (double p : z.presets)
        presets.push_back(f64(p));
    return json::Value{{"samples_per_px", f64(z.samples_per_px)},
                       {"scroll", z.scroll},
                       {"waveform_zoom", f32(z.waveform_zoom)},
                       {"presets", std::move(presets)}};
}

json::Value to_value(const model::ZoomToggle& z) {
    json::Value heights = json::Value::array();
    for (const auto& [id, h] : z.heights)
        heights.push_back(json::Value::array({json::Value(id), track_height_to_value(h)}));
    return json::Value{{"samples_per_px", f64(z.samples_per_px)}, {"scroll", z.scroll}, {"heights", heights}};
}

json::Value to_value(const model::EditState& e) {
    json::Value o = json::Value::object();
    o["tool"] = to_value(e.tool);
    o["edit_mode"] = to_value(e.edit_mode);
    o["selection"] = range(e.selection);
    o["selected_tracks"] = ids(e.selected_tracks);
    o["selected_clips"] = ids(e.selected_clips);
    o["selected_sources"] = ids(e.selected_sources);
    o["playhead"] = e.playhead;
    o["grid"] = to_value(e.grid);
    o["nudge"] = to_value(e.nudge);
    o["grid_lines"] = e.grid_lines;
    o["main_counter"] = std::string(model::time_format_name(e.main_counter));
    o["sub_counter"] = e.sub_counter ? json::Value(std::string(model::time_format_name(*e.sub_counter)))
                                     : json::Value(nullptr);
    o["zoom"] = to_value(e.zoom);
    o["zoom_toggle"] = e.zoom_toggle ? to_value(*e.zoom_toggle) : json::Value(nullptr);
    o["rulers"] = strings(e.rulers);
    o["link_timeline_edit"] = e.link_timeline_edit;
    o["link_track_edit"] = e.link_track_edit;
    o["insertion_follows_playback"] = e.insertion_follows_playback;
    o["loop_playback"] = e.loop_playback;
    o["pre_post_roll"] = e.pre_post_roll;
    o["pre_roll"] = e.pre_roll;
    o["post_roll"] = e.post_roll;
    o["tab_to_transient"] = e.tab_to_transient;
    o["automation_follows_edit"] = e.automation_follows_edit;
    o["markers_follow_edit"] = e.markers_follow_edit;
    o["layered_editing"] = e.layered_editing;
    o["mirrored_midi"] = e.mirrored_midi;
    o["click"] = e.click;
    o["countoff"] = e.countoff;
    o["countoff_bars"] = e.countoff_bars;
    o["midi_merge"] = e.midi_merge;
    o["record_mode"] = e.record_mode;
    o["loop_record"] = e.loop_record;
    o["instant_punch"] = e.instant_punch;
    o["scrolling"] = e.scrolling;
    o["solo_mode"] = e.solo_mode;
    o["pre_fader_metering"] = e.pre_fader_metering;
    o["delay_compensation"] = e.delay_compensation;
    o["keyboard_focus"] = e.keyboard_focus;
    o["timeline_selection"] = range(e.timeline_selection);
    json::Value flags = json::Value::array();
    for (const auto& f : e.flags) // a std::set: already in byte order
        flags.push_back(f);
    o["flags"] = std::move(flags);
    json::Value vals = json::Value::object();
    for (const auto& [k, v] : e.values)
        vals[k] = f64(v);
    o["values"] = std::move(vals);
    return o;
}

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
