// Opening and saving session files: the version check, the repair of every
// value after reading, and the refusal of ids that cannot be trusted.

#include <velmora/model/session_file.h>

#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include "json_pieces.h"
#include "json_pull.h"
#include "session_entries.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::model {
namespace {

using text::kCommentChars;
using text::kNameChars;
constexpr std::size_t kAutoNameChars = 227;
constexpr std::uint64_t kMaxZeros = 9;
constexpr Id kLastId = std::numeric_limits<Id>::max();
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 768000;
constexpr std::uint32_t kFallbackRate = 48000;
constexpr double kFallbackZoom = 1024.0;
constexpr float kFallbackWaveformZoom = 1.0f;
// The pieces a session file is read in.
constexpr std::size_t kSessionPiece = std::size_t{1} << 20;
// The text whose records a reading holds before the session is known to load.
constexpr std::uint64_t kHeldText = std::uint64_t{8} << 20;
// The bytes a map keeps of its entries' failures.
constexpr std::size_t kKeptFailures = std::size_t{16} << 20;
// The ids a session that is only checked holds while its values are not yet
// known to read, and in each further reading of a part of them (some 25 bytes
// each; a clip's id is held twice, once in its playlist and once among the
// clips).
constexpr std::size_t kTalliedIds = std::size_t{1536} << 10;
// The bytes per id of kTalliedIds that a check may take to write its ids
// down: a byte or two each where they follow one another, and up to eight
// for a clip whose start lies anywhere, so that a track of millions of such
// clips is written down too.
constexpr std::size_t kLoggedIdBytes = 16;

Samples clamp_position(Samples p) {
    return arith::clamp(p, -kPositionLimit, kPositionLimit);
}

// Characters (Unicode scalar values) of UTF-8 text: every byte but the continuation bytes.
std::size_t text_chars(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void clamp_range(Range& r) {
    r.start = clamp_position(r.start);
    r.end = clamp_position(r.end);
}

// A 32-bit value read from a number beyond its range is an infinity, which the
// writer would put down as null and no reader takes back; keep it at the
// largest finite value of its sign instead.
float finite_f32(float v) {
    if (std::isnan(v))
        return 0.0f;
    return arith::clamp(v, std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max());
}

bool in_bounds(Samples p) {
    return p == clamp_position(p);
}

bool range_in_bounds(const Range& r) {
    return in_bounds(r.start) && in_bounds(r.end);
}

void repair_marker(MemoryLocation& m) {
    m.start = clamp_position(m.start);
    m.end = clamp_position(m.end);
    truncate_chars(m.name, kNameChars);
    truncate_chars(m.comments, kCommentChars);
}

bool marker_in_bounds(const MemoryLocation& m) {
    return in_bounds(m.start) && in_bounds(m.end);
}

void repair_key_signature(std::pair<Samples, std::string>& key_signature) {
    key_signature.first = clamp_position(key_signature.first);
    truncate_chars(key_signature.second, kNameChars);
}

void clamp_edit_positions(Session& s) {
    clamp_range(s.edit.selection);
    clamp_range(s.edit.timeline_selection);
    s.edit.playhead = clamp_position(s.edit.playhead);
    s.edit.pre_roll = clamp_position(s.edit.pre_roll);
    s.edit.post_roll = clamp_position(s.edit.post_roll);
    s.edit.zoom.scroll = clamp_position(s.edit.zoom.scroll);
    s.timecode_start = clamp_position(s.timecode_start);
}

bool edit_positions_in_bounds(const Session& s) {
    return range_in_bounds(s.edit.selection) && range_in_bounds(s.edit.timeline_selection) &&
           in_bounds(s.edit.playhead) && in_bounds(s.edit.pre_roll) && in_bounds(s.edit.post_roll) &&
           in_bounds(s.edit.zoom.scroll) && in_bounds(s.timecode_start);
}

// Events before the timeline's start are dropped, so that the event the map
// keeps at tick 0 is a real one or the default, never one moved there; the map
// drops those beyond its last tick itself.
void repair_tempo(TempoMap& tempo) {
    std::erase_if(tempo.tempos, [](const TempoEvent& e) { return e.tick < 0; });
    std::erase_if(tempo.meters, [](const MeterEvent& e) { return e.tick < 0; });
    tempo.normalize();
}

bool tempo_in_bounds(const TempoMap& tempo) {
    auto within = [](Ticks t) { return t >= 0 && t <= kMaxEventTick; };
    return std::all_of(tempo.tempos.begin(), tempo.tempos.end(),
                       [&](const TempoEvent& e) { return within(e.tick); }) &&
           std::all_of(tempo.meters.begin(), tempo.meters.end(),
                       [&](const MeterEvent& e) { return within(e.tick); });
}

// The kept sequences are looked at only when the session holds other ones than `earlier`.
bool originals_in_bounds(const Session& s, const Session& earlier) {
    if (s.midi_originals.address() == earlier.midi_originals.address())
        return true;
    return std::all_of(s.midi_originals.begin(), s.midi_originals.end(),
                       [](const auto& entry) { return entry.second.positions_in_bounds(); });
}

// Everything but the tracks and markers.
bool other_positions_in_bounds(const Session& s, const Session& earlier) {
    return std::all_of(s.key_signatures.begin(), s.key_signatures.end(),
                       [](const auto& key_signature) { return in_bounds(key_signature.first); }) &&
           originals_in_bounds(s, earlier) && edit_positions_in_bounds(s) && tempo_in_bounds(s.tempo);
}

void repair_insert(Insert& insert) {
    for (auto& [id, value] : insert.params)
        value = finite_f32(value);
}

void repair_lane(AutomationLane& lane) {
    std::erase_if(lane.points, [](const AutomationPoint& p) { return !std::isfinite(p.value); });
    const AutoParam::Range r = lane.param.range();
    for (AutomationPoint& p : lane.points) {
        p.value = arith::clamp(p.value, r.lo, r.hi);
        p.at = clamp_position(p.at);
    }
    std::stable_sort(lane.points.begin(), lane.points.end(),
                     [](const AutomationPoint& a, const AutomationPoint& b) { return a.at < b.at; });
}

void repair_playlist(Playlist& playlist) {
    truncate_chars(playlist.name, kNameChars);
    std::erase_if(playlist.clips, [](const Clip& c) { return c.length < 1; });
    for (Clip& clip : playlist.clips) {
        clip.sanitize();
        for (GainPoint& p : clip.gain_env)
            if (!std::isfinite(p.db))
                p.db = 0.0f;
    }
    playlist.sort_clips();
}

void repair_track(Track& track) {
    track.mixer.normalize();
    track.mixer.inserts.update_if([](const auto& slot) { return slot.has_value(); },
                                  [](auto& slot) { repair_insert(*slot); });
    if (track.instrument)
        repair_insert(*track.instrument);
    truncate_chars(track.name, kNameChars);
    truncate_chars(track.comments, kCommentChars);
    if (track.playlists.empty())
        track.playlists.push_back(Playlist{track.name, {}});
    if (track.active_playlist >= track.playlists.size())
        track.active_playlist = 0;
    for (Playlist& playlist : track.playlists)
        repair_playlist(playlist);
    for (AutomationLane& lane : track.automation)
        repair_lane(lane);
}

bool playlist_in_bounds(const Playlist& playlist) {
    return std::all_of(playlist.clips.begin(), playlist.clips.end(),
                       [](const Clip& c) { return c.positions_in_bounds(); });
}

bool lane_in_bounds(const AutomationLane& lane) {
    return std::all_of(lane.points.begin(), lane.points.end(),
                       [](const AutomationPoint& p) { return in_bounds(p.at); });
}

bool track_in_bounds(const Track& track) {
    return std::all_of(track.playlists.begin(), track.playlists.end(), playlist_in_bounds) &&
           std::all_of(track.automation.begin(), track.automation.end(), lane_in_bounds);
}

// The same track as `track` in `earlier`, where the latter held it at place
// `i`, a place either side (a track moved, inserted or removed before it shifts
// it by one) or elsewhere (looked up by its id); null when it held none.
const Track* same_track_before(const Track& track, const Session& earlier, std::size_t i) {
    for (std::size_t at : {i, i + 1, i - 1})
        if (at < earlier.tracks.size() && earlier.tracks[at].id == track.id)
            return &earlier.tracks[at];
    return earlier.find_track(track.id);
}

// A track changed since `earlier`: only the playlists and lanes it does not
// share with the same track in `earlier` are looked at, since what it shares
// was in bounds already; so a change to a track's mixer reads none of its clips.
bool changed_track_in_bounds(const Track& track, const Session& earlier, std::size_t i) {
    const Track* before = same_track_before(track, earlier, i);
    if (before == nullptr)
        return track_in_bounds(track);
    // A track copied for a change that left its playlists and lanes whole.
    if (before == &track ||
        (track.playlists.shares_all(before->playlists) && track.automation.shares_all(before->automation)))
        return true;
    bool in = true;
    track.playlists.for_each_not_in(
        before->playlists, [&](std::size_t k) { in = in && playlist_in_bounds(track.playlists[k]); });
    track.automation.for_each_not_in(before->automation,
                                     [&](std::size_t k) { in = in && lane_in_bounds(track.automation[k]); });
    return in;
}

template <class F> void for_each_clip(const Session& s, F&& f) {
    for (const Track& t : s.tracks)
        for (const Playlist& p : t.playlists)
            for (const Clip& c : p.clips)
                f(c);
}

std::optional<Id> max_id(const Session& s) {
    std::optional<Id> best;
    auto see = [&](Id id) { best = best ? std::max(*best, id) : id; };
    for (const Track& t : s.tracks)
        see(t.id);
    for_each_clip(s, [&](const Clip& c) { see(c.id); });
    for (const Source& x : s.sources)
        see(x.id);
    for (const auto& [id, name] : s.auto_names)
        see(id);
    for (const VideoSource& x : s.videos)
        see(x.id);
    for (const Bus& x : s.busses)
        see(x.id);
    for (const MemoryLocation& x : s.markers)
        see(x.id);
    for (const Group& x : s.groups)
        see(x.id);
    return best;
}

// The first id that a kind holds twice, in list order.
template <class Ids> std::optional<Id> first_repeat(Ids&& each) {
    std::unordered_set<Id> seen;
    std::optional<Id> repeat;
    each([&](Id id) {
        if (!repeat && !seen.insert(id).second)
            repeat = id;
    });
    return repeat;
}

std::optional<std::string> duplicate_ids(const Session& s) {
    auto check = [](std::string_view kind, auto&& each) -> std::optional<std::string> {
        if (auto id = first_repeat(each))
            return fmt::format("duplicate {} id {}", kind, *id);
        return std::nullopt;
    };
    auto list = [](const auto& records) {
        return [&records](auto&& f) {
            for (const auto& r : records)
                f(r.id);
        };
    };
    if (auto e = check("track", list(s.tracks)))
        return e;
    if (auto e = check("clip", [&](auto&& f) { for_each_clip(s, [&](const Clip& c) { f(c.id); }); }))
        return e;
    if (auto e = check("source", list(s.sources)))
        return e;
    if (auto e = check("video", list(s.videos)))
        return e;
    if (auto e = check("bus", list(s.busses)))
        return e;
    if (auto e = check("marker", list(s.markers)))
        return e;
    return check("group", list(s.groups));
}

// What loading does to a session once it has been read; `ids_checked` when
// its ids were already found to be distinct (IdTally).
Result<Session, LoadError> settle_read(Session s, bool ids_checked = false) {
    s.normalize();
    if (s.next_id == kLastId)
        return err(LoadError::invalid("the session id space is exhausted"));
    if (!ids_checked)
        if (auto e = duplicate_ids(s))
            return err(LoadError::invalid(std::move(*e)));
    return s;
}

// The ids of a session that is only checked, record by record, as the checks
// after its repair (settle_read) will see them once it is held: the largest
// id, the id counter, and per kind the first id held twice in list order.
//
// A tally may take only a part of the ids (Part: those whose mixed bits leave
// `value` divided by `count`), each first repeat with where it stands in the
// lists; the first repeat of a kind among all its ids is the earliest of the
// parts' (merge()).
// Past `most` ids held it gives up (gave_up()) and holds none; offered()
// counts the ids it would have held whole.
//
// A tally of all the ids may also write them down as they come, each kind's
// in its order and each id as its difference from the one before (a byte or
// two for ids that follow one another), within `logged` bytes: it then holds
// a quarter of `most` ids at most, and once it gives up finds the first
// repeats from what it wrote (settle_from_log()) instead of the session being
// read again. Clips are written down as they are read, with their playlist
// and start, so that a track of more clips than may be held is written down
// whole too; a clip list given again is written down as the clips it voids.
class IdTally final : public IdSink {
public:
    // splitmix64's finaliser: ids that follow one another are spread over
    // the parts.
    static std::uint64_t spread(Id id) {
        std::uint64_t z = id;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    struct Part {
        std::uint64_t count;
        std::uint64_t value;

        bool holds(Id id) const { return count <= 1 || spread(id) % count == value; }
        // The two halves of this part.
        std::array<Part, 2> halves() const {
            return {Part{2 * count, value}, Part{2 * count, value + count}};
        }
    };

    // Any `most` holds all a part of a few ids needs.
    explicit IdTally(std::size_t most = std::numeric_limits<std::size_t>::max(), Part part = Part{1, 0},
                     std::size_t logged = 0)
        : most_(std::max<std::size_t>(most, 256)), part_(part), log_left_(part.count <= 1 ? logged : 0),
          logging_(log_left_ > 0) {}

    void track_begin() override {
        clips_.clear();
        track_playlists_ = playlists_ + 1;
    }
    void playlists_given() override {
        clips_.clear();
        void_clips_from(track_playlists_);
    }
    void playlist_begin() override { ++playlists_; }
    void clips_given() override {
        while (!clips_.empty() && std::get<0>(clips_.back()) == playlists_)
            clips_.pop_back();
        void_clips_from(playlists_);
    }
    void clip(Id id, Samples start, Samples length) override {
        see(id);
        ++offered_;
        // The repair drops a clip shorter than a sample and orders the rest
        // by their start (clamped) and id.
        if (length < 1 || kinds_[kClips].repeat)
            return;
        const Place at{playlists_, clamp_position(start), id};
        if (logging_)
            write_down_clip(at);
        if (!part_.holds(id) || gave_up_)
            return;
        clips_.push_back(at);
        if (held() > most_)
            thin_clips();
    }
    void track_end(Id id) override {
        add(kTracks, id, {tracks_++, 0, 0});
        // Taken first: a tally that gives up on the way lets go of them.
        std::deque<Place> clips = std::move(clips_);
        clips_.clear();
        std::sort(clips.begin(), clips.end());
        for (const Place& clip : clips)
            add(kClips, std::get<2>(clip), clip);
    }
    void record(Kind kind, Id id) override {
        const std::size_t k = kSources + static_cast<std::size_t>(kind);
        add(k, id, {kinds_[k].count++, 0, 0});
    }

    void auto_name(Id id) override { see(id); }
    void take_next_id(const Session& s) { next_id_ = s.next_id; }

    bool gave_up() const { return gave_up_; }
    std::size_t offered() const { return offered_; }
    // Every id was written down (see settle_from_log()).
    bool logged() const { return logging_; }

    // Finds each kind's first repeat from the ids written down, up to the
    // first kind that holds one (the only one refusal() reports), taking at
    // most about `part_ids` ids at a time: a kind of more is gone through
    // once for each part of its ids.
    void settle_from_log(std::size_t part_ids) {
        for (std::size_t k = 0; k < kKinds && logging_; ++k) {
            Ids& ids = kinds_[k];
            if (!ids.repeat)
                ids.repeat =
                    k == kClips ? first_logged_clip_repeat(clip_log_, std::max<std::size_t>(part_ids / 8, 64))
                                : first_logged_repeat(log_[k], std::max<std::size_t>(part_ids, 64));
            if (ids.repeat)
                break;
        }
    }

    // Takes the ids another part of the same session found.
    void merge(const IdTally& other) {
        top_ = other.top_;
        next_id_ = other.next_id_;
        for (std::size_t k = 0; k < kKinds; ++k) {
            const Ids& theirs = other.kinds_[k];
            Ids& ours = kinds_[k];
            if (theirs.repeat && (!ours.repeat || theirs.repeat_at < ours.repeat_at)) {
                ours.repeat = theirs.repeat;
                ours.repeat_at = theirs.repeat_at;
            }
        }
    }

    // The refusal settle_read would give the session, if any.
    std::optional<std::string> refusal() const {
        const Id next =
            top_ ? std::max(next_id_, *top_ == kLastId ? kLastId : *top_ + 1) : std::max<Id>(next_id_, 1);
        if (next == kLastId)
            return "the session id space is exhausted";
        static constexpr std::array<std::string_view, kKinds> names = {"track", "clip",   "source", "video",
                                                                       "bus",   "marker", "group"};
        for (std::size_t k = 0; k < kKinds; ++k)
            if (kinds_[k].repeat)
                return fmt::format("duplicate {} id {}", names[k], *kinds_[k].repeat);
        return std::nullopt;
    }

private:
    // In the order in which duplicates are looked for; sources to groups in
    // the order of IdSink::Kind.
    static constexpr std::size_t kTracks = 0;
    static constexpr std::size_t kClips = 1;
    static constexpr std::size_t kSources = 2;
    static constexpr std::size_t kKinds = 7;

    // Where an id stands in its kind's list: its record's place, or a clip's
    // playlist (counted over the whole session), start and id.
    using Place = std::tuple<std::uint64_t, Samples, Id>;

    struct Ids {
        std::unordered_set<Id> seen; // emptied once a repeat is found
        std::optional<Id> repeat;
        Place repeat_at{};
        std::uint64_t count = 0;
    };

    // A kind's ids in list order, as unsigned LEB128 numbers of the zigzag
    // of each one's difference from the one before.
    struct Log {
        std::vector<unsigned char> bytes;
        Id last = 0;
        std::uint64_t count = 0;

        template <class F> void each(F&& f) const {
            Id id = 0;
            std::uint64_t z = 0;
            unsigned shift = 0;
            for (const unsigned char b : bytes) {
                z |= std::uint64_t{b & 0x7fu} << shift;
                shift += 7;
                if (b & 0x80u)
                    continue;
                id += unzigzag(z);
                z = 0;
                shift = 0;
                if (!f(id))
                    return;
            }
        }
    };

    // The clips in the order they were read, each by its playlist's, its
    // start's and its id's differences from the clip before: one byte where
    // the playlist is the same and the start and id (zigzagged) below 16 and
    // 8, as in a track of clips that follow one another; else a byte with
    // its high bit set and then the three as such numbers. And the clip
    // lists given again, each voiding the clips written before
    // it from a playlist on (those of the playlist, or of the track, whose
    // list was given again).
    struct ClipLog {
        struct Void {
            std::uint64_t before = 0; // the clips written down before it
            std::uint64_t from = 0;   // the first playlist it voids
        };
        std::vector<unsigned char> bytes;
        std::vector<Void> voids;
        Place last{};
        std::uint64_t count = 0;

        // f(place) for each clip that no later list voids, in the order read.
        template <class F> void each(F&& f) const {
            // The least playlist voided by the voids from each one on.
            std::vector<std::uint64_t> least(voids.size() + 1, std::numeric_limits<std::uint64_t>::max());
            for (std::size_t k = voids.size(); k-- > 0;)
                least[k] = std::min(least[k + 1], voids[k].from);
            std::size_t next_void = 0;
            std::uint64_t at = 0;
            Place p{};
            std::size_t i = 0;
            auto number = [&] {
                std::uint64_t z = 0;
                for (unsigned shift = 0;; shift += 7) {
                    const unsigned char b = bytes[i++];
                    z |= std::uint64_t{b & 0x7fu} << shift;
                    if (!(b & 0x80u))
                        return z;
                }
            };
            while (i < bytes.size()) {
                const unsigned char b = bytes[i++];
                std::uint64_t list = 0;
                std::uint64_t start = b >> 3;
                std::uint64_t id = b & 7u;
                if (b & 0x80u) {
                    list = number();
                    start = number();
                    id = number();
                }
                std::get<0>(p) += list;
                std::get<1>(p) =
                    static_cast<Samples>(static_cast<std::uint64_t>(std::get<1>(p)) + unzigzag(start));
                std::get<2>(p) += unzigzag(id);
                while (next_void < voids.size() && voids[next_void].before <= at)
                    ++next_void;
                ++at;
                if (std::get<0>(p) < least[next_void] && !f(p))
                    return;
            }
        }
    };

    static std::uint64_t zigzag(std::uint64_t d) {
        return (d << 1) ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(d) >> 63);
    }
    static std::uint64_t unzigzag(std::uint64_t z) { return (z >> 1) ^ (~(z & 1) + 1); }

    // False once the log would grow past what it may take (it is then lost).
    bool put_byte(std::vector<unsigned char>& bytes, unsigned char b) {
        if (log_left_ == 0) {
            lose_log();
            return false;
        }
        --log_left_;
        bytes.push_back(b);
        return true;
    }
    bool put(std::vector<unsigned char>& bytes, std::uint64_t z) {
        do {
            const auto b = static_cast<unsigned char>(z & 0x7fu);
            z >>= 7;
            if (!put_byte(bytes, static_cast<unsigned char>(b | (z ? 0x80u : 0u))))
                return false;
        } while (z);
        return true;
    }

    void write_down(std::size_t kind, Id id) {
        Log& log = log_[kind];
        const std::uint64_t d = id - log.last;
        log.last = id;
        ++log.count;
        put(log.bytes, zigzag(d));
    }
    void write_down_clip(const Place& at) {
        ClipLog& log = clip_log_;
        const Place before = log.last;
        log.last = at;
        ++log.count;
        const std::uint64_t list = std::get<0>(at) - std::get<0>(before);
        const std::uint64_t start = zigzag(static_cast<std::uint64_t>(std::get<1>(at)) -
                                           static_cast<std::uint64_t>(std::get<1>(before)));
        const std::uint64_t id = zigzag(std::get<2>(at) - std::get<2>(before));
        if (list == 0 && start < 16 && id < 8) {
            (void)put_byte(log.bytes, static_cast<unsigned char>(start << 3 | id));
            return;
        }
        (void)(put_byte(log.bytes, 0x80) && put(log.bytes, list) && put(log.bytes, start) &&
               put(log.bytes, id));
    }
    // The clips written down from playlist `from` on are given again: voided.
    void void_clips_from(std::uint64_t from) {
        ClipLog& log = clip_log_;
        if (!logging_ || log.count == 0 || std::get<0>(log.last) < from)
            return;
        // A void from an earlier playlist on takes in every void from there
        // on before it: one list given again and again is one void.
        while (!log.voids.empty() && log.voids.back().from >= from) {
            log.voids.pop_back();
            log_left_ += sizeof(ClipLog::Void);
        }
        // One from a playlist before it, with no clip written since, takes it in.
        if (!log.voids.empty() && log.voids.back().before == log.count)
            return;
        if (log_left_ < sizeof(ClipLog::Void))
            return lose_log();
        log_left_ -= sizeof(ClipLog::Void);
        log.voids.push_back({log.count, from});
    }
    void lose_log() {
        logging_ = false;
        for (Log& log : log_)
            log = Log{};
        clip_log_ = ClipLog{};
        if (gave_up_)
            clips_ = {};
    }

    // The id of a kind's first element whose id an earlier one has, from the
    // ids written down: in parts of the ids, each part's first repeat
    // found in one pass over them in order, the earliest of all kept.
    static std::optional<Id> first_logged_repeat(const Log& log, std::size_t part_ids) {
        const std::uint64_t parts = log.count / part_ids + 1;
        // Open addressing over the spread ids, at most three quarters full;
        // 0 marks an empty slot, so the id whose spread is 0 is noted apart.
        auto home = [](std::uint64_t z, std::size_t size) {
            return static_cast<std::size_t>(
                (static_cast<unsigned __int128>(z * 0x9E3779B97F4A7C15ULL) * size) >> 64);
        };
        auto insert = [&](std::vector<std::uint64_t>& table, std::uint64_t z) {
            std::size_t i = home(z, table.size());
            while (table[i] != 0 && table[i] != z)
                if (++i == table.size())
                    i = 0;
            const bool fresh = table[i] == 0;
            table[i] = z;
            return fresh;
        };
        const std::size_t slots = static_cast<std::size_t>(log.count / parts) * 3 / 2 + 64;
        std::vector<std::uint64_t> table;
        std::optional<Id> first;
        std::uint64_t first_at = log.count;
        for (std::uint64_t part = 0; part < parts; ++part) {
            table.assign(slots, 0);
            std::size_t used = 0;
            bool zero = false;
            std::uint64_t at = 0;
            log.each([&](Id id) {
                const std::uint64_t here = at++;
                if (here >= first_at)
                    return false;
                const std::uint64_t z = spread(id);
                if (z % parts != part)
                    return true;
                bool fresh = true;
                if (z == 0) {
                    fresh = !zero;
                    zero = true;
                } else {
                    if (4 * (used + 1) > 3 * table.size()) {
                        std::vector<std::uint64_t> larger(2 * table.size(), 0);
                        for (const std::uint64_t old : table)
                            if (old != 0)
                                insert(larger, old);
                        table = std::move(larger);
                    }
                    fresh = insert(table, z);
                    used += fresh ? 1 : 0;
                }
                if (fresh)
                    return true;
                first = id;
                first_at = here;
                return false;
            });
        }
        return first;
    }

    // The id of the first clip, in the order the repair leaves them in, whose
    // id an earlier clip has, from the clips written down in the order read:
    // in parts of the ids, each part's ids with the two places that come
    // first of each, the first repeat being the least second place of all.
    static std::optional<Id> first_logged_clip_repeat(const ClipLog& log, std::size_t part_ids) {
        const std::uint64_t parts = log.count / part_ids + 1;
        // Open addressing over the spread ids, at most three quarters full;
        // playlists are counted from 1, so a slot whose first playlist is 0
        // is empty, and a second one of 0 not yet met.
        constexpr std::uint64_t kNone = 0;
        struct Slot {
            Id id;
            std::uint64_t first_list;
            Samples first_start;
            std::uint64_t second_list;
            Samples second_start;
        };
        auto home = [](std::uint64_t z, std::size_t size) {
            return static_cast<std::size_t>(
                (static_cast<unsigned __int128>(z * 0x9E3779B97F4A7C15ULL) * size) >> 64);
        };
        auto find = [&](json::ZeroedSlots<Slot>& table, Id id) -> Slot& {
            std::size_t i = home(spread(id), table.size());
            while (table[i].first_list != kNone && table[i].id != id)
                if (++i == table.size())
                    i = 0;
            return table[i];
        };
        const std::size_t slots = static_cast<std::size_t>(log.count / parts) * 3 / 2 + 64;
        json::ZeroedSlots<Slot> table;
        std::optional<Place> first;
        for (std::uint64_t part = 0; part < parts; ++part) {
            table = json::ZeroedSlots<Slot>(slots);
            std::size_t used = 0;
            log.each([&](const Place& at) {
                // Neither place of an id past the least repeat so far can come before it.
                if ((first && at >= *first) || spread(std::get<2>(at)) % parts != part)
                    return true;
                if (4 * (used + 1) > 3 * table.size()) {
                    json::ZeroedSlots<Slot> larger(2 * table.size());
                    for (std::size_t k = 0; k < table.size(); ++k)
                        if (table[k].first_list != kNone)
                            find(larger, table[k].id) = table[k];
                    table = std::move(larger);
                }
                const auto [list, start, id] = at;
                Slot& s = find(table, id);
                if (s.first_list == kNone) {
                    s = Slot{id, list, start, kNone, 0};
                    ++used;
                    return true;
                }
                Place second = at;
                if (at < Place{s.first_list, s.first_start, id}) {
                    second = Place{s.first_list, s.first_start, id};
                    s.first_list = list;
                    s.first_start = start;
                }
                if (s.second_list == kNone || second < Place{s.second_list, s.second_start, id}) {
                    s.second_list = std::get<0>(second);
                    s.second_start = std::get<1>(second);
                }
                return true;
            });
            for (std::size_t k = 0; k < table.size(); ++k)
                if (const Slot& s = table[k]; s.first_list != kNone && s.second_list != kNone) {
                    const Place second{s.second_list, s.second_start, s.id};
                    if (!first || second < *first)
                        first = second;
                }
        }
        if (!first)
            return std::nullopt;
        return std::get<2>(*first);
    }

    void see(Id id) { top_ = top_ ? std::max(*top_, id) : id; }
    // A clip waiting for its track's end counts twice (a place of 24 bytes).
    std::size_t held() const { return 2 * clips_.size() + seen_; }
    // The ids held are let go of (the clips' were written down as read).
    void give_up() {
        gave_up_ = true;
        clips_ = {};
        for (Ids& ids : kinds_)
            ids.seen = {};
        seen_ = 0;
        // What they held was many small pieces of the heap, which the log
        // and its tallies, in pages of their own, would not take again.
        json::give_back_freed();
    }
    // A track's clips beyond what may be held: of each id, only the two that
    // come first in the track can be the first one held twice.
    void thin_clips() {
        auto by_id = [](const Place& a, const Place& b) {
            return std::tie(std::get<2>(a), a) < std::tie(std::get<2>(b), b);
        };
        std::sort(clips_.begin(), clips_.end(), by_id);
        std::size_t kept = 0;
        for (std::size_t k = 0; k < clips_.size(); ++k)
            if (k < 2 || std::get<2>(clips_[k]) != std::get<2>(clips_[k - 2]))
                clips_[kept++] = clips_[k];
        clips_.resize(kept);
        std::sort(clips_.begin(), clips_.end());
        if (held() > most_ / 2)
            give_up();
    }
    void add(std::size_t kind, Id id, Place at) {
        see(id);
        ++offered_;
        Ids& ids = kinds_[kind];
        if (ids.repeat)
            return;
        if (logging_ && kind != kClips)
            write_down(kind, id);
        if (gave_up_ || !part_.holds(id))
            return;
        // A clip's id counts twice, as its place was held too.
        const std::size_t weight = kind == kClips ? 2 : 1;
        if (ids.seen.count(id)) {
            ids.repeat = id;
            ids.repeat_at = at;
            seen_ -= ids.seen.size() * weight;
            ids.seen = {};
            return;
        }
        // While the ids are written down, a quarter of them are held at
        // most: the rest are found again in what was written.
        if (held() + weight > most_ || (logging_ && seen_ + weight > most_ / 4)) {
            give_up();
            return;
        }
        ids.seen.insert(id);
        seen_ += weight;
    }

    // The clips of the track being read (in blocks: no copy as it grows).
    std::deque<Place> clips_;
    // The playlists begun, over the whole session.
    std::uint64_t playlists_ = 0;
    std::uint64_t tracks_ = 0;
    std::optional<Id> top_;
    Id next_id_ = 1;
    std::array<Ids, kKinds> kinds_;
    std::size_t most_;
    Part part_;
    std::size_t seen_ = 0;
    std::size_t offered_ = 0;
    bool gave_up_ = false;
    std::array<Log, kKinds> log_; // but the clips'
    ClipLog clip_log_;
    // The first playlist of the track being read.
    std::uint64_t track_playlists_ = 1;
    std::size_t log_left_; // the bytes the log may still take
    bool logging_;
};

SessionFileError load_failure(LoadError e) {
    SessionFileError out;
    out.kind = SessionFileError::Kind::Load;
    out.load = std::move(e);
    return out;
}

// A session file's bytes from an open descriptor, at most `limit` of them.
class FileSource final : public json::PieceSource {
public:
    FileSource(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) {}

    std::optional<std::size_t> read(std::uint64_t offset, char* to, std::size_t n) override {
        // At the limit, one more byte tells a file that is too large.
        const bool probe = offset >= limit_;
        if (!probe)
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, limit_ - offset));
        else
            n = 1;
        for (;;) {
            const ssize_t got = ::pread(fd_, to, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error_ = InputFileError{InputFileErrorKind::Read, errno, 0};
                return std::nullopt;
            }
            if (probe && got > 0) {
                error_ = InputFileError{InputFileErrorKind::TooLarge, 0, limit_};
                return std::nullopt;
            }
            return static_cast<std::size_t>(got);
        }
    }

