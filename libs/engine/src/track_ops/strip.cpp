// Plug-in slots, sends, surround pans and the main output.

#include <velmora/engine/track_ops.h>

#include <velmora/dsp/catalogue.h>
#include <velmora/hosts/clap.h>
#include <velmora/hosts/vst3.h>
#include <velmora/model/input_file.h>

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace velmora::engine::track_ops {
namespace {

using model::ChannelFormat;
using model::SurroundPan;

float finite_or(float value, float fallback) {
    return std::isfinite(value) ? value : fallback;
}

// "Out 1-" and an unsigned decimal that fits 64 bits, optionally after one "+".
bool default_output_name(std::string_view name) {
    constexpr std::string_view prefix = "Out 1-";
    if (name.substr(0, prefix.size()) != prefix)
        return false;
    std::string_view rest = name.substr(prefix.size());
    // std::from_chars takes no plus sign, so one is removed here. A second plus or a minus still
    // fails the parse.
    if (!rest.empty() && rest[0] == '+')
        rest.remove_prefix(1);
    if (rest.empty())
        return false;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Both checks are needed: `ec` catches a missing digit or a number past 64 bits, and `end`
    // catches trailing text. "Out 1-2 L" parses as 2 but stops at the space, so it does not count
    // as a default name.
    return ec == std::errc() && end == rest.data() + rest.size();
}

bool same_format(ChannelFormat a, ChannelFormat b) {
    return a.kind() == b.kind() && a.ambisonics_order() == b.ambisonics_order();
}

const dsp::PluginInfo* find_plugin(std::string_view id, std::string& cut_short) {
    // The first match wins, so an id that a built-in answers to never reaches the hosts, and CLAP
    // is asked before VST3.
    if (const dsp::PluginInfo* info = dsp::builtin_info(id))
        return info;
    if (const dsp::PluginInfo* info = hosts::clap::resolve_plugin(id, cut_short))
        return info;
    return hosts::vst3::resolve_plugin(id, cut_short);
}

} // namespace

const dsp::PluginInfo* find_plugin(std::string_view id) {
    std::string cut_short;
    return find_plugin(id, cut_short);
}

Result<const dsp::PluginInfo*, EngineError> named_plugin(std::string_view command, std::string_view id) {
    std::string cut_short;
    if (const dsp::PluginInfo* info = find_plugin(id, cut_short))
        return info;
    // Text left in `cut_short` takes precedence, so a lookup that could not finish is not reported
    // as an unknown id.
    if (!cut_short.empty())
        return err(EngineError::message(std::move(cut_short)));
    return err(
        EngineError::bad_params_msg(command, fmt::format("unknown plugin `{}`", model::shown_name(id))));
}

std::optional<std::string> settle_plugins(const Session& session) {
    std::vector<std::string> ids;
    for (const model::Track& track : session.tracks) {
        // Built-in ids are left out. An id used on several tracks is listed once per use.
        for (const auto& insert : track.mixer.inserts)
            if (insert && !dsp::builtin_info(insert->plugin))
                ids.push_back(insert->plugin);
        if (track.instrument && !dsp::builtin_info(track.instrument->plugin))
            ids.push_back(track.instrument->plugin);
    }
    if (ids.empty())
        return std::nullopt;
    // Both hosts get the full list, as nothing here tells which of them owns an id. VST3 is asked
    // only when CLAP reports no cut.
    if (auto cut = hosts::clap::settle_plugins(ids))
        return cut->text();
    if (auto cut = hosts::vst3::settle_plugins(ids))
        return cut->text();
    return std::nullopt;
}

float limit_param(const dsp::ParamInfo& param, float value) {
    // A hosted plug-in describes its own bounds: std::clamp is undefined when
    // they come the wrong way round, and comparisons with NaN are all false,
    // so every bound is checked before it is used.
    float lo = param.min;
    float hi = param.max;
    if (!std::isnan(lo) && !std::isnan(hi) && lo > hi)
        std::swap(lo, hi);
    // With bounds given as 10 and 0, the swap above makes them 0 and 10, so 12 becomes 10. A NaN
    // value fails both comparisons and falls through to the default below.
    if (!std::isnan(lo) && value < lo)
        value = lo;
    if (!std::isnan(hi) && value > hi)
        value = hi;
    if (std::isfinite(value))
        return value;
    // Reached for NaN, or for an infinity that no finite bound stopped. The default is returned
    // without being limited to the bounds.
    return finite_or(param.default_value, 0.0f);
}

float limit_stepped_param(const dsp::ParamInfo& param, float value) {
    // Limiting the default here keeps it inside the bounds, which limit_param's own fallback does
    // not do. It is not rounded.
    if (std::isnan(value))
        return limit_param(param, param.default_value);
    float v = limit_param(param, value);
    // Rounding can leave the range again, hence the second limit: with a maximum of 2.6, a value
    // of 2.6 rounds to 3 and comes back to 2.6.
    if (param.stepped())
        v = limit_param(param, std::round(v));
    return v;
}

model::Insert new_insert(std::string plugin_id, const dsp::PluginInfo& info) {
    model::Insert insert = model::Insert::create(std::move(plugin_id));
    for (const dsp::ParamInfo& p : info.params)
        insert.params[p.id] = finite_or(p.default_value, 0.0f);
    return insert;
}

model::SendSlot new_send(Id bus) {
    model::SendSlot send;
    send.target = model::Route::bus(bus);
    send.level_db = -144.0f;
    send.pan = 0.0f;
    send.mute = false;
    send.pre_fader = false;
    // While this is set, send_base_pan uses the track's pan and ignores `send.pan`.
    send.follow_main_pan = true;
    return send;
}

SurroundPan track_base_pan(const model::Mixer& mixer) {
    if (mixer.surround)
        return *mixer.surround;
    SurroundPan pan;
    // Only a single pan value maps to one x position. With none or several, the default
    // SurroundPan is returned.
    if (mixer.pan.size() == 1)
        pan.x = std::fmin(1.0f, std::fmax(-1.0f, finite_or(mixer.pan[0], 0.0f)));
    return pan;
}

SurroundPan send_base_pan(const model::Mixer& mixer, const model::SendSlot& send) {
    // The send's own surround pan comes first, then its plain pan if it does not follow the track,
    // then the track's pan.
    if (send.surround)
        return *send.surround;
    if (!send.follow_main_pan) {
        SurroundPan pan;
        pan.x = std::fmin(1.0f, std::fmax(-1.0f, finite_or(send.pan, 0.0f)));
        return pan;
    }
    return track_base_pan(mixer);
}

MainFormat set_main_format(Session& session, ChannelFormat format) {
    const unsigned channels = format.channel_count();
    const std::string name = fmt::format("Out 1-{}", channels);
    if (session.outputs.empty()) {
        session.outputs.push_back(model::OutputPath{name, 0, format});
    } else {
        model::OutputPath& first = session.outputs.front();
        first.format = format;
        // Only a default name follows the channel count: going to six channels turns "Out 1-2"
        // into "Out 1-6", while a name such as "Monitors" stays.
        if (default_output_name(first.name) && first.name != name) {
            // Hardware routes hold the output's name, so tracks on the old name have to be moved
            // along with the rename or they would point at an output that no longer exists.
            const model::Route old_route = model::Route::hardware(first.name);
            session.tracks.update_if([&](const model::Track& t) { return t.mixer.output == old_route; },
                                     [&](model::Track& t) { t.mixer.output = model::Route::hardware(name); });
            first.name = name;
        }
    }
    session.tracks.update_if(
        [&](const model::Track& t) {
            // A master already in this format is skipped, which keeps its pan as set.
            return t.kind == model::TrackKind::Master && !same_format(t.format, format);
        },
        [&](model::Track& t) {
            t.format = format;
            t.mixer.pan = model::Mixer::create(format).pan;
        });
    return MainFormat{channels, session.outputs.front().name};
}

} // namespace velmora::engine::track_ops
