#pragma once

// Typed reading straight from JSON text read in pieces (json_pieces.h), with
// the verdicts and messages that reading the parsed value gives
// (json_read.h): a value is built into its record, or only checked when no
// record is given, and nothing else is held.
//
// The text is taken in its own order, while a parsed object holds each key
// once (the last one given) and is read in the byte order of its keys: so a
// record or map goes on past a failing value, keeps the failure of each key's
// last value, and reports the one whose key sorts first. A failure never
// stops the reading of the text; a fault of the text (Pulled::Fault) does.

#include <velmora/model/json_read.h>

#include "json_pieces.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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

// The failures of an object's entries, by key: the one whose key sorts first
// is the object's, and a key given again drops the failure of its earlier value.
class KeyedFailures {
public:
    void set(std::string_view key, Pulled r, ReadError& e) {
        if (r == Pulled::Refused)
            failed_.insert_or_assign(std::string(key), std::move(e));
        else if (!failed_.empty())
            failed_.erase(std::string(key));
    }
    Pulled report(Puller& u) {
        if (failed_.empty())
            return Pulled::Ok;
        return u.refuse(std::move(failed_.begin()->second));
    }

private:
    std::map<std::string, ReadError> failed_;
};

// A map: `key_of(text)` reads each key (a ReadResult), `element(u, depth,
// T*)` each value.
template <class K, class T, class KeyOf, class F>
Pulled pull_map(Puller& u, int depth, std::map<K, T>* out, KeyOf&& key_of, F&& element) {
    if (u.p.peek() != '{')
        return u.wrong_type(depth, "a map");
    if (out)
        out->clear();
    KeyedFailures failures;
    const bool ok =
        u.p.each_entry(depth, {std::string::npos, false}, [&](std::string_view key, bool, int inner) {
            std::string held(key);
            auto k = key_of(held);
            if (!k) {
                ReadError e = std::move(k).error();
                failures.set(held, Pulled::Refused, e);
                return u.skip(inner);
            }
            T value{};
            const Pulled r = element(u, inner, out ? &value : nullptr);
            if (r == Pulled::Fault)
                return false;
            failures.set(held, r, u.error);
            if (out && r == Pulled::Ok)
                out->insert_or_assign(std::move(*k), std::move(value));
            return true;
        });
    return ok ? failures.report(u) : Pulled::Fault;
}

template <class T, class F>
Pulled pull_string_map(Puller& u, int depth, std::map<std::string, T>* out, F&& element) {
    return pull_map(
        u, depth, out, [](const std::string& key) { return ReadResult<std::string>(key); }, element);
}

template <class T, class F>
Pulled pull_u64_map(Puller& u, int depth, std::map<std::uint64_t, T>* out, F&& element) {
    return pull_map(u, depth, out, read_u64_key, element);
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
