/*
 * Reads the JSON parameters of commands into typed values: positions, ranges, tracks, clips,
 * numbers, text and mixer slots. The readers are layered: get finds a key, single-value readers
 * check its type, and the target readers fall back from what the caller named to the session's
 * selection. Readers that return an optional leave the verdict to their caller, while those that
 * return a Result build the error with the command's id. The readers look things up in the
 * engine's current session; the flag setters near the end are the code here that begins a change.
 */
#include <velmora/engine/resolve.h>

#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/json_text.h>
#include <velmora/model/session_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

namespace velmora::engine {
namespace {

using model::kPositionLimit;
using model::TimeFormat;

// When the text before the first colon names a time format, the rest must parse in that format,
// and a failure is final. Otherwise the colon is taken as part of the time itself and the whole
// text is tried.
std::optional<Samples> parse_counter_text(const Session& session, std::string_view text) {
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        if (auto format = model::parse_time_format(text.substr(0, colon))) {
            auto read = session.parse_position(text.substr(colon + 1), *format);
            if (read)
                return *read;
            return std::nullopt;
        }
    }
    // The same text can be readable in several formats, so the main counter gets the first say.
    // After it the first match in the order of kTimeFormats wins, which makes that order part of
    // the result.
    const TimeFormat main = session.edit.main_counter;
    if (auto read = session.parse_position(text, main))
        return *read;
    for (TimeFormat format : model::kTimeFormats) {
        if (format == main)
            continue;
        if (auto read = session.parse_position(text, format))
            return *read;
    }
    return std::nullopt;
}

// The positions of the selected tracks, in session order, each with its id.
// A sorted copy of the selection answers whether a track is in it, without
// the allocation per id a hash set would make.
void selected_tracks_in_order(const Session& session, std::vector<std::size_t>* positions,
                              std::vector<Id>* ids) {
    // Walking the session's tracks rather than the selection gives session order, yields a track
    // once even if its id is selected twice, and drops selected ids that no track has.
    std::vector<Id> wanted = session.edit.selected_tracks;
    if (wanted.empty())
        return;
    // binary_search needs sorted input; the check spares the sort when the selection is in order
    // already.
    if (!std::is_sorted(wanted.begin(), wanted.end()))
        std::sort(wanted.begin(), wanted.end());
    const model::TrackList& tracks = session.tracks;
    for (std::size_t p = 0; p < tracks.size(); ++p) {
        const Id id = tracks[p].id;
        if (!std::binary_search(wanted.begin(), wanted.end(), id))
            continue;
        if (positions != nullptr)
            positions->push_back(p);
        if (ids != nullptr)
            ids->push_back(id);
    }
}

std::vector<Id> selected_tracks_in_order(const Session& session) {
    std::vector<Id> ids;
    // A null output is skipped, so each caller pays only for the list it wants.
    selected_tracks_in_order(session, nullptr, &ids);
    return ids;
}

} // namespace

