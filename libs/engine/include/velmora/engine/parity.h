#pragma once

// How much of a full windowed workstation's menu tree the command catalogue
// covers. The tree is an embedded list of menu paths ("Track > New..."); a
// path counts when an alias table or a catalogue row with that label and menu
// path accounts for it.

#include <velmora/engine/catalog.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine {

// A menu path and the command id that serves it.
using MenuAlias = std::pair<std::string, std::string>;

namespace catalog {

// The embedded menu list, exactly as built in (CR LF line ends).
std::string_view menu_list_text();
// The alias tables: menu items served under another label or by one command
// with a parameter, and the track-width submenu.
std::span<const std::pair<std::string_view, std::string_view>> general_aliases();
std::vector<std::pair<std::string, std::string_view>> track_width_aliases();

// The id of the command that accounts for one menu line, or nothing.
std::optional<std::string> menu_alias(std::string_view line, std::span<const MenuAlias> extra);
// The report over a given list text; parity_report uses the embedded list.
json::Value parity_report_for(std::string_view list_text, std::span<const MenuAlias> extra);
json::Value parity_report(std::span<const MenuAlias> extra);

} // namespace catalog

namespace parity {

// The report with no extra aliases, as every caller of the program asks for it.
json::Value report_value();
// The report as the Markdown checklist; ends with the last "- " line, or with
// the empty line after the heading when nothing is missing.
std::string markdown(const json::Value& report);
std::string markdown();

} // namespace parity

} // namespace velmora::engine
