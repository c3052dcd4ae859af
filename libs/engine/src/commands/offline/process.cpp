// offline.process: runs chosen audio clips through a built-in processor or
// one of the fixed offline operations, storing each result as a new source
// under the clip; with signal_generator and no clips it fills a range on
// audio tracks with generated clips instead.

#include "commands/modules.h"
#include "render_io/region.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/dsp/normalize.h>
#include <velmora/dsp/resample.h>
#include <velmora/dsp/stretch.h>
#include <velmora/engine/render_io.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/session_io.h>
#include <velmora/engine/track_ops.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace velmora::engine::cmd::offline::process {

namespace {

// Renders audio clips one at a time, passes the samples through a named operation or built-in
// processor, and puts the result back as a new source under the same clip. The process handler
// checks the name and then chooses a path: generate for signal_generator with a non-empty range
// and no clip keys, process_clips otherwise. Both check lengths before they allocate audio, and
// open a change for a clip only once its samples are ready. Settings reads the numeric params
// once, and clip_limit and apply both work from it, so the limit matches the operation that is
// run.
constexpr std::string_view kId = "offline.process";
constexpr double kSampleLimit = static_cast<double>(render::kOfflineSampleLimit); // 2^29
constexpr double kFrames28 = 268435456.0;                                         // 2^28

using Pairs = std::vector<std::pair<std::string, float>>;

// A name listed here is accepted without a catalogue lookup. apply tests for these names as text,
// and one without a branch there, such as dc_offset_removal, goes on to run_builtin.
constexpr std::array<std::string_view, 10> kOperations = {
    "normalize",    "reverse",     "invert",    "gain",       "duplicate",
    "time_stretch", "pitch_shift", "varispeed", "speed_ramp", "dc_offset_removal"};

// "time_stretch" gives "timestre": the first four characters of each piece
// between underscores, at most eight in all.
std::string name_suffix(std::string_view process) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const auto next = process.find('_', pos);
        const std::string_view piece =
            process.substr(pos, next == std::string_view::npos ? next : next - pos);
        out += piece.substr(0, 4);
        if (next == std::string_view::npos)
            break;
        pos = next + 1;
    }
    // The cut comes after joining: "dc_offset_removal" builds "dcoffsremo" and gives "dcoffsre". A
    // name without underscores is a single piece, so "varispeed" gives "vari".
    return out.substr(0, 8);
}

Pairs numeric_params(const json::Value& params) {
    Pairs pairs;
    if (!params.is_object())
        return pairs;
    for (auto it = params.begin(); it != params.end(); ++it) {
        // Entries that are not finite numbers are dropped without an error, so the on/off settings
        // have to come as 0 or 1 and not as true or false.
        if (!it.value().is_number())
            continue;
        const double v = it.value().get<double>();
        if (std::isfinite(v))
            pairs.emplace_back(it.key(), static_cast<float>(v));
    }
    return pairs;
}

// Works on the buffers in place. They are untouched when the processor cannot be created.
Result<void, EngineError> run_builtin(std::string_view name, const Pairs& pairs,
                                      std::vector<std::vector<float>>& buffers, float rate) {
    auto plugin = dsp::create_builtin(name);
    if (!plugin)
        return err(
            EngineError::bad_params_msg(kId, fmt::format("cannot create `{}`", model::shown_name(name))));
    plugin->prepare(48000.0f, 1024, 2);
    // This call gives the real rate and channel count and must come before the settings and the
    // run. The channel count is at least 1 even for empty buffers.
    plugin->prepare(rate, 1024, std::max<std::size_t>(buffers.size(), 1));
    for (const auto& [id, value] : pairs)
        (void)plugin->set_param(id, value);
    dsp::offline::run_plugin(buffers, *plugin, rate);
    return {};
}

// Takes the clip with this id out of the list.
void remove_clip(model::ClipList& clips, Id clip) {
    clips.remove_if([&](const model::Clip& c) { return c.id == clip; });
}

std::optional<float> pair_value(const Pairs& pairs, std::string_view name) {
    for (const auto& [id, value] : pairs)
        if (id == name)
            return value;
    return std::nullopt;
}

