#include <gtest/gtest.h>

#include "alloc_guard.h"
#include "processor_rig.h"

namespace velmora::dsp {
namespace {

// Parameter changes arrive between blocks on the render thread, so they may
// neither allocate nor lock either: every row, to both ends of its range.
TEST(RealtimeParams, SetParamNeitherAllocatesNorLocks) {
    for (const char* id : {"eq_1band", "eq_7band", "compressor", "expander_gate", "de_esser", "channel_strip",
                           "maximizer", "mod_delay", "chorus", "flanger", "time_shift", "gain", "trim",
                           "dc_offset_removal", "signal_generator", "dither"}) {
        SCOPED_TRACE(id);
        test::Rig rig(id, 44100.0f, 2);
        for (const ParamInfo& param : rig->info().params) {
            velmora::test::AllocGuard guard;
            rig->set_param(param.id, param.max);
            rig->set_param(param.id, param.min);
            rig->set_param(param.id, param.default_value);
            EXPECT_EQ(guard.allocations(), 0u) << param.id;
            EXPECT_EQ(guard.locks(), 0u) << param.id;
        }
    }
}

} // namespace
} // namespace velmora::dsp
