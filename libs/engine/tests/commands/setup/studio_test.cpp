// The studio's setup dialogs that only store settings: click, peripherals,
// playback engine, disk folders, I/O, keyboard shortcuts and transcription.

#include "commands/setup/setup_cases.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/values.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;
using namespace testing::setup_cases;

// Checks the studio's setup commands through their JSON replies, and the session itself where a
// reply does not tell enough. Tables run rows on fresh sessions prepared by a function such as
// this one or `routed`; the expected texts contain the ids those functions produce, so the order
// of their add calls matters. Here Bass, Seq and Vox become tracks 1, 2 and 3, with the MIDI track
// in the middle. Tests that read without editing, or that need several commands in a row, build
// their own engine. Those also check the revision, journal or undo stack.
void midi_and_audio_tracks(Session& s) {
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    (void)s.add_track(model::TrackKind::Audio, mono, "Bass");
    (void)s.add_track(model::TrackKind::Midi, mono, "Seq");
    (void)s.add_track(model::TrackKind::Audio, mono, "Vox");
}

// Out-of-range numbers meet three fates here: click settings clamp them or ignore them, the
// hardware dialog refuses them.
TEST(SetupClickPeripheralsEngineDisk, StoredAndReadBack) {
    // Also the expected reply when click parameters are ignored: 2.5 or -1 bars and a volume sent
    // as a string leave these values standing.
    const std::string click_defaults =
        R"({"accent_note":84.0,"accent_velocity":127.0,"countoff":false,"countoff_bars":2,"normal_note":72.0,)"
        R"("normal_velocity":100.0,"only_during_record":false,"volume_db":-6.0})";
    // Both ends are allowed, so 8192 passes while 15 and 8193 fail. A float such as 256.0 fails
    // too. The row with a bad buffer size and a bad device expects this text, because the buffer
    // size is checked first.
    const std::string buf =
        "bad parameters for `setup.hardware`: `buffer_size` must be a number in 16..=8192 or null";
    // `buffer` and `device` are pasted in as JSON text, so a caller passes `null` bare and a
    // device name with its quotes.
    auto engine_reply = [](const char* buffer, const char* device, bool dc) {
        return fmt::format(
            R"({{"applied":false,"bit_depth":"Int24","buffer_size":{},"delay_compensation":{},)"
            R"("device":{},"sample_rate":48000}})",
            buffer, dc, device);
    };
    // Click limits show in the replies: volume 40 becomes 12, velocity 0 becomes 1, and bars 0 and
    // 99 become 1 and 16. Peripheral names lose blanks and signs, and a name with nothing left is
    // dropped; strings become flags, cut to 200 characters, numbers become values, and `false`
    // removes an entry. `setup.hardware` and `setup.playback_engine` share their settings, but
    // delay compensation is changed by the second alone. A track without a folder of its own shows
    // the root.
    run_cases({
        {nothing, "", "setup.click_countoff", "{}", click_defaults},
        {nothing, "", "setup.click_countoff",
         R"({"volume_db":40,"accent_velocity":0,"normal_note":60.5,"countoff":true,"countoff_bars":0,)"
         R"("only_during_record":true})",
         R"({"accent_note":84.0,"accent_velocity":1.0,"countoff":true,"countoff_bars":1,"normal_note":60.5,)"
         R"("normal_velocity":100.0,"only_during_record":true,"volume_db":12.0})"},
        {nothing, "", "setup.click_countoff", R"({"countoff_bars":99})",
         R"({"accent_note":84.0,"accent_velocity":127.0,"countoff":false,"countoff_bars":16,"normal_note":72.0,)"
         R"("normal_velocity":100.0,"only_during_record":false,"volume_db":-6.0})"},
        {nothing, "", "setup.click_countoff", R"({"countoff_bars":2.5,"volume_db":"3"})", click_defaults},
        {nothing, "", "setup.click_countoff", R"({"countoff_bars":-1})", click_defaults},

        {nothing, "", "setup.peripherals",
         R"({"settings":{"Motor Fader#1":3,"  #!":true,"Sync":"  MTC ","x":null}})",
         R"({"flags":["peripherals.Sync=MTC"],"values":{"MotorFader1":3.0}})"},
        {nothing, "setup.peripherals {\"settings\":{\"a\":3.0,\"b\":true}}", "setup.peripherals",
         R"({"settings":{"b":false,"c":3}})", R"({"flags":[],"values":{"a":3.0,"c":3.0}})"},
        {nothing, "", "setup.peripherals",
         fmt::format(R"({{"settings":{{"t":"{}"}}}})", std::string(300, 'x')).c_str(),
         fmt::format(R"({{"flags":["peripherals.t={}"],"values":{{}}}})", std::string(200, 'x'))},

        {nothing, "", "setup.hardware", R"({"buffer_size":8192,"device":"Card"})",
         engine_reply("8192", R"("Card")", true)},
        {nothing, "setup.hardware {\"buffer_size\":256,\"device\":\"Card\"}", "setup.hardware",
         R"({"buffer_size":null,"delay_compensation":false})", engine_reply("null", R"("Card")", true)},
        {nothing, "setup.hardware {\"device\":\"Card\"}", "setup.playback_engine",
         R"({"device":null,"delay_compensation":false})", engine_reply("null", "null", false)},
        {nothing, "", "setup.hardware", R"({"buffer_size":15})", buf},
        {nothing, "", "setup.hardware", R"({"buffer_size":8193})", buf},
        {nothing, "", "setup.hardware", R"({"buffer_size":256.0})", buf},
        {nothing, "", "setup.hardware", R"({"buffer_size":"256","device":5})", buf},
        {nothing, "", "setup.playback_engine", R"({"device":5,"delay_compensation":false})",
         "bad parameters for `setup.playback_engine`: `device` must be a string or null"},

        {midi_and_audio_tracks, "", "setup.disk_allocation", R"({"path":"/rec"})",
         R"({"root":"/rec","tracks":[{"name":"Bass","path":"/rec","track":1},{"name":"Vox","path":"/rec","track":3}]})"},
        {midi_and_audio_tracks, "setup.disk_allocation {\"path\":\"/rec\"}", "setup.disk_allocation",
         R"({"track":"Vox","path":"/fast"})",
         R"({"root":"/rec","tracks":[{"name":"Bass","path":"/rec","track":1},{"name":"Vox","path":"/fast","track":3}]})"},
        {midi_and_audio_tracks, "", "setup.disk_allocation", R"({"track":"Seq","path":"/midi"})",
         R"({"root":"Audio Files","tracks":[{"name":"Bass","path":"Audio Files","track":1},)"
         R"({"name":"Vox","path":"Audio Files","track":3}]})"},
        {midi_and_audio_tracks, "", "setup.disk_allocation", R"({"track":9,"path":"/x"})",
         "bad parameters for `setup.disk_allocation`: no track with id 9"},
    });
    // The MIDI track's folder is kept although not listed.
    Session s;
    midi_and_audio_tracks(s);
    Engine e(std::move(s));
    ASSERT_TRUE(e.execute("setup.disk_allocation", J(R"({"track":"Seq","path":"/midi"})")).ok());
    // The flag carries the track's id, 2 for Seq, although the command named the track.
    EXPECT_TRUE(e.session->edit.has_flag("disk.track.2=/midi"));
}

