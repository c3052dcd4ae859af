#include "velmora/audio_io/pcm_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "pcm_convert.h"
#include "read_bytes.h"
#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/wav_read.h"

namespace velmora::audio_io {

namespace {

// The WAV reader's bound on the chunks it walks.
constexpr std::uint32_t kMaxChunks = 100000;
// Header chunks larger than this are left to the whole-file reader.
constexpr std::uint64_t kMostHeaderChunk = std::uint64_t{1} << 20;
// The file's bytes kept per slot, whole frames of at least kLeastChunkFrames:
// a few blocks of a render, converted only as they are read.
constexpr std::uint64_t kChunkBytes = 32 << 10;
constexpr std::uint64_t kLeastChunkFrames = 1024;

// Reads exactly a.size() bytes at `offset` into `a` and the b.size() bytes
// after them into `b`, in as few calls as the system allows; false at the
// end of the file or on an error (errno set, 0 at the end).
bool read_exact_pair(int fd, std::span<std::uint8_t> a, std::span<std::uint8_t> b, std::uint64_t offset) {
    const std::size_t len = a.size() + b.size();
    std::size_t got = 0;
    while (got < len) {
        iovec parts[2];
        int count = 0;
        if (got < a.size())
            parts[count++] = {a.data() + got, a.size() - got};
        const std::size_t into_b = got < a.size() ? 0 : got - a.size();
        parts[count++] = {b.data() + into_b, b.size() - into_b};
        const ssize_t r = ::preadv(fd, parts, count, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (r == 0)
                errno = 0;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Reads exactly `len` bytes at `offset`; false at the end of the file or on an error (errno set, 0 at the
// end).
bool read_exact(int fd, std::uint8_t* out, std::size_t len, std::uint64_t offset) {
    return read_exact_pair(fd, {out, len}, {}, offset);
}

bool code_is(const std::uint8_t* at, const char (&code)[5]) {
    return std::memcmp(at, code, 4) == 0;
}

std::uint32_t le32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

// Little-endian 32-bit float samples, as the session's own files hold them:
// dealt out to the channels with non-finite values made 0, as the converter
// does, in a form the compiler vectorises.
void deal_out_floats(const std::uint8_t* src, std::size_t frames, std::size_t channels, float* const* dst) {
    auto finite_or_zero = [](std::uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u ? 0u : bits; };
    if (channels == 2) {
        float* a = dst[0];
        float* b = dst[1];
        std::size_t f = 0;
#ifdef __SSE2__
        // Four frames at a time: the same bits, dealt out by shuffles.
        const __m128i exponent = _mm_set1_epi32(0x7F800000);
        auto finite = [&](__m128 v) {
            const __m128i x = _mm_castps_si128(v);
            return _mm_castsi128_ps(
                _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(x, exponent), exponent), x));
        };
        for (; f + 4 <= frames; f += 4) {
            const __m128 lo = _mm_loadu_ps(reinterpret_cast<const float*>(src + 8 * f));
            const __m128 hi = _mm_loadu_ps(reinterpret_cast<const float*>(src + 8 * f + 16));
            _mm_storeu_ps(a + f, finite(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))));
            _mm_storeu_ps(b + f, finite(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
        }
#endif
        for (; f < frames; ++f) {
            std::uint32_t x[2];
            std::memcpy(x, src + 8 * f, 8);
            a[f] = std::bit_cast<float>(finite_or_zero(x[0]));
            b[f] = std::bit_cast<float>(finite_or_zero(x[1]));
        }
        return;
    }
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c) {
            std::uint32_t x = 0;
            std::memcpy(&x, src + 4 * (f * channels + c), 4);
            dst[c][f] = std::bit_cast<float>(finite_or_zero(x));
        }
}

// The bytes of a two-channel float file last read on this thread by
// read_stereo_floats, which adds them straight into a mix: a thread goes
// through one file's frames of a span of blocks, then another file's.
constexpr std::uint64_t kWindowBytes = 64 << 10;
struct StereoWindow {
    std::uint64_t file = 0; // the file's id; 0: none
    std::uint64_t first = 0;
    std::size_t frames = 0;
    std::size_t capacity = 0; // bytes
    std::unique_ptr<std::uint8_t[]> bytes;
};
thread_local StereoWindow t_stereo_window;

} // namespace

Result<std::optional<PcmFileLayout>, AudioError> probe_pcm_file(int fd, std::uint64_t n) {
    const std::optional<PcmFileLayout> whole;
    std::array<std::uint8_t, 64> head{};
    const std::size_t head_len = static_cast<std::size_t>(std::min<std::uint64_t>(n, head.size()));
    if (n < 12 || !read_exact(fd, head.data(), head_len, 0))
        return whole;
    if (!code_is(head.data(), "RIFF") || !code_is(head.data() + 8, "WAVE") ||
        sniff(std::span<const std::uint8_t>(head.data(), head_len)) != ContainerKind::Wav)
        return whole;

    // The header chunks the WAV reader looks at, in their order, followed by an
    // empty data chunk: the reader concludes from them what it concludes from
    // the whole file, and the data chunk's place is taken from the file.
    std::vector<std::uint8_t> headers = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    bool have_data = false;
    std::uint64_t data_offset = 0, data_len = 0, data_declared = 0;
    std::uint64_t pos = 12;
    for (std::uint32_t examined = 0; examined < kMaxChunks && n - pos >= 8; ++examined) {
        std::uint8_t chunk[8];
        if (!read_exact(fd, chunk, 8, pos))
            return whole;
        const std::uint64_t size32 = le32(chunk + 4);
        const std::uint64_t avail = n - pos - 8;
        if (code_is(chunk, "data")) {
            if (!have_data) {
                if (size32 == 0)
                    return whole; // a streaming writer's unpatched size: the reader's own judgement
                have_data = true;
                data_offset = pos + 8;
                data_len = std::min(size32, avail);
                if (size32 > avail)
                    data_declared = size32;
            }
            if (size32 > avail)
                break;
        } else {
            if (size32 > avail)
                break;
            if (code_is(chunk, "fmt ") || code_is(chunk, "bext") || code_is(chunk, "ds64")) {
                if (size32 > kMostHeaderChunk)
                    return whole;
                const std::size_t at = headers.size();
                headers.resize(at + 8 + size32 + (size32 & 1), 0);
                std::memcpy(headers.data() + at, chunk, 8);
                if (!read_exact(fd, headers.data() + at + 8, static_cast<std::size_t>(size32), pos + 8))
                    return whole;
            }
        }
        const std::uint64_t step = 8 + size32 + (size32 & 1);
        if (step > n - pos)
            break;
        pos += step;
    }
    if (!have_data)
        return whole;
    const std::uint8_t empty_data[8] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
    headers.insert(headers.end(), empty_data, empty_data + 8);

    auto read = wav::read(headers);
    if (!read)
        return err(std::move(read).error());
    const auto* pcm = std::get_if<PcmData>(&*read);
    if (pcm == nullptr)
        return whole;
    PcmFileLayout out;
    out.info = pcm->info;
    out.layout = pcm->layout;
    out.data_offset = data_offset;
    const std::uint64_t frame_size = std::uint64_t{pcm->info.channels} * pcm->layout.bytes_per_sample;
    if (frame_size == 0)
        return whole;
    out.info.frames = data_len / frame_size;
    if (out.info.frames * pcm->info.channels > kDecodeSampleLimit)
        return whole; // the whole-file reader gives the error
    if (data_declared != 0)
        wav::report_short_data(data_declared, data_len);
    return std::optional<PcmFileLayout>(std::move(out));
}

struct PcmFile::Slot {
    std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
    std::size_t frames = 0;
    std::uint64_t used = 0;
    // Written whole before they are read: never zeroed.
    std::unique_ptr<std::uint8_t[]> bytes;
};

struct PcmFile::Cache {
    std::mutex mutex;
    std::array<Slot, 4> slots;
    std::uint64_t tick = 0;
    std::uint64_t chunk_frames = kLeastChunkFrames;
    std::vector<float> scratch;
    std::vector<float*> dst;
    // Set once read_stereo_floats has read the file: its chunks then go.
    std::atomic<bool> windowed{false};
};

Result<std::shared_ptr<const PcmFile>, std::string> PcmFile::adopt(int fd, std::filesystem::path path,
                                                                   const PcmFileLayout& layout,
                                                                   std::vector<std::uint64_t> lengths) {
    std::shared_ptr<PcmFile> file(new PcmFile());
    file->fd_ = fd;
    file->path_ = std::move(path);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return err(fmt::format("{}: {}", file->path_.string(), std::strerror(errno)));
    file->size_ = st.st_size;
    file->mtime_sec_ = st.st_mtim.tv_sec;
    file->mtime_nsec_ = st.st_mtim.tv_nsec;
    file->layout_ = layout;
    file->channels_ = layout.info.channels;
    file->frames_ = layout.info.frames;
    file->frame_size_ = std::uint64_t{layout.info.channels} * layout.layout.bytes_per_sample;
    if (lengths.size() != file->channels_)
        lengths.assign(file->channels_, file->frames_);
    for (auto& len : lengths)
        len = std::min(len, file->frames_);
    file->lengths_ = std::move(lengths);
    const std::uint64_t end = layout.data_offset + file->frames_ * file->frame_size_;
    if (end > static_cast<std::uint64_t>(st.st_size))
        return err(fmt::format("{}: the file is shorter than its header says", file->path_.string()));
    static std::atomic<std::uint64_t> files{0};
    file->id_ = files.fetch_add(1, std::memory_order_relaxed) + 1;
    file->cache_ = std::make_unique<Cache>();
    file->cache_->chunk_frames =
        std::max(kLeastChunkFrames, kChunkBytes / std::max<std::uint64_t>(file->frame_size_, 1));
    // Readers go through a file from start to end: the system reads ahead.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::shared_ptr<const PcmFile>(std::move(file));
}

PcmFile::~PcmFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<std::string> PcmFile::load(Slot& slot, std::uint64_t first, Slot* next) const {
    const std::uint64_t chunk = cache_->chunk_frames;
    const std::size_t frames = static_cast<std::size_t>(std::min(chunk, frames_ - first));
    if (!slot.bytes)
        slot.bytes.reset(new std::uint8_t[chunk * frame_size_]);
    slot.first = std::numeric_limits<std::uint64_t>::max();
    const std::size_t len = static_cast<std::size_t>(frames * frame_size_);
    const std::uint64_t offset = layout_.data_offset + first * frame_size_;
    // The chunk after it comes in the same read when the caller wants it, and
    // only when that read goes through whole: otherwise the chunk alone is
    // read, and fails, as it would have on its own.
    std::size_t next_frames = 0;
    if (next != nullptr) {
        if (!next->bytes)
            next->bytes.reset(new std::uint8_t[chunk * frame_size_]);
        next->first = std::numeric_limits<std::uint64_t>::max();
        next_frames = static_cast<std::size_t>(std::min(chunk, frames_ - (first + chunk)));
        if (!read_exact_pair(fd_, {slot.bytes.get(), len},
                             {next->bytes.get(), static_cast<std::size_t>(next_frames * frame_size_)},
                             offset))
            next_frames = 0;
    }
    if (next_frames == 0 && !read_exact(fd_, slot.bytes.get(), len, offset))
        return read_failure();
    if (auto changed = check_unchanged())
        return changed;
    slot.first = first;
    slot.frames = frames;
    if (next_frames != 0) {
        next->first = first + chunk;
        next->frames = next_frames;
        next->used = ++cache_->tick;
    }
    return std::nullopt;
}

// Why a read of the file's bytes came back short, with errno as the read left it.
std::string PcmFile::read_failure() const {
    if (errno != 0)
        return fmt::format("{}: {}", path_.string(), std::strerror(errno));
    return fmt::format("{}: the file became shorter while it was being read", path_.string());
}

// What was read is used only if the file was as it is now when the read ended.
std::optional<std::string> PcmFile::check_unchanged() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return fmt::format("{}: {}", path_.string(), std::strerror(errno));
    if (st.st_size < size_)
        return fmt::format("{}: the file became shorter while it was being read", path_.string());
    if (st.st_size != size_ || st.st_mtim.tv_sec != mtime_sec_ || st.st_mtim.tv_nsec != mtime_nsec_)
        return fmt::format("{}: the file was changed while it was being read", path_.string());
    return std::nullopt;
}

// Frames of a slot's bytes converted straight into the reader's buffers.
void PcmFile::convert(const std::uint8_t* src, std::size_t frames, float* const* dst) const {
    if (!layout_.raw && layout_.layout.is_float && layout_.layout.bytes_per_sample == 4 &&
        !layout_.layout.big_endian && std::endian::native == std::endian::little) {
        deal_out_floats(src, frames, channels_, dst);
    } else if (layout_.raw) {
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < channels_; ++c, src += sizeof(float))
                std::memcpy(dst[c] + f, src, sizeof(float));
    } else {
        pcm::convert_run(src, frames, channels_, layout_.layout, dst, cache_->scratch);
    }
}

