#include "json/json_pieces.h"

#include <velmora/model/text.h>

#include "json/json_escape.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::json {
namespace {

// A number's text is held up to this length; a longer one is summarised.
constexpr std::size_t kHeldNumber = 1024;
// Significant digits a summary keeps: more than the 767 that can decide the
// rounding of a 64-bit float, a dropped nonzero digit standing for the rest.
constexpr std::size_t kKeptDigits = 800;
// An exponent stops growing here: far past every float's range either way.
constexpr std::int64_t kExponentCap = std::int64_t{1} << 40;
// The bytes a reader looks ahead at most (a UTF-8 sequence, four hex digits).
constexpr std::size_t kLookahead = 16;
// The most bytes the first read of a parser takes.
constexpr std::size_t kFirstRead = std::size_t{64} << 10;
// A summarised string is held whole up to this many bytes, more than the
// characters a message repeats can take.
constexpr std::size_t kHeldString = 4096;
constexpr std::size_t kEchoTail = model::text::kEchoChars - 1 - model::text::kEchoHead;

bool starts_char(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// The byte where character `n` of `s` starts.
std::size_t char_start(std::string_view s, std::size_t n) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (starts_char(s[i]) && n-- == 0)
            return i;
    return s.size();
}

// The byte where the last `n` characters of `s` start.
std::size_t last_chars(std::string_view s, std::size_t n) {
    std::size_t i = s.size();
    while (n > 0 && i > 0)
        if (starts_char(s[--i]))
            --n;
    return i;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// An exponent given one more digit: it stops growing at kExponentCap.
std::int64_t with_digit(std::int64_t exponent, char c) {
    return std::min(exponent * 10 + (c - '0'), kExponentCap);
}

bool is_ws(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// The scans below look at 16 bytes at once where SSE2 is at hand (always on
// x86-64), one at a time elsewhere and for the last bytes of a run.
#if defined(__SSE2__)
__m128i load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// The bits of a 16-byte comparison's result, one for each byte.
unsigned bits_of(__m128i m) {
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// The white space at `p` (of `n` bytes held): its count of bytes.
std::size_t ws_run(const char* p, std::size_t n) {
    if (n == 0 || !is_ws(p[0]))
        return 0;
    if (n == 1 || !is_ws(p[1]))
        return 1;
    std::size_t k = 2;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), newline = _mm_set1_epi8('\n'), tab = _mm_set1_epi8('\t'),
                  cr = _mm_set1_epi8('\r');
    while (n - k >= 16) {
        const __m128i v = load16(p + k);
        const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, newline)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, cr)));
        const unsigned other = bits_of(ws) ^ 0xFFFFu;
        if (other != 0)
            return k + static_cast<std::size_t>(__builtin_ctz(other));
        k += 16;
    }
#endif
    while (k < n && is_ws(p[k]))
        ++k;
    return k;
}

// The bytes at `p` (of `n` held) that a string holds as they are: the count
// before the first quotation mark, backslash, control byte or non-ASCII byte.
std::size_t plain_run(const char* p, std::size_t n) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(' ');
    while (n - k >= 16) {
        const __m128i v = load16(p + k);
        // Signed, the bytes from 0x80 on are below the space as the control bytes are.
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                          _mm_cmplt_epi8(v, space));
        const unsigned at = bits_of(stop);
        if (at != 0)
            return k + static_cast<std::size_t>(__builtin_ctz(at));
        k += 16;
    }
#endif
    while (k < n) {
        const auto c = static_cast<unsigned char>(p[k]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
            break;
        ++k;
    }
    return k;
}

// The ASCII bytes at `p` (of `n` held): the count before the first that is not.
std::size_t ascii_run(const char* p, std::size_t n) {
    std::size_t k = 0;
#if defined(__SSE2__)
    while (n - k >= 16) {
        const unsigned high = bits_of(load16(p + k));
        if (high != 0)
            return k + static_cast<std::size_t>(__builtin_ctz(high));
        k += 16;
    }
#endif
    while (k < n && static_cast<unsigned char>(p[k]) < 0x80)
        ++k;
    return k;
}

// The float a number's text reads as, as json::parse reads it.
double to_double(std::string_view text) {
    double v = 0.0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports both overflow and underflow; only overflow is an error.
        std::string copy(text);
        v = std::strtod(copy.c_str(), nullptr);
    }
    (void)ptr;
    return v;
}

} // namespace

