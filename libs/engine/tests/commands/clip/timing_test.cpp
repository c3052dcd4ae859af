// Clips given new stretched audio: elastic renders and their undoing, rate
// changes rendered with the pitch kept, conforming to the tempo, and the
// limits of one stretch. Independent tools judge the pitch of the results.

#include "fixtures.h"

#include <velmora/engine/clip_ops.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::Clip;
using model::TrackKind;
using testing::J;

// Checks what happens to a clip's source, length, ratio and fades when it is stretched, restored,
// conformed to the tempo or fitted to a range. Most tests build stretch_session, run commands
// through `run`, and compare the text from `describe` with the expected state; two others call
// clip_ops directly on a Session. The last two tests write rendered audio to a WAV file and let
// aubiopitch measure it, and are skipped where that tool is absent. Signals and sessions share
// this one sample rate, so sample counts convert directly to seconds.
constexpr std::uint32_t kRate = 48000;

// Each phase is computed from the index in double, so no rounding error builds up along the
// signal.
std::vector<float> sine(double hz, std::size_t frames, float amplitude) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = amplitude *
               static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    return x;
}

Clip audio_clip(Id id, Samples start, Samples length, Id source) {
    Clip c;
    c.id = id;
    c.name = "tone";
    c.start = start;
    c.length = length;
    c.content = model::AudioContent{source, 0};
    return c;
}

void add_track(Session& s, Id id, const char* name, TrackKind kind, std::optional<std::string> elastic,
               std::vector<Clip> clips) {
    // The playlist list is forced to exactly one entry, so the clips can go into index 0 whatever
    // `create` set up.
    model::Track t = model::Track::create(id, name, kind, ChannelFormat(ChannelFormat::Kind::Mono), {});
    t.playlists.resize(1);
    t.playlists[0].clips = std::move(clips);
    t.elastic = std::move(elastic);
    s.tracks.push_back(std::move(t));
}

// Registers a source in two places under one id: its description in `sources` and its samples in
// `audio`. The frame count comes from the first channel, so the channels should be equally long,
// and it is read before the vector is moved away.
void add_source(Session& s, Id id, std::vector<std::vector<float>> channels) {
    model::Source src;
    src.id = id;
    src.name = "tone";
    src.channels = static_cast<std::uint16_t>(channels.size());
    src.frames = channels.empty() ? 0 : channels[0].size();
    src.sample_rate = kRate;
    s.sources.push_back(src);
    auto audio = std::make_shared<model::SourceAudio>();
    audio->channels = std::move(channels);
    audio->sample_rate = kRate;
    s.audio[id] = std::move(audio);
}

// Source `source` holds one second of a 440 Hz sine at 0.5. Track 1 "E" is
// elastic (polyphonic) with clip 20 playing it whole; track 2 "V" is
// varispeed with clip 21 on the same audio; track 3 "M" holds MIDI clip 22.
Session stretch_session(Id source = 10) {
    Session s;
    s.sample_rate = kRate;
    add_source(s, source, {sine(440.0, kRate, 0.5f)});
    add_track(s, 1, "E", TrackKind::Audio, "polyphonic", {audio_clip(20, 0, kRate, source)});
    add_track(s, 2, "V", TrackKind::Audio, "varispeed", {audio_clip(21, 0, kRate, source)});
    Clip midi = audio_clip(22, 0, 960, 0);
    // Replaces the audio content that audio_clip filled in, so the source id 0 passed above is
    // dropped.
    midi.content.emplace<model::MidiContent>();
    add_track(s, 3, "M", TrackKind::Midi, "polyphonic", {midi});
    // New ids start at 100, which is why the tests expect the first render to be source 100. A
    // larger source id pushes the start past itself so that a render cannot reuse it.
    s.next_id = std::max<Id>(100, source + 1);
    return s;
}

// Success and failure both become one string, so a single comparison covers the reply or the error
// text.
std::string run(Engine& e, std::string_view id, std::string_view params) {
    auto r = e.execute(id, J(params));
    return r ? json::dump_compact(*r) : r.error().display();
}

