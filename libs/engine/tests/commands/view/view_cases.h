#pragma once

// What the view command tests share: a case's preparation of its session, and
// a command's reply or error text.

#include "fixtures.h"

#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <string>
#include <string_view>

namespace velmora::engine::testing::view_cases {

using Setup = void (*)(Session&);

inline void nothing(Session&) {}

inline std::string run(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r ? json::dump_compact(*r) : r.error().display();
}

} // namespace velmora::engine::testing::view_cases
