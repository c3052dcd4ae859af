#include "json/json_pieces.h"

#include "json/json_parse_oracle.h"

#include <velmora/model/json_text.h>

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velmora::json {
namespace {

// The same value, bit for bit.
void same_value(const Value& a, const Value& b, const std::string& text) {
    ASSERT_EQ(a.type(), b.type()) << text;
    if (a.is_number_float())
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a.get<double>()),
                  std::bit_cast<std::uint64_t>(b.get<double>()))
            << text;
    else
        EXPECT_EQ(a, b) << text;
}

// The pieces' reading of one value, and json::parse (the pieces held whole),
// against the whole-text parser of before on the same text: the same value,
// bit for bit, or the same fault. Read in pieces of 1 byte (a byte at a
// time), of 7 and of 4096 (the value held at once).
void same_as_parse(const std::string& text) {
    const auto whole = oracle::parse(text);
    const auto held = parse(text);
    ASSERT_EQ(held.ok(), whole.ok()) << text;
    if (held)
        same_value(*held, *whole, text);
    else
        EXPECT_EQ(held.error(), whole.error()) << text << ": " << held.error().message();
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        TextSource source(text);
        PieceParser p(source, 0, piece, true);
        Value v;
        const bool ok = p.value(&v, kRecursionLimit) && p.end();
        ASSERT_EQ(ok, whole.ok()) << text << " in pieces of " << piece;
        if (!ok) {
            EXPECT_EQ(p.error().message(), whole.error().message()) << text << " in pieces of " << piece;
            // Only checked, as the first reading of a file checks it.
            TextSource again(text);
            PieceParser checked(again, 0, piece, true);
            ASSERT_FALSE(checked.value(nullptr, kRecursionLimit) && checked.end()) << text;
            EXPECT_EQ(checked.error().message(), whole.error().message()) << text << " in pieces of " << piece;
            continue;
        }
        ASSERT_EQ(v.type(), whole->type()) << text << " in pieces of " << piece;
        TextSource again(text);
        PieceParser checked(again, 0, piece, true);
        ASSERT_EQ(checked.value(nullptr, kRecursionLimit) && checked.end(), whole.ok()) << text;
        if (v.is_number_float())
            EXPECT_EQ(std::bit_cast<std::uint64_t>(v.get<double>()),
                      std::bit_cast<std::uint64_t>(whole->get<double>()))
                << text << " in pieces of " << piece;
        else
            EXPECT_EQ(v, *whole) << text << " in pieces of " << piece;
    }
}

TEST(JsonPieces, NumbersReadAsTheWholeTextReadsThem) {
    for (const char* text :
         {"0", "-0", "0.0", "-0.0", "1.5", "0.1", "0.30000000000000004", "-3.0", "24000", "1e22", "1e23", "1e-22",
          "1e-23", "9007199254740992.0", "9007199254740993.0", "9007199254740993", "123456789012345678.5",
          "1234567890123456789e3", "0.0000000000000000000001", "4.9e-324", "2.4703282292062327e-324",
          "2.2250738585072011e-308", "1.7976931348623157e308", "1.7976931348623159e308", "1e309", "-1e309",
          "1e-400", "18446744073709551615", "18446744073709551616", "99999999999999999999",
          "-9223372036854775808", "-9223372036854775809", "-18446744073709551616", "1E5", "1e+5", "1.e5",
          "1.", ".5", "01", "-", "-a", "1e", "1e+", "00", "1.5e", "2e-0", "7.0e00000000000000000000022"})
        same_as_parse(text);
    // A number ended by the end of the text, by white space and by a comma in a list.
    same_as_parse("[1.25]");
    same_as_parse("[1.25 ,2]");
    same_as_parse(" 1.25 ");

    // Random texts of every shape: digits before and after the point, an
    // exponent of either sign, long digit runs past what a float holds.
    std::mt19937_64 random(20261219);
    auto digits = [&](std::size_t n, bool lead) {
        std::string out;
        for (std::size_t k = 0; k < n; ++k)
            out += static_cast<char>('0' + (k == 0 && lead ? 1 + random() % 9 : random() % 10));
        return out;
    };
    for (int k = 0; k < 4000; ++k) {
        std::string text = random() % 2 ? "-" : "";
        const std::size_t whole = 1 + random() % 24;
        text += whole == 1 && random() % 2 ? "0" : digits(whole, true);
        if (random() % 4 != 0)
            text += "." + digits(1 + random() % 24, false);
        if (random() % 3 == 0)
            text += (random() % 2 ? "e" : "E") + std::string(random() % 2 ? "-" : "") +
                    std::to_string(random() % 40);
        if (random() % 5 == 0)
            text += "e" + std::to_string(static_cast<int>(random() % 700) - 350);
        same_as_parse(text);
    }
}

