/*
 * Answers track lookups by id, name, name ignoring case, numbered name and master kind without
 * scanning the list. Each element has a tag that stays the same while its position changes; the
 * layout maps tags to positions and back, and the lookups store tags in order of position. The
 * list announces its changes here, and elements whose records may have changed are kept as pending
 * or watched together with the keys the lookups still hold for them. Finds test those records
 * directly, so they are right before settle() has brought the lookups up to date.
 */
#include <velmora/model/session.h>
#include <velmora/model/text.h>
#include <velmora/model/track_index.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace velmora::model {
namespace {

// Only ASCII letters change, which leaves the bytes of other UTF-8 characters alone and agrees
// with the ascii_iequal test in find_name_folded.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

using Positions = std::vector<std::uint32_t>; // ascending

// The index's contents in a comparable form, by position.
struct Dump {
    std::map<Id, Positions> ids;
    std::map<std::string, Positions> names;
    std::map<std::string, Positions> folded;
    std::map<std::string, std::vector<std::uint64_t>> numbers;
    Positions masters;
};

} // namespace

// Splits at the last space and accepts only the exact decimal form, so a base and a number belong
// to one name alone. "Audio 12" gives "Audio" and 12, and "Audio 1 2" gives "Audio 1" and 2.
// "Audio 012", "Audio +1", "Audio 1a" and a number too large for 64 bits give nothing.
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

// Copies of an index share one layout, so it is duplicated before the first change when another
// copy still holds it. Get the layout through here before writing to it, or the change shows up in
// the copies.
TrackIndex::Layout& TrackIndex::layout_mut() {
    if (!layout_)
        layout_ = std::make_shared<Layout>();
    else if (layout_.use_count() > 1)
        layout_ = std::make_shared<Layout>(*layout_);
    return *layout_;
}

// The keys that the lookups hold for an element, which may be older than its record. An empty
// result means that the element is new and has no entries yet. For an element neither pending nor
// watched, the record itself is up to date.
std::optional<TrackIndex::Keys> TrackIndex::indexed_keys(const TrackList& list, Tag t,
                                                         std::size_t pos) const {
    if (auto it = pending_.find(t); it != pending_.end())
        return it->second;
    if (is_watched(t))
        return watched_->second;
    return keys_of(list[pos]);
}

// Tags are kept ascending by position, and first_of relies on that to take the first settled one.
void TrackIndex::insert_tag(Tags& tags, Tag t) const {
    const std::size_t pos = where(t);
    tags.insert(
        std::upper_bound(tags.begin(), tags.end(), pos, [&](std::size_t p, Tag u) { return p < where(u); }),
        t);
}

// The binary search uses the present positions, so a tag must be taken out before the layout
// changes. After that the list may no longer be in order and the tag could be missed.
void TrackIndex::erase_tag(Tags& tags, Tag t) const {
    const std::size_t pos = where(t);
    auto it =
        std::lower_bound(tags.begin(), tags.end(), pos, [&](Tag u, std::size_t p) { return where(u) < p; });
    if (it != tags.end() && *it == t)
        tags.erase(it);
}

template <class Map, class Key> void TrackIndex::add_tag(Map& map, const Key& key, Tag t) {
    map.update(key, [&](Tags& tags) {
        insert_tag(tags, t);
        return true;
    });
}

// Returns whether the key is left without tags.
template <class Map, class Key> bool TrackIndex::remove_tag(Map& map, const Key& key, Tag t) {
    bool gone = true;
    map.update(key, [&](Tags& tags) {
        erase_tag(tags, t);
        // A key without tags is dropped from the map by returning false, so no empty entries stay
        // behind.
        gone = tags.empty();
        return !gone;
    });
    return gone;
}

