// Rendering a range of an audio track into one new clip on a new source.

#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/editing.h>
#include <velmora/engine/session_io.h>
#include <velmora/mix/clip_render.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

namespace velmora::engine::analysis {
namespace {

// The most samples, over all channels, one consolidation renders into memory.
constexpr std::int64_t kMostSamples = 536870912;

// Half-open overlap test on the active playlist: for the range 100..200 a video clip at 50..100 or
// 200..300 does not count, but one at 50..101 does.
bool holds_video(const model::Track& track, Samples start, Samples end) {
    const model::Playlist* p = track.active();
    if (p == nullptr)
        return false;
    return std::any_of(p->clips.begin(), p->clips.end(), [&](const model::Clip& c) {
        return std::holds_alternative<model::VideoContent>(c.content) && c.start < end && c.end() > start;
    });
}

} // namespace

// Renders the range, stores the result as a new source and puts one clip on it in place of the old
// clips. False means there was nothing suitable to consolidate, true means the clip is in place,
// and errors carry the text for the user. The refusals and the render come before begin_change, so
// none of them begins a change.
Result<bool, EngineError> consolidate_audio(Engine& engine, std::string_view id, Id track, Samples start,
                                            Samples end) {
    const Session& view = *engine.session;
    const model::Track* t = view.find_track(track);
    // Video tracks hold pictures: rendering them would turn them into silent audio.
    if (t == nullptr || t->kind != model::TrackKind::Audio)
        return false;
    // Clamped before the length is taken, so a range of -100..500 consolidates 500 samples, not
    // 600.
    start = std::max<Samples>(start, 0);
    const Samples length = arith::sat_sub(end, start);
    if (length <= 0 || holds_video(*t, start, end))
        return false;
    const auto channels = static_cast<std::int64_t>(std::max<unsigned>(t->format.channel_count(), 1));
    // The limit covers all channels together: a stereo track may render 536870912 / 2 = 268435456
    // samples per channel, which the message reports as 5592 s at 48000 Hz.
    const std::int64_t limit = kMostSamples / channels;
    if (length > limit)
        return err(EngineError::bad_params_msg(
            id, fmt::format(
                    "selection is too long to consolidate on `{}` (at most {} s)", model::shown_name(t->name),
                    std::llround(static_cast<double>(limit) / static_cast<double>(view.sample_rate)))));
    auto audio = mix::render_track_region(view, track, start, start + length);
    // Each channel must have exactly the requested length, because the new clip is given that
    // length without looking at the source again.
    if (audio.empty() || std::any_of(audio.begin(), audio.end(), [&](const std::vector<float>& ch) {
            return static_cast<Samples>(ch.size()) != length;
        }))
        return err(EngineError::internal(id, "consolidate rendered the wrong length"));
    // Built before the change begins; from begin_change on, neither the track pointer nor the
    // read-only view is used.
    const std::string name = fmt::format("{}_consolidated", t->name);

    Session& s = engine.begin_change();
    VELMORA_TRY(const Id source, io::add_source_audio(s, name, std::move(audio), s.sample_rate, std::nullopt,
                                                      model::FileFormat::Wav));
    // The clip's id is reserved before the range is cleared, so running out of ids returns while
    // the old clips are still in place.
    auto ids = editing::take_ids(s, 1);
    if (!ids)
        return err(EngineError::bad_params(id, editing::edit_error_text(ids.error())));
    // The old material must go first, so that the new clip lands in an emptied range.
    if (auto cleared = editing::clear_range(s, track, start, start + length, false); !cleared)
        return err(EngineError::bad_params(id, editing::edit_error_text(cleared.error())));
    model::Clip clip;
    clip.id = ids->front();
    clip.name = name;
    clip.start = start;
    clip.length = length;
    // The source holds just the rendered range, so the clip reads it from offset 0 wherever it
    // sits on the timeline.
    clip.content = model::AudioContent{source, 0};
    if (auto added = editing::add_clip(s, track, std::move(clip)); !added)
        return err(EngineError::bad_params(id, editing::edit_error_text(added.error())));
    return true;
}

} // namespace velmora::engine::analysis
