// The view flag rows and the setting entries that share the flag set.

#include "fixtures.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/view_state.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;

// Turns either outcome into text, so one comparison covers both a reply and a refusal.
std::string run(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r ? json::dump_compact(*r) : r.error().display();
}

// The flags that view.flags lists under a prefix.
std::string listed(Engine& e, const char* prefix) {
    // The reply also carries the rulers; callers of this helper compare the flags alone.
    auto r = e.execute("view.flags", json::Value{{"prefix", prefix}});
    return r ? json::dump_compact((*r)["flags"]) : r.error().display();
}

std::string menu_of(std::string_view id) {
    // An unknown id gives "missing" instead of a null dereference, so a comparison fails with a
    // readable text.
    const CommandSpec* row = catalog::find(id);
    // Joins the path in the form used by the table, for example "View>Rulers>Tempo".
    return row == nullptr ? "missing" : fmt::format("{}", fmt::join(row->menu, ">"));
}

// The flag is written out because it cannot be derived from the id: `view.edit_io` sets
// `edit_view.io`, and `view.track_number` sets `edit_view.track_number` although its menu is plain
// "View".
struct ToggleRow {
    const char* id;
    // Compared with the catalogue entry letter by letter, so renaming a menu item means changing
    // it here too.
    const char* label;
    const char* menu;
    const char* flag;
};

