#pragma once

// What the setup topic files share: reading back the settings they store.
//
// Numbers kept in the edit state's `values` map are 64-bit floats, and the
// replies that read them back give them as floats ("-6.0", "48000.0"), whole
// or not; a number a reply computes as a whole count stays an integer.

#include "commands/modules.h"

#include <velmora/model/session.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine::cmd::setup {

inline double stored_or(const model::EditState& edit, std::string_view name, double fallback) {
    auto it = edit.values.find(std::string(name));
    return it == edit.values.end() ? fallback : it->second;
}

inline json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

} // namespace velmora::engine::cmd::setup
