// Parameter tables and reads the compiler must refuse. Compiled (syntax only)
// once with no case, which must compile, and once with each case named below,
// which must not, with a message that matches the case's pattern
// (scripts/tests/compile_fail_test.sh; the test DspCompileFail.ParamTables).
//
// case 1: the_table_has_no_parameter_of_this_name
// case 2: the_table_has_no_parameter_of_this_name
// case 3: a_parameter_named_twice_in_its_table
// case 4: the_table_has_no_parameter_of_this_name

#include "param_table.h"
#include "velmora/dsp/builtin.h"

namespace velmora::dsp {

using namespace param_words;

#if VELMORA_CASE == 3
// One name on two rows.
constexpr auto kLevelParams = param_table({
    param("gain", "Gain", -96, 24, 0, U::Db, Lin),
    toggle("gain", "Phase Invert", 0),
});
#else
constexpr auto kLevelParams = param_table({
    param("gain", "Gain", -96, 24, 0, U::Db, Lin),
    toggle("invert", "Phase Invert", 0),
});
#endif

// A processor written as the built-ins are.
class Level final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kLevelParams, id); }

public:
    explicit Level(const PluginInfo& info) : info_(info), store_(info.params) {}

    const PluginInfo& info() const override { return info_; }
    void prepare(float, std::size_t, std::size_t) override {}
    void reset() override {}
    bool set_param(std::string_view id, float value) override { return store_.set(id, value).has_value(); }
    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
#if VELMORA_CASE == 1
        // A name the table lacks.
        const float db = store_.value(row("level"));
#elif VELMORA_CASE == 2
        // A name misspelt.
        const float db = store_.value(row("Gain"));
#else
        const float db = store_.value(row("gain"));
#endif
        const float g = (store_.value(row("invert")) >= 0.5f ? -1.0f : 1.0f) * db_to_gain(db);
        for (std::span<float> channel : buffers)
            for (float& s : channel.first(std::min(frames, channel.size())))
                s *= g;
    }

private:
    const PluginInfo& info_;
    ParamStore store_;
};

#if VELMORA_CASE == 4
// A processor that serves two tables reading a row of one that the other lacks.
constexpr auto kGainOnlyParams = param_table({param("gain", "Gain", -96, 24, 0, U::Db, Lin)});
constexpr std::size_t kInvertRow = param_index(kGainOnlyParams, "invert");
#endif

} // namespace velmora::dsp