namespace args {

// A key that holds null gives a pointer to that null, not nullptr; readers that treat null as
// absent go through named instead. The pointer leads into params and lasts no longer than the
// value it points at.
const json::Value* get(const json::Value& params, std::string_view key) {
    if (!params.is_object())
        return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

// An absent key is a success with an empty optional. A null is an error, because it is neither
// number, object nor string, so callers that allow null must test for it before calling.
Result<std::optional<Samples>, EngineError> position(const Engine& engine, std::string_view id,
                                                     const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    if (v == nullptr)
        return std::optional<Samples>{};
    std::optional<Samples> found;
    if (v->is_number()) {
        // A bare number is a count of samples; fractions are rounded.
        found = number_to_i64(*v);
    } else if (v->is_object() && v->contains("seconds") && (*v)["seconds"].is_number()) {
        double seconds = (*v)["seconds"].get<double>();
        // {"seconds": 1.5} at 48000 Hz becomes 72000 samples.
        found = arith::round_i64(seconds * static_cast<double>(engine.session->sample_rate));
    } else if (v->is_string()) {
        const auto& text = v->get_ref<const std::string&>();
        found = parse_counter_text(*engine.session, text);
        if (!found)
            return err(EngineError::bad_params_msg(
                id, fmt::format("cannot parse position `{}`", model::shown_name(text))));
    } else {
        return err(EngineError::bad_params_msg(
            id, fmt::format("`{}` must be samples, {{seconds}}, or a time string", key)));
    }
    // Each branch that reaches this line has set found. Negative positions are kept, but nothing
    // leaves the range from -kPositionLimit to kPositionLimit.
    return std::optional<Samples>{arith::clamp<Samples>(*found, -kPositionLimit, kPositionLimit)};
}

Result<model::Range, EngineError> range(const Engine& engine, std::string_view id,
                                        const json::Value& params) {
    std::optional<Samples> start;
    // A null start counts as not given, while a null end or length goes through position and is
    // refused.
    if (const json::Value* v = get(params, "start"); v != nullptr && !v->is_null()) {
        auto read = position(engine, id, params, "start");
        if (!read)
            return err(std::move(read).error());
        start = *read;
    }
    auto end = position(engine, id, params, "end");
    if (!end)
        return err(std::move(end).error());
    auto length = position(engine, id, params, "length");
    if (!length)
        return err(std::move(length).error());

    const model::Range& selection = engine.session->edit.selection;
    // With no bound at all the selection comes back exactly as stored, without the ordering
    // applied at the end.
    if (!start && !*end && !*length)
        return selection;
    // With the selection starting at 1000, a length of 500 gives 1000 to 1500 and a length of -300
    // gives 700 to 1000. An end takes precedence over a length, yet the length must still be
    // readable. A start alone gives the empty range from start to start, which callers such as
    // bounce_range widen themselves.
    const Samples base = start.value_or(selection.start);
    Samples other = base;
    if (*end)
        other = **end;
    else if (*length)
        other = arith::sat_add(base, **length);
    return model::Range{std::min(base, other), std::max(base, other)};
}

Result<std::optional<Id>, EngineError> track(const Engine& engine, std::string_view id,
                                             const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    if (v == nullptr)
        return std::optional<Id>{};
    const Session& session = *engine.session;
    // Only unsigned numbers are taken as ids, so -1 and 2.0 fall through to the last error, as
    // does a null. Absence alone gives the empty answer.
    if (v->is_number_unsigned()) {
        auto track_id = v->get<Id>();
        if (session.find_track(track_id) == nullptr)
            return err(EngineError::bad_params_msg(id, fmt::format("no track with id {}", track_id)));
        return std::optional<Id>{track_id};
    }
    if (v->is_string()) {
        const auto& name = v->get_ref<const std::string&>();
        const model::Track* t = session.find_track_by_name(name);
        if (t == nullptr)
            return err(
                EngineError::bad_params_msg(id, fmt::format("no track named `{}`", model::shown_name(name))));
        return std::optional<Id>{t->id};
    }
    return err(EngineError::bad_params_msg(id, fmt::format("`{}` must be a track id or name", key)));
}

namespace {

// `key` holding anything but null: a target the caller named.
const json::Value* named(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    return v == nullptr || v->is_null() ? nullptr : v;
}

EngineError not_track_list(std::string_view id) {
    return EngineError::bad_params(id, "`tracks` must be an array of track ids or names");
}

} // namespace

// The order of precedence is `tracks`, then `track`, then the selection. A null `tracks` counts as
// not given, but an empty array is an answer of its own: it returns no tracks and does not fall
// back to the selection.
Result<std::vector<Id>, EngineError> track_list(const Engine& engine, std::string_view id,
                                                const json::Value& params) {
    const Session& session = *engine.session;
    if (const json::Value* list = named(params, "tracks")) {
        if (!list->is_array())
            return err(not_track_list(id));
        std::vector<Id> ids;
        std::unordered_set<Id> seen;
        for (const auto& element : *list) {
            // An element that is neither an id nor a name leaves this null, so it is reported as
            // an unknown track too.
            const model::Track* t = nullptr;
            if (element.is_number_unsigned())
                t = session.find_track(element.get<Id>());
            else if (element.is_string())
                t = session.find_track_by_name(element.get_ref<const std::string&>());
            if (t == nullptr)
                return err(EngineError::bad_params_msg(
                    id, fmt::format("unknown track {}", model::shown_name(json::dump_compact(element)))));
            // Duplicates are judged by the resolved id, so a track given once by name and once by
            // id is listed once. The first mention sets the place: 3, 1, 3 becomes 3, 1.
            if (seen.insert(t->id).second)
                ids.push_back(t->id);
        }
        return ids;
    }
    auto one = track(engine, id, params, "track");
    if (!one)
        return err(std::move(one).error());
    if (*one)
        return std::vector<Id>{**one};
    return selected_tracks_in_order(session);
}

namespace {

// The refusal of a command that names no tracks and finds none selected.
EngineError no_tracks(std::string_view id) {
    return EngineError::bad_params(id, "no tracks: pass `track`/`tracks` or select tracks");
}

} // namespace

// Adds one promise to track_list: a success holds at least one track. track_and_slot relies on
// that when it takes the first.
Result<std::vector<Id>, EngineError> tracks(const Engine& engine, std::string_view id,
                                            const json::Value& params) {
    auto ids = track_list(engine, id, params);
    if (ids && ids->empty())
        return err(no_tracks(id));
    return ids;
}

// Named tracks keep the caller's order, while selected ones come in session order. The positions
// are indices into the current session's track list, so they stop matching once tracks are added,
// removed or moved.
Result<std::vector<std::size_t>, EngineError> track_positions(const Engine& engine, std::string_view id,
                                                              const json::Value& params) {
    const Session& session = *engine.session;
    std::vector<std::size_t> positions;
    // A null `track` enters this branch on purpose of the test used: get sees the key, and track
    // then refuses the null instead of falling back to the selection.
    if (named(params, "tracks") != nullptr || get(params, "track") != nullptr) {
        auto ids = tracks(engine, id, params);
        if (!ids)
            return err(std::move(ids).error());
        positions.reserve(ids->size());
        // Each id was resolved against this same session just above, so the result of find_id is
        // dereferenced without a check.
        for (Id t : *ids)
            positions.push_back(*session.tracks.index().find_id(session.tracks, t));
        return positions;
    }
    selected_tracks_in_order(session, &positions, nullptr);
    if (positions.empty())
        return err(no_tracks(id));
    return positions;
}

std::vector<Id> ids_at(const Session& session, const std::vector<std::size_t>& positions) {
    std::vector<Id> ids;
    ids.reserve(positions.size());
    // Positions are not range-checked; they must come from this session in its present state.
    for (std::size_t p : positions)
        ids.push_back(session.tracks[p].id);
    return ids;
}

namespace {

// Every clip the session holds: on any playlist of any track, active or not.
template <class Visit> void for_each_held_clip(const Session& session, Visit visit) {
    for (const model::Track& t : session.tracks)
        for (const model::Playlist& p : t.playlists)
            for (const model::Clip& c : p.clips)
                visit(c.id);
}

// One pass over the session builds the set, so a long list of clips does not walk every playlist
// again for each id.
std::unordered_set<Id> held_clips(const Session& session) {
    std::unordered_set<Id> held;
    for_each_held_clip(session, [&](Id clip) { held.insert(clip); });
    return held;
}

bool holds_clip(const Session& session, Id clip) {
    // For a single id no set is worth building. The visitor cannot stop the walk, so a match has
    // to stick once it is found.
    bool found = false;
    for_each_held_clip(session, [&](Id held) { found = found || held == clip; });
    return found;
}

EngineError unknown_clip(std::string_view id, Id clip) {
    return EngineError::bad_params_msg(id, fmt::format("unknown clip {}", clip));
}

} // namespace

// Three outcomes must be kept apart: an empty optional when `clips` is absent or null, an empty
// list when the caller passed an empty array, and an error for anything unusable.
Result<std::optional<std::vector<Id>>, EngineError> clip_list(const Engine& engine, std::string_view id,
                                                              const json::Value& params) {
    using Answer = std::optional<std::vector<Id>>;
    const json::Value* list = named(params, "clips");
    if (list == nullptr)
        return Answer{};
    // all_of is true for an empty array, so that passes here and is answered below.
    const bool ids_only =
        list->is_array() &&
        std::all_of(list->begin(), list->end(), [](const json::Value& v) { return v.is_number_unsigned(); });
    if (!ids_only)
        return err(EngineError::bad_params(id, "`clips` must be an array of clip ids"));
    std::vector<Id> ids;
    ids.reserve(list->size());
    // Returns before the walk over the session's clips, which an empty list has no use for.
    if (list->empty())
        return Answer{std::move(ids)};
    const std::unordered_set<Id> held = held_clips(*engine.session);
    for (const auto& element : *list) {
        const Id clip = element.get<Id>();
        // A clip on an inactive playlist is known as well. One unknown id refuses the whole list.
        if (held.count(clip) == 0)
            return err(unknown_clip(id, clip));
        // Order and repeats are kept as given; clips removes the repeats for its own callers.
        ids.push_back(clip);
    }
    return Answer{std::move(ids)};
}

Result<std::vector<Id>, EngineError> clips(const Engine& engine, std::string_view id,
                                           const json::Value& params) {
    VELMORA_TRY(auto listed, clip_list(engine, id, params));
    // A list that was given decides the matter even when empty. Repeats are dropped at their later
    // places, so 7, 9, 7 becomes 7, 9.
    if (listed) {
        std::vector<Id> ids;
        std::unordered_set<Id> seen;
        for (Id clip : *listed)
            if (seen.insert(clip).second)
                ids.push_back(clip);
        return ids;
    }
    // `clip` is looked at only without a `clips` list, and the selection only when neither names
    // anything.
    if (const json::Value* one = named(params, "clip")) {
        if (!one->is_number_unsigned())
            return err(EngineError::bad_params(id, "`clip` must be a clip id"));
        const Id clip = one->get<Id>();
        if (!holds_clip(*engine.session, clip))
            return err(unknown_clip(id, clip));
        return std::vector<Id>{clip};
    }
    return selected_clips(engine);
}

std::vector<Id> selected_clips(const Engine& engine) {
    const Session& session = *engine.session;
    const auto& edit = session.edit;
    // An explicit clip selection is returned as stored and is not compared with the clips the
    // session holds. Only without one does the time selection on the selected tracks count.
    if (!edit.selected_clips.empty())
        return edit.selected_clips;

    const model::Range sel = edit.selection;
    // A selection without length acts as a cursor and picks the clip under it.
    const bool has_length = sel.start < sel.end;
    std::vector<Id> ids;
    for (Id track_id : selected_tracks_in_order(session)) {
        // The ids come from the session's own track list, so find_track has a track to give. Only
        // the active playlist is searched, and a track may have none.
        const model::Playlist* playlist = session.find_track(track_id)->active();
        if (playlist == nullptr)
            continue;
        for (const auto& clip : playlist->clips) {
            // Saturating, so a clip near the largest position does not get an end before its
            // start.
            const Samples clip_end = arith::sat_add(clip.start, clip.length);
            // Ends are exclusive. A clip from 100 to 150 is missed by a selection from 150 to 200
            // and by a cursor at 150, but a cursor at 100 picks it.
            bool overlaps = has_length ? (clip.start < sel.end && clip_end > sel.start)
                                       : (clip.start <= sel.start && clip_end > sel.start);
            if (overlaps)
                ids.push_back(clip.id);
        }
    }
    return ids;
}

std::int64_t number_to_i64(const json::Value& number) {
    // Unsigned has to be tested first: is_number_integer holds for unsigned values too, and
    // reading one above the signed maximum as int64 would not keep its value. Such values become
    // the signed maximum instead.
    if (number.is_number_unsigned()) {
        auto u = number.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(arith::kI64Max) ? arith::kI64Max : static_cast<std::int64_t>(u);
    }
    if (number.is_number_integer())
        return number.get<std::int64_t>();
    return arith::round_i64(number.get<double>());
}

// Accepts a non-negative integer whether it is stored as signed or unsigned. -1 is refused, and so
// is 3.0, because it is stored as floating point.
std::optional<std::uint64_t> non_negative(const json::Value& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// One bad element refuses the whole array. The set drops repeats and sorts the ids, so the
// caller's order is lost; id_list keeps it.
std::optional<std::set<Id>> id_set(const json::Value& value) {
    if (!value.is_array())
        return std::nullopt;
    std::set<Id> ids;
    for (const auto& element : value) {
        auto id = non_negative(element);
        if (!id)
            return std::nullopt;
        ids.insert(*id);
    }
    return ids;
}

// The ids are checked for form only, not looked up in the session. Order and repeats stay as
// given.
Result<std::optional<std::vector<Id>>, EngineError> id_list(std::string_view id, const json::Value& params,
                                                            std::string_view key) {
    using Answer = std::optional<std::vector<Id>>;
    const json::Value* list = named(params, key);
    if (list == nullptr)
        return Answer{};
    std::vector<Id> ids;
    if (list->is_array()) {
        ids.reserve(list->size());
        for (const auto& element : *list) {
            const auto one = non_negative(element);
            // Stopping early leaves ids shorter than the list, and the size comparison below turns
            // that into the error. For 4, -1, 6 it holds one id against three elements.
            if (!one)
                break;
            ids.push_back(*one);
        }
    }
    if (!list->is_array() || ids.size() != list->size())
        return err(EngineError::bad_params_msg(id, fmt::format("`{}` must be an array of ids", key)));
    return Answer{std::move(ids)};
}

// Fractions are rounded and oversized unsigned values capped, as number_to_i64 does; exact_integer
// is the strict counterpart.
std::optional<std::int64_t> i64(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    return number_to_i64(*v);
}

std::optional<float> f32(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    // The type was checked above, so the fallback of 0 serves only a number that is not finite.
    return f32_or(params, key, 0.0f);
}

std::optional<Id> id_at(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    // Stricter than non_negative: a value stored as a signed integer is refused even when it is
    // positive.
    if (v == nullptr || !v->is_number_unsigned())
        return std::nullopt;
    return v->get<Id>();
}

// Nothing is converted to a boolean: 1 and "true" both give an empty answer, which set_option_flag
// then treats as no value.
std::optional<bool> flag(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    if (v == nullptr || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

// The selection is not used as a fallback here, unlike in tracks.
Result<Id, EngineError> required_track(const Engine& engine, std::string_view id, const json::Value& params) {
    auto one = track(engine, id, params, "track");
    if (!one)
        return err(std::move(one).error());
    if (!*one)
        return err(EngineError::bad_params(id, "`track` required"));
    return **one;
}

Result<float, EngineError> required_f32(std::string_view id, const json::Value& params,
                                        std::string_view key) {
    // A value of the wrong type is reported with the same message as a missing one.
    if (auto value = f32(params, key))
        return *value;
    return err(EngineError::bad_params_msg(id, fmt::format("`{}` (number) required", key)));
}

Result<std::int64_t, EngineError> required_i64(std::string_view id, const json::Value& params,
                                               std::string_view key) {
    if (auto value = i64(params, key))
        return *value;
    return err(EngineError::bad_params_msg(id, fmt::format("`{}` (integer) required", key)));
}

std::optional<double> finite(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    const double d = v->get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

float f32_or(const json::Value& params, std::string_view key, float fallback) {
    const json::Value* v = get(params, key);
    if (v == nullptr || !v->is_number())
        return fallback;
    double d = v->get<double>();
    if (!std::isfinite(d))
        return fallback;
    // Narrowing a double beyond the float range is undefined in C++; IEEE
    // rounding would give an infinity there.
    constexpr double kMax = std::numeric_limits<float>::max();
    // 1e39 is finite as a double but past the largest float, about 3.4e38, so it gives infinity.
    // The caller can therefore receive an infinity although non-finite input gives the fallback.
    if (d > kMax)
        return std::numeric_limits<float>::infinity();
    if (d < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

bool bool_or(const json::Value& params, std::string_view key, bool fallback) {
    return flag(params, key).value_or(fallback);
}

// The view points into the string held by params, so params must outlive it.
std::optional<std::string_view> str(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    if (v == nullptr || !v->is_string())
        return std::nullopt;
    return std::string_view(v->get_ref<const std::string&>());
}

// Unlike str, this separates absent from wrong: null or a missing key is an empty answer, any
// other non-string an error. The view borrows from params.
Result<std::optional<std::string_view>, EngineError> text(std::string_view id, const json::Value& params,
                                                          std::string_view key) {
    const json::Value* v = named(params, key);
    if (v == nullptr)
        return std::optional<std::string_view>{};
    if (!v->is_string())
        return err(EngineError::bad_params_msg(id, fmt::format("`{}` must be text", key)));
    return std::optional<std::string_view>{v->get_ref<const std::string&>()};
}

Result<std::string_view, EngineError> required_text(std::string_view id, const json::Value& params,
                                                    std::string_view key) {
    VELMORA_TRY(const auto given, text(id, params, key));
    // An empty string counts as given and passes; only a missing key or null is refused here.
    if (!given)
        return err(EngineError::bad_params_msg(id, fmt::format("`{}` required", key)));
    return *given;
}

Result<std::optional<std::vector<std::string_view>>, EngineError>
text_list(std::string_view id, const json::Value& params, std::string_view key) {
    using Answer = std::optional<std::vector<std::string_view>>;
    const json::Value* list = named(params, key);
    if (list == nullptr)
        return Answer{};
    // Every element is checked before the first is read, so get_ref below meets strings only. An
    // empty array passes and gives an empty list, distinct from the empty optional for no list.
    if (!list->is_array() ||
        !std::all_of(list->begin(), list->end(), [](const json::Value& v) { return v.is_string(); }))
        return err(EngineError::bad_params_msg(id, fmt::format("`{}` must be an array of texts", key)));
    std::vector<std::string_view> texts;
    texts.reserve(list->size());
    for (const auto& element : *list)
        texts.emplace_back(element.get_ref<const std::string&>());
    return Answer{std::move(texts)};
}

Result<std::optional<std::uint64_t>, EngineError>
optional_index(std::string_view id, const json::Value& params, std::string_view key) {
    const json::Value* v = named(params, key);
    if (v == nullptr)
        return std::optional<std::uint64_t>{};
    // A fraction such as 2.5 is an error rather than being rounded, and so is 2.0.
    if (auto whole = non_negative(*v))
        return std::optional<std::uint64_t>{*whole};
    return err(EngineError::bad_params_msg(id, fmt::format("`{}` must be a whole number from 0", key)));
}

std::optional<std::int64_t> rounded_integer(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    // Integers that fit are returned without passing through a double, which cannot hold every
    // integer above 2^53.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(arith::kI64Max))
            return static_cast<std::int64_t>(u);
        return arith::round_i64(static_cast<double>(u));
    }
    if (v->is_number_integer())
        return v->get<std::int64_t>();
    return arith::round_i64(v->get<double>());
}

std::int64_t clamped_integer(const json::Value& params, std::string_view key, std::int64_t fallback,
                             std::int64_t min, std::int64_t max) {
    // The fallback is clamped as well: a fallback of 20 with bounds 1 and 16 gives 16. std::clamp
    // requires min not to exceed max.
    return std::clamp(rounded_integer(params, key).value_or(fallback), min, max);
}

// Refuses instead of adjusting: 2.5 and anything above the signed 64-bit maximum give no value,
// where rounded_integer would still answer.
std::optional<std::int64_t> exact_integer(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    if (v == nullptr || !v->is_number_integer())
        return std::nullopt;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(arith::kI64Max))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
}

std::optional<std::uint64_t> index_at(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    return v == nullptr ? std::nullopt : non_negative(*v);
}

std::optional<double> f64(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

bool is_true(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Reads params under key but stores under value_name, which may differ. False means the edit state
// was left alone, so an earlier value stays.
bool f64_in(model::EditState& edit, const json::Value& params, std::string_view key,
            std::string_view value_name, double min, double max) {
    const json::Value* v = get(params, key);
    if (v == nullptr || !v->is_number())
        return false;
    double d = v->get<double>();
    if (!std::isfinite(d))
        return false;
    // An out-of-range number is pulled to the nearer bound and still counts as a success.
    edit.values[std::string(value_name)] = std::clamp(d, min, max);
    return true;
}

namespace {

// The code points of UTF-8 text (bytes that start a sequence).
std::size_t char_count(std::string_view text) {
    // Continuation bytes have the form 10xxxxxx and are not counted, so "é", stored as C3 A9,
    // counts once.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_unicode_space(char32_t c) {
    // The zero-width space U+200B is not in this set, so a name made of it alone does not count as
    // blank.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Whether the text holds anything but white space. Bytes that are not valid
// UTF-8 count as something.
bool has_non_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The leading bits of the first byte give the sequence length. 0 marks a byte that cannot
        // start a sequence; that and a sequence cut off by the end of the text both count as
        // content.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > text.size())
            return true;
        // The shift leaves just the payload bits: 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4. E3
        // 80 80 decodes to 0x3000, the ideographic space, and the scan goes on.
        char32_t c = len == 1 ? b : (b & (0x7F >> len));
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!is_unicode_space(c))
            return true;
        i += len;
    }
    return false;
}

} // namespace

// Builds a template only from a name that is not blank. Without one the answer is empty, provided
// no other part of the template was given.
Result<std::optional<model::AutoName>, EngineError> auto_name(std::string_view id,
                                                              const json::Value& params) {
    using Answer = std::optional<model::AutoName>;
    if (!params.is_object() || params.empty())
        return Answer{};
    // Within this function the name hides args::text, and it is stricter: a null is an error, not
    // an absent value.
    auto text = [&](std::string_view key) -> Result<std::optional<std::string>, EngineError> {
        const json::Value* v = get(params, key);
        if (v == nullptr)
            return std::optional<std::string>{};
        if (!v->is_string())
            return err(EngineError::bad_params_msg(id, fmt::format("`{}` must be text", key)));
        return std::optional<std::string>{v->get<std::string>()};
    };
    auto whole = [&](std::string_view key,
                     std::uint64_t below) -> Result<std::optional<std::uint64_t>, EngineError> {
        const json::Value* v = get(params, key);
        if (v == nullptr)
            return std::optional<std::uint64_t>{};
        auto n = v->is_number_integer() ? non_negative(*v) : std::nullopt;
        // The bound is exclusive, so a `below` of 10 admits 0 to 9, and the message names below -
        // 1.
        if (!n || *n >= below)
            return err(EngineError::bad_params_msg(
                id, fmt::format("`{}` must be a whole number from 0 to {}", key, below - 1)));
        return std::optional<std::uint64_t>{*n};
    };
    // All four keys are read before the name is judged, so a wrong type is reported even when the
    // name is blank.
    VELMORA_TRY(auto name, text("name"));
    VELMORA_TRY(auto suffix, text("suffix"));
    VELMORA_TRY(auto number, whole("number", 1000000000));
    VELMORA_TRY(auto zeros, whole("zeros", 10));
    if (name && has_non_space(*name)) {
        constexpr std::size_t kMostChars = 227;
        // Code points are counted, not bytes, so accented letters use no more of the allowance
        // than plain ones. The number and zeros are not part of the sum.
        if (char_count(*name) + char_count(suffix.value_or("")) > kMostChars)
            return err(EngineError::bad_params_msg(
                id, fmt::format("`name` and `suffix` together must be at most {} characters", kMostChars)));
        model::AutoName templ;
        templ.name = *name;
        templ.suffix = suffix.value_or("");
        // Without a number the count starts at 1, and without zeros the field is 0.
        templ.number = number.value_or(1);
        templ.zeros = zeros.value_or(0);
        return Answer{std::move(templ)};
    }
    // A blank name lands here as well: alone it gives an empty answer, with any of the others an
    // error.
    if (number || zeros || suffix)
        return err(EngineError::bad_params(id, "`number`, `zeros` and `suffix` need a `name`"));
    return Answer{};
}

// Letters a to j stand for 0 to 9, in either case and with space around them, so " C " is 2.
// Digits may follow a plus sign: "+7" is 7. The result is not held to the slot count; "12" gives
// 12 and slot_index refuses it.
std::optional<std::uint64_t> slot_text_number(std::string_view raw) {
    const std::string text = model::text::ascii_lower(model::text::trim_unicode_space(raw));
    if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'j')
        return static_cast<std::uint64_t>(text[0] - 'a');
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+')
        digits.remove_prefix(1);
    // Catches a lone plus sign as well as blank text, which would otherwise read as 0.
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Saturating arithmetic keeps a very long row of digits huge, where wrapping could turn it
        // into a valid slot.
        value = arith::sat_add_u(arith::sat_mul_u(value, 10), static_cast<std::uint64_t>(c - '0'));
    }
    return value;
}

std::optional<std::size_t> slot_index(const json::Value& params, std::string_view key) {
    const json::Value* v = get(params, key);
    if (v == nullptr)
        return std::nullopt;
    std::optional<std::uint64_t> n;
    if (v->is_number_unsigned())
        n = v->get<std::uint64_t>();
    else if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        n = static_cast<std::uint64_t>(v->get<std::int64_t>());
    else if (v->is_string())
        n = slot_text_number(v->get_ref<const std::string&>());
    // Absent, malformed and out-of-range values all give the same empty answer. A caller that must
    // tell them apart looks at the key itself, as optional_slot does.
    if (!n || *n >= model::kMixerSlots)
        return std::nullopt;
    return static_cast<std::size_t>(*n);
}

Result<std::optional<std::size_t>, EngineError> optional_slot(std::string_view id,
                                                              const json::Value& params) {
    const json::Value* v = get(params, "slot");
    // Tested before slot_index, whose empty answer would not show whether the slot was left out or
    // unusable.
    if (v == nullptr || v->is_null())
        return std::optional<std::size_t>{};
    if (auto slot = slot_index(params, "slot"))
        return std::optional<std::size_t>{*slot};
    return err(EngineError::bad_params(id, "`slot` must be 0..9 or a..j"));
}

Result<std::pair<Id, std::size_t>, EngineError> track_and_slot(const Engine& engine, std::string_view id,
                                                               const json::Value& params) {
    auto targets = tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    auto slot = slot_index(params, "slot");
    if (!slot)
        return err(EngineError::bad_params(id, "`slot` must be 0..9 or a..j"));
    // Only the first target is used, however many were named or selected. tracks refuses an empty
    // list, so there is a first.
    return std::pair<Id, std::size_t>{targets->front(), *slot};
}

} // namespace args

namespace cmd_util {

json::Value set_option_flag(Engine& engine, const json::Value& params, std::string_view flag) {
    auto& flags = engine.begin_change().edit.flags;
    const std::string name(flag);
    // Without a boolean `value` the flag is toggled: the count is 0 when it is off, so it turns
    // on. The state is read from the session the change works on, and the reply reports the new
    // state.
    const bool on = args::flag(params, "value").value_or(flags.count(name) == 0);
    if (on)
        flags.insert(name);
    else
        flags.erase(name);
    return json::Value{{"flag", name}, {"value", on}};
}

json::Value set_exclusive_flag(Engine& engine, std::string_view flag,
                               std::span<const std::string_view> group) {
    auto& flags = engine.begin_change().edit.flags;
    // The group is cleared before the flag is set. The other way round, a flag that belongs to its
    // own group would be erased again.
    for (auto member : group)
        flags.erase(std::string(member));
    flags.insert(std::string(flag));
    return json::Value{{"flag", std::string(flag)}, {"value", true}};
}

json::Value set_flags(Engine& engine, std::span<const std::string_view> names, bool on) {
    auto& flags = engine.begin_change().edit.flags;
    json::Value listed = json::Value::array();
    for (auto name : names) {
        if (on)
            flags.insert(std::string(name));
        else
            flags.erase(std::string(name));
        // Every name is listed in the order given, also those whose state did not change.
        listed.push_back(std::string(name));
    }
    return json::Value{{"flags", std::move(listed)}, {"value", on}};
}

} // namespace cmd_util

// The choice is kept as a double under a key made from the track id, "playlist.target.5" for track
// 5. It is checked at each reading, because the stored number may no longer fit the track's
// playlists.
std::optional<std::size_t> target_playlist(const Session& session, Id track_id) {
    auto it = session.edit.values.find(fmt::format("playlist.target.{}", track_id));
    if (it == session.edit.values.end())
        return std::nullopt;
    const double v = it->second;
    if (!std::isfinite(v) || v < 0.0)
        return std::nullopt;
    // The constant is 2^64, the first value uint64 cannot hold; converting a double that large is
    // undefined in C++. It becomes the maximum instead, which the size check below refuses.
    // Fractions are cut off, so 2.9 means playlist 2.
    const std::uint64_t index = v >= 18446744073709551616.0 ? arith::kU64Max : static_cast<std::uint64_t>(v);
    const model::Track* track = session.find_track(track_id);
    if (track == nullptr || index >= track->playlists.size())
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

json::Value range_to_value(const model::Range& range) {
    return model::to_json(range);
}

json::Value track_height_to_value(const model::TrackHeight& height) {
    return model::to_json(height);
}

json::Value marker_kind_to_value(model::MarkerKind kind) {
    return std::string(model::marker_kind_name(kind));
}

} // namespace velmora::engine
