#pragma once

// Lookups beside the session's track list: tracks by id, by exact name, by
// name ignoring ASCII case, the numbers taken after each name ("Audio 3"), and
// where the master tracks are. They let a command find a track or choose a new
// unique name without reading every track.
//
// The index lives inside the track list (CowVec<Track, TrackIndex>) and is told
// of every write: a position handed out for writing, or moved by an insertion
// or removal, becomes pending together with the keys it was indexed under.
// Lookups read the index for the settled positions and the records themselves
// for the pending ones, so they are right even while a caller still holds a
// writable reference. settle() folds the pending positions back into the index;
// a copy of the list settles itself, and the engine settles its session after
// each command. The index is made of persistent maps, so copies of a session
// share it and a change copies only the few nodes it touches. It is never
// stored in a session file.

#include <velmora/model/cow.h>
#include <velmora/model/ids.h>
#include <velmora/model/persistent_map.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::model {

struct Track;
class TrackIndex;
using TrackList = CowVec<Track, TrackIndex>;

class TrackIndex {
public:
    // What a track is indexed under.
    struct Keys {
        Id id = 0;
        std::string name;
        bool master = false;
        friend bool operator==(const Keys&, const Keys&) = default;
    };
    using Positions = std::vector<std::uint32_t>; // ascending

    // Called by the list: positions [from, to) are about to be written or moved.
    void before(const TrackList& list, std::size_t from, std::size_t to);
    // Called by the list: positions from `from` to the end were written, moved or added.
    void after(const TrackList& list, std::size_t from);
    // Folds the pending positions into the index.
    void settle(const TrackList& list);

    // The first position holding `id`.
    std::optional<std::size_t> find_id(const TrackList& list, Id id) const;
    // The first position whose name is `name` exactly.
    std::optional<std::size_t> find_name(const TrackList& list, std::string_view name) const;
    // The first position whose name equals `name` ignoring ASCII case.
    std::optional<std::size_t> find_name_folded(const TrackList& list, std::string_view name) const;
    // The smallest number k >= 1 such that no track is named "<base> <k>"
    // (k written in plain decimal, without leading zeros).
    std::uint64_t first_free_number(const TrackList& list, std::string_view base) const;
    // Where the first master track is, and how many tracks are masters.
    std::optional<std::size_t> first_master(const TrackList& list) const;
    std::size_t master_count(const TrackList& list) const;

    // Compares the index, once settled, with one built afresh from the
    // records; empty when they agree, else what differs.
    std::string check(const TrackList& list) const;

private:
    static Keys keys_of(const Track& t);
    bool is_pending(std::size_t pos) const { return pending_.find(pos) != pending_.end(); }
    // Index candidates that are still settled, plus pending positions that match.
    template <class Match>
    std::optional<std::size_t> first_of(const TrackList& list, const Positions* indexed, Match match) const;
    void add(const Keys& keys, std::uint32_t pos);
    void remove(const Keys& keys, std::uint32_t pos);

    PersistentMap<Id, Positions> by_id_;
    PersistentMap<std::string, Positions, std::hash<std::string_view>> by_name_;
    PersistentMap<std::string, Positions, std::hash<std::string_view>> by_folded_;
    PersistentMap<std::string, FreeNumbers, std::hash<std::string_view>> numbers_;
    std::shared_ptr<const Positions> masters_;
    // Position -> the keys it is indexed under (none for a position not indexed yet).
    std::unordered_map<std::size_t, std::optional<Keys>> pending_;
};

// Splits "<base> <number>" with the number in plain decimal (no sign, no
// leading zeros); nothing for any other name.
std::optional<std::pair<std::string_view, std::uint64_t>> split_numbered_name(std::string_view name);

} // namespace velmora::model
