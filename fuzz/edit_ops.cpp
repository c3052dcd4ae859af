// Random sequences of clip edits on a small session, checked after every step
// against what the editing core promises: playlists in order, clips within
// their bounds, clip ids unique across the session, and no clip over a span
// that was just placed or cleared.

#include <velmora/engine/editing.h>
#include <velmora/model/arith.h>
#include <velmora/model/session.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

using namespace velmora;
using model::Clip;
using model::Id;
using model::Samples;
using model::Session;
namespace ed = engine::editing;

// Input bytes pick a small session and then up to 48 edits on it. For each step the operation
// number goes into g_op, the edit runs, and check walks the whole session; adding a clip and
// clearing a range without closing it also go through check_span_free. A broken rule prints the
// step and g_op and aborts, which libFuzzer reports as a crash. Session, ids and positions come
// from the one data provider, so the same bytes replay the same edits.
int g_op = -1; // the operation of the step being checked, for the report

[[noreturn]] void fail(const char* what, int step) {
    std::fprintf(stderr, "invariant broken after step %d (operation %d): %s\n", step, g_op, what);
    std::abort();
}

// Thirteen of sixteen picks land in -2000..200000, a span short enough for clips of up to 60000
// samples to collide often. The others try any 64-bit value, the exact limits, or anywhere between
// them. Once the input is used up the provider returns minimums, so this takes case 0 and gives
// the lowest Samples value.
Samples position(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
        return in.ConsumeIntegral<Samples>();
    case 1:
        return in.ConsumeBool() ? model::kPositionLimit : -model::kPositionLimit;
    case 2:
        return in.ConsumeIntegralInRange<Samples>(-model::kPositionLimit, model::kPositionLimit);
    default:
        return in.ConsumeIntegralInRange<Samples>(-2000, 200000);
    }
}

// Never below 1, since check rejects an empty clip. One in sixteen may reach the position limit,
// so that start plus length can go well past it.
Samples length(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0)
        return in.ConsumeIntegralInRange<Samples>(1, model::kPositionLimit);
    return in.ConsumeIntegralInRange<Samples>(1, 60000);
}

// A valid clip: audio of source 1000 or 1001 (1001 missing), MIDI, or video.
Clip make_clip(FuzzedDataProvider& in, Id id) {
    Clip c;
    c.id = id;
    c.name = "c";
    // position can return any 64-bit value, while a clip in the session must start within the
    // limit, so the start is clamped here rather than in position, whose other callers want the
    // wild values.
    c.start = arith::clamp(position(in), -model::kPositionLimit, model::kPositionLimit);
    c.length = length(in);
    // One in six clips is MIDI and one in six video; the other four values fall to audio.
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: {
        model::Sequence seq;
        const int notes = in.ConsumeIntegralInRange<int>(0, 4);
        for (int i = 0; i < notes; ++i)
            seq.notes.push_back({60, 100, 0, 0, in.ConsumeIntegralInRange<model::Ticks>(0, 8000),
                                 in.ConsumeIntegralInRange<model::Ticks>(1, 4000)});
        c.content = model::MidiContent{seq};
        break;
    }
    case 1:
        c.content = model::VideoContent{2000, in.ConsumeIntegralInRange<Samples>(0, 100000)};
        break;
    default:
        c.content = model::AudioContent{in.ConsumeBool() ? Id{1000} : Id{1001},
                                        in.ConsumeIntegralInRange<Samples>(-100, 200000)};
    }
    // Each fade may take up to the full length independently, so the two can overlap; check bounds
    // them one at a time and accepts that.
    c.fade_in.len = in.ConsumeIntegralInRange<Samples>(0, c.length);
    c.fade_out.len = in.ConsumeIntegralInRange<Samples>(0, c.length);
    // The sync point is an offset inside the clip, so its highest value is length - 1. A length of
    // at least 1 keeps this range from being inverted, which the provider does not accept.
    c.sync_point = in.ConsumeIntegralInRange<Samples>(0, c.length - 1);
    c.edit_locked = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    c.time_locked = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    c.muted = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    if (in.ConsumeBool())
        c.auto_name = 3000;
    // Repeating 1.0 leaves half of the clips unstretched.
    static constexpr double kStretches[] = {1.0, 1.0, 1.0, 2.0, 0.5, 0.3};
    c.stretch = kStretches[in.ConsumeIntegralInRange<int>(0, 5)];
    // The second point may fall on 0 as well, which puts two gain points at the same position.
    if (in.ConsumeBool())
        c.gain_env = {{0, -6.0f}, {in.ConsumeIntegralInRange<Samples>(0, c.length), 0.0f}};
    return c;
}

