#include "commands/modules.h"

#include <velmora/engine/analysis_edits.h>

namespace velmora::engine::cmd::strip_silence {
namespace {

// The kept ranges of each track; changes nothing.
CommandResult preview(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const auto settings,
                analysis::parse_strip_settings(engine, "edit.strip_silence_preview", params));
    json::Value tracks = json::Value::array();
    for (Id track : settings.tracks) {
        VELMORA_TRY(const auto kept, analysis::strip_silence_ranges(*engine.session, track, settings.start,
                                                                    settings.end, settings));
        json::Value ranges = json::Value::array();
        for (const auto& r : kept)
            ranges.push_back(json::Value::array({r.start, r.end}));
        tracks.push_back(json::Value{{"track", track}, {"ranges", std::move(ranges)}});
    }
    return json::Value{{"tracks", std::move(tracks)}};
}

} // namespace

std::vector<CommandSpec> commands() {
    return {CommandSpec{
        .id = "edit.strip_silence_preview",
        .label = "Strip Silence Rectangles",
        .params =
            "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20, tracks?, "
            "start?, end?} (the ranges edit.strip_silence finds with the same settings, padded, on each "
            "track: what Strip keeps and the Strip Silence window draws as rectangles; changes nothing)",
        .enabled = enabled::has_edit_selection,
        .handler = preview}};
}

} // namespace velmora::engine::cmd::strip_silence
