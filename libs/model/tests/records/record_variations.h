#pragma once

// Every field of every record of the session file, for the tests that take
// each one through the files.

#include <velmora/model/session_file.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::model {

// The names of a clip's fields, and every clip that differs from `from` in
// one field (where that field holds records, in one field of those), given
// with the name of the clip's field.
std::vector<std::string_view> clip_field_names();
void each_clip_variation(const Clip& from,
                         const std::function<void(std::string_view field, const Clip&)>& each);

// The same for the session file: each field of every record it holds, named
// "Record.field", and every session that differs from `from` in one field
// alone (a list, map or slot given one more plain element, then each field
// of that element varied), given with the fields it lies in, outermost first
// ("Session.tracks", "Track.mixer", "Mixer.mute").
std::vector<std::string> session_field_names();
void each_session_variation(
    const Session& from,
    const std::function<void(std::span<const std::string> fields, const Session&)>& each);

} // namespace velmora::model
