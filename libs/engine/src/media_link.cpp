/*
 * Turns a link, either a plain path or a "file:" URL, into a local path, starting from the path of
 * a base file. resolve decodes the URL and refuses other schemes; parse then sorts the link, and a
 * base that is valid UTF-8, into a kind, a drive or server and share, and a list of components.
 * The two are merged by the link's kind, "." and ".." are folded, and the rest is joined with "/".
 * Device names, foreign shares and drive letters end as errors. The work is done on text alone, so
 * a result need not exist on disk.
 */
#include <velmora/engine/media_link.h>
#include <velmora/model/text.h>

#include <filesystem>
#include <optional>

namespace velmora::engine::linkpath {

namespace {

using Kind = LinkError::Kind;

Err<LinkError> fail(Kind kind) {
    return err(LinkError{kind});
}

bool is_sep(char c) {
    return c == '/' || c == '\\';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Folds ASCII letters alone and ignores the locale. Bytes of multi-byte UTF-8 characters pass
// unchanged, so iequals treats accented capitals and small letters as different.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Control characters and the look-alikes of "/" and "\" make a link invalid.
bool has_bad_char(std::string_view s) {
    // The loop has no step of its own: next_char has to move i forward, also when it returns no
    // character.
    for (std::size_t i = 0; i < s.size();) {
        auto cp = model::text::next_char(s, i);
        // Bytes that do not decode are passed over, so broken UTF-8 alone does not make a link
        // invalid.
        if (!cp)
            continue;
        const std::uint32_t c = *cp;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2215 || c == 0x29F5 || c == 0xFF0F || c == 0xFF3C)
            return true;
    }
    return false;
}

int hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and is not decoded again. A "%" without two
// hex digits after it stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        // Neighbouring escapes are gathered before they are judged, because one character may span
        // several. "%C3%A9" is valid UTF-8 and is kept as its two bytes; "%E9" alone is not, so it
        // is read as Windows-1252 and gives the same letter. One bad byte sends the whole run down
        // the second way.
        std::vector<std::uint8_t> run;
        while (i + 2 < s.size() && s[i] == '%' && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            run.push_back(static_cast<std::uint8_t>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 3;
        }
        if (!run.empty()) {
            const std::string_view text(reinterpret_cast<const char*>(run.data()), run.size());
            if (model::text::valid_utf8(text))
                out += text;
            else
                decode_cp1252(run, out);
            continue;
        }
        out.push_back(s[i++]);
    }
    return out;
}

// The path text of a "file:" URL (the text after the scheme).
Result<std::string, LinkError> url_path(std::string_view rest) {
    // The query and fragment are cut before decoding, so an escaped "%23" can still put a "#" into
    // a file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string text = percent_decode(rest);
    // The check in resolve saw the escapes, not what they stand for; "%0A" turns into a control
    // character just here.
    if (text.empty() || has_bad_char(text))
        return fail(Kind::Invalid);
    std::string path = text;
    if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) {
        // Finds the host between the two leading separators and the next one. "///music/a.wav" has
        // an empty host and becomes "/music/a.wav"; "//localhost/a.wav" becomes "/a.wav";
        // "//c|/a.wav" becomes "c:/a.wav". With four slashes, "//server/share" is left, which
        // parse later takes as a share.
        std::size_t end = 2;
        while (end < text.size() && !is_sep(text[end]))
            ++end;
        const std::string_view authority = std::string_view(text).substr(2, end - 2);
        if (authority.empty()) {
            path = text.substr(2);
        } else if (iequals(authority, "localhost")) {
            // A host with nothing after it leaves no path to open.
            if (end >= text.size())
                return fail(Kind::Invalid);
            path = text.substr(end);
        } else if (authority.size() == 2 && is_alpha(authority[0]) &&
                   (authority[1] == ':' || authority[1] == '|')) {
            path = std::string{authority[0], ':'} + text.substr(end);
        } else {
            return fail(Kind::Remote);
        }
    }
    // "/c|/Music" and "/C:" name a drive.
    if (path.size() >= 3 && is_sep(path[0]) && is_alpha(path[1]) && (path[2] == ':' || path[2] == '|') &&
        (path.size() == 3 || is_sep(path[3])))
        path = std::string{path[1], ':'} + path.substr(3);
    return path;
}

// Also true for an empty name, so callers rule that out first.
bool only_dots_and_spaces(std::string_view name) {
    return name.find_first_not_of(". ") == std::string_view::npos;
}