std::optional<std::size_t> TextSource::read(std::uint64_t offset, char* to, std::size_t n) {
    if (offset >= text_.size())
        return 0;
    n = std::min<std::size_t>(n, text_.size() - static_cast<std::size_t>(offset));
    std::memcpy(to, text_.data() + offset, n);
    bytes_read_ += n;
    return n;
}

PieceParser::PieceParser(PieceSource& source, std::uint64_t offset, std::size_t piece, bool check_utf8)
    : source_(source), piece_(std::max<std::size_t>(piece, 1)), read_size_(std::min(piece_, kFirstRead)),
      check_utf8_(check_utf8), buf_(read_size_ + kLookahead), s_(buf_.data()), base_(offset),
      next_read_(offset), checked_(offset), counted_(offset) {}

namespace {
// The source of a text held whole, which the parser never reads.
class NoSource final : public PieceSource {
public:
    std::optional<std::size_t> read(std::uint64_t, char*, std::size_t) override { return 0; }
};
NoSource kNoSource;
} // namespace

PieceParser::PieceParser(std::string_view text)
    : source_(kNoSource), piece_(1), read_size_(1), check_utf8_(false), buf_(0), s_(text.data()),
      size_(text.size()), at_end_(true) {}

void PieceParser::read_only(std::uint64_t bytes) {
    end_ = next_read_ + bytes;
    read_size_ = static_cast<std::size_t>(std::min<std::uint64_t>(piece_, std::max<std::uint64_t>(bytes, 1)));
}

void PieceParser::Bytes::resize(std::size_t n) {
    if (n <= size_)
        return;
    auto grown = std::make_unique_for_overwrite<char[]>(n);
    std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    size_ = n;
}

bool PieceParser::fill(std::size_t n) {
    if (at_end_)
        return false;
    // Kept: the bytes from the next one on, and those not yet checked as UTF-8.
    std::size_t keep = i_;
    if (check_utf8_)
        keep = std::min<std::size_t>(keep, static_cast<std::size_t>(checked_ - base_));
    count_lines_upto(base_ + keep);
    std::memmove(buf_.data(), buf_.data() + keep, size_ - keep);
    size_ -= keep;
    i_ -= keep;
    base_ += keep;
    while (size_ - i_ < n && !at_end_) {
        if (next_read_ >= end_) {
            at_end_ = true;
            break;
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(read_size_, end_ - next_read_));
        if (buf_.size() - size_ < want)
            buf_.resize(size_ + want);
        const auto got = source_.read(next_read_, buf_.data() + size_, want);
        read_size_ = std::min(piece_, read_size_ * 2);
        if (!got) {
            source_failed_ = true;
            at_end_ = true;
            break;
        }
        if (*got == 0)
            at_end_ = true;
        size_ += *got;
        next_read_ += *got;
        if (check_utf8_) {
            check_utf8_upto(at_end_);
            if (utf8_fault_)
                at_end_ = true;
        }
    }
    s_ = buf_.data();
    return size_ - i_ >= n;
}

void PieceParser::check_utf8_upto(bool at_end) {
    std::size_t k = static_cast<std::size_t>(checked_ - base_);
    const std::string_view held(buf_.data(), size_);
    // A sequence is checked once all of it is held (or the input has ended),
    // so that it gets the verdict the whole text gives it.
    while (k < size_) {
        if (static_cast<unsigned char>(held[k]) < 0x80) {
            k += ascii_run(held.data() + k, size_ - k);
            continue;
        }
        if (!at_end && size_ - k < 4)
            break;
        std::size_t j = k;
        if (!model::text::next_char(held, j)) {
            utf8_fault_ = Utf8Fault{base_ + k, j - k};
            k = j;
            break;
        }
        k = j;
    }
    checked_ = base_ + k;
}

void PieceParser::count_lines_upto(std::uint64_t offset) {
    const std::uint64_t upto = std::min<std::uint64_t>(offset, base_ + size_);
    if (upto <= counted_)
        return;
    const char* from = s_ + (counted_ - base_);
    const char* end = s_ + (upto - base_);
    while (from < end) {
        const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
        if (!nl)
            break;
        const char* at = static_cast<const char*>(nl);
        ++line_;
        line_start_ = base_ + static_cast<std::uint64_t>(at - s_) + 1;
        from = at + 1;
    }
    counted_ = upto;
}

void PieceParser::fail_at(std::uint64_t consumed, Kind kind) {
    count_lines_upto(consumed);
    error_ = ParseError::at(kind, line_, consumed - line_start_);
}

