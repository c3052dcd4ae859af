// Audio Unit ids come from session files: any text must parse or be refused
// without reading past its end.

#include <velmora/hosts/audio_unit.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)velmora::hosts::au::parse_id(text);
    (void)velmora::hosts::au::parse_code(text);
    return 0;
}
