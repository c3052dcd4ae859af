// Our libraries against the peer libraries, in-process and from memory on
// both sides, in the same run: ten minutes of stereo 48 kHz 24-bit audio.
//
//   flac_encode      our FLAC writer      libFLAC, same choices: fixed
//                                         predictors only, 4096-sample blocks,
//                                         partition order up to 6, no
//                                         stereo decorrelation (libFLAC also
//                                         sums an MD5 of the audio; we do not)
//   flac_decode      our decode()         libFLAC's decoder; libavcodec
//                                         (one thread) straight to floats
//   resample         our 48 -> 44.1 kHz   libsoxr at medium quality (the
//                                         closest to ours) and at high
//                                         quality, one thread
//   loudness         our meter            libebur128 (integrated, true peak)
//
// Each iteration runs ours and the peer alternately; the time shown is ours
// and the counters give the peer's median (peer_ms) and ratio = ours / peer.
// Before timing, every pair checks that both gave the same result: the same
// samples for the codecs (each FLAC file decoded back by libFLAC), outputs
// within a stated level for the resamplers, and loudness and true peak that
// agree within 0.1 dB.

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <soxr.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "median.h"
#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/write.h"
#include "velmora/dsp/loudness.h"
#include "velmora/dsp/resample.h"

namespace {

using velmora::bench::median;

using namespace velmora;
using Planar = std::vector<std::vector<float>>;

constexpr unsigned kRate = 48000;
// 28800000 frames per channel.
constexpr std::size_t kFrames = std::size_t{kRate} * 600;

// 24-bit samples (exactly representable as floats) of a sweep, two partials
// and noise, and the same as floats.
const std::vector<std::vector<std::int32_t>>& ints() {
    // Built once and then shared: the encoder reads these integers, floats() is derived from them,
    // and the FLAC checks compare against them exactly.
    static const auto audio = [] {
        std::vector<std::vector<std::int32_t>> out(2, std::vector<std::int32_t>(kFrames));
        std::uint32_t rng = 1;
        for (std::size_t c = 0; c < 2; ++c) {
            double phase = 0;
            for (std::size_t i = 0; i < kFrames; ++i) {
                const double t = static_cast<double>(i) / kRate;
                // The sweep adds up its phase step by step, so the frequency can climb from 110 Hz
                // to 1760 Hz over the 600 seconds without a jump in the wave.
                phase += 2 * std::numbers::pi * (110 + 1650 * t / 600) / kRate;
                // The generator is not reset between channels, so the second one gets different
                // noise.
                rng = rng * 1664525u + 1013904223u;
                // The parts add up to at most 0.3 + 0.1 + 0.025 = 0.425, so the scaled value fits
                // in 24 bits. Adding c shifts the second channel's sweep by one radian.
                const double v = 0.3 * std::sin(phase + c) + 0.1 * std::sin(2 * std::numbers::pi * 3150 * t) +
                                 (static_cast<double>(rng) / 4294967296.0 - 0.5) * 0.05;
                out[c][i] = static_cast<std::int32_t>(std::lround(v * 8388607.0));
            }
        }
        return out;
    }();
    return audio;
}

const Planar& floats() {
    static const Planar audio = [] {
        Planar out(2, std::vector<float>(kFrames));
        // Exact, with no rounding: a float holds any 24-bit integer, and dividing by 2^23 changes
        // only the exponent. The decoder checks depend on this, as they compare floats for
        // equality.
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < kFrames; ++i)
                out[c][i] = static_cast<float>(ints()[c][i] / 8388608.0);
        return out;
    }();
    return audio;
}

