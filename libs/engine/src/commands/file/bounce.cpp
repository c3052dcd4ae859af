// The bounces, which turn the session into audio files without changing it: the
// mix, the stems and the chosen clips (file.export_clips), each read and checked
// here and written by the bounce writer.

#include "commands/modules.h"
#include <velmora/engine/file_access.h>
#include <velmora/engine/render_io.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/input_file.h>
#include <velmora/model/json_text.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velmora::engine::cmd::file::bounce {

namespace {

// Reads the parameters of three export commands and hands the checked values to the io functions
// that render and write. Each handler keeps the same order: parse, check, write, then build a JSON
// reply, and the first error ends the command. The mix gathers its settings in a request struct,
// while stems and clips pass theirs as plain arguments. Mix and stems share the readers for bit
// depth, dither and fold-down. The command ids serve both the table at the end and the error
// values, so the two stay in step.
constexpr std::string_view kBounceMix = "file.bounce_mix";
constexpr std::string_view kBounceStems = "file.bounce_stems";
constexpr std::string_view kExportClips = "file.export_clips";

// "16" gives 16-bit, "32" or "32f" 32-bit float, anything else 24-bit. The
// value's JSON text is read, so the number 16 and the text "16" agree.
audio_io::PcmEncoding bit_depth_arg(const json::Value& params) {
    const json::Value* v = args::get(params, "bit_depth");
    if (v == nullptr)
        return audio_io::PcmEncoding::Int24;
    std::string text = json::dump_compact(*v);
    std::string_view t = text;
    // A JSON string is dumped with its quotes and a number without, so stripping them makes both
    // forms compare equal. Blanks inside the quotes stay, so "16 " is not taken as 16.
    while (!t.empty() && t.front() == '"')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == '"')
        t.remove_suffix(1);
    if (t == "16")
        return audio_io::PcmEncoding::Int16;
    if (t == "32" || t == "32f")
        return audio_io::PcmEncoding::Float32;
    return audio_io::PcmEncoding::Int24;
}

// Dither is on unless a JSON boolean turns it off; the text "false" or the number 0 leaves it on.
bool dither_arg(const json::Value& params) {
    const json::Value* v = args::get(params, "dither");
    return v != nullptr && v->is_boolean() ? v->get<bool>() : true;
}

// A missing or non-string value means no fold-down. Only a text that is not recognised is an
// error, so a misspelt mode is not silently ignored.
Result<bool, EngineError> fold_down_arg(const json::Value& params, std::string_view id) {
    const json::Value* v = args::get(params, "fold_down");
    if (v == nullptr || !v->is_string())
        return false;
    const std::string& raw = v->get_ref<const std::string&>();
    const std::string_view t = model::text::trim_unicode_space(raw);
    if (model::text::ascii_iequal(t, "stereo"))
        return true;
    if (t == "none" || t.empty())
        return false;
    return err(EngineError::bad_params_msg(
        id, fmt::format("unknown fold_down `{}` (use \"stereo\")", model::shown_name(t))));
}

