#include "json_pull.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <malloc.h>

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
    return compare_texts(source, a.at, b.at);
}

int compare_texts(PieceSource& source, std::uint64_t a, std::uint64_t b) {
    StringBytes x(source, a);
    StringBytes y(source, b);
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

std::uint64_t DistinctKeys::about() const {
    // HyperLogLog's estimate, counted from the empty registers while they
    // are many; its error is about 1.6 in a hundred.
    constexpr double m = static_cast<double>(std::size_t{1} << kBits);
    double sum = 0;
    std::size_t empty = 0;
    for (const std::uint8_t r : registers_) {
        sum += std::ldexp(1.0, -static_cast<int>(r));
        empty += r == 0 ? 1 : 0;
    }
    double estimate = 0.7213 / (1 + 1.079 / m) * m * m / sum;
    if (estimate <= 2.5 * m && empty > 0)
        estimate = m * std::log(m / static_cast<double>(empty));
    return static_cast<std::uint64_t>(estimate);
}

std::uint64_t DistinctKeys::at_most() const {
    // A tenth more is room for the error.
    return about() + about() / 10 + 64;
}

namespace {
// The longest key held while it is the least one of a map's long keys; a
// longer one is compared by reading it again.
constexpr std::size_t kHeldLongKey = std::size_t{1} << 20;

// The bytes of the string at `at`, if no more than kHeldLongKey.
bool read_key_text(PieceSource& source, std::uint64_t at, std::string& out) {
    out.clear();
    StringBytes bytes(source, at);
    std::array<char, 4096> piece{};
    while (const std::size_t n = bytes.read(piece.data(), piece.size())) {
        if (out.size() + n > kHeldLongKey) {
            out.clear();
            return false;
        }
        out.append(piece.data(), n);
    }
    return true;
}
} // namespace

std::pair<EntryKey, KeyedFailures::Failed> LongFailures::first(PieceSource& source) const {
    auto it = failing_.begin();
    auto least = it;
    const Long* best = &it->second;
    std::string best_text;
    bool held = read_key_text(source, best->key_at, best_text);
    std::string text;
    std::array<char, 4096> piece{};
    for (++it; it != failing_.end(); ++it) {
        const Long& next = it->second;
        if (!held) {
            if (compare_texts(source, next.key_at, best->key_at) < 0) {
                least = it;
                best = &next;
                held = read_key_text(source, best->key_at, best_text);
            }
            continue;
        }
        // Compared with the least as it is read, and kept while it may be less.
        StringBytes bytes(source, next.key_at);
        text.clear();
        bool kept = true;
        int c = 0;
        std::size_t at = 0;
        while (const std::size_t n = bytes.read(piece.data(), piece.size())) {
            if (c == 0) {
                const std::size_t m = std::min(n, best_text.size() - at);
                c = std::memcmp(piece.data(), best_text.data() + at, m);
                if (c == 0 && m < n)
                    c = 1; // the least is a beginning of it
                if (c > 0)
                    break;
            }
            if (kept && text.size() + n > kHeldLongKey) {
                kept = false;
                text.clear();
            }
            if (kept)
                text.append(piece.data(), n);
            at += n;
        }
        if (c == 0 && at < best_text.size())
            c = -1; // a beginning of the least
        if (c < 0) {
            least = it;
            best = &next;
            held = kept;
            best_text = std::move(text);
            text = std::string();
        }
    }
    EntryKey key;
    if (held) {
        key.head.assign(best_text, 0, kHeldKey);
        key.whole = false;
        key.at = best->key_at;
    } else {
        key = entry_key_at(source, best->key_at);
    }
    key.digest = least->first;
    return {std::move(key), best->failed};
}

KeyDigest digest_key(const EntryKey& key) {
    if (!key.whole)
        return key.digest;
    Digester digest;
    digest.add(key.head.data(), key.head.size());
    return digest.finish();
}

EntryKey entry_key_at(PieceSource& source, std::uint64_t at) {
    EntryKey key;
    key.at = at;
    key.head.resize(kHeldKey + 1);
    StringBytes bytes(source, at);
    std::size_t n = 0;
    while (n < key.head.size()) {
        const std::size_t got = bytes.read(key.head.data() + n, key.head.size() - n);
        if (got == 0)
            break;
        n += got;
    }
    key.whole = n <= kHeldKey;
    key.head.resize(std::min(n, kHeldKey));
    return key;
}

namespace {
std::size_t slots_for(std::size_t budget, std::size_t slot) {
    return std::max<std::size_t>(budget / slot, 64);
}
} // namespace

void give_back_freed() {
    ::malloc_trim(0);
}

SharedFailures::SharedFailures(std::size_t budget, std::size_t most, KeyShare share, bool bounded)
    : most_(most), share_(share), bounded_(bounded) {
    allocate(slots_for(budget, sizeof(Slot)));
}

// A table that may grow still does at three quarters of its slots used, so
// that a search ends soon; one that may not takes up to seven eighths.
std::uint64_t SharedFailures::most_keys(std::size_t bytes) {
    return slots_for(bytes, sizeof(Slot)) * 7 / 8;
}

std::size_t SharedFailures::bytes_for(std::uint64_t keys) {
    return static_cast<std::size_t>(keys * 8 / 7 + 1) * sizeof(Slot);
}

void SharedFailures::allocate(std::size_t size) {
    slots_ = ZeroedSlots<Slot>(size);
    size_ = slots_.size();
}

std::size_t SharedFailures::find(std::uint64_t b, std::uint64_t run) const {
    std::size_t i = home(b);
    while (slots_[i].rest != 0 && (slots_[i].b != b || (slots_[i].rest & kRunMask) != run))
        if (++i == size_)
            i = 0;
    return i;
}

void SharedFailures::grow() {
    const ZeroedSlots<Slot> old = std::move(slots_);
    allocate(2 * old.size());
    for (std::size_t k = 0; k < old.size(); ++k)
        if (old[k].rest != 0)
            slots_[find(old[k].b, old[k].rest & kRunMask)] = old[k];
}

void SharedFailures::narrow() {
    share_ = share_.lower();
    // Each key of the share left is put back where a search now finds it,
    // the others let go of, in order from a slot that was empty already (a
    // table is never full): no search passes over it, so one that starts
    // before a key put back passes over no slot emptied after it.
    std::size_t start = 0;
    while (slots_[start].rest != 0)
        ++start;
    for (std::size_t k = 1; k < size_; ++k) {
        const std::size_t i = (start + k) % size_;
        const Slot s = slots_[i];
        if (s.rest == 0)
            continue;
        slots_[i] = Slot{};
        if (const std::uint64_t run = s.rest & kRunMask; share_.lo <= run && run <= share_.hi)
            slots_[find(s.b, run)] = s;
        else
            --used_;
    }
}

bool SharedFailures::refused(const KeyDigest& d, std::uint64_t key_at, bool key_failed) {
    if (key_at > kAtMask)
        std::abort(); // past what a slot keeps (kAtBits)
    std::size_t i = find(d.b, run_of(d));
    if (slots_[i].rest == 0) {
        for (;;) {
            const bool may_grow = 2 * size_ * sizeof(Slot) <= most_;
            if (may_grow ? 4 * (used_ + 1) <= 3 * size_ : 8 * (used_ + 1) <= 7 * size_)
                break;
            if (may_grow || (!share_.divisible() && !bounded_)) {
                grow();
            } else if (share_.divisible()) {
                narrow();
                if (!share_.holds(d))
                    return true;
            } else {
                return false;
            }
        }
        i = find(d.b, run_of(d));
        ++used_;
    }
    slots_[i] = Slot{d.b, run_of(d) | (key_failed ? kKeyBit : 0) | key_at};
    return true;
}

void SharedFailures::ok(const KeyDigest& d) {
    std::size_t i = find(d.b, run_of(d));
    if (slots_[i].rest == 0)
        return;
    --used_;
    // The slots after it that it kept from their places move back.
    for (std::size_t j = i;;) {
        slots_[i] = Slot{};
        for (;;) {
            if (++j == size_)
                j = 0;
            if (slots_[j].rest == 0)
                return;
            const std::size_t h = home(slots_[j].b);
            const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (!stays)
                break;
        }
        slots_[i] = slots_[j];
        i = j;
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
