// The readers of parsed values that the tests and fuzzers hold the program's
// reading against, and the key reader of maps of ids they share with it.

#include "records/record_table.h"
#include "records/record_value_oracle.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace velmora::json {
namespace {

using namespace oracle;

// Parses a text that the calling test takes to be valid JSON. If it does not parse, the failure is
// recorded with the text shown and a default Value comes back, so the test runs on to its other
// checks instead of stopping here.
Value P(std::string_view text) {
    auto v = parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : Value();
}

// Two wordings are kept apart. A number of the right kind but outside the range, such as 256 for a
// u8 that ends at 255, is an invalid value; a value of another kind is an invalid type.
TEST(JsonRead, Scalars) {
    EXPECT_EQ(*read_u8(P("255")), 255);
    EXPECT_EQ(read_u8(P("256")).error().message(), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(read_u32(P("-1")).error().message(), "invalid value: integer `-1`, expected u32");
    // The kind comes from how the number is written, not from its size: 5.0 is a float although 5
    // would fit in a u8. For the same reason `-0` is refused below, since parse keeps it as a
    // float.
    EXPECT_EQ(read_u8(P("5.0")).error().message(), "invalid type: floating point `5.0`, expected u8");
    EXPECT_EQ(read_i64(P("-0")).error().message(), "invalid type: floating point `-0.0`, expected i64");
    // The other direction is allowed: an integer is taken where a float is wanted.
    EXPECT_EQ(*read_f64(P("5")), 5.0);
    EXPECT_EQ(read_f32(P("null")).error().message(), "invalid type: null, expected f32");
    // 1e300 fits a double but is past the largest float, about 3.4e38. It reads as infinity and is
    // not a fault.
    EXPECT_TRUE(std::isinf(*read_f32(P("1e300"))));
    EXPECT_EQ(read_bool(P("1")).error().message(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(read_string(P("[]")).error().message(), "invalid type: sequence, expected a string");
    // Length is counted in characters, not bytes: these two bytes are one character.
    EXPECT_EQ(*read_char(P("\"\xc3\xa9\"")), "\xc3\xa9");
    EXPECT_EQ(read_char(P("\"\"")).error().message(), "invalid value: string \"\", expected a character");
    EXPECT_EQ(read_char(P("\"ab\"")).error().message(), "invalid value: string \"ab\", expected a character");
}

TEST(JsonRead, Containers) {
    auto pair = [](const Value& v) { return read_pair<std::int64_t, std::string>(v, read_i64, read_string); };
    // Too short and too long are worded differently. One element names the size wanted, while
    // three say only that fewer were expected. The fixed array below keeps the same rule, with 2
    // and 4 elements against 3.
    EXPECT_EQ(pair(P("[1]")).error().message(), "invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(pair(P("[1,\"a\",2]")).error().message(), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(pair(P("{}")).error().message(), "invalid type: map, expected a tuple of size 2");
    auto fixed = [](const Value& v) { return read_fixed<std::uint8_t, 3>(v, read_u8); };
    EXPECT_EQ(fixed(P("[1,2]")).error().message(), "invalid length 2, expected an array of length 3");
    EXPECT_EQ(fixed(P("[1,2,3,4]")).error().message(), "invalid length 4, expected fewer elements in array");
    // The element's own error comes back unchanged, with nothing about its position in the list: 1
    // fits in a u8 and 300 does not.
    EXPECT_EQ(read_list<std::uint8_t>(P("[1,300]"), read_u8).error().message(),
              "invalid value: integer `300`, expected u8");
    // A repeated string is no fault. Three strings, two of them "b", leave a set of 2.
    EXPECT_EQ(read_string_set(P("[\"b\",\"a\",\"b\"]"))->size(), 2u);
}

// JSON keys are strings, so the number has to be read out of the key's text. A key gives a number,
// a fault placed inside the key, or, when it is empty, starts with a space or ends in a letter, a
// fault with no place at all.
TEST(JsonRead, IntegerMapKeys) {
    struct Case {
        const char* key;
        const char* error; // null: reads as `value`
        std::uint64_t value = 0;
    };
    // Columns count from 1 within the key. In "007" the second zero is at column 2. "-1" and "1.5"
    // are well-formed numbers of the wrong sort, and are refused at the column of their last byte,
    // 2 and 3. The largest key that reads here is 2^64 - 1, the top of a u64.
    const Case cases[] = {
        {"7", nullptr, 7},
        {"0", nullptr, 0},
        {"1234567890123456789", nullptr, 1234567890123456789u},
        {"9999999999999999999", nullptr, 9999999999999999999u},
        {"18446744073709551615", nullptr, 18446744073709551615u},
        {"007", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {" 7", "invalid value: expected key to be a number in quotes"},
        {"7a", "invalid value: expected key to be a number in quotes"},
        {"", "invalid value: expected key to be a number in quotes"},
        {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto r = read_u64_key(c.key);
        // The ASSERT in each branch ends the test before `*r` or `r.error()` is used on a result
        // of the other sort.
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << c.key;
            EXPECT_EQ(*r, c.value) << c.key;
        } else {
            ASSERT_FALSE(r.ok()) << c.key;
            EXPECT_EQ(r.error().message(), c.error) << c.key;
        }
    }
    // The map is ordered by number, not by the key's text: 9 comes first, although "10" sorts
    // before "9" as a string.
    auto m = read_u64_map<std::string>(P(R"({"10": "x", "9": "y"})"), read_string);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->begin()->first, 9u);
}

// A unit variant reads as its position in this list, so "Int24" gives 1. Reordering the names
// changes the expected indexes and the order in the unknown variant message.
constexpr std::array<std::string_view, 3> kDepths = {"Int16", "Int24", "Float32"};
// The kind decides which JSON form is accepted. A bare string is refused for Custom and Audio, and
// Audio also refuses a list as its payload. Position counts here too: Custom is index 1.
constexpr std::array<VariantSpec, 3> kHeights = {VariantSpec{"Small", VariantKind::Unit},
                                                 VariantSpec{"Custom", VariantKind::Newtype},
                                                 VariantSpec{"Audio", VariantKind::Struct}};

TEST(JsonRead, Enumerations) {
    EXPECT_EQ(*read_unit_enum(P("\"Int24\""), kDepths), 1u);
    // A unit variant may also be written as a map with one key, but then its payload must be null;
    // the 0 in the next check is refused.
    EXPECT_EQ(*read_unit_enum(P("{\"Int24\": null}"), kDepths), 1u);
    EXPECT_EQ(read_unit_enum(P("{\"Int24\": 0}"), kDepths).error().message(),
              "invalid type: integer `0`, expected unit");
    // An empty map is the right type with no key to name a variant, so it is an invalid value. The
    // 3 further down is neither string nor map, so it is an invalid type.
    EXPECT_EQ(read_unit_enum(P("{}"), kDepths).error().message(),
              "invalid value: map, expected map with a single key");
    // Names are matched with their case.
    EXPECT_EQ(read_unit_enum(P("\"int24\""), kDepths).error().message(),
              "unknown variant `int24`, expected one of `Int16`, `Int24`, `Float32`");
    EXPECT_EQ(read_unit_enum(P("3"), kDepths).error().message(),
              "invalid type: integer `3`, expected string or map");
    EXPECT_EQ(read_variant(P("\"Custom\""), kHeights).error().message(),
              "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(read_variant(P("\"Audio\""), kHeights).error().message(),
              "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(read_variant(P("{\"Audio\": [1]}"), kHeights).error().message(),
              "invalid type: sequence, expected struct variant");
    // Kept in a variable so that the parsed value is still alive when the payload is dereferenced
    // below.
    const Value custom_value = P("{\"Custom\": 120}");
    auto custom = read_variant(custom_value, kHeights);
    ASSERT_TRUE(custom.ok());
    EXPECT_EQ(custom->index, 1u);
    EXPECT_EQ(*custom->payload, 120);
    const std::array<std::string_view, 2> two = {"A", "B"};
    // Two names are joined by "or"; the three of kDepths are listed after "one of".
    EXPECT_EQ(read_unit_enum(P("\"C\""), two).error().message(), "unknown variant `C`, expected `A` or `B`");
}

// A failure keeps what came from the input as data beside its kind, so a
// caller can tell failures apart without reading their text.
TEST(JsonRead, FailuresKeepTheirKindAndData) {
    using Kind = ReadError::Kind;
    const std::array<std::string_view, 1> one = {"A"};
    // An empty list of names gets an ending of its own in the message.
    const std::span<const std::string_view> none;

    auto unknown = read_unit_enum(P("\"int24\""), kDepths);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().kind, Kind::UnknownVariant);
    EXPECT_EQ(unknown.error().name, "int24");
    EXPECT_EQ(unknown.error().variants, (std::vector<std::string>{"Int16", "Int24", "Float32"}));
    EXPECT_EQ(read_unit_enum(P("\"B\""), one).error().message(), "unknown variant `B`, expected `A`");
    EXPECT_EQ(read_unit_enum(P("\"B\""), none).error().message(),
              "unknown variant `B`, there are no variants");
    // A long name is repeated cut, as every value a message repeats.
    EXPECT_EQ(read_unit_enum(Value(std::string(100000, 'x')), one).error().message(),
              "unknown variant `" + std::string(128, 'x') + "\u2026" + std::string(127, 'x') +
                  "`, expected `A`");

