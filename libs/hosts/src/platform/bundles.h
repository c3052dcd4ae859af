#pragma once

// Finding plug-in bundles by their extension under the search roots, the same
// way for every plug-in format.

#include <filesystem>
#include <string_view>
#include <vector>

namespace velmora::hosts::platform {

// Every path ending in ".{extension}" (any letter case) under the roots, or a
// root that is such a path itself, sorted and without repeats. A found bundle
// is not searched further. Bounded: at most 4096 bundles, 100000 folder
// entries read and 8 folder levels below a root.
std::vector<std::filesystem::path> find_bundles(const std::vector<std::filesystem::path>& roots,
                                                std::string_view extension);

} // namespace velmora::hosts::platform
