#pragma once

// Reading WAV, RF64 and BW64 headers from a whole file in memory.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "velmora/audio_io/audio_info.h"
#include "velmora/model/result.h"

namespace velmora::audio_io {

// The container is ours but the encoding is not plain PCM: the decoding
// library takes over. A WAV reader still hands over the bext fields it read.
struct HandOn {
    std::optional<BwfInfo> bwf;
};

// What an own PCM reader concludes: samples it converts itself, or hand-on.
using PcmReadOutcome = std::variant<PcmData, HandOn>;

namespace wav {

// Tolerates truncated data, unpatched streaming sizes, RF64 sizes of
// 0xFFFFFFFF and block-align fields that disagree with the format.
Result<PcmReadOutcome, AudioError> read(std::span<const std::uint8_t> bytes);

// A fixed-width bext text field: cut at its first zero byte, decoded as UTF-8
// with U+FFFD for invalid sequences, trailing white space removed.
std::string bext_text(std::span<const std::uint8_t> field);

// The warning of a data chunk that declares more bytes than the file holds
// after its start (the audio ends early).
void report_short_data(std::uint64_t declared, std::uint64_t present);

} // namespace wav

} // namespace velmora::audio_io
