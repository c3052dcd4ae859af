// Container recognition over arbitrary bytes and extension texts, and the
// search in pieces against the search over the whole bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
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

    // Pieces of 16 to 79 bytes (picked by the last byte), so that names fall
    // across borders; read in place and from a "file" that is the bytes.
    const std::size_t piece = 16 + (size == 0 ? 0 : data[size - 1] % 64);
    std::uint64_t last = 0;
    const std::function<void(std::uint64_t)> passed = [&](std::uint64_t at) {
        if (at < last || at >= size)
            __builtin_trap();
        last = at;
    };
    SniffPieces in_place;
    in_place.passed = &passed;
    in_place.piece = piece;
    if (sniff(bytes, in_place) != kind)
        __builtin_trap();
    const ReadAt read_at = [&](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
        if (offset > size || into.size() > piece)
            __builtin_trap();
        const std::size_t n = std::min<std::size_t>(into.size(), size - offset);
        if (n > 0)
            std::memcpy(into.data(), data + offset, n);
        return n;
    };
    SniffPieces read;
    read.read_at = &read_at;
    read.piece = piece;
    if (sniff(bytes, read) != kind)
        __builtin_trap();
    return 0;
}
