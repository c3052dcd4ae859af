// Clip-group files: every failure names its position, and whatever reads
// writes back a text that reads again to the same group.

#include <velmora/model/group_file.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

using namespace velmora::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = GroupFile::from_slice(std::span(data, size));
    if (!read) {
        if (read.error().message().find(" at line ") == std::string::npos)
            std::abort();
        return 0;
    }
    // Values the writer cannot spell (non-finite numbers) are repaired first,
    // as the import does.
    for (auto& lane : read->lanes)
        for (auto& clip : lane) {
            clip.sanitize();
            std::erase_if(clip.gain_env, [](const GainPoint& p) { return !std::isfinite(p.db); });
        }
    const std::string text = read->to_text();
    auto again =
        GroupFile::from_slice(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!again || !(*again == *read))
        std::abort();
    return 0;
}
