#pragma once

// Finding plug-in bundles by their extension under the search roots, and the
// library in a bundle, the same way for every plug-in format.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/library.h"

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

// The library file of `bundle`: the bundle itself when it is not a folder; in
// a folder, `inside`/NAME`suffix` (NAME the bundle's name without its
// extension) when that is a regular file, else the first in path order of the
// first 64 regular files in `inside` that `fits` takes (null: any). None when
// the bundle does not exist or holds no such file.
std::optional<std::filesystem::path> find_library(const std::filesystem::path& bundle,
                                                  const std::filesystem::path& inside,
                                                  std::string_view suffix,
                                                  bool (*fits)(const std::filesystem::path&));

// The library `binary` of `bundle` (as find_library gave it) opened, or why
// not: the link that cannot be followed, "no loadable binary", or
// open_library's error.
Result<Library, std::string> open_bundle_library(const std::filesystem::path& bundle,
                                                 const std::optional<std::filesystem::path>& binary);

} // namespace velmora::hosts::modules
