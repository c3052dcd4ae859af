#pragma once

// Typed reading straight from JSON text read in pieces (json_pieces.h), with
// the verdicts and messages that reading the parsed value gives
// (json_read.h): a value is built into its record, or only checked when no
// record is given, and nothing else is held.
//
// The text is taken in its own order, while a parsed object holds each key
// once (the last one given) and is read in the byte order of its keys: so a
// record or map goes on past a failing value, keeps the failure of each key's
// last value, and reports the one whose key sorts first (a map keeps those of
// the keys that sort first whole, those of the rest by digest, and where the
// rest are too many to hold so, those of a share of them, reading itself
// again once for each share of the others). A failure never stops the
// reading of the text; a fault of the text (Pulled::Fault) does.

#include <velmora/model/json_read.h>

#include "json_pieces.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace velmora::model {
class IdSink;
}

namespace velmora::json {

class Puller {
public:
    explicit Puller(PieceParser& parser) : p(parser) {}

    PieceParser& p;
    // Why the value last refused was refused.
    ReadError error;
    // Given while a session is only checked: where its records' ids go.
    model::IdSink* ids = nullptr;
    // The bytes a map keeps of its entries' failures (KeyedFailures).
    std::size_t kept_failures = std::size_t{16} << 20;
    // The text was read once already and every value in it read well: a map
    // that could not keep its failures needs no further reading to know it.
    bool known_good = false;

    Pulled refuse(ReadError e) {
        error = std::move(e);
        return Pulled::Refused;
    }
    // The value that comes next is of the wrong kind: passed, and refused.
    Pulled wrong_type(int depth, std::string_view expected) {
        std::string found;
        if (!p.describe(depth, found))
            return Pulled::Fault;
        return refuse(ReadError::invalid_type_described(found, expected));
    }
    bool skip(int depth) { return p.value(nullptr, depth); }
    bool number_next() {
        const auto c = p.peek();
        return c == '-' || (c && *c >= '0' && *c <= '9');
    }
};

template <class T> Pulled pull_integer(Puller& u, int depth, T* out, std::string_view what) {
    if (!u.number_next())
        return u.wrong_type(depth, what);
    Number n;
    if (!u.p.number(n))
        return Pulled::Fault;
    switch (n.kind) {
    case Number::Kind::Float:
        return u.refuse(ReadError::invalid_type(n.value(), what));
    case Number::Kind::Unsigned:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return u.refuse(ReadError::invalid_value(n.value(), what));
        if (out)
            *out = static_cast<T>(n.u);
        return Pulled::Ok;
    case Number::Kind::Negative:
        break;
    }
    if constexpr (std::is_unsigned_v<T>) {
        return u.refuse(ReadError::invalid_value(n.value(), what));
    } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
            return u.refuse(ReadError::invalid_value(n.value(), what));
        if (out)
            *out = static_cast<T>(n.i);
        return Pulled::Ok;
    }
}

// Any number, converted to the nearest value of T.
template <class T> Pulled pull_float(Puller& u, int depth, T* out, std::string_view what) {
    if (!u.number_next())
        return u.wrong_type(depth, what);
    Number n;
    if (!u.p.number(n))
        return Pulled::Fault;
    if (out) {
        switch (n.kind) {
        case Number::Kind::Unsigned:
            *out = static_cast<T>(n.u);
            break;
        case Number::Kind::Negative:
            *out = static_cast<T>(n.i);
            break;
        case Number::Kind::Float:
            *out = static_cast<T>(n.f);
            break;
        }
    }
    return Pulled::Ok;
}

Pulled pull_bool(Puller& u, int depth, bool* out);
Pulled pull_string(Puller& u, int depth, std::string* out);
// One Unicode scalar value.
Pulled pull_char(Puller& u, int depth, std::string* out);

// The largest list whose spare room is given back once it is read: a list
// grows by doubling, so a session of many short lists would otherwise hold
// up to twice its elements, while a longer list would need a second copy of
// itself for a moment.
inline constexpr std::size_t kShrunkList = std::size_t{1} << 20;