std::pair<std::uint64_t, std::uint64_t> PieceParser::place(std::uint64_t consumed) {
    count_lines_upto(consumed);
    return {line_, consumed - line_start_};
}

void PieceParser::peek_fail(Kind kind) {
    const bool more = have(1);
    fail_at(base_ + i_ + (more ? 1 : 0), kind);
}

void PieceParser::skip_ws_run() {
    for (;;) {
        i_ += ws_run(s_ + i_, size_ - i_);
        if (i_ < size_ || !have(1))
            return;
    }
}

std::optional<char> PieceParser::peek() {
    skip_ws();
    if (!have(1))
        return std::nullopt;
    return s_[i_];
}

bool PieceParser::end() {
    skip_ws();
    if (have(1)) {
        peek_fail(Kind::TrailingCharacters);
        return false;
    }
    return true;
}

void PieceParser::drain() {
    while (!at_end_) {
        i_ = size_;
        fill(1);
    }
}

bool PieceParser::skip_value(int depth) {
    return walk_.limit_depth ? skip_containers<true>(depth) : skip_containers<false>(depth);
}

template <bool Limited> bool PieceParser::skip_containers(int depth) {
    // A bit for each container open, set for an object; with a bound, one
    // more than the depth allowed can never be open.
    constexpr std::size_t kWords = kRecursionLimit / 64 + 1;
    std::conditional_t<Limited, std::array<std::uint64_t, kWords>, std::vector<std::uint64_t>> object{};
    auto is_object_at = [&](int k) {
        return (object[static_cast<std::size_t>(k) / 64] >> (static_cast<unsigned>(k) % 64) & 1) != 0;
    };
    int open = 0;
    bool whole = true;
    for (;;) {
        skip_ws();
        if (!have(1)) {
            fail(Kind::EofValue);
            return false;
        }
        const char c = s_[i_];
        if (c == '[' || c == '{') {
            if constexpr (Limited) {
                if (--depth == 0 || open == kRecursionLimit) {
                    peek_fail(Kind::RecursionLimit);
                    return false;
                }
            } else if (static_cast<std::size_t>(open) / 64 == object.size()) {
                if (open == std::numeric_limits<int>::max()) {
                    peek_fail(Kind::RecursionLimit);
                    return false;
                }
                object.push_back(0);
            }
            ++i_;
            const bool is_object = c == '{';
            skip_ws();
            if (!have(1)) {
                fail(is_object ? Kind::EofObject : walk_.open_list_then_end);
                return false;
            }
            if (s_[i_] == (is_object ? '}' : ']')) {
                ++i_;
                if constexpr (Limited)
                    ++depth;
            } else {
                const auto bit = std::uint64_t{1} << (static_cast<unsigned>(open) % 64);
                auto& word = object[static_cast<std::size_t>(open) / 64];
                word = is_object ? word | bit : word & ~bit;
                ++open;
                if (is_object && !read_key(KeyMode{}, whole))
                    return false;
                continue; // its first value
            }
        } else if (c == '"') {
            ++i_;
            if (!parse_string(nullptr, 0, &whole, false))
                return false;
        } else if (c == 'n' || c == 't' || c == 'f') {
            ++i_;
            if (!ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"))
                return false;
        } else if (c == '-' || is_digit(c)) {
            Number n;
            if (!parse_number(n))
                return false;
        } else {
            peek_fail(Kind::ExpectedValue);
            return false;
        }
        // After a value: the containers it ends, up to one that goes on.
        for (;;) {
            if (open == 0)
                return true;
            const bool is_object = is_object_at(open - 1);
            const int more = is_object ? after_element('}', Kind::EofObject, Kind::ExpectedObjectComma)
                                       : after_element(']', Kind::EofList, Kind::ExpectedListComma);
            if (more < 0)
                return false;
            if (more > 0) {
                if (is_object && !read_key(KeyMode{}, whole))
                    return false;
                break;
            }
            --open;
            if constexpr (Limited)
                ++depth;
        }
    }
}

bool PieceParser::value(Value* out, int depth) {
    if (!out)
        return skip_value(depth);
    skip_ws();
    if (!have(1)) {
        fail(Kind::EofValue);
        return false;
    }
    const char c = s_[i_];
    switch (c) {
    case 'n':
        ++i_;
        if (!ident("ull"))
            return false;
        if (out)
            *out = nullptr;
        return true;
    case 't':
        ++i_;
        if (!ident("rue"))
            return false;
        if (out)
            *out = true;
        return true;
    case 'f':
        ++i_;
        if (!ident("alse"))
            return false;
        if (out)
            *out = false;
        return true;
    case '"': {
        ++i_;
        bool whole = true;
        if (!out)
            return parse_string(nullptr, 0, &whole, false);
        std::string str;
        if (!parse_string(&str, std::string::npos, &whole, false))
            return false;
        *out = std::move(str);
        return true;
    }
    case '[':
        if (--depth == 0) {
            peek_fail(Kind::RecursionLimit);
            return false;
        }
        ++i_;
        return parse_array(out, depth, nullptr);
    case '{':
        if (--depth == 0) {
            peek_fail(Kind::RecursionLimit);
            return false;
        }
        ++i_;
        return parse_object(out, depth, 0, nullptr);
    default:
        if (c == '-' || is_digit(c)) {
            Number n;
            if (!parse_number(n))
                return false;
            if (out)
                *out = n.value();
            return true;
        }
        peek_fail(Kind::ExpectedValue);
        return false;
    }
}

bool PieceParser::object(int depth, std::size_t key_limit, const Entry& entry) {
    skip_ws();
    if (--depth == 0) {
        peek_fail(Kind::RecursionLimit);
        return false;
    }
    ++i_;
    return parse_object(nullptr, depth, key_limit, &entry);
}

bool PieceParser::array(int depth, const Element& element) {
    skip_ws();
    if (--depth == 0) {
        peek_fail(Kind::RecursionLimit);
        return false;
    }
    ++i_;
    return parse_array(nullptr, depth, &element);
}

bool PieceParser::ident(const char* rest) {
    const std::size_t n = std::strlen(rest);
    if (size_ - i_ >= n && std::memcmp(s_ + i_, rest, n) == 0) {
        i_ += n;
        return true;
    }
    for (const char* p = rest; *p; ++p) {
        if (!have(1)) {
            fail(Kind::EofValue);
            return false;
        }
        const char c = s_[i_++];
        if (c != *p) {
            fail(Kind::ExpectedIdent);
            return false;
        }
    }
    return true;
}

bool PieceParser::parse_array(Value* out, int depth, const Element* element) {
    if (out)
        *out = Value::array();
    return array_loop(
        depth,
        [&](int inner) {
            if (element)
                return (*element)(inner);
            if (!out)
                return value(nullptr, inner);
            Value e;
            if (!value(&e, inner))
                return false;
            out->push_back(std::move(e));
            return true;
        },
        kAnyCount);
}

bool PieceParser::parse_object(Value* out, int depth, std::size_t key_limit, const Entry* entry) {
    if (out)
        *out = Value::object();
    const KeyMode mode = entry ? KeyMode{key_limit, false}
                         : out ? KeyMode{std::string::npos, false}
                               : KeyMode{};
    return object_loop(depth, mode, [&](std::string_view key, bool whole, int inner) {
        if (entry)
            return (*entry)(key, whole, inner);
        if (!out)
            return value(nullptr, inner);
        (void)key; // held whole in key_, which the value may reuse
        std::string held = std::move(key_);
        Value v;
        if (!value(&v, inner))
            return false;
        (*out)[std::move(held)] = std::move(v); // a repeated key: the last one wins
        return true;
    }, AnyKey{});
}

int PieceParser::after_element(char close, Kind eof, Kind comma) {
    skip_ws();
    if (!have(1)) {
        fail(eof);
        return -1;
    }
    const char c = s_[i_];
    if (c == close) {
        ++i_;
        return 0;
    }
    if (c != ',') {
        peek_fail(comma);
        return -1;
    }
    ++i_;
    skip_ws();
    if (have(1) && s_[i_] == close) {
        peek_fail(Kind::TrailingComma);
        return -1;
    }
    return 1;
}

bool PieceParser::read_key(const KeyMode& mode, bool& whole) {
    return key_text(mode, whole) && key_colon();
}

bool PieceParser::key_text(const KeyMode& mode, bool& whole) {
    if (!have(1)) {
        fail(walk_.comma_then_end);
        return false;
    }
    if (s_[i_] != '"') {
        peek_fail(Kind::KeyMustBeAString);
        return false;
    }
    ++i_;
    key_.clear();
    whole = true;
    if (mode.number)
        return key_as_number();
    return parse_string(mode.limit ? &key_ : nullptr, mode.limit, &whole, mode.summary);
}

bool PieceParser::key_colon() {
    skip_ws();
    if (!have(1)) {
        fail(Kind::EofObject);
        return false;
    }
    if (s_[i_] != ':') {
        peek_fail(Kind::ExpectedColon);
        return false;
    }
    ++i_;
    return true;
}

bool PieceParser::key_as_number() {
    using Verdict = NumberKey::Verdict;
    number_key_ = NumberKey{};
    if (!have(1)) {
        fail(Kind::EofValue);
        return false;
    }
    if (s_[i_] != '-' && !is_digit(s_[i_])) {
        number_key_.verdict = Verdict::NotANumber;
        return true;
    }
    Number& n = number_key_.n;
    if (!parse_number(n))
        return false;
    if (n.kind != Number::Kind::Unsigned) {
        number_key_.verdict = n.kind == Number::Kind::Float ? Verdict::Float : Verdict::Negative;
        return true;
    }
    if (!have(1)) {
        fail(Kind::EofValue);
        return false;
    }
    if (s_[i_] != '"') {
        number_key_.verdict = Verdict::Unclosed;
        return true;
    }
    ++i_;
    return true;
}

bool PieceParser::bounded_array_end() {
    skip_ws();
    if (!have(1)) {
        fail(Kind::EofList);
        return false;
    }
    if (s_[i_] == ']') {
        ++i_;
        return true;
    }
    if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (have(1) && s_[i_] == ']') {
            peek_fail(Kind::TrailingComma);
            return false;
        }
    }
    peek_fail(Kind::TrailingCharacters);
    return false;
}

