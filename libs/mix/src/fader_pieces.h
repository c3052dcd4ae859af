#pragma once

// A fader's level is a straight line in dB between the points of its lanes,
// and its gain bends along it; the gain is applied as straight lines (chords)
// drawn on pieces fixed on the timeline, so that a sample's gain is the same
// whichever block holds it and wherever the render starts or ends. The pieces
// are kFaderPiece samples long, from position 0 on; where one of the lanes has
// points strictly inside a piece, the piece is cut at those points, so that a
// step or bend of the lane is heard where it lies. A piece's chord runs from
// the gain at its first sample to the gain at its last.
//
// Between two points a chord over a whole piece stays close to the lane only
// while the level moves little over it. A stretch of lane that moves more
// than kChordDb over a piece is cut into shorter chords: from the stretch's
// first point onwards, each spanning at most kChordDb. A chord also ends
// where the level reaches the gain's ceiling or silence, since the gain bends
// sharply there.
//
// A chord between two gains on the curve lies above the curve everywhere in
// between, so faders in series (a track and its master, a fader and a send)
// would add their errors. Each chord is therefore lowered by half its largest
// error over the samples it covers: its error then straddles the curve, and
// it is kept small enough that a chain of moving gains as long as a track's
// fader, its send, an aux and the master, and longer, stays within a tenth of
// a decibel of their summed lanes.

#include <velmora/mix/track_state.h>
#include <velmora/model/arith.h>
#include <velmora/model/automation.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>

