#pragma once

// The session: one multitrack document with its tracks, sources, markers,
// busses, tempo map and editor state, and the operations that keep it
// consistent (ids, unique track names, marker numbers, lookups).

#include <velmora/model/arith.h>
#include <velmora/model/automation.h>
#include <velmora/model/channel_format.h>
#include <velmora/model/clip.h>
#include <velmora/model/counter.h>
#include <velmora/model/cow.h>
#include <velmora/model/grid.h>
#include <velmora/model/ids.h>
#include <velmora/model/mixer.h>
#include <velmora/model/result.h>
#include <velmora/model/sequence.h>
#include <velmora/model/source_audio.h>
#include <velmora/model/tempo_map.h>
#include <velmora/model/track_index.h>
#include <velmora/model/value_error.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::model {

// Why a session file could not be opened (declared with the file layer in session_file.h).
struct LoadError;

// Failures of the operations that hand out ids.
enum class SessionError : std::uint8_t {
    // The id counter reached its largest value: handing out that value again
    // would give two records one id, and the session could never be reopened.
    IdSpaceExhausted,
};
std::string_view session_error_text(SessionError e);

enum class BitDepthSetting : std::uint8_t { Int16, Int24, Float32 };

enum class TrackKind : std::uint8_t { Audio, Aux, Master, Midi, Instrument, Vca, Folder, Video };
inline constexpr std::array<TrackKind, 8> kTrackKinds = {
    TrackKind::Audio,      TrackKind::Aux, TrackKind::Master, TrackKind::Midi,
    TrackKind::Instrument, TrackKind::Vca, TrackKind::Folder, TrackKind::Video};
std::string_view track_kind_name(TrackKind kind);      // stored name, "Audio"
std::string_view track_kind_key(TrackKind kind);       // "audio"
std::string_view track_kind_display(TrackKind kind);   // "Audio Track"
std::string_view track_kind_base_word(TrackKind kind); // "Audio", "Inst"
std::string_view track_kind_default_view(TrackKind kind);
std::optional<TrackKind> parse_track_kind(std::string_view text);

struct TrackHeight {
    enum class Kind : std::uint8_t { Custom, Micro, Mini, Small, Medium, Large, Jumbo, Extreme, Fit };
    Kind kind = Kind::Medium;
    std::uint16_t value = 0; // pixels, for Custom and Fit only

    static TrackHeight custom(std::uint16_t v) { return {Kind::Custom, v}; }
    static TrackHeight fit(std::uint16_t v) { return {Kind::Fit, v}; }
    // One of the seven named heights, ignoring ASCII case.
    static std::optional<TrackHeight> parse(std::string_view text);
    friend bool operator==(const TrackHeight&, const TrackHeight&) = default;
};
std::string_view track_height_name(TrackHeight::Kind kind); // stored name, "Medium"

enum class EditMode : std::uint8_t { Shuffle, Slip, Spot, Grid, GridRelative };
std::string_view edit_mode_name(EditMode mode);
std::optional<EditMode> parse_edit_mode(std::string_view text);

enum class Tool : std::uint8_t { Zoom, Trim, Selector, Grabber, Scrubber, Pencil, Smart };
std::string_view tool_name(Tool tool);
std::optional<Tool> parse_tool(std::string_view text);

enum class MarkerKind : std::uint8_t { Marker, Selection, None };
std::string_view marker_kind_name(MarkerKind kind);

enum class FileFormat : std::uint8_t { Wav, Aiff, Flac, Mp3, Ogg, Aac, Alac, Caf, Other };
std::string_view file_format_name(FileFormat format);