bool PieceParser::one_entry_end() {
    skip_ws();
    if (!have(1)) {
        fail(Kind::EofObject);
        return false;
    }
    if (s_[i_] != '}') {
        fail(Kind::ExpectedValue);
        return false;
    }
    ++i_;
    return true;
}

bool PieceParser::number(Number& n) {
    skip_ws();
    return parse_number(n);
}

bool PieceParser::string(std::string* out, bool summary) {
    skip_ws();
    ++i_; // the quotation mark
    bool whole = true;
    return parse_string(out, std::string::npos, &whole, summary);
}

bool PieceParser::literal() {
    skip_ws();
    const char c = s_[i_++];
    return ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
}

bool PieceParser::describe(int depth, std::string& found) {
    const auto c = peek();
    if (c == '"') {
        std::string text;
        if (!string(&text, true))
            return false;
        found = describe_found(Value(std::move(text)));
        return true;
    }
    if (c == '[' || c == '{') {
        found = *c == '[' ? "sequence" : "map";
        return value(nullptr, depth);
    }
    if (c == '-' || (c && is_digit(*c))) {
        Number n;
        if (!number(n))
            return false;
        found = describe_found(n.value());
        return true;
    }
    Value v;
    if (!value(&v, depth))
        return false;
    found = describe_found(v);
    return true;
}

