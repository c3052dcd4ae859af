#pragma once

// Typed reading straight from JSON text read in pieces (json_pieces.h), with
// the verdicts and messages that reading its parsed value would give: each
// value is built into its record as it is read.
//
// The text is taken in its own order, while a parsed object holds each key
// once (the last one given) and is read in the byte order of its keys: so a
// record or map goes on past a failing value, keeps the failure of each key's
// last value (a later good value clears it), and reports the one whose key
// sorts first. A failure never stops the reading of the text; a fault of the
// text (Pulled::Fault) does.

#include "json/json_read.h"

#include "json/json_pieces.h"
#include <velmora/model/session_file.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::json {

// How a file's records are read from its text, by the same field tables.
enum class Rules : std::uint8_t {
    // As its parsed value would be read (the session file): a key given again
    // replaces the value before it, a record or map goes on past a failing
    // value and reports the failure of the key that sorts first, and a
    // failure is not placed in the text.
    Parsed,
    // As the text comes (the clip-group file, Puller::read_as_it_comes): the
    // first value refused ends the reading and is placed where it was found
    // (Puller::refused_at), a key given twice in a record is refused before
    // its colon, a list or map of the wrong kind is refused at its bracket
    // without reading it, an array of a record's fields or of a fixed length
    // ends after them ("trailing characters"), an enumeration takes a string
    // or an object of one entry and nothing else ("expected value"), and a
    // float is rounded once from its text (Puller::held). Its structure is
    // walked as kWalkAsItComes says: at any depth, with its own faults for
    // an object's comma, or a skipped list's bracket, at the end of the text.
    Streamed,
};

// Reads the records of a file's text, value after value, from `parser`: the
// reader every codec's pull takes, named `in`.
class Puller {
public:
    explicit Puller(PieceParser& parser, std::uint64_t end = kEndUnknown) : parser(parser), end(end) {}

    static constexpr std::uint64_t kEndUnknown = std::numeric_limits<std::uint64_t>::max();

    // The text, read in pieces.
    PieceParser& parser;
    // The offset at which the value being read ends, when it is known.
    std::uint64_t end;
    // Why the value last refused was refused.
    ReadError error;
    // False once what is read is refused whatever its values: then only
    // whether each value reads counts, and each element of a list and each
    // entry of a map is let go once it is read, so nothing is held.
    bool keep = true;
    Rules rules = Rules::Parsed;
    // Streamed: the whole text, from offset 0, and the place of the refusal
    // (the bytes read before it).
    std::string_view held;
    std::uint64_t refused_at = 0;

    bool streamed() const { return rules == Rules::Streamed; }
    // Reads `text`, held whole, by Rules::Streamed, its structure walked as
    // such a file's is (kWalkAsItComes).
    void read_as_it_comes(std::string_view text) {
        rules = Rules::Streamed;
        held = text;
        parser.set_walk(kWalkAsItComes);
    }
    // Streamed, the first value refused ends the reading.
    bool ends_at(Pulled r) const { return r == Pulled::Fault || (r == Pulled::Refused && streamed()); }

    Pulled refuse(ReadError e) {
        refused_at = parser.offset();
        error = std::move(e);
        return Pulled::Refused;
    }
    Pulled refuse_at(std::uint64_t consumed, ReadError e) {
        error = std::move(e);
        refused_at = consumed;
        return Pulled::Refused;
    }
    // The value that comes next is of the wrong kind: passed, and refused.
    // Streamed, a list or map is refused at its bracket.
    Pulled wrong_type(int depth, std::string_view expected);
    bool skip(int depth) { return parser.value(nullptr, depth); }
    bool number_next() {
        const auto c = parser.peek();
        return c == '-' || (c && *c >= '0' && *c <= '9');
    }
};

