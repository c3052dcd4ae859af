/*
 * Adds one track's signal into the mix: first through its sends into busses, then through its own
 * output into the main mix or a bus. Both route_output overloads feed the same route function, and
 * mix_into_main adds the main share that route leaves out when main_summed is set. Each signal
 * passes through a ChannelMatrix built from the source layout, the destination format and a pan.
 * The track's TrackRenderState lends scratch buffers for moving send levels and delayed output,
 * overwritten at the next use.
 */
#include <velmora/mix/routing.h>

#include <velmora/mix/channel_map.h>
#include <velmora/mix/transport.h>
#include <velmora/model/arith.h>

#include "fader_pieces.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

namespace velmora::mix {

namespace {

using model::AutomationMode;
using model::AutoParam;
using model::Route;

// A pan lane without points does not count, so mix_output can then use one matrix for the whole
// block.
bool has_pan_automation(const model::Track& track) {
    if (track.mixer.automation_mode == AutomationMode::Off)
        return false;
    return std::any_of(track.automation.begin(), track.automation.end(), [](const model::AutomationLane& l) {
        return l.param.kind() == AutoParam::Kind::Pan && !l.points.empty();
    });
}

// A send's level as it moves along its lane over a block, drawn on the
// pieces a fader draws its gain on. Where the lane holds one gain over the
// whole block that gain is returned, for the source to be mixed at it as a
// static level is; otherwise `copy` receives the first `frames` samples of
// `source`, each multiplied by the gain of its frame, to be mixed at 1.
std::optional<float> send_gain(const model::Track& track, std::size_t send, float static_db,
                               const model::AutomationLane& lane,
                               const std::vector<std::vector<float>>& source, model::Samples position,
                               std::size_t frames, TrackRenderState& state) {
    const auto db = [&](model::Samples p) { return send_level_at(track, send, static_db, p); };
    const model::AutomationLane* lanes[] = {&lane};
    const auto curve = detail::fader_curve(db, db_to_gain, 12.0f);
    std::vector<GainChord>& chords = state.send_chords;
    chords.clear();
    // The pieces are gathered before any gain is applied, because whether the level holds still is
    // known only once the whole block is drawn.
    detail::fader_ramp(
        lanes, position, frames, curve,
        [&](std::size_t k0, std::size_t k1, std::uint64_t offset, std::uint64_t span, float g0, float g1) {
            chords.push_back({k0, k1, offset, span, g0, g1});
        });
    const bool whole =
        std::all_of(source.begin(), source.end(), [&](const auto& b) { return b.size() >= frames; });
    // Pieces of 0.5 to 0.5 throughout return 0.5 without a copy; a single piece of 0.5 to 0.6
    // sends the block through the copy. A NaN gain is not equal to itself, so it takes the copy
    // too.
    if (whole && !chords.empty() && std::all_of(chords.begin(), chords.end(), [&](const GainChord& c) {
            return c.g0 == c.g1 &&
                   std::bit_cast<std::uint32_t>(c.g0) == std::bit_cast<std::uint32_t>(chords[0].g0);
        }))
        return chords[0].g0;

    std::vector<float>& gains = state.send_gains;
    if (gains.size() < frames)
        gains.resize(frames);
    std::fill_n(gains.begin(), frames, 1.0f);
    for (const GainChord& c : chords)
        detail::chord_gains(c, gains.data());
    std::vector<std::vector<float>>& copy = state.send_copy;
    if (copy.size() != source.size())
        copy.resize(source.size());
    for (std::size_t c = 0; c < source.size(); ++c) {
        const std::vector<float>& src = source[c];
        std::vector<float>& dst = copy[c];
        // A channel too short for the block is left empty, not padded; the copy keeps the source's
        // channel count.
        if (src.size() < frames) {
            dst.clear();
            continue;
        }
        if (dst.size() < frames)
            dst.resize(src.size());
        for (std::size_t k = 0; k < frames; ++k)
            dst[k] = src[k] * gains[k];
    }
    return std::nullopt;
}

} // namespace

// The track's own format holds only while it agrees with the number of buffers in hand; a
// mismatch, or ambisonics above 16 channels, falls back to a layout made from the count.
model::ChannelFormat source_layout(const model::Track& track, std::size_t channels) {
    if (format_channels(track.format) == channels &&
        (track.format.kind() != model::ChannelFormat::Kind::Ambisonics || channels <= 16))
        return track.format;
    return model::ChannelFormat::from_channel_count(channels);
}

// Null means the send's level is static. The bound of 255 guards the cast to eight bits: send 256
// would wrap to 0 and pick up the first send's lane.
const model::AutomationLane* send_lane(const model::Track& track, std::size_t send) {
    if (track.mixer.automation_mode == model::AutomationMode::Off || send > 255)
        return nullptr;
    const model::AutomationLane* lane =
        model::find_lane(track.automation, model::AutoParam::send_level(static_cast<std::uint8_t>(send)));
    return lane == nullptr || lane->points.empty() ? nullptr : lane;
}

// Only a mono source uses the send's own pan value; otherwise first and second are fixed at -1 and
// 1. The send's surround pan wins over the track's, which needs follow_main_pan. The result points
// into `send` or `m`, so it must not outlive them.
PanSpec send_pan(const model::Mixer& m, const model::SendSlot& send, std::size_t channels) {
    PanSpec pan;
    pan.first = channels == 1 ? send.pan : -1.0f;
    pan.second = channels == 1 ? 0.0f : 1.0f;
    if (send.surround)
        pan.surround = &*send.surround;
    else if (m.surround && send.follow_main_pan)
        pan.surround = &*m.surround;
    return pan;
}

namespace {

// Adds a track's output signal into `dest` through its pan matrix, which
// follows pan automation in segments cut at multiples of 64.
void mix_output(const model::Track& track, model::ChannelFormat layout,
                const std::vector<std::vector<float>>& routed, model::Samples position, std::size_t frames,
                std::vector<std::vector<float>>& dest, model::ChannelFormat dest_format) {
    if (frames == 0)
        return;
    const std::size_t r = routed.size();
    const std::size_t d = dest.size();
    auto mix_segment = [&](model::Samples at, std::size_t first, std::size_t end) {
        PanSpec pan;
        pan.first = pan_at(track, 0, at);
        pan.second = pan_at(track, 1, at);
        if (track.mixer.surround)
            pan.surround = &*track.mixer.surround;
        // A pan that is not a number silences the track rather than spreading NaN.
        if (std::isnan(pan.first) || (r > 1 && std::isnan(pan.second)))
            return;
        const ChannelMatrix& matrix = ChannelMatrix::built(layout, r, dest_format, d, pan);
        matrix.mix_into(routed, r, first, end, dest, d, 1.0f);
    };

    if (!has_pan_automation(track)) {
        mix_segment(position, 0, frames);
        return;
    }
    std::size_t first = 0;
    // At position 100 the pan is read at 64 and held for 28 frames, up to 128, then read anew
    // every 64. The grid lies on the timeline, so cutting the range into other blocks reads the
    // same pans. floor_div rounds down below zero too: position -10 reads at -64 and its segment
    // ends at 0.
    while (first < frames) {
        const model::Samples at_pos = arith::sat_add(position, static_cast<model::Samples>(first));
        const model::Samples eval = arith::floor_div(at_pos, 64) * 64;
        const model::Samples next = arith::sat_add(eval, 64);
        std::size_t end = frames;
        // At the top of the sample range `next` saturates and may not pass at_pos; the rest of the
        // block is then one segment, so the loop still ends.
        if (next > at_pos)
            end = std::min<std::size_t>(frames, first + static_cast<std::size_t>(next - at_pos));
        mix_segment(eval, first, end);
        first = end;
    }
}

void route(MixEngine& engine, const model::Track& track, TrackRenderState& state,
           const std::vector<std::vector<float>>& buffers, const std::vector<std::vector<float>>& pre_fader,
           bool silenced, model::Samples position, std::size_t frames, bool main_summed) {
    const model::Mixer& m = track.mixer;
    const std::size_t channels = buffers.size();
    const model::ChannelFormat layout = source_layout(track, channels);

    // Sends.
    for (std::size_t i = 0; i < m.sends.size(); ++i) {
        // Empty slots are skipped but still counted, since send_lane and send_level_at look a send
        // up by its slot number.
        const auto& send = m.sends[i];
        if (!send || send->mute || silenced)
            continue;
        // A send whose level moves follows its lane sample by sample;
        // otherwise one gain holds for the block.
        const model::AutomationLane* lane = send_lane(track, i);
        // The 1 stands in for a level not yet drawn, so the zero test below drops a static send at
        // zero gain but not one with a lane.
        const float gain =
            lane != nullptr ? 1.0f : db_to_gain(send_level_at(track, i, send->level_db, position));
        if (send->target.kind() != Route::Kind::Bus || gain == 0.0f)
            continue;
        const auto it = engine.busses.find(send->target.bus_id());
        if (it == engine.busses.end())
            continue;
        BusAccumulator& bus = it->second;
        const std::vector<std::vector<float>>* from = send->pre_fader ? &pre_fader : &buffers;
        float level = gain;
        // A held gain goes to the matrix with the untouched source; otherwise the gains are
        // already in send_copy and level stays 1. The track's next send may overwrite send_copy,
        // so it is mixed before the loop moves on.
        if (lane != nullptr) {
            const std::optional<float> held =
                send_gain(track, i, send->level_db, *lane, *from, position, frames, state);
            if (held)
                level = *held;
            else
                from = &state.send_copy;
        }
        const std::vector<std::vector<float>>& source = *from;
        const std::size_t s = source.size();
        const PanSpec pan = send_pan(m, *send, s);
        // A pan that is not a number silences the send rather than spreading NaN.
        if (std::isnan(pan.first))
            continue;
        const ChannelMatrix& matrix = ChannelMatrix::built(layout, s, bus.format, bus.buffers.size(), pan);
        matrix.mix_into(source, s, 0, frames, bus.buffers, bus.buffers.size(), level);
    }

    // Destination of the track's own output.
    if (main_summed && m.output.kind() == Route::Kind::Main)
        return;
    std::vector<std::vector<float>>* dest = nullptr;
    model::ChannelFormat dest_format;
    if (m.output.kind() == Route::Kind::Main) {
        dest = &engine.main;
        dest_format = engine.main_format;
    } else if (m.output.kind() == Route::Kind::Bus) {
        const auto it = engine.busses.find(m.output.bus_id());
        if (it == engine.busses.end())
            return;
        dest = &it->second.buffers;
        dest_format = it->second.format;
    } else {
        return;
    }

    // Output delay: mix delayed copies instead of the buffers themselves.
    const std::vector<std::vector<float>>* routed = &buffers;
    // The delay works in place and `buffers` is const, hence the copy. The sends are already mixed
    // by now, so they go out undelayed.
    if (state.output_delay.delay() != 0) {
        if (state.output_copy.size() != channels)
            state.output_copy.assign(channels, {});
        for (std::size_t c = 0; c < channels; ++c) {
            const std::vector<float>& src = buffers[c];
            std::vector<float>& copy = state.output_copy[c];
            if (src.size() < frames) {
                copy.clear();
                continue;
            }
            if (copy.size() < frames)
                copy.resize(src.size());
            std::copy_n(src.begin(), frames, copy.begin());
        }
        state.output_delay.process(state.output_copy, frames);
        routed = &state.output_copy;
    }
    mix_output(track, layout, *routed, position, frames, *dest, dest_format);
}

} // namespace

void route_output(MixEngine& engine, const model::Track& track, TrackRenderState& state,
                  model::Samples position, std::size_t frames) {
    route(engine, track, state, state.buffers, state.pre_fader, state.silenced, position, frames, false);
}

// The audio comes from `signal`, while `state` still lends the scratch buffers and the output
// delay. With main_summed, a track bound for the main mix gets only its sends here.
void route_output(MixEngine& engine, const model::Track& track, TrackRenderState& state,
                  const TrackSignal& signal, model::Samples position, std::size_t frames, bool main_summed) {
    route(engine, track, state, signal.buffers, signal.pre_fader, signal.silenced, position, frames,
          main_summed);
}

// Neither sends nor the output delay are handled here: signal.buffers are mixed as they stand.
void mix_into_main(const model::Track& track, const TrackSignal& signal, model::Samples position,
                   std::size_t frames, std::vector<std::vector<float>>& main,
                   model::ChannelFormat main_format) {
    if (track.mixer.output.kind() != Route::Kind::Main)
        return;
    mix_output(track, source_layout(track, signal.buffers.size()), signal.buffers, position, frames, main,
               main_format);
}

} // namespace velmora::mix
