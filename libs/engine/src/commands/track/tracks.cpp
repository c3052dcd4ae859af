// The track commands: creating, deleting, duplicating, splitting and moving tracks, and their names, colours,
// heights, views and flags.

#include "commands/track/track_mixer.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace velmora::engine::cmd::track {

// Resolves the targets to positions, settles one value for all of them and writes it through the
// member pointer, so each attribute command needs to name just its id and its field. With one
// track on and one off, a toggle turns both on, and the next one turns both off.
CommandResult set_flag(Engine& engine, const json::Value& params, std::string_view id,
                       bool model::Track::*flag) {
    auto targets = args::track_positions(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    const json::Value* v = nullptr;
    // The loop leaves v at the first key that is present, or null when none is. A present value
    // that is not a boolean still ends the search, and then leads to the toggle below.
    for (std::string_view key : {"inactive", "hidden", "value", "ticks"})
        if ((v = args::get(params, key)) != nullptr)
            break;
    // Stays false when the targets all have the flag already, which is the switching-off half of
    // the toggle. A single target without it is enough to make it true.
    bool value = false;
    if (v != nullptr && v->is_boolean()) {
        value = v->get<bool>();
    } else {
        for (std::size_t p : *targets)
            if (!(engine.session->tracks[p].*flag)) {
                value = true;
                break;
            }
    }
    // The toggle has been decided from the session as it stood before the change. The positions
    // remain usable because nothing in between adds, removes or moves a track.
    Session& s = engine.begin_change();
    for (std::size_t p : *targets)
        s.tracks.write_now(p).*flag = value;
    return json::Value{{"tracks", args::ids_at(s, *targets)}, {"value", value}};
}

} // namespace velmora::engine::cmd::track

