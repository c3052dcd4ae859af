// The Clip List: placing its audio files on the timeline, capturing clips under
// a name, clearing clips and files, and the names editing gives separated clips.

#include "commands/modules.h"

#include <velmora/engine/clip_ops.h>
#include <velmora/engine/editing.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>

#include <fmt/format.h>

namespace velmora::engine::cmd::clip::clip_list {
namespace {

using model::Clip;

// Checks run from the request to the session: source id, position, track, then whether the file
// exists. They all come before begin_change, so a request refused by them opens no change.
CommandResult place_source(Engine& engine, const json::Value& params) {
    constexpr std::string_view kId = "clip.place_source";
    const json::Value* given = args::get(params, "source");
    const std::optional<Id> source = given ? args::non_negative(*given) : std::nullopt;
    if (!source)
        return err(EngineError::bad_params(kId, "`source` id required"));
    auto at = args::position(engine, kId, params, "at");
    if (!at)
        return err(std::move(at).error());
    auto track = args::track(engine, kId, params, "track");
    if (!track)
        return err(std::move(track).error());
    const auto& sources = engine.session->sources;
    if (std::none_of(sources.begin(), sources.end(),
                     [&](const model::Source& src) { return src.id == *source; }))
        return err(EngineError::bad_params(kId, "no such audio file"));
    // Without `at` the file lands at the start of the edit selection. Either way a negative
    // position is raised to 0, so -480 becomes 0.
    const Samples position = std::max<Samples>(at->value_or(engine.session->edit.selection.start), 0);
    Session& s = engine.begin_change();
    auto placed = clip_ops::place_source(s, kId, *source, *track, position,
                                         s.edit.edit_mode == model::EditMode::Shuffle);
    if (!placed)
        return err(std::move(placed).error());
    // The track is returned as well as the clip because a caller that gave no `track` could not
    // know where the clip went.
    return json::Value{{"clip", placed->first}, {"track", placed->second}};
}

// Capturing gives the name to the resolved clips and makes no new ones. Without `name` they are
// all called Captured; the text is held in an owned string because it is truncated in place.
CommandResult capture(Engine& engine, const json::Value& params) {
    std::string name(args::str(params, "name").value_or("Captured"));
    model::text::truncate_chars(name, model::text::kNameChars);
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.capture", params));
    const std::size_t renamed =
        clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) { c.name = name; });
    return json::Value{{"clips", renamed}};
}

// Points the given or Clip List-selected clips, on any playlist, at one new
// naming template, or takes their templates away when no name is given.
CommandResult auto_rename_clips(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "clip.auto_rename";
    std::vector<Id> clips;
    if (const json::Value* given = args::get(params, "clips")) {
        // all_of is true for an empty array, so `clips: []` passes here and is refused by the
        // empty test below.
        const bool ids_only =
            given->is_array() && std::all_of(given->begin(), given->end(), [](const json::Value& v) {
                return args::non_negative(v).has_value();
            });
        if (!ids_only)
            return err(EngineError::bad_params(id, "`clips` must be an array of ids"));
        for (const auto& v : *given)
            clips.push_back(*args::non_negative(v));
    } else {
        clips = engine.session->edit.selected_clips;
    }
    // unique only drops equal neighbours, so the sort must come first: [7, 3, 7] becomes [3, 7]
    // and the result reports 2 clips. The list is a copy, so the session's selection keeps its
    // order.
    std::sort(clips.begin(), clips.end());
    clips.erase(std::unique(clips.begin(), clips.end()), clips.end());
    if (clips.empty())
        return err(EngineError::bad_params(id, "select a clip in the Clip List, or pass `clips`"));
    for (Id clip : clips)
        if (!editing::clip_exists_anywhere(*engine.session, clip))
            return err(EngineError::bad_params_msg(id, fmt::format("no clip with id {}", clip)));
    // An empty template is a valid answer here and means that the clips lose theirs.
    VELMORA_TRY(auto templ, args::auto_name(id, params));

    Session& s = engine.begin_change();
    const bool named = templ.has_value();
    // One id is made for the whole call, so the clips share a single record and with it one number
    // sequence; removal uses 0 and takes no new id.
    const Id record_id = named ? new_auto_name_id(s) : 0;
    if (auto done = editing::set_auto_names(s, clips, std::move(templ), record_id); !done)
        return err(EngineError::bad_params(id, editing::edit_error_text(done.error())));
    return json::Value{{"clips", clips.size()}, {"name", named}};
}

} // namespace

