// Clip-group files: clips taken out of the session with the audio they play
// (a ".vmgrp" file and a folder of WAV files beside it), and placed back into
// a session, lane by lane.

#include <velmora/engine/file_ops.h>

#include <velmora/audio_io/decode.h>
#include <velmora/audio_io/write.h>
#include <velmora/engine/editing.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/render_limits.h>
#include <velmora/engine/session_io.h>
#include <velmora/model/arith.h>
#include <velmora/model/group_file.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

namespace velmora::engine::file_ops {
namespace {

namespace fs = std::filesystem;

// Turns a choice of clips into a self-contained file with its own audio, and turns such a file
// back into clips, sources and tracks. The writer makes clip starts relative to the earliest clip
// and closes gaps between tracks, so the file holds numbered lanes rather than track ids. The
// reader checks, decodes and resamples the audio before it calls begin_change, then adds sources,
// then tracks and clips. Source ids are the link between the two halves: the file maps an old id
// to a WAV path, and the reader maps it to an index shared by its loaded audio and its new
// sources.
constexpr std::string_view kExportId = "file.export_clip_groups";
constexpr std::string_view kImportId = "file.import_clip_groups";

EngineError session_error(model::SessionError e) {
    return EngineError::message(std::string(model::session_error_text(e)));
}

// Whether a relative path written in the file stays inside the group's folder.
bool stays_inside(const fs::path& rel) {
    // Joining an absolute path to the base folder would replace the base, so rooted paths are
    // refused first.
    if (rel.has_root_name() || rel.has_root_directory())
        return false;
    // The parts are compared as written, without looking at the disk: "a/../b.wav" is refused
    // although it would end up inside the folder.
    for (const auto& part : rel)
        if (part == "..")
            return false;
    return true;
}

// Converts a sample count by a rate ratio and rounds to a whole sample. With a factor of 2.0,
// 24000 becomes 48000. Values are rounded one by one, so a scaled start plus a scaled length can
// differ by a sample from the scaled end.
Samples scaled(Samples v, double factor) {
    return arith::round_i64(static_cast<double>(v) * factor);
}

// One decoded WAV, already at the session's rate, held between the reading stage and the moment it
// becomes a session source.
struct Loaded {
    std::string name;
    std::shared_ptr<const model::SourceAudio> audio;
};

} // namespace

// Adds the extension when the file name has no dot after its first character: "take" becomes
// "take.vmgrp" and ".take" becomes ".take.vmgrp", while "take.1" stays as it is.
fs::path clip_group_target(std::string_view path) {
    fs::path target{std::string(path)};
    const std::string name = target.filename().string();
    if (name.size() <= 1 || name.find('.', 1) == std::string::npos)
        target += ".vmgrp";
    return target;
}

// Writes the active-playlist clips with the given ids and returns how many were collected. The
// session is const here: clips are copied before their starts are moved, and sample data is read
// in place or loaded for writing.
Result<std::size_t, EngineError> export_clip_group(const Engine& engine, const std::vector<Id>& clips,
                                                   std::string_view path) {
    // A path that names a folder would take the extension as a hidden name in it.
    VELMORA_CHECK(file_access::check_file_target(fs::path(std::string(path))));
    // From here on the completed name is used, so the checks, the folder name and the write agree
    // on one path.
    const fs::path target = clip_group_target(path);
    if (auto ok = file_access::check_write_path(target); !ok)
        return err(EngineError::io(ok.error().message()));

    // The map is keyed by track position, so lanes come out in session order whatever the order of
    // the ids. Clips on tracks 2 and 5 become lanes 0 and 1; the distance between the tracks is
    // not kept.
    const Session& s = *engine.session;
    // Lanes by the position of their track.
    std::map<std::size_t, std::vector<model::Clip>> lanes;
    std::size_t count = 0;
    for (Id id : clips) {
        for (std::size_t t = 0; t < s.tracks.size(); ++t) {
            const model::Playlist* p = s.tracks[t].active();
            if (p == nullptr)
                continue;
            // Ids found in no active playlist are passed over without an error; the export is
            // refused only when nothing at all was found.
            auto it = std::find_if(p->clips.begin(), p->clips.end(),
                                   [&](const model::Clip& c) { return c.id == id; });
            if (it == p->clips.end())
                continue;
            lanes[t].push_back(*it);
            ++count;
            break;
        }
    }
    if (count == 0)
        return err(EngineError::bad_params(kExportId, "no clips to export"));

    // The extremes are starting values that the first clip replaces. The count check above
    // guarantees at least one clip, so they never reach the subtraction below.
    Samples start = arith::kI64Max, end = arith::kI64Min;
    for (const auto& [_, lane] : lanes)
        for (const auto& c : lane) {
            start = std::min(start, c.start);
            end = std::max(end, arith::sat_add(c.start, c.length));
        }

    // The name ends up in the audio folder's name and in the paths stored as text in the group
    // file, hence the fallback for a name that is not valid UTF-8.
    std::string group_name = io::file_stem(target.filename().string());
    if (group_name.empty() || !model::text::valid_utf8(group_name))
        group_name = "Clip Group";
    const std::string folder = fmt::format("{} Audio", render::safe_file_name(group_name));
    const fs::path base = target.parent_path();

    model::GroupFile file;
    file.format = std::string(model::kGroupFormat);
    file.version = 1;
    file.sample_rate = s.sample_rate;
    // Clips at 1000 and 5000, both 500 long, give start 1000 and end 5500: the length is 4500 and
    // the clips are stored at 0 and 4000.
    file.length = arith::sat_sub(end, start);
    // The pointers borrow audio owned by the session's shared pointers, so the session must stay
    // unchanged until the writing loop is done.
    std::vector<std::pair<std::string, const model::SourceAudio*>> media;
    for (auto& [_, lane] : lanes) {
        for (auto& c : lane) {
            c.start = arith::sat_sub(c.start, start);
            const auto* audio = std::get_if<model::AudioContent>(&c.content);
            // Clips that share a source share one WAV: the first one registers it and later ones
            // find its id already in the map.
            if (audio == nullptr || file.audio.count(audio->source) != 0)
                continue;
            auto decoded = s.audio.find(audio->source);
            auto record = std::find_if(s.sources.begin(), s.sources.end(),
                                       [&](const model::Source& src) { return src.id == audio->source; });
            // A source without decoded audio or without a record gets no path in the file. Its
            // clip still goes into the lane, and the import skips clips whose source has no entry.
            if (decoded == s.audio.end() || !decoded->second || record == s.sources.end())
                continue;
            // The source id in the name keeps two sources with the same name from writing to the
            // same file.
            std::string rel =
                fmt::format("{}/{}_{}.wav", folder, render::safe_file_name(record->name), audio->source);
            // The map takes a copy of the path, so this must come before the string is moved into
            // the media list.
            file.audio.emplace(audio->source, rel);
            media.emplace_back(std::move(rel), decoded->second.get());
        }
        file.lanes.push_back(std::move(lane));
    }

    // Every file is checked before the first is written: a refused export
    // leaves nothing behind.
    if (auto ok = file_access::check_create(target); !ok)
        return err(std::move(ok).error());
    for (const auto& [rel, _] : media)
        if (auto ok = file_access::check_create(base / rel); !ok)
            return err(std::move(ok).error());
    // The folder, the WAV files and the group file all go through this one set. It is committed
    // after the last write has succeeded; an error return before that skips the commit.
    file_access::Transaction set;
    for (const auto& [rel, audio] : media) {
        // Sits inside the loop so that a group without audio gets no folder.
        if (auto ok = set.make(base / folder); !ok)
            return err(std::move(ok).error());
        audio_io::WriteSpec spec;
        // The samples are held as floats and written as floats, so there is no reduction in bit
        // depth that would call for dither.
        spec.encoding = audio_io::PcmEncoding::Float32;
        spec.dither = false;
        spec.format = audio_io::WriteFormat::Wav;
        const model::SourceAudio& held = *audio;
        // Owns the samples that the views point to when the audio is kept in blocks. It has to
        // outlive the write call, so it is declared outside the branch.
        std::vector<std::vector<float>> loaded;
        std::vector<audio_io::ChannelView> views;
        if (held.blocks) {
            loaded = held.load();
            views = audio_io::channel_views(loaded);
        } else {
            for (const auto& ch : held.channels)
                views.push_back(ch.span());
        }
        // Written at the source's own rate, which need not be the session's; the import resamples
        // each file for itself.
        auto image = audio_io::write(std::span<const audio_io::ChannelView>(views), held.sample_rate, spec);
        if (!image)
            return err(EngineError::io(image.error().message()));
        if (auto written = file_access::write_bytes(base / rel, *image, &set); !written)
            return err(std::move(written).error());
    }
    // Comes after the audio, so the group file is not written unless the files it names were.
    if (auto written = file_access::write_text(target, file.to_text(), &set); !written)
        return err(std::move(written).error());
    if (auto kept = set.commit(); !kept)
        return err(std::move(kept).error());
    return count;
}

// Places lanes on consecutive tracks from the given one, or on new tracks when there is none, with
// the group's start at the sample given by `at`. Returns the new clip ids, lane by lane.
Result<std::vector<Id>, EngineError> import_clip_group(Engine& engine, std::string_view path,
                                                       std::optional<Id> track, Samples at) {
    const fs::path file_path{std::string(path)};
    auto text = file_access::read_group_text(file_path);
    if (!text)
        return err(std::move(text).error());
    // The span looks into the text buffer without copying, so the buffer must live through the
    // parse.
    auto file = model::GroupFile::from_slice(
        std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    if (!file)
        return err(EngineError::bad_params_msg(
            kImportId, fmt::format("not a clip group file: {}", file.error().message())));
    if (file->format != model::kGroupFormat)
        return err(EngineError::bad_params(kImportId, "not a Velmora clip group file"));
    // An empty lane counts as one because it can still create a track. Lanes of 4, 0 and 2 clips
    // count as 7.
    std::size_t clip_count = 0;
    for (const auto& lane : file->lanes)
        clip_count += std::max<std::size_t>(lane.size(), 1);
    if (clip_count > kGroupClipLimit || file->audio.size() > kGroupClipLimit)
        return err(EngineError::bad_params(kImportId, "clip group file has too many clips"));

    // Everything is read before the session changes.
    const fs::path base = file_path.parent_path();
    const std::uint32_t rate = engine.session->sample_rate;
    std::vector<Loaded> loaded;
    // Two ids that name the same file share one loaded entry, so it is decoded once and becomes
    // one new source.
    std::map<fs::path, std::size_t> by_file;
    std::map<Id, std::size_t> audio_of; // source id in the file -> loaded audio
    for (const auto& [id, rel_text] : file->audio) {
        const fs::path rel{rel_text};
        const fs::path joined = base / rel;
        // Has to come before the path is resolved or read.
        if (!stays_inside(rel))
            return err(
                EngineError::bad_params_msg(kImportId, fmt::format("audio path escapes the group folder: {}",
                                                                   model::shown_name(rel_text))));
        const fs::path key = io::canonicalize_or_keep(joined);
        if (auto seen = by_file.find(key); seen != by_file.end()) {
            audio_of[id] = seen->second;
            continue;
        }
        auto bytes = file_access::read_path(joined);
        if (!bytes)
            return err(std::move(bytes).error());
        auto decoded = audio_io::decode(*bytes, std::string_view("wav"));
        if (!decoded)
            return err(EngineError::io(
                fmt::format("{}: {}", model::shown_name(rel_text), decoded.error().message())));
        // The WAV is converted from its own rate, while clip times are scaled below from the rate
        // stated in the group file.
        auto fitted = io::resample_with_limit(std::move(*decoded), rate, kGroupSampleLimit);
        if (!fitted)
            return err(EngineError::io(fmt::format("{}: too large to import", model::shown_name(rel_text))));
        auto audio = std::make_shared<model::SourceAudio>();
        audio->channels = std::move(fitted->channels);
        audio->sample_rate = rate;
        std::string name = rel.filename().string();
        if (name.empty() || !model::text::valid_utf8(name))
            name = "clip group";
        // The index is the size before the push, which is where the new entry will land.
        by_file.emplace(key, loaded.size());
        audio_of[id] = loaded.size();
        loaded.push_back(Loaded{std::move(name), std::move(audio)});
    }

    Session& s = engine.begin_change();
    // Runs parallel to the loaded list: one index finds both the decoded audio and its new source
    // id.
    std::vector<Id> new_sources;
    for (auto& l : loaded) {
        auto id = io::add_source(s, l.name, l.audio, std::nullopt, model::FileFormat::Wav);
        if (!id)
            return err(std::move(id).error());
        new_sources.push_back(*id);
    }
    // One new group id is shared by all the imported clips, so they stay apart from groups already
    // in the session.
    auto group = s.allocate_id();
    if (!group)
        return err(session_error(group.error()));
    // A stated rate of 0 is treated as 1 to avoid dividing by zero. A 48000 file in a 96000
    // session gives 2.0.
    const double factor = static_cast<double>(s.sample_rate) /
                          static_cast<double>(std::max<std::uint32_t>(file->sample_rate, 1));

    // Stays empty when the id matches no track, and then every lane gets a new track.
    std::optional<std::size_t> first_track;
    if (track)
        for (std::size_t t = 0; t < s.tracks.size(); ++t)
            if (s.tracks[t].id == *track)
                first_track = t;

    std::vector<Id> placed;
    for (std::size_t lane_index = 0; lane_index < file->lanes.size(); ++lane_index) {
        const auto& lane = file->lanes[lane_index];
        Id lane_track = 0;
        // The track count is read afresh for each lane. With 3 tracks and a start at index 2, lane
        // 0 uses the last track and the lanes after it get tracks of their own.
        if (first_track && *first_track + lane_index < s.tracks.size()) {
            lane_track = s.tracks[*first_track + lane_index].id;
        } else {
            bool any_audio = false;
            std::optional<std::size_t> first_channels;
            for (const auto& c : lane) {
                const auto* a = std::get_if<model::AudioContent>(&c.content);
                if (a == nullptr)
                    continue;
                any_audio = true;
                // The first audio clip whose file was loaded decides the format. One channel makes
                // a mono track; two or more, or none known, make a stereo one.
                if (!first_channels)
                    if (auto it = audio_of.find(a->source); it != audio_of.end())
                        first_channels = loaded[it->second].audio->channel_count();
            }
            const auto kind = any_audio ? model::TrackKind::Audio : model::TrackKind::Midi;
            const auto format = first_channels == std::optional<std::size_t>(1)
                                    ? model::ChannelFormat(model::ChannelFormat::Kind::Mono)
                                    : model::ChannelFormat(model::ChannelFormat::Kind::Stereo);
            auto added = s.add_track(kind, format, "Clip Group");
            if (!added)
                return err(session_error(added.error()));
            lane_track = *added;
        }

        // The lane is gathered here first and enters the playlist after its ranges have been
        // cleared.
        std::vector<model::Clip> clips;
        for (const auto& original : lane) {
            if (std::holds_alternative<model::VideoContent>(original.content))
                continue;
            std::optional<std::size_t> audio_index;
            if (const auto* a = std::get_if<model::AudioContent>(&original.content)) {
                auto it = audio_of.find(a->source);
                // Skipping happens before an id is allocated, and it guarantees that the index is
                // set wherever an audio clip reads it below.
                if (it == audio_of.end())
                    continue;
                audio_index = it->second;
            }
            model::Clip c = original;
            auto id = s.allocate_id();
            if (!id)
                return err(session_error(id.error()));
            c.id = *id;
            c.group = *group;
            c.auto_name.reset();
            // `at` is already in session samples, so it is added after scaling. With factor 2.0
            // and `at` 1000, a start of 24000 becomes 49000; a negative start counts as 0.
            c.start = arith::sat_add(scaled(std::max<Samples>(c.start, 0), factor), at);
            c.length = scaled(c.length, factor);
            c.fade_in.len = scaled(c.fade_in.len, factor);
            c.fade_out.len = scaled(c.fade_out.len, factor);
            c.sync_point = scaled(c.sync_point, factor);
            for (auto& point : c.gain_env)
                point.at = scaled(point.at, factor);
            if (auto* a = std::get_if<model::AudioContent>(&c.content)) {
                a->offset = scaled(a->offset, factor);
                // The id from the file means nothing in this session and is replaced by that of
                // the source added above.
                a->source = new_sources[*audio_index];
            }
            // Runs once all times are scaled, so that it works on the values the session will
            // hold.
            c.sanitize();
            // A gain the session file cannot hold would leave a session that does not reopen.
            std::erase_if(c.gain_env, [](const model::GainPoint& p) { return !std::isfinite(p.db); });
            placed.push_back(c.id);
            clips.push_back(std::move(c));
        }
        // All ranges are cleared before any clip of the lane goes in. Clearing and inserting in
        // turn would let a later clip cut an earlier one it overlaps, such as 800 to 1500 over 0
        // to 1000.
        for (const auto& c : clips)
            if (auto cleared =
                    editing::clear_range(s, lane_track, c.start, arith::sat_add(c.start, c.length), false);
                !cleared)
                return err(EngineError::message(std::string(editing::edit_error_text(cleared.error()))));
        if (model::Playlist* p = s.find_track(lane_track)->active()) {
            for (auto& c : clips)
                p->clips.push_back(std::move(c));
            // The new clips were appended behind the existing ones, so the order has to be
            // restored.
            p->sort_clips();
        }
    }
    return placed;
}

} // namespace velmora::engine::file_ops
