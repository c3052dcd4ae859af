/*
 * Works out the parameter values of an insert's plug-in: it builds a short-lived instance from the
 * stored state, reads back its parameters and lays the insert's own over them. There is no result
 * when the insert takes no state or the plug-in can't be created.
 */
#include <velmora/mix/hosted_values.h>

#include <velmora/mix/instances.h>
#include <velmora/mix/render.h>
#include <velmora/model/base64.h>

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::mix {

std::optional<std::map<std::string, float>> hosted_param_values(const model::Insert& insert) {
    if (!insert.takes_state())
        return std::nullopt;
    // The state reaches the instance as it does in a render: text that does
    // not decode is no state.
    std::optional<std::vector<std::uint8_t>> state;
    if (insert.state && !insert.state->empty())
        state = model::base64_decode(*insert.state);
    std::optional<std::span<const std::uint8_t>> bytes;
    if (state)
        bytes = std::span<const std::uint8_t>(*state);
    CreatedInstance made = create_instance(insert.plugin, bytes, 48000.0f, kRenderBlock, 2, true);
    if (!made.instance)
        return std::nullopt;
    std::map<std::string, float> values;
    for (const dsp::ParamInfo& p : made.instance->info().params)
        if (const std::optional<float> v = made.instance->get_param(p.id))
            values[p.id] = *v;
    // Comes last, so that an explicit value wins over the instance's; ids the plug-in doesn't list
    // are added too.
    for (const auto& [id, value] : insert.params)
        values[id] = value;
    return values;
}

} // namespace velmora::mix
