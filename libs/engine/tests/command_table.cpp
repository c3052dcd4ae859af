/*
 * Drives tables of commands through a real Engine and checks what each command returns and leaves
 * behind. run_cases builds a new engine for each row, hands the row's setup text to run_setup,
 * then records the serialized session, revision, dirty flag and journal size before it runs the
 * row's command. The reply is compared first, then the probe's view, then those recorded values.
 * The recording has to follow the setup, because setup commands change the same values.
 */
#include "command_table.h"

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine::testing {

void run_setup(Engine& e, std::string_view script) {
    std::istringstream lines{std::string(script)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        // Splits at the first space only, so spaces inside the JSON stay with the parameters.
        // Without a space, find gives npos: substr(0, npos) keeps the whole line as the id, and
        // the parameters become an empty object.
        const auto space = line.find(' ');
        const std::string id = line.substr(0, space);
        const json::Value params =
            space == std::string::npos ? json::Value::object() : J(line.substr(space + 1));
        auto r = e.execute(id, params);
        ASSERT_TRUE(r.ok()) << line << ": " << r.error().display();
    }
}

void run_cases(const MakeSession& make, const Probe& probe, std::span<const CommandCase> cases,
               Success success) {
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(fmt::format("{} | {} {}", c.setup, c.id, c.params));
        Session start = make();
        if (c.prepare != nullptr)
            c.prepare(start);
        Engine e(std::move(start));
        run_setup(e, c.setup);
        const std::string before = e.session->to_json();
        const auto revision = e.revision;
        const bool dirty = e.dirty;
        const auto journaled = e.journal.size();
        auto r = e.execute(c.id, J(c.params));
        EXPECT_EQ(r ? json::dump_compact(*r) : r.error().display(), c.reply);
        if (c.state) {
            // A row whose shape doesn't fit the table's probe fails with its own message and the
            // probe isn't called; calling an empty std::function would throw instead.
            if (!probe)
                ADD_FAILURE() << "the case expects a state but the table has no probe";
            else if (probe.reads_field() != c.field.has_value())
                ADD_FAILURE() << (c.field ? "the case names a field but the probe reads none"
                                          : "the probe reads a field but the case names none");
            else
                EXPECT_EQ(probe(e, c.field.value_or("")), *c.state);
        }
        if (r) {
            if (success == Success::journaled) {
                EXPECT_EQ(e.revision, revision + 1);
                EXPECT_EQ(e.journal.size(), journaled + 1);
            }
        } else {
            EXPECT_EQ(e.session->to_json(), before) << "a refused command changed the session";
            EXPECT_EQ(e.dirty, dirty);
            EXPECT_EQ(e.journal.size(), journaled);
        }
    }
}

} // namespace velmora::engine::testing