    // Inside a map key the failure is placed in the key's own text.
    auto negative = read_u64_key("-1");
    ASSERT_FALSE(negative.ok());
    EXPECT_EQ(negative.error().kind, Kind::InvalidValue);
    // These are the parts the message is built from: "invalid value: integer `-1`, expected u64",
    // followed by the line and column.
    EXPECT_EQ(negative.error().found, "integer `-1`");
    EXPECT_EQ(negative.error().expected, "u64");
    EXPECT_EQ(negative.error().line, 1u);
    EXPECT_EQ(negative.error().column, 2u);
    auto syntax = read_u64_key("007");
    ASSERT_FALSE(syntax.ok());
    EXPECT_EQ(syntax.error().kind, Kind::KeySyntax);
    // For a syntax fault, `found` holds the words of the fault instead of a description of a
    // value.
    EXPECT_EQ(syntax.error().found, "invalid number");
    EXPECT_EQ(read_u64_key("7a").error().kind, Kind::KeyNotANumber);
    EXPECT_EQ(read_u64_key("7a").error().line, 0u);

    // Equality looks at the data as well as the kind, so 257 in place of 256 makes two otherwise
    // equal errors differ.
    EXPECT_EQ(read_u8(P("256")).error(), ReadError::invalid_value(P("256"), "u8"));
    EXPECT_NE(read_u8(P("256")).error(), ReadError::invalid_value(P("257"), "u8"));
}

