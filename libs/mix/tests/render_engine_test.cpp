// The block processor's machinery: thread-independent results, no
// allocation once a render runs, the graph sync keeping instances, the
// processing order and the delay lines.

#include "alloc_guard.h"
#include "render_fixture.h"

#include <velmora/audio_io/pcm_file.h>
#include <velmora/mix/block.h>
#include <velmora/mix/block_delay.h>
#include <velmora/mix/track_state.h>
#include <velmora/mix/workers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::mix {
namespace {

using namespace test;
using model::Route;

std::vector<float> noise(std::size_t frames, std::uint32_t seed) {
    std::vector<float> out(frames);
    for (float& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<std::int32_t>(seed)) / 4294967296.0f;
    }
    return out;
}

// 32 tracks of noise: mono and stereo, panned, with inserts, sends to a
// reverb aux and a master with a limiter.
Session busy_session(std::size_t frames) {
    Session s = new_session();
    const Id bus = add_bus(s, "Verb");
    const char* plugins[] = {"eq_7band", "compressor", "saturator", "chorus", nullptr};
    for (std::uint32_t i = 0; i < 32; ++i) {
        const bool mono = i % 3 == 0;
        Id src = mono ? add_source(s, {noise(frames, i)})
                      : add_source(s, {noise(frames, i), noise(frames, i + 100)});
        const Id t = add_audio_track(s, src, mono ? ChannelFormat::Kind::Mono : ChannelFormat::Kind::Stereo,
                                     static_cast<model::Samples>(i * 37));
        model::Track& track = *s.find_track(t);
        track.mixer.volume_db = -12.0f - static_cast<float>(i % 5);
        if (mono)
            track.mixer.pan = {static_cast<float>(i % 7) / 3.5f - 1.0f};
        if (const char* p = plugins[i % 5])
            track.mixer.inserts[0] = insert(p);
        if (i % 4 == 0) {
            auto& send = track.mixer.sends[0];
            send = model::SendSlot{};
            send->target = Route::bus(bus);
            send->level_db = -6.0f;
            send->pre_fader = i % 8 == 0;
        }
    }
    const Id aux = *s.add_track(TrackKind::Aux, ChannelFormat::Kind::Stereo);
    s.find_track(aux)->mixer.input = Route::bus(bus);
    s.find_track(aux)->mixer.inserts[0] = insert("plate_reverb");
    const Id master = *s.add_track(TrackKind::Master, ChannelFormat::Kind::Stereo);
    s.find_track(master)->mixer.inserts[0] = insert("maximizer");
    return s;
}

// The main mix, with the track jobs on the worker pool whenever there are enough of them.
Rendered render_on_pool(const Session& s, model::Samples end) {
    Renderer r(s, RenderRequest{RenderSource::Main, 0, 0, end});
    r.engine().parallel_from_ns = 0;
    return collect(r, s);
}

TEST(RenderEngine, OneWorkerAndAllWorkersRenderTheSameBytes) {
    const std::size_t frames = 48000;
    const Session s = busy_session(frames);
    Rendered one;
    {
        WorkerLimit limit(1);
        one = render(s, 0, static_cast<model::Samples>(frames));
    }
    const Rendered all = render_on_pool(s, static_cast<model::Samples>(frames));
    ASSERT_EQ(one.channels.size(), all.channels.size());
    bool any_signal = false;
    for (std::size_t c = 0; c < one.channels.size(); ++c) {
        ASSERT_EQ(one.channels[c].size(), frames);
        ASSERT_EQ(all.channels[c].size(), frames);
        EXPECT_EQ(std::memcmp(one.channels[c].data(), all.channels[c].data(), frames * sizeof(float)), 0)
            << "channel " << c;
        for (float x : one.channels[c])
            any_signal = any_signal || x != 0.0f;
    }
    EXPECT_TRUE(any_signal);
}

