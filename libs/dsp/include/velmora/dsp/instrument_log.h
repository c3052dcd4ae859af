#pragma once

// Where the built-in instruments send their warnings (a full event queue).
// They are raised on the caller's thread while notes are queued, never inside
// process. Until the program installs its own sink they are written to
// standard error as "warning: " and the message.

#include <string_view>

namespace velmora::dsp {

using WarnSink = void (*)(std::string_view target, std::string_view message);

// Null puts the standard-error sink back.
void set_instrument_warn_sink(WarnSink sink);

} // namespace velmora::dsp
