// Track commit and clip rendering: offline renders that become new audio
// inside the session.

#include "render_io/region.h"

#include <velmora/engine/render_io.h>
#include <velmora/engine/session_io.h>
#include <velmora/engine/track_ops.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velmora::engine::render {

namespace {

// Renders one track or one clip offline and puts the result back into the session as a new audio
// source. Committing measures the track's extent, renders a private session copy in which that
// track alone is active, checks the result, and only then opens a change to store the audio and
// add a track beside the old one. Rendering a clip follows the same order but keeps the clip and
// swaps its content. Both read from the session reference taken at entry and write to the session
// that begin_change returns.
constexpr std::string_view kCommit = "track.commit";
// Used for the error text alone. The bound itself sits in the ambisonics order test of
// commit_track and in the channel range of render_for_commit, so the three must change together.
constexpr std::size_t kMostChannels = 16;

using model::ChannelFormat;

bool is_mono(const ChannelFormat& f) {
    return f.kind() == ChannelFormat::Kind::Mono;
}

// Serves both length tests of commit_track: the sum that would overflow and the length over the
// sample limit.
EngineError commit_too_long_error(const model::Track& track) {
    return EngineError::bad_params_msg(
        kCommit, fmt::format("`{}` is too long to commit within the offline render limit",
                             model::shown_name(track.name)));
}

} // namespace

// Returns one vector per channel, or a single one for a mono track. The result may be shorter than
// asked for and no error is raised, so the caller must compare sizes.
std::vector<std::vector<float>> render_for_commit(const Session& session, Id track_id, Samples start,
                                                  Samples end) {
    Session copy = session;
    const model::Track* found = copy.find_track(track_id);
    ChannelFormat out_format(ChannelFormat::Kind::Stereo);
    // A mono track is rendered through a stereo output and reduced to one channel at the end;
    // other formats get an output of their own format.
    if (found != nullptr && !is_mono(found->format))
        out_format = found->format;
    const bool mono = found != nullptr && is_mono(found->format);
    copy.outputs = {model::OutputPath{"Out", 0, out_format}};

    std::vector<Id> ids;
    for (const auto& t : copy.tracks)
        ids.push_back(t.id);
    for (Id id : ids) {
        model::Track* t = copy.find_track(id);
        if (id != track_id) {
            t->inactive = true;
            continue;
        }
        // The strip is made neutral because commit_track copies volume, output and sends to the
        // new track; rendered in as well, they would apply twice.
        t->mixer.volume_db = 0.0f;
        t->mixer.mute = false;
        t->mixer.solo = false;
        t->mixer.output = model::Route::main();
        t->mixer.pan = mono ? std::vector<float>{0.0f} : std::vector<float>{-1.0f, 1.0f};
        t->mixer.sends.update_if([](const auto& send) { return send.has_value(); },
                                 [](auto& send) { send.reset(); });
        t->mixer.surround.reset();
        // Plug-in lanes stay, since the plug-ins' sound is part of what is rendered.
        t->automation.remove_if([](const model::AutomationLane& lane) {
            return lane.param.kind() != model::AutoParam::Kind::Plugin;
        });
    }

    const std::size_t count = format_channels(out_format);
    // A count outside 2 to 16 falls back to two channels, which the channel check in commit_track
    // then catches.
    const std::size_t channels = count >= 2 && count <= 16 ? count : 2;
    const std::uint64_t length = end > start ? static_cast<std::uint64_t>(arith::sat_sub(end, start)) : 0;
    // The sample limit is shared by the channels: a limit of 1000 with 4 channels would leave 250
    // frames each. A longer range is cut, not refused.
    const std::uint64_t frames = std::min<std::uint64_t>(kOfflineSampleLimit / channels, length);

    std::vector<std::vector<float>> out(channels);
    for (auto& c : out)
        c.reserve(frames);
    mix::Renderer renderer(copy, mix::RenderRequest{.source = mix::RenderSource::Main,
                                                    .start = start,
                                                    .end = start + static_cast<Samples>(frames),
                                                    .max_block = mix::kRenderBlock});
    while (auto block = renderer.next_block(copy)) {
        // Channels the block lacks receive nothing and end up short. The copy stops at the block's
        // frame count, not at the end of its buffer.
        for (std::size_t c = 0; c < channels && c < block->channels.size(); ++c)
            out[c].insert(out[c].end(), block->channels[c].begin(),
                          block->channels[c].begin() + static_cast<std::ptrdiff_t>(block->frames));
    }
    if (mono) {
        // The centred pan lowered each side by the pan law; undoing exactly
        // that gain keeps the clips at their level.
        const float restore = 1.0f / centre_pan_gain();
        // The left side alone is kept.
        std::vector<float> first = std::move(out.front());
        for (float& x : first)
            x *= restore;
        out.assign(1, std::move(first));
    }
    return out;
}

