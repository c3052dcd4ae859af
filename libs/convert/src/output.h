#pragma once

// What the conversion writes and how it words a failure: the output's format
// and write spec, the block it works in, and its errors.

#include <velmora/convert/convert.h>

#include <velmora/audio_io/decode.h>
#include <velmora/audio_io/write.h>
#include <velmora/model/input_file.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmora::convert {

// Output frames are made and measured this many at a time.
inline constexpr std::uint64_t kBlock = 65536;

// The format the output's extension names (none: WAV); nothing for an
// extension no writer takes.
std::optional<audio_io::WriteFormat> output_format(const Spec& args);
// The refusal of an output whose extension no writer takes.
Error unwritable_output(const Spec& args);
// The writer's spec for `format`: the encoding asked for, dithered as asked
// or, by default, where the samples lose precision (`changed`: resampled or
// normalised; `source`: the input's sample format).
audio_io::WriteSpec write_spec(const Spec& args, audio_io::WriteFormat format, bool changed,
                               audio_io::SampleFormat source);
// The source's broadcast-wave description, its time reference moved to the
// output rate.
std::optional<audio_io::BwfInfo> bwf_at_rate(const audio_io::AudioInfo& info, std::uint32_t source_rate,
                                             std::uint32_t rate);
// A file the system refuses is named with the system's own words.
Error write_failed(const audio_io::AudioError& e);
// The system's words for the error a scratch file's read left in errno.
Error spill_failed();
// An input its reader refuses, in the reader's words.
Error unreadable_input(const audio_io::AudioError& e);

// Gives back the pages of a mapped file behind a reader, also one that seeks
// back (to the samples, after reading an index at the file's end): what it
// reads again is given back again as it passes.
std::function<void(std::uint64_t)> give_back_behind(model::InputBytes& bytes);

} // namespace velmora::convert