double now() {
    // A steady clock does not jump when the system time is set, so differences between two calls
    // are real durations, in seconds.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times `ours` and `peer` alternately; our time is the iteration's.
void paired(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer) {
    // Running the two in turn lets a slow spell of the machine fall on both sides, and the medians
    // keep one odd pass from deciding the result.
    std::vector<double> a, b;
    for (auto _ : state) {
        double t0 = now();
        ours();
        double t1 = now();
        peer();
        double t2 = now();
        // Only our part is reported as the iteration's time, which takes effect only for
        // benchmarks registered with UseManualTime.
        state.SetIterationTime(t1 - t0);
        a.push_back(t1 - t0);
        b.push_back(t2 - t1);
    }
    state.counters["ours_ms"] = median(a) * 1e3;
    state.counters["peer_ms"] = median(b) * 1e3;
    // Below 1 means ours is faster: 40 ms against 50 ms gives 0.8.
    state.counters["ratio"] = median(a) / median(b);
}

// ---------------------------------------------------------------- FLAC

std::vector<std::uint8_t> our_flac() {
    // Any failure to write yields an empty vector, which the round-trip check in the encode
    // benchmark then rejects.
    audio_io::WriteSpec spec;
    spec.format = audio_io::WriteFormat::Flac;
    spec.encoding = audio_io::PcmEncoding::Int24;
    auto image = audio_io::write(floats(), kRate, spec);
    return image ? std::move(*image) : std::vector<std::uint8_t>{};
}

// libFLAC hands over the encoded stream in pieces, in order; each is appended to the vector passed
// as client data.
FLAC__StreamEncoderWriteStatus collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                       uint32_t, uint32_t, void* data) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(data);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

std::vector<std::uint8_t> libflac_encode() {
    std::vector<std::uint8_t> out;
    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(enc, 2);
    FLAC__stream_encoder_set_bits_per_sample(enc, 24);
    FLAC__stream_encoder_set_sample_rate(enc, kRate);
    // These choices mirror our writer's. If its block size, predictors or partition orders change,
    // change them here too, or the ratio compares unlike work.
    FLAC__stream_encoder_set_blocksize(enc, 4096);
    FLAC__stream_encoder_set_max_lpc_order(enc, 0);
    FLAC__stream_encoder_set_do_mid_side_stereo(enc, false);
    FLAC__stream_encoder_set_min_residual_partition_order(enc, 0);
    FLAC__stream_encoder_set_max_residual_partition_order(enc, 6);
    // No seek callback is given below, so libFLAC cannot go back and correct the stream header at
    // the end. The length must be right up front, and kFrames is exact.
    FLAC__stream_encoder_set_total_samples_estimate(enc, kFrames);
    FLAC__stream_encoder_init_stream(enc, collect, nullptr, nullptr, nullptr, &out);
    const auto& x = ints();
    constexpr std::size_t kChunk = 65536;
    for (std::size_t p = 0; p < kFrames; p += kChunk) {
        // The last chunk is shorter: after 439 full ones, 29696 frames are left.
        const std::size_t n = std::min(kChunk, kFrames - p);
        const FLAC__int32* chans[2] = {x[0].data() + p, x[1].data() + p};
        FLAC__stream_encoder_process(enc, chans, static_cast<uint32_t>(n));
    }
    // Finishing encodes the frames still waiting, here a last block of 1024 (28800000 = 7031 *
    // 4096 + 1024), and sends them through collect(), so it must come before `out` is returned.
    FLAC__stream_encoder_finish(enc);
    FLAC__stream_encoder_delete(enc);
    return out;
}

