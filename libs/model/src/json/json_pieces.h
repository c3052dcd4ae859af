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

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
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
    // The bytes copied out in all, however often the same ones.
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    std::string_view text_;
    std::uint64_t bytes_read_ = 0;
};

// The first ill-formed UTF-8 sequence: its offset and how many bytes it takes
// (as model::text::next_char counts them).
struct Utf8Fault {
    std::uint64_t index = 0;
    std::uint64_t length = 0;
};

// How the structure of a text is walked. The default is json::parse's own
// walk; a file read as its text comes (the clip-group file) walks any depth
// and places two faults of its own (kWalkAsItComes).
struct Walk {
    // Containers count against the depth given ("recursion limit exceeded").
    bool limit_depth = true;
    // An object's "," and then the end of the text.
    ParseError::Kind comma_then_end = ParseError::Kind::EofObject;
    // A value passed over that is a "[" and then the end of the text.
    ParseError::Kind open_list_then_end = ParseError::Kind::EofList;
};
inline constexpr Walk kWalkAsItComes{false, ParseError::Kind::EofValue, ParseError::Kind::EofValue};

class PieceParser {
public:
    // Reads from `offset` on, in pieces of `piece` bytes. With `check_utf8`
    // every byte read is checked as UTF-8 on its way in, and the first
    // ill-formed sequence ends the reading (utf8_fault()).
    PieceParser(PieceSource& source, std::uint64_t offset, std::size_t piece, bool check_utf8);
    // Reads `text`, held whole, where it lies (json::parse): nothing is copied.
    explicit PieceParser(std::string_view text);

    // The text to read is the next `bytes` bytes (a value whose end the
    // first reading found): nothing past them is read (before anything is
    // read).
    void read_only(std::uint64_t bytes);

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

    // Typed reading straight from the text: the callers look at the byte that
    // comes next (peek()) and take the value that starts there.
    using Number = json::Number;
    // A number, whose "-" or first digit comes next.
    bool number(Number& n);
    // A string, whose quotation mark comes next, into `out` (or only checked
    // when null); `summary`: held as a message repeats it (text::cut_for_echo).
    bool string(std::string* out, bool summary);
    // null, true or false, whose first letter comes next.
    bool literal();
    // Passes the value that comes next, described as read errors name what
    // they found (json::describe_found), its string cut as messages repeat it.
    bool describe(int depth, std::string& found);

    void set_walk(const Walk& walk) { walk_ = walk; }

    // How the key of an object's entry is held: its first `limit` bytes
    // (none, some, or std::string::npos for all), or summarised; or, with
    // `number`, read as a number inside its quotation marks (number_key()).
    struct KeyMode {
        std::size_t limit = 0;
        bool summary = false;
        bool number = false;
    };
    // A key read as a number: its value, or why it is none. The place after
    // the bytes read tells where: just after the opening quotation mark
    // (NotANumber), after the number (Float, Negative), or at the byte that
    // stands where the closing one should (Unclosed).
    struct NumberKey {
        enum class Verdict : std::uint8_t { Ok, NotANumber, Float, Negative, Unclosed };
        Verdict verdict = Verdict::Ok;
        Number n;
    };
    const NumberKey& number_key() const { return number_key_; }

    // No look at a key between its text and its colon.
    struct AnyKey {
        bool operator()(std::string_view, bool) const { return true; }
    };
    // Elements without a bound.
    static constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