    const InputFileError& error() const { return error_; }

private:
    int fd_;
    std::uint64_t limit_;
    InputFileError error_;
};

// The longest top-level key the reader compares; a longer one is none of the session's.
constexpr std::size_t kLongestKey = 32;

// A reading that stopped without a fault of the document: the source's own
// failure, or ill-formed UTF-8.
SessionFileError stop_of(const json::PieceParser& p, const json::PieceSource& source) {
    SessionFileError out;
    if (const auto& fault = p.utf8_fault()) {
        out.kind = SessionFileError::Kind::Utf8;
        out.index = fault->index;
        out.length = fault->length;
        return out;
    }
    out.kind = SessionFileError::Kind::Input;
    if (const auto* file = dynamic_cast<const FileSource*>(&source))
        out.input = file->error();
    return out;
}

SessionFileError fault_of(const json::PieceParser& p, const json::PieceSource& source) {
    if (p.stopped())
        return stop_of(p, source);
    return load_failure(LoadError::not_a_session(p.error().message()));
}

Result<Session, SessionFileError> read_in_pieces(json::PieceSource& source, std::size_t piece,
                                                 bool check_utf8, std::uint64_t held_limit,
                                                 std::size_t kept_failures, std::size_t tallied_ids) {
    const auto& entries = session_entries();
    auto find = [&](std::string_view key) -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < entries.size(); ++k)
            if (entries[k].name == key)
                return k;
        return std::nullopt;
    };

    // First reading: the whole document is checked, nothing of it is held
    // but where the last value of each of the session's keys starts and the
    // format version.
    std::vector<std::optional<std::uint64_t>> at(entries.size());
    std::vector<std::uint64_t> length(entries.size());
    bool is_object = false;
    std::optional<std::uint64_t> version;
    {
        json::PieceParser p(source, 0, piece, check_utf8);
        bool ok = false;
        if (p.peek() == '{') {
            is_object = true;
            ok = p.object(json::kRecursionLimit, kLongestKey,
                          [&](std::string_view key, bool whole, int depth) {
                              const auto k = whole ? find(key) : std::nullopt;
                              if (!k)
                                  return p.value(nullptr, depth);
                              const auto first = p.peek();
                              at[*k] = p.offset();
                              auto ended = [&] {
                                  length[*k] = p.offset() - *at[*k];
                                  return true;
                              };
                              if (entries[*k].name != "format_version")
                                  return p.value(nullptr, depth) && ended();
                              version.reset();
                              if (!first || *first < '0' || *first > '9')
                                  return p.value(nullptr, depth) && ended();
                              json::Value v;
                              if (!p.value(&v, depth))
                                  return false;
                              if (v.is_number_unsigned())
                                  version = v.get<std::uint64_t>();
                              return ended();
                          });
        } else {
            ok = p.value(nullptr, json::kRecursionLimit);
        }
        if (ok)
            ok = p.end();
        if (!ok && !p.stopped())
            p.drain(); // ill-formed UTF-8 after the fault still comes first
        if (p.stopped())
            return err(stop_of(p, source));
        if (!ok)
            return err(load_failure(LoadError::not_a_session(p.error().message())));
    }
    if (!is_object || !version)
        return err(load_failure(LoadError::not_a_session("missing format_version")));
    if (*version >= 2)
        return err(load_failure(LoadError::version_too_new(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(*version, std::numeric_limits<std::uint32_t>::max())))));

    // The keys given, in the byte order of their names: the order in which
    // the session record reads them, so the first failure met is the one
    // reported.
    std::vector<std::size_t> given;
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (at[k])
            given.push_back(k);
    std::sort(given.begin(), given.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].name < entries[b].name; });
    // The first key neither given nor with a default, refused once the given
    // ones have been read.
    std::optional<std::size_t> missing;
    for (std::size_t k = 0; k < entries.size() && !missing; ++k)
        if (!at[k] && !entries[k].has_default && !entries[k].optional)
            missing = k;

    // The bytes of the values given: more than `held_limit` are checked first.
    std::uint64_t text = 0;
    for (std::size_t k : given)
        text += length[k];
    const bool checked = missing || text > held_limit;

    // Reads the values of the keys given into `s`, or only checks them
    // (`tally` given, which takes their ids): then no long string is held
    // whole, and no record is kept.
    auto read_values = [&](Session& s, IdTally* tally) -> std::optional<SessionFileError> {
        const int depth = json::kRecursionLimit - 1; // inside the top-level object
        for (std::size_t k : given) {
            const SessionEntry& entry = entries[k];
            json::PieceParser p(source, *at[k], piece, false);
            p.expect(length[k]);
            json::Puller u(p);
            // The id counter is held to be checked.
            const bool held = !tally || entry.name == "next_id";
            u.kept_failures = kept_failures;
            u.known_good = !tally && checked;
            if (tally) {
                p.summarise_strings();
                u.ids = tally;
            }
            const json::Pulled r = entry.pull(u, depth, held ? &s : nullptr);
            if (r == json::Pulled::Fault)
                return fault_of(p, source);
            if (r == json::Pulled::Refused)
                return load_failure(LoadError::not_a_session(u.error.message()));
            if (tally && held) {
                tally->take_next_id(s);
                s = Session{};
            }
        }
        return std::nullopt;
    };

    // A session refused whatever its values, or one whose values are too long
    // to be held before it is known to load, is first only checked, so that
    // no refusal holds it: its ids too, which the checks after the repair
    // look at.
    if (checked) {
        Session scratch{};
        // The ids are written down as well: a tally that gives up finds the
        // first repeats from what it wrote, unless that grew too long.
        IdTally tally(tallied_ids, IdTally::Part{1, 0}, tallied_ids * kLoggedIdBytes);
        if (auto failed = read_values(scratch, &tally))
            return err(std::move(*failed));
        if (missing)
            return err(load_failure(
                LoadError::not_a_session(json::ReadError::missing_field(entries[*missing].name).message())));
        std::optional<std::string> refusal;
        if (!tally.gave_up()) {
            refusal = tally.refusal();
        } else if (tally.logged()) {
            tally.settle_from_log(tallied_ids);
            refusal = tally.refusal();
        } else {
            // Tallied again in parts of the ids, one reading each; a part
            // that would hold more is read again in halves.
            // A clip is offered twice and held as four; a part holds at most
            // half of what the first tally held.
            const std::size_t part_ids = std::max<std::size_t>(tallied_ids / 2, 1);
            const std::uint64_t count = tally.offered() / std::max<std::size_t>(part_ids / 2, 1) + 1;
            std::vector<IdTally::Part> parts;
            for (std::uint64_t v = count; v-- > 0;)
                parts.push_back({count, v});
            IdTally all;
            while (!parts.empty()) {
                const IdTally::Part part = parts.back();
                parts.pop_back();
                IdTally one(part_ids, part);
                if (auto failed = read_values(scratch, &one))
                    return err(std::move(*failed));
                if (one.gave_up() && part.count < (std::uint64_t{1} << 62)) {
                    for (const IdTally::Part& half : part.halves())
                        parts.push_back(half);
                    continue;
                }
                all.merge(one);
            }
            refusal = all.refusal();
        }
        if (refusal)
            return err(load_failure(LoadError::invalid(std::move(*refusal))));
    }
    Session s{};
    if (auto failed = read_values(s, nullptr))
        return err(std::move(*failed));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (at[k] || !entries[k].optional || entries[k].has_default)
            continue;
        auto r = entries[k].read(s, json::Value(nullptr));
        if (!r)
            return err(load_failure(LoadError::not_a_session(r.error().message())));
    }
    auto settled = settle_read(std::move(s), checked);
    if (!settled)
        return err(load_failure(std::move(settled).error()));
    return std::move(*settled);
}

} // namespace

