// Clip gain as curves of absolute decibels: copied from a range, pasted onto
// the clips under a span, and folded into or out of the volume curve.

#include "clip_ops/clip_gain.h"

#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace velmora::engine::clip_ops {

using model::Clip;
using model::GainPoint;

namespace {

// The limits in dB that a stored point is clamped to. Both ends are allowed, so sums such as clip
// gain plus volume that land outside are cut to the nearer end.
constexpr float kLeastDb = -144.0f;
constexpr float kMostDb = 36.0f;

// The sort has to be stable: std::unique keeps the first of a run of equal positions, so among
// points at the same place the one added first wins. Callers rely on this by the order in which
// they push points.
template <typename Point> void sort_unique(std::vector<Point>& points) {
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return a.at < b.at; });
    points.erase(std::unique(points.begin(), points.end(),
                             [](const Point& a, const Point& b) { return a.at == b.at; }),
                 points.end());
}

} // namespace

float gain_db_at(const Clip& clip, Samples position) {
    return clip.gain_db + clip.envelope_db_at(position);
}

std::vector<ClipGainPoint> copy_track_gain(const Session& session, Id track, model::Range range) {
    std::vector<ClipGainPoint> points;
    const model::Track* t = session.find_track(track);
    const model::Playlist* playlist = t == nullptr ? nullptr : t->active();
    if (playlist == nullptr)
        return points;
    for (const Clip& clip : playlist->clips) {
        // The part of the clip inside the range, end exclusive. A clip at 100 to 150 under a range
        // from 120 to 200 gives lo 120 and hi 150, so its edge points land at 0 and 29 relative to
        // the range.
        const Samples lo = std::max(clip.start, range.start);
        const Samples hi = std::min(clip.end(), range.end);
        if (lo >= hi)
            continue;
        auto add = [&](Samples at) {
            // Two origins are in play: the stored position counts from the range start, while the
            // gain is read at a position counted from the clip start.
            points.push_back(ClipGainPoint{arith::sat_sub(at, range.start),
                                           gain_db_at(clip, arith::sat_sub(at, clip.start))});
        };
        add(lo);
        for (const GainPoint& p : clip.gain_env) {
            const Samples at = arith::sat_add(clip.start, p.at);
            // The strict bounds leave out the two edges, which are added on their own, so the
            // points of one clip part are pushed in ascending order.
            if (lo < at && at < hi - 1)
                add(at);
        }
        add(hi - 1);
    }
    // Overlapping clips can give points at the same position; the clip that comes earlier in the
    // playlist wins. A part one sample long adds its first and last point at the same place, and
    // they collapse into one here.
    sort_unique(points);
    return points;
}

void set_gain_points(Clip& clip, std::vector<GainPoint> points) {
    // A point at clip.length itself is kept, one past the last sample, because the callers pin the
    // curve's end there. Values that are not finite must go before the clamp, which would let a
    // NaN through.
    std::erase_if(points,
                  [&](const GainPoint& p) { return p.at < 0 || p.at > clip.length || !std::isfinite(p.db); });
    sort_unique(points);
    for (GainPoint& p : points)
        p.db = std::clamp(p.db, kLeastDb, kMostDb);
    // Tested after clamping, so points of 40 and 50 dB both become 36 and count as flat. An empty
    // list also gives true here, without front() being called.
    const bool flat = std::all_of(points.begin(), points.end(),
                                  [&](const GainPoint& p) { return p.db == points.front().db; });
    if (points.empty() || flat) {
        clip.gain_db = points.empty() ? 0.0f : points.front().db;
        clip.gain_env.clear();
        return;
    }
    // The points hold absolute decibels and gain_db_at adds the plain gain to the envelope, so the
    // gain must be zero or it would count twice.
    clip.gain_db = 0.0f;
    clip.gain_env = std::move(points);
}

