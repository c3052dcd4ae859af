// Session reports: the inspection report, the text report and the audio health check.

#include "commands/modules.h"
#include "fixtures.h"

#include <velmora/engine/inspect.h>
#include <velmora/engine/text_report.h>

#include <cmath>
#include <limits>
#include <memory>

namespace velmora::engine {
namespace {

using testing::J;
using testing::TwoTracks;
using Detail = inspect::Detail;
using model::ChannelFormat;

// Exercises the inspection report, the plain text report and the audio health check by building
// small sessions in memory and calling the report functions directly. Most expectations compare
// exact text, so key order, number formatting and null values are part of what is fixed here. The
// inspection and text reports read the session held by an engine, which is usually moved in once
// the tracks are set up. The health cases share a fixture that builds one clip over one source and
// returns the issue codes in the order they were reported.
std::string compact(const json::Value& v) {
    return json::dump_compact(v);
}

// Builds a track with something in every piece that could depend on the level, compares those
// pieces one by one, then removes the two that may differ and requires the rest to be equal.
TEST(InspectSession, DetailLevelChangesOnlyInsertParamsAndLanePoints) {
    TwoTracks f;
    // A reference into f.session; it must not be used once the session has been moved into the
    // engine.
    auto& bass = *f.session.find_track(f.bass);
    model::Insert eq = model::Insert::create("eq_1band");
    eq.params["gain"] = 0.1f;
    bass.mixer.inserts[0] = eq;
    // Slots 1 and 2 stay empty. The report lists used slots only, so this insert is at index 1 but
    // carries slot number 3.
    bass.mixer.inserts[3] = model::Insert::create("gain");
    bass.mixer.sends[2] = model::SendSlot{.target = model::Route::bus(7), .surround = std::nullopt};
    auto& lane = bass.lane_mut(model::AutoParam::volume());
    for (Samples at : {0, 10, 20})
        lane.set_point(at, -6.0f);
    bass.lane_mut(model::AutoParam::mute()); // no points: never listed
    // JSON has no NaN, so the report must write null. A NaN kept as a number would also make the
    // final comparison fail, since NaN is not equal to itself.
    bass.mixer.volume_db = std::numeric_limits<float>::quiet_NaN();
    Engine engine(std::move(f.session));

    const json::Value summary = inspect::inspect_session(engine, Detail::Summary);
    const json::Value full = inspect::inspect_session(engine, Detail::Full);
    const json::Value& s0 = summary["tracks"][0];
    const json::Value& f0 = full["tracks"][0];

    ASSERT_EQ(s0["inserts"].size(), 2u);
    EXPECT_EQ(s0["inserts"][1]["slot"], 3);
    EXPECT_TRUE(s0["inserts"][0]["params"].is_null());
    // 0.1f is widened to double before printing, which brings out the digits of the nearest float.
    EXPECT_EQ(compact(f0["inserts"][0]["params"]), R"({"gain":0.10000000149011612})");
    EXPECT_EQ(compact(s0["sends"]), compact(f0["sends"]));
    EXPECT_EQ(s0["sends"][0]["slot"], 2);
    EXPECT_EQ(compact(s0["sends"][0]["target"]), R"({"Bus":7})");
    // The summary gives the number of points, where the full level lists the points themselves.
    // The mute lane has none and appears in neither.
    EXPECT_EQ(compact(s0["automation"]), R"([{"param":"volume","points":3}])");
    EXPECT_EQ(f0["automation"][0]["points"].size(), 3u);
    EXPECT_EQ(compact(f0["automation"][0]["points"][2]), R"({"at":20,"value":-6.0})");
    EXPECT_TRUE(s0["volume_db"].is_null());

    // Everything outside the track pieces above is the same at both levels.
    json::Value a = summary, b = full;
    for (auto* r : {&a, &b})
        for (auto& t : (*r)["tracks"]) {
            t.erase("inserts");
            t.erase("automation");
        }
    EXPECT_EQ(a, b);
}

// The text is checked in pieces: keys are in alphabetical order, so bit_depth opens the report and
// zoom closes it.
TEST(InspectSession, FreshSessionKeysAndNulls) {
    Engine engine(Session::named("Demo", 44100));
    const std::string text = compact(inspect::inspect_session(engine, Detail::Summary));
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(text.rfind(R"({"bit_depth":"Int24","busses":[],"dirty":false,)", 0), 0u) << text;
    EXPECT_NE(text.find(R"("path":null,"redo":null,"sample_rate":44100,)"), std::string::npos);
    EXPECT_NE(text.find(R"("transport":{"playing":false,"position":0,"recording":false},"undo":null,)"
                        R"("zoom":{"samples_per_px":1024.0,"scroll":0}})"),
              std::string::npos)
        << text;

    engine.session_path = "/tmp/x.velmora";
    // Pushed by hand, so that the report has an undo label to show without running a command.
    engine.undo_stack.push_back(UndoEntry{"New Track", engine.session});
    const json::Value v = inspect::inspect_session(engine, Detail::Summary);
    EXPECT_EQ(v["path"], "/tmp/x.velmora");
    EXPECT_EQ(v["undo"], "New Track");
    EXPECT_TRUE(v["redo"].is_null());
}

// The first output decides the format, with Stereo as the fallback when there is no output, when
// it is mono, or when its ambisonic order is above the third.
TEST(InspectSession, MainFormatFromFirstOutput) {
    struct Case {
        std::optional<ChannelFormat> first;
        const char* want;
    };
    const Case cases[] = {
        {std::nullopt, "Stereo"},
        {ChannelFormat(ChannelFormat::Kind::Mono), "Stereo"},
        {ChannelFormat(ChannelFormat::Kind::Surround51), "5.1"},
        {ChannelFormat::ambisonics(3), "3rd Order Ambisonics"},
        {ChannelFormat::ambisonics(4), "Stereo"},
    };
    for (const auto& c : cases) {
        Session s;
        // Removes any outputs a new session comes with, so that the case's own output is the first
        // one or there is none.
        s.outputs.clear();
        if (c.first)
            s.outputs.push_back(model::OutputPath{"Out", 0, *c.first});
        EXPECT_EQ(inspect::main_format(s), c.want);
    }
}

// Clip reports cover audio and MIDI clips, but only on the playlist that is active at the time of
// the call. The same audio clip is therefore found first and no longer found after the active
// index changes.
TEST(InspectClip, KindsKeysAndActivePlaylistOnly) {
    TwoTracks f;
    Session& s = f.session;
    const Id audio = testing::add_clip(s, f.bass, 48000, 100);
    auto& bass_clips = s.find_track(f.bass)->playlists[0].clips;
    // No source with id 5 is registered; the report prints the reference as it stands.
    bass_clips[0].content = model::AudioContent{.source = 5, .offset = 12};
    bass_clips[0].gain_db = 0.1f;

    model::Sequence seq;
    seq.notes.push_back(model::Note{.pitch = 60, .velocity = 100, .channel = 0, .start = 0, .length = 480});
    const Id midi = testing::add_clip(s, f.vox, 0, 10);
    s.find_track(f.vox)->playlists[0].clips[0].content = model::MidiContent{seq};

    // Adding a playlist can move the existing ones in memory, so bass_clips must not be used from
    // here on.
    s.find_track(f.bass)->playlists.push_back(model::Playlist{"Bass.1", {}});
    const Id hidden = testing::add_clip(s, f.bass, 0, 10, 1);

    Engine engine(std::move(s));
    const auto a = inspect::clip_report(engine, audio);
    ASSERT_TRUE(a);
    // The end is derived from start and length: 48000 + 100 = 48100. The start time is formatted
    // as minutes and seconds.
    EXPECT_EQ(compact(*a), R"({"end":48100,"fade_in":0,"fade_out":0,"gain_db":0.10000000149011612,"id":)" +
                               std::to_string(audio) +
                               R"(,"length":100,"locked":false,"muted":false,"name":"clip","offset":12,)"
                               R"("source":5,"start":48000,"start_time":")" +
                               engine.session->format_position(48000, model::TimeFormat::MinSecs) +
                               R"(","track":)" + std::to_string(f.bass) + "}");

