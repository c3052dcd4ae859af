// A slot's settings hold from the first rendered sample, for built-ins and
// hosted plug-ins alike: stored parameter values do not glide in from the
// defaults, also in plug-ins that smooth their own changes, and a stored
// state is not overwritten by stored values that were not set after it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "plugin_home.h"
#include "render_fixture.h"

namespace {

using namespace velmora::mix::test;
namespace model = velmora::model;

class HostedPlugins : public ::testing::Environment {
public:
    void SetUp() override { use_test_plugins(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new HostedPlugins);

using Bytes = std::vector<std::uint8_t>;

// The CLAP test gains' state: gain (in dB for the smooth gain), mode, steps,
// bypass as doubles.
Bytes clap_gain_state(double gain) {
    const double values[4] = {gain, 0.0, 1.0, 0.0};
    Bytes bytes(sizeof values);
    std::memcpy(bytes.data(), values, sizeof values);
    return bytes;
}

// A VST3 test class's state blob: its normalised values, no controller state.
Bytes vst3_state(const std::vector<double>& values) {
    const auto count = static_cast<std::int32_t>(values.size());
    Bytes component(4 + 8 * values.size());
    std::memcpy(component.data(), &count, 4);
    std::memcpy(component.data() + 4, values.data(), 8 * values.size());
    Bytes blob = {'V', 'M', 'V', '3', static_cast<std::uint8_t>(component.size()), 0, 0, 0};
    blob.insert(blob.end(), component.begin(), component.end());
    blob.insert(blob.end(), {0, 0, 0, 0});
    return blob;
}

// The VST3 test gain's six values (gain / 4 first).
Bytes vst3_gain_state(double gain) {
    return vst3_state({gain / 4.0, 0.5, 0.0, 0.0, 0.0, 0.0});
}

// The smooth gains' output of a 0.5 input at `db`, once settled.
float smooth_level(double db) {
    return 0.5f * static_cast<float>(std::pow(10.0, db / 20.0));
}

struct Processor {
    const char* name;
    const char* plugin;
    const char* param;
    float default_value;
    float stored;        // the stored parameter value of the cases
    Bytes state;         // a state that says something else than both
    float default_level; // output of a 0.5 input at the default value, sample 0
    float stored_level;  // ... at the stored value
    float state_level;   // ... at the state's value
    bool takes_state;    // built-ins are never given one
    bool level_holds;    // every sample of the first 4800 has the level
};

enum class Setting { StoredOnly, StateOnly, StoredBeforeState, StoredAfterState, StateAndAutomation };

struct Case {
    Setting setting;
    const char* name;
};

TEST(FirstSample, StoredValuesAndStatesHoldFromSampleZero) {
    const std::vector<Processor> processors = {
        // -20 dB; a built-in never takes a state, so the stored values rule.
        {"gain", "gain", "gain", 0.0f, -20.0f, {1, 2, 3}, 0.5f, 0.05f, 0.0f, false, true},
        // Dry at mix 0; at the default 25 % the dry part is 0.75 of the input.
        {"reverb", "room_reverb", "mix", 25.0f, 0.0f, {1, 2, 3}, 0.375f, 0.5f, 0.0f, false, false},
        {"clap", "clap:org.velmora.test.gain", "0", 1.0f, 0.5f, clap_gain_state(3.0), 0.5f, 0.25f, 1.5f, true,
         true},
        {"vst3", "vst3:564D544761696E000000000000000001", "0", 1.0f, 0.5f, vst3_gain_state(3.0), 0.5f, 0.25f,
         1.5f, true, true},
        // Gains in dB that glide to a new value from the one they held when
        // activated; the VST3 one holds -64..0 dB as 0..1.
        {"clap smooth", "clap:org.velmora.test.smooth-gain", "0", 0.0f, -20.0f, clap_gain_state(-6.0), 0.5f,
         smooth_level(-20.0), smooth_level(-6.0), true, true},
        {"vst3 smooth", "vst3:564D54536D6F6F746800000000000009", "0", 0.0f, -20.0f, vst3_state({58.0 / 64.0}),
         0.5f, smooth_level(-20.0), smooth_level(-6.0), true, true},
    };
    const std::vector<Case> cases = {
        {Setting::StoredOnly, "stored only"},
        {Setting::StateOnly, "state only"},
        {Setting::StoredBeforeState, "stored, then the state"},
        {Setting::StoredAfterState, "the state, then stored"},
        {Setting::StateAndAutomation, "the state and an automation lane"},
    };
    for (const Processor& p : processors) {
        for (const Case& c : cases) {
            Session s = new_session();
            const Id track = add_audio_track(s, constant_source(s, 9600, 0.5f, 0.5f));
            model::Insert slot = insert(p.plugin, {{p.param, p.default_value}});
            float level = p.default_level;
            switch (c.setting) {
            case Setting::StoredOnly:
                slot.params[p.param] = p.stored;
                level = p.stored_level;
                break;
            case Setting::StateOnly:
                slot.set_state(p.state);
                level = p.takes_state ? p.state_level : p.default_level;
                break;
            case Setting::StoredBeforeState:
                slot.params[p.param] = p.stored;
                slot.set_state(p.state);
                level = p.takes_state ? p.state_level : p.stored_level;
                break;
            case Setting::StoredAfterState:
                slot.set_state(p.state);
                slot.params[p.param] = p.stored;
                level = p.stored_level;
                break;
            case Setting::StateAndAutomation: {
                slot.set_state(p.state);
                model::AutomationLane lane;
                lane.param = model::AutoParam::plugin(0, p.param);
                lane.points = {{0, p.stored}};
                lane.enabled = true;
                s.find_track(track)->automation.push_back(lane);
                level = p.stored_level;
                break;
            }
            }
            s.find_track(track)->mixer.inserts[0] = slot;
            const Rendered r = render(s, 0, 9600);
            ASSERT_EQ(r.channels.size(), 2u);
            const std::string what = std::string(p.name) + ", " + c.name;
            EXPECT_FLOAT_EQ(r.channels[0][0], level) << what;
            EXPECT_FLOAT_EQ(r.channels[1][0], level) << what;
            if (p.level_holds || level == 0.5f) {
                std::size_t off = 0;
                for (std::size_t i = 0; i < 4800; ++i)
                    off += r.channels[0][i] != level;
                EXPECT_EQ(off, 0u) << what << ": samples off the level in the first 100 ms";
            }
        }
    }
}

} // namespace
