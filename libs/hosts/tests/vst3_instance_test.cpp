#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "vst3/plugin.h"
#include "vst3_fixture.h"

namespace {

using namespace velmora::hosts::vst3;
using namespace vst3_test;
using velmora::dsp::Plugin;

struct Audio {
    std::vector<std::vector<float>> data;
    std::vector<std::span<float>> views;
    Audio(std::size_t channels, std::size_t frames, float value) : data(channels, std::vector<float>(frames, value)) {
        views.assign(data.begin(), data.end());
    }
};

class Vst3InstanceTest : public Vst3Test {
protected:
    std::unique_ptr<Plugin> open(const std::string& id) {
        auto made = open_instance(id);
        EXPECT_TRUE(made.ok()) << id << ": " << (made.ok() ? "" : made.error().text());
        return made.ok() ? std::move(*made) : nullptr;
    }
    static Vst3Plugin& as_vst3(Plugin& p) { return static_cast<Vst3Plugin&>(p); }
};

TEST_F(Vst3InstanceTest, GainDescribesItsParametersInPlainUnits) {
    const velmora::dsp::PluginInfo* info = resolve_plugin(kGain);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, "Velmora Test Gain");
    EXPECT_EQ(info->short_name, "Velmora ");
    EXPECT_EQ(info->category, velmora::dsp::PluginCategory::Dynamics);
    // Bypass, read-only and hidden parameters are left out.
    ASSERT_EQ(info->params.size(), 3u);
    const auto& gain = info->params[0];
    EXPECT_EQ(gain.id, "0");
    EXPECT_FLOAT_EQ(gain.max, 4.0f);
    EXPECT_FLOAT_EQ(gain.default_value, 1.0f);
    EXPECT_FALSE(gain.logarithmic());
    const auto& cutoff = info->params[1];
    EXPECT_EQ(cutoff.name, "Cutoff");
    EXPECT_EQ(cutoff.unit, velmora::dsp::ParamUnit::Hz); // " Hz " trimmed
    EXPECT_FLOAT_EQ(cutoff.min, 20.0f);
    EXPECT_FLOAT_EQ(cutoff.max, 20000.0f);
    EXPECT_TRUE(cutoff.logarithmic());
    EXPECT_NEAR(cutoff.default_value, 632.456f, 0.01f);
    const auto& mode = info->params[2];
    EXPECT_EQ(mode.unit, velmora::dsp::ParamUnit::Choice);
    EXPECT_FLOAT_EQ(mode.max, 3.0f);
    EXPECT_EQ(mode.choices, (std::vector<std::string>{"Off", "Low", "Mid", "High"}));
}

TEST_F(Vst3InstanceTest, GainScalesItsInputAndConvertsValues) {
    auto gain = open(kGain);
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->get_param("0"), 1.0f);
    EXPECT_NEAR(*gain->get_param("1"), 632.456f, 0.01f);
    EXPECT_FALSE(gain->set_param("3", 1.0f)); // bypass is not a row
    EXPECT_TRUE(gain->set_param("0", 2.0f));
    EXPECT_TRUE(gain->set_param("0", 2.5f));
    // One waiting value per parameter, holding the last one.
    std::size_t items = 0;
    for (const ParamItem& p : as_vst3(*gain).queued_params())
        if (p.id == 0) {
            ++items;
            EXPECT_DOUBLE_EQ(p.value, 2.5 / 4.0);
        }
    EXPECT_EQ(items, 1u);
    Audio audio(2, 3000, 0.5f);
    gain->process(audio.views, 3000);
    EXPECT_FLOAT_EQ(audio.data[0][0], 1.25f);
    EXPECT_FLOAT_EQ(audio.data[1][2999], 1.25f);

    // Stored values follow the row's rules.
    const std::vector<std::tuple<const char*, float, float>> stores = {
        {"0", NAN, 1.0f}, {"0", 9.0f, 4.0f}, {"2", 1.6f, 2.0f}, {"2", 2.5f, 3.0f}, {"1", 5.0f, 20.0f}};
    for (const auto& [id, value, stored] : stores) {
        EXPECT_TRUE(gain->set_param(id, value));
        EXPECT_EQ(gain->get_param(id), stored) << id << " " << value;
    }
}