namespace velmora::engine::cmd::track::tracks {
namespace {

using model::ChannelFormat;
using model::TrackHeight;
using model::TrackKind;

// One creation asks for at most this many tracks, over all of its rows.
constexpr std::int64_t kCreationLimit = 128;
// Track names are cut to this many characters by a rename.
constexpr std::size_t kTrackNameChars = 64;

// ---- creation ------------------------------------------------------------

std::int64_t row_count(const json::Value& row) {
    // A missing count means 1 and the rest is forced into 1 to 128: 0 becomes 1 and 500 becomes
    // 128. new_track sums the same function that create_tracks loops over, so the limit it checks
    // is the number really created.
    return arith::clamp<std::int64_t>(args::i64(row, "count").value_or(1), 1, kCreationLimit);
}

// Width used when the caller names no format: stereo for aux, master, instrument and folder
// tracks, mono for the other kinds.
ChannelFormat default_format(TrackKind kind) {
    switch (kind) {
    case TrackKind::Aux:
    case TrackKind::Master:
    case TrackKind::Instrument:
    case TrackKind::Folder:
        return ChannelFormat(ChannelFormat::Kind::Stereo);
    default:
        return ChannelFormat(ChannelFormat::Kind::Mono);
    }
}

// Creates the tracks of one creation row and returns their ids in order.
Result<std::vector<Id>, EngineError> create_tracks(Engine& engine, const json::Value& row) {
    constexpr std::string_view id = "track.new";
    const std::int64_t count = row_count(row);

    // A row without `kind` makes audio tracks, while an unknown text is refused and does not fall
    // back to this default.
    TrackKind kind = TrackKind::Audio;
    if (auto text = args::str(row, "kind")) {
        auto parsed = model::parse_track_kind(*text);
        if (!parsed)
            return err(
                EngineError::bad_params_msg(id, fmt::format("unknown kind `{}`", model::shown_name(*text))));
        kind = *parsed;
    }
    // Depends on the kind settled above, so the kind has to be parsed first. A `format` given by
    // the caller replaces it.
    ChannelFormat format = default_format(kind);
    if (auto text = args::str(row, "format")) {
        auto parsed = ChannelFormat::parse(*text);
        if (!parsed)
            return err(EngineError::bad_params_msg(
                id, fmt::format("unknown format `{}`", model::shown_name(*text))));
        format = *parsed;
    }
    const auto name = args::str(row, "name");
    // Left empty when no `timebase` is given, so the new track keeps what add_track set. Of the
    // texts, \"ticks\" gives true and anything else gives false.
    std::optional<bool> ticks;
    if (auto text = args::str(row, "timebase"))
        ticks = *text == "ticks";
    const std::string instrument(args::str(row, "instrument").value_or("subtractive_synth"));

    // Kind and format have been parsed by now, so a bad one returns before this row begins its
    // change. What can still fail below is running out of ids.
    Session& s = engine.begin_change();
    std::vector<Id> ids;
    for (std::int64_t i = 0; i < count; ++i) {
        auto track_id = s.add_track(kind, format, name);
        if (!track_id)
            return err(out_of_ids(track_id.error()));
        // add_track hands back an id, so the track is looked up to set what add_track was not
        // given: timebase, instrument and folder bus.
        model::Track& t = *s.find_track(*track_id);
        if (ticks)
            t.ticks_timebase = *ticks;
        if (kind == TrackKind::Instrument)
            t.instrument = model::Insert::create(instrument);
        if (kind == TrackKind::Folder) {
            // The bus name is built from the name the track ended up with, which also works when
            // the caller gave none: a track named \"Drums\" asks for \"Drums Bus\", and
            // unique_bus_name settles clashes. rename relies on this same pattern.
            const std::string bus_name =
                track_ops::unique_bus_name(s.busses, fmt::format("{} Bus", t.name), std::nullopt);
            // The bus takes the folder's own width, so a folder made as 5.1 sums through a bus of
            // that format.
            const ChannelFormat bus_format = t.format;
            auto bus = s.find_or_add_bus(bus_name, bus_format);
            if (!bus)
                return err(out_of_ids(bus.error()));
            // find_or_add_bus may have grown the bus list, never the track list.
            s.find_track(*track_id)->mixer.input = model::Route::bus(*bus);
        }
        ids.push_back(*track_id);
    }
    return ids;
}

CommandResult new_track(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.new";
    std::vector<Id> created;
    // With `rows` present the other top-level fields are not read; without it the parameters
    // themselves serve as the one row.
    if (const json::Value* rows = args::get(params, "rows")) {
        if (!rows->is_array())
            return err(EngineError::bad_params(id, "`rows` must be an array"));
        if (rows->empty() || rows->size() > static_cast<std::size_t>(kCreationLimit))
            return err(EngineError::bad_params(id, "`rows` must contain 1–128 rows"));
        std::int64_t total = 0;
        // The shape of the rows is checked in a pass of its own, then the total, and creation
        // comes last. A malformed row or too large a total is thus refused before the first track
        // is added.
        for (const auto& row : *rows) {
            if (!row.is_object() || row.contains("rows"))
                return err(EngineError::bad_params(id, "each row must be an object without nested rows"));
        }
        // At most 128 rows of at most 128 tracks are summed, so the total stays within 16384 and
        // cannot overflow. Two rows of 100 pass one by one but are refused together.
        for (const auto& row : *rows)
            total += row_count(row);
        if (total > kCreationLimit)
            return err(EngineError::bad_params(id, "a single creation is limited to 128 tracks"));
        for (const auto& row : *rows) {
            auto ids = create_tracks(engine, row);
            if (!ids)
                return err(std::move(ids).error());
            created.insert(created.end(), ids->begin(), ids->end());
        }
    } else {
        auto ids = create_tracks(engine, params);
        if (!ids)
            return err(std::move(ids).error());
        created = std::move(*ids);
    }
    // Reached when the whole creation has succeeded. The new tracks, in row order, replace the
    // former selection instead of being added to it.
    engine.begin_change().edit.selected_tracks = created;
    return json::Value{{"tracks", created}};
}

// ---- attributes ------------------------------------------------------------

// Whether bus `bus_id` bears the name a routing folder named `track_name`
// gives its bus; true when there is no such bus.
bool bus_name_follows(const std::vector<model::Bus>& busses, std::string_view track_name, Id bus_id) {
    // Uses the same pattern as create_tracks and rename, and passes the bus's own id along as
    // rename does, so the expected name is the one rename would write now.
    const std::string expected =
        track_ops::unique_bus_name(busses, fmt::format("{} Bus", track_name), bus_id);
    for (const auto& b : busses)
        if (b.id == bus_id)
            return b.name == expected;
    return true;
}

// Whether a track other than `target` is named `name`.
bool named_elsewhere(const Session& s, const std::string& name, Id target) {
    // The name index answers the common case: an unknown name is free, and a hit on another track
    // is a clash. The scan further down runs just when the hit is the target itself.
    const auto first = s.tracks.index().find_name(s.tracks, name);
    if (!first)
        return false;
    if (s.tracks[*first].id != target)
        return true;
    // The target holds the name already: only a scan tells whether another does too.
    return std::any_of(s.tracks.begin(), s.tracks.end(),
                       [&](const model::Track& t) { return t.id != target && t.name == name; });
}

// Renames one track and keeps the bus of a routing folder in step with it. Everything up to
// begin_change reads the current session, so a refusal or a rename that alters nothing begins no
// change.
CommandResult rename(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.rename";
    auto target = args::required_track(engine, id, params);
    if (!target)
        return err(std::move(target).error());
    auto wanted = args::str(params, "name");
    // A missing name becomes an empty view and is refused in the same way as one made of spaces.
    const std::string_view trimmed = wanted ? model::text::trim_unicode_space(*wanted) : std::string_view();
    if (trimmed.empty())
        return err(EngineError::bad_params(id, "`name` required"));
    // Trimming comes first, then the cut to 64 characters, and the clash test last, so what is
    // compared is the text that will be stored. Two long names that differ after character 64
    // therefore count as the same.
    std::string name(trimmed);
    model::text::truncate_chars(name, kTrackNameChars);

    const Session& current = *engine.session;
    if (named_elsewhere(current, name, *target))
        return err(EngineError::bad_params_msg(id, fmt::format("a track named `{}` already exists", name)));

    // The lookup is dereferenced without a check because required_track has already resolved the
    // target in this session.
    const std::size_t pos = *current.tracks.index().find_id(current.tracks, *target);
    const model::Track& track = current.tracks[pos];
    // Set when the track is a folder whose input is a bus. Other tracks, and folders fed from
    // elsewhere, leave it empty and have just their own name changed.
    std::optional<Id> folder_bus;
    if (track.kind == TrackKind::Folder && track.mixer.input.kind() == model::Route::Kind::Bus)
        folder_bus = track.mixer.input.bus_id();
    // An unchanged name is a no-op unless the folder's bus has drifted from it. In that case the
    // rename goes on, so giving a folder its present name brings the bus name back in line.
    if (name == track.name && !(folder_bus && !bus_name_follows(current.busses, name, *folder_bus)))
        return json::Value{{"name", name}};

    Session& s = engine.begin_change();
    // The position found before the change still holds, since no track has been added or moved
    // since.
    s.tracks.write_now(pos).name = name;
    if (folder_bus) {
        std::string bus_name = track_ops::unique_bus_name(s.busses, fmt::format("{} Bus", name), folder_bus);
        // The bus is matched by id, not by its old name, so a bus that was renamed on its own is
        // found too. If no bus has the id, the loop writes nothing.
        for (auto& b : s.busses)
            if (b.id == *folder_bus)
                b.name = bus_name;
    }
    return json::Value{{"name", name}};
}

CommandResult comments(Engine& engine, const json::Value& params) {
    auto target = args::required_track(engine, "track.comments", params);
    if (!target)
        return err(std::move(target).error());
    // A missing `comments` is treated as empty text and so clears the comments. Longer text is
    // fitted to kCommentChars before it is stored.
    std::string text =
        track_ops::fit_text(args::str(params, "comments").value_or(""), track_ops::kCommentChars);
    engine.begin_change().find_track(*target)->comments = std::move(text);
    return json::Value::object();
}

// A palette index (non-negative integer, modulo 16) or [r, g, b].
std::optional<model::Color> read_color(const json::Value* v) {
    if (v == nullptr)
        return std::nullopt;
    // The index wraps around: 18 gives entry 2. A single number is tried first, so what remains
    // below has to be an array of exactly three elements.
    if (auto index = args::non_negative(*v))
        return model::track_palette()[*index % 16];
    if (!v->is_array() || v->size() != 3)
        return std::nullopt;
    model::Color c{};
    for (std::size_t i = 0; i < 3; ++i) {
        const json::Value& e = (*v)[i];
        // Lenient for each channel: a value that is not a non-negative integer counts as 0 and one
        // above 255 becomes 255, so [300, -5, 10] gives [255, 0, 10]. The limit must come before
        // the cast, which would otherwise keep just the low byte.
        const std::uint64_t channel = args::non_negative(e).value_or(0);
        c[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(channel, 255));
    }
    return c;
}

CommandResult color(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.color";
    auto targets = args::track_positions(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    // Read before the change begins, so an unusable colour is refused with the session left as it
    // was.
    auto c = read_color(args::get(params, "color"));
    if (!c)
        return err(EngineError::bad_params(id, "`color` must be [r,g,b] or a palette index"));
    model::TrackList& tracks = engine.begin_change().tracks;
    for (std::size_t p : *targets)
        tracks.write_now(p).color = *c;
    return json::Value{{"color", json::Value::array({(*c)[0], (*c)[1], (*c)[2]})}};
}

// The named heights and their sizes in points, shortest first.
struct HeightPreset {
    TrackHeight::Kind kind;
    std::uint16_t size;
};
// The order matters: step_height takes the first larger entry going up and the last smaller one
// going down, which is the nearest preset just while the sizes ascend.
constexpr std::array<HeightPreset, 7> kHeightPresets = {{{TrackHeight::Kind::Micro, 16},
                                                         {TrackHeight::Kind::Mini, 24},
                                                         {TrackHeight::Kind::Small, 46},
                                                         {TrackHeight::Kind::Medium, 88},
                                                         {TrackHeight::Kind::Large, 132},
                                                         {TrackHeight::Kind::Jumbo, 220},
                                                         {TrackHeight::Kind::Extreme, 440}}};
// The two limits equal the first and last preset sizes. A height outside them is brought to an end
// of the table, and so becomes Micro or Extreme.
constexpr std::uint16_t kMinHeight = 16;
constexpr std::uint16_t kMaxHeight = 440;

// Turns a size that matches a preset into that named height, so 88 is stored as Medium while 100
// stays a custom height. size_of_height goes the opposite way.
TrackHeight height_of_size(std::uint16_t size) {
    for (const auto& p : kHeightPresets)
        if (p.size == size)
            return TrackHeight{p.kind, 0};
    return TrackHeight::custom(size);
}

// Gives a height in points so that custom and fitted heights can be compared with the presets.
// Custom values are held within 16 to 440.
std::uint16_t size_of_height(const TrackHeight& h) {
    if (h.kind == TrackHeight::Kind::Custom)
        return arith::clamp(h.value, kMinHeight, kMaxHeight);
    // A fitted height has a lower bound but no upper one. At 600 points there is no preset above
    // it to step up to, and a step down leads to Extreme at 440.
    if (h.kind == TrackHeight::Kind::Fit)
        return std::max(h.value, kMinHeight);
    for (const auto& p : kHeightPresets)
        if (p.kind == h.kind)
            return p.size;
    // Reached by a kind that is neither custom, fitted nor in the table; it is treated as the
    // smallest height.
    return kMinHeight;
}

CommandResult height(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.height";
    auto targets = args::track_positions(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    std::optional<TrackHeight> h;
    // A number is tried before a text. It is clamped, rounded and then matched with the presets:
    // 87.6 becomes 88 and so Medium, and 5 becomes 16 and so Micro.
    if (auto size = args::f32(params, "height")) {
        const float clamped =
            std::clamp(*size, static_cast<float>(kMinHeight), static_cast<float>(kMaxHeight));
        // Clamping first keeps the rounded value between 16 and 440, which fits the 16-bit type.
        h = height_of_size(static_cast<std::uint16_t>(std::round(clamped)));
    } else if (auto text = args::str(params, "height")) {
        h = TrackHeight::parse(*text);
    }
    // Covers both a missing `height` and a text that TrackHeight::parse does not accept.
    if (!h)
        return err(EngineError::bad_params(id, "unknown height"));
    model::TrackList& tracks = engine.begin_change().tracks;
    for (std::size_t p : *targets)
        tracks.write_now(p).height = *h;
    return json::Value{{"height", track_height_to_value(*h)}};
}

CommandResult step_height(Engine& engine, const json::Value& params, bool up) {
    auto targets = args::track_positions(engine, up ? "track.height_up" : "track.height_down", params);
    if (!targets)
        return err(std::move(targets).error());
    // The new heights are collected before any change begins, so when no target can move, as with
    // Extreme going up or Micro going down, the command replies 0 without beginning one.
    std::vector<std::pair<std::size_t, TrackHeight>> changes;
    for (std::size_t p : *targets) {
        const std::uint16_t size = size_of_height(engine.session->tracks[p].height);
        std::optional<HeightPreset> next;
        // Going up, the first larger preset is kept by the !next test; going down, later matches
        // overwrite earlier ones, so the last smaller preset remains. From a custom 100, up gives
        // Large at 132 and down gives Medium at 88.
        for (const auto& p : kHeightPresets) {
            if (up && p.size > size && !next)
                next = p;
            if (!up && p.size < size)
                next = p;
        }
        // A track already at or beyond the end of the table is skipped, while the other targets
        // still step. The preset's second member is 0 because size_of_height takes its size from
        // the table.
        if (next)
            changes.emplace_back(p, TrackHeight{next->kind, 0});
    }
    if (!changes.empty()) {
        model::TrackList& tracks = engine.begin_change().tracks;
        for (const auto& [p, h] : changes)
            tracks.write_now(p).height = h;
    }
    return json::Value{{"changed", changes.size()}};
}

CommandResult height_up(Engine& engine, const json::Value& params) {
    return step_height(engine, params, true);
}
CommandResult height_down(Engine& engine, const json::Value& params) {
    return step_height(engine, params, false);
}

// This and the three commands after it leave the parsing, the toggle and the reply to set_flag,
// and differ in the command id used for errors and in the field they point at.
CommandResult make_inactive(Engine& engine, const json::Value& params) {
    return set_flag(engine, params, "track.make_inactive", &model::Track::inactive);
}
CommandResult hide(Engine& engine, const json::Value& params) {
    return set_flag(engine, params, "track.hide", &model::Track::hidden);
}
CommandResult pin(Engine& engine, const json::Value& params) {
    return set_flag(engine, params, "track.pin", &model::Track::pinned);
}

CommandResult timebase(Engine& engine, const json::Value& params) {
    return set_flag(engine, params, "track.timebase", &model::Track::ticks_timebase);
}

CommandResult view(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.view";
    auto targets = args::track_positions(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    auto text = args::str(params, "view");
    if (!text)
        return err(EngineError::bad_params(id, "`view` required"));
    constexpr std::array<std::string_view, 6> kFixedViews = {"waveform", "blocks",    "regions",
                                                             "notes",    "clip_gain", "playlists"};
    // A view is either one of the fixed names or something AutoParam can parse, so automation
    // views need no entry in the list. Anything else is refused before the change begins.
    const bool fixed = std::find(kFixedViews.begin(), kFixedViews.end(), *text) != kFixedViews.end();
    if (!fixed && !model::AutoParam::parse(*text))
        return err(
            EngineError::bad_params_msg(id, fmt::format("unknown view `{}`", model::shown_name(*text))));
    const std::string stored(*text);
    model::TrackList& tracks = engine.begin_change().tracks;
    for (std::size_t p : *targets)
        tracks.write_now(p).view = stored;
    return json::Value{{"view", stored}};
}

CommandResult elastic(Engine& engine, const json::Value& params) {
    auto targets = args::track_positions(engine, "track.elastic", params);
    if (!targets)
        return err(std::move(targets).error());
    // Left empty when `algorithm` is missing or \"none\", and the loop below then clears the
    // setting on the targets. The text is not checked against a list of algorithms.
    std::optional<std::string> algorithm;
    if (auto text = args::str(params, "algorithm"); text && *text != "none") {
        // Kept as given, but no longer than a name.
        algorithm = std::string(*text);
        model::text::truncate_chars(*algorithm, track_ops::kNameChars);
    }
    model::TrackList& tracks = engine.begin_change().tracks;
    for (std::size_t p : *targets)
        tracks.write_now(p).elastic = algorithm;
    // A cleared algorithm is reported as null, not as the text \"none\".
    return json::Value{{"algorithm", algorithm ? json::Value(*algorithm) : json::Value()}};
}

CommandResult scroll_to(Engine& engine, const json::Value& params) {
    auto target = args::required_track(engine, "track.scroll_to", params);
    if (!target)
        return err(std::move(target).error());
    // The session's part in this command is to make the track the sole selected one; the reply
    // gives its id back.
    engine.begin_change().edit.selected_tracks = {*target};
    return json::Value{{"track", *target}};
}

CommandResult create_click(Engine& engine, const json::Value&) {
    Session& s = engine.begin_change();
    auto id = s.add_track(TrackKind::Aux, ChannelFormat(ChannelFormat::Kind::Mono), "Click");
    if (!id)
        return err(out_of_ids(id.error()));
    // The track gets the comment text \"click\", and the session's click setting is switched on
    // along with it. Both follow the id check, so running out of ids leaves them untouched.
    s.find_track(*id)->comments = "click";
    s.edit.click = true;
    return json::Value{{"track", *id}};
}

// ---- deleting, duplicating, splitting, moving ------------------------------------

CommandResult delete_tracks(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.delete", params);
    if (!targets)
        return err(std::move(targets).error());
    track_ops::delete_tracks(engine.begin_change(), *targets);
    // The reply is the number of targets asked for, taken from the list and not from what
    // delete_tracks did.
    return json::Value{{"deleted", targets->size()}};
}

CommandResult duplicate_tracks(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.duplicate", params);
    if (!targets)
        return err(std::move(targets).error());
    // The four parts are copied unless the caller switches them off, so a call without options
    // makes the fullest copy.
    const track_ops::DuplicateOptions options{.playlists = args::bool_or(params, "playlists", true),
                                              .automation = args::bool_or(params, "automation", true),
                                              .inserts = args::bool_or(params, "inserts", true),
                                              .sends = args::bool_or(params, "sends", true)};
    Session& s = engine.begin_change();
    std::vector<Id> copies;
    for (Id t : *targets) {
        auto copy = track_ops::duplicate_track(s, t, options);
        if (!copy)
            return err(out_of_ids(copy.error()));
        copies.push_back(*copy);
    }
    // Set after the loop, when each target has its copy. The copies, in target order, replace the
    // selection, so a following command acts on them and not on the originals.
    s.edit.selected_tracks = copies;
    return json::Value{{"tracks", copies}};
}

CommandResult split_into_mono(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.split_into_mono", params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    // One state object is declared outside the loop and handed to each split, so what track_ops
    // records there for one target is still present for the next.
    track_ops::SplitState state;
    std::vector<Id> made;
    for (Id t : *targets) {
        auto ids = track_ops::split_into_mono(s, t, state);
        if (!ids)
            return err(std::move(ids).error());
        // One target can yield several tracks, so the ids are appended in order and the reply is
        // one flat list. The selection is not set here, unlike in duplicate_tracks.
        made.insert(made.end(), ids->begin(), ids->end());
    }
    return json::Value{{"tracks", made}};
}

CommandResult move_track(Engine& engine, const json::Value& params) {
    auto target = args::required_track(engine, "track.move", params);
    if (!target)
        return err(std::move(target).error());
    // A `to` that is missing or cannot be read as a number is not refused; it counts as index 0.
    const std::int64_t to = args::rounded_integer(params, "to").value_or(0);
    track_ops::move_track(engine.begin_change(), *target, to);
    return json::Value::object();
}

CommandResult change_width(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.change_width";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    // An unknown format text also leaves this empty, so it is refused with the same message as a
    // missing one.
    std::optional<ChannelFormat> format;
    if (auto text = args::str(params, "format"))
        format = ChannelFormat::parse(*text);
    if (!format)
        return err(EngineError::bad_params(id, "`format` required"));
    Session& s = engine.begin_change();
    for (Id t : *targets) {
        model::Track& track = *s.find_track(t);
        track.format = *format;
        // The pan belongs to the channel format, so it is replaced by the one a new mixer of that
        // format would have, and earlier pan settings are lost. The other mixer fields, such as
        // inserts, sends and routes, are not touched here.
        track.mixer.pan = model::Mixer::create(*format).pan;
    }
    return json::Value{{"format", values::to_value(*format)}};
}

} // namespace

// The enabling test follows how a handler finds its tracks: those that call required_track need
// the session to have tracks, those that accept a list need a selection, and the two that create
// from nothing are enabled at all times. track.scroll_to alone is kept in the journal without an
// undo step, as it changes just the selection.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.shortcut = "Cmd+Shift+N",
                    .id = "track.new",
                    .label = "New...",
                    .menu = {"Track"},
                    .params =
                        "{count?: 1, format?: mono|stereo|5.1…, kind?: "
                        "audio|aux|master|midi|instrument|vca|folder, name?, timebase?: samples|ticks, "
                        "instrument?: plugin id, rows?: [objects with the same fields] (1–128 tracks total)}",
                    .enabled = enabled::always,
                    .handler = new_track,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+Shift+D",
                    .id = "track.duplicate",
                    .label = "Duplicate...",
                    .menu = {"Track"},
                    .params = "{tracks?, playlists?: true, automation?: true, inserts?: true, sends?: true}",
                    .enabled = enabled::has_selection,
                    .handler = duplicate_tracks,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.split_into_mono",
                    .label = "Split into Mono",
                    .menu = {"Track"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_selection,
                    .handler = split_into_mono,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.make_inactive",
                    .label = "Make Inactive",
                    .menu = {"Track"},
                    .params = "{tracks?, inactive?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = make_inactive,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.change_width",
                    .label = "Change Track Width",
                    .menu = {"Track", "Change Track Width"},
                    .params = "{tracks?, format: mono|stereo|…}",
                    .enabled = enabled::has_selection,
                    .handler = change_width,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.delete",
                    .label = "Delete",
                    .menu = {"Track"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_selection,
                    .handler = delete_tracks,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.rename",
                    .label = "Rename Track",
                    .params = "{track, name}",
                    .enabled = enabled::has_tracks,
                    .handler = rename,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.comments",
                    .label = "Track Comments",
                    .params = "{track, comments}",
                    .enabled = enabled::has_tracks,
                    .handler = comments,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.color",
                    .label = "Track Color",
                    .params = "{tracks?, color: [r,g,b] | palette index}",
                    .enabled = enabled::has_selection,
                    .handler = color,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.height",
                    .label = "Track Height",
                    .params = "{tracks?, height: micro|mini|small|medium|large|jumbo|extreme | points}",
                    .enabled = enabled::has_selection,
                    .handler = height,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Ctrl+Up",
                    .id = "track.height_up",
                    .label = "Increase Track Height",
                    .params = "{tracks?} — one preset taller",
                    .enabled = enabled::has_selection,
                    .handler = height_up,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Ctrl+Down",
                    .id = "track.height_down",
                    .label = "Decrease Track Height",
                    .params = "{tracks?} — one preset shorter",
                    .enabled = enabled::has_selection,
                    .handler = height_down,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.view",
                    .label = "Track View",
                    .params = "{tracks?, view: waveform|blocks|notes|volume|pan|mute|<automation id>}",
                    .enabled = enabled::has_selection,
                    .handler = view,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.hide",
                    .label = "Hide Track",
                    .params = "{tracks?, hidden?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = hide,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.pin",
                    .label = "Pin Track",
                    .params = "{tracks?}",
                    .enabled = enabled::has_selection,
                    .handler = pin,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.move",
                    .label = "Move Track",
                    .params = "{track, to: index}",
                    .enabled = enabled::has_tracks,
                    .handler = move_track,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Alt+F",
                    .id = "track.scroll_to",
                    .label = "Scroll to Track...",
                    .menu = {"Track"},
                    .params = "{track}",
                    .enabled = enabled::has_tracks,
                    .handler = scroll_to,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "track.create_click",
                    .label = "Create Click Track",
                    .menu = {"Track"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = create_click,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.timebase",
                    .label = "Track Timebase",
                    .params = "{tracks?, ticks: bool}",
                    .enabled = enabled::has_selection,
                    .handler = timebase,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.elastic",
                    .label = "Stretch Algorithm",
                    .params = "{tracks?, algorithm?: polyphonic|rhythmic|monophonic|varispeed|precise|none}",
                    .enabled = enabled::has_selection,
                    .handler = elastic,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::track::tracks