// Every row that toggles one flag, with its catalogue label and menu path.
constexpr ToggleRow kToggles[] = {
    {"view.edit_comments", "Comments", "View>Edit Window Views", "edit_view.comments"},
    {"view.edit_mic_preamps", "Mic Preamps", "View>Edit Window Views", "edit_view.mic_preamps"},
    {"view.edit_instruments", "Instruments", "View>Edit Window Views", "edit_view.instruments"},
    {"view.edit_inserts_ae", "Inserts A-E", "View>Edit Window Views", "edit_view.inserts_ae"},
    {"view.edit_inserts_fj", "Inserts F-J", "View>Edit Window Views", "edit_view.inserts_fj"},
    {"view.edit_sends_ae", "Sends A-E", "View>Edit Window Views", "edit_view.sends_ae"},
    {"view.edit_sends_fj", "Sends F-J", "View>Edit Window Views", "edit_view.sends_fj"},
    {"view.edit_io", "I/O", "View>Edit Window Views", "edit_view.io"},
    {"view.edit_object", "Object", "View>Edit Window Views", "edit_view.object"},
    {"view.edit_realtime_properties", "Real-Time Properties", "View>Edit Window Views",
     "edit_view.realtime_properties"},
    {"view.edit_track_color", "Track Color", "View>Edit Window Views", "edit_view.track_color"},
    {"view.edit_marker_controls", "Marker Controls", "View>Edit Window Views", "edit_view.marker_controls"},
    {"view.edit_pinned_tracks", "Pinned Tracks", "View>Edit Window Views", "edit_view.pinned_tracks"},
    {"view.ruler_tempo_editor", "Tempo Editor", "View>Rulers>Tempo", "view.ruler.tempo_editor"},
    {"view.ruler_key_staff", "Key Signature Staff", "View>Rulers>Key Signature", "view.ruler.key_staff"},
    {"view.marker_track_lane", "Track Lane", "View>Marker Displays", "view.marker.track_lane"},
    {"view.marker_ruler_lines", "Ruler Lines", "View>Marker Displays", "view.marker.ruler_lines"},
    {"view.marker_folder_lines", "Folder Lines", "View>Marker Displays", "view.marker.folder_lines"},
    {"view.marker_ruler_lane_color", "Ruler Lane Color", "View>Marker Displays",
     "view.marker.ruler_lane_color"},
    {"view.marker_track_lane_color", "Track Lane Color", "View>Marker Displays",
     "view.marker.track_lane_color"},
    {"view.midi_input_display", "MIDI Input Display", "View>Other Displays", "view.midi_input_display"},
    {"view.midi_editor_clip_effects", "Clip Effects", "View>Other Displays>Lower Dock>MIDI Editor",
     "view.lower_dock.midi_editor.clip_effects"},
    {"view.clip_sync_point", "Sync Point", "View>Clip", "view.clip.sync_point"},
    {"view.clip_processing_state", "Processing State", "View>Clip", "view.clip.processing_state"},
    {"view.clip_name", "Name", "View>Clip", "view.clip.name"},
    {"view.clip_channel_name", "Channel Name", "View>Clip", "view.clip.channel_name"},
    {"view.clip_scene_take", "Scene And Take", "View>Clip", "view.clip.scene_take"},
    {"view.clip_rating", "Rating", "View>Clip", "view.clip.rating"},
    {"view.clip_overlap_shadows", "Overlap Shadows", "View>Clip", "view.clip.overlap_shadows"},
    {"view.clip_transparency", "Transparency", "View>Clip", "view.clip.transparency"},
    {"view.clip_overwrite_indicator", "Overwrite Indicator", "View>Clip", "view.clip.overwrite_indicator"},
    {"view.clip_copy_move_indicators", "Copy/Move Indicators", "View>Clip", "view.clip.copy_move_indicators"},
    {"view.clip_gain_line", "Clip Gain Line", "View>Clip", "view.clip.gain_line"},
    {"view.clip_gain_info", "Clip Gain Info", "View>Clip", "view.clip.gain_info"},
    {"view.clip_effects_status", "Clip Effects Status", "View>Clip", "view.clip.effects_status"},
    {"view.clip_ara_note_overlay", "ARA Note Overlay", "View>Clip", "view.clip.ara_note_overlay"},
    {"view.clip_all_channels", "Display on All Channels", "View>Clip", "view.clip.all_channels"},
    {"view.waveform_rectified", "Rectified", "View>Waveforms", "waveform.rectified"},
    {"view.waveform_outlines", "Outlines", "View>Waveforms", "waveform.outlines"},
    {"view.waveform_overlapped_crossfades", "Overlapped Crossfades", "View>Waveforms",
     "waveform.overlapped_crossfades"},
    {"view.automation_trim_playlist", "Trim Playlist", "View>Automation", "view.automation.trim_playlist"},
    {"view.automation_composite_playlist", "Composite Playlist", "View>Automation",
     "view.automation.composite_playlist"},
    {"view.expanded_send_a", "Send A", "View>Expanded Sends", "expanded_send.a"},
    {"view.expanded_send_b", "Send B", "View>Expanded Sends", "expanded_send.b"},
    {"view.expanded_send_c", "Send C", "View>Expanded Sends", "expanded_send.c"},
    {"view.expanded_send_d", "Send D", "View>Expanded Sends", "expanded_send.d"},
    {"view.expanded_send_e", "Send E", "View>Expanded Sends", "expanded_send.e"},
    {"view.expanded_send_f", "Send F", "View>Expanded Sends", "expanded_send.f"},
    {"view.expanded_send_g", "Send G", "View>Expanded Sends", "expanded_send.g"},
    {"view.expanded_send_h", "Send H", "View>Expanded Sends", "expanded_send.h"},
    {"view.expanded_send_i", "Send I", "View>Expanded Sends", "expanded_send.i"},
    {"view.expanded_send_j", "Send J", "View>Expanded Sends", "expanded_send.j"},
    {"view.track_number", "Track Number", "View", "edit_view.track_number"},
    {"view.track_transcription_lane", "Track Transcription Lane", "View", "view.track_transcription_lane"},
    {"view.dropped_video_frame_indicator", "Dropped Video Frame Indicator", "View",
     "view.dropped_video_frame_indicator"},
    {"view.transport_counters", "Counters", "View>Transport", "view.transport.counters"},
    {"view.transport_midi_controls", "MIDI Controls", "View>Transport", "view.transport.midi_controls"},
    {"view.transport_synchronization", "Synchronization", "View>Transport", "view.transport.synchronization"},
    {"view.transport_tempo_link", "Tempo Link", "View>Transport", "view.transport.tempo_link"},
    {"view.transport_output_meters", "Output Meters", "View>Transport", "view.transport.output_meters"},
    {"view.transport_expanded", "Expanded", "View>Transport", "view.transport.expanded"},
};

