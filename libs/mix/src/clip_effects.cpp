/*
 * Reads a clip's effect settings out of the session's edit state and applies them to the plugins
 * and output gain that render the clip. clip_effects narrows the stored values to one clip's
 * entries, or gives nothing when the clip is bypassed or has none. sync_clip_effects takes that
 * range, creates or drops the two plugins to match, then sends their parameters. The gain it
 * leaves in decibels becomes a linear factor through clip_fx_gain.
 */
#include "velmora/mix/clip_effects.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "velmora/dsp/catalogue.h"

namespace velmora::mix {

namespace {

// "<head><id><tail>" written into `buffer` without allocating.
std::string_view key_with_id(char (&buffer)[64], std::string_view head, model::Id id, std::string_view tail) {
    char* p = std::copy(head.begin(), head.end(), buffer);
    p = std::to_chars(p, buffer + sizeof buffer, id).ptr;
    p = std::copy(tail.begin(), tail.end(), p);
    return {buffer, static_cast<std::size_t>(p - buffer)};
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Makes, keeps or drops one of the two instances.
void keep_instance(std::unique_ptr<dsp::Plugin>& slot, bool wanted, std::string_view id,
                   const ClipFxState& state) {
    if (!wanted) {
        slot.reset();
        return;
    }
    // An instance that already exists is not prepared again; sample rate and channel count are
    // read only at creation.
    if (slot)
        return;
    slot = dsp::create_builtin(id);
    if (!slot)
        return;
    slot->prepare(48000.0f, 1024, 2);
    slot->prepare(state.sample_rate, 0x4000, std::max<std::size_t>(state.channels, 1));
}

void send_param(dsp::Plugin* plugin, std::string_view id, float value) {
    if (!plugin)
        return;
    const std::optional<float> current = plugin->get_param(id);
    if (!current || *current != value)
        plugin->set_param(id, value); // an id the built-in refuses changes nothing
}

} // namespace

std::optional<ClipFxSettings> clip_effects(const model::Session& session, model::Id clip) {
    char buffer[64];
    // The edit state's containers compare whole strings; a scan with views
    // avoids building one (which could allocate on the render path).
    const std::string_view bypass = key_with_id(buffer, "clip_fx.bypass.", clip, "");
    for (const std::string& flag : session.edit.flags)
        if (flag == bypass)
            return std::nullopt;
    // This overwrites the buffer that `bypass` views, so the flag scan has to be finished by now.
    // The closing dot keeps clip 1 from matching entries of clip 12.
    const std::string_view prefix = key_with_id(buffer, "clip_fx.", clip, ".");
    const auto& values = session.edit.values;
    auto first = values.begin();
    while (first != values.end() && std::string_view(first->first) < prefix)
        ++first;
    // Keys are in ascending order, so those sharing the prefix lie side by side.
    auto last = first;
    while (last != values.end() && starts_with(last->first, prefix))
        ++last;
    if (first == last)
        return std::nullopt;
    return ClipFxSettings(first, last, prefix.size());
}

void sync_clip_effects(ClipFxState& state, const ClipFxSettings& settings) {
    // Starts from 0 dB so that a gain entry since removed leaves nothing behind.
    state.output_gain_db = 0.0f;
    bool want_eq = false;
    bool want_comp = false;
    for (const ClipFxSetting s : settings) {
        want_eq = want_eq || starts_with(s.key, "eq.");
        want_comp = want_comp || starts_with(s.key, "comp.");
    }
    keep_instance(state.eq, want_eq, "eq_7band", state);
    keep_instance(state.comp, want_comp, "compressor", state);
    // A second pass, because parameters need the instances that the first pass decided on.
    for (const ClipFxSetting s : settings) {
        if (s.key.size() < 3)
            continue;
        const float value = static_cast<float>(s.value);
        if (starts_with(s.key, "eq."))
            send_param(state.eq.get(), s.key.substr(3), value);
        else if (starts_with(s.key, "comp."))
            send_param(state.comp.get(), s.key.substr(5), value);
        else if (s.key == "gain")
            state.output_gain_db = std::isnan(value) ? 0.0f : std::clamp(value, -144.0f, 24.0f);
    }
}

float clip_fx_gain(float db) {
    // Negated so that NaN also gives unity gain.
    if (!(std::fabs(db) > 1e-6f))
        return 1.0f;
    if (db <= -144.0f)
        return 0.0f;
    // The cap keeps the result finite: 200 dB gives 1e10, while 20 dB gives 10.
    return std::pow(10.0f, std::min(db, 200.0f) / 20.0f);
}

} // namespace velmora::mix
