// info: describe an audio file or a session.

#include "commands.h"
#include "session_io.h"

#include <velmora/audio_io/audio_log.h>
#include <velmora/audio_io/decode.h>
#include <velmora/convert/convert.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <cerrno>
#include <new>
#include <unistd.h>

namespace velmora::cli {
namespace {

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

Outcome describe_file(const InfoArgs& args, std::ostream& out, std::ostream& errout);

} // namespace

void report_read_warnings(const fs::path& file, const audio_io::WarningScope& warnings, std::ostream& err) {
    for (const auto& w : warnings.warnings())
        err << "warning: " << model::shown_name(file) << ": " << w << '\n';
    err.flush();
}

Outcome info(const InfoArgs& args, std::ostream& out, std::ostream& errout) {
    // A file too large to describe in the memory there is is named as the
    // reader names one too large to read.
    try {
        return describe_file(args, out, errout);
    } catch (const std::bad_alloc&) {
        return err(CliError{model::shown_name(args.file) + ": " + out_of_memory().text});
    }
}

namespace {

Outcome describe_file(const InfoArgs& args, std::ostream& out, std::ostream& errout) {
    auto ext = convert::extension_of(args.file);
    if (ext && model::text::ascii_lower(*ext) == "vmra") {
        auto e = open_session_engine(args.file, errout);
        if (!e)
            return err(std::move(e).error());
        auto report = session_text(*e);
        if (!report)
            return err(std::move(report).error());
        out << *report << '\n';
        return {};
    }
    // Mapped as a conversion maps it, the descriptor kept open: a FLAC
    // stream is walked from end to end, and that reads the file in small
    // pieces, so a long file takes no more memory than a short one.
    auto fd = model::open_input_file(args.file);
    if (!fd)
        return err(CliError{fd.error().message(args.file)});
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{*fd};
    auto bytes = model::map_input_fd(*fd, model::kAudioFileLimit);
    if (!bytes)
        return err(CliError{bytes.error().message(args.file)});
    const audio_io::ReadAt read_at = [&](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
        for (;;) {
            const ssize_t n = ::pread(*fd, into.data(), into.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 ? 0 : static_cast<std::size_t>(n);
        }
    };
    audio_io::WarningScope warnings;
    auto info = audio_io::probe(bytes->bytes(), convert::hint_of(ext), read_at);
    report_read_warnings(args.file, warnings, errout);
    if (!info)
        return err(CliError{fmt::format("{}: {}", model::shown_name(args.file), info.error().message())});
    print_json(out, describe_audio(*info), args.compact);
    return {};
}

} // namespace

} // namespace velmora::cli
