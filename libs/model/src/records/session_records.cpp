// Every record of the session file, described once: a field table per record
// drives its written form, its object and array forms on reading and the
// defaults of missing keys.

#include <velmora/model/session_file.h>

#include "files/session_entries.h"
#include "files/session_readers.h"
#include "records/record_codecs.h"

#include <string>
#include <vector>

namespace velmora::model {
namespace records {

// Turns session data into JSON and back. Constant tables pair JSON keys with record members, and
// each RecordInfo specialization hands its table to the codecs, which are instantiated once the
// tables are complete. The plain functions after them fix the type for a codec, so callers can
// write to a PrettyWriter, get a json::Value or pull a clip without naming Codec. The last part
// reads a preset's mixer and instrument out of a JSON text with the same codecs, keeping apart a
// text that is broken and a record that is merely refused.
constexpr Table kSessionFields{
    field<&Session::format_version>("format_version"),
    field<&Session::name>("name"),
    field<&Session::sample_rate>("sample_rate"),
    field<&Session::bit_depth>("bit_depth"),
    field<&Session::frame_rate>("frame_rate"),
    field<&Session::timecode_start>("timecode_start"),
    field_as<TempoField, &Session::tempo>("tempo"),
    field<&Session::key_signatures>("key_signatures", Def),
    field<&Session::tracks>("tracks"),
    field<&Session::sources>("sources"),
    field<&Session::videos>("videos", Def),
    field<&Session::busses>("busses"),
    field<&Session::outputs>("outputs"),
    field<&Session::markers>("markers"),
    field<&Session::groups>("groups"),
    field<&Session::auto_names>("auto_names", Def),
    field<&Session::edit>("edit"),
    field<&Session::next_id>("next_id"),
    field<&Session::comments>("comments", Def),
    field<&Session::midi_originals>("midi_originals", Def),
    // Held in memory only.
    left_out<&Session::audio>,
    left_out<&Session::origin_folder>,
};

// Twenty rows and two left_out entries: the table's N is 20, while has_members is asked about 22.
// The conversion to Fields<Session> takes just the rows, so codecs have no entry for audio or
// origin_folder.
Fields<Session> RecordInfo<Session>::fields() {
    return kSessionFields;
}

// Five rows make N 5, and the Table constructor checks that AutoName can be made from five values
// and not from six. A sixth member therefore stops the build here until it gets a row or a
// left_out entry.
constexpr Table kAutoNameFields{
    field<&AutoName::name>("name"),
    field<&AutoName::number>("number"),
    field_as<Usize, &AutoName::zeros>("zeros"),
    field<&AutoName::suffix>("suffix"),
    field<&AutoName::id>("id", Def),
};

Fields<AutoName> RecordInfo<AutoName>::fields() {
    return kAutoNameFields;
}

// Forty-two rows, one a member, against the limit of 64 in kMostMembers. Past that limit
// has_members fails whatever the table says, so a record growing that far needs the limit raised
// or its members grouped.
constexpr Table kEditStateFields{
    field<&EditState::tool>("tool"),
    field<&EditState::edit_mode>("edit_mode"),
    field<&EditState::selection>("selection"),
    field<&EditState::selected_tracks>("selected_tracks"),
    field<&EditState::selected_clips>("selected_clips", Def),
    field<&EditState::selected_sources>("selected_sources", Def),
    field<&EditState::playhead>("playhead"),
    field<&EditState::grid>("grid"),
    field<&EditState::nudge>("nudge"),
    field<&EditState::grid_lines>("grid_lines", Def),
    field<&EditState::main_counter>("main_counter"),
    field<&EditState::sub_counter>("sub_counter", Opt),
    field<&EditState::zoom>("zoom"),
    field<&EditState::zoom_toggle>("zoom_toggle", Opt),
    field<&EditState::rulers>("rulers"),
    field<&EditState::link_timeline_edit>("link_timeline_edit"),
    field<&EditState::link_track_edit>("link_track_edit"),
    field<&EditState::insertion_follows_playback>("insertion_follows_playback"),
    field<&EditState::loop_playback>("loop_playback"),
    field<&EditState::pre_post_roll>("pre_post_roll"),
    field<&EditState::pre_roll>("pre_roll"),
    field<&EditState::post_roll>("post_roll"),
    field<&EditState::tab_to_transient>("tab_to_transient"),
    field<&EditState::automation_follows_edit>("automation_follows_edit"),
    field<&EditState::markers_follow_edit>("markers_follow_edit"),
    field<&EditState::layered_editing>("layered_editing"),
    field<&EditState::mirrored_midi>("mirrored_midi"),
    field<&EditState::click>("click"),
    field<&EditState::countoff>("countoff"),
    field<&EditState::countoff_bars>("countoff_bars"),
    field<&EditState::midi_merge>("midi_merge"),
    field<&EditState::record_mode>("record_mode"),
    field<&EditState::loop_record>("loop_record"),
    field<&EditState::instant_punch>("instant_punch"),
    field<&EditState::scrolling>("scrolling"),
    field<&EditState::solo_mode>("solo_mode"),
    field<&EditState::pre_fader_metering>("pre_fader_metering"),
    field<&EditState::delay_compensation>("delay_compensation"),
    field<&EditState::keyboard_focus>("keyboard_focus"),
    field<&EditState::timeline_selection>("timeline_selection"),
    field<&EditState::flags>("flags", Def),
    field<&EditState::values>("values", Def),
};

// Checked while compiling, since the table is a constant. It guards to_json for this record: a row
// added with a type that has no value form stops the build here, by name, and not deep inside a
// codec.
static_assert(kEditStateFields.has_values(), "each field of an edit state has its value form");

Fields<EditState> RecordInfo<EditState>::fields() {
    return kEditStateFields;
}

// A new edit state shows a few flags and a sub counter; one read from a file
// without those keys has neither.
EditState RecordInfo<EditState>::initial() {
    // Starts from the member defaults that a new edit state has, then undoes those that would be
    // wrong for a file lacking the keys. A new member whose default suits new sessions but not
    // such files needs its line here too.
    EditState e;
    e.flags.clear();
    e.sub_counter.reset();
    // Unlike the two above, this one is switched on, so a state started here shows grid lines
    // unless a value read for "grid_lines" says otherwise.
    e.grid_lines = true;
    return e;
}

constexpr Table kZoomStateFields{
    field<&ZoomState::samples_per_px>("samples_per_px"),
    field<&ZoomState::scroll>("scroll"),
    field<&ZoomState::waveform_zoom>("waveform_zoom"),
    field<&ZoomState::presets>("presets"),
};

static_assert(kZoomStateFields.has_values(), "each field of a zoom state has its value form");

Fields<ZoomState> RecordInfo<ZoomState>::fields() {
    return kZoomStateFields;
}

constexpr Table kZoomToggleFields{
    field<&ZoomToggle::samples_per_px>("samples_per_px"),
    field<&ZoomToggle::scroll>("scroll"),
    field<&ZoomToggle::heights>("heights"),
};

static_assert(kZoomToggleFields.has_values(), "each field of a zoom toggle has its value form");

Fields<ZoomToggle> RecordInfo<ZoomToggle>::fields() {
    return kZoomToggleFields;
}

// The constructor fills the table in the order written, counting up on rows alone: start is entry
// 0 and end is entry 1. Moving a row moves its entry.
constexpr Table kRangeFields{
    field<&Range::start>("start"),
    field<&Range::end>("end"),
};

static_assert(kRangeFields.has_values(), "each field of a range has its value form");

Fields<Range> RecordInfo<Range>::fields() {
    return kRangeFields;
}

// The record type is taken from the member pointers, so a nested type needs nothing special. It is
// a different type from the Note that to_json takes further down.
constexpr Table kGridNoteFields{
    field<&GridValue::Note::value>("value"),
    field<&GridValue::Note::dotted>("dotted"),
    field<&GridValue::Note::triplet>("triplet"),
};

static_assert(kGridNoteFields.has_values(), "each field of a grid's note has its value form");

Fields<GridValue::Note> RecordInfo<GridValue::Note>::fields() {
    return kGridNoteFields;
}

// A session's own row for its tempo goes through TempoField, while write_tempo uses
// Codec<TempoMapData> directly. Check both paths when changing how a tempo map is stored.
constexpr Table kTempoMapDataFields{
    field<&TempoMapData::tempos>("tempos"),
    field<&TempoMapData::meters>("meters"),
};

Fields<TempoMapData> RecordInfo<TempoMapData>::fields() {
    return kTempoMapDataFields;
}

constexpr Table kTempoEventFields{
    field<&TempoEvent::tick>("tick"),
    field<&TempoEvent::bpm>("bpm"),
};

static_assert(kTempoEventFields.has_values(), "each field of a tempo event has its value form");

Fields<TempoEvent> RecordInfo<TempoEvent>::fields() {
    return kTempoEventFields;
}

constexpr Table kMeterEventFields{
    field<&MeterEvent::tick>("tick"),
    field<&MeterEvent::numerator>("numerator"),
    field<&MeterEvent::denominator>("denominator"),
};

static_assert(kMeterEventFields.has_values(), "each field of a meter event has its value form");

Fields<MeterEvent> RecordInfo<MeterEvent>::fields() {
    return kMeterEventFields;
}

constexpr Table kMemoryLocationFields{
    field<&MemoryLocation::id>("id"),
    field<&MemoryLocation::number>("number"),
    field<&MemoryLocation::name>("name"),
    field<&MemoryLocation::kind>("kind"),
    field<&MemoryLocation::start>("start"),
    field<&MemoryLocation::end>("end"),
    field<&MemoryLocation::comments>("comments", Def),
    field<&MemoryLocation::color>("color", OptDef),
    field<&MemoryLocation::ruler>("ruler", Def),
    field<&MemoryLocation::track>("track", OptDef),
};

Fields<MemoryLocation> RecordInfo<MemoryLocation>::fields() {
    return kMemoryLocationFields;
}

constexpr Table kGroupFields{
    field<&Group::id>("id"),
    field<&Group::name>("name"),
    field_as<Letter, &Group::letter>("letter"),
    field<&Group::members>("members"),
    field<&Group::edit>("edit"),
    field<&Group::mix>("mix"),
    field<&Group::active>("active"),
    field<&Group::color>("color"),
    field<&Group::attributes>("attributes", Def),
};

Fields<Group> RecordInfo<Group>::fields() {
    return kGroupFields;
}

constexpr Table kSourceFields{
    field<&Source::id>("id"),
    field<&Source::name>("name"),
    field<&Source::path>("path"),
    field<&Source::channels>("channels"),
    field<&Source::frames>("frames"),
    field<&Source::sample_rate>("sample_rate"),
    field<&Source::format>("format"),
    field<&Source::time_reference>("time_reference", Def),
    field<&Source::unsaved>("unsaved", Def),
};

Fields<Source> RecordInfo<Source>::fields() {
    return kSourceFields;
}

// The offline note is never written and never read.
constexpr Table kVideoSourceFields{
    field<&VideoSource::id>("id"),
    field<&VideoSource::name>("name"),
    field<&VideoSource::path>("path"),
    field<&VideoSource::width>("width", Def),
    field<&VideoSource::height>("height", Def),
    field<&VideoSource::frame_rate>("frame_rate", Def),
    field<&VideoSource::duration>("duration", Def),
    field<&VideoSource::codec>("codec", Def),
    left_out<&VideoSource::offline_note>,
};

// Eight rows and one left_out entry give N 8 but a member count of 9. Deleting the left_out entry
// would fail the build, even though it adds nothing to the fields.
Fields<VideoSource> RecordInfo<VideoSource>::fields() {
    return kVideoSourceFields;
}

// One line for each table above. Explicit instantiation compiles the codec's member functions
// here, where the tables are visible, so a record given a new table should get its line as well.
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

// Gives code outside the records namespace the same table that the session codec uses, so the keys
// are not listed a second time.
json::Fields<Session> session_entries() {
    return RecordInfo<Session>::fields();
}

// The result has more than two outcomes: besides Ok, a Fault means the text itself is broken, and
// anything else that the record was refused. Callers must not treat it as a plain success flag.
json::Pulled pull_clip(json::Puller& in, int depth, Clip* out) {
    return Codec<Clip>::pull(in, depth, out);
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

// These overloads build a json::Value in memory where the write functions above send text to a
// writer. The argument's type picks the codec, so a new overload must name the same type in both
// places.
json::Value to_json(const Mixer& r) {
    return Codec<Mixer>::value(r);
}
json::Value to_json(const Insert& r) {
    return Codec<Insert>::value(r);
}
json::Value to_json(const SendSlot& r) {
    return Codec<SendSlot>::value(r);
}
json::Value to_json(const SurroundPan& r) {
    return Codec<SurroundPan>::value(r);
}
json::Value to_json(const Bus& r) {
    return Codec<Bus>::value(r);
}
json::Value to_json(const OutputPath& r) {
    return Codec<OutputPath>::value(r);
}
json::Value to_json(const AutomationPoint& r) {
    return Codec<AutomationPoint>::value(r);
}
json::Value to_json(const Note& r) {
    return Codec<Note>::value(r);
}
json::Value to_json(const TempoEvent& r) {
    return Codec<TempoEvent>::value(r);
}
json::Value to_json(const MeterEvent& r) {
    return Codec<MeterEvent>::value(r);
}
json::Value to_json(const EditState& r) {
    return Codec<EditState>::value(r);
}
json::Value to_json(const ZoomState& r) {
    return Codec<ZoomState>::value(r);
}
json::Value to_json(const ZoomToggle& r) {
    return Codec<ZoomToggle>::value(r);
}
json::Value to_json(const Range& r) {
    return Codec<Range>::value(r);
}
json::Value to_json(const Route& r) {
    return Codec<Route>::value(r);
}
json::Value to_json(const ChannelFormat& r) {
    return Codec<ChannelFormat>::value(r);
}
json::Value to_json(const GridValue& r) {
    return Codec<GridValue>::value(r);
}
json::Value to_json(const TrackHeight& r) {
    return Codec<TrackHeight>::value(r);
}

namespace {

// The pieces in which a refused value is read again.
constexpr std::size_t kValuePiece = std::size_t{1} << 16;

// A record of a preset read where it lies in the text: the record, or why it
// is refused (a failure left in the text read again from it); false on a
// fault of the text.
template <class R>
bool pull_preset_record(json::Puller& in, std::string_view text, int depth, std::optional<R>& out,
                        std::string* refused) {
    // Read into a local, so a fault part way through leaves the caller's record as it was.
    R r{};
    const json::Pulled p = Codec<R>::pull(in, depth, &r);
    // A fault ends the whole reading, because the entries after it can't be found. A refusal
    // concerns this record alone and returns true further down, letting the remaining entries be
    // read.
    if (p == json::Pulled::Fault)
        return false;
    // Comes before the Ok test so that when a key is repeated, a refused later value doesn't leave
    // the earlier record standing.
    out.reset();
    if (p == json::Pulled::Ok) {
        out = std::move(r);
        return true;
    }
    if (!refused)
        return true;
    // Reads the text once more from its beginning, in pieces of 65536 bytes, to recover the
    // message of a failure in the text. The parser in again is used only after Fault, so the call
    // must have set it by then. Otherwise the puller's own error gives the message.
    json::TextSource source(text);
    std::optional<json::PieceParser> again;
    if (json::read_failure_again(source, kValuePiece, in.error, again) == json::Pulled::Fault)
        *refused = again->error().message();
    else
        *refused = in.error.message();
    return true;
}

} // namespace

// Fails only when the text is not well-formed JSON. A refused mixer still gives a result, with the
// reason in mixer_refused, and a refused instrument just stays empty.
Result<PresetRecords, std::string> read_preset_records(std::string_view text, std::string_view format) {
    json::PieceParser p(text);
    // The puller works on p itself, so reads through either move the same position. Each entry's
    // value must be consumed exactly once, by one or the other.
    json::Puller in(p, text.size());
    PresetRecords out;
    bool any = false;
    bool mixer_given = false;
    bool ok = true;
    if (p.peek() != '{') {
        // A text such as [1] is still read through to check it, but sets no entry, so it ends as
        // not named rather than as an error.
        ok = p.value(nullptr, json::kRecursionLimit);
    } else {
        ok = p.each_entry(json::kRecursionLimit, {std::string::npos, false},
                          [&](std::string_view key, bool, int inner) {
                              any = true;
                              if (key == "format") {
                                  // Cleared before looking at the value, so a format that is not a
                                  // string counts as no match, and the last of several "format"
                                  // keys decides.
                                  out.named = false;
                                  if (p.peek() != '"')
                                      return in.skip(inner);
                                  std::string name;
                                  if (!p.string(&name, false))
                                      return false;
                                  out.named = name == format;
                                  return true;
                              }
                              if (key == "mixer") {
                                  // Set before the value is read, so a refused mixer keeps its own
                                  // reason and isn't replaced by the reading of null below.
                                  // Clearing the reason drops what an earlier "mixer" key left.
                                  mixer_given = true;
                                  out.mixer_refused.clear();
                                  return pull_preset_record(in, text, inner, out.mixer, &out.mixer_refused);
                              }
                              if (key == "instrument")
                                  return pull_preset_record<Insert>(in, text, inner, out.instrument, nullptr);
                              return in.skip(inner);
                          });
    }
    // Both halves are needed: the value has to be read through, and the text has to end after it.
    if (!ok || !p.end())
        return err(p.error().message());
    // An object with entries but no "format" key keeps the value named started with; {} and values
    // that are not objects always end as false.
    out.named = out.named && any;
    if (!mixer_given) {
        // No strip: the reading of null, as the strip of a value without one.
        json::PieceParser none("null");
        // 4 is the length of null, matching the text.size() given to the main puller. The same
        // text is passed on below so that a second reading for the message sees what the first one
        // saw.
        json::Puller v(none, 4);
        pull_preset_record(v, "null", json::kRecursionLimit, out.mixer, &out.mixer_refused);
    }
    return out;
}

} // namespace velmora::model
