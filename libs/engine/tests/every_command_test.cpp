// Every command of the catalogue, driven as a careless or hostile caller
// would: parameters of the wrong kind, and texts far too long to show.

#include "fixtures.h"
#include "plugin_home.h"

#include <velmora/engine/catalog.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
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

// The keys a command's parameter summary lists as its own: a word that opens
// an entry of the summary's outer braces (after `{` or `,`). Words of the
// prose and of the values (`focus?: commands|clips`) are no keys.
std::set<std::string> entry_keys(std::string_view summary) {
    std::set<std::string> keys;
    int depth = 0;
    char before = 0;
    for (std::size_t i = 0; i < summary.size();) {
        const char c = summary[i];
        const auto word = [&](std::size_t k) {
            const char w = summary[k];
            return (w >= 'a' && w <= 'z') || (w >= '0' && w <= '9') || w == '_';
        };
        if ((c >= 'a' && c <= 'z') || c == '_') {
            std::size_t end = i;
            while (end < summary.size() && word(end))
                ++end;
            if (depth == 1 && (before == '{' || before == ','))
                keys.emplace(summary.substr(i, end - i));
            before = 'a';
            i = end;
            continue;
        }
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        if (c != ' ')
            before = c;
        ++i;
    }
    return keys;
}

// The audio tracks Lead (1) and Bass (2) with clips 4 and 5 and the MIDI track
// Keys (3) with the MIDI clip 6, all selected, the clips too, under an edit
// selection that covers them: a target read as absent would reach them all.
// The group Drums holds Bass.
Session selected_everything() {
    Session s = Session::named("Targets", 48000);
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    const Id lead = *s.add_track(model::TrackKind::Audio, mono, "Lead");
    const Id bass = *s.add_track(model::TrackKind::Audio, mono, "Bass");
    const Id keys = *s.add_track(model::TrackKind::Midi, mono, "Keys");
    s.edit.selected_tracks = {lead, bass, keys};
    s.edit.selected_clips = {testing::add_clip(s, lead, 0, 48000), testing::add_clip(s, bass, 24000, 48000)};
    model::Clip midi;
    midi.id = *s.allocate_id();
    midi.name = "Keys";
    midi.length = 96000;
    model::Sequence notes;
    for (std::uint8_t pitch : {60, 64}) {
        model::Note n;
        n.length = 480;
        n.pitch = pitch;
        n.velocity = 100;
        notes.notes.push_back(n);
    }
    midi.content = model::MidiContent{std::move(notes)};
    s.find_track(keys)->playlists[0].clips.push_back(midi);
    s.edit.selected_clips.push_back(midi.id);
    s.edit.selection = {1000, 60000};
    model::Group drums; // 7, for the commands that change a group
    drums.id = *s.allocate_id();
    drums.name = "Drums";
    drums.letter = "a";
    drums.members = {bass};
    s.groups.push_back(std::move(drums));
    return s;
}

// Every file and folder beneath the working folder.
std::set<std::string> files_here() {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(fs::current_path()))
        names.insert(entry.path().string());
    return names;
}