// Two busses, the default output, and tracks routed to them: Bass sends to
// and outputs to "Verb"; Vox outputs to "Out 1-2"; Pad outputs to "out 1-2".
void routed(Session& s) {
    const model::ChannelFormat stereo(model::ChannelFormat::Kind::Stereo);
    // Busses and tracks draw ids from one sequence: Verb 1, Bus 1 2, then Bass, Vox and Pad 3 to
    // 5. The table below expects 6 for the next bus, so another add here changes that number.
    const Id verb = *s.find_or_add_bus("Verb", stereo);
    (void)s.find_or_add_bus("Bus 1", stereo);
    const Id bass = *s.add_track(model::TrackKind::Audio, stereo, "Bass");
    const Id vox = *s.add_track(model::TrackKind::Audio, stereo, "Vox");
    const Id pad = *s.add_track(model::TrackKind::Audio, stereo, "Pad");
    // The reference is taken after the last `add_track`, so no track is added while it is held.
    auto& m = s.find_track(bass)->mixer;
    m.output = model::Route::bus(verb);
    model::SendSlot send;
    send.target = model::Route::bus(verb);
    // The third slot, the one `routes` prints. The slots before it stay empty.
    m.sends[2] = send;
    s.find_track(vox)->mixer.output = model::Route::hardware("Out 1-2");
    // Differs from Vox's port in case alone, to tell exact matching of routes from the looser
    // matching of names in commands.
    s.find_track(pad)->mixer.output = model::Route::hardware("out 1-2");
}