// Eight tracks of every kind that runs as a job: audio with inserts of
// different latencies, a MIDI and an instrument track, pre- and post-fader
// sends into a bus read by an aux with a latency of its own, a track whose
// volume ramps up to the renders' ends, and a master whose volume moves
// inside blocks.
Session mixed_session(std::size_t frames) {
    Session s = new_session();
    const Id bus = add_bus(s, "FX");
    for (std::uint32_t i = 0; i < 6; ++i) {
        const Id t = add_audio_track(s, add_source(s, {noise(frames, i), noise(frames, i + 20)}),
                                     ChannelFormat::Kind::Stereo, static_cast<model::Samples>(i * 300));
        model::Track& track = *s.find_track(t);
        track.mixer.volume_db = -9.0f;
        if (i % 2 == 0)
            track.mixer.inserts[0] = insert("compressor", {{"lookahead", static_cast<float>(i + 1)}});
        auto& send = track.mixer.sends[0];
        send = model::SendSlot{};
        send->target = Route::bus(bus);
        send->level_db = -8.0f;
        send->pre_fader = i % 3 == 0;
    }
    model::AutomationLane& volume = s.tracks[0].lane_mut(model::AutoParam::volume());
    volume.set_point(1000, -1.0f);
    volume.set_point(6000, -4.0f);
    volume.set_point(6400, -30.0f);
    volume.set_point(39000, -10.0f);
    for (TrackKind kind : {TrackKind::Midi, TrackKind::Instrument})
        add_synth_track(s, kind, {model::Note{60, 100, 0, 0, 0, 1920}, model::Note{67, 90, 0, 0, 700, 960}},
                        static_cast<model::Samples>(frames));
    const Id aux = *s.add_track(TrackKind::Aux, ChannelFormat::Kind::Stereo);
    s.find_track(aux)->mixer.input = Route::bus(bus);
    s.find_track(aux)->mixer.inserts[0] = insert("compressor", {{"lookahead", 4.0f}});
    const Id master = *s.add_track(TrackKind::Master, ChannelFormat::Kind::Stereo);
    model::Track& m = *s.find_track(master);
    m.mixer.inserts[0] = insert("maximizer");
    m.lane_mut(model::AutoParam::volume()).set_point(3000, -2.0f);
    m.lane_mut(model::AutoParam::volume()).set_point(21111, -12.0f);
    return s;
}

// Tracks processed ahead of their routing, on the pool or (when a run holds
// too little work to wake the workers) on the caller, give the bytes of the
// render that processes every block on its own: for the main mix and a bus,
// from the start and from the middle, for blocks of every size.
void expect_same_ahead(const Session& s, std::size_t frames, bool latent = true) {
    const Id bus = s.busses.front().id;
    const bool delays = s.edit.delay_compensation;
    SCOPED_TRACE(delays ? "with delay compensation" : "without delay compensation");
    struct Case {
        const char* name;
        RenderSource source;
        model::Samples start;
        model::Samples end;
        std::size_t block;
    };
    const Case cases[] = {
        {"main", RenderSource::Main, 0, 40000, kRenderBlock},
        {"main from the middle", RenderSource::Main, 7777, 33333, kRenderBlock},
        {"small blocks", RenderSource::Main, 100, 20000, 256},
        {"shorter than a run", RenderSource::Main, 5000, 6500, kRenderBlock},
        {"bus", RenderSource::Bus, 2000, 30000, kRenderBlock},
    };
    auto render_with = [&](const Case& c, bool ahead, std::uint64_t parallel_from_ns) {
        Renderer r(s, RenderRequest{c.source, c.source == RenderSource::Bus ? bus : 0, c.start, c.end,
                                    c.block, ahead});
        r.engine().parallel_from_ns = parallel_from_ns;
        return collect(r, s);
    };
    for (const Case& c : cases) {
        const Rendered alone = render_with(c, false, kParallelWorkNs);
        EXPECT_EQ(alone.latency > 0, delays && latent) << c.name;
        for (std::uint64_t from_ns : {std::uint64_t{0}, kParallelWorkNs, ~std::uint64_t{0}}) {
            const Rendered ahead = render_with(c, true, from_ns);
            EXPECT_EQ(ahead.latency, alone.latency) << c.name;
            EXPECT_EQ(ahead.block_frames, alone.block_frames) << c.name;
            ASSERT_EQ(ahead.channels.size(), alone.channels.size()) << c.name;
            for (std::size_t ch = 0; ch < alone.channels.size(); ++ch)
                EXPECT_TRUE(ahead.channels[ch] == alone.channels[ch]) << c.name << ", channel " << ch;
        }
    }

    // A render dropped while a run is on the pool waits for it.
    for (int blocks = 1; blocks < 4; ++blocks) {
        Renderer r(s, RenderRequest{.start = 0, .end = static_cast<model::Samples>(frames)});
        r.engine().parallel_from_ns = 0;
        for (int b = 0; b < blocks; ++b)
            ASSERT_TRUE(r.next_block(s));
    }
}

