/*
 * Drives command dispatch with a made-up table of commands and checks what each outcome leaves on
 * the engine. The handlers are small: some change the session and succeed, others change it and
 * then return an error or throw. Most tests build a fresh Engine, run a row of the table by its id
 * through dispatch, and then look at the session, revision, undo stack, journal and notices. The
 * capturing logger is shared by the whole program and is not emptied between tests, so log checks
 * compare counts taken before and after a call.
 */
#include "dispatch.h"
#include "fixtures.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/log.h>

#include <new>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;

// Counts what reaches the logger; installed once for this test program.
struct CapturingLogger final : log::Logger {
    // Grows for the life of the program, so an absolute size says nothing about a single test.
    std::vector<std::pair<log::Level, std::string>> records;
    // Accepts every level and target, so that no record is filtered out before it can be counted.
    bool enabled(log::Level, std::string_view) const override { return true; }
    void log(log::Level level, std::string_view, std::string_view message) override {
        // The message arrives as a view, so its text is copied to outlive the call.
        records.emplace_back(level, std::string(message));
    }
    void flush() override {}
};

// Declared ahead of its definition because error_records() below already needs it.
CapturingLogger& logger();

// Calling this also installs the logger if nothing has yet, since it goes through logger().
std::size_t error_records() {
    std::size_t n = 0;
    for (const auto& r : logger().records)
        n += r.first == log::Level::Error;
    return n;
}

// The first call creates the logger and hands it to the log library; later calls return the same
// object. It is never deleted, so the pointer held by the library stays valid until the program
// ends. Tests that count records call this before they run a command, or the records would go
// elsewhere.
CapturingLogger& logger() {
    static CapturingLogger* instance = [] {
        auto* l = new CapturingLogger;
        log::set_logger(l);
        return l;
    }();
    return *instance;
}

// Without a "name" parameter the session becomes "renamed", which lets a test tell that the
// handler ran with empty parameters.
CommandResult rename(Engine& e, const json::Value& params) {
    e.begin_change().name = params.value("name", "renamed");
    return json::Value{{"ok", true}};
}

CommandResult read_only(Engine&, const json::Value&) {
    return json::Value();
}

// Changes the session through begin_change(), but its row keeps the journal alone, so the change
// must not become an undo step.
CommandResult select(Engine& e, const json::Value&) {
    e.begin_change().edit.selection = {1, 2};
    return json::Value();
}

// Reports its failure by returning an error. Unlike the throwing handlers below, its notice is
// expected to survive while the session change is not.
CommandResult fail_after_change(Engine& e, const json::Value&) {
    e.begin_change().name = "half done";
    e.notice("kept");
    return err(EngineError::bad_params("test.fail", "nope"));
}

// Changes everything a panic must put back, then throws.
template <bool StdException> CommandResult throw_midway(Engine& e, const json::Value&) {
    e.begin_change().name = "half done";
    e.clipboard.length = 99;
    e.notice("lost");
    e.transport_requests.push_back({TransportRequestKind::Stop, 0});
    // The engine starts without a previous selection, so a value left here after the throw shows
    // up in the test.
    e.previous_selection = PreviousSelection{1, 2, {}};
    // The two forms differ in what can be reported: a std::exception gives its own text, "boom",
    // while an int carries none and comes out as "panic".
    if constexpr (StdException)
        throw std::runtime_error("boom");
    else
        throw 42;
}

