// Stems: one bounce per playing audio, MIDI or instrument track, each of a
// private copy of the session in which that track alone is soloed.

#include <velmora/engine/file_access.h>
#include <velmora/engine/render_io.h>
#include <velmora/model/arith.h>

#include <fmt/format.h>

namespace velmora::engine::io {

namespace {

// The extension follows the format alone, and whatever is neither AIFF nor FLAC is named as WAV.
std::string_view stem_extension(audio_io::WriteFormat format) {
    switch (format) {
    case audio_io::WriteFormat::Aiff:
        return "aif";
    case audio_io::WriteFormat::Flac:
        return "flac";
    default:
        return "wav";
    }
}

} // namespace

std::vector<StemEntry> stem_tracks(const Session& session) {
    std::vector<StemEntry> stems;
    for (const auto& t : session.tracks) {
        const bool kind = t.kind == model::TrackKind::Audio || t.kind == model::TrackKind::Midi ||
                          t.kind == model::TrackKind::Instrument;
        // A muted or inactive track gets no stem. The solo buttons are not consulted, since
        // bounce_stems sets them itself.
        if (kind && !t.inactive && !t.mixer.mute)
            stems.push_back(StemEntry{t.id, t.name});
    }
    return stems;
}

// Answers the written paths in session track order. With no track to bounce, the folder is still
// made, the set committed and an empty list returned.
Result<std::vector<std::string>, EngineError> bounce_stems(Engine& engine, std::string_view folder,
                                                           Samples start, Samples end,
                                                           const audio_io::WriteSpec& spec, bool fold_down) {
    // Names, track list and every copy below come from this one session reference, not from a new
    // look at the engine.
    const SessionRef current = engine.session;
    const std::int64_t limit =
        static_cast<std::int64_t>(current->sample_rate) * static_cast<std::int64_t>(kBounceSeconds);
    // The subtraction saturates, so extreme bounds cannot wrap round to a small length. At 48000
    // Hz the four hours are 691,200,000 samples.
    if (arith::sat_sub(end, start) > limit)
        return err(EngineError::bad_params("file.bounce_stems", "bounces are limited to 4 hours"));
    const std::filesystem::path dir{std::string(folder)};
    file_access::Transaction set;
    if (auto ok = set.make(dir); !ok)
        return err(std::move(ok).error());

    const std::string session_name = render::safe_file_name(current->name);
    const auto name_of = [&](const StemEntry& stem) {
        // Session "Song" and track "Bass" written as FLAC give "Song - Bass.flac".
        return dir / fmt::format("{} - {}.{}", session_name, render::safe_file_name(stem.name),
                                 stem_extension(spec.format));
    };
    const std::vector<StemEntry> stems = stem_tracks(*current);
    // Every stem's file is checked before the first is rendered: a name the
    // folder cannot take would otherwise fail after the stems before it.
    for (const auto& stem : stems) {
        if (auto ok = file_access::check_create(name_of(stem)); !ok)
            return err(std::move(ok).error());
    }

    std::vector<std::string> files;
    BounceBuffers buffers;
    for (const auto& stem : stems) {
        // A fresh copy for each stem keeps the solo changes out of the engine's session and out of
        // the next stem.
        Session copy = *current;
        // The ids are gathered first, so that no walk over copy.tracks is under way while
        // find_track hands out tracks to change.
        std::vector<Id> ids;
        for (const auto& t : copy.tracks)
            ids.push_back(t.id);
        for (Id id : ids) {
            model::Track* t = copy.find_track(id);
            // Solos the user had set are cleared here too, and a track already in the right state
            // is not written to.
            if (t->mixer.solo != (id == stem.track))
                t->mixer.solo = id == stem.track;
        }
        const std::filesystem::path path = name_of(stem);
        BounceRequest request;
        request.target = path;
        request.start = start;
        request.end = end;
        request.spec = spec;
        request.fold_down = fold_down;
        request.set = &set;
        // The stems are bounced one after another, so they can share one set of buffers.
        request.buffers = &buffers;
        request.measure = false; // a stem's loudness is reported nowhere
        auto prepared = render_range_to_file(share_session(std::move(copy)), request);
        if (!prepared)
            return err(std::move(prepared).error());
        auto done = bounce(std::move(*prepared));
        if (!done)
            return err(std::move(done).error());
        files.push_back(path.string());
    }
    // Reached only when every stem has been bounced; each failure above returns with the set
    // uncommitted.
    if (auto kept = set.commit(); !kept)
        return err(std::move(kept).error());
    return files;
}

} // namespace velmora::engine::io
