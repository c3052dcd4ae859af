// A track's instrument, and the saved state of its plug-ins (slots and
// instrument alike).

#include "commands/modules.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/model/base64.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <array>
#include <filesystem>
#include <map>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace velmora::engine::cmd::mix::instruments {
namespace {

// What mix.insert_state addresses: an insert slot, or the instrument.
struct InstrumentSlot {};
using StateTarget = std::variant<std::size_t, InstrumentSlot>;

// Turns `slot` into either an index below kMixerSlots or the instrument marker. target_of indexes
// the insert array without a check of its own, so the range tests here are what keep that access
// within bounds.
Result<StateTarget, EngineError> state_target(const json::Value& params) {
    constexpr std::string_view id = "mix.insert_state";
    const json::Value* v = args::get(params, "slot");
    if (v == nullptr)
        return err(EngineError::bad_params(id, "`slot` required"));
    // Made once because the number branch and the text branch both return it.
    const EngineError out_of_range = EngineError::bad_params(id, "slot out of range");
    // Accepts unsigned numbers and signed ones that are not negative. A value such as -1 or 2.5
    // matches neither this branch nor the text branch and ends at the last error.
    if (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
        // The number is compared as 64 bits and narrowed to size_t only after the range test, so a
        // huge value cannot wrap round to a valid slot. The limit is exclusive: n equal to
        // kMixerSlots is already refused.
        const auto n = v->is_number_unsigned() ? v->get<std::uint64_t>()
                                               : static_cast<std::uint64_t>(v->get<std::int64_t>());
        if (n >= model::kMixerSlots)
            return err(out_of_range);
        return StateTarget{static_cast<std::size_t>(n)};
    }
    if (v->is_string()) {
        const std::string& text = v->get_ref<const std::string&>();
        // Case and surrounding space do not matter, so " Instrument " selects the instrument too.
        // The word is tested before the text is read as a slot, since slot_text_number is meant
        // for slot numbers and letters.
        if (model::text::ascii_lower(model::text::trim_unicode_space(text)) == "instrument")
            return StateTarget{InstrumentSlot{}};
        const auto n = args::slot_text_number(text);
        if (!n || *n >= model::kMixerSlots)
            return err(out_of_range);
        return StateTarget{static_cast<std::size_t>(*n)};
    }
    return err(EngineError::bad_params(id, "`slot` must be a number or a letter"));
}

// Maps a target to the optional it stands for, on a track that is only read. get_if returns null
// when the variant holds the instrument marker, and that case falls through to the instrument. The
// result refers into the track, so it is valid no longer than the track is.
const std::optional<model::Insert>& target_of(const model::Track& t, const StateTarget& target) {
    if (const auto* slot = std::get_if<std::size_t>(&target))
        return t.mixer.inserts[*slot];
    return t.instrument;
}

// The same mapping for a track that is to be written. The two overloads must choose alike, or
// insert_state would compare against one slot and store into another.
std::optional<model::Insert>& target_of(model::Track& t, const StateTarget& target) {
    if (const auto* slot = std::get_if<std::size_t>(&target))
        return t.mixer.inserts[*slot];
    return t.instrument;
}

// Stores or clears the saved state of one plug-in. The arguments are checked and the state decoded
// first, then the new bytes are compared with the stored ones, and begin_change is called only if
// they differ or the slot is empty.
CommandResult insert_state(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.insert_state";
    auto track = args::required_track(engine, id, params);
    if (!track)
        return err(std::move(track).error());
    auto target = state_target(params);
    if (!target)
        return err(std::move(target).error());
    // Stays empty when `state` is absent or null, which both ask for the state to be cleared. Any
    // other value must be a string that decodes, so a wrong type is not taken for a clear.
    std::optional<std::vector<std::uint8_t>> bytes;
    if (const json::Value* state = args::get(params, "state"); state != nullptr && !state->is_null()) {
        if (!state->is_string())
            return err(EngineError::bad_params(id, "`state` must be a base64 string or null"));
        bytes = model::base64_decode(state->get_ref<const std::string&>());
        if (!bytes)
            return err(EngineError::bad_params(id, "`state` is not valid base64 (or is too large)"));
    }
    // A count of 0 stands for clearing from here on, whether no state was given or the given one
    // decoded to no bytes.
    const std::size_t count = bytes ? bytes->size() : 0;

    // Storing what the slot already holds is no change at all.
    const auto& current = target_of(*engine.session->find_track(*track), *target);
    // An empty slot is not reported here; it skips the comparison and gets its error after
    // begin_change below.
    if (current) {
        const auto stored = current->state ? model::base64_decode(*current->state) : std::nullopt;
        // The decoded bytes are compared, not the base64 text. Three stored bytes against the same
        // three are the same, and nothing stored against a count of 0 is too, while stored bytes
        // against a count of 0 are not, so the clear goes ahead. Stored text that does not decode
        // counts as nothing stored. The test of `count` also guards `*bytes`, which may be empty.
        const bool same = stored ? (count > 0 && *stored == *bytes) : count == 0;
        if (same)
            return json::Value{{"bytes", count}};
    }

    // Looked up again, because the write has to go to the session that begin_change returns and
    // not through the reference used for comparing.
    auto& slot = target_of(*engine.begin_change().find_track(*track), *target);
    if (!slot)
        return err(EngineError::bad_params(id, "empty slot"));
    // The empty span means clear, and choosing it on a count of 0 also avoids dereferencing
    // `bytes` when no state was given. Otherwise the span views `bytes`, which lives until the
    // function returns.
    slot->set_state(count == 0 ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(*bytes));
    return json::Value{{"bytes", count}};
}

// ---- instruments --------------------------------------------------------------

CommandResult set_instrument(Engine& engine, const json::Value& params) {
    // Each check, including those of the parameters, runs against the current session before
    // begin_change, so a refused request returns with the old instrument still in place.
    constexpr std::string_view id = "mix.instrument";
    // Fields outside the list are refused instead of ignored. A request with `attack` beside
    // `plugin` would otherwise succeed without setting it; the message points to `params`. A new
    // field has to be added to the list before a caller can use it.
    if (params.is_object()) {
        constexpr std::array<std::string_view, 4> kAccepted = {"params", "plugin", "track", "tracks"};
        for (const auto& [key, value] : params.items()) {
            if (std::find(kAccepted.begin(), kAccepted.end(), key) == kAccepted.end())
                return err(EngineError::bad_params_msg(
                    id, fmt::format("unknown field `{}`: an instrument's parameters go in `params` ({{id: "
                                    "value}}), or one at a time in mix.instrument_param",
                                    model::shown_name(key))));
        }
    }
    const auto plugin = args::str(params, "plugin");
    if (!plugin)
        return err(EngineError::bad_params(id, "`plugin` required"));
    VELMORA_TRY(const dsp::PluginInfo* info, track_ops::named_plugin(id, *plugin));
    // named_plugin accepts plug-ins of either kind, so this flag is what keeps an effect from
    // becoming a track's instrument.
    if (!info->instrument)
        return err(EngineError::bad_params_msg(
            id, fmt::format("`{}` is not an instrument", model::shown_name(*plugin))));
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    // Only the first target gets the instrument. Its kind is tested next, as no other kind of
    // track may hold one.
    const Id track = targets->front();
    if (engine.session->find_track(track)->kind != model::TrackKind::Instrument)
        return err(EngineError::bad_params(id, "only instrument tracks have an instrument"));

    model::Insert fresh = track_ops::new_insert(info->id, *info);
    // Stricter than mix.insert: there a `params` that is no object, or a value that is no number,
    // is passed over, while here either one is an error.
    if (const json::Value* values = args::get(params, "params")) {
        if (!values->is_object())
            return err(EngineError::bad_params(id, "`params` must be an object"));
        for (const auto& [key, value] : values->items()) {
            const dsp::ParamInfo* p = info->param(key);
            if (p == nullptr)
                return err(EngineError::bad_params_msg(
                    id, fmt::format("`{}` has no parameter `{}`", *plugin, model::shown_name(key))));
            const auto number = args::f32(*values, key);
            if (!number)
                return err(EngineError::bad_params_msg(
                    id, fmt::format("`{}` must be a number", model::shown_name(key))));
            // Uses the stepped limiter where the insert commands use limit_param;
            // set_instrument_param and sampler_params use it as well, so the instrument commands
            // agree on what is stored.
            fresh.params[key] = track_ops::limit_stepped_param(*p, *number);
        }
    }
    // The whole instrument is replaced, so parameters and a sample held by the previous one do not
    // carry over.
    engine.begin_change().find_track(track)->instrument = std::move(fresh);
    return json::Value{{"plugin", info->id}, {"track", track}};
}

CommandResult set_instrument_param(Engine& engine, const json::Value& params) {
    // Changes one parameter of the instrument already on the first target track. The kind of the
    // track is not tested; a track without an instrument is refused by the check on the optional.
    constexpr std::string_view id = "mix.instrument_param";
    const auto param = args::str(params, "param");
    if (!param)
        return err(EngineError::bad_params(id, "`param` required"));
    const auto value = args::f32(params, "value");
    if (!value)
        return err(EngineError::bad_params(id, "`value` must be a number"));
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    auto& instrument = engine.begin_change().find_track(targets->front())->instrument;
    if (!instrument)
        return err(EngineError::bad_params(id, "the track has no instrument"));
    // Looked up among the built-in plug-ins only. An instrument that is not built in gets an error
    // here, as there is no description to find the parameter in or to limit the value by.
    const dsp::PluginInfo* info = dsp::builtin_info(instrument->plugin);
    if (info == nullptr)
        return err(EngineError::bad_params_msg(
            id, fmt::format("`{}` is not a built-in instrument", instrument->plugin)));
    const dsp::ParamInfo* p = info->param(*param);
    if (p == nullptr)
        return err(EngineError::bad_params_msg(
            id, fmt::format("`{}` has no parameter `{}`", info->id, model::shown_name(*param))));
    const float stored = track_ops::limit_stepped_param(*p, *value);
    instrument->params[p->id] = stored;
    // `value` is the number as stored, after limiting, so it can differ from the one sent.
    return json::Value{{"param", *param}, {"track", targets->front()}, {"value", values::f32(stored)}};
}

// ---------------------------------------------------------------- sampler

// The first listed track, which must be an instrument track.
Result<Id, EngineError> sampler_track(const Engine& engine, std::string_view id, const json::Value& params) {
    // Takes the engine as const and begins no change, so sampler_load and sampler_clear can refuse
    // a wrong track before the session is altered.
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    const model::Track* track = engine.session->find_track(targets.front());
    if (track == nullptr || track->kind != model::TrackKind::Instrument)
        return err(EngineError::bad_params(id, "only instrument tracks have a sampler"));
    return track->id;
}

// The sampler parameters given, checked and brought into their ranges.
Result<std::map<std::string, float>, EngineError> sampler_params(std::string_view id,
                                                                 const json::Value& params) {
    // Holds only the parameters the caller gave; defaults are not filled in. With no `params` it
    // is returned empty, which is a valid result and not an error.
    std::map<std::string, float> checked;
    const json::Value* given = args::get(params, "params");
    if (given == nullptr || !params.contains("params"))
        return checked;
    if (!given->is_object())
        return err(EngineError::bad_params(id, "`params` must be an object"));
    // The pointer is used without a test, so the catalogue must keep a built-in plug-in under the
    // id "sampler".
    const dsp::PluginInfo* info = dsp::builtin_info("sampler");
    for (const auto& [key, value] : given->items()) {
        const dsp::ParamInfo* p = info->param(key);
        if (p == nullptr)
            return err(EngineError::bad_params_msg(
                id, fmt::format("the sampler has no parameter `{}`", model::shown_name(key))));
        const auto number = args::finite(*given, key);
        if (!number)
            return err(EngineError::bad_params_msg(
                id, fmt::format("`{}` must be a number", model::shown_name(key))));
        checked[key] = track_ops::limit_stepped_param(*p, static_cast<float>(*number));
    }
    return checked;
}

// Runs the cheap checks of path, track and parameters first, then reads and prepares the file, and
// begins the change only once a sample is ready. A file that cannot be read or prepared thus
// returns with no change begun.
CommandResult sampler_load(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.sampler_load";
    VELMORA_TRY(const std::string_view path, args::required_text(id, params, "path"));
    VELMORA_TRY(const Id track, sampler_track(engine, id, params));
    VELMORA_TRY(auto checked, sampler_params(id, params));
    VELMORA_TRY(auto bytes, file_access::read_path(std::filesystem::path(std::string(path))));
    // The session's sample rate is passed in, so the sample is prepared for the session it will
    // join.
    VELMORA_TRY(auto sample, track_ops::prepare_sample(path, bytes, engine.session->sample_rate));
    Session& s = engine.begin_change();
    // `sample` is moved from here and must not be used afterwards, which is why the reply takes
    // its figures from `attached` and the session's source.
    VELMORA_TRY(auto attached, track_ops::attach_sample(s, track, path, std::move(sample), checked));
    // The new source is the last one added.
    const model::Source* source = &std::as_const(s).sources.back();
    return json::Value{{"channels", attached.channels}, {"frames", source->frames},
                       {"name", source->name},          {"sample_rate", source->sample_rate},
                       {"source", attached.source},     {"track", track}};
}

// Empties the sample of a sampler and keeps the instrument itself with its parameters. The source
// the sample came from is not removed from the session here.
CommandResult sampler_clear(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.sampler_clear";
    VELMORA_TRY(const Id track, sampler_track(engine, id, params));
    auto& instrument = engine.begin_change().find_track(track)->instrument;
    // Both halves are needed: the track may have no instrument, and another plug-in in its place
    // must not have its sample reset by this command.
    if (!instrument || instrument->plugin != "sampler")
        return err(EngineError::bad_params(id, "the track's instrument is not the sampler"));
    // The exchange empties the field and hands back the old id in one step. If no sample was set
    // the command still succeeds, and `cleared` is null in the reply.
    const std::optional<Id> cleared = std::exchange(instrument->sample, std::nullopt);
    return json::Value{{"cleared", cleared ? json::Value(*cleared) : json::Value(nullptr)}, {"track", track}};
}

} // namespace

