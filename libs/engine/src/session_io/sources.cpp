// New sources: audio made in memory or imported from a file becomes an
// unsaved source whose audio reaches "Audio Files" at the next save.

#include <velmora/engine/session_io.h>

#include "session_io/media_cache.h"
#include "session_io/placement.h"

#include <velmora/audio_io/decode.h>
#include <velmora/dsp/resample.h>
#include <velmora/engine/render_limits.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace velmora::engine::io {
namespace {

EngineError no_ids(model::SessionError e) {
    return EngineError::message(std::string(model::session_error_text(e)));
}

// The number is carried over unchanged, so both enums must give a format the same value.
model::FileFormat file_format_of(audio_io::ContainerKind kind) {
    return static_cast<model::FileFormat>(static_cast<std::uint8_t>(kind));
}

// The format hint of an imported name: its extension in ASCII lower case.
std::optional<std::string> import_hint(std::string_view name) {
    // Without a hint the decoder has only the bytes to go by.
    if (!model::text::valid_utf8(name))
        return std::nullopt;
    const std::size_t slash = name.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    // A leading dot belongs to the name: ".wav" gives no hint, while "take.WAV" gives "wav".
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return model::text::ascii_lower(last.substr(dot + 1));
}

// Converts a sample position between rates, rounding to the nearest sample by adding half the
// divisor first. From 44100 to 48000, position 1000 becomes (48000000 + 22050) / 44100 = 1088. An
// unknown source rate of 0 leaves the position as it is.
std::uint64_t scale_reference(std::uint64_t reference, std::uint32_t to_rate, std::uint32_t from_rate) {
    if (from_rate == 0 || from_rate == to_rate)
        return reference;
    // The product of a 64-bit position and a rate can pass 64 bits, so it is formed in 128 and
    // capped at the end.
    unsigned __int128 v = static_cast<unsigned __int128>(reference) * to_rate + from_rate / 2;
    v /= from_rate;
    return v > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(v);
}

} // namespace

// Collects the numbers that stored paths already take: `base` itself counts as 1, and `prefix` + n
// + ".wav" as n. With "Kick.wav" and "Kick-3.wav" present the result is {1, 3}.
std::set<std::uint64_t> used_wav_numbers(const model::CowVec<model::Source>& sources, std::string_view base,
                                         std::string_view prefix) {
    std::set<std::uint64_t> used;
    for (const auto& s : sources) {
        std::string_view p = s.path;
        if (p == base) {
            used.insert(1);
            continue;
        }
        // The 4 is the length of ".wav"; demanding more than prefix plus suffix leaves at least
        // one character between them and keeps the subtraction below from wrapping.
        if (p.size() <= prefix.size() + 4 || p.substr(0, prefix.size()) != prefix ||
            p.substr(p.size() - 4) != ".wav")
            continue;
        std::string_view digits = p.substr(prefix.size(), p.size() - prefix.size() - 4);
        // add_source writes numbers without leading zeros, so "-02" is a different path from "-2"
        // and does not occupy 2.
        if (digits.empty() || digits.front() == '0' || digits.front() == '+')
            continue;
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The whole text must parse: "2b" or a number beyond 64 bits is ignored. So is 1, since
        // the first path carries no number.
        if (ec == std::errc() && end == digits.data() + digits.size() && n >= 2)
            used.insert(n);
    }
    return used;
}

Result<Id, EngineError> add_source(Session& session, std::string_view name,
                                   std::shared_ptr<const model::SourceAudio> audio,
                                   std::optional<std::string> path, model::FileFormat format) {
    // The id is taken before anything is added, so running out leaves the source list and audio
    // map as they were.
    auto id = session.allocate_id();
    if (!id)
        return err(no_ids(id.error()));
    std::string stem = file_stem(name);
    std::string source_name =
        !stem.empty() && model::text::valid_utf8(stem) ? std::move(stem) : std::string(name);
    // Picks the lowest free number among the session's own paths; the disk is not consulted here.
    // With 1 and 2 used, the path ends in "-3.wav".
    if (!path) {
        const std::string safe = render::safe_file_name(source_name);
        const std::string base = fmt::format("{}/{}.wav", kMediaFolder, safe);
        const std::string prefix = fmt::format("{}/{}-", kMediaFolder, safe);
        const auto used = used_wav_numbers(session.sources, base, prefix);
        std::uint64_t n = 1;
        while (used.count(n) != 0)
            ++n;
        path = n == 1 ? base : fmt::format("{}{}.wav", prefix, n);
    }
    model::Source source;
    source.id = *id;
    // Cut only after the path was derived, so a generated path comes from the full name.
    model::text::truncate_chars(source_name, model::text::kNameChars);
    source.name = std::move(source_name);
    source.path = std::move(*path);
    // Capped before the cast, since 65536 channels would otherwise wrap to 0.
    source.channels =
        audio ? static_cast<std::uint16_t>(std::min<std::size_t>(audio->channel_count(), 65535)) : 0;
    source.frames = audio ? audio->frames() : 0;
    // The audio must already be at the session's rate; add_source_audio and decode_for_import
    // resample before it gets here.
    source.sample_rate = session.sample_rate;
    source.format = format;
    source.unsaved = true;
    session.sources.push_back(std::move(source));
    // A source without audio gets no map entry, which write_session reads as having nothing to
    // write out.
    if (audio)
        session.audio[*id] = std::move(audio);
    return *id;
}

