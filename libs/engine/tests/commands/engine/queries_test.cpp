// The engine's reports: the command listing, the history and plug-ins, and the
// catalogue parity report.

#include "fixtures.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/engine/catalog.h>
#include <velmora/engine/command_info.h>
#include <velmora/engine/parity.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <map>
#include <set>

namespace velmora::engine {
namespace {

using testing::J;
using testing::TwoTracks;

// Keeps the listing's order, so a position found in the returned ids is also the index of that row
// in the listing.
std::vector<std::string> ids_of(const json::Value& listing) {
    std::vector<std::string> out;
    for (const auto& row : listing)
        out.push_back(row["id"].get<std::string>());
    return out;
}

TEST(QueryCommands, CommandListingFiltersAndAvailability) {
    Engine engine(Session::named("x", 48000));
    // The session has no tracks, which is what later makes `track.inspect` a disabled row with a
    // reason.
    auto all = engine.execute("engine.commands", J("{}"));
    // A filter that is not a string is passed over rather than refused: 5 gives the same listing
    // as no filter.
    auto numeric = engine.execute("engine.commands", J(R"({"filter":5})"));
    auto undo = engine.execute("engine.commands", J(R"({"filter":"Undo"})"));
    ASSERT_TRUE(all.ok() && numeric.ok() && undo.ok());
    EXPECT_EQ(all->size(), catalog::all().size());
    EXPECT_EQ(*numeric, *all);

    // "Undo History" matches through its lowered label.
    const auto undo_ids = ids_of(*undo);
    EXPECT_NE(std::find(undo_ids.begin(), undo_ids.end(), "engine.history"), undo_ids.end());
    // The filter ignores letter case and may match the id or the label, so a returned id has to
    // pass one of the two. `engine.history` has no "undo" in its id and gets through on its label.
    for (const auto& id : undo_ids)
        EXPECT_TRUE(id.find("undo") != std::string::npos ||
                    model::text::ascii_lower(catalog::find(id)->label).find("undo") != std::string::npos)
            << id;

    const auto rows = ids_of(*all);
    // An id that is missing gives a position equal to `rows.size()`, which the assertion stops
    // before the position is used as an index.
    const auto at = std::find(rows.begin(), rows.end(), "track.inspect") - rows.begin();
    ASSERT_LT(static_cast<std::size_t>(at), rows.size());
    // In this listing the keys come out in alphabetical order, unlike the single record further
    // down, where `id` comes first.
    EXPECT_EQ(json::dump_compact((*all)[at]),
              R"({"disabled_reason":"the session has no tracks","enabled":false,"id":"track.inspect",)"
              R"("label":"Inspect Track","menu":[],"params":"{track}","shortcut":null})");

    // The record as one command's listing writes it keeps its field order.
    const CommandInfo info = CommandInfo::from_spec(*catalog::find("engine.history"), engine);
    // An enabled command still writes `disabled_reason`, as null, so a reader finds the same
    // fields in both states.
    EXPECT_EQ(to_value(info).dump(),
              R"({"id":"engine.history","label":"Undo History","menu":["Window"],)"
              R"("shortcut":null,"params":"{}","enabled":true,"disabled_reason":null})");
}

TEST(QueryCommands, HistoryAndPlugins) {
    Engine engine(Session::named("x", 48000));
    auto h = engine.execute("engine.history", J("{}"));
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(json::dump_compact(*h), R"({"can_redo":false,"undo":[]})");
    // Entries go straight onto the stacks, so the labels are known without running commands. The
    // undo labels are reported oldest first, while the redo stack shows up as a flag: "Cut" itself
    // is not in the answer.
    engine.undo_stack.push_back(UndoEntry{"New Track", engine.session});
    engine.undo_stack.push_back(UndoEntry{"Rename", engine.session});
    engine.redo_stack.push_back(UndoEntry{"Cut", engine.session});
    h = engine.execute("engine.history", J("{}"));
    EXPECT_EQ(json::dump_compact(*h), R"({"can_redo":true,"undo":["New Track","Rename"]})");

    auto p = engine.execute("engine.plugins", J("{}"));
    ASSERT_TRUE(p.ok());
    // The size is asserted because index 29 below is the last row. Rows 0 and 29 together pin both
    // ends of the order.
    ASSERT_EQ(p->size(), 30u);
    EXPECT_EQ((*p)[0]["id"], "eq_1band");
    EXPECT_EQ((*p)[29]["category"], "Instrument");
    EXPECT_EQ((*p)[29]["instrument"], true);
    for (const auto& plugin : *p)
        for (const auto& param : plugin["params"]) {
            // The taper is compared as exact text, so a new taper name has to be added here as
            // well.
            EXPECT_TRUE(param["taper"] == "Log" || param["taper"] == "Linear");
            EXPECT_TRUE(param["choices"].is_array());
        }
}

// --- parity -----------------------------------------------------------------

TEST(Parity, EmbeddedMenuListForm) {
    const std::string_view text = catalog::menu_list_text();
    // The exact byte count, line ends included, makes an accidental edit of the embedded list show
    // up even when the number of lines stays the same.
    EXPECT_EQ(text.size(), 17136u);
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find("\r\n", pos);
        // This has to stop the test at once: going on with `npos` would make `end + 2` wrap round
        // to 1, and the scan would start over near the beginning.
        ASSERT_NE(end, std::string_view::npos) << "every line ends in CR LF";
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    ASSERT_EQ(lines.size(), 512u);
    // The set has two uses: its size shows that no line occurs twice, and the alias checks at the
    // end look their paths up in it.
    std::set<std::string_view> distinct(lines.begin(), lines.end());
    EXPECT_EQ(distinct.size(), 512u);
    std::map<std::size_t, int> levels;
    std::size_t longest = 0;
    for (auto l : lines) {
        EXPECT_FALSE(l.empty());
        // The split was made on CR LF pairs, so a lone LF would still be inside a line and is
        // looked for separately.
        EXPECT_EQ(l.find('\n'), std::string_view::npos);
        // Levels are separators plus one: "Clip > Rating > 3" has two separators and counts as
        // three levels. The search goes on 3 characters after a hit, past the whole separator.
        std::size_t n = 1;
        for (std::size_t p = l.find(" > "); p != std::string_view::npos; p = l.find(" > ", p + 3))
            ++n;
        ++levels[n];
        longest = std::max(longest, l.size());
    }
    // The counts add up to the 512 lines (166 + 343 + 2 + 1), and no line has a single level.
    EXPECT_EQ(levels, (std::map<std::size_t, int>{{2, 166}, {3, 343}, {4, 2}, {5, 1}}));
    EXPECT_EQ(longest, 77u);

    // Every alias path is a line of the list.
    EXPECT_EQ(catalog::general_aliases().size(), 51u);
    EXPECT_EQ(catalog::track_width_aliases().size(), 34u);
    for (const auto& [path, id] : catalog::general_aliases())
        EXPECT_TRUE(distinct.count(path)) << path;
    for (const auto& [path, id] : catalog::track_width_aliases())
        EXPECT_TRUE(distinct.count(path)) << path;
}

TEST(Parity, EmbeddedReportShape) {
    const json::Value r = parity::report_value();
    EXPECT_EQ(r["total"], 512);
    // Lines per top menu; the ten numbers add up to 512, so a change to the embedded list has to
    // be carried into this table too.
    const std::map<std::string, int> want = {{"Clip", 29},    {"Edit", 98},    {"Event", 32}, {"File", 30},
                                             {"Offline", 28}, {"Options", 41}, {"Setup", 19}, {"Track", 71},
                                             {"View", 112},   {"Window", 52}};
    std::vector<std::string> order;
    std::uint64_t implemented = 0;
    for (const auto& m : r["per_menu"]) {
        order.push_back(m["menu"].get<std::string>());
        // `at` throws for a menu that is not in the table, so an unexpected menu fails the test
        // instead of being compared with a default 0.
        EXPECT_EQ(m["total"], want.at(m["menu"].get<std::string>()));
        implemented += m["implemented"].get<std::uint64_t>();
    }
    // Besides the alphabetical order, this catches a menu that is missing or listed twice, which
    // the loop alone would let through.
    EXPECT_EQ(order, (std::vector<std::string>{"Clip", "Edit", "Event", "File", "Offline", "Options", "Setup",
                                               "Track", "View", "Window"}));
    EXPECT_EQ(r["implemented"], implemented);
    // A line is either implemented or missing, so the two counts have to make up the whole list.
    EXPECT_EQ(r["missing"].size() + implemented, 512u);
    // At least the 85 alias lines and the catalogue's own "Window > Undo History".
    EXPECT_GE(implemented, 86u);
}

TEST(Parity, MenuAliasRules) {
    // The second entry repeats a path that the built-in tables already know, so `x.shadowed`
    // coming back would mean the search order has changed.
    const std::vector<MenuAlias> extra = {{"Window > Extra", "x.extra"}, {"Edit > Can't Undo", "x.shadowed"}};
    struct Case {
        const char* line;
        std::optional<std::string> id;
    };
    // The cases without an id show how strict the match is: letter case counts ("Undo history"),
    // the full path is needed from the top menu down, and a width such as "Octo" is not accepted
    // just because its submenu is known.
    const Case cases[] = {
        {"Edit > Can't Undo", "edit.undo"}, // the tables come before the extra list
        {"Clip > Rating > 3", "clip.rating"},
        {"Track > Change Track Width > 5.1", "track.change_width"},
        {"Track > Change Track Width > 3rd Order Ambisonics", "track.change_width"},
        {"Track > Change Track Width > Octo", std::nullopt},
        {"Window > Extra", "x.extra"},
        {"Window > Undo History", "engine.history"},
        {"Window > Undo history", std::nullopt},
        {"Edit > Copy Special > Audio as MIDI", "edit.copy_audio_as_midi"},
        {"Edit > Audio as MIDI", std::nullopt}, // the row sits one level deeper
        {"Copy Special > Audio as MIDI", std::nullopt},
        {"Undo History", std::nullopt},
        {"Inspect Session", "session.inspect"}, // no " > ": a row without a menu path
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalog::menu_alias(c.line, extra), c.id) << c.line;
}

TEST(Parity, ReportOverAGivenList) {
    const std::string list =
        "Window > Undo History  \r\nClip > Rating > 5\n\nZed > Nothing\r\nClip > Nope\r\n";
    // Trailing spaces are dropped, LF and CR LF both end a line, and the blank line is not
    // counted, which leaves 4 lines with 2 implemented, 50.0 percent. The missing lines keep the
    // order of the list, with Zed before Clip, while the menus are sorted.
    const json::Value r = catalog::parity_report_for(list, {});
    EXPECT_EQ(json::dump_compact(r),
              R"({"implemented":2,"missing":["Zed > Nothing","Clip > Nope"],"per_menu":[)"
              R"({"implemented":1,"menu":"Clip","total":2},{"implemented":1,"menu":"Window","total":1},)"
              R"({"implemented":0,"menu":"Zed","total":1}],"percent":50.0,"total":4})");

    const json::Value done = catalog::parity_report_for("Clip > Rating > 1\r\n", {});
    EXPECT_EQ(json::dump_compact(done["missing"]), "[]");
    EXPECT_EQ(json::dump_compact(done["percent"]), "100.0");
    // An empty list has a total of 0 and reports 0.0 rather than a division by zero.
    EXPECT_EQ(json::dump_compact(catalog::parity_report_for("", {})["percent"]), "0.0");
    // 2 of 3 is 66.666..., one decimal.
    EXPECT_EQ(json::dump_compact(catalog::parity_report_for(
                  "Clip > Rating > 1\nClip > Rating > 2\nClip > x\n", {})["percent"]),
              "66.7");
}

TEST(Parity, Markdown) {
    const json::Value r = catalog::parity_report_for("Clip > Rating > 1\r\nClip > x\r\n", {});
    const std::string md = parity::markdown(r);
    // The first 18 characters are the title, a blank line and the first letter of the text that
    // follows.
    EXPECT_EQ(md.substr(0, 18), "# Parity report\n\nG");
    EXPECT_NE(md.find("\n\n**Menu items implemented by the engine: 1 / 2 (50.0%)**\n\n"
                      "| Menu | Implemented | Total |\n|---|---:|---:|\n| Clip | 1 | 2 |\n\n"
                      "## Not yet implemented\n\n- Clip > x\n"),
              std::string::npos)
        << md;
    // The last 11 characters are the final missing item with its line end, so nothing may be
    // written after the list.
    EXPECT_EQ(md.substr(md.size() - 11), "- Clip > x\n");

    const std::string none = parity::markdown(catalog::parity_report_for("Clip > Rating > 1\n", {}));
    // With nothing missing the heading and its blank line stay, and they end the text.
    EXPECT_EQ(none.substr(none.size() - 24), "## Not yet implemented\n\n");
    // Called without a report, `markdown` works on the embedded list, hence the total of 512.
    EXPECT_NE(parity::markdown().find(" / 512 ("), std::string::npos);
}

} // namespace
} // namespace velmora::engine
