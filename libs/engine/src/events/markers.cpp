/*
 * Finds and orders a session's markers. The lookups scan the whole list and do not depend on its
 * order, so they work before sorting as well as after.
 */
#include <velmora/engine/events.h>

namespace velmora::engine::events {

// Only the first field present is used, in the order number, id, name: a number that matches
// nothing gives no result even if the name would match. The index returned goes stale once the
// markers are sorted.
std::optional<std::size_t> find_memory_location(const Session& session, const LocationKey& key) {
    const auto& markers = session.markers;
    auto first = [&](auto matches) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < markers.size(); ++i)
            if (matches(markers[i]))
                return i;
        return std::nullopt;
    };
    if (key.number)
        return first([&](const model::MemoryLocation& m) { return m.number == *key.number; });
    if (key.id)
        return first([&](const model::MemoryLocation& m) { return m.id == *key.id; });
    if (key.name)
        return first([&](const model::MemoryLocation& m) { return m.name == *key.name; });
    return std::nullopt;
}

// Markers sharing a start keep their relative order.
void sort_markers(Session& session) {
    session.markers.stable_sort(
        [](const model::MemoryLocation& a, const model::MemoryLocation& b) { return a.start < b.start; });
}

// Strictly later, so a marker exactly at the position is passed over and repeated calls move on.
std::optional<Samples> next_location(const Session& session, Samples position) {
    std::optional<Samples> best;
    for (const auto& m : session.markers)
        if (m.start > position && (!best || m.start < *best))
            best = m.start;
    return best;
}

std::optional<Samples> previous_location(const Session& session, Samples position) {
    std::optional<Samples> best;
    for (const auto& m : session.markers)
        if (m.start < position && (!best || m.start > *best))
            best = m.start;
    return best;
}

} // namespace velmora::engine::events
