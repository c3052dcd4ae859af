#pragma once

// Media links as session files store them: a plain absolute or relative path
// (with "/" or "\" between names, as written on any platform) or a "file:" URL.
// `linkpath::resolve` turns a link and the path of the file that holds it into
// one local POSIX path, or refuses it. It works on text alone.

#include <velmora/model/result.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine::linkpath {

struct LinkError {
    enum class Kind : std::uint8_t { Remote = 0, Device = 1, NotAFilePath = 2, Invalid = 3 };
    Kind kind = Kind::Invalid;

    // "the path is on another computer", "the path names a device, not a file",
    // "the link is not a file path", "the path is not valid".
    std::string_view display() const;
    friend bool operator==(const LinkError&, const LinkError&) = default;
};

enum class PathKind : std::uint8_t { Relative, Rooted, DriveRelative, Disk, VerbatimDisk, Share };

struct LinkPath {
    PathKind kind = PathKind::Relative;
    char drive = 0;     // for the three drive kinds, as written
    std::string server; // for a share
    std::string share;
    bool verbatim = false; // a share written as \\?\UNC\ .
    std::vector<std::string> components;
};

// Resolves `link` against `base`, the absolute path of the file holding it.
// Windows drive paths cannot name a file here and are "the path is not valid".
Result<std::string, LinkError> resolve(std::string_view link, std::string_view base);

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 (and the superscript
// digits), before the first "." or ":" and ignoring trailing spaces.
bool is_device_name(std::string_view text);

// Appends the bytes read as Windows-1252 (WHATWG form) to `text` as UTF-8.
void decode_cp1252(std::span<const std::uint8_t> bytes, std::string& text);

// Takes a path text apart; the link is parsed with name checks, the base without.
Result<LinkPath, LinkError> parse(std::string_view text, bool check_names);

} // namespace velmora::engine::linkpath
