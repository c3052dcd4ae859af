#pragma once

// The notice of a medium that ends before the length it declares.

#include <velmora/engine/engine.h>

#include <string_view>

namespace velmora::engine::io {

// Keeps the notice "media cut short: {}" (`text` names the medium and says how
// it ends) and shows it on the console as a warning.
void notice_cut_short(Engine& engine, std::string_view text);

} // namespace velmora::engine::io
