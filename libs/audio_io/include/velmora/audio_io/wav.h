#pragma once

// WAV as written: RIFF with a 36-byte JUNK chunk that becomes the ds64 chunk
// of RF64 in place when the file reaches 4 GiB, so sample data never moves.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/audio_io/audio_info.h"
#include "velmora/audio_io/pcm.h"
#include "velmora/audio_io/write.h"
#include "velmora/model/result.h"

namespace velmora::audio_io::wav {

// The speaker mask a file of this many channels gets when none is given.
std::uint32_t default_channel_mask(std::uint64_t channels);

// The header up to and including the data chunk's size field; its length is
// the offset of the first sample and does not depend on `frames`.
Result<std::vector<std::uint8_t>, AudioError> build_header(std::uint64_t channels, std::uint32_t sample_rate,
                                                           std::uint16_t bits, bool is_float,
                                                           const std::optional<BwfInfo>& bwf,
                                                           std::optional<std::uint32_t> explicit_mask,
                                                           std::uint64_t frames, bool force_rf64);

// Appends a chunk: code, body length (0xFFFFFFFF when larger), body, and a
// zero pad byte after an odd body.
void write_chunk(std::vector<std::uint8_t>& out, const char (&code)[5], std::span<const std::uint8_t> body);

// The 602-byte bext body (version 1).
std::vector<std::uint8_t> bext_body(const BwfInfo& bwf);

// The whole file in memory, little-endian samples.
Result<std::vector<std::uint8_t>, AudioError>
write(std::span<const ChannelView> channels, std::uint32_t sample_rate, PcmEncoding encoding, bool dither,
      const std::optional<BwfInfo>& bwf, std::optional<std::uint32_t> explicit_mask, bool force_rf64);

} // namespace velmora::audio_io::wav