// `element(u, depth, T*)` takes each element; the first failing one is the
// list's failure, and the rest are only passed.
template <class T, class F> Pulled pull_list(Puller& u, int depth, std::vector<T>* out, F&& element) {
    if (u.p.peek() != '[')
        return u.wrong_type(depth, "a sequence");
    if (out)
        out->clear();
    Pulled status = Pulled::Ok;
    const bool ok = u.p.each_element(depth, [&](int inner) {
        if (status != Pulled::Ok)
            return u.skip(inner);
        status = element(u, inner, out ? &out->emplace_back() : nullptr);
        return status != Pulled::Fault;
    });
    if (ok && status == Pulled::Ok && out && out->capacity() > out->size() &&
        out->capacity() * sizeof(T) <= kShrunkList)
        out->shrink_to_fit();
    return ok ? status : Pulled::Fault;
}

Pulled pull_string_set(Puller& u, int depth, std::set<std::string>* out);

// An array of exactly N elements (a pair when `pair`), `element(u, depth,
// k)` taking element k: its length is judged before its elements.
template <std::size_t N, class F> Pulled pull_fixed(Puller& u, int depth, bool pair, F&& element) {
    if (u.p.peek() != '[')
        return u.wrong_type(depth, pair ? std::string("a tuple of size 2")
                                        : fmt::format("an array of length {}", N));
    std::uint64_t count = 0;
    std::optional<ReadError> failed;
    const bool ok = u.p.each_element(depth, [&](int inner) {
        const std::uint64_t k = count++;
        if (k >= N || failed)
            return u.skip(inner);
        const Pulled r = element(u, inner, static_cast<std::size_t>(k));
        if (r == Pulled::Refused)
            failed = std::move(u.error);
        return r != Pulled::Fault;
    });
    if (!ok)
        return Pulled::Fault;
    if (count < N)
        return u.refuse(pair ? ReadError::short_pair(count) : ReadError::short_array_of(count, N));
    if (count > N)
        return u.refuse(ReadError::too_many_elements(count));
    if (failed)
        return u.refuse(std::move(*failed));
    return Pulled::Ok;
}

// The key of a map's entry as a reading keeps it: whole, or (while the map
// is only checked) its first kHeldKey bytes, with where its text starts, to
// be read again where two keys agree in every byte kept, and the digest of
// all its bytes, which tells it from any other key without reading it again.
struct EntryKey {
    std::string head;
    bool whole = true;
    std::uint64_t at = 0; // just after its quotation mark
    KeyDigest digest;     // where not whole
};

// The bytes of a key kept while a map is only checked: a longer key is no
// id, and a message never repeats it.
inline constexpr std::size_t kHeldKey = 4096;

// Negative, zero or positive as `a` sorts before, with or after `b` by bytes.
int compare_keys(PieceSource& source, const EntryKey& a, const EntryKey& b);
// The same for the keys whose texts start at `a` and `b`, read again.
int compare_texts(PieceSource& source, std::uint64_t a, std::uint64_t b);

// Why a key longer than kHeldKey bytes, read again from the text, is no
// unsigned 64-bit id: as read_u64_key judges the whole key.
ReadError long_u64_key_error(PieceSource& source, std::uint64_t at);

// The digest of the bytes of a key: its head where it is whole, else the
// one taken as it was read.
KeyDigest digest_key(const EntryKey& key);

// About how many distinct keys were given, from their digests: a few in a
// hundred off at most for any count, in a few kilobytes.
class DistinctKeys {
public:
    void add(const KeyDigest& d) {
        const std::size_t r = static_cast<std::size_t>(d.a >> (64 - kBits));
        const std::uint64_t rest = (d.a << kBits) | (std::uint64_t{1} << (kBits - 1));
        const auto rank = static_cast<std::uint8_t>(__builtin_clzll(rest) + 1);
        registers_[r] = std::max(registers_[r], rank);
    }
    // The estimate itself, as likely over as under.
    std::uint64_t about() const;
    // The estimate, with room for its error.
    std::uint64_t at_most() const;

private:
    static constexpr unsigned kBits = 12;
    std::array<std::uint8_t, std::size_t{1} << kBits> registers_{};
};

// How an entry of a map failed: where its value starts (0 where it is found
// again from the key's text: a table of many keys keeps only where each key
// starts), and whether the key itself is no id.
struct EntryFailure {
    std::uint64_t value_at = 0;
    bool key = false;
};

// One share of a map's keys, by digest: those whose digest's first word lies
// between `lo` and `hi`, both included. A table keeps only the first kBits
// bits of that word of each key, so the bounds fall where those bits change
// (between runs of the words that agree in them): then a table can tell which
// of its keys the first half of its share holds.
struct KeyShare {
    static constexpr unsigned kBits = 23;
    static constexpr std::uint64_t kRun = std::uint64_t{1} << (64 - kBits);

