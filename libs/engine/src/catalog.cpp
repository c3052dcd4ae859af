#include "commands/modules.h"

#include <velmora/engine/catalog.h>

#include <algorithm>
#include <iterator>

namespace velmora::engine::catalog {
namespace {

constexpr unsigned char kOrder[] = {
#include "order_txt.inc"
};

void append(std::vector<CommandSpec>& rows, std::vector<CommandSpec> more) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Each id's place in the catalogue order; a row whose id has none goes last.
std::size_t place_of(std::span<const std::string_view> ids, std::string_view id) {
    auto it = std::find(ids.begin(), ids.end(), id);
    return static_cast<std::size_t>(it - ids.begin());
}

} // namespace

std::span<const std::string_view> order() {
    static const std::vector<std::string_view> ids = [] {
        std::vector<std::string_view> out;
        std::string_view text(reinterpret_cast<const char*>(kOrder), sizeof kOrder);
        while (!text.empty()) {
            const auto end = text.find('\n');
            const auto line = text.substr(0, end);
            if (!line.empty())
                out.push_back(line);
            if (end == std::string_view::npos)
                break;
            text.remove_prefix(end + 1);
        }
        return out;
    }();
    return ids;
}

// Every module's rows, put in the catalogue's order (catalog/order.txt): where
// a module is called here decides nothing.
std::vector<CommandSpec> build() {
    std::vector<CommandSpec> rows;
    rows.reserve(483);
    // session
    append(rows, cmd::session::files::commands());
    append(rows, cmd::session::reports::commands());

    // file and app
    append(rows, cmd::file::imports::commands());
    append(rows, cmd::file::exports::commands());
    append(rows, cmd::file::bounce::commands());
    append(rows, cmd::file::notation::commands());
    append(rows, cmd::file::clip_groups::commands());
    append(rows, cmd::file::app::commands());

    // edit
    append(rows, cmd::edit::history::commands());
    append(rows, cmd::edit::clipboard::commands());
    append(rows, cmd::edit::special_copies::commands());
    append(rows, cmd::edit::automation::commands());
    append(rows, cmd::edit::selection::commands());
    append(rows, cmd::edit::clip_edits::commands());
    append(rows, cmd::edit::playlists::commands());
    append(rows, cmd::edit::modes::commands());
    append(rows, cmd::edit::analysis_edits::commands());

    // view
    append(rows, cmd::view::zoom::commands());
    append(rows, cmd::view::counters_grid::commands());
    append(rows, cmd::view::displays::commands());

    // track
    append(rows, cmd::track::tracks::commands());
    append(rows, cmd::track::folders::commands());
    append(rows, cmd::track::groups::commands());
    append(rows, cmd::track::playlists::commands());
    append(rows, cmd::track::render::commands());
    append(rows, cmd::track::presets::commands());
    append(rows, cmd::track::strip::commands());
    append(rows, cmd::track::trim::commands());
    append(rows, cmd::track::midi::commands());
    append(rows, cmd::track::inspect::commands());

    // clip
    append(rows, cmd::clip::attributes::commands());
    append(rows, cmd::clip::gain_effects::commands());
    append(rows, cmd::clip::groups_loops::commands());
    append(rows, cmd::clip::timing::commands());
    append(rows, cmd::clip::clip_list::commands());
    append(rows, cmd::clip::inspect::commands());

    // event and markers
    append(rows, cmd::event::tempo_meter::commands());
    append(rows, cmd::event::markers::commands());
    append(rows, cmd::event::notes::commands());

    // mix and automation
    append(rows, cmd::mix::strip::commands());
    append(rows, cmd::mix::inserts::commands());
    append(rows, cmd::mix::sends::commands());
    append(rows, cmd::mix::instruments::commands());
    append(rows, cmd::mix::surround::commands());
    append(rows, cmd::mix::automation::commands());

    // options
    append(rows, cmd::options::edit_options::commands());
    append(rows, cmd::options::flag_options::commands());

    // setup
    append(rows, cmd::setup::session_setup::commands());
    append(rows, cmd::setup::studio::commands());
    append(rows, cmd::setup::timecode::commands());
    append(rows, cmd::setup::midi_devices::commands());

    // transport
    append(rows, cmd::transport::commands());

    // midi
    append(rows, cmd::midi::commands());

    // engine
    append(rows, cmd::engine_info::queries::commands());
    append(rows, cmd::engine_info::clap::commands());
    append(rows, cmd::engine_info::vst3::commands());

    // offline
    append(rows, cmd::offline::process::commands());

    // video
    append(rows, cmd::video::commands());

    const auto ids = order();
    std::vector<std::pair<std::size_t, std::size_t>> places; // (place, index)
    places.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        places.emplace_back(place_of(ids, rows[i].id), i);
    std::stable_sort(places.begin(), places.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CommandSpec> sorted;
    sorted.reserve(rows.size());
    for (const auto& [place, index] : places)
        sorted.push_back(std::move(rows[index]));
    return sorted;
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
