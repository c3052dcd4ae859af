// Opening and saving session files: the version check, the repair of every
// value after reading, and the refusal of ids that cannot be trusted.

#include <velmora/model/session_file.h>

#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include "files/session_entries.h"
#include "files/session_readers.h"
#include "json/json_pieces.h"
#include "json/json_pull.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string_view>
#include <utility>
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
// The pieces a session file is read in. Their buffer is resident beside all
// that the session holds once read, and pieces of a quarter megabyte cost
// no more processor time than larger ones.
constexpr std::size_t kSessionPiece = std::size_t{1} << 18;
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
    lane.points.remove_if([](const AutomationPoint& p) { return !std::isfinite(p.value); });
    const AutoParam::Range r = lane.param.range();
    for (AutomationPoint& p : lane.points) {
        p.value = arith::clamp(p.value, r.lo, r.hi);
        p.at = clamp_position(p.at);
    }
    lane.points.stable_sort([](const AutomationPoint& a, const AutomationPoint& b) { return a.at < b.at; });
}

// The clips the repair of a playlist keeps (those of some length), and the
// place it gives each among them: by start, as the repair clamps it, then by
// id (Clip::sanitize, Playlist::sort_clips).
bool repair_keeps(const Clip& c) {
    return c.length >= 1;
}
std::pair<Samples, Id> repaired_place(const Clip& c) {
    return {clamp_position(c.start), c.id};
}