    // The elements of an array, whose "[" comes next: `element(depth)` takes
    // each one; false from it ends the reading. An array of at most `most`
    // elements must close after them: anything else there is "trailing
    // characters" (a "," and then "]" a "trailing comma").
    template <class F> bool each_element(int depth, F&& element, std::size_t most = kAnyCount) {
        skip_ws();
        if (walk_.limit_depth && --depth == 0) {
            peek_fail(Kind::RecursionLimit);
            return false;
        }
        ++i_;
        return array_loop(depth, element, most);
    }
    // The entries of an object, whose "{" comes next: `entry(key, whole,
    // depth)` must take the value after the key; the key stays valid until
    // that value is read. `key(key, whole)` looks at each key before its
    // colon is read; false from it ends the reading.
    template <class F, class K = AnyKey>
    bool each_entry(int depth, const KeyMode& mode, F&& entry, K&& key = AnyKey{}) {
        skip_ws();
        if (walk_.limit_depth && --depth == 0) {
            peek_fail(Kind::RecursionLimit);
            return false;
        }
        ++i_;
        return object_loop(depth, mode, entry, key);
    }
    // An object of one entry whose key is a value its reader takes (an
    // enumeration's variant named by its one key): `key(depth)` reads the key
    // where its first byte (or the end of the text) comes, `entry(depth)`
    // the value after the colon; then the object must close ("expected
    // value" just where anything else stands).
    template <class K, class F> bool one_entry(int depth, K&& key, F&& entry) {
        skip_ws();
        if (walk_.limit_depth && --depth == 0) {
            peek_fail(Kind::RecursionLimit);
            return false;
        }
        ++i_;
        skip_ws();
        return key(depth) && key_colon() && entry(depth) && one_entry_end();
    }

    // The key last read, taken from the parser (its entry's value may then
    // still be read).
    std::string take_key() { return std::move(key_); }

    // The byte that comes next after white space, or nothing at the end.
    std::optional<char> peek();
    // The offset of the byte that comes next.
    std::uint64_t offset() const { return base_ + i_; }
    // Past the document's last value: a fault unless only white space follows.
    bool end();
    // After a fault, reads the rest of the input for the UTF-8 check alone.
    void drain();

    // For a reader that judges what comes next (json_pull.h): a fault just
    // after the byte that comes next; the line (from 1) and column of the
    // place after `consumed` bytes, which may not lie before the byte that
    // comes next.
    void fault_after_next(ParseError::Kind kind) { peek_fail(kind); }
    std::pair<std::uint64_t, std::uint64_t> place(std::uint64_t consumed);

    const ParseError& error() const { return error_; }
    const std::optional<Utf8Fault>& utf8_fault() const { return utf8_fault_; }
    // Reading failed or found ill-formed UTF-8: error() is not meaningful.
    bool stopped() const { return source_failed_ || utf8_fault_.has_value(); }
    bool source_failed() const { return source_failed_; }

private:
    using Kind = ParseError::Kind;

    // Whether `n` bytes are at hand from i_, reading more as needed.
    [[gnu::always_inline]] bool have(std::size_t n) { return size_ - i_ >= n || fill(n); }
    bool fill(std::size_t n);
    void check_utf8_upto(bool at_end);
    void count_lines_upto(std::uint64_t offset);

    void fail_at(std::uint64_t consumed, Kind kind);
    void fail(Kind kind) { fail_at(base_ + i_, kind); }
    void peek_fail(Kind kind);

