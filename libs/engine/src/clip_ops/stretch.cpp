// Stretched audio for a clip: the source samples under it, time-stretched
// with the pitch kept to an exact length, as a new source of the session.

#include <velmora/dsp/stretch.h>
#include <velmora/engine/clip_ops.h>
#include <velmora/engine/editing.h>
#include <velmora/engine/render_limits.h>
#include <velmora/engine/session_io.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velmora::engine::clip_ops {

namespace {

// 2^28 is 268435456 frames. It undercuts the hour in stretch_target_bound once the rate passes
// about 74565 Hz: at 96000 Hz an hour would be 345600000 frames, so the cap wins and allows about
// 2796 s.
constexpr Samples kMostStretchFrames = Samples{1} << 28;

// Used for error texts only, so the nearest second is enough. A rate of 0 counts as 1 to keep the
// division defined.
std::string whole_seconds(Samples samples, std::uint32_t rate) {
    return fmt::format(
        "{}", arith::round_i64(static_cast<double>(samples) / static_cast<double>(std::max(rate, 1u))));
}

} // namespace

// At 48000 Hz the hour is 172800000 samples and stands as the bound, being below the frame cap.
Samples stretch_target_bound(std::uint32_t sample_rate) {
    return std::min(arith::round_i64(3600.0 * static_cast<double>(sample_rate)), kMostStretchFrames);
}

// Undoes the clip's own stretch: a length of 96000 at stretch 2.0 covers 48000 source samples. A
// stretch that is zero, negative or not finite counts as 1.0, and the result is at least 1, so
// stretch_clip can divide by it.
Samples source_length(const Clip& clip) {
    const double s = std::isfinite(clip.stretch) && clip.stretch > 0.0 ? clip.stretch : 1.0;
    return std::max<Samples>(arith::round_i64(static_cast<double>(clip.length) / s), 1);
}

// Has three outcomes: an error for a target it refuses, an empty optional when the clip holds no
// audio or its source is not loaded, and otherwise the id of the new source. The clip itself is
// left alone; placing the result is up to the caller. Every check runs before the samples are
// copied.
Result<std::optional<Id>, EngineError> stretch_clip(Session& session, std::string_view command,
                                                    const Clip& clip, Samples target) {
    const auto* audio = std::get_if<model::AudioContent>(&clip.content);
    if (audio == nullptr)
        return std::optional<Id>{};
    auto entry = session.audio.find(audio->source);
    if (entry == session.audio.end() || !entry->second)
        return std::optional<Id>{};
    // Holding a share of its own keeps the samples alive here, independent of the session's map
    // entry.
    const std::shared_ptr<const model::SourceAudio> source = entry->second;
    const std::uint32_t rate = session.sample_rate;

    const Samples bound = stretch_target_bound(rate);
    if (target < 1 || target > bound)
        return err(EngineError::bad_params_msg(
            command,
            fmt::format("the target length must be between 1 sample and {} s", whole_seconds(bound, rate))));
    const Samples under = source_length(clip);
    // Measured against the source samples, not the clip's present length, so an earlier stretch is
    // replaced and not compounded. A clip of 96000 at stretch 2.0 sent to 72000 gets 72000 / 48000
    // = 1.5.
    const double ratio = static_cast<double>(target) / static_cast<double>(under);
    if (ratio < 0.1 || ratio > 10.0)
        return err(EngineError::bad_params_msg(
            command, fmt::format("stretch ratio {:.3f} is outside 0.1..10", ratio)));
    const std::size_t channels = std::max<std::size_t>(source->channel_count(), 1);
    const Samples frames = render::frame_limit(static_cast<std::uint32_t>(channels));
    // Both lengths are checked because the input copy and the stretched result are each held in
    // memory whole.
    if (target > frames || under > frames)
        return err(EngineError::bad_params_msg(
            command,
            fmt::format("the clip is too long to stretch: one render holds at most {} s of {}-channel audio",
                        whole_seconds(frames, rate), channels)));

    const auto from = static_cast<std::size_t>(std::max<Samples>(audio->offset, 0));
    const auto count = static_cast<std::size_t>(under);
    std::vector<std::vector<float>> part;
    part.reserve(source->channel_count());
    for (std::size_t c = 0; c < source->channel_count(); ++c) {
        // Starts as zeros, so whatever read_channel leaves unwritten stays silent.
        std::vector<float> piece(count);
        source->read_channel(c, from, piece);
        part.push_back(std::move(piece));
    }
    auto stretched = dsp::offline::time_stretch(part, ratio, static_cast<float>(rate));
    // Frees the input copies before the result is added to the session.
    part.clear();
    // Cuts or pads with silence, so that each channel has exactly the target length whatever the
    // stretcher returned.
    for (auto& ch : stretched)
        ch.resize(static_cast<std::size_t>(target), 0.0f);

    auto added = io::add_source_audio(session, fmt::format("{}-TCE", clip.name), std::move(stretched), rate,
                                      std::nullopt, model::FileFormat::Wav);
    if (!added)
        return err(std::move(added).error());
    return std::optional<Id>{*added};
}

