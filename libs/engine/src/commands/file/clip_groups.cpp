// Clip group files: chosen clips written with their audio, and read back
// onto the timeline.

#include "commands/file/arguments.h"
#include "commands/modules.h"

#include <velmora/engine/file_ops.h>
#include <velmora/engine/resolve.h>

#include <algorithm>

namespace velmora::engine::cmd::file::clip_groups {

namespace {

// Writes chosen clips to a clip group file and reads such a file back onto the timeline. Both
// handlers settle their parameters first and return the first error, so the file operation runs
// only with a usable path and valid choices. After a successful import the new clips become the
// clip selection. The table at the end ties each handler to its command id.
constexpr std::string_view kExportGroups = "file.export_clip_groups";
constexpr std::string_view kImportGroups = "file.import_clip_groups";

CommandResult export_clip_groups(Engine& engine, const json::Value& params) {
    auto path = required_path(kExportGroups, params);
    if (!path)
        return err(std::move(path).error());
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, kExportGroups, params));
    auto written = file_ops::export_clip_group(engine, clips, *path);
    if (!written)
        return err(std::move(written).error());
    // The reply gives the path from clip_group_target, which is the place to look for the file
    // even where it differs from the `path` passed in.
    return json::Value{{"clips", *written}, {"path", file_ops::clip_group_target(*path).string()}};
}

CommandResult import_clip_groups(Engine& engine, const json::Value& params) {
    auto path = required_path(kImportGroups, params);
    if (!path)
        return err(std::move(path).error());
    auto given = args::position(engine, kImportGroups, params, "at");
    if (!given)
        return err(std::move(given).error());
    // Without `at` the clips land at the start of the edit selection. Either source is held at
    // zero or later, so an `at` of -500 becomes 0.
    const Samples at = std::max<Samples>(given->value_or(engine.session->edit.selection.start), 0);
    auto tracks = args::track_list(engine, kImportGroups, params);
    if (!tracks)
        return err(std::move(tracks).error());
    // Only the first listed track counts, as the target for the group. An empty list becomes
    // nullopt, which leaves the choice of track to import_clip_group.
    const std::optional<Id> track = tracks->empty() ? std::nullopt : std::optional<Id>(tracks->front());
    auto clips = file_ops::import_clip_group(engine, *path, track, at);
    if (!clips)
        return err(std::move(clips).error());
    // Reached only after a successful import, so a failed one leaves the selection alone. The new
    // ids replace the old selection instead of joining it.
    engine.begin_change().edit.selected_clips = *clips;
    json::Value list = json::Value::array();
    for (Id id : *clips)
        list.push_back(id);
    return json::Value{{"clips", std::move(list)}};
}

} // namespace

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = kExportGroups,
                    .label = "Export Clip Groups...",
                    .params = "{path, clips?} — writes a .vmgrp clip group file with its audio",
                    .enabled = enabled::always,
                    .handler = export_clip_groups,
                    .keeps = Keeps::journal},
        CommandSpec{.id = kImportGroups,
                    .label = "Clip Groups...",
                    .menu = {"File", "Import"},
                    .params = "{path, track?: first target track, at?}",
                    .enabled = enabled::always,
                    .handler = import_clip_groups,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::file::clip_groups
