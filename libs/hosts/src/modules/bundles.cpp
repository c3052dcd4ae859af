/*
 * Searches folders for plug-in bundles by file extension, picks the library file in a bundle and
 * opens it. The path a search finds goes to find_library, and its result goes with the bundle to
 * open_bundle_library. A link that cannot be followed stays in the search result, gets no library,
 * and has its reason worked out by broken_link when opening is tried. Nothing is kept between
 * calls, and one search shares its limits on entries and bundles among its roots.
 */
#include "modules/bundles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "velmora/model/text.h"

namespace velmora::hosts::modules {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxBundles = 4096;
constexpr std::size_t kEntryBudget = 100000;
constexpr int kMaxDepth = 8;

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(p, ec));
}

bool has_extension(const fs::path& p, std::string_view extension) {
    const std::string name = p.filename().string();
    if (name == "..")
        return false;
    // The last dot decides: "a.b.clap" has the extension "clap", while ".clap" has none.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    return model::text::ascii_iequal(std::string_view(name).substr(dot + 1), extension);
}

void walk(const fs::path& folder, std::string_view extension, int depth, std::size_t& budget,
          std::vector<fs::path>& out) {
    if (depth > kMaxDepth || out.size() >= kMaxBundles)
        return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec || budget == 0 || out.size() >= kMaxBundles)
            return;
        // The budget is a reference, so what one folder spends is gone for its siblings and for
        // later roots.
        --budget;
        const fs::path entry = it->path();
        std::error_code sec;
        // Follows links, so a linked folder is walked like a real one; the depth limit and the
        // budget end a cycle of links.
        const auto status = fs::status(entry, sec);
        if (sec || !fs::exists(status)) {
            if (has_extension(entry, extension) && broken_link(entry))
                out.push_back(entry);
            continue;
        }
        if (has_extension(entry, extension))
            out.push_back(entry);
        else if (fs::is_directory(status))
            walk(entry, extension, depth + 1, budget, out);
    }
}

} // namespace

std::vector<fs::path> find_bundles(const std::vector<fs::path>& roots, std::string_view extension) {
    std::vector<fs::path> out;
    std::size_t budget = kEntryBudget;
    for (const fs::path& root : roots) {
        if (root.empty())
            continue;
        std::error_code ec;
        // A root named like a bundle is not walked, even when it is missing.
        if (has_extension(root, extension)) {
            const bool found = (fs::exists(fs::status(root, ec)) && !ec) || broken_link(root);
            if (found && out.size() < kMaxBundles)
                out.push_back(root);
            continue;
        }
        walk(root, extension, 0, budget, out);
    }
    // Overlapping roots can give a path twice, and unique drops only neighbours, so the sort must
    // come first. Paths are compared as spelled: one bundle reached by two paths stays twice.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.size() > kMaxBundles)
        out.resize(kMaxBundles);
    return out;
}

std::optional<std::string> broken_link(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec)
        return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return std::nullopt;
    // Kept at once, since later calls may change errno.
    const int error = errno;
    if (error == ELOOP)
        return std::string("the link loops");
    if (error == ENOENT || error == ENOTDIR)
        return std::string("the link leads nowhere");
    // Lowers the first letter to fit mid-sentence: "Permission denied" ends up as "the link cannot
    // be followed: permission denied".
    std::string why = std::strerror(error);
    if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z')
        why[0] = static_cast<char>(why[0] - 'A' + 'a');
    return "the link cannot be followed: " + why;
}

std::optional<fs::path> find_library(const fs::path& bundle, const fs::path& inside, std::string_view suffix,
                                     bool (*fits)(const fs::path&)) {
    std::error_code ec;
    const auto status = fs::status(bundle, ec);
    if (ec || !fs::exists(status))
        return std::nullopt;
    // Neither a bundle that is itself a file nor the file named after the bundle is put to `fits`.
    if (!fs::is_directory(status))
        return bundle;
    const std::string name = bundle.filename().string();
    std::string stem = name;
    if (name != "..")
        if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0)
            stem = name.substr(0, dot);
    const fs::path folder = bundle / inside;
    // With the suffix ".so", "Synth.clap" gives "Synth.so".
    if (const fs::path named = folder / stem.append(suffix); is_file(named))
        return named;
    std::vector<fs::path> files;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    for (; it != fs::directory_iterator() && files.size() < 64; it.increment(ec)) {
        if (ec)
            break;
        const fs::path entry = it->path();
        if (is_file(entry) && (!fits || fits(entry)))
            files.push_back(entry);
    }
    if (files.empty())
        return std::nullopt;
    // Folder order is unspecified; taking the smallest path makes the choice repeatable while
    // fewer than 64 files qualify.
    return *std::min_element(files.begin(), files.end());
}

Result<Library, std::string> open_bundle_library(const fs::path& bundle,
                                                 const std::optional<fs::path>& binary) {
    // find_library gives none for a broken link as for an empty folder; asking again here tells
    // them apart.
    if (!binary)
        return err(broken_link(bundle).value_or("no loadable binary"));
    return open_library(binary->native());
}

} // namespace velmora::hosts::modules
