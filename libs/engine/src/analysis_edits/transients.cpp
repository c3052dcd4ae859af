// Onsets of a track's audio and the tab stops they make.

#include <velmora/dsp/transient.h>
#include <velmora/engine/analysis_edits.h>
#include <velmora/mix/clip_render.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

namespace velmora::engine::analysis {
namespace {

using model::Clip;

// Everything that decides the audio of one detection window. Source audio is
// held weakly: an entry whose audio has gone can never match again, even when
// new audio is later allocated at the same address.
struct TransientKey {
    Id track = 0;
    Samples start = 0;
    Samples end = 0;
    std::uint32_t rate = 0;
    model::ChannelFormat format;
    // Copies of the clips overlapping the window, so an edit to one of them makes the key differ
    // and the window is detected again.
    std::vector<Clip> clips;
    std::vector<std::weak_ptr<const model::SourceAudio>> audio;
    std::vector<std::pair<std::string, double>> settings;
};

bool same_audio(const std::vector<std::weak_ptr<const model::SourceAudio>>& stored,
                const std::vector<std::weak_ptr<const model::SourceAudio>>& wanted) {
    if (stored.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto a = stored[i].lock();
        const auto b = wanted[i].lock();
        // An expired pointer locks to null, and two nulls would compare equal, so the stored side
        // is tested first.
        if (!a || a != b)
            return false;
    }
    return true;
}

bool same_settings(const std::vector<std::pair<std::string, double>>& a,
                   const std::vector<std::pair<std::string, double>>& b) {
    // The four-iterator form also fails when the lengths differ, so an added or removed setting is
    // a mismatch.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second == y.second;
    });
}

bool matches(const TransientKey& a, const TransientKey& b) {
    // The plain fields come first and the audio last, so its pointers are locked only when all
    // else agrees.
    return a.track == b.track && a.start == b.start && a.end == b.end && a.rate == b.rate &&
           a.format == b.format && a.clips == b.clips && same_settings(a.settings, b.settings) &&
           same_audio(a.audio, b.audio);
}

struct TransientEntry {
    TransientKey key;
    std::vector<Samples> onsets;
};

// When the cache is full the entry added first is dropped; a hit does not move an entry, so this
// is not least-recently-used.
constexpr std::size_t kCacheEntries = 64;

struct TransientCache {
    std::mutex lock;
    std::deque<TransientEntry> entries; // oldest first
    // Atomic so that transient_detections can read it without taking the lock.
    std::atomic<std::uint64_t> detections{0};
};

// One cache serves the whole process. The key holds no session identity, so entries are told apart
// only by what window_key puts in them.
TransientCache& cache() {
    static TransientCache instance;
    return instance;
}

TransientKey window_key(const Session& session, const model::Track& track, Samples start, Samples end) {
    TransientKey key{track.id, start, end, session.sample_rate, track.format, {}, {}, {}};
    const model::Playlist* p = track.active();
    if (p == nullptr)
        return key;
    for (const Clip& c : p->clips) {
        // A clip that only touches the window, ending at its start or starting at its end, takes
        // no part in the key.
        if (!(c.start < end && c.end() > start))
            continue;
        key.clips.push_back(c);
        if (const auto* a = std::get_if<model::AudioContent>(&c.content)) {
            // Audio not present in the session adds nothing here. Once it is there the list grows
            // by one, and the size test in same_audio rejects the earlier entry.
            auto it = session.audio.find(a->source);
            if (it != session.audio.end() && it->second)
                key.audio.emplace_back(it->second);
        }
        // The closing dot keeps ids apart: the prefix for clip 1 is "clip_fx.1.", which
        // "clip_fx.12.x" does not start with.
        const std::string prefix = "clip_fx." + std::to_string(c.id) + ".";
        const auto& values = session.edit.values;
        // The map is ordered, so the keys sharing the prefix lie together from lower_bound on and
        // the walk ends at the first that lacks it.
        for (auto v = values.lower_bound(prefix); v != values.end() && v->first.starts_with(prefix); ++v)
            key.settings.emplace_back(v->first, v->second);
    }
    return key;
}

