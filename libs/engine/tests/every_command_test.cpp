// Every command of the catalogue, driven as a careless or hostile caller
// would: parameters of the wrong kind, and texts far too long to show.

#include "fixtures.h"
#include "plugin_home.h"

#include <velmora/engine/catalog.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

// 100,000 characters holding every kind of control character: C0 (escape
// sequences, bell, line breaks), DEL and C1 (U+009B, the one-byte CSI). As a
// path it is one name, far too long for the file system.
std::string hostile_text() {
    const std::string unit = "take\x1b[31m\x07\n\t\r\x7f\xc2\x9b\x01 \xe2\x80\xa6";
    std::string text;
    while (text.size() < 100000)
        text += unit;
    return text;
}

// Where a control character stands raw in `text`, or npos: C0, DEL and C1
// in a message; C0 alone in a reply, whose JSON escapes those, while DEL and
// C1 of a value the session keeps are JSON as they are.
std::size_t raw_control_at(std::string_view text, bool reply) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20)
            return i;
        if (reply)
            continue;
        if (c == 0x7f)
            return i;
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) < 0xa0)
            return i;
    }
    return std::string_view::npos;
}

// Keys that most commands read, whether or not their summary names them.
const std::set<std::string> kCommonKeys = {"track",  "tracks", "clip",  "clips", "name",   "path",   "start",
                                           "end",    "at",     "value", "mode",  "plugin", "params", "kind",
                                           "format", "id",     "param", "slot",  "text",   "group"};

// The keys a command's parameter summary names; a word of the summary's prose
// taken for a key only costs a run that reads nothing.
std::set<std::string> keys_named(const CommandSpec& row) {
    std::set<std::string> keys;
    const std::string_view summary = row.params;
    for (std::size_t i = 0; i < summary.size();) {
        const auto word = [&](std::size_t k) {
            const char c = summary[k];
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        };
        if (!word(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < summary.size() && word(end))
            ++end;
        if (summary[i] < '0' || summary[i] > '9')
            keys.emplace(summary.substr(i, end - i));
        i = end;
    }
    return keys;
}

constexpr std::size_t kMessageLimit = 2048;

// Whatever a command does with a huge text, its answer stays short and shows
// no control character raw: an error cuts and escapes the text it repeats, a
// reply repeats no more of it than a shown name.
TEST(EveryCommand, HugeTextsInAnyKeyGiveShortEscapedAnswers) {
    const ScratchFolder here;
    const Session start = busy_session();
    const std::string huge = hostile_text();
    // The text as a value, in an array and as an object's key and value.
    const auto shapes = [](const std::string& text) {
        return std::array<json::Value, 3>{json::Value(text), json::Value::array({text}),
                                          json::Value{{text, text}}};
    };
    const auto hostile = shapes(huge);
    const auto plain = shapes("x");
    for (const CommandSpec& row : catalog::all()) {
        const std::set<std::string> named = keys_named(row);
        std::set<std::string> keys = kCommonKeys;
        keys.insert(named.begin(), named.end());
        for (const std::string& key : keys) {
            // A list or an object where the summary names the key; the text
            // alone under the keys of other commands.
            const std::size_t shapes_tried = named.count(key) != 0 ? hostile.size() : 1;
            for (std::size_t shape = 0; shape < shapes_tried; ++shape) {
                SCOPED_TRACE(fmt::format("{} {} (shape {})", row.id, key, shape));
                Engine e{Session(start)};
                const auto r = e.execute(row.id, json::Value{{key, hostile[shape]}});
                const std::string text = outcome_text(r);
                std::size_t limit = kMessageLimit;
                if (r && text.size() >= kMessageLimit) {
                    // A listing or report is long whatever it is given: it may
                    // grow by a shown name, not by the text.
                    Engine with_plain{Session(start)};
                    limit +=
                        outcome_text(with_plain.execute(row.id, json::Value{{key, plain[shape]}})).size();
                }
                EXPECT_LT(text.size(), limit) << text.substr(0, 300);
                const std::size_t raw = raw_control_at(text, r.ok());
                EXPECT_EQ(raw, std::string_view::npos) << text.substr(
                    raw == std::string_view::npos ? 0 : raw - std::min<std::size_t>(raw, 60), 120);
            }
        }
    }
}

} // namespace
} // namespace velmora::engine