// Sums up a clip in one line. "0+96000 src 100/0 (96000 frames) x1 f1800" means start 0, length
// 96000, source 100 read from offset 0, 96000 frames in memory, stretch 1 and a fade-in of 1800. A
// source without audio in memory shows 0 frames.
std::string describe(const Session& s, Id clip) {
    const Clip* c = s.find_clip(clip);
    if (c == nullptr)
        return "none";
    if (const auto* a = std::get_if<model::AudioContent>(&c->content)) {
        const auto audio = s.audio.find(a->source);
        const std::size_t frames = audio == s.audio.end() ? 0 : audio->second->frames();
        return fmt::format("{}+{} src {}/{} ({} frames) x{} f{}", c->start, c->length, a->source, a->offset,
                           frames, c->stretch, c->fade_in.len);
    }
    return fmt::format("{}+{} midi x{}", c->start, c->length, c->stretch);
}

std::string elastic_values(const Session& s, Id clip) {
    std::vector<std::string> out;
    // The closing dot keeps clip 2 from also matching the keys of clip 20.
    const std::string prefix = fmt::format("elastic.{}.", clip);
    for (const auto& [k, v] : s.edit.values)
        if (k.starts_with(prefix))
            out.push_back(fmt::format("{}={}", k.substr(prefix.size()), v));
    return fmt::format("{}", fmt::join(out, " "));
}

// The first render records the original source, offset and length, and later renders work from
// that record. Ratio 1.5 after ratio 2 therefore gives 48000 * 1.5 = 72000 samples, not 96000 *
// 1.5 = 144000. Each render adds a new source, 100 and then 101. Removing the warp restores the
// recorded values and deletes the record, so a second removal restores nothing.
TEST(ClipStretch, ElasticRendersStartFromTheRecordedAudio) {
    Engine e(stretch_session());
    // The fade is expected to stay at 1800 through both renders and the restore; it does not scale
    // with the ratio here.
    e.begin_change().find_track(1)->playlists[0].clips[0].fade_in.len = 1800;
    EXPECT_EQ(run(e, "clip.elastic_properties", R"({"clip":20,"ratio":2})"), R"({"ratio":2.0,"rendered":1})");
    EXPECT_EQ(describe(*e.session, 20), "0+96000 src 100/0 (96000 frames) x1 f1800");
    EXPECT_EQ(e.session->sources.back().name, "tone-TCE");
    EXPECT_EQ(elastic_values(*e.session, 20), "len=48000 off=0 ratio=2 src=10");
    // Ratios do not accumulate: 1.5 of the recorded 48000 samples.
    EXPECT_EQ(run(e, "clip.elastic_properties", R"({"clip":20,"ratio":1.5})"),
              R"({"ratio":1.5,"rendered":1})");
    EXPECT_EQ(describe(*e.session, 20), "0+72000 src 101/0 (72000 frames) x1 f1800");
    EXPECT_EQ(elastic_values(*e.session, 20), "len=48000 off=0 ratio=1.5 src=10");
    EXPECT_EQ(run(e, "clip.remove_warp", R"({"clip":20})"), R"({"restored":1})");
    EXPECT_EQ(describe(*e.session, 20), "0+48000 src 10/0 (48000 frames) x1 f1800");
    EXPECT_EQ(elastic_values(*e.session, 20), "");
    EXPECT_EQ(run(e, "clip.remove_warp", R"({"clip":20})"), R"({"restored":0})");
}

// Varispeed and MIDI clips keep their content and length and only store the ratio, held to
// 0.05..20. The polyphonic clip is the contrast: it is rendered even when no ratio is given, at
// 1.0.
TEST(ClipStretch, VarispeedAndMidiOnlyTakeTheRatio) {
    struct Case {
        const char* params;
        const char* reply;
        Id clip;
        const char* after;
    };
    for (const Case& c : {
             Case{R"({"clip":21,"ratio":2})", R"({"ratio":2.0,"rendered":0})", 21,
                  "0+48000 src 10/0 (48000 frames) x2 f0"},
             Case{R"({"clip":21,"ratio":0.01})", R"({"ratio":0.05,"rendered":0})", 21,
                  "0+48000 src 10/0 (48000 frames) x0.05 f0"},
             Case{R"({"clip":21,"ratio":50})", R"({"ratio":20.0,"rendered":0})", 21,
                  "0+48000 src 10/0 (48000 frames) x20 f0"},
             Case{R"({"clip":22,"ratio":3})", R"({"ratio":3.0,"rendered":0})", 22, "0+960 midi x3"},
             Case{R"({"clip":20})", R"({"ratio":1.0,"rendered":1})", 20,
                  "0+48000 src 100/0 (48000 frames) x1 f0"},
         }) {
        SCOPED_TRACE(c.params);
        // A fresh engine for each case keeps the ids predictable, so the one render is source 100.
        Engine e(stretch_session());
        EXPECT_EQ(run(e, "clip.elastic_properties", c.params), c.reply);
        EXPECT_EQ(describe(*e.session, c.clip), c.after);
    }
    Engine e(stretch_session());
    run(e, "clip.elastic_properties", R"({"clip":21,"ratio":2})");
    // Nothing was rendered, so there is nothing to restore and the count is 0, yet the stretch
    // still goes back to 1.
    EXPECT_EQ(run(e, "clip.remove_warp", R"({"clip":21})"), R"({"restored":0})");
    EXPECT_EQ(describe(*e.session, 21), "0+48000 src 10/0 (48000 frames) x1 f0");
}