bool PieceParser::hex4(std::uint32_t& v) {
    if (!have(4)) {
        i_ = size_;
        fail(Kind::EofString);
        return false;
    }
    v = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = s_[i_++];
        const int d = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
        if (d < 0) {
            fail(Kind::InvalidEscape);
            return false;
        }
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

std::size_t PieceParser::utf8_length() {
    const auto lead = static_cast<unsigned char>(s_[i_]);
    const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (lead >= 0xF5 || n == 0 || !have(n))
        return 0;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    for (std::size_t k = 1; k < n; ++k)
        if ((b(k) & 0xC0) != 0x80)
            return 0;
    if (n == 3) {
        if (lead == 0xE0 && b(1) < 0xA0)
            return 0; // overlong
        if (lead == 0xED && b(1) >= 0xA0)
            return 0; // surrogate
    }
    if (n == 4) {
        if (lead == 0xF0 && b(1) < 0x90)
            return 0;
        if (lead == 0xF4 && b(1) >= 0x90)
            return 0;
    }
    return n;
}

bool PieceParser::parse_string(std::string* out, std::size_t limit, bool* whole, bool summary) {
    // Most strings are plain bytes whose closing quotation mark is at hand:
    // taken at once, as the loop below would take them.
    if (const std::size_t n = plain_run(s_ + i_, size_ - i_); n < size_ - i_ && s_[i_ + n] == '"') {
        if (!out) {
            i_ += n + 1;
            return true;
        }
        if (!summary) {
            const std::size_t room = limit - std::min(limit, out->size());
            if (n > room)
                *whole = false;
            out->append(s_ + i_, std::min(n, room));
            i_ += n + 1;
            return true;
        }
        if (out->size() + n <= kHeldString) {
            out->append(s_ + i_, n);
            i_ += n + 1;
            return true;
        }
    }
    return parse_string_run(out, limit, whole, summary);
}

bool PieceParser::parse_string_run(std::string* out, std::size_t limit, bool* whole, bool summary) {
    // Summarised, `out` holds the text after `head` once the string is long.
    std::string head;
    bool cut = false;
    auto put = [&](const char* p, std::size_t n) {
        if (!out)
            return;
        if (summary) {
            // Every call adds whole characters; past kHeldString bytes the
            // string has more characters than a message repeats.
            out->append(p, n);
            if (out->size() <= kHeldString)
                return;
            if (!cut) {
                cut = true;
                const std::size_t at = char_start(*out, model::text::kEchoHead);
                head.assign(*out, 0, at);
                out->erase(0, at);
            } else if (out->size() > 2 * kHeldString) {
                out->erase(0, last_chars(*out, kEchoTail));
            }
            return;
        }
        const std::size_t room = limit - std::min(limit, out->size());
        if (n > room) {
            *whole = false;
            n = room;
        }
        out->append(p, n);
    };
    // The string as a message repeats it: the rule of text::cut_for_echo.
    auto close = [&] {
        if (!cut)
            return;
        out->erase(0, last_chars(*out, kEchoTail));
        out->insert(0, head + "\u2026");
    };
    for (;;) {
        // A run of plain bytes at once.
        const std::size_t start = i_;
        i_ += plain_run(s_ + i_, size_ - i_);
        put(s_ + start, i_ - start);
        if (i_ >= size_) {
            if (!have(1)) {
                fail(Kind::EofString);
                return false;
            }
            continue;
        }
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"') {
            ++i_;
            close();
            return true;
        }
        if (c < 0x20) {
            ++i_;
            fail(Kind::ControlCharacter);
            return false;
        }
        if (c >= 0x80) {
            const std::size_t n = utf8_length();
            if (n == 0) {
                ++i_;
                fail(Kind::InvalidCodePoint);
                return false;
            }
            put(s_ + i_, n);
            i_ += n;
            continue;
        }
        // Backslash escape.
        ++i_;
        if (!have(1)) {
            fail(Kind::EofString);
            return false;
        }
        const char e = s_[i_++];
        if (auto plain = model::short_escape(e)) {
            put(&*plain, 1);
            continue;
        }
        if (e != 'u') {
            fail(Kind::InvalidEscape);
            return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(cp))
            return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail(Kind::LoneLeadingSurrogate);
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!have(1)) {
                fail(Kind::EofString);
                return false;
            }
            if (s_[i_] != '\\') {
                ++i_;
                fail(Kind::LoneLeadingSurrogate);
                return false;
            }
            ++i_;
            if (!have(1)) {
                fail(Kind::EofString);
                return false;
            }
            if (s_[i_] != 'u') {
                ++i_;
                fail(Kind::EndOfHexEscape);
                return false;
            }
            ++i_;
            std::uint32_t lo = 0;
            if (!hex4(lo))
                return false;
            if (lo < 0xDC00 || lo > 0xDFFF) {
                fail(Kind::InvalidCodePoint);
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        if (out) {
            std::string utf8;
            model::text::append_utf8(utf8, cp);
            put(utf8.data(), utf8.size());
        }
    }
}

