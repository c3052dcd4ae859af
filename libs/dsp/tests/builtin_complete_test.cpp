#include <gtest/gtest.h>

#include "velmora/dsp/catalogue.h"

namespace velmora::dsp {
namespace {

// Every catalogue row has its processor: none falls through to the hosts.
TEST(BuiltinCatalogue, FactoryAnswersEveryId) {
    ASSERT_EQ(builtin_catalogue().size(), 30u);
    for (const PluginInfo& info : builtin_catalogue()) {
        auto plugin = create_builtin(info.id);
        ASSERT_NE(plugin, nullptr) << info.id;
        EXPECT_EQ(&plugin->info(), &info);
    }
}

} // namespace
} // namespace velmora::dsp
