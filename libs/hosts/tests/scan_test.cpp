/*
 * Follows a CLAP plugin through the host, from search roots to bundle paths, loaded modules, the
 * sorted plugin list, parameter rows and opened instances. Input comes from a folder of test
 * modules and from small folders made on the spot, and warnings are read back from captured log
 * records. Environment variables and the registry's results outlive a single test, so a changed
 * CLAP_PATH has to be put back, and rescan_plugins is called where a test needs a new scan or
 * wants remembered failures dropped.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "clap/host.h"
#include "clap/registry.h"
#include "clap_fixture.h"
#include "velmora/hosts/clap.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::hosts::clap;
using clap_test::LogLevel;
using velmora::dsp::ParamUnit;
using velmora::dsp::PluginCategory;

class ClapScan : public clap_test::ClapTest {};

// The stream is a temporary, so the file is written and closed before this returns and a search
// right after it sees the file.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Two colons in a row in "/a::/b" still make an entry of their own, so three entries follow the
// two fixed roots and five come back. HOME must be set, as the pointer goes straight into a path.
TEST_F(ClapScan, RootsAreHomeSystemThenEveryClapPathEntry) {
    const char* home = std::getenv("HOME");
    ::setenv("CLAP_PATH", "/a::/b", 1);
    // Taken before CLAP_PATH is put back and compared only afterwards, so a mismatch cannot leave
    // later tests scanning /a and /b.
    const auto roots = scan_roots();
    ::setenv("CLAP_PATH", clap_test::plugin_dir().c_str(), 1);
    const std::vector<fs::path> expected = {fs::path(home) / ".clap", "/usr/lib/clap", "/a", "", "/b"};
    EXPECT_EQ(roots, expected);
}

TEST_F(ClapScan, BundlesAreFoundByNameWithinDepthAndSorted) {
    const fs::path root = clap_test::temp_dir("bundles");
    touch(root / "b.clap");
    // The extension is matched without regard to case.
    touch(root / "A.CLAP");
    touch(root / "folder.clap" / "inner.clap"); // a bundle folder is not searched further
    touch(root / "notes.txt");
    // A name that is only a leading dot and letters has no extension for std::filesystem, so this
    // file is not a bundle.
    touch(root / ".clap");
    // Builds a chain of eight folders below the root. A bundle inside the eighth is found and one
    // inside the ninth is not, which fixes the depth limit from both sides.
    fs::path deep = root;
    for (int i = 0; i < 8; ++i)
        deep /= "d";
    touch(deep / "deep8.clap");
    touch(deep / "d" / "deep9.clap");
    const fs::path direct = clap_test::temp_dir("direct") / "single.clap";
    touch(direct);

    // A root may itself be a bundle, as `direct` is. A root that does not exist adds nothing and
    // does not stop the others from being searched.
    const auto found = find_bundles({root, direct, "/no/such/root", ""});
    std::vector<fs::path> expected = {root / "A.CLAP", root / "b.clap", deep / "deep8.clap",
                                      root / "folder.clap", direct};
    // Results are sorted across all roots, not root by root, and where `direct` falls depends on
    // the temporary folder names, so the expected list gets the same ordering.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(find_bundles({"/no/such/root"}).empty());
}

TEST_F(ClapScan, FeaturesGiveTheFirstMatchingGroup) {
    // The order of the groups decides, not the order of the features: "reverb" comes first in the
    // first case, yet "filter" makes it Eq. Matching ignores case, and a feature that belongs to
    // no group, such as "stereo", is passed over.
    const std::vector<std::pair<std::vector<std::string>, PluginCategory>> cases = {
        {{"reverb", "filter"}, PluginCategory::Eq},
        {{"REVERB"}, PluginCategory::Reverb},
        {{"synthesizer"}, PluginCategory::Instrument},
        {{"stereo", "Drum-Machine"}, PluginCategory::Instrument},
        {{"de-esser"}, PluginCategory::Dynamics},
        {{"delay", "tremolo"}, PluginCategory::Delay},
        {{"phaser"}, PluginCategory::Modulation},
        {{"distortion"}, PluginCategory::Harmonic},
        {{"pitch-correction"}, PluginCategory::PitchShift},
        {{"audio-effect", "utility"}, PluginCategory::Other},
        {{}, PluginCategory::Other},
    };
    // The failure text shows the first feature, and the guard is needed because the last case has
    // none to index.
    for (const auto& [features, category] : cases)
        EXPECT_EQ(feature_category(features), category) << (features.empty() ? "" : features[0]);
}

TEST_F(ClapScan, IdsNeedTheExactPrefixAndARest) {
    EXPECT_EQ(strip_id("clap:org.x"), "org.x");
    EXPECT_FALSE(strip_id("clap:"));
    EXPECT_FALSE(strip_id("CLAP:org.x"));
    // The length is given because a view made from the bare literal would end at the zero byte and
    // read as the valid id "clap:a". With all 8 characters the embedded zero is seen and the id is
    // refused.
    EXPECT_FALSE(strip_id(std::string_view("clap:a\0b", 8)));
    EXPECT_FALSE(strip_id("vst3:org.x"));
}

TEST_F(ClapScan, ListsTheTestPluginsAndReportsEveryBrokenModule) {
    // Set before the scan, since modules are initialised and refused during it and the log is read
    // at the end of the test.
    const fs::path deinit_log = clap_test::temp_dir("deinit") / "deinit.txt";
    ::setenv("VELMORA_CLAP_DEINIT", deinit_log.c_str(), 1);
    const auto list = rescan_plugins();

    std::vector<std::string> names;
    for (const auto& p : list)
        names.push_back(p.name);
    // Names sort without regard to case: "test sine midi" stands between "Test Sine" and "Test
    // Smooth Gain", while a plain byte comparison would put it last. Plugins that fail later, on
    // creation or activation, are still listed, because listing does not depend on those steps
    // working.
    const std::vector<std::string> expected_names = {"Broken Activate", "Broken Create",  "Broken Init",
                                                     "Broken Ports",    "Broken Process", "Broken State",
                                                     "Chatty",          "Test Gain",      "Test Recorder",
                                                     "Test Sine",       "test sine midi", "Test Smooth Gain"};
    EXPECT_EQ(names, expected_names);

    // A missing id records a failure and yields an empty entry, so the checks that follow fail one
    // by one instead of reading through the end iterator.
    auto find = [&](const std::string& id) {
        auto it = std::find_if(list.begin(), list.end(), [&](const ClapPluginInfo& p) { return p.id == id; });
        EXPECT_NE(it, list.end()) << id;
        return it == list.end() ? ClapPluginInfo{} : *it;
    };
    const auto gain = find("clap:org.velmora.test.gain");
    // `id` carries the "clap:" prefix that the host's lookups expect, while `plugin_id` is the
    // bare id from the module.
    EXPECT_EQ(gain.plugin_id, "org.velmora.test.gain");
    EXPECT_EQ(gain.vendor, "Velmora tests"); // the duplicate in a later bundle is dropped
    EXPECT_EQ(gain.version, "1.0.0");
    EXPECT_EQ(gain.description, "test plug-in Test Gain");
    EXPECT_EQ(gain.features, (std::vector<std::string>{"audio-effect", "utility", "stereo", "mixing"}));
    EXPECT_EQ(gain.category, PluginCategory::Other);
    EXPECT_EQ(gain.path, clap_test::plugin_dir() / "velmora-test.clap");
    const auto sine = find("clap:org.velmora.test.sine");
    EXPECT_EQ(sine.category, PluginCategory::Instrument);
    EXPECT_TRUE(sine.is_instrument);
    const auto midi = find("clap:org.velmora.test.sine-midi");
    EXPECT_EQ(midi.category, PluginCategory::Instrument);
    // The category alone does not make an instrument: this plugin has the same category as the
    // sine above, but the flag stays false.
    EXPECT_FALSE(midi.is_instrument);
    EXPECT_EQ(find("clap:org.velmora.test.recorder").category, PluginCategory::Eq);

    const fs::path dir = clap_test::plugin_dir();
    // Compares only the start of a message, because the text after "dlopen failed: " comes from
    // the system's loader and differs between machines.
    auto warned = [&](const std::string& file, const std::string& reason) {
        const std::string prefix = "cannot load CLAP plugin " + (dir / file).string() + ": " + reason;
        for (const auto& r : records_of(kRegistryTarget))
            if (r.level == LogLevel::Warn && r.message.starts_with(prefix))
                return true;
        ADD_FAILURE() << "no warning " << prefix;
        return false;
    };
    warned("x.clap", "dlopen failed: ");
    warned("broken-no-entry.clap", "not a CLAP plugin (no clap_entry): dlsym failed: ");
    warned("broken-old-version.clap", "unsupported CLAP version 0.9");
    warned("broken-init-false.clap", "clap_entry.init failed");
    warned("broken-null-factory.clap", "no plugin factory");
    // An exact count, so neither the dropped duplicate nor a plugin that breaks only on creation
    // may add a record under this target.
    EXPECT_EQ(records_of(kRegistryTarget).size(), 5u);

    // Only the module that was initialised and then refused is deinitialised.
    std::ifstream in(deinit_log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "deinit\n");
}

// Modules are shared by the text of their path, not by the file it leads to. The same text gives
// the same module object, while a "." in the middle makes a second one and runs the entry's init
// again.
TEST_F(ClapScan, AModuleIsInitialisedOncePerPathText) {
    const fs::path path = clap_test::plugin_dir() / "velmora-test.clap";
    auto first = load_module(path);
    auto again = load_module(path);
    ASSERT_TRUE(first.ok() && again.ok());
    EXPECT_EQ(first->get(), again->get());
    using Count = int (*)();
    // Reads a counter kept inside the library itself. A missing symbol gives -1, which the check
    // for at least 1 then catches.
    auto count = [&](const ClapModule& m) {
        auto symbol = velmora::hosts::modules::find_symbol(m.library, "velmora_test_init_count");
        return symbol.ok() ? reinterpret_cast<Count>(*symbol)() : -1;
    };
    // Kept as a baseline, not compared with 1, because the counter belongs to the library and may
    // include an initialisation from an earlier test in this process.
    const int before = count(**first);
    EXPECT_GE(before, 1);
    auto other = load_module(clap_test::plugin_dir() / "." / "velmora-test.clap");
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other->get(), first->get());
    // The system loader hands out one library for one file, so both modules read the same counter
    // and it has gone up by exactly one.
    EXPECT_EQ(count(**other), before + 1);
}

TEST_F(ClapScan, MissingBinariesAreReported) {
    const fs::path folder = clap_test::temp_dir("folder") / "empty.clap";
    fs::create_directories(folder);
    // A bundle folder with nothing in it and a path that does not exist end in the same error.
    for (const fs::path& p : {folder, folder.parent_path() / "none.clap"}) {
        auto r = load_module(p);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "cannot load CLAP plugin " + p.string() + ": no loadable binary");
    }
    // A folder bundle takes the first file of Contents/MacOS when none is named like it.
    fs::create_directories(folder / "Contents" / "MacOS");
    // Written in reverse name order, and "a.txt" still wins: first means first by name, and the
    // extension plays no part.
    std::ofstream(folder / "Contents" / "MacOS" / "b.so") << "x";
    std::ofstream(folder / "Contents" / "MacOS" / "a.txt") << "x";
    EXPECT_EQ(find_binary(folder), folder / "Contents" / "MacOS" / "a.txt");
    // Named after the folder "empty.clap" without its extension, so it is taken although "a.txt"
    // sorts before it.
    std::ofstream(folder / "Contents" / "MacOS" / "empty") << "x";
    EXPECT_EQ(find_binary(folder), folder / "Contents" / "MacOS" / "empty");
}

TEST_F(ClapScan, ParametersBecomeProcessorRows) {
    const auto* info = resolve_plugin("clap:org.velmora.test.gain");
    ASSERT_NE(info, nullptr);
    // A second lookup returns the same object, not an equal copy, so the pointer can be compared.
    EXPECT_EQ(resolve_plugin("clap:org.velmora.test.gain"), info);
    EXPECT_EQ(info->name, "Test Gain");
    // The short name is the first eight characters of the name.
    EXPECT_EQ(info->short_name, "Test Gai");
    EXPECT_FALSE(info->effect);
    ASSERT_EQ(info->params.size(), 4u); // the infinite-range parameter is left out
    struct Row {
        const char* id;
        const char* name;
        ParamUnit unit;
        float min, max, def;
        std::vector<std::string> choices;
    };
    // Ids are the plugin's own numbers written as text, not positions, so "4" follows "2" once the
    // left-out parameter is gone. A choice has one label for each whole value in its range, here 0
    // to 3, and the third label is just its number.
    const Row rows[] = {
        {"0", "Gain", ParamUnit::None, 0, 4, 1, {}},
        {"1", "Mode", ParamUnit::Choice, 0, 3, 0, {"Clean", "Warm", "2", "Hot"}},
        {"2", "Steps", ParamUnit::None, 1, 5, 5, {}},
        {"4", "Param 4", ParamUnit::Toggle, 0, 1, 0, {}},
    };
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& p = info->params[k];
        EXPECT_EQ(p.id, rows[k].id);
        EXPECT_EQ(p.name, rows[k].name);
        EXPECT_EQ(p.unit, rows[k].unit) << p.id;
        EXPECT_EQ(p.min, rows[k].min) << p.id;
        EXPECT_EQ(p.max, rows[k].max) << p.id;
        EXPECT_EQ(p.default_value, rows[k].def) << p.id;
        EXPECT_EQ(p.choices, rows[k].choices) << p.id;
    }
    const auto* recorder = resolve_plugin("clap:org.velmora.test.recorder");
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(recorder->params.size(), 1u);
    EXPECT_EQ(recorder->params[0].name, "Main/Level");
    EXPECT_EQ(recorder->params[0].default_value, 0.0f); // NaN default gives the minimum
}

TEST_F(ClapScan, FailedCreationsAreRememberedUntilARescan) {
    struct Case {
        const char* id;
        std::string text;
    };
    const Case cases[] = {
        {"clap:org.velmora.test.create-null",
         "cannot create CLAP plugin `org.velmora.test.create-null`: factory returned no instance"},
        {"clap:org.velmora.test.init-fails",
         "cannot create CLAP plugin `org.velmora.test.init-fails`: plugin init failed"},
        {"clap:org.velmora.test.nothing", "no CLAP plugin `clap:org.velmora.test.nothing`"},
        {"clap:", "no CLAP plugin `clap:`"},
    };
    for (const Case& c : cases) {
        // The first attempt gives the full reason and also leaves the id unresolvable, so
        // resolve_plugin returns null for it.
        auto made = open_instance(c.id);
        ASSERT_FALSE(made.ok()) << c.id;
        EXPECT_EQ(made.error().text(), c.text);
        EXPECT_EQ(resolve_plugin(c.id), nullptr);
    }
    // The second attempt is answered from memory with "failed before". A rescan clears that
    // memory, and the original reason comes back below.
    auto again = open_instance("clap:org.velmora.test.create-null");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(),
              "cannot create CLAP plugin `org.velmora.test.create-null`: failed before");
    rescan_plugins();
    again = open_instance("clap:org.velmora.test.create-null");
    ASSERT_FALSE(again.ok());
    // `message` holds the bare reason, while text() puts the plugin it concerns in front.
    EXPECT_EQ(again.error().message, "factory returned no instance");

    // Drops what the steps above logged, so the count below covers just the two open_plugin calls.
    clap_test::log().clear();
    EXPECT_EQ(open_plugin("clap:org.velmora.test.nothing"), nullptr);
    // An id without the "clap:" prefix returns null without a warning. Only the unknown CLAP id
    // above is reported.
    EXPECT_EQ(open_plugin("builtin_gain"), nullptr);
    const auto warnings = records_of(kHostTarget);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "no CLAP plugin `clap:org.velmora.test.nothing`");
}

TEST_F(ClapScan, HostOffersOnlyItsFiveExtensions) {
    for (const char* id : {"clap.log", "clap.gui", "clap.state", "clap.params", "clap.latency"})
        EXPECT_NE(host_extension(nullptr, id), nullptr) << id;
    // The cast gives the null entry the same type as the literals, without which the list's
    // element type could not be deduced.
    for (const char* id : {"clap.audio-ports", "clap.note-ports", "clap.thread-check", "clap.timer-support",
                           "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(host_extension(nullptr, id), nullptr);
    const auto* gui = static_cast<const clap_host_gui_t*>(host_extension(nullptr, "clap.gui"));
    ClapHostState state;
    clap_host_t host{};
    // Callbacks receive only the clap_host_t, and host_data is how they reach the state.
    host.host_data = &state;
    // A zero width is answered with true but stores nothing, so the caller sees success while no
    // resize is pending.
    EXPECT_TRUE(gui->request_resize(&host, 0, 300));
    EXPECT_EQ(state.requested_size.load(), 0u);
    EXPECT_TRUE(gui->request_resize(&host, 800, 600));
    // Width and height share one 64-bit value, width in the upper half, so a reader gets both from
    // a single load and cannot mix two requests.
    EXPECT_EQ(state.requested_size.load(), (800ull << 32) | 600);
    EXPECT_FALSE(gui->request_show(nullptr));
    gui->closed(&host, true);
    EXPECT_TRUE(state.gui_closed && state.gui_destroyed);
}

} // namespace