TrackIndex::Parts TrackIndex::parts_differing(const Keys& a, const Keys& b) {
    Parts parts = 0;
    if (a.id != b.id)
        parts |= kIdPart;
    if (a.name != b.name)
        parts |= kNamePart;
    if (a.master != b.master)
        parts |= kMasterPart;
    return parts;
}

// Enters the tag under the keys named by `parts`. The layout must already hold the element's final
// position, as the tag is sorted in by it.
void TrackIndex::add(const Keys& keys, Tag t, Parts parts) {
    if (parts & kIdPart)
        add_tag(by_id_, keys.id, t);
    if (parts & kNamePart) {
        // Several tracks may share a name, but its number is entered once, with the first of them.
        // remove() takes it out with the last, so deleting one of two tracks called "Audio 2"
        // leaves 2 taken.
        bool first_of_name = false;
        by_name_.update(keys.name, [&](Tags& tags) {
            first_of_name = tags.empty();
            insert_tag(tags, t);
            return true;
        });
        if (first_of_name) {
            if (auto numbered = split_numbered_name(keys.name)) {
                numbers_.update(std::string(numbered->first), [&](FreeNumbers& set) {
                    set.insert(numbered->second);
                    return true;
                });
            }
        }
        add_tag(by_folded_, folded(keys.name), t);
    }
    if ((parts & kMasterPart) && keys.master) {
        // The shared vector is const and copies of the index may hold it, so a changed copy takes
        // its place instead of an edit.
        Tags list = masters_ ? *masters_ : Tags{};
        insert_tag(list, t);
        masters_ = std::make_shared<const Tags>(std::move(list));
    }
}

// Undoes add() for the same keys. `keys` must be those the lookups hold, not the present ones, or
// the old entries would stay behind.
void TrackIndex::remove(const Keys& keys, Tag t, Parts parts) {
    if (parts & kIdPart)
        remove_tag(by_id_, keys.id, t);
    if ((parts & kNamePart) && remove_tag(by_name_, keys.name, t)) {
        if (auto numbered = split_numbered_name(keys.name)) {
            numbers_.update(std::string(numbered->first), [&](FreeNumbers& set) {
                set.erase(numbered->second);
                return !set.empty();
            });
        }
    }
    if (parts & kNamePart)
        remove_tag(by_folded_, folded(keys.name), t);
    if ((parts & kMasterPart) && keys.master && masters_) {
        Tags list = *masters_;
        erase_tag(list, t);
        masters_ = list.empty() ? nullptr : std::make_shared<const Tags>(std::move(list));
    }
}

// Compares the watched element with the keys noted by write_now() and carries any difference into
// the lookups. The changing calls run this first, while the positions in the layout still fit the
// record.
void TrackIndex::fold_watched(const TrackList& list, std::size_t added_at, std::size_t added) {
    if (!watched_)
        return;
    auto [t, old] = std::move(*watched_);
    watched_.reset();
    // settle() compares pending elements itself, from the keys stored for them.
    if (is_pending(t))
        return;
    const std::size_t pos = where(t);
    // While inserted() runs, the list is already longer than the layout. If the layout says 5 and
    // two elements went in at 3, the record is now at 7.
    const Track& record = list[pos >= added_at ? pos + added : pos];
    // A change of anything but the keys, the usual case, touches no lookup
    // and needs no copy of the name.
    if (record.id == old.id && record.name == old.name && (record.kind == TrackKind::Master) == old.master)
        return;
    Keys now = keys_of(record);
    // Only the lookups whose key changed are touched: a rename leaves the
    // id's entry alone.
    const Parts parts = parts_differing(old, now);
    remove(old, t, parts);
    add(now, t, parts);
}

// Call this before records in from..to are changed: it notes the keys they have now, which are the
// ones the lookups hold. An element already pending keeps its earlier note, since its present keys
// were never entered.
void TrackIndex::before(const TrackList& list, std::size_t from, std::size_t to) {
    fold_watched(list);
    to = std::min(to, list.size());
    for (std::size_t p = from; p < to; ++p) {
        const Tag t = tag_at(p);
        if (!is_pending(t))
            pending_.emplace(t, keys_of(list[p]));
    }
}