// A number's text is kept while it is short. A longer one (a file may hold a
// number of any length) is summarised as it goes: its sign, its first
// kKeptDigits significant digits and whether a nonzero one followed, where
// its decimal point stands and its exponent, which read back as the same
// float as the whole text.
void PieceParser::take_number_byte(char c) {
    if (!long_number_) {
        number_ += c;
        if (number_.size() <= kHeldNumber)
            return;
        long_number_ = true;
        long_ = LongNumber{};
        const std::string held = std::move(number_);
        number_.clear();
        take_number_bytes(held.data(), held.size());
        return;
    }
    LongNumber& n = long_;
    if (n.in_exponent) {
        if (c == '-')
            n.exponent_negative = true;
        else if (is_digit(c))
            n.exponent = with_digit(n.exponent, c);
        return;
    }
    if (c == '-') {
        n.negative = true;
    } else if (c == '.') {
        n.in_fraction = true;
    } else if (c == 'e' || c == 'E') {
        n.in_exponent = true;
    } else if (is_digit(c)) {
        if (!n.in_fraction)
            ++n.int_digits;
        if (n.significant.empty() && c == '0')
            ++n.leading_zeros;
        else if (n.significant.size() < kKeptDigits)
            n.significant += c;
        else if (c != '0')
            n.sticky = true;
    }
}

