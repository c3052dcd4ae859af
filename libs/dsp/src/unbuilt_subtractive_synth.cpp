// Placeholder makers: this family is not built yet, so the factory answers none
// for its ids. Delete this file in the commit that brings the family.

#include "builtin_makers.h"

namespace velmora::dsp::makers {

std::unique_ptr<Plugin> subtractive_synth() {
    return nullptr;
}

} // namespace velmora::dsp::makers