// The cheap form of before() for a single record. One element at most is watched, and the next
// change to the list compares it, so writes through the old access after that go unnoticed.
void TrackIndex::write_now(const TrackList& list, std::size_t pos) {
    fold_watched(list);
    const Tag t = tag_at(pos);
    if (!is_pending(t))
        watched_.emplace(t, keys_of(list[pos]));
}

void TrackIndex::inserted(const TrackList& list, std::size_t at, std::size_t n) {
    // The list holds the new elements already; the layout does not yet.
    fold_watched(list, at, n);
    if (n == 0)
        return;
    Layout& l = layout_mut();
    Tags made(n);
    for (Tag& t : made) {
        // Tags of erased elements are used again, which keeps the tag table from growing with each
        // insertion.
        if (!l.free.empty()) {
            t = l.free.back();
            l.free.pop_back();
        } else {
            t = static_cast<Tag>(l.where.size());
            l.where.push_back(kNowhere);
        }
        // No old keys: the lookups know nothing of this element until settle() enters it.
        pending_.emplace(t, std::nullopt);
    }
    const std::size_t old_size = l.order.size();
    for (std::size_t i = 0; i < n; ++i)
        l.order.push_back(0);
    // Runs from the back so that no tag is overwritten before it has moved. Inserting two at 1
    // into a, b, c moves c to 4, then b to 3, and leaves 1 and 2 for the new tags.
    for (std::size_t p = old_size; p-- > at;)
        l.order.set(p + n, l.order[p]);
    for (std::size_t i = 0; i < n; ++i)
        l.order.set(at + i, made[i]);
    // Positions from `at` on have shifted, but the old elements keep their order among themselves,
    // so the tag lists in the lookups stay sorted.
    for (std::size_t p = at; p < l.order.size(); ++p)
        l.where.set(l.order[p], static_cast<std::uint32_t>(p));
}

void TrackIndex::erasing(const TrackList& list, std::size_t from, std::size_t to) {
    to = std::min(to, list.size());
    std::vector<std::size_t> positions;
    positions.reserve(to > from ? to - from : 0);
    for (std::size_t p = from; p < to; ++p)
        positions.push_back(p);
    erasing(list, positions);
}

// Call this before the elements leave the list, with positions ascending and without repeats: the
// loop below walks them in step with the layout.
void TrackIndex::erasing(const TrackList& list, const std::vector<std::size_t>& positions) {
    fold_watched(list);
    if (positions.empty())
        return;
    // The lookups are cleared first, while the old positions are still in place for the search in
    // erase_tag.
    for (std::size_t p : positions) {
        const Tag t = tag_at(p);
        if (auto keys = indexed_keys(list, t, p))
            remove(*keys, t);
        pending_.erase(t);
    }
    Layout& l = layout_mut();
    std::size_t out = positions.front();
    auto gone = positions.begin();
    // Closes the gaps in one pass. From a, b, c, d without positions 1 and 3, c moves to 1 and the
    // order shrinks to a, c; the freed tags lose their position and can be used again.
    for (std::size_t p = positions.front(); p < l.order.size(); ++p) {
        const Tag t = l.order[p];
        if (gone != positions.end() && *gone == p) {
            ++gone;
            l.where.set(t, kNowhere);
            l.free.push_back(t);
            continue;
        }
        l.order.set(out, t);
        l.where.set(t, static_cast<std::uint32_t>(out));
        ++out;
    }
    l.order.shrink(out);
}

