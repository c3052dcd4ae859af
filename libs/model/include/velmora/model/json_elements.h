#pragma once

// An array document read one element at a time, so that a long array of
// small values never stands in memory as one value: the whole text is checked
// first, then each element is built only when its turn comes.

#include <velmora/model/json_text.h>
#include <velmora/model/result.h>

#include <functional>
#include <string_view>

namespace velmora::json {

// Checks `text` as json::parse does (a fault has the kind and place that
// json::parse gives it) and hands nothing on when it finds one. Otherwise,
// when the document is an array, each of its elements in order goes to
// `element` and the answer is true; any other document is left to the
// caller, untouched, and the answer is false.
Result<bool, ParseError> for_each_element(std::string_view text, const std::function<void(Value)>& element);

} // namespace velmora::json
