#pragma once

// What a hosted insert plays without automation. A slot that holds a state
// stores only the values set after it, so the rest are read from an instance
// made from the slot: its state loaded, then the stored values over it.

#include <velmora/model/mixer.h>

#include <map>
#include <optional>
#include <string>

namespace velmora::mix {

// Every parameter of the insert's plug-in by id, in the units its stored
// values and automation lanes hold, as an instance holds them once given the
// slot's state; a value stored in the slot stands in place of the
// instance's. None for a built-in, which takes no state, and when no
// instance of the plug-in can be made. The instance lives for this call.
std::optional<std::map<std::string, float>> hosted_param_values(const model::Insert& insert);

} // namespace velmora::mix
