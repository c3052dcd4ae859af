#pragma once

// Writing planar float audio as a complete WAV, AIFF or FLAC file image.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/audio_io/audio_info.h"
#include "velmora/audio_io/pcm.h"
#include "velmora/model/result.h"

namespace velmora::audio_io {

enum class PcmEncoding : std::uint8_t { Int16 = 0, Int24 = 1, Int32 = 2, Float32 = 3 };

std::string_view pcm_encoding_name(PcmEncoding encoding);
std::uint32_t container_bits(PcmEncoding encoding); // 16, 24, 32, 32
std::uint32_t bytes_per_sample(PcmEncoding encoding);
bool is_float(PcmEncoding encoding);

// The container of a write. Writers exist for Wav, Aiff and Flac; every other
// kind is refused.
using WriteFormat = ContainerKind;

struct WriteSpec {
    std::optional<BwfInfo> bwf; // WAV only: written as a bext chunk
    bool dither = false;        // TPDF dither for the integer encodings
    PcmEncoding encoding = PcmEncoding::Int16;
    WriteFormat format = WriteFormat::Wav;
};

// Leading dots are skipped; the rest is compared ASCII case-insensitively with
// wav, wave, bwf (Wav), aif, aiff (Aiff) and flac (Flac).
std::optional<WriteFormat> write_format_from_extension(std::string_view ext);

// Extensions of the given formats in the order given; unwritable kinds add nothing.
std::vector<std::string> write_extensions_of(std::span<const WriteFormat> formats);
std::vector<std::string> write_extensions();

// The complete file image. The frame count is the shortest channel's length.
Result<std::vector<std::uint8_t>, AudioError> write(std::span<const ChannelView> channels,
                                                    std::uint32_t sample_rate, const WriteSpec& spec);
Result<std::vector<std::uint8_t>, AudioError> write(const std::vector<std::vector<float>>& channels,
                                                    std::uint32_t sample_rate, const WriteSpec& spec);

// Writes the same bytes as write() to `target` through the atomic writer
// (an exclusive temporary file beside it, renamed when complete), block by
// block through the streaming writers, so no image of the file is held in
// memory. Returns the file's size.
Result<std::uint64_t, AudioError> write_file(const std::filesystem::path& target,
                                             std::span<const ChannelView> channels, std::uint32_t sample_rate,
                                             const WriteSpec& spec);

// Frames [at, at + n) of every channel, valid until the next call.
using BlockSource = std::function<std::span<const ChannelView>(std::uint64_t at, std::uint64_t n)>;

// The same for audio made block by block as it is written: `frames` frames of
// `channels` channels, asked of `source` in order.
Result<std::uint64_t, AudioError> write_file(const std::filesystem::path& target, std::uint64_t channels,
                                             std::uint64_t frames, std::uint32_t sample_rate,
                                             const WriteSpec& spec, const BlockSource& source);

// A file written through the atomic writer as its audio comes, block by
// block: the same bytes as write() of all the blocks in order. Nothing appears
// under the target's name before commit(); a writer dropped uncommitted
// deletes its temporary file.
class FileWriter {
public:
    static Result<FileWriter, AudioError> create(const std::filesystem::path& target, std::uint64_t channels,
                                                 std::uint32_t sample_rate, const WriteSpec& spec);

    FileWriter(FileWriter&&) noexcept;
    FileWriter& operator=(FileWriter&&) noexcept;
    ~FileWriter();

    // Whether `frames` more frames would still make a valid file.
    Result<void, AudioError> check_length(std::uint64_t frames) const;
    Result<void, AudioError> write(std::span<const ChannelView> block, std::uint64_t frames);

    // Finishes the file and renames it over the target; returns its size.
    Result<std::uint64_t, AudioError> commit() &&;

private:
    struct State;
    explicit FileWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Length of the shortest channel, 0 without channels.
std::uint64_t shortest_length(std::span<const ChannelView> channels);

} // namespace velmora::audio_io
