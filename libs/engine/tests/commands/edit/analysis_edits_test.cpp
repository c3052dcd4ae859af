// Strip silence and consolidation run through Engine::execute on a
// generated file: 0.5 s of zeros, 0.5 s of a 440 Hz sine at -6 dBFS, 1 s of
// zeros, the same burst, 0.5 s of zeros (48 kHz mono).

#include "burst_fixture.h"
#include "render_support.h"

#include <velmora/audio_io/write.h>

#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/engine.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::testing {
namespace {

using namespace bursts;

// The kept ranges worked out from the samples themselves: each burst from its
// first to one past its last sample above the threshold, padded.
std::vector<model::Range> expected_ranges(const std::vector<float>& x, float db, Samples before,
                                          Samples after) {
    // Turns decibels into a linear amplitude so it can be compared with raw samples: -48 dB gives
    // 10^-2.4, about 0.004.
    const float threshold = std::pow(10.0f, db / 20.0f);
    std::vector<model::Range> out;
    // The two windows are where the fixture's bursts lie, starting at samples 24000 and 96000 and
    // lasting 24000 samples, so the search never mixes one burst with the other.
    for (Samples at : {kHalf, 4 * kHalf}) {
        // -1 means that no sample above the threshold has been found yet. It works as a marker
        // because sample positions here are never negative.
        Samples first = -1, last = -1;
        for (Samples i = at; i < at + kHalf; ++i)
            if (std::fabs(x[static_cast<std::size_t>(i)]) > threshold) {
                if (first < 0)
                    first = i;
                last = i;
            }
        // Ranges are half-open, hence the + 1: the end is one past the last loud sample. The pads
        // are added after that and widen the range on both sides.
        out.push_back({first - before, last + 1 + after});
    }
    return out;
}

// Runs the preview with no parameters and compares its reply with ranges computed independently
// from the samples. It then checks that session, revision and dirty flag are as they were, since a
// preview must not count as an edit.
TEST(StripSilence, PreviewReportsTheKeptRangesAndChangesNothing) {
    BurstSession b;
    Engine e(b.s);
    const auto before = e.session;
    const auto revision = e.revision;
    const auto reply = e.execute("edit.strip_silence_preview", J("{}"));
    ASSERT_TRUE(reply.ok()) << text(reply);
    // Defaults: -48 dB, pads of 5 ms (240) and 20 ms (960).
    const auto want = expected_ranges(b.signal, -48.0f, 240, 960);
    json::Value ranges = json::Value::array();
    for (const auto& r : want)
        ranges.push_back(json::Value::array({r.start, r.end}));
    // The whole reply is compared, so a field added to the preview's JSON makes this fail as well
    // as a wrong range.
    EXPECT_EQ(
        *reply,
        (json::Value{{"tracks", json::Value::array({json::Value{{"track", b.track}, {"ranges", ranges}}})}}));
    EXPECT_EQ(e.session, before);
    EXPECT_EQ(e.revision, revision);
    EXPECT_FALSE(e.dirty);
}

TEST(StripSilence, SettingsFallBackAndClamp) {
    Session s = Session::named("S", 44100);
    const Id t =
        *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono), "A");
    // The parameter sets below name neither tracks nor a range, so the parser has to take both
    // from this selection.
    s.edit.selected_tracks = {t};
    s.edit.selection = {10, 20};
    Engine e(s);
    struct Case {
        const char* params;
        float db;
        Samples min_length, before, after;
    } cases[] = {
        {"{}", -48.0f, 2205, 221, 882},
        {R"({"threshold_db": "loud", "min_length_ms": null})", -48.0f, 2205, 221, 882},
        {R"({"threshold_db": -200, "min_length_ms": 20000, "pad_before_ms": -5})", -96.0f, 441000, 0, 882},
        {R"({"threshold_db": 12, "pad_after_ms": 1.5})", 0.0f, 2205, 221, 66},
    };
    // A value of the wrong type, such as "loud" or null, gives the default, while a number out of
    // range is clamped: -200 dB to -96, 12 dB to 0, 20000 ms to ten seconds (441000 samples) and a
    // negative pad to 0.
    for (const Case& c : cases) {
        auto got = analysis::parse_strip_settings(e, "edit.strip_silence", J(c.params));
        ASSERT_TRUE(got.ok()) << c.params;
        EXPECT_EQ(got->threshold_db, c.db) << c.params;
        EXPECT_EQ(got->min_length, c.min_length) << c.params;
        EXPECT_EQ(got->pad_before, c.before) << c.params;
        EXPECT_EQ(got->pad_after, c.after) << c.params;
        EXPECT_EQ(got->tracks, std::vector<Id>{t});
        EXPECT_EQ(got->start, 10);
        EXPECT_EQ(got->end, 20);
    }
}