Result<Session, SessionFileError> read_session_file(int fd, std::uint64_t limit) {
    // Refused by its stated size before any of it is read.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        SessionFileError e;
        e.kind = SessionFileError::Kind::Input;
        e.input = InputFileError{InputFileErrorKind::Read, errno, 0};
        return err(std::move(e));
    }
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) {
        SessionFileError e;
        e.kind = SessionFileError::Kind::Input;
        e.input = InputFileError{InputFileErrorKind::TooLarge, 0, limit};
        return err(std::move(e));
    }
    FileSource source(fd, limit);
    return read_in_pieces(source, kSessionPiece, true, kHeldText, kKeptFailures, kTalliedIds);
}

Result<Session, SessionFileError> read_session_text(std::string_view text, std::size_t piece, bool check_utf8,
                                                    std::uint64_t held_limit, std::size_t kept_failures,
                                                    std::size_t tallied_ids, std::uint64_t* bytes_read) {
    json::TextSource source(text);
    auto read = read_in_pieces(source, piece, check_utf8, held_limit, kept_failures, tallied_ids);
    if (bytes_read)
        *bytes_read = source.bytes_read();
    return read;
}

LoadError LoadError::not_a_session(std::string text) {
    return LoadError{Kind::NotASession, std::move(text), 0};
}