TEST_F(Vst3InstanceTest, StateRoundTripsThroughANewInstance) {
    std::vector<std::uint8_t> saved;
    {
        auto gain = open(kGain);
        ASSERT_TRUE(gain);
        gain->set_param("0", 3.0f);
        gain->set_param("2", 1.0f);
        Audio audio(2, 64, 1.0f);
        gain->process(audio.views, 64); // the component takes its values while processing
        auto state = gain->state_handle()->save();
        ASSERT_TRUE(state);
        saved = *state;
    }
    ASSERT_GE(saved.size(), 12u);
    EXPECT_EQ(std::memcmp(saved.data(), "VMV3", 4), 0);
    const std::uint32_t a = saved[4] | saved[5] << 8 | saved[6] << 16 | saved[7] << 24;
    EXPECT_EQ(a, 4u + 6 * 8); // the count and six values
    EXPECT_EQ(saved.size(), 12u + a + 12); // the controller's "CTRL" and a double

    Recording rec;
    auto again = open(kGain);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->load_state(saved));
    EXPECT_EQ(again->get_param("0"), 3.0f);
    EXPECT_EQ(again->get_param("2"), 1.0f);
    EXPECT_EQ(rec.take("controller.setState"), std::vector<std::string>{"controller.setState zoom=1.5"});
    Audio audio(2, 16, 0.25f);
    again->process(audio.views, 16);
    EXPECT_FLOAT_EQ(audio.data[0][15], 0.75f);
}

TEST_F(Vst3InstanceTest, MalformedStatesAreRefused) {
    auto gain = open(kGain);
    ASSERT_TRUE(gain);
    Recording rec;
    const std::vector<std::vector<std::uint8_t>> refused = {
        {},
        {'V', 'M', 'V', '3', 1, 0, 0},
        {'V', 'M', 'V', '3', 4, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0}, // one byte short of its lengths
        {'V', 'M', 'V', '3', 0, 0, 0, 0, 0, 0, 0, 0, 9},         // one byte too many
    };
    for (const auto& bytes : refused)
        EXPECT_FALSE(gain->load_state(bytes)) << bytes.size();
    EXPECT_TRUE(rec.take("component.setState").empty()); // the plug-in was never asked
    // Anything without the magic is the component's whole state; three bytes
    // reach the component, which refuses them.
    EXPECT_FALSE(gain->load_state(std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(rec.take("component.setState").size(), 1u);
}

TEST_F(Vst3InstanceTest, ABlobWithoutControllerStateEndsInFourZeroBytes) {
    auto plugin = open(kBadController); // its controller fails, so it has none
    ASSERT_TRUE(plugin);
    EXPECT_TRUE(plugin->info().params.empty());
    EXPECT_EQ(plugin->editor_handle(), nullptr);
    auto state = plugin->save_state();
    ASSERT_TRUE(state);
    ASSERT_GE(state->size(), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(state->end() - 4, state->end()), std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(messages_of(kModuleTarget, LogLevel::Warn),
              std::vector<std::string>{"vst3 " + kBadController.substr(5) +
                                       ": controller initialize failed; parameters unavailable"});
    // The plug-in still processes: its level is 1.
    Audio audio(2, 8, 0.5f);
    plugin->process(audio.views, 8);
    EXPECT_FLOAT_EQ(audio.data[1][7], 0.5f);
}

TEST_F(Vst3InstanceTest, LatencyChangeReportedThroughTheComponentHandlerIsReadAgain) {
    auto gain = open(kGain);
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->latency(), 0u);
    gain->set_param("2", 3.0f); // the component reports 64 samples per step
    Audio audio(2, 32, 0.0f);
    gain->process(audio.views, 32);
    EXPECT_EQ(gain->latency(), 0u); // read again by the next call
    gain->process(audio.views, 32);
    EXPECT_EQ(gain->latency(), 192u);
}

// Values set before processing starts go to the controller and, in a call of
// no samples, to the processor, which is then activated anew and so starts
// from them; the first block carries them once more. Nothing is flushed
// without new values or once processing runs.
TEST_F(Vst3InstanceTest, ValuesSetBeforeProcessingAreFlushedAndTheProcessorActivatedAnew) {
    Recording rec;
    auto smooth = open(kSmooth);
    ASSERT_TRUE(smooth);
    (void)rec.take();
    smooth->flush_params(); // nothing set
    ASSERT_TRUE(smooth->set_param("0", -20.0f));
    smooth->flush_params();
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"setProcessing 1",
                                                    "process n=0 mode=0 pos=0 cont=0 music=0 state=9216",
                                                    "param id=0 offset=0 value=0.6875", "setProcessing 0",
                                                    "setActive 0", "setActive 1"}));
    EXPECT_EQ(as_vst3(*smooth).instance().controller->getParamNormalized(0), 0.6875);
    Audio audio(2, 480, 0.5f);
    smooth->process(audio.views, 480);
    EXPECT_FLOAT_EQ(audio.data[0][0], 0.05f);
    EXPECT_FLOAT_EQ(audio.data[1][479], 0.05f);
    smooth->set_param("0", -6.0f);
    smooth->flush_params();
    EXPECT_EQ(rec.take("p"), (std::vector<std::string>{"process n=480 mode=0 pos=0 cont=0 music=0 state=9216",
                                                       "param id=0 offset=0 value=0.6875"}));

    // Given in the first block alone, the value glides in from the one the
    // processor held when it was activated.
    auto late = open(kSmooth);
    late->set_param("0", -20.0f);
    Audio glide(2, 480, 0.5f);
    late->process(glide.views, 480);
    EXPECT_GT(glide.data[0][0], 0.45f);
    EXPECT_GT(glide.data[0][479], 0.1f);
}