// Without delay compensation the main-mix share of a block's tracks is
// summed ahead on the pool too; with it, the delays make the routing add
// them itself.
TEST(RenderEngine, RunningAheadChangesNoSample) {
    const std::size_t frames = 40000;
    Session undelayed = mixed_session(frames);
    undelayed.edit.delay_compensation = false;
    model::Track& panned = undelayed.tracks[1];
    panned.lane_mut(model::AutoParam::pan(0)).set_point(2000, -1.0f);
    panned.lane_mut(model::AutoParam::pan(0)).set_point(30000, 0.7f);
    undelayed.tracks[2].mixer.output = Route::bus(undelayed.busses.front().id);
    // A render resolves each insert's parameters once and then reads only
    // those a lane moves: lanes inside blocks and across them, beside stored
    // values, a lane that holds one level, one of an id the processor lacks,
    // on tracks' inserts, the aux's and the master's.
    Session moved = mixed_session(frames);
    const auto lane = [&](model::Track& t, std::uint8_t slot, const char* id,
                          std::initializer_list<std::pair<model::Samples, float>> points) {
        model::AutomationLane& l = t.lane_mut(model::AutoParam::plugin(slot, id));
        for (const auto& [at, v] : points)
            l.set_point(at, v);
    };
    moved.tracks[1].mixer.inserts[0] = insert("eq_7band", {{"high_mid_gain", 2.0f}});
    for (model::Track& t : moved.tracks) {
        const auto& first = t.mixer.inserts[0];
        if (!first)
            continue;
        if (first->plugin == "eq_7band") {
            lane(t, 0, "low_mid_gain", {{1000, -6.0f}, {17777, 4.0f}});
            lane(t, 0, "mid_gain", {{0, 3.0f}});
        } else if (first->plugin == "compressor") {
            lane(t, 0, "threshold", {{300, -30.0f}, {25000, -10.0f}});
            lane(t, 0, "no_such_param", {{500, 1.0f}, {9000, 0.0f}});
        } else if (first->plugin == "maximizer") {
            lane(t, 0, "threshold", {{4000, -3.0f}, {20000, -9.5f}});
        }
    }
    for (const Session& s : {mixed_session(frames), undelayed, moved})
        expect_same_ahead(s, frames);
}

// The session with every source moved to a file of 32-bit floats read in
// place, some of its samples not finite (the reader gives them as 0).
Session sources_on_disk(const Session& s, const std::filesystem::path& dir) {
    Session out = s;
    for (const model::Source& source : s.sources) {
        const model::SourceAudio& audio = *s.audio.at(source.id);
        const std::size_t channels = audio.channel_count();
        std::vector<std::uint64_t> lengths;
        std::size_t frames = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            lengths.push_back(audio.channel_frames(c));
            frames = std::max(frames, audio.channel_frames(c));
        }
        std::vector<float> samples(frames * channels, 0.0f);
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t f = 0; f < audio.channel_frames(c); ++f)
                samples[f * channels + c] = audio.channels[c][f];
        for (std::size_t at : {std::size_t{1234}, std::size_t{9001}, frames * channels / 2 + 1})
            if (at < samples.size())
                samples[at] = at % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                          : -std::numeric_limits<float>::infinity();
        std::vector<std::uint8_t> bytes;
        const auto put = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        const auto text = [&](const char* code) { bytes.insert(bytes.end(), code, code + 4); };
        const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 4);
        text("RIFF");
        put(36 + data, 4);
        text("WAVE");
        text("fmt ");
        put(16, 4);
        put(3, 2); // IEEE float
        put(static_cast<std::uint32_t>(channels), 2);
        put(s.sample_rate, 4);
        put(s.sample_rate * static_cast<std::uint32_t>(channels) * 4, 4);
        put(static_cast<std::uint32_t>(channels) * 4, 2);
        put(32, 2);
        text("data");
        put(data, 4);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
        bytes.insert(bytes.end(), raw, raw + data);
        const std::filesystem::path path = dir / (std::to_string(source.id) + ".wav");
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        auto layout = audio_io::probe_pcm_file(fd, bytes.size());
        EXPECT_TRUE(layout.ok() && layout->has_value());
        auto file = audio_io::PcmFile::adopt(fd, path, **layout, lengths);
        EXPECT_TRUE(file.ok());
        out.audio[source.id] = model::SourceAudio::on_disk(*file, s.sample_rate);
    }
    return out;
}

