#pragma once

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), the text
// form in which plug-in states are kept.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::model {

// Plug-in state streams are limited to 64 MiB.
inline constexpr std::size_t kMaxDecodedStateBytes = std::size_t{64} << 20;
// The length of the base64 text of 64 MiB, white space not counted.
inline constexpr std::size_t kMaxBase64Chars = 89'478'488;

std::string base64_encode(std::span<const std::uint8_t> bytes);

// None for anything that is not base64 or would decode to more than 64 MiB.
// Tab, line feed, form feed, carriage return and space may stand anywhere;
// padding is optional, and the unused bits of a short last group are ignored.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace velmora::model