    const auto m = inspect::clip_report(engine, midi);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["notes"], 1);
    EXPECT_EQ(compact((*m)["note_list"]),
              R"([{"channel":0,"length":480,"pitch":60,"release_velocity":0,"start":0,"velocity":100}])");
    // Alphabetical order again: the two keys first differ at the fifth character, and "_" sorts
    // before "s".
    EXPECT_LT(compact(*m).find("note_list"), compact(*m).find("\"notes\""));

    // This clip exists, but on playlist 1 while playlist 0 is active.
    EXPECT_FALSE(inspect::clip_report(engine, hidden));

    // A track whose active playlist index names no playlist.
    engine.session_mut().find_track(f.bass)->active_playlist = 9;
    const json::Value t = inspect::describe_track(engine, *engine.session->find_track(f.bass), Detail::Full);
    EXPECT_EQ(t["clips"], json::Value::array());
    EXPECT_TRUE(t["playlist"].is_null());
    EXPECT_FALSE(t.contains("comments"));
    EXPECT_FALSE(t.contains("instrument"));
    // The clip is still in playlist 0, but no playlist is active any more, so it cannot be
    // reported.
    EXPECT_FALSE(inspect::clip_report(engine, audio));
}

// Compares the entire report, tabs and blank lines included, so that any change of layout shows up
// here.
TEST(TextReport, WholeTextOfTheExampleSession) {
    Session s = Session::named("Demo", 48000);
    s.frame_rate = model::FrameRate::Fps29_97;
    s.sources.push_back(
        model::Source{.id = *s.allocate_id(), .name = "Kick", .path = "Audio Files/Kick.wav"});
    const Id kick = *s.add_track(model::TrackKind::Audio, ChannelFormat(ChannelFormat::Kind::Mono), "Kick");
    testing::add_clip(s, kick, 48000, 24000);
    s.find_track(kick)->playlists[0].clips[0].name = "Kick-01";
    Engine engine(std::move(s));
    // Times go through the session's own formatter, which keeps the test independent of how
    // minutes and seconds are written.
    const auto t = [&](Samples at) {
        return engine.session->format_position(at, model::TimeFormat::MinSecs);
    };

    // The clip starts at 48000 and lasts 24000 samples, so the three times are for 48000, 72000
    // and 24000. The duration is formatted like a position.
    EXPECT_EQ(inspect::session_text_report(engine),
              "SESSION NAME:\tDemo\nSAMPLE RATE:\t48000\nBIT DEPTH:\tInt24\nTIMECODE FORMAT:\t29.97\n"
              "# OF AUDIO TRACKS:\t1\n# OF AUDIO CLIPS:\t1\n# OF AUDIO FILES:\t1\n\n"
              "F I L E S  I N  S E S S I O N\nFilename\tLocation\nKick\tAudio Files/Kick.wav\n\n"
              "T R A C K  L I S T I N G\nTRACK NAME:\tKick\nCOMMENTS:\t\nSTATE:\t\n"
              "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n"
              "1\t1\tKick-01\t" +
                  t(48000) + "\t" + t(72000) + "\t" + t(24000) +
                  "\tUnmuted\n\n"
                  "M A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n");
}

