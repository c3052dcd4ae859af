#pragma once

// The session file's records as the clip-group file and the tests reach
// them: a clip read from the text, the settling of a session read, and
// every field of every record, for tests that cover each one.

#include <velmora/model/session_file.h>

#include "json_read.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::model {

// What loading does to a session once it is read (Session::from_json reads
// the text itself): its ids judged, then its values repaired. The tests'
// reader of parsed values (libs/model/tests) settles what it reads so.
Result<Session, LoadError> settle_session(Session s);

// A clip read straight from the text by the session's field table, with the
// reader's rules (the clip-group file reads its clips so).
json::Pulled pull_clip(json::Puller& u, int depth, Clip* out);

// For tests that cover every field: the names of a clip's fields, and every
// clip that differs from `from` in one field (where that field holds records,
// in one field of those), given with the name of the clip's field.
std::vector<std::string_view> clip_field_names();
void each_clip_variation(const Clip& from,
                         const std::function<void(std::string_view field, const Clip&)>& each);

// The same for the session file: each field of every record it holds, named
// "Record.field", and every session that differs from `from` in one field
// alone (a list, map or slot given one more plain element, then each field
// of that element varied), given with the fields it lies in, outermost first
// ("Session.tracks", "Track.mixer", "Mixer.mute").
std::vector<std::string> session_field_names();
void each_session_variation(
    const Session& from,
    const std::function<void(std::span<const std::string> fields, const Session&)>& each);

} // namespace velmora::model
