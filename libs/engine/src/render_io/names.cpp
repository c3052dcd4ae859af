// File-safe names, the offline render limit, and storing rendered audio as a
// new source.

#include <velmora/engine/render_io.h>
#include <velmora/engine/render_limits.h>
#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <clocale>
#include <cmath>
#include <cwctype>
#include <set>

#include <fmt/format.h>
#include <locale.h>

namespace velmora::engine {

namespace render {

std::size_t format_channels(const model::ChannelFormat& format) {
    if (format.kind() == model::ChannelFormat::Kind::Ambisonics) {
        const std::size_t m = std::clamp<std::size_t>(format.ambisonics_order(), 1, 7);
        return (m + 1) * (m + 1);
    }
    return format.channel_count();
}

} // namespace render

} // namespace velmora::engine
