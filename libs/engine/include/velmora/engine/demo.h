#pragma once

// The demo session "Midnight Groove": 24 bars at 104 bpm of synthesized
// drums, bass and pad on audio tracks, two instrument tracks playing MIDI, a
// reverb return fed by sends, a maximizer on the master, automation and
// markers. Nothing is read from disk and every build is identical.

#include <velmora/model/mixer.h>
#include <velmora/model/session.h>

#include <string_view>

namespace velmora::engine::demo {

// Builds the whole demo afresh (about 66 MB of synthesized audio).
model::Session build_session();

// The demo built once per process; callers copy it for each use (the audio
// itself is shared and never changed).
const model::Session& shared_session();

// An insert for the plug-in id, with every parameter of a built-in plug-in at
// its default value.
model::Insert builtin_insert(std::string_view plugin_id);

} // namespace velmora::engine::demo