// Removes by id from the track's active playlist, then adds. The order matters when the new clip
// carries the old id: added first, it would match the removal too.
void replace_clip(Session& session, Id track, Id old_clip, Clip clip) {
    if (model::Track* t = session.find_track(track); t != nullptr) {
        if (model::Playlist* p = t->active())
            p->clips.remove_if([&](const Clip& c) { return c.id == old_clip; });
    }
    // The clip keeps its id, so placing it cannot run out of ids.
    (void)editing::add_clip(session, track, std::move(clip));
}

} // namespace velmora::engine::clip_ops

namespace velmora::engine::clip_ops {

namespace {

// Clip 7 and field "src" give "elastic.7.src". The dot after the id keeps clip 7 apart from clip
// 71.
std::string elastic_key(Id clip, std::string_view field) {
    return fmt::format("elastic.{}.{}", clip, field);
}
std::string exact_source_prefix(Id clip) {
    return fmt::format("elastic.{}.source.", clip);
}

std::optional<double> value_of(const Session& session, const std::string& key) {
    auto it = session.edit.values.find(key);
    if (it == session.edit.values.end())
        return std::nullopt;
    return it->second;
}

// The exactly kept source id of the clip's record, when there is one.
std::optional<Id> exact_source(const Session& session, Id clip) {
    const std::string prefix = exact_source_prefix(clip);
    // The flags are sorted, so if some flag starts with the prefix, the first one not below the
    // prefix does.
    auto it = session.edit.flags.lower_bound(prefix);
    if (it == session.edit.flags.end() || !it->starts_with(prefix))
        return std::nullopt;
    Id id = 0;
    const std::string_view digits = std::string_view(*it).substr(prefix.size());
    if (digits.empty())
        return std::nullopt;
    for (char ch : digits) {
        // Tests for overflow before multiplying. With id 1844674407370955161 a digit 5 still fits
        // in 64 bits, while a digit 6 is refused.
        if (ch < '0' || ch > '9' || id > (arith::kU64Max - static_cast<Id>(ch - '0')) / 10)
            return std::nullopt;
        id = id * 10 + static_cast<Id>(ch - '0');
    }
    return id;
}

Samples to_samples(double v) {
    return std::isnan(v) ? 0 : arith::trunc_i64(v);
}

Id to_id(double v) {
    // Written as a negation so that NaN gives 0 as well.
    if (!(v > 0.0))
        return 0;
    // The literal is 2^64. Converting a double that large to a 64-bit integer is undefined, so it
    // is capped first.
    return v >= 18446744073709551616.0 ? arith::kU64Max : static_cast<Id>(v);
}

} // namespace

// Needs src, off and len together, and a source that the session still lists; otherwise there is
// no record. The ratio is not read here.
std::optional<ElasticRecord> elastic_record(const Session& session, Id clip) {
    const auto src = value_of(session, elastic_key(clip, "src"));
    const auto off = value_of(session, elastic_key(clip, "off"));
    const auto len = value_of(session, elastic_key(clip, "len"));
    if (!src || !off || !len)
        return std::nullopt;
    // The flag's id wins because a double holds whole numbers exactly only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992. Without a readable flag the rounded
    // value serves.
    const Id source = exact_source(session, clip).value_or(to_id(*src));
    const auto& sources = session.sources;
    if (std::none_of(sources.begin(), sources.end(), [&](const model::Source& s) { return s.id == source; }))
        return std::nullopt;
    return ElasticRecord{source, to_samples(*off), to_samples(*len)};
}

void store_elastic_record(Session& session, Id clip, const Clip& from) {
    const auto* audio = std::get_if<model::AudioContent>(&from.content);
    if (audio == nullptr)
        return;
    // The flags are a set, so without this an older source id would stay beside the new one. It
    // also erases the ratio, so store_elastic_ratio has to come after this function.
    drop_elastic_record(session, clip);
    auto& values = session.edit.values;
    values[elastic_key(clip, "src")] = static_cast<double>(audio->source);
    values[elastic_key(clip, "off")] = static_cast<double>(audio->offset);
    values[elastic_key(clip, "len")] = static_cast<double>(from.length);
    session.edit.flags.insert(exact_source_prefix(clip) + std::to_string(audio->source));
}

void store_elastic_ratio(Session& session, Id clip, double ratio) {
    session.edit.values[elastic_key(clip, "ratio")] = ratio;
}

void drop_elastic_record(Session& session, Id clip) {
    for (std::string_view field : {"src", "off", "len", "ratio"})
        session.edit.values.erase(elastic_key(clip, field));
    const std::string prefix = exact_source_prefix(clip);
    auto& flags = session.edit.flags;
    // Flags with one prefix lie side by side in the sorted set, so the loop can stop at the first
    // that differs.
    for (auto it = flags.lower_bound(prefix); it != flags.end() && it->starts_with(prefix);)
        it = flags.erase(it);
}

} // namespace velmora::engine::clip_ops

