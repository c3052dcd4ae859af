/*
 * Collects text metadata from 'meta' and 'udta' boxes into a list of key/value items. Both readers
 * append through one budget passed in by the caller, so the total kept is bounded across all boxes
 * read with it. Damaged or unusual entries are skipped or end the walk quietly; nothing here
 * reports an error.
 */
#include "velmora/media/metadata.h"

namespace velmora::media::demux {
namespace {

constexpr std::uint64_t kItemOverhead = 64;

void append(std::vector<MetadataItem>& items, MetadataBudget& budget, std::string key, std::string value) {
    // The fixed overhead makes even empty strings cost something, which bounds the item count too:
    // a 4-byte key with a 10-byte value costs 78.
    const std::uint64_t cost = key.size() + value.size() + kItemOverhead;
    if (cost > budget.bytes_left)
        return; // dropped; a smaller later item may still fit
    budget.bytes_left -= cost;
    items.push_back({std::move(key), std::move(value)});
}

std::optional<BoxSlice> first_child(ByteView payload, FourCc type) {
    BoxIter iter(payload);
    while (true) {
        auto next = iter.next();
        // A parse error and the end of the list both count as "not found".
        if (!next || !*next)
            return std::nullopt;
        if ((*next)->box_type == type)
            return *next;
    }
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

std::vector<std::string> read_keys(ByteView payload) {
    std::vector<std::string> keys;
    if (payload.size() < 8)
        return keys;
    const std::uint64_t count = be32(payload.data() + 4);
    ByteView rest = payload.subspan(8);
    // An entry takes at least 8 bytes, so a count above size / 8 cannot be true and yields no
    // keys.
    if (rest.size() / 8 < count)
        return keys;
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (rest.size() - pos < 8)
            break;
        const std::uint32_t key_size = be32(rest.data() + pos);
        // The stored size includes its own 8-byte header. A smaller size still adds an empty key,
        // so later keys keep their numbers.
        const std::uint64_t value_len = key_size < 8 ? 0 : key_size - 8;
        if (rest.size() - pos - 8 < value_len)
            break;
        keys.push_back(utf8_lossy(rest.subspan(pos + 8, value_len)));
        pos += 8 + value_len;
    }
    return keys;
}

} // namespace

void read_meta(ByteView payload, std::vector<MetadataItem>& items, MetadataBudget& budget) {
    // QuickTime writes 'meta' as a plain box whose first child is 'hdlr'; ISO files as a full box.
    ByteView children;
    if (payload.size() >= 8 && FourCc::from_bytes(payload.data() + 4) == FourCc("hdlr")) {
        children = payload;
    } else if (payload.size() >= 4) {
        children = payload.subspan(4);
    }
    std::vector<std::string> keys;
    if (auto k = first_child(children, "keys"))
        keys = read_keys(k->payload);
    auto ilst = first_child(children, "ilst");
    if (!ilst)
        return;
    BoxIter list(ilst->payload);
    while (true) {
        auto next = list.next();
        if (!next || !*next)
            return;
        const BoxSlice& item = **next;
        const std::uint32_t number = item.box_type.value;
        // With a key table the item type is a 1-based index: type 2 picks keys[1]. Other types
        // serve as the key themselves.
        std::string key =
            number >= 1 && number <= keys.size() ? keys[number - 1] : fourcc_text(item.box_type);
        auto data = first_child(item.payload, "data");
        if (!data || data->payload.size() < 8)
            continue;
        const ByteView p = data->payload;
        // Only the low 24 bits are compared; the text starts after this word and the 4 bytes
        // behind it.
        const std::uint32_t type_indicator = std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
        if (type_indicator > 1)
            continue; // not text
        append(items, budget, std::move(key), utf8_lossy(p.subspan(8)));
    }
}

void read_udta(ByteView payload, std::vector<MetadataItem>& items, MetadataBudget& budget) {
    BoxIter iter(payload);
    while (true) {
        auto next = iter.next();
        if (!next || !*next)
            return;
        const BoxSlice& child = **next;
        if (child.box_type == FourCc("meta")) {
            read_meta(child.payload, items, budget);
        } else if (child.box_type.bytes()[0] == 0xA9 && child.payload.size() > 3) {
            const ByteView p = child.payload;
            // Two length bytes, two skipped bytes, then the text. The size check above keeps the
            // subtraction of 4 from wrapping.
            const std::size_t len = static_cast<std::size_t>(p[0] << 8 | p[1]);
            if (p.size() - 4 < len)
                continue;
            append(items, budget, fourcc_text(child.box_type), utf8_lossy(p.subspan(4, len)));
        }
    }
}

} // namespace velmora::media::demux