// The settings of the fixed operations.
struct Settings {
    // Length factor of time_stretch: 2 makes the result twice as long.
    float ratio = 1.0f;
    float semitones = 0.0f;
    // Playback speed for varispeed; it is used only to work out varispeed_rate.
    float speed = 1.0f;
    bool change = false;
    bool selection = false;
    bool fades = true;
    // Left empty when not given, because apply treats a missing gain differently from a gain of 0
    // dB.
    std::optional<float> db;
    float target_db = -0.1f;
    // The rate varispeed resamples to. The result is still stored at the session rate, and that is
    // what changes its length and pitch.
    std::uint32_t varispeed_rate = 0;

    Settings(const Pairs& pairs, std::uint32_t session_rate) {
        ratio = std::clamp(pair_value(pairs, "ratio").value_or(1.0f), 0.25f, 4.0f);
        semitones = std::clamp(pair_value(pairs, "semitones").value_or(0.0f), -24.0f, 24.0f);
        speed = std::clamp(pair_value(pairs, "speed").value_or(1.0f), 0.25f, 4.0f);
        // Switches arrive as floats, so 0.5 and above counts as on. A missing `fades` is on, while
        // a missing `change` or `selection` is off.
        change = pair_value(pairs, "change").value_or(0.0f) >= 0.5f;
        selection = pair_value(pairs, "selection").value_or(0.0f) >= 0.5f;
        fades = pair_value(pairs, "fades").value_or(1.0f) >= 0.5f;
        db = pair_value(pairs, "db");
        target_db = pair_value(pairs, "target_db").value_or(-0.1f);
        // At a session rate of 48000, speed 2 gives 24000: half as many samples, which played at
        // 48000 last half as long and sound an octave higher.
        const double rate = std::round(static_cast<double>(session_rate) / static_cast<double>(speed));
        // The bounds keep the rate above zero and within what 32 bits can hold, so the cast is
        // well defined.
        varispeed_rate = static_cast<std::uint32_t>(std::clamp(rate, 1.0, 4294967295.0));
    }

    // How many times longer than its input an operation's result (or its
    // working audio) can be.
    double growth(std::string_view process, std::uint32_t session_rate) const {
        // Continuing that example, 24000 / 48000 gives 0.5. The divisor is kept at 1 or more
        // against a zero session rate.
        if (process == "varispeed")
            return static_cast<double>(varispeed_rate) /
                   static_cast<double>(std::max<std::uint32_t>(session_rate, 1));
        if (process == "pitch_shift")
            return std::pow(2.0, static_cast<double>(semitones) / 12.0);
        if (process == "time_stretch")
            return ratio;
        if (process == "speed_ramp")
            return selection ? 1.5 : 1.0;
        return 1.0;
    }
};

// The frame limit of one clip of `channels` channels. The operations that
// grow their audio are held to 2^28 frames of result for a stereo clip; the
// result is held to the offline sample limit over all its channels, so a
// clip of many channels gets a proportionally smaller limit.
double clip_limit(std::string_view process, const Settings& s, std::uint32_t rate, std::size_t channels) {
    // The sample limit shared out over the channels: 2^29 gives 268435456 frames for stereo and
    // 67108864 for eight channels.
    const double per_channel =
        std::floor(kSampleLimit / static_cast<double>(std::max<std::size_t>(channels, 1)));
    // A negative value marks an operation that does not change its length and so needs only the
    // per-channel limit.
    double fixed = -1.0;
    if (process == "varispeed" || process == "pitch_shift" || process == "time_stretch")
        fixed = kFrames28 / s.growth(process, rate);
    else if (process == "speed_ramp")
        fixed = s.selection ? 178956970.0 : kFrames28;
    if (fixed < 0.0)
        return per_channel;
    // Three limits meet here: the input, the fixed cap, and the result scaled back to input
    // frames. Eight channels at ratio 4 give 67108864, 67108864 and 16777216, so the last one
    // rules. For stereo at ratio 0.5 the input limit of 2^28 rules, since the other two come to
    // 2^29.
    return std::floor(std::min({per_channel, fixed, per_channel / s.growth(process, rate)}));
}

