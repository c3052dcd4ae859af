/*
 * Reads JSON values straight into the caller's storage: a reader looks at the next character,
 * passes a value of the wrong kind to wrong_type, and otherwise lets the parser read it. A record
 * is driven by its field table, whose pull functions are handed the same Puller, so records nest
 * by recursion. Refused leaves its reason in in.error, a single slot, so code that reads on after
 * a refusal must move the reason out first. Fault means the text itself could not be read, and
 * callers pass it up at once.
 */
#include "json/json_pull.h"

namespace velmora::json {

// Streamed, a list or map is refused with its bracket still unread. Any other value, and every
// value under Rules::Parsed, goes through describe(), which words what was found; if that fails,
// the fault outranks the wrong type.
Pulled Puller::wrong_type(int depth, std::string_view expected) {
    if (streamed()) {
        const auto c = parser.peek();
        if (c == '[' || c == '{')
            return refuse(ReadError::invalid_type_described(*c == '[' ? "sequence" : "map", expected));
    }
    std::string found;
    if (!parser.describe(depth, found))
        return Pulled::Fault;
    return refuse(ReadError::invalid_type_described(found, expected));
}

Pulled refuse_number(Puller& in, const Number& n, std::string_view what, bool type) {
    return in.refuse(type ? ReadError::invalid_type(n.value(), what)
                          : ReadError::invalid_value(n.value(), what));
}

Pulled not_fixed(Puller& in, int depth, bool pair, std::size_t count) {
    return in.wrong_type(depth, pair ? std::string("a tuple of size 2")
                                     : fmt::format("an array of length {}", count));
}

Pulled refuse_not_single(Puller& in) {
    return in.refuse(ReadError::invalid_value(Value::object(), "map with a single key"));
}

Pulled pull_bool(Puller& in, int depth, bool* out) {
    const auto c = in.parser.peek();
    if (c != 't' && c != 'f')
        return in.wrong_type(depth, "a boolean");
    if (!in.parser.literal())
        return Pulled::Fault;
    *out = c == 't';
    return Pulled::Ok;
}

Pulled pull_string(Puller& in, int depth, std::string* out) {
    if (in.parser.peek() != '"')
        return in.wrong_type(depth, "a string");
    // pull_string_set hands in the same string for each element, so what the last one left must go
    // first.
    out->clear();
    return in.parser.string(out, false) ? Pulled::Ok : Pulled::Fault;
}

Pulled pull_char(Puller& in, int depth, std::string* out) {
    if (in.parser.peek() != '"')
        return in.wrong_type(depth, "a character");
    // Held as a message repeats it: a longer string is no character either.
    std::string s;
    if (!in.parser.string(&s, true))
        return Pulled::Fault;
    const auto lead = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
    // The lead byte of UTF-8 gives the length of its character, which must be the whole string.
    // "é" is C3 A9: lead C3 gives 2, the size is 2, and it is taken. "ab" has lead 61, which gives
    // 1 against a size of 2, and is refused.
    const std::size_t first = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (s.empty() || first != s.size())
        return in.refuse(ReadError::invalid_value(Value(std::move(s)), "a character"));
    *out = std::move(s);
    return Pulled::Ok;
}

Pulled pull_string_set(Puller& in, int depth, std::set<std::string>* out) {
    if (in.parser.peek() != '[')
        return in.wrong_type(depth, "a sequence");
    out->clear();
    Pulled status = Pulled::Ok;
    std::string s;
    const bool ok = in.parser.each_element(depth, [&](int inner) {
        // After a refusal the elements are only passed, which leaves in.error as the first one set
        // it. A string given twice is no failure; the set holds it once.
        if (status != Pulled::Ok)
            return in.skip(inner);
        status = pull_string(in, inner, &s);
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
    parser.emplace(source, e.offset, piece, false);
    parser->read_only(e.bytes);
    Puller in(*parser, e.offset + e.bytes);
    const Pulled r = e.again(in, e.depth);
    // Only Refused replaces e. After Fault or Ok it still tells where the value lies, not why it
    // was refused.
    if (r == Pulled::Refused)
        e = std::move(in.error);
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

Pulled variant_name(Puller& in, int depth, std::span<const VariantSpec> variants, std::size_t& index,
                    bool object) {
    const auto c = in.parser.peek();
    if (object && c != '"') {
        // Where the key should stand, a closing brace, an opening bracket or the end of the text
        // is a fault. Another value that is no string, such as 5, is refused as the wrong type
        // instead.
        if (!c || *c == '}' || *c == '[' || *c == '{') {
            in.parser.fault_after_next(c ? ParseError::Kind::ExpectedValue : ParseError::Kind::EofValue);
            return Pulled::Fault;
        }
        return in.wrong_type(depth, "variant identifier");
    }
    std::string name;
    if (!in.parser.string(&name, false))
        return Pulled::Fault;
    const auto k = find_variant(variants, name);
    if (!k)
        return in.refuse(unknown_variant_of(name, variants));
    index = *k;
    return Pulled::Ok;
}

Pulled pull_unit_variant(Puller& in, int depth, std::span<const VariantSpec> variants, std::size_t& index) {
    // pull_variant calls the payload for newtype and struct variants alone. This one reads
    // nothing, so the table must hold unit variants only, or a payload would stay unread in the
    // text.
    return pull_variant(in, depth, variants, index, [](std::size_t, int) { return Pulled::Ok; });
}

namespace {

// The keys of an object that did not come: each takes its default, is made
// absent or, where it has neither, refuses the record.
Pulled missing_fields(Puller& in, std::span<const FieldSpec> fields,
                      const std::array<bool, kMostFields>& seen, void* out) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (seen[k] || fields[k].has_default)
            continue;
        if (!fields[k].optional)
            return in.refuse(ReadError::missing_field(fields[k].name));
        // An optional field without an absent function keeps what the record held at the start, as
        // a field with a default does.
        if (fields[k].absent)
            fields[k].absent(fields[k].in(out));
    }
    return Pulled::Ok;
}

// "invalid length {k}, expected struct {name} with {n} element(s)", as a
// record read as its text comes counts its fields.
ReadError short_record_as_it_comes(std::uint64_t length, std::string_view name, std::size_t fields) {
    return ReadError::invalid_length(
        length, fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s"));
}

// A record read as the text comes (Rules::Streamed), whose "{" or "[" comes
// next: its first refusal is the record's, a key given twice is refused
// before its colon, and its array form ends after its fields.
Pulled pull_record_as_it_comes(Puller& in, int depth, std::string_view name,
                               std::span<const FieldSpec> fields, void* out) {
    // Indexed by a field's place in the table, so a table may have at most kMostFields fields.
    std::array<bool, kMostFields> seen{};
    Pulled status = Pulled::Ok;
    if (in.parser.peek() == '[') {
        std::size_t count = 0;
        const bool ok = in.parser.each_element(
            depth,
            [&](int inner) {
                // The limit of fields.size() given to each_element keeps count inside the table.
                status = fields[count++].pull(in, inner, out);
                return status == Pulled::Ok;
            },
            fields.size());
        // The walk also stops when the text is at fault, with status still Ok; only a status of
        // Refused means that in.error holds the reason.
        if (!ok)
            return status == Pulled::Refused ? Pulled::Refused : Pulled::Fault;
        for (std::size_t k = count; k < fields.size(); ++k)
            if (!fields[k].has_default)
                return in.refuse(short_record_as_it_comes(count, name, fields.size()));
        return Pulled::Ok;
    }
    // Shared by the two callbacks: the key's sets it before the colon, and the value's then reads
    // into that field. fields.size() stands for no field.
    std::size_t k = 0;
    const bool ok = in.parser.each_entry(
        depth, {kLongestField + 1, false},
        [&](std::string_view, bool, int inner) {
            if (k == fields.size())
                return in.skip(inner);
            seen[k] = true;
            status = fields[k].pull(in, inner, out);
            return status == Pulled::Ok;
        },
        [&](std::string_view key, bool whole) {
            k = 0;
            while (whole && k < fields.size() && fields[k].name != key)
                ++k;
            // With a key that is not whole the loop above stops at 0, which would name the first
            // field; this makes it an unknown key, whose value is skipped.
            if (!whole)
                k = fields.size();
            (void)in.parser.peek();
            if (k < fields.size() && seen[k]) {
                status = in.refuse(ReadError::duplicate_field(key));
                return false;
            }
            return true;
        });
    if (!ok)
        return status == Pulled::Refused ? Pulled::Refused : Pulled::Fault;
    return missing_fields(in, fields, seen, out);
}

} // namespace

Pulled pull_fields(Puller& in, int depth, std::string_view name, std::span<const FieldSpec> fields,
                   void* out) {
    const auto c = in.parser.peek();
    if (in.streamed() && (c == '{' || c == '['))
        return pull_record_as_it_comes(in, depth, name, fields, out);
    if (c == '{') {
        std::array<bool, kMostFields> seen{};
        // (field, failure) of the keys whose last value failed.
        std::vector<std::pair<std::size_t, ReadError>> failures;
        const bool ok = in.parser.each_entry(
            depth, {kLongestField + 1, false}, [&](std::string_view key, bool whole, int inner) {
                std::size_t k = 0;
                while (k < fields.size() && fields[k].name != key)
                    ++k;
                if (!whole || k == fields.size())
                    return in.skip(inner);
                const Pulled r = fields[k].pull(in, inner, out);
                if (r == Pulled::Fault)
                    return false;
                // The last value of a key decides. If an integer field gets "x" and then 1, the
                // refusal of "x" is noted and then dropped here, and the record reads. This also
                // keeps at most one failure for a field.
                if (seen[k])
                    std::erase_if(failures, [&](const auto& f) { return f.first == k; });
                seen[k] = true;
                if (r == Pulled::Refused)
                    failures.emplace_back(k, std::move(in.error));
                return true;
            });
        if (!ok)
            return Pulled::Fault;
        // Failed values are reported before missing fields. If "b" fails first in the text and "a"
        // after it, the failure of "a" is the one given.
        if (!failures.empty()) {
            auto first = failures.begin();
            for (auto it = failures.begin(); it != failures.end(); ++it)
                if (fields[it->first].name < fields[first->first].name)
                    first = it;
            return in.refuse(std::move(first->second));
        }
        return missing_fields(in, fields, seen, out);
    }
    if (c == '[') {
        std::uint64_t count = 0;
        Pulled status = Pulled::Ok;
        const bool ok = in.parser.each_element(depth, [&](int inner) {
            const std::uint64_t k = count++;
            // Elements past the table are skipped but still counted, so four elements for two
            // fields are reported as 4.
            if (status != Pulled::Ok || k >= fields.size())
                return in.skip(inner);
            status = fields[k].pull(in, inner, out);
            return status != Pulled::Fault;
        });
        if (!ok)
            return Pulled::Fault;
        if (status != Pulled::Ok)
            return status;
        // An element left out needs a default; being optional is not enough. The place of the
        // first field without one is reported: with fields a, b (default) and c, an array of one
        // element gives 2, where the streamed form gives the count read, 1.
        for (std::size_t k = count; k < fields.size(); ++k)
            if (!fields[k].has_default)
                return in.refuse(ReadError::short_record(k, name, fields.size()));
        if (count > fields.size())
            return in.refuse(ReadError::too_many_elements(count));
        return Pulled::Ok;
    }
    return in.wrong_type(depth, fmt::format("struct {}", name));
}

} // namespace velmora::json
