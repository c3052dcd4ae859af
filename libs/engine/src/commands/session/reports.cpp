// The session's reports: its inspection, a position in a counter's format, and
// which audio clips will not sound as placed (judged from the session and the
// audio already loaded; no file is opened).

#include "commands/modules.h"
#include <velmora/engine/inspect.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace velmora::engine::cmd::session::reports {

namespace {

// Sent with each audio_health reply, so that `healthy: true` is not read as covering more than was
// checked.
constexpr std::string_view kScope = "All playlists; loaded audio availability and clip bounds only. Does not "
                                    "check files on disk, signal levels, plugins or routing.";

// The lookup uses at(), which throws std::out_of_range for an unknown code: a new issue code in
// audio_health needs its entry here. The map is built on the first call, and the views returned
// point at string literals, so they stay valid.
std::string_view message(std::string_view code) {
    static const std::map<std::string_view, std::string_view> kMessages = {
        {"invalid_sample_rate",
         "Session sample rate is zero. Set a valid rate in Session Setup before playback."},
        {"missing_source", "Source metadata is missing. Reimport the audio and replace this clip."},
        {"unavailable_audio",
         "Audio is not loaded; this clip will be silent. Restore the media and reopen the "
         "session, or reimport it."},
        {"sample_rate_mismatch",
         "Loaded audio differs from the session sample rate. Reimport it to convert to the session rate."},
        {"empty_audio", "Loaded audio has no playable frames. Reimport a valid audio file."},
        {"uneven_channels",
         "Loaded audio channels have different lengths. Reimport a valid audio file; bounds "
         "below use the shortest channel."},
        {"invalid_clip", "Clip length or stretch is invalid. Replace this clip."},
        {"source_bounds",
         "Clip extends outside the loaded audio; part will be silent. Trim the clip or replace its source."},
    };
    return kMessages.at(code);
}

// Only "full" selects the full detail; a missing or different `detail` gives the summary.
CommandResult session_inspect(Engine& engine, const json::Value& params) {
    const bool full = args::str(params, "detail") == "full";
    return inspect::inspect_session(engine, full ? inspect::Detail::Full : inspect::Detail::Summary);
}

CommandResult format_time(Engine& engine, const json::Value& params) {
    auto at = args::position(engine, "session.format_time", params, "at");
    if (!at.ok())
        return err(std::move(at).error());
    const Session& s = *engine.session;
    // The session's main counter is the default. A `format` that does not parse is not an error:
    // the reply then uses this counter too.
    model::TimeFormat format = s.edit.main_counter;
    if (auto text = args::str(params, "format"))
        if (auto parsed = model::parse_time_format(*text))
            format = *parsed;
    // Without a value for `at`, position 0 is formatted.
    return json::Value{{"text", s.format_position(at->value_or(0), format)}};
}

} // namespace