// Looks for fragments instead of the whole text: state words, clip numbering, and what the audio
// totals leave out.
TEST(TextReport, TrackStatesCountsAndMarkers) {
    TwoTracks f;
    Session& s = f.session;
    const Id midi = *s.add_track(model::TrackKind::Midi, ChannelFormat(ChannelFormat::Kind::Stereo), "Keys");
    testing::add_clip(s, midi, 0, 10);
    testing::add_clip(s, f.vox, 0, 10);
    testing::add_clip(s, f.vox, 20, 10);
    s.find_track(f.vox)->playlists[0].clips[1].muted = true;
    auto& bass = *s.find_track(f.bass);
    bass.inactive = bass.mixer.mute = bass.mixer.solo = true;
    s.find_track(f.vox)->mixer.mute = true;
    s.find_track(midi)->mixer.solo = true;
    ASSERT_TRUE(s.add_marker("Verse", model::MarkerKind::Selection, 0, 100).ok());
    Engine engine(std::move(s));

    const std::string r = inspect::session_text_report(engine);
    // The totals count Bass and Vox with the two clips on Vox. The MIDI track Keys and its clip
    // are not counted, although the track is listed further down.
    EXPECT_NE(r.find("# OF AUDIO TRACKS:\t2\n# OF AUDIO CLIPS:\t2\n"), std::string::npos) << r;
    EXPECT_NE(r.find("TRACK NAME:\tBass\nCOMMENTS:\t\nSTATE:\tInactive Muted Solo\n"), std::string::npos);
    // The space after "Muted" is part of the format: Inactive and Muted each bring a trailing
    // space, while Solo does not.
    EXPECT_NE(r.find("TRACK NAME:\tVox\nCOMMENTS:\t\nSTATE:\tMuted \n"), std::string::npos);
    EXPECT_NE(r.find("TRACK NAME:\tKeys\nCOMMENTS:\t\nSTATE:\tSolo\n"), std::string::npos);
    EXPECT_NE(r.find("\tUnmuted\n1\t2\tclip\t"), std::string::npos) << "second clip of Vox is event 2";
    // The state of a clip is its own. The first Vox clip reads Unmuted even though the track is
    // muted, and only the second has its own mute set.
    EXPECT_NE(r.find("\tMuted\n\nTRACK NAME:\tKeys"), std::string::npos);
    EXPECT_NE(r.find("\n1\t1\tclip\t"), std::string::npos);
    // The marker is the last line, so the report must end with its name and one newline, six
    // characters in all.
    EXPECT_EQ(r.substr(r.size() - 6), "Verse\n");
}