// A source id beyond 2^53 has no exact float; the record still gives the
// clip back its own source.
TEST(ClipStretch, RecordKeepsLargeSourceIdsExact) {
    // The added one matters: 2^53 itself converts to a double exactly, while 2^53 + 1 would round
    // to it and point at another source.
    const Id big = (Id{1} << 53) + 1;
    Engine e(stretch_session(big));
    ASSERT_EQ(run(e, "clip.elastic_properties", R"({"clip":20,"ratio":2})"), R"({"ratio":2.0,"rendered":1})");
    EXPECT_EQ(run(e, "clip.remove_warp", R"({"clip":20})"), R"({"restored":1})");
    EXPECT_EQ(std::get<model::AudioContent>(e.session->find_clip(20)->content).source, big);
}

// Only clip 21 has a rate to remove, so it alone is rendered and counted. Clip 20 merely loses its
// stored pitch value and keeps source 10, and the MIDI clip is passed over.
TEST(ClipStretch, RemovePitchShiftRendersTheRateAtTheSameLength) {
    Engine e(stretch_session());
    {
        Session& s = e.begin_change();
        s.find_track(2)->playlists[0].clips[0].stretch = 2.0;
        s.edit.values["clip.pitch.21"] = 3.0;
        s.edit.values["clip.pitch.20"] = 1.0;
    }
    EXPECT_EQ(run(e, "clip.remove_pitch_shift", R"({"clips":[20,21,22]})"), R"({"clips":1})");
    // 24000 source frames under the clip, stretched to its 48000 samples.
    EXPECT_EQ(describe(*e.session, 21), "0+48000 src 100/0 (48000 frames) x1 f0");
    EXPECT_EQ(describe(*e.session, 20), "0+48000 src 10/0 (48000 frames) x1 f0");
    // Both pitch entries must go, including the one for clip 20, which was not rendered.
    EXPECT_TRUE(e.session->edit.values.empty());
}

// Sets the tempo from position 0. ASSERT leaves only this helper on failure; the calling test
// carries on.
void set_tempo(Engine& e, double bpm) {
    ASSERT_TRUE(e.begin_change().tempo.set_tempo(0, bpm).ok());
}

// The stretch is the source tempo over the session tempo. The 120 bpm of the first call stays the
// source tempo, so at 100 bpm the ratio is 1.2 and the length 96000 * 1.2 = 115200. Back at 120
// bpm the length is again 96000, because each ratio applies to the natural length and not to the
// previous result. Nothing is rendered: the source stays 10 throughout.
TEST(ClipStretch, ConformFollowsTheTempoAtTheClip) {
    Session s = stretch_session();
    s.find_track(1)->playlists[0].clips[0].length = 96000;
    Engine e(std::move(s));
    // The reply lists clip 20 alone; the MIDI clip is left out without an error.
    EXPECT_EQ(run(e, "clip.conform_to_tempo", R"({"clips":[20,22]})"),
              R"({"clips":[{"bpm":120.0,"clip":20,"source_bpm":120.0,"stretch":1.0}]})");
    EXPECT_EQ(describe(*e.session, 20), "0+96000 src 10/0 (48000 frames) x1 f0");
    set_tempo(e, 100.0);
    run(e, "clip.conform_to_tempo", R"({"clip":20})");
    EXPECT_EQ(describe(*e.session, 20), "0+115200 src 10/0 (48000 frames) x1.2 f0");
    set_tempo(e, 120.0);
    run(e, "clip.conform_to_tempo", R"({"clip":20})");
    EXPECT_EQ(describe(*e.session, 20), "0+96000 src 10/0 (48000 frames) x1 f0");

    EXPECT_EQ(run(e, "clip.conform_to_tempo", R"({"clip":20,"source_bpm":4})"),
              "bad parameters for `clip.conform_to_tempo`: source_bpm must be 5..1000");
    // Naming a source tempo overrides the remembered one: 60 / 120 = 0.5, and half of 96000 is
    // 48000.
    EXPECT_EQ(run(e, "clip.conform_to_tempo", R"({"clip":20,"source_bpm":60})"),
              R"({"clips":[{"bpm":120.0,"clip":20,"source_bpm":60.0,"stretch":0.5}]})");
    EXPECT_EQ(describe(*e.session, 20), "0+48000 src 10/0 (48000 frames) x0.5 f0");
}

