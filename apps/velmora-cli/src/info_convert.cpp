// info and convert: describe an audio file or a session, and convert audio files.

#include "commands.h"
#include "session_io.h"

#include <velmora/audio_io/decode.h>
#include <velmora/audio_io/write.h>
#include <velmora/dsp/normalize.h>
#include <velmora/dsp/resample.h>
#include <velmora/model/json_text.h>

#include <velmora/model/text.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace velmora::cli {
namespace {

// The text after the last "." of the final component, unless that dot is its
// first character; none for "..", a name without a dot, or ".vmra".
std::optional<std::string> extension_of(const fs::path& p) {
    std::string name = p.filename().string();
    if (name == ".." || name == ".")
        return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

Result<std::vector<std::uint8_t>, CliError> read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return err(CliError{fmt::format("{}: {}", p.string(), std::strerror(errno))});
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return err(CliError{fmt::format("{}: {}", p.string(), std::strerror(errno))});
    return bytes;
}

std::optional<std::string_view> hint_of(const std::optional<std::string>& ext) {
    if (ext && model::text::valid_utf8(*ext))
        return std::string_view(*ext);
    return std::nullopt;
}

Json describe_audio(const audio_io::AudioInfo& info) {
    Json v = Json::object();
    if (info.bwf) {
        v["bwf"] = Json{{"description", info.bwf->description},
                        {"origination_date", info.bwf->origination_date},
                        {"origination_time", info.bwf->origination_time},
                        {"originator", info.bwf->originator},
                        {"originator_reference", info.bwf->originator_reference},
                        {"time_reference", info.bwf->time_reference}};
    } else {
        v["bwf"] = nullptr;
    }
    v["channels"] = info.channels;
    v["format"] = std::string(audio_io::container_kind_name(info.format));
    v["frames"] = info.frames;
    v["sample_format"] = std::string(audio_io::sample_format_name(info.sample_format));
    v["sample_rate"] = info.sample_rate;
    v["seconds"] = info.sample_rate == 0 ? 0.0 : static_cast<double>(info.frames) / info.sample_rate;
    return v;
}

bool dither_by_default(audio_io::PcmEncoding enc, bool changed, audio_io::SampleFormat source) {
    using audio_io::PcmEncoding;
    using audio_io::SampleFormat;
    if (audio_io::is_float(enc))
        return false;
    if (changed)
        return true;
    const bool narrow = source == SampleFormat::Int8 || source == SampleFormat::Int16;
    if (enc == PcmEncoding::Int16)
        return !narrow;
    return !(narrow || source == SampleFormat::Int24);
}

// Writes the image beside the target under ".<name>.<pid>.part", created
// exclusively, flushed, then renamed over the target.
Result<void, CliError> write_beside(const fs::path& target, const fs::path& shown,
                                    const std::vector<std::uint8_t>& image) {
    std::string name = target.filename().string();
    if (name.empty())
        name = "output";
    fs::path folder = target.parent_path();
    fs::path tmp = folder / fmt::format(".{}.{}.part", name, ::getpid());
    auto fail = [&](int e, int fd) -> Result<void, CliError> {
        if (fd >= 0)
            ::close(fd);
        ::unlink(tmp.c_str());
        return err(CliError{fmt::format("{}: {}", shown.string(), std::strerror(e))});
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(errno, -1);
    std::size_t done = 0;
    while (done < image.size()) {
        ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno, fd);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail(errno, fd);
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return fail(errno, fd);
    ::close(fd);
    return {};
}

} // namespace

Outcome info(const InfoArgs& args, std::ostream& out, std::ostream& errout) {
    auto ext = extension_of(args.file);
    if (ext && model::text::ascii_lower(*ext) == "vmra") {
        auto opened = read_session_file(args.file);
        if (!opened)
            return err(std::move(opened).error());
        for (const auto& m : opened->missing_media)
            errout << "warning: missing media: " << m << '\n';
        engine::Engine e(std::move(opened->session));
        e.mark_saved(args.file);
        auto report = session_text(e);
        if (!report)
            return err(std::move(report).error());
        out << *report << '\n';
        return {};
    }
    auto bytes = read_whole(args.file);
    if (!bytes)
        return err(std::move(bytes).error());
    auto info = audio_io::probe(*bytes, hint_of(ext));
    if (!info)
        return err(CliError{fmt::format("{}: {}", args.file.string(), info.error().message())});
    print_json(out, describe_audio(*info), args.compact);
    return {};
}

Outcome convert(const ConvertArgs& args, std::ostream& out) {
    auto bytes = read_whole(args.input);
    if (!bytes)
        return err(std::move(bytes).error());
    auto decoded = audio_io::decode(*bytes, hint_of(extension_of(args.input)));
    if (!decoded)
        return err(CliError{fmt::format("{}: {}", args.input.string(), decoded.error().message())});
    bytes->clear();
    bytes->shrink_to_fit();

    const std::uint32_t source_rate = decoded->sample_rate;
    std::uint32_t rate = source_rate;
    bool changed = false;
    std::vector<std::vector<float>> channels = std::move(decoded->channels);
    if (args.rate && *args.rate != 0) {
        channels = dsp::offline::resample(channels, source_rate, *args.rate);
        changed = *args.rate != source_rate;
        rate = *args.rate;
    }
    if (args.normalize) {
        dsp::offline::normalize(channels, -0.1f, false);
        changed = true;
    }

    audio_io::WriteSpec spec;
    spec.encoding = args.bit_depth == BitDepthArg::Bits16   ? audio_io::PcmEncoding::Int16
                    : args.bit_depth == BitDepthArg::Bits24 ? audio_io::PcmEncoding::Int24
                                                            : audio_io::PcmEncoding::Float32;
    spec.dither = args.dither      ? true
                  : args.no_dither ? false
                                   : dither_by_default(spec.encoding, changed, decoded->info.sample_format);

    // No extension at all means WAV; an empty one ("out.") names no format.
    std::string ext = model::text::ascii_lower(extension_of(args.output).value_or("wav"));
    auto format = ext.empty() ? std::nullopt : audio_io::write_format_from_extension(ext);
    if (!format) {
        std::string supported;
        for (const auto& e : audio_io::write_extensions())
            supported += (supported.empty() ? "" : ", ") + e;
        return err(CliError{fmt::format("{}: cannot write `.{}` files (supported: {})", args.output.string(),
                                        ext, supported)});
    }
    spec.format = *format;
    if (decoded->info.bwf) {
        spec.bwf = decoded->info.bwf;
        if (source_rate != 0 && source_rate != rate) {
            unsigned __int128 v =
                static_cast<unsigned __int128>(spec.bwf->time_reference) * rate + source_rate / 2;
            v /= source_rate;
            spec.bwf->time_reference =
                v > static_cast<unsigned __int128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(v);
        }
    }
    auto image = audio_io::write(channels, rate, spec);
    if (!image)
        return err(CliError{fmt::format("{}: {}", args.output.string(), image.error().message())});

    fs::path target = save_target(args.in_place, args.input, args.output);
    auto written = write_beside(target, args.output, *image);
    if (!written)
        return written;

    std::size_t shortest = channels.empty() ? 0 : channels[0].size();
    for (const auto& c : channels)
        shortest = std::min(shortest, c.size());
    const double seconds = rate == 0 ? 0.0 : static_cast<double>(shortest) / rate;
    out << fmt::format("wrote {} ({} ch, {} Hz, {:.2f} s)\n", args.output.string(), channels.size(), rate,
                       seconds);
    return {};
}

} // namespace velmora::cli
