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

bool has_extension(const fs::path& p, std::string_view extension) {
    const std::string name = p.filename().string();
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
        if (has_extension(root, extension)) {
            const bool found = (fs::exists(fs::status(root, ec)) && !ec) || broken_link(root);
            if (found && out.size() < kMaxBundles)
                out.push_back(root);
            continue;
        }
        walk(root, extension, 0, budget, out);
    }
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
    const int error = errno;
    if (error == ELOOP)
        return std::string("the link loops");
    if (error == ENOENT || error == ENOTDIR)
        return std::string("the link leads nowhere");
    std::string why = std::strerror(error);
    if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z')
        why[0] = static_cast<char>(why[0] - 'A' + 'a');
    return "the link cannot be followed: " + why;
}

} // namespace velmora::hosts::modules
