// The range a bounce covers, shared by the bounce commands and the command
// line's --start and --end, so that one bound alone means the same on both.

#include <velmora/engine/render_io.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/value_error.h>

#include <algorithm>

#include <fmt/format.h>

namespace velmora::engine::io {

namespace {

// The session's end as a bounce sees it: an empty session still has one frame.
Samples session_end(const Session& session) {
    return std::max<Samples>(session.end_position(), 1);
}

std::string seconds(const Session& session, Samples at) {
    const double rate = std::max<double>(session.sample_rate, 1.0);
    return model::plain_decimal(static_cast<double>(at) / rate);
}

bool given(const json::Value& params, std::string_view key) {
    const json::Value* v = args::get(params, key);
    return v != nullptr && !v->is_null();
}

} // namespace

Result<model::Range, std::string> range_from_start(const Session& session, Samples start) {
    const Samples end = session_end(session);
    if (start >= end)
        return err(fmt::format("the start {} s is at or past the session's end at {} s",
                               seconds(session, start), seconds(session, end)));
    return model::Range{start, end};
}

Result<model::Range, std::string> range_to_end(const Session& session, Samples end, Samples base) {
    const Samples lo = std::min(base, end);
    const Samples hi = std::max(base, end);
    if (hi <= 0)
        return err(
            fmt::format("the end {} s is at or before the session's start at 0 s", seconds(session, end)));
    const Samples last = session_end(session);
    if (lo == hi || lo >= last)
        return err(
            fmt::format("the range from the selection's start at {} s to the end {} s holds none of the "
                        "session, which ends at {} s",
                        seconds(session, base), seconds(session, end), seconds(session, last)));
    return model::Range{lo, hi};
}

Result<model::Range, EngineError> bounce_range(const Engine& engine, std::string_view id,
                                               const json::Value& params) {
    auto range = args::range(engine, id, params);
    if (!range)
        return range;
    const Session& s = *engine.session;
    const bool start = given(params, "start");
    const bool end = args::get(params, "end") != nullptr;
    if (!given(params, "length") && start != end) {
        // args::range read the bound already, so it reads again without fail.
        auto at = args::position(engine, id, params, start ? "start" : "end");
        if (!at || !*at)
            return range;
        auto one = start ? range_from_start(s, **at) : range_to_end(s, **at, s.edit.selection.start);
        if (!one)
            return err(EngineError::bad_params_msg(id, std::move(one).error()));
        return *one;
    }
    if (range->start >= range->end)
        return model::Range{0, session_end(s)};
    return range;
}

} // namespace velmora::engine::io
