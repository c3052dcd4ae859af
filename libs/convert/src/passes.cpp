// The conversion's passes over a file: FLAC frame by frame, plain PCM where
// it lies, FFmpeg's decode block by block, and any other file decoded whole.

#include <velmora/convert/convert.h>

#include <velmora/audio_io/audio_log.h>
#include <velmora/audio_io/decode.h>
#include <velmora/audio_io/flac_decode.h>
#include <velmora/audio_io/write.h>
#include <velmora/dsp/normalize.h>
#include <velmora/dsp/resample.h>
#include <velmora/model/atomic_file.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unistd.h>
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

std::optional<audio_io::WriteFormat> output_format(const Spec& args) {
    // No extension at all means WAV; an empty one ("out.") names no format.
    const std::string ext = model::text::ascii_lower(extension_of(args.output).value_or("wav"));
    return ext.empty() ? std::nullopt : audio_io::write_format_from_extension(ext);
}

Error unwritable_output(const Spec& args) {
    const std::string ext = model::text::ascii_lower(extension_of(args.output).value_or("wav"));
    std::string supported;
    for (const auto& e : audio_io::write_extensions())
        supported += (supported.empty() ? "" : ", ") + e;
    return Error{Error::File::Output, fmt::format(": cannot write `.{}` files (supported: {})", ext, supported)};
}

audio_io::WriteSpec write_spec(const Spec& args, audio_io::WriteFormat format, bool changed,
                               audio_io::SampleFormat source) {
    audio_io::WriteSpec spec;
    spec.encoding = args.encoding;
    spec.dither = args.dither ? *args.dither : dither_by_default(spec.encoding, changed, source);
    spec.format = format;
    return spec;
}

// The source's broadcast-wave description, its time reference moved to the
// output rate.
std::optional<audio_io::BwfInfo> bwf_at_rate(const audio_io::AudioInfo& info, std::uint32_t source_rate,
                                             std::uint32_t rate) {
    std::optional<audio_io::BwfInfo> bwf = info.bwf;
    if (bwf && source_rate != 0 && source_rate != rate) {
        unsigned __int128 v = static_cast<unsigned __int128>(bwf->time_reference) * rate + source_rate / 2;
        v /= source_rate;
        bwf->time_reference =
            v > static_cast<unsigned __int128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(v);
    }
    return bwf;
}

// A file the system refuses is named with the system's own words.
Error write_failed(const audio_io::AudioError& e) {
    return Error{Error::File::Output, ": " + (e.kind == audio_io::AudioErrorKind::Write ? e.text : e.message())};
}

// The system's words for the error a scratch file's read left in errno.
Error spill_failed() {
    return Error{Error::File::Output, fmt::format(": {}", std::strerror(errno))};
}

// Output frames are made and measured this many at a time.
constexpr std::uint64_t kBlock = 65536;

// The larger of `so_far` and the largest magnitude among the block's finite
// samples: over every block of a signal, the peak offline::normalize takes
// of it whole.
float peak_with(std::span<const audio_io::ChannelView> block, float so_far) {
    for (const auto& channel : block)
        so_far = std::max(so_far, dsp::offline::peak(channel));
    return so_far;
}

// Blocks scaled by the gain that brings a signal of peak `peak` to -0.1 dBFS,
// sample for sample as offline::normalize scales it whole; handed on as they
// are when the peak is 0 (silence, or nothing to normalise).
class Normaliser {
public:
    explicit Normaliser(float peak) : target_(dsp::offline::normalize_level(-0.1f)), peak_(peak) {}

    std::span<const audio_io::ChannelView> operator()(std::span<const audio_io::ChannelView> in) {
        if (!(peak_ > 0.0f))
            return in;
        block_.resize(in.size());
        views_.resize(in.size());
        for (std::size_t c = 0; c < in.size(); ++c) {
            block_[c].assign(in[c].begin(), in[c].end());
            dsp::offline::apply_gain(block_[c], target_, peak_);
            views_[c] = block_[c];
        }
        return views_;
    }

private:
    float target_;
    float peak_;
    std::vector<std::vector<float>> block_;
    std::vector<audio_io::ChannelView> views_;
};

// The signal written between the two runs of normalising, kept in an unnamed
// scratch file: each block as it comes, channel after channel, then read back
// in the same blocks. Cheaper than making the signal twice where making it
// costs more than its bytes (resampling, decoding FLAC).
class Spill {
public:
    // Nothing when no scratch file can be made.
    static std::optional<Spill> create(const std::function<int()>& scratch_file) {
        const int fd = scratch_file ? scratch_file() : -1;
        if (fd < 0)
            return std::nullopt;
        return Spill(fd);
    }
    Spill(Spill&& other) noexcept { *this = std::move(other); }
    Spill& operator=(Spill&& other) noexcept {
        std::swap(fd_, other.fd_);
        sizes_ = std::move(other.sizes_);
        next_ = other.next_;
        return *this;
    }
    ~Spill() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Keeps the next block (every channel `n` frames long); false when it cannot.
    bool put(std::span<const audio_io::ChannelView> block, std::uint64_t n) {
        for (const auto& channel : block)
            if (!transfer(channel.data(), n))
                return false;
        sizes_.push_back(n);
        return true;
    }

    // Starts reading back from the first block.
    bool rewind() {
        next_ = 0;
        return ::lseek(fd_, 0, SEEK_SET) == 0;
    }

    // Whether blocks remain to be read back.
    bool more() const { return next_ < sizes_.size(); }

