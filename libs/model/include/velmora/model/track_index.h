#pragma once

// Lookups beside the session's track list: tracks by id, by exact name, by
// name ignoring ASCII case, the numbers taken after each name ("Audio 3"), and
// where the master tracks are. They let a command find a track or choose a new
// unique name without reading every track.
//
// The index lives inside the track list (CowVec<Track, TrackIndex>) and is told
// of every change. Each element carries a tag for as long as it stays in the
// list; the lookups map keys to tags, kept in list order, and a small table
// maps tags to positions. So inserting, removing or moving one track renumbers
// that table, not the lookups, and keys only move for the tracks that changed.
//
// A position handed out for writing through operator[] becomes pending with
// the keys it was indexed under, and lookups read the record itself, so they
// are right even while a caller still holds the reference. A position handed
// out by write_now() is watched that way only until the next change of the
// list or the next write_now(), when it is folded back: the caller writes it at
// once, as a lookup-then-change does, and a command can change every track
// without each lookup reading every record changed before it.
//
// settle() folds the pending positions back into the index; a copy of the list
// settles itself, and the engine settles its session after each command. The
// maps are persistent, so copies of a session share them and a change copies
// only the few nodes it touches. The index is never stored in a session file.

#include <velmora/model/cow.h>
#include <velmora/model/ids.h>
#include <velmora/model/persistent_map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
    // An element's name in the index, stable while it stays in the list.
    using Tag = std::uint32_t;
    // Tags in list order. Most keys name one track, so up to two tags are
    // held inline: copying a lookup's entries then allocates nothing.
    class Tags {
        static constexpr std::uint32_t kInline = 2;

    public:
        Tags() = default;
        explicit Tags(std::size_t n) { resize(n); }
        Tags(const Tags& o) { assign(o.begin(), o.end()); }
        Tags(Tags&& o) noexcept { take(o); }
        Tags& operator=(const Tags& o) {
            if (this != &o) {
                size_ = 0;
                assign(o.begin(), o.end());
            }
            return *this;
        }
        Tags& operator=(Tags&& o) noexcept {
            if (this != &o) {
                release();
                take(o);
            }
            return *this;
        }
        ~Tags() { release(); }

        Tag* begin() { return data(); }
        Tag* end() { return data() + size_; }
        const Tag* begin() const { return data(); }
        const Tag* end() const { return data() + size_; }
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Tag& operator[](std::size_t i) { return data()[i]; }
        const Tag& operator[](std::size_t i) const { return data()[i]; }

        void push_back(Tag t) { insert(end(), t); }
        void insert(const Tag* at, Tag t) {
            const auto i = static_cast<std::size_t>(at - begin());
            reserve(size_ + 1);
            Tag* d = data();
            std::copy_backward(d + i, d + size_, d + size_ + 1);
            d[i] = t;
            ++size_;
        }
        void erase(const Tag* at) {
            const auto i = static_cast<std::size_t>(at - begin());
            Tag* d = data();
            std::copy(d + i + 1, d + size_, d + i);
            --size_;
        }

    private:
        bool on_heap() const { return capacity_ > kInline; }
        Tag* data() { return on_heap() ? heap_ : inline_; }
        const Tag* data() const { return on_heap() ? heap_ : inline_; }
        void reserve(std::size_t n) {
            if (n <= capacity_)
                return;
            const auto grown =
                static_cast<std::uint32_t>(std::max<std::size_t>(n, std::size_t{capacity_} * 2));
            Tag* fresh = new Tag[grown];
            std::copy(begin(), end(), fresh);
            const std::uint32_t size = size_;
            release();
            heap_ = fresh;
            capacity_ = grown;
            size_ = size;
        }
        void resize(std::size_t n) {
            reserve(n);
            std::fill(data() + size_, data() + n, Tag{0});
            size_ = static_cast<std::uint32_t>(n);
        }
        void assign(const Tag* from, const Tag* to) {
            reserve(static_cast<std::size_t>(to - from));
            std::copy(from, to, data());
            size_ = static_cast<std::uint32_t>(to - from);
        }
        void take(Tags& o) noexcept {
            size_ = o.size_;
            capacity_ = o.capacity_;
            if (o.on_heap())
                heap_ = o.heap_;
            else
                std::copy(o.inline_, o.inline_ + kInline, inline_);
            o.size_ = 0;
            o.capacity_ = kInline;
        }
        void release() noexcept {
            if (on_heap())
                delete[] heap_;
            size_ = 0;
            capacity_ = kInline;
        }

        std::uint32_t size_ = 0;
        std::uint32_t capacity_ = kInline;
        union {
            Tag inline_[kInline] = {};
            Tag* heap_;
        };
    };

    // Told by the list. Positions [from, to) are about to be written in place.
    void before(const TrackList& list, std::size_t from, std::size_t to);
    // Position `pos` is about to be written before the next change of the list.
    void write_now(const TrackList& list, std::size_t pos);
    // `n` elements were inserted at `at`.
    void inserted(const TrackList& list, std::size_t at, std::size_t n);
    // The elements at positions [from, to), or at the ascending `positions`, are about to go.
    void erasing(const TrackList& list, std::size_t from, std::size_t to);
    void erasing(const TrackList& list, const std::vector<std::size_t>& positions);
    // The element at `from` is about to move to `to` (as erase then insert would).
    void moving(const TrackList& list, std::size_t from, std::size_t to);
    // The list is about to be reordered: position i will hold what position old_of[i] holds.
    void permuting(const TrackList& list, const std::vector<std::size_t>& old_of);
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
    static constexpr std::uint32_t kNowhere = UINT32_MAX;
    // An array of numbers in shared chunks: a copy shares them all, and a
    // write copies the one chunk it lands in, so appending a track copies
    // one chunk, not the whole array.
    class Numbers {
        static constexpr std::size_t kChunk = 256;
        using Chunk = std::vector<std::uint32_t>;

    public:
        std::size_t size() const { return size_; }
        std::uint32_t operator[](std::size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
        void set(std::size_t i, std::uint32_t v) {
            std::shared_ptr<Chunk>& c = chunks_[i / kChunk];
            if (c.use_count() > 1)
                c = std::make_shared<Chunk>(*c);
            (*c)[i % kChunk] = v;
        }
        void push_back(std::uint32_t v) {
            if (size_ % kChunk == 0)
                chunks_.push_back(std::make_shared<Chunk>(kChunk, 0));
            set(size_++, v);
        }
        void shrink(std::size_t n) {
            size_ = n;
            chunks_.resize((n + kChunk - 1) / kChunk);
        }

    private:
        std::vector<std::shared_ptr<Chunk>> chunks_;
        std::size_t size_ = 0;
    };
    // Tag at each position, position of each tag, and the tags free for reuse.
    struct Layout {
        Numbers order;
        Numbers where;
        std::vector<Tag> free;
    };

    static Keys keys_of(const Track& t);
    bool is_pending(Tag t) const { return pending_.find(t) != pending_.end(); }
    bool is_watched(Tag t) const { return watched_ && watched_->first == t; }
    std::size_t where(Tag t) const { return layout_->where[t]; }
    Tag tag_at(std::size_t pos) const { return layout_->order[pos]; }
    Layout& layout_mut();
    // The keys the index holds `t` under, the track at `pos` (none when it is not indexed yet).
    std::optional<Keys> indexed_keys(const TrackList& list, Tag t, std::size_t pos) const;
    // Folds the watched position back into the index; `added` elements at
    // `added_at` are in the list but not yet in the layout.
    void fold_watched(const TrackList& list, std::size_t added_at = SIZE_MAX, std::size_t added = 0);
    // Index candidates that are still settled, plus pending positions that match.
    template <class Match>
    std::optional<std::size_t> first_of(const TrackList& list, const Tags* indexed, Match match) const;
    template <class F> void for_each_unsettled(F&& f) const;
    // The lookups a track's keys feed: by id; by name, folded name and
    // number; the masters.
    using Parts = unsigned;
    static constexpr Parts kIdPart = 1, kNamePart = 2, kMasterPart = 4, kAllParts = 7;
    static Parts parts_differing(const Keys& a, const Keys& b);
    void add(const Keys& keys, Tag t, Parts parts = kAllParts);
    void remove(const Keys& keys, Tag t, Parts parts = kAllParts);
    void insert_tag(Tags& tags, Tag t) const;
    void erase_tag(Tags& tags, Tag t) const;
    template <class Map, class Key> void add_tag(Map& map, const Key& key, Tag t);
    template <class Map, class Key> bool remove_tag(Map& map, const Key& key, Tag t);
    std::string lookups_differ(const TrackList& list) const;

    PersistentMap<Id, Tags> by_id_;
    PersistentMap<std::string, Tags, std::hash<std::string_view>> by_name_;
    PersistentMap<std::string, Tags, std::hash<std::string_view>> by_folded_;
    PersistentMap<std::string, FreeNumbers, std::hash<std::string_view>> numbers_;
    std::shared_ptr<const Tags> masters_;
    std::shared_ptr<Layout> layout_; // shared between copies: copied before a change
    // Tag -> the keys it is indexed under (none for an element not indexed yet).
    std::unordered_map<Tag, std::optional<Keys>> pending_;
    // The position handed out by write_now(), by tag, with the keys it is indexed under.
    std::optional<std::pair<Tag, Keys>> watched_;
};

// Splits "<base> <number>" with the number in plain decimal (no sign, no
// leading zeros); nothing for any other name.
std::optional<std::pair<std::string_view, std::uint64_t>> split_numbered_name(std::string_view name);

} // namespace velmora::model