// Call this before the list itself moves the element, since its record is read at `from`.
void TrackIndex::moving(const TrackList& list, std::size_t from, std::size_t to) {
    fold_watched(list);
    if (from == to)
        return;
    const Tag t = tag_at(from);
    // Only the moved element changes its order against the others.
    const std::optional<Keys> keys = indexed_keys(list, t, from);
    if (keys)
        remove(*keys, t);
    Layout& l = layout_mut();
    const std::size_t lo = std::min(from, to);
    const std::size_t hi = std::max(from, to);
    Tags range;
    for (std::size_t p = lo; p <= hi; ++p)
        range.push_back(l.order[p]);
    // Moving 0 to 2 in a, b, c, d turns the first three into b, c, a; moving 2 to 0 turns them
    // into c, a, b. Positions outside the range are not touched.
    if (from < to)
        std::rotate(range.begin(), range.begin() + 1, range.end());
    else
        std::rotate(range.begin(), range.end() - 1, range.end());
    for (std::size_t p = lo; p <= hi; ++p) {
        l.order.set(p, range[p - lo]);
        l.where.set(range[p - lo], static_cast<std::uint32_t>(p));
    }
    // Entered again only now that the layout has the new position, under the same old keys. If the
    // element is pending, it stays so.
    if (keys)
        add(*keys, t);
}

// old_of[p] names the old position of the element that ends up at p: {2, 0, 1} turns a, b, c into
// c, a, b. The list must still be in the old order, because keys are read from it by old position.
void TrackIndex::permuting(const TrackList& list, const std::vector<std::size_t>& old_of) {
    fold_watched(list);
    std::vector<std::optional<Keys>> keys(list.size());
    for (std::size_t p = 0; p < list.size(); ++p)
        keys[p] = indexed_keys(list, tag_at(p), p);
    Layout& l = layout_mut();
    // A copy is needed because the order is overwritten in place while old entries are still being
    // read.
    Tags old_order;
    for (std::size_t p = 0; p < l.order.size(); ++p)
        old_order.push_back(l.order[p]);
    for (std::size_t p = 0; p < old_of.size(); ++p) {
        l.order.set(p, old_order[old_of[p]]);
        l.where.set(l.order[p], static_cast<std::uint32_t>(p));
    }
    // Every order between keys may have changed: the lookups are built again,
    // in the new order, under the keys they held.
    by_id_ = {};
    by_name_ = {};
    by_folded_ = {};
    numbers_ = {};
    masters_ = nullptr;
    for (std::size_t p = 0; p < old_of.size(); ++p)
        if (const auto& k = keys[old_of[p]])
            add(*k, l.order[p]);
}

// Brings the lookups in line with the records and leaves nothing pending or watched. The list and
// the layout must agree on positions by now, as each record is fetched through its tag.
void TrackIndex::settle(const TrackList& list) {
    fold_watched(list);
    if (pending_.empty())
        return;
    // Removals first: an element's old keys may be another element's new ones.
    struct Added {
        Tag tag;
        Keys keys;
        Parts parts;
    };
    std::vector<Added> added;
    for (auto& [t, old] : pending_) {
        Keys now = keys_of(list[where(t)]);
        // A new element has no old keys to compare, so it is entered in full. A record whose keys
        // came out the same is skipped.
        const Parts parts = old ? parts_differing(*old, now) : kAllParts;
        if (parts == 0)
            continue;
        if (old)
            remove(*old, t, parts);
        added.push_back({t, std::move(now), parts});
    }
    // Released, not cleared: every copy of the list copies the table's buckets.
    std::unordered_map<Tag, std::optional<Keys>>().swap(pending_);
    for (const auto& a : added)
        add(a.keys, a.tag, a.parts);
}

// Calls `f(position, keys the index holds or none)` for every element whose
// record may differ from the index: the pending ones and the watched one.
template <class F> void TrackIndex::for_each_unsettled(F&& f) const {
    for (const auto& [t, old] : pending_)
        f(where(t), old);
    if (watched_)
        f(where(watched_->first), std::optional<Keys>(watched_->second));
}