// Audio tracks straight into the main mix, summed ahead in spans of blocks
// with nothing kept per track: clips that start and end inside blocks, two
// clips on one track, fades, an envelope and a clip gain or none, still and
// moving volumes, static and moving pans, mono and stereo sources and
// tracks, a source whose channels end apart, a muted and a soloed track, and
// a master whose volume moves; the sources in memory, and in files read in
// place (stereo files of floats are added from their bytes).
TEST(RenderEngine, TracksSummedInSpansMixAsBlockByBlock) {
    const std::size_t frames = 40000;
    Session s = new_session();
    add_bus(s, "Unused");
    for (std::uint32_t i = 0; i < 9; ++i) {
        const bool mono_source = i % 3 == 1;
        const Id src = mono_source ? add_source(s, {noise(frames, i)})
                                   : add_source(s, {noise(frames, i), noise(frames, i + 50)});
        const Id t =
            add_audio_track(s, src, i % 4 == 3 ? ChannelFormat::Kind::Mono : ChannelFormat::Kind::Stereo,
                            static_cast<model::Samples>(i * 333 + 17));
        model::Track& track = *s.find_track(t);
        model::Clip& clip = track.active()->clips.front();
        clip.length -= static_cast<model::Samples>(i * 1111 + 5);
        clip.gain_db = i % 2 == 0 ? 0.0f : -3.5f;
        if (i % 3 == 0) {
            clip.fade_in.len = 700 + i;
            clip.fade_out.len = 2049;
        }
        if (i == 4)
            clip.gain_env = {model::GainPoint{100, -6.0f}, model::GainPoint{9000, 2.0f}};
        if (i == 5) {
            model::Clip second = clip;
            second.id = *s.allocate_id();
            second.start = 20000;
            second.length = 7000;
            clip.stretch = 1.5;
            track.active()->clips.push_back(second);
        }
        track.mixer.volume_db = i % 4 == 0 ? 0.0f : -7.0f;
        if (i == 2) {
            model::AutomationLane& volume = track.lane_mut(model::AutoParam::volume());
            volume.set_point(1500, -1.0f);
            volume.set_point(25000, -20.0f);
        }
        if (i == 6) {
            track.lane_mut(model::AutoParam::pan(0)).set_point(3000, -0.8f);
            track.lane_mut(model::AutoParam::pan(0)).set_point(30000, 0.6f);
        }
        if (i == 3)
            track.mixer.pan = {0.4f};
        track.mixer.mute = i == 7;
    }
    // A source whose right channel ends early.
    const Id uneven = add_audio_track(s, add_source(s, {noise(frames, 77), noise(frames / 3, 78)}),
                                      ChannelFormat::Kind::Stereo, 250);
    s.find_track(uneven)->active()->clips.front().length = static_cast<model::Samples>(frames) - 500;
    const Id master = *s.add_track(TrackKind::Master, ChannelFormat::Kind::Stereo);
    model::Track& m = *s.find_track(master);
    m.lane_mut(model::AutoParam::volume()).set_point(3000, -2.0f);
    m.lane_mut(model::AutoParam::volume()).set_point(21111, -12.0f);
    // Stereo tracks whose two pans send each source channel to both sides.
    for (const std::vector<float>& pan : {std::vector<float>{0.0f, 0.0f}, std::vector<float>{-0.6f, 0.9f}}) {
        const Id t = add_audio_track(s, add_source(s, {noise(frames, 90), noise(frames, 91)}),
                                     ChannelFormat::Kind::Stereo, 4100);
        s.find_track(t)->mixer.pan = pan;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora-spans-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const bool disk : {false, true}) {
        SCOPED_TRACE(disk ? "sources in files" : "sources in memory");
        Session played = disk ? sources_on_disk(s, dir) : s;
        expect_same_ahead(played, frames, false);
        played.tracks[8].mixer.solo = true;
        expect_same_ahead(played, frames, false);
    }
    std::filesystem::remove_all(dir);
}

