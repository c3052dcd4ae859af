// An array read element by element gives the elements json::parse gives the
// same text, in order, and a faulty text gives json::parse's fault before any
// element is handed on.

#include <velmora/model/json_elements.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

} // namespace
} // namespace velmora::json
