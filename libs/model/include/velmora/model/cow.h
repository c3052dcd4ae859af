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
#include <initializer_list>
#include <iterator>
#include <memory>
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
inline std::uint64_t cow_copy_count() { return cow_detail::copies().load(std::memory_order_relaxed); }

template <class T> class CowVec {
    using Slot = std::shared_ptr<T>;
    using Slots = std::vector<Slot>;

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;

    template <bool Const> class basic_iterator {
        using Base = std::conditional_t<Const, typename Slots::const_iterator, typename Slots::iterator>;

    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const T&, T&>;
        using pointer = std::conditional_t<Const, const T*, T*>;

        basic_iterator() = default;
        explicit basic_iterator(Base it) : it_(it) {}
        // A writable position converts to a read-only one, like the vector's own iterators.
        template <bool C = Const, class = std::enable_if_t<C>>
        basic_iterator(const basic_iterator<false>& other) : it_(other.base()) {}

        reference operator*() const {
            if constexpr (Const)
                return **it_;
            else
                return cow_detail::unshare(*it_);
        }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }

        basic_iterator& operator++() { ++it_; return *this; }
        basic_iterator operator++(int) { auto t = *this; ++it_; return t; }
        basic_iterator& operator--() { --it_; return *this; }
        basic_iterator operator--(int) { auto t = *this; --it_; return t; }
        basic_iterator& operator+=(difference_type n) { it_ += n; return *this; }
        basic_iterator& operator-=(difference_type n) { it_ -= n; return *this; }
        friend basic_iterator operator+(basic_iterator a, difference_type n) { return a += n; }
        friend basic_iterator operator+(difference_type n, basic_iterator a) { return a += n; }
        friend basic_iterator operator-(basic_iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const basic_iterator& a, const basic_iterator& b) { return a.it_ - b.it_; }
        friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.it_ == b.it_; }
        friend auto operator<=>(const basic_iterator& a, const basic_iterator& b) { return a.it_ <=> b.it_; }

        const Base& base() const { return it_; }

    private:
        Base it_{};
    };
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    CowVec() = default;
    CowVec(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
    CowVec(const std::vector<T>& items) { assign(items.begin(), items.end()); }
    CowVec(std::vector<T>&& items) {
        slots_.reserve(items.size());
        for (auto& item : items)
            slots_.push_back(std::make_shared<T>(std::move(item)));
    }
    template <class It> CowVec(It first, It last) { assign(first, last); }

    // Plain values, for code that hands a list on to something outside the session.
    std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

    // Reading: never copies.
    size_type size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    size_type capacity() const { return slots_.capacity(); }
    const T& operator[](size_type i) const { return *slots_[i]; }
    const T& at(size_type i) const { return *slots_.at(i); }
    const T& front() const { return *slots_.front(); }
    const T& back() const { return *slots_.back(); }
    const_iterator begin() const { return const_iterator(slots_.cbegin()); }
    const_iterator end() const { return const_iterator(slots_.cend()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    // The address of element i, shared or not: tests compare it between copies.
    const T* address(size_type i) const { return slots_[i].get(); }

    // Writing: the touched element gets a private copy first when it is shared.
    T& operator[](size_type i) { return cow_detail::unshare(slots_[i]); }
    T& at(size_type i) { return cow_detail::unshare(slots_.at(i)); }
    T& front() { return cow_detail::unshare(slots_.front()); }
    T& back() { return cow_detail::unshare(slots_.back()); }
    T& mut(size_type i) { return (*this)[i]; }
    T& mut(const_iterator pos) { return (*this)[static_cast<size_type>(pos - cbegin())]; }
    iterator begin() { return iterator(slots_.begin()); }
    iterator end() { return iterator(slots_.end()); }
    // A writable position for a read-only one found by a search (no copy yet).
    iterator unconst(const_iterator pos) { return begin() + (pos - cbegin()); }

    void reserve(size_type n) { slots_.reserve(n); }
    void clear() { slots_.clear(); }
    void pop_back() { slots_.pop_back(); }
    void push_back(const T& item) { slots_.push_back(std::make_shared<T>(item)); }
    void push_back(T&& item) { slots_.push_back(std::make_shared<T>(std::move(item))); }
    template <class... Args> T& emplace_back(Args&&... args) {
        slots_.push_back(std::make_shared<T>(std::forward<Args>(args)...));
        return *slots_.back();
    }
    iterator insert(const_iterator pos, const T& item) {
        return iterator(slots_.insert(pos.base(), std::make_shared<T>(item)));
    }
    iterator insert(const_iterator pos, T&& item) {
        return iterator(slots_.insert(pos.base(), std::make_shared<T>(std::move(item))));
    }
    template <class... Args> iterator emplace(const_iterator pos, Args&&... args) {
        return iterator(slots_.insert(pos.base(), std::make_shared<T>(std::forward<Args>(args)...)));
    }
    template <class It> iterator insert(const_iterator pos, It first, It last) {
        Slots made;
        for (; first != last; ++first)
            made.push_back(std::make_shared<T>(*first));
        return iterator(slots_.insert(pos.base(), made.begin(), made.end()));
    }
    iterator insert(const_iterator pos, std::initializer_list<T> items) {
        return insert(pos, items.begin(), items.end());
    }
    iterator erase(const_iterator pos) { return iterator(slots_.erase(pos.base())); }
    iterator erase(const_iterator first, const_iterator last) {
        return iterator(slots_.erase(first.base(), last.base()));
    }
    void resize(size_type n) {
        if (n <= slots_.size()) {
            slots_.resize(n);
            return;
        }
        while (slots_.size() < n)
            slots_.push_back(std::make_shared<T>());
    }
    template <class It> void assign(It first, It last) {
        Slots made;
        for (; first != last; ++first)
            made.push_back(std::make_shared<T>(*first));
        slots_ = std::move(made);
    }
    void swap(CowVec& other) noexcept { slots_.swap(other.slots_); }

    // Removes the elements that `pred` (given `const T&`) picks, keeping the
    // order of the rest; copies nothing. Returns how many went.
    template <class Pred> size_type remove_if(Pred pred) {
        auto it = std::remove_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return pred(std::as_const(*s)); });
        const auto n = static_cast<size_type>(slots_.end() - it);
        slots_.erase(it, slots_.end());
        return n;
    }
    // Calls `change` (given `T&`) on the elements that `pred` (given `const T&`)
    // picks; only those are copied. Returns how many were changed.
    template <class Pred, class Change> size_type update_if(Pred pred, Change change) {
        size_type n = 0;
        for (size_type i = 0; i < slots_.size(); ++i) {
            if (pred(std::as_const(*slots_[i]))) {
                change((*this)[i]);
                ++n;
            }
        }
        return n;
    }
    // A stable sort by `less` (given `const T&`) that moves pointers, not records.
    template <class Less> void stable_sort(Less less) {
        std::stable_sort(slots_.begin(), slots_.end(),
                         [&](const Slot& a, const Slot& b) { return less(std::as_const(*a), std::as_const(*b)); });
    }
    // Moves element `from` to position `to` (as erase then insert would), copying nothing.
    void move_element(size_type from, size_type to) {
        Slot s = std::move(slots_[from]);
        slots_.erase(slots_.begin() + static_cast<difference_type>(from));
        slots_.insert(slots_.begin() + static_cast<difference_type>(to), std::move(s));
    }

    // Element by element by value; a shared element is equal without a look.
    friend bool operator==(const CowVec& a, const CowVec& b) {
        if (a.slots_.size() != b.slots_.size())
            return false;
        for (size_type i = 0; i < a.slots_.size(); ++i)
            if (a.slots_[i] != b.slots_[i] && !(*a.slots_[i] == *b.slots_[i]))
                return false;
        return true;
    }
    friend bool operator==(const CowVec& a, const std::vector<T>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    Slots slots_;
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
    template <class... A> auto insert_or_assign(A&&... a) { return mut().insert_or_assign(std::forward<A>(a)...); }
    template <class K>
        requires(!std::is_same_v<K, typename T::const_iterator> && !std::is_same_v<K, typename T::iterator>)
    auto erase(const K& key) -> decltype(std::declval<T&>().erase(key)) {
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