std::vector<Samples> cached_onsets(const Session& session, const model::Track& track, Samples start,
                                   Samples end) {
    TransientKey key = window_key(session, track, start, end);
    TransientCache& c = cache();
    {
        std::lock_guard guard(c.lock);
        for (const TransientEntry& e : c.entries)
            if (matches(e.key, key))
                return e.onsets;
    }
    // Detection runs without the lock, so other threads can use the cache meanwhile. Two threads
    // missing on one window both detect it and both add an entry; lookups then return the older
    // one. The sensitivity is constant and so not part of the key; were it to vary, it would have
    // to be.
    std::vector<Samples> onsets = detect_transients(session, track.id, start, end, 0.5f);
    c.detections.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard guard(c.lock);
    while (c.entries.size() >= kCacheEntries)
        c.entries.pop_front();
    c.entries.push_back({std::move(key), onsets});
    return onsets;
}

// The result follows the session's track order, not the order of selection. The pointers refer
// into session.tracks and last only as long as that container is left unchanged.
std::vector<const model::Track*> selected_tracks(const Session& session) {
    std::vector<const model::Track*> out;
    const auto& ids = session.edit.selected_tracks;
    for (const model::Track& t : session.tracks)
        if (std::find(ids.begin(), ids.end(), t.id) != ids.end())
            out.push_back(&t);
    return out;
}

// The stops are neither sorted nor free of duplicates; find_tab_stop scans them all for the
// nearest and needs neither.
std::vector<Samples> edge_stops(const Session& session, const std::vector<const model::Track*>& tracks,
                                bool transients) {
    std::vector<Samples> stops;
    const std::uint32_t rate = session.sample_rate;
    for (const model::Track* t : tracks) {
        const model::Playlist* p = t->active();
        if (p == nullptr)
            continue;
        for (const Clip& c : p->clips) {
            const Samples end = c.end();
            stops.push_back(c.start);
            stops.push_back(end);
            // A sync point at 0 or at the full length would only repeat an edge already added.
            if (c.sync_point > 0 && c.sync_point < c.length)
                stops.push_back(arith::sat_add(c.start, c.sync_point));
            const auto* midi = std::get_if<model::MidiContent>(&c.content);
            if (!transients || midi == nullptr)
                continue;
            // Note positions count in ticks from the clip's start, so they are added to the
            // start's own tick before going back to samples.
            const model::Ticks base = session.tempo.sample_to_tick(c.start, rate);
            for (const model::Note& n : midi->sequence.notes) {
                const model::Ticks on = arith::sat_add(base, n.start);
                for (model::Ticks tick : {on, arith::sat_add(on, n.length)}) {
                    const Samples at = session.tempo.tick_to_sample(tick, rate);
                    // Notes can reach outside the clip; only starts and ends in [start, end) make
                    // stops.
                    if (c.start <= at && at < end)
                        stops.push_back(at);
                }
            }
        }
    }
    return stops;
}

} // namespace

std::vector<Samples> detect_transients(const Session& session, Id track, Samples start, Samples end,
                                       float sensitivity) {
    // An empty or reversed range stands for the whole session. The min and max keep start at or
    // before end even if the session's end lies before 0.
    if (end <= start) {
        const Samples last = session.end_position();
        start = std::min<Samples>(0, last);
        end = std::max<Samples>(0, last);
    }
    if (session.find_track(track) == nullptr)
        return {};
    const Range r = analysis_range(session, track, start, end);
    if (r.end <= r.start)
        return {};
    const auto audio = mix::render_track_region(session, track, r.start, r.end);
    const auto offsets =
        dsp::offline::detect_transients(audio, static_cast<float>(session.sample_rate), sensitivity);
    std::vector<Samples> out;
    out.reserve(offsets.size());
    // Offsets count from the start of the rendered region: with r.start 48000, offset 1200 becomes
    // 49200. They are unsigned, so they are capped before the cast to keep a huge one from turning
    // negative.
    for (std::uint64_t o : offsets)
        out.push_back(
            arith::sat_add(r.start, static_cast<Samples>(std::min<std::uint64_t>(o, arith::kI64Max))));
    return out;
}