// Takes the audio by value, so the in-place operations can overwrite it and hand it back, while
// those that change the length return new buffers.
Result<std::vector<std::vector<float>>, EngineError> apply(std::string_view process, const Settings& s,
                                                           const Pairs& pairs,
                                                           std::vector<std::vector<float>> in,
                                                           std::uint32_t rate) {
    const float frate = static_cast<float>(rate);
    if (process == "gain") {
        // Without `db` the built-in gain processor runs with whatever settings were given; with
        // it, a plain multiplication is done here.
        if (!s.db) {
            if (auto r = run_builtin(process, pairs, in, frate); !r)
                return err(std::move(r).error());
            return in;
        }
        const float g = std::min(*s.db, 96.0f);
        // At -144 dB or below the factor is exactly 0 and so gives silence. Otherwise 20 dB gives
        // 10 and -20 dB gives 0.1; the cap of 96 dB above keeps the factor finite.
        const float factor = g <= -144.0f ? 0.0f : std::pow(10.0f, g / 20.0f);
        for (auto& ch : in)
            for (float& x : ch)
                x *= factor;
        return in;
    }
    if (process == "invert") {
        for (auto& ch : in)
            for (float& x : ch)
                x = -x;
        return in;
    }
    if (process == "reverse") {
        for (auto& ch : in)
            std::reverse(ch.begin(), ch.end());
        return in;
    }
    if (process == "normalize") {
        dsp::offline::normalize(in, s.target_db, false);
        return in;
    }
    // The samples pass unchanged. What the operation achieves is the rendering of the clip into a
    // source of its own.
    if (process == "duplicate")
        return in;
    if (process == "varispeed")
        return dsp::offline::resample(in, rate, s.varispeed_rate);
    if (process == "speed_ramp")
        return dsp::offline::speed_ramp(in, s.change, s.selection, s.fades);
    if (process == "pitch_shift")
        return dsp::offline::pitch_shift(in, s.semitones, frate);
    if (process == "time_stretch")
        return dsp::offline::time_stretch(in, s.ratio, frate);
    // Names without a branch above, which includes the catalogue's processors, are run as
    // built-ins.
    if (auto r = run_builtin(process, pairs, in, frate); !r)
        return err(std::move(r).error());
    return in;
}

std::size_t frames_of(const std::vector<std::vector<float>>& channels) {
    if (channels.empty())
        return 0;
    // The shortest channel decides, so the count is one that every channel can supply.
    std::size_t n = channels.front().size();
    for (const auto& c : channels)
        n = std::min(n, c.size());
    return n;
}

// Turns the session's allocation error into an engine error, so that generate can return it as it
// stands.
Result<Id, EngineError> new_id(Session& s) {
    auto id = s.allocate_id();
    if (!id)
        return err(EngineError::message(std::string(model::session_error_text(id.error()))));
    return *id;
}