// Half done when the system would not start a thread (a process limit).
CommandResult no_thread_midway(Engine& e, const json::Value&) {
    e.begin_change().name = "half done";
    // This error code supplies the system's wording, "Resource temporarily unavailable", that the
    // test expects in brackets at the end of the message.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Half done, everything a panic puts back changed, when an allocation fails.
CommandResult no_memory_midway(Engine& e, const json::Value&) {
    e.begin_change().name = "half done";
    e.clipboard.length = 99;
    e.notice("lost");
    // The expected message uses the system's words for being out of memory, not the text of the
    // exception's what().
    throw std::bad_alloc();
}

// Changes the zoom through session_mut() and not begin_change(), so the revision stays where it
// was and dirty is set by hand. The doubling comes before the parameter checks, so a failing call
// always has something to put back.
CommandResult zoom(Engine& e, const json::Value& params) {
    e.dirty = true;
    e.session_mut().edit.zoom.samples_per_px *= 2;
    // Only the presence of the key counts; its value is ignored.
    if (params.is_object() && params.contains("fail"))
        return err(EngineError::message("zoom failed"));
    if (params.is_object() && params.contains("throw"))
        throw std::logic_error("zoom threw");
    return json::Value();
}

// An availability rule gives the reason for refusing, or nothing when the command may run. This
// one does neither, to show that an exception in a rule is caught as well as one in a handler.
std::optional<std::string> throwing_rule(const Engine&) {
    throw std::out_of_range("rule broke");
}

// Its row keeps the journal only; were it undoable, undoing would itself add an undo step.
CommandResult undo(Engine& e, const json::Value&) {
    return json::Value(e.undo());
}

// Built once and shared by the tests. The rows for session.new and transport.stop have the same
// rule, handler and keeps, so their different treatment while recording comes from the id and not
// from the row's settings.
const std::vector<CommandSpec>& rows() {
    static const std::vector<CommandSpec> list = {
        {.id = "test.rename",
         .label = "Rename",
         .enabled = enabled::always,
         .handler = rename,
         .keeps = Keeps::undo_and_journal},
        {.id = "test.read",
         .label = "Read",
         .enabled = enabled::always,
         .handler = read_only,
         .keeps = Keeps::undo_and_journal},
        {.id = "test.select",
         .label = "Select",
         .enabled = enabled::always,
         .handler = select,
         .keeps = Keeps::journal},
        {.id = "test.fail",
         .label = "Fail",
         .enabled = enabled::always,
         .handler = fail_after_change,
         .keeps = Keeps::undo_and_journal},
        {.id = "test.throw",
         .label = "Throw",
         .enabled = enabled::always,
         .handler = throw_midway<true>,
         .keeps = Keeps::undo_and_journal},
        {.id = "test.throw_int",
         .label = "Throw",
         .enabled = enabled::always,
         .handler = throw_midway<false>,
         .keeps = Keeps::undo_and_journal},
        {.id = "test.no_thread",
         .label = "No Thread",
         .enabled = enabled::always,
         .handler = no_thread_midway,
         .keeps = Keeps::undo_and_journal},
        {.id = "test.no_memory",
         .label = "No Memory",
         .enabled = enabled::always,
         .handler = no_memory_midway,
         .keeps = Keeps::undo_and_journal},
        {.id = "test.selected",
         .label = "Selected",
         .enabled = enabled::has_selection,
         .handler = read_only,
         .keeps = Keeps::journal},
        {.id = "view.zoom_in",
         .label = "Zoom In",
         .enabled = enabled::always,
         .handler = zoom,
         .keeps = Keeps::view_only},
        {.id = "edit.undo",
         .label = "Undo",
         .enabled = enabled::can_undo,
         .handler = undo,
         .keeps = Keeps::journal},
        {.id = "test.bad_rule",
         .label = "Bad",
         .enabled = throwing_rule,
         .handler = read_only,
         .keeps = Keeps::journal},
        {.id = "session.new",
         .label = "New",
         .enabled = enabled::always,
         .handler = read_only,
         .keeps = Keeps::nothing},
        {.id = "transport.stop",
         .label = "Stop",
         .enabled = enabled::always,
         .handler = read_only,
         .keeps = Keeps::nothing},
    };
    return list;
}

// Parameters default to an empty object; a test that wants null has to pass json::Value() itself.
CommandResult run(Engine& e, std::string_view id, const json::Value& params = json::Value::object()) {
    return dispatch(e, rows(), id, params);
}

// A success gives "(ok)", so a command that wrongly succeeds fails the text comparison with a
// readable message instead of reading an error that is not there.
std::string error_text(const CommandResult& r) {
    return r.ok() ? "(ok)" : r.error().display();
}

// Pins the exact wording of each kind of error. bad_params_from puts the text of a model error
// after the usual prefix, while message and io pass their text through unchanged.
TEST(Execute, ErrorTexts) {
    struct Case {
        EngineError error;
        std::string text;
    } cases[] = {
        {EngineError::unknown_command("a.b"), "unknown command `a.b`"},
        {EngineError::not_available("a.b", "why"), "`a.b` is not available: why"},
        {EngineError::bad_params("a.b", "bad"), "bad parameters for `a.b`: bad"},
        {EngineError::bad_params_from("a.b", model::ValueError::invalid_tempo(2000)),
         "bad parameters for `a.b`: invalid tempo 2000"},
        {EngineError::message("as is"), "as is"},
        {EngineError::io("/x: denied"), "/x: denied"},
        {EngineError::unsupported("that"), "unsupported: that"},
        {EngineError::internal("a.b", "boom"), "internal error in `a.b`: boom"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.display(), c.text);
}

TEST(Execute, UnknownIdsAndTheRecordingGate) {
    Engine e{Session{}};
    EXPECT_EQ(error_text(run(e, "no.such")), "unknown command `no.such`");
    e.transport.recording = true;
    // The same text as before recording began: the id is looked up before the gate is applied.
    EXPECT_EQ(error_text(run(e, "no.such")), "unknown command `no.such`");
    EXPECT_EQ(error_text(run(e, "session.new")), "`session.new` is not available: stop recording first");
    EXPECT_TRUE(run(e, "transport.stop").ok());
}

// A row that names no handler is listed but not built; it is still subject
// to its availability rule, and records nothing.
TEST(Execute, RowsWithoutAHandlerAreNotBuiltYet) {
    // One row leaves the handler out and another sets it to nullptr; both must be treated alike.
    const std::vector<CommandSpec> later = {
        {.id = "test.later", .label = "Later", .enabled = enabled::always, .keeps = Keeps::undo_and_journal},
        {.id = "test.null",
         .label = "Null",
         .enabled = enabled::always,
         .handler = nullptr,
         .keeps = Keeps::nothing},
        {.id = "test.later_selected",
         .label = "Later",
         .enabled = enabled::has_selection,
         .keeps = Keeps::nothing},
    };
    Engine e{Session{}};
    EXPECT_EQ(error_text(dispatch(e, later, "test.later", J("{}"))),
              "unsupported: `test.later` is not built yet");
    EXPECT_EQ(error_text(dispatch(e, later, "test.null", J("{}"))),
              "unsupported: `test.null` is not built yet");
    // The rule is asked before the missing handler is noticed, so the refusal wins. Naming a track
    // in the next call satisfies the rule, and only then does the "not built yet" error appear.
    EXPECT_EQ(error_text(dispatch(e, later, "test.later_selected", J("{}"))),
              "`test.later_selected` is not available: nothing is selected");
    EXPECT_EQ(error_text(dispatch(e, later, "test.later_selected", J(R"({"track":1})"))),
              "unsupported: `test.later_selected` is not built yet");
    EXPECT_TRUE(e.journal.empty());
    EXPECT_TRUE(e.undo_stack.empty());
    // A new engine starts at revision 1, so this shows that nothing was changed.
    EXPECT_EQ(e.revision, 1u);
}

// With nothing selected, has_selection still lets a command run when its parameters name a target.
// The key alone decides: a null track or an empty list of tracks passes, while an unrelated key
// such as "other" does not.
TEST(Execute, AvailabilityAndExplicitTargets) {
    Engine e{Session{}};
    const std::string refused = "`test.selected` is not available: nothing is selected";
    struct Case {
        const char* params;
        bool runs;
    } cases[] = {
        {"{}", false},
        {"null", false},
        {R"({"other": 1})", false},
        {R"({"track": null})", true},
        {R"({"tracks": []})", true},
        {R"({"clip": 1})", true},
        {R"({"clips": 1})", true},
        {R"({"sources": 1})", true},
        {R"({"start": 1})", true},
        {R"({"end": 1})", true},
        {R"({"at": 1})", true},
    };
    for (const auto& c : cases) {
        auto r = run(e, "test.selected", J(c.params));
        EXPECT_EQ(r.ok(), c.runs) << c.params;
        if (!c.runs) {
            EXPECT_EQ(error_text(r), refused);
        }
    }
    EXPECT_EQ(error_text(run(e, "edit.undo")), "`edit.undo` is not available: nothing to undo");
}

// Parameters are an object or null; anything else is refused before the
// recording gate, the availability rule or the handler sees it. An unknown id
// is still reported as such.
TEST(Execute, ParametersOfAnotherKindAreRefusedFirst) {
    Engine e{Session{}};
    // Recording is on so that session.new would meet the gate; getting the parameter error instead
    // proves which check comes first.
    e.transport.recording = true;
    const auto revision = e.revision;
    struct Case {
        const char* id;
        const char* params;
        const char* text;
    } cases[] = {
        {"no.such", R"("x")", "unknown command `no.such`"},
        {"test.selected", R"(["track"])",
         "parameters of `test.selected` must be a JSON object, not an array"},
        {"session.new", "1.5", "parameters of `session.new` must be a JSON object, not a number"},
        {"test.rename", "false", "parameters of `test.rename` must be a JSON object, not a boolean"},
        {"test.rename", R"("name")", "parameters of `test.rename` must be a JSON object, not a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(dispatch(e, rows(), c.id, J(c.params))), c.text) << c.id << " " << c.params;
    EXPECT_EQ(e.revision, revision);
    EXPECT_TRUE(e.journal.empty());
    // Null is no parameters: the handler sees an empty object, and so does the journal.
    e.transport.recording = false;
    ASSERT_TRUE(run(e, "test.rename", json::Value()).ok());
    // The handler's fallback name, which shows that it found no "name" in the object it was given.
    EXPECT_EQ(e.session->name, "renamed");
    EXPECT_EQ(e.journal.back().params, "{}");
}

TEST(Execute, SuccessRecordsSelectionUndoAndJournal) {
    Engine e{Session{}};
    auto r = run(e, "test.rename", J(R"({"name": "Song", "z": [1, 2.5]})"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, J(R"({"ok": true})"));
    EXPECT_EQ(e.session->name, "Song");
    // One call of begin_change() takes the revision from 1 to 2.
    EXPECT_EQ(e.revision, 2u);
    ASSERT_EQ(e.undo_stack.size(), 1u);
    EXPECT_EQ(e.undo_stack[0].label, "Rename");
    // The undo step holds the session as it was before the command, still under its default name.
    EXPECT_EQ(e.undo_stack.state(0)->name, "Untitled");
    ASSERT_EQ(e.journal.size(), 1u);
    // The journal stores the parameters as compact JSON text, so the spaces of the input are gone.
    EXPECT_EQ(e.journal[0], (JournalEntry{"test.rename", R"({"name":"Song","z":[1,2.5]})"}));

    // Undo through execute leaves an entry on the journal but none on the undo stack.
    ASSERT_TRUE(run(e, "edit.undo").ok());
    EXPECT_TRUE(e.undo_stack.empty());
    EXPECT_EQ(e.redo_stack.size(), 1u);
    EXPECT_EQ(e.journal.back().id, "edit.undo");

    // An undoable command that changes nothing keeps the redo stack and is still journaled.
    ASSERT_TRUE(run(e, "test.read").ok());
    EXPECT_TRUE(e.undo_stack.empty());
    EXPECT_EQ(e.redo_stack.size(), 1u);
    EXPECT_EQ(e.journal.back().id, "test.read");

    ASSERT_TRUE(run(e, "test.select").ok());
    ASSERT_TRUE(e.previous_selection);
    // The selection from before the command, here the default one, and not the {1, 2} that the
    // handler set.
    EXPECT_EQ(*e.previous_selection, (PreviousSelection{0, 0, {}}));
    EXPECT_TRUE(e.undo_stack.empty()); // journaled only
}

TEST(Execute, FailureAfterAChangePutsTheSessionBack) {
    Engine e{Session{}};
    SessionRef before = e.session;
    auto r = run(e, "test.fail");
    EXPECT_EQ(error_text(r), "bad parameters for `test.fail`: nope");
    EXPECT_EQ(e.session, before);
    EXPECT_EQ(e.revision, 3u); // one for the change, one for putting it back
    EXPECT_FALSE(e.dirty);
    EXPECT_EQ(e.notices.size(), 1u); // what the handler did outside the session stays
    EXPECT_TRUE(e.journal.empty());
    EXPECT_TRUE(e.undo_stack.empty());
}

TEST(Execute, AnExceptionInAHandlerIsAnInternalErrorWithEverythingPutBack) {
    logger();
    struct Case {
        const char* id;
        const char* text;
    } cases[] = {
        {"test.throw", "internal error in `test.throw`: boom"},
        {"test.throw_int", "internal error in `test.throw_int`: panic"},
    };
    for (const auto& c : cases) {
        Engine e{Session{}};
        // The clipboard, notices and requests start with values other than the handler's, so
        // restoring them can be told apart from merely clearing them: the length must return from
        // 99 to 1, not to 0.
        e.clipboard.length = 1;
        e.notice("old");
        e.transport_requests.push_back({TransportRequestKind::Play, 0});
        SessionRef before = e.session;
        const auto errors = error_records();

        auto r = run(e, c.id);
        EXPECT_EQ(error_text(r), c.text);
        EXPECT_EQ(e.session, before);
        // One higher than at the start, although the session is the old one again. A returned
        // error ends at 3 instead.
        EXPECT_EQ(e.revision, 2u);
        EXPECT_FALSE(e.dirty);
        EXPECT_EQ(e.clipboard.length, 1);
        EXPECT_EQ(e.notices, std::deque<std::string>{"old"});
        EXPECT_EQ(e.transport_requests, (std::vector<TransportRequest>{{TransportRequestKind::Play, 0}}));
        EXPECT_FALSE(e.previous_selection);
        EXPECT_TRUE(e.journal.empty());

        // Stops the test if no record was added, as the next lines read the last one.
        ASSERT_EQ(error_records(), errors + 1);
        EXPECT_EQ(logger().records.back().first, log::Level::Error);
        // rfind with position 0 matches at the start only, so this checks the prefix.
        EXPECT_EQ(logger().records.back().second.rfind("panic: ", 0), 0u);

        // The engine goes on working; a rule that throws is reported the same way.
        EXPECT_EQ(error_text(run(e, "test.bad_rule")), "internal error in `test.bad_rule`: rule broke");
        // Still counted from the first baseline: one record for the handler and one for the rule.
        EXPECT_EQ(error_records(), errors + 2);
        EXPECT_TRUE(run(e, "test.rename").ok());
    }
}

// A thread the system would not start is no fault of the program: the
// command fails saying so, with everything put back and no error recorded.
TEST(Execute, AThreadThatCannotBeStartedIsNamedAsTheLimit) {
    logger();
    Engine e{Session{}};
    SessionRef before = e.session;
    const auto errors = error_records();
    EXPECT_EQ(error_text(run(e, "test.no_thread")),
              "`test.no_thread` could not start a thread: the limit of processes is reached (Resource "
              "temporarily unavailable)");
    EXPECT_EQ(e.session, before);
    EXPECT_TRUE(e.journal.empty());
    // Unlike the exceptions of the test above, this one must not be logged as a panic.
    EXPECT_EQ(error_records(), errors);
}

// Nor is an allocation the system refuses: the command fails in the
// system's words, with everything put back and no error recorded.
TEST(Execute, AFailedAllocationIsNamedInTheSystemsWords) {
    logger();
    Engine e{Session{}};
    e.clipboard.length = 1;
    SessionRef before = e.session;
    const auto errors = error_records();
    EXPECT_EQ(error_text(run(e, "test.no_memory")), "`test.no_memory`: Cannot allocate memory");
    EXPECT_EQ(e.session, before);
    EXPECT_EQ(e.clipboard.length, 1);
    // The handler's "lost" notice is taken back, as after a panic.
    EXPECT_TRUE(e.notices.empty());
    EXPECT_TRUE(e.journal.empty());
    EXPECT_TRUE(e.undo_stack.empty());
    EXPECT_EQ(error_records(), errors);
    EXPECT_TRUE(run(e, "test.rename").ok());
}

TEST(Execute, ViewOnlyRowsRestoreTheZoomOnFailureAndRecordNothing) {
    Engine e{Session{}};
    const double start = e.session->edit.zoom.samples_per_px;
    ASSERT_TRUE(run(e, "view.zoom_in").ok());
    EXPECT_EQ(e.session->edit.zoom.samples_per_px, start * 2);
    EXPECT_EQ(e.revision, 1u);
    EXPECT_TRUE(e.dirty);

    EXPECT_EQ(error_text(run(e, "view.zoom_in", J(R"({"fail": 1})"))), "zoom failed");
    // The handler had already doubled the zoom again, to four times the start. It must return to
    // twice the start, the value before this call, and not to the start itself.
    EXPECT_EQ(e.session->edit.zoom.samples_per_px, start * 2);
    EXPECT_EQ(error_text(run(e, "view.zoom_in", J(R"({"throw": 1})"))),
              "internal error in `view.zoom_in`: zoom threw");
    EXPECT_EQ(e.session->edit.zoom.samples_per_px, start * 2);

    EXPECT_TRUE(e.undo_stack.empty());
    EXPECT_TRUE(e.journal.empty());
    EXPECT_FALSE(e.previous_selection);
}

TEST(Execute, TheJournalKeepsTheNewestTenThousand) {
    Engine e{Session{}};
    // Runs one command more than the limit, with i from 0 to kJournalLimit inclusive. The entry
    // for i = 0 is therefore dropped and the oldest one left is i = 1.
    for (std::size_t i = 0; i <= kJournalLimit; ++i)
        ASSERT_TRUE(run(e, "test.read", json::Value{{"i", i}}).ok());
    ASSERT_EQ(e.journal.size(), kJournalLimit);
    EXPECT_EQ(e.journal.front().params, R"({"i":1})");
}

TEST(Execute, TheRealCatalogueAnswersThroughExecute) {
    // Calls execute() on the engine, so the ids are looked up in the program's own catalogue and
    // not in rows().
    Engine e{Session{}};
    EXPECT_EQ(error_text(e.execute("no.such", J("{}"))), "unknown command `no.such`");
    // A single row of the catalogue with its own availability rule.
    EXPECT_EQ(error_text(e.execute("clip.auto_rename", J("{}"))),
              "`clip.auto_rename` is not available: select a clip in the Clip List");
}

} // namespace
} // namespace velmora::engine
