// engine.vst3_plugins over the hosts library's test modules, and a VST3
// insert's state kept through saving, reopening and bouncing.

#include <velmora_test_paths.h>
#include "fixtures.h"
#include "plugin_home.h"
#include "render_support.h"

#include <unistd.h>

#include <velmora/engine/engine.h>
#include <velmora/hosts/vst3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;

// Returns the first row with that name, or null when there is none. The pointer leads into `list`,
// so it must not be used after the listing is gone.
const json::Value* find_named(const json::Value& list, std::string_view name) {
    for (const auto& p : list)
        if (p["name"] == name)
            return &p;
    return nullptr;
}

TEST(Vst3PluginsCommand, ListsTheAudioClassesAndRescansOnlyOnTrue) {
    Engine e{Session{}};
    const auto before = e.session;
    // The three parameter forms have to give the same listing. The text "true" is not refused
    // although it is not a boolean.
    for (const char* params : {"{}", R"({"rescan": true})", R"({"rescan": "true"})"}) {
        auto r = e.execute("engine.vst3_plugins", J(params));
        ASSERT_TRUE(r.ok()) << params;
        ASSERT_TRUE(r->is_array());
        const json::Value* gain = find_named(*r, "Velmora Test Gain");
        ASSERT_NE(gain, nullptr);
        // The id is the class id with "vst3:" in front, the same form that an insert is created
        // with in the state test below.
        EXPECT_EQ((*gain)["id"], "vst3:564D544761696E000000000000000001");
        EXPECT_EQ((*gain)["class_id"], "564D544761696E000000000000000001");
        EXPECT_EQ((*gain)["vendor"], "Velmora Tests");
        EXPECT_EQ((*gain)["version"], "1.0.0");
        EXPECT_EQ((*gain)["sdk_version"], "VST 3.7.14");
        EXPECT_EQ((*gain)["sub_categories"], J(R"(["Fx", "Dynamics"])"));
        // For this plug-in the category is the second sub-category, "Dynamics", and not the
        // leading "Fx".
        EXPECT_EQ((*gain)["category"], "Dynamics");
        EXPECT_EQ((*gain)["is_instrument"], false);
        EXPECT_EQ((*gain)["path"], std::string(VELMORA_VST3_TEST_DIR) + "/velmora-test.vst3");
        const json::Value* synth = find_named(*r, "Velmora Test Synth");
        ASSERT_NE(synth, nullptr);
        EXPECT_EQ((*synth)["is_instrument"], true);
        EXPECT_EQ((*synth)["category"], "Instrument");
        // Module forms and the first of two bundles with one class id.
        for (const char* listed : {"Single File", "Fallback Alpha", "No Entry", "Dup A", "Many Last Read",
                                   "VST3 plugin", "Velmora Test Old Info"})
            EXPECT_NE(find_named(*r, listed), nullptr) << listed;
        for (const char* absent : {"Fallback Zeta", "Dup B", "Many Beyond", "Many", "Entry False",
                                   "Null Factory", "Velmora Test Gain Controller"})
            EXPECT_EQ(find_named(*r, absent), nullptr) << absent;
        // The version of this class is listed as empty text, so the field remains a string.
        EXPECT_EQ((*find_named(*r, "Velmora Test Old Info"))["version"], "");
        // Sorted by name, ignoring letter case.
        std::vector<std::string> names;
        for (const auto& p : *r)
            names.push_back(p["name"].get<std::string>());
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            // Both names are lowered as copies. The cast to unsigned char is needed because
            // `tolower` is undefined for negative values, which a plain char can hold.
            std::string la = a, lb = b;
            for (char& c : la)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (char& c : lb)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return la < lb;
        }));
    }
    // Listing and rescanning are queries, so three runs must leave the session as it was.
    EXPECT_EQ(e.session, before);
}

// The gain module's state: six normalised values, the first the gain / 4.
std::vector<std::uint8_t> gain_state(double gain) {
    const std::int32_t count = 6;
    const double values[6] = {gain / 4.0, 0.5, 0.0, 0.0, 0.0, 0.0};
    // The tag is followed by a four-byte length, low byte first: 4 bytes of count plus 48 of
    // values make 52, which fits in the first byte.
    std::vector<std::uint8_t> blob = {'V', 'M', 'V', '3', 4 + sizeof values, 0, 0, 0};
    // The body starts at offset 8 with the count, and the values follow at 12. The last four zero
    // bytes are not part of the 52, so the whole blob is 8 + 52 + 4 = 64 bytes.
    blob.resize(8 + 4 + sizeof values);
    std::memcpy(blob.data() + 8, &count, 4);
    std::memcpy(blob.data() + 12, values, sizeof values);
    blob.insert(blob.end(), {0, 0, 0, 0});
    return blob;
}

TEST(Vst3Insert, StateSurvivesSaveAndReopenAndBouncesAtItsLevel) {
    testing::ToneSession t(48000, 0.5f);
    model::Insert gain = model::Insert::create("vst3:564D544761696E000000000000000001");
    gain.set_state(gain_state(1.5));
    // The insert is put in before the engine is made from this session, so it is there from the
    // start and needs no command.
    t.session.find_track(t.track)->mixer.inserts[0] = gain;
    Engine e(t.session);
    testing::Scratch dir;
    const std::string path = (dir / "song.vmra").string();
    auto saved = e.execute("session.save_as", json::Value{{"path", path}});
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    // Replacing the open session first means that the state compared below has to come from the
    // saved file.
    ASSERT_TRUE(e.execute("session.new", J("{}")).ok());
    auto opened = e.execute("session.open", json::Value{{"path", path}});
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    const auto& reopened = e.session->find_track(t.track)->mixer.inserts[0];
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->state, gain.state);
    const std::string wav = (dir / "mix.wav").string();
    // Dither would add noise to the samples and so blur the peak that is measured.
    auto bounced = e.execute("file.bounce_mix", json::Value{{"path", wav}, {"dither", false}});
    ASSERT_TRUE(bounced.ok()) << bounced.error().display();
    const auto samples = testing::ffmpeg_s32(wav);
    ASSERT_FALSE(samples.empty());
    // The magnitude is taken in 64 bits because the lowest 32-bit sample has no positive
    // counterpart in 32 bits.
    std::int64_t peak = 0;
    for (std::int32_t s : samples)
        peak = std::max<std::int64_t>(peak, std::abs(static_cast<std::int64_t>(s)));
    // The tone peaks at 0.5 and the gain is 1.5, so the mix should peak at 0.75 of full scale,
    // 2147483648. Without the restored gain it would be near another level.
    EXPECT_NEAR(static_cast<double>(peak) / 2147483648.0, 0.75, 0.002);
}

} // namespace
} // namespace velmora::engine
