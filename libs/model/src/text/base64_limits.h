#pragma once

// The base64 decoder with its two size limits as parameters, so that the
// limits can be exercised on small inputs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::model::detail {

// None when more than `max_chars` characters are not white space, or when the
// data would decode to more than `max_bytes` bytes.
std::optional<std::vector<std::uint8_t>> base64_decode_limited(std::string_view text, std::size_t max_chars,
                                                               std::size_t max_bytes);

} // namespace velmora::model::detail
