#include "cmd/modules.h"

#include <velmora/engine/catalog.h>

#include <algorithm>
#include <iterator>

namespace velmora::engine::catalog {
namespace {

void append(std::vector<CommandSpec>& rows, std::vector<CommandSpec> more) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

} // namespace

// The modules in catalogue order. A module not written yet has no line; its
// place is kept in the comment where it goes.
std::vector<CommandSpec> build() {
    std::vector<CommandSpec> rows;
    rows.reserve(483);
    append(rows, cmd::file::commands());
    append(rows, cmd::edit::commands());
    append(rows, cmd::edit_more::commands());
    append(rows, cmd::view::commands());
    append(rows, cmd::track::commands());
    append(rows, cmd::clip::commands());
    append(rows, cmd::event::commands());
    append(rows, cmd::mix::commands());
    append(rows, cmd::options::commands());
    append(rows, cmd::transport::commands());
    append(rows, cmd::tab::commands());
    append(rows, cmd::query::commands());
    append(rows, cmd::health::commands());
    append(rows, cmd::offline_fx::commands());
    append(rows, cmd::audio_to_midi::commands());
    append(rows, cmd::midi::commands());
    append(rows, cmd::view_more::commands());
    append(rows, cmd::track_more::commands());
    append(rows, cmd::clip_more::commands());
    append(rows, cmd::clip_list::commands());
    append(rows, cmd::event_more::commands());
    append(rows, cmd::setup_more::commands());
    append(rows, cmd::plugin_list::commands());
    append(rows, cmd::surround::commands());
    append(rows, cmd::instrument::commands());
    append(rows, cmd::video::commands());
    append(rows, cmd::zoom_toggle::commands());
    append(rows, cmd::strip_silence::commands());
    return rows;
}

std::vector<CommandSpec> single_rows() {
    std::vector<CommandSpec> rows;
    append(rows, cmd::tab::commands());
    append(rows, cmd::health::commands());
    append(rows, cmd::offline_fx::commands());
    append(rows, cmd::audio_to_midi::commands());
    append(rows, cmd::clip_list::commands());
    append(rows, cmd::plugin_list::commands());
    append(rows, cmd::instrument::commands());
    append(rows, cmd::zoom_toggle::commands());
    append(rows, cmd::strip_silence::commands());
    return rows;
}

std::span<const CommandSpec> all() {
    // Built once, on first use from any thread; only read afterwards.
    static const std::vector<CommandSpec> rows = build();
    return rows;
}

const CommandSpec* find(std::string_view id) {
    auto rows = all();
    auto it = std::find_if(rows.begin(), rows.end(), [&](const CommandSpec& row) { return row.id == id; });
    return it == rows.end() ? nullptr : &*it;
}

CommandResult not_built(Engine&, const json::Value&) {
    return err(EngineError::unsupported("the command is not built yet"));
}

} // namespace velmora::engine::catalog