// Aligned to a cache line: the digit loops run at the same speed wherever
// the code before them puts them (placed by chance they ran 25 % slower).
[[gnu::aligned(64)]] void PieceParser::take_number_bytes(const char* text, std::size_t n) {
    std::size_t k = 0;
    // While it is short, the text is kept as it is.
    if (!long_number_) {
        const std::size_t room = kHeldNumber - std::min(kHeldNumber, number_.size());
        const std::size_t kept = std::min(room, n);
        number_.append(text, kept);
        k = kept;
        if (k == n)
            return;
        take_number_byte(text[k++]);
    }
    LongNumber& l = long_;
    while (k < n) {
        std::size_t run = k;
        while (run < n && is_digit(text[run]))
            ++run;
        if (run == k) {
            take_number_byte(text[k++]);
            continue;
        }
        // An exponent's digits [k, run), as take_number_byte takes them.
        if (l.in_exponent) {
            for (; k < run; ++k)
                l.exponent = with_digit(l.exponent, text[k]);
            continue;
        }
        // Digits [k, run) of the whole part or the fraction, as
        // take_number_byte takes them one by one.
        if (!l.in_fraction)
            l.int_digits += static_cast<std::int64_t>(run - k);
        if (l.significant.empty()) {
            const std::size_t from = k;
            while (k < run && text[k] == '0')
                ++k;
            l.leading_zeros += static_cast<std::int64_t>(k - from);
        }
        const std::size_t keep = std::min(kKeptDigits - l.significant.size(), run - k);
        l.significant.append(text + k, keep);
        k += keep;
        if (!l.sticky)
            l.sticky = std::any_of(text + k, text + run, [](char c) { return c != '0'; });
        k = run;
    }
}

[[gnu::aligned(64)]] bool PieceParser::quick_number(Number& out, bool& ok) {
    const char* const from = s_ + i_;
    // A number longer than kHeldNumber is not read here, so its bytes are
    // looked at no further than one beyond: a long one is scanned once, by
    // parse_number_run, not twice.
    const char* const end = s_ + std::min(size_, i_ + kHeldNumber + 1);
    if (from == end)
        return false;
    const char* q = from;
    const bool negative = *q == '-';
    if (negative)
        ++q;
    if (q == end || !is_digit(*q))
        return false;
    // Up to 19 digits always fit; a longer whole part is read again, with
    // the overflow checked at each digit.
    const char* const whole_from = q;
    std::uint64_t mag = 0;
    if (*q == '0') {
        ++q;
    } else {
        for (; q != end && is_digit(*q); ++q)
            mag = mag * 10 + static_cast<std::uint64_t>(*q - '0');
    }
    if (q == end || is_digit(*q))
        return false;
    auto digits = static_cast<int>(std::min<std::ptrdiff_t>(q - whole_from, 1000));
    bool overflow = false;
    if (digits > 19) {
        mag = 0;
        for (const char* d = whole_from; d != q; ++d) {
            const auto v = static_cast<std::uint64_t>(*d - '0');
            if (mag > (UINT64_MAX - v) / 10)
                overflow = true;
            if (!overflow)
                mag = mag * 10 + v;
        }
    }
    // The digits as one integer, while they fit, and the power of ten that
    // scales it: a float that both hold exactly is read with one rounding.
    bool exact = digits <= 19;
    std::uint64_t mantissa = mag;
    int scale = 0;
    bool integral = true;
    if (*q == '.') {
        integral = false;
        ++q;
        const char* const fraction = q;
        for (; q != end && is_digit(*q); ++q) {
            if (digits < 19) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
                ++digits;
                --scale;
            } else {
                exact = false;
            }
        }
        if (q == fraction || q == end)
            return false;
    }
    if (*q == 'e' || *q == 'E') {
        integral = false;
        ++q;
        bool below = false;
        if (q != end && (*q == '+' || *q == '-'))
            below = *q++ == '-';
        const char* const exponent = q;
        int e = 0;
        for (; q != end && is_digit(*q); ++q)
            if (e < 10000)
                e = e * 10 + (*q - '0');
        if (q == exponent || q == end)
            return false;
        scale += below ? -e : e;
    }
    const auto length = static_cast<std::size_t>(q - from);
    if (length > kHeldNumber)
        return false;
    i_ += length;
