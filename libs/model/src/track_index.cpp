/*
 * Keeps lookup tables from track ids, names and master status to list positions, and answers
 * searches even while edits are waiting to be applied. An edit is bracketed by before(), which
 * saves the old keys of the affected positions, and after(), which marks the positions that exist
 * afterwards. Marked positions collect in pending_ until settle() exchanges their old keys for the
 * current ones. Until then, searches ignore the tables for pending positions and read those tracks
 * from the list itself. The list passed in must be the one the index was kept for.
 */
#include <velmora/model/session.h>
#include <velmora/model/text.h>
#include <velmora/model/track_index.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace velmora::model {
namespace {

// Folds ASCII letters and leaves other bytes alone, to pair with the ascii_iequal() test that
// find_name_folded() applies to pending tracks.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The stored list is copied, changed and put back whole. Positions stay in ascending order, which
// first_of() and the binary search in remove_position() rely on.
template <class Map, class Key> void add_position(Map& map, const Key& key, std::uint32_t pos) {
    const TrackIndex::Positions* found = map.find(key);
    TrackIndex::Positions list = found ? *found : TrackIndex::Positions{};
    list.insert(std::upper_bound(list.begin(), list.end(), pos), pos);
    map.put(key, std::move(list));
}

// Returns whether the key is left without positions.
template <class Map, class Key> bool remove_position(Map& map, const Key& key, std::uint32_t pos) {
    const TrackIndex::Positions* found = map.find(key);
    if (found == nullptr)
        return true;
    TrackIndex::Positions list = *found;
    auto it = std::lower_bound(list.begin(), list.end(), pos);
    if (it != list.end() && *it == pos)
        list.erase(it);
    // A key without positions is given up, not kept with an empty list. add() depends on this: it
    // takes a name that is absent from the table as one no indexed track holds.
    if (list.empty()) {
        map.put(key, std::nullopt);
        return true;
    }
    map.put(key, std::move(list));
    return false;
}

// The index's contents in a comparable form.
struct Dump {
    std::map<Id, TrackIndex::Positions> ids;
    std::map<std::string, TrackIndex::Positions> names;
    std::map<std::string, TrackIndex::Positions> folded;
    std::map<std::string, std::vector<std::uint64_t>> numbers;
    TrackIndex::Positions masters;
};

} // namespace

// Splits at the last space: "Audio 12" gives "Audio" and 12. Leading zeros, trailing characters, a
// missing number and a number too large for 64 bits are refused, so "Audio 01" is not numbered
// while "Audio 0" is. Base, space and number therefore always rebuild the exact name, which
// first_free_number() uses. The returned base is a view into the argument and lives no longer than
// it.
std::optional<std::pair<std::string_view, std::uint64_t>> split_numbered_name(std::string_view name) {
    const auto space = name.rfind(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = name.substr(space + 1);
    if (rest.empty() || (rest.size() > 1 && rest[0] == '0'))
        return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc() || ptr != rest.data() + rest.size())
        return std::nullopt;
    return std::pair{name.substr(0, space), v};
}

TrackIndex::Keys TrackIndex::keys_of(const Track& t) {
    return Keys{t.id, t.name, t.kind == TrackKind::Master};
}

// Must run while the list still holds the old tracks. A position that is already pending keeps its
// first record, because that is what the tables still contain for it.
void TrackIndex::before(const TrackList& list, std::size_t from, std::size_t to) {
    to = std::min(to, list.size());
    for (std::size_t p = from; p < to; ++p)
        if (!is_pending(p))
            pending_.emplace(p, keys_of(list[p]));
}

// Runs after the edit, up to the list's new end. Inserting at 2 in a list of 5 takes before(list,
// 2, 5), the insertion, then after(list, 2): positions 2 to 4 keep their saved keys, and 5 is
// added with none.
void TrackIndex::after(const TrackList& list, std::size_t from) {
    for (std::size_t p = from; p < list.size(); ++p)
        pending_.try_emplace(p, std::nullopt);
}

