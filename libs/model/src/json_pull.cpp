#include "json_pull.h"

#include <algorithm>
#include <cstring>

namespace velmora::json {

Pulled pull_bool(Puller& u, int depth, bool* out) {
    const auto c = u.p.peek();
    if (c != 't' && c != 'f')
        return u.wrong_type(depth, "a boolean");
    if (!u.p.literal())
        return Pulled::Fault;
    if (out)
        *out = c == 't';
    return Pulled::Ok;
}

Pulled pull_string(Puller& u, int depth, std::string* out) {
    if (u.p.peek() != '"')
        return u.wrong_type(depth, "a string");
    if (out)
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
    const std::size_t first = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (s.empty() || first != s.size())
        return u.refuse(ReadError::invalid_value(Value(std::move(s)), "a character"));
    if (out)
        *out = std::move(s);
    return Pulled::Ok;
}

Pulled pull_string_set(Puller& u, int depth, std::set<std::string>* out) {
    if (u.p.peek() != '[')
        return u.wrong_type(depth, "a sequence");
    if (out)
        out->clear();
    Pulled status = Pulled::Ok;
    std::string s;
    const bool ok = u.p.each_element(depth, [&](int inner) {
        if (status != Pulled::Ok)
            return u.skip(inner);
        status = pull_string(u, inner, out ? &s : nullptr);
        if (out && status == Pulled::Ok)
            out->insert(s);
        return status != Pulled::Fault;
    });
    return ok ? status : Pulled::Fault;
}

int compare_keys(PieceSource& source, const EntryKey& a, const EntryKey& b) {
    const std::size_t n = std::min(a.head.size(), b.head.size());
    if (const int c = a.head.compare(0, n, b.head, 0, n); c != 0)
        return c;
    if (a.whole && b.whole)
        return a.head.size() < b.head.size() ? -1 : a.head.size() > b.head.size() ? 1 : 0;
    if (a.whole && a.head.size() <= b.head.size())
        return -1; // b is longer than the bytes it keeps
    if (b.whole && b.head.size() <= a.head.size())
        return 1;
    // Both agree in every byte kept: their texts decide.
    StringBytes x(source, a.at);
    StringBytes y(source, b.at);
    std::array<char, 4096> bx{};
    std::array<char, 4096> by{};
    for (;;) {
        std::size_t nx = 0;
        std::size_t ny = 0;
        // Full pieces from each, so that both are compared at the same place.
        while (nx < bx.size()) {
            const std::size_t got = x.read(bx.data() + nx, bx.size() - nx);
            if (got == 0)
                break;
            nx += got;
        }
        while (ny < by.size()) {
            const std::size_t got = y.read(by.data() + ny, by.size() - ny);
            if (got == 0)
                break;
            ny += got;
        }
        const std::size_t m = std::min(nx, ny);
        if (const int c = std::memcmp(bx.data(), by.data(), m); c != 0)
            return c;
        if (nx != ny)
            return nx < ny ? -1 : 1;
        if (nx < bx.size())
            return 0;
    }
}

ReadError long_u64_key_error(PieceSource& source, std::uint64_t at) {
    char first = 0;
    char last = 0;
    std::uint64_t size = 0;
    {
        StringBytes all(source, at);
        std::array<char, 4096> piece{};
        while (const std::size_t n = all.read(piece.data(), piece.size())) {
            if (size == 0)
                first = piece[0];
            size += n;
            last = piece[n - 1];
        }
    }
    if (size == 0 || !(first == '-' || (first >= '0' && first <= '9')))
        return ReadError::key_not_a_number();
    if (last == ' ' || last == '\t' || last == '\n' || last == '\r')
        return ReadError::key_not_a_number();
    // The key read as a JSON document, as read_u64_key reads one held whole.
    StringSource text(source, at);
    PieceParser p(text, 0, std::size_t{1} << 16, false);
    Number n;
    if (!p.number(n) || !p.end())
        return p.error().kind == ParseError::Kind::TrailingCharacters ? ReadError::key_not_a_number()
                                                                      : ReadError::key_syntax(p.error());
    auto id = read_u64(n.value());
    if (!id)
        return std::move(id).error().at(1, size);
    return ReadError::key_not_a_number(); // no number of that length is an id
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
