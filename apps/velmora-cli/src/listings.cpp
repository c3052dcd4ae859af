// commands, describe and plugins: looking at what the program can do.

#include "commands.h"

#include <velmora/dsp/catalogue.h>

#include <fmt/format.h>

namespace velmora::cli {

std::string pad(std::string_view text, std::size_t width) {
    std::size_t chars = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++chars;
    std::string out(text);
    if (chars < width)
        out.append(width - chars, ' ');
    return out;
}

Outcome list_plugins(std::ostream& out) {
    for (const auto& info : dsp::builtin_catalogue()) {
        out << pad(info.id, 20) << ' ' << pad(info.name, 22) << ' ' << dsp::category_name(info.category)
            << (info.instrument ? " (instrument)" : "") << '\n';
    }
    return {};
}

} // namespace velmora::cli
