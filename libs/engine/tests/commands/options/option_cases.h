#pragma once

// What the tests of the options, the session's setup, the transport and the
// video commands share: a command's reply or error text, and a table of cases
// that reads back one field of the edit state (or the session's setup).

#include "command_table.h"

#include <velmora/engine/engine.h>
#include <velmora/engine/values.h>
#include <velmora/model/session.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmora::engine::testing::option_cases {

inline std::string run(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r ? json::dump_compact(*r) : r.error().display();
}

// One field of the edit state as the session file writes it.
inline std::string edit_field(const Session& s, const char* field) {
    return json::dump_compact(values::to_value(s.edit)[field]);
}

// An edit field, or "setup": the session's frame rate, bit depth, timecode start and name.
inline std::string probe(const Session& s, std::string_view field) {
    const std::string f(field);
    if (f == "setup")
        return fmt::format("{}/{}/{}/{}", model::frame_rate_info(s.frame_rate).display,
                           json::dump_compact(values::to_value(s.bit_depth)), s.timecode_start, s.name);
    return edit_field(s, f.c_str());
}

// Every case starts on a new session; a success is journaled once.
inline void run_cases(std::initializer_list<CommandCase> cases) {
    testing::run_cases([] { return Session{}; }, probe, cases, Success::journaled);
}

} // namespace velmora::engine::testing::option_cases
