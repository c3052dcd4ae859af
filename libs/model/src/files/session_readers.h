#pragma once

// The session file's records as the clip-group file and the tests reach
// them: a clip read from the text and the settling of a session read.

#include <velmora/model/session_file.h>

#include "json/json_read.h"

namespace velmora::model {

// What loading does to a session once it is read (Session::from_json reads
// the text itself): its ids judged, then its values repaired. The tests'
// reader of parsed values (libs/model/tests) settles what it reads so.
Result<Session, LoadError> settle_session(Session s);

// A clip read straight from the text by the session's field table, with the
// reader's rules (the clip-group file reads its clips so).
json::Pulled pull_clip(json::Puller& in, int depth, Clip* out);

} // namespace velmora::model