// The flags other than `flag`, to show that a row touches its own flag only.
std::set<std::string> others(const Session& s, const std::string& flag) {
    // A copy, so erasing from it leaves the session's own set alone. Erasing a flag that is not
    // set does nothing.
    auto all = s.edit.flags;
    all.erase(flag);
    return all;
}

TEST(ViewFlags, EveryToggleRowSetsOrFlipsItsOwnFlag) {
    // Pins the size of the table, so a row lost or added by accident is noticed; adjust the number
    // along with the table.
    EXPECT_EQ(std::size(kToggles), 61u);
    for (const ToggleRow& row : kToggles) {
        SCOPED_TRACE(row.id);
        const CommandSpec* spec = catalog::find(row.id);
        // Stops the test here, because the next lines dereference the entry.
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->label, row.label);
        EXPECT_EQ(menu_of(row.id), row.menu);
        EXPECT_EQ(spec->params, "{value?: bool} (toggles when omitted)");
        // Such a command is journaled, without an undo step, and has no key assigned by default in
        // the catalogue.
        EXPECT_TRUE(spec->keeps == Keeps::journal && !spec->shortcut);

        // A new engine for each row: the revision, journal and flag checks below all count from a
        // new session.
        Engine e{Session{}};
        const std::string flag = row.flag;
        // Some flags, such as `view.clip.name`, are on in a new session, so the expectations start
        // from the actual value instead of assuming off.
        const bool initially = e.session->edit.has_flag(flag);
        const auto untouched = others(*e.session, flag);
        // fmt prints a bool as true or false, which is also its JSON form; the doubled braces are
        // literal.
        auto reply = [&](bool on) { return fmt::format(R"({{"flag":"{}","value":{}}})", flag, on); };
        // No value, a value that is not a boolean, then the two booleans (each twice).
        const std::pair<const char*, bool> steps[] = {
            {"{}", !initially},
            {R"({"value":"true"})", initially},
            {"null", !initially},
            {R"({"value":true})", true},
            {R"({"value":true})", true},
            {R"({"value":false})", false},
            {R"({"value":false})", false},
        };
        // Carried through the loop and raised before each comparison, so every step must add
        // exactly one revision, including the second true and the second false.
        std::uint64_t revision = e.revision;
        for (auto [params, on] : steps) {
            EXPECT_EQ(run(e, row.id, J(params)), reply(on)) << params;
            EXPECT_EQ(e.session->edit.has_flag(flag), on) << params;
            EXPECT_EQ(e.revision, ++revision) << "even an unchanged flag counts as a change";
        }
        // Taken after all seven steps: whatever they did to the row's own flag, the rest of the
        // set must be as it was.
        EXPECT_EQ(others(*e.session, flag), untouched);
        EXPECT_TRUE(e.dirty);
        // The journal gets one entry per call, repeats without effect included.
        EXPECT_EQ(e.journal.size(), std::size(steps));
        EXPECT_TRUE(e.undo_stack.empty());
    }
}