    // White space is most often absent or one byte: that is looked at here,
    // a longer run in skip_ws_run.
    [[gnu::always_inline]] void skip_ws() {
        if (i_ < size_ && static_cast<unsigned char>(s_[i_]) > ' ')
            return;
        skip_ws_run();
    }
    void skip_ws_run();
    bool ident(const char* rest);
    // One value checked only, its containers held as a count, not by recursion
    // (with no bound on their depth unless `Limited`).
    bool skip_value(int depth);
    template <bool Limited> bool skip_containers(int depth);
    bool parse_array(Value* out, int depth, const Element* element);
    bool parse_object(Value* out, int depth, std::size_t key_limit, const Entry* entry);
    // After an element: 0 at the closing bracket, 1 after a comma, -1 on a fault.
    int after_element(char close, Kind eof, Kind comma);
    // An entry's key and its colon, the key into key_ as `mode` says; or
    // each of the two alone.
    bool read_key(const KeyMode& mode, bool& whole);
    bool key_text(const KeyMode& mode, bool& whole);
    bool key_colon();
    // The key read as a number (KeyMode::number), its opening quotation mark taken.
    bool key_as_number();
    // After the last element an array of a bound may hold.
    bool bounded_array_end();
    // After the entry of an object of one entry.
    bool one_entry_end();
    template <class F> bool array_loop(int depth, F&& element, std::size_t most) {
        skip_ws();
        if (!have(1)) {
            fail(Kind::EofList);
            return false;
        }
        if (s_[i_] == ']') {
            ++i_;
            return true;
        }
        for (std::size_t n = 1;; ++n) {
            if (!element(depth))
                return false;
            if (n == most)
                return bounded_array_end();
            const int more = after_element(']', Kind::EofList, Kind::ExpectedListComma);
            if (more <= 0)
                return more == 0;
        }
    }
    template <class F, class K> bool object_loop(int depth, const KeyMode& mode, F&& entry, K&& key) {
        skip_ws();
        if (!have(1)) {
            fail(Kind::EofObject);
            return false;
        }
        if (s_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            bool whole = true;
            if constexpr (std::is_same_v<std::decay_t<K>, AnyKey>) {
                if (!read_key(mode, whole))
                    return false;
            } else {
                if (!key_text(mode, whole) || !key(std::string_view(key_), whole) || !key_colon())
                    return false;
            }
            if (!entry(std::string_view(key_), whole, depth))
                return false;
            const int more = after_element('}', Kind::EofObject, Kind::ExpectedObjectComma);
            if (more <= 0)
                return more == 0;
        }
    }
    bool hex4(std::uint32_t& v);
    std::size_t utf8_length();
    // `out` null: checked only; `limit`: the most bytes of it kept, `whole`
    // false when more were dropped.
    bool parse_string(std::string* out, std::size_t limit, bool* whole, bool summary);
    // The same, byte run by byte run: escapes, UTF-8, a string cut by the end of the buffer.
    [[gnu::noinline]] bool parse_string_run(std::string* out, std::size_t limit, bool* whole, bool summary);
    [[gnu::always_inline]] inline bool parse_number(Number& out);
    // The same, byte by byte: a long number, a fault, a number cut by the end of the buffer.
    [[gnu::noinline]] bool parse_number_run(Number& out);
    // A number held whole in the buffer and followed there by another byte,
    // well formed: read at once (true), else nothing is taken (false).
    bool quick_number(Number& out, bool& ok);
    // The number's value from its sign, its magnitude while it is a whole
    // number that fits, and its text (or its summary when long_number_).
    bool finish_number(Number& out, bool negative, bool integral, bool overflow, std::uint64_t mag,
                       std::string_view text);
    void take_number_byte(char c);
    // The same for `n` bytes of a number's text, a run of digits at a time.
    void take_number_bytes(const char* text, std::size_t n);

    // Bytes that are read over before they are looked at, so never cleared.
    class Bytes {
    public:
        explicit Bytes(std::size_t n)
            : data_(n > 0 ? std::make_unique_for_overwrite<char[]>(n) : nullptr), size_(n) {}
        char* data() { return data_.get(); }
        std::size_t size() const { return size_; }
        // Grows to `n` bytes, keeping those held.
        void resize(std::size_t n);

    private:
        std::unique_ptr<char[]> data_;
        std::size_t size_;
    };

    PieceSource& source_;
    std::size_t piece_;
    // The next read's size: a short value needs few bytes, so the first read
    // takes a few and each next one twice as many, up to `piece_`.
    std::size_t read_size_;
    bool check_utf8_;
    Bytes buf_;
    const char* s_ = nullptr;
    std::size_t size_ = 0;                                          // bytes held in buf_
    std::size_t i_ = 0;                                             // the next byte, in buf_
    std::uint64_t base_ = 0;                                        // the file offset of buf_[0]
    std::uint64_t next_read_ = 0;                                   // the file offset of the next piece
    std::uint64_t end_ = std::numeric_limits<std::uint64_t>::max(); // no piece reaches past it
    bool at_end_ = false;                                           // no more pieces
    std::uint64_t checked_ = 0;                                     // UTF-8 checked before this offset
    std::uint64_t line_ = 1;                                        // lines counted before `counted_`
    std::uint64_t line_start_ = 0;
    std::uint64_t counted_ = 0;
    bool source_failed_ = false;
    std::optional<Utf8Fault> utf8_fault_;
    ParseError error_;
    std::string key_; // the key of the entry being read
    NumberKey number_key_;
    Walk walk_;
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
