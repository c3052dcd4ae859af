#pragma once

// The session record's top-level keys as a reader that takes the document one
// value at a time sees them: each key's reading straight from the text
// (json_pull.h), and what a missing optional key leaves.

#include "json_read.h"
#include <velmora/model/session.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace velmora::model {

struct SessionEntry {
    std::string_view name;
    bool has_default = false;
    bool optional = false;
    // Makes an optional value absent; unset where the value is none.
    std::function<void(Session&)> absent;
    // Reads the value that comes next in the text into the session.
    std::function<json::Pulled(json::Puller&, int depth, Session*)> pull;
};

// In declaration order; the session record starts from Session{}.
const std::vector<SessionEntry>& session_entries();

} // namespace velmora::model