namespace {

// Removes clips and audio files named by the caller or selected in the Clip List.
CommandResult clear_clips(Engine& engine, const json::Value& params) {
    // Everything is checked against the session as it stands, and begin_change comes last, so a
    // refused request leaves nothing half cleared. Clips and files are collected as sets, which
    // drops repeated ids.
    constexpr std::string_view kId = "clip.clear";
    const json::Value* given_clips = args::get(params, "clips");
    const json::Value* given_sources = args::get(params, "sources");
    std::set<Id> clips;
    std::set<Id> sources;
    if (given_clips != nullptr) {
        auto ids = args::id_set(*given_clips);
        if (!ids)
            return err(EngineError::bad_params(kId, "`clips` must be an array of ids"));
        clips = std::move(*ids);
    }
    if (given_sources != nullptr) {
        auto ids = args::id_set(*given_sources);
        if (!ids)
            return err(EngineError::bad_params(kId, "`sources` must be an array of ids"));
        sources = std::move(*ids);
    }
    const Session& s = *engine.session;
    // The selection is used only when neither key is given. Passing `clips` alone leaves the file
    // set empty, so files selected in the Clip List are left out of the call.
    if (given_clips == nullptr && given_sources == nullptr) {
        clips.insert(s.edit.selected_clips.begin(), s.edit.selected_clips.end());
        sources.insert(s.edit.selected_sources.begin(), s.edit.selected_sources.end());
    }

    // The ids are gathered once for the whole session instead of being searched for per clip. Ids
    // taken from the selection go through the same test as given ones.
    const std::set<Id> existing = clip_ops::all_clip_ids(s);
    for (Id id : clips)
        if (existing.count(id) == 0)
            return err(EngineError::bad_params_msg(kId, fmt::format("no clip with id {}", id)));
    for (Id id : sources) {
        const bool found = std::any_of(s.sources.begin(), s.sources.end(),
                                       [&](const model::Source& src) { return src.id == id; });
        if (!found)
            return err(EngineError::bad_params_msg(kId, fmt::format("no audio file with id {}", id)));
    }
    // Reached with empty lists as well as with an empty selection, so `clips: []` gives this error
    // and not a result of 0.
    if (clips.empty() && sources.empty())
        return err(EngineError::bad_params(
            kId, "nothing to clear: pass `clips` or `sources`, or select them in the Clip List"));
    // Without `with_clips`, a file still in use stops the call. The clips being cleared are handed
    // to the count as well, and the first file with users is the one reported: 1 user reads "1
    // clip", 3 read "3 clips".
    if (!args::is_true(params, "with_clips")) {
        for (Id id : sources) {
            const std::size_t users = clip_ops::count_source_users(s, id, clips);
            if (users == 0)
                continue;
            // The search cannot miss, since each file id was matched against s.sources above, so
            // src is dereferenced without a test.
            auto src = std::find_if(s.sources.begin(), s.sources.end(),
                                    [&](const model::Source& candidate) { return candidate.id == id; });
            return err(EngineError::bad_params_msg(
                kId,
                fmt::format("`{}` is used by {} clip{} on the timeline; pass `with_clips: true` to remove "
                            "them too",
                            src->name, users, users == 1 ? "" : "s")));
        }
    }
    const std::size_t removed = clip_ops::clear_clips_and_sources(engine.begin_change(), clips, sources);
    // `sources` counts the distinct file ids asked for, while `clips` is the count the clearing
    // call returns.
    return json::Value{{"clips", removed}, {"sources", sources.size()}};
}

} // namespace

// Each row has its own check: placing a file needs no selection because the source comes with the
// request, while capture, clear and auto rename depend on the edit selection, on clips or files,
// and on the Clip List selection.
std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> clip_menu = {"Clip"};
    return {
        CommandSpec{.id = "clip.place_source",
                    .label = "Place Audio File",
                    .params = "{source: id, track?: id|name (default: a new track), at?: position}",
                    .enabled = enabled::always,
                    .handler = place_source,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+R",
                    .id = "clip.capture",
                    .label = "Capture...",
                    .menu = clip_menu,
                    .params = "{name?}",
                    .enabled = enabled::has_edit_selection,
                    .handler = capture,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Shift+B",
                    .id = "clip.clear",
                    .label = "Clear Clips",
                    .params =
                        "{clips?: [id], sources?: [id], with_clips?: bool} — removes clips and audio files "
                        "from the session (files stay on disk); default: the Clip List selection. A file "
                        "still used on the timeline needs `with_clips: true`, which removes those clips too",
                    .enabled = enabled::has_clips_or_files,
                    .handler = clear_clips,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{
            .id = "clip.auto_rename",
            .label = "Auto Rename...",
            .params = "{clips?: [id], name?, number?: 0..999999999, zeros?: 0..9, suffix?}: sets the names "
                      "that editing gives the clips it separates from these clips (default: the Clip List's "
                      "selected clips): the piece after each cut is named `name`, then `zeros` zeros, then a "
                      "number counting up from `number` (default 1), then `suffix`, in one number sequence "
                      "for all of them. Without a name, the clips keep their names when they are separated",
            .enabled = enabled::has_clip_list_selection,
            .handler = auto_rename_clips,
            .keeps = Keeps::undo_and_journal}};
}

} // namespace velmora::engine::cmd::clip::clip_list