// Walks every audio clip of every playlist and gathers issues; one clip can add several. The tests
// go from "is there audio" to "does the clip fit in it", and a clip is left early once there are
// no frames to measure it against.
CommandResult audio_health(Engine& engine, const json::Value&) {
    const Session& s = *engine.session;
    json::Value issues = json::Value::array();
    // Belongs to the session, not to a clip, so it carries no clip, playlist or source fields.
    if (s.sample_rate == 0)
        issues.push_back(json::Value{{"code", "invalid_sample_rate"},
                                     {"message", message("invalid_sample_rate")},
                                     {"track", "Session"},
                                     {"active", true}});

    // Index by id, to avoid searching the sources for each clip. If two sources share an id,
    // emplace keeps the first. The pointers hold because the session is not changed during the
    // walk.
    std::map<Id, const model::Source*> sources;
    for (const auto& src : s.sources)
        sources.emplace(src.id, &src);

    std::uint64_t audio_clips = 0;
    Samples active_end = 0;
    for (const auto& track : s.tracks) {
        for (std::size_t pi = 0; pi < track.playlists.size(); ++pi) {
            const auto& playlist = track.playlists[pi];
            const bool active = pi == track.active_playlist;
            for (const auto& clip : playlist.clips) {
                // Null for a clip with other content; such clips are neither counted nor checked.
                const auto* audio = std::get_if<model::AudioContent>(&clip.content);
                if (audio == nullptr)
                    continue;
                ++audio_clips;
                // Taken before the checks, so a clip with issues still counts towards the end.
                // Inactive playlists do not count. sat_add keeps a huge start plus length from
                // overflowing.
                if (active)
                    active_end = std::max(active_end, arith::sat_add(clip.start, clip.length));
                const auto src = sources.find(audio->source);
                // Adds a record for the current clip under the given code. `path` is null when the
                // source metadata is missing, as there is no entry to read it from.
                const auto issue = [&](std::string_view code) {
                    issues.push_back(
                        json::Value{{"code", code},
                                    {"message", message(code)},
                                    {"track", track.name},
                                    {"track_id", track.id},
                                    {"playlist", playlist.name},
                                    {"active", active},
                                    {"clip", clip.name},
                                    {"clip_id", clip.id},
                                    {"source_id", audio->source},
                                    {"path", src == sources.end() ? json::Value(nullptr)
                                                                  : json::Value(src->second->path)}});
                };
                // The walk goes on after this issue because loaded audio is looked up separately,
                // in s.audio. A clip with neither metadata nor audio therefore yields both
                // "missing_source" and "unavailable_audio".
                if (src == sources.end())
                    issue("missing_source");
                const auto loaded = s.audio.find(audio->source);
                // An entry that holds no audio counts the same as no entry; the second test also
                // guards the dereference below.
                if (loaded == s.audio.end() || !loaded->second) {
                    issue("unavailable_audio");
                    continue;
                }
                const model::SourceAudio& a = *loaded->second;
                if (a.sample_rate != s.sample_rate)
                    issue("sample_rate_mismatch");
                // With no channels both stay 0, which the next test reports as empty audio.
                // Channels of 1000 and 900 frames give shortest 900 and longest 1000:
                // "uneven_channels" is raised and the bounds are tested against 900.
                std::size_t shortest = 0;
                std::size_t longest = 0;
                if (a.channel_count() != 0) {
                    shortest = a.channel_frames(0);
                    for (std::size_t c = 0; c < a.channel_count(); ++c) {
                        shortest = std::min(shortest, a.channel_frames(c));
                        longest = std::max(longest, a.channel_frames(c));
                    }
                }
                // One channel without frames is enough to end here, even if others have some.
                if (shortest == 0) {
                    issue("empty_audio");
                    continue;
                }
                if (longest > shortest)
                    issue("uneven_channels");
                // Rejects NaN, infinities, zero and negative values; the division below relies on
                // it.
                const bool stretch_ok = std::isfinite(clip.stretch) && clip.stretch > 0.0;
                if (!stretch_ok || clip.length <= 0)
                    issue("invalid_clip");
                if (audio->offset < 0) {
                    issue("source_bounds");
                } else {
                    // A bad stretch is already reported; 1.0 stands in so that the bounds can
                    // still be tested.
                    const double stretch = stretch_ok ? clip.stretch : 1.0;
                    // Distance from the clip's first sample to its last, hence length minus 1, and
                    // never below 0 for an empty or negative length.
                    const double span =
                        static_cast<double>(std::max<Samples>(arith::sat_sub(clip.length, 1), 0));
                    // Source position of the clip's last sample. Offset 100, length 801 and
                    // stretch 2 give a span of 800 and 100 + 800 / 2 = 500. That fits 501 frames
                    // but not 500, as frames count from 0.
                    const double last = static_cast<double>(audio->offset) + span / stretch;
                    if (!(last < static_cast<double>(shortest)))
                        issue("source_bounds");
                }
            }
        }
    }

    json::Value out = json::Value::object();
    out["audio_clips"] = audio_clips;
    out["active_audio_end_samples"] = active_end;
    // Null when the rate is zero, which avoids the division. An end of 96000 at 48000 gives 2.0.
    out["active_audio_end_seconds"] =
        s.sample_rate == 0
            ? json::Value(nullptr)
            : json::Value(static_cast<double>(active_end) / static_cast<double>(s.sample_rate));
    // The count and `healthy` must be read before `issues` is moved into the reply.
    out["issue_count"] = issues.size();
    out["healthy"] = issues.empty();
    out["issues"] = std::move(issues);
    out["scope"] = kScope;
    return out;
}

// None of these rows is journaled: they report on the session and do not edit it.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "session.inspect",
                    .label = "Inspect Session",
                    .params = "{detail?: summary|full}",
                    .enabled = enabled::always,
                    .handler = session_inspect,
                    .keeps = Keeps::nothing},
        CommandSpec{.id = "session.format_time",
                    .label = "Format Time",
                    .params = "{at: samples, format?: bars_beats|min_secs|timecode|feet_frames|samples}",
                    .enabled = enabled::always,
                    .handler = format_time,
                    .keeps = Keeps::nothing},
        CommandSpec{
            .id = "session.audio_health",
            .label = "Session Audio Health",
            .params =
                "{}; checks all audio clips, including inactive playlists; no filesystem or signal analysis",
            .enabled = enabled::always,
            .handler = audio_health,
            .keeps = Keeps::nothing},
    };
}

} // namespace velmora::engine::cmd::session::reports