CommandResult process_clips(Engine& engine, const json::Value& params, const std::string& name,
                            const Pairs& pairs) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, kId, params));
    if (ids.empty())
        return err(EngineError::bad_params(kId, "select audio clips first"));
    const std::uint32_t rate = engine.session->sample_rate;
    const Settings settings(pairs, rate);
    const std::string suffix = name_suffix(name);
    std::uint64_t count = 0;
    for (Id id : ids) {
        const SessionRef before = engine.session;
        auto found = before->find_clip_with_track(id);
        // Ids that are not found or are not audio clips are skipped and not counted, so the
        // command can succeed with `processed` at 0.
        if (!found || !std::holds_alternative<model::AudioContent>(found->clip->content))
            continue;
        // Copied by value, because the clip is still needed as the template for its replacement
        // after the change has begun.
        const model::Clip clip = *found->clip;
        const Id track_id = found->track;
        const model::Track* track = before->find_track(track_id);
        const std::size_t channels = std::max<std::size_t>(render::format_channels(track->format), 1);
        // Done before rendering, so a clip that is too long is refused before memory is taken for
        // its audio.
        if (auto ok = render::check_render_length(*before, kId, clip.name, "process",
                                                  static_cast<double>(clip.length),
                                                  clip_limit(name, settings, rate, channels));
            !ok)
            return err(std::move(ok).error());

        // The input: the clip alone, with its stretch and clip effects but
        // without its fades, gain or envelope.
        Session copy = *before;
        {
            model::Clip bare = clip;
            // The fades stay on the replacement clip and would act twice if they were rendered in
            // as well. The same holds for gain and envelope with duplicate and invert, which keep
            // them.
            bare.fade_in = model::Fade{};
            bare.fade_out = model::Fade{};
            bare.gain_db = 0.0f;
            bare.gain_env.clear();
            model::Playlist* p = copy.find_track(track_id)->active();
            // Only the working copy's playlist is cut down to this clip, so overlapping neighbours
            // cannot sound in the input and the engine's session is left alone.
            p->clips.assign(1, bare);
        }
        // The saturating sum keeps the end of a clip placed near the top of the range from
        // wrapping round.
        auto input =
            render::track_region(copy, track_id, clip.start, arith::sat_add(clip.start, clip.length));
        auto result = apply(name, settings, pairs, std::move(input), rate);
        if (!result)
            return err(std::move(result).error());
        const std::size_t frames = frames_of(*result);
        // An operation that leaves no frames keeps the old clip in place, since no change has been
        // opened for it yet.
        if (result->empty() || frames == 0)
            continue;

        Session& s = engine.begin_change();
        const std::string new_name =
            track_ops::fit_text(fmt::format("{}-{}", clip.name, suffix), track_ops::kNameChars);
        auto added = io::add_source_audio(s, new_name, std::move(*result), s.sample_rate, std::nullopt,
                                          model::FileFormat::Wav);
        if (!added)
            return err(std::move(added).error());
        const Id source = *added;
        // Starting from the old clip keeps its id, position and other settings; only what the new
        // audio makes invalid is overwritten below.
        model::Clip replaced = clip;
        replaced.name = new_name;
        // The offset is 0 because the new source holds just the rendered span, whatever part of
        // the old source the clip used.
        replaced.content = model::AudioContent{source, 0};
        replaced.length = static_cast<Samples>(frames);
        // The result may be shorter than the clip was: a fade of 300 samples on a result of 100 is
        // cut to 100.
        replaced.fade_in.len = std::clamp<Samples>(replaced.fade_in.len, 0, replaced.length);
        replaced.fade_out.len = std::clamp<Samples>(replaced.fade_out.len, 0, replaced.length);
        // The stretch is already in the rendered audio and would be applied a second time if it
        // stayed.
        replaced.stretch = 1.0;
        // Duplicate and invert keep the clip's gain and envelope; the other operations reset them,
        // so the clip plays the processed level as it is.
        if (name != "duplicate" && name != "invert") {
            replaced.gain_db = 0.0f;
            replaced.gain_env.clear();
        }
        // Removal has to come first. The replacement carries the same id, so removing by id
        // afterwards would take it out as well.
        remove_clip(s.find_track(track_id)->active()->clips, id);
        render::place_clip(s, track_id, std::move(replaced));
        ++count;
    }
    return json::Value{{"process", name}, {"processed", count}};
}

// Works in two passes: the first picks the audio tracks and checks the sizes, the second makes the
// audio. A limit exceeded on the last track is thus found before the first clip is placed. The
// caller makes sure that start is before end.
CommandResult generate(Engine& engine, const json::Value& params, const std::string& name, const Pairs& pairs,
                       Samples start, Samples end) {
    auto ids = args::track_list(engine, kId, params);
    if (!ids)
        return err(std::move(ids).error());
    const Session& s = *engine.session;
    const double length = static_cast<double>(arith::sat_sub(end, start));
    std::vector<Id> audio_tracks;
    double total = 0.0;
    for (Id id : *ids) {
        const model::Track* t = s.find_track(id);
        if (t == nullptr || t->kind != model::TrackKind::Audio)
            continue;
        const std::size_t channels = std::max<std::size_t>(render::format_channels(t->format), 1);
        const double per_channel = std::floor(kSampleLimit / static_cast<double>(channels));
        if (auto ok = render::check_render_length(s, kId, t->name, "generate on", length, per_channel); !ok)
            return err(std::move(ok).error());
        // The tracks together are held to the limit of a single clip. Stereo tracks of 2^27 frames
        // count 2^28 samples each, so two just fit and a third is refused.
        total += static_cast<double>(channels) * std::min(per_channel, length);
        if (total > kSampleLimit)
            return err(EngineError::bad_params(kId, "too much audio to generate in one command"));
        audio_tracks.push_back(id);
    }
    if (audio_tracks.empty())
        return err(EngineError::bad_params(kId, "select an audio track to generate on"));

    const std::string suffix = name_suffix(name);
    const float rate = static_cast<float>(s.sample_rate);
    json::Value clips = json::Value::array();
    for (Id id : audio_tracks) {
        // Looked up again in each round instead of being kept from the first pass, because a round
        // ends by changing the session.
        const model::Track* t = engine.session->find_track(id);
        const std::size_t channels = std::max<std::size_t>(render::format_channels(t->format), 1);
        const auto frames = static_cast<std::size_t>(
            std::min(std::floor(kSampleLimit / static_cast<double>(channels)), length));
        const std::string clip_name =
            track_ops::fit_text(fmt::format("{}-{}", t->name, suffix), track_ops::kNameChars);
        std::vector<std::vector<float>> buffers(channels, std::vector<float>(frames, 0.0f));
        // The buffers start silent, so what they hold afterwards is the generator's own output. A
        // new processor is made per track, and each one starts from the same settings.
        if (auto r = run_builtin(name, pairs, buffers, rate); !r)
            return err(std::move(r).error());
        Session& w = engine.begin_change();
        auto added = io::add_source_audio(w, clip_name, std::move(buffers), w.sample_rate, std::nullopt,
                                          model::FileFormat::Wav);
        if (!added)
            return err(std::move(added).error());
        const Id source = *added;
        auto clip_id = new_id(w);
        if (!clip_id)
            return err(std::move(clip_id).error());
        model::Clip c;
        c.id = *clip_id;
        c.name = clip_name;
        c.start = start;
        c.length = std::max<Samples>(static_cast<Samples>(frames), 1);
        c.content = model::AudioContent{source, 0};
        render::place_clip(w, id, std::move(c));
        clips.push_back(*clip_id);
    }
    // Counted before the list is moved into the reply, since a moved-from list can no longer be
    // relied on for its size.
    const auto made = clips.size();
    return json::Value{{"clips", std::move(clips)}, {"process", name}, {"processed", made}};
}

} // namespace

