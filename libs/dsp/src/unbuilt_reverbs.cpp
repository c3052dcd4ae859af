// Placeholder makers: this family is not built yet, so the factory answers none
// for its ids. Delete this file in the commit that brings the family.

#include "builtin_makers.h"

namespace velmora::dsp::makers {

std::unique_ptr<Plugin> room_reverb() {
    return nullptr;
}
std::unique_ptr<Plugin> plate_reverb() {
    return nullptr;
}

} // namespace velmora::dsp::makers