// Checks the three modes against the same two kept ranges. Strip leaves those ranges, extract
// leaves the three gaps around them, and separate leaves all five pieces. An empty parameter
// object behaves as strip.
TEST(StripSilence, ModesCutAndRemoveAlongTheKeptRanges) {
    BurstSession b;
    const auto k = expected_ranges(b.signal, -48.0f, 240, 960);
    const std::string s0 = std::to_string(k[0].start), e0 = std::to_string(k[0].end);
    const std::string s1 = std::to_string(k[1].start), e1 = std::to_string(k[1].end);
    // The fixture's clip ends with the signal, so this is the end of the last gap.
    const std::string end = std::to_string(b.signal.size());
    struct Case {
        const char* params;
        std::string reply;
        std::string layout;
    } cases[] = {
        {R"({})", R"({"clips":2,"named":0})", "clip:" + s0 + "-" + e0 + " clip:" + s1 + "-" + e1},
        {R"({"mode": "strip", "name": "Take", "number": 3, "zeros": 2})", R"({"clips":2,"named":2})",
         "Take003:" + s0 + "-" + e0 + " Take004:" + s1 + "-" + e1},
        {R"({"mode": "extract"})", R"({"clips":3,"named":0})",
         "clip:0-" + s0 + " clip:" + e0 + "-" + s1 + " clip:" + e1 + "-" + end},
        {R"({"mode": "separate"})", R"({"clips":2,"named":0})",
         "clip:0-" + s0 + " clip:" + s0 + "-" + e0 + " clip:" + e0 + "-" + s1 + " clip:" + s1 + "-" + e1 +
             " clip:" + e1 + "-" + end},
    };
    // In the replies, separate reports 2 clips although five lie on the track, because it counts
    // the kept ranges. In the naming case, number 3 with two zeros yields Take003, and the next
    // clip counts on to Take004.
    for (const Case& c : cases) {
        // A new engine from the untouched fixture session, so that one mode's cuts do not become
        // the next mode's input.
        Engine e(b.s);
        const auto reply = e.execute("edit.strip_silence", J(c.params));
        EXPECT_EQ(text(reply), c.reply) << c.params;
        EXPECT_EQ(layout(e, b.track), c.layout) << c.params;
        // A second run finds nothing more to cut or remove and counts the same.
        if (std::string(c.params) == "{}") {
            EXPECT_EQ(text(e.execute("edit.strip_silence", J(c.params))), c.reply);
        }
    }
}

// Mode names are case-sensitive, so `Strip` is unknown. A mode that is not text gets a different
// message, and an explicit null belongs there too: unlike a null threshold, it does not fall back
// to the default.
TEST(StripSilence, BadModesAndNamingAreRefusedBeforeAnyChange) {
    BurstSession b;
    Engine e(b.s);
    const std::string p = "bad parameters for `edit.strip_silence`: ";
    expect_refused(e, "edit.strip_silence", J(R"({"mode": "Strip"})"), p + "unknown mode `Strip`");
    expect_refused(e, "edit.strip_silence", J(R"({"mode": 1})"),
                   p + "mode must be strip, extract or separate");
    expect_refused(e, "edit.strip_silence", J(R"({"mode": null})"),
                   p + "mode must be strip, extract or separate");
    // `number` without `name` is refused by the naming reader.
    const auto naming = e.execute("edit.strip_silence", J(R"({"number": 3})"));
    // The expected text comes from a first run instead of being spelled out, so the naming reader
    // can reword its message without breaking this test.
    ASSERT_FALSE(naming.ok());
    expect_refused(e, "edit.strip_silence", J(R"({"number": 3})"), naming.error().display());
}

