// Committing a track: nothing to commit, and a mono track rendered beside it.

#include "fixtures.h"
#include "render_support.h"

#include <velmora/engine/render_io.h>

namespace velmora::engine::testing {
namespace {

// Commits tracks to rendered audio through Engine::execute and checks both the refusals and the
// finished track. Tracks with nothing to render give an empty reply, while a format with too many
// channels gives an error, whose text is fetched by a helper that returns a plain marker on
// success so a comparison fails readably. The mono case builds its session by hand, then follows
// the id in the reply to the new track, its clip and the samples that clip plays.
std::string error_of(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r.ok() ? std::string("(no error)") : r.error().display();
}

// Follows a clip to its samples through the source id. It throws if the clip holds no audio
// content or the source is not loaded. The reference points into the session's audio, so it must
// not outlive that entry.
const model::SourceAudio& audio_of(const Engine& e, const model::Clip& c) {
    return *e.session->audio.at(std::get<model::AudioContent>(c.content).source);
}

TEST(TrackCommit, NothingToCommitChangesNothing) {
    ToneSession t(4800);
    const auto stereo = model::ChannelFormat(model::ChannelFormat::Kind::Stereo);
    const Id midi = *t.session.add_track(model::TrackKind::Midi, stereo, "Keys");
    const Id empty = *t.session.add_track(model::TrackKind::Audio, stereo, "Empty");
    // Fourth order means (4 + 1) squared, or 25 channels, which is above the limit of 16. This
    // track is given a clip, so it cannot pass as one with nothing to commit.
    const Id amb = *t.session.add_track(model::TrackKind::Audio, model::ChannelFormat::ambisonics(4), "Amb");
    t.place(amb, t.source, 0, 10);
    Engine e(t.session);
    auto r = e.execute("track.commit",
                       J(R"({"tracks": [)" + std::to_string(midi) + "," + std::to_string(empty) + "]}"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, J(R"({"tracks": []})"));
    // The revision reads 1 after the empty commit, so the call has not counted as an edit.
    EXPECT_EQ(e.revision, 1u);
    EXPECT_EQ(error_of(e, "track.commit", J(R"({"track": "Amb"})")),
              "bad parameters for `track.commit`: track commit supports at most 16 channels; cannot render "
              "4th Order "
              "Ambisonics");
}

TEST(TrackCommit, MonoTrackKeepsItsLevelAndLandsAfterTheTrack) {
    Session s;
    s.name = "C";
    const auto mono = model::ChannelFormat(model::ChannelFormat::Kind::Mono);
    const Id first = *s.add_track(model::TrackKind::Audio, mono, "Dry");
    const Id after = *s.add_track(model::TrackKind::Audio, mono, "Next");
    auto audio = std::make_shared<model::SourceAudio>();
    audio->sample_rate = 48000;
    audio->channels.assign(1, std::vector<float>(1000, 0.25f));
    // Source and clip take their ids from the session, so they cannot clash with the tracks or
    // with ids the commit hands out later.
    const Id src = *s.allocate_id();
    model::Source record;
    record.id = src;
    record.name = "dc";
    record.channels = 1;
    record.frames = 1000;
    record.sample_rate = 48000;
    // A source has two halves under the same id: this record describes it and the audio map holds
    // its samples. Channel count, frames and rate here match the buffer built above.
    s.sources.push_back(record);
    s.audio[src] = audio;
    model::Clip c;
    c.id = *s.allocate_id();
    c.length = 1000;
    c.content = model::AudioContent{src, 0};
    s.find_track(first)->active()->clips.push_back(c);
    s.find_track(first)->mixer.volume_db = -4.0f;
    Engine e(s);
    auto r = e.execute("track.bounce", J(R"({"track": "Dry"})"));
    ASSERT_TRUE(r.ok()) << r.error().display();
    const Id made = (*r)["tracks"][0].get<Id>();
    const Session& out = *e.session;
    // The original is kept beside its result, hidden and inactive, so the count grows from two to
    // three and the new track sits between Dry and Next.
    ASSERT_EQ(out.tracks.size(), 3u);
    EXPECT_EQ(out.tracks[0].id, first);
    EXPECT_EQ(out.tracks[1].id, made);
    EXPECT_EQ(out.tracks[2].id, after);
    EXPECT_TRUE(out.tracks[0].hidden && out.tracks[0].inactive);
    const auto& committed = out.tracks[1];
    EXPECT_EQ(committed.name, "Dry.cm");
    EXPECT_EQ(committed.format, mono);
    // The -4 dB stays on the fader and is not rendered into the audio. Were it in both places the
    // level would drop twice; the sample checked below would then read about 0.158 instead of
    // 0.25.
    EXPECT_EQ(committed.mixer.volume_db, -4.0f);
    const auto& clip = committed.active()->clips.at(0);
    EXPECT_EQ(clip.start, 0);
    // The clip runs 96000 frames past the 1000 of the source, which is two seconds at 48000.
    EXPECT_EQ(clip.length, 1000 + 96000);
    const auto& rendered = audio_of(e, clip);
    ASSERT_EQ(rendered.channels.size(), 1u);
    // The fader is left to the new track; the pan law is undone exactly.
    EXPECT_NEAR(rendered.channels[0][500], 0.25f, 0.25f * 1e-6f);
    // Frame 5000 lies after the source's 1000 frames, inside the added tail, and must be exact
    // silence.
    EXPECT_EQ(rendered.channels[0][5000], 0.0f);
}

} // namespace
} // namespace velmora::engine::testing