TEST_F(Vst3InstanceTest, PrepareCleansItsArguments) {
    auto level = open(kLevel);
    ASSERT_TRUE(level);
    Recording rec;
    const std::vector<std::tuple<float, std::size_t, std::string>> cases = {
        {0.0f, 0, "setupProcessing mode=0 block=1 rate=48000"},
        {-5.0f, 100000, "setupProcessing mode=0 block=65536 rate=48000"},
        {NAN, 512, "setupProcessing mode=0 block=512 rate=48000"},
        {44100.0f, 256, "setupProcessing mode=0 block=256 rate=44100"},
    };
    for (const auto& [rate, block, line] : cases) {
        level->prepare(rate, block, 2);
        EXPECT_EQ(rec.take("setupProcessing"), std::vector<std::string>{line});
    }
    level->set_offline(true);
    level->prepare(48000.0f, 128, 100);
    EXPECT_EQ(rec.take("setupProcessing"), std::vector<std::string>{"setupProcessing mode=2 block=128 rate=48000"});
}

TEST_F(Vst3InstanceTest, ChunksCarryNotesAtTheirOffsetsAndTheirOwnStartPosition) {
    auto synth = open(kSynth);
    ASSERT_TRUE(synth);
    EXPECT_TRUE(synth->info().instrument);
    EXPECT_EQ(synth->tail(), 4800u);
    velmora::dsp::PluginTransport t;
    t.tempo = 120;
    t.position = 96000;
    t.quarters = 4.0;
    t.meter_numerator = 4;
    t.meter_denominator = 4;
    t.playing = true;
    synth->set_transport(t);
    synth->note_on(1500, 60, 127);
    synth->note_on(200, 62, 127);
    synth->note_on(100, 64, 127); // queued later, delivered first
    Recording rec;
    Audio audio(2, 2500, 0.0f);
    synth->process(audio.views, 2500);
    const auto lines = rec.take();
    std::vector<std::string> seen;
    for (const std::string& l : lines)
        if (l.starts_with("process") || l.starts_with("event"))
            seen.push_back(l);
    const std::vector<std::string> expected = {
        "process n=1024 mode=0 pos=96000 cont=0 music=4 state=142850",
        "event type=0 pitch=64 offset=100",
        "event type=0 pitch=62 offset=200",
        "process n=1024 mode=0 pos=97024 cont=1024 music=4.04267 state=142850",
        "event type=0 pitch=60 offset=476",
        "process n=452 mode=0 pos=98048 cont=2048 music=4.08533 state=142850",
    };
    EXPECT_EQ(seen, expected);
    // The level follows the notes sample by sample.
    EXPECT_FLOAT_EQ(audio.data[0][99], 0.0f);
    EXPECT_FLOAT_EQ(audio.data[0][100], 1.0f);
    EXPECT_FLOAT_EQ(audio.data[1][2499], 1.0f);
}

