#pragma once

// The session record's top-level keys as a reader that takes the document one
// value at a time sees them: each key's reading of a whole value, and for the
// lists, a reading element by element that ends as the whole value's would.

#include <velmora/model/json_read.h>
#include <velmora/model/session.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora::model {

// One list being read: its elements in order, then the list put in place.
class ListReading {
public:
    virtual ~ListReading() = default;
    virtual json::ReadStatus add(const json::Value& element) = 0;
    virtual void store(Session& s) && = 0;
};

struct SessionEntry {
    std::string_view name;
    bool has_default = false;
    bool optional = false;
    // Any string reads (a plain string key).
    bool any_string = false;
    // Reads a whole value into the session, as the session record does.
    std::function<json::ReadStatus(Session&, const json::Value&)> read;
    // A list's reading element by element; null for the keys read whole.
    std::function<std::unique_ptr<ListReading>()> list;
};

// In declaration order; the session record starts from Session{}.
const std::vector<SessionEntry>& session_entries();

} // namespace velmora::model