LoadError LoadError::version_too_new(std::uint32_t version) {
    return LoadError{Kind::VersionTooNew, {}, version};
}

LoadError LoadError::invalid(std::string text) {
    return LoadError{Kind::Invalid, std::move(text), 0};
}

std::string LoadError::message() const {
    switch (kind) {
    case Kind::NotASession:
        return fmt::format("not a Velmora session: {}", text);
    case Kind::VersionTooNew:
        return fmt::format("session file version {} is newer than this Velmora supports", version);
    case Kind::Invalid:
        break;
    }
    return text;
}

std::string Session::to_json() const {
    json::PrettyWriter w;
    write_session(w, *this);
    return w.take();
}

Result<Session, LoadError> Session::from_json(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed)
        return err(LoadError::not_a_session(parsed.error().message()));
    const json::Value& doc = *parsed;
    const json::Value* version = nullptr;
    if (doc.is_object()) {
        auto it = doc.find("format_version");
        if (it != doc.end() && it->is_number_unsigned())
            version = &*it;
    }
    if (!version)
        return err(LoadError::not_a_session("missing format_version"));
    const std::uint64_t v = version->get<std::uint64_t>();
    if (v >= 2)
        return err(LoadError::version_too_new(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()))));

    auto read = read_session(doc);
    if (!read)
        return err(LoadError::not_a_session(read.error().message()));
    return settle_read(std::move(*read));
}