// The calls build on one another in a single engine, so their order matters: each listing shows
// what the calls before it left behind.
TEST(ViewFlags, ExclusiveGroupsAndLists) {
    Engine e{Session{}};
    EXPECT_EQ(run(e, "view.clip_time_current", J("{}")), R"({"flag":"view.clip.time.current","value":true})");
    // Members of an exclusive group are chosen, not toggled. The false is ignored, `user` goes on
    // and `current` goes off, as the listing below confirms.
    EXPECT_EQ(run(e, "view.clip_time_user", J(R"({"value":false})")),
              R"({"flag":"view.clip.time.user","value":true})");
    EXPECT_EQ(
        run(e, "view.flags", J(R"({"prefix":"view.clip.time."})")),
        R"({"flags":["view.clip.time.user"],"rulers":["bars_beats","min_secs","tempo","meter","markers"]})");

    // The parameters are ignored: peak goes on although `value` is false.
    EXPECT_EQ(run(e, "view.waveform_power", J("{}")), R"({"flag":"waveform.power","value":true})");
    // Choosing the active member again must keep it on, where a toggle would switch it off and
    // leave the group empty.
    const auto after_power = e.session->edit.flags;
    EXPECT_EQ(run(e, "view.waveform_power", J("{}")), R"({"flag":"waveform.power","value":true})");
    EXPECT_EQ(e.session->edit.flags, after_power);
    EXPECT_EQ(run(e, "view.waveform_peak", J(R"({"value":false})")),
              R"({"flag":"waveform.peak","value":true})");
    // Choosing peak has removed `waveform.power`, so the prefix finds a single flag.
    EXPECT_EQ(listed(e, "waveform."), R"(["waveform.peak"])");

    // Makes sure at least one of these flags is on, so that the minimal view has something to
    // clear.
    EXPECT_EQ(run(e, "view.edit_comments", J("{}")), R"({"flag":"edit_view.comments","value":true})");
    // Switches off fourteen flags whatever `value` says. The reply names the flags the command
    // wrote and the value they got, not the flags that are on.
    EXPECT_EQ(
        run(e, "view.edit_minimal", J(R"({"value":true})")),
        R"({"flags":["edit_view.comments","edit_view.mic_preamps","edit_view.instruments",)"
        R"("edit_view.inserts_ae","edit_view.inserts_fj","edit_view.sends_ae","edit_view.sends_fj",)"
        R"("edit_view.io","edit_view.object","edit_view.realtime_properties","edit_view.track_color",)"
        R"("edit_view.marker_controls","edit_view.pinned_tracks","edit_view.track_number"],"value":false})");
    // An empty listing proves that the names in the reply above were switched off.
    EXPECT_EQ(listed(e, "edit_view."), "[]");
    ASSERT_TRUE(e.execute("view.edit_all", J("{}")).ok());
    // Listed in byte order, not in the order the row names them.
    EXPECT_EQ(
        run(e, "view.flags", J(R"({"prefix":"edit_view.","other":1})")),
        R"({"flags":["edit_view.comments","edit_view.inserts_ae","edit_view.inserts_fj",)"
        R"("edit_view.instruments","edit_view.io","edit_view.marker_controls","edit_view.mic_preamps",)"
        R"("edit_view.object","edit_view.pinned_tracks","edit_view.realtime_properties",)"
        R"("edit_view.sends_ae","edit_view.sends_fj","edit_view.track_color","edit_view.track_number"],)"
        R"("rulers":["bars_beats","min_secs","tempo","meter","markers"]})");

    // The names run from a to j, so the order in which the commands reply and the byte order of
    // the listing are the same, and one text serves both.
    const std::string sends = R"("expanded_send.a","expanded_send.b","expanded_send.c","expanded_send.d",)"
                              R"("expanded_send.e","expanded_send.f","expanded_send.g","expanded_send.h",)"
                              R"("expanded_send.i","expanded_send.j")";
    // None of these was on, yet the reply still names all ten.
    EXPECT_EQ(run(e, "view.expanded_sends_none", J("{}")), R"({"flags":[)" + sends + R"(],"value":false})");
    EXPECT_EQ(run(e, "view.expanded_sends_all", J("{}")), R"({"flags":[)" + sends + R"(],"value":true})");
    EXPECT_EQ(listed(e, "expanded_send."), "[" + sends + "]");
}

TEST(ViewFlags, ListingReadsWithoutChangingAnything) {
    Session s;
    // A setting lives in the flag set as one "key=value" member, here
    // `midi.studio.devices=Synth|Drum`, so the flag listing shows it too.
    settings::set(s.edit.flags, "midi.studio.devices", "Synth|Drum");
    // A bare flag beside the setting: it has no "=" and is listed by its name alone.
    s.edit.flags.insert("midi.beat_clock");
    Engine e(std::move(s));
    const auto revision = e.revision;
    // The five flags after the two midi entries are the ones a new session has on.
    EXPECT_EQ(run(e, "view.flags", J("{}")),
              R"({"flags":["midi.beat_clock","midi.studio.devices=Synth|Drum","view.clip.gain_line",)"
              R"("view.clip.name","view.clip.overlap_shadows","view.marker.ruler_lines","waveform.peak"],)"
              R"("rulers":["bars_beats","min_secs","tempo","meter","markers"]})");
    // Setting entries are members too; a prefix that is not a string lists everything.
    EXPECT_EQ(run(e, "view.flags", J(R"({"prefix":"midi."})")),
              R"({"flags":["midi.beat_clock","midi.studio.devices=Synth|Drum"],)"
              R"("rulers":["bars_beats","min_secs","tempo","meter","markers"]})");
    // Prefixes are matched with regard to case.
    EXPECT_EQ(listed(e, "Midi."), "[]");
    EXPECT_EQ(run(e, "view.flags", J(R"({"prefix":7})")), run(e, "view.flags", J("{}")));
    // None of the listings above, with or without a prefix, may leave a trace in the revision, the
    // dirty flag or the journal.
    EXPECT_EQ(e.revision, revision);
    EXPECT_FALSE(e.dirty);
    EXPECT_TRUE(e.journal.empty());
    const CommandSpec* row = catalog::find("view.flags");
    ASSERT_NE(row, nullptr);
    // The catalogue has to say so as well: the row is declared as keeping nothing, unlike the
    // toggles, which are journaled.
    EXPECT_EQ(row->keeps, Keeps::nothing);
}

