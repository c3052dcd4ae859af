// Command parameters as an automation client sends them (any JSON text), read
// by the shared argument resolvers against a small session. Whatever the
// parameters, the resolvers must answer with a value in range or a
// bad-parameters error, and never crash.

#include <velmora/engine/engine.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/json_text.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

using namespace velmora;
using namespace velmora::engine;

namespace {

// Bytes that parse as JSON go through the resolvers in turn, and a successful answer that breaks
// its rule aborts; an error is accepted as an answer. One engine, built at the first parsed input,
// serves the whole process, so a resolver that changed its session would make later results depend
// on earlier inputs.
constexpr Samples kLimit = Samples{1} << 40;

Engine& fixture() {
    static Engine* engine = [] {
        Session s;
        const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
        Id a = *s.add_track(model::TrackKind::Audio, mono, "Bass");
        Id b = *s.add_track(model::TrackKind::Midi, mono, "Keys");
        for (Samples start : {Samples{0}, Samples{48000}, Samples{-100}}) {
            model::Clip c;
            c.id = *s.allocate_id();
            c.start = start;
            c.length = 48000;
            s.find_track(a)->playlists[0].clips.push_back(c);
        }
        // The clip at -100 was appended last and has to move to the front.
        s.find_track(a)->playlists[0].sort_clips();
        s.find_track(b)->active_playlist = 7; // out of range: has no active playlist
        // Holds an id that no track has, and lists the second track first, so falling back on the
        // selection is not a trivial case.
        s.edit.selected_tracks = {b, a, 12345};
        s.edit.selection = {100, 50000};
        return new Engine(std::move(s));
    }();
    return *engine;
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

bool is_track(const Session& s, Id id) {
    return s.find_track(id) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed)
        return 0;
    const json::Value& params = *parsed;
    Engine& e = fixture();
    const Session& s = *e.session;

    for (std::string_view key : {"at", "start", "end"}) {
        auto p = args::position(e, "fuzz.x", params, key);
        // Three outcomes pass: an error, no value given, or a position within the limit, both ends
        // included.
        check(!p || !*p || (**p >= -kLimit && **p <= kLimit));
    }
    // An empty range, start equal to end, is allowed.
    if (auto r = args::range(e, "fuzz.x", params))
        check(r->start <= r->end);
    if (auto t = args::track(e, "fuzz.x", params, "track"); t && *t)
        check(is_track(s, **t));
    // insert reports false for a repeated id, so the list must hold existing tracks without
    // duplicates.
    if (auto list = args::track_list(e, "fuzz.x", params)) {
        std::unordered_set<Id> seen;
        for (Id id : *list)
            check(is_track(s, id) && seen.insert(id).second);
    }
    if (auto list = args::tracks(e, "fuzz.x", params))
        check(!list->empty());
    if (auto list = args::clips(e, "fuzz.x", params)) {
        std::unordered_set<Id> seen;
        for (Id id : *list)
            check(s.find_clip(id) != nullptr && seen.insert(id).second);
    }
    (void)args::f32_or(params, "value", 0.0f);
    (void)args::str(params, "name");
    // A separate edit state takes the written value, which keeps the shared session unchanged.
    model::EditState edit;
    if (args::f64_in(edit, params, "value", "v", -1.0, 1.0))
        check(edit.values["v"] >= -1.0 && edit.values["v"] <= 1.0);
    return 0;
}
