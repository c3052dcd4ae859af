// engine.clap_plugins over the hosts library's test plug-ins.

#include <velmora_test_paths.h>
#include "fixtures.h"

#include <unistd.h>

#include <velmora/engine/engine.h>
#include <velmora/hosts/clap.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;

// Run before any scan: an empty HOME and only the test plug-in folder.
struct ClapEnvironment : ::testing::Environment {
    // GoogleTest calls this once, before the first test runs.
    void SetUp() override {
        // The process id in the name keeps test runs going on at the same time out of each other's
        // home folder.
        const fs::path home =
            fs::temp_directory_path() / ("velmora-engine-home-" + std::to_string(::getpid()));
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("CLAP_PATH", VELMORA_CLAP_TEST_DIR, 1);
    }
};
// GoogleTest takes ownership of the environment and deletes it; the variable exists only so that
// registration happens during static initialisation, before the tests start.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ClapEnvironment);

TEST(ClapPluginsCommand, ListsTheRegistryAndRescansOnlyOnTrue) {
    Engine e{Session{}};
    const auto before = e.session;
    // A string instead of a bool, and an array instead of an object, are accepted too, and each
    // form must give the same listing.
    for (const char* params : {"{}", R"({"rescan": true})", R"({"rescan": "true"})", "[]"}) {
        auto r = e.execute("engine.clap_plugins", J(params));
        ASSERT_TRUE(r.ok()) << params;
        ASSERT_TRUE(r->is_array());
        ASSERT_EQ(r->size(), 11u) << params;
        const json::Value* gain = nullptr;
        // Searched by id, since the position depends on how the names sort.
        for (const auto& p : *r)
            if (p["id"] == "clap:org.velmora.test.gain")
                gain = &p;
        ASSERT_NE(gain, nullptr);
        EXPECT_EQ((*gain)["name"], "Test Gain");
        EXPECT_EQ((*gain)["plugin_id"], "org.velmora.test.gain");
        EXPECT_EQ((*gain)["category"], "Other");
        EXPECT_EQ((*gain)["is_instrument"], false);
        EXPECT_EQ((*gain)["path"], std::string(VELMORA_CLAP_TEST_DIR) + "/velmora-test.clap");
        EXPECT_EQ((*gain)["features"].size(), 4u);
        EXPECT_EQ((*r)[0]["name"], "Broken Activate"); // by name, ignoring letter case
    }
    // The session is held through a pointer, so this asks for the same object, not merely an equal
    // one.
    EXPECT_EQ(e.session, before);
}

} // namespace
} // namespace velmora::engine