TEST(StripSilence, TrackWithoutAudioIsSilentThroughout) {
    BurstSession b;
    // A MIDI clip inside the range and one reaching past its end.
    auto& clips = b.s.find_track(b.track)->playlists[0].clips;
    // Drops the fixture's audio clip, leaving MIDI as the track's whole content. With nothing to
    // measure, the full selection is one silence.
    clips.clear();
    for (auto [start, length] : {std::pair<Samples, Samples>{1000, 2000}, {5000, 10000}}) {
        model::Clip c;
        c.id = *b.s.allocate_id();
        c.name = "m";
        c.start = start;
        c.length = length;
        c.content = model::MidiContent{};
        clips.push_back(c);
    }
    // The range ends in the middle of the second clip, which runs from 5000 to 15000, so both
    // modes have to cut it at 10000.
    b.s.edit.selection = {0, 10000};
    for (const char* mode : {"strip", "extract"}) {
        Engine e(b.s);
        const auto reply = e.execute("edit.strip_silence", json::Value{{"mode", mode}});
        // Extract counts the one silence (the whole range) that still holds clips.
        EXPECT_EQ(text(reply),
                  std::string(mode) == "strip" ? R"({"clips":0,"named":0})" : R"({"clips":1,"named":0})")
            << mode;
        // Strip removes the silence from 0 to 10000, taking the first clip and the front of the
        // second, and the tail from 10000 to 15000 survives. Extract keeps the silence's content,
        // so the cut at 10000 is the one visible change.
        EXPECT_EQ(layout(e, b.track),
                  std::string(mode) == "strip" ? "m:10000-15000" : "m:1000-3000 m:5000-10000 m:10000-15000")
            << mode;
    }
}

TEST(StripSilence, MoreThanADayOfClipsIsRefused) {
    BurstSession b;
    // One sample more than 24 hours at the session rate. The selection reaches past the clip's
    // end, so the clip's full length falls inside it.
    b.s.find_track(b.track)->playlists[0].clips[0].length = 86400 * kRate + 1;
    b.s.edit.selection = {0, 86400 * kRate + 10};
    Engine e(b.s);
    // The message names `edit.strip_silence` although the preview was run; callers matching on the
    // text must not expect the preview's own name.
    expect_refused(e, "edit.strip_silence_preview", J("{}"),
                   "bad parameters for `edit.strip_silence`: `A` has more than a day of clips to scan");
}

// Consolidates samples 24000 to 120000 out of the middle of a clip. The clip is split at both
// edges, the middle is replaced by a rendered clip, and the outer pieces keep their name.
TEST(Consolidate, RendersTheRangeToOneClipOnANewSource) {
    BurstSession b;
    b.s.edit.selection = {kHalf, 5 * kHalf};
    Engine e(b.s);
    const auto sources = e.session->sources.size();
    EXPECT_EQ(text(e.execute("edit.consolidate", J("{}"))), R"({"consolidated":1})");
    EXPECT_EQ(layout(e, b.track), "clip:0-24000 A_consolidated:24000-120000 clip:120000-144000");
    // An assertion that stops the test, because back() below is taken to be the newly made source.
    ASSERT_EQ(e.session->sources.size(), sources + 1);
    const auto& made = e.session->sources.back();
    EXPECT_EQ(made.name, "A_consolidated");
    const auto& clip = e.session->find_track(b.track)->active()->clips[1];
    const Id source = std::get<model::AudioContent>(clip.content).source;
    EXPECT_EQ(source, made.id);
    const auto& audio = e.session->audio.at(source)->channels;
    ASSERT_EQ(audio.size(), 1u);
    // Compares for exact equality, not within a tolerance: rendering this plain clip must give
    // back the source samples unchanged, 96000 of them.
    EXPECT_EQ(audio[0], std::vector<float>(b.signal.begin() + kHalf, b.signal.begin() + 5 * kHalf));
}

// A selected clip does not stand in for a missing range: with start equal to end the command is
// refused, although selected_clips is filled.
TEST(Consolidate, EmptyRangeIsRefused) {
    BurstSession b;
    b.s.edit.selection = {100, 100};
    b.s.edit.selected_clips = {b.clip};
    Engine e(b.s);
    expect_refused(e, "edit.consolidate", J("{}"),
                   "bad parameters for `edit.consolidate`: selection is empty");
}