// Strict order by start, then by id. It is false for equal clips, so check passes the later clip
// first and fails just when that one belongs earlier: ids 4002 then 4001, both starting at 100,
// are out of order.
bool in_order(const Clip& a, const Clip& b) { return a.start != b.start ? a.start < b.start : a.id < b.id; }

void check(const Session& s, int step) {
    // Declared outside the loops so that an id repeated in another playlist or on another track is
    // caught too, including playlists that are not active.
    std::set<Id> ids;
    for (const model::Track& t : s.tracks) {
        for (const model::Playlist& p : t.playlists) {
            for (std::size_t i = 0; i < p.clips.size(); ++i) {
                const Clip& c = p.clips[i];
                if (i > 0 && in_order(c, p.clips[i - 1]))
                    fail("playlist out of order", step);
                if (c.start < -model::kPositionLimit || c.start > model::kPositionLimit)
                    fail("start out of bounds", step);
                if (c.length < 1 || c.length > model::kPositionLimit)
                    fail("length out of bounds", step);
                if (c.fade_in.len < 0 || c.fade_in.len > c.length || c.fade_out.len < 0 || c.fade_out.len > c.length)
                    fail("fade out of bounds", step);
                if (c.sync_point < 0 || c.sync_point >= c.length)
                    fail("sync point outside the clip", step);
                if (!ids.insert(c.id).second)
                    fail("two clips share an id", step);
                // New ids come from next_id, so a clip at or above it could be given a twin later.
                // The test is waived once the counter stands at its maximum.
                if (c.id >= s.next_id && s.next_id != arith::kU64Max)
                    fail("a clip id at or above the counter", step);
            }
        }
        // Automation points must rise strictly; two points at one position fail.
        for (const model::AutomationLane& lane : t.automation)
            for (std::size_t i = 1; i < lane.points.size(); ++i)
                if (lane.points[i].at <= lane.points[i - 1].at)
                    fail("automation out of order", step);
    }
}

// Looks for a clip of the track's active playlist that overlaps start..end, leaving out the one
// named by except, which is the clip just placed; null means nothing may remain. Ends are
// exclusive: a clip at 100..200 does not touch a span of 200..300, because 200 > 200 is false. A
// missing track, no active playlist or an empty or reversed span passes unchecked.
void check_span_free(const Session& s, Id track, Samples start, Samples end, const Id* except, int step) {
    const model::Track* t = s.find_track(track);
    const model::Playlist* p = t ? t->active() : nullptr;
    // Cuts are possible only within the position limit.
    if (!p || start >= end || end > model::kPositionLimit)
        return;
    for (const Clip& c : p->clips)
        if ((!except || c.id != *except) && c.start < end && c.end() > start) {
            std::fprintf(stderr, "span %lld..%lld, clip %llu at %lld..%lld\n", static_cast<long long>(start),
                         static_cast<long long>(end), static_cast<unsigned long long>(c.id),
                         static_cast<long long>(c.start), static_cast<long long>(c.end()));
            fail("a clip overlaps a span just placed or cleared", step);
        }
}