// The refusals the typed readers share, compiled once: a number that is not
// a `what` (of the wrong type when `type`, else out of its range); an array
// that is not the fixed array or pair pull_fixed reads; an enumeration's
// object without a single key.
Pulled refuse_number(Puller& in, const Number& n, std::string_view what, bool type);
Pulled not_fixed(Puller& in, int depth, bool pair, std::size_t count);
Pulled refuse_not_single(Puller& in);

template <class T> Pulled pull_integer(Puller& in, int depth, T* out, std::string_view what) {
    if (!in.number_next())
        return in.wrong_type(depth, what);
    Number n;
    if (!in.parser.number(n))
        return Pulled::Fault;
    switch (n.kind) {
    case Number::Kind::Float:
        return refuse_number(in, n, what, true);
    case Number::Kind::Unsigned:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return refuse_number(in, n, what, false);
        *out = static_cast<T>(n.u);
        return Pulled::Ok;
    case Number::Kind::Negative:
        break;
    }
    if constexpr (std::is_unsigned_v<T>) {
        return refuse_number(in, n, what, false);
    } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
            return refuse_number(in, n, what, false);
        *out = static_cast<T>(n.i);
        return Pulled::Ok;
    }
}

// Any number, converted to the nearest value of T.
template <class T> Pulled pull_float(Puller& in, int depth, T* out, std::string_view what) {
    if (!in.number_next())
        return in.wrong_type(depth, what);
    const std::uint64_t from = in.parser.offset();
    Number n;
    if (!in.parser.number(n))
        return Pulled::Fault;
    if (in.streamed() && in.parser.offset() <= in.held.size()) {
        const std::string text(in.held.substr(from, in.parser.offset() - from));
        if constexpr (std::is_same_v<T, float>)
            *out = std::strtof(text.c_str(), nullptr);
        else
            *out = static_cast<T>(std::strtod(text.c_str(), nullptr));
        return Pulled::Ok;
    }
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
    return Pulled::Ok;
}

Pulled pull_bool(Puller& in, int depth, bool* out);
Pulled pull_string(Puller& in, int depth, std::string* out);
// One Unicode scalar value.
Pulled pull_char(Puller& in, int depth, std::string* out);

// The largest list whose spare room is always given back once it is read: a
// list grows by doubling, so a session of many short lists would otherwise
// hold up to twice its elements, while a longer list would need a second
// copy of itself for a moment. A longer list gives back room beyond what
// doubling leaves (what reserve_ahead took and the list did not fill), at
// the cost of one such copy, no dearer than the doubling it stood for.
inline constexpr std::size_t kShrunkList = std::size_t{1} << 20;

// Whether a list read whole gives back its spare room.
template <class T> bool gives_back(const std::vector<T>& list) {
    return list.capacity() > list.size() &&
           (list.capacity() * sizeof(T) <= kShrunkList || list.capacity() / 2 > list.size());
}

// A long vector that is full takes room ahead for as many elements as the
// text left would hold at the rate of those read from `from` on (and a
// sixteenth more), at least twice and at most 32 times those it holds: its
// elements are then moved once or twice as it grows, not at every doubling,
// and the room they never take is never touched. The text left is that of
// the top-level value, which may hold other lists after this one: so room
// it did not fill is given back when the list ends (gives_back), and what
// the lists of a session hold ahead at once is bounded by what the rest of
// its text can hold.
template <class T>
[[gnu::noinline]] void reserve_ahead(const Puller& in, std::uint64_t from, std::vector<T>& list) {
    const std::size_t n = list.size();
    const std::uint64_t at = in.parser.offset();
    if (n * sizeof(T) < kShrunkList || in.end == Puller::kEndUnknown || at <= from)
        return;
    const double left = in.end > at ? static_cast<double>(in.end - at) : 0.0;
    const double want = static_cast<double>(n) * (1.0 + left / static_cast<double>(at - from)) * 1.0625;
    const std::size_t most = std::min(list.max_size(), n * 32);
    const double room = std::clamp(want, static_cast<double>(n) * 2, static_cast<double>(most));
    list.reserve(static_cast<std::size_t>(room));
}