namespace velmora::mix::detail {

// A chord spanning 1.3 dB misses the exponential it spans by 0.024 dB at
// most (about span² / 69.5 dB); lowered by half of that, by 0.012 dB either
// way, so eight such gains in series stay within 0.1 dB.
inline constexpr double kChordDb = 1.3;

// The length of the pieces of the timeline that a fader's gain is drawn on.
inline constexpr model::Samples kFaderPiece = 1024;

// The factor that lowers a chord between levels `lu` and `lv` (dB, both
// between silence and the ceiling) over `span` samples by half its largest
// error in dB at the samples it covers, so that the error straddles the
// curve. Exactly 1 for a flat chord and for one of a single sample.
inline float chord_centring(float lu, float lv, std::uint64_t span) {
    const double moved = std::fabs(static_cast<double>(lv) - static_cast<double>(lu));
    if (!(moved > 0.0) || span < 2)
        return 1.0f;
    // Normalised, the chord runs from 1 to e^x over t in 0..1 and the curve
    // is e^(x t); their distance in nepers, ln(1 + t (e^x - 1)) - x t, is
    // largest at t* and falls away on both sides, and is the same for a
    // falling chord with t mirrored. The samples lie at k / span.
    const double x = moved * (std::numbers::ln10 / 20.0);
    const double rise = std::expm1(x);
    const double peak = x < 1e-4 ? 0.5 : 1.0 / x - 1.0 / rise;
    const double n = static_cast<double>(span);
    const auto miss = [&](double k) {
        const double t = k / n;
        return std::log1p(t * rise) - x * t;
    };
    const double k = std::floor(peak * n);
    const double worst = std::max(miss(k), miss(k + 1.0));
    return static_cast<float>(std::exp(-0.5 * std::max(worst, 0.0)));
}

// The first point of any of the lanes (null entries are skipped) after
// `from` and before `last`; `last` when there is none.
inline model::Samples next_point(std::span<const model::AutomationLane* const> lanes, model::Samples from,
                                 model::Samples last) {
    model::Samples next = last;
    for (const model::AutomationLane* lane : lanes) {
        if (lane == nullptr)
            continue;
        const auto it =
            std::upper_bound(lane->points.begin(), lane->points.end(), from,
                             [](model::Samples t, const model::AutomationPoint& p) { return t < p.at; });
        if (it != lane->points.end() && it->at < next)
            next = it->at;
    }
    return next;
}

// The last point of any of the lanes at or before `at`.
inline std::optional<model::Samples> point_at_or_before(std::span<const model::AutomationLane* const> lanes,
                                                        model::Samples at) {
    std::optional<model::Samples> found;
    for (const model::AutomationLane* lane : lanes) {
        if (lane == nullptr)
            continue;
        const auto it =
            std::upper_bound(lane->points.begin(), lane->points.end(), at,
                             [](model::Samples t, const model::AutomationPoint& p) { return t < p.at; });
        if (it != lane->points.begin() && (!found || (it - 1)->at > *found))
            found = (it - 1)->at;
    }
    return found;
}

// The first point of any of the lanes at or after `at`.
inline std::optional<model::Samples> point_at_or_after(std::span<const model::AutomationLane* const> lanes,
                                                       model::Samples at) {
    std::optional<model::Samples> found;
    for (const model::AutomationLane* lane : lanes) {
        if (lane == nullptr)
            continue;
        const auto it =
            std::lower_bound(lane->points.begin(), lane->points.end(), at,
                             [](const model::AutomationPoint& p, model::Samples t) { return p.at < t; });
        if (it != lane->points.end() && (!found || it->at < *found))
            found = it->at;
    }
    return found;
}

// Calls piece(a, z, at) for the parts of a span of `frames` frames at `pos`
// (frames > 1) between its first frame, the inner points and its last frame:
// frame indices a < z and the position of frame z. A part owns frames a up to
// z - 1; the last part owns z, the span's last frame, as well.
template <class Piece>
void for_each_piece(std::span<const model::AutomationLane* const> lanes, model::Samples pos,
                    model::Samples last, std::size_t frames, Piece&& piece) {
    model::Samples from = pos;
    std::size_t a = 0;
    while (a + 1 < frames) {
        const model::Samples to = next_point(lanes, from, last);
        const std::size_t z = to == last ? frames - 1 : static_cast<std::size_t>(to - pos);
        piece(a, z, to);
        a = z;
        from = to;
    }
}

// How a fader turns its level into a gain: `db(p)`, the level at position p
// before any limit; `gain(db)`, the gain of a level; `ceiling`, the level
// above which the gain no longer grows. At or below -144 dB (or NaN) the gain
// is 0.
template <class Db, class Gain> struct FaderCurve {
    Db db;
    Gain gain;
    float ceiling;

    // 0 silent, 1 between silence and the ceiling, 2 at the ceiling.
    int zone(float level) const {
        if (std::isnan(level) || level <= -144.0f)
            return 0;
        return level >= ceiling ? 2 : 1;
    }
};

template <class Db, class Gain> FaderCurve<Db, Gain> fader_curve(Db db, Gain gain, float ceiling) {
    return FaderCurve<Db, Gain>{db, gain, ceiling};
}

// The gain of one piece of the timeline of `frames` samples (at least 2) at
// `pos`, whose last sample is at `last`, as fader_ramp gives it, with frame
// indices counted from `pos`.
template <class Curve, class Apply>
void piece_ramp(std::span<const model::AutomationLane* const> lanes, model::Samples pos, model::Samples last,
                std::size_t frames, const Curve& curve, Apply&& apply) {
    const double widest = static_cast<double>(kFaderPiece - 1);
    // Unsigned differences are exact even across the whole 64-bit range.
    auto span_of = [](model::Samples a, model::Samples b) {
        return static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    };
    // Chords between silence and the ceiling are lowered; the gain is flat
    // at the ceiling, and nothing lowers silence.
    const auto centring = [&](float lu, float lv, std::uint64_t span) {
        return curve.zone(lu) == 1 && curve.zone(lv) == 1 ? chord_centring(lu, lv, span) : 1.0f;
    };
    float level0 = curve.db(pos);
    float g0 = curve.gain(level0);
    for_each_piece(lanes, pos, last, frames, [&](std::size_t a, std::size_t z, model::Samples at) {
        const model::Samples pa = arith::sat_add(pos, static_cast<model::Samples>(a));
        const float level1 = curve.db(at);
        const float g1 = curve.gain(level1);
        const bool owns_last = z == frames - 1;
        const std::size_t end = owns_last ? frames : z;
        const auto whole_chord = [&] {
            const float c = centring(level0, level1, static_cast<std::uint64_t>(z - a));
            apply(a, end, std::uint64_t{0}, static_cast<std::uint64_t>(z - a), g0 * c, g1 * c);
        };
        const auto next = [&] {
            level0 = level1;
            g0 = g1;
        };
        // The stretch of lane that holds the piece. Before the first point
        // and after the last the level holds still.
        const std::optional<model::Samples> first = point_at_or_before(lanes, pa);
        const std::optional<model::Samples> second = point_at_or_after(lanes, at);
        if (!first || !second) {
            whole_chord();
            return next();
        }
        const double moved =
            std::fabs(static_cast<double>(curve.db(*second)) - static_cast<double>(curve.db(*first)));
        const std::uint64_t whole = span_of(*first, *second);
        const bool steep = moved * widest > kChordDb * static_cast<double>(whole);
        const bool bends = curve.zone(level0) != curve.zone(level1);
        if (!steep && !bends) {
            whole_chord();
            return next();
        }

        // One chord from level lu at u to level lv at v over the positions u
        // up to v (exclusive) that this piece owns.
        auto chord = [&](model::Samples u, model::Samples v, float lu, float lv) {
            const model::Samples from = std::max(u, pa);
            if (v <= from)
                return;
            const std::uint64_t k0 = span_of(pos, from);
            const std::uint64_t k1 = std::min<std::uint64_t>(span_of(pos, v), end);
            if (k0 < k1) {
                const float c = centring(lu, lv, span_of(u, v));
                apply(static_cast<std::size_t>(k0), static_cast<std::size_t>(k1), span_of(u, from),
                      span_of(u, v), curve.gain(lu) * c, curve.gain(lv) * c);
            }
        };
        // The chords from u to v, cut where the gain meets its ceiling or silence.
        auto chords = [&](model::Samples u, model::Samples v) {
            float lu = curve.db(u);
            const float lv = curve.db(v);
            while (curve.zone(lu) != curve.zone(lv)) {
                // The first position past the bend, found by halving.
                const int zu = curve.zone(lu);
                model::Samples lo = u;
                model::Samples hi = v;
                while (span_of(lo, hi) > 1) {
                    const model::Samples mid = lo + static_cast<model::Samples>(span_of(lo, hi) / 2);
                    (curve.zone(curve.db(mid)) == zu ? lo : hi) = mid;
                }
                const float ll = curve.db(lo);
                chord(u, lo, lu, ll);
                chord(lo, hi, ll, ll);
                u = hi;
                lu = curve.db(u);
            }
            chord(u, v, lu, lv);
        };

        if (!steep) {
            chords(pa, at);
        } else {
            // Chords of `step` samples from the stretch's first point on.
            const double fits = std::floor(kChordDb * static_cast<double>(whole) / moved);
            const std::uint64_t step = fits >= static_cast<double>(whole)
                                           ? whole
                                           : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(fits));
            std::uint64_t into = span_of(*first, pa) / step * step;
            while (true) {
                const model::Samples u =
                    static_cast<model::Samples>(static_cast<std::uint64_t>(*first) + into);
                if (u >= pos && span_of(pos, u) >= end)
                    break;
                const bool final = whole - into <= step;
                const model::Samples v =
                    final ? *second : static_cast<model::Samples>(static_cast<std::uint64_t>(u) + step);
                chords(u, v);
                if (final)
                    break;
                into += step;
            }
        }
        // A last frame that ends the stretch (or the piece, when cut at a
        // bend) is at a chord's end: it takes its own gain.
        if (owns_last && (!steep || *second == at))
            apply(frames - 1, frames, std::uint64_t{0}, std::uint64_t{1}, g1, g1);
        next();
    });
}