// The natural length times the ratio may reach past what a clip can be; the
// clip stops at the longest length a position allows.
TEST(ClipStretch, ConformLengthStaysWithinTheLengthBound) {
    Engine e(stretch_session());
    set_tempo(e, 20.0);
    // Plants a huge natural length directly. The tempo ratio 1000 / 20 = 50 is held to 20, and
    // 1e12 * 20 = 2e13 is then cut to the position limit.
    e.begin_change().edit.values["clip.len0.20"] = 1e12;
    EXPECT_EQ(run(e, "clip.conform_to_tempo", R"({"clip":20,"source_bpm":1000})"),
              R"({"clips":[{"bpm":20.0,"clip":20,"source_bpm":1000.0,"stretch":20.0}]})");
    EXPECT_EQ(e.session->find_clip(20)->length, model::kPositionLimit);
}

// Calls stretch_clip directly to test both ends of its limits. The ratio bounds are inclusive:
// 1000 samples may become 100 or 10000, but not 99 or 10001. The six-channel case passes the ratio
// check at 9 and the length check at 1875 s, and fails only on the 1864 s that one render may
// hold.
TEST(ClipStretch, LimitsOfOneStretch) {
    struct Case {
        Samples clip_length;
        double stretch;
        Samples target;
        std::size_t channels;
        const char* error; // empty: accepted, and the result is exactly `target` long
    };
    const Samples bound = 3600 * Samples{kRate};
    for (const Case& c : {
             Case{1, 1.0, 1, 1, ""},
             Case{1000, 1.0, 0, 1, "the target length must be between 1 sample and 3600 s"},
             Case{1000, 1.0, bound + 1, 1, "the target length must be between 1 sample and 3600 s"},
             Case{1000, 1.0, 100, 1, ""},
             Case{1000, 1.0, 10000, 1, ""},
             Case{1000, 1.0, 99, 1, "stretch ratio 0.099 is outside 0.1..10"},
             Case{1000, 1.0, 10001, 1, "stretch ratio 10.001 is outside 0.1..10"},
             // A stretch that is not a usable factor counts as none.
             Case{1000, 0.0, 2000, 1, ""},
             Case{1000, -2.0, 2000, 1, ""},
             Case{1000, std::nan(""), 2000, 1, ""},
             Case{10'000'000, 1.0, 90'000'000, 6,
                  "the clip is too long to stretch: one render holds at most 1864 s of 6-channel audio"},
         }) {
        SCOPED_TRACE(fmt::format("{} x{} -> {}", c.clip_length, c.stretch, c.target));
        Session s;
        s.sample_rate = kRate;
        // The source is shorter than the clip: the missing part stretches as silence.
        add_source(s, 10, std::vector<std::vector<float>>(c.channels, std::vector<float>(500, 0.25f)));
        Clip clip = audio_clip(20, 0, c.clip_length, 10);
        clip.stretch = c.stretch;
        // Counted beforehand so that a refused stretch can be shown to add no source.
        const std::size_t sources = s.sources.size();
        // The result has two layers: an error when a limit is broken, and otherwise an optional
        // source id that is empty when there was nothing to render.
        auto r = clip_ops::stretch_clip(s, "test.stretch", clip, c.target);
        if (*c.error != '\0') {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().display(), fmt::format("bad parameters for `test.stretch`: {}", c.error));
            EXPECT_EQ(s.sources.size(), sources);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().display();
        ASSERT_TRUE(r->has_value());
        const auto& audio = *s.audio.at(**r);
        ASSERT_EQ(audio.channels.size(), c.channels);
        EXPECT_EQ(audio.channels[0].size(), static_cast<std::size_t>(c.target));
    }
    // MIDI, and audio not in memory, give no source.
    Session s = stretch_session();
    // Drops the samples but keeps the source descriptions, so clip 20 still names a source that
    // has no audio in memory.
    s.audio.clear();
    EXPECT_FALSE(clip_ops::stretch_clip(s, "test.stretch", *s.find_clip(20), 2000)->has_value());
    EXPECT_FALSE(clip_ops::stretch_clip(s, "test.stretch", *s.find_clip(22), 2000)->has_value());
}

