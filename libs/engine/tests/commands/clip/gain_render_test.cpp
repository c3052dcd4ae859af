// Rendering a clip's gain into new audio, judged on the samples.

#include "fixtures.h"
#include "render_support.h"

#include <velmora/engine/render_io.h>

namespace velmora::engine::testing {
namespace {

const model::Clip& only_clip(const Engine& e, Id track) {
    return e.session->find_track(track)->active()->clips.at(0);
}

const model::SourceAudio& audio_of(const Engine& e, const model::Clip& c) {
    return *e.session->audio.at(std::get<model::AudioContent>(c.content).source);
}

TEST(ClipRender, GainIsBakedOnceAndTheClipPointsAtTheNewAudio) {
    ToneSession t(4800, 0.5f);
    {
        auto& c = t.session.find_track(t.track)->active()->clips[0];
        c.name = "Lead";
        c.gain_db = -6.0f;
        c.fade_in.len = 100;
    }
    const auto& source = *t.session.audio.at(t.source);
    // The session is passed without std::move, so t.session keeps the original audio and `source`
    // stays valid for the comparisons below.
    Engine e(t.session);
    auto first = render::render_clips(e, "clip.gain_render", t.clip);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(*first);
    const auto& clip = only_clip(e, t.track);
    EXPECT_EQ(clip.name, "Lead");
    EXPECT_EQ(clip.gain_db, 0.0f);
    EXPECT_EQ(clip.fade_in.len, 100); // fades stay on the clip, not in the audio
    const auto& baked = audio_of(e, clip);
    const float half = std::pow(10.0f, -6.0f / 20.0f);
    // Frame 50 lies inside the 100-sample fade-in. A fade baked into the audio would pull this
    // sample below half the source level, so the check covers the gain and the missing fade at
    // once.
    EXPECT_NEAR(baked.channels[0][50], source.channels[0][50] * half, 1e-4);
    EXPECT_EQ(e.session->sources.back().name, "Lead_gain");
    // A second render starts from 0 dB and must change nothing: the sample stays at about 0.501
    // times the source, not 0.251. The clip is looked up again because the render gives it new
    // audio.
    ASSERT_TRUE(render::render_clips(e, "clip.gain_render", t.clip).ok());
    EXPECT_NEAR(audio_of(e, only_clip(e, t.track)).channels[0][3000], source.channels[0][3000] * half, 1e-4);
    // No such clip, or not audio: nothing rendered.
    auto none = render::render_clips(e, "clip.gain_render", 9999);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
}

} // namespace
} // namespace velmora::engine::testing
