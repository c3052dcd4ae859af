// Chord names for the bars of a range: a twelve-bin pitch-class profile per
// bar, weighted by how long each class sounds, matched against chord templates.

#include <velmora/engine/events.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <variant>

namespace velmora::engine::events {

namespace {

// Intervals are semitones above the root. Three-note chords pad the array with a 0 that must not
// be scored, so count says how many entries are real.
struct Quality {
    std::string_view suffix;
    std::array<int, 4> intervals;
    int count;
};

// Order matters on equal scores: the earlier entry wins, because a later one must score strictly
// higher.
constexpr std::array<Quality, 12> kQualities{{
    {"", {0, 4, 7, 0}, 3},
    {"m", {0, 3, 7, 0}, 3},
    {"dim", {0, 3, 6, 0}, 3},
    {"aug", {0, 4, 8, 0}, 3},
    {"sus2", {0, 2, 7, 0}, 3},
    {"sus4", {0, 5, 7, 0}, 3},
    {"7", {0, 4, 7, 10}, 4},
    {"maj7", {0, 4, 7, 11}, 4},
    {"m7", {0, 3, 7, 10}, 4},
    {"m7b5", {0, 3, 6, 10}, 4},
    {"6", {0, 4, 7, 9}, 4},
    {"m6", {0, 3, 7, 9}, 4},
}};

// Indexed by pitch class, with C at 0.
constexpr std::array<std::string_view, 12> kRoots{"C",  "C#", "D",  "Eb", "E",  "F",
                                                  "F#", "G",  "Ab", "A",  "Bb", "B"};

// These limits bound the scan on long or dense sessions. Reaching one ends it early, and the
// entries found so far are returned.
constexpr std::size_t kMostEntries = 2000;
constexpr std::int64_t kMostBars = 99999;
constexpr std::int64_t kMostLoad = 10000000;

struct Collected {
    Ticks start = 0;
    Ticks end = 0;
    int pitch = 0;
};

// Gathers the notes of the active playlists in session ticks, sorted by start, which
// extract_chords relies on to admit them with one forward index. Unknown tracks and clips without
// MIDI are skipped.
std::vector<Collected> collect(const Session& session, const std::vector<Id>& tracks) {
    std::vector<Collected> out;
    for (Id id : tracks) {
        const model::Track* track = session.find_track(id);
        const model::Playlist* playlist = track ? track->active() : nullptr;
        if (playlist == nullptr)
            continue;
        for (const model::Clip& clip : playlist->clips) {
            const auto* midi = std::get_if<model::MidiContent>(&clip.content);
            if (midi == nullptr)
                continue;
            const Ticks clip_start = session.tempo.sample_to_tick(clip.start, session.sample_rate);
            const Ticks clip_end =
                session.tempo.sample_to_tick(arith::sat_add(clip.start, clip.length), session.sample_rate);
            for (const model::Note& note : midi->sequence.notes) {
                const Ticks start = arith::sat_add(clip_start, note.start);
                // A note ringing past its clip is cut at the clip's end, and one starting at or
                // after that end is dropped.
                const Ticks end =
                    std::min(arith::sat_add(clip_start, arith::sat_add(note.start, note.length)), clip_end);
                if (end > start)
                    out.push_back({start, end, note.pitch});
            }
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Collected& a, const Collected& b) { return a.start < b.start; });
    return out;
}

} // namespace

// The bass must be a pitch class from 0 to 11, as it indexes the root names. Fewer than three
// sounding classes give an empty name.
std::string name_chord(const std::array<double, 12>& profile, int bass) {
    const auto classes = std::count_if(profile.begin(), profile.end(), [](double w) { return w > 0; });
    if (classes < 3)
        return {};
    const double most = *std::max_element(profile.begin(), profile.end());
    double total = 0;
    for (double w : profile)
        total += w;
    double best = -std::numeric_limits<double>::infinity();
    int best_root = 0;
    std::size_t best_quality = 0;
    for (int root = 0; root < 12; ++root) {
        for (std::size_t q = 0; q < kQualities.size(); ++q) {
            const Quality& quality = kQualities[q];
            double matched = 0;
            int missing = 0;
            for (int k = 0; k < quality.count; ++k) {
                const double w = profile[static_cast<std::size_t>(
                    (root + quality.intervals[static_cast<std::size_t>(k)]) % 12)];
                matched += w;
                missing += w <= 0 ? 1 : 0;
            }
            // Weight outside the chord counts against it, and each absent chord tone costs 0.6 of
            // the strongest class. The small charge per tone favours simpler chords. With C, E and
            // G at 1 each, C major scores 3 - 0.03 = 2.97, while C6 lacks its A and gets 3 - 0.6 -
            // 0.04 = 2.36.
            double score = matched - (total - matched) - 0.6 * missing * most - 0.01 * quality.count * most;
            // Separates chords made of the same notes: C, E, G and A fit both C6 and Am7 equally,
            // and the bass decides.
            if (root == bass)
                score += 0.1 * most;
            if (score > best) {
                best = score;
                best_root = root;
                best_quality = q;
            }
        }
    }
    std::string name = std::string(kRoots[static_cast<std::size_t>(best_root)]) +
                       std::string(kQualities[best_quality].suffix);
    // C, E and G over a bass of E become "C/E".
    if (bass != best_root) {
        name += '/';
        name += kRoots[static_cast<std::size_t>(bass)];
    }
    return name;
}

// Walks the bars of the range while keeping a list of sounding notes, so a note held over several
// bars counts in each of them.
ChordScan extract_chords(const Session& session, const std::vector<Id>& tracks, Ticks start_tick,
                         Ticks end_tick) {
    const model::TempoMap& map = session.tempo;
    const std::vector<Collected> notes = collect(session, tracks);
    ChordScan scan;
    std::int64_t bar = map.tick_to_bbt(start_tick).bar;
    std::size_t next = 0;
    std::vector<Collected> active;
    std::int64_t processed = 0;
    std::int64_t load = 0;
    std::string last;
    while (scan.entries.size() < kMostEntries && processed <= kMostBars && load < kMostLoad) {
        // The first and last bars are cut to the range, so notes outside it add no weight.
        const Ticks open = std::max(map.bar_start_tick(bar), start_tick);
        const Ticks close = std::min(map.bar_start_tick(bar + 1), end_tick);
        if (open >= end_tick)
            break;
        while (next < notes.size() && notes[next].start < close)
            active.push_back(notes[next++]);
        // Bars only move forward, so a note that ended by the opening of this one can never sound
        // again.
        std::erase_if(active, [&](const Collected& n) { return n.end <= open; });
        if (active.empty()) {
            if (next >= notes.size())
                break;
            // Silence is skipped by jumping to the bar of the next note. Taking at least the
            // following bar guarantees progress.
            bar = std::max(map.tick_to_bbt(notes[next].start).bar, bar + 1);
            continue;
        }
        std::array<double, 12> profile{};
        int lowest = std::numeric_limits<int>::max();
        bool overlapped = false;
        for (const Collected& n : active) {
            const Ticks overlap = std::min(close, n.end) - std::max(open, n.start);
            if (overlap <= 0)
                continue;
            // Weighted by ticks sounding inside the bar, with octaves folded together: pitches 60
            // and 72 both add to C.
            profile[static_cast<std::size_t>(n.pitch % 12)] += static_cast<double>(overlap);
            lowest = std::min(lowest, n.pitch);
            overlapped = true;
        }
        if (overlapped) {
            std::string name = name_chord(profile, lowest % 12);
            if (!name.empty()) {
                const Samples at = map.tick_to_sample(open, session.sample_rate);
                scan.entries.push_back({at, bar, name});
                // A bar without a name leaves the last one in place, so C, an unnamed bar, then C
                // records a single change.
                if (name != last) {
                    scan.changes.emplace_back(at, name);
                    last = std::move(name);
                }
            }
        }
        ++processed;
        // Counts notes examined rather than bars, as many held notes make a bar costly.
        load += static_cast<std::int64_t>(active.size());
        ++bar;
    }
    return scan;
}

} // namespace velmora::engine::events
