/*
 * Queues transport requests in the engine state and moves the edit position. The queue keeps the
 * newest `kRequestLimit` entries, dropping from the front.
 */
#include <velmora/engine/view_state.h>

namespace velmora::engine::transport {

void request(EngineState& engine, TransportRequestKind kind, Samples position) {
    auto& queue = engine.transport_requests;
    queue.push_back({kind, position});
    if (queue.size() > kRequestLimit)
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - kRequestLimit));
}

json::Value locate_to(Engine& engine, Samples position) {
    model::EditState& edit = engine.begin_change().edit;
    edit.playhead = position;
    model::Range& selection = edit.selection;
    // The end is exclusive: with 100 to 200 selected, 150 keeps the selection, while 200 collapses
    // it to 200.
    if (position >= selection.end || selection.start >= selection.end || position < selection.start)
        selection = {position, position};
    request(engine, TransportRequestKind::Locate, position);
    return json::Value{{"at", position}};
}

} // namespace velmora::engine::transport