std::size_t paste_clip_gain(Session& session, const std::vector<Id>& tracks,
                            const std::vector<std::vector<ClipGainPoint>>& lists, Samples at,
                            Samples length) {
    if (lists.empty())
        return 0;
    const Samples far = arith::sat_add(at, std::max<Samples>(length, 1));
    const Samples span_start = std::min(at, far);
    const Samples span_end = std::max(at, far);
    std::size_t count = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // The index also advances over tracks that are skipped below, so a missing track doesn't
        // shift the lists of those after it. With two lists, the third track takes list 0 again.
        const std::vector<ClipGainPoint>& list = lists[i % lists.size()];
        const model::Track* view = std::as_const(session).find_track(tracks[i]);
        if (view == nullptr || view->active() == nullptr)
            continue;
        // Looked up read-only first, so a track with no clip under the span is passed over before
        // the session is asked for a track to write to.
        const auto& clips = view->active()->clips;
        if (std::none_of(clips.begin(), clips.end(),
                         [&](const Clip& c) { return c.start < span_end && span_start < c.end(); }))
            continue;
        for (Clip& clip : session.find_track(tracks[i])->active()->clips) {
            if (!(clip.start < span_end && span_start < clip.end()))
                continue;
            // The covered part relative to the clip start, to exclusive. A clip at 1000 with
            // length 500 under a span from 1100 to 1200 gives from 100 and to 200.
            const Samples from = arith::sat_sub(std::max(clip.start, span_start), clip.start);
            const Samples to = arith::sat_sub(std::min(clip.end(), span_end), clip.start);
            if (from >= to)
                continue;
            // The existing envelope is first turned into absolute decibels, since set_gain_points
            // resets the plain gain. The clip itself stays unchanged until that call, so each
            // gain_db_at here still reads the old curve.
            std::vector<GainPoint> points;
            for (const GainPoint& p : clip.gain_env)
                points.push_back(GainPoint{p.at, gain_db_at(clip, p.at)});
            // Pins the old gain at both clip ends, so the curve outside the span keeps its outer
            // points even when the envelope had none there. Ends that fall within the span are
            // dropped by the next step.
            points.push_back(GainPoint{0, gain_db_at(clip, 0)});
            points.push_back(GainPoint{clip.length, gain_db_at(clip, clip.length)});
            std::erase_if(points, [&](const GainPoint& p) { return from <= p.at && p.at <= to; });
            // Holds the old gain on the last sample before the span and the first one after it, so
            // pasted values don't bend the curve outside. With from 100 and to 200 these are the
            // points 99 and 200.
            if (from >= 1)
                points.push_back(GainPoint{from - 1, gain_db_at(clip, from - 1)});
            if (to < clip.length)
                points.push_back(GainPoint{to, gain_db_at(clip, to)});
            // List positions count from the paste position, so each is moved to the timeline and
            // then to the clip. One list can thus cover several clips, each taking the points that
            // fall on it.
            for (const ClipGainPoint& p : list) {
                const Samples pos = arith::sat_sub(arith::sat_add(p.at, at), clip.start);
                if (from <= pos && pos < to)
                    points.push_back(GainPoint{pos, p.db});
            }
            set_gain_points(clip, std::move(points));
            ++count;
        }
    }
    return count;
}

namespace {

// The volume at a position: the curve's value with the fader as its default,
// or the fader without a curve.
float volume_at(const std::optional<model::AutomationLane>& curve, float fader, Samples x) {
    return curve && !curve->points.empty() ? curve->value_at(x, fader) : fader;
}

// Returns a copy, so the curve can still be read after the track's automation has been changed.
std::optional<model::AutomationLane> volume_curve(const model::Track& track) {
    const auto* lane = model::find_lane(track.automation, model::AutoParam::volume());
    return lane == nullptr ? std::nullopt : std::optional<model::AutomationLane>(*lane);
}

void sort_positions(std::vector<Samples>& xs) {
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
}

} // namespace