// Tracks with sends, rendered block by block on one thread (where a track's
// block is added from its file straight into the main mix and its busses)
// and processed ahead on every thread (through the tracks' own buffers):
// the same bytes. Sends at unity and below, two busses from one track, a
// pre-fader send, a muted one, one whose level moves, a send panned by the
// track's own pan, moving and still faders, a mono track, and a clip that
// ends inside a block; into reverb and delay auxes.
TEST(RenderEngine, TracksWithSendsAddedStraightMixAsProcessed) {
    const std::size_t frames = 60000;
    Session s = new_session();
    const Id verb = add_bus(s, "Verb");
    const Id echo = add_bus(s, "Echo");
    for (std::uint32_t i = 0; i < 7; ++i) {
        const bool mono = i == 5;
        const Id src = mono ? add_source(s, {noise(frames, i)})
                            : add_source(s, {noise(frames, i), noise(frames, i + 40)});
        const Id t = add_audio_track(s, src, mono ? ChannelFormat::Kind::Mono : ChannelFormat::Kind::Stereo,
                                     static_cast<model::Samples>(i * 1500));
        model::Track& track = *s.find_track(t);
        track.mixer.volume_db = i % 2 == 0 ? 0.0f : -5.0f;
        auto& send = track.mixer.sends[0];
        send = model::SendSlot{};
        send->target = Route::bus(i == 4 ? echo : verb);
        send->level_db = i == 0 ? 0.0f : -3.0f * static_cast<float>(i);
        send->pre_fader = i == 3;
        send->mute = i == 6;
        send->follow_main_pan = i == 2;
        if (i == 2)
            track.mixer.pan = {-0.5f, 0.8f};
        if (i == 1) {
            auto& second = track.mixer.sends[1];
            second = model::SendSlot{};
            second->target = Route::bus(echo);
            second->level_db = -9.0f;
        }
        if (i == 4)
            track.lane_mut(model::AutoParam::send_level(0)).set_point(20000, -20.0f);
        if (i == 6) {
            track.lane_mut(model::AutoParam::volume()).set_point(10000, -2.0f);
            track.lane_mut(model::AutoParam::volume()).set_point(40000, -15.0f);
            track.active()->clips.front().length = 33333;
        }
    }
    const Id verb_aux = *s.add_track(TrackKind::Aux, ChannelFormat::Kind::Stereo);
    s.find_track(verb_aux)->mixer.input = Route::bus(verb);
    s.find_track(verb_aux)->mixer.inserts[0] = insert("plate_reverb");
    const Id echo_aux = *s.add_track(TrackKind::Aux, ChannelFormat::Kind::Stereo);
    s.find_track(echo_aux)->mixer.input = Route::bus(echo);
    s.find_track(echo_aux)->mixer.inserts[0] = insert("mod_delay");
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora-sends-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const bool disk : {false, true}) {
        SCOPED_TRACE(disk ? "sources in files" : "sources in memory");
        const Session played = disk ? sources_on_disk(s, dir) : s;
        const auto rendered = [&](std::size_t limit, bool ahead) {
            WorkerLimit narrowed(limit);
            Renderer r(played, RenderRequest{.start = 0,
                                             .end = static_cast<model::Samples>(frames),
                                             .max_block = kRenderBlock,
                                             .run_ahead = ahead});
            r.engine().parallel_from_ns = 0;
            return collect(r, played);
        };
        const Rendered straight = rendered(1, false);
        const Rendered processed = rendered(0, true);
        ASSERT_EQ(straight.channels.size(), processed.channels.size());
        for (std::size_t ch = 0; ch < straight.channels.size(); ++ch)
            EXPECT_TRUE(straight.channels[ch] == processed.channels[ch]) << "channel " << ch;
    }
    std::filesystem::remove_all(dir);
}