// Lowest position that matches, or none. The indexed tags ascend, so the first settled one is the
// best of them; unsettled ones are skipped because their entries may be stale, and their records
// are tested afterwards. With "Bass" indexed at 3 and 7, and 3 pending after a rename, the answer
// is 7, unless a pending track at 5 is now called "Bass".
template <class Match>
std::optional<std::size_t> TrackIndex::first_of(const TrackList& list, const Tags* indexed,
                                                Match match) const {
    std::optional<std::size_t> best;
    if (indexed != nullptr) {
        for (Tag t : *indexed) {
            if (!is_pending(t) && !is_watched(t)) {
                best = where(t);
                break;
            }
        }
    }
    for (const auto& entry : pending_) {
        const std::size_t p = where(entry.first);
        if ((!best || p < *best) && match(list[p]))
            best = p;
    }
    if (watched_) {
        const std::size_t p = where(watched_->first);
        if ((!best || p < *best) && match(list[p]))
            best = p;
    }
    return best;
}
#ifdef VELMORA_INDEX_CHECKS
// Test builds answer every lookup by a scan as well: a record written through
// write_now() after a later change of the list would show here.
template <class T> T checked_lookup(T fast, T scanned, const char* what) {
    if (fast != scanned) {
        std::fprintf(stderr, "track lookup by %s disagrees with the records\n", what);
        std::abort();
    }
    return fast;
}
template <class Match> std::optional<std::size_t> scan(const TrackList& list, Match match) {
    for (std::size_t p = 0; p < list.size(); ++p)
        if (match(list[p]))
            return p;
    return std::nullopt;
}
#define VELMORA_CHECKED(fast, scanned, what) checked_lookup(fast, scanned, what)
#else
// The scan is dropped by the preprocessor here and never runs, so it must have no effect that
// callers depend on.
#define VELMORA_CHECKED(fast, scanned, what) (fast)
#endif

std::optional<std::size_t> TrackIndex::find_id(const TrackList& list, Id id) const {
    auto match = [&](const Track& t) { return t.id == id; };
    return VELMORA_CHECKED(first_of(list, by_id_.find(id), match), scan(list, match), "id");
}

std::optional<std::size_t> TrackIndex::find_name(const TrackList& list, std::string_view name) const {
    auto match = [&](const Track& t) { return t.name == name; };
    return VELMORA_CHECKED(first_of(list, by_name_.find(name), match), scan(list, match), "name");
}

std::optional<std::size_t> TrackIndex::find_name_folded(const TrackList& list, std::string_view name) const {
    // The index needs the folded key, while unsettled records are compared with the name as given.
    const std::string key = folded(name);
    auto match = [&](const Track& t) { return text::ascii_iequal(t.name, name); };
    return VELMORA_CHECKED(first_of(list, by_folded_.find(std::string_view(key)), match), scan(list, match),
                           "name ignoring case");
}

// Returns the smallest number from 1 up such that no track is called "<base> <number>", without
// settling the index. It starts from the indexed numbers, steps over those that unsettled records
// hold now, then looks for a lower one that has come free.
std::uint64_t TrackIndex::first_free_number(const TrackList& list, std::string_view base) const {
    const FreeNumbers* indexed = numbers_.find(base);
    const FreeNumbers none;
    const FreeNumbers& taken = indexed ? *indexed : none;
    // Numbers that unsettled positions hold now, and numbers the index may
    // still count for them although they no longer hold them.
    std::vector<std::uint64_t> held_now;
    std::vector<std::uint64_t> maybe_gone;
    for_each_unsettled([&](std::size_t pos, const std::optional<Keys>& old) {
        if (auto numbered = split_numbered_name(list[pos].name); numbered && numbered->first == base)
            held_now.push_back(numbered->second);
        if (old)
            if (auto numbered = split_numbered_name(old->name); numbered && numbered->first == base)
                maybe_gone.push_back(numbered->second);
    });
    std::sort(held_now.begin(), held_now.end());
    std::sort(maybe_gone.begin(), maybe_gone.end());
    std::uint64_t k = taken.first_free(1);
    // With 1 and 2 indexed and a pending track now called "Audio 3", k goes from 3 to 4.
    while (std::binary_search(held_now.begin(), held_now.end(), k))
        k = taken.first_free(k + 1);
    // With 1 and 2 indexed and "Audio 1" just renamed, k is 3 so far, but 1 is free again and
    // wins. The values ascend, so the first free one is the smallest; 0 is never given out, and
    // values from k up could not improve the result.
    for (std::uint64_t v : maybe_gone) {
        if (v == 0 || v >= k)
            continue;
        // Another track may still carry the same name, so the number counts as free only when no
        // track has it.
        if (!find_name(list, fmt::format("{} {}", base, v))) {
            k = v;
            break;
        }
    }
    return k;
}

