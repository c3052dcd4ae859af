// Deleting, duplicating, splitting and moving tracks.

#include <velmora/engine/track_ops.h>
#include <velmora/model/input_file.h>

#include <velmora/engine/session_io.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace velmora::engine::track_ops {
namespace {

using model::Route;
using model::Track;

// 2^30 samples: what one split may copy in all.
constexpr std::uint64_t kSplitLimit = std::uint64_t{1} << 30;

// The nearest folder above `folder` that is not being deleted; none at the top.
std::optional<Id> surviving_ancestor(const Session& session, Id folder, const std::set<Id>& deleted) {
    const Track* current = session.find_track(folder);
    // The walk is bounded so that folder links forming a ring cannot loop forever. If C lies in B
    // and B in A, with B and C deleted, a start at C passes B and returns A.
    for (int i = 0; i < kFolderDepth; ++i) {
        if (current == nullptr || !current->folder)
            return std::nullopt;
        const Id up = *current->folder;
        const Track* next = session.find_track(up);
        if (next == nullptr)
            return std::nullopt;
        if (deleted.count(up) == 0)
            return up;
        current = next;
    }
    return current->folder;
}

// The input bus of a deleted folder that nothing else uses, with the route
// that replaces it: the bus of the folder above, or the main output.
std::optional<std::pair<Id, Route>> orphaned_folder_bus(const Session& session, const std::set<Id>& deleted,
                                                        Id id) {
    const Track* folder = session.find_track(id);
    if (folder == nullptr || folder->kind != model::TrackKind::Folder ||
        folder->mixer.input.kind() != Route::Kind::Bus)
        return std::nullopt;
    const Id bus = folder->mixer.input.bus_id();
    Route replacement = Route::main();
    // The replacement starts as the main output and changes only if a surviving folder above has
    // an input bus.
    if (auto above = surviving_ancestor(session, id, deleted))
        if (auto above_bus = input_bus(session, *above))
            replacement = Route::bus(*above_bus);
    const Route route = Route::bus(bus);
    for (const auto& t : session.tracks) {
        // Tracks being deleted do not count as users, so the bus can go together with them.
        if (deleted.count(t.id) != 0)
            continue;
        if (t.mixer.input == route)
            return std::nullopt;
        for (const auto& send : t.mixer.sends)
            if (send && send->target == route)
                return std::nullopt;
        // An output into the bus from inside the folder does not keep it alive, because
        // delete_tracks reroutes those tracks. One from outside the folder does.
        if (t.mixer.output == route && !lies_inside(session, t.id, id))
            return std::nullopt;
    }
    return std::pair<Id, Route>{bus, replacement};
}

std::string channel_suffix(model::ChannelFormat format, std::size_t channel) {
    // Stereo channels become "L" and "R"; other formats count from one, so channel 0 gives "1".
    if (format.kind() == model::ChannelFormat::Kind::Stereo)
        return channel == 0 ? "L" : "R";
    return std::to_string(channel + 1);
}

} // namespace

