/*
 * Turns session text into usable file names and bounds how long an offline render may be.
 * safe_file_name decodes the text character by character, replaces what it will not keep with
 * underscores, then trims and shortens the result. The length helpers derive a frame count from a
 * shared sample budget and refuse lengths past a given limit.
 */
#include <velmora/engine/render_limits.h>

#include <velmora/model/text.h>

#include <fmt/format.h>

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace velmora::engine::render {
namespace {

// Letters and digits of every script. The C.UTF-8 locale carries the Unicode
// classes; it is opened once and never freed.
bool unicode_alnum(char32_t c) {
    // A function-local static is initialised once even when threads race to the first call.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr))
        return ::iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
    // Without the locale: everything past Latin-1 punctuation that is not a
    // space, a general punctuation mark or a private or special character.
    return c >= 0xC0 && c != 0xD7 && c != 0xF7 && !(c >= 0x2000 && c <= 0x2BFF) &&
           !(c >= 0xE000 && c <= 0xF8FF) && !(c >= 0xFFF0 && c <= 0xFFFF) && c != 0x3000;
}

} // namespace

std::string safe_file_name(std::string_view text) {
    std::string mapped;
    mapped.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        auto c = model::text::next_char(text, i);
        if (!c) {
            mapped += '_';
            // A failed decode may leave i where it was; stepping one byte on keeps the loop from
            // hanging.
            if (i == at)
                ++i;
            continue;
        }
        const bool ascii_keep = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                                (*c >= '0' && *c <= '9') || *c == ' ' || *c == '-' || *c == '.' || *c == '_';
        // 170 is U+00AA, the first letter above ASCII, so the locale is not asked about lower code
        // points.
        if (ascii_keep || (*c >= 170 && unicode_alnum(*c)))
            model::text::append_utf8(mapped, *c);
        else
            mapped += '_';
    }
    std::string_view trimmed = model::text::trim_unicode_space(mapped);
    // Leading dots would hide the file or form "..": "../a" is mapped to ".._a" and ends as "_a".
    while (!trimmed.empty() && trimmed.front() == '.')
        trimmed.remove_prefix(1);
    if (trimmed.empty())
        return "untitled";
    std::string out(trimmed);
    // The cut counts characters, not bytes, so the name may be longer than 100 bytes.
    model::text::truncate_chars(out, 100);
    return out;
}

std::int64_t frame_limit(std::uint32_t channels) {
    // Stereo gets half the frames of mono, and zero channels count as one.
    return kOfflineSampleLimit / std::max<std::int64_t>(channels, 1);
}

Result<void, EngineError> check_render_length(const model::Session& session, std::string_view command_id,
                                              std::string_view name, std::string_view verb, double length,
                                              double limit) {
    // A negative limit means no limit, and a length equal to the limit passes.
    if (limit < 0.0 || limit >= length)
        return {};
    const double seconds = limit / std::max<double>(session.sample_rate, 1.0);
    return err(EngineError::bad_params_msg(
        command_id, fmt::format("`{}` is too long to {} (at most {:.0f} s)", name, verb, seconds)));
}

} // namespace velmora::engine::render
