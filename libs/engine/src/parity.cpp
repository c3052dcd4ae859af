/*
 * Measures how much of a reference menu list the command registry covers, and prints the result as
 * Markdown. The list is compiled in as text with one menu path per line, and menu_alias looks for
 * a command id for each path in the alias tables and then in the registry. parity_report_for turns
 * the answers into a JSON report with totals, counts per top menu and the missing lines. The
 * parity functions read that report back by key, so the key names must stay the same on both
 * sides.
 */
#include <velmora/engine/parity.h>
#include <velmora/model/channel_format.h>
#include <velmora/model/json_text.h>
#include <velmora/model/text.h>

#include <cmath>
#include <map>

#include <fmt/format.h>

namespace velmora::engine {

namespace catalog {

namespace {

// Every byte the include supplies is taken as text, since menu_list_text gets the length from
// sizeof and looks for no terminator.
constexpr unsigned char kMenus[] = {
#include "menus_txt.inc"
};

// Menu items served under another label, or by one command with a parameter.
constexpr std::pair<std::string_view, std::string_view> kGeneral[] = {
    {"File > Open > Session...", "session.open"},
    {"Edit > Can't Undo", "edit.undo"},
    {"Edit > Can't Redo", "edit.redo"},
    {"Edit > Play Edit Selection", "transport.play_selection"},
    {"Edit > Selection > Change Timeline to Match Edit Selection", "edit.selection_to_timeline"},
    {"Edit > Selection > Change Edit to Match Timeline Selection", "edit.timeline_to_selection"},
    {"Edit > Copy Selection to > New Playlist", "edit.copy_to_new_playlist"},
    {"Edit > Repeat to Fill Selection", "edit.paste_repeat_to_fill"},
    {"Edit > Trim Clip > To Fill Selection", "edit.trim_to_fill_selection"},
    {"Clip > Trim > To Fill Selection", "edit.trim_to_fill_selection"},
    {"Edit > Trim Clip > To File Boundaries", "edit.trim_to_file_boundaries"},
    {"Clip > Trim > To File Boundaries", "edit.trim_to_file_boundaries"},
    {"Edit > Automation > Write to Selection", "automation.write_range"},
    {"Edit > Automation > Write to Current Position", "automation.write_to_current"},
    {"Track > Bypass All Inserts", "track.bypass_inserts"},
    {"Track > Mute All Sends", "track.mute_sends"},
    {"Clip > Rating > none", "clip.rating"},
    {"Clip > Rating > 1", "clip.rating"},
    {"Clip > Rating > 2", "clip.rating"},
    {"Clip > Rating > 3", "clip.rating"},
    {"Clip > Rating > 4", "clip.rating"},
    {"Clip > Rating > 5", "clip.rating"},
    {"Clip > Bypass Clip Gain", "clip.gain_bypass"},
    {"Clip > Render Clip Gain", "clip.gain_render"},
    {"Event > Add Meter Change...", "event.meter"},
    {"Event > Tempo Operations > Constant Tempo...", "event.tempo_constant"},
    {"Event > Tempo Operations > Scale Tempo...", "event.tempo_scale"},
    {"Options > Solo Mode > SIP (Solo In Place)", "options.solo_mode"},
    {"Options > Solo Mode > AFL", "options.solo_mode"},
    {"Options > Solo Mode > PFL", "options.solo_mode"},
    {"Options > Solo Mode > Latching", "options.solo_mode"},
    {"Options > Solo Mode > Momentary", "options.solo_mode"},
    {"Options > Solo Mode > X-OR (Cancels Previous Solo)", "options.solo_mode"},
    {"Options > Edit Window Scrolling > No Scrolling", "options.scrolling"},
    {"Options > Edit Window Scrolling > After Playback", "options.scrolling"},
    {"Options > Edit Window Scrolling > Page", "options.scrolling"},
    {"Options > Edit Window Scrolling > Continuous", "options.scrolling"},
    {"Options > Edit Window Scrolling > Center Playhead", "options.scrolling"},
    {"View > Main Counter > Bars|Beats", "view.main_counter"},
    {"View > Main Counter > Min:Secs", "view.main_counter"},
    {"View > Main Counter > Timecode", "view.main_counter"},
    {"View > Main Counter > Feet+Frames", "view.main_counter"},
    {"View > Main Counter > Samples", "view.main_counter"},
    {"View > Rulers > Bars|Beats", "view.ruler"},
    {"View > Rulers > Min:Secs", "view.ruler"},
    {"View > Rulers > Timecode", "view.ruler"},
    {"View > Rulers > Feet+Frames", "view.ruler"},
    {"View > Rulers > Samples", "view.ruler"},
    {"View > Rulers > Tempo", "view.ruler"},
    {"View > Rulers > Meter", "view.ruler"},
    {"View > Rulers > Markers", "view.ruler"},
};

// Ends with the separator, so what follows it in a line is the bare format name.
// track_width_aliases and menu_alias both build on it and have to stay in step.
constexpr std::string_view kWidthPrefix = "Track > Change Track Width > ";

// Walks along line without building the full path. For the menus "Edit" and "Selection", pos goes
// 4, 7, 16, 19, and the rest from 19 has to equal the label. The comparison is exact, including
// case and dots.
bool row_matches(const CommandSpec& row, std::string_view line) {
    // Pieces of the path: every menu name in order, then the row's label.
    std::size_t pos = 0;
    for (auto name : row.menu) {
        // A successful compare proves that the whole name was there, so pos never passes the end
        // of line and the next compare cannot throw.
        if (line.compare(pos, name.size(), name) != 0)
            return false;
        pos += name.size();
        if (line.compare(pos, 3, " > ") != 0)
            return false;
        pos += 3;
    }
    const std::string_view rest = line.substr(pos);
    // A label that itself contains " > " never matches; it would blur where the menus end and the
    // label begins.
    return rest == row.label && rest.find(" > ") == std::string_view::npos;
}

} // namespace

std::string_view menu_list_text() {
    return {reinterpret_cast<const char*>(kMenus), sizeof kMenus};
}

std::span<const std::pair<std::string_view, std::string_view>> general_aliases() {
    return kGeneral;
}

// One entry per channel format, so a new format in parse_order appears here and in menu_alias
// without a table edit. The paths are built at run time and owned by the result; the ids are
// literals.
std::vector<std::pair<std::string, std::string_view>> track_width_aliases() {
    std::vector<std::pair<std::string, std::string_view>> out;
    for (const auto& f : model::ChannelFormat::parse_order())
        out.emplace_back(std::string(kWidthPrefix) + std::string(f.display_name()), "track.change_width");
    return out;
}

// The first match wins: fixed aliases, then track widths, then the caller's extras, then the
// registry. An extra therefore cannot redirect a path that the fixed table already holds. Ids
// found through an alias are returned without a look at the registry, so a renamed command needs
// its alias entries changed as well.
std::optional<std::string> menu_alias(std::string_view line, std::span<const MenuAlias> extra) {
    for (const auto& [path, id] : kGeneral)
        if (path == line)
            return std::string(id);
    // A width name that no format carries is not a failure yet; the line still goes on to the
    // extras and the registry.
    if (line.starts_with(kWidthPrefix)) {
        const std::string_view name = line.substr(kWidthPrefix.size());
        for (const auto& f : model::ChannelFormat::parse_order())
            if (f.display_name() == name)
                return std::string("track.change_width");
    }
    for (const auto& [path, id] : extra)
        if (path == line)
            return id;
    for (const auto& row : all())
        if (row_matches(row, line))
            return std::string(row.id);
    return std::nullopt;
}

// Blank lines are skipped and do not count; a line that occurs twice counts twice. Missing lines
// keep the order of the list, whereas the per-menu rows come out sorted by name, because the map
// is.
json::Value parity_report_for(std::string_view list_text, std::span<const MenuAlias> extra) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> per_menu; // implemented, total
    json::Value missing = json::Value::array();
    std::uint64_t implemented = 0;
    std::uint64_t total = 0;
    while (!list_text.empty()) {
        const std::size_t lf = list_text.find('\n');
        std::string_view line = list_text.substr(0, lf);
        // A last line without a newline leaves an empty rest, which ends the loop.
        list_text = lf == std::string_view::npos ? std::string_view() : list_text.substr(lf + 1);
        line = model::text::trim_unicode_space(line);
        if (line.empty())
            continue;
        ++total;
        // "File > Open > Session..." is counted under "File". A line without a separator is its
        // own menu, since substr then takes all of it.
        const std::size_t cut = line.find(" > ");
        auto& counts = per_menu[std::string(line.substr(0, cut))];
        ++counts.second;
        if (menu_alias(line, extra)) {
            ++implemented;
            ++counts.first;
        } else {
            missing.push_back(std::string(line));
        }
    }
    json::Value menus = json::Value::array();
    for (const auto& [menu, counts] : per_menu)
        menus.push_back(json::Value{{"implemented", counts.first}, {"menu", menu}, {"total", counts.second}});
    double percent = 0.0;
    // An empty list stays at 0 instead of dividing by zero. Scaling by ten around the rounding
    // keeps one decimal: 2 of 3 gives 666.67, rounded to 667, and so 66.7.
    if (total > 0)
        percent =
            std::round(static_cast<double>(implemented) * 100.0 / static_cast<double>(total) * 10.0) / 10.0;
    json::Value out = json::Value::object();
    out["implemented"] = implemented;
    out["missing"] = std::move(missing);
    out["per_menu"] = std::move(menus);
    out["percent"] = std::isfinite(percent) ? json::Value(percent) : json::Value(nullptr);
    out["total"] = total;
    return out;
}

json::Value parity_report(std::span<const MenuAlias> extra) {
    return parity_report_for(menu_list_text(), extra);
}

} // namespace catalog