// `element(in, depth, T*)` takes each element of a list (a vector, or a
// copy-on-write list); the first failing one is the list's failure, and the
// rest are only passed.
template <class L, class F> Pulled pull_list(Puller& in, int depth, L* out, F&& element) {
    if (in.parser.peek() != '[')
        return in.wrong_type(depth, "a sequence");
    // A vector, which takes room ahead and gives back spare room; a
    // copy-on-write list does neither.
    constexpr bool vector = requires {
        out->shrink_to_fit();
    };
    out->clear();
    const std::uint64_t from = in.parser.offset();
    Pulled status = Pulled::Ok;
    const bool ok = in.parser.each_element(depth, [&](int inner) {
        if (status != Pulled::Ok)
            return in.skip(inner);
        if constexpr (vector) {
            if (out->size() == out->capacity())
                reserve_ahead(in, from, *out);
        }
        status = element(in, inner, &out->emplace_back());
        if (!in.keep && status == Pulled::Ok)
            out->pop_back();
        return !in.ends_at(status);
    });
    if constexpr (vector) {
        if (ok && status == Pulled::Ok && gives_back(*out))
            out->shrink_to_fit();
    }
    if (!ok)
        return status == Pulled::Refused && in.streamed() ? Pulled::Refused : Pulled::Fault;
    return status;
}

Pulled pull_string_set(Puller& in, int depth, std::set<std::string>* out);

// An array of exactly N elements (a pair when `pair`), `element(in, depth,
// k)` taking element k: its length is judged before its elements.
template <std::size_t N, class F> Pulled pull_fixed(Puller& in, int depth, bool pair, F&& element) {
    if (in.parser.peek() != '[')
        return not_fixed(in, depth, pair, N);
    // Streamed, the array ends after its N elements, and its first refusal
    // is the array's at once.
    std::uint64_t count = 0;
    std::optional<ReadError> failed;
    const bool ok = in.parser.each_element(
        depth,
        [&](int inner) {
            const std::uint64_t k = count++;
            if (k >= N || failed)
                return in.skip(inner);
            const Pulled r = element(in, inner, static_cast<std::size_t>(k));
            if (r == Pulled::Refused)
                failed = std::move(in.error);
            return !in.ends_at(r);
        },
        in.streamed() ? N : PieceParser::kAnyCount);
    if (!ok && !(failed && in.streamed()))
        return Pulled::Fault;
    if (!ok) {
        in.error = std::move(*failed);
        return Pulled::Refused;
    }
    if (count < N)
        return in.refuse(pair ? ReadError::short_pair(count) : ReadError::short_array_of(count, N));
    if (count > N)
        return in.refuse(ReadError::too_many_elements(count));
    if (failed)
        return in.refuse(std::move(*failed));
    return Pulled::Ok;
}

// The longest value whose failure is read again when it is reported.
inline constexpr std::uint64_t kLongestReread = model::kSessionReread;