// An empty optional means there was nothing to commit, which is not an error; otherwise the new
// track's id comes back.
Result<std::optional<Id>, EngineError> commit_track(Engine& engine, Id track_id) {
    const SessionRef current = engine.session;
    const Session& s = *current;
    const model::Track* track = s.find_track(track_id);
    if (track == nullptr)
        return std::optional<Id>{};
    using model::TrackKind;
    if (track->kind != TrackKind::Audio && track->kind != TrackKind::Aux &&
        track->kind != TrackKind::Instrument && track->kind != TrackKind::Folder)
        return std::optional<Id>{};
    const model::Playlist* playlist = track->active();
    if (playlist == nullptr || playlist->clips.empty())
        return std::optional<Id>{};
    // Starts at the lowest value so that any clip end replaces it. The render begins at 0, so a
    // track whose clips all end at or before 0 has nothing to commit.
    Samples last_end = arith::kI64Min;
    for (const auto& c : playlist->clips)
        last_end = std::max(last_end, arith::sat_add(c.start, c.length));
    if (last_end < 1)
        return std::optional<Id>{};

    const ChannelFormat format = track->format;
    // Order 3 has (3 + 1) * (3 + 1) = 16 channels and still fits; order 4 would need 25.
    if (format.kind() == ChannelFormat::Kind::Ambisonics && format.ambisonics_order() >= 4) {
        const ChannelFormat shown = format.ambisonics_order() > 7 ? ChannelFormat::ambisonics(7) : format;
        return err(EngineError::bad_params_msg(
            kCommit, fmt::format("track commit supports at most {} channels; cannot render {}", kMostChannels,
                                 shown.display_name())));
    }
    // Two seconds are added after the last clip: at 48000 Hz, a last end of 480000 gives 480000 +
    // 96000 = 576000 samples.
    const Samples tail = arith::round_i64(2.0 * static_cast<double>(s.sample_rate));
    // Mono counts as two channels here because it is rendered in stereo.
    const std::size_t limit_channels = is_mono(format) ? 2 : format_channels(format);
    // Tested before the addition, which could otherwise overflow.
    if (last_end > arith::kI64Max - tail)
        return err(commit_too_long_error(*track));
    const Samples length = last_end + tail;
    if (static_cast<std::uint64_t>(length) > kOfflineSampleLimit / limit_channels)
        return err(commit_too_long_error(*track));

    if (auto cut = track_ops::settle_plugins(s))
        return err(EngineError::message(std::move(*cut)));
    auto rendered = render_for_commit(s, track_id, 0, length);
    const std::size_t want = is_mono(format) ? 1 : format_channels(format);
    // Catches a cut range or a fallback channel count before the session is changed.
    bool complete = rendered.size() == want;
    for (const auto& c : rendered)
        complete = complete && c.size() == static_cast<std::size_t>(length);
    if (!complete)
        return err(EngineError::io("track commit did not render the complete channel format and range"));

    const std::string name = track_ops::fit_text(fmt::format("{}.cm", track->name), track_ops::kNameChars);
    const model::Mixer strip = track->mixer;

    Session& w = engine.begin_change();
    auto stored = io::add_source_audio(w, name, std::move(rendered), w.sample_rate, std::nullopt,
                                       model::FileFormat::Wav);
    if (!stored)
        return err(std::move(stored).error());
    const Id source = *stored;
    auto new_track = w.add_track(TrackKind::Audio, format, name);
    if (!new_track)
        return err(EngineError::message(std::string(model::session_error_text(new_track.error()))));
    // Directly after the committed track.
    {
        auto& tracks = w.tracks;
        auto added = std::find_if(tracks.begin(), tracks.end(),
                                  [&](const model::Track& t) { return t.id == *new_track; });
        model::Track moved = std::move(*added);
        tracks.erase(added);
        // Searched for after the erase, which shifts the tracks behind it. With A, B, C and A
        // committed, the order becomes A, new, B, C.
        auto at = std::find_if(tracks.begin(), tracks.end(),
                               [&](const model::Track& t) { return t.id == track_id; });
        tracks.insert(at + 1, std::move(moved));
    }
    auto clip_id = w.allocate_id();
    if (!clip_id)
        return err(EngineError::message(std::string(model::session_error_text(clip_id.error()))));

    // Looked up by id again, since the reordering moved the tracks.
    model::Track* added = w.find_track(*new_track);
    added->mixer.volume_db = strip.volume_db;
    added->mixer.output = strip.output;
    added->mixer.sends = strip.sends;
    model::Clip clip;
    clip.id = *clip_id;
    clip.name = name;
    clip.start = 0;
    clip.length = std::max<Samples>(length, 1);
    clip.content = model::AudioContent{source, 0};
    if (model::Playlist* p = added->active()) {
        p->clips.push_back(std::move(clip));
        p->sort_clips();
    }

    model::Track* committed = w.find_track(track_id);
    // The old track keeps its clips but is switched off, so that it does not sound together with
    // its render.
    committed->hidden = true;
    committed->inactive = true;
    return std::optional<Id>{*new_track};
}

