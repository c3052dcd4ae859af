#pragma once

// Every record of the session file read from a parsed JSON value: the
// record or the first failure (json::ReadError).

#include <velmora/model/session_file.h>

#include "json_read.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::model {

// Readers. The tempo map of a read session has its time cache built; nothing
// else is adjusted.
json::ReadResult<Session> read_session(const json::Value& v);
json::ReadResult<Track> read_track(const json::Value& v);
json::ReadResult<Playlist> read_playlist(const json::Value& v);
json::ReadResult<Clip> read_clip(const json::Value& v);
json::ReadResult<Fade> read_fade(const json::Value& v);
json::ReadResult<Mixer> read_mixer(const json::Value& v);
json::ReadResult<Insert> read_insert(const json::Value& v);
json::ReadResult<SendSlot> read_send(const json::Value& v);
json::ReadResult<SurroundPan> read_surround(const json::Value& v);
json::ReadResult<Bus> read_bus(const json::Value& v);
json::ReadResult<OutputPath> read_output(const json::Value& v);
json::ReadResult<Route> read_route(const json::Value& v);
json::ReadResult<ChannelFormat> read_channel_format(const json::Value& v);
json::ReadResult<AutomationLane> read_automation_lane(const json::Value& v);
json::ReadResult<AutoParam> read_auto_param(const json::Value& v);
json::ReadResult<AutomationMode> read_automation_mode(const json::Value& v);
json::ReadResult<Sequence> read_sequence(const json::Value& v);
json::ReadResult<CtrlKind> read_ctrl_kind(const json::Value& v);
json::ReadResult<TempoMapData> read_tempo(const json::Value& v);
json::ReadResult<EditState> read_edit_state(const json::Value& v);
json::ReadResult<GridValue> read_grid_value(const json::Value& v);
// The current height form, or the older bare "Fit" that stands for Medium.
json::ReadResult<TrackHeight> read_track_height(const json::Value& v);
json::ReadResult<MemoryLocation> read_marker(const json::Value& v);
json::ReadResult<Group> read_group(const json::Value& v);
json::ReadResult<Source> read_source(const json::Value& v);
json::ReadResult<VideoSource> read_video(const json::Value& v);
json::ReadResult<AutoName> read_auto_name(const json::Value& v);
json::ReadResult<BitDepthSetting> read_bit_depth(const json::Value& v);
json::ReadResult<FrameRate> read_frame_rate(const json::Value& v);

// A session from its parsed value, as its text would open (Session::from_json
// reads the text itself): what the tests and the session reader's fuzzer hold
// that reading against.
Result<Session, LoadError> session_from_value(const json::Value& doc);

// A clip read straight from the text by the session's field table, with the
// reader's rules (the clip-group file reads its clips so).
json::Pulled pull_clip(json::Puller& u, int depth, Clip* out);

// For tests that cover every field: the names of a clip's fields, and every
// clip that differs from `from` in one field (where that field holds records,
// in one field of those), given with the name of the clip's field.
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
