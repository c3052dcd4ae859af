// Session file texts: whatever loads must write a text that loads again and
// writes back byte for byte, so a saved session always reopens as it was.

#include <velmora/model/session_file.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace velmora::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto loaded = Session::from_json(text);
    if (!loaded) {
        if (loaded.error().message().empty())
            std::abort();
        return 0;
    }
    const std::string written = loaded->to_json();
    auto again = Session::from_json(written);
    if (!again)
        std::abort();
    if (again->to_json() != written)
        std::abort();
    return 0;
}