void TrackIndex::add(const Keys& keys, std::uint32_t pos) {
    add_position(by_id_, keys.id, pos);
    // This lookup must come before the name is added below. Only the first holder of a name enters
    // its number; further tracks of the same name change nothing there.
    const Positions* same = by_name_.find(keys.name);
    if (same == nullptr) {
        if (auto numbered = split_numbered_name(keys.name)) {
            const std::string base(numbered->first);
            const FreeNumbers* had = numbers_.find(base);
            FreeNumbers set = had ? *had : FreeNumbers{};
            set.insert(numbered->second);
            numbers_.put(base, std::move(set));
        }
    }
    add_position(by_name_, keys.name, pos);
    add_position(by_folded_, folded(keys.name), pos);
    if (keys.master) {
        // The shared list is const and gets replaced, so a copy of the index that points to the
        // old list does not see the change.
        Positions list = masters_ ? *masters_ : Positions{};
        list.insert(std::upper_bound(list.begin(), list.end(), pos), pos);
        masters_ = std::make_shared<const Positions>(std::move(list));
    }
}

void TrackIndex::remove(const Keys& keys, std::uint32_t pos) {
    remove_position(by_id_, keys.id, pos);
    // The number is released only when the last track of that name is gone, the counterpart of the
    // check in add().
    if (remove_position(by_name_, keys.name, pos)) {
        if (auto numbered = split_numbered_name(keys.name)) {
            const std::string base(numbered->first);
            if (const FreeNumbers* had = numbers_.find(base)) {
                FreeNumbers set = *had;
                set.erase(numbered->second);
                numbers_.put(base, set.empty() ? std::nullopt : std::optional<FreeNumbers>(std::move(set)));
            }
        }
    }
    remove_position(by_folded_, folded(keys.name), pos);
    if (keys.master && masters_) {
        Positions list = *masters_;
        auto it = std::lower_bound(list.begin(), list.end(), pos);
        if (it != list.end() && *it == pos)
            list.erase(it);
        masters_ = list.empty() ? nullptr : std::make_shared<const Positions>(std::move(list));
    }
}

void TrackIndex::settle(const TrackList& list) {
    if (pending_.empty())
        return;
    // Removals first: a position's old keys may be another position's new ones.
    std::vector<std::pair<std::size_t, Keys>> added;
    for (auto& [pos, old] : pending_) {
        std::optional<Keys> now;
        if (pos < list.size())
            now = keys_of(list[pos]);
        // An edit often marks positions whose track ends up with the same keys; they cost no table
        // update.
        if (old && now && *old == *now)
            continue;
        // A position past the list's end has old keys but no new ones, so it is just removed.
        if (old)
            remove(*old, static_cast<std::uint32_t>(pos));
        if (now)
            added.emplace_back(pos, std::move(*now));
    }
    // Released, not cleared: every copy of the list copies the table's buckets.
    std::unordered_map<std::size_t, std::optional<Keys>>().swap(pending_);
    // Pending positions come out of the hash table in no fixed order. That does no harm, as add()
    // inserts each one at its sorted place.
    for (const auto& [pos, keys] : added)
        add(keys, static_cast<std::uint32_t>(pos));
}

template <class Match>
std::optional<std::size_t> TrackIndex::first_of(const TrackList& list, const Positions* indexed, Match match) const {
    std::optional<std::size_t> best;
    if (indexed != nullptr) {
        // The list is ascending, so its first entry that is not pending is the lowest settled
        // match. Pending entries may be stale and are skipped.
        for (std::uint32_t p : *indexed) {
            if (!is_pending(p)) {
                best = p;
                break;
            }
        }
    }
    for (const auto& entry : pending_) {
        const std::size_t p = entry.first;
        // Pending tracks are tested as they are now, and one wins only if it lies before the best
        // so far. The result is the lowest matching position, just as it would be after settling.
        if (p < list.size() && (!best || p < *best) && match(list[p]))
            best = p;
    }
    return best;
}

std::optional<std::size_t> TrackIndex::find_id(const TrackList& list, Id id) const {
    return first_of(list, by_id_.find(id), [&](const Track& t) { return t.id == id; });
}

std::optional<std::size_t> TrackIndex::find_name(const TrackList& list, std::string_view name) const {
    return first_of(list, by_name_.find(name), [&](const Track& t) { return t.name == name; });
}

std::optional<std::size_t> TrackIndex::find_name_folded(const TrackList& list, std::string_view name) const {
    const std::string key = folded(name);
    return first_of(list, by_folded_.find(std::string_view(key)),
                    [&](const Track& t) { return text::ascii_iequal(t.name, name); });
}

