#pragma once

// The session as a tab-separated text: header counts, the files, every track
// with the clips of its active playlist, and the memory locations. Lines end
// in a line feed; nothing is quoted or escaped.

#include <velmora/engine/engine.h>

#include <string>

namespace velmora::engine::inspect {

std::string session_text_report(const Engine& engine);

} // namespace velmora::engine::inspect