// The steps run on one set, so each value replaces the entry of the step before, and the missing
// value after "Card" has an entry to remove.
TEST(Settings, EntriesAreTrimmedCutAndReplacedWhole) {
    // Three members that resemble the key `engine.device` without being its entry: a longer dotted
    // name, the bare name without "=", and a key with one more letter.
    std::set<std::string> flags = {"engine.device.x", "engine.device", "engine.devicex=1"};
    struct Step {
        // No value means that the entry is removed.
        std::optional<std::string> value;
        // What `get` must return afterwards; nullopt means that there is no entry, which differs
        // from an entry with an empty value.
        std::optional<std::string> stored;
    };
    // Longer than the limit of 200, so the last 50 letters are cut.
    const std::string long250(250, 'a');
    // 200 characters but 400 bytes. It comes back whole, which shows that the limit counts
    // characters; a limit in bytes would cut it in half.
    std::string wide200;
    for (int i = 0; i < 200; ++i)
        wide200 += "\xC3\xA9"; // U+00E9, two bytes
    // Trimming also removes U+3000, the wide space, and a value of blanks alone trims to nothing
    // and removes the entry. "a=b" comes back whole, so the key ends at the first "=".
    const Step steps[] = {
        {"  Built-in Output \u3000", "Built-in Output"},
        {"   ", std::nullopt},
        {"Card", "Card"},
        {std::nullopt, std::nullopt},
        {long250, std::string(200, 'a')},
        {wide200, wide200},
        {"a=b", "a=b"},
    };
    for (const Step& step : steps) {
        settings::set(flags, "engine.device", step.value);
        EXPECT_EQ(settings::get(flags, "engine.device"), step.stored) << step.value.value_or("(none)");
        // The bare flag and the look-alike keys stay.
        EXPECT_EQ(flags.count("engine.device.x") + flags.count("engine.device") +
                      flags.count("engine.devicex=1"),
                  3u);
    }

    // Two entries of one key (as a file may hold them): the first in byte order
    // answers, and the next set removes both.
    std::set<std::string> loaded = {"midi.beat_clock.destination=2", "midi.beat_clock.destination=1",
                                    "midi.beat_clock.destination="};
    // "destination=" is a prefix of the other two and therefore sorts first. Its value is empty
    // but present, so the answer is "" and not nullopt.
    EXPECT_EQ(settings::get(loaded, "midi.beat_clock.destination"), "");
    // With the empty entry gone, "1" is the first of the remaining two in byte order.
    loaded.erase("midi.beat_clock.destination=");
    EXPECT_EQ(settings::get(loaded, "midi.beat_clock.destination"), "1");
    // The key must be complete: entries of a longer key starting with the same text do not answer
    // for `midi.beat_clock`.
    EXPECT_EQ(settings::get(loaded, "midi.beat_clock"), std::nullopt);
    settings::set(loaded, "midi.beat_clock.destination", "3");
    EXPECT_EQ(loaded, (std::set<std::string>{"midi.beat_clock.destination=3"}));
    // Given "midi.", this removes an entry whose key merely begins with that text, so it matches
    // more widely than `get` and `set` do.
    settings::remove_key(loaded, "midi.");
    EXPECT_TRUE(loaded.empty());
}

} // namespace
} // namespace velmora::engine