// Cuts text into names and appends them to out, which may be partly filled when an error is
// returned. With backslash_only, "/" is no separator but an error, and so are "." and "..", since
// such paths are taken literally. Otherwise empty names vanish, so "a//b" gives "a" and "b", while
// "." and ".." are kept for resolve to fold. check_names is off for the base path, whose names may
// then hold a ":".
Result<void, LinkError> split_components(std::string_view text, bool check_names, bool backslash_only,
                                         std::vector<std::string>& out) {
    std::size_t i = 0;
    // Equality is let in so that text ending in a separator gets a last, empty round; in the
    // backslash form that one empty name is allowed.
    while (i <= text.size()) {
        std::size_t end = i;
        while (end < text.size() && !(backslash_only ? text[end] == '\\' : is_sep(text[end])))
            ++end;
        const std::string_view name = text.substr(i, end - i);
        if (backslash_only) {
            const bool trailing = end >= text.size();
            if (name.empty()) {
                if (!trailing)
                    return fail(Kind::Invalid);
            } else {
                if (name == "." || name == ".." || name.find_first_of("/:") != std::string_view::npos ||
                    only_dots_and_spaces(name))
                    return fail(Kind::Invalid);
                if (check_names && is_device_name(name))
                    return fail(Kind::Device);
                out.emplace_back(name);
            }
        } else if (!name.empty()) {
            if (check_names) {
                if (is_device_name(name))
                    return fail(Kind::Device);
                if (name != "." && name != ".." &&
                    (only_dots_and_spaces(name) || name.find(':') != std::string_view::npos))
                    return fail(Kind::Invalid);
            }
            out.emplace_back(name);
        }
        if (end >= text.size())
            break;
        i = end + 1;
    }
    return {};
}

// Reads server, share and the remaining names. For "srv/music/a/b", s1 is 3, s2 is 9, and "a/b"
// goes on to split_components. A missing server or share is reported as Remote, not Invalid.
Result<void, LinkError> parse_share(std::string_view rest, bool verbatim, bool check_names, LinkPath& out) {
    auto next_sep = [&](std::size_t from) {
        std::size_t i = from;
        while (i < rest.size() && !(verbatim ? rest[i] == '\\' : is_sep(rest[i])))
            ++i;
        return i;
    };
    const std::size_t s1 = next_sep(0);
    out.server = std::string(rest.substr(0, s1));
    // Without the clamp, "srv" alone would start at 4 in a text of 3 characters, and substr would
    // throw.
    const std::size_t share_from = std::min(s1 + 1, rest.size());
    const std::size_t s2 = next_sep(share_from);
    out.share = std::string(rest.substr(share_from, s2 - share_from));
    if (out.server.empty() || out.share.empty())
        return fail(Kind::Remote);
    out.kind = PathKind::Share;
    out.verbatim = verbatim;
    if (s2 >= rest.size())
        return {};
    return split_components(rest.substr(s2 + 1), check_names, verbatim, out.components);
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0)
            out += '/';
        out += parts[i];
    }
    return out;
}

} // namespace

std::string_view LinkError::display() const {
    switch (kind) {
    case Kind::Remote:
        return "the path is on another computer";
    case Kind::Device:
        return "the path names a device, not a file";
    case Kind::NotAFilePath:
        return "the link is not a file path";
    case Kind::Invalid:
        break;
    }
    return "the path is not valid";
}

// Looks just at the part before the first "." or ":" and drops spaces at its end, so "nul .txt"
// and "con:" both count as devices. "COM1" matches, but "COM10" does not, as one digit at most may
// follow.
bool is_device_name(std::string_view text) {
    text = text.substr(0, text.find_first_of(".:"));
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    static constexpr std::string_view kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto name : kNames)
        if (iequals(text, name))
            return true;
    if (text.size() < 4 || !(iequals(text.substr(0, 3), "COM") || iequals(text.substr(0, 3), "LPT")))
        return false;
    const std::string_view digit = text.substr(3);
    if (digit.size() == 1)
        return digit[0] >= '0' && digit[0] <= '9';
    // The superscript digits one, two and three.
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Appends to text rather than replacing it, which percent_decode relies on. Bytes outside
// 0x80..0x9F have the same value as their code point and skip the table.
void decode_cp1252(std::span<const std::uint8_t> bytes, std::string& text) {
    // 0x80..0x9F; the five unassigned bytes stand for the control characters of the same value.
    static constexpr std::uint16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (std::uint8_t b : bytes)
        model::text::append_utf8(text, b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : b);
}