PcmFile::Slot* PcmFile::slot_for(std::uint64_t first, std::optional<std::string>& failure) const {
    Cache& cache = *cache_;
    for (Slot& s : cache.slots)
        if (s.first == first) {
            s.used = ++cache.tick;
            return &s;
        }
    const auto older = [](const Slot& a, const Slot& b) { return a.used < b.used; };
    Slot* slot = &*std::min_element(cache.slots.begin(), cache.slots.end(), older);
    // A reader going through the file (one of the chunks just before is at
    // hand, or this is the first) gets the next chunk in the same read, into
    // the slot used longest ago.
    const std::uint64_t chunk = cache.chunk_frames;
    Slot* next = nullptr;
    if (first + chunk < frames_) {
        bool sequential = first == 0, has_next = false;
        for (const Slot& s : cache.slots) {
            sequential = sequential || s.first + chunk == first || s.first + 2 * chunk == first;
            has_next = has_next || s.first == first + chunk;
        }
        if (sequential && !has_next) {
            for (Slot& s : cache.slots)
                if (&s != slot && (next == nullptr || older(s, *next)))
                    next = &s;
        }
    }
    failure = load(*slot, first, next);
    if (failure)
        return nullptr;
    slot->used = ++cache.tick;
    return slot;
}

template <class Take>
std::size_t PcmFile::take_chunks(std::uint64_t from, std::size_t n, std::optional<std::string>& failure,
                                 Take&& take) const {
    const Cache& cache = *cache_;
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t pos = from + done;
        if (pos >= frames_)
            break;
        const std::uint64_t first = pos / cache.chunk_frames * cache.chunk_frames;
        const Slot* slot = slot_for(first, failure);
        if (slot == nullptr)
            break;
        const std::size_t off = static_cast<std::size_t>(pos - first);
        const std::size_t m = std::min(n - done, slot->frames - off);
        take(done, m, slot->bytes.get() + off * frame_size_);
        done += m;
    }
    return done;
}

