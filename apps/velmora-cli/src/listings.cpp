// commands, describe and plugins: looking at what the program can do.

#include "commands.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/engine/catalog.h>
#include <velmora/engine/command_info.h>
#include <velmora/engine/engine.h>
#include <velmora/model/input_file.h>
#include <velmora/model/json_text.h>

#include <velmora/model/text.h>

#include <fmt/format.h>

namespace velmora::cli {

// Pads by code points rather than bytes, so accented names still line up in the listings. UTF-8
// continuation bytes have the form 10xxxxxx and are skipped: "é" is two bytes but counts as one,
// so at width 3 it gets two spaces.
std::string pad(std::string_view text, std::size_t width) {
    std::size_t chars = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++chars;
    std::string out(text);
    // Both values are unsigned, so without this test a longer text would wrap the subtraction to a
    // huge count. Text at or over the width comes back whole, never cut.
    if (chars < width)
        out.append(width - chars, ' ');
    return out;
}

Outcome list_plugins(std::ostream& out) {
    for (const auto& info : dsp::builtin_catalogue()) {
        out << pad(info.id, 20) << ' ' << pad(info.name, 22) << ' ' << dsp::category_name(info.category)
            << (info.instrument ? " (instrument)" : "") << '\n';
    }
    return {};
}

} // namespace velmora::cli

namespace velmora::cli {
namespace {

// The describe document keeps the listing's field order, so it is written directly.
std::string describe_text(const engine::CommandInfo& s, bool compact) {
    // The compact form is assembled by hand and the indented one through the writer below, so a
    // field added, renamed or moved in one branch must be changed in the other too.
    if (compact) {
        std::string out =
            "{\"id\":" + json::quote(s.id) + ",\"label\":" + json::quote(s.label) + ",\"menu\":[";
        for (std::size_t k = 0; k < s.menu.size(); ++k) {
            // Two appends: g++ 12 at -O3 misreads a literal put in front of a
            // temporary string as overlapping copies.
            if (k > 0)
                out += ',';
            out += json::quote(s.menu[k]);
        }
        // An absent shortcut is written as a bare null, not as a quoted string or a missing key,
        // so the document has the same keys for every command.
        out += "],\"shortcut\":" + (s.shortcut ? json::quote(*s.shortcut) : std::string("null"));
        out += ",\"params\":" + json::quote(s.params);
        out += std::string(",\"enabled\":") + (s.enabled ? "true" : "false");
        out += ",\"disabled_reason\":" +
               (s.disabled_reason ? json::quote(*s.disabled_reason) : std::string("null")) + "}";
        return out;
    }
    json::PrettyWriter w;
    w.begin_object();
    w.key("id");
    w.string(s.id);
    w.key("label");
    w.string(s.label);
    w.key("menu");
    w.begin_array();
    for (auto m : s.menu)
        w.string(m);
    w.end_array();
    w.key("shortcut");
    s.shortcut ? w.string(*s.shortcut) : w.null();
    w.key("params");
    w.string(s.params);
    w.key("enabled");
    w.boolean(s.enabled);
    w.key("disabled_reason");
    s.disabled_reason ? w.string(*s.disabled_reason) : w.null();
    w.end_object();
    return w.take();
}

} // namespace

Outcome list_commands(const CommandsArgs& args, std::ostream& out) {
    engine::Engine e{model::Session{}};
    const std::string filter = args.filter.value_or("");
    const std::string lowered = model::text::ascii_lower(filter);
    for (const auto& spec : engine::catalog::all()) {
        // The id is matched with the filter as typed, the label with both sides lowered. A filter
        // "Save" therefore finds a label "Save as" or "save as", but not an id containing only
        // "save". An empty filter keeps every command.
        if (!filter.empty() && spec.id.find(filter) == std::string_view::npos &&
            model::text::ascii_lower(spec.label).find(lowered) == std::string::npos)
            continue;
        std::string menu;
        for (std::size_t k = 0; k < spec.menu.size(); ++k)
            menu += (k ? " > " : "") + std::string(spec.menu[k]);
        out << pad(spec.id, 36) << ' ' << pad(spec.label, 34) << ' ' << menu << '\n';
    }
    return {};
}

Outcome describe(const DescribeArgs& args, std::ostream& out) {
    const engine::CommandSpec* spec = engine::catalog::find(args.id);
    if (!spec)
        return err(CliError{fmt::format("unknown command `{}`", model::shown_name(args.id))});
    // The enabled state is worked out against an engine on a default-constructed session, not a
    // session file of the user's.
    engine::Engine e{model::Session{}};
    out << describe_text(engine::CommandInfo::from_spec(*spec, e), args.compact) << '\n';
    return {};
}

} // namespace velmora::cli
