// Every record of the session file, described once: a field table per record
// drives its written form, its object and array forms on reading and the
// defaults of missing keys.

#include <velmora/model/session_file.h>

#include "records/record_codecs.h"
#include "files/session_entries.h"
#include "files/session_readers.h"

#include <string>
#include <vector>

namespace velmora::model {
namespace records {

const std::vector<Field<Session>>& RecordInfo<Session>::fields() {
    static const std::vector<Field<Session>> f = {
        field("format_version", &Session::format_version),
        field("name", &Session::name),
        field("sample_rate", &Session::sample_rate),
        field("bit_depth", &Session::bit_depth),
        field("frame_rate", &Session::frame_rate),
        field("timecode_start", &Session::timecode_start),
        field_as<TempoField>("tempo", &Session::tempo),
        field("key_signatures", &Session::key_signatures, Def),
        field("tracks", &Session::tracks),
        field("sources", &Session::sources),
        field("videos", &Session::videos, Def),
        field("busses", &Session::busses),
        field("outputs", &Session::outputs),
        field("markers", &Session::markers),
        field("groups", &Session::groups),
        field("auto_names", &Session::auto_names, Def),
        field("edit", &Session::edit),
        field("next_id", &Session::next_id),
        field("comments", &Session::comments, Def),
        field("midi_originals", &Session::midi_originals, Def),
    };
    return f;
}

const std::vector<Field<AutoName>>& RecordInfo<AutoName>::fields() {
    static const std::vector<Field<AutoName>> f = {
        field("name", &AutoName::name),
        field("number", &AutoName::number),
        field_as<Usize>("zeros", &AutoName::zeros),
        field("suffix", &AutoName::suffix),
        field("id", &AutoName::id, Def),
    };
    return f;
}

const std::vector<Field<EditState>>& RecordInfo<EditState>::fields() {
    static const std::vector<Field<EditState>> f = {
        field("tool", &EditState::tool),
        field("edit_mode", &EditState::edit_mode),
        field("selection", &EditState::selection),
        field("selected_tracks", &EditState::selected_tracks),
        field("selected_clips", &EditState::selected_clips, Def),
        field("selected_sources", &EditState::selected_sources, Def),
        field("playhead", &EditState::playhead),
        field("grid", &EditState::grid),
        field("nudge", &EditState::nudge),
        field("grid_lines", &EditState::grid_lines, Def),
        field("main_counter", &EditState::main_counter),
        field("sub_counter", &EditState::sub_counter, Opt),
        field("zoom", &EditState::zoom),
        field("zoom_toggle", &EditState::zoom_toggle, Opt),
        field("rulers", &EditState::rulers),
        field("link_timeline_edit", &EditState::link_timeline_edit),
        field("link_track_edit", &EditState::link_track_edit),
        field("insertion_follows_playback", &EditState::insertion_follows_playback),
        field("loop_playback", &EditState::loop_playback),
        field("pre_post_roll", &EditState::pre_post_roll),
        field("pre_roll", &EditState::pre_roll),
        field("post_roll", &EditState::post_roll),
        field("tab_to_transient", &EditState::tab_to_transient),
        field("automation_follows_edit", &EditState::automation_follows_edit),
        field("markers_follow_edit", &EditState::markers_follow_edit),
        field("layered_editing", &EditState::layered_editing),
        field("mirrored_midi", &EditState::mirrored_midi),
        field("click", &EditState::click),
        field("countoff", &EditState::countoff),
        field("countoff_bars", &EditState::countoff_bars),
        field("midi_merge", &EditState::midi_merge),
        field("record_mode", &EditState::record_mode),
        field("loop_record", &EditState::loop_record),
        field("instant_punch", &EditState::instant_punch),
        field("scrolling", &EditState::scrolling),
        field("solo_mode", &EditState::solo_mode),
        field("pre_fader_metering", &EditState::pre_fader_metering),
        field("delay_compensation", &EditState::delay_compensation),
        field("keyboard_focus", &EditState::keyboard_focus),
        field("timeline_selection", &EditState::timeline_selection),
        field("flags", &EditState::flags, Def),
        field("values", &EditState::values, Def),
    };
    return f;
}

// A new edit state shows a few flags and a sub counter; one read from a file
// without those keys has neither.
EditState RecordInfo<EditState>::initial() {
    EditState e;
    e.flags.clear();
    e.sub_counter.reset();
    e.grid_lines = true;
    return e;
}

const std::vector<Field<ZoomState>>& RecordInfo<ZoomState>::fields() {
    static const std::vector<Field<ZoomState>> f = {
        field("samples_per_px", &ZoomState::samples_per_px),
        field("scroll", &ZoomState::scroll),
        field("waveform_zoom", &ZoomState::waveform_zoom),
        field("presets", &ZoomState::presets),
    };
    return f;
}

const std::vector<Field<ZoomToggle>>& RecordInfo<ZoomToggle>::fields() {
    static const std::vector<Field<ZoomToggle>> f = {
        field("samples_per_px", &ZoomToggle::samples_per_px),
        field("scroll", &ZoomToggle::scroll),
        field("heights", &ZoomToggle::heights),
    };
    return f;
}

const std::vector<Field<Range>>& RecordInfo<Range>::fields() {
    static const std::vector<Field<Range>> f = {
        field("start", &Range::start),
        field("end", &Range::end),
    };
    return f;
}

const std::vector<Field<GridValue::Note>>& RecordInfo<GridValue::Note>::fields() {
    static const std::vector<Field<GridValue::Note>> f = {
        field("value", &GridValue::Note::value),
        field("dotted", &GridValue::Note::dotted),
        field("triplet", &GridValue::Note::triplet),
    };
    return f;
}

const std::vector<Field<TempoMapData>>& RecordInfo<TempoMapData>::fields() {
    static const std::vector<Field<TempoMapData>> f = {
        field("tempos", &TempoMapData::tempos),
        field("meters", &TempoMapData::meters),
    };
    return f;
}

const std::vector<Field<TempoEvent>>& RecordInfo<TempoEvent>::fields() {
    static const std::vector<Field<TempoEvent>> f = {
        field("tick", &TempoEvent::tick),
        field("bpm", &TempoEvent::bpm),
    };
    return f;
}

const std::vector<Field<MeterEvent>>& RecordInfo<MeterEvent>::fields() {
    static const std::vector<Field<MeterEvent>> f = {
        field("tick", &MeterEvent::tick),
        field("numerator", &MeterEvent::numerator),
        field("denominator", &MeterEvent::denominator),
    };
    return f;
}

const std::vector<Field<MemoryLocation>>& RecordInfo<MemoryLocation>::fields() {
    static const std::vector<Field<MemoryLocation>> f = {
        field("id", &MemoryLocation::id),
        field("number", &MemoryLocation::number),
        field("name", &MemoryLocation::name),
        field("kind", &MemoryLocation::kind),
        field("start", &MemoryLocation::start),
        field("end", &MemoryLocation::end),
        field("comments", &MemoryLocation::comments, Def),
        field("color", &MemoryLocation::color, OptDef),
        field("ruler", &MemoryLocation::ruler, Def),
        field("track", &MemoryLocation::track, OptDef),
    };
    return f;
}

const std::vector<Field<Group>>& RecordInfo<Group>::fields() {
    static const std::vector<Field<Group>> f = {
        field("id", &Group::id),
        field("name", &Group::name),
        field_as<Letter>("letter", &Group::letter),
        field("members", &Group::members),
        field("edit", &Group::edit),
        field("mix", &Group::mix),
        field("active", &Group::active),
        field("color", &Group::color),
        field("attributes", &Group::attributes, Def),
    };
    return f;
}

const std::vector<Field<Source>>& RecordInfo<Source>::fields() {
    static const std::vector<Field<Source>> f = {
        field("id", &Source::id),
        field("name", &Source::name),
        field("path", &Source::path),
        field("channels", &Source::channels),
        field("frames", &Source::frames),
        field("sample_rate", &Source::sample_rate),
        field("format", &Source::format),
        field("time_reference", &Source::time_reference, Def),
        field("unsaved", &Source::unsaved, Def),
    };
    return f;
}

// The offline note is never written and never read.
const std::vector<Field<VideoSource>>& RecordInfo<VideoSource>::fields() {
    static const std::vector<Field<VideoSource>> f = {
        field("id", &VideoSource::id),
        field("name", &VideoSource::name),
        field("path", &VideoSource::path),
        field("width", &VideoSource::width, Def),
        field("height", &VideoSource::height, Def),
        field("frame_rate", &VideoSource::frame_rate, Def),
        field("duration", &VideoSource::duration, Def),
        field("codec", &VideoSource::codec, Def),
    };
    return f;
}

template struct RecordCodec<Session>;
template struct RecordCodec<AutoName>;
template struct RecordCodec<EditState>;
template struct RecordCodec<ZoomState>;
template struct RecordCodec<ZoomToggle>;
template struct RecordCodec<Range>;
template struct RecordCodec<GridValue::Note>;
template struct RecordCodec<TempoMapData>;
template struct RecordCodec<TempoEvent>;
template struct RecordCodec<MeterEvent>;
template struct RecordCodec<MemoryLocation>;
template struct RecordCodec<Group>;
template struct RecordCodec<Source>;
template struct RecordCodec<VideoSource>;

} // namespace records

using records::Codec;
using records::RecordInfo;

std::span<const json::Field<Session>> session_entries() {
    return RecordInfo<Session>::fields();
}

json::Pulled pull_clip(json::Puller& u, int depth, Clip* out) {
    return Codec<Clip>::pull(u, depth, out);
}

void write_session(json::PrettyWriter& w, const Session& s) {
    Codec<Session>::write(w, s);
}
void write_track(json::PrettyWriter& w, const Track& t) {
    Codec<Track>::write(w, t);
}
void write_clip(json::PrettyWriter& w, const Clip& c) {
    Codec<Clip>::write(w, c);
}
void write_mixer(json::PrettyWriter& w, const Mixer& m) {
    Codec<Mixer>::write(w, m);
}
void write_insert(json::PrettyWriter& w, const Insert& i) {
    Codec<Insert>::write(w, i);
}
void write_route(json::PrettyWriter& w, const Route& r) {
    Codec<Route>::write(w, r);
}
void write_channel_format(json::PrettyWriter& w, const ChannelFormat& f) {
    Codec<ChannelFormat>::write(w, f);
}
void write_automation_lane(json::PrettyWriter& w, const AutomationLane& lane) {
    Codec<AutomationLane>::write(w, lane);
}
void write_automation_mode(json::PrettyWriter& w, AutomationMode mode) {
    Codec<AutomationMode>::write(w, mode);
}
void write_sequence(json::PrettyWriter& w, const Sequence& s) {
    Codec<Sequence>::write(w, s);
}
void write_tempo(json::PrettyWriter& w, const TempoMapData& t) {
    Codec<TempoMapData>::write(w, t);
}
void write_edit_state(json::PrettyWriter& w, const EditState& e) {
    Codec<EditState>::write(w, e);
}
void write_track_height(json::PrettyWriter& w, const TrackHeight& h) {
    Codec<TrackHeight>::write(w, h);
}

namespace {

// The pieces in which a refused value is read again.
constexpr std::size_t kValuePiece = std::size_t{1} << 16;

// A record held in a parsed value (a track preset's strip or instrument) is
// read from the value's own text by the record's field table, as the session
// file reads it: there the value's keys come once each and in their order, so
// the verdict and message are those of the value as it stands.
template <class R> Result<R, std::string> record_of_value(const json::Value& v) {
    const std::string text = json::dump_compact(v);
    json::PieceParser p(text);
    json::Puller u(p, text.size());
    R out{};
    // The value lies within the depth its parser allows.
    const json::Pulled r = Codec<R>::pull(u, json::kRecursionLimit, &out);
    if (r == json::Pulled::Ok)
        return out;
    if (r == json::Pulled::Fault)
        return err(p.error().message());
    json::TextSource source(text);
    std::optional<json::PieceParser> again;
    if (json::read_failure_again(source, kValuePiece, u.error, again) == json::Pulled::Fault)
        return err(again->error().message());
    return err(u.error.message());
}

} // namespace

Result<Mixer, std::string> mixer_from_json(const json::Value& v) {
    return record_of_value<Mixer>(v);
}

Result<Insert, std::string> insert_from_json(const json::Value& v) {
    return record_of_value<Insert>(v);
}

} // namespace velmora::model