// Works in three steps: collect the positions where the sum can change, work out the volume there
// from the old curve, then replace the curve and reset the clips. With a fader at -3 dB, no curve
// and a clip of 1000 samples at 0 with 6 dB gain, the points 0 and 999 both get 3 dB.
std::size_t coalesce_clip_gain_to_volume(model::Track& track) {
    const model::Playlist* playlist = std::as_const(track).active();
    if (playlist == nullptr)
        return 0;
    // Copies of the clips, used for the sums and later to find by id the clips to reset.
    std::vector<Clip> gained;
    for (const Clip& c : playlist->clips)
        if (std::holds_alternative<model::AudioContent>(c.content) &&
            (c.gain_db != 0.0f || !c.gain_env.empty()))
            gained.push_back(c);
    if (gained.empty())
        return 0;
    const std::optional<model::AutomationLane> curve = volume_curve(track);
    const float fader = track.mixer.volume_db;
    std::vector<Samples> xs;
    if (curve)
        for (const auto& p : curve->points)
            xs.push_back(p.at);
    for (const Clip& c : gained) {
        xs.push_back(c.start);
        xs.push_back(arith::sat_add(c.start, c.length) - 1);
        for (const GainPoint& p : c.gain_env)
            xs.push_back(arith::sat_add(c.start, p.at));
    }
    sort_positions(xs);
    std::vector<model::AutomationPoint> points;
    for (Samples x : xs) {
        float db = volume_at(curve, fader, x);
        // Where clips overlap, the gain of the first one in playlist order that covers the
        // position is added, not the sum of them all.
        for (const Clip& c : gained)
            if (c.start <= x && x < c.end()) {
                db += gain_db_at(c, x - c.start);
                break;
            }
        points.push_back({x, db});
    }
    // The old points are cleared only now, after all new values have been worked out.
    model::AutomationLane& lane = track.lane_mut(model::AutoParam::volume());
    lane.points.clear();
    for (const auto& p : points)
        lane.set_point(std::max<Samples>(p.at, 0), p.value);
    std::size_t reset = 0;
    for (Clip& c : track.active()->clips)
        for (const Clip& g : gained)
            if (g.id == c.id) {
                c.gain_db = 0.0f;
                c.gain_env.clear();
                ++reset;
                break;
            }
    return reset;
}

// Adds the volume to the clip gain at every position where either has a point, then neutralises
// the volume so it isn't applied twice. With a fader at -3 dB, no curve and a clip at 0 dB, both
// end points are -3, which set_gain_points stores as a plain gain of -3.
std::size_t coalesce_volume_to_clip_gain(model::Track& track) {
    if (track.kind != model::TrackKind::Audio && track.kind != model::TrackKind::Video)
        return 0;
    const std::optional<model::AutomationLane> curve = volume_curve(track);
    const float fader = track.mixer.volume_db;
    if (std::as_const(track).active() == nullptr)
        return 0;
    std::size_t count = 0;
    for (Clip& c : track.active()->clips) {
        if (!std::holds_alternative<model::AudioContent>(c.content))
            continue;
        std::vector<Samples> ys = {0, c.length};
        for (const GainPoint& p : c.gain_env)
            ys.push_back(p.at);
        // Curve points are taken over when they lie on the clip, moved to positions relative to
        // its start. The clip's end needs no extra point, as c.length is already in the list.
        if (curve)
            for (const auto& p : curve->points)
                if (c.start <= p.at && p.at < c.end())
                    ys.push_back(p.at - c.start);
        sort_positions(ys);
        std::vector<GainPoint> points;
        for (Samples y : ys)
            points.push_back({y, gain_db_at(c, y) + volume_at(curve, fader, arith::sat_add(c.start, y))});
        set_gain_points(c, std::move(points));
        ++count;
    }
    // Done after the clips, whose sums need the old fader value and curve. Lanes of other
    // parameters are kept in their order.
    std::vector<model::AutomationLane> kept;
    for (const model::AutomationLane& lane : std::as_const(track).automation)
        if (lane.param.kind() != model::AutoParam::Kind::Volume)
            kept.push_back(lane);
    track.automation = std::move(kept);
    track.mixer.volume_db = 0.0f;
    return count;
}

} // namespace velmora::engine::clip_ops
