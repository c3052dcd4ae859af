// info and convert: describe an audio file or a session, and convert audio files.

#include "commands.h"
#include "session_io.h"

#include <velmora/audio_io/audio_log.h>
#include <velmora/audio_io/decode.h>
#include <velmora/audio_io/flac_decode.h>
#include <velmora/audio_io/write.h>
#include <velmora/dsp/normalize.h>
#include <velmora/dsp/resample.h>
#include <velmora/model/atomic_file.h>
#include <velmora/model/input_file.h>
#include <velmora/model/json_text.h>

#include <velmora/model/text.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace velmora::cli {
namespace {

// The text after the last "." of the final component, unless that dot is its
// first character; none for "..", a name without a dot, or ".vmra".
std::optional<std::string> extension_of(const fs::path& p) {
    std::string name = p.filename().string();
    if (name == ".." || name == ".")
        return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

// The file as bytes in memory: mapped, so reading its header costs only that.
Result<model::InputBytes, CliError> read_whole(const fs::path& p) {
    auto bytes = model::map_input_file(p, model::kAudioFileLimit);
    if (!bytes)
        return err(CliError{bytes.error().message(p)});
    return std::move(*bytes);
}

std::optional<std::string_view> hint_of(const std::optional<std::string>& ext) {
    if (ext && model::text::valid_utf8(*ext))
        return std::string_view(*ext);
    return std::nullopt;
}

Json describe_audio(const audio_io::AudioInfo& info) {
    Json v = Json::object();
    if (info.bwf) {
        v["bwf"] = Json{{"description", info.bwf->description},
                        {"origination_date", info.bwf->origination_date},
                        {"origination_time", info.bwf->origination_time},
                        {"originator", info.bwf->originator},
                        {"originator_reference", info.bwf->originator_reference},
                        {"time_reference", info.bwf->time_reference}};
    } else {
        v["bwf"] = nullptr;
    }
    v["channels"] = info.channels;
    v["format"] = std::string(audio_io::container_kind_name(info.format));
    v["frames"] = info.frames;
    v["sample_format"] = std::string(audio_io::sample_format_name(info.sample_format));
    v["sample_rate"] = info.sample_rate;
    v["seconds"] = info.sample_rate == 0 ? 0.0 : static_cast<double>(info.frames) / info.sample_rate;
    return v;
}

bool dither_by_default(audio_io::PcmEncoding enc, bool changed, audio_io::SampleFormat source) {
    using audio_io::PcmEncoding;
    using audio_io::SampleFormat;
    if (audio_io::is_float(enc))
        return false;
    if (changed)
        return true;
    const bool narrow = source == SampleFormat::Int8 || source == SampleFormat::Int16;
    if (enc == PcmEncoding::Int16)
        return !narrow;
    return !(narrow || source == SampleFormat::Int24);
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

} // namespace

void report_read_warnings(const fs::path& file, const audio_io::WarningScope& warnings, std::ostream& err) {
    for (const auto& w : warnings.warnings())
        err << "warning: " << model::shown_name(file) << ": " << w << '\n';
    err.flush();
}

Outcome info(const InfoArgs& args, std::ostream& out, std::ostream& errout) {
    auto ext = extension_of(args.file);
    if (ext && model::text::ascii_lower(*ext) == "vmra") {
        auto e = open_session_engine(args.file, errout);
        if (!e)
            return err(std::move(e).error());
        auto report = session_text(*e);
        if (!report)
            return err(std::move(report).error());
        out << *report << '\n';
        return {};
    }
    auto bytes = read_whole(args.file);
    if (!bytes)
        return err(std::move(bytes).error());
    audio_io::WarningScope warnings;
    auto info = audio_io::probe(bytes->bytes(), hint_of(ext));
    report_read_warnings(args.file, warnings, errout);
    if (!info)
        return err(CliError{fmt::format("{}: {}", model::shown_name(args.file), info.error().message())});
    print_json(out, describe_audio(*info), args.compact);
    return {};
}

namespace {

std::optional<audio_io::WriteFormat> output_format(const ConvertArgs& args) {
    // No extension at all means WAV; an empty one ("out.") names no format.
    const std::string ext = model::text::ascii_lower(extension_of(args.output).value_or("wav"));
    return ext.empty() ? std::nullopt : audio_io::write_format_from_extension(ext);
}

audio_io::WriteSpec write_spec(const ConvertArgs& args, audio_io::WriteFormat format, bool changed,
                               audio_io::SampleFormat source) {
    audio_io::WriteSpec spec;
    spec.encoding = args.bit_depth == BitDepthArg::Bits16   ? audio_io::PcmEncoding::Int16
                    : args.bit_depth == BitDepthArg::Bits24 ? audio_io::PcmEncoding::Int24
                                                            : audio_io::PcmEncoding::Float32;
    spec.dither = args.dither      ? true
                  : args.no_dither ? false
                                   : dither_by_default(spec.encoding, changed, source);
    spec.format = format;
    return spec;
}

void report_written(const ConvertArgs& args, std::ostream& out, std::uint64_t channels, std::uint64_t frames,
                    std::uint32_t rate) {
    const double seconds = rate == 0 ? 0.0 : static_cast<double>(frames) / rate;
    out << fmt::format("wrote {} ({} ch, {} Hz, {:.2f} s)\n", model::shown_name(args.output), channels, rate,
                       seconds);
}

// A FLAC file kept at its level, decoded frame by frame straight into the
// writer, resampled on the way when a new rate is asked for. False when the
// file is not one the frame reader vouches for, or anything fails on the way:
// the temporary file is dropped and the caller converts the file the general
// way, which reports what went wrong in its usual order.
bool convert_flac_frames(const ConvertArgs& args, std::ostream& out, model::InputBytes& bytes) {
    using Step = audio_io::flac::FrameReader::Step;
    auto reader = audio_io::flac::FrameReader::open(bytes.bytes());
    if (!reader)
        return false;
    const audio_io::AudioInfo info = reader->info();
    const auto format = output_format(args);
    if (!format)
        return false;
    const bool new_rate = args.rate && *args.rate != 0 && *args.rate != info.sample_rate;
    const std::uint32_t rate = new_rate ? *args.rate : info.sample_rate;
    std::optional<dsp::offline::StreamResampler> resampler;
    if (new_rate)
        resampler.emplace(info.sample_rate, rate, info.channels, info.frames);
    const std::uint64_t frames = resampler ? resampler->output_frames() : info.frames;
    const auto spec = write_spec(args, *format, new_rate, info.sample_format);
    const fs::path target = save_target(args.in_place, args.input, args.output);
    auto writer = audio_io::FileWriter::create(target, info.channels, rate, spec);
    if (!writer || !writer->check_length(frames))
        return false;
    std::uint64_t told = 0;
    auto next = [&] {
        const Step step = reader->next();
        if (reader->consumed() - told >= (std::uint64_t{1} << 20)) {
            told = reader->consumed();
            bytes.release_before(told);
        }
        return step;
    };
    if (resampler) {
        constexpr std::uint64_t kBlock = 65536;
        for (std::uint64_t at = 0; at < frames;) {
            const std::uint64_t n = std::min(kBlock, frames - at);
            while (resampler->input_wanted(n) > 0) {
                if (next() != Step::Frame)
                    return false;
                resampler->push(reader->frame());
            }
            if (!writer->write(resampler->pull(n), n))
                return false;
            at += n;
        }
    }
    // The rest of the stream (all of it, kept at its rate) must read as the
    // reader vouches for, to its last byte.
    for (;;) {
        const Step step = next();
        if (step == Step::Unhandled)
            return false;
        if (step == Step::End)
            break;
        if (resampler)
            continue;
        const auto frame = reader->frame();
        if (!writer->write(frame, frame.front().size()))
            return false;
    }
    if (!std::move(*writer).commit())
        return false;
    report_written(args, out, info.channels, frames, rate);
    return true;
}

// Output frames [at, at + n) of a plain PCM file, scaled by the gain that
// brings its peak to the target, as the writer asks for them.
struct ScaledBlocks {
    audio_io::PcmBlocks& source;
    float target;
    float peak;
    std::vector<std::vector<float>> block;
    std::vector<audio_io::ChannelView> views;

    std::span<const audio_io::ChannelView> operator()(std::uint64_t at, std::uint64_t n) {
        const auto in = source.read(at, n);
        block.resize(in.size());
        views.resize(in.size());
        for (std::size_t c = 0; c < in.size(); ++c) {
            block[c].assign(in[c].begin(), in[c].end());
            if (peak > 0.0f)
                dsp::offline::apply_gain(block[c], target, peak);
            views[c] = block[c];
        }
        return views;
    }
};

} // namespace

Outcome convert(const ConvertArgs& args, std::ostream& out) {
    auto bytes = read_whole(args.input);
    if (!bytes)
        return err(std::move(bytes).error());
    // Read once from start to end: what is behind the decoder is given back.
    bytes->expect_sequential();
    if (!args.normalize && convert_flac_frames(args, out, *bytes))
        return {};
    const auto input_ext = extension_of(args.input);
    const auto hint = hint_of(input_ext);
    auto give_back = [&](std::uint64_t upto) { bytes->release_before(upto); };
    auto failed = [&](const audio_io::AudioError& e) {
        return err(CliError{fmt::format("{}: {}", model::shown_name(args.input), e.message())});
    };
    // A plain PCM file goes to the writer block by block, never held whole
    // as floats, resampled on the way to a new rate; normalised at its rate,
    // it is read twice: once for its peak, once to write.
    auto pcm_blocks = audio_io::PcmBlocks::open(bytes->bytes(), hint);
    if (!pcm_blocks)
        return failed(pcm_blocks.error());
    std::optional<audio_io::PcmBlocks> blocks = std::move(*pcm_blocks);
    const bool new_rate = blocks && args.rate && *args.rate != 0 && *args.rate != blocks->sample_rate();
    if (new_rate && (args.normalize || blocks->sample_rate() == 0))
        blocks.reset();
    std::optional<dsp::offline::StreamResampler> streamed;
    if (blocks && new_rate)
        streamed.emplace(blocks->sample_rate(), *args.rate, blocks->info().channels, blocks->info().frames);
    audio_io::DecodedAudio decoded;
    float block_peak = 0.0f;
    if (blocks) {
        // Pages read are given back on both passes: reading them again from
        // the page cache costs less than keeping the whole file resident.
        blocks->on_consumed(give_back);
        if (args.normalize) {
            block_peak = blocks->peak();
            bytes->restart_release();
        }
        decoded.info = blocks->info();
        decoded.sample_rate = blocks->sample_rate();
    } else {
        auto whole = audio_io::decode(bytes->bytes(), hint, give_back);
        if (!whole)
            return failed(whole.error());
        decoded = std::move(*whole);
        *bytes = model::InputBytes();
    }

    const std::uint32_t source_rate = decoded.sample_rate;
    std::uint32_t rate = source_rate;
    bool changed = false;
    std::vector<std::vector<float>> channels = std::move(decoded.channels);
    // A new rate is made block by block as the file is written, unless the
    // result must first be measured for normalising: then channel by channel,
    // each replacing its source. (A plain PCM file has its own resampler.)
    std::optional<dsp::offline::Resampler> resampler;
    std::size_t frames = channels.empty() ? 0 : channels[0].size();
    for (const auto& c : channels)
        frames = std::min(frames, c.size());
    const std::size_t channel_count = blocks ? decoded.info.channels : channels.size();
    if (blocks)
        frames = channel_count == 0 ? 0 : static_cast<std::size_t>(decoded.info.frames);
    if (args.rate && *args.rate != 0) {
        changed = *args.rate != source_rate;
        rate = *args.rate;
        if (changed && source_rate != 0) {
            if (args.normalize) {
                const dsp::offline::Resampler whole(source_rate, rate);
                for (auto& c : channels) {
                    std::vector<float> y(dsp::offline::resampled_length(c.size(), source_rate, rate));
                    whole.run(c, 0, y);
                    c = std::move(y);
                }
            } else if (!blocks) {
                resampler.emplace(source_rate, rate);
            }
            // The shortest channel is still the shortest after conversion.
            frames = dsp::offline::resampled_length(frames, source_rate, rate);
        }
    }
    if (args.normalize) {
        if (!blocks)
            dsp::offline::normalize(channels, -0.1f, false);
        changed = true;
    }

    const auto format = output_format(args);
    if (!format) {
        const std::string ext = model::text::ascii_lower(extension_of(args.output).value_or("wav"));
        std::string supported;
        for (const auto& e : audio_io::write_extensions())
            supported += (supported.empty() ? "" : ", ") + e;
        return err(CliError{fmt::format("{}: cannot write `.{}` files (supported: {})",
                                        model::shown_name(args.output), ext, supported)});
    }
    audio_io::WriteSpec spec = write_spec(args, *format, changed, decoded.info.sample_format);
    if (decoded.info.bwf) {
        spec.bwf = decoded.info.bwf;
        if (source_rate != 0 && source_rate != rate) {
            unsigned __int128 v =
                static_cast<unsigned __int128>(spec.bwf->time_reference) * rate + source_rate / 2;
            v /= source_rate;
            spec.bwf->time_reference =
                v > static_cast<unsigned __int128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(v);
        }
    }
    const fs::path target = save_target(args.in_place, args.input, args.output);
    Result<std::uint64_t, audio_io::AudioError> written = std::uint64_t{0};
    if (blocks && args.normalize) {
        ScaledBlocks scaled{*blocks, dsp::offline::normalize_level(-0.1f), block_peak, {}, {}};
        written = audio_io::write_file(target, channel_count, frames, rate, spec, std::ref(scaled));
    } else if (blocks && streamed) {
        std::uint64_t read = 0;
        auto source = [&](std::uint64_t, std::uint64_t n) {
            if (const std::uint64_t want = streamed->input_wanted(n); want > 0) {
                streamed->push(blocks->read(read, want));
                read += want;
            }
            return streamed->pull(n);
        };
        written = audio_io::write_file(target, channel_count, frames, rate, spec, source);
    } else if (blocks) {
        auto source = [&](std::uint64_t at, std::uint64_t n) { return blocks->read(at, n); };
        written = audio_io::write_file(target, channel_count, frames, rate, spec, source);
    } else if (resampler) {
        ResampledBlocks resampled{channels, *resampler, {}, {}};
        written = audio_io::write_file(target, channels.size(), frames, rate, spec, std::ref(resampled));
    } else {
        auto views = audio_io::channel_views(channels);
        written = audio_io::write_file(target, views, rate, spec);
    }
    if (!written) {
        // A file the system refuses is named with the system's own words.
        const auto& e = written.error();
        return err(CliError{fmt::format("{}: {}", model::shown_name(args.output),
                                        e.kind == audio_io::AudioErrorKind::Write ? e.text : e.message())});
    }
    report_written(args, out, channel_count, frames, rate);
    return {};
}

} // namespace velmora::cli