bool PcmFile::read(std::uint64_t from, std::size_t n, float* const* dst) const {
    Cache& cache = *cache_;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(cache.mutex);
        cache.dst.resize(channels_);
        const std::size_t done =
            take_chunks(from, n, failure, [&](std::size_t at, std::size_t m, const std::uint8_t* bytes) {
                for (std::size_t c = 0; c < channels_; ++c)
                    cache.dst[c] = dst[c] + at;
                convert(bytes, m, cache.dst.data());
            });
        // Past the file's end, silence.
        if (!failure)
            for (std::size_t c = 0; c < channels_; ++c)
                std::fill(dst[c] + done, dst[c] + n, 0.0f);
    }
    if (!failure)
        return true;
    for (std::size_t c = 0; c < channels_; ++c)
        std::fill(dst[c], dst[c] + n, 0.0f);
    model::source_reads::report(std::move(*failure));
    return false;
}

bool PcmFile::stereo_floats() const {
    const bool floats = layout_.raw || (layout_.layout.is_float && layout_.layout.bytes_per_sample == 4 &&
                                        !layout_.layout.big_endian);
    return channels_ == 2 && floats && std::endian::native == std::endian::little;
}

model::StereoRead PcmFile::read_stereo_chunks(std::uint64_t from, std::size_t n,
                                              model::StereoFloatSink& sink) const {
    const std::uint64_t held = stereo_floats() ? std::min(lengths_[0], lengths_[1]) : 0;
    if (n == 0 || from >= held || n > held - from)
        return model::StereoRead::unsupported;
    Cache& cache = *cache_;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(cache.mutex);
        take_chunks(from, n, failure, [&](std::size_t at, std::size_t m, const std::uint8_t* bytes) {
            sink.take(at, m, bytes, !layout_.raw);
        });
    }
    if (!failure)
        return model::StereoRead::done;
    model::source_reads::report(std::move(*failure));
    return model::StereoRead::failed;
}

