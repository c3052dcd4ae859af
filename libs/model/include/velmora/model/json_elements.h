#pragma once

// An array document read one element at a time, so that a long array of
// small values never stands in memory as one value: the whole text is checked
// first, then each element is built only when its turn comes.

#include <velmora/model/json_text.h>
#include <velmora/model/result.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora::json {

// Checks `text` as json::parse does (a fault has the kind and place that
// json::parse gives it) and hands nothing on when it finds one. Otherwise,
// when the document is an array, each of its elements in order goes to
// `element` and the answer is true; any other document is left to the
// caller, untouched, and the answer is false.
Result<bool, ParseError> for_each_element(std::string_view text, const std::function<void(Value)>& element);

// A document held in the first `length` bytes of the open file `fd`, read
// in pieces from its start, so that its text is never held whole.
struct FileText {
    int fd = -1;
    std::uint64_t length = 0;
};

// Why a document in a file was not read: a fault of its text, or a failed
// read of the file (`read_error`, errno; then `parse` means nothing).
struct FileTextError {
    ParseError parse;
    int read_error = 0;
};

// The same for a document in a file, which is checked and read as the same
// bytes held whole would be: an array's elements go to `element` and the
// answer is none; any other document is built whole and is the answer.
Result<std::optional<Value>, FileTextError> for_each_element(FileText file,
                                                             const std::function<void(Value)>& element);

} // namespace velmora::json
