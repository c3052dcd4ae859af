/*
 * Checks JSON text in both directions, comparing exact strings so that any change in layout or
 * wording shows up. On the way out, numbers and strings are formatted alone and then through
 * PrettyWriter, which builds a whole document from a sequence of calls. On the way in, parse gives
 * either a Value, whose number kinds and key order are checked, or an error with a kind, a line
 * and a column. The last test covers the short descriptions of values that error messages quote.
 * The tests share no state and can run in any order.
 */
#include <velmora/model/json_text.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora::json {
namespace {

TEST(JsonText, FloatText) {
    struct Case {
        double v;
        const char* text;
    };
    // Plain digits are used from 0.00001 up to 1e15, and an exponent at 1e-6 and 1e16. A positive
    // exponent carries a plus sign, and a whole number keeps ".0" so that it reads back as a
    // float. JSON has no NaN or infinity, so both become null.
    const Case cases64[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {1500.0, "1500.0"},
        {12.34, "12.34"},
        {0.5, "0.5"},
        {0.00125, "0.00125"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {2.5e20, "2.5e+20"},
        {1.5e-12, "1.5e-12"},
        {-3.25, "-3.25"},
        {0.1, "0.1"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases64)
        EXPECT_EQ(format_f64(c.v), c.text) << c.text;

    struct Case32 {
        float v;
        const char* text;
    };
    // A float changes form at other sizes than a double: 1e13 already has an exponent, while
    // 0.000001 is still plain. 0.1f must print as 0.1; widened to a double first, it would show as
    // 0.10000000149011612.
    const Case32 cases32[] = {
        {1e13f, "1e+13"},           {0.000001f, "0.000001"}, {0.1f, "0.1"},
        {1e12f, "1000000000000.0"}, {-2.5f, "-2.5"},         {1e-7f, "1e-7"},
    };
    for (const auto& c : cases32)
        EXPECT_EQ(format_f32(c.v), c.text) << c.text;
}

TEST(JsonText, StringEscapes) {
    EXPECT_EQ(quote("a\"b\tc\x01"), "\"a\\\"b\\tc\\u0001\"");
    // UTF-8 bytes, the slash and 0x7f pass through unescaped.
    EXPECT_EQ(quote("caf\xc3\xa9/x\x7f"), "\"caf\xc3\xa9/x\x7f\"");
    EXPECT_EQ(quote("\x1b\b\f\r\n\\"), "\"\\u001b\\b\\f\\r\\n\\\\\"");
}

TEST(JsonText, NumbersKeepTheirKind) {
    // Without a point or an exponent, a number stays an integer from -2^63 to 2^64 - 1 and becomes
    // a float one step past either end. `-0` is a float because an integer cannot keep its sign,
    // and 1e3 is one because of how it is written. 1e-400 is too small for a double and reads as
    // 0.0, not as a fault.
    auto v = parse(R"([0, 18446744073709551615, -1, -9223372036854775808, -0, 1.0, 1e3,
                       18446744073709551616, -9223372036854775809, 1e-400])");
    ASSERT_TRUE(v.ok()) << v.error().message();
    const Value& a = *v;
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_EQ(a[1].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
    EXPECT_EQ(a[3].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(a[4].is_number_float());
    EXPECT_TRUE(std::signbit(a[4].get<double>()));
    EXPECT_TRUE(a[5].is_number_float());
    EXPECT_TRUE(a[6].is_number_float());
    EXPECT_TRUE(a[7].is_number_float());
    EXPECT_TRUE(a[8].is_number_float());
    EXPECT_EQ(a[9].get<double>(), 0.0);
}

TEST(JsonText, RepeatedKeysLastWinsAndKeysSortByBytes) {
    auto v = parse(R"({"b": 1, "B": 2, "a": 3, "b": 4})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->at("b").get<int>(), 4);
    // "B" is byte 0x42 and "a" is 0x61, so the capital comes first.
    EXPECT_EQ(dump_compact(*v), R"({"B":2,"a":3,"b":4})");
}

TEST(JsonText, ParseErrors) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\q\"", "invalid escape at line 1 column 4"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"{}\n x", "trailing characters at line 2 column 2"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

TEST(JsonText, RecursionLimit) {
    std::string ok(127, '[');
    ok += std::string(127, ']');
    EXPECT_TRUE(parse(ok).ok());
    std::string deep(128, '[');
    deep += std::string(128, ']');
    auto r = parse(deep);
    ASSERT_FALSE(r.ok());
    // 127 levels pass and the 128th is refused at the bracket that opens it, before any closing
    // bracket is read.
    EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 128");
    // Far deeper input must fail the same way, never exhaust the stack.
    EXPECT_FALSE(parse(std::string(1000000, '[')).ok());
}

TEST(JsonText, ParseErrorKeepsKindAndPlaceApart) {
    auto r = parse("[1,\n 2 3]");
    ASSERT_FALSE(r.ok());
    // On the second line the space is column 1, the 2 is column 2 and the 3, found where a comma
    // should be, is column 4. code() gives the words alone, message() adds the place, and equality
    // includes the place.
    EXPECT_EQ(r.error(), ParseError::at(ParseError::Kind::ExpectedListComma, 2, 4));
    EXPECT_EQ(r.error().code(), "expected `,` or `]`");
    EXPECT_EQ(r.error().message(), "expected `,` or `]` at line 2 column 4");
    EXPECT_NE(r.error(), ParseError::at(ParseError::Kind::ExpectedListComma, 2, 5));
}

TEST(JsonText, PrettyLayout) {
    // In an object each value follows a call to key(), and each begin has its matching end. The
    // writer adds the commas, line breaks and two-space indents itself. Keys stay in the order of
    // the calls, and empty containers stay on one line.
    PrettyWriter w;
    w.begin_object();
    w.key("format_version");
    w.u64(1);
    w.key("list");
    w.begin_array();
    w.i64(-2);
    w.f32(0.1f);
    w.end_array();
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("map");
    w.begin_object();
    w.end_object();
    w.key("variant");
    w.begin_object();
    w.key("Custom");
    w.u64(120);
    w.end_object();
    w.key("value");
    // A list of pairs that start with a string makes an object, and {1, 2} an array. The keys of a
    // Value come out sorted, `a` before `b`, at the depth the writer has reached.
    w.value(Value{{"b", 1}, {"a", {1, 2}}});
    w.end_object();
    EXPECT_EQ(w.text(), "{\n"
                        "  \"format_version\": 1,\n"
                        "  \"list\": [\n"
                        "    -2,\n"
                        "    0.1\n"
                        "  ],\n"
                        "  \"empty\": [],\n"
                        "  \"map\": {},\n"
                        "  \"variant\": {\n"
                        "    \"Custom\": 120\n"
                        "  },\n"
                        "  \"value\": {\n"
                        "    \"a\": [\n"
                        "      1,\n"
                        "      2\n"
                        "    ],\n"
                        "    \"b\": 1\n"
                        "  }\n"
                        "}");
}

TEST(JsonText, DescribeFound) {
    EXPECT_EQ(describe_found(Value(nullptr)), "null");
    EXPECT_EQ(describe_found(Value(true)), "boolean `true`");
    EXPECT_EQ(describe_found(Value(300)), "integer `300`");
    EXPECT_EQ(describe_found(Value(-1)), "integer `-1`");
    EXPECT_EQ(describe_found(Value(1.0)), "floating point `1.0`");
    EXPECT_EQ(describe_found(Value("a\"b")), "string \"a\\\"b\"");
    EXPECT_EQ(describe_found(Value::array()), "sequence");
    EXPECT_EQ(describe_found(Value::object()), "map");
    // A long string is repeated by its first 128 and last 127 characters,
    // escaped after the cut; 256 characters are repeated whole.
    const std::string e_acute = "\xc3\xa9";
    // 256 characters but 257 bytes, as the first character takes two; a limit counted in bytes
    // would cut this string.
    std::string whole;
    for (int k = 0; k < 256; ++k)
        whole += k == 0 ? e_acute : k == 255 ? "\n" : "a";
    EXPECT_EQ(describe_found(Value(whole)), "string \"" + e_acute + std::string(254, 'a') + "\\n\"");
    // At 257 characters the cut begins. The first 128 are the accented letter and 127 a's; the
    // last 127 are 125 a's, the newline and the b. Two a's are lost.
    EXPECT_EQ(describe_found(Value(whole + "b")),
              "string \"" + e_acute + std::string(127, 'a') + "\u2026" + std::string(125, 'a') + "\\nb\"");
}

} // namespace
} // namespace velmora::json