// False means the id names no audio clip, and the session is left as it was.
Result<bool, EngineError> render_clips(Engine& engine, std::string_view command, Id clip_id) {
    const SessionRef current = engine.session;
    const Session& s = *current;
    auto found = s.find_clip_with_track(clip_id);
    if (!found || !std::holds_alternative<model::AudioContent>(found->clip->content))
        return false;
    const model::Clip clip = *found->clip;
    const Id track_id = found->track;
    const std::size_t channels = std::max<std::size_t>(format_channels(s.find_track(track_id)->format), 1);
    if (auto ok = check_render_length(s, command, clip.name, "render", static_cast<double>(clip.length),
                                      static_cast<double>(kOfflineSampleLimit / channels));
        !ok)
        return err(std::move(ok).error());

    Session copy = s;
    {
        model::Clip bare = clip;
        // The fades stay on the clip in the session, so rendering them in would apply them twice.
        bare.fade_in = model::Fade{};
        bare.fade_out = model::Fade{};
        // The clip stands alone in the playlist, which keeps its neighbours out of the render.
        copy.find_track(track_id)->active()->clips.assign(1, bare);
    }
    auto audio = track_region(copy, track_id, clip.start, arith::sat_add(clip.start, clip.length));

    Session& w = engine.begin_change();
    auto added = io::add_source_audio(w, fmt::format("{}_gain", clip.name), std::move(audio), w.sample_rate,
                                      std::nullopt, model::FileFormat::Wav);
    if (!added)
        return err(std::move(added).error());
    const Id source = *added;
    for (auto& c : w.find_track(track_id)->active()->clips) {
        if (c.id != clip_id)
            continue;
        // The new source begins at the clip's start, hence offset 0. Gain and stretch return to
        // neutral because the render was made with them in place; position, length and fades are
        // kept.
        c.content = model::AudioContent{source, 0};
        c.gain_env.clear();
        c.gain_db = 0.0f;
        c.stretch = 1.0;
    }
    return true;
}

} // namespace velmora::engine::render
