// The conversion's passes over a file that is read in blocks: FLAC frame by
// frame, plain PCM where it lies, FFmpeg's decode block by block.

#include "passes.h"

#include "decode_ahead.h"
#include "normaliser.h"
#include "output.h"
#include "spill.h"

#include <velmora/audio_io/flac_decode.h>
#include <velmora/audio_io/write.h>
#include <velmora/dsp/resample.h>

#include <cerrno>
#include <tuple>

namespace velmora::convert {
namespace {

// One run through a FLAC stream from its first frame to its last byte,
// handing `emit` the audio in order: the frames as they are decoded, or
// blocks resampled to `rate`. False when the frame reader stops vouching for
// the stream or `emit` fails. What is behind the reader is given back.
template <class Emit> bool flac_pass(model::InputBytes& bytes, std::uint32_t rate, Emit&& emit) {
    using Step = audio_io::flac::FrameReader::Step;
    auto reader = audio_io::flac::FrameReader::open(bytes.bytes());
    if (!reader)
        return false;
    const audio_io::AudioInfo info = reader->info();
    std::optional<dsp::offline::StreamResampler> resampler;
    if (rate != info.sample_rate)
        resampler.emplace(info.sample_rate, rate, info.channels, info.frames);
    bytes.restart_release();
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
        const std::uint64_t frames = resampler->output_frames();
        for (std::uint64_t at = 0; at < frames;) {
            const std::uint64_t n = std::min(kBlock, frames - at);
            while (resampler->input_wanted(n) > 0) {
                if (next() != Step::Frame)
                    return false;
                resampler->push(reader->frame());
            }
            if (!emit(resampler->pull(n), n))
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
            return true;
        if (resampler)
            continue;
        const auto frame = reader->frame();
        if (!emit(frame, frame.front().size()))
            return false;
    }
}

} // namespace

// A FLAC file decoded frame by frame straight into the writer, resampled on
// the way when a new rate is asked for; normalised, it is run through twice:
// once to measure the peak of what is written, once to write. False when the
// file is not one the frame reader vouches for, or anything fails on the way:
// the temporary file is dropped and the caller converts the file the general
// way, which reports what went wrong in its usual order.
std::optional<Written> convert_flac_frames(const Spec& args, model::InputBytes& bytes) {
    const auto reader = audio_io::flac::FrameReader::open(bytes.bytes());
    if (!reader)
        return std::nullopt;
    const audio_io::AudioInfo info = reader->info();
    const auto format = output_format(args);
    if (!format)
        return std::nullopt;
    const bool new_rate = args.rate && *args.rate != 0 && *args.rate != info.sample_rate;
    const std::uint32_t rate = new_rate ? *args.rate : info.sample_rate;
    const std::uint64_t frames =
        new_rate
            ? dsp::offline::resampled_length(static_cast<std::size_t>(info.frames), info.sample_rate, rate)
            : info.frames;
    const auto spec = write_spec(args, *format, new_rate || args.normalize, info.sample_format);
    // Normalising needs the peak before the first sample is written: the
    // first run measures it, keeping what it decodes in a scratch file when
    // one can be had, for the second run to read back instead of decoding.
    float peak = 0.0f;
    std::optional<Spill> spill;
    if (args.normalize) {
        spill = Spill::create(args.scratch_file);
        if (!flac_pass(bytes, rate, [&](std::span<const audio_io::ChannelView> block, std::uint64_t n) {
                peak = peak_with(block, peak);
                if (spill && !spill->put(block, n))
                    spill.reset();
                return true;
            }))
            return std::nullopt;
        if (spill && !spill->rewind())
            spill.reset();
    }
    const fs::path target = args.target;
    auto writer = audio_io::FileWriter::create(target, info.channels, rate, spec);
    if (!writer || !writer->check_length(frames))
        return std::nullopt;
    Normaliser scaled(peak);
    if (spill) {
        while (spill->more()) {
            const auto block = spill->get(info.channels);
            if (!block || !writer->write(scaled(block->first), block->second))
                return std::nullopt;
        }
    } else if (!flac_pass(bytes, rate, [&](std::span<const audio_io::ChannelView> block, std::uint64_t n) {
                   return writer->write(scaled(block), n).ok();
               })) {
        return std::nullopt;
    }
    if (!std::move(*writer).commit())
        return std::nullopt;
    return Written{info.channels, frames, rate};
}

// A plain PCM file goes to the writer block by block, never held whole as
// floats, resampled on the way to a new rate. Normalised, it is read twice:
// once for the peak (of its own samples, or of the resampled signal), once
// to write. Pages read are given back on both passes: reading them again from
// the page cache costs less than keeping the whole file resident.
Result<Written, Error> convert_pcm(const Spec& args, model::InputBytes& bytes, audio_io::PcmBlocks& blocks) {
    const audio_io::AudioInfo info = blocks.info();
    const std::uint32_t source_rate = info.sample_rate;
    const bool new_rate = args.rate && *args.rate != 0 && *args.rate != source_rate;
    const std::uint32_t rate = new_rate ? *args.rate : source_rate;
    const std::size_t channels = info.channels;
    std::uint64_t frames = channels == 0 ? 0 : info.frames;
    if (new_rate)
        frames = dsp::offline::resampled_length(static_cast<std::size_t>(frames), source_rate, rate);
    const auto format = output_format(args);
    if (!format)
        return err(unwritable_output(args));
    audio_io::WriteSpec spec = write_spec(args, *format, new_rate || args.normalize, info.sample_format);
    spec.bwf = bwf_at_rate(info, source_rate, rate);

    blocks.on_consumed([&](std::uint64_t upto) { bytes.release_before(upto); });
    // The frames written, in order, from the first again after each restart().
    std::optional<dsp::offline::StreamResampler> resampler;
    std::uint64_t read = 0;
    auto restart = [&] {
        bytes.restart_release();
        read = 0;
        if (new_rate)
            resampler.emplace(source_rate, rate, channels, info.frames);
    };
    auto next = [&](std::uint64_t n) {
        if (!resampler) {
            const auto block = blocks.read(read, n);
            read += n;
            return block;
        }
        if (const std::uint64_t want = resampler->input_wanted(n); want > 0) {
            resampler->push(blocks.read(read, want));
            read += want;
        }
        return resampler->pull(n);
    };
    // The file's own samples are measured where they lie; a resampled signal
    // is measured as it is made and kept in a scratch file when one can be
    // had, for the writing run to read back instead of resampling again.
    float peak = 0.0f;
    std::optional<Spill> spill;
    if (args.normalize && new_rate) {
        restart();
        spill = Spill::create(args.scratch_file);
        for (std::uint64_t at = 0; at < frames; at += kBlock) {
            const std::uint64_t n = std::min(kBlock, frames - at);
            const auto block = next(n);
            peak = peak_with(block, peak);
            if (spill && !spill->put(block, n))
                spill.reset();
        }
        if (spill && !spill->rewind())
            spill.reset();
    } else if (args.normalize) {
        peak = blocks.peak();
    }
    restart();
    Normaliser scaled(peak);
    const fs::path target = args.target;
    auto writer = audio_io::FileWriter::create(target, channels, rate, spec);
    if (!writer)
        return err(write_failed(writer.error()));
    if (auto r = writer->check_length(frames); !r)
        return err(write_failed(r.error()));
    for (std::uint64_t at = 0; at < frames;) {
        std::span<const audio_io::ChannelView> block;
        std::uint64_t n = 0;
        if (spill) {
            const auto kept = spill->get(channels);
            if (!kept)
                return err(spill_failed());
            std::tie(block, n) = *kept;
        } else {
            n = std::min(kBlock, frames - at);
            block = next(n);
        }
        if (auto r = writer->write(scaled(block), n); !r)
            return err(write_failed(r.error()));
        at += n;
    }
    auto written = std::move(*writer).commit();
    if (!written)
        return err(write_failed(written.error()));
    return Written{channels, frames, rate};
}

namespace {

// How a run through a decode ended.
enum class PassEnd {
    Done,    // every block was handed on
    Stopped, // the receiver refused a block
    Uneven,  // the channels came to differ in length: the blocks are not the decode's
};

// One run through a decode from its first block (`block`, already read) to
// its end, handing `emit` the audio in order: the blocks as decoded, or
// resampled to `rate`, whose length is known only when the decode ends. A
// decode error met after `emit` refused a block is still the result: a whole
// decode would have reported it first.
template <class Emit>
Result<PassEnd, audio_io::AudioError> library_pass(audio_io::decoder::Blocks& blocks,
                                                   std::span<const audio_io::ChannelView> block,
                                                   std::uint32_t rate, Emit&& emit) {
    const audio_io::AudioInfo info = blocks.info();
    std::optional<dsp::offline::StreamResampler> resampler;
    if (rate != info.sample_rate)
        resampler.emplace(info.sample_rate, rate, info.channels);
    DecodeAhead ahead(blocks);
    bool ended = blocks.ended();
    bool uneven = blocks.uneven();
    bool stopped = false;
    for (;;) {
        if (uneven)
            return PassEnd::Uneven;
        const std::uint64_t n = block.empty() ? 0 : block.front().size();
        if (stopped) {
        } else if (resampler) {
            if (n > 0)
                resampler->push(block);
            if (ended)
                resampler->end_input();
            for (std::uint64_t ready = resampler->ready(); ready >= kBlock || (ended && ready > 0);
                 ready = resampler->ready()) {
                const std::uint64_t m = std::min(kBlock, ready);
                if (!emit(resampler->pull(m), m)) {
                    stopped = true;
                    break;
                }
            }
        } else if (n > 0 && !emit(block, n)) {
            stopped = true;
        }
        if (ended)
            return stopped ? PassEnd::Stopped : PassEnd::Done;
        auto next = ahead.read();
        if (!next)
            return err(std::move(next).error());
        block = *next;
        ended = ahead.ended();
        uneven = ahead.uneven();
    }
}

// Decodes what is left, for an error that the whole decode would have
// reported before anything was written.
std::optional<audio_io::AudioError> decode_rest(audio_io::decoder::Blocks& blocks) {
    while (!blocks.ended())
        if (auto next = blocks.read(kBlock); !next)
            return std::move(next).error();
    return std::nullopt;
}

} // namespace

// A file FFmpeg decodes (MP3, Ogg, AAC and others) goes to the writer block
// by block as it is decoded, resampled on the way to a new rate, never held
// whole. Normalised, it is run through twice: once to measure the peak of what
// is written, keeping it in a scratch file when one can be had, once to write
// (from that file, or decoding again). Nothing when the file is not FFmpeg's,
// or when it is converted the whole way (an output it cannot write, whose
// error comes after decoding's; channels that come to differ in length).
std::optional<Result<Written, Error>> convert_library(const Spec& args, model::InputBytes& bytes,
                                                      std::optional<std::string_view> hint) {
    // The decode from its start again, with its first block.
    std::optional<audio_io::decoder::Blocks> blocks;
    std::span<const audio_io::ChannelView> first;
    auto start = [&]() -> Result<bool, audio_io::AudioError> {
        bytes.restart_release();
        blocks.reset();
        auto opened = audio_io::library_blocks(bytes.bytes(), hint, give_back_behind(bytes));
        if (!opened)
            return err(std::move(opened).error());
        if (!*opened)
            return false;
        blocks.emplace(std::move(**opened));
        auto block = blocks->read(kBlock);
        if (!block)
            return err(std::move(block).error());
        first = *block;
        return true;
    };
    auto started = start();
    if (!started)
        return Result<Written, Error>(err(unreadable_input(started.error())));
    const auto format = output_format(args);
    if (!*started || !format || blocks->uneven())
        return std::nullopt;

    const audio_io::AudioInfo info = blocks->info();
    const std::uint32_t source_rate = info.sample_rate;
    const bool new_rate = args.rate && *args.rate != 0 && *args.rate != source_rate;
    const std::uint32_t rate = args.rate && *args.rate != 0 ? *args.rate : source_rate;
    const std::size_t channels = info.channels;
    audio_io::WriteSpec spec = write_spec(args, *format, new_rate || args.normalize, info.sample_format);
    spec.bwf = bwf_at_rate(info, source_rate, rate);
    const std::uint32_t pass_rate = new_rate ? rate : source_rate;

    float peak = 0.0f;
    std::optional<Spill> spill;
    if (args.normalize) {
        spill = Spill::create(args.scratch_file);
        auto measured = library_pass(*blocks, first, pass_rate,
                                     [&](std::span<const audio_io::ChannelView> block, std::uint64_t n) {
                                         peak = peak_with(block, peak);
                                         if (spill && !spill->put(block, n))
                                             spill.reset();
                                         return true;
                                     });
        if (!measured)
            return Result<Written, Error>(err(unreadable_input(measured.error())));
        if (*measured == PassEnd::Uneven)
            return std::nullopt;
        if (spill && !spill->rewind())
            spill.reset();
        if (!spill) {
            if (auto again = start(); !again)
                return Result<Written, Error>(err(unreadable_input(again.error())));
        }
    }

    const fs::path target = args.target;
    auto writer = audio_io::FileWriter::create(target, channels, rate, spec);
    if (!writer) {
        if (!spill && blocks)
            if (auto e = decode_rest(*blocks))
                return Result<Written, Error>(err(unreadable_input(*e)));
        return Result<Written, Error>(err(write_failed(writer.error())));
    }
    Normaliser scaled(peak);
    std::uint64_t frames = 0;
    std::optional<audio_io::AudioError> write_error;
    auto write = [&](std::span<const audio_io::ChannelView> block, std::uint64_t n) {
        if (auto r = writer->write(scaled(block), n); !r) {
            write_error = r.error();
            return false;
        }
        frames += n;
        return true;
    };
    if (spill) {
        while (spill->more()) {
            const auto block = spill->get(channels);
            if (!block)
                return Result<Written, Error>(err(spill_failed()));
            if (!write(block->first, block->second))
                return Result<Written, Error>(err(write_failed(*write_error)));
        }
    } else {
        auto written = library_pass(*blocks, first, pass_rate, write);
        if (!written)
            return Result<Written, Error>(err(unreadable_input(written.error())));
        if (*written == PassEnd::Uneven)
            return std::nullopt;
        if (*written == PassEnd::Stopped)
            return Result<Written, Error>(err(write_failed(*write_error)));
    }
    auto committed = std::move(*writer).commit();
    if (!committed)
        return Result<Written, Error>(err(write_failed(committed.error())));
    return Result<Written, Error>(Written{channels, frames, rate});
}

} // namespace velmora::convert