model::StereoRead PcmFile::read_stereo_floats(std::uint64_t from, std::size_t n, model::StereoFloatSink& sink,
                                              std::size_t ahead) const {
    if (!stereo_floats() || n == 0 || from >= frames_ || n > frames_ - from)
        return model::StereoRead::unsupported;
    if (!cache_->windowed.exchange(true, std::memory_order_relaxed)) {
        // From here on the mix reads the file through the window: the chunks
        // its first block took are let go before the window is made. A later
        // read() takes them again.
        std::lock_guard lock(cache_->mutex);
        for (Slot& slot : cache_->slots)
            slot = Slot{};
    }
    StereoWindow& w = t_stereo_window;
    if (w.file != id_ || from < w.first || from - w.first > w.frames || n > w.frames - (from - w.first)) {
        // The run and the frames wanted after it, in one read, up to the
        // window's size (the run whole in any case), never past the file.
        const std::uint64_t most = std::max<std::uint64_t>(n, kWindowBytes / frame_size_);
        const auto frames = static_cast<std::size_t>(
            std::min({frames_ - from, most, n + std::min<std::uint64_t>(ahead, most)}));
        const std::size_t len = static_cast<std::size_t>(frames * frame_size_);
        if (w.capacity < len) {
            w.bytes.reset(new std::uint8_t[len]);
            w.capacity = len;
        }
        w.file = 0; // nothing held while the read is under way, nor after a failure
        std::optional<std::string> failure;
        if (!read_exact(fd_, w.bytes.get(), len, layout_.data_offset + from * frame_size_))
            failure = read_failure();
        else
            failure = check_unchanged();
        if (failure) {
            model::source_reads::report(std::move(*failure));
            return model::StereoRead::failed;
        }
        w.file = id_;
        w.first = from;
        w.frames = frames;
    }
    sink.take(0, n, w.bytes.get() + (from - w.first) * frame_size_, !layout_.raw);
    return model::StereoRead::done;
}

bool write_raw_floats(int fd, std::span<const std::vector<float>> channels) {
    std::size_t longest = 0;
    for (const auto& c : channels)
        longest = std::max(longest, c.size());
    constexpr std::size_t kBlock = 16384;
    std::vector<float> block(kBlock * channels.size());
    for (std::size_t at = 0; at < longest; at += kBlock) {
        const std::size_t m = std::min(kBlock, longest - at);
        for (std::size_t f = 0; f < m; ++f)
            for (std::size_t c = 0; c < channels.size(); ++c)
                block[f * channels.size() + c] = at + f < channels[c].size() ? channels[c][at + f] : 0.0f;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
        std::size_t left = m * channels.size() * sizeof(float);
        while (left > 0) {
            const ssize_t w = ::write(fd, bytes, left);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            bytes += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    return true;
}

} // namespace velmora::audio_io
