// The built-in sampler's sample: a file decoded into a new source that the
// track's sampler plays.

#include <velmora/engine/track_ops.h>

#include <velmora/audio_io/decode.h>
#include <velmora/dsp/catalogue.h>
#include <velmora/engine/session_io.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

namespace velmora::engine::track_ops {
namespace {

// Used both to recognise a sampler already on the track and to look up the built-in one.
constexpr std::string_view kSamplerId = "sampler";

// The text after the name's last dot, when that dot is not its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
    // "kick.wav" gives "wav", while ".wav" and "kick" give nothing. A name ending in a dot gives
    // an empty extension.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

} // namespace

// Keeps what follows the last slash, so "drums/kick.wav" gives "kick.wav". A path ending in a
// slash, a dot entry or invalid UTF-8 falls back to "Sample".
std::string sample_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || !model::text::valid_utf8(last))
        return "Sample";
    return std::string(last);
}

// Does the decoding and resampling from the bytes and the session's rate alone, so a file that
// fails here has changed nothing in a session. `attach_sample` then takes the result.
Result<PreparedSample, EngineError> prepare_sample(std::string_view path, std::span<const std::uint8_t> bytes,
                                                   std::uint32_t session_rate) {
    PreparedSample sample;
    sample.name = sample_name(path);
    auto decoded = audio_io::decode(bytes, extension_of(sample.name));
    if (!decoded)
        return err(EngineError::io(fmt::format("{}: {}", sample.name, decoded.error().message())));
    if (decoded->channels.empty() || decoded->frames() == 0)
        return err(EngineError::io(fmt::format("{}: no audio", sample.name)));
    // Every channel is cut to the shortest one.
    const std::uint64_t frames = decoded->frames();
    for (auto& channel : decoded->channels)
        channel.resize(frames);
    // The value is carried over by number, so the decoder's format enum and the model's must keep
    // matching values.
    sample.format = static_cast<model::FileFormat>(static_cast<std::uint8_t>(decoded->info.format));
    // This consumes the decoded audio, so the format had to be read before it.
    auto fitted = io::resample_with_limit(std::move(*decoded), session_rate, kSampleLimit);
    if (!fitted)
        return err(EngineError::io(
            fmt::format("{}: too long for a sample (ten minutes of 192 kHz stereo at most)", sample.name)));
    sample.channels = std::move(fitted->channels);
    sample.sample_rate = fitted->sample_rate;
    return sample;
}

// The track must exist. The source is added first, and if that fails the function returns before
// the instrument is touched.
Result<AttachedSample, EngineError> attach_sample(Session& session, Id track, std::string_view path,
                                                  PreparedSample sample,
                                                  const std::map<std::string, float>& params) {
    // Counted now because the channels are moved away in the next step.
    const std::size_t channels = sample.channels.size();
    VELMORA_TRY(const Id source, io::add_source_audio(session, sample.name, std::move(sample.channels),
                                                      sample.sample_rate, std::string(path), sample.format));
    auto& instrument = session.find_track(track)->instrument;
    // A sampler already on the track is kept with its settings and only gets the new sample; any
    // other instrument, or none, is replaced by a fresh sampler.
    if (!instrument || instrument->plugin != kSamplerId)
        instrument = new_insert(std::string(kSamplerId), *dsp::builtin_info(kSamplerId));
    instrument->sample = source;
    // Given parameters override those with the same id, and the rest stay as they are.
    for (const auto& [id, value] : params)
        instrument->params[id] = value;
    return AttachedSample{source, channels};
}

} // namespace velmora::engine::track_ops
