#pragma once

// The conversion's passes over a file that is read in blocks: FLAC frame by
// frame, plain PCM where it lies, FFmpeg's decode as it comes.

#include <velmora/convert/convert.h>

#include <velmora/audio_io/decode.h>
#include <velmora/model/input_file.h>

#include <optional>
#include <string_view>

namespace velmora::convert {

// A FLAC file the frame reader vouches for; nothing when it does not, or
// when anything fails on the way (the file is then converted the general way).
std::optional<Written> convert_flac_frames(const Spec& args, model::InputBytes& bytes);
// A plain PCM file, read where it lies.
Result<Written, Error> convert_pcm(const Spec& args, model::InputBytes& bytes, audio_io::PcmBlocks& blocks);
// A file FFmpeg decodes; nothing when it is not FFmpeg's, or when it is to
// be converted whole.
std::optional<Result<Written, Error>> convert_library(const Spec& args, model::InputBytes& bytes,
                                                      std::optional<std::string_view> hint);

} // namespace velmora::convert