// A direct render far longer than the spans it holds in hand (so that the
// workers wait for their slots, and spans begin on the timeline's multiples
// of eight blocks whatever the render's start) gives the bytes of the render
// that processes every block on its own, on one thread, two and all, with a
// plain master and with one whose insert has a latency of its own (which
// delays none of the tracks); one dropped while its spans are on the pool,
// and ones that wait for a slot, waits for them.
TEST(RenderEngine, ADirectRenderStreamsItsSpansAsBlockByBlock) {
    const std::size_t frames = 330000;
    Session s = new_session();
    for (std::uint32_t i = 0; i < 6; ++i) {
        const bool mono = i % 3 == 0;
        const Id src = mono ? add_source(s, {noise(frames, i)})
                            : add_source(s, {noise(frames, i), noise(frames, i + 9)});
        const Id t = add_audio_track(s, src, mono ? ChannelFormat::Kind::Mono : ChannelFormat::Kind::Stereo,
                                     static_cast<model::Samples>(i * 4099));
        s.find_track(t)->mixer.volume_db = -6.0f - static_cast<float>(i);
    }
    struct Case {
        model::Samples start;
        model::Samples end;
        std::size_t block;
    };
    const Case cases[] = {{0, 330000, kRenderBlock}, {5000, 301234, kRenderBlock}, {-3000, 70001, 300}};
    Session latent = s;
    const Id master = *latent.add_track(TrackKind::Master, ChannelFormat::Kind::Stereo);
    latent.find_track(master)->mixer.inserts[0] = insert("compressor", {{"lookahead", 3.0f}});
    // Inserts that only pass the signal on, or flip its sign, leave the
    // tracks in the direct render: on mono and stereo tracks, twice, and on
    // inverted tracks under a trim and a fade (blocks added through the
    // track's own buffers).
    Session passing = s;
    for (std::size_t i = 0; i < passing.tracks.size(); ++i) {
        model::Mixer& m = passing.tracks[i].mixer;
        m.inserts[0] = insert(i % 2 == 0 ? "eq_7band" : "invert");
        if (i % 3 != 2)
            m.inserts[2] = insert(i == 4 ? "eq_1band" : "invert");
    }
    passing.tracks[0].mixer.trim_db = -4.0f;
    passing.tracks[5].active()->clips.front().fade_in.len = 70000;
    for (const Session* session : {&s, &latent, &passing}) {
        SCOPED_TRACE(session == &s        ? "plain master"
                     : session == &latent ? "latent master"
                                          : "passing inserts");
        for (const Case& c : cases) {
            Renderer alone_r(
                *session,
                RenderRequest{.start = c.start, .end = c.end, .max_block = c.block, .run_ahead = false});
            const Rendered alone = collect(alone_r, *session);
            EXPECT_EQ(alone.latency > 0, session == &latent);
            for (std::size_t limit : {1u, 2u, 0u}) {
                WorkerLimit narrowed(limit);
                Renderer r(*session, RenderRequest{.start = c.start, .end = c.end, .max_block = c.block});
                r.engine().parallel_from_ns = 0;
                const Rendered ahead = collect(r, *session);
                EXPECT_EQ(ahead.latency, alone.latency) << c.start << ", limit " << limit;
                EXPECT_EQ(ahead.block_frames, alone.block_frames) << c.start << ", limit " << limit;
                ASSERT_EQ(ahead.channels.size(), alone.channels.size());
                for (std::size_t ch = 0; ch < alone.channels.size(); ++ch)
                    EXPECT_TRUE(ahead.channels[ch] == alone.channels[ch])
                        << c.start << ", limit " << limit << ", channel " << ch;
            }
        }
    }
    for (int blocks : {1, 2, 40, 200}) {
        Renderer r(s, RenderRequest{.start = 0, .end = static_cast<model::Samples>(frames)});
        r.engine().parallel_from_ns = 0;
        for (int b = 0; b < blocks; ++b)
            ASSERT_TRUE(r.next_block(s));
    }
}