// Multiplies a block of `frames` frames at `pos` by a fader's gain along its
// lanes, through `apply(k0, k1, offset, span, g0, g1)`: frames k0 up to k1
// (exclusive) lie on the chord from gain g0 to gain g1 over `span` samples,
// frame k0 being `offset` samples into it.
template <class Curve, class Apply>
void fader_ramp(std::span<const model::AutomationLane* const> lanes, model::Samples pos, std::size_t frames,
                const Curve& curve, Apply&& apply) {
    if (frames == 0)
        return;
    const model::Samples last = arith::sat_add(pos, static_cast<model::Samples>(frames) - 1);
    // The piece that holds the block's first frame; the lowest position is
    // a multiple of the piece's length.
    model::Samples piece = pos - (pos % kFaderPiece + kFaderPiece) % kFaderPiece;
    while (true) {
        const model::Samples piece_last = arith::sat_add(piece, kFaderPiece - 1);
        // The block's frames in this piece: `count` from `lo`, the piece's
        // frame `into` and the block's frame `at`.
        const model::Samples lo = std::max(piece, pos);
        const std::size_t into = static_cast<std::size_t>(lo - piece);
        const std::size_t at = static_cast<std::size_t>(lo - pos);
        const std::size_t count = static_cast<std::size_t>(std::min(piece_last, last) - lo) + 1;
        if (piece_last == piece) {
            const float g = curve.gain(curve.db(piece));
            apply(at, at + 1, std::uint64_t{0}, std::uint64_t{1}, g, g);
        } else {
            piece_ramp(lanes, piece, piece_last, static_cast<std::size_t>(piece_last - piece) + 1, curve,
                       [&](std::size_t k0, std::size_t k1, std::uint64_t offset, std::uint64_t span, float g0,
                           float g1) {
                           const std::size_t a = std::max(k0, into);
                           const std::size_t b = std::min(k1, into + count);
                           if (a < b)
                               apply(a - into + at, b - into + at, offset + (a - k0), span, g0, g1);
                       });
        }
        if (piece_last >= last)
            break;
        piece = piece_last + 1;
    }
}

// The gains of frames k0 up to k1 of a chord, into `gains` at those frames.
inline void chord_gains(const GainChord& c, float* gains) {
    if (c.g0 == c.g1) {
        std::fill(gains + c.k0, gains + c.k1, c.g0);
        return;
    }
    const float step = c.g1 - c.g0;
    const float denom = static_cast<float>(c.span);
    for (std::size_t k = c.k0; k < c.k1; ++k)
        gains[k] = c.g0 + step * static_cast<float>(c.offset + (k - c.k0)) / denom;
}

} // namespace velmora::mix::detail