// The first audio clip among the ids is fitted: MIDI clip 22 is skipped, and when clip 20 is
// locked the call fails rather than moving on to clip 21. The range 1000 to 97000 is 96000 samples
// long, so 48000 samples give a ratio of 2 and the clip moves to 1000. Empty and negative ranges
// count as no selection.
TEST(ClipStretch, FitToRange) {
    struct Case {
        const char* setup; // "lock" locks clip 20 first
        std::vector<Id> ids;
        model::Range range;
        const char* outcome;
        const char* after; // clip 20
    };
    for (const Case& c : {
             Case{"",
                  {22, 20},
                  {1000, 97000},
                  "clip 20 ratio 2 source 100",
                  "1000+96000 src 100/0 (96000 frames) x1 f1000"},
             Case{"",
                  {20},
                  {0, 0},
                  "bad parameters for `fit`: make a timeline selection first",
                  "0+48000 src 10/0 (48000 frames) x1 f500"},
             Case{"",
                  {20},
                  {-10, 100},
                  "bad parameters for `fit`: make a timeline selection first",
                  "0+48000 src 10/0 (48000 frames) x1 f500"},
             Case{"",
                  {22, 999},
                  {0, 1000},
                  "bad parameters for `fit`: select an audio clip",
                  "0+48000 src 10/0 (48000 frames) x1 f500"},
             Case{"lock",
                  {20, 21},
                  {0, 1000},
                  "bad parameters for `fit`: the clip is locked",
                  "0+48000 src 10/0 (48000 frames) x1 f500"},
             Case{"",
                  {20},
                  {0, 3600 * 48000 + 1},
                  "bad parameters for `fit`: the target length must be between 1 sample and 3600 s",
                  "0+48000 src 10/0 (48000 frames) x1 f500"},
         }) {
        SCOPED_TRACE(c.outcome);
        Session s = stretch_session();
        Clip& clip = s.find_track(1)->playlists[0].clips[0];
        // These positions inside the clip should scale with it: at ratio 2 the fade goes from 500
        // to 1000, the sync point from 100 to 200 and the second gain point from 1000 to 2000.
        clip.fade_in.len = 500;
        clip.sync_point = 100;
        clip.gain_env = {{0, -6.0f}, {1000, 0.0f}};
        clip.edit_locked = std::string_view(c.setup) == "lock";
        auto r = clip_ops::fit_to_range(s, "fit", c.ids, c.range);
        EXPECT_EQ(r ? fmt::format("clip {} ratio {} source {}", r->clip, r->ratio, r->source)
                    : r.error().display(),
                  c.outcome);
        // Checked for refusals too, which must leave the start, length, source and fade as they
        // were.
        EXPECT_EQ(describe(s, 20), c.after);
        if (r) {
            const Clip* fitted = s.find_clip(20);
            EXPECT_EQ(fitted->sync_point, 200);
            EXPECT_EQ(fitted->gain_env[1].at, 2000);
            // A successful fit also leaves the fitted clip as the only selected one.
            EXPECT_EQ(s.edit.selected_clips, std::vector<Id>{20});
        }
    }
}

// ---------------------------------------------------------------- judged by aubio

void write_wav(const std::filesystem::path& path, std::span<const float> x) {
    // Writes 16-bit mono PCM. Values go out in memory order, which matches WAV's little-endian
    // layout on a little-endian host.
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(x.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so the 44-byte header counts as 36.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    // Clamping comes before scaling because 1.2 would become about 39320, beyond the 32767 a
    // 16-bit sample can hold.
    for (float v : x)
        u16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f))));
}