// Numbers longer than the reader holds whole are summarised as they are
// read, their digits a run at a time: the same value or the same fault as the
// whole text, wherever the pieces cut them, with zeros ahead of their
// digits, nonzero digits past the ones kept, exponents of any length and
// both signs.
TEST(JsonPieces, LongNumbersReadAsTheWholeTextReadsThem) {
    std::mt19937_64 random(20261225);
    auto digits = [&](std::size_t n) {
        std::string out;
        for (std::size_t k = 0; k < n; ++k)
            out += static_cast<char>('0' + random() % 10);
        return out;
    };
    const std::string zeros(1500, '0');
    const std::string many = "1" + digits(9999);
    for (const std::string& text : {
             "0." + many, "-3." + many, many + "e-9990", many + ".5e-10000", many, "-" + many,
             "0." + zeros + "17", "0." + zeros + zeros + zeros + "9e4400", zeros.substr(1) + "1",
             "1." + zeros + "1", "1." + std::string(900, '0') + "1", "2." + many + "e" + zeros + "1",
             "2." + many + "e-" + zeros + "1", "1" + zeros + "e-1400", "1" + zeros, "1" + zeros + ".0e-1000",
             "4." + many + "x", "4." + many + "e", "4." + many + "e+", "4." + many + ".", "-." + many,
             "1e309" + zeros, "[" + many + ", 0." + many + "]"})
        same_as_parse(text);
    // Exponents of many digits, past the one that stops growing too.
    const std::string nines(2000, '9');
    const std::string long_zeros(20000, '0');
    for (const std::string& text :
         {"1e-" + long_zeros + "1", "2.5E+" + long_zeros + "1", "1e+" + long_zeros + "400",
          "-1e" + long_zeros + "400", "1e-" + long_zeros + "400", "1." + zeros + "e" + nines,
          "1." + zeros + "e-" + nines, "-0." + zeros + "e" + nines, many + "e-" + long_zeros + "9999",
          "[1e-" + long_zeros + "1, 2e" + nines + "]", "1e-" + long_zeros + "x", "1e+" + long_zeros})
        same_as_parse(text);
    // Where a number held whole meets one summarised: texts of 1,023 to
    // 1,025 bytes, each ended by a byte that follows it.
    for (std::size_t length : {std::size_t{1023}, std::size_t{1024}, std::size_t{1025}}) {
        const std::string fraction = "1." + std::string(length - 3, '0') + "5";
        const std::string exponent = "2.5e-" + std::string(length - 6, '0') + "7";
        const std::string integer = "3" + std::string(length - 1, '0');
        for (const std::string& n : {fraction, exponent, integer})
            for (const std::string& text : {"[" + n + "]", n + " ", "[" + n + ",1]"})
                same_as_parse(text);
    }
}

TEST(JsonPieces, StringsAndWhiteSpaceReadAsTheWholeTextReadsThem) {
    // A byte that ends a plain run at every place of strings around 16 bytes long.
    for (const std::string special : {"\"", "\\\"", "\\n", "\\u00e9", "\\ud83d\\ude00", "\xc3\xa9", "\x01", "\\x",
                                      "\xff", "\\ud83d", "\xe0\x80\x80"})
        for (std::size_t before = 0; before < 36; ++before)
            for (std::size_t after : {0, 1, 17}) {
                same_as_parse("\"" + std::string(before, 'a') + special + std::string(after, 'b') + "\"");
                same_as_parse("{\"" + std::string(before, 'k') + special + "\": 1}");
            }
    same_as_parse("\"" + std::string(5000, 'a'));
    // Runs of white space of every length around 16 bytes, of every kind.
    for (std::size_t n = 0; n < 40; ++n)
        for (const char* ws : {" ", "\n", "\t", "\r", "\n  "}) {
            std::string run;
            while (run.size() < n)
                run += ws;
            same_as_parse("[" + run + "1" + run + "," + run + "true" + run + "]" + run);
            same_as_parse("[" + run + "1" + run + "\x0b]");
        }
}

TEST(JsonPieces, NestedValuesReadAsTheWholeTextReadsThem) {
    for (const char* text :
         {"[]", "{}", "[[]]", "[{}]", "{\"a\":[]}", "[1,[2,{\"b\":[3,{}]}],4]", "[1,]", "{\"a\":1,}", "[1 2]",
          "{\"a\" 1}", "{\"a\":1 \"b\":2}", "{1:2}", "{\"a\":}", "[", "[1", "[1,", "{", "{\"a\"", "{\"a\":1",
          "{\"a\":1,", "[]]", "{}}", "[}", "{]", "[nul]", "[tru", "[x]", "[\"a\\q\"]", "{\"a\":{\"b\":{\"c\":[null,true,false]}}}"})
        same_as_parse(text);
    // Nesting up to the limit and past it, in both kinds and mixed.
    for (int n : {126, 127, 128, 129}) {
        same_as_parse(std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'));
        std::string objects;
        for (int k = 0; k < n; ++k)
            objects += "{\"k\":";
        same_as_parse(objects + "1" + std::string(static_cast<std::size_t>(n), '}'));
        std::string opens, closes;
        for (int k = 0; k < n; ++k) {
            opens += k % 2 ? "{\"k\":" : "[0,";
            closes.insert(0, k % 2 ? "}" : "]");
        }
        same_as_parse(opens + "1" + closes);
        same_as_parse(opens + closes);
    }
}

} // namespace
} // namespace velmora::json
