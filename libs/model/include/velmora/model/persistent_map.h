#pragma once

// Persistent (structure-sharing) containers for lookups kept beside the
// session's records. A copy costs one pointer; a change copies the path from
// the root to the one entry it touches (a handful of small nodes), so copies of
// a session made for undo share everything a command did not change.
//
// PersistentMap<K, V> is a hash trie: 32-way branches on five bits of the hash
// at a time, ending in small buckets of entries. FreeNumbers is a set of
// non-negative numbers that answers "the smallest number not in the set, at or
// after k" in time proportional to the number of bits of the largest number.

#include <velmora/model/ids.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::model {

namespace persistent_detail {
inline std::uint64_t mix(std::uint64_t z) {
    return mix_bits(z);
}
} // namespace persistent_detail

// `Hash` must give equal values for a key and every type `find` is asked with
// (std::hash<std::string_view> for string keys looked up by views).
template <class K, class V, class Hash = std::hash<K>> class PersistentMap {
    static constexpr unsigned kBits = 5;
    static constexpr std::size_t kBucket = 8; // entries in a bucket before it splits

    struct Node {
        std::uint32_t bitmap = 0;                // a branch: which of the 32 children exist
        std::vector<std::shared_ptr<Node>> kids; // in bit order, popcount(bitmap) of them
        std::vector<std::pair<K, V>> entries;    // a bucket (bitmap == 0)
    };
    using NodePtr = std::shared_ptr<Node>;

public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    template <class Q> const V* find(const Q& key) const {
        const std::uint64_t h = hash_of(key);
        const Node* n = root_.get();
        unsigned shift = 0;
        while (n != nullptr) {
            if (n->bitmap == 0) {
                for (const auto& e : n->entries)
                    if (e.first == key)
                        return &e.second;
                return nullptr;
            }
            const std::uint32_t bit = std::uint32_t{1} << ((h >> shift) & 31u);
            if ((n->bitmap & bit) == 0)
                return nullptr;
            n = n->kids[static_cast<std::size_t>(std::popcount(n->bitmap & (bit - 1)))].get();
            shift += kBits;
        }
        return nullptr;
    }

    // Sets the value of `key`, or removes the key when `value` is empty.
    void put(const K& key, std::optional<V> value) {
        update(key, [&](V& v) {
            if (!value)
                return false;
            v = std::move(*value);
            return true;
        });
    }

    // Changes the value of `key` where it lies: `change(V&)` gets the value
    // (a default one when the key is absent) and answers whether the key
    // stays. Nodes only this map holds are changed in place, so a value that
    // shares parts of its own keeps them unshared too.
    template <class F> void update(const K& key, F&& change) {
        const std::uint64_t h = hash_of(key);
        root_ = update_in(std::move(root_), h, 0, key, change);
    }

    // Every entry, in no particular order.
    template <class F> void for_each(F&& f) const { visit(root_.get(), f); }

private:
    template <class Q> static std::uint64_t hash_of(const Q& key) {
        return persistent_detail::mix(static_cast<std::uint64_t>(Hash{}(key)));
    }

    // A node that only this map holds is changed in place; a shared one is copied first.
    static Node& own(NodePtr& n) {
        if (n.use_count() > 1)
            n = std::make_shared<Node>(*n);
        return *n;
    }

    // `n` is handed over: the caller holds no other reference to it through this map.
    template <class F>
    NodePtr update_in(NodePtr n, std::uint64_t h, unsigned shift, const K& key, F& change) {
        if (!n) {
            V fresh{};
            if (!change(fresh))
                return n;
            n = std::make_shared<Node>();
            n->entries.emplace_back(key, std::move(fresh));
            ++size_;
            return n;
        }
        if (n->bitmap == 0) {
            const auto& entries = n->entries;
            std::size_t i = 0;
            while (i < entries.size() && !(entries[i].first == key))
                ++i;
            if (i == entries.size()) {
                V fresh{};
                if (!change(fresh))
                    return n;
                own(n).entries.emplace_back(key, std::move(fresh));
                ++size_;
                if (n->entries.size() > kBucket && shift < 64)
                    split(*n, shift);
                return n;
            }
            Node& mine = own(n);
            if (change(mine.entries[i].second))
                return n;
            --size_;
            if (mine.entries.size() == 1)
                return nullptr;
            mine.entries.erase(mine.entries.begin() + static_cast<std::ptrdiff_t>(i));
            return n;
        }
        const std::uint32_t bit = std::uint32_t{1} << ((h >> shift) & 31u);
        const auto at = static_cast<std::size_t>(std::popcount(n->bitmap & (bit - 1)));
        if ((n->bitmap & bit) == 0) {
            NodePtr kid = update_in(nullptr, h, shift + kBits, key, change);
            if (!kid)
                return n;
            Node& mine = own(n);
            mine.kids.insert(mine.kids.begin() + static_cast<std::ptrdiff_t>(at), std::move(kid));
            mine.bitmap |= bit;
            return n;
        }
        if (n.use_count() == 1) {
            // Only this map holds the branch: take the child out, change it, put it back.
            NodePtr kid = update_in(std::move(n->kids[at]), h, shift + kBits, key, change);
            if (kid) {
                n->kids[at] = std::move(kid);
                return n;
            }
        } else {
            NodePtr kid = update_in(n->kids[at], h, shift + kBits, key, change);
            if (kid == n->kids[at])
                return n;
            n = std::make_shared<Node>(*n);
            if (kid) {
                n->kids[at] = std::move(kid);
                return n;
            }
        }
        n->kids.erase(n->kids.begin() + static_cast<std::ptrdiff_t>(at));
        n->bitmap &= ~bit;
        if (n->bitmap == 0)
            return nullptr;
        return n;
    }

    // Turns an overfull bucket into a branch on the next five bits.
    static void split(Node& n, unsigned shift) {
        std::vector<std::pair<K, V>> entries = std::move(n.entries);
        n.entries.clear();
        for (auto& e : entries) {
            const std::uint64_t h = hash_of(e.first);
            const std::uint32_t bit = std::uint32_t{1} << ((h >> shift) & 31u);
            const auto at = static_cast<std::size_t>(std::popcount(n.bitmap & (bit - 1)));
            if ((n.bitmap & bit) == 0) {
                n.kids.insert(n.kids.begin() + static_cast<std::ptrdiff_t>(at), std::make_shared<Node>());
                n.bitmap |= bit;
            }
            Node& kid = *n.kids[at];
            kid.entries.push_back(std::move(e));
            if (kid.entries.size() > kBucket && shift + kBits < 64)
                split(kid, shift + kBits);
        }
    }

    template <class F> static void visit(const Node* n, F& f) {
        if (n == nullptr)
            return;
        for (const auto& e : n->entries)
            f(e.first, e.second);
        for (const auto& k : n->kids)
            visit(k.get(), f);
    }

    NodePtr root_;
    std::size_t size_ = 0;
};

