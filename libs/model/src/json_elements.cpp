/*
 * Hands the elements of a top-level array to a callback one at a time, after a first pass has
 * checked the whole text, so a malformed text reaches the callback with no element at all.
 */
#include <velmora/model/json_elements.h>

#include "json_pieces.h"

namespace velmora::json {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 16;

} // namespace

Result<bool, ParseError> for_each_element(std::string_view text, const std::function<void(Value)>& element) {
    TextSource source(text);
    {
        PieceParser check(source, 0, kPiece, false);
        if (!check.value(nullptr, kRecursionLimit) || !check.end())
            return err(check.error());
    }
    PieceParser p(source, 0, kPiece, false);
    // Well-formed text that is not an array gives false, not an error.
    if (p.peek() != '[')
        return false;
    const bool read = p.array(kRecursionLimit, [&](int depth) {
        Value v;
        if (!p.value(&v, depth))
            return false;
        element(std::move(v));
        return true;
    });
    if (!read)
        return err(p.error());
    return true;
}

} // namespace velmora::json
