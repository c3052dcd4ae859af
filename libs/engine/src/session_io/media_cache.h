#pragma once

// Decoded audio kept on disk: audio of another format or rate than the
// session's own float files is decoded once into an unnamed file of a
// private cache folder and read back from there a block at a time, like the
// session's own files. The folder is named after the process and made afresh
// by it, removed at exit and by the program's handler of SIGINT, SIGTERM and
// SIGHUP; one left by a process that died is removed by the next process that
// caches.

#include <velmora/audio_io/audio_info.h>
#include <velmora/model/source_audio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora::engine::io {

// The audio read back from the cache; held in memory when the cache cannot
// take it (no folder, a full disk). `origin` names the decoded file in messages.
std::shared_ptr<const model::SourceAudio> keep_decoded(std::vector<std::vector<float>> channels,
                                                       std::uint32_t sample_rate,
                                                       const std::filesystem::path& origin);

// A FLAC stream at `sample_rate` that our frame reader takes, decoded frame
// by frame straight into the cache (never held whole as floats), with the
// description `decode` gives. Nothing when the stream is not one the frame
// reader vouches for, has more than `limit` samples, or the cache cannot take
// it: the caller then decodes the bytes whole.
struct StreamedAudio {
    audio_io::AudioInfo info;
    std::shared_ptr<const model::SourceAudio> audio;
};
std::optional<StreamedAudio> stream_flac(std::span<const std::uint8_t> bytes, std::uint32_t sample_rate,
                                         std::uint64_t limit, const std::filesystem::path& origin);

} // namespace velmora::engine::io