void Session::normalize() {
    // The id counter lies above every id held; when the largest id is the
    // last value the counter stays there and loading refuses the session.
    if (auto top = max_id(*this))
        next_id = std::max(next_id, *top == kLastId ? kLastId : *top + 1);
    else
        next_id = std::max<Id>(next_id, 1);

    truncate_chars(name, kNameChars);
    truncate_chars(comments, kCommentChars);

    for (Track& track : tracks)
        repair_track(track);
    tracks.settle();

    for (MemoryLocation& m : markers)
        repair_marker(m);

    for (auto& key_signature : key_signatures)
        repair_key_signature(key_signature);

    for (auto& [id, sequence] : midi_originals.mut())
        sequence.clamp_positions();

    clamp_edit_positions(*this);
    if (!std::isfinite(edit.zoom.waveform_zoom))
        edit.zoom.waveform_zoom = kFallbackWaveformZoom;

    for (VideoSource& v : videos) {
        // -0.0 is not below zero and stays.
        if (!std::isfinite(v.frame_rate) || v.frame_rate < 0.0)
            v.frame_rate = 0.0;
        if (!std::isfinite(v.duration) || v.duration < 0.0)
            v.duration = 0.0;
        truncate_chars(v.name, kNameChars);
    }

    for (Bus& b : busses)
        truncate_chars(b.name, kNameChars);
    for (OutputPath& o : outputs)
        truncate_chars(o.name, kNameChars);
    for (Group& g : groups)
        truncate_chars(g.name, kNameChars);
    for (Source& src : sources)
        truncate_chars(src.name, kNameChars);

    // The kept sequences and automatic names that no clip refers to go; the
    // clips' ids are gathered only where there are such entries to look up.
    std::vector<Id> clip_ids;
    std::vector<Id> named;
    const bool originals = !midi_originals.empty();
    const bool names = !auto_names.empty();
    if (originals || names)
        for_each_clip(*this, [&](const Clip& c) {
            if (originals)
                clip_ids.push_back(c.id);
            if (names && c.auto_name)
                named.push_back(*c.auto_name);
        });
    std::sort(clip_ids.begin(), clip_ids.end());
    std::sort(named.begin(), named.end());
    if (originals)
        std::erase_if(midi_originals.mut(), [&](const auto& e) {
            return !std::binary_search(clip_ids.begin(), clip_ids.end(), e.first);
        });
    if (names)
        std::erase_if(auto_names.mut(), [&](const auto& e) {
            return !std::binary_search(named.begin(), named.end(), e.first);
        });
    for (auto& [id, an] : auto_names.mut()) {
        truncate_chars(an.name, kAutoNameChars);
        const std::size_t used = text_chars(an.name);
        truncate_chars(an.suffix, kAutoNameChars - std::min(used, kAutoNameChars));
        an.zeros = std::min(an.zeros, kMaxZeros);
    }

    if (!(std::isfinite(edit.zoom.samples_per_px) && edit.zoom.samples_per_px > 0.0))
        edit.zoom.samples_per_px = kFallbackZoom;
    if (sample_rate < kMinRate || sample_rate > kMaxRate)
        sample_rate = kFallbackRate;

    repair_tempo(tempo);
}

