// Strip silence: the settings, the scan of one track and the edit along the
// kept ranges.

#include "editing/common.h"

#include <velmora/dsp/silence.h>
#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/resolve.h>
#include <velmora/mix/clip_render.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

namespace velmora::engine::analysis {
namespace {

using model::Clip;
using model::Playlist;

// The scan and the edit take no command id of their own, so their errors are reported under this
// one.
constexpr std::string_view kStripId = "edit.strip_silence";
constexpr std::int64_t kChunkSamples = 16777216;
constexpr std::int64_t kSecondsPerDay = 86400;

// A finite number under `key`, else nothing.
std::optional<double> finite_number(const json::Value& params, std::string_view key) {
    const json::Value* v = args::get(params, key);
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

// The fallback is used for a missing, non-numeric or non-finite value, and the result is held to
// 0..10000 ms. At 48000 Hz, 5 ms gives 240 samples.
Samples ms_to_samples(const json::Value& params, std::string_view key, double fallback, std::uint32_t rate) {
    const double ms = std::clamp(finite_number(params, key).value_or(fallback), 0.0, 10000.0);
    return arith::round_i64(ms / 1000.0 * static_cast<double>(rate));
}

// Turns decibels into a linear amplitude: -48 dB gives about 0.004. Not-a-number counts as -48,
// anything at or below -144 becomes exactly 0, and the cap at 200 dB keeps the power finite in a
// float.
float linear_threshold(float db) {
    if (std::isnan(db))
        db = -48.0f;
    if (db <= -144.0f)
        return 0.0f;
    db = std::min(db, 200.0f);
    return std::pow(10.0f, db / 20.0f);
}

bool is_audio(const Clip& clip) {
    return std::holds_alternative<model::AudioContent>(clip.content);
}

// Both edges are inclusive, so a clip that fills the range exactly lies inside it.
bool lies_inside(const Clip& clip, Samples s, Samples e) {
    return s <= clip.start && clip.end() <= e;
}

// The complement of the kept ranges within [start, end).
std::vector<Range> silences(const std::vector<Range>& kept, Samples start, Samples end) {
    // Walks the kept ranges in order and collects the gaps: 10..20 and 30..40 within 0..50 leave
    // 0..10, 20..30 and 40..50. Touching ranges leave no empty gap between them.
    std::vector<Range> out;
    Samples previous = start;
    for (const Range& r : kept) {
        if (previous < r.start)
            out.push_back({previous, r.start});
        previous = r.end;
    }
    if (previous < end)
        out.push_back({previous, end});
    return out;
}

// Separates the clips straddling `position` like the editing core does, but
// leaves the right pieces unnamed: strip silence names them once the removal is done.
Result<void, EngineError> split_unnamed(Session& session, Id track, Samples position) {
    const Playlist* view = editing::detail::active_playlist(session, track);
    if (view == nullptr)
        return {};
    // Strict on both sides: a position on a clip's edge cuts nothing, so asking for the same cut
    // twice is harmless and no empty piece arises.
    const auto straddles = [&](const Clip& c) { return c.start < position && position < c.end(); };
    const auto count =
        static_cast<std::size_t>(std::count_if(view->clips.begin(), view->clips.end(), straddles));
    if (count == 0)
        return {};
    auto ids = editing::take_ids(session, count);
    if (!ids)
        return err(EngineError::bad_params(kStripId, editing::edit_error_text(ids.error())));
    const model::TempoMap& tempo = session.tempo;
    const std::uint32_t rate = session.sample_rate;
    // The writable playlist is requested only once at least one clip is known to need a cut and
    // the ids are in hand.
    Playlist& p = *editing::detail::writable_playlist(session, track);
    std::vector<Clip> rebuilt;
    rebuilt.reserve(p.clips.size() + count);
    for (Clip& c : p.clips) {
        if (!straddles(c)) {
            rebuilt.push_back(std::move(c));
            continue;
        }
        // The earliest straddling clip gets the highest id, as in every separation.
        auto pieces = editing::split_clip_at(c, position, ids->back(), tempo, rate);
        ids->pop_back();
        rebuilt.push_back(std::move(pieces->first));
        rebuilt.push_back(std::move(pieces->second));
    }
    p.clips = std::move(rebuilt);
    // Splitting overlapping clips can upset the order: 0..100 and 10..50 cut at 40 give pieces
    // starting at 0, 40, 10 and 40.
    p.sort_clips();
    return {};
}

// The clip must fit within a single range; one that spans two neighbouring ranges does not count.
bool inside_any(const Clip& clip, const std::vector<Range>& ranges) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& r) { return lies_inside(clip, r.start, r.end); });
}

} // namespace

