// Tempo from a selection: identify beat, tempo stretch and the beat finder
// (48 kHz, 120 bpm, 4/4 unless a case says otherwise).

#include "event_fixture.h"
#include "render_support.h"

#include <velmora/audio_io/write.h>

#include <fstream>
#include <sstream>

#include <cmath>

namespace velmora::engine {
namespace {

using testing::CommandCase;
using testing::joined;
using testing::run_command_cases;

// Prints each tempo event as `tick@bpm` in stored order. The cases below compare this text after
// the command has run, so a refused command must leave the same text as its setup did.
std::string tempo_map(const Engine& e) {
    std::vector<std::string> out;
    for (const auto& t : e.session->tempo.tempos)
        out.push_back(fmt::format("{}@{}", t.tick, t.bpm));
    return joined(out);
}

// A default session already holds one tempo event, 120 bpm at tick 0, so expected maps start from
// `0@120` rather than from an empty string.
Session plain() {
    return Session{};
}

// In 6/8 a bar is 6 x 4 / 8 = 3 quarter notes long. The result of `set_meter` is dropped, but a
// meter that failed to apply would show up in the test: 4 quarters over three seconds would give
// 80 bpm, not 60.
Session six_eight() {
    Session s;
    (void)s.tempo.set_meter(0, 6, 8);
    return s;
}

// The tempo is the number of quarter notes times 60 over the seconds selected, with one bar
// assumed when neither `bars` nor `beats` is given. Two bars are 8 quarters, so over 2 s they give
// 240; half a bar is 2 quarters, so over 1 s it gives 120. The event goes to the tick of the range
// start and is written even if the tempo there is already the same, hence `0@120 3840@120`.
TEST(EventIdentifyBeat, SetsTheTempoThatFitsTheBars) {
    run_command_cases(
        plain, tempo_map,
        {
            {"", "event.identify_beat", R"({"start":0,"end":96000})", R"({"bpm":120.0,"tick":0})", "0@120"},
            {"", "event.identify_beat", R"({"start":0,"end":96000,"bars":2})", R"({"bpm":240.0,"tick":0})",
             "0@240"},
            {"", "event.identify_beat", R"({"start":0,"end":48000,"bars":0,"beats":2})",
             R"({"bpm":120.0,"tick":0})", "0@120"},
            {"", "event.identify_beat", R"({"start":96000,"end":144000,"bars":0.5})",
             R"({"bpm":120.0,"tick":3840})", "0@120 3840@120"},
            {"", "event.identify_beat", R"({"start":0,"end":96000,"bars":0})",
             "bad parameters for `event.identify_beat`: `bars`/`beats` must describe a positive length",
             "0@120"},
            {"", "event.identify_beat", R"({"start":0,"end":96000,"bars":-2,"beats":"4"})",
             "bad parameters for `event.identify_beat`: `bars`/`beats` must describe a positive length",
             "0@120"},
            {"", "event.identify_beat", R"({"start":0,"end":48000,"bars":1000})",
             "bad parameters for `event.identify_beat`: invalid tempo 240000", "0@120"},
            {"", "event.identify_beat", R"({"start":0})",
             "bad parameters for `event.identify_beat`: select a range on the timeline", "0@120"},
            {"", "event.identify_beat", "{}",
             "`event.identify_beat` is not available: make an edit selection first", "0@120"},
        });
    // Six eighths over three seconds: 6 x 4 / 8 x 60 / 3.
    run_command_cases(
        six_eight, tempo_map,
        {
            {"", "event.identify_beat", R"({"start":0,"end":144000})", R"({"bpm":60.0,"tick":0})", "0@60"},
        });
}

// Each bpm inside the range is divided by the factor, and the tempo that held at the range end is
// written back there. The end tick comes from the map before the change: 96000 samples are 3840
// ticks at 120 bpm, wherever that tick lies in time afterwards. `events` counts the divided
// tempos, not the one written back.
TEST(EventTempoStretch, DividesTheTemposInsideTheRange) {
    // Both limits belong to the range. A factor of 20 is accepted, and 0.05 passes this check only
    // to fail the tempo limit, because 120 / 0.05 is 2400. A `length` of 0 does not count as a new
    // length, so `factor` is used in that case.
    const char* out_of_range =
        "bad parameters for `event.tempo_stretch`: give `factor` (0.05..20) or a new `length`";
    run_command_cases(
        plain, tempo_map,
        {
            {"", "event.tempo_stretch", R"({"start":0,"end":96000,"factor":2})",
             R"({"events":1,"factor":2.0})", "0@60 3840@120"},
            // A new length of ten seconds for five: factor 2; the range ends at tick 9600.
            {"", "event.tempo_stretch", R"({"start":0,"end":240000,"length":{"seconds":10}})",
             R"({"events":1,"factor":2.0})", "0@60 9600@120"},
            {"", "event.tempo_stretch", R"({"start":0,"end":96000,"length":0,"factor":0.5})",
             R"({"events":1,"factor":0.5})", "0@240 3840@120"},
            {"", "event.tempo_stretch", R"({"start":0,"end":96000,"factor":20})",
             R"({"events":1,"factor":20.0})", "0@6 3840@120"},
            {"", "event.tempo_stretch", R"({"start":0,"end":96000,"factor":0.05})",
             "bad parameters for `event.tempo_stretch`: invalid tempo 2400", "0@120"},
            // The tempo change at tick 1920 is inside: both are divided, and 60 returns at the end (tick
            // 2880).
            {"event.tempo {\"bpm\":60,\"at\":48000}", "event.tempo_stretch",
             R"({"start":0,"end":96000,"factor":2})", R"({"events":2,"factor":2.0})", "0@60 1920@30 2880@60"},
            {"", "event.tempo_stretch", R"({"start":0,"end":96000,"factor":0.04})", out_of_range, "0@120"},
            {"", "event.tempo_stretch", R"({"start":0,"end":96000,"factor":21})", out_of_range, "0@120"},
            {"", "event.tempo_stretch", R"({"start":0,"end":96000})", out_of_range, "0@120"},
            {"", "event.tempo_stretch", R"({"start":0,"length":96000,"factor":2})",
             "bad parameters for `event.tempo_stretch`: select a range on the timeline", "0@120"},
        });
}

TEST(EventBeatFinder, PicksBeatsAndTheirTempo) {
    // The input is unsorted on purpose. A hit is kept if it lies at least 1440 samples after the
    // last kept one, not after the last one seen: 1000 and 1400 fall too close to 0, 1440 is
    // exactly far enough, 2000 is only 560 after it, and 3000 is 1560 after it.
    EXPECT_EQ(events::pick_beats({2000, 0, 1000, 1400, 1440, 3000}, 1440),
              (std::vector<Samples>{0, 1440, 3000}));
    EXPECT_EQ(events::pick_beats({}, 1440), std::vector<Samples>{});
    struct Row {
        std::vector<Samples> beats;
        std::optional<double> bpm;
    };
    // The tempo is 60 x 48000 over the median interval, doubled or halved when too slow or too
    // fast, and rounded to two decimals. The median keeps one stray hit from spoiling the result:
    // in the fourth row the mean interval would be 16000, or 180 bpm, while 23900 gives 120.5.
    const Row rows[] = {
        {{0, 24000, 48000}, 120.0},      // half a second apart
        {{0, 48000, 96000}, 120.0},      // 60, doubled
        {{0, 12000, 24000}, 120.0},      // 240, halved
        {{0, 100, 24000, 48000}, 120.5}, // the median of 100, 23900 and 24000 is 23900
        {{0, 17000}, 169.41},            // 169.41176... rounded
        {{5}, std::nullopt},
        {{7, 7}, std::nullopt}, // no interval above zero
    };
    for (const Row& r : rows)
        EXPECT_EQ(events::beat_tempo(r.beats, 48000), r.bpm) << r.beats.size();
}

// "Drums" (audio, id 1) plays a click every half second for four seconds;
// "Late" (audio, id 2) the same clicks 10 ms later; "Keys" (MIDI, id 3)
// holds one MIDI clip over the four seconds.
Session clicks() {
    Session s;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    // The tracks are added before anything else takes an id, which gives them 1, 2 and 3. A test
    // below looks up track 3 by number, so keep this order.
    const Id drums = *s.add_track(model::TrackKind::Audio, mono, "Drums");
    const Id late = *s.add_track(model::TrackKind::Audio, mono, "Late");
    const Id keys = *s.add_track(model::TrackKind::Midi, mono, "Keys");
    auto audio = std::make_shared<model::SourceAudio>();
    audio->sample_rate = 48000;
    audio->channels.assign(1, std::vector<float>(192000, 0.0f));
    // Each hit is a decaying 400-sample sine that starts 2000 samples into its half second. The
    // last one ends at 7 x 24000 + 2400 = 170400, well inside the 192000 samples allocated.
    for (std::size_t hit = 0; hit < 8; ++hit)
        for (std::size_t i = 0; i < 400; ++i)
            audio->channels[0][hit * 24000 + 2000 + i] =
                0.8f * std::exp(-static_cast<float>(i) / 80.0f) * std::sin(static_cast<float>(i) * 0.7f);
    model::Source src;
    src.id = *s.allocate_id();
    src.name = "clicks";
    src.channels = 1;
    src.frames = 192000;
    src.sample_rate = 48000;
    src.unsaved = true;
    s.sources.push_back(src);
    // The clips reach the samples through the source id, so this key has to equal `src.id`. Both
    // audio clips share this one buffer.
    s.audio[src.id] = std::move(audio);
    for (auto [track, start] : {std::pair{drums, Samples{0}}, std::pair{late, Samples{480}}}) {
        model::Clip c;
        c.id = *s.allocate_id();
        c.name = "clicks";
        c.start = start;
        c.length = 192000;
        c.content = model::AudioContent{src.id, 0};
        s.find_track(track)->playlists[0].clips.push_back(c);
    }
    model::Clip midi;
    midi.id = *s.allocate_id();
    midi.name = "Keys";
    midi.length = 192000;
    midi.content = model::MidiContent{};
    s.find_track(keys)->playlists[0].clips.push_back(midi);
    return s;
}

TEST(EventBeatFinder, FindsClicksOnAudioTracksOnly) {
    Engine e(clicks());
    auto r = e.execute(
        "event.beat_finder",
        testing::J(
            R"({"tracks":["Drums","Late","Keys"],"start":0,"end":192000,"set_tempo":true,"separate":true})"));
    ASSERT_TRUE(r.ok()) << r.error().display();
    // Each click once, although two tracks play it 10 ms apart.
    ASSERT_EQ((*r)["count"], 8) << json::dump_compact(*r);
    // Clicks 24000 samples apart give 60 x 48000 / 24000 = 120.
    EXPECT_EQ((*r)["bpm"], 120.0);
    for (std::size_t i = 0; i < 8; ++i) {
        const auto at = (*r)["beats"][i].get<Samples>();
        // The tolerance of 240 samples is 5 ms, half the offset between the two tracks. A beat
        // taken from "Late", 480 samples after the one on "Drums", would fail.
        EXPECT_NEAR(static_cast<double>(at), 2000.0 + 24000.0 * static_cast<double>(i), 240.0) << i;
    }
    // Every listed track is separated at every beat, the MIDI track included.
    EXPECT_EQ((*r)["separated"], 24);
    // Eight cuts inside one clip leave nine pieces.
    EXPECT_EQ(e.session->find_track(3)->active()->clips.size(), 9u);
    // The tempo found equals the one already there, so the map reads as before. An event placed at
    // the first click, near tick 80, would appear as a second entry.
    EXPECT_EQ(tempo_map(e), "0@120");
    EXPECT_EQ(e.undo_stack.back().label, "Beat Finder");
}

// The beats land where aubioonset, run on the same clicks (over a faint noise
// floor, which the judge's adaptive threshold needs), finds them.
TEST(EventBeatFinder, BeatsAgreeWithAubioOnTheSameClicks) {
    // The noise goes into a copy of the source audio, which replaces the original before the
    // engine is built from this session.
    Session s = clicks();
    auto audio = std::make_shared<model::SourceAudio>(*s.audio.at(s.sources[0].id));
    // A fixed seed makes the noise identical on each run. The top 24 bits of the state are scaled
    // to -1 up to just below 1, then to a thousandth of full scale.
    std::uint32_t state = 12345;
    for (float& v : audio->channels[0]) {
        state = state * 1664525u + 1013904223u;
        v += 0.001f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    s.audio[s.sources[0].id] = audio;
    Engine e(s);
    auto r = e.execute("event.beat_finder", testing::J(R"({"tracks":["Drums"],"start":0,"end":192000})"));
    ASSERT_TRUE(r.ok()) << r.error().display();
    ASSERT_EQ((*r)["beats"].size(), 8u) << json::dump_compact(*r);

    testing::Scratch dir;
    const auto wav = dir / "clicks.wav";
    auto bytes = audio_io::write(audio->channels.to_vectors(), 48000, {});
    ASSERT_TRUE(bytes.ok());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // aubioonset opens the file.
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    const auto run = testing::tool("aubioonset -i " + testing::q(wav), false);
    ASSERT_EQ(run.status, 0) << "aubioonset is needed as the judge";
    std::vector<double> theirs;
    std::istringstream lines(run.out);
    for (double t; lines >> t;)
        if (t > 0.0) // aubio reports the start of the file as well
            theirs.push_back(t);
    // aubio merges the first click into the start of the file; every later one matches a beat.
    ASSERT_GE(theirs.size(), 7u) << run.out;
    // Each aubio onset must have a beat within 10 ms, or 480 samples. The reverse is not required,
    // since aubio may miss the first click; the count of eight above covers our side.
    for (double t : theirs) {
        double nearest = 1e9;
        for (const auto& beat : (*r)["beats"])
            nearest = std::min(nearest, std::abs(static_cast<double>(beat.get<Samples>()) / 48000.0 - t));
        EXPECT_LE(nearest, 0.010) << "aubio onset at " << t;
    }
}

TEST(EventBeatFinder, RefusalsAndSilence) {
    const auto plain_clicks = [] { return clicks(); };
    // The length limit is 20 x 60 x 48000 = 57600000 samples, and the case asks for one more.
    // Equal start and end count as no range at all.
    run_command_cases(
        plain_clicks, tempo_map,
        {
            // Silence on the MIDI track alone: no beats, and the tempo stays.
            {"", "event.beat_finder", R"({"track":"Keys","start":0,"end":192000,"set_tempo":true})",
             R"({"beats":[],"bpm":null,"count":0,"separated":0})", "0@120"},
            {"", "event.beat_finder", R"({"track":"Drums","start":1000,"end":1000})",
             "bad parameters for `event.beat_finder`: select a range to analyse", "0@120"},
            {"", "event.beat_finder", R"({"track":"Drums","start":0,"end":57600001})",
             "bad parameters for `event.beat_finder`: analyse at most 20 minutes at a time", "0@120"},
            {"", "event.beat_finder", R"({"start":0,"end":1000})",
             "bad parameters for `event.beat_finder`: no tracks: pass `track`/`tracks` or select tracks",
             "0@120"},
        });
}

} // namespace
} // namespace velmora::engine