// A session of more channels than the blocks in hand are meant to hold still
// runs ahead, in runs of two blocks, and mixes as block by block.
TEST(RenderEngine, ManyChannelsRunAheadInShortRuns) {
    const std::size_t frames = 5000;
    Session s = new_session();
    for (std::uint32_t i = 0; i < 600; ++i)
        add_audio_track(s, add_source(s, {noise(frames, i)}), ChannelFormat::Kind::Mono,
                        static_cast<model::Samples>(i % 7 * 100));
    auto render_with = [&](bool ahead) {
        Renderer r(s, RenderRequest{RenderSource::Main, 0, 0, static_cast<model::Samples>(frames),
                                    kRenderBlock, ahead});
        r.engine().parallel_from_ns = 0;
        return collect(r, s);
    };
    const Rendered alone = render_with(false);
    const Rendered ahead = render_with(true);
    ASSERT_EQ(ahead.channels.size(), alone.channels.size());
    for (std::size_t ch = 0; ch < alone.channels.size(); ++ch)
        EXPECT_TRUE(ahead.channels[ch] == alone.channels[ch]) << "channel " << ch;
}

TEST(RenderEngine, ThreeAndFourTrackSessionsMixTheSameWay) {
    // Three jobs run on the calling thread, four on the pool; a silent fourth
    // track must change nothing.
    Session s = new_session();
    for (std::uint32_t i = 0; i < 3; ++i)
        add_audio_track(s, add_source(s, {noise(4096, i), noise(4096, i + 7)}));
    const Rendered three = render(s, 0, 4096);
    add_audio_track(s, constant_source(s, 4096, 0.0f, 0.0f));
    const Rendered four = render_on_pool(s, 4096);
    EXPECT_EQ(three.channels, four.channels);
}

TEST(RenderEngine, NothingAllocatesOrLocksOnceTheRenderRuns) {
    for (int tracks : {2, 6}) {
        Session s = new_session();
        const Id bus = add_bus(s, "FX");
        for (int i = 0; i < tracks; ++i) {
            const Id t = add_audio_track(s, add_source(s, {noise(30000, i), noise(30000, i + 50)}));
            model::Track& track = *s.find_track(t);
            track.mixer.inserts[1] = insert("eq_7band");
            auto& send = track.mixer.sends[0];
            send = model::SendSlot{};
            send->target = Route::bus(bus);
            send->pre_fader = i % 2 == 0;
            model::AutomationLane& lane = track.lane_mut(model::AutoParam::pan(0));
            lane.set_point(0, -1.0f);
            lane.set_point(20000, 0.0f);
            track.lane_mut(model::AutoParam::volume()).set_point(10000, -3.0f);
        }
        const Id aux = *s.add_track(TrackKind::Aux, ChannelFormat::Kind::Stereo);
        s.find_track(aux)->mixer.input = Route::bus(bus);
        s.find_track(aux)->mixer.inserts[0] = insert("compressor", {{"lookahead", 2.0f}});
        const Id master = *s.add_track(TrackKind::Master, ChannelFormat::Kind::Stereo);
        s.find_track(master)->mixer.inserts[0] = insert("gain", {{"gain", -1.0f}});

        Renderer r(s, RenderRequest{RenderSource::Main, 0, 0, 30000});
        r.engine().parallel_from_ns = 0;
        ASSERT_TRUE(r.next_block(s).has_value());
        velmora::test::AllocGuard guard;
        std::size_t blocks = 0;
        while (r.next_block(s))
            ++blocks;
        EXPECT_GT(blocks, 20u);
        EXPECT_EQ(guard.allocations(), 0u) << tracks << " tracks";
        EXPECT_EQ(guard.locks(), 0u) << tracks << " tracks";
    }
}

