/*
 * Checks the memory that holds samples and the containers built on it. The first test works on raw
 * blocks, the second on the sample buffer that grows inside such memory, and the third on audio
 * sources that take buffers over. The common rule is that memory not yet written reads as zero,
 * also after reuse, so new samples are silence without being filled. Moves are checked by
 * comparing data addresses before and after.
 */
#include <velmora/model/channel_samples.h>
#include <velmora/model/source_audio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::model {
namespace {

// Comparing bytes is stricter than comparing floats: a negative zero equals 0.0f but has a byte
// that is not zero.
bool all_zero(const unsigned char* p, std::size_t n) {
    return std::all_of(p, p + n, [](unsigned char b) { return b == 0; });
}

// Every size around the ways a block is made: the heap, pages of its own,
// and huge pages with a tail of small ones.
TEST(ChannelSamples, MappedBlocksAreZeroAndWholeToTheirLastByte) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    // The sizes sit just below, on and just above 2 MiB, and the last one ends partway through a
    // page, so errors in rounding a size would show.
    for (std::size_t bytes : {std::size_t{1}, std::size_t{4095}, std::size_t{4097}, detail::kMappedBytes,
                              kHuge - 4, kHuge, kHuge + 4, 5 * kHuge + 12345}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(detail::map_zeroed(bytes));
        EXPECT_TRUE(all_zero(p, bytes));
        // Writing the whole block proves that the memory is usable up to its last byte.
        std::memset(p, 0x5a, bytes);
        EXPECT_EQ(p[bytes - 1], 0x5a);
        // The block goes back with the same size it was requested with.
        detail::unmap_zeroed(p, bytes);
        // Memory handed back and taken again comes zeroed again.
        void* q = detail::allocate_zeroed(bytes);
        EXPECT_TRUE(all_zero(static_cast<unsigned char*>(q), bytes));
        // The block is dirtied before its release, so a reused block that was not cleared would
        // show 0x5a on the next request.
        std::memset(q, 0x5a, bytes);
        detail::release_zeroed(q, bytes);
        q = detail::allocate_zeroed(bytes);
        EXPECT_TRUE(all_zero(static_cast<unsigned char*>(q), bytes));
        detail::release_zeroed(q, bytes);
    }
}

TEST(ChannelSamples, NewBuffersAndGrowthIntoUnwrittenMemoryAreSilence) {
    for (std::size_t n : {std::size_t{3}, std::size_t{20000}, std::size_t{3} << 20}) {
        SCOPED_TRACE(n);
        ZeroedSamples made(n);
        // Negative zero compares equal to zero, so the sign bit is checked separately.
        EXPECT_TRUE(
            std::all_of(made.begin(), made.end(), [](float v) { return v == 0.0f && !std::signbit(v); }));
        ZeroedSamples grown;
        // Reserving 2n first keeps the next two resizes within capacity, so the samples they add
        // come from reserved memory that has not been written.
        grown.reserve(2 * n);
        grown.resize(n / 2);
        grown.back() = 1.0f;
        grown.resize(2 * n);
        EXPECT_EQ(grown[n / 2 - 1], 1.0f);
        EXPECT_TRUE(std::all_of(grown.begin() + static_cast<std::ptrdiff_t>(n / 2), grown.end(),
                                [](float v) { return v == 0.0f; }));
        // Growth past the capacity moves the samples into zeroed memory.
        grown.resize(5 * n);
        EXPECT_EQ(grown[n / 2 - 1], 1.0f);
        // Only the single 1.0 may differ from zero: for n = 3 that leaves 14 zeros among 15
        // samples.
        EXPECT_EQ(std::count(grown.begin(), grown.end(), 0.0f), static_cast<std::ptrdiff_t>(5 * n - 1));
        // A value given fills as a std::vector does.
        grown.assign(n, -2.0f);
        EXPECT_EQ(std::count(grown.begin(), grown.end(), -2.0f), static_cast<std::ptrdiff_t>(n));
    }
}

// A source takes its channels over as they are, without copying samples.
TEST(ChannelSamples, SourcesTakeEitherBufferOverAndCopyOnlyWhatTheyAreLent) {
    ZeroedSamples zeroed(1000);
    zeroed[7] = 0.5f;
    // Both addresses are noted before the moves, since a buffer that has been moved from can no
    // longer supply them.
    const float* zeroed_at = zeroed.data();
    std::vector<float> plain{1.0f, -1.0f, 0.25f};
    const float* plain_at = plain.data();
    SourceAudio audio;
    audio.channels.emplace_back(std::move(zeroed));
    audio.channels.emplace_back(std::move(plain));
    EXPECT_EQ(audio.channels[0].data(), zeroed_at);
    EXPECT_EQ(audio.channels[1].data(), plain_at);
    EXPECT_EQ(audio.channel_frames(0), 1000u);
    // The channels hold 1000 and 3 samples, and the source reports the shorter length.
    EXPECT_EQ(audio.frames(), 3u);
    // The filler 9 would remain visible in any slot that a read failed to write.
    std::vector<float> out(4, 9.0f);
    EXPECT_TRUE(audio.read_channel(0, 6, out));
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f}));
    // Only two samples remain from position 1. The rest of the output is filled with silence, and
    // the read still succeeds.
    EXPECT_TRUE(audio.read_channel(1, 1, out));
    EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.25f, 0.0f, 0.0f}));

    std::vector<std::vector<float>> lists{{1.0f, 2.0f}, {3.0f}};
    const SourceChannels copied(lists);
    EXPECT_EQ(copied, lists);
    EXPECT_NE(copied[0].data(), lists[0].data());
    const float* first_at = lists[0].data();
    // Moving the lists in keeps the first sample's address, while the copy above had to get its
    // own.
    const SourceChannels taken(std::move(lists));
    EXPECT_EQ(taken[0].data(), first_at);
    EXPECT_EQ(taken.to_vectors(), (std::vector<std::vector<float>>{{1.0f, 2.0f}, {3.0f}}));
}

} // namespace
} // namespace velmora::model
