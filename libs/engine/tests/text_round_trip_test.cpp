// Names, key texts and comments that commands store, longer than a session
// keeps when it is read: what is saved and read back is the session that was
// saved.

#include "fixtures.h"
#include "render_support.h"

#include <velmora/engine/engine.h>
#include <velmora/engine/session_io.h>
#include <velmora/model/text.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using model::text::kCommentChars;
using model::text::kNameChars;

// Characters of one to four bytes, so that a cut by bytes would show.
const std::string& long_text() {
    static const std::string text = [] {
        std::string t = "x";
        for (int i = 0; i < 2500; ++i)
            t += "a\u00e9\u20ac\U0001D11E";
        return t;
    }();
    return text;
}

std::string first_chars(std::size_t chars) {
    std::string t = long_text();
    model::text::truncate_chars(t, chars);
    return t;
}

json::Value run(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    EXPECT_TRUE(r.ok()) << id << ": " << (r.ok() ? "" : r.error().display());
    return r.ok() ? *r : json::Value();
}

// The inspection without the engine's history, which no file holds.
json::Value inspected(Engine& e) {
    json::Value v = run(e, "session.inspect", testing::J(R"({"detail":"full"})"));
    v.erase("undo");
    v.erase("redo");
    return v;
}

struct Fixture {
    Session session = Session::named("Texts", 48000);
    Id track = 0;
    Id clip = 0;
    Id source = 0;

    Fixture() {
        const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
        track = *session.add_track(model::TrackKind::Audio, mono, "Kick");
        source = *io::add_source_audio(session, "Kick", {std::vector<float>(4800, 0.25f)}, 48000,
                                       std::nullopt, model::FileFormat::Wav);
        model::Clip c;
        c.id = *session.allocate_id();
        c.name = "Kick";
        c.length = 4800;
        c.content = model::AudioContent{source, 0};
        clip = c.id;
        session.find_track(track)->playlists[0].clips.push_back(std::move(c));
        (void)session.add_marker("Intro", model::MarkerKind::Marker, 0, 0);
        (void)session.find_or_add_bus("Verb", model::ChannelFormat(model::ChannelFormat::Kind::Stereo));
    }
};

TEST(StoredTexts, ASessionReadBackEqualsTheOneSaved) {
    const std::string& text = long_text();
    const std::string comments = text + text;
    const Fixture f;
    // A new track of the long name, with the fixture's audio on it, selected.
    auto long_track = [&](Engine& e) {
        const Id id = run(e, "track.new", json::Value{{"name", text}})["tracks"][0].get<Id>();
        run(e, "clip.place_source", json::Value{{"source", f.source}, {"track", id}, {"at", 0}});
        run(e, "edit.select", json::Value{{"tracks", {id}}, {"start", 0}, {"end", 4800}});
    };
    struct Row {
        const char* command;
        json::Value params;
        std::size_t kept = kNameChars; // the characters of the text the session keeps
        std::function<void(Engine&)> before = [](Engine&) {};
    };
    const Row rows[] = {
        {"clip.rename", {{"clip", f.clip}, {"name", text}}},
        {"clip.capture", {{"clip", f.clip}, {"name", text}}},
        {"markers.add", {{"name", text}}},
        {"markers.edit", {{"number", 1}, {"rename", text}}},
        {"markers.edit", {{"number", 1}, {"comments", comments}}, kCommentChars},
        {"event.add_key_change", {{"key", text}, {"at", 0}}},
        {"track.new", {{"name", text}}},
        {"track.comments", {{"track", f.track}, {"comments", comments}}, kCommentChars},
        {"track.playlist_new", {{"track", f.track}, {"name", text}}},
        {"track.playlist_duplicate", {{"track", f.track}, {"name", text}}},
        {"track.move_to_new_folder", {{"tracks", {f.track}}, {"name", text}}},
        {"track.group", {{"tracks", {f.track}}, {"name", text}}},
        {"track.group_modify",
         {{"group", "G"}, {"name", text}},
         kNameChars,
         [&](Engine& e) {
             run(e, "track.group", json::Value{{"tracks", {f.track}}, {"name", "G"}});
         }},
        {"mix.new_bus", {{"name", text}}},
        {"track.output", {{"tracks", {f.track}}, {"output", text}}}, // a new bus
        {"setup.io", {{"action", "create_bus"}, {"name", text}}},
        {"setup.io", {{"action", "rename_bus"}, {"name", "Verb"}, {"new_name", text}}},
        {"setup.io", {{"action", "create_output"}, {"name", text}}},
        {"setup.io", {{"action", "rename_output"}, {"name", "Out 1-2"}, {"new_name", text}}},
        // Names made from a name already as long as a session keeps: a new
        // playlist after its track, a processed clip and its audio, a
        // committed track.
        {"edit.copy_to_new_playlist", json::Value::object(), kNameChars, long_track},
        {"offline.process",
         {{"process", "reverse"}, {"clips", {f.clip}}},
         kNameChars,
         [&](Engine& e) {
             run(e, "clip.rename", json::Value{{"clip", f.clip}, {"name", text}});
         }},
        {"track.commit", json::Value::object(), kNameChars, long_track},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} {}", row.command, json::dump_compact(row.params).substr(0, 60)));
        testing::Scratch dir;
        Engine e(f.session);
        row.before(e);
        run(e, row.command, row.params);
        if (HasFailure())
            return;
        run(e, "session.save_as", json::Value{{"path", (dir / "texts.vmra").string()}});
        const json::Value saved = inspected(e);
        const std::string saved_text = e.session->to_json();
        // The row stored the text as long as it is kept, and no longer.
        EXPECT_TRUE(saved_text.find(first_chars(row.kept)) != std::string::npos);
        EXPECT_TRUE(saved_text.find(first_chars(row.kept + 1)) == std::string::npos);

        Engine back{Session{}};
        run(back, "session.open", json::Value{{"path", (dir / "texts.vmra").string()}});
        // Compared whole, without printing texts of thousands of characters.
        EXPECT_TRUE(inspected(back) == saved);
        EXPECT_TRUE(back.session->to_json() == saved_text);
    }
}

} // namespace
} // namespace velmora::engine