void repair_playlist(Playlist& playlist) {
    truncate_chars(playlist.name, kNameChars);
    playlist.clips.remove_if([](const Clip& c) { return !repair_keeps(c); });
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

// A lane changed since `before`, the same track earlier: only the points that
// its lane of the same parameter there does not share are looked at.
bool changed_lane_in_bounds(const AutomationLane& lane, const Track& before) {
    const AutomationLane* was = find_lane(before.automation, lane.param);
    if (was == nullptr)
        return lane_in_bounds(lane);
    bool in = true;
    lane.points.for_each_not_in(was->points, [&](std::size_t i) { in = in && in_bounds(lane.points[i].at); });
    return in;
}

// Playlist k of a track changed since `before`, the same track earlier: only
// the clips that its playlist k there does not hold are looked at.
bool changed_playlist_in_bounds(const Track& track, const Track& before, std::size_t k) {
    const Playlist& playlist = track.playlists[k];
    if (k >= before.playlists.size())
        return playlist_in_bounds(playlist);
    bool in = true;
    playlist.clips.for_each_not_in(before.playlists[k].clips, [&](std::size_t i) {
        in = in && playlist.clips[i].positions_in_bounds();
    });
    return in;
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
        before->playlists, [&](std::size_t k) { in = in && changed_playlist_in_bounds(track, *before, k); });
    track.automation.for_each_not_in(before->automation, [&](std::size_t k) {
        in = in && changed_lane_in_bounds(track.automation[k], *before);
    });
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

// The ids met of one kind: open addressing on the ids themselves, sized for
// all of them at once (10 to 20 bytes an id, beside the records that hold
// them: at most four slots in five taken), their slots chosen by a hash
// seeded afresh by each process, so that no ids can be picked to meet in one
// slot.
class IdSet {
public:
    explicit IdSet(std::size_t count)
        : slots_(std::bit_ceil(count + count / 4 + 1), kFree), mask_(slots_.size() - 1) {}

    // The slot an id's search starts from, asked of the memory ahead of its insert().
    std::size_t prefetch(Id id) const {
        const std::size_t i = slot(id);
        __builtin_prefetch(&slots_[i]);
        return i;
    }

    // False when the id was met before; `from` is its prefetch().
    bool insert(Id id, std::size_t from) {
        if (id == kFree)
            return !std::exchange(free_id_met_, true);
        for (std::size_t i = from;; i = (i + 1) & mask_) {
            if (slots_[i] == id)
                return false;
            if (slots_[i] == kFree) {
                slots_[i] = id;
                return true;
            }
        }
    }
    bool insert(Id id) { return insert(id, slot(id)); }

    bool contains(Id id) const {
        if (id == kFree)
            return free_id_met_;
        for (std::size_t i = slot(id);; i = (i + 1) & mask_) {
            if (slots_[i] == id)
                return true;
            if (slots_[i] == kFree)
                return false;
        }
    }

private:
    static constexpr Id kFree = 0;
    std::size_t slot(Id id) const { return static_cast<std::size_t>(mix_bits(id + seed())) & mask_; }
    static std::uint64_t seed() {
        static const std::uint64_t s = [] {
            std::random_device device;
            return (std::uint64_t{device()} << 32) ^ device();
        }();
        return s;
    }

    std::vector<Id> slots_;
    std::size_t mask_;
    bool free_id_met_ = false;
};

// Calls `again(id)` for each id met before, in list order, until it
// returns false; `count` ids at most. Each id's slot is asked for a few ids
// before it is inserted, so that the set's memory is not waited for id by id.
template <class Ids, class Again> void each_repeat(std::size_t count, Ids&& each, Again&& again) {
    IdSet seen(count);
    constexpr std::size_t kAhead = 16;
    std::array<std::pair<Id, std::size_t>, kAhead> pending{};
    std::size_t met = 0;
    bool going = true;
    auto insert = [&](const std::pair<Id, std::size_t>& p) {
        if (going && !seen.insert(p.first, p.second))
            going = again(p.first);
    };
    each([&](Id id) {
        auto& at = pending[met++ % kAhead];
        if (met > kAhead)
            insert(at);
        at = {id, seen.prefetch(id)};
    });
    for (std::size_t k = met > kAhead ? met - kAhead : 0; k < met; ++k)
        insert(pending[k % kAhead]);
}

// The first id that a kind holds twice, in list order.
template <class Ids> std::optional<Id> first_repeat(std::size_t count, Ids&& each) {
    std::optional<Id> repeat;
    each_repeat(count, each, [&](Id id) {
        repeat = id;
        return false;
    });
    return repeat;
}

// The first id met twice in list order among `n` ids, `id(k)` the k-th;
// `see` gets the largest of them, or all of them. Ids that rise from the
// first one on (as this program gives them out) are distinct without a set:
// a few ids after them are looked for among them by halving, and in a set
// of their own; more than a few, and all of them go into one set, unless the
// first id after those that rise is one of them: that id is then the first
// met twice, found with no set (so a list whose second id repeats its first
// costs no more than the same list with that id new).
template <class IdAt, class See> std::optional<Id> first_repeat_at(std::size_t n, IdAt&& id, See&& see) {
    std::size_t rising = n == 0 ? 0 : 1;
    while (rising < n && id(rising - 1) < id(rising))
        ++rising;
    auto among_rising = [&](Id x) {
        std::size_t lo = 0;
        std::size_t hi = rising;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (id(mid) < x)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < rising && id(lo) == x;
    };
    const std::size_t after = n - rising;
    std::optional<Id> repeat;
    if (after > rising / 8) {
        if (among_rising(id(rising))) {
            for (std::size_t k = 0; k < n; ++k)
                see(id(k));
            return id(rising);
        }
        each_repeat(
            n,
            [&](auto&& f) {
                for (std::size_t k = 0; k < n; ++k) {
                    see(id(k));
                    f(id(k));
                }
            },
            [&](Id x) {
                repeat = x;
                return false;
            });
        return repeat;
    }
    if (rising > 0)
        see(id(rising - 1));
    IdSet later(after);
    for (std::size_t k = rising; k < n; ++k) {
        const Id x = id(k);
        see(x);
        if (!repeat && (among_rising(x) || !later.insert(x)))
            repeat = x;
    }
    return repeat;
}

// The first clip id held twice (`see` gets every clip's id), in the order
// the repair of every playlist leaves the clips (repair_keeps,
// repaired_place). Which ids are held twice does not hang on that order, so
// it is only made for the clips of those ids, when there are any: among
// them, each playlist's keep the order they take among all its clips.
template <class See> std::optional<Id> repeated_clip(const Session& s, See&& see) {
    // The ids of the clips kept, every playlist's in turn, taken in one pass
    // over the clips, and put in order: the ids held twice are then side by
    // side, found with no set beside them.
    std::vector<const ClipList*> lists;
    std::size_t all = 0;
    for (const Track& t : s.tracks)
        for (const Playlist& p : t.playlists)
            if (!p.clips.empty()) {
                lists.push_back(&p.clips);
                all += p.clips.size();
            }
    std::vector<Id> ids;
    ids.reserve(all);
    for (const auto* list : lists)
        for (const Clip& c : *list) {
            see(c.id);
            if (repair_keeps(c))
                ids.push_back(c.id);
        }
    if (!std::is_sorted(ids.begin(), ids.end()))
        std::sort(ids.begin(), ids.end());
    // The ids held more than once, each once: no more than that many ids
    // go into a set before one of them is met again.
    std::size_t repeated = 0;
    for (std::size_t k = 1; k < ids.size(); ++k)
        if (ids[k] == ids[k - 1] && (repeated == 0 || ids[repeated - 1] != ids[k]))
            ids[repeated++] = ids[k];
    if (repeated == 0)
        return std::nullopt;
    IdSet twice(repeated);
    for (std::size_t k = 0; k < repeated; ++k)
        twice.insert(ids[k]);
    std::vector<Id>().swap(ids);
    return first_repeat(repeated, [&](auto&& f) {
        std::vector<std::pair<Samples, Id>> keys;
        for (const auto* clips : lists) {
            keys.clear();
            for (const Clip& c : *clips)
                if (repair_keeps(c) && twice.contains(c.id))
                    keys.push_back(repaired_place(c));
            std::sort(keys.begin(), keys.end());
            for (const auto& key : keys)
                f(key.second);
        }
    });
}

// The kinds of ids in the order their repeats are reported, and the
// session's key that holds each. Each kind is checked whole for the first id
// it holds twice (in list order; clips as repeated_clip takes them) and for
// its largest, and its check hangs on its own records alone: so a reading
// checks a kind as soon as its key's value is read, and lets go of the
// check's memory before it reads on.
constexpr std::array<std::string_view, 7> kIdKinds = {"track", "clip",   "source", "video",
                                                      "bus",   "marker", "group"};
constexpr std::array<std::string_view, 7> kIdKeys = {"tracks", "tracks",  "sources", "videos",
                                                     "busses", "markers", "groups"};
struct IdCheck {
    std::optional<Id> repeat;
    std::optional<Id> top;
};
using IdChecks = std::array<std::optional<IdCheck>, kIdKinds.size()>;

IdCheck check_ids(const Session& s, std::size_t kind) {
    IdCheck c;
    auto see = [&](Id id) { c.top = c.top ? std::max(*c.top, id) : id; };
    auto list = [&](const auto& records) {
        return first_repeat_at(
            records.size(), [&records](std::size_t k) { return records[k].id; }, see);
    };
    switch (kind) {
    case 0:
        c.repeat = list(s.tracks);
        break;
    case 1:
        c.repeat = repeated_clip(s, see);
        break;
    case 2:
        c.repeat = list(s.sources);
        break;
    case 3:
        c.repeat = list(s.videos);
        break;
    case 4:
        c.repeat = list(s.busses);
        break;
    case 5:
        c.repeat = list(s.markers);
        break;
    default:
        c.repeat = list(s.groups);
        break;
    }
    return c;
}

// What loading does to a session once it has been read (`checks`: the kinds
// whose ids were checked as it was read). Its refusals are judged before
// the repair, as they would be after it (the repair moves no track, source,
// video, bus, marker or group and changes no id; the clips' order is the
// repair's own, see repeated_clip), so a refused session is never repaired.
Result<Session, LoadError> settle_read(Session s, IdChecks checks = {}) {
    // The largest id held (max_id), met as the ids are checked.
    std::optional<Id> top;
    auto see = [&](Id id) { top = top ? std::max(*top, id) : id; };
    std::optional<std::string> repeat;
    for (std::size_t k = 0; k < kIdKinds.size(); ++k) {
        const IdCheck c = checks[k] ? *checks[k] : check_ids(s, k);
        if (c.top)
            see(*c.top);
        if (c.repeat && !repeat)
            repeat = fmt::format("duplicate {} id {}", kIdKinds[k], *c.repeat);
    }
    for (const auto& [id, name] : s.auto_names)
        see(id);
    // The id counter the repair would set (Session::normalize) is the last value.
    if (s.next_id == kLastId || (top && *top >= kLastId - 1))
        return err(LoadError::invalid("the session id space is exhausted"));
    if (repeat)
        return err(LoadError::invalid(std::move(*repeat)));
    s.normalize();
    return s;
}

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

// What the first reading notes of the tracks, as the last key given in each
// record leaves it: the tracks' ids in list order and the largest clip id.
// `plain` false where a track, playlist or clip is not an object or names
// no id of its own (reading it tells what it holds, or why it is refused).
struct TrackIds {
    std::vector<Id> tracks;
    std::optional<Id> top_clip;
    // The place the repair gives each clip it keeps (repair_keeps,
    // repaired_place), every playlist's in turn.
    std::vector<std::vector<std::pair<Samples, Id>>> playlists;
    bool plain = true;
};

// The value that comes next, as a sample position: an integer within 64
// signed bits, else none.
bool skim_samples(json::PieceParser& p, int depth, std::optional<Samples>& at) {
    at.reset();
    const auto c = p.peek();
    if (c != '-' && !(c && *c >= '0' && *c <= '9'))
        return p.value(nullptr, depth);
    json::Number n;
    if (!p.number(n))
        return false;
    if (n.kind == json::Number::Kind::Unsigned &&
        n.u <= static_cast<std::uint64_t>(std::numeric_limits<Samples>::max()))
        at = static_cast<Samples>(n.u);
    else if (n.kind == json::Number::Kind::Negative)
        at = n.i;
    return true;
}

// The first clip id held twice in the order the repair leaves the clips
// (as repeated_clip finds it in a session held).
std::optional<Id> first_clip_repeat(std::vector<std::vector<std::pair<Samples, Id>>>& playlists) {
    std::size_t all = 0;
    for (const auto& clips : playlists)
        all += clips.size();
    std::vector<Id> ids;
    ids.reserve(all);
    for (const auto& clips : playlists)
        for (const auto& [at, id] : clips)
            ids.push_back(id);
    if (!std::is_sorted(ids.begin(), ids.end()))
        std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) == ids.end())
        return std::nullopt;
    std::vector<Id>().swap(ids);
    return first_repeat(all, [&](auto&& f) {
        for (auto& clips : playlists) {
            std::sort(clips.begin(), clips.end());
            for (const auto& [at, id] : clips)
                f(id);
        }
    });
}

