#pragma once

// Copy-on-write holders for the session's records, so that a copy of a session
// (an undo step, the snapshot taken before a command) costs pointer copies and
// shares every record it does not change.
//
// CowVec<T> is a vector whose elements live behind shared pointers. Reading
// through a const reference hands out `const T&` and never copies. Writing
// (non-const operator[], front/back, non-const iteration) first gives the
// touched element a private copy when another session still shares it, then
// hands out `T&`. So code that only reads must read through a const reference
// (`std::as_const`, a `const Session&`), or it copies every element it visits.
//
// Cow<T> does the same for one large value such as a map.

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::model {

namespace cow_detail {
// Private copies made so far by every copy-on-write holder. Tests read it to
// show that a change copied only what it touched.
inline std::atomic<std::uint64_t>& copies() {
    static std::atomic<std::uint64_t> n{0};
    return n;
}

// Gives `p` sole ownership of its object, copying the object when it is shared.
template <class T> T& unshare(std::shared_ptr<T>& p) {
    if (p.use_count() > 1) {
        p = std::make_shared<T>(std::as_const(*p));
        copies().fetch_add(1, std::memory_order_relaxed);
    }
    return *p;
}
} // namespace cow_detail

// How many private copies the copy-on-write holders have made in this process.
inline std::uint64_t cow_copy_count() {
    return cow_detail::copies().load(std::memory_order_relaxed);
}

// The lookups a CowVec keeps beside its elements: none. A list with lookups
// (see track_index.h) is told before positions are written, erased or moved,
// after elements were inserted, and settles when it is copied.
struct NoIndex {
    template <class V> void before(const V&, std::size_t, std::size_t) {}
    template <class V> void write_now(const V&, std::size_t) {}
    template <class V, class T> void replacing(const V&, std::size_t, const T&) {}
    template <class V> void inserted(const V&, std::size_t, std::size_t) {}
    template <class V> void erasing(const V&, std::size_t, std::size_t) {}
    template <class V> void erasing(const V&, const std::vector<std::size_t>&) {}
    template <class V> void moving(const V&, std::size_t, std::size_t) {}
    template <class V> void permuting(const V&, const std::vector<std::size_t>&) {}
    template <class V> void settle(const V&) {}
};

template <class T, class Index = NoIndex> class CowVec {
    using Slot = std::shared_ptr<T>;
    using Slots = std::vector<Slot>;
    // The element pointers are kept in chunks of up to kChunk, every chunk but
    // the last one full, so element i lives in chunk i / kChunk; the chunk
    // pointers in turn are kept in shared blocks of up to kBlock, every block
    // but the last one full. A copy of the vector copies the block pointers
    // only; a block (its chunk pointers) and a chunk (its element pointers,
    // never the elements) are copied the first time a copy writes into them.
    // So a snapshot of a list of a quarter of a million tracks costs a few
    // dozen pointers, and a write into it copies at most 128 more.
    static constexpr std::size_t kChunk = 64;
    static constexpr std::size_t kBlock = 64;
    using Chunk = Slots;
    using ChunkPtr = std::shared_ptr<Chunk>;
    using Block = std::vector<ChunkPtr>;
    using BlockPtr = std::shared_ptr<Block>;

    // The block pointers, the first one kept inline: a list of up to
    // kChunk * kBlock elements (every playlist, lane list and slot list, and
    // most track lists) is copied without allocating, which is most of what
    // copying a track costs.
    class BlockList {
    public:
        BlockList() = default;
        BlockList(const BlockList&) = default;
        BlockList& operator=(const BlockList&) = default;
        BlockList(BlockList&& other) noexcept
            : first_(std::move(other.first_)), more_(std::move(other.more_)), n_(std::exchange(other.n_, 0)) {
            other.more_.clear();
        }
        BlockList& operator=(BlockList&& other) noexcept {
            BlockList moved(std::move(other));
            swap(moved);
            return *this;
        }

        std::size_t size() const { return n_; }
        BlockPtr& operator[](std::size_t i) { return i == 0 ? first_ : more_[i - 1]; }
        const BlockPtr& operator[](std::size_t i) const { return i == 0 ? first_ : more_[i - 1]; }
        void push_back(BlockPtr p) {
            if (n_ == 0)
                first_ = std::move(p);
            else
                more_.push_back(std::move(p));
            ++n_;
        }
        void pop_back() {
            if (n_ == 1)
                first_.reset();
            else
                more_.pop_back();
            --n_;
        }
        void resize(std::size_t n) {
            while (n_ > n)
                pop_back();
            while (n_ < n)
                push_back(nullptr);
        }
        void reserve(std::size_t n) {
            if (n > 1)
                more_.reserve(n - 1);
        }
        void clear() {
            first_.reset();
            more_.clear();
            n_ = 0;
        }
        void swap(BlockList& other) noexcept {
            first_.swap(other.first_);
            more_.swap(other.more_);
            std::swap(n_, other.n_);
        }

    private:
        BlockPtr first_;
        std::vector<BlockPtr> more_;
        std::size_t n_ = 0;
    };

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;

    template <bool Const> class basic_iterator {
        using Owner = std::conditional_t<Const, const CowVec, CowVec>;

    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const T&, T&>;
        using pointer = std::conditional_t<Const, const T*, T*>;

        basic_iterator() = default;
        basic_iterator(Owner* owner, size_type index) : v_(owner), i_(index) {}
        // A writable position converts to a read-only one, like the vector's own iterators.
        template <bool C = Const, class = std::enable_if_t<C>>
        basic_iterator(const basic_iterator<false>& other) : v_(other.owner()), i_(other.index()) {}

        // Writable positions give the element a private copy first when it is shared.
        reference operator*() const { return (*v_)[i_]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }

        basic_iterator& operator++() {
            ++i_;
            return *this;
        }
        basic_iterator operator++(int) {
            auto t = *this;
            ++i_;
            return t;
        }
        basic_iterator& operator--() {
            --i_;
            return *this;
        }
        basic_iterator operator--(int) {
            auto t = *this;
            --i_;
            return t;
        }
        basic_iterator& operator+=(difference_type n) {
            i_ = static_cast<size_type>(static_cast<difference_type>(i_) + n);
            return *this;
        }
        basic_iterator& operator-=(difference_type n) { return *this += -n; }
        friend basic_iterator operator+(basic_iterator a, difference_type n) { return a += n; }
        friend basic_iterator operator+(difference_type n, basic_iterator a) { return a += n; }
        friend basic_iterator operator-(basic_iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const basic_iterator& a, const basic_iterator& b) {
            return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
        }
        friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.i_ == b.i_; }
        friend auto operator<=>(const basic_iterator& a, const basic_iterator& b) { return a.i_ <=> b.i_; }

        Owner* owner() const { return v_; }
        size_type index() const { return i_; }

    private:
        Owner* v_ = nullptr;
        size_type i_ = 0;
    };
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    CowVec() = default;
    CowVec(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
    CowVec(const std::vector<T>& items) { assign(items.begin(), items.end()); }
    CowVec(std::vector<T>&& items) {
        for (auto& item : items)
            push_slot(std::make_shared<T>(std::move(item)));
        index_.inserted(*this, 0, size_);
    }
    template <class It> CowVec(It first, It last) { assign(first, last); }
    // A copy shares the chunks and the lookups, and settles its own lookups.
    CowVec(const CowVec& other) : blocks_(other.blocks_), size_(other.size_), index_(other.index_) {
        index_.settle(*this);
    }
    CowVec& operator=(const CowVec& other) {
        if (this != &other) {
            CowVec copy(other);
            swap(copy);
        }
        return *this;
    }
    CowVec(CowVec&&) noexcept = default;
    CowVec& operator=(CowVec&&) noexcept = default;

    // Plain values, for code that hands a list on to something outside the session.
    std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

    // Reading: never copies.
    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_type capacity() const { return chunk_count() * kChunk; }
    const T& operator[](size_type i) const { return *slot(i); }
    const T& at(size_type i) const { return *slot(checked(i)); }
    const T& front() const { return *slot(0); }
    const T& back() const { return *slot(size_ - 1); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    // The address of element i, shared or not: tests compare it between copies.
    const T* address(size_type i) const { return slot(i).get(); }

    // Writing: the touched element gets a private copy first when it is shared.
    T& operator[](size_type i) {
        index_.before(*this, i, i + 1);
        return cow_detail::unshare(slot_mut(i));
    }
    // Writing one element at once, as a lookup followed by a change does: the
    // lookups watch it only until the next change of the list or the next
    // write_now(), so no reference from here may be written after either.
    T& write_now(size_type i) {
        index_.write_now(*this, i);
        return cow_detail::unshare(slot_mut(i));
    }
    // Puts `item` in place of element i, which is not copied first. Only a
    // list whose lookups know how to take a replacement offers it.
    void replace(size_type i, T item) {
        Slot made = std::make_shared<T>(std::move(item));
        Slot& at = slot_mut(i);
        index_.replacing(*this, i, std::as_const(*made));
        at = std::move(made);
    }
    T& at(size_type i) { return (*this)[checked(i)]; }
    T& front() { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    T& mut(size_type i) { return (*this)[i]; }
    T& mut(const_iterator pos) { return (*this)[pos.index()]; }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size_); }
    // A writable position for a read-only one found by a search (no copy yet).
    iterator unconst(const_iterator pos) { return iterator(this, pos.index()); }

    // The lookups kept beside the elements, and folding their pending positions in.
    const Index& index() const { return index_; }
    void settle() { index_.settle(*this); }

    void reserve(size_type n) { blocks_.reserve((n + kChunk * kBlock - 1) / (kChunk * kBlock)); }
    void clear() {
        index_.erasing(*this, 0, size_);
        blocks_.clear();
        size_ = 0;
    }
    void pop_back() {
        index_.erasing(*this, size_ - 1, size_);
        const size_type c = chunk_count() - 1;
        Chunk& last = own_chunk(c);
        last.pop_back();
        if (last.empty()) {
            Block& block = own_block(c / kBlock);
            block.pop_back();
            if (block.empty())
                blocks_.pop_back();
        }
        --size_;
    }
    void push_back(const T& item) { push_added(std::make_shared<T>(item)); }
    void push_back(T&& item) { push_added(std::make_shared<T>(std::move(item))); }
    template <class... Args> T& emplace_back(Args&&... args) {
        push_added(std::make_shared<T>(std::forward<Args>(args)...));
        return *slot(size_ - 1);
    }
    iterator insert(const_iterator pos, const T& item) {
        return insert_slot(pos.index(), std::make_shared<T>(item));
    }
    iterator insert(const_iterator pos, T&& item) {
        return insert_slot(pos.index(), std::make_shared<T>(std::move(item)));
    }
    template <class... Args> iterator emplace(const_iterator pos, Args&&... args) {
        return insert_slot(pos.index(), std::make_shared<T>(std::forward<Args>(args)...));
    }
    template <class It> iterator insert(const_iterator pos, It first, It last) {
        const size_type at = pos.index();
        Slots tail = take_tail(at);
        for (; first != last; ++first)
            push_slot(std::make_shared<T>(*first));
        const size_type added = size_ - at;
        append(std::move(tail));
        index_.inserted(*this, at, added);
        return iterator(this, at);
    }
    iterator insert(const_iterator pos, std::initializer_list<T> items) {
        return insert(pos, items.begin(), items.end());
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        const size_type from = first.index();
        index_.erasing(*this, from, last.index());
        Slots tail = take_tail(from);
        tail.erase(tail.begin(), tail.begin() + (last - first));
        append(std::move(tail));
        return iterator(this, from);
    }
    void resize(size_type n) {
        if (n <= size_) {
            index_.erasing(*this, n, size_);
            (void)take_tail(n);
            return;
        }
        const size_type from = size_;
        while (size_ < n)
            push_slot(std::make_shared<T>());
        index_.inserted(*this, from, n - from);
    }
    void assign(size_type n, const T& value) {
        CowVec made;
        for (size_type i = 0; i < n; ++i)
            made.push_slot(std::make_shared<T>(value));
        made.index_.inserted(made, 0, made.size_);
        swap(made);
    }
    template <class It>
    requires(!std::is_integral_v<It>) void assign(It first, It last) {
        CowVec made;
        for (; first != last; ++first)
            made.push_slot(std::make_shared<T>(*first));
        made.index_.inserted(made, 0, made.size_);
        swap(made);
    }
    void swap(CowVec& other) noexcept {
        blocks_.swap(other.blocks_);
        std::swap(size_, other.size_);
        std::swap(index_, other.index_);
    }

    // Removes the elements that `pred` (given `const T&`) picks, keeping the
    // order of the rest; copies nothing. Returns how many went.
    template <class Pred> size_type remove_if(Pred pred) {
        std::vector<size_type> gone;
        for (size_type i = 0; i < size_; ++i)
            if (pred(std::as_const(*slot(i))))
                gone.push_back(i);
        return erase_at(gone);
    }
    // Removes the elements at `gone`, positions in rising order, keeping the
    // order of the rest; copies nothing. Returns how many went.
    size_type erase_at(const std::vector<size_type>& gone) {
        if (gone.empty())
            return 0;
        index_.erasing(*this, gone);
        const size_type first = gone.front();
        Slots tail = take_tail(first);
        auto next = gone.begin();
        for (size_type i = 0; i < tail.size(); ++i) {
            if (next != gone.end() && *next == first + i)
                ++next;
            else
                push_slot(std::move(tail[i]));
        }
        return gone.size();
    }
    // Calls `change` (given `T&`) on the elements that `pred` (given `const T&`)
    // picks; only those are copied. Returns how many were changed.
    template <class Pred, class Change> size_type update_if(Pred pred, Change change) {
        size_type n = 0;
        for (size_type i = 0; i < size_; ++i) {
            if (pred(std::as_const(*slot(i)))) {
                change(write_now(i));
                ++n;
            }
        }
        return n;
    }
    // A stable sort by `less` (given `const T&`) that moves pointers, not records.
    template <class Less> void stable_sort(Less less) {
        if (std::is_sorted(cbegin(), cend(), less))
            return;
        std::vector<size_type> old_of(size_);
        for (size_type i = 0; i < size_; ++i)
            old_of[i] = i;
        std::stable_sort(old_of.begin(), old_of.end(), [&](size_type a, size_type b) {
            return less(std::as_const(*slot(a)), std::as_const(*slot(b)));
        });
        index_.permuting(*this, old_of);
        Slots all = take_tail(0);
        for (size_type i : old_of)
            push_slot(std::move(all[i]));
    }
    // Moves element `from` to position `to` (as erase then insert would), copying nothing.
    void move_element(size_type from, size_type to) {
        const size_type lo = std::min(from, to);
        index_.moving(*this, from, to);
        Slots tail = take_tail(lo);
        Slot s = std::move(tail[from - lo]);
        tail.erase(tail.begin() + static_cast<difference_type>(from - lo));
        tail.insert(tail.begin() + static_cast<difference_type>(to - lo), std::move(s));
        append(std::move(tail));
    }

    // Element by element by value; a shared element is equal without a look.
    friend bool operator==(const CowVec& a, const CowVec& b) {
        if (a.size_ != b.size_)
            return false;
        for (size_type c = 0; c < a.chunk_count(); ++c) {
            if (c % kBlock == 0 && a.blocks_[c / kBlock] == b.blocks_[c / kBlock]) {
                c += kBlock - 1;
                continue;
            }
            if (a.chunk_ptr(c) == b.chunk_ptr(c))
                continue;
            const Chunk& x = *a.chunk_ptr(c);
            const Chunk& y = *b.chunk_ptr(c);
            for (size_type i = 0; i < x.size(); ++i)
                if (x[i] != y[i] && !(*x[i] == *y[i]))
                    return false;
        }
        return true;
    }
    // Calls `f(i)` for every position i whose element `other`, a list of the
    // same size, does not share; blocks and chunks both share are skipped
    // whole, so the cost follows what changed between two copies.
    template <class F> void for_each_unshared(const CowVec& other, F f) const {
        for (size_type c = 0; c < chunk_count(); ++c) {
            if (c % kBlock == 0 && blocks_[c / kBlock] == other.blocks_[c / kBlock]) {
                c += kBlock - 1;
                continue;
            }
            if (chunk_ptr(c) == other.chunk_ptr(c))
                continue;
            const Chunk& x = *chunk_ptr(c);
            const Chunk& y = *other.chunk_ptr(c);
            for (size_type i = 0; i < x.size(); ++i)
                if (x[i] != y[i])
                    f(c * kChunk + i);
        }
    }
    // Whether `other` holds every element at the same place, known from the
    // blocks the two share, without a look at a chunk.
    bool shares_all(const CowVec& other) const {
        if (size_ != other.size_)
            return false;
        for (size_type b = 0; b < blocks_.size(); ++b)
            if (blocks_[b] != other.blocks_[b])
                return false;
        return true;
    }
    // As for_each_unshared, but an element `other` holds a place either side
    // is shared as well: a move, or an insertion and a removal, shifts the
    // elements between them by one place.
    template <class F> void for_each_unshared_near(const CowVec& other, F f) const {
        // Lists of one size have blocks of the same sizes: each block apart is
        // walked chunk pointer against chunk pointer.
        for (size_type b = 0; b < blocks_.size(); ++b) {
            if (blocks_[b] == other.blocks_[b])
                continue;
            const Block& mine = *blocks_[b];
            const Block& theirs = *other.blocks_[b];
            for (size_type k = 0; k < mine.size(); ++k)
                if (mine[k] != theirs[k])
                    near_in_chunk(other, *mine[k], *theirs[k], b * kBlock + k, f);
        }
    }
    // Calls `f(i)` for every position i whose element `other` holds at no
    // position, so after insertions, removals and moves as well: only the
    // chunks the two lists do not share at one place are looked into, and the
    // cost follows the part that changed.
    //
    // Insertions, removals and moves shift the elements after them by the
    // same distance, so each element is first looked for at the distance its
    // predecessor was found at, and a step either way. Only an element not
    // found so is looked up among theirs: by a walk while such lookups are
    // few, sorted for lookup once they are not.
    template <class F> void for_each_not_in(const CowVec& other, F f) const {
        using Found = std::pair<const T*, size_type>;
        std::vector<Found> theirs;
        bool gathered = false;
        bool sorted = false;
        int walks = 0;
        walk_not_in(other, f, [&](const T* mine) -> std::optional<size_type> {
            if (!gathered)
                other.for_each_chunk_apart(*this, [&](const Chunk& chunk, size_type c) {
                    for (size_type k = 0; k < chunk.size(); ++k)
                        theirs.emplace_back(chunk[k].get(), c * kChunk + k);
                });
            gathered = true;
            if (!sorted && ++walks > 8) {
                std::sort(theirs.begin(), theirs.end(), [](const Found& a, const Found& b) {
                    return std::less<const T*>()(a.first, b.first);
                });
                sorted = true;
            }
            if (sorted) {
                const auto it =
                    std::lower_bound(theirs.begin(), theirs.end(), mine, [](const Found& a, const T* b) {
                        return std::less<const T*>()(a.first, b);
                    });
                if (it != theirs.end() && it->first == mine)
                    return it->second;
                return std::nullopt;
            }
            for (const Found& e : theirs)
                if (e.first == mine)
                    return e.second;
            return std::nullopt;
        });
    }
    // As for_each_not_in, where `where(element)` gives the place in `other`
    // that may hold the element (by a key the caller keeps an index of); an
    // element is in `other` when that place holds it.
    template <class F, class Where> void for_each_not_in_by(const CowVec& other, F f, Where where) const {
        walk_not_in(other, f, [&](const T* mine) -> std::optional<size_type> {
            const std::optional<size_type> at = where(*mine);
            if (at && *at < other.size_ && other.slot(*at).get() == mine)
                return at;
            return std::nullopt;
        });
    }
    friend bool operator==(const CowVec& a, const std::vector<T>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    // The elements of chunk c, `x` here and `y` in `other`, that `other` holds
    // neither at their place nor a place either side.
    template <class F>
    void near_in_chunk(const CowVec& other, const Chunk& x, const Chunk& y, size_type c, F& f) const {
        const size_type n = x.size();
        for (size_type i = 0; i < n; ++i) {
            const T* mine = x[i].get();
            if (y[i].get() == mine)
                continue;
            const size_type at = c * kChunk + i;
            const T* after = i + 1 < n              ? y[i + 1].get()
                             : at + 1 < other.size_ ? other.slot(at + 1).get()
                                                    : nullptr;
            const T* before = i > 0 ? y[i - 1].get() : at > 0 ? other.slot(at - 1).get() : nullptr;
            if (after != mine && before != mine)
                f(at);
        }
    }
    // The walk of for_each_not_in, with `look_up(element)` giving the place of
    // an element in `other`, if it holds it.
    template <class F, class LookUp> void walk_not_in(const CowVec& other, F& f, LookUp look_up) const {
        std::ptrdiff_t shift = 0;
        auto theirs_at = [&](std::ptrdiff_t at) -> const T* {
            return at >= 0 && static_cast<size_type>(at) < other.size_
                       ? other.slot(static_cast<size_type>(at)).get()
                       : nullptr;
        };
        for_each_chunk_apart(other, [&](const Chunk& chunk, size_type c) {
            for (size_type i = 0; i < chunk.size(); ++i) {
                const size_type at = c * kChunk + i;
                const auto here = static_cast<std::ptrdiff_t>(at);
                // A run held at the current shift is compared chunk against
                // chunk, without a lookup per element.
                if (const std::ptrdiff_t there = here + shift;
                    there >= 0 && static_cast<size_type>(there) < other.size_) {
                    const Chunk& y = *other.chunk_ptr(static_cast<size_type>(there) / kChunk);
                    size_type j = static_cast<size_type>(there) % kChunk;
                    const size_type i0 = i;
                    while (i < chunk.size() && j < y.size() && chunk[i] == y[j]) {
                        ++i;
                        ++j;
                    }
                    if (i == chunk.size())
                        break;
                    if (i != i0) {
                        --i; // the loop's step takes it to the first element not matched
                        continue;
                    }
                }
                const T* mine = chunk[i].get();
                if (theirs_at(here + shift) == mine)
                    continue;
                if (theirs_at(here + shift + 1) == mine) {
                    ++shift;
                    continue;
                }
                if (theirs_at(here + shift - 1) == mine) {
                    --shift;
                    continue;
                }
                if (const auto found = look_up(mine))
                    shift = static_cast<std::ptrdiff_t>(*found) - here;
                else
                    f(at);
            }
        });
    }

    // Calls `g(chunk, c)` for every chunk c of this list that `other` does not
    // hold at the same place; blocks both hold at one place are skipped whole.
    template <class G> void for_each_chunk_apart(const CowVec& other, G g) const {
        const size_type theirs = other.chunk_count();
        for (size_type c = 0; c < chunk_count(); ++c) {
            if (c < theirs && c % kBlock == 0 && blocks_[c / kBlock] == other.blocks_[c / kBlock]) {
                c += kBlock - 1;
                continue;
            }
            if (c < theirs && chunk_ptr(c) == other.chunk_ptr(c))
                continue;
            g(*chunk_ptr(c), c);
        }
    }
    size_type chunk_count() const { return (size_ + kChunk - 1) / kChunk; }
    const ChunkPtr& chunk_ptr(size_type c) const { return (*blocks_[c / kBlock])[c % kBlock]; }
    const Slot& slot(size_type i) const { return (*chunk_ptr(i / kChunk))[i % kChunk]; }
    Slot& slot_mut(size_type i) { return own_chunk(i / kChunk)[i % kChunk]; }
    size_type checked(size_type i) const {
        if (i >= size_)
            throw std::out_of_range("CowVec::at");
        return i;
    }
    // Block b for writing: a private copy of its chunk pointers first when it is shared.
    Block& own_block(size_type b) {
        BlockPtr& p = blocks_[b];
        if (p.use_count() > 1) {
            auto copy = std::make_shared<Block>();
            copy->reserve(kBlock);
            copy->assign(p->begin(), p->end());
            p = std::move(copy);
        }
        return *p;
    }
    // Chunk c for writing: a private copy of its pointers first when it is shared.
    Chunk& own_chunk(size_type c) {
        ChunkPtr& p = own_block(c / kBlock)[c % kBlock];
        if (p.use_count() > 1)
            p = std::make_shared<Chunk>(std::as_const(*p));
        return *p;
    }
    void push_slot(Slot s) {
        if (size_ % kChunk == 0) {
            const size_type c = size_ / kChunk;
            if (c % kBlock == 0) {
                auto block = std::make_shared<Block>();
                block->reserve(kBlock);
                blocks_.push_back(std::move(block));
            }
            auto chunk = std::make_shared<Chunk>();
            chunk->reserve(kChunk);
            own_block(c / kBlock).push_back(std::move(chunk));
        }
        Chunk& last = own_chunk(size_ / kChunk);
        if (last.capacity() < kChunk)
            last.reserve(kChunk);
        last.push_back(std::move(s));
        ++size_;
    }
    void append(Slots&& slots) {
        for (auto& s : slots)
            push_slot(std::move(s));
    }
    void push_added(Slot s) {
        push_slot(std::move(s));
        index_.inserted(*this, size_ - 1, 1);
    }
    iterator insert_slot(size_type at, Slot s) {
        Slots tail = take_tail(at);
        push_slot(std::move(s));
        append(std::move(tail));
        index_.inserted(*this, at, 1);
        return iterator(this, at);
    }
    // Takes the element pointers from index `from` on out of the vector; the
    // chunks before it stay shared.
    Slots take_tail(size_type from) {
        Slots tail;
        tail.reserve(size_ - from);
        const size_type c = from / kChunk;
        const size_type off = from % kChunk;
        for (size_type k = c; k < chunk_count(); ++k) {
            const Chunk& chunk = *chunk_ptr(k);
            tail.insert(tail.end(), chunk.begin() + static_cast<difference_type>(k == c ? off : 0),
                        chunk.end());
        }
        const size_type kept = c + (off == 0 ? 0 : 1); // chunks
        blocks_.resize((kept + kBlock - 1) / kBlock);
        if (kept % kBlock != 0)
            own_block(kept / kBlock).resize(kept % kBlock);
        if (off != 0)
            own_chunk(c).resize(off);
        size_ = from;
        return tail;
    }

    BlockList blocks_;
    size_type size_ = 0;
    [[no_unique_address]] Index index_;
};

template <class T> class Cow {
public:
    // An empty value is one shared object: writing to it makes a private copy.
    Cow() : p_(shared_empty()) {}
    Cow(const Cow&) = default;
    Cow& operator=(const Cow&) = default;
    // A moved-from holder is empty, never null.
    Cow(Cow&& other) noexcept : p_(std::exchange(other.p_, shared_empty())) {}
    Cow& operator=(Cow&& other) noexcept {
        if (this != &other)
            p_ = std::exchange(other.p_, shared_empty());
        return *this;
    }
    Cow(const T& value) : p_(std::make_shared<T>(value)) {}
    Cow(T&& value) : p_(std::make_shared<T>(std::move(value))) {}
    Cow(std::initializer_list<typename T::value_type> items) : p_(std::make_shared<T>(items)) {}
    Cow& operator=(std::initializer_list<typename T::value_type> items) {
        p_ = std::make_shared<T>(items);
        return *this;
    }
    Cow& operator=(const T& value) {
        p_ = std::make_shared<T>(value);
        return *this;
    }
    Cow& operator=(T&& value) {
        p_ = std::make_shared<T>(std::move(value));
        return *this;
    }

    const T& get() const { return *p_; }
    operator const T&() const { return *p_; }
    const T* operator->() const { return p_.get(); }
    // The value for writing: a private copy first when it is shared.
    T& mut() { return cow_detail::unshare(p_); }
    // Shared or not, for tests comparing copies.
    const T* address() const { return p_.get(); }

    // The map-like reads, forwarded without copying.
    auto size() const { return p_->size(); }
    bool empty() const { return p_->empty(); }
    auto begin() const { return p_->cbegin(); }
    auto end() const { return p_->cend(); }
    auto cbegin() const { return p_->cbegin(); }
    auto cend() const { return p_->cend(); }
    // Read-only positions (the held object is not const itself).
    template <class K> auto find(const K& key) const { return get().find(key); }
    template <class K> auto count(const K& key) const { return p_->count(key); }
    template <class K> bool contains(const K& key) const { return p_->find(key) != p_->end(); }
    template <class K> const auto& at(const K& key) const { return get().at(key); }

    // The map-like writes, through mut().
    template <class... A> auto emplace(A&&... a) { return mut().emplace(std::forward<A>(a)...); }
    template <class... A> auto try_emplace(A&&... a) { return mut().try_emplace(std::forward<A>(a)...); }
    template <class... A> auto insert(A&&... a) { return mut().insert(std::forward<A>(a)...); }
    template <class... A> auto insert_or_assign(A&&... a) {
        return mut().insert_or_assign(std::forward<A>(a)...);
    }
    template <class K>
    requires(!std::is_same_v<K, typename T::const_iterator> &&
             !std::is_same_v<K, typename T::iterator>) auto erase(const K& key)
        -> decltype(std::declval<T&>().erase(key)) {
        return mut().erase(key);
    }
    // A position found by a read stays valid: the entry is found again in the private copy.
    auto erase(typename T::const_iterator pos) {
        if (p_.use_count() == 1)
            return p_->erase(pos);
        auto key = pos->first;
        T& m = mut();
        return m.erase(m.find(key));
    }
    template <class K> auto& operator[](const K& key) { return mut()[key]; }
    void clear() { p_ = shared_empty(); }

    friend bool operator==(const Cow& a, const Cow& b) { return a.p_ == b.p_ || *a.p_ == *b.p_; }
    friend bool operator==(const Cow& a, const T& b) { return *a.p_ == b; }

private:
    static const std::shared_ptr<T>& shared_empty() {
        static const std::shared_ptr<T> empty = std::make_shared<T>();
        return empty;
    }

    std::shared_ptr<T> p_;
};

} // namespace velmora::model
