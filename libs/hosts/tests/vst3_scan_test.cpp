/*
 * Exercises finding, loading and caching VST3 modules, and parsing the ids and categories of the
 * plugins in them. The path tests call pure functions or build folders in a temp directory; the
 * others load the fixture modules under module_dir(). Module and probe results are kept between
 * calls, so tests force a fresh look with rescan_plugins() or load a copy under a new path.
 * Behaviour that leaves no return value is checked through captured log messages and through the
 * call lines gathered by Recording.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "vst3/module.h"
#include "vst3_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::hosts::vst3;
using namespace vst3_test;
using velmora::dsp::PluginCategory;

class Vst3ScanTest : public Vst3Test {};

TEST_F(Vst3ScanTest, BrokenModulesAreSkippedWithTheirTexts) {
    const auto plugins = rescan_plugins();
    EXPECT_FALSE(plugins.empty());
    const std::string dir = module_dir().string();
    // The comparison includes order, so the warnings must come out sorted by file name, one per
    // broken module. The non-empty plugin list above shows that these failures don't stop the
    // other modules from being listed.
    const std::vector<std::string> expected = {
        "cannot load VST3 plugin " + dir + "/empty.vst3: no loadable binary",
        "cannot load VST3 plugin " + dir + "/entry-false.vst3: ModuleEntry failed",
        "cannot load VST3 plugin " + dir + "/null-factory.vst3: GetPluginFactory returned null",
    };
    EXPECT_EQ(messages_of(kRegistryTarget, LogLevel::Warn), expected);
}

TEST_F(Vst3ScanTest, IdsParseInEitherCaseAndNothingElse) {
    const std::string digits = "564D544761696E000000000000000001";
    std::string lower = digits;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An id is the exact lower-case prefix "vst3:" plus 32 hex digits. The "+" row keeps the
    // length at 32, so it catches a number parser that accepts a sign; the "g" row does the same
    // for a non-hex last character.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"vst3:" + digits, true},
        {"vst3:" + lower, true},
        {"VST3:" + digits, false},
        {"vst3:" + digits.substr(1), false},
        {"vst3:" + digits + "0", false},
        {"vst3:+" + digits.substr(1), false},
        {"vst3:" + digits.substr(0, 31) + "g", false},
        {"clap:" + digits, false},
    };
    for (const auto& [text, ok] : cases) {
        EXPECT_EQ(parse_id(text).has_value(), ok) << text;
        if (ok) {
            // Both spellings must canonicalise to the upper-case digits, otherwise one plugin
            // could be known under two ids.
            EXPECT_EQ(canonical_id(text), "vst3:" + digits);
        }
    }
}

TEST_F(Vst3ScanTest, SubCategoriesDecideTheCategory) {
    // Matching ignores case, as "DELAY" shows. Instrument counts when it is the first piece, but
    // after "Fx" it gives Other. With both "EQ" and "Dynamics" present the result is Eq.
    const std::vector<std::pair<std::vector<std::string>, PluginCategory>> cases = {
        {{}, PluginCategory::Other},
        {{"Fx", "Instrument"}, PluginCategory::Other},
        {{"instrument", "Synth"}, PluginCategory::Instrument},
        {{"Fx", "EQ", "Dynamics"}, PluginCategory::Eq},
        {{"Fx", "Filter"}, PluginCategory::Eq},
        {{"Fx", "Dynamics"}, PluginCategory::Dynamics},
        {{"Fx", "Reverb"}, PluginCategory::Reverb},
        {{"Fx", "DELAY"}, PluginCategory::Delay},
        {{"Fx", "Modulation"}, PluginCategory::Modulation},
        {{"Fx", "Distortion"}, PluginCategory::Harmonic},
        {{"Fx", "Pitch Shift"}, PluginCategory::PitchShift},
        {{"Fx", "Spatial"}, PluginCategory::Other},
    };
    for (const auto& [pieces, category] : cases)
        EXPECT_EQ(sub_category_code(pieces), category) << pieces.size();
}

TEST_F(Vst3ScanTest, BundlesAreFoundUpToEightFoldersDeep) {
    const fs::path root = temp_dir("roots");
    fs::path deep = root / "walk";
    for (int level = 1; level <= 9; ++level) {
        deep /= std::to_string(level);
        fs::create_directories(deep);
        // Bundles are placed only at the limit and one past it: at8.vst3 in folder 8 must be
        // found, at9.vst3 in folder 9 must not.
        if (level >= 8)
            std::ofstream(deep / ("at" + std::to_string(level) + ".vst3")) << "x";
    }
    // A root may itself be a bundle, with its extension in any case. The search must not descend
    // into it, so inner.vst3 stays out of the result.
    fs::create_directories(root / "Direct.VST3" / "inner.vst3");
    const auto found = find_bundles({root / "walk", root / "Direct.VST3", root / "missing"});
    // Direct.VST3 comes first although walk was passed first, and the missing root adds nothing
    // and raises no error.
    const std::vector<fs::path> expected = {root / "Direct.VST3", root / "walk/1/2/3/4/5/6/7/8/at8.vst3"};
    EXPECT_EQ(found, expected);
}

TEST_F(Vst3ScanTest, SearchRootsFollowTheEnvironment) {
    // Copied into a string because setenv may invalidate the pointer getenv returned. The variable
    // must already be set, as a string can't be built from null.
    const std::string saved = std::getenv("VST3_PATH");
    ::setenv("VST3_PATH", "/a::/b", 1);
    const auto roots = search_roots();
    ::setenv("VST3_PATH", saved.c_str(), 1);
    // The fixed folders precede those from VST3_PATH, and the empty entry in "/a::/b" is dropped.
    const std::vector<fs::path> expected = {fs::path(std::getenv("HOME")) / ".vst3", "/usr/lib/vst3",
                                            "/usr/local/lib/vst3", "/a", "/b"};
    EXPECT_EQ(roots, expected);
}

TEST_F(Vst3ScanTest, CachePathsCompareByComponents) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"/a/b.vst3", "/a/b.vst3", true},     {"/a/b.vst3", "\\a\\b.vst3", true},
        {"/a//./b.vst3", "/a/b.vst3/", true}, {"/a/B.vst3", "/a/b.vst3", false},
        {"a/b.vst3", "/a/b.vst3", false},
    };
    // Backslashes, doubled slashes, "." and a trailing slash don't matter; letter case and a
    // leading root do.
    for (const auto& [a, b, same] : cases)
        EXPECT_EQ(same_bundle_path(a, b), same) << a << " " << b;
    const fs::path bundle = module_dir() / "velmora-test.vst3";
    auto first = cached_module(bundle);
    auto second = cached_module(module_dir().string() + "/./velmora-test.vst3/");
    ASSERT_TRUE(first.ok() && second.ok());
    // Equal pointers prove that both spellings share one cache entry instead of loading the module
    // twice.
    EXPECT_EQ(first->get(), second->get());
}

TEST_F(Vst3ScanTest, LoadsOffTheMainThreadRunOnTheModuleThread) {
    // A fresh copy has a path the cache hasn't seen, so the call below must really load it.
    const fs::path copy = temp_dir("thread") / "copied.vst3";
    fs::copy_file(module_dir() / "single.vst3", copy);
    velmora::Result<std::shared_ptr<Vst3Module>, Vst3HostError> loaded =
        velmora::err(Vst3HostError::load("", ""));
    // The join makes the thread's write to loaded visible before it is read here.
    std::thread([&] { loaded = cached_module(copy); }).join();
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    EXPECT_TRUE((*loaded)->on_module_thread);
    bool named = false;
    // Linux lists only live threads here, so the module thread must outlive the load it served.
    // Its name fits the 15 characters the kernel keeps.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named |= name == "vst3-modules";
    }
    EXPECT_TRUE(named);
    // The main thread finds the same module in the cache.
    auto again = cached_module(copy);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->get(), loaded->get());
}

TEST_F(Vst3ScanTest, FailedProbesAreRememberedUntilARescan) {
    (void)list_plugins();
    std::string beyond;
    for (const auto& p : list_plugins())
        if (p.name == "Many Last Read")
            beyond = p.id;
    ASSERT_FALSE(beyond.empty());
    // Drops the five characters of "vst3:", since the first error quotes the bare digits while the
    // remembered one quotes the whole id.
    const std::string digits = beyond.substr(5);
    const std::string cannot = "cannot create VST3 plugin `" + digits + "`: factory cannot create the component";
    auto first = open_instance(beyond);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().text(), cannot);
    // The second attempt is answered from the remembered failure, hence the different text.
    auto second = open_instance(beyond);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text(), "cannot create VST3 plugin `" + beyond + "`: failed before");
    EXPECT_EQ(resolve_plugin(beyond), nullptr);
    // Clears earlier warnings so that only the one from open_plugin is compared.
    log().clear();
    EXPECT_EQ(open_plugin(beyond), nullptr);
    EXPECT_EQ(messages_of(kHostTarget, LogLevel::Warn),
              std::vector<std::string>{"cannot create VST3 plugin `" + beyond + "`: failed before"});
    // A rescan gives it another chance, and keeps the rows handed out.
    const velmora::dsp::PluginInfo* gain = resolve_plugin(kGain);
    // Without this check, two null results would pass the pointer comparison at the end.
    ASSERT_NE(gain, nullptr);
    (void)rescan_plugins();
    auto retried = open_instance(beyond);
    ASSERT_FALSE(retried.ok());
    EXPECT_EQ(retried.error().text(), cannot);
    EXPECT_EQ(resolve_plugin(kGain), gain);
}

TEST_F(Vst3ScanTest, SingleObjectClassesHaveNoConnectionAndOneInitialize) {
    Recording rec;
    auto level = open_instance(kLevel);
    ASSERT_TRUE(level.ok());
    // Taking the lines here also keeps them out of the next take, which must show only the second
    // plugin's calls. level stays open to the end, so its terminate doesn't appear there either.
    const auto lines = rec.take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "component.initialize"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "controller.initialize"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "component.connect"), 0);
    auto gain = open_instance(kGain);
    ASSERT_TRUE(gain.ok());
    (*gain).reset(); // closes the instance
    std::vector<std::string> calls;
    for (const std::string& l : rec.take())
        if (l.find("initialize") != std::string::npos || l.find("connect") != std::string::npos ||
            l.find("terminate") != std::string::npos)
            calls.push_back(l);
    // Teardown disconnects both sides before either is terminated, and the component, initialized
    // first, is terminated last.
    const std::vector<std::string> expected = {
        "component.initialize", "controller.initialize", "component.connect",   "controller.connect",
        "component.disconnect", "controller.disconnect", "controller.terminate", "component.terminate"};
    EXPECT_EQ(calls, expected);
}

} // namespace