// Both arguments are the inside of a JSON array: items joined by commas, or an empty string for an
// empty list.
std::string listing(const char* busses, const char* outputs) {
    return fmt::format(R"({{"busses":[{}],"outputs":[{}]}})", busses, outputs);
}

// The id depends on `routed` adding Verb before Bus 1.
constexpr const char* kVerb = R"({"format":"Stereo","id":1,"name":"Verb"})";

constexpr const char* kBus1 = R"({"format":"Stereo","id":2,"name":"Bus 1"})";

constexpr const char* kOut = R"({"first_channel":0,"format":"Stereo","name":"Out 1-2"})";

// Listing is tested in a loop of its own because `run_cases` expects a success to advance the
// revision, which a listing must not do.
TEST(SetupIo, BussesAndOutputs) {
    const std::string e = "bad parameters for `setup.io`: ";
    const std::string both = fmt::format("{},{}", kVerb, kBus1);
    // Listing changes nothing, not even the revision.
    for (const char* params : {"{}", "null", R"({"action":7,"name":"x"})", R"({"action":"list","name":5})"}) {
        // Missing parameters, an action that is no string and the explicit `list` lead to the same
        // listing. A stray or mistyped `name` does no harm.
        Session s;
        routed(s);
        Engine eng(std::move(s));
        auto r = eng.execute("setup.io", J(params));
        ASSERT_TRUE(r.ok()) << params;
        EXPECT_EQ(json::dump_compact(*r), listing(both.c_str(), kOut)) << params;
        EXPECT_EQ(eng.revision, 1u);
        EXPECT_FALSE(eng.dirty);
    }
    // The name is checked before the action: `List` without a name reports the name, with one it
    // reports the action, whose case matters. Bus and output names match in any case, so renaming
    // `Bus 1` to `bus 1` collides with itself. A new bus or output is stereo unless told
    // otherwise. The first channel is rounded and clamped to 0..1023: 2.5 gives 3, -4 gives 0 and
    // 5000 gives 1023, while the string `2` counts as absent and gives 0.
    run_cases({
        {routed, "", "setup.io", R"({"action":"List","name":"x"})", e + "unknown action `List`"},
        {routed, "", "setup.io", R"({"action":"List"})", e + "`name` required"},
        {routed, "", "setup.io", R"({"action":"create_bus","name":"  Drums  ","format":"5.1"})",
         listing(fmt::format(R"({},{{"format":"Surround51","id":6,"name":"Drums"}})", both).c_str(), kOut)},
        {routed, "", "setup.io", R"({"action":"create_bus","name":"VERB"})", e + "a bus named `VERB` exists"},
        {routed, "", "setup.io", R"({"action":"create_bus","name":"X","format":"5.1.3"})",
         e + "unknown format `5.1.3`"},
        {routed, "", "setup.io", R"({"action":"rename_bus","name":"Bus 1","new_name":"bus 1"})",
         e + "a bus named `bus 1` exists"},
        {routed, "", "setup.io", R"({"action":"rename_bus","name":"Bus 1","new_name":" "})",
         e + "`new_name` required"},
        {routed, "", "setup.io", R"({"action":"rename_bus","name":"nope","new_name":"Y"})",
         e + "no bus `nope`"},
        {routed, "", "setup.io", R"({"action":"rename_bus","name":"bus 1","new_name":"Keys"})",
         listing(fmt::format(R"({},{{"format":"Stereo","id":2,"name":"Keys"}})", kVerb).c_str(), kOut)},
        {routed, "", "setup.io", R"({"action":"delete_bus","name":"Nope"})", e + "no bus `Nope`"},
        {routed, "", "setup.io", R"({"action":"create_output","name":"Out 3-4","first_channel":2.5})",
         listing(
             both.c_str(),
             fmt::format(R"({},{{"first_channel":3,"format":"Stereo","name":"Out 3-4"}})", kOut).c_str())},
        {routed, "", "setup.io",
         R"({"action":"create_output","name":"A","first_channel":-4,"format":"mono"})",
         listing(both.c_str(),
                 fmt::format(R"({},{{"first_channel":0,"format":"Mono","name":"A"}})", kOut).c_str())},
        {routed, "", "setup.io", R"({"action":"create_output","name":"A","first_channel":5000})",
         listing(both.c_str(),
                 fmt::format(R"({},{{"first_channel":1023,"format":"Stereo","name":"A"}})", kOut).c_str())},
        {routed, "", "setup.io", R"({"action":"create_output","name":"A","first_channel":"2"})",
         listing(both.c_str(),
                 fmt::format(R"({},{{"first_channel":0,"format":"Stereo","name":"A"}})", kOut).c_str())},
        {routed, "", "setup.io", R"({"action":"create_output","name":"out 1-2"})",
         e + "an output named `out 1-2` exists"},
        {routed, "", "setup.io", R"({"action":"rename_output","name":"x","new_name":"y"})",
         e + "no output `x`"},
        {routed, "", "setup.io", R"({"action":"delete_output","name":"x"})", e + "no output `x`"},
        {routed, "", "setup.io", R"({"action":"delete_output","name":"OUT 1-2"})", listing(both.c_str(), "")},
    });
}

