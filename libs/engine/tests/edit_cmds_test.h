#pragma once

// Tables of Edit commands run through Engine::execute. Every case builds the
// same small session (seven tracks, one source, a few automation points and
// markers), places its clips, runs its setup lines (each must succeed), then
// runs one command and compares the reply (or the error text) and what a
// probe reads from the engine afterwards. A refused command must leave the
// session, its revision, the dirty flag and the clipboard as they were.

#include "fixtures.h"

#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora::engine::testing {

// Tracks: 1 "A", 2 "B", 3 "C", 4 "Hid" (hidden), 5 "In" (inside the closed
// folder 6), 6 "Fold" (a closed folder), 7 "Last". Source 8 has 1,000,000
// frames. Track 1 has volume points at 500, 1000, 1500 and 2000, a pan point
// at 1000 and a plug-in point at 1200. Markers: a Marker at 1500 (ending at
// 9000) and a Selection marker at 1200. Edit group 9 links tracks 1 and 3.
// The id counter starts at 100.
Session edit_session();

struct EditCase {
    const char* what;
    // "track:id@start+length" entries separated by spaces; a trailing "L"
    // edit-locks the clip ("1:10@0+3000L").
    const char* clips;
    // One "id {params}" line per setup command.
    const char* setup;
    const char* command;
    const char* reply;
    // Probes joined by ";" (see probe()); empty for none.
    const char* probe;
    const char* expect;
    std::function<void(Session&)> tweak = {};
};

// "clips": every track with clips, "A[10:0-3000 11:5000-6000] C[...]";
// "sel": "start-end t[tracks] c[clips] s[sources]"; "timeline": its range;
// "board": the clipboard; "mode": edit mode and the edit flags;
// "auto": track 1's lanes; "names", "fades", "gain": track 1's clips;
// "playlists": track 1's playlists; "changed": whether the command changed the session.
std::string probe(const Engine& before, const Engine& after, std::string_view what);

void run_cases(const std::vector<EditCase>& cases);

} // namespace velmora::engine::testing
