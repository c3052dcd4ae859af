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
    // session, file and app (file::commands() brings the session's rows too)
    append(rows, cmd::file::commands());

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

    // clip
    append(rows, cmd::clip::commands());
    append(rows, cmd::clip_more::commands());
    append(rows, cmd::clip_list::commands());

    // event and markers
    append(rows, cmd::event::commands());
    append(rows, cmd::event_more::commands());

    // mix and automation
    append(rows, cmd::mix::commands());
    append(rows, cmd::instrument::commands());
    append(rows, cmd::surround::commands());

    // options
    append(rows, cmd::options::commands());

    // setup
    append(rows, cmd::setup_more::commands());

    // transport
    append(rows, cmd::transport::commands());

    // midi
    append(rows, cmd::midi::commands());

    // engine
    append(rows, cmd::query::commands());
    append(rows, cmd::plugin_list::commands());

    // offline
    append(rows, cmd::offline_fx::commands());

    // session's audio health
    append(rows, cmd::health::commands());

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