struct Range {
    Samples start = 0;
    Samples end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

struct ZoomState {
    double samples_per_px = 1024.0;
    Samples scroll = 0; // first visible sample
    float waveform_zoom = 1.0f;
    std::array<double, 5> presets = {64.0, 256.0, 1024.0, 4096.0, 16384.0};
    friend bool operator==(const ZoomState&, const ZoomState&) = default;
};

// The view that switching the zoom toggle off returns to.
struct ZoomToggle {
    double samples_per_px = 0.0;
    Samples scroll = 0;
    std::vector<std::pair<Id, TrackHeight>> heights;
    friend bool operator==(const ZoomToggle&, const ZoomToggle&) = default;
};

struct EditState {
    Tool tool = Tool::Smart;
    EditMode edit_mode = EditMode::Slip;
    Range selection;
    std::vector<Id> selected_tracks;
    std::vector<Id> selected_clips;
    std::vector<Id> selected_sources;
    Samples playhead = 0;
    GridValue grid = GridValue::note(NoteValue::Sixteenth);
    GridValue nudge = GridValue::seconds(1.0);
    bool grid_lines = true;
    TimeFormat main_counter = TimeFormat::MinSecs;
    std::optional<TimeFormat> sub_counter = TimeFormat::Samples;
    ZoomState zoom;
    std::optional<ZoomToggle> zoom_toggle;
    std::vector<std::string> rulers = {"bars_beats", "min_secs", "tempo", "meter", "markers"};
    bool link_timeline_edit = true;
    bool link_track_edit = false;
    bool insertion_follows_playback = false;
    bool loop_playback = false;
    bool pre_post_roll = false;
    Samples pre_roll = 96000;
    Samples post_roll = 96000;
    bool tab_to_transient = false;
    bool automation_follows_edit = true;
    bool markers_follow_edit = false;
    bool layered_editing = false;
    bool mirrored_midi = false;
    bool click = false;
    bool countoff = false;
    std::uint32_t countoff_bars = 2;
    bool midi_merge = false;
    std::string record_mode = "normal";
    bool loop_record = false;
    bool instant_punch = false;
    std::string scrolling = "page";
    std::string solo_mode = "sip";
    bool pre_fader_metering = false;
    bool delay_compensation = true;
    std::string keyboard_focus = "commands";
    Range timeline_selection;
    std::set<std::string> flags = {"view.clip.name", "view.clip.gain_line", "waveform.peak",
                                   "view.clip.overlap_shadows", "view.marker.ruler_lines"};
    std::map<std::string, double> values;

    bool has_flag(std::string_view name) const { return flags.find(std::string(name)) != flags.end(); }
    friend bool operator==(const EditState&, const EditState&) = default;
};

// Playlist order: by start (signed), ties by id (unsigned).
inline bool in_playlist_order(const Clip& a, const Clip& b) {
    return a.start != b.start ? a.start < b.start : a.id < b.id;
}

// What a playlist keeps beside its clips so that an edit finds the clips near
// a place without reading them all: whether they are in playlist order, and a
// span no clip is longer than (start to end), so that a clip reaching a
// position starts at most that far before it. A write in place, a move or a
// reorder leaves both unknown until the list settles, which reads it again;
// an insertion or a replacement reads only what it brought. A removal keeps
// both true; the span is made tight again at the next settle.
class ClipIndex {
public:
    template <class V> void before(const V&, std::size_t, std::size_t) { valid_ = false; }
    template <class V> void write_now(const V&, std::size_t) { valid_ = false; }
    template <class V> void inserted(const V& list, std::size_t at, std::size_t n) {
        for (std::size_t i = at; valid_ && i < at + n; ++i) {
            longest_ = std::max(longest_, span(list[i]));
            sorted_ = sorted_ && (i == 0 || !in_playlist_order(list[i], list[i - 1]));
        }
        if (n > 0 && at + n < list.size())
            sorted_ = sorted_ && !in_playlist_order(list[at + n], list[at + n - 1]);
    }
    // Element i is about to become `next`.
    template <class V> void replacing(const V& list, std::size_t i, const Clip& next) {
        if (!valid_)
            return;
        tight_ = tight_ && span(list[i]) < longest_;
        longest_ = std::max(longest_, span(next));
        sorted_ = sorted_ && (i == 0 || !in_playlist_order(next, list[i - 1])) &&
                  (i + 1 == list.size() || !in_playlist_order(list[i + 1], next));
    }
    template <class V> void erasing(const V& list, std::size_t from, std::size_t to) {
        // A list out of order may be in order without these.
        tight_ = tight_ && sorted_;
        for (std::size_t i = from; tight_ && i < to; ++i)
            tight_ = span(list[i]) < longest_;
    }
    template <class V> void erasing(const V& list, const std::vector<std::size_t>& positions) {
        for (std::size_t i : positions)
            erasing(list, i, i + 1);
    }
    template <class V> void moving(const V&, std::size_t, std::size_t) { valid_ = false; }
    template <class V> void permuting(const V&, const std::vector<std::size_t>&) { valid_ = false; }
    template <class V> void settle(const V& list) {
        if (valid_ && tight_)
            return;
        longest_ = 0;
        sorted_ = true;
        valid_ = tight_ = true;
        inserted(list, 0, list.size());
    }

