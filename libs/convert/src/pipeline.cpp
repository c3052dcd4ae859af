// The conversion from end to end: the input read and handed to the pass that
// reads it in blocks, or decoded whole.

#include <velmora/convert/convert.h>

#include "output.h"
#include "passes.h"

#include <velmora/audio_io/decode.h>
#include <velmora/audio_io/write.h>
#include <velmora/dsp/normalize.h>
#include <velmora/dsp/resample.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <functional>
#include <utility>

namespace velmora::convert {

std::optional<std::string> extension_of(const fs::path& p) {
    std::string name = p.filename().string();
    if (name == ".." || name == ".")
        return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<std::string_view> hint_of(const std::optional<std::string>& ext) {
    if (ext && model::text::valid_utf8(*ext))
        return std::string_view(*ext);
    return std::nullopt;
}

namespace {

// The file as bytes in memory: mapped, so reading its header costs only that.
Result<model::InputBytes, Error> read_whole(const fs::path& p) {
    auto bytes = model::map_input_file(p, model::kAudioFileLimit);
    if (!bytes)
        return err(Error{Error::File::Input, bytes.error().describe()});
    return std::move(*bytes);
}

// Output frames [at, at + n) of every channel, resampled as the writer asks
// for them.
struct ResampledBlocks {
    const std::vector<std::vector<float>>& channels;
    const dsp::offline::Resampler& resampler;
    std::vector<std::vector<float>> block;
    std::vector<audio_io::ChannelView> views;

    std::span<const audio_io::ChannelView> operator()(std::uint64_t at, std::uint64_t n) {
        block.resize(channels.size());
        views.resize(channels.size());
        for (std::size_t c = 0; c < channels.size(); ++c) {
            block[c].resize(static_cast<std::size_t>(n));
            resampler.run(channels[c], static_cast<std::size_t>(at), block[c]);
            views[c] = block[c];
        }
        return views;
    }
};

// Any other file (FFmpeg's, or a FLAC stream the frame reader does not vouch
// for) decoded whole: a new rate is made block by block as the file is
// written, unless the result must first be measured for normalising; then
// channel by channel, each replacing its source.
Result<Written, Error> convert_whole(const Spec& args, model::InputBytes& bytes,
                                     std::optional<std::string_view> hint) {
    auto give_back = [&](std::uint64_t upto) { bytes.release_before(upto); };
    auto whole = audio_io::decode(bytes.bytes(), hint, give_back);
    if (!whole)
        return err(Error{Error::File::Input, ": " + whole.error().message()});
    audio_io::DecodedAudio decoded = std::move(*whole);
    bytes = model::InputBytes();

    const std::uint32_t source_rate = decoded.sample_rate;
    std::uint32_t rate = source_rate;
    bool changed = false;
    std::vector<std::vector<float>> channels = std::move(decoded.channels);
    std::optional<dsp::offline::Resampler> resampler;
    std::size_t frames = channels.empty() ? 0 : channels[0].size();
    for (const auto& c : channels)
        frames = std::min(frames, c.size());
    if (args.rate && *args.rate != 0) {
        changed = *args.rate != source_rate;
        rate = *args.rate;
        if (changed && source_rate != 0) {
            if (args.normalize) {
                const dsp::offline::Resampler whole_signal(source_rate, rate);
                for (auto& c : channels) {
                    std::vector<float> y(dsp::offline::resampled_length(c.size(), source_rate, rate));
                    whole_signal.run(c, 0, y);
                    c = std::move(y);
                }
            } else {
                resampler.emplace(source_rate, rate);
            }
            // The shortest channel is still the shortest after conversion.
            frames = dsp::offline::resampled_length(frames, source_rate, rate);
        }
    }
    if (args.normalize) {
        dsp::offline::normalize(channels, -0.1f, false);
        changed = true;
    }

    const auto format = output_format(args);
    if (!format)
        return err(unwritable_output(args));
    audio_io::WriteSpec spec = write_spec(args, *format, changed, decoded.info.sample_format);
    spec.bwf = bwf_at_rate(decoded.info, source_rate, rate);
    const fs::path target = args.target;
    Result<std::uint64_t, audio_io::AudioError> written = std::uint64_t{0};
    if (resampler) {
        ResampledBlocks resampled{channels, *resampler, {}, {}};
        written = audio_io::write_file(target, channels.size(), frames, rate, spec, std::ref(resampled));
    } else {
        auto views = audio_io::channel_views(channels);
        written = audio_io::write_file(target, views, rate, spec);
    }
    if (!written)
        return err(write_failed(written.error()));
    return Written{channels.size(), frames, rate};
}

} // namespace

Result<Written, Error> convert(const Spec& args) {
    auto bytes = read_whole(args.input);
    if (!bytes)
        return err(std::move(bytes).error());
    // Read once from start to end: what is behind the decoder is given back.
    bytes->expect_sequential();
    if (auto written = convert_flac_frames(args, *bytes))
        return *written;
    const auto input_ext = extension_of(args.input);
    const auto hint = hint_of(input_ext);
    auto blocks = audio_io::PcmBlocks::open(bytes->bytes(), hint, give_back_behind(*bytes));
    if (!blocks)
        return err(Error{Error::File::Input, ": " + blocks.error().message()});
    // A file that states no rate is not resampled: it is written whole at the
    // rate asked for.
    const bool rate_asked = args.rate && *args.rate != 0;
    if (*blocks && !((*blocks)->sample_rate() == 0 && rate_asked))
        return convert_pcm(args, *bytes, **blocks);
    if (!*blocks)
        if (auto done = convert_library(args, *bytes, hint))
            return std::move(*done);
    return convert_whole(args, *bytes, hint);
}

} // namespace velmora::convert