// The failures of a map's entries while it is read: each key keeps the
// failure of its last value, and a later good value clears it; the one whose
// key sorts first (by bytes; an id by its decimal text) is the map's. A key
// holds its failure in place of the value it would otherwise hold: where its
// value lies in the text, read again only if its failure is the one reported
// (a map's values are read from their own bytes alone, so they fail there as
// they failed here). A value longer than kLongestReread keeps its failure
// itself, whose message is bounded (text::cut_for_echo). A key that is itself
// refused (no id) is refused however often it is given, so only the least of
// those is kept.
//
// Keys are kept in order, each met where the last one was with no search,
// or found near it: keys come in their order, or nearly, or (pull_map) in
// sorted batches.
template <class K> class KeyedFailures {
public:
    // Ids in the byte order of their decimal texts, as the keys were given.
    struct Less {
        bool operator()(const K& a, const K& b) const {
            if constexpr (std::is_same_v<K, std::uint64_t>) {
                std::array<char, 20> x{}, y{};
                const auto ex = std::to_chars(x.data(), x.data() + x.size(), a).ptr;
                const auto ey = std::to_chars(y.data(), y.data() + y.size(), b).ptr;
                return std::lexicographical_compare(x.data(), ex, y.data(), ey);
            } else {
                return a < b;
            }
        }
    };
    // `again` reads a value of the map again, at `depth`.
    KeyedFailures(Pulled (*again)(Puller&, int), int depth) : again_(again), depth_(depth) {}
    KeyedFailures(const KeyedFailures&) = delete;
    KeyedFailures& operator=(const KeyedFailures&) = delete;

    // The failure of a value, the bytes from `from` to `to`, refused for `e`
    // (never 0), to be placed with refused_as.
    std::uint64_t failure_of(std::uint64_t from, std::uint64_t to, ReadError& e) {
        if (to - from <= kLongestReread && to < kFarthest && !e.again)
            return from << kBytesBits | (to - from);
        held_.push_back(std::move(e));
        return kHeld | (held_.size() - 1);
    }
    // Whether the key was met near the key last refused, with no search.
    bool refused_as(const K& key, std::uint64_t failure) {
        bool unsearched = true;
        std::uint64_t& at = place(key, unsearched);
        drop(at);
        at = failure;
        return unsearched;
    }
    void ok(const K& key) {
        if (failed_.empty())
            return;
        // Keys cleared in their order are met where the last one was.
        if (next_ != failed_.end() && next_->first == key)
            return erase_ordered(next_);
        if (last_ != failed_.end() && last_->first == key)
            return erase_ordered(last_);
        const auto at = failed_.find(key);
        if (at != failed_.end())
            erase_ordered(at);
    }
    void key_refused(std::string&& key, ReadError&& e) {
        if (!key_failure_ || key < key_failure_->first)
            key_failure_.emplace(std::move(key), std::move(e));
    }
    // The failure reported, if any.
    std::optional<ReadError> first() && {
        const K* least = failed_.empty() ? nullptr : &failed_.begin()->first;
        const std::uint64_t failure = failed_.empty() ? 0 : failed_.begin()->second;
        const bool by_key = key_failure_ && (!least || key_failure_->first < text_of(*least));
        if (by_key)
            return std::move(key_failure_->second);
        if (!least)
            return std::nullopt;
        if (failure & kHeld)
            return std::move(held_[failure & ~kHeld]);
        return ReadError::read_again(again_, failure >> kBytesBits,
                                     static_cast<std::uint32_t>(failure & ((1u << kBytesBits) - 1)), depth_);
    }

private:
    // A failure: where the value lies (its offset above kBytesBits, its
    // length below), or with kHeld, its index in held_.
    static constexpr int kBytesBits = 16;
    static constexpr std::uint64_t kHeld = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kFarthest = std::uint64_t{1} << (63 - kBytesBits);

    void drop(std::uint64_t failure) {
        if (failure & kHeld)
            held_[failure & ~kHeld] = ReadError{};
    }

    static std::string text_of(const std::string& key) { return key; }
    static std::string text_of(std::uint64_t id) { return std::to_string(id); }

    using Ordered = std::map<K, std::uint64_t, Less>;

    void erase_ordered(typename Ordered::iterator at) {
        drop(at->second);
        if (last_ == at)
            last_ = failed_.end();
        next_ = failed_.erase(at);
    }

    // The failure held for `key`, none when it is new; `unsearched` turns
    // false when the key is looked for in the whole tree.
    std::uint64_t& place(const K& key, bool& unsearched) {
        if (last_ != failed_.end() && last_->first == key)
            return last_->second;
        const Less less;
        if (last_ != failed_.end() || failed_.empty()) {
            // A key just after the last one refused (keys most often come in
            // their order) is placed there without a search; the last key
            // refused is most often the greatest so far, whose next place is
            // the end (found without climbing the tree).
            const auto next = failed_.empty()                     ? failed_.end()
                              : last_ == std::prev(failed_.end()) ? failed_.end()
                                                                  : std::next(last_);
            // The key after it, refused again (keys given again in their order).
            if (next != failed_.end() && next->first == key) {
                last_ = next;
                return last_->second;
            }
            if ((failed_.empty() || less(last_->first, key)) &&
                (next == failed_.end() || less(key, next->first))) {
                last_ = failed_.emplace_hint(next, key, 0);
                return last_->second;
            }
        }
        unsearched = false;
        last_ = failed_.try_emplace(key, 0).first;
        return last_->second;
    }

    Pulled (*again_)(Puller&, int);
    int depth_;
    Ordered failed_;
    typename Ordered::iterator last_ = failed_.end(); // the key last refused
    typename Ordered::iterator next_ = failed_.end(); // after the key last cleared
    std::vector<ReadError> held_;                     // the failures of long values, cleared when dropped
    std::optional<std::pair<std::string, ReadError>> key_failure_;
};