// --- audio health ---------------------------------------------------------

struct HealthFixture {
    // Owns the session that each call of codes() hands to a new engine, so a test may still alter
    // it after construction.
    TwoTracks f;
    Id source = 0;
    Id clip = 0;

    // One entry in channel_lengths makes one silent channel of that many samples. The length is in
    // timeline samples and the offset in source samples; stretch converts between them.
    HealthFixture(std::vector<std::size_t> channel_lengths, Samples length, Samples offset = 0,
                  double stretch = 1.0) {
        Session& s = f.session;
        source = *s.allocate_id();
        s.sources.push_back(model::Source{.id = source, .name = "a", .path = "Audio Files/a.wav"});
        auto audio = std::make_shared<model::SourceAudio>();
        for (auto n : channel_lengths)
            audio->channels.emplace_back(n, 0.0f);
        audio->sample_rate = s.sample_rate;
        // The source entry and the loaded audio are stored separately under the same id. Both are
        // needed, or the check reports a missing source or unavailable audio.
        s.audio[source] = audio;
        clip = testing::add_clip(s, f.bass, 0, length);
        auto& c = s.find_track(f.bass)->playlists[0].clips[0];
        c.content = model::AudioContent{.source = source, .offset = offset};
        c.stretch = stretch;
    }

    // Besides collecting the codes, requires the count and the healthy flag to agree with the list
    // of issues.
    std::vector<std::string> codes() {
        Engine engine(f.session);
        auto r = cmd::session::reports::audio_health(engine, J("{}"));
        EXPECT_TRUE(r.ok());
        std::vector<std::string> out;
        for (const auto& i : (*r)["issues"])
            out.push_back(i["code"].get<std::string>());
        EXPECT_EQ((*r)["issue_count"], out.size());
        EXPECT_EQ((*r)["healthy"], out.empty());
        return out;
    }
};

// Without clips the report is healthy and the end is 0. The scope text is compared too, since it
// tells the reader what the check does not cover.
TEST(AudioHealth, EmptySession) {
    Engine engine(Session::named("x", 48000));
    auto r = cmd::session::reports::audio_health(engine, J("{}"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(
        compact(*r),
        R"({"active_audio_end_samples":0,"active_audio_end_seconds":0.0,"audio_clips":0,"healthy":true,)"
        R"("issue_count":0,"issues":[],"scope":"All playlists; loaded audio availability and clip bounds )"
        R"(only. Does not check files on disk, signal levels, plugins or routing."})");
}