// Only the tracks and the range can make this fail. The threshold and the times fall back to their
// defaults when missing or not finite, and are clamped when out of bounds.
Result<StripSettings, EngineError> parse_strip_settings(const Engine& engine, std::string_view id,
                                                        const json::Value& params) {
    StripSettings out;
    VELMORA_TRY(out.tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    out.start = range.start;
    out.end = range.end;
    const std::uint32_t rate = engine.session->sample_rate;
    const double db = finite_number(params, "threshold_db").value_or(-48.0);
    out.threshold_db = std::clamp(static_cast<float>(db), -96.0f, 0.0f);
    out.min_length = ms_to_samples(params, "min_length_ms", 50.0, rate);
    out.pad_before = ms_to_samples(params, "pad_before_ms", 5.0, rate);
    out.pad_after = ms_to_samples(params, "pad_after_ms", 20.0, rate);
    return out;
}

// Limits a selection to 0 and one second past the end of the track's last clip. With the last clip
// ending at 480000 at 48000 Hz the limit is 528000, so 0..1000000000 becomes 0..528000, and a
// selection starting at 600000 becomes the empty 528000..528000. The end is never before the
// start.
Range analysis_range(const Session& session, Id track, Samples start, Samples end) {
    Samples last = 0;
    if (const model::Track* t = session.find_track(track))
        if (const Playlist* p = t->active())
            for (const Clip& c : p->clips)
                last = std::max(last, c.end());
    const Samples limit = arith::sat_add(last, static_cast<Samples>(session.sample_rate));
    const Samples s = std::min(std::max<Samples>(start, 0), limit);
    return {s, std::max(std::min(end, limit), s)};
}

// Gives the ranges that would be kept, without editing. It clamps the selection as
// strip_silence_apply does, so both scan the same stretch; an unknown track gives an empty list.
Result<std::vector<Range>, EngineError> strip_silence_ranges(const Session& session, Id track, Samples start,
                                                             Samples end, const StripSettings& settings) {
    const Range r =
        session.find_track(track) ? analysis_range(session, track, start, end) : Range{start, start};
    VELMORA_TRY(auto kept, strip_silence_scan(session, track, r.start, r.end, settings));
    for (Range& k : kept)
        if (k.end < k.start)
            std::swap(k.start, k.end);
    return kept;
}

// Finds the ranges loud enough to keep. Stretches covered by audible audio clips are rendered
// chunk by chunk into one running SilenceScan, and everything between them is reported to it as
// silence without rendering. The scan counts frames from `start`, so each frame of the range must
// be pushed or skipped exactly once for the results to land in the right place.
Result<std::vector<Range>, EngineError> strip_silence_scan(const Session& session, Id track, Samples start,
                                                           Samples end, const StripSettings& settings) {
    const model::Track* t = session.find_track(track);
    if (t == nullptr || end <= start)
        return std::vector<Range>{};
    std::vector<Range> spans;
    if (const Playlist* p = t->active())
        for (const Clip& c : p->clips) {
            // Muted clips and clips without audio do not make a stretch worth rendering; where no
            // other clip covers them, the scan sees silence.
            if (!is_audio(c) || c.muted)
                continue;
            const Samples s = std::max(c.start, start);
            const Samples e = std::min(c.end(), end);
            if (s < e)
                spans.push_back({s, e});
        }
    // The merge below compares each span only with the last merged one, which needs them in order
    // of start.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<Range> merged;
    for (const Range& s : spans) {
        // Touching spans are joined as well as overlapping ones: 0..100 and 100..200 become
        // 0..200. No sample is then rendered or counted twice.
        if (!merged.empty() && s.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, s.end);
        else
            merged.push_back(s);
    }
    Samples total = 0;
    for (const Range& m : merged)
        total = arith::sat_add(total, m.end - m.start);
    // Only time covered by clips counts, not the gaps between them. At 48000 Hz the limit is 86400
    // * 48000 = 4147200000 samples.
    if (total > arith::sat_mul(kSecondsPerDay, static_cast<Samples>(session.sample_rate)))
        return err(EngineError::bad_params_msg(
            kStripId, fmt::format("`{}` has more than a day of clips to scan", model::shown_name(t->name))));

    const std::size_t channels = std::max<std::size_t>(t->format.channel_count(), 1);
    // The chunk size is shared by the channels, so memory use does not grow with their number: a
    // stereo track renders 8388608 samples per channel at a time.
    const Samples chunk = kChunkSamples / static_cast<Samples>(channels);
    dsp::SilenceScan scan(linear_threshold(settings.threshold_db),
                          static_cast<std::uint64_t>(std::max<Samples>(settings.min_length, 0)));
    Samples previous = start;
    for (const Range& m : merged) {
        // Accounts for the gap since the previous span, keeping the scan's frame count equal to
        // the distance from `start`.
        scan.skip_silent(static_cast<std::uint64_t>(std::max<Samples>(arith::sat_sub(m.start, previous), 0)));
        for (Samples w = m.start; w < m.end;) {
            const Samples next = std::min(arith::sat_add(w, chunk), m.end);
            const auto audio = mix::render_track_region(session, track, w, next);
            const std::uint64_t before = scan.frames_seen();
            scan.push(audio, audio.size());
            // A chunk always advances by its whole length, whatever was rendered.
            const auto wanted = static_cast<std::uint64_t>(next - w);
            // If a render of 1000 frames brought only 900, the other 100 are entered as silence,
            // so later ranges do not shift to the left.
            if (scan.frames_seen() - before < wanted)
                scan.skip_silent(wanted - (scan.frames_seen() - before));
            w = next;
        }
        previous = m.end;
    }
    // The tail after the last span, or the whole range when there are no spans.
    scan.skip_silent(static_cast<std::uint64_t>(std::max<Samples>(arith::sat_sub(end, previous), 0)));

    // Finishing consumes the scan and applies the padding, so all frames must have been entered
    // before this.
    const auto regions =
        std::move(scan).finish(static_cast<std::uint64_t>(std::max<Samples>(settings.pad_before, 0)),
                               static_cast<std::uint64_t>(std::max<Samples>(settings.pad_after, 0)));
    std::vector<Range> kept;
    kept.reserve(regions.size());
    // Turns an offset from `start` into a session position, stopping at the largest sample value
    // instead of overflowing.
    const auto at = [&](std::uint64_t offset) {
        return offset > static_cast<std::uint64_t>(arith::kI64Max)
                   ? arith::kI64Max
                   : arith::sat_add(start, static_cast<Samples>(offset));
    };
    for (const dsp::FrameRange& f : regions)
        kept.push_back({at(f.start), at(f.end)});
    return kept;
}

// Scans first, then cuts the clips at each kept edge, then removes the quiet or the kept pieces as
// the mode asks, and last names the new pieces. Returns the number of kept ranges, or for Extract
// the number of quiet ranges that still hold a clip.
Result<std::size_t, EngineError> strip_silence_apply(Session& session, Id track, Samples start, Samples end,
                                                     const StripSettings& settings, StripMode mode,
                                                     bool naming) {
    const Range r =
        session.find_track(track) ? analysis_range(session, track, start, end) : Range{start, start};
    VELMORA_TRY(const auto kept, strip_silence_scan(session, track, r.start, r.end, settings));
    const Playlist* view = editing::detail::active_playlist(session, track);
    if (view == nullptr)
        return mode == StripMode::Extract ? std::size_t{0} : kept.size();
    // Ids present before the cuts; any other id found later belongs to a piece made here.
    std::set<Id> prior;
    for (const Clip& c : view->clips)
        prior.insert(c.id);

    // One kept range 100..200 within 0..300 gives cuts at 0, 100, 200 and 300. After these, no
    // clip crosses an edge, so the removal below can deal in whole clips. Repeated positions do no
    // harm.
    std::vector<Samples> cuts{r.start};
    for (const Range& k : kept) {
        cuts.push_back(k.start);
        cuts.push_back(k.end);
    }
    cuts.push_back(r.end);
    for (Samples p : cuts)
        VELMORA_CHECK(split_unnamed(session, track, p));

    const std::vector<Range> quiet = silences(kept, r.start, r.end);
    std::size_t count = kept.size();
    const auto drop_inside = [&](const std::vector<Range>& ranges) {
        // Fetched again rather than reused, since the cuts have gone through the writable playlist
        // in the meantime.
        view = editing::detail::active_playlist(session, track);
        const bool any = std::any_of(view->clips.begin(), view->clips.end(),
                                     [&](const Clip& c) { return inside_any(c, ranges); });
        if (!any)
            return;
        Playlist& p = *editing::detail::writable_playlist(session, track);
        p.clips.remove_if([&](const Clip& c) { return inside_any(c, ranges); });
    };
    // Any mode other than these two removes nothing and leaves only the cuts. The removal goes by
    // position alone, whatever a clip's content or mute state.
    if (mode == StripMode::Strip) {
        drop_inside(quiet);
    } else if (mode == StripMode::Extract) {
        drop_inside(kept);
        view = editing::detail::active_playlist(session, track);
        // Quiet ranges over empty track are not counted: with gaps at 0..100 and 200..300 and a
        // clip only in the second, the count is 1.
        count = static_cast<std::size_t>(std::count_if(quiet.begin(), quiet.end(), [&](const Range& q) {
            return std::any_of(view->clips.begin(), view->clips.end(),
                               [&](const Clip& c) { return lies_inside(c, q.start, q.end); });
        }));
    }

    view = editing::detail::active_playlist(session, track);
    std::vector<std::pair<Samples, Id>> fresh;
    for (const Clip& c : view->clips) {
        if (prior.count(c.id) != 0)
            continue;
        // With `naming` set, audio pieces inside the range get no automatic name here; name_pieces
        // selects clips by the same test and can name them instead. New pieces outside the range,
        // or without audio, are still named below.
        if (naming && is_audio(c) && lies_inside(c, r.start, r.end))
            continue;
        fresh.emplace_back(c.start, c.id);
    }
    if (fresh.empty())
        return count;
    // Ordered by start and then by id, so names are handed out from left to right.
    std::sort(fresh.begin(), fresh.end());
    Playlist& p = *editing::detail::writable_playlist(session, track);
    for (const auto& [at, id] : fresh) {
        (void)at;
        for (Clip& c : p.clips)
            if (c.id == id) {
                editing::apply_auto_name(session.auto_names.mut(), c);
                break;
            }
    }
    return count;
}

// Names the audio clips that lie wholly inside the clamped range, in order of start and then id,
// and returns how many there were. With offset 5, three clips are numbered from the values 5, 6
// and 7. Clips that cross an edge are passed over, so the cuts must be made beforehand.
std::size_t name_pieces(Session& session, Id track, Samples start, Samples end, const model::AutoName& templ,
                        std::uint64_t offset) {
    if (session.find_track(track) == nullptr)
        return 0;
    const Range r = analysis_range(session, track, start, end);
    const Playlist* view = editing::detail::active_playlist(session, track);
    if (view == nullptr)
        return 0;
    std::vector<std::pair<Samples, Id>> order;
    for (const Clip& c : view->clips)
        if (is_audio(c) && lies_inside(c, r.start, r.end))
            order.emplace_back(c.start, c.id);
    if (order.empty())
        return 0;
    std::sort(order.begin(), order.end());
    // Reached only when there is a clip to name, so a call that finds none never asks for the
    // writable playlist.
    Playlist& p = *editing::detail::writable_playlist(session, track);
    for (std::size_t k = 0; k < order.size(); ++k)
        for (Clip& c : p.clips)
            if (c.id == order[k].second) {
                // The addition saturates, so a very large offset repeats the highest number
                // instead of wrapping round to 0.
                c.name = editing::format_auto_name(templ, arith::sat_add_u(offset, k));
                break;
            }
    return order.size();
}

} // namespace velmora::engine::analysis
