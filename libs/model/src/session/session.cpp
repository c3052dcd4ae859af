/*
 * Holds the behaviour of a session: names for its enums, track creation and naming, markers,
 * busses, clip searches and position text. New tracks, markers and busses take their id from one
 * counter through allocate_id, and give up before changing any list when it is exhausted. Track
 * lookups by id, name or master kind go through the index kept with the track list, while busses
 * and clips are found by scanning. Clip searches and the session end look at the active playlist
 * of each track and ignore the others.
 */
#include <velmora/model/arith.h>
#include <velmora/model/session.h>

#include "text/utf8_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace velmora::model {

std::string_view session_error_text(SessionError e) {
    switch (e) {
    case SessionError::IdSpaceExhausted:
        return "the session id space is exhausted";
    }
    return "the session id space is exhausted";
}

namespace {

struct KindRow {
    std::string_view name, key, display, base, view;
};

// Rows are picked by the numeric value of the TrackKind, so their order must follow the enum. A
// kind added in the middle of the enum needs its row at the same place.
constexpr std::array<KindRow, 8> kKindRows = {{
    {"Audio", "audio", "Audio Track", "Audio", "waveform"},
    {"Aux", "aux", "Aux Input", "Aux", "volume"},
    {"Master", "master", "Master Fader", "Master", "volume"},
    {"Midi", "midi", "MIDI Track", "MIDI", "notes"},
    {"Instrument", "instrument", "Instrument Track", "Inst", "notes"},
    {"Vca", "vca", "VCA Master", "VCA", "volume"},
    {"Folder", "folder", "Routing Folder Track", "Folder", "volume"},
    {"Video", "video", "Video Track", "Video", "waveform"},
}};

const KindRow& row(TrackKind k) {
    return kKindRows[static_cast<std::size_t>(k)];
}

// Words that a track may not carry bare. The comparison is exact, so "Audio" is turned into "Audio
// 1" while "audio" may stay as it is.
constexpr std::array<std::string_view, 7> kReservedWords = {"Aux",   "VCA",    "MIDI",  "Inst",
                                                            "Audio", "Folder", "Master"};

} // namespace

std::string_view track_kind_name(TrackKind kind) {
    return row(kind).name;
}
std::string_view track_kind_key(TrackKind kind) {
    return row(kind).key;
}
std::string_view track_kind_display(TrackKind kind) {
    return row(kind).display;
}
std::string_view track_kind_base_word(TrackKind kind) {
    return row(kind).base;
}
std::string_view track_kind_default_view(TrackKind kind) {
    return row(kind).view;
}

// Accepts either the short key or the display name, both ignoring ASCII case: "MIDI", "midi" and
// "midi track" give the same kind.
std::optional<TrackKind> parse_track_kind(std::string_view text) {
    const std::string lowered = text::ascii_lower(text);
    for (TrackKind k : kTrackKinds) {
        if (row(k).key == lowered || text::ascii_iequal(row(k).display, text))
            return k;
    }
    return std::nullopt;
}

namespace {
// Indexed by the numeric value of TrackHeight::Kind, and TrackHeight::parse turns an index back
// into a kind, so the order must follow the enum.
constexpr std::array<std::string_view, 9> kHeightNames = {"Custom", "Micro", "Mini",    "Small", "Medium",
                                                          "Large",  "Jumbo", "Extreme", "Fit"};
}

std::string_view track_height_name(TrackHeight::Kind kind) {
    return kHeightNames[static_cast<std::size_t>(kind)];
}

std::optional<TrackHeight> TrackHeight::parse(std::string_view t) {
    // Runs from Micro to Extreme. "Custom" at 0 and "Fit" at 8 are left out, so their names give
    // no height.
    for (std::size_t k = 1; k <= 7; ++k) {
        if (text::ascii_iequal(kHeightNames[k], t))
            return TrackHeight{static_cast<Kind>(k), 0};
    }
    return std::nullopt;
}

std::string_view edit_mode_name(EditMode mode) {
    static constexpr std::array<std::string_view, 5> names = {"Shuffle", "Slip", "Spot", "Grid",
                                                              "GridRelative"};
    return names[static_cast<std::size_t>(mode)];
}

std::optional<EditMode> parse_edit_mode(std::string_view t) {
    const std::string s = text::ascii_lower(t);
    if (s == "shuffle")
        return EditMode::Shuffle;
    if (s == "slip")
        return EditMode::Slip;
    if (s == "spot")
        return EditMode::Spot;
    if (s == "grid" || s == "absolute_grid")
        return EditMode::Grid;
    if (s == "rel_grid" || s == "relative_grid" || s == "grid_relative")
        return EditMode::GridRelative;
    return std::nullopt;
}

