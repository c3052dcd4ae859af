// Importing tracks from another session file: the tracks with their
// playlists, clips, mixer strips, automation and instrument, and the audio
// their clips play, decoded into this session. Every record that arrives gets
// a fresh id, and every id it refers to is translated, so nothing imported can
// name a record of this session by accident.

#include <velmora/engine/file_ops.h>

#include <velmora/engine/file_access.h>
#include <velmora/engine/session_io.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/session_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

namespace velmora::engine::file_ops {
namespace {

namespace fs = std::filesystem;

// The command's id, attached to errors about its parameters.
constexpr std::string_view kId = "file.import_session_data";

EngineError session_error(model::SessionError e) {
    return EngineError::message(std::string(model::session_error_text(e)));
}

// Fresh ids for the ids of the other session, one per distinct old id.
class IdMap {
public:
    // The first request for an old id allocates a fresh one, and later requests return the same
    // one. Two clips that both name group 7 therefore still share a group afterwards. A failed
    // allocation records nothing.
    Result<Id, EngineError> translate(Session& s, Id old) {
        if (auto it = map_.find(old); it != map_.end())
            return it->second;
        auto id = s.allocate_id();
        if (!id)
            return err(session_error(id.error()));
        map_.emplace(old, *id);
        return *id;
    }
    // Records a pair whose fresh id was allocated elsewhere, as for the audio sources and auto
    // names, which are copied together with their records.
    void set(Id old, Id fresh) { map_.insert_or_assign(old, fresh); }
    // Looks up without allocating, so a caller can tell an id that was brought over from one that
    // was not. Null means the latter.
    const Id* find(Id old) const {
        auto it = map_.find(old);
        return it == map_.end() ? nullptr : &it->second;
    }
    std::size_t size() const { return map_.size(); }

private:
    std::map<Id, Id> map_;
};

// A stored media path as the other session meant it: relative paths lie in its folder.
std::string anchored(const std::string& stored, const fs::path& other_file) {
    const fs::path p(stored);
    if (p.is_absolute() || stored.empty())
        return stored;
    std::error_code ec;
    // The session's own path is made absolute first, because a bare file name has an empty parent
    // folder and the result would stay relative.
    fs::path folder = fs::absolute(other_file, ec).parent_path();
    if (ec)
        folder = other_file.parent_path();
    // The path is tidied as text only, so the file need not exist: "audio/../take.wav" beside
    // "/p/song" becomes "/p/take.wav".
    return (folder / p).lexically_normal().string();
}

} // namespace

// Works in three stages: choose tracks from the other session, copy the audio sources they use,
// then rewrite each track's ids and positions and insert it. Sources must come before tracks,
// because clips and instruments look up their new source ids in the map filled there.
Result<json::Value, EngineError> import_session_data(Engine& engine, std::string_view path,
                                                     const std::optional<std::vector<std::string>>& names) {
    const fs::path file{std::string(path)};
    auto text = file_access::read_to_string(file);
    if (!text)
        return err(std::move(text).error());
    auto loaded = Session::from_json(*text);
    if (!loaded)
        return err(EngineError::io(fmt::format("{}: {}", model::shown_name(file), loaded.error().message())));
    const Session& other = *loaded;

    std::vector<model::Track> chosen;
    // Named tracks are taken in the order given, and one unknown name refuses the whole import.
    // Without names, every track but the Master is taken. The tracks are copies, so the other
    // session stays intact for the lookups below.
    if (names) {
        for (const auto& name : *names) {
            const model::Track* t = other.find_track_by_name(name);
            if (t == nullptr)
                return err(EngineError::bad_params_msg(kId, fmt::format("`{}` has no track named `{}`",
                                                                        model::shown_name(path),
                                                                        model::shown_name(name))));
            chosen.push_back(*t);
        }
    } else {
        for (const auto& t : other.tracks)
            if (t.kind != model::TrackKind::Master)
                chosen.push_back(t);
    }
    // The last check before begin_change; a bad file, an unknown name or an empty choice returns
    // without touching this session.
    if (chosen.empty())
        return err(EngineError::bad_params(kId, "nothing to import"));

    // A set, so a source played by many clips is copied and decoded once. All playlists are
    // searched and not just the active one, since the whole track is brought over.
    std::set<Id> source_ids;
    for (const auto& t : chosen) {
        for (const auto& p : t.playlists)
            for (const auto& c : p.clips)
                if (const auto* a = std::get_if<model::AudioContent>(&c.content))
                    source_ids.insert(a->source);
        if (t.instrument && t.instrument->sample)
            source_ids.insert(*t.instrument->sample);
    }

    Session& s = engine.begin_change();
    const std::uint32_t rate = s.sample_rate;
    // Positions are samples at the other session's rate; the audio is resampled
    // to this session's rate, and the positions with it.
    const double factor = other.sample_rate == 0 || other.sample_rate == rate
                              ? 1.0
                              : static_cast<double>(rate) / static_cast<double>(other.sample_rate);
    auto scale = [&](Samples v) {
        // At equal rates the value is returned untouched; a trip through double would lose
        // precision for positions above 2^53.
        return factor == 1.0 ? v : arith::round_i64(static_cast<double>(v) * factor);
    };

    std::vector<std::string> missing;
    std::uint64_t copied = 0;
    // One map per kind of reference, declared outside the track loop so that clips on different
    // tracks keep sharing the same movie, group or loop.
    IdMap sources, videos, groups, loops, names_map;
    io::DecodeCache cache;
    for (Id old : source_ids) {
        auto found = std::find_if(other.sources.begin(), other.sources.end(),
                                  [&](const model::Source& src) { return src.id == old; });
        // An id without a record is passed over here. A clip using it later gets a fresh id of its
        // own, and an instrument using it loses its sample.
        if (found == other.sources.end())
            continue;
        model::Source copy = *found;
        auto id = s.allocate_id();
        if (!id)
            return err(session_error(id.error()));
        copy.id = *id;
        auto resolved = io::resolve_media_link(found->path, file);
        // A file that cannot be found does not stop the import. Its record is still added, with a
        // path anchored to the other session's folder, and it is listed as missing in the reply.
        if (!resolved) {
            missing.push_back(fmt::format("{}: {}", found->path, resolved.error().message()));
            copy.path = anchored(found->path, file);
            copy.unsaved = false;
        } else {
            copy.path = resolved->string();
            auto audio = io::load_source_audio(cache, *resolved, rate);
            if (audio) {
                // The audio was loaded at this session's rate, so the frame count and rate from
                // the other session no longer describe it and are replaced together.
                copy.frames = (*audio)->frames();
                copy.sample_rate = rate;
                copy.unsaved = true;
                s.audio[copy.id] = std::move(*audio);
            } else {
                missing.push_back(resolved->string());
                copy.unsaved = false;
            }
        }
        // Set for missing files too, so their clips point at the copied record and not at an id
        // without one.
        sources.set(old, copy.id);
        s.sources.push_back(std::move(copy));
        ++copied;
    }

    std::vector<Id> created;
    for (auto& track : chosen) {
        auto id = s.allocate_id();
        if (!id)
            return err(session_error(id.error()));
        track.id = *id;
        track.name = s.fitting_track_name(track.name);
        // Folder and VCA links are dropped, not translated, so the imported track arrives with
        // neither.
        track.folder.reset();
        track.mixer.vca.reset();
        for (auto& playlist : track.playlists) {
            for (auto& clip : playlist.clips) {
                auto clip_id = s.allocate_id();
                if (!clip_id)
                    return err(session_error(clip_id.error()));
                clip.id = *clip_id;
                if (auto* a = std::get_if<model::AudioContent>(&clip.content)) {
                    auto mapped = sources.translate(s, a->source); // unknown sources get an id of their own
                    if (!mapped)
                        return err(std::move(mapped).error());
                    a->source = *mapped;
                    a->offset = scale(a->offset);
                }
                if (auto* v = std::get_if<model::VideoContent>(&clip.content)) {
                    const Id old = v->source;
                    // Must be read before translate, which adds the id and would make every movie
                    // look already copied. The movie's record is added only the first time its id
                    // turns up.
                    const bool seen = videos.find(old) != nullptr;
                    auto mapped = videos.translate(s, old);
                    if (!mapped)
                        return err(std::move(mapped).error());
                    if (!seen) {
                        auto movie = std::find_if(other.videos.begin(), other.videos.end(),
                                                  [&](const model::VideoSource& m) { return m.id == old; });
                        if (movie != other.videos.end()) {
                            model::VideoSource copy = *movie;
                            copy.id = *mapped;
                            auto resolved = io::resolve_media_link(movie->path, file);
                            copy.path = resolved ? resolved->string() : anchored(movie->path, file);
                            s.videos.push_back(std::move(copy));
                        }
                    }
                    v->source = *mapped;
                    v->offset = scale(v->offset);
                }
                // Groups and loops use separate maps, because a group 3 and a loop 3 are unrelated
                // and must not end up with the same fresh id.
                for (auto* ref : {&clip.group, &clip.loop_id}) {
                    if (!*ref)
                        continue;
                    auto mapped = (ref == &clip.group ? groups : loops).translate(s, **ref);
                    if (!mapped)
                        return err(std::move(mapped).error());
                    *ref = *mapped;
                }
                // Three cases: the record is gone and the reference is cleared; it was already
                // copied for an earlier clip and is shared; or it is copied now. The key in the
                // map and the id inside the record are allocated separately.
                if (clip.auto_name) {
                    const auto record = other.auto_names.find(*clip.auto_name);
                    if (record == other.auto_names.end()) {
                        clip.auto_name.reset();
                    } else if (const Id* known = names_map.find(*clip.auto_name)) {
                        clip.auto_name = *known;
                    } else {
                        auto key = s.allocate_id();
                        if (!key)
                            return err(session_error(key.error()));
                        model::AutoName copy = record->second;
                        copy.id = new_auto_name_id(s);
                        s.auto_names.emplace(*key, std::move(copy));
                        names_map.set(*clip.auto_name, *key);
                        clip.auto_name = *key;
                    }
                }
                clip.start = scale(clip.start);
                clip.length = scale(clip.length);
                clip.fade_in.len = scale(clip.fade_in.len);
                clip.fade_out.len = scale(clip.fade_out.len);
                clip.sync_point = scale(clip.sync_point);
                for (auto& point : clip.gain_env)
                    point.at = scale(point.at);
                // Each length, fade and position above was rounded on its own, so this has to run
                // after all of them.
                clip.sanitize();
            }
            // Sorting waits until all starts in the playlist have their final values.
            playlist.sort_clips();
        }
        for (auto& lane : track.automation)
            for (auto& point : lane.points)
                point.at = scale(point.at);
        if (track.instrument && track.instrument->sample) {
            // Uses find and not translate: a sample without a copied source is cleared, where
            // translate would invent an id that names nothing.
            if (const Id* mapped = sources.find(*track.instrument->sample))
                track.instrument->sample = *mapped;
            else
                track.instrument->sample.reset();
        }
        // Only bus routes carry an id of the other session; other kinds pass unchanged. The bus is
        // matched here by name and format and added if needed, so several imported tracks feeding
        // one bus still meet on one. A route to a bus that no longer exists becomes none.
        auto reroute = [&](model::Route& route) -> Result<void, EngineError> {
            if (route.kind() != model::Route::Kind::Bus)
                return {};
            auto bus = std::find_if(other.busses.begin(), other.busses.end(),
                                    [&](const model::Bus& b) { return b.id == route.bus_id(); });
            if (bus == other.busses.end()) {
                route = model::Route::none();
                return {};
            }
            auto here = s.find_or_add_bus(bus->name, bus->format);
            if (!here)
                return err(session_error(here.error()));
            route = model::Route::bus(*here);
            return {};
        };
        if (auto r = reroute(track.mixer.input); !r)
            return err(std::move(r).error());
        if (auto r = reroute(track.mixer.output); !r)
            return err(std::move(r).error());
        for (std::size_t i = 0; i < track.mixer.sends.size(); ++i)
            if (std::as_const(track.mixer.sends)[i])
                if (auto r = reroute(track.mixer.sends[i]->target); !r)
                    return err(std::move(r).error());

        // Looked up again for each track, because an insertion can invalidate the iterator.
        // Inserting before the Master keeps the chosen order; without a Master the track goes to
        // the end.
        auto master = std::find_if(s.tracks.begin(), s.tracks.end(),
                                   [](const model::Track& t) { return t.kind == model::TrackKind::Master; });
        // The id is saved before the track is moved from on the next line.
        created.push_back(track.id);
        s.tracks.insert(master, std::move(track));
    }
    s.edit.selected_tracks = created;

    json::Value reply = json::Value::object();
    json::Value missing_list = json::Value::array();
    for (auto& m : missing)
        missing_list.push_back(std::move(m));
    json::Value track_list = json::Value::array();
    for (Id id : created)
        track_list.push_back(id);
    reply["missing"] = std::move(missing_list);
    // Counts the source records added, including those whose audio is missing.
    reply["sources"] = copied;
    reply["tracks"] = std::move(track_list);
    return reply;
}

} // namespace velmora::engine::file_ops