struct Rec {
    std::uint32_t a = 0;
    std::string b = "dflt";
    std::optional<double> c;
};

// M is a pointer to a member of Rec. As a template argument it needs no capture, so the lambda
// stored in `at` can reach the member without carrying any state. The cast is unchecked: the
// pointer passed in must point at a Rec.
template <auto M>
constexpr model::records::Row<M> rec_field(std::string_view name, void (*write)(PrettyWriter&, const void*),
                                           bool has_default, bool optional) {
    FieldSpec f;
    f.name = name;
    f.at = [](void* r) -> void* { return &(static_cast<Rec*>(r)->*M); };
    f.write = write;
    // The flags are not interchangeable. In a list that ends early a field with a default may be
    // left out, but an optional one may not.
    f.has_default = has_default;
    f.optional = optional;
    return {f};
}

// Row order matters: a list is read by position as a, b, c, and the fields are expected in that
// order when written.
constexpr model::records::Table kRecTable{
    rec_field<&Rec::a>(
        "a", [](PrettyWriter& w, const void* r) { w.u64(static_cast<const Rec*>(r)->a); }, false, false),
    rec_field<&Rec::b>(
        "b", [](PrettyWriter& w, const void* r) { w.string(static_cast<const Rec*>(r)->b); }, true, false),
    rec_field<&Rec::c>(
        "c",
        [](PrettyWriter& w, const void* r) {
            const auto& c = static_cast<const Rec*>(r)->c;
            // An empty `c` is written as null.
            c ? w.f64(*c) : w.null();
        },
        false, true),
};
const Fields<Rec> kRecFields = kRecTable;

// Each field's value, read into the record.
ReadStatus read_rec_field(const FieldSpec& f, Rec& r, const Value& v) {
    // Moves a value that was read into its field, or passes the reader's error on and leaves the
    // field as it was.
    auto status = [](auto&& x, auto& into) -> ReadStatus {
        if (!x)
            return err(std::move(x).error());
        into = std::move(*x);
        return {};
    };
    if (f.name == "a")
        return status(read_u32(v), r.a);
    if (f.name == "b")
        return status(read_string(v), r.b);
    // Reached for any name but `a` and `b`, so a new row in the table needs its own branch above
    // this line.
    return status(read_optional<double>(v, read_f64), r.c);
}

TEST(JsonRead, Records) {
    auto read = [](std::string_view t) {
        return read_record<Rec>(P(t), "Rec", kRecFields, Rec{}, read_rec_field);
    };
    // The unknown key `zzz` is skipped whatever it holds, `b` keeps the initial value from Rec,
    // and the integer 2 reads as 2.0.
    auto ok = read(R"({"a": 3, "zzz": {"x": [1]}, "c": 2})");
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(ok->a, 3u);
    EXPECT_EQ(ok->b, "dflt");
    EXPECT_EQ(ok->c, 2.0);
    EXPECT_EQ(read(R"({"b": "x"})").error().message(), "missing field `a`");
    // Both bad: the key that sorts first by bytes is reported.
    EXPECT_EQ(read(R"({"b": 1, "a": -1})").error().message(), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(read(R"("abc")").error().message(), "invalid type: string \"abc\", expected struct Rec");
    // `b` has a default, so the first key that cannot be left out is `c`, at position 2.
    EXPECT_EQ(read("[1]").error().message(), "invalid length 2, expected struct Rec with 3 elements");
    EXPECT_EQ(read("[1, \"x\", null, 4]").error().message(),
              "invalid length 4, expected fewer elements in array");
    // null counts as an element for `c`, so this list is complete where `[1]` was not.
    EXPECT_TRUE(read("[1, \"x\", null]").ok());

    // Writes the record read first: `b` appears although the input left it out, and `zzz` is gone.
    PrettyWriter w;
    write_record<Rec>(w, *ok, kRecFields);
    EXPECT_EQ(w.text(), "{\n  \"a\": 3,\n  \"b\": \"dflt\",\n  \"c\": 2.0\n}");
}

} // namespace
} // namespace velmora::json
