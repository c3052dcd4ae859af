// Source audio read from disk as it is needed: WAV media at the session rate
// are read where they lie, other formats through the private cache, and a
// medium that shrinks under an open session fails the command that reads it.

#include "fixtures.h"
#include "render_support.h"

#include "session_io/media_cache.h"

#include <velmora/audio_io/write.h>
#include <velmora/engine/session_io.h>

#include <fstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;
using testing::Scratch;

// Values run from -0.25 to just under 0.25, and each channel climbs at its own pace, so swapped
// channels would show. At frame 400, channel 0 gives 1200 % 1000 = 200, thus -0.15, and channel 1
// gives 1600 % 1000 = 600, thus 0.05.
std::vector<std::vector<float>> ramp(std::size_t channels, std::size_t frames) {
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            out[c][i] = static_cast<float>((i * (c + 3)) % 1000) / 2000.0f - 0.25f;
    return out;
}

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves this helper but not the
// test that called it.
void write_audio(const fs::path& p, const std::vector<std::vector<float>>& channels,
                 audio_io::WriteFormat format, std::uint32_t rate = 48000) {
    audio_io::WriteSpec spec;
    // Both formats store 24-bit integers, so a WAV and a FLAC of the same ramp can be compared
    // sample for sample.
    spec.encoding = audio_io::PcmEncoding::Int24;
    spec.format = format;
    auto bytes = audio_io::write(channels, rate, spec);
    ASSERT_TRUE(bytes.ok());
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // helper returns.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

TEST(SourceStream, MediaAreReadFromDiskWhereTheyLieOrThroughTheCache) {
    Scratch dir;
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    // A process that has ended left its folder behind.
    const pid_t gone = ::fork();
    // The child leaves through _exit, so it runs none of the test program's exit handlers. Waiting
    // for it afterwards reaps it, so that its id no longer belongs to a process.
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // Cache folders are named after the process id, so this one looks like the remains of the
    // ended child.
    const fs::path stale = dir / "cache" / "velmora" / std::to_string(gone);
    fs::create_directories(stale);
    std::ofstream(stale / "left.f32") << "x";

    const auto audio = ramp(2, 70000);
    write_audio(dir / "in.wav", audio, audio_io::WriteFormat::Wav);
    write_audio(dir / "in.flac", audio, audio_io::WriteFormat::Flac);
    write_audio(dir / "slow.wav", audio, audio_io::WriteFormat::Wav, 44100);

    // The session runs at 48000, so of the three files in.wav alone is a WAV at the session rate.
    Engine e(Session::named("s", 48000));
    auto imported = e.execute("file.import_audio", J(R"({"paths":[")" + (dir / "in.wav").string() + R"(",")" +
                                                     (dir / "in.flac").string() + R"(",")" +
                                                     (dir / "slow.wav").string() + R"("]})"));
    ASSERT_TRUE(imported.ok()) << imported.error().display();
    ASSERT_EQ(e.session->audio.size(), 3u);
    for (const auto& [id, held] : e.session->audio) {
        SCOPED_TRACE(id);
        ASSERT_NE(held->blocks, nullptr);
        // Holds for slow.wav too, whose 44100 Hz audio is converted on import.
        EXPECT_EQ(held->sample_rate, 48000u);
        EXPECT_EQ(held->channel_count(), 2u);
    }
    const auto& wav = *e.session->audio.at(e.session->sources[0].id);
    const auto& flac = *e.session->audio.at(e.session->sources[1].id);
    // The path is the user's own file, which shows that no copy was made.
    EXPECT_EQ(wav.blocks->path(), dir / "in.wav");
    EXPECT_EQ(wav.load(), flac.load());
    // 70000 * 48000 / 44100 is 76190.47, and the fraction is dropped.
    EXPECT_EQ(e.session->sources[2].frames, 76190u);

    // The cache holds nothing that a name leads to, and the dead process's folder is gone.
    const fs::path mine = dir / "cache" / "velmora" / std::to_string(::getpid());
    // The folder stays but lists no file, although the FLAC audio is still loaded further down.
    ASSERT_TRUE(fs::is_directory(mine));
    EXPECT_TRUE(fs::is_empty(mine));
    EXPECT_FALSE(fs::exists(stale));

    // Saved, the sources become the session's float files, read in place on opening.
    ASSERT_TRUE(e.save(dir / "proj" / "s.vmra").ok());
    // A second engine must take its audio from the saved project, not from memory.
    Engine reopened(Session{});
    auto missing = reopened.open(dir / "proj" / "s.vmra");
    ASSERT_TRUE(missing.ok());
    // An empty list means that opening found the media of every source.
    EXPECT_TRUE(missing->empty());
    // Source 1 came from the FLAC, which was first read through the cache and is now read from the
    // project folder.
    const auto& back = *reopened.session->audio.at(reopened.session->sources[1].id);
    ASSERT_NE(back.blocks, nullptr);
    EXPECT_EQ(back.blocks->path().parent_path().filename(), "Audio Files");
    EXPECT_EQ(back.load(), flac.load());
    ::unsetenv("XDG_CACHE_HOME");
}