    // Whether sorted() and longest() hold for the list as it is now.
    bool valid() const { return valid_; }
    bool sorted() const { return sorted_; }
    // No clip reaches further from its start than this.
    Samples longest() const { return longest_; }

private:
    static Samples span(const Clip& c) { return std::max<Samples>(arith::sat_sub(c.end(), c.start), 0); }

    Samples longest_ = 0;
    bool sorted_ = true;
    bool valid_ = true;
    bool tight_ = true;
};

using ClipList = CowVec<Clip, ClipIndex>;

// Positions [first, last) in a clip list.
struct ClipSpan {
    std::size_t first = 0;
    std::size_t last = 0;
};

struct Playlist {
    std::string name;
    // By start, then by id. Shared between copies of the playlist as the
    // session's lists are (cow.h), so that an edit copies the clips it
    // touches, not the playlist; read it through a const reference.
    ClipList clips;

    // Stable sort into playlist order.
    void sort_clips();
    // Positions holding every clip that starts at or before `to` and ends at
    // or after `from` (and maybe others), in list order: those near the range
    // when the list is known to be in order, else all of them.
    ClipSpan near(Samples from, Samples to) const;
    friend bool operator==(const Playlist&, const Playlist&) = default;
};

struct Track {
    Id id = 0;
    std::string name;
    TrackKind kind = TrackKind::Audio;
    ChannelFormat format;
    Color color = {0, 0, 0};
    TrackHeight height;
    CowVec<Playlist> playlists;
    std::uint64_t active_playlist = 0;
    Mixer mixer;
    CowVec<AutomationLane> automation;
    std::string view;
    bool hidden = false;
    bool inactive = false;
    bool frozen = false;
    std::string comments;
    std::optional<Id> folder;
    bool folder_open = true;
    std::optional<Insert> instrument;
    bool ticks_timebase = false;
    std::optional<std::string> elastic;
    bool pinned = false;

    static Track create(Id id, std::string name, TrackKind kind, ChannelFormat format, Color color);

