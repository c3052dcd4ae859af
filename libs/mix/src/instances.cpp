/*
 * Turns a plug-in id into a processor that is ready to run. create_instance tries the built-ins,
 * then the CLAP, VST3 and Audio Unit hosts until one returns an instance, and finish_instance
 * brings it to the wanted mode, state and block settings. Ownership moves along with the
 * unique_ptr into the returned CreatedInstance.
 */
#include "velmora/mix/instances.h"

#include "instances_detail.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "velmora/audio_io/audio_log.h"
#include "velmora/dsp/catalogue.h"
#include "velmora/hosts/audio_unit.h"
#include "velmora/hosts/clap.h"
#include "velmora/hosts/vst3.h"

namespace velmora::mix {

namespace {

using audio_io::log_record;
using audio_io::LogLevel;

} // namespace

bool is_audio_unit_id(std::string_view id) {
    return hosts::au::parse_id(id).has_value();
}

CreatedInstance create_instance(std::string_view plugin_id,
                                std::optional<std::span<const std::uint8_t>> state, float sample_rate,
                                std::size_t max_block, std::size_t channels, bool offline) {
    std::unique_ptr<dsp::Plugin> instance = dsp::create_builtin(plugin_id);
    if (instance) {
        // Hosted plug-ins come prepared at these values; built-ins are made equal.
        instance->prepare(48000.0f, 1024, 2);
    } else {
        instance = hosts::clap::open_plugin(plugin_id);
        if (!instance)
            instance = hosts::vst3::open_plugin(plugin_id);
        if (!instance)
            instance = hosts::au::open_plugin(plugin_id);
    }
    // A failed lookup is passed on as null; finish_instance answers it with a CreatedInstance that
    // holds no instance, so the caller has to test for that.
    return detail::finish_instance(std::move(instance), plugin_id, state, sample_rate, max_block, channels,
                                   offline);
}

CreatedInstance detail::finish_instance(std::unique_ptr<dsp::Plugin> instance, std::string_view plugin_id,
                                        std::optional<std::span<const std::uint8_t>> state, float sample_rate,
                                        std::size_t max_block, std::size_t channels, bool offline) {
    CreatedInstance made;
    made.instance = std::move(instance);
    if (!made.instance)
        return made;
    if (offline)
        made.instance->set_offline(true);
    // A refused state isn't fatal: the instance is still prepared and returned, with
    // `state_refused` set for the caller.
    if (state && !made.instance->load_state(*state)) {
        log_record(LogLevel::Warn, kInstancesTarget,
                   fmt::format("{}: the plugin did not accept its stored state", plugin_id));
        made.state_refused = true;
    }
    // A built-in is prepared for the second time here, now at the caller's rate, block size and
    // channels.
    made.instance->prepare(sample_rate, max_block, channels);
    return made;
}

} // namespace velmora::mix
