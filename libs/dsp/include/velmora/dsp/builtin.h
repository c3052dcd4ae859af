#pragma once

// What every built-in processor shares: the parameter store, the working-rate
// and gain helpers, the smoothed value and the shared answers of the `Plugin`
// operations that most built-ins leave alone.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/dsp/plugin.h"

namespace velmora::dsp {

// Rate a built-in works at: finite rates of at least 1000 Hz, capped at
// 1536000 Hz; anything else gives 48000 Hz.
float clamp_rate(float rate);

// Coefficient of a one-pole lag whose time constant is `samples` samples.
float one_pole_coef(float samples);

// Decibels to a linear gain; -144 dB or less (and NaN) is silence.
float db_to_gain(float db);

// Recursive states keep no denormals and no infinities.
inline float flush(float v) {
    return (std::isfinite(v) && std::fabs(v) > 1e-25f) ? v : 0.0f;
}

// A time in samples, truncated towards zero; NaN and negative products give 0.
std::uint64_t sample_count(double samples);

// Most built-ins prepare at most this many channels and leave the rest untouched.
inline constexpr std::size_t kMaxBuiltinChannels = 64;

// Frames to process over the first `channels` buffers: never past the end of
// any of them.
std::size_t frames_to_process(std::span<const std::span<float>> buffers, std::size_t channels,
                              std::size_t frames);

// A one-pole smoothed value. step() moves it one frame (or chunk) towards the
// target and lands exactly on it once within (|target| + 1) x 1e-6, or once a
// step no longer moves it: with a long time constant, single-precision
// rounding would otherwise hold it a few ulps off the target for good.
struct Smoothed {
    float current = 0.0f;
    float target = 0.0f;
    float coef = 0.0f;

    float step() {
        if (current != target) {
            const float next = (current - target) * coef + target;
            if (next == current || std::fabs(next - target) <= (std::fabs(target) + 1.0f) * 0.000001f)
                current = target;
            else
                current = next;
        }
        return current;
    }
    void snap() { current = target; }
};

// Coefficient of the 20 ms lag that built-ins use for gains, mixes and
// equaliser settings, at working rate `rate`.
float smoothing_coef_20ms(float rate);

// The current values of a built-in, one per row of its static parameter
// table and in that order.
class ParamStore {
public:
    explicit ParamStore(const std::vector<ParamInfo>& params);

    // Stores the row's clamp of `value`; the row index when stored, none for
    // an unknown id.
    std::optional<std::size_t> set(std::string_view id, float value);
    // Stores each value as set would, found by its row (a row of the table
    // the store was made from) where it has one; true when any was stored.
    // A processor whose settings follow from its stored values alone stores
    // a batch of values (Plugin::set_params) this way and works its settings
    // out once.
    bool set(std::span<const ParamValue> values);
    std::optional<float> get(std::string_view id) const;

    float value(std::size_t index) const { return values_[index]; }
    std::size_t size() const { return values_.size(); }
    const std::vector<ParamInfo>& params() const { return *params_; }
    const std::vector<float>& values() const { return values_; }

private:
    const std::vector<ParamInfo>* params_;
    std::vector<float> values_;
};

// Shared answers of the operations a built-in does not answer itself. Each
// processor overrides info, prepare, reset, set_param, get_param and process,
// and whatever else its own behaviour names.
class BuiltinPlugin : public Plugin {
public:
    void set_offline(bool) override {}
    std::uint64_t latency() override { return 0; }
    std::uint64_t tail() override { return 0; }
    double gain_reduction_db() override { return 0.0; }
    void set_transport(const PluginTransport&) override {}
    void note_on(std::uint32_t, std::uint8_t, std::uint8_t) override {}
    void note_off(std::uint32_t, std::uint8_t) override {}
    void midi_event(std::uint32_t, std::uint32_t) override {}
    void all_notes_off() override {}
    std::optional<std::vector<std::uint8_t>> save_state() override { return std::nullopt; }
    bool load_state(std::span<const std::uint8_t>) override { return false; }
    Result<void, PluginError> open_editor() override { return err(PluginError{PluginError::Kind::Builtin}); }
    void close_editor() override {}
    std::unique_ptr<EditorHandle> editor_handle() override { return nullptr; }
    std::unique_ptr<StateHandle> state_handle() override { return nullptr; }
};

} // namespace velmora::dsp
