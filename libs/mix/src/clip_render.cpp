#include "velmora/mix/clip_render.h"

#include "stereo_write.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <variant>

#include "velmora/model/arith.h"
#include "velmora/model/channel_format.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velmora::mix {

namespace {

// A value of a stereo float file as the file's reader gives it: with
// `clean`, 0 for one that is not finite.
inline float file_value(const std::uint8_t* at, bool clean) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, at, 4);
    return std::bit_cast<float>(clean && (bits & 0x7F800000u) == 0x7F800000u ? 0u : bits);
}

// Frames of interleaved stereo floats dealt out to two buffers, each value
// put as add_clip_from puts it at a gain that holds: 0 + gain x value.
void write_stereo_plain(float* o0, float* o1, const std::uint8_t* src, std::size_t n, float gain,
                        bool clean) {
    for (std::size_t t = 0; t < n; ++t) {
        o0[t] = 0.0f + gain * file_value(src + 8 * t, clean);
        o1[t] = 0.0f + gain * file_value(src + 8 * t + 4, clean);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same, eight frames at a time: the same operations on each value.
template <bool Clean>
__attribute__((target("avx2"))) void write_stereo_avx2(float* o0, float* o1, const std::uint8_t* src,
                                                        std::size_t n, float gain) {
    const __m256 g = _mm256_set1_ps(gain);
    const __m256 zero = _mm256_setzero_ps();
    std::size_t t = 0;
    for (; t + 8 <= n; t += 8) {
        __m256 x0, x1;
        deal8<Clean>(src + 8 * t, x0, x1);
        _mm256_storeu_ps(o0 + t, _mm256_add_ps(zero, _mm256_mul_ps(g, x0)));
        _mm256_storeu_ps(o1 + t, _mm256_add_ps(zero, _mm256_mul_ps(g, x1)));
    }
    _mm256_zeroupper(); // the rest runs in SSE
    write_stereo_plain(o0 + t, o1 + t, src + 8 * t, n - t, gain, Clean);
}

#endif

} // namespace

#if defined(__x86_64__) || defined(__i386__)
const bool kStereoWriteWide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#else
const bool kStereoWriteWide = false;
#endif

void write_stereo_frames(float* o0, float* o1, const std::uint8_t* src, std::size_t n, float gain, bool clean,
                         bool wide) {
#if defined(__x86_64__) || defined(__i386__)
    if (wide) {
        if (clean)
            write_stereo_avx2<true>(o0, o1, src, n, gain);
        else
            write_stereo_avx2<false>(o0, o1, src, n, gain);
        return;
    }
#endif
    write_stereo_plain(o0, o1, src, n, gain, clean);
}

namespace {

// Gains are evaluated at both ends of each chunk and interpolated between.
constexpr std::int64_t kGainChunk = 32;
// Clip effects process a region in chunks of this many frames.
constexpr std::size_t kFxChunk = 4096;

// A run of one channel of a file's source, read for the span being rendered:
// indexed by source frame like the channel itself.
struct Window {
    const float* data = nullptr; // the frame `origin`
    model::Samples origin = 0;
    std::size_t length = 0; // the channel's whole length

    std::size_t size() const { return length; }
    float operator[](std::size_t i) const { return data[static_cast<model::Samples>(i) - origin]; }
};

const float* frame_ptr(const model::ChannelSamples& src, model::Samples i) {
    return src.data() + i;
}
const float* frame_ptr(const Window& src, model::Samples i) {
    return src.data + (i - src.origin);
}

// Output frames rendered from one window of a file's source.
constexpr model::Samples kWindowFrames = 8192;

// The scratch that windows are read into, one per rendering thread.
std::vector<float>& window_scratch() {
    thread_local std::vector<float> scratch;
    return scratch;
}

// Each sample of a clip added to a buffer, or with Write, put there as the
// sum 0 + value that adding it to a silent buffer makes (so -0 still gives 0).
template <bool Write>
[[gnu::always_inline]] inline void put(float& out, float value) {
    if constexpr (Write)
        out = 0.0f + value;
    else
        out += value;
}

template <bool Write, class Buffers, class Channels>
void add_clip_from(const model::Clip& clip, const model::AudioContent* audio, model::Samples s,
                   model::Samples first, model::Samples last, Buffers& buffers, Channels& source) {
    const double stretch = std::isfinite(clip.stretch) && clip.stretch > 0.0 ? clip.stretch : 1.0;
    const bool unstretched = std::fabs(stretch - 1.0) < 1e-9;
    auto sample_at = [&](const auto& src, model::Samples r) -> float {
        if (unstretched) {
            const model::Samples i = arith::sat_add(r, audio->offset);
            return i >= 0 && static_cast<std::uint64_t>(i) < src.size() ? src[static_cast<std::size_t>(i)]
                                                                        : 0.0f;
        }
        const double x = static_cast<double>(r) / stretch + static_cast<double>(audio->offset);
        const double fl = std::floor(x);
        auto at = [&](double i) {
            return i >= 0.0 && i < static_cast<double>(src.size()) ? src[static_cast<std::size_t>(i)] : 0.0f;
        };
        const float a = at(fl);
        const float b = at(fl + 1.0);
        return a + (b - a) * static_cast<float>(x - fl);
    };

    // Output indices relative to the span start. The gain is drawn on chunks
    // of kGainChunk samples fixed on the clip, from its first sample on, so
    // that a sample's gain does not depend on where the span starts; a chunk
    // is cut where a block or a window of the source ends, and its parts keep
    // its line.
    const model::Samples begin = arith::sat_sub(first, s);
    const model::Samples stop = arith::sat_sub(last, s);
    // Without an envelope the gain holds still between the fades: the chunks
    // from the fade-in's end up to flat_end all draw the one gain, and are
    // walked as one run. flat_end is the end of the last chunk whose last
    // sample lies before the fade-out.
    const bool enveloped = !clip.gain_env.empty();
    const model::Samples flat_begin = clip.fade_in.len > 0 ? clip.fade_in.len : 0;
    const model::Samples flat_until =
        clip.fade_out.len > 0 ? arith::sat_sub(clip.length, clip.fade_out.len) : clip.length;
    const model::Samples flat_end =
        clip.fade_out.len > 0 ? flat_until / kGainChunk * kGainChunk : clip.length;
    model::Samples window_end = begin;
    for (model::Samples a = begin; a < stop;) {
        if constexpr (requires { source.refill(a, stop); })
            if (a >= window_end) {
                source.refill(a, stop);
                window_end = arith::sat_add(a, kWindowFrames);
            }
        // The clip-relative position of output index a, the chunk that holds
        // it (from rc to re) and the output index b that ends this part of it.
        const model::Samples ra = arith::sat_sub(arith::sat_add(s, a), clip.start);
        const model::Samples rc = ra - ra % kGainChunk;
        const model::Samples re = std::min(arith::sat_add(rc, kGainChunk - 1), clip.length - 1);
        const bool flat = !enveloped && rc >= flat_begin && re < flat_until && flat_end > re;
        model::Samples b = std::min(arith::sat_add(a, (flat ? flat_end - 1 : re) - ra), stop - 1);
        if constexpr (requires { source.refill(a, stop); })
            b = std::min(b, window_end - 1);
        const float g0 = clip.gain_at(rc, clip.fade_in, clip.fade_out);
        const float g1 = flat ? g0 : clip.gain_at(re, clip.fade_in, clip.fade_out);
        const float span = re > rc ? static_cast<float>(re - rc) : 1.0f;
        // Output index a lies `into` samples into the chunk.
        const model::Samples into = ra - rc;
        for (std::size_t k = 0; k < static_cast<std::size_t>(buffers.size()); ++k) {
            const auto& src = source[k % source.size()];
            auto& out = buffers[k];
            const std::size_t len = static_cast<std::size_t>(out.size());
            model::Samples i = a;
            if (unstretched) {
                // The run of the chunk that lies inside both the buffer and
                // the source goes without per-sample checks, so that it
                // vectorises; the arithmetic per sample is the same as below.
                const model::Samples base = arith::sat_add(arith::sat_sub(ra, a), audio->offset);
                model::Samples hi = std::min<model::Samples>(b, static_cast<model::Samples>(len) - 1);
                hi = std::min(hi, arith::sat_sub(static_cast<model::Samples>(src.size()) - 1, base));
                const model::Samples lo = std::max(a, arith::sat_sub(0, base));
                for (; i <= b && i < lo; ++i) {
                    if (static_cast<std::uint64_t>(i) >= len)
                        break;
                    const float t = static_cast<float>(i - a + into) / span;
                    const float gain = g0 + (g1 - g0) * t;
                    put<Write>(out[static_cast<std::size_t>(i)],
                               gain * sample_at(src, arith::sat_add(ra, i - a)));
                }
                if (i == lo && lo <= hi) {
                    // Offsets within a chunk are below 32: 32-bit counters convert exactly.
                    float* o = &out[static_cast<std::size_t>(lo)];
                    const float* x = frame_ptr(src, lo + base);
                    const float d = g1 - g0;
                    const int j0 = static_cast<int>(lo - a + into);
                    const int count = static_cast<int>(hi - lo) + 1;
                    if (d == 0.0f) {
                        // A gain that holds over the chunk: g0 + 0 * t is g0 + 0 for every t.
                        const float g = g0 + 0.0f;
                        for (int j = 0; j < count; ++j)
                            put<Write>(o[j], g * x[j]);
                    } else {
                        for (int j = 0; j < count; ++j) {
                            const float t = static_cast<float>(j0 + j) / span;
                            put<Write>(o[j], (g0 + d * t) * x[j]);
                        }
                    }
                    i = hi + 1;
                }
            }
            for (; i <= b; ++i) {
                if (static_cast<std::uint64_t>(i) >= len)
                    break;
                const float t = static_cast<float>(i - a + into) / span;
                const float gain = g0 + (g1 - g0) * t;
                put<Write>(out[static_cast<std::size_t>(i)],
                           gain * sample_at(src, arith::sat_add(ra, i - a)));
            }
        }
        a = b + 1;
    }
}

// The channels of a file's source as windows over the frames that the next
// output frames [a, a + kWindowFrames) read.
class Windows {
public:
    Windows(const model::SourceAudio& audio, const model::Clip& clip, const model::AudioContent& content,
            model::Samples s)
        : audio_(audio), clip_(clip), content_(content), s_(s), windows_(audio.channel_count()),
          dst_(audio.channel_count()) {
        stretch_ = std::isfinite(clip.stretch) && clip.stretch > 0.0 ? clip.stretch : 1.0;
        for (std::size_t c = 0; c < windows_.size(); ++c) {
            windows_[c].length = audio.channel_frames(c);
            longest_ = std::max<model::Samples>(longest_, static_cast<model::Samples>(windows_[c].length));
        }
    }

    std::size_t size() const { return windows_.size(); }
    const Window& operator[](std::size_t c) const { return windows_[c]; }

    void refill(model::Samples a, model::Samples stop) {
        const model::Samples z = std::min(arith::sat_add(a, kWindowFrames), stop) - 1;
        // Clip-relative positions of the first and last output frame.
        const model::Samples r0 = arith::sat_sub(arith::sat_add(s_, a), clip_.start);
        const model::Samples r1 = arith::sat_sub(arith::sat_add(s_, z), clip_.start);
        model::Samples lo = 0;
        model::Samples hi = 0;
        if (std::fabs(stretch_ - 1.0) < 1e-9) {
            lo = arith::sat_add(r0, content_.offset);
            hi = arith::sat_add(r1, content_.offset);
        } else {
            const double x0 =
                std::floor(static_cast<double>(r0) / stretch_ + static_cast<double>(content_.offset));
            const double x1 =
                std::floor(static_cast<double>(r1) / stretch_ + static_cast<double>(content_.offset));
            lo = static_cast<model::Samples>(std::clamp(x0 - 1.0, -1.0, static_cast<double>(longest_)));
            hi = static_cast<model::Samples>(std::clamp(x1 + 2.0, -1.0, static_cast<double>(longest_)));
        }
        lo = std::clamp<model::Samples>(lo, 0, longest_);
        hi = std::clamp<model::Samples>(arith::sat_add(hi, 1), lo, longest_);
        const std::size_t n = static_cast<std::size_t>(hi - lo);
        std::vector<float>& scratch = window_scratch();
        if (scratch.size() < n * windows_.size())
            scratch.resize(n * windows_.size());
        for (std::size_t c = 0; c < windows_.size(); ++c) {
            dst_[c] = scratch.data() + c * n;
            windows_[c].data = dst_[c];
            windows_[c].origin = lo;
        }
        if (n != 0)
            audio_.read(static_cast<std::uint64_t>(lo), n, dst_.data());
    }

private:
    const model::SourceAudio& audio_;
    const model::Clip& clip_;
    const model::AudioContent& content_;
    model::Samples s_;
    double stretch_ = 1.0;
    model::Samples longest_ = 0;
    std::vector<Window> windows_;
    std::vector<float*> dst_;
};

// Hands a stereo file's frames to write_stereo_frames.
struct StereoWrite final : model::StereoFloatSink {
    float* o0 = nullptr;
    float* o1 = nullptr;
    float gain = 0.0f;
    bool wide = false;

    void take(std::size_t at, std::size_t frames, const std::uint8_t* data, bool zero_non_finite) override {
        write_stereo_frames(o0 + at, o1 + at, data, frames, gain, zero_non_finite, wide);
    }
};

// What add_clip_from<true> writes for a clip that covers the span, unstretched
// and at a gain that holds over it (no envelope, no fade in the gain's chunks
// it touches), from a stereo float file that has every frame it plays, into
// two buffers: written as the file's frames are dealt out, with no copy of
// them in between. False, with nothing written, for any other clip.
bool write_stereo_file(const model::Clip& clip, const model::AudioContent& audio,
                       const model::SourceAudio& source, model::Samples s, model::Samples n,
                       std::vector<std::vector<float>>& buffers, bool wide) {
    if (!source.blocks || buffers.size() != 2 || !clip.gain_env.empty())
        return false;
    const double stretch = std::isfinite(clip.stretch) && clip.stretch > 0.0 ? clip.stretch : 1.0;
    const std::size_t frames = static_cast<std::size_t>(n);
    if (!(std::fabs(stretch - 1.0) < 1e-9) || buffers[0].size() < frames || buffers[1].size() < frames)
        return false;
    // The gain's chunks from the one that holds the span's first frame to
    // the one that holds its last lie between the fades.
    const model::Samples r0 = arith::sat_sub(s, clip.start);
    const model::Samples r1 = arith::sat_sub(arith::sat_add(s, n - 1), clip.start);
    const model::Samples rc0 = r0 - r0 % kGainChunk;
    const model::Samples re1 =
        std::min(arith::sat_add(r1 - r1 % kGainChunk, kGainChunk - 1), clip.length - 1);
    const model::Samples flat_begin = clip.fade_in.len > 0 ? clip.fade_in.len : 0;
    const model::Samples flat_until =
        clip.fade_out.len > 0 ? arith::sat_sub(clip.length, clip.fade_out.len) : clip.length;
    if (rc0 < flat_begin || re1 >= flat_until)
        return false;
    // The file hands over only runs that both its channels hold whole.
    const model::Samples from = arith::sat_add(r0, audio.offset);
    if (from < 0)
        return false;
    StereoWrite write;
    write.o0 = buffers[0].data();
    write.o1 = buffers[1].data();
    write.gain = clip.gain_at(rc0, clip.fade_in, clip.fade_out) + 0.0f;
    write.wide = wide;
    switch (source.blocks->read_stereo_chunks(static_cast<std::uint64_t>(from), frames, write)) {
    case model::StereoRead::done:
        return true;
    case model::StereoRead::unsupported:
        return false;
    case model::StereoRead::failed:
        break;
    }
    // The failed read gives silence, as read() does.
    const float value = 0.0f + write.gain * 0.0f;
    for (auto& b : buffers)
        std::fill_n(b.begin(), frames, value);
    return true;
}

// With Write, only a clip that covers the whole span is put, and the answer
// is whether it was.
template <bool Write, class Buffers>
bool add_clip(const model::Session& session, const model::Clip& clip, model::Samples s, std::size_t frames,
              Buffers& buffers) {
    const auto* audio = std::get_if<model::AudioContent>(&clip.content);
    if (!audio || buffers.size() == 0)
        return false;
    const model::Samples n = static_cast<model::Samples>(std::min<std::size_t>(frames, arith::kI64Max));
    const model::Samples clip_end = arith::sat_add(clip.start, clip.length);
    const model::Samples first = std::max(clip.start, s);
    const model::Samples last = std::min(arith::sat_add(s, n), clip_end);
    if (first >= last)
        return false;
    if (Write && (first != s || last != arith::sat_add(s, n)))
        return false;
    const auto found = session.audio.find(audio->source);
    if (found == session.audio.end() || !found->second || found->second->channel_count() == 0)
        return false;
    const model::SourceAudio& source = *found->second;
    if (!source.blocks) {
        add_clip_from<Write>(clip, audio, s, first, last, buffers, source.channels);
        return true;
    }
    if constexpr (Write)
        if (write_stereo_file(clip, *audio, source, s, n, buffers, kStereoWriteWide))
            return true;
    Windows windows(source, clip, *audio, s);
    add_clip_from<Write>(clip, audio, s, first, last, buffers, windows);
    return true;
}

} // namespace

void add_clip_audio(const model::Session& session, const model::Clip& clip, model::Samples span_start,
                    std::size_t frames, std::span<const std::span<float>> buffers) {
    add_clip<false>(session, clip, span_start, frames, buffers);
}

void add_clip_audio(const model::Session& session, const model::Clip& clip, model::Samples span_start,
                    std::size_t frames, std::vector<std::vector<float>>& buffers) {
    add_clip<false>(session, clip, span_start, frames, buffers);
}

bool write_clip_audio(const model::Session& session, const model::Clip& clip, model::Samples span_start,
                      std::size_t frames, std::vector<std::vector<float>>& buffers) {
    return add_clip<true>(session, clip, span_start, frames, buffers);
}

std::vector<std::vector<float>> render_track_region(const model::Session& session, model::Id track_id,
                                                    model::Samples start, model::Samples end) {
    const model::Track* track = session.find_track(track_id);
    if (!track)
        return {};
    const std::size_t ch = std::max<std::size_t>(track->format.channel_count(), 1);
    const std::uint64_t length = end > start ? static_cast<std::uint64_t>(arith::sat_sub(end, start)) : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kRegionSampleLimit / ch));
    std::vector<std::vector<float>> out(ch, std::vector<float>(n, 0.0f));
    const model::Playlist* playlist = track->active();
    if (!playlist)
        return out;
    for (const model::Clip& clip : playlist->clips) {
        if (clip.muted || clip.start >= end || arith::sat_add(clip.start, clip.length) <= start)
            continue;
        const std::optional<ClipFxSettings> settings = clip_effects(session, clip.id);
        if (!settings) {
            add_clip_audio(session, clip, start, n, out);
            continue;
        }
        std::vector<std::vector<float>> dry(ch, std::vector<float>(n, 0.0f));
        add_clip_audio(session, clip, start, n, dry);
        ClipFxState fx;
        fx.channels = ch;
        fx.sample_rate = static_cast<float>(session.sample_rate);
        sync_clip_effects(fx, *settings);
        const float gain = clip_fx_gain(fx.output_gain_db);
        std::vector<std::vector<float>> chunk(ch);
        std::vector<std::span<float>> views(ch);
        for (std::size_t at = 0; at < n; at += kFxChunk) {
            const std::size_t len = std::min(kFxChunk, n - at);
            for (std::size_t c = 0; c < ch; ++c) {
                const std::vector<float>& d = dry[c];
                if (d.size() >= at + len)
                    chunk[c].assign(d.begin() + static_cast<std::ptrdiff_t>(at),
                                    d.begin() + static_cast<std::ptrdiff_t>(at + len));
                else
                    chunk[c].clear();
                views[c] = chunk[c];
            }
            if (fx.eq)
                fx.eq->process(views, len);
            if (fx.comp)
                fx.comp->process(views, len);
            for (std::size_t c = 0; c < ch; ++c) {
                if (out[c].size() < at + len || chunk[c].size() < len)
                    continue;
                for (std::size_t k = 0; k < len; ++k)
                    out[c][at + k] += chunk[c][k] * gain;
            }
        }
    }
    return out;
}

} // namespace velmora::mix
