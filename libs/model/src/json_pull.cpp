#include "json_pull.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>

#include <malloc.h>
#include <sys/mman.h>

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

namespace {

// The seeds of this process's key digests.
struct DigestSeeds {
    std::uint64_t a;
    std::uint64_t b;
};

const DigestSeeds& digest_seeds() {
    static const DigestSeeds seeds = [] {
        std::random_device device;
        auto word = [&] { return (std::uint64_t{device()} << 32) ^ device(); };
        return DigestSeeds{word(), word()};
    }();
    return seeds;
}

// A bijection of 64-bit words that spreads every input bit over the output.
std::uint64_t mix(std::uint64_t z, std::uint64_t k1, std::uint64_t k2) {
    z = (z ^ (z >> 31)) * k1;
    z = (z ^ (z >> 29)) * k2;
    return z ^ (z >> 32);
}

// The digest of a byte string given in pieces: each 8-byte word goes into
// both lanes, the length last.
class Digester {
public:
    Digester() : a_(digest_seeds().a), b_(digest_seeds().b) {}

    void add(const char* bytes, std::size_t n) {
        length_ += n;
        for (std::size_t i = 0; i < n; ++i) {
            word_ |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * filled_);
            if (++filled_ == 8)
                take();
        }
    }
    KeyDigest finish() {
        if (filled_ > 0)
            take();
        a_ = mix(a_ ^ length_, 0xbf58476d1ce4e5b9ULL, 0x94d049bb133111ebULL);
        b_ = mix(b_ ^ length_, 0xff51afd7ed558ccdULL, 0xc4ceb9fe1a85ec53ULL);
        return {a_, b_};
    }

private:
    void take() {
        a_ = mix(a_ ^ word_, 0xbf58476d1ce4e5b9ULL, 0x94d049bb133111ebULL);
        b_ = mix(b_ ^ word_, 0xff51afd7ed558ccdULL, 0xc4ceb9fe1a85ec53ULL);
        word_ = 0;
        filled_ = 0;
    }

    std::uint64_t a_;
    std::uint64_t b_;
    std::uint64_t word_ = 0;
    unsigned filled_ = 0;
    std::uint64_t length_ = 0;
};

} // namespace

KeyDigest digest_key(PieceSource& source, const EntryKey& key) {
    Digester digest;
    if (key.whole) {
        digest.add(key.head.data(), key.head.size());
        return digest.finish();
    }
    StringBytes bytes(source, key.at);
    std::array<char, 4096> piece{};
    while (const std::size_t n = bytes.read(piece.data(), piece.size()))
        digest.add(piece.data(), n);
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

SharedFailures::SharedFailures(std::size_t budget, bool may_grow) : may_grow_(may_grow) {
    allocate(slots_for(budget, sizeof(Slot)));
}

SharedFailures::~SharedFailures() {
    ::munmap(slots_, size_ * sizeof(Slot));
}

std::size_t SharedFailures::most(std::size_t budget) {
    return slots_for(budget, sizeof(Slot)) * 3 / 4;
}

std::size_t SharedFailures::bytes_for(std::uint64_t keys) {
    return static_cast<std::size_t>(keys * 4 / 3 + 1) * sizeof(Slot);
}

void SharedFailures::allocate(std::size_t size) {
    void* p = ::mmap(nullptr, size * sizeof(Slot), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    (void)::madvise(p, size * sizeof(Slot), MADV_HUGEPAGE);
    slots_ = static_cast<Slot*>(p);
    size_ = size;
}

std::size_t SharedFailures::home(const KeyDigest& d) const {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(d.b) * size_) >> 64);
}

std::size_t SharedFailures::find(const KeyDigest& d) const {
    std::size_t i = home(d);
    while (slots_[i].key_at != 0 && slots_[i].d != d)
        if (++i == size_)
            i = 0;
    return i;
}

void SharedFailures::grow() {
    Slot* old = slots_;
    const std::size_t old_size = size_;
    allocate(2 * old_size);
    for (std::size_t k = 0; k < old_size; ++k)
        if (old[k].key_at != 0)
            slots_[find(old[k].d)] = old[k];
    ::munmap(old, old_size * sizeof(Slot));
}

bool SharedFailures::refused(const KeyDigest& d, std::uint64_t key_at, KeyedFailures::Failed failed) {
    std::size_t i = find(d);
    if (slots_[i].key_at == 0) {
        // At most three quarters of the slots are used, so that a search ends soon.
        if (4 * (used_ + 1) > 3 * size_) {
            if (!may_grow_)
                return false;
            grow();
            i = find(d);
        }
        ++used_;
    }
    slots_[i] = Slot{d, key_at, failed.value_at | (failed.key ? kKeyBit : 0)};
    return true;
}

void SharedFailures::ok(const KeyDigest& d) {
    std::size_t i = find(d);
    if (slots_[i].key_at == 0)
        return;
    --used_;
    // The slots after it that it kept from their places move back.
    for (std::size_t j = i;;) {
        slots_[i].key_at = 0;
        for (;;) {
            if (++j == size_)
                j = 0;
            if (slots_[j].key_at == 0)
                return;
            const std::size_t h = home(slots_[j].d);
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
