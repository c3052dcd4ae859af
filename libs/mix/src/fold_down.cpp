/*
 * Mixes a multichannel signal down to left and right. The gains come per channel from
 * fold_down_gains, and both fold-downs add each channel into the two sides through add_scaled.
 * Signals of one or two channels skip the gains and are copied as they are.
 */
#include "velmora/mix/fold_down.h"

#include <algorithm>

#include "velmora/mix/channel_map.h"

namespace velmora::mix {

namespace {

constexpr float kHalfPower = 0.70710677f;

void add_scaled(std::span<const float> in, float gain, std::span<float> out) {
    // Not only quicker: an infinity or NaN times 0 is NaN, so a channel without a share in this
    // side can't spoil it.
    if (gain == 0.0f)
        return;
    const std::size_t n = std::min(in.size(), out.size());
    for (std::size_t k = 0; k < n; ++k)
        out[k] += in[k] * gain;
}

} // namespace

// A format's roles count only when their number equals `channels`; otherwise channel 0 goes to
// both sides at about 0.707 and the rest are dropped.
std::pair<float, float> fold_down_gains(model::ChannelFormat format, std::size_t channels,
                                        std::size_t channel) {
    const auto roles = format_roles(format);
    if (channels == roles.size() && channel < roles.size()) {
        const RoleInfo& info = role_info(roles[channel]);
        return {info.to_left, info.to_right};
    }
    return channel == 0 ? std::pair{kHalfPower, kHalfPower} : std::pair{0.0f, 0.0f};
}

std::vector<std::vector<float>> fold_down_stereo(const std::vector<std::vector<float>>& channels,
                                                 model::ChannelFormat format) {
    if (channels.size() <= 2)
        return channels;
    // Channels may differ in length: the output is as long as the longest, and a shorter one adds
    // nothing past its end.
    std::size_t longest = 0;
    for (const auto& c : channels)
        longest = std::max(longest, c.size());
    std::vector<std::vector<float>> out(2, std::vector<float>(longest, 0.0f));
    for (std::size_t j = 0; j < channels.size(); ++j) {
        const auto [to_left, to_right] = fold_down_gains(format, channels.size(), j);
        add_scaled(channels[j], to_left, out[0]);
        add_scaled(channels[j], to_right, out[1]);
    }
    return out;
}

void fold_down_stereo_into(std::span<const std::span<const float>> channels, model::ChannelFormat format,
                           std::span<float> left, std::span<float> right) {
    if (channels.size() <= 2) {
        if (channels.size() > 0)
            std::copy_n(channels[0].begin(), std::min(channels[0].size(), left.size()), left.begin());
        if (channels.size() > 1)
            std::copy_n(channels[1].begin(), std::min(channels[1].size(), right.size()), right.begin());
        return;
    }
    // add_scaled only adds, so whatever the caller's buffers held has to go first; they must not
    // share memory with the input here.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    for (std::size_t j = 0; j < channels.size(); ++j) {
        const auto [to_left, to_right] = fold_down_gains(format, channels.size(), j);
        add_scaled(channels[j], to_left, left);
        add_scaled(channels[j], to_right, right);
    }
}

} // namespace velmora::mix
