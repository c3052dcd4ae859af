#pragma once

// Small text helpers for names typed by users or read from files. Text is
// UTF-8; a "character" is one Unicode scalar value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::model::text {

// Removes Unicode white space (the White_Space property) from both ends.
// Malformed bytes are never white space, so they are kept.
std::string_view trim_unicode_space(std::string_view s);

// Maps "A".."Z" to "a".."z" and leaves every other byte alone, so byte
// offsets in the result match those in the input.
std::string ascii_lower(std::string_view s);

// True when a and b are equal once ASCII letters are folded to one case.
bool ascii_iequal(std::string_view a, std::string_view b);

// Cuts `s` after its `max_chars`-th character, never inside a multi-byte
// sequence. Each lead byte starts a character; continuation bytes belong to
// the character before them.
void truncate_chars(std::string& s, std::size_t max_chars);
// `s` cut as truncate_chars cuts it.
std::string fit_text(std::string_view s, std::size_t max_chars);

// What a session keeps, when it is read, of a name (of the session, a track,
// playlist, clip, marker, bus, output, group, source or video, and of a key
// text) and of a comment, in characters as truncate_chars counts them. What a
// command stores is cut the same way, so a session read back equals the one
// saved.
inline constexpr std::size_t kNameChars = 256;
inline constexpr std::size_t kCommentChars = 4096;

// The rule by which a message repeats a long text it was given: a text of
// more than kEchoChars characters keeps its first kEchoHead and its last
// kEchoChars - 1 - kEchoHead with "\u2026" between them, so no message grows
// with its input; a shorter one is kept whole. Characters are counted as
// truncate_chars counts them.
inline constexpr std::size_t kEchoChars = 256;
inline constexpr std::size_t kEchoHead = 128;
std::string cut_for_echo(std::string_view s);

// A text from a file as a reader's message repeats it: its control
// characters (C0, DEL, C1) written as "\n", "\t", "\r" or "\u{1b}", so
// no file can move the cursor or retitle the user's terminal; with `quoted`,
// quotation marks and backslashes are escaped by a backslash too (the text
// then stands between quotation marks). Every other byte is kept.
std::string escape_controls(std::string_view s, bool quoted = false);

// Decodes the character at byte `i` and moves `i` past it. An ill-formed
// sequence gives nothing and moves `i` to the first byte that broke it (past
// a bad lead byte, or onto the unexpected byte after a valid start).
std::optional<char32_t> next_char(std::string_view s, std::size_t& i);

// Appends the UTF-8 encoding of one code point (up to four bytes; the caller
// passes valid code points).
void append_utf8(std::string& out, char32_t c);

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);

// Splits at the first Unicode white-space character: the text before it and
// the text after it (the character itself dropped). No white space: the whole
// text and an empty rest, with `found` false.
struct SpaceSplit {
    std::string_view head;
    std::string_view rest;
    bool found = false;
};
SpaceSplit split_at_unicode_space(std::string_view s);

} // namespace velmora::model::text