class FreeNumbers {
    struct Node {
        std::shared_ptr<Node> kid[2];
        bool full = false; // every number under this node is in the set
    };
    using NodePtr = std::shared_ptr<Node>;

public:
    // Numbers at or above this bound are not kept (they are never asked about).
    static constexpr unsigned kMaxHeight = 40;

    bool empty() const { return !root_; }

    void insert(std::uint64_t v) {
        if (v >> kMaxHeight)
            return;
        while (height_ < kMaxHeight && (v >> height_) != 0) {
            if (root_) {
                auto up = std::make_shared<Node>();
                up->kid[0] = std::move(root_);
                root_ = std::move(up);
            }
            ++height_;
        }
        root_ = set(std::move(root_), height_, v, true);
    }
    void erase(std::uint64_t v) {
        if ((v >> height_) != 0)
            return;
        root_ = set(std::move(root_), height_, v, false);
    }
    bool contains(std::uint64_t v) const {
        if ((v >> height_) != 0)
            return false;
        const Node* n = root_.get();
        for (unsigned h = height_; n != nullptr && h > 0; --h)
            n = n->kid[(v >> (h - 1)) & 1u].get();
        return n != nullptr;
    }
    // The smallest number at or after `from` that is not in the set.
    std::uint64_t first_free(std::uint64_t from) const {
        if ((from >> height_) != 0)
            return from;
        const auto found = search(root_.get(), height_, 0, from);
        return found ? *found : std::uint64_t{1} << height_;
    }
    // Every number in the set, in order.
    std::vector<std::uint64_t> values() const {
        std::vector<std::uint64_t> out;
        collect(root_.get(), height_, 0, out);
        return out;
    }

private:
    static bool is_full(const NodePtr& n) { return n && n->full; }

    static NodePtr set(NodePtr n, unsigned h, std::uint64_t v, bool on) {
        if (h == 0) {
            if (!on)
                return nullptr;
            if (n)
                return n;
            auto leaf = std::make_shared<Node>();
            leaf->full = true;
            return leaf;
        }
        if (!n) {
            if (!on)
                return n;
            n = std::make_shared<Node>();
        } else if (n.use_count() > 1) {
            n = std::make_shared<Node>(*n);
        }
        const unsigned side = (v >> (h - 1)) & 1u;
        n->kid[side] = set(std::move(n->kid[side]), h - 1, v, on);
        if (!n->kid[0] && !n->kid[1])
            return nullptr;
        n->full = is_full(n->kid[0]) && is_full(n->kid[1]);
        return n;
    }

    // The first free number under `n` (covering [base, base + 2^h)) at or after `from`.
    static std::optional<std::uint64_t> search(const Node* n, unsigned h, std::uint64_t base,
                                               std::uint64_t from) {
        const std::uint64_t span = std::uint64_t{1} << h;
        if (from >= base + span)
            return std::nullopt;
        if (n == nullptr)
            return std::max(base, from);
        if (n->full)
            return std::nullopt;
        const std::uint64_t half = span >> 1;
        if (auto left = search(n->kid[0].get(), h - 1, base, from))
            return left;
        return search(n->kid[1].get(), h - 1, base + half, from);
    }

    static void collect(const Node* n, unsigned h, std::uint64_t base, std::vector<std::uint64_t>& out) {
        if (n == nullptr)
            return;
        if (h == 0) {
            out.push_back(base);
            return;
        }
        collect(n->kid[0].get(), h - 1, base, out);
        collect(n->kid[1].get(), h - 1, base + (std::uint64_t{1} << (h - 1)), out);
    }

    NodePtr root_;
    unsigned height_ = 0; // the set covers [0, 2^height_)
};

} // namespace velmora::model