// Checks the name before any audio work, then hands over to one of the two paths. `process` is
// preferred, and `plugin` is read only when it is missing.
CommandResult process(Engine& engine, const json::Value& params) {
    std::string name;
    if (auto p = args::str(params, "process"))
        name = std::string(*p);
    else if (auto q = args::str(params, "plugin"))
        name = std::string(*q);
    else
        return err(EngineError::bad_params(kId, "`process` required"));
    const json::Value* raw = args::get(params, "params");
    const Pairs pairs = raw != nullptr ? numeric_params(*raw) : Pairs{};

    const bool operation = std::find(kOperations.begin(), kOperations.end(), name) != kOperations.end();
    if (!operation && dsp::builtin_info(name) == nullptr) {
        // Names with a hosted prefix get a message saying that such plugins are not run here, in
        // place of the general "unknown process". The rfind call at position 0 tests for the
        // prefix alone.
        for (std::string_view hosted : {"clap:", "vst3:", "au:"})
            if (name.rfind(hosted, 0) == 0)
                return err(EngineError::bad_params_msg(
                    kId, fmt::format("`{}` is a hosted plugin; offline processing runs built-in plugins only "
                                     "(engine.plugins)",
                                     model::shown_name(name))));
        return err(
            EngineError::bad_params_msg(kId, fmt::format("unknown process `{}`", model::shown_name(name))));
    }

    // Naming clips makes the generator process those clips like any other processor; only without
    // either key does it fill a range.
    if (name == "signal_generator" && args::get(params, "clips") == nullptr &&
        args::get(params, "clip") == nullptr) {
        auto range = args::range(engine, kId, params);
        if (!range)
            return err(std::move(range).error());
        // An empty range is not an error: control falls through to process_clips, which works on
        // clips instead.
        if (range->start < range->end)
            return generate(engine, params, name, pairs, range->start, range->end);
    }
    return process_clips(engine, params, name, pairs);
}

std::vector<CommandSpec> commands() {
    return {CommandSpec{
        .id = "offline.process",
        .label = "Offline Process",
        .params = "{process: <built-in plugin id (engine.plugins)> | normalize | reverse | invert | "
                  "gain | duplicate | time_stretch | pitch_shift | varispeed | speed_ramp | "
                  "signal_generator, params?: {..}, clips?, tracks?, start?, end?} — signal_generator "
                  "fills start..end (default: the selection) with a new clip on each audio track in "
                  "`tracks` (default: the selected tracks); speed_ramp takes change (0 slow down, 1 "
                  "speed up), selection (0 fit to, 1 extend) and fades (1 on, 0 off)",
        .enabled = enabled::has_selection,
        .handler = process,
        .keeps = Keeps::undo_and_journal}};
}

} // namespace velmora::engine::cmd::offline::process