// Entries in the order put in, taken out at the front, in blocks each given
// back once its last entry is taken. A block, with malloc's word before it,
// takes as near as may be a whole number of `Node`s as malloc rounds them
// (16 bytes), so that the nodes made as the entries are taken fill the
// blocks given back.
template <class E, std::size_t Node> class EntryBlocks {
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    E& front() { return blocks_.front()[at_]; }
    void push_back(E&& e) {
        if (blocks_.empty() || blocks_.back().size() == kPerBlock) {
            blocks_.emplace_back();
            blocks_.back().reserve(kPerBlock);
        }
        blocks_.back().push_back(std::move(e));
        ++size_;
    }
    void pop_front() {
        --size_;
        if (++at_ < blocks_.front().size())
            return;
        blocks_.pop_front();
        at_ = 0;
    }

private:
    static constexpr std::size_t rounded(std::size_t bytes) {
        return std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16);
    }
    static constexpr std::size_t per_block() {
        const std::size_t node = rounded(Node);
        std::size_t best = std::max<std::size_t>(1, 4096 / sizeof(E));
        std::size_t waste = node;
        for (std::size_t n = 2048 / sizeof(E) + 1; n <= 8192 / sizeof(E); ++n)
            if (rounded(n * sizeof(E)) % node < waste) {
                waste = rounded(n * sizeof(E)) % node;
                best = n;
            }
        return best;
    }
    static constexpr std::size_t kPerBlock = per_block();
    std::deque<std::vector<E>> blocks_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
};

// The entries of a map given out of their order, held until the map ends:
// each key once with its last entry, sorted by key. They come in batches,
// each sorted (the entries of one key in the order given, so that the last
// one wins) and merged into those held, a pass in order that touches each
// entry once rather than a search for each; a batch holds at most an eighth
// of the keys held (at least kLeast entries). They are held in blocks, so
// that a merge, and the map built from them at the end, give back what they
// have passed.
template <class K, class T> class LateEntries {
    // The bytes of a node of std::map<K, T>: its colour and three links, then its entry.
    static constexpr std::size_t kNode = 4 * sizeof(void*) + sizeof(std::pair<const K, T>);

public:
    // An entry: its value, or its failure (KeyedFailures::failure_of, never 0).
    struct Entry {
        K key;
        std::uint64_t failure;
        T value;
    };

    void add(K&& key, std::uint64_t failure, T&& value) {
        if (batch_.empty()) {
            // Room for the whole batch at once, and no more.
            const std::size_t most = std::max(kLeast, held_.size() / 8);
            if (batch_.capacity() < most) {
                std::vector<Given>().swap(batch_);
                batch_.reserve(most);
            }
        }
        batch_.push_back(Given{std::move(key), failure, batch_.size(), std::move(value)});
        if (batch_.size() >= std::max(kLeast, held_.size() / 8))
            merge();
    }
    // Every entry, the last batch merged.
    EntryBlocks<Entry, kNode>& sorted() {
        merge();
        std::vector<Given>().swap(batch_);
        return held_;
    }

private:
    static constexpr std::size_t kLeast = 4096;
    struct Given {
        K key;
        std::uint64_t failure;
        std::size_t order;
        T value;
    };

    void merge() {
        if (batch_.empty())
            return;
        std::sort(batch_.begin(), batch_.end(), [](const Given& a, const Given& b) {
            if constexpr (std::is_same_v<K, std::string>) {
                const int c = a.key.compare(b.key);
                return c < 0 || (c == 0 && a.order < b.order);
            } else {
                return a.key < b.key || (a.key == b.key && a.order < b.order);
            }
        });
        EntryBlocks<Entry, kNode> merged;
        for (std::size_t i = 0; i < batch_.size(); ++i) {
            if (i + 1 < batch_.size() && batch_[i + 1].key == batch_[i].key)
                continue;
            Given& g = batch_[i];
            while (!held_.empty() && held_.front().key < g.key) {
                merged.push_back(std::move(held_.front()));
                held_.pop_front();
            }
            if (!held_.empty() && held_.front().key == g.key)
                held_.pop_front();
            merged.push_back(Entry{std::move(g.key), g.failure, std::move(g.value)});
        }
        while (!held_.empty()) {
            merged.push_back(std::move(held_.front()));
            held_.pop_front();
        }
        held_ = std::move(merged);
        batch_.clear();
    }

    std::vector<Given> batch_;
    EntryBlocks<Entry, kNode> held_;
};

