/*
 * Forces the float settings of a mixer strip into fixed ranges, builds new inserts and the default
 * pan for a channel format, and hands out shared blocks of empty slots. Mixer::normalize is the
 * outer pass: it clamps its own values, brings both slot lists to kMixerSlots entries, then calls
 * SurroundPan::normalize on the surround pans it finds.
 */
#include <velmora/model/mixer.h>

#include <velmora/model/arith.h>
#include <velmora/model/base64.h>

#include <cmath>

namespace velmora::model {
namespace {

float clamp_or(float v, float lo, float hi, float non_finite) {
    // An infinity takes the fallback as NaN does, not the nearest bound: a volume of +inf becomes
    // 0 dB, not 12.
    if (!std::isfinite(v))
        return non_finite;
    return arith::clamp(v, lo, hi);
}

} // namespace

void SurroundPan::normalize() {
    x = clamp_or(x, -1.0f, 1.0f, 0.0f);
    y = clamp_or(y, -1.0f, 1.0f, 1.0f);
    z = clamp_or(z, 0.0f, 1.0f, 0.0f);
    divergence = clamp_or(divergence, 0.0f, 1.0f, 0.0f);
    center = clamp_or(center, 0.0f, 100.0f, 100.0f);
    lfe_db = clamp_or(lfe_db, -144.0f, 12.0f, -144.0f);
}

Insert Insert::create(std::string plugin_id) {
    Insert insert;
    insert.plugin = std::move(plugin_id);
    insert.preset = std::string(kFactoryDefaultPreset);
    return insert;
}

void Insert::set_state(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        state.reset();
        return;
    }
    state = base64_encode(bytes);
    // For these plugin prefixes a stored state replaces the separate params; other plugins keep
    // both. Clearing the state with an empty span returns earlier and leaves params alone.
    if (takes_state())
        params.clear();
}

bool Insert::takes_state() const {
    return plugin.starts_with("clap:") || plugin.starts_with("vst3:") || plugin.starts_with("au:");
}

const InsertSlots& empty_insert_slots() {
    static const InsertSlots slots = InsertSlots(std::vector<std::optional<Insert>>(kMixerSlots));
    return slots;
}

const SendSlots& empty_send_slots() {
    static const SendSlots slots = SendSlots(std::vector<std::optional<SendSlot>>(kMixerSlots));
    return slots;
}

Mixer Mixer::create(ChannelFormat format) {
    Mixer m;
    if (format.kind() == ChannelFormat::Kind::Mono)
        m.pan = {0.0f};
    else if (format.kind() == ChannelFormat::Kind::Stereo)
        m.pan = {-1.0f, 1.0f};
    return m;
}

void Mixer::normalize() {
    volume_db = clamp_or(volume_db, -144.0f, 12.0f, 0.0f);
    for (float& p : pan)
        p = clamp_or(p, -1.0f, 1.0f, 0.0f);
    inserts.resize(kMixerSlots);
    sends.resize(kMixerSlots);
    for (std::size_t i = 0; i < sends.size(); ++i) {
        // The slot is tested through the const view, so the mutable access below is asked for on
        // filled slots only.
        if (!std::as_const(sends)[i])
            continue;
        std::optional<SendSlot>& send = sends[i];
        send->level_db = clamp_or(send->level_db, -144.0f, 12.0f, -144.0f);
        send->pan = clamp_or(send->pan, -1.0f, 1.0f, 0.0f);
        if (send->surround)
            send->surround->normalize();
    }
    if (surround)
        surround->normalize();
    trim_db = clamp_or(trim_db, -144.0f, 24.0f, 0.0f);
}

} // namespace velmora::model