TEST_F(Vst3InstanceTest, LateNotesAreClampedToTheLastFrameAndNoteOffsFollowHeldNotes) {
    auto synth = open(kSynth);
    ASSERT_TRUE(synth);
    Recording rec;
    synth->note_on(5000, 60, 64);
    Audio audio(2, 1000, 0.0f);
    synth->process(audio.views, 1000);
    EXPECT_EQ(rec.take("event"), std::vector<std::string>{"event type=0 pitch=60 offset=999"});
    EXPECT_NEAR(audio.data[0][999], 64 / 127.0f, 1e-6);
    // The 1025th queued note is dropped but still held.
    for (int i = 0; i < 1024; ++i)
        synth->note_on(10, 40, 100);
    synth->note_on(10, 41, 100);
    EXPECT_EQ(as_vst3(*synth).queued_notes().size(), 1024u);
    synth->process(audio.views, 1000);
    synth->all_notes_off();
    ASSERT_EQ(as_vst3(*synth).queued_notes().size(), 3u);
    EXPECT_EQ(as_vst3(*synth).queued_notes()[1].pitch, 41); // 40, 41 and 60 in rising order
}

TEST_F(Vst3InstanceTest, MappedControllersReachTheirParametersWithinTheChunk) {
    auto synth = open(kSynth);
    ASSERT_TRUE(synth);
    const auto& map = as_vst3(*synth).midi_mapping();
    ASSERT_EQ(map.size(), 130u);
    EXPECT_EQ(map[7], 0u);
    EXPECT_EQ(map[128], 1u);
    EXPECT_EQ(map[129], 2u);
    EXPECT_FALSE(map[1]);
    Recording rec;
    synth->note_on(0, 60, 127);
    synth->midi_event(1100, 0xB0 | 7 << 8 | 64 << 16);  // CC7 in the second chunk
    synth->midi_event(1200, 0xB3 | 7 << 8 | 127 << 16); // replaces it; the channel is ignored
    synth->midi_event(10, 0xB0 | 1 << 8 | 90 << 16);    // no assignment
    synth->midi_event(20, 0xC0 | 5 << 8);               // program change: ignored
    synth->midi_event(30, 0xD0 | 127 << 8);             // channel pressure
    synth->midi_event(40, 0xE0 | 0x7F << 8 | 0x7F << 16); // pitch bend, top
    Audio audio(2, 2048, 0.0f);
    synth->process(audio.views, 2048);
    std::vector<std::string> params;
    for (const std::string& l : rec.take("param"))
        params.push_back(l);
    // The first chunk also carries every parameter's value at offset 0.
    const std::vector<std::string> expected = {
        "param id=0 offset=0 value=1", "param id=1 offset=30 value=1", "param id=2 offset=40 value=1",
        "param id=0 offset=176 value=1"};
    EXPECT_EQ(params, expected);
    EXPECT_FLOAT_EQ(audio.data[0][1100], 1.0f);
}