// Gives the lowest number from 1 up that no track named base plus number holds, without settling
// first. If the tables hold 1, 2 and 3 and the pending track "Audio 2" is now "Drums", the search
// starts at 4 and then falls back to 2.
std::uint64_t TrackIndex::first_free_number(const TrackList& list, std::string_view base) const {
    const FreeNumbers* indexed = numbers_.find(base);
    const FreeNumbers none;
    const FreeNumbers& taken = indexed ? *indexed : none;
    // Numbers that pending positions hold now, and numbers the index may still
    // count for them although they no longer hold them.
    std::vector<std::uint64_t> held_now;
    std::vector<std::uint64_t> maybe_gone;
    for (const auto& [pos, old] : pending_) {
        if (pos < list.size())
            if (auto numbered = split_numbered_name(list[pos].name); numbered && numbered->first == base)
                held_now.push_back(numbered->second);
        if (old)
            if (auto numbered = split_numbered_name(old->name); numbered && numbered->first == base)
                maybe_gone.push_back(numbered->second);
    }
    std::sort(held_now.begin(), held_now.end());
    std::sort(maybe_gone.begin(), maybe_gone.end());
    std::uint64_t k = taken.first_free(1);
    // The tables do not know these numbers yet, so each candidate held by a pending track is
    // passed over.
    while (std::binary_search(held_now.begin(), held_now.end(), k))
        k = taken.first_free(k + 1);
    // Ascending order makes the first hit the smallest. The name is looked up again because
    // another track, pending or not, may still hold the number; 0 is skipped as numbering starts
    // at 1.
    for (std::uint64_t v : maybe_gone) {
        if (v == 0 || v >= k)
            continue;
        if (!find_name(list, fmt::format("{} {}", base, v))) {
            k = v;
            break;
        }
    }
    return k;
}

std::optional<std::size_t> TrackIndex::first_master(const TrackList& list) const {
    return first_of(list, masters_.get(), [](const Track& t) { return t.kind == TrackKind::Master; });
}

std::size_t TrackIndex::master_count(const TrackList& list) const {
    std::size_t n = 0;
    // Each master is counted once: settled ones from the stored list, pending ones from the track
    // itself.
    if (masters_)
        for (std::uint32_t p : *masters_)
            n += is_pending(p) ? 0 : 1;
    for (const auto& entry : pending_)
        if (entry.first < list.size() && list[entry.first].kind == TrackKind::Master)
            ++n;
    return n;
}

// Compares a settled copy with an index built from nothing, leaving this one untouched. Marking
// all positions on an empty index and settling it is a full build. An empty string means both
// agree; otherwise the first difference found is named.
std::string TrackIndex::check(const TrackList& list) const {
    TrackIndex settled = *this;
    settled.settle(list);
    TrackIndex fresh;
    fresh.after(list, 0);
    fresh.settle(list);

    auto dump = [](const TrackIndex& x) {
        Dump d;
        x.by_id_.for_each([&](Id k, const Positions& v) { d.ids.emplace(k, v); });
        x.by_name_.for_each([&](const std::string& k, const Positions& v) { d.names.emplace(k, v); });
        x.by_folded_.for_each([&](const std::string& k, const Positions& v) { d.folded.emplace(k, v); });
        x.numbers_.for_each([&](const std::string& k, const FreeNumbers& v) { d.numbers.emplace(k, v.values()); });
        if (x.masters_)
            d.masters = *x.masters_;
        return d;
    };
    const Dump a = dump(settled);
    const Dump b = dump(fresh);
    // The table sizes are compared too, since the dumps hold only what the walk over each table
    // delivered.
    if (a.ids != b.ids || settled.by_id_.size() != fresh.by_id_.size())
        return "track ids differ from the records";
    if (a.names != b.names || settled.by_name_.size() != fresh.by_name_.size())
        return "track names differ from the records";
    if (a.folded != b.folded || settled.by_folded_.size() != fresh.by_folded_.size())
        return "track names ignoring case differ from the records";
    if (a.numbers != b.numbers || settled.numbers_.size() != fresh.numbers_.size())
        return "numbered track names differ from the records";
    if (a.masters != b.masters)
        return "master tracks differ from the records";
    return {};
}

} // namespace velmora::model