// Tests run from the most special prefix to the plainest, and the order matters: a verbatim or
// device path also begins with two separators and would otherwise be read as a server named "?" or
// ".". Text that fits no prefix is relative and keeps the kind that LinkPath starts with.
Result<LinkPath, LinkError> parse(std::string_view text, bool check_names) {
    LinkPath out;
    if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) {
        // Needs exact backslashes. "\\?\C:\a" gives a drive and "\\?\UNC\srv\share\a" a share; any
        // other head, or one with no backslash after it, is a device.
        if (text.substr(0, 4) == "\\\\?\\") {
            const std::string_view rest = text.substr(4);
            const std::size_t sep = rest.find('\\');
            const std::string_view head = rest.substr(0, sep);
            if (sep != std::string_view::npos && head.size() == 2 && is_alpha(head[0]) && head[1] == ':') {
                out.kind = PathKind::VerbatimDisk;
                out.drive = head[0];
                if (auto r = split_components(rest.substr(sep + 1), check_names, true, out.components); !r)
                    return err(std::move(r).error());
                return out;
            }
            if (sep != std::string_view::npos && iequals(head, "UNC")) {
                if (auto r = parse_share(rest.substr(sep + 1), true, check_names, out); !r)
                    return err(std::move(r).error());
                return out;
            }
            return fail(Kind::Device);
        }
        const std::string_view rest = text.substr(2);
        std::size_t s1 = 0;
        while (s1 < rest.size() && !is_sep(rest[s1]))
            ++s1;
        const std::string_view first = rest.substr(0, s1);
        // The same prefix written with other slashes, or with ".". Just the UNC form leads to a
        // share here, and its names follow the ordinary rules for separators.
        if (first == "?" || first == ".") {
            const std::string_view after = s1 < rest.size() ? rest.substr(s1 + 1) : std::string_view{};
            std::size_t s2 = 0;
            while (s2 < after.size() && !is_sep(after[s2]))
                ++s2;
            if (iequals(after.substr(0, s2), "UNC")) {
                if (auto r = parse_share(s2 < after.size() ? after.substr(s2 + 1) : std::string_view{}, false,
                                         check_names, out);
                    !r)
                    return err(std::move(r).error());
                return out;
            }
            return fail(Kind::Device);
        }
        if (auto r = parse_share(rest, false, check_names, out); !r)
            return err(std::move(r).error());
        return out;
    }
    if (!text.empty() && is_sep(text[0])) {
        // The system's object namespace, \??\ .
        if (text.size() >= 3 && text[1] == '?' && text[2] == '?' && (text.size() == 3 || is_sep(text[3])))
            return fail(Kind::Device);
        out.kind = PathKind::Rooted;
        if (auto r = split_components(text.substr(1), check_names, false, out.components); !r)
            return err(std::move(r).error());
        return out;
    }
    if (text.size() >= 2 && is_alpha(text[0]) && text[1] == ':') {
        out.drive = text[0];
        // "C:\a" starts at the root of the drive, while "C:a" depends on a current folder there.
        // The separator left in front gives an empty name, which split_components drops.
        out.kind = text.size() >= 3 && is_sep(text[2]) ? PathKind::Disk : PathKind::DriveRelative;
        if (auto r = split_components(text.substr(2), check_names, false, out.components); !r)
            return err(std::move(r).error());
        return out;
    }
    if (auto r = split_components(text, check_names, false, out.components); !r)
        return err(std::move(r).error());
    return out;
}