std::string_view tool_name(Tool tool) {
    static constexpr std::array<std::string_view, 7> names = {"Zoom",     "Trim",   "Selector", "Grabber",
                                                              "Scrubber", "Pencil", "Smart"};
    return names[static_cast<std::size_t>(tool)];
}

std::optional<Tool> parse_tool(std::string_view t) {
    for (std::size_t k = 0; k < 7; ++k) {
        auto tool = static_cast<Tool>(k);
        if (text::ascii_iequal(tool_name(tool), t))
            return tool;
    }
    return std::nullopt;
}

std::string_view marker_kind_name(MarkerKind kind) {
    static constexpr std::array<std::string_view, 3> names = {"Marker", "Selection", "None"};
    return names[static_cast<std::size_t>(kind)];
}

std::string_view file_format_name(FileFormat format) {
    static constexpr std::array<std::string_view, 9> names = {"Wav", "Aiff", "Flac", "Mp3",  "Ogg",
                                                              "Aac", "Alac", "Caf",  "Other"};
    return names[static_cast<std::size_t>(format)];
}

void Playlist::sort_clips() {
    // Saves the sort when the index already vouches for the order. It must be valid as well as
    // sorted, since a stale index says nothing about the present clips.
    if (clips.index().valid() && clips.index().sorted())
        return;
    clips.stable_sort(in_playlist_order);
    clips.settle();
}

// Returns a half-open range of clip positions that covers every clip touching from..to, found by
// two binary searches. The range may also hold clips that end before `from`, so callers still have
// to test each clip. Without a valid, sorted index it is the whole list.
ClipSpan Playlist::near(Samples from, Samples to) const {
    const ClipIndex& index = clips.index();
    if (!index.valid() || !index.sorted())
        return {0, clips.size()};
    // A clip starting earlier than this has ended before `from`, even at the longest length. With
    // from = 1000 and a longest clip of 300, one starting at 699 ends by 999 and can be skipped,
    // while one at 700 may reach 1000.
    const Samples earliest = arith::sat_sub(from, index.longest());
    const auto first =
        std::partition_point(clips.begin(), clips.end(), [&](const Clip& c) { return c.start < earliest; });
    // A clip that starts exactly at `to` still counts as near.
    const auto last = std::partition_point(first, clips.end(), [&](const Clip& c) { return c.start <= to; });
    return {first.index(), last.index()};
}

Track Track::create(Id id, std::string name, TrackKind kind, ChannelFormat format, Color color) {
    Track t;
    t.id = id;
    // MIDI tracks are mono whatever was asked for. This must come before Mixer::create, which
    // chooses the pan from the format.
    if (kind == TrackKind::Midi)
        format = ChannelFormat(ChannelFormat::Kind::Mono);
    t.kind = kind;
    t.format = format;
    t.color = color;
    t.view = std::string(track_kind_default_view(kind));
    t.mixer = Mixer::create(format);
    // The first playlist takes a copy of the name, so it has to be made before the name is moved
    // into the track.
    t.playlists.push_back(Playlist{name, {}});
    t.name = std::move(name);
    t.ticks_timebase = kind == TrackKind::Midi || kind == TrackKind::Instrument;
    return t;
}

// Null when active_playlist points past the playlists, which includes a track that has none.
// Callers must test for it.
const Playlist* Track::active() const {
    return active_playlist < playlists.size() ? &playlists[active_playlist] : nullptr;
}
Playlist* Track::active() {
    return active_playlist < playlists.size() ? &playlists[static_cast<std::size_t>(active_playlist)]
                                              : nullptr;
}

AutomationLane& Track::lane_mut(const AutoParam& param) {
    return model::lane_mut(automation, param);
}

Session Session::named(std::string name, std::uint32_t rate) {
    Session s;
    s.name = std::move(name);
    s.sample_rate = rate;
    // Two seconds in samples, so 96000 at a rate of 48000. The post-roll starts out the same.
    s.edit.pre_roll = arith::round_i64(2.0 * static_cast<double>(rate));
    s.edit.post_roll = s.edit.pre_roll;
    return s;
}

Result<Id, SessionError> Session::allocate_id() {
    // A counter of 0 counts as 1, so 0 is never handed out. The highest value is refused as well:
    // adding 1 to it would wrap the counter to 0 and start repeating ids.
    Id id = next_id == 0 ? 1 : next_id;
    if (id == arith::kU64Max)
        return err(SessionError::IdSpaceExhausted);
    next_id = id + 1;
    return id;
}

