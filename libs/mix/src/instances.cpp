#include "velmora/mix/instances.h"

#include "instances_detail.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <string>

#include "velmora/audio_io/audio_log.h"
#include "velmora/dsp/catalogue.h"

namespace velmora::mix {

namespace {

using audio_io::log_record;
using audio_io::LogLevel;

bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// One four-character code from the start of `text`: "#" and eight hex
// digits, or four printable ASCII characters read big-endian.
std::optional<std::uint32_t> parse_code(std::string_view& text) {
    if (text.size() >= 9 && text[0] == '#') {
        bool digits = true;
        for (std::size_t i = 1; i < 9; ++i)
            digits = digits && is_hex(text[i]);
        if (digits && (text.size() == 9 || text[9] == ':')) {
            const auto code =
                static_cast<std::uint32_t>(std::stoul(std::string(text.substr(1, 8)), nullptr, 16));
            text.remove_prefix(9);
            return code;
        }
    }
    if (text.size() >= 4) {
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x20 || c > 0x7E)
                return std::nullopt;
            code = code << 8 | c;
        }
        text.remove_prefix(4);
        return code;
    }
    return std::nullopt;
}

// Until the plug-in hosts are built into this program, every hosted id is
// answered the way a host answers an id it cannot find: no instance, and the
// host's own warning.

bool is_clap_id(std::string_view id) {
    return id.size() > 5 && id.substr(0, 5) == "clap:" && id.find('\0') == std::string_view::npos;
}

bool is_vst3_id(std::string_view id) {
    if (id.size() != 5 + 32 || id.substr(0, 5) != "vst3:")
        return false;
    for (char c : id.substr(5))
        if (!is_hex(c))
            return false;
    return true;
}

std::unique_ptr<dsp::Plugin> open_clap(std::string_view id) {
    if (is_clap_id(id))
        log_record(LogLevel::Warn, "velmora_clap_host", fmt::format("no CLAP plugin `{}`", id));
    return nullptr;
}

std::unique_ptr<dsp::Plugin> open_vst3(std::string_view id) {
    if (is_vst3_id(id))
        log_record(LogLevel::Warn, "velmora_vst3_host", fmt::format("no VST3 plugin `{}`", id));
    return nullptr;
}

std::unique_ptr<dsp::Plugin> open_audio_unit(std::string_view id) {
    if (is_audio_unit_id(id))
        log_record(LogLevel::Warn, "velmora_au_host", "Audio Units are not supported on this platform");
    return nullptr;
}

} // namespace

bool is_audio_unit_id(std::string_view id) {
    if (id.size() <= 2 || id.substr(0, 3) != "au:")
        return false;
    std::string_view rest = id.substr(3);
    const auto type = parse_code(rest);
    if (!type || rest.empty() || rest.front() != ':')
        return false;
    rest.remove_prefix(1);
    if (!parse_code(rest) || rest.empty() || rest.front() != ':')
        return false;
    rest.remove_prefix(1);
    if (!parse_code(rest) || !rest.empty())
        return false;
    return *type == 0x61756678 || *type == 0x61756D66 || *type == 0x61756D75; // aufx, aumf, aumu
}

CreatedInstance create_instance(std::string_view plugin_id,
                                std::optional<std::span<const std::uint8_t>> state, float sample_rate,
                                std::size_t max_block, std::size_t channels, bool offline) {
    std::unique_ptr<dsp::Plugin> instance = dsp::create_builtin(plugin_id);
    if (instance) {
        // Hosted plug-ins come prepared at these values; built-ins are made equal.
        instance->prepare(48000.0f, 1024, 2);
    } else {
        instance = open_clap(plugin_id);
        if (!instance)
            instance = open_vst3(plugin_id);
        if (!instance)
            instance = open_audio_unit(plugin_id);
    }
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
    if (state && !made.instance->load_state(*state)) {
        log_record(LogLevel::Warn, kInstancesTarget,
                   fmt::format("{}: the plugin did not accept its stored state", plugin_id));
        made.state_refused = true;
    }
    made.instance->prepare(sample_rate, max_block, channels);
    return made;
}

} // namespace velmora::mix