    // The next block kept, of `channels` channels, and its frame count;
    // nothing when it cannot be read back.
    std::optional<std::pair<std::span<const audio_io::ChannelView>, std::uint64_t>>
    get(std::size_t channels) {
        const std::uint64_t n = sizes_[next_++];
        block_.resize(channels);
        views_.resize(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            block_[c].resize(static_cast<std::size_t>(n));
            if (!transfer(block_[c].data(), n))
                return std::nullopt;
            views_[c] = block_[c];
        }
        return std::pair{std::span<const audio_io::ChannelView>(views_), n};
    }

private:
    explicit Spill(int fd) : fd_(fd) {}

    // Writes (from const samples) or reads `n` samples at the file's position.
    template <class Sample> bool transfer(Sample* samples, std::uint64_t n) {
        constexpr bool out = std::is_const_v<Sample>;
        auto* bytes = reinterpret_cast<std::conditional_t<out, const char, char>*>(samples);
        std::size_t left = static_cast<std::size_t>(n) * sizeof(float);
        while (left > 0) {
            ssize_t done = 0;
            if constexpr (out)
                done = ::write(fd_, bytes, left);
            else
                done = ::read(fd_, bytes, left);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            bytes += done;
            left -= static_cast<std::size_t>(done);
        }
        return true;
    }

    int fd_ = -1;
    std::vector<std::uint64_t> sizes_;
    std::size_t next_ = 0;
    std::vector<std::vector<float>> block_;
    std::vector<audio_io::ChannelView> views_;
};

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

// Gives back the pages of a mapped file behind a reader, also one that seeks
// back (to the samples, after reading an index at the file's end): what it
// reads again is given back again as it passes.
std::function<void(std::uint64_t)> give_back_behind(model::InputBytes& bytes) {
    return [&bytes, last = std::uint64_t{0}](std::uint64_t upto) mutable {
        if (upto < last)
            bytes.restart_release();
        last = upto;
        bytes.release_before(upto);
    };
}

Error unreadable_input(const audio_io::AudioError& e) {
    return Error{Error::File::Input, ": " + e.message()};
}

// How a run through a decode ended.
enum class PassEnd {
    Done,    // every block was handed on
    Stopped, // the receiver refused a block
    Uneven,  // the channels came to differ in length: the blocks are not the decode's
};

// A decode read on a thread of its own, a few blocks ahead of the caller, so
// that decoding one block and resampling, scaling and writing the one before
// go side by side. The warnings of the decode are handed to the caller's
// thread with the block that ends it, where the convert gathers them.
class DecodeAhead {
public:
    explicit DecodeAhead(audio_io::decoder::Blocks& blocks) : blocks_(blocks) {}
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;
    ~DecodeAhead() {
        {
            const std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    // The next block of `blocks` (valid until the next call), as blocks.read(kBlock)
    // gives it; the thread starts with the first call, so the block `blocks`
    // gave before is the caller's until then.
    Result<std::span<const audio_io::ChannelView>, audio_io::AudioError> read() {
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        std::unique_lock lock(m_);
        if (taken_) {
            head_ = (head_ + 1) % kSlots;
            --count_;
            taken_ = false;
            cv_.notify_all();
        }
        cv_.wait(lock, [&] { return count_ > 0; });
        Slot& slot = slots_[head_];
        taken_ = true;
        lock.unlock();
        if (slot.fault)
            std::rethrow_exception(slot.fault);
        for (const auto& w : slot.warnings)
            audio_io::log_record(audio_io::LogLevel::Warn, audio_io::kDecoderTarget, w);
        ended_ = slot.ended;
        uneven_ = slot.uneven;
        if (slot.error)
            return err(*slot.error);
        return std::span<const audio_io::ChannelView>(slot.views);
    }

    bool ended() const { return ended_; }
    bool uneven() const { return uneven_; }

private:
    static constexpr std::size_t kSlots = 4;
    struct Slot {
        std::vector<std::vector<float>> samples;
        std::vector<audio_io::ChannelView> views;
        bool ended = false;
        bool uneven = false;
        std::optional<audio_io::AudioError> error;
        std::vector<std::string> warnings; // with the last block
        std::exception_ptr fault;
    };

    void run() {
        audio_io::WarningScope warnings;
        for (std::size_t tail = 0;; tail = (tail + 1) % kSlots) {
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stop_ || count_ < kSlots; });
                if (stop_)
                    return;
            }
            // The slot at the tail is the thread's until it is counted.
            Slot& slot = slots_[tail];
            bool last = true;
            try {
                auto block = blocks_.read(kBlock);
                slot.error.reset();
                if (!block) {
                    slot.error = std::move(block).error();
                } else {
                    slot.samples.resize(block->size());
                    slot.views.resize(block->size());
                    for (std::size_t c = 0; c < block->size(); ++c) {
                        slot.samples[c].assign((*block)[c].begin(), (*block)[c].end());
                        slot.views[c] = slot.samples[c];
                    }
                    last = blocks_.ended();
                }
                slot.ended = blocks_.ended();
                slot.uneven = blocks_.uneven();
            } catch (...) {
                slot.fault = std::current_exception();
            }
            if (last)
                slot.warnings = warnings.warnings();
            {
                const std::lock_guard lock(m_);
                ++count_;
            }
            cv_.notify_all();
            if (last)
                return;
        }
    }

    audio_io::decoder::Blocks& blocks_;
    Slot slots_[kSlots];
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t head_ = 0;  // the slot read() gives next (or gave last, when taken_)
    std::size_t count_ = 0; // slots filled and not yet given back
    bool taken_ = false;
    bool stop_ = false;
    bool ended_ = false;
    bool uneven_ = false;
    std::thread thread_;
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
