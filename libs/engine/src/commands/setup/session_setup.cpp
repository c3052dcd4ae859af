// The session's own setup: its frame rate, bit depth, timecode start and name,
// its main output format, the preferences, and resetting the edit settings.

#include "commands/modules.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::engine::cmd::setup::session_setup {
namespace {

using model::EditState;

// The session's frame rate, bit depth, timecode start and name. Everything is
// read and checked before anything changes.
CommandResult session_setup(Engine& engine, const json::Value& params) {
    // The id is repeated in each error reply and must match the row in commands(), since a caller
    // sees it as the command that refused the request.
    constexpr std::string_view id = "setup.session";
    std::optional<model::FrameRate> rate;
    if (auto text = args::str(params, "frame_rate")) {
        // The names are compared without regard to ASCII case, so "29.97 drop" finds the rate
        // displayed as "29.97 Drop". A name that matches no rate is an error and is not ignored.
        for (model::FrameRate fps : model::kFrameRates)
            if (model::text::ascii_iequal(*text, model::frame_rate_info(fps).display)) {
                rate = fps;
                break;
            }
        if (!rate)
            return err(EngineError::bad_params(id, "unknown frame rate"));
    }
    std::optional<model::BitDepthSetting> depth;
    if (const json::Value* v = args::get(params, "bit_depth")) {
        // The number or its text, exactly: "320" and 32.5 name no depth.
        std::string text = json::dump_compact(*v);
        // Dumping to JSON lets one comparison serve both spellings: the number 24 and the string
        // "24" differ only in their quotes, which are cut from both ends here. A text of nothing
        // but quotes becomes empty and falls through to the error below, as does any other
        // unlisted text.
        const auto quote = text.find_first_not_of('"');
        text = quote == std::string::npos ? std::string()
                                          : text.substr(quote, text.find_last_not_of('"') - quote + 1);
        text = model::text::ascii_lower(text);
        if (text == "16")
            depth = model::BitDepthSetting::Int16;
        else if (text == "24")
            depth = model::BitDepthSetting::Int24;
        else if (text == "32" || text == "32f")
            depth = model::BitDepthSetting::Float32;
        else
            return err(EngineError::bad_params(id, "bit_depth must be 16, 24 or 32f"));
    }
    // Read with the frame rate and timecode start the session has now.
    VELMORA_TRY(auto start, args::position(engine, id, params, "timecode_start"));
    auto name = args::str(params, "name");

    // No step after this one returns an error, so a request with one bad field leaves the others
    // unapplied too. Keep new checks above this line.
    Session& s = engine.begin_change();
    if (rate)
        s.frame_rate = *rate;
    if (depth)
        s.bit_depth = *depth;
    if (start)
        s.timecode_start = *start;
    if (name)
        s.name = track_ops::fit_text(*name, track_ops::kNameChars);
    // The reply is read back from the session and not from the request, so a field the caller left
    // out shows its current value. The sample rate is reported only; this command has no parameter
    // for it.
    return json::Value{{"bit_depth", values::to_value(s.bit_depth)},
                       {"frame_rate", std::string(model::frame_rate_info(s.frame_rate).display)},
                       {"sample_rate", s.sample_rate}};
}

// Returns the whole edit state as it stands and changes nothing, which is why it reads the session
// directly and does not call begin_change.
CommandResult preferences(Engine& engine, const json::Value&) {
    return json::Value{{"edit", values::to_value(engine.session->edit)}};
}

// Everything but the selected tracks and the edit selection goes back to
// what a new session has.
CommandResult reset_edit_state(Engine& engine, const json::Value&) {
    // A reference, so the assignment at the end replaces the state inside the session itself and
    // not a copy.
    EditState& edit = engine.begin_change().edit;
    EditState fresh;
    // The two kept parts must be taken out before `edit` is overwritten. The rest takes the values
    // of a default EditState, including the `values` and `flags` entries in which the setup
    // dialogs keep their settings, such as the buffer size or the feet+frames start.
    fresh.selected_tracks = std::move(edit.selected_tracks);
    fresh.selection = edit.selection;
    edit = std::move(fresh);
    return json::Value::object();
}

// Parses and checks the format completely before begin_change, then leaves the actual change to
// track_ops::set_main_format and reports what that returned.
CommandResult set_main_format(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "setup.main_format";
    const auto text = args::str(params, "format");
    if (!text)
        return err(EngineError::bad_params(id, "`format` required"));
    const auto format = model::ChannelFormat::parse(*text);
    if (!format)
        return err(
            EngineError::bad_params_msg(id, fmt::format("unknown format `{}`", model::shown_name(*text))));
    const unsigned channels = format->channel_count();
    // Both ends are allowed: a one-channel format is refused, 2 and 16 channels pass, and 17 is
    // refused. The message names the format and its channel count so the caller can see which
    // limit was missed.
    if (channels < 2 || channels > 16)
        return err(EngineError::bad_params_msg(
            id, fmt::format("the main output must have 2 to 16 channels (`{}` has {})",
                            format->display_name(), channels)));
    const auto changed = track_ops::set_main_format(engine.begin_change(), *format);
    // The name comes from the parsed format and not from the caller's text, so the reply carries
    // the format's own display name.
    return json::Value{{"channels", changed.channels},
                       {"format", std::string(format->display_name())},
                       {"output", changed.output}};
}

} // namespace

// Designated initializers must follow the order in which CommandSpec declares its fields, so
// `.shortcut` comes before `.id` where there is one. A field left out, like the menu of the last
// two rows, takes its default.
std::vector<CommandSpec> commands() {
    std::vector<CommandSpec> rows = {
        CommandSpec{
            .shortcut = "Cmd+2",
            .id = "setup.session",
            .label = "Session",
            .menu = {"Setup"},
            .params = "{frame_rate?: '29.97 Drop'…, bit_depth?: 16|24|32f, timecode_start?: position, name?}",
            .enabled = enabled::always,
            .handler = session_setup,
            .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "setup.preferences",
                    .label = "Preferences...",
                    .menu = {"Setup"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = preferences,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "setup.reset_edit_state",
                    .label = "Reset Edit Settings",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = reset_edit_state,
                    .keeps = Keeps::journal},
        CommandSpec{
            .id = "setup.main_format",
            .label = "Main Output Format",
            .params =
                "{format: stereo|LCR|Quad|5.0|5.1|6.1|7.0|7.1|7.1.2|5.1.4|7.1.4|9.1.6|1st Order Ambisonics…}",
            .enabled = enabled::always,
            .handler = set_main_format,
            .keeps = Keeps::undo_and_journal},
    };
    return rows;
}

} // namespace velmora::engine::cmd::setup::session_setup
