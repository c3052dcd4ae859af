#pragma once

// What the JSON readers share of string escapes.

#include <optional>

namespace velmora::model {

// The character a one-letter escape stands for ("\n" is a newline), or
// nothing: for `u`, which four hex digits follow, and for any letter that is
// no escape.
inline std::optional<char> short_escape(char letter) {
    switch (letter) {
    case '"':
    case '\\':
    case '/':
        return letter;
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return std::nullopt;
    }
}

} // namespace velmora::model