void delete_tracks(Session& session, const std::vector<Id>& ids) {
    const std::set<Id> deleted(ids.begin(), ids.end());
    // Orphans are collected before anything changes, because surviving_ancestor follows folder
    // links through the deleted folders and needs them still in the list.
    std::vector<std::pair<Id, Route>> orphans;
    for (Id id : ids)
        if (auto o = orphaned_folder_bus(session, deleted, id))
            orphans.push_back(*o);

    struct Relink {
        Id track;
        std::optional<Id> folder;
        std::optional<Id> old_bus;
        std::optional<Id> new_bus;
    };
    // New parents and busses are all worked out before the first write, so each lookup sees the
    // folder structure as it was.
    std::vector<Relink> relinks;
    for (const auto& t : std::as_const(session).tracks) {
        // Only surviving tracks directly inside a deleted folder are recorded. Those deeper down,
        // in a subfolder that survives, keep their parent.
        if (deleted.count(t.id) != 0 || !t.folder || deleted.count(*t.folder) == 0)
            continue;
        const std::optional<Id> folder = surviving_ancestor(session, *t.folder, deleted);
        relinks.push_back(Relink{t.id, folder, input_bus(session, *t.folder),
                                 folder ? input_bus(session, *folder) : std::nullopt});
    }
    for (const Relink& r : relinks) {
        Track& t = *session.find_track(r.track);
        t.folder = r.folder;
        // Only an output that fed the deleted folder's bus is moved; a track routed elsewhere
        // keeps its route. Without a bus on the new parent it goes to the main output.
        if (r.old_bus && t.mixer.output == Route::bus(*r.old_bus))
            t.mixer.output = r.new_bus ? Route::bus(*r.new_bus) : Route::main();
    }

    // Removal has to come after the relinking, which still needed the deleted folders for its
    // lookups.
    session.tracks.remove_if([&](const Track& t) { return deleted.count(t.id) != 0; });
    std::erase_if(session.edit.selected_tracks, [&](Id id) { return deleted.count(id) != 0; });
    // A group stays in the session even if this leaves it without members.
    session.groups.update_if(
        [&](const model::Group& g) {
            return std::any_of(g.members.begin(), g.members.end(),
                               [&](Id m) { return deleted.count(m) != 0; });
        },
        [&](model::Group& g) { std::erase_if(g.members, [&](Id m) { return deleted.count(m) != 0; }); });

    for (const auto& orphan : orphans) {
        const Id bus = orphan.first;
        const Route& replacement = orphan.second;
        std::erase_if(session.busses, [&](const model::Bus& b) { return b.id == bus; });
        const Route route = Route::bus(bus);
        auto uses = [&](const Track& t) {
            return t.mixer.input == route || t.mixer.output == route ||
                   std::any_of(t.mixer.sends.begin(), t.mixer.sends.end(),
                               [&](const auto& s) { return s && s->target == route; });
        };
        session.tracks.update_if(uses, [&](Track& t) {
            if (t.mixer.input == route)
                t.mixer.input = Route::none();
            // This catches survivors that were not relinked: a track in a surviving subfolder may
            // still feed the bus of the deleted folder above it.
            if (t.mixer.output == route)
                t.mixer.output = replacement;
            t.mixer.sends.update_if([&](const auto& send) { return send && send->target == route; },
                                    [](auto& send) { send.reset(); });
        });
    }
}

Result<Id, model::SessionError> duplicate_track(Session& session, Id track, const DuplicateOptions& options) {
    const auto& list = std::as_const(session.tracks);
    // The track must exist, as the lookup result is used unchecked.
    const std::size_t index = *list.index().find_id(list, track);
    Track copy = list[index];
    auto id = session.allocate_id();
    if (!id)
        return err(id.error());
    copy.id = *id;
    copy.name = session.fitting_track_name(fmt::format("{}.dup", copy.name));
    // The playlists themselves are kept either way; without the option they are only emptied of
    // clips.
    for (std::size_t p = 0; p < copy.playlists.size(); ++p) {
        auto& clips = copy.playlists[p].clips;
        if (!options.playlists) {
            clips.clear();
            continue;
        }
        for (auto& clip : clips) {
            // Copied clips need ids of their own, since the originals stay in the session. The
            // copy is inserted only at the end, so a failure here adds no track.
            auto clip_id = session.allocate_id();
            if (!clip_id)
                return err(clip_id.error());
            clip.id = *clip_id;
        }
    }
    if (!options.automation)
        copy.automation.clear();
    // Slots are emptied in place, not removed, so the remaining ones keep their positions.
    auto filled = [](const auto& slot) { return slot.has_value(); };
    auto empty = [](auto& slot) { slot.reset(); };
    if (!options.inserts)
        copy.mixer.inserts.update_if(filled, empty);
    if (!options.sends)
        copy.mixer.sends.update_if(filled, empty);
    session.tracks.insert(session.tracks.cbegin() + static_cast<std::ptrdiff_t>(index + 1), std::move(copy));
    return *id;
}