// A map with string or unsigned 64-bit keys (K), whose values `Element(in,
// depth, T*)` reads. A key after every key so far (keys most often come in
// their order) goes in at the end without a search, and one just after the
// key put in last (keys nearly in their order) next to it. Once a third of
// the keys go neither there nor next to the last key refused (a random
// order, which defeats a search near the last key), the entries that follow
// wait among the late entries, which are met in their order once the map
// ends.
template <auto Element, class K, class T> Pulled pull_map(Puller& in, int depth, std::map<K, T>* out) {
    constexpr bool kIds = std::is_same_v<K, std::uint64_t>;
    constexpr std::size_t kFewKeys = 64;
    if (in.parser.peek() != '{')
        return in.wrong_type(depth, "a map");
    out->clear();
    constexpr auto again = +[](Puller& in, int inner) {
        T value{};
        return Element(in, inner, &value);
    };
    KeyedFailures<K> failures(again, depth - 1);
    // Once keys come in no order, the entries that follow, held until the map ends.
    std::optional<LateEntries<K, T>> held_late;
    // The entries given before that, and of those the ones whose key went
    // neither just after the entry put in last nor beside the key last refused.
    std::size_t given = 0;
    std::size_t searched = 0;
    auto last = out->end();
    // The value of `key`, from `from` on: into the map, or its failure kept.
    auto value_of = [&](K&& key, std::uint64_t from, int inner) {
        T value{};
        const Pulled r = Element(in, inner, &value);
        if (r == Pulled::Fault)
            return false;
        const std::uint64_t failure =
            r == Pulled::Refused ? failures.failure_of(from, in.parser.offset(), in.error) : 0;
        if (!held_late) {
            ++given;
            if (failure) {
                searched += !failures.refused_as(key, failure);
            } else {
                failures.ok(key);
                if (in.keep && last != out->end() && last->first == key) {
                    last->second = std::move(value);
                } else if (in.keep) {
                    // After the entry put in last, or at the end; or the
                    // key after it given again (keys given again in their order).
                    const auto next = last == out->end() ? last : std::next(last);
                    if (next != out->end() && next->first == key) {
                        next->second = std::move(value);
                        last = next;
                        return true;
                    }
                    // Whether the key goes just after the entry put in last.
                    const bool after_last =
                        last == out->end() ? out->empty() || out->rbegin()->first < key
                                           : last->first < key && (next == out->end() || key < next->first);
                    searched += !after_last;
                    last = out->insert_or_assign(after_last ? next : out->end(), std::move(key),
                                                 std::move(value));
                }
            }
            if (!in.streamed() && given >= kFewKeys && searched * 3 > given)
                held_late.emplace();
            return true;
        }
        held_late->add(std::move(key), failure, std::move(value));
        return true;
    };
    const bool ok =
        in.parser.each_entry(depth, {std::string::npos, false}, [&](std::string_view, bool, int inner) {
            std::string text = in.parser.take_key();
            const std::uint64_t from = in.parser.offset();
            if constexpr (kIds) {
                auto id = read_u64_key(text);
                if (!id) {
                    failures.key_refused(std::move(text), std::move(id).error());
                    return in.skip(inner);
                }
                return value_of(std::uint64_t{*id}, from, inner);
            } else {
                return value_of(std::move(text), from, inner);
            }
        });
    if (!ok)
        return Pulled::Fault;
    if (held_late) {
        // Each late entry replaces what its key held before; the least key
        // that fails is the only failure of them that can be reported, and
        // once one fails the map is refused and nothing more is kept.
        auto& entries = held_late->sorted();
        std::optional<std::pair<K, std::uint64_t>> least;
        auto hint = out->end();
        for (; !entries.empty(); entries.pop_front()) {
            auto& e = entries.front();
            failures.ok(e.key);
            if (e.failure) {
                if (!least || typename KeyedFailures<K>::Less{}(e.key, least->first))
                    least.emplace(std::move(e.key), e.failure);
            } else if (!least && in.keep) {
                hint = out->insert_or_assign(hint, std::move(e.key), std::move(e.value));
            }
        }
        if (least)
            failures.refused_as(least->first, least->second);
    }
    if (auto failed = std::move(failures).first())
        return in.refuse(std::move(*failed));
    return Pulled::Ok;
}

