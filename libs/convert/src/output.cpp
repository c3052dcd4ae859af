// The output's format and write spec, and the words of the conversion's failures.

#include "output.h"

#include <velmora/model/text.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace velmora::convert {
namespace {

// Settles what a conversion writes and words its failures. The passes take the format from the
// output's extension, then build the write spec, where the dithering rule here applies only if the
// caller made no choice. Reasons begin with ": " so that the file's name can go in front.
bool dither_by_default(audio_io::PcmEncoding enc, bool changed, audio_io::SampleFormat source) {
    using audio_io::PcmEncoding;
    using audio_io::SampleFormat;
    if (audio_io::is_float(enc))
        return false;
    // Resampled or scaled samples fall between integer steps, so even Int16 to Int16 rounds here.
    if (changed)
        return true;
    const bool narrow = source == SampleFormat::Int8 || source == SampleFormat::Int16;
    if (enc == PcmEncoding::Int16)
        return !narrow;
    // Other integer encodings take 16 and 24 bit sources exactly; the rest are dithered.
    return !(narrow || source == SampleFormat::Int24);
}

} // namespace

std::optional<audio_io::WriteFormat> output_format(const Spec& args) {
    // No extension at all means WAV; an empty one ("out.") names no format.
    const std::string ext = model::text::ascii_lower(extension_of(args.output).value_or("wav"));
    return ext.empty() ? std::nullopt : audio_io::write_format_from_extension(ext);
}

Error unwritable_output(const Spec& args) {
    const std::string ext = model::text::ascii_lower(extension_of(args.output).value_or("wav"));
    std::string supported;
    for (const auto& e : audio_io::write_extensions())
        supported += (supported.empty() ? "" : ", ") + e;
    return Error{Error::File::Output, fmt::format(": cannot write `.{}` files (supported: {})", ext, supported)};
}

audio_io::WriteSpec write_spec(const Spec& args, audio_io::WriteFormat format, bool changed,
                               audio_io::SampleFormat source) {
    audio_io::WriteSpec spec;
    spec.encoding = args.encoding;
    // Tests whether a choice was made, not its value, so an explicit false wins over the default.
    spec.dither = args.dither ? *args.dither : dither_by_default(spec.encoding, changed, source);
    spec.format = format;
    return spec;
}

std::optional<audio_io::BwfInfo> bwf_at_rate(const audio_io::AudioInfo& info, std::uint32_t source_rate,
                                             std::uint32_t rate) {
    std::optional<audio_io::BwfInfo> bwf = info.bwf;
    if (bwf && source_rate != 0 && source_rate != rate) {
        // The product can need 96 bits. Adding half the divisor rounds to nearest: 7 at 44100
        // becomes 358050 / 44100, so 8 at 48000.
        unsigned __int128 v = static_cast<unsigned __int128>(bwf->time_reference) * rate + source_rate / 2;
        v /= source_rate;
        bwf->time_reference =
            v > static_cast<unsigned __int128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(v);
    }
    return bwf;
}

Error write_failed(const audio_io::AudioError& e) {
    return Error{Error::File::Output, ": " + (e.kind == audio_io::AudioErrorKind::Write ? e.text : e.message())};
}

Error spill_failed() {
    // Reads errno, so it must be called before anything else can overwrite it.
    return Error{Error::File::Output, fmt::format(": {}", std::strerror(errno))};
}

Error unreadable_input(const audio_io::AudioError& e) {
    return Error{Error::File::Input, ": " + e.message()};
}

std::function<void(std::uint64_t)> give_back_behind(model::InputBytes& bytes) {
    // The file is held by reference and must outlive the returned function.
    return [&bytes, last = std::uint64_t{0}](std::uint64_t upto) mutable {
        // A position below the last one means the reader went back: after 900, a call with 100
        // restarts the releasing first.
        if (upto < last)
            bytes.restart_release();
        last = upto;
        bytes.release_before(upto);
    };
}

} // namespace velmora::convert
