// Session files of shapes that once broke the reader's bounds or made its two
// ways of reading disagree: texts echoed into messages, long variant keys,
// lists that take room ahead, maps of many failures, ids given twice and
// refusals found once the tracks are read.

#include <velmora/model/session_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmora::model {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t k = 0; k < n; ++k)
        out += s;
    return out;
}

// A new session's text, which loads, with `key`'s value replaced by `value`.
std::string with_value(std::string_view key, const std::string& value) {
    std::string text = Session::named("s", 48000).to_json();
    const std::string at = fmt::format("\"{}\": ", key);
    const auto from = text.find(at) + at.size();
    const auto to = text.find_first_of(",\n", from);
    return text.replace(from, to - from, value);
}

// What loading the text whole says, and what reading it in pieces says.
std::string whole(std::string_view text) {
    auto r = Session::from_json(text);
    return r.ok() ? r->to_json() : "refused: " + r.error().message();
}
std::string in_pieces(std::string_view text, std::size_t piece, std::uint64_t* read = nullptr) {
    auto r = read_session_text(text, piece, false, read);
    if (r.ok())
        return r->to_json();
    if (r.error().kind != SessionFileError::Kind::Load)
        return "not a refusal of the text";
    return "refused: " + r.error().load.message();
}

// A text from the file echoed into a message has its control characters
// escaped, whichever message echoes it, read whole or in pieces.
TEST(SessionShapes, ControlCharactersOfTheFileAreEscapedInMessages) {
    const std::string prefix = "refused: not a Velmora session: ";
    const std::string depths = ", expected one of `Int16`, `Int24`, `Float32`";
    const struct {
        std::string key, value, message;
    } cases[] = {
        {"bit_depth", R"("In\u001bt\u0007z\u0000q")", "unknown variant `In\\u{1b}t\\u{7}z\\u{0}q`" + depths},
        {"bit_depth", R"({"\u001b]0;title\u0007": null})",
         "unknown variant `\\u{1b}]0;title\\u{7}`" + depths},
        {"bit_depth", "\"a\\n\\t\\r\x7f\xc2\x9b\xc2\xa0\xe2\x82\xac\"",
         "unknown variant `a\\n\\t\\r\\u{7f}\\u{9b}\xc2\xa0\xe2\x82\xac`" + depths},
        {"bit_depth", "\"" + repeat("\\u001b", 300) + "\"",
         "unknown variant `" + repeat("\\u{1b}", 128) + "\u2026" + repeat("\\u{1b}", 127) + "`" + depths},
        {"sample_rate", R"("\u001b[31m\"\\\u0000")",
         "invalid type: string \"\\u{1b}[31m\\\"\\\\\\u{0}\", expected u32"},
        {"frame_rate", R"({"Fps25": "\u0007"})", "invalid type: string \"\\u{7}\", expected unit"},
    };
    for (const auto& c : cases) {
        const std::string text = with_value(c.key, c.value);
        EXPECT_EQ(whole(text), prefix + c.message) << c.value;
        for (std::size_t piece : {1, 5, 4096})
            EXPECT_EQ(in_pieces(text, piece), prefix + c.message) << c.value << " piece " << piece;
    }
    EXPECT_EQ(text::escape_controls(std::string_view("\x1b\x07\0\"", 4)), "\\u{1b}\\u{7}\\u{0}\"");
    EXPECT_EQ(text::escape_controls("\"\\\x01", true), "\\\"\\\\\\u{1}");
}

// A variant given as a map of two keys is refused as a map of several keys,
// however long the keys and however much of them agrees; the same key given
// twice is one key.
TEST(SessionShapes, VariantKeysAreComparedWhole) {
    const std::string head = repeat("a", 128);
    const std::string tail = repeat("z", 127);
    const std::string middle = repeat("m", 4200);
    const std::string one = head + middle + "1" + tail;
    const std::string two = head + middle + "2" + tail;
    const std::string prefix = "refused: not a Velmora session: ";
    const std::string several = prefix + "invalid value: map, expected map with a single key";
    const std::string unknown = prefix + "unknown variant `" + head + "\u2026" + tail +
                                "`, expected one of `Int16`, `Int24`, `Float32`";
    const struct {
        std::string value, want;
    } cases[] = {
        {"{\"" + one + "\": null, \"" + two + "\": null}", several},
        {"{\"" + one + "\": null, \"" + one + "\": null}", unknown},
        {"{\"" + one + "\": null, \"Int16\": null}", several},
        {"{\"Int16\": null, \"" + one + "\": null}", several},
        {"{\"" + one + "\": null, \"" + head + "\": null}", several},
    };
    for (const auto& c : cases) {
        const std::string text = with_value("bit_depth", c.value);
        EXPECT_EQ(whole(text), c.want);
        for (std::size_t piece : {3, 4096})
            EXPECT_EQ(in_pieces(text, piece), c.want) << "piece " << piece;
    }
}

} // namespace
} // namespace velmora::model
