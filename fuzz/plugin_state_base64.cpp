// Plug-in state texts as automation clients send them: whatever decodes must
// come back unchanged through the encoder, and every byte string must survive
// encoding and decoding.

#include <velmora/model/base64.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace velmora::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = base64_decode(text)) {
        std::string again = base64_encode(*decoded);
        if (again.size() != (decoded->size() + 2) / 3 * 4)
            std::abort();
        if (base64_decode(again) != decoded)
            std::abort();
    }
    std::vector<std::uint8_t> bytes(data, data + size);
    auto back = base64_decode(base64_encode(bytes));
    if (!back || *back != bytes)
        std::abort();
    return 0;
}