Result<std::vector<Id>, EngineError> split_into_mono(Session& session, Id track, SplitState& state) {
    const std::string_view id = "track.split_into_mono";
    // The track is copied because add_track below changes the track list. `active` points into
    // this copy and so stays valid through the loop.
    const Track source = *std::as_const(session).find_track(track);
    // A track with nothing to split gives an empty list, not an error.
    if (source.kind != model::TrackKind::Audio || source.format.kind() == model::ChannelFormat::Kind::Mono)
        return std::vector<Id>{};
    auto out_of_ids = [](model::SessionError e) {
        return EngineError::message(std::string(model::session_error_text(e)));
    };
    const unsigned channels = source.format.channel_count();
    const model::Playlist* active = source.active();
    std::vector<Id> made;
    for (std::size_t i = 0; i < channels; ++i) {
        const std::string suffix = channel_suffix(source.format, i);
        auto new_id =
            session.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono),
                              fmt::format("{}.{}", source.name, suffix));
        // Tracks and sources added before a failure stay in the session; this function does not
        // take them back.
        if (!new_id)
            return err(out_of_ids(new_id.error()));
        // Without an active playlist the mono tracks are still made, but hold no clips.
        std::vector<model::Clip> clips =
            active != nullptr ? active->clips.to_vector() : std::vector<model::Clip>{};
        for (auto& clip : clips) {
            auto clip_id = session.allocate_id();
            if (!clip_id)
                return err(out_of_ids(clip_id.error()));
            clip.id = *clip_id;
            // Clips without audio content only get a new id and name, and so appear on every new
            // track.
            if (auto* audio = std::get_if<model::AudioContent>(&clip.content)) {
                const Id from = audio->source;
                auto found = session.audio.find(from);
                if (found == session.audio.end() || !found->second)
                    return err(EngineError::bad_params_msg(
                        id, fmt::format("audio unavailable for clip `{}`", model::shown_name(clip.name))));
                const model::SourceAudio& data = *found->second;
                const std::size_t m = data.channel_count();
                if (m == 0)
                    return err(
                        EngineError::bad_params_msg(id, fmt::format("audio has no channels for clip `{}`",
                                                                    model::shown_name(clip.name))));
                // A one-channel source needs no copy: the clips on all the new tracks keep
                // pointing at it.
                if (m > 1) {
                    // A source may have fewer channels than the track, so the index wraps: on a
                    // six-channel track with a two-channel source, channel 5 reads source channel
                    // 1.
                    const std::size_t k = i % m;
                    // The key is source and channel, so several clips cut from one source share a
                    // single mono copy. The cache belongs to the caller's `state` and also serves
                    // later calls given the same one.
                    auto cached = state.cache.find({from, k});
                    if (cached != state.cache.end()) {
                        audio->source = cached->second;
                    } else {
                        // The size is added before the channel is loaded, so a copy that would
                        // pass the limit is never started. Exactly 2^30 is still allowed, and
                        // cache hits add nothing.
                        state.copied += data.channel_frames(k);
                        if (state.copied > kSplitLimit)
                            return err(EngineError::bad_params(id, "split would copy too much audio"));
                        // The source record may be missing although its audio was found; the name
                        // then comes from the clip and the time reference is 0.
                        const model::Source* record = nullptr;
                        for (const auto& s : std::as_const(session).sources)
                            if (s.id == from)
                                record = &s;
                        const std::string name =
                            fmt::format("{}.{}.wav", record != nullptr ? record->name : clip.name, suffix);
                        // Read out now because `record` points into the source list, which
                        // add_source_audio extends.
                        const std::uint64_t time_reference = record != nullptr ? record->time_reference : 0;
                        auto added =
                            io::add_source_audio(session, name, {data.load_channel(k)}, session.sample_rate,
                                                 std::nullopt, model::FileFormat::Wav);
                        if (!added)
                            return err(std::move(added).error());
                        // The mono copy takes over the original's time reference, so it keeps the
                        // same place in time as the source it came from.
                        session.sources.update_if(
                            [&](const model::Source& s) { return s.id == *added; },
                            [&](model::Source& s) { s.time_reference = time_reference; });
                        state.cache.emplace(std::pair<Id, std::size_t>{from, k}, *added);
                        audio->source = *added;
                    }
                }
            }
            // The suffix is added before the name is cut to length, so a very long name can lose
            // it.
            clip.name = fit_text(fmt::format("{}.{}", clip.name, suffix), kNameChars);
        }
        Track& t = *session.find_track(*new_id);
        // Channel 0 goes hard left and every later channel hard right, so a stereo pair keeps its
        // sides.
        t.mixer.pan = {i == 0 ? -1.0f : 1.0f};
        if (model::Playlist* p = t.active())
            p->clips = std::move(clips);
        made.push_back(*new_id);
    }
    return made;
}

void move_track(Session& session, Id track, std::int64_t index) {
    const auto& list = std::as_const(session.tracks);
    const std::size_t from = *list.index().find_id(list, track);
    // The track was found, so the list is not empty and `last` is at least 0, which std::clamp
    // needs. With five tracks, index 9 becomes 4 and -3 becomes 0.
    const std::int64_t last = static_cast<std::int64_t>(list.size()) - 1;
    const auto to = static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, last));
    session.tracks.move_element(from, to);
}

} // namespace velmora::engine::track_ops
