/*
 * Holds the processors to the rules of a render thread by counting allocations and locks around
 * their calls. The counter is first tried on known work, then put around lookups of unknown names
 * and around process for the built-ins that can be made. Setup and parameter changes stay outside
 * the counted stretch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <span>
#include <vector>

#include "alloc_guard.h"
#include "velmora/dsp/catalogue.h"

namespace velmora::dsp {
namespace {

// Without this check a counter that saw nothing would let the tests below pass. The delete adds
// nothing to the allocation count.
TEST(AllocGuard, CountsAllocationsAndLocksOfThisThread) {
    std::mutex m;
    velmora::test::AllocGuard guard;
    auto* p = new int(3);
    delete p;
    { std::lock_guard lock(m); }
    EXPECT_EQ(guard.allocations(), 1u);
    EXPECT_EQ(guard.locks(), 1u);
}

TEST(Realtime, UnknownIdsCostNothing) {
    velmora::test::AllocGuard guard;
    // Near misses of real names: a prefix, wrong case, a trailing space or underscore, and ids in
    // the style of external plug-ins.
    for (const char* id : {"", "eq", "EQ_7BAND", "eq_7band ", "vst3:0123456789abcdef0123456789abcdef",
                           "clap:com.example.synth", "subtractive_synth_"}) {
        EXPECT_EQ(create_builtin(id), nullptr) << id;
    }
    EXPECT_EQ(guard.allocations(), 0u);
}

// Every built-in this build carries processes without allocating or locking,
// with parameters changed between blocks and instrument notes queued.
TEST(Realtime, BuiltinsNeitherAllocateNorLockInProcess) {
    constexpr std::size_t kChannels = 2, kFrames = 512;
    std::vector<std::vector<float>> storage(kChannels, std::vector<float>(kFrames));
    std::vector<std::span<float>> buffers(storage.begin(), storage.end());
    int built = 0;
    for (const PluginInfo& info : builtin_catalogue()) {
        auto plugin = create_builtin(info.id);
        if (!plugin)
            continue;
        ++built;
        SCOPED_TRACE(info.id);
        plugin->prepare(48000.0f, kFrames, kChannels);
        for (int block = 0; block < 8; ++block) {
            // The input is written afresh because process overwrote it. The phase runs on across
            // blocks, and the channels are one radian apart so that they differ.
            for (std::size_t c = 0; c < kChannels; ++c)
                for (std::size_t i = 0; i < kFrames; ++i)
                    storage[c][i] = 0.5f * std::sin(0.05f * static_cast<float>(i + block * kFrames) + c);
            // From here on, blocks 3 to 7 run at the maxima, including the jump to them.
            if (block == 3) {
                for (const ParamInfo& param : info.params)
                    plugin->set_param(param.id, param.max);
            }
            if (info.instrument && block % 2 == 0) {
                plugin->note_on(block, 60, 100);
                plugin->note_off(block + 100, 60);
            }
            // Made after the parameter changes and notes, so that only process is counted, and
            // anew for each block, so that a failure names its block.
            velmora::test::AllocGuard guard;
            plugin->process(buffers, kFrames);
            EXPECT_EQ(guard.allocations(), 0u) << "block " << block;
            EXPECT_EQ(guard.locks(), 0u) << "block " << block;
        }
    }
    RecordProperty("builtins_checked", built);
}

} // namespace
} // namespace velmora::dsp