bool Session::positions_beyond_bounds(const Session& earlier) const {
    bool beyond = false;
    const auto check = [&](std::size_t i) {
        beyond = beyond || !changed_track_in_bounds(tracks[i], earlier, i);
    };
    // A list of the same length is compared place by place (a track shifted
    // by a place is the same track; one found elsewhere is met again by its
    // id); one that grew or shrank, by contents.
    if (tracks.size() == earlier.tracks.size())
        tracks.for_each_unshared_near(earlier.tracks, check);
    else
        tracks.for_each_not_in_by(earlier.tracks, check, [&](const Track& t) {
            return earlier.tracks.index().find_id(earlier.tracks, t.id);
        });
    markers.for_each_not_in(earlier.markers,
                            [&](std::size_t i) { beyond = beyond || !marker_in_bounds(markers[i]); });
    return beyond || !other_positions_in_bounds(*this, earlier);
}

void Session::clamp_positions(const Session& earlier) {
    std::vector<std::size_t> out;
    std::as_const(tracks).for_each_not_in(earlier.tracks, [&](std::size_t i) {
        if (!track_in_bounds(std::as_const(tracks)[i]))
            out.push_back(i);
    });
    for (std::size_t i : out) {
        Track& track = tracks.write_now(i);
        for (std::size_t k = 0; k < track.playlists.size(); ++k)
            if (!playlist_in_bounds(std::as_const(track.playlists)[k]))
                repair_playlist(track.playlists[k]);
        for (std::size_t k = 0; k < track.automation.size(); ++k)
            if (!lane_in_bounds(std::as_const(track.automation)[k]))
                repair_lane(track.automation[k]);
    }
    out.clear();
    std::as_const(markers).for_each_not_in(earlier.markers, [&](std::size_t i) {
        if (!marker_in_bounds(std::as_const(markers)[i]))
            out.push_back(i);
    });
    for (std::size_t i : out)
        repair_marker(markers[i]);
    if (other_positions_in_bounds(*this, earlier))
        return;

    for (auto& key_signature : key_signatures)
        if (!in_bounds(key_signature.first))
            repair_key_signature(key_signature);
    if (!originals_in_bounds(*this, earlier))
        for (auto& [id, sequence] : midi_originals.mut())
            if (!sequence.positions_in_bounds())
                sequence.clamp_positions();
    clamp_edit_positions(*this);
    if (!tempo_in_bounds(tempo))
        repair_tempo(tempo);
}

} // namespace velmora::model
