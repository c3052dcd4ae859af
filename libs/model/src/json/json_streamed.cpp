// The structure of a text read as it comes (Rules::Streamed): the first fault
// ends the reading, placed as the byte-by-byte reading of the text finds it.

#include "json/json_pull.h"

namespace velmora::json::streamed {
namespace {

using Kind = ParseError::Kind;

bool fault(Puller& u, Kind kind) {
    u.p.fault_after_next(kind);
    return false;
}

Pulled faulted(Puller& u, Kind kind) {
    u.p.fault_after_next(kind);
    return Pulled::Fault;
}

// A key's string and the colon after it, as a map passed over takes them.
bool key_and_colon(Puller& u) {
    if (u.p.peek() != '"')
        return fault(u, Kind::KeyMustBeAString);
    return u.p.string(nullptr, false) && colon(u);
}

} // namespace

// The caller has taken the opening bracket and passes the same `first`, true at the start, to each
// call. For [1,2] the first call stops at 1, the second takes the comma and stops at 2, and the
// third takes the bracket and clears `has`. The caller takes the values in between.
bool next_member(Puller& u, char close, bool& first, bool& has) {
    auto c = u.p.peek();
    if (!c)
        return fault(u, close == ']' ? Kind::EofList : Kind::EofObject);
    if (*c == close) {
        u.p.take();
        has = false;
        return true;
    }
    if (!first) {
        if (*c != ',')
            return fault(u, close == ']' ? Kind::ExpectedListComma : Kind::ExpectedObjectComma);
        u.p.take();
        c = u.p.peek();
    }
    first = false;
    // Only a comma can have led to an empty `c` here, so "[1," is EofValue where "[1" was EofList
    // above.
    if (!c)
        return fault(u, Kind::EofValue);
    if (*c == close)
        return fault(u, Kind::TrailingComma);
    has = true;
    return true;
}

bool next_element(Puller& u, bool& first, bool& has) {
    return next_member(u, ']', first, has);
}

// Stops before the colon: the caller must call colon() before it reads the value. When the object
// ends, `has` is false and `key` keeps its old content.
bool next_key(Puller& u, bool& first, bool& has, std::string& key) {
    if (!next_member(u, '}', first, has))
        return false;
    if (!has)
        return true;
    if (u.p.peek() != '"')
        return fault(u, Kind::KeyMustBeAString);
    key.clear();
    if (!u.p.string(&key, false))
        return false;
    (void)u.p.peek();
    return true;
}

bool colon(Puller& u) {
    const auto c = u.p.peek();
    if (!c)
        return fault(u, Kind::EofObject);
    if (*c != ':')
        return fault(u, Kind::ExpectedColon);
    u.p.take();
    return true;
}

// Closes an array from which no further element is wanted. After the 1, [1,] gives TrailingComma,
// while [1,2] and [1 2] both give TrailingCharacters.
bool array_end(Puller& u) {
    const auto c = u.p.peek();
    if (!c)
        return fault(u, Kind::EofList);
    if (*c == ']') {
        u.p.take();
        return true;
    }
    if (*c == ',') {
        u.p.take();
        if (u.p.peek() == ']')
            return fault(u, Kind::TrailingComma);
    }
    return fault(u, Kind::TrailingCharacters);
}

// Nesting is kept in a vector, not in recursion, so a deep value costs one char a level and no
// call stack. In [[1]] two brackets are pushed; after the 1 the inner loop pops both and returns.
bool skip(Puller& u) {
    // The containers open, as their closing brackets.
    std::vector<char> open;
    for (;;) {
        const auto c = u.p.peek();
        if (!c)
            return fault(u, Kind::EofValue);
        if (*c == '[') {
            u.p.take();
            // An empty array is a finished value and is not pushed. An input that ends after "["
            // does push and then gets EofValue at the top of the loop, while one that ends after
            // "{" gets EofObject.
            if (u.p.peek() == ']')
                u.p.take();
            else {
                open.push_back(']');
                continue;
            }
        } else if (*c == '{') {
            u.p.take();
            const auto k = u.p.peek();
            if (!k)
                return fault(u, Kind::EofObject);
            if (*k == '}')
                u.p.take();
            else {
                if (!key_and_colon(u))
                    return false;
                open.push_back('}');
                continue;
            }
        } else if (*c == '"') {
            if (!u.p.string(nullptr, false))
                return false;
        } else if (*c == '-' || (*c >= '0' && *c <= '9')) {
            Number n;
            if (!u.p.number(n))
                return false;
        } else if (*c == 't' || *c == 'f' || *c == 'n') {
            if (!u.p.literal())
                return false;
        } else {
            return fault(u, Kind::ExpectedValue);
        }
        // After a value: the containers it ends, up to one that goes on.
        for (;;) {
            if (open.empty())
                return true;
            const char close = open.back();
            const bool list = close == ']';
            const auto n = u.p.peek();
            if (!n)
                return fault(u, list ? Kind::EofList : Kind::EofObject);
            if (*n == close) {
                u.p.take();
                open.pop_back();
                continue;
            }
            if (*n != ',')
                return fault(u, list ? Kind::ExpectedListComma : Kind::ExpectedObjectComma);
            u.p.take();
            const auto next = u.p.peek();
            if (next == close)
                return fault(u, Kind::TrailingComma);
            if (!list) {
                // A list that ends after its comma gets the same EofValue at the top of the outer
                // loop; an object must ask here, before a key is demanded.
                if (!next)
                    return fault(u, Kind::EofValue);
                if (!key_and_colon(u))
                    return false;
            }
            break;
        }
    }
}

// Accepts "name" or {"name": value}. In the second form it stops after the colon, and
// variant_tail() must be called with the same `object` once the value is taken. `index` is set
// only on Ok.
Pulled variant_head(Puller& u, int depth, std::span<const VariantSpec> variants, std::size_t& index,
                    bool& object) {
    auto c = u.p.peek();
    if (!c)
        return faulted(u, Kind::EofValue);
    std::string name;
    if (*c == '"') {
        object = false;
    } else {
        if (*c != '{')
            return faulted(u, Kind::ExpectedValue);
        u.p.take();
        c = u.p.peek();
        if (!c)
            return faulted(u, Kind::EofValue);
        if (*c != '"') {
            if (*c == '}' || *c == '[' || *c == '{')
                return faulted(u, Kind::ExpectedValue);
            return u.wrong_type(depth, "variant identifier");
        }
        object = true;
    }
    if (!u.p.string(&name, false))
        return Pulled::Fault;
    // Looked up before the colon is asked for, so an unknown name is refused even when the colon
    // is missing.
    const auto k = find_variant(variants, name);
    if (!k)
        return u.refuse(unknown_variant_of(name, variants));
    if (object && !colon(u))
        return Pulled::Fault;
    index = *k;
    return Pulled::Ok;
}

Pulled variant_tail(Puller& u, bool object) {
    if (!object)
        return Pulled::Ok;
    const auto c = u.p.peek();
    if (!c)
        return faulted(u, Kind::EofObject);
    // Such an object holds a single entry, so a comma is a fault here like other bytes.
    if (*c != '}') {
        u.p.fault_at(u.p.offset(), Kind::ExpectedValue);
        return Pulled::Fault;
    }
    u.p.take();
    return Pulled::Ok;
}

ReadError short_record(std::uint64_t length, std::string_view name, std::size_t fields) {
    return ReadError::invalid_length(
        length, fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s"));
}

} // namespace velmora::json::streamed
