#pragma once

// A track's block added straight into the main mix, for the plainest and
// commonest block: one audio clip at a still gain, a still fader and pan.

#include <velmora/mix/block.h>

#include <vector>

namespace velmora::mix {

// Adds what process_track() and then the routing into the main mix would add
// for the block, sample for sample the same sums, without the track's own
// buffers, for an audio track into the main mix whose inserts, sends and
// clip effects play no part (the caller knows) and whose block is plain:
// `channels` is the track's buffer count. False, having added nothing, for
// any block that is not. `after`: the frames of the timeline right after the
// block that this thread adds next for the track, before any other track.
// `inverted`: the track's inserts flip its signal's sign and do nothing else
// (see dsp::Plugin::passes). With `busses`, the track may also have sends
// that hold still, added into those busses as the routing adds them, and
// its output must be the main mix. `interleaved`: the thread reads every
// track's block in turn, so the file's own chunks serve it, not a window.
bool add_to_main_directly(const model::Session& session, const model::Track& track, const BlockInfo& block,
                          std::size_t channels, std::vector<std::vector<float>>& main,
                          model::ChannelFormat main_format, std::size_t after = 0, bool inverted = false,
                          BusMap* busses = nullptr, bool interleaved = false);

// Whether an audio track's signal before its inserts is a number in every
// block of a render whose session stays unchanged.
bool numbers_before_inserts(const model::Session& session, const model::Track& track);

// Whether a track of a render whose session stays unchanged is silenced in
// every block (muted, under a solo elsewhere, or under a muted VCA) in a way
// that provably adds nothing anywhere and holds no latency: it is then
// neither read nor processed, as an inactive track is not. From the saved
// session alone; `any_solo` is the blocks' own.
bool silent_for_render(const model::Session& session, const model::Track& track, bool any_solo);

} // namespace velmora::mix
