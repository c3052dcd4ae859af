// Every command of the catalogue, driven as a careless or hostile caller
// would: parameters of the wrong kind, and texts far too long to show.

#include "fixtures.h"
#include "plugin_home.h"

#include <velmora/engine/catalog.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;

// Three selected audio tracks, each with a clip under the edit selection, so
// that most commands find something to work on without parameters.
Session busy_session() {
    Session s = Session::named("Busy", 48000);
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    for (const char* name : {"Lead", "Bass", "Vox"}) {
        const Id track = *s.add_track(model::TrackKind::Audio, mono, name);
        testing::add_clip(s, track, 0, 48000);
        s.edit.selected_tracks.push_back(track);
    }
    s.edit.selection = {1000, 24000};
    return s;
}

// The process works in a folder of its own while a test runs, so that a
// command writing a file by a relative name writes there.
class ScratchFolder {
public:
    ScratchFolder()
        : folder_(fs::temp_directory_path() / ("velmora-every-command-" + std::to_string(::getpid()))),
          previous_(fs::current_path()) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::current_path(folder_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(folder_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

private:
    fs::path folder_;
    fs::path previous_;
};

std::string outcome_text(const CommandResult& r) {
    return r ? json::dump_compact(*r) : r.error().display();
}

TEST(EveryCommand, ParametersThatAreNoObjectAreRefusedBeforeAnythingRuns) {
    const ScratchFolder here;
    const Session start = busy_session();
    struct Shape {
        const char* params;
        const char* kind;
    };
    const Shape shapes[] = {
        {R"("Lead")", "a string"},      {"3", "a number"},  {"-2.5", "a number"},
        {R"([1, "Lead"])", "an array"}, {"[]", "an array"}, {"true", "a boolean"},
    };
    for (const CommandSpec& row : catalog::all()) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(fmt::format("{} {}", row.id, shape.params));
            Engine e{Session(start)};
            const std::string before = e.session->to_json();
            const auto revision = e.revision;
            const auto r = e.execute(row.id, J(shape.params));
            EXPECT_EQ(outcome_text(r),
                      fmt::format("parameters of `{}` must be a JSON object, not {}", row.id, shape.kind));
            EXPECT_EQ(e.session->to_json(), before);
            EXPECT_EQ(e.revision, revision);
            EXPECT_FALSE(e.dirty);
            EXPECT_TRUE(e.journal.empty());
            EXPECT_TRUE(e.undo_stack.empty());
        }
    }
}

// Null stands for no parameters: every command answers and changes exactly
// what it does for the empty object.
TEST(EveryCommand, NullParametersAreTheEmptyObject) {
    const ScratchFolder here;
    const Session start = busy_session();
    for (const CommandSpec& row : catalog::all()) {
        SCOPED_TRACE(row.id);
        Engine with_null{Session(start)};
        Engine with_empty{Session(start)};
        const auto a = with_null.execute(row.id, json::Value());
        const auto b = with_empty.execute(row.id, json::Value::object());
        EXPECT_EQ(outcome_text(a), outcome_text(b));
        EXPECT_EQ(with_null.session->to_json(), with_empty.session->to_json());
        EXPECT_EQ(with_null.journal.size(), with_empty.journal.size());
        EXPECT_EQ(with_null.undo_stack.size(), with_empty.undo_stack.size());
    }
}

} // namespace
} // namespace velmora::engine
