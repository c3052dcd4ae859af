/*
 * Takes Audio Unit ids apart and declines to open them. parse_id moves through the text once:
 * parse_code reads a code and hands back the unread rest, and parse_id checks the separators
 * between codes. open_plugin uses the outcome only to decide whether to log.
 */
#include "velmora/hosts/audio_unit.h"

#include <cctype>

#include "velmora/audio_io/audio_log.h"

namespace velmora::hosts::au {

std::optional<std::pair<std::uint32_t, std::string_view>> parse_code(std::string_view text) {
    // Text that fails this form, by length or by a bad digit, is still tried below as four plain
    // characters, so "#abc:" gives the code "#abc".
    if (text.size() >= 9 && text[0] == '#' && (text.size() == 9 || text[9] == ':')) {
        std::uint32_t code = 0;
        bool digits = true;
        for (std::size_t i = 1; i < 9 && digits; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            digits = std::isxdigit(c) != 0;
            const std::uint32_t v = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
            // Each digit shifts in four bits: "#61756678" gives 0x61756678, the same code as
            // "aufx". After a bad digit the value is discarded.
            code = code << 4 | (v & 0xF);
        }
        if (digits)
            return std::pair{code, text.substr(9)};
    }
    if (text.size() < 4)
        return std::nullopt;
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E)
            return std::nullopt;
        code = code << 8 | c;
    }
    return std::pair{code, text.substr(4)};
}

std::optional<AudioUnitId> parse_id(std::string_view id) {
    if (id.size() <= 2 || !id.starts_with("au:"))
        return std::nullopt;
    AudioUnitId out;
    std::uint32_t* fields[] = {&out.type, &out.subtype, &out.manufacturer};
    std::string_view rest = id.substr(3);
    for (std::size_t k = 0; k < 3; ++k) {
        if (k > 0) {
            if (rest.empty() || rest.front() != ':')
                return std::nullopt;
            rest.remove_prefix(1);
        }
        const auto code = parse_code(rest);
        if (!code)
            return std::nullopt;
        *fields[k] = code->first;
        rest = code->second;
    }
    // Text after the third code makes the whole id invalid.
    if (!rest.empty())
        return std::nullopt;
    if (out.type != 0x61756678 && out.type != 0x61756D66 && out.type != 0x61756D75) // aufx, aumf, aumu
        return std::nullopt;
    return out;
}

std::unique_ptr<dsp::Plugin> open_plugin(std::string_view id) {
    if (parse_id(id))
        audio_io::log_record(audio_io::LogLevel::Warn, kTarget,
                             "Audio Units are not supported on this platform");
    return nullptr;
}

} // namespace velmora::hosts::au