    // The playlist in use, or null when `active_playlist` is out of range.
    const Playlist* active() const;
    Playlist* active();
    // The lane for `param`, appended (enabled, no points) when the track has none.
    AutomationLane& lane_mut(const AutoParam& param);
    friend bool operator==(const Track&, const Track&) = default;
};

struct OutputPath {
    std::string name;
    std::uint16_t first_channel = 0; // zero-based first hardware channel
    ChannelFormat format = ChannelFormat(ChannelFormat::Kind::Stereo);
    friend bool operator==(const OutputPath&, const OutputPath&) = default;
};

struct Bus {
    Id id = 0;
    std::string name;
    ChannelFormat format;
    friend bool operator==(const Bus&, const Bus&) = default;
};

struct MemoryLocation {
    Id id = 0;
    std::uint32_t number = 0;
    std::string name;
    MarkerKind kind = MarkerKind::Marker;
    Samples start = 0;
    Samples end = 0;
    std::string comments;
    std::optional<Color> color;
    std::uint8_t ruler = 1;
    std::optional<Id> track;
    friend bool operator==(const MemoryLocation&, const MemoryLocation&) = default;
};

// What the marker list keeps beside its markers so that a new one finds its
// number and its place without reading them all: the highest number, and
// whether the list is in order of start. A write in place, a reorder or the
// removal of the highest number leaves both unknown until the list settles,
// which reads it again; an insertion reads only what it added.
class MarkerIndex {
public:
    template <class V> void before(const V&, std::size_t, std::size_t) { known_ = false; }
    template <class V> void write_now(const V&, std::size_t) { known_ = false; }
    template <class V> void inserted(const V& list, std::size_t at, std::size_t n) {
        for (std::size_t i = at; known_ && i < at + n; ++i) {
            highest_ = std::max(highest_, list[i].number);
            sorted_ = sorted_ && (i == 0 || !(list[i].start < list[i - 1].start));
        }
        if (n > 0 && at + n < list.size())
            sorted_ = sorted_ && !(list[at + n].start < list[at + n - 1].start);
    }
    template <class V> void erasing(const V& list, std::size_t from, std::size_t to) {
        for (std::size_t i = from; known_ && i < to; ++i)
            known_ = sorted_ && list[i].number != highest_;
    }
    template <class V> void erasing(const V& list, const std::vector<std::size_t>& positions) {
        for (std::size_t i : positions)
            erasing(list, i, i + 1);
    }
    template <class V> void moving(const V&, std::size_t, std::size_t) { known_ = false; }
    template <class V> void permuting(const V&, const std::vector<std::size_t>&) { known_ = false; }
    template <class V> void settle(const V& list) {
        if (known_)
            return;
        highest_ = 0;
        sorted_ = true;
        known_ = true;
        inserted(list, 0, list.size());
    }

    // Both as of the last settle or since: the highest number (0 for none),
    // and whether no marker starts before the one ahead of it.
    std::uint32_t highest() const { return highest_; }
    bool sorted() const { return sorted_; }

private:
    std::uint32_t highest_ = 0;
    bool sorted_ = true;
    bool known_ = true;
};

struct Group {
    Id id = 0;
    std::string name;
    std::string letter; // one character, UTF-8
    std::vector<Id> members;
    bool edit = true;
    bool mix = true;
    bool active = true;
    Color color = {0, 0, 0};
    std::vector<std::string> attributes;
    friend bool operator==(const Group&, const Group&) = default;
};

struct Source {
    Id id = 0;
    std::string name;
    std::string path; // "Audio Files/<name>" when kept in the session's audio folder
    std::uint16_t channels = 0;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    FileFormat format = FileFormat::Wav;
    std::uint64_t time_reference = 0; // samples at the session rate
    bool unsaved = false;             // audio only in memory until the next save
    friend bool operator==(const Source&, const Source&) = default;
};

struct VideoSource {
    Id id = 0;
    std::string name;
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double frame_rate = 0.0;
    double duration = 0.0; // seconds
    std::string codec;
    // In memory only: why the movie was not found when the session was opened.
    std::optional<std::string> offline_note;
    friend bool operator==(const VideoSource&, const VideoSource&) = default;
};

// Automatic clip naming: name, `zeros` "0" characters, number, suffix.
struct AutoName {
    std::string name;
    std::uint64_t number = 0;
    std::uint64_t zeros = 0;
    std::string suffix;
    Id id = 0;
    friend bool operator==(const AutoName&, const AutoName&) = default;
};

using AudioMap = std::map<Id, std::shared_ptr<const SourceAudio>>;

struct ClipRef {
    Id track = 0;
    const Clip* clip = nullptr;
};

struct Session {
    std::uint32_t format_version = 1;
    std::string name = "Untitled";
    std::uint32_t sample_rate = 48000;
    BitDepthSetting bit_depth = BitDepthSetting::Int24;
    FrameRate frame_rate = FrameRate::Fps30;
    Samples timecode_start = 0;
    TempoMap tempo;
    std::vector<std::pair<Samples, std::string>> key_signatures;
    // Records behind shared pointers: a copy of the session shares every record
    // it does not change (see cow.h). Read them through a const session.
    // The tracks keep lookups by id and name beside them (track_index.h).
    TrackList tracks;
    CowVec<Source> sources;
    CowVec<VideoSource> videos;
    std::vector<Bus> busses;
    std::vector<OutputPath> outputs = {OutputPath{"Out 1-2", 0, ChannelFormat(ChannelFormat::Kind::Stereo)}};
    CowVec<MemoryLocation, MarkerIndex> markers;
    CowVec<Group> groups;
    Cow<std::map<Id, AutoName>> auto_names;
    EditState edit;
    Id next_id = 1;
    std::string comments;
    Cow<std::map<Id, Sequence>> midi_originals;