// Timed values become points of their parameter's queue at their frames in
// the chunk that holds them (a second value of one parameter at one frame
// replaces the first); the gain plays each from its frame on.
TEST_F(Vst3InstanceTest, TimedValuesArePointsAtTheirFramesInTheirChunks) {
    auto gain = open(kGain);
    ASSERT_TRUE(gain);
    const std::size_t room = gain->timed_param_room();
    EXPECT_EQ(room, 1024u);
    gain->set_param("0", 1.0f);
    const std::pair<std::uint32_t, float> timed[] = {{1500, 2.0f},  {100, 0.5f},  {2100, 3.0f},
                                                     {2100, 0.25f}, {1023, 0.5f}, {1024, 0.75f}};
    for (const auto& [offset, value] : timed)
        EXPECT_TRUE(gain->param_at(offset, "0", value));
    EXPECT_FALSE(gain->param_at(10, "3", 1.0f)); // bypass is not a row
    EXPECT_EQ(gain->timed_param_room(), room - 5);
    EXPECT_EQ(gain->get_param("0"), 0.75f); // the last value handed over
    Recording rec;
    Audio audio(2, 2500, 1.0f);
    gain->process(audio.views, 2500); // chunks of 1024
    std::vector<std::string> points;
    for (const std::string& l : rec.take("param"))
        if (l.starts_with("param id=0 "))
            points.push_back(l);
    // Three points in the first chunk, two in the second (from 1024), one in the third (from 2048).
    EXPECT_EQ(points,
              (std::vector<std::string>{"param id=0 offset=0 value=0.25", "param id=0 offset=100 value=0.125",
                                        "param id=0 offset=1023 value=0.125", "param id=0 offset=0 value=0.1875",
                                        "param id=0 offset=476 value=0.5", "param id=0 offset=52 value=0.0625"}));
    const std::pair<std::size_t, float> levels[] = {{99, 1.0f},   {100, 0.5f},  {1024, 0.75f}, {1499, 0.75f},
                                                    {1500, 2.0f}, {2099, 2.0f}, {2100, 0.25f}, {2499, 0.25f}};
    for (const auto& [frame, level] : levels)
        EXPECT_EQ(audio.data[0][frame], level) << frame;
    EXPECT_TRUE(as_vst3(*gain).timed_params().empty());
}

TEST_F(Vst3InstanceTest, MonoCallersAndResetFollowTheirRules) {
    auto level = open(kLevel);
    ASSERT_TRUE(level);
    level->set_param("0", 50.0f);
    level->prepare(48000.0f, 1024, 1);
    Audio mono(1, 100, 0.8f);
    level->process(mono.views, 100);
    EXPECT_FLOAT_EQ(mono.data[0][50], 0.4f); // set up with a mono bus
    auto synth = open(kSynth);
    ASSERT_TRUE(synth);
    synth->note_on(10, 60, 100);
    synth->note_off(20, 61);
    synth->note_off(30, 61);
    synth->reset();
    const auto& q = as_vst3(*synth).queued_notes();
    ASSERT_EQ(q.size(), 2u); // 61 once, then a note-off for the held 60
    EXPECT_EQ(q[0].pitch, 61);
    EXPECT_EQ(q[0].offset, 0u);
    EXPECT_EQ(q[1].pitch, 60);
    EXPECT_EQ(q[1].kind, NoteEvent::Off);
}

TEST_F(Vst3InstanceTest, MisbehavingClassesStaySilentOrPassTheirInputWithTheirText) {
    struct Case {
        int flaw;
        std::size_t channels;
        std::string warning; // empty: prepares
        float output;        // of an input of 0.5
    };
    const std::vector<Case> cases = {
        {1, 1, "", 0.5f}, // refuses mono, set up in stereo
        {2, 2, "", 0.5f}, // refuses both, keeps its own mono buses
        {3, 2, "VST3 processing: 65 audio input buses (at most 64 supported)", 0.5f},
        {4, 2, "VST3 processing: plugin cannot process 32-bit float", 0.5f},
        {5, 2, "VST3 processing: setupProcessing failed", 0.5f},
        {6, 2, "VST3 processing: setActive failed", 0.5f},
        {7, 2, "", 0.5f}, // process fails: the input stays
    };
    for (const Case& c : cases) {
        log().clear();
        auto plugin = open(flaw(c.flaw));
        ASSERT_TRUE(plugin) << c.flaw;
        plugin->set_param("0", 20.0f);
        plugin->prepare(48000.0f, 512, c.channels);
        const auto warnings = messages_of(kPluginTarget, LogLevel::Warn);
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << c.flaw;
        } else {
            EXPECT_EQ(warnings.size(), 2u) << c.flaw; // at the open and at this prepare
            EXPECT_EQ(warnings.back(), flaw(c.flaw) + ": " + c.warning);
        }
        Audio audio(c.channels, 600, 0.5f);
        plugin->process(audio.views, 600);
        const float expected = (c.flaw == 1 || c.flaw == 2) ? 0.1f : c.output;
        EXPECT_FLOAT_EQ(audio.data[c.channels - 1][599], expected) << c.flaw;
    }
    const auto debug = messages_of(kPluginTarget, LogLevel::Debug);
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.back(), flaw(7) + ": VST3 processing: process returned 3");
}

