/*
 * Reads booleans, strings, characters and string sets from the pull reader into the caller's
 * variable, and supports variants and the second reading of a failed value. The pull functions
 * look at the next byte before taking it, so a value of another kind goes to wrong_type() and
 * malformed text ends as Fault.
 */
#include "json_pull.h"

namespace velmora::json {

Pulled pull_bool(Puller& u, int depth, bool* out) {
    const auto c = u.p.peek();
    if (c != 't' && c != 'f')
        return u.wrong_type(depth, "a boolean");
    if (!u.p.literal())
        return Pulled::Fault;
    *out = c == 't';
    return Pulled::Ok;
}

Pulled pull_string(Puller& u, int depth, std::string* out) {
    if (u.p.peek() != '"')
        return u.wrong_type(depth, "a string");
    out->clear();
    return u.p.string(out, false) ? Pulled::Ok : Pulled::Fault;
}

Pulled pull_char(Puller& u, int depth, std::string* out) {
    if (u.p.peek() != '"')
        return u.wrong_type(depth, "a character");
    // Held as a message repeats it: a longer string is no character either.
    std::string s;
    if (!u.p.string(&s, true))
        return Pulled::Fault;
    const auto lead = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
    // The lead byte gives the length of the first UTF-8 character, which must be the whole string:
    // "é" starts with 0xC3 and has 2 bytes, so it passes, while "ab" has 1 against 2 and is
    // refused.
    const std::size_t first = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (s.empty() || first != s.size())
        return u.refuse(ReadError::invalid_value(Value(std::move(s)), "a character"));
    *out = std::move(s);
    return Pulled::Ok;
}

Pulled pull_string_set(Puller& u, int depth, std::set<std::string>* out) {
    if (u.p.peek() != '[')
        return u.wrong_type(depth, "a sequence");
    out->clear();
    Pulled status = Pulled::Ok;
    std::string s;
    const bool ok = u.p.each_element(depth, [&](int inner) {
        // After a refusal the remaining elements are still passed over, so a fault later in the
        // array wins over the refusal. Duplicate strings collapse in the set.
        if (status != Pulled::Ok)
            return u.skip(inner);
        status = pull_string(u, inner, &s);
        if (status == Pulled::Ok)
            out->insert(s);
        return status != Pulled::Fault;
    });
    return ok ? status : Pulled::Fault;
}

Pulled read_failure_again(PieceSource& source, std::size_t piece, ReadError& e,
                          std::optional<PieceParser>& parser) {
    if (!e.again)
        return Pulled::Refused;
    // Built in the caller's optional, so the parser outlives this call. `e` is replaced only when
    // the second reading is refused too.
    parser.emplace(source, e.offset, piece, false);
    parser->read_only(e.bytes);
    Puller u(*parser, e.offset + e.bytes);
    const Pulled r = e.again(u, e.depth);
    if (r == Pulled::Refused)
        e = std::move(u.error);
    return r;
}

std::optional<std::size_t> find_variant(std::span<const VariantSpec> variants, std::string_view name) {
    for (std::size_t k = 0; k < variants.size(); ++k)
        if (variants[k].name == name)
            return k;
    return std::nullopt;
}

ReadError unknown_variant_of(std::string_view name, std::span<const VariantSpec> variants) {
    std::vector<std::string_view> names;
    names.reserve(variants.size());
    for (const auto& v : variants)
        names.push_back(v.name);
    return ReadError::unknown_variant(name, names);
}

} // namespace velmora::json
