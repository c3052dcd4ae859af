/*
 * Checks that FFmpeg's libraries are loaded at run time by name, and that a failure gives a reason
 * that says which library is at fault. load() is called with the default names, then with one name
 * at a time replaced, and api() is compared with a direct load.
 */
#include "ffmpeg_api.h"

#include <gtest/gtest.h>

namespace velmora::audio_io::ffmpeg {
namespace {

TEST(FFmpegLoading, EveryEntryResolvesFromTheHeadersSonames) {
    auto loaded = load(default_sonames());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_NE(loaded->avformat_open_input, nullptr);
    EXPECT_NE(loaded->av_packet_unref, nullptr);
    // The libraries found are the ones the headers describe.
    auto process_wide = api();
    ASSERT_TRUE(process_wide.ok());
    // Equal function addresses show that both tables were filled from the same loaded library.
    EXPECT_EQ((*process_wide)->avcodec_open2, loaded->avcodec_open2);
}

TEST(FFmpegLoading, AMissingLibraryIsNamedInTheReason) {
    struct Case {
        Sonames names;
        const char* library;
    };
    const Sonames real = default_sonames();
    // Each case spoils one name and keeps the other two real, so the reason can only come from
    // that library.
    const Case cases[] = {
        {{"libvelmora-absent.so.1", real.avcodec, real.avformat}, "libavutil"},
        {{real.avutil, "libvelmora-absent.so.1", real.avformat}, "libavcodec"},
        {{real.avutil, real.avcodec, "libvelmora-absent.so.1"}, "libavformat"},
    };
    for (const auto& c : cases) {
        auto loaded = load(c.names);
        ASSERT_FALSE(loaded.ok()) << c.library;
        // rfind with position 0 returns 0 only when the text starts with this prefix, which leaves
        // whatever follows the library name free.
        EXPECT_EQ(loaded.error().rfind(std::string("reading this format needs FFmpeg's ") + c.library +
                                           ", which could not be loaded: libvelmora-absent.so.1",
                                       0),
                  0u)
            << loaded.error();
    }
    // A library that is there but is not FFmpeg's lacks the entries.
    auto wrong = load({real.avutil, real.avcodec, "libm.so.6"});
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error().find("lack"), std::string::npos) << wrong.error();
}

} // namespace
} // namespace velmora::audio_io::ffmpeg