TEST_F(Vst3InstanceTest, ArrangementRefusalsAreLoggedOnlyWhenBothFail) {
    for (int f : {1, 2}) {
        log().clear();
        auto plugin = open(flaw(f));
        ASSERT_TRUE(plugin);
        plugin->prepare(48000.0f, 256, 1);
        std::size_t refused = 0;
        for (const Record& r : log())
            refused += r.message == "vst3: plugin refused mono/stereo bus arrangements; using its own";
        EXPECT_EQ(refused, f == 2 ? 2u : 0u) << f; // the open and the prepare
    }
}

TEST_F(Vst3InstanceTest, EditorsAreRefusedWithTheirTexts) {
    auto gain = open(kGain);
    ASSERT_TRUE(gain);
    auto refused = gain->open_editor();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "the editor does not support this platform's windows");
    auto handle = gain->editor_handle();
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(handle->is_open());
    EXPECT_FALSE(handle->take_state_dirty());
    std::string off_main;
    std::thread([&] { off_main = handle->open().error().message(); }).join();
    EXPECT_EQ(off_main, "plugin editors must be opened on the main thread");
    auto level = open(kLevel); // a single object without a view
    auto none = level->open_editor();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "this plugin has no editor");
}

TEST_F(Vst3InstanceTest, EditorHandleConvertsEditsAndValueTexts) {
    auto gain = open(kGain);
    ASSERT_TRUE(gain);
    auto handle = gain->editor_handle();
    ASSERT_NE(handle, nullptr);
    auto& host = *as_vst3(*gain).instance().host.get();
    host.performEdit(1, NAN); // ignored
    host.performEdit(0, 1.7); // recorded as 1
    host.performEdit(2, 2.0 / 3);
    host.performEdit(77, 0.5); // no such parameter
    const auto changed = handle->changed_params();
    const std::vector<std::pair<std::string, float>> expected = {{"0", 4.0f}, {"2", 2.0f}};
    EXPECT_EQ(changed, expected);
    EXPECT_TRUE(handle->changed_params().empty());
    EXPECT_FALSE(handle->value_text("1", 1000.0f)); // its range is not 0..1
    // A 0..1 parameter with units gets them appended to the controller's text.
    auto synth = open(kSynth);
    ASSERT_TRUE(synth);
    auto synth_handle = synth->editor_handle();
    ASSERT_NE(synth_handle, nullptr);
    EXPECT_EQ(synth_handle->value_text("1", 0.5f), "0.500000 dB");
    EXPECT_EQ(synth_handle->value_text("0", 0.25f), "0.250000");
    EXPECT_FALSE(synth_handle->value_text("9", 0.25f));
}

TEST_F(Vst3InstanceTest, OpeningByIdFailsWithTheHostsTexts) {
    EXPECT_EQ(open_plugin("clap:org.velmora.test.gain"), nullptr);
    EXPECT_EQ(open_plugin("eq_7band"), nullptr);
    EXPECT_TRUE(log().empty());
    auto unknown = open_instance("vst3:00000000000000000000000000000000");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text(), "no VST3 plugin `vst3:00000000000000000000000000000000`");
    // Lower-case digits name the same plug-in.
    std::string lower = kGain;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto gain = open_instance(lower);
    ASSERT_TRUE(gain.ok());
    EXPECT_EQ((*gain)->info().id, kGain);
    EXPECT_EQ(resolve_plugin(lower), resolve_plugin(kGain));
}

} // namespace
