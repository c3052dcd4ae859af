#pragma once

// Text helpers for what agents and users type: white space here is every
// character with the Unicode White_Space property, not just ASCII blanks.

#include <cstddef>
#include <string_view>

namespace velmora::automation::text {

// Removes Unicode white space from both ends. Bytes that are not valid UTF-8
// are never white space, so they stay.
std::string_view trim(std::string_view s);

// The offset of the first byte that does not start a valid UTF-8 sequence
// (overlong forms and surrogates are invalid), or npos when all are valid.
std::size_t invalid_utf8_at(std::string_view s);

} // namespace velmora::automation::text