// State shared by the decoder callbacks: how far the input has been read, and the samples gathered
// per channel. The input is only pointed to, so it must outlive the decoding.
struct MemoryRead {
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos = 0;
    std::vector<std::vector<std::int32_t>> out;
};

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                      void* data) {
    auto* m = static_cast<MemoryRead*>(data);
    // On entry *bytes is the room in the buffer; on return it must be the number of bytes
    // delivered. The smaller of the room and the rest of the input keeps the copy inside both, and
    // zero left reports the end of the stream.
    const std::size_t n = std::min(*bytes, m->bytes->size() - m->pos);
    std::memcpy(buffer, m->bytes->data() + m->pos, n);
    m->pos += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
    auto* m = static_cast<MemoryRead*>(data);
    // Called once per decoded block. The resize changes nothing while the stream has the expected
    // two channels, so the space reserved by the caller is kept.
    m->out.resize(frame->header.channels);
    for (unsigned c = 0; c < frame->header.channels; ++c)
        m->out[c].insert(m->out[c].end(), buffer[c], buffer[c] + frame->header.blocksize);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC insists on an error callback. It can stay empty because the callers compare the samples
// with the input, where a decoding error would show.
void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

std::vector<std::vector<std::int32_t>> libflac_decode(const std::vector<std::uint8_t>& bytes) {
    MemoryRead m{&bytes, 0, std::vector<std::vector<std::int32_t>>(2)};
    for (auto& c : m.out)
        c.reserve(kFrames); // as our decoder sizes its lists from the stream's length
    FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
    // The seek, tell, length and end-of-file callbacks are left out, as the stream is read once
    // from front to back.
    FLAC__stream_decoder_init_stream(dec, read_cb, nullptr, nullptr, nullptr, nullptr, write_cb, nullptr,
                                     error_cb, &m);
    FLAC__stream_decoder_process_until_end_of_stream(dec);
    FLAC__stream_decoder_delete(dec);
    // A member of a local object is not moved by itself on return; without the move all the
    // samples would be copied inside the timed part.
    return std::move(m.out);
}

void BM_flac_encode_vs_libflac(benchmark::State& state) {
    // These first files are made and checked outside the timing; libFLAC decodes both, so our
    // writer is judged by an independent reader.
    const auto ours = our_flac();
    const auto peer = libflac_encode();
    if (libflac_decode(ours) != ints() || libflac_decode(peer) != ints()) {
        state.SkipWithError("the encoders' files do not decode to the input");
        return;
    }
    // The sizes stand beside the times, since a faster encoder may just be compressing less.
    state.counters["ours_bytes"] = static_cast<double>(ours.size());
    state.counters["peer_bytes"] = static_cast<double>(peer.size());
    // The temporary result is destroyed within each call, so freeing the output counts in the time
    // on both sides.
    paired(
        state, [] { benchmark::DoNotOptimize(our_flac().data()); },
        [] { benchmark::DoNotOptimize(libflac_encode().data()); });
}

// One thread of libavcodec decoding a file held in memory into planar floats.
struct AvInput {
    // Points to the caller's bytes, which must stay alive until the decoding is done.
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos = 0;
};

int av_read(void* opaque, std::uint8_t* buf, int size) {
    auto* in = static_cast<AvInput*>(opaque);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), in->bytes->size() - in->pos);
    // libavformat expects an explicit end-of-file code here; a return of 0 does not mean the end.
    if (n == 0)
        return AVERROR_EOF;
    std::memcpy(buf, in->bytes->data() + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

Planar libavcodec_decode(const std::vector<std::uint8_t>& bytes) {
    Planar out;
    AvInput in{&bytes};
    // The buffer has to come from av_malloc, because libavformat may free it and put another in
    // its place.
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(65536));
    AVIOContext* io = avio_alloc_context(buffer, 65536, 0, &in, av_read, nullptr, nullptr);
    AVFormatContext* fmt = avformat_alloc_context();
    // With `pb` set before opening, input comes from av_read() and no file name is needed; the
    // format is recognised from the bytes.
    fmt->pb = io;
    // If opening fails, libavformat frees the context and sets the pointer to null, which the
    // closing call below accepts. The result then stays empty and the caller's comparison fails.
    if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) == 0 &&
        avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
        // Must be set before avcodec_open2, which sets up the threads.
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        out.resize(static_cast<std::size_t>(ctx->ch_layout.nb_channels));
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        for (auto& c : out)
            c.reserve(kFrames); // as our decoder sizes its lists from the stream's length
        // One packet can give no frame or several, so frames are taken until the decoder has none
        // ready. Each is appended to `out` as floats.
        auto drain = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                const auto format = static_cast<AVSampleFormat>(frame->format);
                const bool planar = av_sample_fmt_is_planar(format) != 0;
                const bool wide = format == AV_SAMPLE_FMT_S32P || format == AV_SAMPLE_FMT_S32;
                const auto n = static_cast<std::size_t>(frame->nb_samples);
                // Planar frames have one pointer per channel. Interleaved ones put everything
                // behind the first pointer, so channel c starts at c and steps by the channel
                // count: channel 1 of stereo reads values 1, 3, 5.
                const std::size_t stride = planar ? 1 : out.size();
                for (std::size_t c = 0; c < out.size(); ++c) {
                    const std::uint8_t* d = frame->extended_data[planar ? c : 0];
                    const std::size_t first = planar ? 0 : c;
                    auto& dst = out[c];
                    const std::size_t at = dst.size();
                    dst.resize(at + n);
                    float* o = dst.data() + at;
                    // 24-bit samples arrive in the top bits of 32-bit integers, so 2^-31 gives the
                    // same floats as floats(): a sample of 1 arrives as 256, and 256 / 2^31 = 1 /
                    // 2^23.
                    if (wide) {
                        const auto* src = reinterpret_cast<const std::int32_t*>(d) + first;
                        for (std::size_t i = 0; i < n; ++i)
                            o[i] = static_cast<float>(src[i * stride] * 0x1p-31);
                    } else {
                        // 16-bit samples reach full scale at 2^15, so -32768 becomes -1.0.
                        const auto* src = reinterpret_cast<const std::int16_t*>(d) + first;
                        for (std::size_t i = 0; i < n; ++i)
                            o[i] = static_cast<float>(src[i * stride] * 0x1p-15);
                    }
                }
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) == 0)
                drain();
            // Each packet read owns a reference to its data, which has to be released even when
            // the packet belongs to another stream.
            av_packet_unref(pkt);
        }
        // A null packet tells the decoder that the input is over, so that the last drain gets the
        // frames it still holds.
        avcodec_send_packet(ctx, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    // Closing leaves a caller-supplied I/O context alone, so that is freed afterwards. Its buffer
    // is freed through `io`, not through `buffer`, which may be out of date by now.
    avformat_close_input(&fmt);
    av_freep(&io->buffer);
    avio_context_free(&io);
    return out;
}

