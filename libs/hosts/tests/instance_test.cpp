/*
 * Drives hosted CLAP test plug-ins through the dsp::Plugin interface and checks the audio, the
 * waiting event queue, the log and the saved state that result. ClapInstanceTest::open creates a
 * plug-in by its short name, Audio supplies the buffers, and Recording reads back the calls that
 * the recorder plug-in wrote to a file. Setting values or notes fills a queue, which as_clap
 * exposes, and process delivers it in chunks no longer than the prepared block. Tests that use a
 * Recording create it before they open the plug-in, since its constructor sets the variable naming
 * the file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "clap/plugin.h"
#include "clap_fixture.h"
#include "velmora/hosts/clap.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::hosts::clap;
using clap_test::LogLevel;
using velmora::dsp::Plugin;

class ClapInstanceTest : public clap_test::ClapTest {
protected:
    // A failed open marks the test as failed with the error text and returns null instead of
    // stopping, because EXPECT_TRUE does not leave the function.
    std::unique_ptr<Plugin> open(const std::string& id) {
        auto made = open_instance("clap:org.velmora.test." + id);
        EXPECT_TRUE(made.ok()) << id << ": " << (made.ok() ? "" : made.error().text());
        return made.ok() ? std::move(*made) : nullptr;
    }
    static ClapPlugin& as_clap(Plugin& p) { return static_cast<ClapPlugin&>(p); }
};

// Owns one buffer per channel and the spans over them that process takes. The spans point into
// data, so the buffers must not be resized, and a copied Audio would still view the original's
// samples.
struct Audio {
    std::vector<std::vector<float>> data;
    std::vector<std::span<float>> views;
    Audio(std::size_t channels, std::size_t frames, float value)
        : data(channels, std::vector<float>(frames, value)) {
        views.assign(data.begin(), data.end());
    }
};

// Lines the recorder wrote, read and then emptied.
class Recording {
public:
    Recording() : path_(clap_test::temp_dir("record") / "calls.txt") {
        ::setenv("VELMORA_CLAP_RECORD", path_.c_str(), 1);
    }
    ~Recording() { ::unsetenv("VELMORA_CLAP_RECORD"); }
    // Removing the file makes the next call return only lines written since; a missing file gives
    // an empty list.
    std::vector<std::string> take() {
        std::vector<std::string> lines;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        fs::remove(path_);
        return lines;
    }

private:
    fs::path path_;
};

TEST_F(ClapInstanceTest, GainAppliesItsParameterAndKeepsItsState) {
    auto gain = open("gain");
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->latency(), 64u);
    EXPECT_EQ(gain->get_param("0"), 1.0f);
    EXPECT_TRUE(gain->set_param("0", 0.5f));
    EXPECT_FALSE(gain->set_param("3", 0.5f)); // left out of the rows
    Audio audio(2, 3000, 1.0f);
    gain->process(audio.views, 3000);
    EXPECT_FLOAT_EQ(audio.data[0][0], 0.5f);
    EXPECT_FLOAT_EQ(audio.data[1][2999], 0.5f);

    // Stored values follow the row's rules.
    const std::vector<std::tuple<const char*, float, float>> stores = {
        {"0", NAN, 1.0f}, {"0", 9.0f, 4.0f}, {"1", 2.6f, 3.0f}, {"1", 0.5f, 1.0f}, {"4", 0.4f, 0.0f}};
    // The rows cover these cases: NaN stores 1, the value at opening and not the 0.5 held before;
    // 9 is cut to 4; 2.6, 0.5 and 0.4 go to the whole values 3, 1 and 0.
    for (const auto& [id, value, stored] : stores) {
        EXPECT_TRUE(gain->set_param(id, value));
        EXPECT_EQ(gain->get_param(id), stored) << id << " " << value;
    }
    // One waiting event per parameter, holding the last value.
    std::size_t param_events = 0;
    for (const auto& e : as_clap(*gain).queued())
        param_events += e.kind == QueuedEvent::Kind::Param && e.param_id == 0;
    EXPECT_EQ(param_events, 1u);

    gain->set_param("0", 2.0f);
    // Processing hands the waiting 2.0 to the plug-in before its state is saved.
    gain->process(audio.views, 16);
    const auto state = gain->save_state();
    ASSERT_TRUE(state);
    auto other = open("gain");
    ASSERT_TRUE(other->load_state(*state));
    EXPECT_EQ(other->get_param("0"), 2.0f);
    EXPECT_EQ(other->get_param("1"), 1.0f);
    Audio again(2, 8, 1.0f);
    other->process(again.views, 8);
    EXPECT_FLOAT_EQ(again.data[0][7], 2.0f);
    EXPECT_FALSE(other->load_state(std::vector<std::uint8_t>(3, 0))); // too short for the plug-in
}

TEST_F(ClapInstanceTest, MonoAndStereoCallersMeetAStereoPort) {
    auto gain = open("gain");
    gain->prepare(44100.0f, 256, 1);
    Audio mono(1, 100, 0.25f);
    gain->process(mono.views, 100);
    EXPECT_FLOAT_EQ(mono.data[0][99], 0.25f); // both ports fed, output averaged
    gain->prepare(0.0f, 0, 0);                // 48000 Hz, a block of 1, one channel
    Audio one(1, 5, 0.5f);
    gain->process(one.views, 5);
    EXPECT_FLOAT_EQ(one.data[0][4], 0.5f);
}

TEST_F(ClapInstanceTest, QueueHoldsAtMost1024Events) {
    auto gain = open("gain");
    // The ids alternate between 0 and 1, so 1100 calls replace the values of two waiting events
    // instead of adding more.
    for (int i = 0; i < 1100; ++i)
        gain->set_param(std::to_string(i % 2 == 0 ? 0 : 1), 1.0f); // two events only
    EXPECT_EQ(as_clap(*gain).queued().size(), 2u);
    auto sine = open("sine");
    // Notes are not merged, even with equal pitch, so the queue fills and six of the 1030 find no
    // room.
    for (int i = 0; i < 1030; ++i)
        sine->note_on(static_cast<std::uint32_t>(i), 60, 100);
    EXPECT_EQ(as_clap(*sine).queued().size(), 1024u);
    EXPECT_TRUE(sine->set_param("0", 1.0f) == false); // the synth has no parameters
}

TEST_F(ClapInstanceTest, RecorderSeesCallsInOrderAndChunked) {
    Recording rec;
    {
        auto plugin = open("recorder");
        ASSERT_TRUE(plugin);
        plugin->set_offline(true);
        plugin->prepare(48000.0f, 1024, 2);
        // Frame 2500 falls in the third chunk of the 3000-frame call, which starts at 2048, so the
        // note must arrive at 2500 - 2048 = 452.
        plugin->note_on(2500, 60, 127);
        velmora::dsp::PluginTransport t;
        t.tempo = 120.0;
        t.position = 48000;
        t.seconds = 1.0;
        t.quarters = 2.0;
        t.bar_start = 0.0;
        t.bar = 0;
        t.meter_numerator = 3;
        t.meter_denominator = 4;
        t.playing = true;
        plugin->set_transport(t);
        Audio audio(2, 3000, 0.0f);
        plugin->process(audio.views, 3000);
        // Offset 5000 lies past the 256 frames of the next call and is pulled back to its last
        // frame, 255. Velocity 64 becomes 64 / 127 = 0.503937.
        plugin->note_on(5000, 61, 64);
        // The status sits in the lowest byte: 0xB0, 0x40 and 0x7F arrive as 176, 64 and 127.
        // Though queued after the note, the event comes out first, as its frame 3 precedes 255.
        plugin->midi_event(3, 0x7F40B0); // a controller, passed as it is
        plugin->process(audio.views, 256);
    }
    // The plug-in was destroyed at the end of the inner scope, so the closing stop, deactivate and
    // destroy are in the file.
    const auto lines = rec.take();
    // Positions are compared as fixed-point integers with 31 fractional bits, so 1.0 second is
    // written as 2147483648.
    const auto seconds = [](double s) { return std::to_string(std::llround(s * 2147483648.0)); };
    const auto beats = seconds; // the same factor
    // The first activation comes from opening the plug-in; prepare then deactivates and activates
    // it again. At 120 BPM and 48000 Hz a beat lasts 24000 frames, so a chunk moves the position
    // on by 1024 / 24000, about 0.043 beats. The last call shows 2.0 beats again because the
    // transport was not set anew, while steady keeps counting across calls and reaches 3000.
    const std::vector<std::string> expected = {
        "activate 48000 1 1024",
        "render 1",
        "deactivate",
        "activate 48000 1 1024",
        "start",
        // Each chunk carries its own start: 1024 samples are 0.5 beats at 120 BPM.
        "process frames=1024 steady=0 transport=31," + beats(2.0) + "," + seconds(1.0) + ",120,0,0,3/4",
        "process frames=1024 steady=1024 transport=31," + beats(2.0 + 1024.0 / 24000) + "," +
            seconds(1.0 + 1024.0 / 48000) + ",120,0,0,3/4",
        "process frames=952 steady=2048 ev=0@452:60,1 transport=31," + beats(2.0 + 2048.0 / 24000) + "," +
            seconds(1.0 + 2048.0 / 48000) + ",120,0,0,3/4",
        "process frames=256 steady=3000 ev=10@3:176,64,127 ev=0@255:61,0.503937 transport=31," + beats(2.0) +
            "," + seconds(1.0) + ",120,0,0,3/4",
        "stop",
        "deactivate",
        "destroy",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(ClapInstanceTest, ChunkTransportMovesIntoTheNextBar) {
    Recording rec;
    {
        auto plugin = open("recorder");
        velmora::dsp::PluginTransport t;
        t.tempo = 60.0; // one beat per second
        t.quarters = 3.5;
        t.seconds = 3.5;
        t.bar_start = 0.0;
        t.bar = 0;
        t.meter_numerator = 4;
        t.meter_denominator = 4;
        // At 1024 Hz and 60 BPM a chunk of 1024 frames lasts one second. The second chunk
        // therefore starts at beat 3.5 + 1 = 4.5, past the four beats of bar 0.
        plugin->prepare(1024.0f, 1024, 2); // one chunk is one beat
        plugin->set_transport(t);
        Audio audio(2, 2048, 0.0f);
        plugin->process(audio.views, 2048);
    }
    std::vector<std::string> process;
    for (const auto& l : rec.take())
        if (l.starts_with("process"))
            process.push_back(l.substr(l.find("transport=")));
    ASSERT_EQ(process.size(), 2u);
    EXPECT_TRUE(process[0].ends_with(",60,0,0,4/4")) << process[0];
    // Bar 1 begins at beat 4, written with 31 fractional bits as 4 << 31 and followed by the bar
    // number 1.
    EXPECT_TRUE(process[1].ends_with(",60," + std::to_string(4ll << 31) + ",1,4/4")) << process[1];
}

// reset drops the queued note but keeps the waiting value, whereas after the state is loaded the
// value is gone and the note still waits.
TEST_F(ClapInstanceTest, ResetKeepsParametersAndLoadKeepsNotes) {
    Recording rec;
    auto plugin = open("recorder");
    plugin->set_param("7", 0.5f);
    plugin->note_on(0, 60, 100);
    plugin->reset();
    ASSERT_EQ(as_clap(*plugin).queued().size(), 1u);
    EXPECT_EQ(as_clap(*plugin).queued()[0].kind, QueuedEvent::Kind::Param);
    plugin->note_on(0, 60, 100);
    const auto state = plugin->save_state();
    ASSERT_TRUE(state);
    ASSERT_TRUE(plugin->load_state(*state));
    ASSERT_EQ(as_clap(*plugin).queued().size(), 1u);
    EXPECT_EQ(as_clap(*plugin).queued()[0].kind, QueuedEvent::Kind::NoteOn);
    plugin->all_notes_off();
    EXPECT_EQ(as_clap(*plugin).queued().back().kind, QueuedEvent::Kind::NoteOff);
}

// Timed values wait among the notes in time order (equal times in the order
// they came; a second value of one parameter at one frame replaces the
// first) and act from their frame on, across the chunks of a long call.
TEST_F(ClapInstanceTest, TimedValuesActFromTheirFramesAmongTheNotes) {
    auto recorder = open("recorder");
    ASSERT_TRUE(recorder);
    const std::size_t room = recorder->timed_param_room();
    EXPECT_EQ(room, 1024u);
    recorder->note_on(200, 60, 100);
    EXPECT_TRUE(recorder->param_at(100, "7", 0.25f));
    EXPECT_TRUE(recorder->param_at(200, "7", 0.5f));
    EXPECT_TRUE(recorder->param_at(200, "7", 2.0f)); // clamped, in place of 0.5
    recorder->note_on(50, 61, 100);
    EXPECT_FALSE(recorder->param_at(300, "8", 0.5f));
    // Two notes and two values take up room: the second value at frame 200 took over the first
    // one's entry, and the unknown parameter 8 was refused. Notes and timed values share the 1024
    // places.
    EXPECT_EQ(recorder->timed_param_room(), room - 4);
    std::vector<std::pair<std::uint32_t, QueuedEvent::Kind>> order;
    for (const QueuedEvent& e : as_clap(*recorder).queued())
        order.emplace_back(e.offset, e.kind);
    using K = QueuedEvent::Kind;
    EXPECT_EQ(order, (std::vector<std::pair<std::uint32_t, K>>{
                         {50, K::NoteOn}, {100, K::Param}, {200, K::NoteOn}, {200, K::Param}}));
    EXPECT_EQ(as_clap(*recorder).queued()[3].value, 1.0);
    EXPECT_EQ(recorder->get_param("7"), 1.0f);

    auto gain = open("gain");
    gain->set_param("0", 1.0f);
    // With chunks of 1024 the changes fall at frame 100 of the first chunk, 1500 - 1024 = 476 of
    // the second and 2100 - 2048 = 52 of the third.
    const std::pair<std::uint32_t, float> timed[] = {{100, 0.5f}, {1500, 2.0f}, {2100, 0.25f}};
    for (const auto& [offset, value] : timed)
        EXPECT_TRUE(gain->param_at(offset, "0", value));
    Audio audio(2, 2500, 1.0f);
    gain->process(audio.views, 2500); // chunks of 1024
    // Frames on both sides of each change are checked, so a value that acts one frame early or
    // late fails the test.
    const std::pair<std::size_t, float> levels[] = {{0, 1.0f},    {99, 1.0f},    {100, 0.5f},
                                                    {1023, 0.5f}, {1499, 0.5f},  {1500, 2.0f},
                                                    {2099, 2.0f}, {2100, 0.25f}, {2499, 0.25f}};
    for (const auto& [frame, level] : levels)
        EXPECT_EQ(audio.data[1][frame], level) << frame;
    EXPECT_EQ(gain->get_param("0"), 0.25f);
    EXPECT_TRUE(as_clap(*gain).queued().empty());
}

float energy(const Audio& a) {
    float e = 0;
    for (float v : a.data[0])
        e += v * v;
    return e;
}

// Values set before processing starts reach the plug-in through its
// parameter flush while it is deactivated, and it starts from them when it is
// activated again; notes keep waiting. Once processing runs, values wait for
// the next process call, and a plug-in without a flush gets them there too.
TEST_F(ClapInstanceTest, ValuesSetBeforeProcessingGoThroughTheFlushWhileInactive) {
    Recording rec;
    {
        auto plugin = open("recorder");
        ASSERT_TRUE(plugin);
        (void)rec.take();
        // Opening has already activated the plug-in, and the take above discarded that line. The
        // note is queued so that the flush can be seen to leave it waiting.
        plugin->note_on(10, 60, 127);
        ASSERT_TRUE(plugin->set_param("7", 0.5f));
        plugin->flush_params();
        EXPECT_EQ(rec.take(),
                  (std::vector<std::string>{"deactivate", "flush ev=5@0:0.5", "activate 48000 1 1024"}));
        EXPECT_EQ(as_clap(*plugin).queued().size(), 1u); // the note
        EXPECT_EQ(plugin->get_param("7"), 0.5f);
        plugin->flush_params(); // nothing waits
        Audio audio(2, 64, 0.0f);
        plugin->process(audio.views, 64);
        plugin->set_param("7", 0.75f);
        // Processing has started, so this flush must make no call: the list below holds no
        // deactivate or flush line, and the value arrives with the next process call.
        plugin->flush_params();
        plugin->process(audio.views, 64);
        EXPECT_EQ(rec.take(), (std::vector<std::string>{"start", "process frames=64 steady=0 ev=0@10:60,1",
                                                        "process frames=64 steady=64 ev=5@0:0.75"}));
    }
    auto gain = open("gain");
    gain->set_param("0", 0.5f);
    gain->flush_params();
    EXPECT_EQ(as_clap(*gain).queued().size(), 1u);

    // The smooth gain glides from the value it held when activated: from a
    // flushed value it plays that value from the first sample.
    for (const bool flushed : {true, false}) {
        auto smooth = open("smooth-gain");
        ASSERT_TRUE(smooth);
        smooth->set_param("0", -20.0f);
        if (flushed)
            smooth->flush_params();
        Audio audio(2, 480, 0.5f);
        smooth->process(audio.views, 480);
        if (flushed) {
            // -20 dB is a factor of 0.1, so an input of 0.5 comes out as 0.05 from the first frame
            // to the last.
            EXPECT_FLOAT_EQ(audio.data[0][0], 0.05f);
            EXPECT_FLOAT_EQ(audio.data[1][479], 0.05f);
        } else {
            // Without the flush the glide starts near 0 dB, so the first sample stays close to
            // 0.5. After 480 frames about 63% of the way to -20 dB is covered: -12.6 dB is a
            // factor of about 0.23, and 0.5 times that gives about 0.117, just above the bound.
            EXPECT_GT(audio.data[0][0], 0.45f);
            EXPECT_GT(audio.data[0][479], 0.1f); // about -12.6 dB after one time constant
        }
    }
}

TEST_F(ClapInstanceTest, SynthsPlayInTheirOwnDialect) {
    for (const char* id : {"sine", "sine-midi"}) {
        auto synth = open(id);
        Audio silent(2, 512, 0.0f);
        synth->process(silent.views, 512);
        EXPECT_EQ(energy(silent), 0.0f) << id;
        synth->note_on(0, 69, 127);
        Audio tone(2, 512, 0.0f);
        synth->process(tone.views, 512);
        // A full-scale sine over 512 frames sums to about 512 / 2 = 256, so the bound also admits
        // a somewhat lower level.
        EXPECT_GT(energy(tone), 100.0f) << id;
        synth->all_notes_off();
        Audio after(2, 512, 0.0f);
        synth->process(after.views, 512);
        EXPECT_EQ(energy(after), 0.0f) << id;
    }
    auto midi_only = open("sine-midi");
    ASSERT_EQ(as_clap(*open("sine")).queued().size(), 0u);
    midi_only->note_on(0, 60, 100);
    ASSERT_EQ(as_clap(*midi_only).queued().size(), 1u);
    const auto& e = as_clap(*midi_only).queued()[0];
    // This synth gets the note as raw MIDI bytes: the note-on status 0x90 for the first channel,
    // then pitch and velocity unscaled.
    EXPECT_EQ(e.kind, QueuedEvent::Kind::Midi);
    EXPECT_EQ(e.midi, (std::array<std::uint8_t, 3>{0x90, 60, 100}));
}

TEST_F(ClapInstanceTest, MisbehavingPluginsAreSurvived) {
    // 17 input ports: the prepare fails with a warning and audio passes untouched.
    auto ports = open("ports17");
    ASSERT_TRUE(ports);
    auto warnings = records_of(kPluginTarget);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().level, LogLevel::Warn);
    EXPECT_EQ(warnings.back().message,
              "clap:org.velmora.test.ports17: CLAP processing: 17 audio input ports (at most 16 supported)");
    Audio audio(2, 64, 0.75f);
    ports->process(audio.views, 64);
    EXPECT_EQ(audio.data[0][63], 0.75f);

    clap_test::log().clear();
    auto inactive = open("activate-fails");
    warnings = records_of(kPluginTarget);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "clap:org.velmora.test.activate-fails: CLAP processing: activate failed");
    inactive->process(audio.views, 64);
    EXPECT_EQ(audio.data[0][0], 0.75f);

    // A processing error leaves that chunk as it was; the next chunk is tried.
    auto failing = open("process-error");
    // 2048 frames make two chunks. Sample 1023 is the last of the failed one and keeps its input,
    // while 1024 opens the next and shows processed output.
    Audio two(2, 2048, 0.25f);
    failing->process(two.views, 2048);
    EXPECT_EQ(two.data[0][1023], 0.25f);
    EXPECT_EQ(two.data[1][1024], 0.5f);
    const auto debug = records_of(kPluginTarget);
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.back().level, LogLevel::Debug);
    EXPECT_EQ(debug.back().message,
              "clap:org.velmora.test.process-error: CLAP processing: plugin reported a processing error");

    // A state past 64 MiB is no state, even when the plug-in claims success.
    auto huge = open("huge-state");
    EXPECT_FALSE(huge->save_state());
    EXPECT_FALSE(huge->state_handle()->save());
}

TEST_F(ClapInstanceTest, PluginLogsAndCallbacksFromAnyThreadAreRecorded) {
    auto chatty = open("chatty");
    ASSERT_TRUE(chatty);
    const auto records = records_of(kLogTarget);
    std::vector<std::pair<LogLevel, std::string>> got;
    for (const auto& r : records)
        got.emplace_back(r.level, r.message);
    // Of the numbered severities, 2 maps to a warning, 3 and 4 to errors, and the others, 5 and 6
    // included, to debug. The order of the records counts as well.
    const std::vector<std::pair<LogLevel, std::string>> expected = {
        {LogLevel::Debug, "clap plugin: severity 0"},         {LogLevel::Debug, "clap plugin: severity 1"},
        {LogLevel::Warn, "clap plugin: severity 2"},          {LogLevel::Error, "clap plugin: severity 3"},
        {LogLevel::Error, "clap plugin: severity 4"},         {LogLevel::Debug, "clap plugin: severity 5"},
        {LogLevel::Debug, "clap plugin: severity 6"},         {LogLevel::Error, "clap plugin: "},
        {LogLevel::Warn, "clap plugin: from another thread"}, // during the first activation
    };
    EXPECT_EQ(got, expected);
    clap_test::log().clear();
    // The callback that the other thread asked for runs at the next prepare.
    chatty->prepare(48000.0f, 512, 2);
    const auto again = records_of(kLogTarget);
    ASSERT_GE(again.size(), 1u);
    EXPECT_EQ(again[0].message, "clap plugin: on_main_thread");
    // A NaN value and a note pushed out are taken and ignored.
    Audio audio(2, 64, 0.0f);
    chatty->process(audio.views, 64);
}

TEST_F(ClapInstanceTest, EditorsAreRefusedTruthfullyAndHandlesOutliveThePlugin) {
    auto recorder = open("recorder");
    auto refused = recorder->open_editor();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "this plugin has no editor");
    EXPECT_EQ(recorder->editor_handle(), nullptr);
    recorder->close_editor();

    auto gain = open("gain");
    // The gain has an editor, so its refusal names the platform instead, and it still hands out an
    // editor handle where the recorder gave null.
    refused = gain->open_editor();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "plugin editors cannot be shown on Linux: Velmora runs no window system for them");
    auto editor = gain->editor_handle();
    auto state = gain->state_handle();
    ASSERT_TRUE(editor && state);
    EXPECT_FALSE(editor->is_open());
    gain->set_param("0", 3.0f);
    Audio audio(2, 32, 1.0f);
    gain->process(audio.views, 32);
    gain->set_param("0", 2.5f);
    gain->process(audio.views, 32);
    // Reading the changes also empties the list, as the second call shows.
    const auto changes = editor->changed_params();
    ASSERT_EQ(changes.size(), 1u); // two reports of one parameter, the later one kept
    EXPECT_EQ(changes[0], (std::pair<std::string, float>{"0", 2.5f}));
    EXPECT_TRUE(editor->changed_params().empty());
    EXPECT_FALSE(editor->take_state_dirty());
    EXPECT_TRUE(state->save());

    // This is unique_ptr::reset, which destroys the plug-in, not Plugin::reset. The handles must
    // go on answering: no changes, no open editor, a refusal to open and no state.
    gain.reset();
    EXPECT_TRUE(editor->changed_params().empty());
    EXPECT_FALSE(editor->is_open());
    EXPECT_EQ(editor->open().error().message(), "this plugin has no editor");
    EXPECT_FALSE(state->save());
}

} // namespace
