#pragma once

// The JSON reader of json_text.h over a document that is read in pieces, so
// that a reader may take one value of a long document at a time, or only look
// at its bytes, without ever holding the whole text.
//
// Every fault gets the kind and the place that json::parse gives the same
// bytes held whole. A value is either built (a json::Value) or only checked;
// a checked value holds nothing but its nesting, whatever its length: strings
// are scanned, not kept, and a number of any length keeps a bounded summary of
// its digits that reads to the same 64-bit float as its whole text.

#include <velmora/model/json_text.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::json {

// Where the pieces come from.
class PieceSource {
public:
    virtual ~PieceSource() = default;
    // Copies up to `n` bytes from `offset` into `to`: the count, 0 at the end,
    // or nothing when reading failed (the source keeps why).
    virtual std::optional<std::size_t> read(std::uint64_t offset, char* to, std::size_t n) = 0;
};

// The pieces of a text held whole.
class TextSource final : public PieceSource {
public:
    explicit TextSource(std::string_view text) : text_(text) {}
    std::optional<std::size_t> read(std::uint64_t offset, char* to, std::size_t n) override;

private:
    std::string_view text_;
};

// The first ill-formed UTF-8 sequence: its offset and how many bytes it takes
// (as model::text::next_char counts them).
struct Utf8Fault {
    std::uint64_t index = 0;
    std::uint64_t length = 0;
};

class PieceParser {
public:
    // Reads from `offset` on, in pieces of `piece` bytes. With `check_utf8`
    // every byte read is checked as UTF-8 on its way in, and the first
    // ill-formed sequence ends the reading (utf8_fault()).
    PieceParser(PieceSource& source, std::uint64_t offset, std::size_t piece, bool check_utf8);

    // One value, built into `out`, or only checked when `out` is null; at most
    // `depth` levels deep as json::parse counts them. False on a fault: then
    // error() tells it, unless reading stopped first (stopped()).
    bool value(Value* out, int depth);

    // The entries of an object, whose "{" comes next (after white space): for
    // each, `entry` gets the key (its first `key_limit` bytes when `whole` is
    // false) and must take the value that follows, with the depth given.
    using Entry = std::function<bool(std::string_view key, bool whole, int depth)>;
    bool object(int depth, std::size_t key_limit, const Entry& entry);
    // The elements of an array, whose "[" comes next: `element` takes each one.
    using Element = std::function<bool(int depth)>;
    bool array(int depth, const Element& element);

    // The byte that comes next after white space, or nothing at the end.
    std::optional<char> peek();
    // The offset of the byte that comes next.
    std::uint64_t offset() const { return base_ + i_; }
    // Past the document's last value: a fault unless only white space follows.
    bool end();
    // After a fault, reads the rest of the input for the UTF-8 check alone.
    void drain();

    const ParseError& error() const { return error_; }
    const std::optional<Utf8Fault>& utf8_fault() const { return utf8_fault_; }
    // Reading failed or found ill-formed UTF-8: error() is not meaningful.
    bool stopped() const { return source_failed_ || utf8_fault_.has_value(); }
    bool source_failed() const { return source_failed_; }

private:
    using Kind = ParseError::Kind;

    // Whether `n` bytes are at hand from i_, reading more as needed.
    bool have(std::size_t n) { return size_ - i_ >= n || fill(n); }
    bool fill(std::size_t n);
    void check_utf8_upto(bool at_end);
    void count_lines_upto(std::uint64_t offset);

    void fail_at(std::uint64_t consumed, Kind kind);
    void fail(Kind kind) { fail_at(base_ + i_, kind); }
    void peek_fail(Kind kind);

    void skip_ws();
    bool ident(const char* rest);
    bool parse_array(Value* out, int depth, const Element* element);
    bool parse_object(Value* out, int depth, std::size_t key_limit, const Entry* entry);
    bool hex4(std::uint32_t& v);
    std::size_t utf8_length();
    // `out` null: checked only; `limit`: the most bytes of it kept, `whole`
    // false when more were dropped.
    bool parse_string(std::string* out, std::size_t limit, bool* whole);
    bool parse_number(Value* out);
    void take_number_byte(char c);

    PieceSource& source_;
    std::size_t piece_;
    bool check_utf8_;
    std::vector<char> buf_;
    const char* s_ = nullptr;
    std::size_t size_ = 0;        // bytes held in buf_
    std::size_t i_ = 0;           // the next byte, in buf_
    std::uint64_t base_ = 0;      // the file offset of buf_[0]
    std::uint64_t next_read_ = 0; // the file offset of the next piece
    bool at_end_ = false;         // no more pieces
    std::uint64_t checked_ = 0;   // UTF-8 checked before this offset
    std::uint64_t line_ = 1;      // lines counted before `counted_`
    std::uint64_t line_start_ = 0;
    std::uint64_t counted_ = 0;
    bool source_failed_ = false;
    std::optional<Utf8Fault> utf8_fault_;
    ParseError error_;
    // The text of the number being read, while it is short; beyond that its
    // digits are kept as a summary (see take_number_byte).
    std::string number_;
    struct LongNumber {
        bool negative = false;
        std::string significant; // from the first nonzero digit, at most kKeptDigits
        bool sticky = false;     // a nonzero digit dropped after them
        std::int64_t int_digits = 0;
        std::int64_t leading_zeros = 0;
        bool in_fraction = false;
        bool in_exponent = false;
        bool exponent_negative = false;
        std::int64_t exponent = 0;
    } long_;
    bool long_number_ = false;
};

} // namespace velmora::json
