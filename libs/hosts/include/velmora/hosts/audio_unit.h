#pragma once

// Audio Unit ids are recognised so that a session naming one gets a truthful
// answer; no Audio Unit is ever hosted on this platform.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "velmora/dsp/plugin.h"

namespace velmora::hosts::au {

inline constexpr std::string_view kTarget = "velmora_au_host";

struct AudioUnitId {
    std::uint32_t type = 0;
    std::uint32_t subtype = 0;
    std::uint32_t manufacturer = 0;
};

// One code from the start of `text`: "#" and eight hex digits (ending the text
// or followed by ":"), else four printable ASCII characters read big-endian.
std::optional<std::pair<std::uint32_t, std::string_view>> parse_code(std::string_view text);

// "au:" type ":" subtype ":" manufacturer, the type an effect ("aufx"), music
// effect ("aumf") or music device ("aumu").
std::optional<AudioUnitId> parse_id(std::string_view id);

// Always null; a well-formed Audio Unit id is answered with one warning.
std::unique_ptr<dsp::Plugin> open_plugin(std::string_view id);

} // namespace velmora::hosts::au
