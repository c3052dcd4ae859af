// Container recognition over arbitrary bytes and extension texts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "velmora/audio_io/audio_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::audio_io;
    const std::span<const std::uint8_t> bytes(data, size);
    auto kind = sniff(bytes);
    if (kind && static_cast<int>(*kind) > static_cast<int>(ContainerKind::Other))
        __builtin_trap();
    (void)sniff(bytes, true);
    (void)container_kind_from_extension(
        std::string_view(reinterpret_cast<const char*>(data), size < 32 ? size : 32));
    return 0;
}
