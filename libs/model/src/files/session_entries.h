#pragma once

// The session record's top-level keys as a reader that takes the document one
// value at a time sees them: each key's reading straight from the text
// (json_pull.h), and what a missing optional key leaves.

#include "json/json_read.h"
#include <velmora/model/session.h>

#include <cstdint>
#include <span>

namespace velmora::model {

// In declaration order; the session record starts from Session{}. Each
// entry's functions take the value where it lies in the session
// (json::FieldSpec::in).
json::Fields<Session> session_entries();

} // namespace velmora::model