    std::uint64_t lo = 0;
    std::uint64_t hi = std::numeric_limits<std::uint64_t>::max();

    bool holds(const KeyDigest& d) const { return lo <= d.a && d.a <= hi; }
    bool all() const { return lo == 0 && hi == std::numeric_limits<std::uint64_t>::max(); }
    std::uint64_t runs() const { return (hi - lo) / kRun + 1; }
    bool divisible() const { return runs() > 1; }
    // The part of all digests it holds.
    double part() const {
        return static_cast<double>(runs()) / static_cast<double>(std::uint64_t{1} << kBits);
    }
    // The first half of its runs (the smaller one where they are odd).
    KeyShare lower() const { return {lo, lo + runs() / 2 * kRun - 1}; }
    // The digests after `done`, a first part of it.
    KeyShare after(const KeyShare& done) const { return {done.hi + 1, hi}; }
    // `count` shares of about as many runs each (no more than it has), the
    // last first.
    std::vector<KeyShare> split(std::uint64_t count) const {
        count = std::clamp<std::uint64_t>(count, 1, runs());
        std::vector<KeyShare> out;
        std::uint64_t end = runs();
        for (std::uint64_t k = count; k-- > 0;) {
            const std::uint64_t begin = runs() / count * k + std::min(k, runs() % count);
            out.push_back({lo + begin * kRun, lo + end * kRun - 1});
            end = begin;
        }
        return out;
    }
};

