/*
 * Chooses the WAV, AIFF or FLAC encoder for a WriteSpec and writes either to memory or to a file.
 * The in-memory write passes the whole job to the encoder of the format. Files go through
 * FileWriter, which pairs a PartFile with one of three stream writers and must be used in order:
 * create, check_length, write for each block, then commit. write_file runs that sequence, and an
 * error at any step returns before the part file is committed.
 */
#include "velmora/audio_io/write.h"

#include <algorithm>
#include <variant>

#include "velmora/audio_io/aiff.h"
#include "velmora/audio_io/flac.h"
#include "velmora/audio_io/sink.h"
#include "velmora/audio_io/stream.h"
#include "velmora/audio_io/wav.h"

namespace velmora::audio_io {

namespace {

// Entries in these tables must be lower case and 3 or 4 characters long, or
// write_format_from_extension will not match them.
constexpr std::string_view kWavWriteExt[] = {"wav", "wave", "bwf"};
constexpr std::string_view kAiffWriteExt[] = {"aif", "aiff"};
constexpr std::string_view kFlacWriteExt[] = {"flac"};

// The spans point into static tables and stay valid for the whole run. Formats that can't be
// written get an empty one, so loops over it do nothing.
std::span<const std::string_view> write_extensions_for(WriteFormat format) {
    switch (format) {
    case WriteFormat::Wav:
        return kWavWriteExt;
    case WriteFormat::Aiff:
        return kAiffWriteExt;
    case WriteFormat::Flac:
        return kFlacWriteExt;
    default:
        return {};
    }
}

// Changes ASCII letters only and ignores the locale; bytes of multi-byte characters pass through
// unchanged.
char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string_view pcm_encoding_name(PcmEncoding encoding) {
    switch (encoding) {
    case PcmEncoding::Int16:
        return "Int16";
    case PcmEncoding::Int24:
        return "Int24";
    case PcmEncoding::Int32:
        return "Int32";
    case PcmEncoding::Float32:
        return "Float32";
    }
    // Reached only by a value outside the enumerators. container_bits falls back to 16 bits in the
    // same way, so name and size agree.
    return "Int16";
}

// Float32 shares the 32 bits of Int32, so the size alone does not tell them apart; callers also
// need is_float.
std::uint32_t container_bits(PcmEncoding encoding) {
    switch (encoding) {
    case PcmEncoding::Int16:
        return 16;
    case PcmEncoding::Int24:
        return 24;
    case PcmEncoding::Int32:
    case PcmEncoding::Float32:
        return 32;
    }
    return 16;
}

std::uint32_t bytes_per_sample(PcmEncoding encoding) {
    return container_bits(encoding) / 8;
}

bool is_float(PcmEncoding encoding) {
    return encoding == PcmEncoding::Float32;
}

// Accepts the extension with or without leading dots and in either case: ".WAV" loses its dot,
// becomes "wav" and gives Wav. Empty or unknown text gives nullopt.
std::optional<WriteFormat> write_format_from_extension(std::string_view ext) {
    while (!ext.empty() && ext.front() == '.')
        ext.remove_prefix(1);
    // Refuses other lengths before the string is copied. A longer or shorter extension in the
    // tables would need this range changed too.
    if (ext.size() < 3 || ext.size() > 4)
        return std::nullopt;
    std::string lowered(ext);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower_ascii);
    for (WriteFormat format : {WriteFormat::Wav, WriteFormat::Aiff, WriteFormat::Flac}) {
        for (std::string_view candidate : write_extensions_for(format)) {
            if (lowered == candidate)
                return format;
        }
    }
    return std::nullopt;
}

// Keeps the order of the given formats, and within each the order of its table. A format given
// twice is listed twice.
std::vector<std::string> write_extensions_of(std::span<const WriteFormat> formats) {
    std::vector<std::string> out;
    for (WriteFormat format : formats) {
        for (std::string_view ext : write_extensions_for(format))
            out.emplace_back(ext);
    }
    return out;
}

std::vector<std::string> write_extensions() {
    // The same three formats are named in write_format_from_extension and writable, so a new one
    // has to be added in all three places.
    constexpr WriteFormat kAll[] = {WriteFormat::Wav, WriteFormat::Aiff, WriteFormat::Flac};
    return write_extensions_of(kAll);
}

// The length at which each channel still has samples; 0 without channels, since front() may not be
// called on an empty span.
std::uint64_t shortest_length(std::span<const ChannelView> channels) {
    if (channels.empty())
        return 0;
    std::uint64_t n = channels.front().size();
    for (const auto& ch : channels)
        n = std::min<std::uint64_t>(n, ch.size());
    return n;
}

Result<std::vector<std::uint8_t>, AudioError> write(std::span<const ChannelView> channels,
                                                    std::uint32_t sample_rate, const WriteSpec& spec) {
    switch (spec.format) {
    case WriteFormat::Wav:
        // No explicit mask and no forced RF64, so the channel count sets the speaker mask and the
        // size decides the container. Of the three formats, only WAV receives spec.bwf.
        return wav::write(channels, sample_rate, spec.encoding, spec.dither, spec.bwf, std::nullopt, false);
    case WriteFormat::Aiff:
        return aiff::write(channels, sample_rate, spec.encoding, spec.dither);
    case WriteFormat::Flac:
        return flac::write(channels, sample_rate, spec.encoding, spec.dither);
    default:
        break;
    }
    return err(AudioError::unsupported("encoding " + std::string(container_kind_name(spec.format)) +
                                       " is not supported"));
}

namespace {

// A multiple of the FLAC block, large enough that the calls cost nothing.
constexpr std::uint64_t kWriteBlock = std::uint64_t{FlacStreamWriter::kBlockSize} * 16;

// Lets FileWriter::create refuse a format before it touches the disk. create also relies on this
// check when it treats whatever is neither WAV nor AIFF as FLAC.
bool writable(WriteFormat format) {
    return format == WriteFormat::Wav || format == WriteFormat::Aiff || format == WriteFormat::Flac;
}

AudioError unwritable(WriteFormat format) {
    return AudioError::unsupported("encoding " + std::string(container_kind_name(format)) +
                                   " is not supported");
}

} // namespace

// Members are destroyed in reverse order, so the stream, which was given the part file's sink,
// goes before the part file.
struct FileWriter::State {
    PartFile part;
    std::variant<WavStream, AiffStreamWriter, FlacStreamWriter> stream;
};

FileWriter::FileWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, below the definition of State, because unique_ptr needs the complete type to
// delete it. A writer that has been moved from holds no state and must not be used.
FileWriter::FileWriter(FileWriter&&) noexcept = default;
FileWriter& FileWriter::operator=(FileWriter&&) noexcept = default;
FileWriter::~FileWriter() = default;

Result<FileWriter, AudioError> FileWriter::create(const std::filesystem::path& target, std::uint64_t channels,
                                                  std::uint32_t sample_rate, const WriteSpec& spec) {
    if (!writable(spec.format))
        return err(unwritable(spec.format));
    auto part = PartFile::create(target);
    if (!part)
        return err(part.error());
    // Taken before make moves the part file into the new State.
    AudioSink sink = part->take_sink();
    // A generic lambda, because each stream writer has its own result type. If the stream fails to
    // start, the part file is still local to create and is destroyed on return.
    auto make = [&](auto stream) -> Result<FileWriter, AudioError> {
        if (!stream)
            return err(stream.error());
        return FileWriter(std::make_unique<State>(State{std::move(*part), std::move(*stream)}));
    };
    switch (spec.format) {
    case WriteFormat::Wav:
        return make(WavStream::start(std::move(sink), channels, sample_rate, spec.encoding, spec.dither,
                                     WavStreamOptions{std::nullopt, spec.bwf, false}));
    case WriteFormat::Aiff:
        return make(
            AiffStreamWriter::create(std::move(sink), channels, sample_rate, spec.encoding, spec.dither));
    default:
        return make(
            FlacStreamWriter::create(std::move(sink), channels, sample_rate, spec.encoding, spec.dither));
    }
}

// Meant to be asked before the first block, so that a length the format can't hold is refused
// before any samples are produced.
Result<void, AudioError> FileWriter::check_length(std::uint64_t frames) const {
    return std::visit([&](const auto& s) { return s.check_length(frames); }, state_->stream);
}

Result<void, AudioError> FileWriter::write(std::span<const ChannelView> block, std::uint64_t frames) {
    return std::visit([&](auto& s) { return s.write(block, frames); }, state_->stream);
}

// Callable only on an rvalue, since it uses the writer up. The stream has to finish first: that
// completes the output and gives back the sink which the part file then commits. If finishing
// fails, the part file is not committed.
Result<std::uint64_t, AudioError> FileWriter::commit() && {
    auto done = std::visit([](auto& s) { return std::move(s).finish(); }, state_->stream);
    if (!done)
        return err(done.error());
    return state_->part.commit(std::move(*done));
}

Result<std::uint64_t, AudioError> write_file(const std::filesystem::path& target,
                                             std::span<const ChannelView> channels, std::uint32_t sample_rate,
                                             const WriteSpec& spec) {
    // One set of views is refilled for each block, so a returned span holds good only until the
    // next call. Offsets stay within the shortest channel, which keeps subspan in range for the
    // longer ones.
    std::vector<ChannelView> block(channels.size());
    auto slices = [&](std::uint64_t at, std::uint64_t n) {
        for (std::size_t c = 0; c < channels.size(); ++c)
            block[c] = channels[c].subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
        return std::span<const ChannelView>(block);
    };
    return write_file(target, channels.size(), shortest_length(channels), sample_rate, spec, slices);
}

// Calls source in ascending order without gaps, for at most kWriteBlock frames at a time. A length
// of two blocks and 5 frames asks for two full blocks and then 5. With zero frames, source is
// never called but the file is still created and committed.
Result<std::uint64_t, AudioError> write_file(const std::filesystem::path& target, std::uint64_t channels,
                                             std::uint64_t frames, std::uint32_t sample_rate,
                                             const WriteSpec& spec, const BlockSource& source) {
    auto writer = FileWriter::create(target, channels, sample_rate, spec);
    if (!writer)
        return err(writer.error());
    if (auto r = writer->check_length(frames); !r)
        return err(r.error());
    for (std::uint64_t at = 0; at < frames; at += kWriteBlock) {
        const std::uint64_t n = std::min(kWriteBlock, frames - at);
        if (auto r = writer->write(source(at, n), n); !r)
            return err(r.error());
    }
    return std::move(*writer).commit();
}

Result<std::vector<std::uint8_t>, AudioError> write(const std::vector<std::vector<float>>& channels,
                                                    std::uint32_t sample_rate, const WriteSpec& spec) {
    // The views refer to the caller's vectors, which must stay unchanged until the call returns.
    auto views = channel_views(channels);
    return write(std::span<const ChannelView>(views), sample_rate, spec);
}

} // namespace velmora::audio_io