Result<Id, EngineError> add_source_audio(Session& session, std::string_view name,
                                         std::vector<std::vector<float>> channels, std::uint32_t sample_rate,
                                         std::optional<std::string> path, model::FileFormat format) {
    auto audio = std::make_shared<model::SourceAudio>();
    // A rate of 0 means the samples are taken to be at the session's rate already.
    if (sample_rate != 0 && sample_rate != session.sample_rate)
        channels = dsp::offline::resample(channels, sample_rate, session.sample_rate);
    audio->channels = std::move(channels);
    audio->sample_rate = session.sample_rate;
    return add_source(session, name, std::move(audio), std::move(path), format);
}

Result<DecodedImport, EngineError>
decode_for_import(std::string_view name, std::span<const std::uint8_t> bytes, std::uint32_t session_rate) {
    // FLAC streaming is tried first whatever the name says; a failure or a stream of no frames
    // falls through to the general decoder, whose errors are the ones reported.
    if (auto streamed = stream_flac(bytes, session_rate, kSourceSampleLimit, std::string(name));
        streamed && streamed->info.frames != 0)
        return DecodedImport{std::move(streamed->info), std::move(streamed->audio)};
    const auto hint = import_hint(name);
    auto decoded = audio_io::decode(bytes, hint ? std::optional<std::string_view>(*hint) : std::nullopt);
    if (!decoded)
        return err(
            EngineError::io(fmt::format("{}: {}", model::shown_name(name), decoded.error().message())));
    // Copied before the decoded audio is moved from. It keeps the file's own rate, which
    // import_decoded_audio needs to rescale the time reference.
    audio_io::AudioInfo info = decoded->info;
    auto fitted = resample_with_limit(std::move(*decoded), session_rate, kSourceSampleLimit);
    if (!fitted)
        return err(EngineError::io(fmt::format("{}: file is too large to import", model::shown_name(name))));
    if (fitted->frames() == 0)
        return err(EngineError::io(fmt::format("{}: no audio", model::shown_name(name))));
    auto audio = keep_decoded(std::move(fitted->channels), fitted->sample_rate, std::string(name));
    return DecodedImport{std::move(info), std::move(audio)};
}

// Adds the source, then a new track if none was given, then a clip of the whole source at `at`,
// all inside one engine change.
Result<json::Value, EngineError> import_decoded_audio(Engine& engine, std::string_view name,
                                                      const audio_io::AudioInfo& info,
                                                      std::shared_ptr<const model::SourceAudio> audio,
                                                      std::string_view path, std::optional<Id> track,
                                                      Samples at) {
    Session& s = engine.begin_change();
    // Read before the pointer is moved away; it decides the format of a new track.
    const std::size_t channels = audio ? audio->channel_count() : 0;
    auto source_id = add_source(s, name, std::move(audio), std::string(path), file_format_of(info.format));
    if (!source_id)
        return err(std::move(source_id).error());
    model::Source& source = s.sources.back();
    // The time reference counts samples at the file's rate, so it is rescaled to the session's.
    if (info.bwf)
        source.time_reference = scale_reference(info.bwf->time_reference, s.sample_rate, info.sample_rate);
    // Copied out so that the steps below do not depend on the reference into the source list.
    const std::uint64_t frames = source.frames;
    const std::string clip_name = source.name;

    Id track_id = 0;
    if (track) {
        track_id = *track;
    } else {
        std::string stem = file_stem(name);
        if (stem.empty() || !model::text::valid_utf8(stem))
            stem = "Audio";
        auto added =
            s.add_track(model::TrackKind::Audio, model::ChannelFormat::from_channel_count(channels), stem);
        if (!added)
            return err(no_ids(added.error()));
        track_id = *added;
    }
    auto clip_id = s.allocate_id();
    if (!clip_id)
        return err(no_ids(clip_id.error()));
    model::Clip clip;
    clip.id = *clip_id;
    clip.name = clip_name;
    clip.start = at;
    // At least one sample long even for an empty source, and at most 2^40.
    clip.length = static_cast<Samples>(std::clamp<std::uint64_t>(frames, 1, std::uint64_t{1} << 40));
    clip.content = model::AudioContent{*source_id, 0};
    // placement
    if (!detail::place_clip(s, track_id, std::move(clip)))
        return err(EngineError::message(
            std::string(model::session_error_text(model::SessionError::IdSpaceExhausted))));

    json::Value reply = json::Value::object();
    reply["channels"] = channels;
    reply["clip"] = *clip_id;
    reply["frames"] = frames;
    reply["source"] = *source_id;
    reply["track"] = track_id;
    return reply;
}

} // namespace velmora::engine::io
