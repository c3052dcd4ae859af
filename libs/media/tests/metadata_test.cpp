/*
 * Checks how tags are collected from 'meta' and 'udta' payloads into key and text pairs. The
 * helpers build item lists, key tables and data boxes, and the results are compared as whole
 * lists, so the order counts as well. Reading has no error result here: entries that are damaged,
 * of another type or too large are left out and the rest is kept. A byte budget bounds the total
 * that is stored.
 */
#include <gtest/gtest.h>

#include "builders.h"
#include "velmora/media/metadata.h"

using namespace velmora::media;
using namespace velmora::media::demux;
using mt::Bytes;
using mt::W;

namespace {

// The value follows 8 bytes: the type indicator and a second 32-bit field. Text is accepted with
// indicators 1 and 0 in these tests.
Bytes data(std::uint32_t type_indicator, const std::string& text) {
    return mt::box("data", W{}.u32(type_indicator).u32(0).str(text));
}

Bytes keys(std::vector<std::string> names) {
    W w;
    w.u32(0).u32(names.size());
    // The size of an entry covers its own 8 leading bytes, as with a box.
    for (auto& n : names)
        w.u32(n.size() + 8).cc("mdta").str(n);
    return mt::box("keys", w);
}

// A box whose type is a number, the 1-based index into the key table, so mt::box with its four
// characters is not used.
Bytes item(std::uint32_t type, const Bytes& value) {
    return W{}.u32(8 + value.size()).u32(type).raw(value);
}

Bytes hdlr() {
    return mt::full("hdlr", 0, 0, W{}.u32(0).cc("mdir").zeros(12).u8(0));
}

std::vector<MetadataItem> meta(const Bytes& payload) {
    std::vector<MetadataItem> items;
    // A new budget for each call, so one test input can't use up the room of another.
    MetadataBudget budget;
    read_meta(payload, items, budget);
    return items;
}

} // namespace

TEST(Metadata, IsoAndQuickTimeLayouts) {
    Bytes ilst = mt::box("ilst", mt::box("\xA9too", data(1, "Lavf")));
    // The ISO form has 4 bytes of version and flags before its children and the QuickTime form has
    // none; both must give the same items.
    EXPECT_EQ(meta(mt::cat({Bytes{0, 0, 0, 0}, hdlr(), ilst})),
              (std::vector<MetadataItem>{{"\xC2\xA9too", "Lavf"}}));
    EXPECT_EQ(meta(mt::cat({hdlr(), ilst})), (std::vector<MetadataItem>{{"\xC2\xA9too", "Lavf"}}));
}

TEST(Metadata, KeyedItemsAndDataTypes) {
    Bytes ilst =
        mt::box("ilst", mt::cat({item(1, data(1, "Demo")), item(2, data(0, "2026")), item(3, data(1, "x")),
                                 item(1, data(21, "7")), mt::box("nodt", mt::box("free", {})),
                                 mt::box("shrt", mt::box("data", {0, 0, 0, 1}))}));
    auto items =
        meta(mt::cat({hdlr(), keys({"com.apple.quicktime.title", "com.apple.quicktime.year"}), ilst}));
    EXPECT_EQ(items, (std::vector<MetadataItem>{{"com.apple.quicktime.title", "Demo"},
                                                {"com.apple.quicktime.year", "2026"},
                                                {"????", "x"}}));
    // A key list that claims more entries than it holds gives no keys.
    Bytes lying = mt::box("keys", W{}.u32(0).u32(100).u32(12).cc("mdta").str("abcd"));
    auto unkeyed = meta(mt::cat({hdlr(), lying, mt::box("ilst", item(1, data(1, "v")))}));
    EXPECT_EQ(unkeyed, (std::vector<MetadataItem>{{"????", "v"}}));
}

TEST(Metadata, UserDataTexts) {
    // Text entries hold a 16-bit length, a 16-bit field and the text. The "cmt" entry claims 50
    // bytes but has 16, so it is skipped. Invalid UTF-8 is replaced, a nested 'meta' is read too,
    // and the malformed box at the end doesn't discard what was found. Literals are split where
    // the next letter is a hex digit.
    Bytes udta = mt::cat({mt::box("\xA9nam", W{}.u16(5).u16(0).str("Hello")),
                          mt::box("\xA9"
                                  "cmt",
                                  W{}.u16(50).u16(0).str("short payload...")),
                          mt::box("\xA9"
                                  "day",
                                  W{}.u16(2).u16(0).u8('a').u8(0xFF)),
                          mt::box("meta", mt::cat({Bytes{0, 0, 0, 0}, hdlr(),
                                                   mt::box("ilst", mt::box("\xA9"
                                                                           "ART",
                                                                           data(1, "Band")))})),
                          W{}.u32(3).cc("bad!")});
    std::vector<MetadataItem> items;
    MetadataBudget budget;
    read_udta(udta, items, budget);
    EXPECT_EQ(items, (std::vector<MetadataItem>{{"\xC2\xA9nam", "Hello"},
                                                {"\xC2\xA9"
                                                 "day",
                                                 "a\xEF\xBF\xBD"},
                                                {"\xC2\xA9"
                                                 "ART",
                                                 "Band"}}));
    // The replacement character counts its three bytes.
    EXPECT_EQ(budget.bytes_left, 4194304u - (5 + 5 + 64) - (5 + 4 + 64) - (5 + 4 + 64));
}

TEST(Metadata, BudgetDropsItemsThatDoNotFit) {
    const std::string big(3000000, 'x');
    const std::string medium(2000000, 'y');
    // The first item uses 4 + 3000000 + 64 of 4194304 bytes and leaves 1194236. The second doesn't
    // fit and is dropped without ending the walk or being charged, so the small third one is still
    // stored.
    Bytes ilst = mt::box("ilst", mt::cat({mt::box("big1", data(1, big)), mt::box("med2", data(1, medium)),
                                          mt::box("sml3", data(1, "z"))}));
    auto items = meta(mt::cat({hdlr(), ilst}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].key, "big1");
    EXPECT_EQ(items[1].key, "sml3");
}
