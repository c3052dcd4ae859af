/*
 * Shared helpers that turn loose numbers into usable rates, coefficients, gains and counts, and a
 * parameter store whose values run parallel to the rows of its table.
 */
#include "velmora/dsp/builtin.h"

#include <algorithm>
#include <cmath>

#include "velmora/model/arith.h"

namespace velmora::dsp {

// Rates below 1000 Hz count as unusable and are replaced, not raised to the limit.
float clamp_rate(float rate) {
    if (std::isfinite(rate) && rate >= 1000.0f)
        return std::min(rate, 1536000.0f);
    return 48000.0f;
}

float one_pole_coef(float samples) {
    if (!std::isfinite(samples))
        return 0.0f;
    float s = std::max(samples, 0.0f);
    // After s samples 1/e of a step remains; 240 samples give about 0.9958. Zero means no
    // smoothing.
    return s >= 0.001f ? std::exp(-1.0f / s) : 0.0f;
}

float db_to_gain(float db) {
    if (std::isnan(db) || db <= -144.0f)
        return 0.0f;
    // The cap at 200 dB, a gain of 1e10, prevents overflow to infinity.
    return std::pow(10.0f, std::min(db, 200.0f) / 20.0f);
}

std::uint64_t sample_count(double samples) {
    std::int64_t n = arith::trunc_i64(samples);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// The shortest buffer in use decides; with no channels, `frames` comes back unchanged.
std::size_t frames_to_process(std::span<const std::span<float>> buffers, std::size_t channels,
                              std::size_t frames) {
    std::size_t n = std::min(channels, buffers.size());
    for (std::size_t c = 0; c < n; ++c)
        frames = std::min(frames, buffers[c].size());
    return frames;
}

float smoothing_coef_20ms(float rate) {
    // 0.020000001 is the single-precision product 20 x 0.001.
    return one_pole_coef(rate * 0.020000001f);
}

// Only a pointer to the table is kept, so the table must outlive the store.
ParamStore::ParamStore(const std::vector<ParamInfo>& params) : params_(&params) {
    values_.reserve(params.size());
    for (const ParamInfo& row : params)
        values_.push_back(row.default_value);
}

std::optional<std::size_t> ParamStore::set(std::string_view id, float value) {
    const auto& rows = *params_;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id == id) {
            if (i >= values_.size())
                return std::nullopt;
            values_[i] = rows[i].clamp(value);
            return i;
        }
    }
    return std::nullopt;
}

bool ParamStore::set(std::span<const ParamValue> values) {
    const auto& rows = *params_;
    bool stored = false;
    for (const ParamValue& v : values) {
        // A valid row number wins over the id, which is searched only as a fallback. Entries
        // matching neither are skipped.
        if (v.row < rows.size() && v.row < values_.size()) {
            values_[v.row] = rows[v.row].clamp(v.value);
            stored = true;
        } else if (set(v.id, v.value)) {
            stored = true;
        }
    }
    return stored;
}

std::optional<float> ParamStore::get(std::string_view id) const {
    const auto& rows = *params_;
    for (std::size_t i = 0; i < rows.size() && i < values_.size(); ++i) {
        if (rows[i].id == id)
            return values_[i];
    }
    return std::nullopt;
}

} // namespace velmora::dsp