// Keeps the wanted name when it is not empty, not reserved and not used by a track in exactly that
// spelling; otherwise appends the lowest free number. With "Audio 1" and "Audio 3" present, asking
// for "Audio" gives "Audio 2".
std::string Session::unique_track_name(std::string_view wanted) const {
    const bool reserved =
        std::find(kReservedWords.begin(), kReservedWords.end(), wanted) != kReservedWords.end();
    if (!wanted.empty() && !reserved && !tracks.index().find_name(tracks, wanted))
        return std::string(wanted);
    // The smallest number k such that no track is named "<wanted> <k>", with k
    // in its exact decimal form (no leading zeros, signs or letters).
    return std::string(wanted) + " " + std::to_string(tracks.index().first_free_number(tracks, wanted));
}

// Gives a free name that also fits in kNameChars. The wanted text is shortened first, because a
// number added afterwards may push it over the limit again.
std::string Session::fitting_track_name(std::string_view wanted) const {
    const std::string base = text::fit_text(wanted, text::kNameChars);
    std::string name = unique_track_name(base);
    // Equal sizes mean that fit_text cut nothing, so the name can be used as it is.
    if (text::fit_text(name, text::kNameChars).size() == name.size())
        return name;
    // The numbered form is too long: number a shorter stem instead.
    for (std::size_t n = 1;; ++n) {
        const std::string suffix = fmt::format(" {}", n);
        // The stem gives up exactly the room that the suffix takes: " 9" costs two characters and
        // " 10" three. The suffix is plain ASCII, so its byte size is also its character count.
        // Each round ends in a different number, so a finite track list must leave one of them
        // free.
        std::string candidate = text::fit_text(base, text::kNameChars - suffix.size()) + suffix;
        if (find_track_by_name(candidate) == nullptr)
            return candidate;
    }
}

// Adds a track and returns its id. The id is allocated first, so a failure leaves the track list
// untouched. A master goes to the end of the list, and other kinds go in front of the first
// master, which keeps masters behind them.
Result<Id, SessionError> Session::add_track(TrackKind kind, ChannelFormat format,
                                            std::optional<std::string_view> wanted_name) {
    auto id = allocate_id();
    if (!id)
        return id;
    std::string name = fitting_track_name(wanted_name ? *wanted_name : track_kind_base_word(kind));
    if (kind == TrackKind::Master) {
        Track t = Track::create(*id, std::move(name), kind, format, kMasterColor);
        t.mixer.input = Route::main();
        t.mixer.output = Route::main();
        tracks.push_back(std::move(t));
        return id;
    }
    // The colour counts the other non-master tracks, and the new track goes
    // before the first master.
    const auto& list = std::as_const(tracks);
    const std::size_t non_master = list.size() - list.index().master_count(list);
    const std::size_t first_master = list.index().first_master(list).value_or(list.size());
    // With two ordinary tracks and one master, non_master is 2: the new track takes the third
    // colour and goes in at position 2, ahead of the master. After sixteen ordinary tracks the
    // colours start again from the first.
    Track t = Track::create(*id, std::move(name), kind, format, track_palette()[non_master % 16]);
    tracks.insert(list.begin() + static_cast<std::ptrdiff_t>(first_master), std::move(t));
    return id;
}

// Adds a marker and keeps the list ordered by start. An end before the start is raised to the
// start, so the stored length is never negative.
Result<Id, SessionError> Session::add_marker(std::string marker_name, MarkerKind kind, Samples start,
                                             Samples end, std::uint8_t ruler) {
    auto id = allocate_id();
    if (!id)
        return id;
    markers.settle();
    const auto& list = std::as_const(markers);
    MemoryLocation m;
    m.id = *id;
    // Numbers go on from the highest in use and do not fill gaps: 1, 2 and 7 are followed by 8. At
    // UINT32_MAX the number stays there instead of wrapping to 0, so it can then repeat.
    m.number = list.index().highest() == UINT32_MAX ? UINT32_MAX : list.index().highest() + 1;
    m.name = std::move(marker_name);
    text::truncate_chars(m.name, text::kNameChars);
    m.kind = kind;
    m.start = start;
    m.end = std::max(end, start);
    m.ruler = ruler;
    const auto later = [](const MemoryLocation& a, const MemoryLocation& b) { return a.start < b.start; };
    // A sorted list needs one insertion, and upper_bound puts the marker behind those with the
    // same start. The other branch reaches the same order by appending and sorting stably.
    if (list.index().sorted()) {
        markers.insert(std::upper_bound(list.begin(), list.end(), m, later), std::move(m));
    } else {
        markers.push_back(std::move(m));
        markers.stable_sort(later);
    }
    return id;
}

