#pragma once

// The session record's top-level keys as a reader that takes the document one
// value at a time sees them: each key's reading of a whole value, and its
// reading straight from the text (json_pull.h).

#include <velmora/model/json_read.h>
#include <velmora/model/session.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace velmora::model {

// Where a session that is only checked tells the ids of its records, as it
// meets them: each track's once its fields have been read, and before it the
// start, length and id of each clip of each of its playlists; a key given
// again in a record starts that record's list again; and the id of each
// automatic name.
class IdSink {
public:
    enum class Kind : std::uint8_t { Source, Video, Bus, Marker, Group };
    virtual ~IdSink() = default;
    virtual void track_begin() = 0;
    virtual void playlists_given() = 0;
    virtual void playlist_begin() = 0;
    virtual void clips_given() = 0;
    virtual void clip(Id id, Samples start, Samples length) = 0;
    virtual void track_end(Id id) = 0;
    virtual void record(Kind kind, Id id) = 0;
    virtual void auto_name(Id id) = 0;
};

struct SessionEntry {
    std::string_view name;
    bool has_default = false;
    bool optional = false;
    // Reads a whole value into the session, as the session record does.
    std::function<json::ReadStatus(Session&, const json::Value&)> read;
    // Reads the value that comes next in the text into the session, or only
    // checks it (the session null).
    std::function<json::Pulled(json::Puller&, int depth, Session*)> pull;
};

// In declaration order; the session record starts from Session{}.
const std::vector<SessionEntry>& session_entries();

} // namespace velmora::model