// A failure as it is reported: one left in the text (ReadError::again) is
// read again from `source` by `parser`, and refused (Refused, `e` the failure
// itself); Fault when that reading failed, Ok when the value now reads (the
// text changed since).
Pulled read_failure_again(PieceSource& source, std::size_t piece, ReadError& e,
                          std::optional<PieceParser>& parser);

// The index of the variant named `name`, if any.
std::optional<std::size_t> find_variant(std::span<const VariantSpec> variants, std::string_view name);
ReadError unknown_variant_of(std::string_view name, std::span<const VariantSpec> variants);

// An enumeration read as the text comes: a string naming a unit variant, or
// an object of one entry (PieceParser::one_entry) whose key names the variant
// and is refused at once when no variant has that name; a unit variant's
// value there is null.
Pulled variant_name(Puller& in, int depth, std::span<const VariantSpec> variants, std::size_t& index,
                    bool object);
template <class F>
Pulled pull_variant_as_it_comes(Puller& in, int depth, std::span<const VariantSpec> variants,
                                std::size_t& index, F&& payload) {
    const auto c = in.parser.peek();
    if (!c) {
        in.parser.fault_after_next(ParseError::Kind::EofValue);
        return Pulled::Fault;
    }
    std::size_t k = 0;
    if (*c == '"') {
        if (const Pulled r = variant_name(in, depth, variants, k, false); r != Pulled::Ok)
            return r;
        if (variants[k].kind != VariantKind::Unit)
            return in.refuse(ReadError::invalid_type_described(
                "unit variant",
                variants[k].kind == VariantKind::Newtype ? "newtype variant" : "struct variant"));
        index = k;
        return Pulled::Ok;
    }
    if (*c != '{') {
        in.parser.fault_after_next(ParseError::Kind::ExpectedValue);
        return Pulled::Fault;
    }
    Pulled status = Pulled::Ok;
    const bool ok = in.parser.one_entry(
        depth,
        [&](int inner) {
            status = variant_name(in, inner, variants, k, true);
            return status == Pulled::Ok;
        },
        [&](int inner) {
            if (variants[k].kind != VariantKind::Unit)
                status = payload(k, inner);
            else if (in.parser.peek() != 'n')
                status = in.wrong_type(inner, "unit");
            else if (!in.parser.literal())
                status = Pulled::Fault;
            return status == Pulled::Ok;
        });
    if (!ok)
        return status == Pulled::Refused ? Pulled::Refused : Pulled::Fault;
    index = k;
    return Pulled::Ok;
}

