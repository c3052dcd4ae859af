// Placeholder makers: this family is not built yet, so the factory answers none
// for its ids. Delete this file in the commit that brings the family.

#include "builtin_makers.h"

namespace velmora::dsp::makers {

std::unique_ptr<Plugin> gain() {
    return nullptr;
}
std::unique_ptr<Plugin> trim() {
    return nullptr;
}
std::unique_ptr<Plugin> invert() {
    return nullptr;
}
std::unique_ptr<Plugin> dc_offset_removal() {
    return nullptr;
}
std::unique_ptr<Plugin> signal_generator() {
    return nullptr;
}
std::unique_ptr<Plugin> dither() {
    return nullptr;
}

} // namespace velmora::dsp::makers
