/*
 * Brings paths into the forms that the session code stores and compares. The work is done on the
 * text of the paths, with relative ones completed from a folder, and symbolic links are not
 * resolved.
 */
#include "session_io/paths.h"

#include <velmora/model/text.h>

namespace velmora::engine::io {

fs::path absolute_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path out = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
    if (ec)
        out = folder;
    out = out.lexically_normal();
    // Normalizing keeps a trailing slash as an empty last name: "/a/b/" becomes "/a/b" here, while
    // the root stays whole.
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path())
        out = out.parent_path();
    return out;
}

fs::path locate_media(const model::Session& session, const fs::path& stored) {
    if (stored.is_relative() && session.origin_folder)
        return (*session.origin_folder / stored).lexically_normal();
    std::error_code ec;
    fs::path out = fs::absolute(stored, ec);
    return (ec ? stored : out).lexically_normal();
}

std::optional<std::string> remainder_below(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f) {
        if (f->empty())
            continue;
        // Whole components are compared, so "/a/bc" is not below "/a/b".
        if (p == path.end() || *p != *f)
            return std::nullopt;
        ++p;
    }
    std::string rest;
    for (; p != path.end(); ++p) {
        if (p->empty())
            continue;
        if (!rest.empty())
            rest += '/';
        rest += p->string();
    }
    if (rest.empty() || !model::text::valid_utf8(rest))
        return std::nullopt;
    return rest;
}

} // namespace velmora::engine::io