// An enumeration: a string naming a unit variant, or an object of one key
// naming any variant with its payload, which `payload(k, depth)` takes (a
// one-value variant's value; a named-values variant's object, which comes
// next). `index` gets the variant.
template <class F>
Pulled pull_variant(Puller& in, int depth, std::span<const VariantSpec> variants, std::size_t& index,
                    F&& payload) {
    if (in.streamed())
        return pull_variant_as_it_comes(in, depth, variants, index, payload);
    const auto c = in.parser.peek();
    if (c == '"') {
        std::string name;
        if (!in.parser.string(&name, true))
            return Pulled::Fault;
        const auto k = find_variant(variants, name);
        if (!k)
            return in.refuse(unknown_variant_of(name, variants));
        switch (variants[*k].kind) {
        case VariantKind::Unit:
            index = *k;
            return Pulled::Ok;
        case VariantKind::Newtype:
            return in.refuse(ReadError::invalid_type_described("unit variant", "newtype variant"));
        case VariantKind::Struct:
            break;
        }
        return in.refuse(ReadError::invalid_type_described("unit variant", "struct variant"));
    }
    if (c != '{')
        return in.wrong_type(depth, "string or map");
    std::string first;
    bool any = false;
    bool several = false;
    std::optional<std::size_t> k;
    std::optional<ReadError> failed;
    // Keys are held whole: two long keys that agree in all a summary keeps
    // are still two keys.
    const bool ok =
        in.parser.each_entry(depth, {std::string::npos, false}, [&](std::string_view key, bool, int inner) {
            if (several)
                return in.skip(inner);
            if (!any) {
                any = true;
                first = in.parser.take_key();
                k = find_variant(variants, first);
            } else if (key != first) {
                several = true;
                return in.skip(inner);
            }
            if (!k)
                return in.skip(inner);
            Pulled r = Pulled::Ok;
            switch (variants[*k].kind) {
            case VariantKind::Unit:
                if (in.parser.peek() == 'n')
                    r = in.parser.literal() ? Pulled::Ok : Pulled::Fault;
                else
                    r = in.wrong_type(inner, "unit");
                break;
            case VariantKind::Newtype:
                r = payload(*k, inner);
                break;
            case VariantKind::Struct:
                r = in.parser.peek() == '{' ? payload(*k, inner) : in.wrong_type(inner, "struct variant");
                break;
            }
            // The last value given for the key is the one read.
            failed.reset();
            if (r == Pulled::Refused)
                failed = std::move(in.error);
            return r != Pulled::Fault;
        });
    if (!ok)
        return Pulled::Fault;
    if (!any || several)
        return refuse_not_single(in);
    if (!k)
        return in.refuse(unknown_variant_of(first, variants));
    if (failed)
        return in.refuse(std::move(*failed));
    index = *k;
    return Pulled::Ok;
}

// An enumeration of unit variants alone, read as pull_variant reads it.
Pulled pull_unit_variant(Puller& in, int depth, std::span<const VariantSpec> variants, std::size_t& index);

// Records ---------------------------------------------------------------------

// The longest key a record compares; a longer one is none of its fields'.
inline constexpr std::size_t kLongestField = 64;

// Reads a record in object or array form into `out` (as it starts: the
// record's initial value), by its field table: compiled once, for every
// record.
Pulled pull_fields(Puller& in, int depth, std::string_view name, std::span<const FieldSpec> fields,
                   void* out);

template <class R>
Pulled pull_record(Puller& in, int depth, std::string_view name, Fields<std::type_identity_t<R>> fields,
                   R* out) {
    return pull_fields(in, depth, name, fields.specs(), out);
}

} // namespace velmora::json