TEST(Consolidate, LeavesVideoAlone) {
    BurstSession b;
    const Id video_track =
        *b.s.add_track(model::TrackKind::Video, model::ChannelFormat(model::ChannelFormat::Kind::Mono), "V");
    model::Clip picture;
    picture.id = *b.s.allocate_id();
    picture.name = "movie";
    picture.start = 0;
    // Long enough to overlap the range consolidated below (24000 to 120000), so an unchanged
    // layout shows that the video track was skipped and not merely missed.
    picture.length = 100000;
    picture.content = model::VideoContent{b.source, 0};
    b.s.find_track(video_track)->playlists.at(0).clips.push_back(picture);
    b.s.edit.selected_tracks = {b.track, video_track};
    b.s.edit.selection = {kHalf, 5 * kHalf};
    {
        Engine e(b.s);
        EXPECT_EQ(text(e.execute("edit.consolidate", J("{}"))), R"({"consolidated":1})");
        EXPECT_EQ(layout(e, video_track), "movie:0-100000");
    }
    // A video clip on an audio track keeps that track's range as it was.
    picture.id = *b.s.allocate_id();
    // Reuses the same clip object on the audio track, now from 200000 to 300000 and with a fresh
    // id so that the two copies stay distinct.
    picture.start = 200000;
    b.s.find_track(b.track)->playlists.at(0).clips.push_back(picture);
    b.s.edit.selection = {0, 300000};
    Engine e(b.s);
    const std::string before = layout(e, b.track);
    // Being unable to consolidate a track is not an error: the command succeeds and reports 0. The
    // audio clip in the range is left alone too, not rendered around the picture.
    EXPECT_EQ(text(e.execute("edit.consolidate", J("{}"))), R"({"consolidated":0})");
    EXPECT_EQ(layout(e, b.track), before);
}

// Percussive hits in silence: a noisy burst with a 30 ms decay at each start.
std::vector<float> hits(std::size_t length, const std::vector<Samples>& starts) {
    std::vector<float> x(length, 0.0f);
    // A fixed seed makes the noise the same on each run, so detected onsets are repeatable. The
    // state carries on from hit to hit, which gives successive hits different noise.
    std::uint32_t state = 777;
    for (Samples s : starts)
        for (Samples i = s; i < static_cast<Samples>(length) && i < s + kRate / 4; ++i) {
            // Unsigned arithmetic wraps at 32 bits by definition, and the generator relies on
            // that.
            state = state * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 gives 0 up
            // to just under 2, and subtracting 1 centres the noise on zero.
            const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
            const float t = static_cast<float>(i - s) / static_cast<float>(kRate);
            // Adds to the buffer instead of assigning, so hits closer than a quarter of a second
            // would overlap. By the cut-off at that point the decay has fallen to about 0.0002,
            // too small to make an audible step.
            x[static_cast<std::size_t>(i)] +=
                0.6f * std::exp(-t / 0.03f) *
                (0.5f * noise + 0.5f * std::sin(2.0f * static_cast<float>(M_PI) * 180.0f * t));
        }
    return x;
}

// The session of BurstSession with other audio in its source and the track's one clip.
void replace_audio(BurstSession& b, std::vector<float> x) {
    // Builds a new buffer instead of writing into the old one, which an engine made earlier may
    // still share.
    auto audio = std::make_shared<model::SourceAudio>();
    audio->sample_rate = static_cast<std::uint32_t>(kRate);
    // Copies the samples, because x is still needed for its size and for b.signal; it is moved
    // from only in the last statement.
    audio->channels = {x};
    b.s.audio[b.source] = std::move(audio);
    // The source's frame count and the clip's length have to follow the new audio, or the clip
    // would end at the old length. back() relies on the fixture's source being the last in the
    // list.
    b.s.sources.back().frames = x.size();
    b.s.find_track(b.track)->playlists[0].clips[0].length = static_cast<Samples>(x.size());
    b.signal = std::move(x);
}

// Presses tab the given number of times, each press starting where the one before left the
// selection, and returns the positions reached. The engine keeps the final position.
std::vector<Samples> tab_stops(Engine& e, int count) {
    std::vector<Samples> out;
    for (int i = 0; i < count; ++i) {
        const auto r = e.execute("edit.tab", J("{}"));
        // EXPECT rather than ASSERT, since GoogleTest's fatal assertions return without a value
        // and cannot be used in a function that returns one.
        EXPECT_TRUE(r.ok());
        out.push_back(e.session->edit.selection.start);
    }
    return out;
}