// Every command that lists `tracks`, `track`, `clips` or `clip`, given one of
// them with a value of another type or naming nothing the session holds: a
// refusal that names the key, and the session, its undo history and the
// working folder as they were.
TEST(EveryCommand, TargetsOfAnotherTypeAreRefusedNotWidened) {
    const ScratchFolder here;
    const Session start = selected_everything();
    {
        Engine other{Session(start)};
        ASSERT_TRUE(other.execute("session.save_as", J(R"({"path": "in.vmra"})")).ok());
    }
    struct Wrong {
        const char* value;
        std::string message;
    };
    const std::string tracks = "`tracks` must be an array of track ids or names";
    const std::string track = "`track` must be a track id or name";
    const std::string clips = "`clips` must be an array of clip ids";
    const std::string clip = "`clip` must be a clip id";
    const std::map<std::string, std::vector<Wrong>> wrong = {
        {"tracks",
         {{R"("Lead")", tracks},
          {"2", tracks},
          {"true", tracks},
          {R"({"Lead": 1})", tracks},
          {"[9999]", "unknown track 9999"}}},
        {"track",
         {{R"("Nope")", "no track named `Nope`"},
          {"9999", "no track with id 9999"},
          {"1.0", track},
          {"true", track},
          {R"({"id": 1})", track},
          {"[1]", track}}},
        {"clips",
         {{R"("4")", clips},
          {"4", clips},
          {"true", clips},
          {R"({"a": 1})", clips},
          {"[4, 9999]", "unknown clip 9999"}}},
        {"clip", {{R"("4")", clip}, {"4.0", clip}, {"true", clip}, {R"({"a": 1})", clip}, {"[4]", clip}}},
    };
    // What commands need besides the target to get as far as reading it.
    const std::map<std::string_view, const char*> needs = {
        {"clip.place_source", R"({"source": 1})"},
        {"clip.rename", R"({"name": "x"})"},
        {"event.retrospective_record", R"({"notes": [{"pitch": 60, "start_ticks": 0}]})"},
        {"file.export_clip_groups", R"({"path": "out.vmgrp"})"},
        {"file.export_clips", R"({"dir": "out"})"},
        {"file.export_midi", R"({"path": "out.mid"})"},
        {"file.export_selected_tracks_as_session", R"({"path": "out.vmra"})"},
        {"file.import_audio", R"({"path": "in.wav"})"},
        {"file.import_clip_groups", R"({"path": "in.vmgrp"})"},
        {"file.import_session_data", R"({"path": "in.vmra"})"},
        {"mix.insert", R"({"plugin": "gain"})"},
        {"mix.instrument", R"({"plugin": "drum_synth"})"},
        {"mix.instrument_param", R"({"param": "level", "value": 0})"},
        {"mix.sampler_load", R"({"path": "in.wav"})"},
        {"mix.send", R"({"bus": "FX"})"},
        {"offline.process", R"({"process": "signal_generator"})"},
        {"track.group_modify", R"({"group": "Drums"})"},
        {"track.load_preset", R"({"path": "in.json"})"},
        {"track.move_to_folder", R"({"folder": "Lead"})"},
        {"track.save_preset", R"({"path": "out.json"})"},
        {"video.offset", R"({"at": 0})"},
    };
    // Commands that read the key themselves and refuse in their own words: a
    // value of another type, and an id that names nothing.
    struct Words {
        const char* type;
        const char* unknown;
    };
    const Words clip_id = {"`clip` id required", nullptr};
    const std::map<std::pair<std::string_view, std::string_view>, Words> own_words = {
        {{"clip.auto_rename", "clips"}, {"`clips` must be an array of ids", "no clip with id 9999"}},
        {{"clip.clear", "clips"}, {"`clips` must be an array of ids", "no clip with id 9999"}},
        {{"clip.inspect", "clip"}, clip_id},
        {{"edit.fades_create", "clip"}, {"clip must be an id", nullptr}},
        {{"edit.trim_clip", "clip"}, clip_id},
        // Members that are no names are passed over, as the file's tracks are read.
        {{"file.import_session_data", "tracks"},
         {"`tracks` must be an array of track names", "nothing to import"}},
        {{"midi.note_add", "clip"}, clip_id},
        {{"midi.note_delete", "clip"}, clip_id},
        {{"midi.note_edit", "clip"}, clip_id},
        {{"midi.notes", "clip"}, clip_id},
        {{"midi.notes_move", "clip"}, clip_id},
    };
    std::size_t commands = 0;
    for (const CommandSpec& row : catalog::all()) {
        bool counted = false;
        for (const std::string& key : entry_keys(row.params)) {
            const auto cases = wrong.find(key);
            if (cases == wrong.end())
                continue;
            commands += counted ? 0 : 1;
            counted = true;
            const auto need = needs.find(row.id);
            const auto own = own_words.find({row.id, key});
            for (const Wrong& w : cases->second) {
                json::Value params = need == needs.end() ? json::Value::object() : J(need->second);
                params[key] = J(w.value);
                SCOPED_TRACE(fmt::format("{} {}", row.id, json::dump_compact(params)));
                Engine e{Session(start)};
                const std::string before = e.session->to_json();
                const auto revision = e.revision;
                const std::set<std::string> files = files_here();
                const auto r = e.execute(row.id, params);
                // Commands that share a handler may report under its id.
                ASSERT_FALSE(r.ok()) << outcome_text(r);
                EXPECT_EQ(r.error().kind, EngineError::Kind::BadParams);
                const bool of_type = w.message.front() == '`';
                const char* words = own == own_words.end() ? nullptr
                                    : of_type              ? own->second.type
                                                           : own->second.unknown;
                EXPECT_EQ(r.error().text, words == nullptr ? w.message : words);
                EXPECT_EQ(e.session->to_json(), before);
                EXPECT_EQ(e.revision, revision);
                EXPECT_FALSE(e.dirty);
                EXPECT_TRUE(e.undo_stack.empty());
                EXPECT_TRUE(e.journal.empty());
                EXPECT_EQ(files_here(), files);
            }
        }
    }
    // The catalogue lists these keys for some two hundred commands.
    EXPECT_GT(commands, 200U);
}

} // namespace
} // namespace velmora::engine
