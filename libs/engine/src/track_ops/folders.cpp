// Routing folders: nesting walks, keeping members below their folder, and
// moving tracks into and out of folders.

#include <velmora/engine/track_ops.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace velmora::engine::track_ops {
namespace {

using model::Route;
using model::Track;

// Puts the tracks in the order of `order` (every track id once), moving
// pointers only, so unchanged tracks stay shared.
void apply_order(Session& session, const std::vector<Id>& order) {
    // `rank` maps each id to its place in `order`. The lookup in the sort uses `at`, which throws
    // for a track that `order` leaves out, so the list has to be complete.
    std::unordered_map<Id, std::size_t> rank;
    for (std::size_t i = 0; i < order.size(); ++i)
        rank.emplace(order[i], i);
    session.tracks.stable_sort([&](const Track& a, const Track& b) { return rank.at(a.id) < rank.at(b.id); });
}

std::vector<Id> track_ids(const Session& session) {
    std::vector<Id> ids;
    ids.reserve(session.tracks.size());
    for (const auto& t : session.tracks)
        ids.push_back(t.id);
    return ids;
}

// Takes `moved` out of the order and puts it back right after the block of
// `folder` (the folder and the tracks after it that lie inside it). Without
// the folder among the rest, the order stays as it was.
void move_after_block(Session& session, const std::vector<Id>& moved, Id folder) {
    // The set makes the test for moved tracks cheap, and what stays behind keeps its relative
    // order in `rest`.
    const std::unordered_set<Id> taken(moved.begin(), moved.end());
    std::vector<Id> rest;
    for (Id id : track_ids(session))
        if (taken.count(id) == 0)
            rest.push_back(id);
    auto at = std::find(rest.begin(), rest.end(), folder);
    if (at == rest.end())
        return;
    ++at;
    // Skips the unbroken run of tracks inside the folder and stops at the first one outside it.
    // With F, B, C left over and only B in F, a moved A lands between B and C. Folder links must
    // be up to date by now, because the walk reads them from the session.
    while (at != rest.end() && lies_inside(session, *at, folder))
        ++at;
    rest.insert(at, moved.begin(), moved.end());
    apply_order(session, rest);
}

// The track and every track inside it, in track-list order.
std::vector<Id> folder_block(const Session& session, Id track) {
    std::vector<Id> block;
    for (const auto& t : session.tracks)
        if (t.id == track || lies_inside(session, t.id, track))
            block.push_back(t.id);
    return block;
}

} // namespace

// Gives the bus a folder or aux listens to, or nothing when the track is missing or its input is
// not a bus. The functions below use it to tell whether a member's output follows its folder.
std::optional<Id> input_bus(const Session& session, Id track) {
    const Track* t = session.find_track(track);
    if (t == nullptr || t->mixer.input.kind() != Route::Kind::Bus)
        return std::nullopt;
    return t->mixer.input.bus_id();
}

// Climbs the folder links from the track, so with A in F and F in G, A lies inside both F and G. A
// track is not inside itself, and a missing track or folder ends the climb with false.
bool lies_inside(const Session& session, Id track, Id folder) {
    const Track* t = session.find_track(track);
    // The depth limit makes the climb end even if the links form a loop; a folder more than
    // `kFolderDepth` links up is not found.
    for (int i = 0; i < kFolderDepth && t != nullptr && t->folder; ++i) {
        if (*t->folder == folder)
            return true;
        t = session.find_track(*t->folder);
    }
    return false;
}

// Drops ids whose folder, at any level the climb reaches, is listed too: for a folder and its
// member only the folder is kept. The order of the input is preserved.
std::vector<Id> outermost_ids(const Session& session, const std::vector<Id>& ids) {
    std::vector<Id> kept;
    for (Id id : ids) {
        const bool inside_another = std::any_of(
            ids.begin(), ids.end(), [&](Id other) { return other != id && lies_inside(session, id, other); });
        if (!inside_another)
            kept.push_back(id);
    }
    return kept;
}

// Only changes the track order; callers set the `folder` links first. The listed tracks bring
// everything inside them along, in the order they have in the track list rather than the order of
// `ids`.
void place_in_folder(Session& session, Id folder, const std::vector<Id>& ids) {
    std::vector<Id> moved;
    for (const auto& t : session.tracks) {
        // The folder is the anchor for the insertion, so it must not be among the moved tracks.
        if (t.id == folder)
            continue;
        const bool listed = std::find(ids.begin(), ids.end(), t.id) != ids.end();
        if (listed ||
            std::any_of(ids.begin(), ids.end(), [&](Id l) { return lies_inside(session, t.id, l); }))
            moved.push_back(t.id);
    }
    move_after_block(session, moved, folder);
}