std::vector<CommandSpec> commands() {
    // mix.insert_state is the one entry that keeps neither undo nor journal. It also asks only for
    // tracks and not for a selection, because its handler requires the track to be named in the
    // request, while the others mark theirs as optional.
    return {
        CommandSpec{.id = "mix.insert_state",
                    .label = "Store Plugin State",
                    .params = "{track, slot: 0..9 | \"a\"..\"j\" | \"instrument\", state: base64 | null} → "
                              "{bytes}. Not undoable and not journaled (states can be large).",
                    .enabled = enabled::has_tracks,
                    .handler = insert_state,
                    .keeps = Keeps::nothing},
        CommandSpec{.id = "mix.instrument",
                    .label = "Set Instrument",
                    .params =
                        "{track?, plugin: id, params?: {id: value}} — an instrument track's instrument: "
                        "built-in, `clap:`, `vst3:` or `au:` id; `params` sets built-in parameters (clamped "
                        "into range; unknown ids and other fields are errors)",
                    .enabled = enabled::has_selection,
                    .handler = set_instrument,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.instrument_param",
                    .label = "Set Instrument Parameter",
                    .params =
                        "{track?, param, value}: one parameter of an instrument track's built-in instrument "
                        "(clamped into range)",
                    .enabled = enabled::has_selection,
                    .handler = set_instrument_param,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.sampler_load",
                    .label = "Load Sampler Sample",
                    .params =
                        "{track?, path, params?: {root_note, key_low, key_high, attack, loop_mode, …}}: an "
                        "instrument track plays the file through the built-in Sampler (made its instrument "
                        "if it is not already) → {track, source, name, frames, channels, sample_rate}",
                    .enabled = enabled::has_selection,
                    .handler = sampler_load,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.sampler_clear",
                    .label = "Clear Sampler Sample",
                    .params = "{track?}: the track's Sampler stops playing its sample",
                    .enabled = enabled::has_selection,
                    .handler = sampler_clear,
                    .keeps = Keeps::undo_and_journal}};
}

} // namespace velmora::engine::cmd::mix::instruments