    // In memory only: the loaded audio of each source, by source id.
    AudioMap audio;
    // In memory only: the absolute folder of the file this session was last
    // opened from or saved to. Relative media paths are relative to it.
    std::optional<std::filesystem::path> origin_folder;

    // A new session with a name and rate; pre- and post-roll are two seconds.
    static Session named(std::string name, std::uint32_t sample_rate);

    // The next id from the one counter (0 counts as 1). Fails instead of handing
    // out the largest value twice.
    Result<Id, SessionError> allocate_id();

    Result<Id, SessionError> add_track(TrackKind kind, ChannelFormat format,
                                       std::optional<std::string_view> wanted_name = std::nullopt);
    std::string unique_track_name(std::string_view wanted) const;
    // unique_track_name of `wanted` cut to text::kNameChars, no longer than
    // that itself: where the numbered form is too long, a shorter stem is
    // numbered. add_track names its tracks so.
    std::string fitting_track_name(std::string_view wanted) const;
    // A marker numbered one above the highest, placed after those that start
    // where it starts or earlier.
    Result<Id, SessionError> add_marker(std::string name, MarkerKind kind, Samples start, Samples end,
                                        std::uint8_t ruler = 1);
    const Bus* find_bus_by_name(std::string_view name) const;
    Result<Id, SessionError> find_or_add_bus(std::string_view name, ChannelFormat format);

    const Track* find_track(Id id) const;
    Track* find_track(Id id);
    const Track* find_track_by_name(std::string_view name) const;
    // Only active playlists are searched.
    const Clip* find_clip(Id id) const;
    std::optional<ClipRef> find_clip_with_track(Id id) const;

    // The latest clip end over the active playlists; 0 without clips.
    Samples end_position() const;

    // The feet+frames count of position 0, from the "feet_frames.start" value.
    std::int64_t feet_frames_start() const;
    Result<Samples, ValueError> parse_position(std::string_view text, TimeFormat format) const;
    std::string format_position(Samples position, TimeFormat format) const;

    // The session file: its whole text (session_file.h), read back with repair and id checks.
    std::string to_json() const;
    static Result<Session, LoadError> from_json(std::string_view text);
    // Brings every value of a just-read session into range; never fails.
    void normalize();
    // Whether a change made since `earlier`, the session this one was changed
    // from, left a position beyond the bounds normalize() clamps it to. The
    // records the two share are not looked at.
    bool positions_beyond_bounds(const Session& earlier) const;
    // Clamps those positions as normalize() does, with the same repair of
    // each record that holds one; every other record stays as it is (and shared).
    void clamp_positions(const Session& earlier);

    // Every field, the in-memory ones included; shared records are equal without a look.
    friend bool operator==(const Session&, const Session&) = default;
};

// The track palette (16 colours) and the grey of master tracks.
const std::array<Color, 16>& track_palette();
inline constexpr Color kMasterColor = {140, 140, 140};

// Cuts `text` after its `count`-th character (Unicode scalar value), never
// inside a multi-byte sequence.
void truncate_chars(std::string& text, std::size_t count);

} // namespace velmora::model
