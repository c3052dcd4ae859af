// An array read element by element gives the elements json::parse gives the
// same text, in order, and a faulty text gives json::parse's fault before any
// element is handed on.

#include <velmora/model/json_elements.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmora::json {
namespace {

TEST(JsonElements, ElementsInOrderOrTheFaultOfTheWholeText) {
    const std::string deep = std::string(127, '[') + std::string(127, ']');
    const std::string cases[] = {
        R"([1,-2.5,"x",null,true,[],[3,[4]],{"a":{"b":[5]}}])",
        " \t[ 1 ,\r\n 2 ] \n",
        "[]",
        "[" + deep.substr(1, deep.size() - 2) + "]",
        "{\"a\":1}",
        "7",
        // Faults after good elements: none of those is handed on.
        "[1,2,]",
        "[1,2",
        "[1,2] 3",
        "[1,{\"a\" 1}]",
        "[1," + deep + "]",
        "[1,\"\\q\"]",
        "[1,1e400]",
        "",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        const auto whole = parse(text);
        std::vector<Value> handed;
        const auto read = for_each_element(text, [&](Value v) { handed.push_back(std::move(v)); });
        ASSERT_EQ(read.ok(), whole.ok());
        if (!whole.ok()) {
            EXPECT_EQ(read.error(), whole.error());
            EXPECT_TRUE(handed.empty());
            continue;
        }
        EXPECT_EQ(*read, whole->is_array());
        EXPECT_EQ(Value(handed), whole->is_array() ? *whole : Value::array());
    }
}

// The same text in a file, read in pieces, with a document that is no array
// built whole; a file that ends before the length said is a failed read.
TEST(JsonElements, ADocumentInAFileReadsAsTheSameTextHeldWhole) {
    const std::string long_array = "[" + std::string(200000, ' ') + "\"" + std::string(100000, 'x') + "\",2]";
    const std::string cases[] = {
        R"([1,-2.5,"x",null,true,[],[3,[4]],{"a":{"b":[5]}}])",
        " {\"a\":[1,18446744073709551615,-9223372036854775808,1e-400,0.5],\"a\":{\"b\":\"\\u00e9\"}} ",
        "7",
        long_array,
        long_array + ",",
        long_array.substr(0, 150000),
        "[1,2",
        "{\"a\" 1}",
        "",
    };
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = ::fileno(file);
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        const auto whole = parse(text);
        std::vector<Value> handed;
        const auto read =
            for_each_element(FileText{fd, text.size()}, [&](Value v) { handed.push_back(std::move(v)); });
        ASSERT_EQ(read.ok(), whole.ok());
        if (!whole.ok()) {
            EXPECT_EQ(read.error().read_error, 0);
            EXPECT_EQ(read.error().parse, whole.error());
            EXPECT_TRUE(handed.empty());
            continue;
        }
        EXPECT_EQ(read->has_value(), !whole->is_array());
        if (whole->is_array())
            EXPECT_EQ(Value(handed), *whole);
        else
            EXPECT_EQ(dump_compact(**read), dump_compact(*whole));
    }
    const auto short_file = for_each_element(FileText{fd, 1u << 20}, [](Value) {});
    ASSERT_FALSE(short_file.ok());
    EXPECT_EQ(short_file.error().read_error, EIO);
    std::fclose(file);
}

} // namespace
} // namespace velmora::json