// A table of zeroed slots in pages of its own, on large pages where the
// system gives them, given back to the system when it is let go of: a table
// far larger than the caches is looked up at random, and one made for a
// moment leaves the heap as it was for what is read after it.
template <class Slot> class ZeroedSlots {
    static_assert(std::is_trivially_copyable_v<Slot>);

public:
    ZeroedSlots() = default;
    explicit ZeroedSlots(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
        void* p =
            ::mmap(nullptr, size_ * sizeof(Slot), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        (void)::madvise(p, size_ * sizeof(Slot), MADV_HUGEPAGE);
        slots_ = static_cast<Slot*>(p);
    }
    ~ZeroedSlots() {
        if (slots_)
            ::munmap(slots_, size_ * sizeof(Slot));
    }
    ZeroedSlots(ZeroedSlots&& other) noexcept
        : slots_(std::exchange(other.slots_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ZeroedSlots& operator=(ZeroedSlots&& other) noexcept {
        std::swap(slots_, other.slots_);
        std::swap(size_, other.size_);
        return *this;
    }

    Slot& operator[](std::size_t i) { return slots_[i]; }
    const Slot& operator[](std::size_t i) const { return slots_[i]; }
    std::size_t size() const { return size_; }

private:
    Slot* slots_ = nullptr;
    std::size_t size_ = 0;
};

// The keys of a share whose last value (or the key itself) was refused, each
// known by its digest and where its text starts: a table of `budget` bytes,
// which grows up to `most` bytes. Beyond what that holds it keeps the keys of
// the first half of its share only, and so on while the share divides, and
// then refuses a key (or, not `bounded`, grows on): the keys of the share it
// is left with (share()) are held whole, those of the rest must be found
// again.
class SharedFailures {
public:
    SharedFailures(std::size_t budget, std::size_t most, KeyShare share = {}, bool bounded = true);
    SharedFailures(const SharedFailures&) = delete;
    SharedFailures& operator=(const SharedFailures&) = delete;

    // The keys a table of `bytes` bytes holds at most.
    static std::uint64_t most_keys(std::size_t bytes);
    // The bytes of a table that holds `keys` keys.
    static std::size_t bytes_for(std::uint64_t keys);

    const KeyShare& share() const { return share_; }
    // Asks for the slot where `d` is looked up, before its value is read.
    void prefetch(const KeyDigest& d) const { __builtin_prefetch(&slots_[home(d)]); }
    // False when the table is full and its share does not divide. A key of
    // the share's part let go of, this one too, is not held.
    bool refused(const KeyDigest& d, std::uint64_t key_at, bool key_failed);
    void ok(const KeyDigest& d);
    // Each key refused at the end: f(key_at, key_failed).
    template <class F> void each(F&& f) const {
        for (std::size_t i = 0; i < size_; ++i)
            if (const Slot& s = slots_[i]; s.rest != 0)
                f(s.rest & kAtMask, (s.rest & kKeyBit) != 0);
    }

private:
    // Where a key's text starts takes 40 bits: no source the reader takes
    // comes near a terabyte (a session file has 256 MiB at most).
    static constexpr unsigned kAtBits = 40;
    static constexpr std::uint64_t kAtMask = (std::uint64_t{1} << kAtBits) - 1;
    static constexpr std::uint64_t kKeyBit = std::uint64_t{1} << kAtBits;
    static constexpr std::uint64_t kRunMask = ~(KeyShare::kRun - 1);
    static_assert(kAtBits + 1 + KeyShare::kBits == 64);
    // A key's digest is its second word whole and the first kBits bits of
    // its first, beside where its text starts and whether the key failed.
    struct Slot {
        std::uint64_t b = 0;
        std::uint64_t rest = 0; // 0: an empty slot (no key starts at 0)
    };
    static std::uint64_t run_of(const KeyDigest& d) { return d.a & kRunMask; }
    std::size_t home(std::uint64_t b) const {
        return static_cast<std::size_t>((static_cast<unsigned __int128>(b) * size_) >> 64);
    }
    std::size_t home(const KeyDigest& d) const { return home(d.b); }
    std::size_t find(std::uint64_t b, std::uint64_t run) const;
    void allocate(std::size_t size);
    void grow();
    // Keeps the keys of the first half of the share only.
    void narrow();

    // Every slot empty to begin with.
    ZeroedSlots<Slot> slots_;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
    std::size_t most_;
    KeyShare share_;
    bool bounded_;
};

// Returns the memory the first reading let go to the system, so that it
// and a share's table are not both counted against the process.
void give_back_freed();

// A share's table takes up to this many halves of the bytes the first
// reading keeps of a map's failures (which are let go before it is made).
inline constexpr std::size_t kSharedTable = 5;

// The failures of a map's entries: the one whose key sorts first is the
// map's, and a key given again drops the failure of its earlier value. Only
// the keys that sort first are kept, within `budget` bytes, each with where
// its value starts, so that its failure is found again when it is reported;
// where every one of those is dropped again later, the keys from the first
// one not kept on (floor()) must be read once more to find the first failure
// among them: about as many of those as let_go() counts (the keys let go of
// or never kept, each once however often refused) may fail at once there.
// The failures of those keys are held by digest instead (beyond()), while
// `beyond` bytes hold them, and then those of a share of them that the bytes
// hold (the first half of the digests, or of that half, ...): the rest of
// the keys from the floor on are then the ones to read again.
class KeyedFailures {
public:
    using Failed = EntryFailure;

    KeyedFailures(PieceSource& source, std::size_t budget, std::size_t beyond)
        : source_(&source), budget_(budget), beyond_budget_(beyond), kept_(Less{&source}),
          last_(kept_.end()) {}

    // The key's last value was read.
    void ok(const EntryKey& key) {
        if (kept_.empty() && !beyond_)
            return;
        if (auto it = kept_.find(key); it != kept_.end()) {
            let_go_.add(digest_key(it->first));
            used_ -= cost(it->first);
            if (it == last_)
                last_ = kept_.end();
            kept_.erase(it);
        } else if (beyond_ && compare_keys(*source_, key, *floor_) >= 0) {
            if (const KeyDigest d = digest_key(key); beyond_->share().holds(d))
                beyond_->ok(d);
        }
    }
    // The key's last value, or the key itself, was refused.
    void refused(EntryKey&& key, Failed failed) {
        // The key refused last, refused again: held already.
        if (last_ != kept_.end() && key.whole && last_->first.whole && last_->first.head == key.head) {
            last_->second = failed;
            return;
        }
        if (floor_ && compare_keys(*source_, key, *floor_) >= 0) {
            past(key, failed);
            return;
        }
        if (auto it = kept_.find(key); it != kept_.end()) {
            it->second = failed;
            last_ = it;
            return;
        }
        used_ += cost(key);
        last_ = kept_.emplace(std::move(key), failed).first;
        while (used_ > budget_ && kept_.size() > 1) {
            auto last = std::prev(kept_.end());
            past(last->first, last->second);
            used_ -= cost(last->first);
            if (last == last_)
                last_ = kept_.end();
            floor_ = last->first;
            kept_.erase(last);
        }
    }
    // The failure reported, if one is known.
    const std::pair<const EntryKey, Failed>* first() const {
        return kept_.empty() ? nullptr : &*kept_.begin();
    }
    // Where failures were dropped unreported: the keys to read again.
    const std::optional<EntryKey>& floor() const { return floor_; }
    const DistinctKeys& let_go() const { return let_go_; }
    // The failures from the floor on of the keys of its share, unless too
    // many of one share were held.
    const SharedFailures* beyond() const { return beyond_ ? &*beyond_ : nullptr; }

private:
    struct Less {
        PieceSource* source;
        bool operator()(const EntryKey& a, const EntryKey& b) const {
            return compare_keys(*source, a, b) < 0;
        }
    };
    // What an entry takes: its key and the tree's node.
    static std::size_t cost(const EntryKey& key) { return 128 + key.head.capacity(); }
    // A key from the floor on was refused, or let go of with its failure.
    void past(const EntryKey& key, Failed failed) {
        const KeyDigest d = digest_key(key);
        let_go_.add(d);
        if (!beyond_held_)
            return;
        if (!beyond_)
            beyond_.emplace(std::min(std::size_t{64} << 10, beyond_budget_), beyond_budget_);
        if (beyond_->share().holds(d) && !beyond_->refused(d, key.at, failed.key)) {
            beyond_held_ = false;
            beyond_.reset();
        }
    }

    PieceSource* source_;
    std::size_t budget_;
    std::size_t used_ = 0;
    std::size_t beyond_budget_;
    std::map<EntryKey, Failed, Less> kept_;
    std::map<EntryKey, Failed, Less>::iterator last_; // the entry refused last, if still kept
    std::optional<EntryKey> floor_;
    DistinctKeys let_go_;
    std::optional<SharedFailures> beyond_;
    bool beyond_held_ = true;
};

// The failures of a map's keys longer than those kept: few (each takes more
// than kHeldKey bytes of text), each known by its digest, with where its text
// and its last value start.
class LongFailures {
public:
    void refused(const EntryKey& key, EntryFailure failed) {
        failing_.insert_or_assign(key.digest, Long{key.at, failed});
    }
    void ok(const EntryKey& key) { failing_.erase(key.digest); }
    bool empty() const { return failing_.empty(); }
    // The one whose key sorts first, each read once (a part past where it
    // first differs from the least so far only where it sorts before).
    std::pair<EntryKey, EntryFailure> first(PieceSource& source) const;

private:
    struct Long {
        std::uint64_t key_at = 0;
        EntryFailure failed;
    };
    struct Hash {
        std::size_t operator()(const KeyDigest& d) const { return static_cast<std::size_t>(d.b); }
    };
    std::unordered_map<KeyDigest, Long, Hash> failing_;
};

// The key whose text starts at `at`, held as a map that is only checked
// holds it.
EntryKey entry_key_at(PieceSource& source, std::uint64_t at);

// A map with string or unsigned 64-bit keys (K): `element(u, depth, T*)`
// reads each value, and `seen(key)` hears each id key whose value was read
// while the map is only checked.
template <class K, class T, class F, class Seen>
Pulled pull_map(Puller& u, int depth, std::map<K, T>* out, F&& element, Seen&& seen) {
    constexpr bool kIds = std::is_same_v<K, std::uint64_t>;
    if (u.p.peek() != '{')
        return u.wrong_type(depth, "a map");
    if (out)
        out->clear();
    PieceSource& source = u.p.source();
    const std::uint64_t start = u.p.offset();
    // A map that is held keeps its keys whole; one only checked keeps no long key.
    const PieceParser::KeyMode mode{out ? std::string::npos : kHeldKey, false};
    // A second reading of the text: it was read well once already.
    auto reading = [&](std::uint64_t at) {
        PieceParser p(source, at, std::size_t{1} << 16, false);
        p.summarise_strings();
        return p;
    };
    // Whether the key is an id, where the map's keys are.
    auto id_of = [](const EntryKey& key) -> std::optional<std::uint64_t> {
        if (key.whole)
            if (auto r = read_u64_key(key.head))
                return *r;
        return std::nullopt;
    };
    int inner_depth = depth - 1;
    // The failure reported: the key that sorts first among those whose last
    // value (or the key itself) was refused.
    std::optional<std::pair<EntryKey, EntryFailure>> reported;
    std::optional<EntryKey> floor;
    // The keys from the floor on whose failures are to be found again, by digest.
    KeyShare rest;
    // The distinct keys whose failures the further readings may hold.
    DistinctKeys refused;
    // A key a table holds as refused at the end, reported if it sorts first.
    auto candidate = [&](std::uint64_t key_at, bool key_failed) {
        EntryKey key = entry_key_at(source, key_at);
        if (!reported || compare_keys(source, key, reported->first) < 0)
            reported.emplace(std::move(key), EntryFailure{0, key_failed});
    };
    {
        KeyedFailures failures(source, u.kept_failures, u.kept_failures);
        // Keys longer than those kept are held apart, all of them.
        LongFailures long_failures;
        // A reading known to be good keeps no failure: every one is dropped
        // again later.
        auto refuse = [&](EntryKey&& key, EntryFailure failed) {
            if (u.known_good)
                return;
            if (!key.whole)
                long_failures.refused(key, failed);
            else
                failures.refused(std::move(key), failed);
        };
        const bool ok = u.p.each_entry(depth, mode, [&](std::string_view, bool whole, int inner) {
            inner_depth = inner;
            EntryKey key{u.p.take_key(), whole, u.p.key_offset(), whole ? KeyDigest{} : u.p.cut_key_digest()};
            const std::uint64_t value_at = u.p.offset();
            K k{};
            if constexpr (kIds) {
                // A key longer than those kept is no id.
                const auto id = id_of(key);
                if (!id) {
                    refuse(std::move(key), {value_at, true});
                    return u.skip(inner);
                }
                k = *id;
            }
            T value{};
            const Pulled r = element(u, inner, out ? &value : nullptr);
            if (r == Pulled::Fault)
                return false;
            if (r == Pulled::Refused) {
                refuse(std::move(key), {value_at, false});
                return true;
            }
            if (!u.known_good) {
                if (!key.whole)
                    long_failures.ok(key);
                else
                    failures.ok(key);
            }
            if constexpr (kIds) {
                if (!out)
                    seen(k);
                else
                    out->insert_or_assign(k, std::move(value));
            } else if (out) {
                out->insert_or_assign(std::move(key.head), std::move(value));
            }
            return true;
        });
        if (!ok)
            return Pulled::Fault;
        if (const auto* first = failures.first()) {
            reported.emplace(first->first, first->second);
        } else if (const SharedFailures* beyond = failures.beyond()) {
            beyond->each(candidate);
            if (!beyond->share().all()) {
                floor = failures.floor();
                rest = KeyShare{}.after(beyond->share());
            }
        } else if (!u.known_good) {
            floor = failures.floor();
        }
        refused = failures.let_go();
        if (!long_failures.empty()) {
            auto least = long_failures.first(source);
            if (!reported || compare_keys(source, least.first, reported->first) < 0)
                reported = std::move(least);
        }
        if (!reported && !floor)
            return Pulled::Ok;
    }
    // The failures of the keys from the floor on in `rest` were dropped
    // unjudged: the map is read again once for each share of those keys, a
    // share known by the digests of its keys, so that one reading holds a
    // share's failures whole however many keys are refused and given again.
    // As many shares as the keys expected need tables of the largest size,
    // each table sized for its part of the most keys there may be; a table
    // that fills keeps the first part of its share it can hold, and the rest
    // is read once more.
    std::vector<KeyShare> shares;
    const std::size_t largest = u.kept_failures / 2 * kSharedTable;
    const std::uint64_t keys = refused.at_most();
    if (floor) {
        give_back_freed();
        const double expected = static_cast<double>(refused.about()) * rest.part();
        const double per_share = static_cast<double>(SharedFailures::most_keys(largest));
        shares = rest.split(static_cast<std::uint64_t>(std::ceil(expected / per_share)));
    }
    while (!shares.empty()) {
        const KeyShare share = shares.back();
        shares.pop_back();
        PieceParser p = reading(start);
        Puller w(p);
        w.kept_failures = u.kept_failures;
        const std::size_t table = std::min(largest, SharedFailures::bytes_for(static_cast<std::uint64_t>(
                                                        static_cast<double>(keys) * share.part())));
        SharedFailures failures(table, table, share, false);
        const bool ok = w.p.each_entry(depth, mode, [&](std::string_view, bool whole, int inner) {
            // The long keys were all judged in the first reading.
            if (!whole)
                return w.skip(inner);
            EntryKey key{w.p.take_key(), whole, w.p.key_offset(), {}};
            if (compare_keys(source, key, *floor) < 0)
                return w.skip(inner); // known not to fail
            const KeyDigest d = digest_key(key);
            if (!failures.share().holds(d))
                return w.skip(inner);
            // A key after the least one known to fail cannot come first.
            if (reported && compare_keys(source, key, reported->first) >= 0)
                return w.skip(inner);
            failures.prefetch(d);
            bool key_failed = false;
            if constexpr (kIds)
                key_failed = !id_of(key);
            Pulled r = Pulled::Refused;
            if (key_failed) {
                if (!w.skip(inner))
                    return false;
            } else {
                r = element(w, inner, static_cast<T*>(nullptr));
                if (r == Pulled::Fault)
                    return false;
            }
            if (r == Pulled::Ok)
                failures.ok(d);
            else
                (void)failures.refused(d, key.at, key_failed); // a table not bounded takes every key
            return true;
        });
        if (!ok)
            return Pulled::Fault;
        // The least key of every share is looked at: it may be in any of them.
        failures.each(candidate);
        if (failures.share().hi != share.hi)
            shares.push_back(share.after(failures.share()));
    }
    if (!reported)
        return Pulled::Ok;
    const auto& [key, failed] = *reported;
    if (failed.key) {
        if (!key.whole)
            return u.refuse(long_u64_key_error(source, key.at));
        return u.refuse(read_u64_key(key.head).error());
    }
    // The value read again, only to be judged.
    std::uint64_t value_at = failed.value_at;
    if (value_at == 0) {
        // Past the key (from its quotation mark) and the colon.
        PieceParser after = reading(key.at - 1);
        if (!after.string(nullptr, false) || after.peek() != ':')
            return Pulled::Fault;
        value_at = after.offset() + 1;
    }
    PieceParser p = reading(value_at);
    Puller judged(p);
    judged.kept_failures = u.kept_failures;
    if (element(judged, inner_depth, static_cast<T*>(nullptr)) != Pulled::Refused)
        return Pulled::Fault;
    return u.refuse(std::move(judged.error));
}

template <class T, class F>
Pulled pull_string_map(Puller& u, int depth, std::map<std::string, T>* out, F&& element) {
    return pull_map(u, depth, out, element, [](std::uint64_t) {});
}

template <class T, class F>
Pulled pull_u64_map(Puller& u, int depth, std::map<std::uint64_t, T>* out, F&& element) {
    return pull_map(u, depth, out, element, [](std::uint64_t) {});
}

// The index of the variant named `name`, if any.
std::optional<std::size_t> find_variant(std::span<const VariantSpec> variants, std::string_view name);
ReadError unknown_variant_of(std::string_view name, std::span<const VariantSpec> variants);

// An enumeration: a string naming a unit variant, or an object of one key
// naming any variant with its payload, which `payload(k, depth)` takes (a
// one-value variant's value; a named-values variant's object, which comes
// next). `index` gets the variant.
template <class F>
Pulled pull_variant(Puller& u, int depth, std::span<const VariantSpec> variants, std::size_t& index,
                    F&& payload) {
    const auto c = u.p.peek();
    if (c == '"') {
        std::string name;
        if (!u.p.string(&name, true))
            return Pulled::Fault;
        const auto k = find_variant(variants, name);
        if (!k)
            return u.refuse(unknown_variant_of(name, variants));
        switch (variants[*k].kind) {
        case VariantKind::Unit:
            index = *k;
            return Pulled::Ok;
        case VariantKind::Newtype:
            return u.refuse(ReadError::invalid_type_described("unit variant", "newtype variant"));
        case VariantKind::Struct:
            break;
        }
        return u.refuse(ReadError::invalid_type_described("unit variant", "struct variant"));
    }
    if (c != '{')
        return u.wrong_type(depth, "string or map");
    std::string first;
    bool any = false;
    bool several = false;
    std::optional<std::size_t> k;
    std::optional<ReadError> failed;
    const bool ok =
        u.p.each_entry(depth, {std::string::npos, true}, [&](std::string_view key, bool, int inner) {
            if (several)
                return u.skip(inner);
            if (!any) {
                any = true;
                first.assign(key);
                k = find_variant(variants, first);
            } else if (key != first) {
                several = true;
                return u.skip(inner);
            }
            if (!k)
                return u.skip(inner);
            Pulled r = Pulled::Ok;
            switch (variants[*k].kind) {
            case VariantKind::Unit:
                if (u.p.peek() == 'n')
                    r = u.p.literal() ? Pulled::Ok : Pulled::Fault;
                else
                    r = u.wrong_type(inner, "unit");
                break;
            case VariantKind::Newtype:
                r = payload(*k, inner);
                break;
            case VariantKind::Struct:
                r = u.p.peek() == '{' ? payload(*k, inner) : u.wrong_type(inner, "struct variant");
                break;
            }
            // The last value given for the key is the one read.
            failed.reset();
            if (r == Pulled::Refused)
                failed = std::move(u.error);
            return r != Pulled::Fault;
        });
    if (!ok)
        return Pulled::Fault;
    if (!any || several)
        return u.refuse(ReadError::invalid_value(Value::object(), "map with a single key"));
    if (!k)
        return u.refuse(unknown_variant_of(first, variants));
    if (failed)
        return u.refuse(std::move(*failed));
    index = *k;
    return Pulled::Ok;
}

// Records ---------------------------------------------------------------------

// Which fields of a record that is only checked are still built (into a
// sketch of it), and what is told before each field is read.
struct NoHooks {
    static bool kept(std::size_t) { return true; }
    void before(std::size_t) {}
};

// The longest key a record compares; a longer one is none of its fields'.
inline constexpr std::size_t kLongestField = 64;
inline constexpr std::size_t kMostFields = 64;

// Reads a record in object or array form into `out` (as it starts: the
// record's initial value), or only checks it.
template <class R, class Hooks>
Pulled pull_record(Puller& u, int depth, std::string_view name, std::span<const Field<R>> fields, R* out,
                   Hooks& hooks) {
    if (fields.size() > kMostFields)
        std::abort();
    const auto c = u.p.peek();
    auto target = [&](std::size_t k) { return out && hooks.kept(k) ? out : nullptr; };
    if (c == '{') {
        std::array<bool, kMostFields> seen{};
        // (field, failure) of the keys whose last value failed.
        std::vector<std::pair<std::size_t, ReadError>> failures;
        const bool ok = u.p.each_entry(
            depth, {kLongestField + 1, false}, [&](std::string_view key, bool whole, int inner) {
                std::size_t k = 0;
                while (k < fields.size() && fields[k].name != key)
                    ++k;
                if (!whole || k == fields.size())
                    return u.skip(inner);
                hooks.before(k);
                const Pulled r = fields[k].pull(u, inner, target(k));
                if (r == Pulled::Fault)
                    return false;
                if (seen[k])
                    std::erase_if(failures, [&](const auto& f) { return f.first == k; });
                seen[k] = true;
                if (r == Pulled::Refused)
                    failures.emplace_back(k, std::move(u.error));
                return true;
            });
        if (!ok)
            return Pulled::Fault;
        if (!failures.empty()) {
            auto first = failures.begin();
            for (auto it = failures.begin(); it != failures.end(); ++it)
                if (fields[it->first].name < fields[first->first].name)
                    first = it;
            return u.refuse(std::move(first->second));
        }
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (seen[k] || fields[k].has_default)
                continue;
            if (!fields[k].optional)
                return u.refuse(ReadError::missing_field(fields[k].name));
            if (R* into = target(k))
                (void)fields[k].read(*into, Value(nullptr));
        }
        return Pulled::Ok;
    }
    if (c == '[') {
        std::uint64_t count = 0;
        Pulled status = Pulled::Ok;
        const bool ok = u.p.each_element(depth, [&](int inner) {
            const std::uint64_t k = count++;
            if (status != Pulled::Ok || k >= fields.size())
                return u.skip(inner);
            hooks.before(k);
            status = fields[k].pull(u, inner, target(k));
            return status != Pulled::Fault;
        });
        if (!ok)
            return Pulled::Fault;
        if (status != Pulled::Ok)
            return status;
        for (std::size_t k = count; k < fields.size(); ++k)
            if (!fields[k].has_default)
                return u.refuse(ReadError::short_record(k, name, fields.size()));
        if (count > fields.size())
            return u.refuse(ReadError::too_many_elements(count));
        return Pulled::Ok;
    }
    return u.wrong_type(depth, fmt::format("struct {}", name));
}

} // namespace velmora::json