// Prints one `name:output:send` group per track, with `-` for an empty third send slot, so that a
// single comparison covers the routing of the whole session.
std::string routes(const Session& s) {
    std::vector<std::string> out;
    for (const auto& t : s.tracks) {
        const auto& m = t.mixer;
        out.push_back(
            fmt::format("{}:{}:{}", t.name, json::dump_compact(values::to_value(m.output)),
                        m.sends[2] ? json::dump_compact(values::to_value(m.sends[2]->target)) : "-"));
    }
    return fmt::format("{}", fmt::join(out, " "));
}

// The steps build on each other: the deletion at the end uses the name given by the rename, and
// the undos run back through all three edits.
TEST(SetupIo, RoutesFollowRenamesAndDeletionsAndUndoBringsThemBack) {
    Session s;
    routed(s);
    Engine e(std::move(s));
    const std::string before = routes(*e.session);
    ASSERT_TRUE(e.execute("setup.io", J(R"({"action":"delete_bus","name":"verb"})")).ok());
    // Deleting the bus resets Bass's output to `None` and empties its send, leaving no route to a
    // bus that is gone.
    EXPECT_EQ(routes(*e.session),
              R"(Bass:"None":- Vox:{"Hardware":"Out 1-2"}:- Pad:{"Hardware":"out 1-2"}:-)");
    ASSERT_TRUE(
        e.execute("setup.io", J(R"({"action":"rename_output","name":"OUT 1-2","new_name":"Main"})")).ok());
    // The command finds the output as `OUT 1-2`, but routes follow by exact name: Vox moves to
    // `Main`, Pad keeps `out 1-2`.
    EXPECT_EQ(routes(*e.session), R"(Bass:"None":- Vox:{"Hardware":"Main"}:- Pad:{"Hardware":"out 1-2"}:-)");
    ASSERT_TRUE(e.execute("setup.io", J(R"({"action":"delete_output","name":"main"})")).ok());
    // Unlike a bus, a deleted output leaves its routes in place. A hardware route holds a port
    // name, not an id, and Vox still says `Main`.
    EXPECT_EQ(routes(*e.session), R"(Bass:"None":- Vox:{"Hardware":"Main"}:- Pad:{"Hardware":"out 1-2"}:-)");
    ASSERT_TRUE(e.execute("setup.io", J("{}")).ok());
    EXPECT_EQ(e.undo_stack.size(), 3u) << "listing is no undo step";
    EXPECT_TRUE(e.undo());
    EXPECT_TRUE(e.undo());
    EXPECT_TRUE(e.undo());
    // Undo has to restore the routes together with the busses and outputs; the bus count alone
    // would not show a lost send.
    EXPECT_EQ(routes(*e.session), before);
    EXPECT_EQ(e.session->busses.size(), 2u);
}