// The value that comes next, as an id: an unsigned integer, else none.
bool skim_id(json::PieceParser& p, int depth, std::optional<Id>& id) {
    id.reset();
    const auto c = p.peek();
    if (c != '-' && !(c && *c >= '0' && *c <= '9'))
        return p.value(nullptr, depth);
    json::Number n;
    if (!p.number(n))
        return false;
    if (n.kind == json::Number::Kind::Unsigned)
        id = n.u;
    return true;
}

// The objects of the array that comes next, `entry(key, depth)` taking each
// entry's value; anything else is passed, and `plain` made false.
template <class Entry> bool skim_objects(json::PieceParser& p, int depth, bool& plain, Entry&& entry) {
    if (p.peek() != '[') {
        plain = false;
        return p.value(nullptr, depth);
    }
    return p.each_element(depth, [&](int inner) {
        if (p.peek() != '{') {
            plain = false;
            return p.value(nullptr, inner);
        }
        return entry(inner);
    });
}

bool skim_tracks(json::PieceParser& p, int depth, TrackIds& out) {
    out = TrackIds{};
    const json::PieceParser::KeyMode keys{10, false};
    // A clip of the id, start and length read, as the repair judges it.
    Clip kept;
    auto top = [](std::optional<Id>& t, Id id) { t = t ? std::max(*t, id) : id; };
    return skim_objects(p, depth, out.plain, [&](int track) {
        std::optional<Id> id;
        std::optional<Id> clips_top; // of the last list of playlists
        const std::size_t first_playlist = out.playlists.size();
        const bool ok = p.each_entry(track, keys, [&](std::string_view key, bool whole, int inner) {
            if (whole && key == "id")
                return skim_id(p, inner, id);
            if (!whole || key != "playlists")
                return p.value(nullptr, inner);
            clips_top.reset();
            out.playlists.resize(first_playlist);
            return skim_objects(p, inner, out.plain, [&](int playlist) {
                std::optional<Id> listed; // of the last list of clips
                const std::size_t me = out.playlists.size();
                out.playlists.emplace_back();
                const bool read = p.each_entry(playlist, keys, [&](std::string_view k, bool w, int in) {
                    if (!w || k != "clips")
                        return p.value(nullptr, in);
                    listed.reset();
                    out.playlists[me].clear();
                    return skim_objects(p, in, out.plain, [&](int clip) {
                        std::optional<Id> clip_id;
                        std::optional<Samples> start;
                        std::optional<Samples> length;
                        const bool good = p.each_entry(clip, keys, [&](std::string_view ck, bool cw, int ci) {
                            if (cw && ck == "id")
                                return skim_id(p, ci, clip_id);
                            if (cw && ck == "start")
                                return skim_samples(p, ci, start);
                            if (cw && ck == "length")
                                return skim_samples(p, ci, length);
                            return p.value(nullptr, ci);
                        });
                        if (!clip_id || !start || !length) {
                            out.plain = false;
                            return good;
                        }
                        top(listed, *clip_id);
                        kept.id = *clip_id;
                        kept.start = *start;
                        kept.length = *length;
                        if (repair_keeps(kept))
                            out.playlists[me].push_back(repaired_place(kept));
                        return good;
                    });
                });
                if (listed)
                    top(clips_top, *listed);
                return read;
            });
        });
        if (!id)
            out.plain = false;
        else
            out.tracks.push_back(*id);
        if (clips_top)
            top(out.top_clip, *clips_top);
        return ok;
    });
}