namespace parity {

namespace {

// Numbers as their JSON text (null when missing).
std::string text_of(const json::Value& v) {
    return json::dump_compact(v);
}

// Texts as they are; a value of another kind as empty text.
std::string name_of(const json::Value& v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

// A missing key or a value that is no object yields a shared null, not an exception, so markdown
// can also print an incomplete report. The result refers into o and must not outlive it.
const json::Value& at(const json::Value& o, const char* key) {
    static const json::Value null_value;
    if (!o.is_object())
        return null_value;
    const auto it = o.find(key);
    return it == o.end() ? null_value : *it;
}

} // namespace

// Passes no extra aliases, so items that a caller could add through parity_report count as missing
// here.
json::Value report_value() {
    return catalog::parity_report({});
}

// Works from any report value: a missing number is printed as "null", and a list that is absent or
// of another kind gives no rows while its heading stays.
std::string markdown(const json::Value& report) {
    std::string out;
    const auto line = [&](std::string_view s) {
        out += s;
        out += '\n';
    };
    line("# Parity report");
    line("");
    line("Generated by `velmora-cli parity --write docs/parity-checklist.md` (also `./run.sh parity --write "
         "docs/parity-checklist.md`).");
    line("It compares the reference menu tree (the menu items of a full windowed workstation, "
         "`libs/engine/catalog/menus.txt`) with Velmora's command registry.");
    line("UI-layer commands (windows, offline processing) are counted by the app's own report "
         "(`engine.parity` over the control channel).");
    line("");
    line(fmt::format("**Menu items implemented by the engine: {} / {} ({}%)**",
                     text_of(at(report, "implemented")), text_of(at(report, "total")),
                     text_of(at(report, "percent"))));
    line("");
    line("| Menu | Implemented | Total |");
    line("|---|---:|---:|");
    // Names go into the cells unescaped, so a "|" in a menu name would start a new column. The
    // rows hold top menus only, not labels such as "Bars|Beats".
    if (const auto& menus = at(report, "per_menu"); menus.is_array())
        for (const auto& m : menus)
            line(fmt::format("| {} | {} | {} |", name_of(at(m, "menu")), text_of(at(m, "implemented")),
                             text_of(at(m, "total"))));
    line("");
    line("## Not yet implemented");
    line("");
    if (const auto& missing = at(report, "missing"); missing.is_array())
        for (const auto& m : missing)
            line(fmt::format("- {}", name_of(m)));
    return out;
}

std::string markdown() {
    return markdown(report_value());
}

} // namespace parity

} // namespace velmora::engine
