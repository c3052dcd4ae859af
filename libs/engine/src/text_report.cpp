/*
 * Renders the session as tab-separated text: a header with counts, the source files, one block of
 * clips for each track, then the markers. Everything is appended to one string in that order and
 * the session is only read. The counts at the top cover audio tracks alone, while the track
 * listing covers tracks of every kind, so the two need not add up.
 */
#include <velmora/engine/text_report.h>
#include <velmora/model/arith.h>

#include <fmt/format.h>

namespace velmora::engine::inspect {

namespace {

std::string_view bit_depth_name(model::BitDepthSetting b) {
    switch (b) {
    case model::BitDepthSetting::Int16:
        return "Int16";
    case model::BitDepthSetting::Int24:
        return "Int24";
    case model::BitDepthSetting::Float32:
        return "Float32";
    }
    // Reached only by a value outside the three enumerators, which is reported as 24 bit.
    return "Int24";
}

} // namespace

// The engine must hold a session, as the pointer is followed without a test. Positions and lengths
// both go through the same minutes and seconds format.
std::string session_text_report(const Engine& engine) {
    const Session& s = *engine.session;
    const auto min_secs = [&](Samples at) { return s.format_position(at, model::TimeFormat::MinSecs); };

    std::size_t audio_tracks = 0;
    std::size_t audio_clips = 0;
    for (const auto& t : s.tracks) {
        if (t.kind != model::TrackKind::Audio)
            continue;
        ++audio_tracks;
        // Clips in a track's inactive playlists are not counted, and the listing below leaves them
        // out as well.
        if (const auto* p = t.active())
            audio_clips += p->clips.size();
    }

    std::string out;
    fmt::format_to(std::back_inserter(out), "SESSION NAME:\t{}\n", s.name);
    fmt::format_to(std::back_inserter(out), "SAMPLE RATE:\t{}\n", s.sample_rate);
    fmt::format_to(std::back_inserter(out), "BIT DEPTH:\t{}\n", bit_depth_name(s.bit_depth));
    fmt::format_to(std::back_inserter(out), "TIMECODE FORMAT:\t{}\n",
                   model::frame_rate_info(s.frame_rate).display);
    fmt::format_to(std::back_inserter(out), "# OF AUDIO TRACKS:\t{}\n", audio_tracks);
    fmt::format_to(std::back_inserter(out), "# OF AUDIO CLIPS:\t{}\n", audio_clips);
    fmt::format_to(std::back_inserter(out), "# OF AUDIO FILES:\t{}\n", s.sources.size());
    out += "\nF I L E S  I N  S E S S I O N\nFilename\tLocation\n";
    for (const auto& src : s.sources)
        fmt::format_to(std::back_inserter(out), "{}\t{}\n", src.name, src.path);

    out += "\nT R A C K  L I S T I N G\n";
    for (const auto& t : s.tracks) {
        fmt::format_to(std::back_inserter(out), "TRACK NAME:\t{}\n", t.name);
        fmt::format_to(std::back_inserter(out), "COMMENTS:\t{}\n", t.comments);
        // The flags add up in a fixed order, so an inactive, muted and soloed track reads
        // "Inactive Muted Solo", and a track with none of them has an empty state.
        fmt::format_to(std::back_inserter(out), "STATE:\t{}{}{}\n", t.inactive ? "Inactive " : "",
                       t.mixer.mute ? "Muted " : "", t.mixer.solo ? "Solo" : "");
        out += "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n";
        // A track without an active playlist still gets its heading and column titles, followed by
        // no rows.
        if (const auto* p = t.active()) {
            // Event numbers restart at 1 for each track and follow the order of the playlist's
            // clips.
            std::size_t event = 0;
            for (const auto& c : p->clips)
                fmt::format_to(std::back_inserter(out), "1\t{}\t{}\t{}\t{}\t{}\t{}\n", ++event, c.name,
                               min_secs(c.start), min_secs(arith::sat_add(c.start, c.length)),
                               min_secs(c.length), c.muted ? "Muted" : "Unmuted");
        }
        out += "\n";
    }

    out += "M A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n";
    for (const auto& m : s.markers)
        fmt::format_to(std::back_inserter(out), "{}\t{}\t{}\n", m.number, min_secs(m.start), m.name);
    return out;
}

} // namespace velmora::engine::inspect