#if FLT_EVAL_METHOD == 0
    // Exact in a double: the mantissa up to 2^53 and the powers of ten up to
    // 10^22, so one product or quotient is the nearest float to the text, as
    // from_chars reads it.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (!integral && exact && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        double v = static_cast<double>(mantissa);
        v = scale < 0 ? v / kPowers[-scale] : v * kPowers[scale];
        out.kind = Number::Kind::Float;
        out.f = negative ? -v : v;
        ok = true;
        return true;
    }
#endif
    ok = finish_number(out, negative, integral, overflow, mag, std::string_view(from, length));
    return true;
}

bool PieceParser::parse_number(Number& out) {
    bool quick = false;
    if (quick_number(out, quick))
        return quick;
    return parse_number_run(out);
}

[[gnu::aligned(64)]] bool PieceParser::parse_number_run(Number& out) {
    number_.clear();
    long_number_ = false;
    bool negative = false;
    auto take = [&] {
        take_number_byte(s_[i_]);
        ++i_;
    };
    auto digit_next = [&] { return have(1) && is_digit(s_[i_]); };
    // The digits that come next, each run the buffer holds at once taken
    // whole; `whole` also counts them into the magnitude while it fits.
    bool overflow = false;
    std::uint64_t mag = 0;
    auto take_digits = [&](bool whole) {
        while (digit_next()) {
            std::size_t run = i_;
            while (run < size_ && is_digit(s_[run]))
                ++run;
            for (std::size_t k = i_; whole && !overflow && k < run; ++k) {
                const auto d = static_cast<std::uint64_t>(s_[k] - '0');
                if (mag > (UINT64_MAX - d) / 10)
                    overflow = true;
                else
                    mag = mag * 10 + d;
            }
            take_number_bytes(s_ + i_, run - i_);
            i_ = run;
        }
    };
    if (s_[i_] == '-') {
        negative = true;
        take();
        if (!have(1)) {
            fail(Kind::EofValue);
            return false;
        }
        if (!is_digit(s_[i_])) {
            ++i_;
            fail(Kind::InvalidNumber);
            return false;
        }
    }
    bool integral = true;
    if (s_[i_] == '0') {
        take();
        if (digit_next()) {
            peek_fail(Kind::InvalidNumber);
            return false;
        }
    } else {
        take_digits(true);
    }
    // A fraction or an exponent needs a digit; its absence is the end of the
    // input or a wrong byte.
    auto need_digit = [&] {
        if (digit_next())
            return true;
        if (!have(1))
            fail(Kind::EofValue);
        else
            peek_fail(Kind::InvalidNumber);
        return false;
    };
    if (have(1) && s_[i_] == '.') {
        integral = false;
        take();
        if (!need_digit())
            return false;
        take_digits(false);
    }
    if (have(1) && (s_[i_] == 'e' || s_[i_] == 'E')) {
        integral = false;
        take();
        if (have(1) && (s_[i_] == '+' || s_[i_] == '-'))
            take();
        if (!need_digit())
            return false;
        take_digits(false);
    }
    if (!long_number_)
        return finish_number(out, negative, integral, overflow, mag, number_);
    const LongNumber& n = long_;
    std::string text = n.negative ? "-0." : "0.";
    if (n.significant.empty()) {
        text += '0';
    } else {
        text += n.significant;
        if (n.sticky)
            text += '1';
        const std::int64_t exponent = n.exponent_negative ? -n.exponent : n.exponent;
        text += 'e';
        text += std::to_string(n.int_digits - n.leading_zeros + exponent);
    }
    return finish_number(out, negative, integral, overflow, mag, text);
}

bool PieceParser::finish_number(Number& out, bool negative, bool integral, bool overflow, std::uint64_t mag,
                                std::string_view text) {
    if (integral && !overflow) {
        if (!negative) {
            out.kind = Number::Kind::Unsigned;
            out.u = mag;
            return true;
        }
        if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
            out.kind = Number::Kind::Negative;
            out.i = static_cast<std::int64_t>(std::uint64_t{0} - mag);
            return true;
        }
        if (mag == 0) {
            out.kind = Number::Kind::Float;
            out.f = -0.0; // "-0" is a float
            return true;
        }
    }
    const double v = to_double(text);
    if (!std::isfinite(v)) {
        fail(Kind::NumberOutOfRange);
        return false;
    }
    out.kind = Number::Kind::Float;
    out.f = v;
    return true;
}

} // namespace velmora::json