// The ids of the records of a list that comes next, in list order, as the
// last "id" key of each gives it; none where a record is not an object or
// names no id of its own.
bool skim_list(json::PieceParser& p, int depth, std::optional<std::vector<Id>>& ids) {
    ids.emplace();
    bool plain = true;
    const bool ok = skim_objects(p, depth, plain, [&](int record) {
        std::optional<Id> id;
        const bool read = p.each_entry(record, {3, false}, [&](std::string_view key, bool whole, int inner) {
            return whole && key == "id" ? skim_id(p, inner, id) : p.value(nullptr, inner);
        });
        if (id)
            ids->push_back(*id);
        else
            plain = false;
        return read;
    });
    if (!plain)
        ids.reset();
    return ok;
}

Result<Session, SessionFileError> read_in_pieces(json::PieceSource& source, std::size_t piece,
                                                 bool check_utf8) {
    const auto entries = session_entries();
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
    TrackIds track_ids;
    // The ids of the other kinds' records (sources to groups), where plain.
    std::array<std::optional<std::vector<Id>>, kIdKinds.size()> listed;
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
                              if (entries[*k].name == "tracks")
                                  return skim_tracks(p, depth, track_ids) && ended();
                              for (std::size_t kind = 2; kind < kIdKinds.size(); ++kind)
                                  if (entries[*k].name == kIdKeys[kind])
                                      return skim_list(p, depth, listed[kind]) && ended();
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

    // Second reading: the values of the keys given, each built into the
    // session as it is read, the tracks last. A refusal that the tracks'
    // values cannot change is known before they are read: a key missing, a
    // `next_id` that leaves no room, or a refused value of a key that sorts
    // after "tracks" (reported unless the tracks hold a failure of their
    // own, which ranks first). Once it is known, what is read is only
    // judged, and nothing of it held (Puller::keep).
    const auto tracks_key = find("tracks");
    if (tracks_key && at[*tracks_key]) {
        const auto t = std::find(given.begin(), given.end(), *tracks_key);
        std::rotate(t, t + 1, given.end());
    }
    bool keep = !missing;
    // An id given twice, as the first reading found the ids: a refusal that
    // only a failure of a value, a key missing or an id space exhausted
    // comes before, so the records of the kinds whose ids decide it are only
    // judged. Their ids, and the largest id of each kind, which the refusals
    // before it hang on, are those the first reading found. A track or clip
    // id given twice needs the tracks alone; a later kind's, every kind's ids.
    IdChecks checks{};
    std::array<bool, kIdKinds.size()> judged{};
    {
        auto check_of = [](const std::vector<Id>& ids) {
            IdCheck c;
            c.repeat = first_repeat_at(
                ids.size(), [&ids](std::size_t k) { return ids[k]; },
                [&](Id id) { c.top = c.top ? std::max(*c.top, id) : id; });
            return c;
        };
        IdChecks found{};
        bool plain = true;
        if (tracks_key && at[*tracks_key]) {
            if (track_ids.plain) {
                found[0] = check_of(track_ids.tracks);
                found[1] = IdCheck{found[0]->repeat ? std::nullopt : first_clip_repeat(track_ids.playlists),
                                   track_ids.top_clip};
            } else {
                plain = false;
            }
        } else {
            found[0] = found[1] = IdCheck{};
        }
        if (found[0] && (found[0]->repeat || found[1]->repeat)) {
            judged[0] = judged[1] = true;
            checks[0] = found[0];
            checks[1] = found[1];
        } else {
            for (std::size_t kind = 2; kind < kIdKinds.size(); ++kind) {
                const auto key = find(kIdKeys[kind]);
                if (key && at[*key] && !listed[kind])
                    plain = false;
                else
                    found[kind] = key && at[*key] ? check_of(*listed[kind]) : IdCheck{};
            }
            const bool repeat =
                std::any_of(found.begin(), found.end(), [](const auto& c) { return c && c->repeat; });
            if (plain && repeat) {
                judged.fill(true);
                checks = found;
            }
        }
    }
    track_ids = TrackIds{};
    listed = {};
    // The failure of a key after "tracks", read before them.
    std::optional<json::ReadError> after_tracks;
    auto refusal = [&](json::ReadError& e) -> SessionFileError {
        std::optional<json::PieceParser> again;
        switch (json::read_failure_again(source, piece, e, again)) {
        case json::Pulled::Refused:
            return load_failure(LoadError::not_a_session(e.message()));
        case json::Pulled::Fault:
            return fault_of(*again, source);
        case json::Pulled::Ok:
            break;
        }
        // The value refused reads when read again: the file changed as it was read.
        SessionFileError changed;
        changed.kind = SessionFileError::Kind::Input;
        changed.input = InputFileError{InputFileErrorKind::Read, EIO, 0};
        return changed;
    };
    Session s{};
    const int depth = json::kRecursionLimit - 1; // inside the top-level object
    for (std::size_t k : given) {
        json::PieceParser p(source, *at[k], piece, false);
        p.read_only(length[k]);
        json::Puller in(p, *at[k] + length[k]);
        // The kind whose ids this key holds, if any (clips are the tracks').
        std::optional<std::size_t> kind_of;
        for (std::size_t kind = 0; kind < kIdKinds.size() && !kind_of; ++kind)
            if (kIdKeys[kind] == entries[k].name)
                kind_of = kind;
        const bool judged_key = kind_of && judged[*kind_of];
        in.keep = keep && !judged_key;
        const json::Pulled r = entries[k].pull(in, depth, &s);
        if (r == json::Pulled::Fault)
            return err(fault_of(p, source));
        if (r == json::Pulled::Refused) {
            const bool tracks_later = tracks_key && k != *tracks_key && at[*tracks_key] &&
                                      entries[*tracks_key].name < entries[k].name;
            if (!tracks_later)
                return err(refusal(in.error));
            after_tracks = std::move(in.error);
            keep = false;
            continue;
        }
        if (entries[k].name == "next_id" && s.next_id == kLastId)
            keep = false;
        for (std::size_t kind = 0; kind < kIdKinds.size(); ++kind)
            if (kIdKeys[kind] == entries[k].name && !judged_key)
                checks[kind] = check_ids(s, kind);
    }
    if (after_tracks)
        return err(refusal(*after_tracks));
    if (missing)
        return err(load_failure(
            LoadError::not_a_session(json::ReadError::missing_field(entries[*missing].name).message())));
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (!at[k] && entries[k].optional && !entries[k].has_default && entries[k].absent)
            entries[k].absent(entries[k].in(&s));
    auto settled = settle_read(std::move(s), std::move(checks));
    if (!settled)
        return err(load_failure(std::move(settled).error()));
    return std::move(*settled);
}

// A memory or address-space limit met while reading refuses the file as
// the system words it (ENOMEM), and what was read so far is let go.
Result<Session, SessionFileError> read_within_memory(json::PieceSource& source, std::size_t piece,
                                                     bool check_utf8) {
    try {
        return read_in_pieces(source, piece, check_utf8);
    } catch (const std::bad_alloc&) {
        SessionFileError e;
        e.kind = SessionFileError::Kind::Input;
        e.input = InputFileError{InputFileErrorKind::Read, ENOMEM, 0};
        return err(std::move(e));
    }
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
    return read_within_memory(source, kSessionPiece, true);
}

Result<Session, SessionFileError> read_session_text(std::string_view text, std::size_t piece, bool check_utf8,
                                                    std::uint64_t* bytes_read) {
    json::TextSource source(text);
    auto read = read_within_memory(source, piece, check_utf8);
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
    // The one reading of a session file: its text held whole is read in
    // pieces as a file is, without its UTF-8 checked first.
    auto read = read_session_text(text, kSessionPiece, false);
    if (!read)
        return err(std::move(read.error().load));
    return std::move(*read);
}

Result<Session, LoadError> settle_session(Session s) {
    return settle_read(std::move(s));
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