// Compares the stops with those of an outside detector, aubioonset, run on the same samples,
// instead of with the nominal start positions.
TEST(TabToTransient, LandsOnOnsetsNearWhereAubioFindsThem) {
    BurstSession b;
    const std::vector<Samples> starts{30000, 70000, 115000, 160000};
    replace_audio(b, hits(200000, starts));
    b.s.edit.tab_to_transient = true;
    b.s.edit.selection = {0, 0};
    Engine e(b.s);
    const auto stops = tab_stops(e, 5);
    // Four onsets, then the clip's end.
    ASSERT_EQ(stops.size(), 5u);
    EXPECT_EQ(stops.back(), 200000);
    EXPECT_EQ(e.session->edit.playhead, 200000);

    Scratch dir;
    const auto wav = dir / "hits.wav";
    auto bytes =
        audio_io::write(std::vector<std::vector<float>>{b.signal}, static_cast<std::uint32_t>(kRate), {});
    ASSERT_TRUE(bytes.ok());
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is therefore complete before aubioonset opens it.
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    const auto run = tool("aubioonset -i " + q(wav), false);
    ASSERT_EQ(run.status, 0) << "aubioonset is needed as the judge";
    std::vector<double> theirs;
    std::istringstream lines(run.out);
    for (double t; lines >> t;)
        if (t > 0.0) // aubio reports the start of the file as well
            theirs.push_back(t);
    // The counts must agree before the results are compared by index, or theirs[i] could read past
    // the end.
    ASSERT_EQ(theirs.size(), starts.size()) << run.out;
    // Our stops are in samples and aubio's in seconds, so they are divided by the rate first. The
    // tolerance of 10 ms is 480 samples.
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_NEAR(static_cast<double>(stops[i]) / kRate, theirs[i], 0.010) << "onset " << i;
}

TEST(TabToTransient, EdgesWithoutTheOptionAndExtension) {
    BurstSession b;
    replace_audio(b, hits(200000, {30000, 70000}));
    b.s.find_track(b.track)->playlists[0].clips[0].sync_point = 50000;
    b.s.edit.selection = {0, 0};
    {
        Engine e(b.s);
        // With tab to transient off, the hits at 30000 and 70000 are passed over in favour of the
        // sync point and the clip's end. A tab with nothing further ahead stays at 200000.
        EXPECT_EQ(tab_stops(e, 3), (std::vector<Samples>{50000, 200000, 200000}));
        EXPECT_EQ(e.transport_requests.back(), (TransportRequest{TransportRequestKind::Locate, 200000}));
    }
    // Extending back moves the selection's end to the sync point; with nothing
    // before the end but the start, the start moves back.
    b.s.edit.selection = {10000, 60000};
    Engine e(b.s);
    EXPECT_EQ(text(e.execute("edit.tab", J(R"({"extend": true, "back": true})"))),
              R"({"selection":{"end":50000,"start":10000}})");
    EXPECT_EQ(text(e.execute("edit.tab", J(R"({"extend": true, "back": true})"))),
              R"({"selection":{"end":50000,"start":0}})");
    // No selected track: nothing changes.
    b.s.edit.selected_tracks.clear();
    Engine none(b.s);
    const auto revision = none.revision;
    // The selection is still 10000 to 60000, because the two extending tabs above changed their
    // own engine's session and not the fixture's. The command still replies with the selection
    // when it has nothing to do.
    EXPECT_EQ(text(none.execute("edit.tab", J("{}"))), R"({"selection":{"end":60000,"start":10000}})");
    EXPECT_EQ(none.revision, revision);
}