// aubio's median pitch estimate in Hz over the middle half of the signal.
double aubio_median_hz(std::span<const float> x) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("velmora-stretch-{}", getpid());
    std::filesystem::create_directories(dir);
    const auto wav = dir / "tone.wav";
    write_wav(wav, x);
    std::vector<double> estimates;
    const double length = static_cast<double>(x.size()) / kRate;
    if (FILE* p = popen(
            fmt::format("aubiopitch -p yinfft -u hertz -i '{}' 2>/dev/null", wav.string()).c_str(), "r")) {
        double t = 0, hz = 0;
        // Each output line is a time and a frequency. Keeping the middle half leaves out the edges
        // of the signal, and frames with no detected pitch, reported as 0, are dropped.
        while (std::fscanf(p, "%lf %lf", &t, &hz) == 2)
            if (t > 0.25 * length && t < 0.75 * length && hz > 0)
                estimates.push_back(hz);
        pclose(p);
    }
    std::filesystem::remove_all(dir);
    // With no estimates, or if the tool could not be started, 0 is returned, which fails the
    // callers' comparison with 440 Hz.
    if (estimates.empty())
        return 0.0;
    // Places the middle element without sorting everything. With an even count it is the upper of
    // the two middle values, such as index 2 of 4.
    std::nth_element(estimates.begin(), estimates.begin() + static_cast<long>(estimates.size() / 2),
                     estimates.end());
    return estimates[estimates.size() / 2];
}

// Level of the middle half in dB. A sine of amplitude 0.5 has a mean square of 0.125, about -9 dB.
// The signal needs at least two samples, or the range is empty and the division has no meaning.
double rms_db(std::span<const float> x) {
    double sum = 0.0;
    const std::size_t from = x.size() / 4, to = x.size() * 3 / 4;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

TEST(ClipStretch, StretchedAudioKeepsPitchAndLevel) {
    if (std::system("command -v aubiopitch >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "aubiopitch is not installed";
    const std::vector<float> original = sine(440.0, kRate, 0.5f);
    const double original_db = rms_db(original);
    for (double ratio : {0.5, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        Engine e(stretch_session());
        ASSERT_EQ(run(e, "clip.elastic_properties", fmt::format(R"({{"clip":20,"ratio":{}}})", ratio)),
                  fmt::format(R"({{"ratio":{:.1f},"rendered":1}})", ratio));
        const Clip* clip = e.session->find_clip(20);
        const auto& stretched =
            e.session->audio.at(std::get<model::AudioContent>(clip->content).source)->channels[0];
        EXPECT_EQ(stretched.size(), static_cast<std::size_t>(arith::round_i64(kRate * ratio)));
        // One percent is 4.4 Hz. Plain resampling at ratio 2 would give 220 Hz and at 0.5 would
        // give 880 Hz, both far outside it.
        EXPECT_NEAR(aubio_median_hz(stretched), 440.0, 440.0 * 0.01);
        EXPECT_NEAR(rms_db(stretched), original_db, 0.5);
    }
}

// Removing a rate change renders the clip's half-second of source at its
// full length: the pitch of the source, not the lowered pitch of the rate.
TEST(ClipStretch, RemovedRateChangeKeepsThePitch) {
    if (std::system("command -v aubiopitch >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "aubiopitch is not installed";
    Engine e(stretch_session());
    e.begin_change().find_track(2)->playlists[0].clips[0].stretch = 2.0;
    ASSERT_EQ(run(e, "clip.remove_pitch_shift", R"({"clip":21})"), R"({"clips":1})");
    const Clip* clip = e.session->find_clip(21);
    const auto& rendered =
        e.session->audio.at(std::get<model::AudioContent>(clip->content).source)->channels[0];
    EXPECT_EQ(rendered.size(), std::size_t{kRate});
    // Playing the source at the old rate would measure about 220 Hz, so this shows that the time
    // stretch kept the pitch.
    EXPECT_NEAR(aubio_median_hz(rendered), 440.0, 440.0 * 0.01);
    EXPECT_NEAR(rms_db(rendered), rms_db(sine(440.0, kRate, 0.5f)), 0.5);
}

} // namespace
} // namespace velmora::engine