Planar our_decode(const std::vector<std::uint8_t>& bytes) {
    auto d = audio_io::decode(bytes);
    // A failed decode becomes an empty result, which cannot equal the input.
    return d ? std::move(d->channels) : Planar{};
}

void BM_flac_decode_vs_libflac(benchmark::State& state) {
    // Static so that the lambdas below can use the file without capturing it. It comes from
    // libFLAC, so our decoder is tested on a stream that our own writer did not make.
    static const auto file = libflac_encode();
    if (our_decode(file) != floats() || libflac_decode(file) != ints()) {
        state.SkipWithError("the decoders disagree with the input");
        return;
    }
    paired(
        state, [] { benchmark::DoNotOptimize(our_decode(file).data()); },
        [] { benchmark::DoNotOptimize(libflac_decode(file).data()); });
}

void BM_flac_decode_vs_libavcodec_1_thread(benchmark::State& state) {
    static const auto file = libflac_encode();
    // Exact equality is fair here because both decoders scale by powers of two, which loses no
    // bits of a 24-bit sample.
    if (our_decode(file) != floats() || libavcodec_decode(file) != floats()) {
        state.SkipWithError("the decoders disagree with the input");
        return;
    }
    paired(
        state, [] { benchmark::DoNotOptimize(our_decode(file).data()); },
        [] { benchmark::DoNotOptimize(libavcodec_decode(file).data()); });
}

// ---------------------------------------------------------------- resampling

Planar soxr_resample(unsigned long quality) {
    // Taking the length from our own library gives both outputs the same size, which
    // difference_db() relies on when it indexes them together.
    const std::size_t out_frames = dsp::offline::resampled_length(kFrames, kRate, 44100);
    Planar out(2, std::vector<float>(out_frames));
    // The `_S` types keep channels in separate arrays, so both sides work on planar floats and no
    // time goes into interleaving.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t e = nullptr;
    soxr_t rs = soxr_create(kRate, 44100, 2, &e, &io, &q, &runtime);
    std::size_t written = 0, consumed = 0;
    constexpr std::size_t kChunk = 65536;
    while (!e && written < out_frames) {
        // When the input is used up n becomes 0, and the null pointer passed then tells soxr to
        // give out what it still holds.
        const std::size_t n = std::min(kChunk, kFrames - consumed);
        const float* in[2] = {floats()[0].data() + consumed, floats()[1].data() + consumed};
        float* dst[2] = {out[0].data() + written, out[1].data() + written};
        std::size_t used = 0, done = 0;
        e = soxr_process(rs, n ? in : nullptr, n, &used, dst, out_frames - written, &done);
        // soxr may take less than it was offered, so the position moves on by what it reports, not
        // by n.
        consumed += used;
        written += done;
        if (n == 0 && done == 0)
            break;
    }
    soxr_delete(rs);
    return out;
}

