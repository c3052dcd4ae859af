// Names that commands read for channel formats, automation parameters and
// modes, and fade shapes. Whatever parses must name itself back the same way.

#include <velmora/model/automation.h>
#include <velmora/model/channel_format.h>
#include <velmora/model/clip.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmora::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto format = ChannelFormat::parse(text)) {
        if (ChannelFormat::parse(format->display_name()) != format)
            std::abort();
        if (format->channel_count() == 0)
            std::abort();
    }
    if (auto param = AutoParam::parse(text)) {
        auto range = param->range();
        if (!(range.lo < range.hi))
            std::abort();
        (void)param->label();
    }
    if (auto mode = parse_automation_mode(text)) {
        if (parse_automation_mode(automation_mode_label(*mode)) != mode)
            std::abort();
    }
    if (auto shape = parse_fade_shape(text)) {
        if (parse_fade_shape(fade_shape_display_name(*shape)) != shape)
            std::abort();
    }
    return 0;
}
