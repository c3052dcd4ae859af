#pragma once

// Descriptive text items of a movie: 'meta' item lists and QuickTime user data.

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/media/box.h"

namespace velmora::media {

struct MetadataItem {
    std::string key;
    std::string value;
    bool operator==(const MetadataItem&) const = default;
};

// Byte allowance for a whole movie; an item costs its key and value lengths plus 64.
struct MetadataBudget {
    std::uint64_t bytes_left = 4194304;
};

namespace demux {

void read_meta(ByteView payload, std::vector<MetadataItem>& items, MetadataBudget& budget);
void read_udta(ByteView payload, std::vector<MetadataItem>& items, MetadataBudget& budget);

} // namespace demux
} // namespace velmora::media