// Reads the shortcut list, then stores transcription settings on the same engine. The revision and
// journal are checked in between, before the first command that stores something.
TEST(SetupMisc, ShortcutsAndTranscription) {
    Engine e{Session{}};
    auto all = e.execute("setup.keyboard_shortcuts", J("{}"));
    ASSERT_TRUE(all.ok());
    // The expected count comes from the catalog, so adding a shortcut there does not break the
    // test. `has_value()` adds 1 or 0.
    std::size_t with_shortcut = 0;
    for (const auto& row : catalog::all())
        with_shortcut += row.shortcut.has_value();
    EXPECT_EQ((*all)["shortcuts"].size(), with_shortcut);
    EXPECT_EQ(e.revision, 1u);
    EXPECT_TRUE(e.journal.empty());

    // The filter ignores case and looks beyond the label: `Audio...` does not contain `import`,
    // but its id and menu do.
    auto imports = e.execute("setup.keyboard_shortcuts", J(R"({"filter":"IMPORT"})"));
    ASSERT_TRUE(imports.ok());
    EXPECT_EQ(
        json::dump_compact(*imports),
        R"({"shortcuts":[{"id":"file.import_audio","label":"Audio...","menu":"File > Import","shortcut":"Cmd+Shift+I"},)"
        R"({"id":"file.import_midi","label":"MIDI...","menu":"File > Import","shortcut":"Cmd+Alt+I"},)"
        R"({"id":"file.import_video","label":"Video...","menu":"File > Import","shortcut":"Cmd+Ctrl+I"},)"
        R"({"id":"file.import_session_data","label":"Session Data...","menu":"File > Import",)"
        R"("shortcut":"Alt+Shift+I"}]})");
    // Only the label says "return to zero"; a leading space must be there too.
    auto rtz = e.execute("setup.keyboard_shortcuts", J(R"({"filter":"Return To"})"));
    ASSERT_TRUE(rtz.ok());
    ASSERT_EQ((*rtz)["shortcuts"].size(), 1u);
    EXPECT_EQ((*rtz)["shortcuts"][0]["id"], "transport.rtz");
    // The filter is not trimmed. The blank in front is part of the text to find, and no row
    // contains it.
    EXPECT_EQ((*e.execute("setup.keyboard_shortcuts", J(R"({"filter":" zoom in"})")))["shortcuts"].size(),
              0u);

    // The language is trimmed, but the string `true` is no boolean, so `enabled` keeps its default
    // of false.
    EXPECT_EQ(json::dump_compact(
                  *e.execute("setup.transcription_settings", J(R"({"language":" de ","enabled":"true"})"))),
              R"({"enabled":false,"language":"de"})");
    // An empty language goes back to `en` instead of keeping the `de` stored just before.
    EXPECT_EQ(json::dump_compact(
                  *e.execute("setup.transcription_settings", J(R"({"language":"","enabled":true})"))),
              R"({"enabled":true,"language":"en"})");

    // Storing the transcription settings twice has left no undo step.
    EXPECT_TRUE(e.undo_stack.empty());
}

} // namespace
} // namespace velmora::engine
