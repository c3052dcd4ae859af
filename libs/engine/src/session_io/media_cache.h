#pragma once

// Decoded audio kept on disk: audio of another format or rate than the
// session's own float files is decoded once into an unnamed file of a
// private cache folder and read back from there a block at a time, like the
// session's own files. The folder is named after the process, removed at
// exit and on SIGINT/SIGTERM; one left by a process that died is removed by
// the next process that caches.

#include <velmora/model/source_audio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace velmora::engine::io {

// The audio read back from the cache; held in memory when the cache cannot
// take it (no folder, a full disk). `origin` names the decoded file in messages.
std::shared_ptr<const model::SourceAudio> keep_decoded(std::vector<std::vector<float>> channels,
                                                       std::uint32_t sample_rate,
                                                       const std::filesystem::path& origin);

} // namespace velmora::engine::io