TEST(SourceStream, AMediumThatShrinksFailsTheCommandThatReadsItAndWritesNothing) {
    Scratch dir;
    write_audio(dir / "long.wav", ramp(2, 200000), audio_io::WriteFormat::Wav);
    {
        // This engine ends with its scope, so the session opened next is the one that holds the
        // media when the file shrinks.
        Engine e(Session::named("s", 48000));
        ASSERT_TRUE(
            e.execute("file.import_audio", J(R"({"path":")" + (dir / "long.wav").string() + R"("})")).ok());
        ASSERT_TRUE(e.save(dir / "proj" / "s.vmra").ok());
    }
    Engine e(Session{});
    ASSERT_TRUE(e.open(dir / "proj" / "s.vmra").ok());
    const fs::path media = dir / "proj" / "Audio Files" / "long.wav";
    ASSERT_TRUE(fs::exists(media));
    // Cut after opening, so the session still expects the full length while two thirds of the file
    // are gone.
    fs::resize_file(media, fs::file_size(media) / 3);

    const auto before = e.session;
    for (const char* id : {"file.bounce_mix", "file.bounce_stems"}) {
        SCOPED_TRACE(id);
        const fs::path out = dir / "out";
        fs::create_directories(out);
        // One set of parameters serves both commands, so it carries a file path and a folder.
        auto r = e.execute(
            id, J(R"({"path":")" + (out / "mix.wav").string() + R"(","dir":")" + out.string() + R"("})"));
        ASSERT_FALSE(r.ok());
        // The message must name the media file that failed, not the output.
        EXPECT_NE(r.error().display().find(media.string()), std::string::npos) << r.error().display();
        EXPECT_FALSE(fs::exists(out / "mix.wav"));
        // A failed bounce must leave the very same session in place.
        EXPECT_EQ(e.session, before);
    }
    // A command that reads no audio still runs.
    EXPECT_TRUE(e.execute("session.audio_health", J("{}")).ok());
}

TEST(SourceStream, DecodedAudioIsKeptInAnUnnamedCacheFile) {
    Scratch dir;
    // Channels of different lengths keep their lengths; the shorter reads 0 past its end.
    std::vector<std::vector<float>> channels = ramp(3, 40000);
    // Channel 1 loses its last 1000 frames, giving lengths 40000, 39000 and 40000.
    channels[1].resize(39000);
    const auto kept = io::keep_decoded(channels, 48000, dir / "origin.mp3");
    ASSERT_NE(kept->blocks, nullptr);
    // The path reported is that of the original medium, although this test never creates such a
    // file.
    EXPECT_EQ(kept->blocks->path(), dir / "origin.mp3");
    // The common length is that of the shortest channel.
    EXPECT_EQ(kept->frames(), 39000u);
    EXPECT_EQ(kept->channel_frames(1), 39000u);
    EXPECT_EQ(kept->load(), channels);
    // Filled with ones, so the zeros expected past the end must have been written by the read.
    // From 38995, five samples are real and five lie beyond 39000.
    std::vector<float> tail(10, 1.0f);
    EXPECT_TRUE(kept->read_channel(1, 38995, tail));
    EXPECT_EQ(tail, (std::vector<float>{channels[1][38995], channels[1][38996], channels[1][38997],
                                        channels[1][38998], channels[1][38999], 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace velmora::engine
