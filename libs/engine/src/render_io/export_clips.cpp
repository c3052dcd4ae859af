// Clip export: the audio of chosen clips as 24-bit WAV files in a folder.

#include "render_io/region.h"

#include <velmora/audio_io/sink.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/render_io.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>

#include <fmt/format.h>

namespace velmora::engine::io {

Result<std::size_t, EngineError> export_clip_files(Engine& engine, const std::vector<Id>& clips,
                                                   std::string_view folder) {
    const std::filesystem::path dir{std::string(folder)};
    file_access::Transaction set;
    if (auto ok = set.make(dir); !ok)
        return err(std::move(ok).error());
    const SessionRef current = engine.session;
    const Session& s = *current;
    audio_io::WriteSpec spec;
    spec.format = audio_io::WriteFormat::Wav;
    spec.encoding = audio_io::PcmEncoding::Int24;
    spec.dither = false;
    std::size_t written = 0;
    for (Id id : clips) {
        auto found = s.find_clip_with_track(id);
        if (!found)
            continue;
        const model::Clip& clip = *found->clip;
        const std::string safe = render::safe_file_name(clip.name);
        std::optional<std::filesystem::path> path;
        for (int n = 1; n <= 9999 && !path; ++n) {
            auto candidate = dir / (n == 1 ? fmt::format("{}.wav", safe) : fmt::format("{}-{}.wav", safe, n));
            // A name whose state cannot be read is no taken name: the check
            // below says why it cannot be made (too long, say).
            // A name an earlier clip of this call is to take is taken too.
            std::error_code ec;
            if ((std::filesystem::symlink_status(candidate, ec).type() ==
                     std::filesystem::file_type::not_found ||
                 ec) &&
                !set.waits_at(candidate))
                path = candidate;
        }
        if (!path)
            return err(EngineError::io(fmt::format("{}: too many files named {}", model::shown_name(folder),
                                                   model::shown_name(safe))));
        if (auto ok = file_access::check_write(*path); !ok)
            return err(EngineError::io(ok.error().message()));
        // The name is settled and checked before the clip is rendered.
        if (auto ok = file_access::check_create(*path); !ok)
            return err(std::move(ok).error());
        auto audio =
            render::track_region(s, found->track, clip.start, arith::sat_add(clip.start, clip.length));
        auto bytes = audio_io::write(audio, s.sample_rate, spec);
        if (!bytes)
            return err(EngineError::io(bytes.error().message()));
        if (auto ok = file_access::write_bytes(*path, *bytes, &set); !ok)
            return err(std::move(ok).error());
        ++written;
    }
    if (auto kept = set.commit(); !kept)
        return err(std::move(kept).error());
    return written;
}

} // namespace velmora::engine::io