// base must name a file, not a folder: its last component is dropped before the link is added.
// With base "/p/s/x.ses" and link "../a.wav" the merged names are p, s, "..", a.wav, and the
// result is "/p/a.wav".
Result<std::string, LinkError> resolve(std::string_view link, std::string_view base) {
    if (link.empty() || has_bad_char(link))
        return fail(Kind::Invalid);
    std::string path_text;
    if (link.size() >= 5 && iequals(link.substr(0, 5), "file:")) {
        auto p = url_path(link.substr(5));
        if (!p)
            return err(std::move(p).error());
        path_text = std::move(*p);
    } else {
        path_text = std::string(link);
    }

    // Another URL scheme: letters, digits, "+", "-" or "." before a ":" at 2 or later.
    if (const std::size_t colon = path_text.find(':');
        colon != std::string::npos && colon >= 2 && is_alpha(path_text[0])) {
        bool scheme = true;
        for (std::size_t i = 0; i < colon; ++i) {
            const char c = path_text[i];
            if (!(is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
                scheme = false;
        }
        if (scheme)
            return fail(is_device_name(path_text.substr(0, colon)) ? Kind::Device : Kind::NotAFilePath);
    }

    auto parsed = parse(path_text, true);
    if (!parsed)
        return err(std::move(parsed).error());
    LinkPath joined = std::move(*parsed);

    // A base that fails to parse leaves base_path empty. That is fatal for a relative link, while
    // a rooted one can stand without it.
    const bool base_utf8 = model::text::valid_utf8(base);
    std::optional<LinkPath> base_path;
    if (base_utf8)
        if (auto b = parse(base, false))
            base_path = std::move(*b);

    switch (joined.kind) {
    case PathKind::Relative: {
        if (!base_utf8) {
            // A base that is no text: plain path operations on its folder.
            std::filesystem::path out = std::filesystem::path(std::string(base)).parent_path();
            for (const auto& name : joined.components) {
                if (name == ".")
                    continue;
                if (name == "..") {
                    // An empty path or a bare root has no name left to take off, so a further ".."
                    // is an error.
                    if (!out.has_filename() || out == out.root_path())
                        return fail(Kind::Invalid);
                    out = out.parent_path();
                    continue;
                }
                out /= name;
            }
            return out.string();
        }
        if (!base_path)
            return fail(Kind::Invalid);
        LinkPath next = *base_path;
        if (!next.components.empty())
            next.components.pop_back();
        next.components.insert(next.components.end(), joined.components.begin(), joined.components.end());
        joined = std::move(next);
        break;
    }
    // A link such as "C:a" continues from the base's folder just when both are on the same drive;
    // otherwise it keeps its kind.
    case PathKind::DriveRelative:
        if (base_path && (base_path->kind == PathKind::Disk || base_path->kind == PathKind::VerbatimDisk) &&
            lower(base_path->drive) == lower(joined.drive)) {
            LinkPath next = *base_path;
            if (!next.components.empty())
                next.components.pop_back();
            next.components.insert(next.components.end(), joined.components.begin(), joined.components.end());
            joined = std::move(next);
        }
        break;
    // Takes the root of the base and replaces all its names: "/a" against "//srv/music/x" becomes
    // "//srv/music/a".
    case PathKind::Rooted:
        if (base_path && base_path->kind != PathKind::Relative &&
            base_path->kind != PathKind::DriveRelative) {
            LinkPath next = *base_path;
            next.components = std::move(joined.components);
            joined = std::move(next);
        }
        break;
    default:
        break;
    }

    std::vector<std::string> kept;
    const bool has_root = joined.kind != PathKind::Relative && joined.kind != PathKind::DriveRelative;
    for (auto& name : joined.components) {
        if (name == ".")
            continue;
        if (name == "..") {
            // A ".." takes off a real name but never an earlier "..". "../../a" without a root
            // therefore keeps both, while under a root the first one fails.
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
                continue;
            }
            if (has_root)
                return fail(Kind::Invalid);
        }
        kept.push_back(std::move(name));
    }

    switch (joined.kind) {
    case PathKind::Share:
        // A share is accepted only when the base lies on the same one, compared without regard to
        // ASCII case. A link that took its root from the base passes by itself.
        if (!base_path || base_path->kind != PathKind::Share || !iequals(base_path->server, joined.server) ||
            !iequals(base_path->share, joined.share))
            return fail(Kind::Remote);
        return "//" + joined.server + "/" + joined.share + "/" + join(kept, kept.size());
    case PathKind::Relative:
        // An empty string would name nothing, so the folder itself is written as ".".
        return kept.empty() ? std::string(".") : join(kept, kept.size());
    case PathKind::Rooted: {
        // Appended rather than prefixed: g++ 12 at -O3 misreads a literal
        // put in front of a temporary string as overlapping copies.
        std::string rooted = "/";
        rooted += join(kept, kept.size());
        return rooted;
    }
    case PathKind::DriveRelative:
    case PathKind::Disk:
    case PathKind::VerbatimDisk:
        break;
    }
    // A Windows drive names no file on this system.
    return fail(Kind::Invalid);
}

} // namespace velmora::engine::linkpath