// Mean square difference over both channels, in dB relative to full scale. `b` must be at least as
// long as `a`, and each channel longer than 2000 frames, since 1000 are left out at each end.
double difference_db(const Planar& a, const Planar& b) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t c = 0; c < a.size(); ++c) {
        // The ends hold each filter's own transient.
        for (std::size_t i = 1000; i + 1000 < a[c].size(); ++i) {
            const double d = static_cast<double>(a[c][i]) - b[c][i];
            sum += d * d;
        }
        count += a[c].size() - 2000;
    }
    // The tiny addend keeps the logarithm finite: identical outputs give -300 dB.
    return 10 * std::log10(sum / static_cast<double>(count) + 1e-30);
}

void resample_vs_soxr(benchmark::State& state, unsigned long quality) {
    const auto ours = dsp::offline::resample(floats(), kRate, 44100);
    const double diff = difference_db(ours, soxr_resample(quality));
    state.counters["diff_db"] = diff;
    // -50 dB is an RMS difference of about 0.003. Written as a negated test, it also rejects a
    // result that is not a number. If soxr fails, its output stays silent and is caught here.
    if (!(diff < -50)) {
        state.SkipWithError("the resamplers' outputs differ");
        return;
    }
    paired(
        state, [] { benchmark::DoNotOptimize(dsp::offline::resample(floats(), kRate, 44100).data()); },
        [quality] { benchmark::DoNotOptimize(soxr_resample(quality).data()); });
}

void BM_resample_vs_soxr_medium(benchmark::State& state) {
    resample_vs_soxr(state, SOXR_MQ);
}
void BM_resample_vs_soxr_high(benchmark::State& state) {
    resample_vs_soxr(state, SOXR_HQ);
}

// ---------------------------------------------------------------- loudness

std::pair<double, double> our_loudness() {
    dsp::LoudnessMeter meter(kRate, 2);
    for (std::size_t p = 0; p < kFrames; p += 1024) {
        // A new meter starts from nothing on each call, and the audio goes in as blocks of 1024
        // frames, the same size libebur128 gets.
        const std::size_t n = std::min<std::size_t>(1024, kFrames - p);
        const std::span<const float> views[2] = {{floats()[0].data() + p, n}, {floats()[1].data() + p, n}};
        meter.process(std::span<const std::span<const float>>(views), n);
    }
    return {meter.integrated(), meter.true_peak()};
}

std::pair<double, double> ebur128_loudness() {
    // libebur128 takes interleaved samples. The copy is made once, during the untimed check in the
    // benchmark, so the timed calls pay nothing for it.
    static const std::vector<float> interleaved = [] {
        std::vector<float> v(kFrames * 2);
        for (std::size_t i = 0; i < kFrames; ++i) {
            v[2 * i] = floats()[0][i];
            v[2 * i + 1] = floats()[1][i];
        }
        return v;
    }();
    ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    // The offset counts floats, two per frame, while the length passed is in frames.
    for (std::size_t p = 0; p < kFrames; p += 1024)
        ebur128_add_frames_float(st, interleaved.data() + 2 * p, std::min<std::size_t>(1024, kFrames - p));
    double lufs = 0, tp0 = 0, tp1 = 0;
    ebur128_loudness_global(st, &lufs);
    ebur128_true_peak(st, 0, &tp0);
    ebur128_true_peak(st, 1, &tp1);
    ebur128_destroy(&st);
    // libebur128 gives a peak per channel; the larger is the one to compare with our single
    // figure.
    return {lufs, std::max(tp0, tp1)};
}

void BM_loudness_vs_libebur128(benchmark::State& state) {
    const auto ours = our_loudness();
    const auto peer = ebur128_loudness();
    // Our true peak is linear; libebur128's too.
    const double tp_db = 20 * std::log10(ours.second / peer.second);
    state.counters["lufs_diff"] = ours.first - peer.first;
    if (std::fabs(ours.first - peer.first) > 0.1 || std::fabs(tp_db) > 0.1) {
        state.SkipWithError("the meters disagree");
        return;
    }
    paired(
        state, [] { benchmark::DoNotOptimize(our_loudness()); },
        [] { benchmark::DoNotOptimize(ebur128_loudness()); });
}

// Manual time is needed because paired() sets the iteration time itself; otherwise the peer's
// share would be counted as ours. The fixed count gives medians of five passes.
BENCHMARK(BM_flac_encode_vs_libflac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_flac_decode_vs_libflac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_flac_decode_vs_libavcodec_1_thread)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_resample_vs_soxr_medium)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_resample_vs_soxr_high)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_loudness_vs_libebur128)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
