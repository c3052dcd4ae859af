#pragma once

// The text of bytes a plug-in or the file system hands over, whatever they
// hold.

#include <string>
#include <string_view>

namespace velmora::hosts {

// Bytes as text, ill-formed UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace velmora::hosts
