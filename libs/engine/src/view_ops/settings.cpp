#include <velmora/engine/view_state.h>
#include <velmora/model/text.h>

namespace velmora::engine::settings {
namespace {

bool begins_with(const std::string& member, std::string_view prefix) {
    return std::string_view(member).substr(0, prefix.size()) == prefix;
}

} // namespace

// The set is ordered byte-wise, so the members that begin with a prefix form
// one run that starts where the prefix itself would sort.

std::optional<std::string> get(const std::set<std::string>& flags, std::string_view key) {
    const std::string prefix = std::string(key) + "=";
    auto it = flags.lower_bound(prefix);
    if (it == flags.end() || !begins_with(*it, prefix))
        return std::nullopt;
    return it->substr(prefix.size());
}

void remove_key(std::set<std::string>& flags, std::string_view prefix) {
    auto first = flags.lower_bound(std::string(prefix));
    auto last = first;
    while (last != flags.end() && begins_with(*last, prefix))
        ++last;
    flags.erase(first, last);
}

void set(std::set<std::string>& flags, std::string_view key, std::optional<std::string_view> value) {
    const std::string prefix = std::string(key) + "=";
    remove_key(flags, prefix);
    if (!value)
        return;
    std::string text(model::text::trim_unicode_space(*value));
    model::text::truncate_chars(text, kValueMaxChars);
    if (!text.empty())
        flags.insert(prefix + text);
}

} // namespace velmora::engine::settings
