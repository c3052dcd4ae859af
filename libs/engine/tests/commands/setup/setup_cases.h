#pragma once

// What the tests of the setup dialogs share: a table of cases, each on a fresh
// session, and the preparation that changes nothing.

#include "command_table.h"

#include <velmora/model/session.h>

#include <initializer_list>

namespace velmora::engine::testing::setup_cases {

inline void nothing(Session&) {}

// Each case runs on a fresh engine. A success advances the revision once and
// is journaled (the undoable rows push an undo step); a refusal leaves the
// session, the dirty flag and the journal as they were.
inline void run_cases(std::initializer_list<CommandCase> cases) {
    testing::run_cases([] { return Session{}; }, {}, cases, Success::journaled);
}

} // namespace velmora::engine::testing::setup_cases