// Returns zero to four ids, possibly with repeats. About one in eight is an arbitrary number, as
// are all of them when no active playlist holds a clip, so the edits also meet ids that do not
// exist.
std::vector<Id> some_clips(FuzzedDataProvider& in, const Session& s) {
    std::vector<Id> all;
    for (const model::Track& t : s.tracks)
        if (const model::Playlist* p = t.active())
            for (const Clip& c : p->clips)
                all.push_back(c.id);
    std::vector<Id> out;
    const int n = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < n; ++i) {
        if (!all.empty() && in.ConsumeIntegralInRange<int>(0, 7) != 0)
            out.push_back(all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)]);
        else
            out.push_back(in.ConsumeIntegral<Id>());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Session s;
    s.sample_rate = 48000;
    s.edit.automation_follows_edit = in.ConsumeBool();
    s.edit.grid = in.ConsumeBool() ? model::GridValue::note(model::NoteValue::Quarter) : model::GridValue::samples(1000);
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    const model::TrackKind kinds[] = {model::TrackKind::Audio, model::TrackKind::Audio, model::TrackKind::Midi,
                                      model::TrackKind::Aux};
    for (Id i = 0; i < 4; ++i) {
        model::Track t = model::Track::create(10 + i, "T", kinds[i], mono, {});
        t.hidden = i == 1 && in.ConsumeBool();
        t.automation.push_back(model::AutomationLane{model::AutoParam::volume(), {}, true});
        // Steps of at least 1000 keep the points strictly ascending, as check demands.
        for (Samples at = 0; at < 200000; at += in.ConsumeIntegralInRange<Samples>(1000, 50000))
            t.automation[0].points.push_back({at, -3.0f});
        s.tracks.push_back(std::move(t));
    }
    // Index 5 leaves this track without a usable playlist, which is why active() is tested for
    // null below.
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0)
        s.tracks[1].active_playlist = 5;
    model::Source src;
    src.id = 1000;
    src.frames = in.ConsumeIntegralInRange<std::uint64_t>(0, 400000);
    s.sources.push_back(src);
    model::VideoSource video;
    video.id = 2000;
    video.duration = 3.5;
    s.videos.push_back(video);
    s.auto_names[3000] = model::AutoName{"Take", in.ConsumeIntegral<std::uint64_t>(), 2, "", 3000};

    // Clip ids start above the ids used for tracks (10 to 13), sources (1000, 2000) and the
    // automatic name (3000), so none coincide.
    Id id = 4000;
    const int initial = in.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < initial; ++i) {
        model::Playlist* p = s.tracks[in.ConsumeIntegralInRange<std::size_t>(0, 3)].active();
        if (p)
            p->clips.push_back(make_clip(in, id++));
    }
    // Clips were appended in creation order, whatever their starts, so they need sorting before
    // the first check.
    for (model::Track& t : s.tracks)
        for (model::Playlist& p : t.playlists)
            p.sort_clips();
    // Normally the first unused id: after 12 clips, 4000 to 4011, it is 4012. One in sixteen
    // sessions starts 1 to 4 below the maximum instead, so edits that need new ids can run out.
    s.next_id = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? arith::kU64Max - in.ConsumeIntegralInRange<Id>(1, 4) : id;
    // Step -1 in a report means the starting session was already wrong, before any edit.
    check(s, -1);

    // Id 999 belongs to no track, so about one edit in sixteen names a missing one.
    auto track = [&] { return in.ConsumeIntegralInRange<int>(0, 15) == 0 ? Id{999} : Id{10} + in.ConsumeIntegralInRange<Id>(0, 3); };
    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
        g_op = in.ConsumeIntegralInRange<int>(0, 17);
        switch (g_op) {
        case 0: {
            auto fresh = ed::take_ids(s, 1);
            if (!fresh)
                break;
            const Id tr = track();
            Clip c = make_clip(in, fresh->front());
            // Span and id are copied first because the clip is moved into add_clip.
            const Samples a = c.start, b = c.end();
            const Id cid = c.id;
            if (ed::add_clip(s, tr, std::move(c)))
                check_span_free(s, tr, a, b, &cid, step);
            break;
        }
        case 1: {
            const Id tr = track();
            const Samples a = position(in), b = position(in);
            const bool close = in.ConsumeBool();
            if (ed::clear_range(s, tr, a, b, close) && !close)
                check_span_free(s, tr, a, b, nullptr, step);
            break;
        }
        case 2:
            (void)ed::split_clips_at(s, track(), position(in));
            break;
        case 3: {
            const Id from = track();
            const Samples a = position(in), b = position(in);
            // Copies are placed relative to the range, so none may start below 0; they are then
            // pasted at an unrelated position.
            const auto copies = ed::copy_range(s, from, a, b);
            for (const Clip& c : copies)
                if (c.start < 0)
                    fail("a copy before its range", step);
            (void)ed::paste_clips(s, track(), position(in), copies, length(in), in.ConsumeBool());
            break;
        }
        case 4:
            (void)ed::move_clips(s, some_clips(in, s), position(in), {});
            break;
        case 5: {
            const auto ids = some_clips(in, s);
            // The same ids must serve both the track map and the move; without a map nothing is
            // moved.
            if (auto map = ed::move_clips_to_tracks(s, ids, track(), track())) {
                if (in.ConsumeBool())
                    (void)ed::shuffle_move_clips(s, ids, position(in), *map);
                else
                    (void)ed::move_clips(s, ids, position(in), *map);
            }
            break;
        }
        case 6:
            (void)ed::shuffle_move_clips(s, some_clips(in, s), position(in), {});
            break;
        case 7: {
            const auto ids = some_clips(in, s);
            if (!ids.empty())
                if (const Clip* c = s.find_clip(ids.front()))
                    (void)ed::snap_move_to_grid(s, *c, position(in), in.ConsumeBool());
            break;
        }
        case 8:
            ed::create_fades(s, track(), position(in), position(in),
                             static_cast<model::FadeShape>(in.ConsumeIntegralInRange<int>(0, 4)));
            break;
        case 9:
            ed::delete_fades(s, track(), position(in), position(in));
            break;
        case 10:
            ed::heal(s, track(), position(in), position(in));
            break;
        case 11:
            (void)ed::consolidate_midi(s, track(), position(in), position(in));
            break;
        case 12:
            ed::remove_clips(s, some_clips(in, s), in.ConsumeBool());
            break;
        case 13: {
            const auto ids = some_clips(in, s);
            // Either edge may stay unset, so trims with no edge, one or both are tried.
            std::optional<Samples> a, b;
            if (in.ConsumeBool())
                a = position(in);
            if (in.ConsumeBool())
                b = position(in);
            (void)ed::trim_clip(s, ids.empty() ? 0 : ids.front(), a, b, in.ConsumeBool());
            break;
        }
        case 14:
            ed::trim_to_range(s, track(), position(in), position(in));
            break;
        case 15:
            ed::trim_starts_to(s, track(), position(in));
            break;
        case 16:
            (void)ed::make_room(s, track(), position(in), position(in));
            break;
        case 17: {
            const Id tr = track();
            // some_clips can repeat an id, yet the edges must still come back strictly ascending,
            // without duplicates.
            const auto edges = ed::clip_edges(s, tr, some_clips(in, s));
            for (std::size_t i = 1; i < edges.size(); ++i)
                if (edges[i] <= edges[i - 1])
                    fail("clip edges not ascending", step);
            (void)ed::room_before_locked_clip(s, tr, position(in));
            (void)ed::nudge_distance(in.ConsumeIntegral<std::int64_t>(), in.ConsumeIntegral<std::int64_t>(),
                                     in.ConsumeIntegral<Samples>());
            break;
        }
        }
        // Runs even when the edit was refused or skipped, so a failed operation must also leave
        // the session valid.
        check(s, step);
    }
    return 0;
}