std::optional<std::size_t> TrackIndex::first_master(const TrackList& list) const {
    auto match = [](const Track& t) { return t.kind == TrackKind::Master; };
    return VELMORA_CHECKED(first_of(list, masters_.get(), match), scan(list, match), "master");
}

// Settled masters are counted from the index and unsettled elements by their present kind. An
// element is never both pending and watched, so none is counted twice.
std::size_t TrackIndex::master_count(const TrackList& list) const {
    std::size_t n = 0;
    if (masters_)
        for (Tag t : *masters_)
            n += is_pending(t) || is_watched(t) ? 0 : 1;
    for_each_unsettled([&](std::size_t pos, const std::optional<Keys>&) {
        if (list[pos].kind == TrackKind::Master)
            ++n;
    });
    return n;
}

// Compares this index with one built from the records alone and returns the first difference as
// text, or an empty string when they agree. It settles a copy, so the pending state of this index
// stays as it was.
std::string TrackIndex::check(const TrackList& list) const {
    TrackIndex settled = *this;
    settled.settle(list);
    TrackIndex fresh;
    fresh.inserted(list, 0, list.size());
    fresh.settle(list);

    const std::size_t n = list.size();
    const Layout none;
    const Layout& l = settled.layout_ ? *settled.layout_ : none;
    if (l.order.size() != n)
        return "track positions differ from the records";
    std::size_t used = 0;
    for (std::size_t p = 0; p < n; ++p)
        if (l.order[p] >= l.where.size() || l.where[l.order[p]] != p)
            return "track positions differ from the records";
    // Each tag must either have a position or be on the free list. If the sum falls short, a tag
    // was lost without being released.
    for (std::size_t t = 0; t < l.where.size(); ++t)
        used += l.where[t] == kNowhere ? 0 : 1;
    if (used != n || used + l.free.size() != l.where.size())
        return "track positions differ from the records";

    // The two indexes may give the same element different tags, so tags are turned into positions
    // before comparing.
    auto dump = [](const TrackIndex& x) {
        Dump d;
        auto positions = [&](const Tags& tags) {
            Positions out;
            for (Tag t : tags)
                out.push_back(static_cast<std::uint32_t>(x.where(t)));
            return out;
        };
        x.by_id_.for_each([&](Id k, const Tags& v) { d.ids.emplace(k, positions(v)); });
        x.by_name_.for_each([&](const std::string& k, const Tags& v) { d.names.emplace(k, positions(v)); });
        x.by_folded_.for_each(
            [&](const std::string& k, const Tags& v) { d.folded.emplace(k, positions(v)); });
        x.numbers_.for_each([&](const std::string& k, const FreeNumbers& v) { d.numbers.emplace(k, v.values()); });
        if (x.masters_)
            d.masters = positions(*x.masters_);
        return d;
    };
    const Dump a = dump(settled);
    const Dump b = dump(fresh);
    // The sizes kept by the maps are compared as well, since a wrong count would not show in the
    // dumped contents.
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