// Each case varies the channels, length, offset or stretch, and the order of the codes is checked
// along with their presence.
TEST(AudioHealth, ClipChecksInOrder) {
    using V = std::vector<std::string>;
    // The shortest channel sets the limit: a clip of 90 samples fits into 90, while 91 in the next
    // case runs past it although the other channel has 100.
    EXPECT_EQ(HealthFixture({100, 90}, 90).codes(), V{"uneven_channels"});
    EXPECT_EQ(HealthFixture({100, 90}, 91).codes(), (V{"uneven_channels", "source_bounds"}));
    EXPECT_EQ(HealthFixture({1}, 1).codes(), V{});
    // The offset counts towards the end of the range read: 1 + 1 = 2 exceeds the single sample
    // there is.
    EXPECT_EQ(HealthFixture({1}, 1, 1).codes(), V{"source_bounds"});
    // A range that starts before the source is out of bounds, even though it ends inside it.
    EXPECT_EQ(HealthFixture({10}, 1, -1).codes(), V{"source_bounds"});
    // Stretch 0 is reported, then bounds use stretch 1: 10 samples over 10 fit.
    EXPECT_EQ(HealthFixture({10}, 10, 0, 0.0).codes(), V{"invalid_clip"});
    EXPECT_EQ(HealthFixture({10}, 11, 0, 0.0).codes(), (V{"invalid_clip", "source_bounds"}));
    // Stretch 2 reads half as many source samples.
    EXPECT_EQ(HealthFixture({10}, 20, 0, 2.0).codes(), V{});
    // No channels at all and channels without samples both count as empty. No bounds issue is
    // added, although 5 samples could not fit.
    EXPECT_EQ(HealthFixture({}, 5).codes(), V{"empty_audio"});
    EXPECT_EQ(HealthFixture({0, 0}, 5).codes(), V{"empty_audio"});
    // Length 0 is invalid; its bounds test uses the offset alone.
    EXPECT_EQ(HealthFixture({10}, 0, 9).codes(), V{"invalid_clip"});
}

// Starts from a healthy clip, then removes its source and audio, adds a second clip on an inactive
// playlist and sets the sample rate to 0, to see how the issues are ordered and labelled.
TEST(AudioHealth, MissingSourceUnloadedAudioInactivePlaylistAndZeroRate) {
    HealthFixture h({10}, 5);
    Session& s = h.f.session;
    s.sources.clear();
    s.audio.clear();
    auto& bass = *s.find_track(h.f.bass);
    bass.playlists.push_back(model::Playlist{"Bass.1", {}});
    testing::add_clip(s, h.f.bass, 1000, 500, 1); // inactive, MIDI-free audio clip without source
    bass.playlists[1].clips[0].content = model::AudioContent{.source = 999, .offset = 0};
    s.sample_rate = 0;

    // The session is passed without a move because bass, a reference into it, is read again below.
    Engine engine(s);
    auto r = cmd::session::reports::audio_health(engine, J("{}"));
    ASSERT_TRUE(r.ok());
    const json::Value& issues = (*r)["issues"];
    // One issue for the session, then two for each clip, which lacks both its source entry and its
    // loaded audio.
    ASSERT_EQ(issues.size(), 5u);
    EXPECT_EQ(compact(issues[0]),
              R"({"active":true,"code":"invalid_sample_rate","message":"Session sample rate )"
              R"(is zero. Set a valid rate in Session Setup before playback.","track":"Session"})");
    EXPECT_EQ(issues[1]["code"], "missing_source");
    EXPECT_EQ(issues[2]["code"], "unavailable_audio");
    // Without a source entry there is no path to give, so the key is null.
    EXPECT_TRUE(issues[2]["path"].is_null());
    EXPECT_EQ(issues[2]["active"], true);
    // Inactive playlists are checked as well, with the issue marked so that it can be told from
    // one that affects playback.
    EXPECT_EQ(issues[4]["active"], false);
    EXPECT_EQ(issues[4]["playlist"], "Bass.1");
    EXPECT_EQ(issues[4]["clip_id"], bass.playlists[1].clips[0].id);
    EXPECT_EQ(issues[4].size(), 10u);
    EXPECT_EQ((*r)["audio_clips"], 2);
    // Only the active clip sets the end: 0 + 5 = 5. The inactive one ends at 1000 + 500 = 1500 and
    // is left out, though it is included in the clip count.
    EXPECT_EQ((*r)["active_audio_end_samples"], 5);
    // With a rate of 0 the end cannot be converted to seconds, so the value is null.
    EXPECT_TRUE((*r)["active_audio_end_seconds"].is_null());
}

} // namespace
} // namespace velmora::engine
