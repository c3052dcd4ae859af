/*
 * Checks how a controller's parameter records become rows and which value conversion is chosen for
 * a row, with an in-memory controller in place of a loaded module. A case sets the controller's
 * public fields, then calls row(), which reads the records afresh and builds a row from the first.
 * That row goes with the same controller to choose_conversion and the two value functions. A row
 * is a copy, so it must be taken again after a field changes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "vst3/params.h"

namespace {

using namespace velmora::hosts::vst3;
namespace abi = velmora::vst3::abi;
using velmora::dsp::ParamUnit;

// A controller of one parameter whose mapping and step names a case sets.
class FakeController final : public abi::IEditController {
public:
    // The identity by default, so plain and normalised values agree until a case replaces it.
    std::function<double(double)> to_plain = [](double n) { return n; };
    // Indexed by step, so a case that fills it needs at least steps + 1 entries: four for steps =
    // 3.
    std::vector<std::u16string> names; // empty: no text
    std::u16string title = u"P";
    std::u16string units;
    std::int32_t steps = 0;
    abi::ParamID id = 42;

    abi::tresult queryInterface(const char*, void** obj) override {
        *obj = nullptr;
        return abi::kNoInterface;
    }
    // The object lives on the test's stack, so the count is constant and release() never destroys
    // it.
    std::uint32_t addRef() override { return 1; }
    std::uint32_t release() override { return 1; }
    abi::tresult initialize(abi::FUnknown*) override { return abi::kResultOk; }
    abi::tresult terminate() override { return abi::kResultOk; }
    abi::tresult setComponentState(abi::IBStream*) override { return abi::kResultOk; }
    abi::tresult setState(abi::IBStream*) override { return abi::kResultOk; }
    abi::tresult getState(abi::IBStream*) override { return abi::kResultOk; }
    std::int32_t getParameterCount() override { return 1; }
    // The texts are copied without a closing zero and fields such as the flags are not set, so the
    // caller's record must start out zeroed.
    abi::tresult getParameterInfo(std::int32_t, abi::ParameterInfo* info) override {
        info->id = id;
        std::copy(title.begin(), title.end(), info->title);
        std::copy(units.begin(), units.end(), info->units);
        info->stepCount = steps;
        info->defaultNormalizedValue = 0.5;
        return abi::kResultOk;
    }
    abi::tresult getParamStringByValue(abi::ParamID, abi::ParamValue n, abi::char16* out) override {
        if (names.empty())
            return abi::kResultFalse;
        // Turns the normalised value back into its step: 2/3 with 3 steps gives index 2, "Mid".
        const auto& t = names[static_cast<std::size_t>(std::lround(n * steps))];
        std::copy(t.begin(), t.end(), out);
        out[t.size()] = 0;
        return abi::kResultOk;
    }
    abi::tresult getParamValueByString(abi::ParamID, abi::char16*, abi::ParamValue*) override {
        return abi::kNotImplemented;
    }
    abi::ParamValue normalizedParamToPlain(abi::ParamID, abi::ParamValue n) override { return to_plain(n); }
    abi::ParamValue plainParamToNormalized(abi::ParamID, abi::ParamValue p) override { return p; }
    abi::ParamValue getParamNormalized(abi::ParamID) override { return 0.5; }
    abi::tresult setParamNormalized(abi::ParamID, abi::ParamValue) override { return abi::kResultOk; }
    abi::tresult setComponentHandler(abi::IComponentHandler*) override { return abi::kResultOk; }
    abi::IPlugView* createView(abi::FIDString) override { return nullptr; }

    velmora::dsp::ParamInfo row() { return param_info(this, param_records(this).at(0)); }
};

TEST(Vst3Params, ContinuousRangesComeFromTheController) {
    FakeController c;
    c.units = u" Hz ";
    // Bent only at the middle: 632.5 is close to the geometric mean of 20 and 20000, which is what
    // makes the row logarithmic.
    c.to_plain = [](double n) { return n == 0.5 ? 632.5 : 20.0 + n * 19980.0; };
    auto row = c.row();
    EXPECT_EQ(row.id, "42");
    EXPECT_EQ(row.unit, ParamUnit::Hz);
    EXPECT_FLOAT_EQ(row.min, 20.0f);
    EXPECT_FLOAT_EQ(row.max, 20000.0f);
    EXPECT_TRUE(row.logarithmic());
    EXPECT_EQ(choose_conversion(&c, row, c.id).kind, ParamConversion::Kind::Controller);

    c.to_plain = [](double n) { return 20.0 + n * 19980.0; }; // 10010 in the middle
    EXPECT_FALSE(c.row().logarithmic());

    // Both ends map to 5, so the row falls back to 0..1 and its conversion no longer asks the
    // controller.
    c.to_plain = [](double) { return 5.0; }; // no usable range
    row = c.row();
    EXPECT_FLOAT_EQ(row.min, 0.0f);
    EXPECT_FLOAT_EQ(row.max, 1.0f);
    EXPECT_FLOAT_EQ(row.default_value, 0.5f);
    EXPECT_EQ(choose_conversion(&c, row, c.id).kind, ParamConversion::Kind::Linear);

    // The units are still " Hz " from above, so the row keeps that unit instead of becoming a
    // choice.
    c.steps = 200; // too many steps for a choice
    c.to_plain = [](double n) { return n * 10; };
    EXPECT_EQ(c.row().unit, ParamUnit::Hz);
    EXPECT_FLOAT_EQ(c.row().max, 10.0f);
}

TEST(Vst3Params, SteppedParametersBecomeSwitchesAndChoices) {
    FakeController c;
    c.steps = 3;
    c.names = {u"Off", u"Low", u"Mid", u"High"};
    auto row = c.row();
    EXPECT_EQ(row.unit, ParamUnit::Choice);
    EXPECT_EQ(row.choices, (std::vector<std::string>{"Off", "Low", "Mid", "High"}));
    EXPECT_FLOAT_EQ(row.default_value, 2.0f); // 0.5 * 3 rounded away from zero
    const auto conv = choose_conversion(&c, row, c.id);
    EXPECT_EQ(conv.kind, ParamConversion::Kind::Stepped);
    // 0.5 * 3 is 1.5, which rounds to step 2; the way back divides the step by 3.
    EXPECT_EQ(normalized_to_plain(&c, conv, row, c.id, 0.5), 2.0);
    EXPECT_EQ(plain_to_normalized(&c, conv, row, c.id, 1.0), 1.0 / 3);
    // An empty name is replaced by the number of its step.
    c.names = {u"", u"", u"", u""};
    EXPECT_EQ(c.row().choices, (std::vector<std::string>{"0", "1", "2", "3"}));
    // A single step makes a switch, and the default of 0.5 rounds up to on.
    c.steps = 1;
    row = c.row();
    EXPECT_EQ(row.unit, ParamUnit::Toggle);
    EXPECT_FLOAT_EQ(row.default_value, 1.0f);
    EXPECT_TRUE(row.choices.empty());
    // Without a title the name is built from the parameter's id.
    c.title = u"";
    c.id = 7;
    EXPECT_EQ(c.row().name, "Param 7");
}

} // namespace
