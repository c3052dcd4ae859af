// The field tables of a track, its playlists and its clips, with their audio,
// video and MIDI contents.

#include "records/record_codecs.h"

namespace velmora::model::records {

const std::vector<Field<Track>>& RecordInfo<Track>::fields() {
    static const std::vector<Field<Track>> f = {
        field("id", &Track::id),
        field("name", &Track::name),
        field("kind", &Track::kind),
        field("format", &Track::format),
        field("color", &Track::color),
        field("height", &Track::height),
        field("playlists", &Track::playlists),
        field_as<Usize>("active_playlist", &Track::active_playlist),
        field("mixer", &Track::mixer),
        field("automation", &Track::automation),
        field("view", &Track::view),
        field("hidden", &Track::hidden, Def),
        field("inactive", &Track::inactive, Def),
        field("frozen", &Track::frozen, Def),
        field("comments", &Track::comments, Def),
        field("folder", &Track::folder, OptDef),
        field("folder_open", &Track::folder_open, Def),
        field("instrument", &Track::instrument, OptDef),
        field("ticks_timebase", &Track::ticks_timebase, Def),
        field("elastic", &Track::elastic, OptDef),
        field("pinned", &Track::pinned, Def),
    };
    return f;
}

const std::vector<Field<Playlist>>& RecordInfo<Playlist>::fields() {
    static const std::vector<Field<Playlist>> f = {
        field("name", &Playlist::name),
        field("clips", &Playlist::clips),
    };
    return f;
}

const std::vector<Field<Clip>>& RecordInfo<Clip>::fields() {
    static const std::vector<Field<Clip>> f = {
        field("id", &Clip::id),
        field("name", &Clip::name),
        field("start", &Clip::start),
        field("length", &Clip::length),
        field("content", &Clip::content),
        field("gain_db", &Clip::gain_db, Def),
        field("gain_env", &Clip::gain_env, Def),
        field("fade_in", &Clip::fade_in, Def),
        field("fade_out", &Clip::fade_out, Def),
        field("muted", &Clip::muted, Def),
        field("edit_locked", &Clip::edit_locked, Def),
        field("time_locked", &Clip::time_locked, Def),
        field("rating", &Clip::rating, Def),
        field("sync_point", &Clip::sync_point, Def),
        field("color", &Clip::color, OptDef),
        field("auto_name", &Clip::auto_name, OptDef),
        field("stretch", &Clip::stretch, Def),
        field("group", &Clip::group, OptDef),
        field("loop_id", &Clip::loop_id, OptDef),
    };
    return f;
}

const std::vector<Field<Fade>>& RecordInfo<Fade>::fields() {
    static const std::vector<Field<Fade>> f = {
        field("len", &Fade::len),
        field("shape", &Fade::shape),
        field("curvature", &Fade::curvature, Def),
    };
    return f;
}

const std::vector<Field<AudioContent>>& RecordInfo<AudioContent>::fields() {
    static const std::vector<Field<AudioContent>> f = {
        field("source", &AudioContent::source),
        field("offset", &AudioContent::offset),
    };
    return f;
}

const std::vector<Field<VideoContent>>& RecordInfo<VideoContent>::fields() {
    static const std::vector<Field<VideoContent>> f = {
        field("source", &VideoContent::source),
        field("offset", &VideoContent::offset),
    };
    return f;
}

const std::vector<Field<MidiContent>>& RecordInfo<MidiContent>::fields() {
    static const std::vector<Field<MidiContent>> f = {field("sequence", &MidiContent::sequence)};
    return f;
}

const std::vector<Field<Sequence>>& RecordInfo<Sequence>::fields() {
    static const std::vector<Field<Sequence>> f = {
        field("notes", &Sequence::notes),
        field("ctrls", &Sequence::ctrls),
    };
    return f;
}

const std::vector<Field<Note>>& RecordInfo<Note>::fields() {
    static const std::vector<Field<Note>> f = {
        field("pitch", &Note::pitch),
        field("velocity", &Note::velocity),
        field("release_velocity", &Note::release_velocity),
        field("channel", &Note::channel),
        field("start", &Note::start),
        field("length", &Note::length),
    };
    return f;
}

const std::vector<Field<CtrlEvent>>& RecordInfo<CtrlEvent>::fields() {
    static const std::vector<Field<CtrlEvent>> f = {
        field("tick", &CtrlEvent::tick),
        field("channel", &CtrlEvent::channel),
        field("kind", &CtrlEvent::kind),
        field("value", &CtrlEvent::value),
    };
    return f;
}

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