TEST(RenderEngine, GraphSyncKeepsInstancesUntilThePluginSetChanges) {
    Session s = new_session();
    const Id t = add_audio_track(s, constant_source(s, 10000, 0.5f, 0.5f));
    s.find_track(t)->mixer.inserts[0] = insert("eq_7band");
    s.find_track(t)->mixer.inserts[1] = insert("saturator");
    // The session changes between blocks: nothing may be processed ahead.
    Renderer r(s, RenderRequest{.start = 0, .end = 10000, .run_ahead = false});
    ASSERT_TRUE(r.next_block(s));
    auto instance = [&](std::size_t slot) { return r.engine().states.at(t).inserts.at(slot).instance.get(); };
    dsp::Plugin* eq = instance(0);
    ASSERT_NE(eq, nullptr);

    const std::uint64_t hash = graph_hash(s);
    s.find_track(t)->mixer.volume_db = -3.0f;
    s.find_track(t)->mixer.inserts[0]->params["gain_1"] = 3.0f;
    s.find_track(t)->mixer.inserts[0]->bypass = true;
    EXPECT_EQ(graph_hash(s), hash);
    ASSERT_TRUE(r.next_block(s));
    EXPECT_EQ(instance(0), eq);

    s.find_track(t)->mixer.inserts[0] = insert("compressor");
    EXPECT_NE(graph_hash(s), hash);
    ASSERT_TRUE(r.next_block(s));
    EXPECT_NE(instance(0), nullptr);
    EXPECT_EQ(r.engine().states.at(t).inserts[0].plugin_id, "compressor");

    s.find_track(t)->mixer.inserts[1].reset();
    ASSERT_TRUE(r.next_block(s));
    EXPECT_EQ(instance(1), nullptr);
    EXPECT_TRUE(r.engine().retired.empty());

    // A new channel format makes every instance anew, for the new count.
    s.find_track(t)->format = ChannelFormat::Kind::Mono;
    ASSERT_TRUE(r.next_block(s));
    EXPECT_EQ(r.engine().states.at(t).inserts[0].channels, 1u);

    // A deleted track loses its state at the next block.
    s.tracks.clear();
    ASSERT_TRUE(r.next_block(s));
    EXPECT_TRUE(r.engine().states.empty());
}

TEST(RenderEngine, ProcessingOrderPutsFedBusTracksAfterTheirFeeders) {
    Session s = new_session();
    const Id a = add_bus(s, "A");
    const Id b = add_bus(s, "B");
    const Id reads_b = *s.add_track(TrackKind::Aux, ChannelFormat::Kind::Stereo);    // index 0
    const Id reads_a = *s.add_track(TrackKind::Folder, ChannelFormat::Kind::Stereo); // index 1
    add_audio_track(s, constant_source(s, 10, 0.0f, 0.0f));                          // index 2
    s.find_track(reads_b)->mixer.input = Route::bus(b);
    s.find_track(reads_a)->mixer.input = Route::bus(a);
    s.find_track(reads_a)->mixer.output = Route::bus(b);
    EXPECT_EQ(processing_order(s), (std::vector<std::size_t>{2, 1, 0}));

    // A cycle: both still come, ordered by passes.
    s.find_track(reads_b)->mixer.output = Route::bus(a);
    const auto order = processing_order(s);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], 2u);
}

TEST(DelayLine, DelaysAndKeepsItsHistoryWhenItGrows) {
    DelayLine line;
    std::vector<std::vector<float>> buf(1, std::vector<float>(16));
    std::vector<float> out;
    float next = 1.0f;
    auto feed = [&](std::uint64_t delay) {
        line.set_delay(delay, 1);
        for (float& x : buf[0])
            x = next++;
        line.process(buf, 16);
        out.insert(out.end(), buf[0].begin(), buf[0].end());
    };
    feed(5);
    EXPECT_EQ(line.ring_length(), 8u);
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[5], 1.0f);
    EXPECT_EQ(out[15], 11.0f);
    feed(12); // grows to 16; the stream goes on from the same history
    EXPECT_EQ(line.ring_length(), 16u);
    EXPECT_EQ(out[16 + 12], 17.0f);

    DelayLine huge;
    huge.set_delay(5000000, 1);
    EXPECT_EQ(huge.delay(), kMaxLatency);
    EXPECT_EQ(huge.ring_length(), kMaxLatency + 1);

    DelayLine none;
    none.set_delay(0, 2);
    std::vector<std::vector<float>> two(2, std::vector<float>(4, 3.0f));
    none.process(two, 4);
    EXPECT_EQ(two[1][3], 3.0f);
}

} // namespace
} // namespace velmora::mix