// Finds the nearest stop strictly before or after the position, so repeating the command from its
// own result moves on. Edges and notes are weighed first; audio onsets can then only bring the
// stop nearer.
std::optional<Samples> find_tab_stop(const Session& session, bool back, Samples position) {
    const auto tracks = selected_tracks(session);
    if (tracks.empty())
        return std::nullopt;
    const bool transients = session.edit.tab_to_transient;
    const std::vector<Samples> stops = edge_stops(session, tracks, transients);
    std::optional<Samples> best;
    for (Samples s : stops)
        if (back ? (s < position && (!best || s > *best)) : (s > position && (!best || s < *best)))
            best = s;
    if (!transients)
        return best;

    const double rate = session.sample_rate;
    // At 48000 Hz the tolerance is 480 samples, the block 480000 and the margin 12000. The block
    // is at least 1 because it divides below.
    const Samples tolerance = std::abs(arith::round_i64(rate * 0.01));
    const Samples block = std::max<Samples>(arith::round_i64(rate * 10.0), 1);
    const Samples margin = arith::round_i64(rate * 0.25);
    // An onset within the tolerance of an edge or note stop is passed over, so that one event does
    // not make two stops a few milliseconds apart.
    const auto near_edge = [&](Samples t) {
        return std::any_of(stops.begin(), stops.end(),
                           [&](Samples s) { return std::abs(arith::sat_sub(t, s)) <= tolerance; });
    };
    for (const model::Track* t : tracks) {
        const model::Playlist* p = t->active();
        if (p == nullptr)
            continue;
        for (const Clip& c : p->clips) {
            if (!std::holds_alternative<model::AudioContent>(c.content))
                continue;
            const Samples cs = c.start, ce = c.end();
            Samples lo, hi;
            if (!back) {
                // [lo, hi) is the part of the clip that could still improve on best. Going forward
                // from 1000 with best at 50000, a clip over both is searched in [1001, 50000). It
                // shrinks as best moves closer from clip to clip.
                lo = std::max(arith::sat_add(position, 1), cs);
                hi = best ? std::min(*best, ce) : ce;
            } else {
                lo = best ? std::max(arith::sat_add(*best, 1), cs) : cs;
                hi = std::min(position, ce);
            }
            if (hi <= lo)
                continue;
            // Blocks are counted from the clip's start, not from the position, so later searches
            // ask for the same windows and find them in the cache.
            const Samples first = (lo - cs) / block;
            const Samples last = (hi - 1 - cs) / block;
            // Limits the search to 65 blocks of a clip, 650 seconds, for one call.
            const Samples n = std::min<Samples>(last - first, 64);
            for (Samples i = 0; i <= n; ++i) {
                // Blocks are taken outward from the position, so the first that yields a pick
                // holds the clip's nearest onset and the loop can stop.
                const Samples b = back ? last - i : first + i;
                const Samples ws = arith::sat_add(cs, arith::sat_mul(b, block));
                const Samples we = std::min(arith::sat_add(ws, block), ce);
                const auto onsets =
                    cached_onsets(session, *t, arith::sat_sub(ws, margin), arith::sat_add(we, margin));
                std::optional<Samples> pick;
                for (Samples o : onsets) {
                    // The window was detected with a margin on both sides. Onsets in the margin
                    // belong to the neighbouring block and are dropped here.
                    if (o < ws || o >= we || o < lo || o >= hi || near_edge(o))
                        continue;
                    if (!pick || (back ? o > *pick : o < *pick))
                        pick = o;
                }
                if (pick) {
                    // No comparison with the old best is needed, since lo and hi already exclude
                    // anything farther away.
                    best = pick;
                    break;
                }
            }
        }
    }
    return best;
}

std::uint64_t transient_detections() {
    return cache().detections.load(std::memory_order_relaxed);
}

} // namespace velmora::engine::analysis