// Creates the folder and its bus, then links and reroutes the listed tracks. Each id must name an
// existing track. Every listed track is linked directly to the new folder, so a folder and its
// member listed together end up side by side.
Result<NewFolder, model::SessionError> move_to_new_folder(Session& session, const std::vector<Id>& ids,
                                                          std::string_view wanted_name) {
    const model::ChannelFormat stereo(model::ChannelFormat::Kind::Stereo);
    auto folder = session.add_track(model::TrackKind::Folder, stereo, wanted_name);
    if (!folder)
        return err(folder.error());
    const Track& made = *std::as_const(session).find_track(*folder);
    // The bus is named after the track as created, and the name is chosen so that no present bus
    // has it, ignoring ASCII case.
    auto bus = session.find_or_add_bus(
        unique_bus_name(session.busses, fmt::format("{} Bus", made.name), std::nullopt), stereo);
    if (!bus)
        return err(bus.error());
    session.find_track(*folder)->mixer.input = Route::bus(*bus);

    // The folder stands directly above the topmost listed track.
    std::vector<Id> order = track_ids(session);
    // The folder has to leave the order first, or it would be listed twice once inserted.
    order.erase(std::find(order.begin(), order.end(), *folder));
    auto top = std::find_if(order.begin(), order.end(),
                            [&](Id id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
    // If none of the ids is in the list, `top` is the end and the folder goes last.
    order.insert(top, *folder);
    apply_order(session, order);

    for (Id id : ids) {
        Track& t = *session.find_track(id);
        t.folder = *folder;
        // Only outputs that went to the main route are redirected to the folder's bus; a track
        // routed elsewhere on purpose keeps its output.
        if (t.mixer.output == Route::main())
            t.mixer.output = Route::bus(*bus);
    }
    place_in_folder(session, *folder, ids);
    return NewFolder{*folder, *bus};
}

std::size_t move_to_folder(Session& session, Id folder, const std::vector<Id>& ids) {
    const std::optional<Id> bus = input_bus(session, folder);
    for (Id id : ids) {
        const Track& read = *std::as_const(session).find_track(id);
        // The previous folder's bus must be read before the link is overwritten below. It shows
        // whether the output was merely following that folder.
        const std::optional<Id> previous = read.folder ? input_bus(session, *read.folder) : std::nullopt;
        Track& t = *session.find_track(id);
        t.folder = folder;
        // An output is redirected when it went to the main route or to the previous folder's bus.
        // If the new folder has no input bus, outputs stay as they are.
        if (bus && (t.mixer.output == Route::main() || (previous && t.mixer.output == Route::bus(*previous))))
            t.mixer.output = Route::bus(*bus);
    }
    place_in_folder(session, folder, ids);
    return ids.size();
}

std::size_t remove_from_folder(Session& session, const std::vector<Id>& ids) {
    std::size_t removed = 0;
    // Reducing to the outermost ids keeps a listed folder together with its listed members: the
    // folder moves out and they stay in it.
    for (Id id : outermost_ids(session, ids)) {
        const Track& read = *std::as_const(session).find_track(id);
        if (!read.folder)
            continue;
        const Id leaving = *read.folder;
        const std::optional<Id> old_bus = input_bus(session, leaving);
        const Track* left = std::as_const(session).find_track(leaving);
        // Tracks leave by one level, into the folder that holds the one they left, or to the top
        // level when there is none.
        const std::optional<Id> parent = left != nullptr ? left->folder : std::nullopt;
        const std::optional<Id> parent_bus = parent ? input_bus(session, *parent) : std::nullopt;
        const std::vector<Id> block = folder_block(session, id);

        Track& t = *session.find_track(id);
        t.folder = parent;
        // Only an output that fed the folder being left is changed. It goes to the parent folder's
        // bus if there is one, otherwise to the main route.
        if (old_bus && t.mixer.output == Route::bus(*old_bus))
            t.mixer.output = parent_bus ? Route::bus(*parent_bus) : Route::main();
        ++removed;
        // The track lands just after the folder it left, with everything inside it: F, A, B with
        // both in F becomes F, B, A when A is removed.
        move_after_block(session, block, leaving);
    }
    return removed;
}

// Tracks already feeding the aux's input bus become its members, and the count of those is
// returned. Without an input bus the track still turns into a folder, with no members.
std::size_t convert_aux_to_folder(Session& session, Id aux) {
    Track& t = *session.find_track(aux);
    t.kind = model::TrackKind::Folder;
    t.folder_open = true;
    const std::optional<Id> bus = input_bus(session, aux);
    if (!bus)
        return 0;
    // A track that already holds the converted one stays out of it: linking
    // it in would make a folder contain itself.
    const Route feeding = Route::bus(*bus);
    // Members are collected before any link changes, so the nesting test sees the links as they
    // were.
    std::vector<Id> members;
    for (const auto& other : std::as_const(session).tracks)
        if (other.id != aux && other.mixer.output == feeding && !lies_inside(session, aux, other.id))
            members.push_back(other.id);
    for (Id id : members)
        session.find_track(id)->folder = aux;
    return members.size();
}

} // namespace velmora::engine::track_ops
