// Clip-group files: every failure names its position, whatever reads writes
// back a text that reads again to the same group, and the reading by the
// session's field tables gives the group or the message that the file's own
// reader of before gave.

#include <velmora/model/group_file.h>

#include "files/group_file_oracle.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

using namespace velmora::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = GroupFile::from_slice(std::span(data, size));
    auto before = group_oracle::read(std::span(data, size));
    if (read.ok() != before.ok())
        std::abort();
    if (read ? !(*read == *before) : read.error().message() != before.error().message())
        std::abort();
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
