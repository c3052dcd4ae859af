// The field tables of a track, its playlists and its clips, with their audio,
// video and MIDI contents.

#include "records/record_codecs.h"

namespace velmora::model::records {

// The quoted record names are written out separately from the member pointers, so renaming a
// member leaves its record name as it was. The entries from id to view take no extra marker; from
// hidden on, each carries Def or OptDef, with OptDef on folder, instrument and elastic.
// active_playlist goes through field_as, which names Usize as the type for the entry instead of
// leaving it to follow from the member.
constexpr Table kTrackFields{
    field<&Track::id>("id"),
    field<&Track::name>("name"),
    field<&Track::kind>("kind"),
    field<&Track::format>("format"),
    field<&Track::color>("color"),
    field<&Track::height>("height"),
    field<&Track::playlists>("playlists"),
    field_as<Usize, &Track::active_playlist>("active_playlist"),
    field<&Track::mixer>("mixer"),
    field<&Track::automation>("automation"),
    field<&Track::view>("view"),
    field<&Track::hidden>("hidden", Def),
    field<&Track::inactive>("inactive", Def),
    field<&Track::frozen>("frozen", Def),
    field<&Track::comments>("comments", Def),
    field<&Track::folder>("folder", OptDef),
    field<&Track::folder_open>("folder_open", Def),
    field<&Track::instrument>("instrument", OptDef),
    field<&Track::ticks_timebase>("ticks_timebase", Def),
    field<&Track::elastic>("elastic", OptDef),
    field<&Track::pinned>("pinned", Def),
};

// RecordInfo<Track> is a full specialization, so its member is defined like that of an ordinary
// class, without a template header. The table has static storage, so a result that refers to it
// stays valid for the whole run.
Fields<Track> RecordInfo<Track>::fields() {
    return kTrackFields;
}

constexpr Table kPlaylistFields{
    field<&Playlist::name>("name"),
    field<&Playlist::clips>("clips"),
};

Fields<Playlist> RecordInfo<Playlist>::fields() {
    return kPlaylistFields;
}

// The first five entries, id to content, take no marker, and the rest are Def or OptDef. gain_db,
// the envelope, the fades, the flags and stretch use Def, while color, auto_name, group and
// loop_id use OptDef.
constexpr Table kClipFields{
    field<&Clip::id>("id"),
    field<&Clip::name>("name"),
    field<&Clip::start>("start"),
    field<&Clip::length>("length"),
    field<&Clip::content>("content"),
    field<&Clip::gain_db>("gain_db", Def),
    field<&Clip::gain_env>("gain_env", Def),
    field<&Clip::fade_in>("fade_in", Def),
    field<&Clip::fade_out>("fade_out", Def),
    field<&Clip::muted>("muted", Def),
    field<&Clip::edit_locked>("edit_locked", Def),
    field<&Clip::time_locked>("time_locked", Def),
    field<&Clip::rating>("rating", Def),
    field<&Clip::sync_point>("sync_point", Def),
    field<&Clip::color>("color", OptDef),
    field<&Clip::auto_name>("auto_name", OptDef),
    field<&Clip::stretch>("stretch", Def),
    field<&Clip::group>("group", OptDef),
    field<&Clip::loop_id>("loop_id", OptDef),
};

Fields<Clip> RecordInfo<Clip>::fields() {
    return kClipFields;
}

// Only curvature carries Def here; len and shape are listed plainly.
constexpr Table kFadeFields{
    field<&Fade::len>("len"),
    field<&Fade::shape>("shape"),
    field<&Fade::curvature>("curvature", Def),
};

Fields<Fade> RecordInfo<Fade>::fields() {
    return kFadeFields;
}

constexpr Table kAudioContentFields{
    field<&AudioContent::source>("source"),
    field<&AudioContent::offset>("offset"),
};

Fields<AudioContent> RecordInfo<AudioContent>::fields() {
    return kAudioContentFields;
}

// The names match those of the audio table, but a member pointer belongs to one class, so the two
// contents need a table each even where their entries read the same.
constexpr Table kVideoContentFields{
    field<&VideoContent::source>("source"),
    field<&VideoContent::offset>("offset"),
};

Fields<VideoContent> RecordInfo<VideoContent>::fields() {
    return kVideoContentFields;
}

constexpr Table kMidiContentFields{
    field<&MidiContent::sequence>("sequence"),
};

Fields<MidiContent> RecordInfo<MidiContent>::fields() {
    return kMidiContentFields;
}

constexpr Table kSequenceFields{
    field<&Sequence::notes>("notes"),
    field<&Sequence::ctrls>("ctrls"),
};

Fields<Sequence> RecordInfo<Sequence>::fields() {
    return kSequenceFields;
}

constexpr Table kNoteFields{
    field<&Note::pitch>("pitch"),
    field<&Note::velocity>("velocity"),
    field<&Note::release_velocity>("release_velocity"),
    field<&Note::channel>("channel"),
    field<&Note::start>("start"),
    field<&Note::length>("length"),
};

// Stops the build if a field is added to the note table whose type lacks a value form. The
// controller event table below has no such check.
static_assert(kNoteFields.has_values(), "each field of a note has its value form");

Fields<Note> RecordInfo<Note>::fields() {
    return kNoteFields;
}

constexpr Table kCtrlEventFields{
    field<&CtrlEvent::tick>("tick"),
    field<&CtrlEvent::channel>("channel"),
    field<&CtrlEvent::kind>("kind"),
    field<&CtrlEvent::value>("value"),
};

Fields<CtrlEvent> RecordInfo<CtrlEvent>::fields() {
    return kCtrlEventFields;
}

// These explicit instantiations make the compiler emit the members of each codec in this
// translation unit, where the tables are defined. A record type added above needs its own line
// here if its codec is to be emitted along with the others.
template struct RecordCodec<Track>;
template struct RecordCodec<Playlist>;
template struct RecordCodec<Clip>;
template struct RecordCodec<Fade>;
template struct RecordCodec<AudioContent>;
template struct RecordCodec<VideoContent>;
template struct RecordCodec<MidiContent>;
template struct RecordCodec<Sequence>;
template struct RecordCodec<Note>;
template struct RecordCodec<CtrlEvent>;

} // namespace velmora::model::records
