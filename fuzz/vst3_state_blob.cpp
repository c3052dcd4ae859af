// A VST3 insert's stored state comes from session files: any bytes must split
// into the two parts it names or be refused, without reading past the end.

#include <velmora/hosts/vst3.h>

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = velmora::hosts::vst3::split_state_blob(std::span(data, size));
    if (parts && !parts->component.empty())
        (void)parts->component.back();
    if (parts && !parts->controller.empty())
        (void)parts->controller.back();
    return 0;
}
