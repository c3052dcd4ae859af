/*
 * Copies each character that decodes and writes one U+FFFD for each failed decode.
 */
#include "lossy_text.h"

#include "velmora/model/text.h"

namespace velmora::hosts {

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        if (model::text::next_char(bytes, i))
            out.append(bytes.substr(start, i - start));
        else {
            out += "\xEF\xBF\xBD";
            // A failed decode may not advance `i`; stepping one byte keeps the loop finite.
            if (i == start)
                ++i;
        }
    }
    return out;
}

} // namespace velmora::hosts