const Bus* Session::find_bus_by_name(std::string_view bus_name) const {
    for (const auto& b : busses)
        if (text::ascii_iequal(b.name, bus_name))
            return &b;
    return nullptr;
}

// A bus whose name matches, ignoring ASCII case, is returned with the format it already has;
// `format` counts only for a new bus. The id is allocated after the search, so a hit uses up none.
Result<Id, SessionError> Session::find_or_add_bus(std::string_view bus_name, ChannelFormat format) {
    if (const Bus* b = find_bus_by_name(bus_name))
        return b->id;
    auto id = allocate_id();
    if (!id)
        return id;
    busses.push_back(Bus{*id, std::string(bus_name), format});
    return id;
}

const Track* Session::find_track(Id id) const {
    const auto at = tracks.index().find_id(tracks, id);
    return at ? &tracks[*at] : nullptr;
}

// The lookup goes through the const list, and write access is asked for on the one track found.
// Make changes through the pointer before the track list is changed again: the index compares the
// id, name and kind of the track at that moment and would miss later edits.
Track* Session::find_track(Id id) {
    const auto at = std::as_const(tracks).index().find_id(tracks, id);
    return at ? &tracks.write_now(*at) : nullptr;
}

// An exact match wins over one that ignores case. With tracks "bass" and "Bass", asking for "Bass"
// finds the second even though the first comes earlier.
const Track* Session::find_track_by_name(std::string_view track_name) const {
    auto at = tracks.index().find_name(tracks, track_name);
    if (!at)
        at = tracks.index().find_name_folded(tracks, track_name);
    return at ? &tracks[*at] : nullptr;
}

// The returned ClipRef points into the playlist and owns nothing, so it must not outlive a change
// to the clips.
std::optional<ClipRef> Session::find_clip_with_track(Id id) const {
    for (const auto& t : tracks) {
        const Playlist* p = t.active();
        if (!p)
            continue;
        for (const auto& c : p->clips)
            if (c.id == id)
                return ClipRef{t.id, &c};
    }
    return std::nullopt;
}

const Clip* Session::find_clip(Id id) const {
    auto r = find_clip_with_track(id);
    return r ? r->clip : nullptr;
}

// Latest clip end over the active playlists, or 0 when they hold no clips. The two flags let
// negative ends through: a single clip at -500 with length 200 gives -300, not 0.
Samples Session::end_position() const {
    bool any = false;
    Samples best = 0;
    for (const auto& t : tracks) {
        const Playlist* p = t.active();
        // A track without clips has no end: it must not pull an end before 0 up to 0.
        if (!p || p->clips.empty())
            continue;
        Samples latest = 0;
        bool first = true;
        // Each clip is looked at because order by start says nothing about ends: a clip at 0 of
        // length 1000 outlasts one at 100 of length 50.
        for (const auto& c : p->clips) {
            Samples e = arith::sat_add(c.start, c.length);
            latest = first ? e : std::max(latest, e);
            first = false;
        }
        best = any ? std::max(best, latest) : latest;
        any = true;
    }
    return best;
}

std::int64_t Session::feet_frames_start() const {
    auto it = edit.values.find("feet_frames.start");
    // A missing or non-finite value counts as 0, so the conversion below never sees NaN or
    // infinity.
    if (it == edit.values.end() || !std::isfinite(it->second))
        return 0;
    return arith::trunc_i64(it->second);
}

Result<Samples, ValueError> Session::parse_position(std::string_view t, TimeFormat format) const {
    return model::parse_position(t, format, sample_rate, tempo, frame_rate, timecode_start,
                                 feet_frames_start());
}

std::string Session::format_position(Samples position, TimeFormat format) const {
    return model::format_position(position, format, sample_rate, tempo, frame_rate, timecode_start,
                                  feet_frames_start());
}

// add_track takes its remainder by 16 to choose from this table, so the size and that divisor must
// change together.
const std::array<Color, 16>& track_palette() {
    static const std::array<Color, 16> palette = {{
        {86, 132, 214},
        {94, 170, 214},
        {80, 190, 168},
        {104, 186, 98},
        {168, 196, 76},
        {222, 196, 72},
        {230, 152, 62},
        {222, 104, 72},
        {214, 82, 110},
        {196, 86, 168},
        {150, 98, 206},
        {110, 104, 214},
        {130, 150, 170},
        {178, 140, 110},
        {120, 170, 140},
        {190, 120, 150},
    }};
    return palette;
}

void truncate_chars(std::string& t, std::size_t count) {
    text::truncate_chars(t, count);
}

} // namespace velmora::model
