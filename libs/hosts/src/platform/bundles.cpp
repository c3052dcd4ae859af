/*
 * Collects paths by extension with a depth-first walk of each root in turn. One result list and
 * one entry budget pass through the whole recursion and on to the next root, so a large early root
 * leaves less for later ones. Folders that cannot be read are skipped without an error.
 */
#include "platform/bundles.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "velmora/model/text.h"

namespace velmora::hosts::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxBundles = 4096;
constexpr std::size_t kEntryBudget = 100000;
constexpr int kMaxDepth = 8;

bool has_extension(const fs::path& p, std::string_view extension) {
    const std::string name = p.filename().string();
    // The last dot of ".." is at index 1, so the leading-dot test below would let it through with
    // an empty extension.
    if (name == "..")
        return false;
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
        --budget;
        const fs::path entry = it->path();
        std::error_code sec;
        // Follows symbolic links, so a linked folder is walked too; a link cycle ends at the depth
        // limit or when the budget runs out.
        const auto status = fs::status(entry, sec);
        if (sec || !fs::exists(status))
            continue;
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
        if (has_extension(root, extension)) {
            if (fs::exists(fs::status(root, ec)) && !ec && out.size() < kMaxBundles)
                out.push_back(root);
            continue;
        }
        walk(root, extension, 0, budget, out);
    }
    // `std::unique` drops only adjacent repeats, which overlapping roots can produce, so the sort
    // must come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.size() > kMaxBundles)
        out.resize(kMaxBundles);
    return out;
}

} // namespace velmora::hosts::platform
