#pragma once

// Structural checks that run before the decoding library parses a file: the
// declared sizes of WAV INFO lists, FLAC metadata, CAF cookies and packet
// tables and MP4 sample tables and metadata atoms must fit in the file. Also
// the frame-header readers for MPEG audio and ADTS used by the container scan.
// None of these read sample data or allocate.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "velmora/audio_io/audio_info.h"
#include "velmora/model/result.h"

namespace velmora::audio_io {

using CheckResult = Result<void, AudioError>;

namespace wav {
// From the "RIFF"/"RF64"/"BW64" tag at `p` up to the first data chunk.
CheckResult check_info_sizes(std::span<const std::uint8_t> bytes, std::uint64_t p);
} // namespace wav

namespace flac {
// From the "fLaC" marker at `p`: PICTURE and VORBIS_COMMENT fields.
CheckResult check_metadata(std::span<const std::uint8_t> bytes, std::uint64_t p);
// A stream of metadata only, STREAMINFO declaring 0 samples: its description.
std::optional<AudioInfo> empty_stream_info(std::span<const std::uint8_t> bytes, std::uint64_t p);
} // namespace flac

namespace caf {
// From the "caff" marker at `p`: magic cookie and packet table, and a sample
// rate the library could hold.
CheckResult check_sizes(std::span<const std::uint8_t> bytes, std::uint64_t p);

// A "data" chunk that declares more bytes than follow it: the stream ends early.
struct DataShortfall {
    std::uint64_t declared = 0;
    std::uint64_t present = 0;
};
std::optional<DataShortfall> data_shortfall(std::span<const std::uint8_t> bytes, std::uint64_t p);
} // namespace caf

namespace ogg {
// Whether the pages from `p` on stop short of the stream's end: a page that
// runs past the end of the bytes, or a last page without the end-of-stream
// flag. False where the pages cannot be followed (nothing is concluded).
// `passed`, when set, is told every few megabytes how far the walk has come,
// so that a caller holding a mapped file can give back what is behind it.
bool ends_early(std::span<const std::uint8_t> bytes, std::uint64_t p,
                const std::function<void(std::uint64_t)>& passed = {});
} // namespace ogg

namespace mp4 {
// From the start `p` of the "ftyp" box: the boxes on the path to the sample
// tables and the metadata items.
CheckResult check_boxes(std::span<const std::uint8_t> bytes, std::uint64_t p);
// An "stsz" body starting at `body` and ending at `end`.
CheckResult check_stsz(std::span<const std::uint8_t> bytes, std::uint64_t body, std::uint64_t end);
// A table of `entry_size`-byte entries ("stts" 8, "stsc" 12, "stco" 4, "co64" 8).
CheckResult check_stsc(std::span<const std::uint8_t> bytes, std::uint64_t body, std::uint64_t end,
                       std::uint64_t entry_size);
} // namespace mp4

namespace mpeg {
struct FrameHeader {
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t frame_length = 0; // bytes, header included
};
// An MPEG-1/2/2.5 layer I-III frame header at `p`; free-format frames are not taken.
std::optional<FrameHeader> read_frame_header(std::span<const std::uint8_t> bytes, std::uint64_t p);
// An ADTS (AAC) frame header at `p`.
std::optional<FrameHeader> read_adts_header(std::span<const std::uint8_t> bytes, std::uint64_t p);
} // namespace mpeg

namespace decoder {
enum class CheckKind : std::uint8_t { None, Wav, Flac, Caf, Mp4 };
struct ScanHit {
    CheckKind check = CheckKind::None;
    std::uint64_t position = 0;
};
// Looks through the first MiB from `start` for any container start; the hit
// says which check applies there (None for containers that need none).
std::optional<ScanHit> scan_container(std::span<const std::uint8_t> bytes, std::uint64_t start);
} // namespace decoder

} // namespace velmora::audio_io