namespace velmora::engine::clip_ops {

namespace {

Samples scaled(Samples v, double ratio) {
    return arith::round_i64(static_cast<double>(v) * ratio);
}

} // namespace

// Takes the first audio clip among the ids and ignores the rest. It works on a copy and swaps it
// in at the end under the same id, so a refusal leaves the clip as it was.
Result<FitResult, EngineError> fit_to_range(Session& session, std::string_view command,
                                            const std::vector<Id>& ids, model::Range range) {
    if (range.end <= range.start || range.start < 0)
        return err(EngineError::bad_params(command, "make a timeline selection first"));
    std::optional<model::ClipRef> chosen;
    for (Id id : ids) {
        auto found = std::as_const(session).find_clip_with_track(id);
        if (found && std::holds_alternative<model::AudioContent>(found->clip->content)) {
            chosen = found;
            break;
        }
    }
    if (!chosen)
        return err(EngineError::bad_params(command, "select an audio clip"));
    if (chosen->clip->edit_locked || chosen->clip->time_locked)
        return err(EngineError::bad_params(command, "the clip is locked"));
    const Id track = chosen->track;
    // A copy, since replace_clip removes the clip that the reference points to.
    Clip fitted = *chosen->clip;

    const Samples target = arith::sat_sub(range.end, range.start);
    auto source = stretch_clip(session, command, fitted, target);
    if (!source)
        return err(std::move(source).error());
    // The content is known to be audio by now, so an empty result can only mean that the source is
    // not loaded.
    if (!*source)
        return err(EngineError::bad_params(command, "the clip's audio is not loaded"));
    // Compares timeline lengths, unlike the ratio in stretch_clip, because fades, envelope points
    // and the sync point are scaled from the clip's present length. For 96000 at stretch 2.0 and
    // target 72000 it is 0.75, not 1.5. It must be taken before the length is overwritten.
    const double ratio =
        static_cast<double>(target) / static_cast<double>(std::max<Samples>(fitted.length, 1));

    // The new source starts at the clip's first sample and already contains the stretch, hence
    // offset 0 here and stretch 1.0 below.
    fitted.content = model::AudioContent{**source, 0};
    fitted.start = range.start;
    fitted.length = target;
    fitted.stretch = 1.0;
    for (auto& point : fitted.gain_env)
        point.at = scaled(point.at, ratio);
    // The clamp keeps a fade within the new length, even one that was longer than the clip.
    fitted.fade_in.len = arith::clamp<Samples>(scaled(fitted.fade_in.len, ratio), 0, target);
    fitted.fade_out.len = arith::clamp<Samples>(scaled(fitted.fade_out.len, ratio), 0, target);
    fitted.sync_point = arith::clamp<Samples>(scaled(fitted.sync_point, ratio), 0, target);
    const Id id = fitted.id;
    replace_clip(session, track, id, std::move(fitted));
    session.edit.selected_clips = {id};
    return FitResult{id, ratio, **source};
}

} // namespace velmora::engine::clip_ops