TEST(TabToTransient, CacheFollowsTheAudioItWasMadeFrom) {
    BurstSession b;
    replace_audio(b, hits(200000, {30000, 70000}));
    b.s.edit.tab_to_transient = true;
    b.s.edit.selection = {0, 0};
    // Makes a new engine for each call, so a lookup that avoids detection proves that the stored
    // onsets outlive the engine that produced them.
    const auto first_stop = [&](const Session& s) {
        Engine e(s);
        return tab_stops(e, 1).front();
    };
    // The counter is shared by the whole process and other tests raise it too, so the checks
    // compare readings with each other and never with a fixed number.
    const auto detections = analysis::transient_detections();
    const Samples found = first_stop(b.s);
    EXPECT_NEAR(static_cast<double>(found), 30000.0, 480.0);
    const auto after_first = analysis::transient_detections();
    EXPECT_GT(after_first, detections);
    EXPECT_EQ(first_stop(b.s), found);
    EXPECT_EQ(analysis::transient_detections(), after_first)
        << "the same audio is looked up, not detected again";

    // The old audio is gone and new audio (later hits) takes its place: the
    // stored onsets must not answer for it, wherever the new buffer lives.
    replace_audio(b, hits(200000, {90000, 150000}));
    EXPECT_NEAR(static_cast<double>(first_stop(b.s)), 90000.0, 480.0);
    // A track now stereo renders other audio: detected again.
    const auto before_format = analysis::transient_detections();
    b.s.find_track(b.track)->format = model::ChannelFormat(model::ChannelFormat::Kind::Stereo);
    // The position is ignored here; the call is made for its effect on the detection counter.
    first_stop(b.s);
    EXPECT_GT(analysis::transient_detections(), before_format);
}

// Three onsets inside one clip give three cuts and so four clips. Sensitivity may be a number or a
// word, and both forms used here find the same onsets.
TEST(SeparateAtTransients, CutsAtEveryOnset) {
    BurstSession b;
    replace_audio(b, hits(200000, {30000, 70000, 115000}));
    Engine e(b.s);
    for (const char* params : {R"({"sensitivity": 3})", R"({"sensitivity": "high"})"}) {
        Engine run(b.s);
        EXPECT_EQ(text(run.execute("edit.separate_at_transients", J(params))), R"({"separated":3})")
            << params;
        ASSERT_EQ(run.session->find_track(b.track)->active()->clips.size(), 4u);
    }
}

TEST(CopyAudioAsMidi, PitchTracksTheSelectionOntoTheClipboard) {
    BurstSession b;
    b.s.edit.selection = {0, 10 * kRate}; // cut at one second past the clip
    Engine e(b.s);
    const auto before = e.session;
    // The clip ends at 144000 and one second more is 192000, so the ten-second selection does not
    // set the length. The two notes are the two bursts.
    EXPECT_EQ(text(e.execute("edit.copy_audio_as_midi", J("{}"))), R"({"length":192000,"notes":2})");
    EXPECT_EQ(e.session, before);
    // The clipboard's outer list has one entry per copied track and the inner one holds that
    // track's clips. The automation list must match the outer one in length, even with no
    // automation copied.
    ASSERT_EQ(e.clipboard.clips.size(), 1u);
    ASSERT_EQ(e.clipboard.clips[0].size(), 1u);
    const auto& clip = e.clipboard.clips[0][0];
    EXPECT_EQ(clip.name, "Audio as MIDI");
    EXPECT_EQ(clip.length, 192000);
    EXPECT_EQ(e.clipboard.automation.size(), 1u);
    for (const auto& n : std::get<model::MidiContent>(clip.content).sequence.notes)
        EXPECT_EQ(n.pitch, 69); // A4

    const std::string p = "bad parameters for `edit.copy_audio_as_midi`: ";
    // Added after the first engine was built, so a second engine is needed to see this track.
    const Id midi =
        *b.s.add_track(model::TrackKind::Midi, model::ChannelFormat(model::ChannelFormat::Kind::Mono), "M");
    Engine refuse(b.s);
    const auto board = refuse.clipboard;
    // One MIDI track in the list is enough to refuse the request, even with an audio track beside
    // it.
    expect_refused(refuse, "edit.copy_audio_as_midi", json::Value{{"tracks", {midi, b.track}}},
                   p + "select audio on an audio track");
    // The explicit start and end take precedence over the session's ten-second selection, so this
    // counts as empty.
    expect_refused(refuse, "edit.copy_audio_as_midi", J(R"({"start": 50, "end": 50})"),
                   p + "select some audio first");
    EXPECT_EQ(refuse.clipboard, board);
}

} // namespace
} // namespace velmora::engine::testing
