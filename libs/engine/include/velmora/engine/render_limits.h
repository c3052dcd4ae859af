#pragma once

// File names derived from user-given names, and the length limit of every
// offline render into memory.

#include <velmora/engine/error.h>
#include <velmora/model/session.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::engine::render {

// 2^29 samples over all channels together.
inline constexpr std::int64_t kOfflineSampleLimit = std::int64_t{1} << 29;

// Letters, digits, space, "-", "." and "_" stay, everything else becomes "_";
// trimmed, leading dots dropped, "untitled" when empty, at most 100 characters.
std::string safe_file_name(std::string_view text);

// The frame limit of a render of `channels` channels.
std::int64_t frame_limit(std::uint32_t channels);

// Refuses a render longer than `limit` frames with "`{name}` is too long to
// {verb} (at most {seconds} s)"; a negative limit never refuses.
Result<void, EngineError> check_render_length(const model::Session& session, std::string_view command_id,
                                              std::string_view name, std::string_view verb,
                                              double length, double limit);

} // namespace velmora::engine::render
