/*
 * Runs split_at_unicode_space, trim_unicode_space and valid_utf8 over small tables of inputs and
 * expected results, printing the failing input with each mismatch.
 */
#include <velmora/model/text.h>

#include <gtest/gtest.h>

namespace velmora::model::text {
namespace {

// Just one space character is taken out at the split: after "a\t  {" the tab is gone and both
// blanks stay in rest.
TEST(Text, SplitAtUnicodeSpace) {
    struct Case {
        std::string_view in, head, rest;
        bool found;
    };
    const Case cases[] = {
        {"track.new {}", "track.new", "{}", true},
        {"track.new", "track.new", "", false},
        {"a\t  {\"x\": 1}", "a", "  {\"x\": 1}", true},
        {"a\u3000b", "a", "b", true},                                  // ideographic space
        {"caf\xc3\xa9 x", "caf\xc3\xa9", "x", true},                   // multi-byte letters are not space
        {"\xef\xbb\xbftrack.new", "\xef\xbb\xbftrack.new", "", false}, // a byte-order mark is no space
    };
    for (const auto& c : cases) {
        auto s = split_at_unicode_space(c.in);
        EXPECT_EQ(s.head, c.head) << c.in;
        EXPECT_EQ(s.rest, c.rest) << c.in;
        EXPECT_EQ(s.found, c.found) << c.in;
    }
    EXPECT_EQ(trim_unicode_space("\u00a0 x \u2028"), "x");
}

TEST(Text, ValidUtf8) {
    struct Case {
        std::string_view in;
        bool ok;
    };
    // The refused rows are a cut-off sequence, an overlong form, a surrogate, a code point above
    // U+10FFFF and a byte UTF-8 never uses.
    const Case cases[] = {
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xf0\x9f\x8e\xb5", true},
        {"\xc3", false},
        {"\xc0\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false},
        {"\xff", false},
        {"\xe2\x82", false},
        {"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_utf8(c.in), c.ok) << c.in;
}

} // namespace
} // namespace velmora::model::text