// The extension of a path's file name, lowered: nothing for a name without a
// dot, one whose only dot leads it, or "..".
std::optional<std::string> path_extension(std::string_view path) {
    // The folder part is cut first, so a dot in a folder name is never taken for an extension:
    // "takes.v1/mix" gives nothing, and "takes/my.mix.WAV" gives "wav".
    std::string_view name = path;
    if (auto slash = name.find_last_of('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    // Without this test the last dot, at index 1, would pass the check below and give an empty
    // extension.
    if (name == "..")
        return std::nullopt;
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    // A name that ends in a dot gives an empty text here, which differs from no value: a caller's
    // value_or default does not apply to it.
    return model::text::ascii_lower(name.substr(dot + 1));
}

// Built from the writer's own extension list, so the error message follows what the writer reports
// for these formats.
std::string supported_list() {
    const audio_io::WriteFormat kinds[] = {audio_io::WriteFormat::Wav, audio_io::WriteFormat::Aiff,
                                           audio_io::WriteFormat::Flac};
    const auto exts = audio_io::write_extensions_of(kinds);
    std::string out;
    for (const auto& e : exts) {
        if (!out.empty())
            out += ", ";
        out += e;
    }
    return out;
}

// JSON has no form for infinity or NaN, so a measurement such as a level of minus infinity is
// reported as null.
json::Value number_or_null(double v) {
    return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

// `path` keeps the text as the caller gave it for the reply, beside the filesystem path stored in
// the request.
struct MixArgs {
    io::BounceRequest request;
    std::string path;
};

Result<MixArgs, EngineError> bounce_args(const Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::string_view path, args::required_text(kBounceMix, params, "path"));
    MixArgs a;
    a.path = std::string(path);
    auto range = io::bounce_range(engine, kBounceMix, params);
    if (!range)
        return err(std::move(range).error());

    // An explicit `format` wins over the extension, and wav applies only when neither is present.
    // The path is not adjusted to match: "mix.flac" with format "aiff" asks for AIFF at that same
    // name.
    std::string format_text = path_extension(a.path).value_or("wav");
    if (const json::Value* f = args::get(params, "format"); f != nullptr && f->is_string())
        format_text = f->get<std::string>();
    const auto format = audio_io::write_format_from_extension(format_text);
    // An extension or format with no writer stops the command here; it does not fall back to wav.
    if (!format)
        return err(EngineError::bad_params_msg(
            kBounceMix, fmt::format("cannot write `{}` files (supported: {})", model::shown_name(format_text),
                                    supported_list())));

    a.request.spec.format = *format;
    a.request.spec.encoding = bit_depth_arg(params);
    a.request.spec.dither = dither_arg(params);
    const json::Value* normalize = args::get(params, "normalize");
    // Normalizing is opt-in, the reverse of dither: only a JSON true switches it on.
    a.request.normalize = normalize != nullptr && normalize->is_boolean() && normalize->get<bool>();
    auto fold = fold_down_arg(params, kBounceMix);
    if (!fold)
        return err(std::move(fold).error());
    a.request.fold_down = *fold;

    // Without a `source` the main mix is bounced.
    VELMORA_TRY(const auto source, args::text(kBounceMix, params, "source"));
    if (source) {
        const std::string_view t = model::text::trim_unicode_space(*source);
        // Blank text and "main" in any letter case leave the request's source and bus at their
        // defaults; any other text must name an existing bus.
        if (!t.empty() && !model::text::ascii_iequal(t, "main")) {
            const model::Bus* bus = engine.session->find_bus_by_name(t);
            if (bus == nullptr)
                return err(EngineError::bad_params_msg(
                    kBounceMix, fmt::format("unknown bus `{}`", model::shown_name(t))));
            a.request.source = ::velmora::mix::RenderSource::Bus;
            // The request keeps the bus id, not the pointer into the session.
            a.request.bus = bus->id;
        }
    }
    a.request.target = std::filesystem::path(a.path);
    a.request.start = range->start;
    a.request.end = range->end;
    return a;
}

CommandResult bounce_mix(Engine& engine, const json::Value& params) {
    auto a = bounce_args(engine, params);
    if (!a)
        return err(std::move(a).error());
    // Rendering is set up first, and the prepared result is then moved into the bounce, so it must
    // not be used again. The request is not moved, because its start and end are still needed for
    // the length below.
    auto prepared = io::render_range_to_file(engine.session, a->request);
    if (!prepared)
        return err(std::move(prepared).error());
    auto done = io::bounce(std::move(*prepared));
    if (!done)
        return err(std::move(done).error());
    // Both sides are converted before dividing to keep the fraction: 72000 samples at 48000 per
    // second give 1.5, where integer division would give 1.
    const double seconds = static_cast<double>(a->request.end - a->request.start) /
                           static_cast<double>(engine.session->sample_rate);
    json::Value reply = json::Value::object();
    reply["bytes"] = done->bytes;
    reply["lufs"] = number_or_null(done->lufs);
    reply["path"] = a->path;
    reply["peak_db"] = number_or_null(done->peak_db);
    reply["seconds"] = number_or_null(seconds);
    reply["true_peak_db"] = number_or_null(done->true_peak_db);
    return reply;
}

CommandResult bounce_stems(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::string_view dir, args::required_text(kBounceStems, params, "dir"));
    // The target folder is checked before the range and format are read, so a refused folder is
    // the first of these errors to be reported.
    VELMORA_CHECK(file_access::check_target_given(std::filesystem::path(std::string(dir))));
    auto range = io::bounce_range(engine, kBounceStems, params);
    if (!range)
        return err(std::move(range).error());
    audio_io::WriteSpec spec;
    // Unlike the mix, an unknown format becomes wav instead of an error, and there is no file name
    // to take an extension from. Without a `format` text the spec keeps its default.
    if (const json::Value* f = args::get(params, "format"); f != nullptr && f->is_string())
        spec.format = audio_io::write_format_from_extension(f->get_ref<const std::string&>())
                          .value_or(audio_io::WriteFormat::Wav);
    spec.encoding = bit_depth_arg(params);
    auto fold = fold_down_arg(params, kBounceStems);
    if (!fold)
        return err(std::move(fold).error());
    spec.dither = dither_arg(params);
    auto files = io::bounce_stems(engine, dir, range->start, range->end, spec, *fold);
    if (!files)
        return err(std::move(files).error());
    json::Value list = json::Value::array();
    for (auto& f : *files)
        list.push_back(std::move(f));
    return json::Value{{"files", std::move(list)}};
}

// Length is checked for the whole list before anything is written, so one overlong clip stops the
// export before its first file.
CommandResult export_clips(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::string_view dir, args::required_text(kExportClips, params, "dir"));
    VELMORA_CHECK(file_access::check_target_given(std::filesystem::path(std::string(dir))));
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, kExportClips, params));
    if (ids.empty())
        return err(EngineError::bad_params(kExportClips, "no clips selected"));
    const Session& s = *engine.session;
    for (Id id : ids) {
        auto found = s.find_clip_with_track(id);
        // An id that finds no clip only skips the length check; it stays in the list passed to the
        // export.
        if (!found)
            continue;
        const model::Track* track = s.find_track(found->track);
        // The sample limit is shared by a track's channels, so a stereo clip may be half as long
        // as a mono one. The floor of 1 prevents a division by zero when the format reports no
        // channels.
        const double limit = static_cast<double>(
            render::kOfflineSampleLimit / std::max<std::size_t>(render::format_channels(track->format), 1));
        if (static_cast<double>(found->clip->length) > limit) {
            // The limit is turned into seconds for the message: 4800000 samples per channel at a
            // rate of 48000 would read "at most 100 s".
            const double seconds = limit / static_cast<double>(s.sample_rate);
            return err(EngineError::bad_params_msg(
                kExportClips, fmt::format("`{}` is too long to {} (at most {:.0f} s)",
                                          model::shown_name(found->clip->name), "export", seconds)));
        }
    }
    auto written = io::export_clip_files(engine, ids, dir);
    if (!written)
        return err(std::move(written).error());
    return json::Value{{"dir", std::string(dir)}, {"written", *written}};
}

} // namespace

// Stems are enabled only when the session has tracks. The clip export is always enabled, and its
// handler refuses an empty selection itself.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.shortcut = "Cmd+Alt+B",
                    .id = kBounceMix,
                    .label = "Bounce Mix...",
                    .menu = {"File"},
                    .params = "{path, format?: wav|aiff|flac, bit_depth?: 16|24|32f, start?, end?, source?: "
                              "main|bus name, normalize?: false, dither?: true, fold_down?: stereo}",
                    .enabled = enabled::always,
                    .handler = bounce_mix,
                    .keeps = Keeps::journal},
        CommandSpec{.id = kBounceStems,
                    .label = "Bounce Stems...",
                    .params = "{dir, format?: wav|aiff|flac, bit_depth?: 16|24|32f, start?, end?, dither?: "
                              "true, fold_down?: stereo}",
                    .enabled = enabled::has_tracks,
                    .handler = bounce_stems,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Shift+K",
                    .id = kExportClips,
                    .label = "Export Clips as Files...",
                    .params = "{dir, clips?, format?: wav}",
                    .enabled = enabled::always,
                    .handler = export_clips,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::file::bounce
