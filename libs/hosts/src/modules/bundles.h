#pragma once

// Finding plug-in bundles by their extension under the search roots, the same
// way for every plug-in format.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::hosts::modules {

// Every path ending in ".{extension}" (any letter case) under the roots, or a
// root that is such a path itself, sorted and without repeats. A found bundle
// is not searched further. A link so named that loops or leads nowhere is
// found too, for the loader to name it in its error (broken_link). Bounded:
// at most 4096 bundles, 100000 folder entries read and 8 folder levels below
// a root.
std::vector<std::filesystem::path> find_bundles(const std::vector<std::filesystem::path>& roots,
                                                std::string_view extension);

// Why `path`, a link, cannot be followed ("the link loops", "the link leads
// nowhere", ...); none when it is not a link or can be followed.
std::optional<std::string> broken_link(const std::filesystem::path& path);

} // namespace velmora::hosts::modules
