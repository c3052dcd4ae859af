#include "velmora/audio_io/ffmpeg_decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <variant>

#include "ffmpeg_api.h"
#include "read_bytes.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/audio_io/flac_decode.h"
#include "velmora/audio_io/huge_pages.h"
#include "velmora/audio_io/mpeg_check.h"
#include "velmora/model/arith.h"

namespace velmora::audio_io::decoder {

namespace {

using rd::Bytes;

constexpr int kReadBufferSize = 65536;
constexpr std::uint64_t kSearchWindow = 1048576;

// The loaded table; called only once load_once() has succeeded.
const ffmpeg::Api& ff() {
    return **ffmpeg::api();
}

// FFmpeg writes its complaints through one process-wide callback; they become
// Debug records of our own instead of lines on standard error.
void ffmpeg_log(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_VERBOSE)
        return;
    char line[1024];
    int print_prefix = 1;
    va_list copy;
    va_copy(copy, args);
    ff().av_log_format_line2(avcl, level, format, copy, line, sizeof line, &print_prefix);
    va_end(copy);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (!text.empty())
        log_record(LogLevel::Debug, kDecoderTarget, text);
}

// FFmpeg's libraries, once loaded, with our log sink installed; nothing
// before this reaches them.
Result<const ffmpeg::Api*, AudioError> load_once() {
    auto loaded = ffmpeg::api();
    if (!loaded)
        return err(AudioError::unsupported(loaded.error()));
    static std::once_flag once;
    std::call_once(once, [api = *loaded] { api->av_log_set_callback(ffmpeg_log); });
    return *loaded;
}

std::string av_text(int code) {
    auto loaded = ffmpeg::api();
    if (!loaded)
        return fmt::format("error {}", code);
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    (*loaded)->av_strerror(code, buf, sizeof buf);
    return buf;
}

// ------------------------------------------------------------ input from memory

struct MemoryInput {
    Bytes bytes;
    std::uint64_t pos = 0;
    std::uint64_t base = 0;               // where `bytes` starts in the caller's bytes
    const ConsumedFn* consumed = nullptr; // told how far reading has come
};

int read_packet(void* opaque, std::uint8_t* buf, int size) {
    auto* in = static_cast<MemoryInput*>(opaque);
    const std::uint64_t left = in->pos < in->bytes.size() ? in->bytes.size() - in->pos : 0;
    const auto n =
        static_cast<int>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(std::max(size, 0))));
    if (n == 0)
        return AVERROR_EOF;
    std::memcpy(buf, in->bytes.data() + in->pos, static_cast<std::size_t>(n));
    in->pos += static_cast<std::uint64_t>(n);
    if (in->consumed != nullptr && *in->consumed)
        (*in->consumed)(in->base + in->pos);
    return n;
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* in = static_cast<MemoryInput*>(opaque);
    const auto size = static_cast<std::int64_t>(in->bytes.size());
    if ((whence & AVSEEK_SIZE) != 0)
        return size;
    whence &= ~AVSEEK_FORCE;
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(in->pos);
    else if (whence == SEEK_END)
        base = size;
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if (offset > size || offset < -size)
        return AVERROR(EINVAL);
    const std::int64_t target = base + offset;
    if (target < 0 || target > size)
        return AVERROR(EINVAL);
    in->pos = static_cast<std::uint64_t>(target);
    return target;
}

// An opened FFmpeg demuxer over bytes that outlive it.
struct Opened {
    MemoryInput input;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    CheckKind checked = CheckKind::None; // the container whose checks ran, from input.bytes on

    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() {
        ff().avformat_close_input(&format);
        if (avio != nullptr) {
            ff().av_freep(&avio->buffer);
            ff().avio_context_free(&avio);
        }
    }
};

using OpenOutcome = std::variant<std::unique_ptr<Opened>, AudioInfo>;

// The container FFmpeg recognised, among the four whose sizes we check.
CheckKind checked_kind_of(const AVInputFormat* format) {
    const std::string_view name = format->name;
    if (name == "wav")
        return CheckKind::Wav;
    if (name == "flac")
        return CheckKind::Flac;
    if (name == "caf")
        return CheckKind::Caf;
    if (name.substr(0, 4) == "mov,")
        return CheckKind::Mp4;
    return CheckKind::None;
}

std::optional<ScanHit> search_hint(Bytes b, std::uint64_t start, ContainerKind hint) {
    const std::uint64_t end = std::min<std::uint64_t>(b.size(), arith::sat_add_u(start, kSearchWindow));
    const bool wav = hint == ContainerKind::Wav || hint == ContainerKind::Other;
    const bool flac = hint == ContainerKind::Flac || hint == ContainerKind::Other;
    const bool mp4 =
        hint == ContainerKind::Aac || hint == ContainerKind::Alac || hint == ContainerKind::Other;
    const bool caf = hint == ContainerKind::Caf || hint == ContainerKind::Other;
    if (!wav && !flac && !mp4 && !caf)
        return std::nullopt;
    for (std::uint64_t i = start; i < end; ++i) {
        if (caf && rd::code_at(b, i, "caff"))
            return ScanHit{CheckKind::Caf, i};
        if (mp4 && i >= 4 && rd::code_at(b, i, "ftyp"))
            return ScanHit{CheckKind::Mp4, i - 4};
        if (flac && rd::code_at(b, i, "fLaC"))
            return ScanHit{CheckKind::Flac, i};
        if (wav && (rd::code_at(b, i, "RIFF") || rd::code_at(b, i, "RF64") || rd::code_at(b, i, "BW64")) &&
            rd::code_at(b, i + 8, "WAVE"))
            return ScanHit{CheckKind::Wav, i};
    }
    return std::nullopt;
}

Result<OpenOutcome, AudioError> open(Bytes b, ContainerKind hint, const ConsumedFn* consumed = nullptr) {
    if (auto loaded = load_once(); !loaded)
        return err(std::move(loaded).error());
    std::uint64_t pos = 0;
    bool skipped = false;
    while (pos < b.size() && b.size() - pos >= 10 && b[pos] == 'I' && b[pos + 1] == 'D' &&
           b[pos + 2] == '3') {
        pos = arith::sat_add_u(pos, rd::id3_length(b, pos));
        skipped = true;
    }
    if (skipped && pos >= b.size())
        return err(AudioError::malformed("ID3v2 tag extends past the end of the file"));

    std::optional<ScanHit> hit = search_hint(b, pos, hint);
    if (!hit)
        hit = scan_container(b, pos);
    CheckKind checked = CheckKind::None;
    std::uint64_t start = pos;
    if (hit && hit->check != CheckKind::None) {
        checked = hit->check;
        CheckResult result;
        switch (hit->check) {
        case CheckKind::Wav:
            result = wav::check_info_sizes(b, hit->position);
            break;
        case CheckKind::Flac:
            result = flac::check_metadata(b, hit->position);
            break;
        case CheckKind::Caf:
            result = caf::check_sizes(b, hit->position);
            break;
        case CheckKind::Mp4:
            result = mp4::check_boxes(b, hit->position);
            break;
        case CheckKind::None:
            break;
        }
        if (!result)
            return err(std::move(result).error());
        if (hit->check == CheckKind::Flac)
            if (auto info = flac::empty_stream_info(b, hit->position))
                return OpenOutcome{*info};
        // FFmpeg reads from the container start the checks ran on, so junk
        // before it cannot make it parse something else.
        start = hit->position;
    }

    auto opened = std::make_unique<Opened>();
    opened->checked = checked;
    opened->input.bytes = b.subspan(static_cast<std::size_t>(start));
    opened->input.base = start;
    opened->input.consumed = consumed;
    auto* buffer = static_cast<std::uint8_t*>(ff().av_malloc(kReadBufferSize));
    if (buffer == nullptr)
        return err(AudioError::too_large("cannot allocate decoded audio"));
    opened->avio =
        ff().avio_alloc_context(buffer, kReadBufferSize, 0, &opened->input, read_packet, nullptr, seek);
    if (opened->avio == nullptr) {
        ff().av_free(buffer);
        return err(AudioError::too_large("cannot allocate decoded audio"));
    }
    opened->format = ff().avformat_alloc_context();
    if (opened->format == nullptr)
        return err(AudioError::too_large("cannot allocate decoded audio"));
    opened->format->pb = opened->avio;
    opened->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // An MP4 file's edit list is honoured: the encoder's priming it leaves
    // out is skipped as the decoder starts (the demuxer marks the first
    // packet), and its padding is cut where the edit ends (PacketLoop).
    const int rc = ff().avformat_open_input(&opened->format, nullptr, nullptr, nullptr);
    if (rc < 0)
        return err(map_error(rc));

    const CheckKind recognised = checked_kind_of(opened->format->iformat);
    if (checked != CheckKind::None && recognised != CheckKind::None && recognised != checked)
        return err(AudioError::malformed(
            fmt::format("the probed container ({}) is not the one whose size checks ran",
                        opened->format->iformat->name)));
    if (checked == CheckKind::None && recognised != CheckKind::None)
        return err(AudioError::malformed(
            fmt::format("the probed container ({}) was not size-checked", opened->format->iformat->name)));

    const int info_rc = ff().avformat_find_stream_info(opened->format, nullptr);
    if (info_rc < 0)
        log_record(LogLevel::Debug, kDecoderTarget,
                   fmt::format("stream info incomplete: {}", av_text(info_rc)));
    return OpenOutcome{std::move(opened)};
}

// ------------------------------------------------------------ track description

struct Track {
    int index = -1;
    AudioInfo info;
};

bool is_compressed_codec(AVCodecID id) {
    if (id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB)
        return true;
    switch (id) {
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
    case AV_CODEC_ID_OPUS: // lossy, though its container may claim a bit depth
        return true;
    default:
        return false;
    }
}

SampleFormat sample_format_of(const AVCodecParameters& par) {
    switch (par.codec_id) {
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
        return SampleFormat::Float32;
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
        return SampleFormat::Float64;
    default:
        break;
    }
    if (is_compressed_codec(par.codec_id))
        return SampleFormat::Compressed;
    const int bits = par.bits_per_raw_sample > 0 ? par.bits_per_raw_sample : par.bits_per_coded_sample;
    if (bits <= 0 || bits > 32)
        return SampleFormat::Compressed;
    return sample_format_for_bits(static_cast<std::uint32_t>(bits));
}

ContainerKind kind_of(ContainerKind hint, AVCodecID codec) {
    if (hint != ContainerKind::Other)
        return hint;
    switch (codec) {
    case AV_CODEC_ID_AAC:
        return ContainerKind::Aac;
    case AV_CODEC_ID_FLAC:
        return ContainerKind::Flac;
    case AV_CODEC_ID_ALAC:
        return ContainerKind::Alac;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
        return ContainerKind::Mp3;
    case AV_CODEC_ID_VORBIS:
        return ContainerKind::Ogg;
    default:
        return ContainerKind::Other;
    }
}

Result<Track, AudioError> describe_track(const AVFormatContext& format, ContainerKind hint) {
    const AVStream* stream = nullptr;
    int index = -1;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVCodecParameters* par = format.streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
            stream = format.streams[i];
            index = static_cast<int>(i);
            break;
        }
    }
    if (stream == nullptr)
        return err(AudioError::unsupported("no decodable audio track"));
    const AVCodecParameters& par = *stream->codecpar;
    if (par.sample_rate <= 0)
        return err(AudioError::malformed("unknown sample rate"));
    const int channels = std::max(par.ch_layout.nb_channels, 0);
    if (channels >= 65536)
        return err(AudioError::unsupported("too many channels"));

    Track track;
    track.index = index;
    track.info.sample_rate = static_cast<std::uint32_t>(par.sample_rate);
    track.info.channels = static_cast<std::uint16_t>(channels);
    track.info.sample_format = sample_format_of(par);
    track.info.format = kind_of(hint, par.codec_id);
    // A duration FFmpeg guessed from the bit rate is no frame count.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
        format.duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        track.info.frames = static_cast<std::uint64_t>(
            ff().av_rescale_q(stream->duration, stream->time_base, AVRational{1, par.sample_rate}));
    return track;
}

// ------------------------------------------------------------ real lengths

// The audio a file really holds decides its length, whatever its header
// declares, and a stream that ends before what it declares is reported.

void report_short_flac(const Opened& input, std::uint64_t declared, std::uint64_t real) {
    if (input.checked == CheckKind::Flac && real < declared)
        log_record(LogLevel::Warn, kDecoderTarget,
                   fmt::format("the FLAC stream declares {} frames but ends after {}", declared, real));
}

// Any other stream whose container states its length (not guessed from the
// bit rate) and that decodes to fewer frames. Fewer is not enough: decoders
// leave out an encoder's delay and padding, which the stated length may
// count (MP3, Opus), so its packets must fall short of that length as well.
// Their durations alone are no measure either: Ogg's can add up to less than
// the stream its pages declare and decode whole.
void report_short_stream(const Opened& input, const AVCodecParameters& par, std::uint64_t declared,
                         std::uint64_t real, bool short_of_packets) {
    if (input.checked == CheckKind::Flac || input.checked == CheckKind::Caf || !short_of_packets ||
        real >= declared)
        return;
    log_record(LogLevel::Warn, kDecoderTarget,
               fmt::format("the {} stream declares {} frames but ends after {}",
                           ff().avcodec_get_name(par.codec_id), declared, real));
}

// An Ogg stream declares its length only by its last page, which a cut file
// lacks.
void report_short_ogg(const Opened& input, std::uint64_t real) {
    // The walk reads a header on nearly every page of the file: what it has
    // passed is given back as the decode's reading is.
    std::function<void(std::uint64_t)> passed;
    if (input.input.consumed != nullptr && *input.input.consumed)
        passed = [&](std::uint64_t at) { (*input.input.consumed)(input.input.base + at); };
    if (std::string_view(input.format->iformat->name) == "ogg" &&
        ogg::ends_early(input.input.bytes, 0, passed))
        log_record(LogLevel::Warn, kDecoderTarget,
                   fmt::format("the Ogg stream ends after {} frames, before its last page", real));
}

void report_short_caf(const Opened& input) {
    if (input.checked != CheckKind::Caf)
        return;
    if (const auto gap = caf::data_shortfall(input.input.bytes, 0))
        log_record(LogLevel::Warn, kDecoderTarget,
                   fmt::format("the CAF data chunk declares {} bytes but the file ends after {}",
                               gap->declared, gap->present));
}

// ------------------------------------------------------------ decoding

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { ff().avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { ff().av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { ff().av_frame_free(&f); }
};

// Appends one decoded buffer to the channel lists, as floats of nominal full scale.
void append_frame(const AVFrame& frame, std::vector<std::vector<float>>& out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    const bool planar = ff().av_sample_fmt_is_planar(format) != 0;
    const std::size_t frames = static_cast<std::size_t>(frame.nb_samples);
    const std::size_t used = std::min<std::size_t>(static_cast<std::size_t>(channels), out.size());
    for (std::size_t c = 0; c < used; ++c) {
        const std::uint8_t* base = planar ? frame.extended_data[c] : frame.extended_data[0];
        const std::size_t stride = planar ? 1 : static_cast<std::size_t>(channels);
        const std::size_t first = planar ? 0 : c;
        auto& dst = out[c];
        const std::size_t at = dst.size();
        dst.resize(at + frames);
        float* d = dst.data() + at;
        auto convert = [&](auto sample_type, auto to_float) {
            using T = decltype(sample_type);
            const T* s = reinterpret_cast<const T*>(base) + first;
            for (std::size_t i = 0; i < frames; ++i) {
                const float v = to_float(s[i * stride]);
                d[i] = std::isfinite(v) ? v : 0.0f;
            }
        };
        switch (format) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            convert(std::uint8_t{}, [](std::uint8_t x) { return static_cast<float>((x - 128) * 0x1p-7); });
            break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            convert(std::int16_t{}, [](std::int16_t x) { return static_cast<float>(x * 0x1p-15); });
            break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            convert(std::int32_t{}, [](std::int32_t x) { return static_cast<float>(x * 0x1p-31); });
            break;
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_S64P:
            convert(std::int64_t{},
                    [](std::int64_t x) { return static_cast<float>(static_cast<double>(x) * 0x1p-63); });
            break;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            convert(float{}, [](float x) { return x; });
            break;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            convert(double{}, [](double x) { return static_cast<float>(x); });
            break;
        default:
            std::fill(d, d + frames, 0.0f);
            break;
        }
    }
}

Result<DecodedAudio, AudioError> run(Bytes bytes, ContainerKind hint, bool probe_only,
                                     const ConsumedFn* consumed = nullptr, bool report = true);

// One pass over the chosen track's packets, handing out its decoded buffers
// in order; the whole decode, the count and the decode in blocks all run it.
class PacketLoop {
public:
    // The loop, or the complete description open() gave (an empty FLAC stream).
    using Start = std::variant<std::unique_ptr<PacketLoop>, AudioInfo>;
    static Result<Start, AudioError> start(Bytes bytes, ContainerKind hint, bool probe_only,
                                           const ConsumedFn* consumed);

    // The next decoded buffer with channels and frames, valid until the next
    // call; nullptr once the track has ended. The first one settles the
    // description's channels.
    Result<const AVFrame*, AudioError> next();

    // Once next() gave nullptr: the failures of a track that gave no audio.
    Result<void, AudioError> check_end() const;

    // Warns of a stream that ended early, given the frames decoded.
    void report(std::uint64_t frames) const;

    const AudioInfo& description() const { return track_.info; }

private:
    PacketLoop() = default;
    Result<void, AudioError> corrupt(int rc);
    // No more packets: what the decoder holds is still taken.
    void stop_reading() {
        phase_ = ff().avcodec_send_packet(ctx_.get(), nullptr) >= 0 ? Phase::Flushing : Phase::Done;
    }

    enum class Phase { Reading, Draining, Flushing, Done };

    std::unique_ptr<Opened> input_;
    Track track_;
    const AVCodecParameters* par_ = nullptr;
    std::uint64_t declared_ = 0; // the frames the container states, 0 for none
    // The frames past which decoded audio is dropped: an AAC encoder's
    // padding beyond the end of an MP4 file's edit.
    std::uint64_t limit_ = std::numeric_limits<std::uint64_t>::max();
    bool probe_only_ = false;
    std::unique_ptr<AVCodecContext, CodecDeleter> ctx_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    Phase phase_ = Phase::Reading;
    bool have_channels_ = false;
    std::uint64_t packet_time_ = 0; // the track's packet durations, in its time base
    bool untimed_ = false;          // a packet of the track without a duration
    std::uint64_t total_ = 0;
    std::uint32_t corrupt_ = 0;
    std::uint64_t packets_ = 0;
    std::string last_complaint_;
};

Result<PacketLoop::Start, AudioError> PacketLoop::start(Bytes bytes, ContainerKind hint, bool probe_only,
                                                        const ConsumedFn* consumed) {
    auto opened = open(bytes, hint, consumed);
    if (!opened)
        return err(std::move(opened).error());
    if (auto* info = std::get_if<AudioInfo>(&*opened))
        return Start{*info};
    std::unique_ptr<PacketLoop> loop(new PacketLoop);
    loop->input_ = std::move(std::get<std::unique_ptr<Opened>>(*opened));
    loop->probe_only_ = probe_only;
    Opened& input = *loop->input_;
    auto described = describe_track(*input.format, hint);
    if (!described)
        return err(std::move(described).error());
    Track& track = loop->track_;
    track = *described;
    if (track.index < 0 || static_cast<unsigned>(track.index) >= input.format->nb_streams ||
        input.format->streams[track.index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        return err(AudioError::malformed("track vanished"));
    const AVCodecParameters& par = *input.format->streams[track.index]->codecpar;
    loop->par_ = &par;

    const std::uint64_t declared = track.info.frames;
    loop->declared_ = declared;
    // The edit's length is the stream's (what ffprobe gives); the packets
    // hold whole blocks of 1024 frames beyond it.
    if (declared != 0 && (par.codec_id == AV_CODEC_ID_AAC || par.codec_id == AV_CODEC_ID_AAC_LATM) &&
        input.checked == CheckKind::Mp4)
        loop->limit_ = declared;
    if (declared != 0 && input.checked == CheckKind::Flac && !probe_only &&
        arith::sat_mul_u(declared, std::max<std::uint64_t>(track.info.channels, 1)) > kMaxSamples) {
        // Too large only if the frames really are: they are counted first.
        auto counted = run(bytes, hint, true, nullptr, false);
        if (!counted)
            return err(std::move(counted).error());
        track.info.frames = counted->info.frames;
    }
    if (track.info.frames != 0 && !probe_only) {
        const std::uint64_t samples =
            arith::sat_mul_u(track.info.frames, std::max<std::uint64_t>(track.info.channels, 1));
        if (samples > kMaxSamples)
            return err(AudioError::too_large(fmt::format("{} samples exceeds the decode limit", samples)));
    }
    bool long_packets = par.frame_size > 0 && static_cast<std::uint64_t>(par.frame_size) > kMaxPacketFrames;
    if (par.codec_id == AV_CODEC_ID_ALAC && par.extradata != nullptr && par.extradata_size >= 4) {
        // FFmpeg keeps the cookie behind its 12-byte atom header when it has one.
        const Bytes cookie(par.extradata, static_cast<std::size_t>(par.extradata_size));
        const std::uint64_t at = cookie.size() >= 16 && rd::code_at(cookie, 4, "alac") ? 12 : 0;
        if (rd::fits(cookie, at, 4) && rd::be32(cookie, at) > kMaxPacketFrames)
            long_packets = true;
    }
    if (long_packets)
        return err(AudioError::malformed("the file declares packets far longer than any codec uses"));

    const AVCodec* codec = ff().avcodec_find_decoder(par.codec_id);
    if (codec == nullptr)
        return err(map_error(AVERROR_DECODER_NOT_FOUND));
    loop->ctx_.reset(ff().avcodec_alloc_context3(codec));
    if (!loop->ctx_)
        return err(AudioError::too_large("cannot allocate decoded audio"));
    AVCodecContext& ctx = *loop->ctx_;
    if (int rc = ff().avcodec_parameters_to_context(&ctx, &par); rc < 0)
        return err(map_error(rc));
    ctx.err_recognition |= AV_EF_CRCCHECK;
    ctx.thread_count = 1;
    if (int rc = ff().avcodec_open2(&ctx, codec, nullptr); rc < 0)
        return err(map_error(rc));

    loop->packet_.reset(ff().av_packet_alloc());
    loop->frame_.reset(ff().av_frame_alloc());
    if (!loop->packet_ || !loop->frame_)
        return err(AudioError::too_large("cannot allocate decoded audio"));
    return Start{std::move(loop)};
}

Result<void, AudioError> PacketLoop::corrupt(int rc) {
    ++corrupt_;
    last_complaint_ = av_text(rc);
    log_record(LogLevel::Debug, kDecoderTarget, fmt::format("skipping corrupt packet: {}", last_complaint_));
    if (corrupt_ > kMaxCorruptPackets && total_ == 0)
        return err(AudioError::malformed(fmt::format("no decodable packets: {}", last_complaint_)));
    return {};
}

Result<const AVFrame*, AudioError> PacketLoop::next() {
    AVFrame* frame = frame_.get();
    AVPacket* packet = packet_.get();
    for (;;) {
        if (phase_ == Phase::Done)
            return static_cast<const AVFrame*>(nullptr);
        if (phase_ != Phase::Reading) {
            // Every buffer the decoder has ready, before the next packet.
            const int rc = ff().avcodec_receive_frame(ctx_.get(), frame);
            if (rc == AVERROR(EAGAIN)) {
                phase_ = phase_ == Phase::Flushing ? Phase::Done : Phase::Reading;
                continue;
            }
            if (rc == AVERROR_EOF || rc == AVERROR(EIO)) {
                phase_ = Phase::Done;
                continue;
            }
            if (rc == AVERROR_INVALIDDATA) {
                if (auto r = corrupt(rc); !r)
                    return err(std::move(r).error());
                continue;
            }
            if (rc < 0)
                return err(map_error(rc));
            const int channels = frame->ch_layout.nb_channels;
            if (channels <= 0 || frame->nb_samples <= 0) {
                ff().av_frame_unref(frame);
                continue;
            }
            if (total_ >= limit_) {
                ff().av_frame_unref(frame);
                continue;
            }
            if (static_cast<std::uint64_t>(frame->nb_samples) > limit_ - total_)
                frame->nb_samples = static_cast<int>(limit_ - total_);
            if (!have_channels_) {
                if (channels >= 65536)
                    return err(AudioError::unsupported("too many channels"));
                have_channels_ = true;
                track_.info.channels = static_cast<std::uint16_t>(channels);
            }
            total_ = arith::sat_add_u(total_, static_cast<std::uint64_t>(frame->nb_samples));
            const std::uint64_t samples = arith::sat_mul_u(total_, static_cast<std::uint64_t>(channels));
            if (samples > kMaxSamples || samples == std::numeric_limits<std::uint64_t>::max())
                return err(AudioError::too_large("decoded audio exceeds the 4 GiB limit"));
            return static_cast<const AVFrame*>(frame);
        }
        const int rc = ff().av_read_frame(input_->format, packet);
        if (rc == AVERROR_EOF || rc == AVERROR(EIO)) {
            stop_reading();
            continue;
        }
        if (rc < 0) {
            if (total_ == 0)
                return err(map_error(rc));
            log_record(LogLevel::Warn, kDecoderTarget,
                       fmt::format("stopping decode after demux error: {}", av_text(rc)));
            stop_reading();
            continue;
        }
        if (packet->stream_index != track_.index) {
            ff().av_packet_unref(packet);
            continue;
        }
        ++packets_;
        if (packet->duration > 0)
            packet_time_ = arith::sat_add_u(packet_time_, static_cast<std::uint64_t>(packet->duration));
        else
            untimed_ = true;
        const int sent = ff().avcodec_send_packet(ctx_.get(), packet);
        ff().av_packet_unref(packet);
        if (sent == AVERROR_INVALIDDATA) {
            if (auto r = corrupt(sent); !r)
                return err(std::move(r).error());
        } else if (sent == AVERROR(EIO) || sent == AVERROR_EOF) {
            stop_reading();
            continue;
        } else if (sent < 0 && sent != AVERROR(EAGAIN)) {
            return err(map_error(sent));
        }
        phase_ = Phase::Draining;
    }
}

Result<void, AudioError> PacketLoop::check_end() const {
    if (track_.info.channels == 0)
        return err(AudioError::malformed("stream contains no audio"));
    if (total_ == 0 && packets_ > 0) {
        // FFmpeg sometimes swallows every packet without an error (32-bit FLAC,
        // for one); that is a failure, not a silent empty file.
        if (corrupt_ > 0)
            return err(AudioError::malformed(fmt::format("no decodable packets: {}", last_complaint_)));
        return err(AudioError::unsupported(
            fmt::format("the decoder produced no audio from {} packets of this {} stream", packets_,
                        ff().avcodec_get_name(par_->codec_id))));
    }
    if (total_ == 0 && packets_ == 0 && track_.info.frames > 0 && !probe_only_) {
        // Nor is a stream whose packets FFmpeg cannot even find (32-bit FLAC
        // in older FFmpeg) an empty file when it declares its length.
        return err(AudioError::unsupported(
            fmt::format("no packet of this {} stream could be read, though it declares {} frames",
                        ff().avcodec_get_name(par_->codec_id), track_.info.frames)));
    }
    return {};
}

void PacketLoop::report(std::uint64_t frames) const {
    const Opened& input = *input_;
    report_short_flac(input, declared_, frames);
    report_short_caf(input);
    const AVStream& stream = *input.format->streams[track_.index];
    const bool short_of_packets = declared_ != 0 && !untimed_ && stream.duration > 0 &&
                                  packet_time_ < static_cast<std::uint64_t>(stream.duration);
    report_short_stream(input, *par_, declared_, frames, short_of_packets);
    report_short_ogg(input, frames);
}

// `report` is off for a run that only counts frames for another.
Result<DecodedAudio, AudioError> run(Bytes bytes, ContainerKind hint, bool probe_only,
                                     const ConsumedFn* consumed, bool report) {
    auto started = PacketLoop::start(bytes, hint, probe_only, consumed);
    if (!started)
        return err(std::move(started).error());
    if (auto* info = std::get_if<AudioInfo>(&*started)) {
        DecodedAudio out;
        out.info = *info;
        out.channels.resize(info->channels);
        out.sample_rate = info->sample_rate;
        return out;
    }
    PacketLoop& loop = *std::get<std::unique_ptr<PacketLoop>>(*started);

    std::vector<std::vector<float>> lists;
    std::vector<std::uint64_t> lengths; // of the lists, when only counting
    bool have_lists = false;
    for (;;) {
        auto next = loop.next();
        if (!next)
            return err(std::move(next).error());
        if (*next == nullptr)
            break;
        const AVFrame& frame = **next;
        const auto channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
        if (!have_lists) {
            have_lists = true;
            if (probe_only) {
                lengths.resize(channels);
            } else {
                lists.resize(channels);
                // Room for what the file declares, but never more than its
                // size could plausibly hold, so a lying header allocates nothing wild.
                const std::uint64_t plausible = arith::sat_mul_u(bytes.size(), 16) / channels;
                const std::uint64_t room = std::min(loop.description().frames, plausible);
                for (auto& l : lists) {
                    l.reserve(static_cast<std::size_t>(room));
                    advise_huge_pages(l.data(), l.capacity() * sizeof(float));
                }
            }
        }
        if (probe_only) {
            // As append_frame() would lengthen the lists.
            const std::size_t n = std::min(channels, lengths.size());
            for (std::size_t c = 0; c < n; ++c)
                lengths[c] += static_cast<std::uint64_t>(frame.nb_samples);
        } else {
            append_frame(frame, lists);
        }
    }
    if (auto ended = loop.check_end(); !ended)
        return err(std::move(ended).error());
    AudioInfo desc = loop.description();
    if (!have_lists)
        lists.resize(desc.channels);
    if (probe_only) {
        desc.frames = lengths.empty() ? 0 : *std::min_element(lengths.begin(), lengths.end());
        lists.clear();
    } else {
        std::uint64_t shortest = std::numeric_limits<std::uint64_t>::max();
        for (const auto& l : lists)
            shortest = std::min<std::uint64_t>(shortest, l.size());
        desc.frames = lists.empty() ? 0 : shortest;
    }
    if (report)
        loop.report(desc.frames);
    DecodedAudio out;
    out.info = desc;
    out.channels = std::move(lists);
    out.sample_rate = desc.sample_rate;
    return out;
}

// A file is as long as what decoding it gives: its frames are counted, not
// taken from what its headers declare.
Result<AudioInfo, AudioError> probe_inner(Bytes bytes, ContainerKind hint) {
    auto counted = run(bytes, hint, true);
    if (!counted)
        return err(std::move(counted).error());
    return counted->info;
}

// Input that asks for more memory than there is is reported as too large;
// any other exception is a fault of ours and is not disguised as bad input.
template <class F> auto guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return err(AudioError::too_large("cannot allocate decoded audio"));
    } catch (const std::length_error&) {
        return err(AudioError::too_large("cannot allocate decoded audio"));
    }
}

} // namespace

// The decoding library's codes in our own words; its text is kept only as a
// detail, since "Invalid argument" or "Input/output error" means nothing to
// someone who only asked for a file to be read.
AudioError map_error(int code) {
    const std::string detail = fmt::format(" (decoder: {})", av_text(code));
    if (code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS) || code == AVERROR_DECODER_NOT_FOUND ||
        code == AVERROR_DEMUXER_NOT_FOUND || code == AVERROR_OPTION_NOT_FOUND ||
        code == AVERROR_STREAM_NOT_FOUND)
        return AudioError::unsupported("the file's format or codec cannot be decoded" + detail);
    if (code == AVERROR(ENOMEM) || code == AVERROR(E2BIG) || code == AVERROR(ERANGE))
        return AudioError::too_large("the decoder ran out of room for the file" + detail);
    return AudioError::malformed("the file is damaged or is not audio" + detail);
}

Result<AudioInfo, AudioError> probe(Bytes bytes, ContainerKind hint) {
    return guarded([&]() -> Result<AudioInfo, AudioError> { return probe_inner(bytes, hint); });
}

Result<DecodedAudio, AudioError> decode(Bytes bytes, ContainerKind hint) {
    return guarded([&]() -> Result<DecodedAudio, AudioError> { return run(bytes, hint, false); });
}

Result<DecodedAudio, AudioError> decode(Bytes bytes, ContainerKind hint, const ConsumedFn& consumed) {
    return guarded([&]() -> Result<DecodedAudio, AudioError> { return run(bytes, hint, false, &consumed); });
}

Result<DecodedAudio, AudioError> decode_all(Bytes bytes, ContainerKind hint, bool probe_only) {
    return guarded([&]() -> Result<DecodedAudio, AudioError> { return run(bytes, hint, probe_only); });
}

} // namespace velmora::audio_io::decoder

namespace velmora::audio_io::decoder {

struct Blocks::State {
    ConsumedFn consumed;              // told by the loop's reader, so kept here
    std::unique_ptr<PacketLoop> loop; // none for a stream open() described whole
    AudioInfo info;                   // once ended, or without a loop
    std::optional<std::optional<BwfInfo>> bwf;
    std::vector<std::vector<float>> lists; // frames decoded and not yet given out, from `head`
    std::size_t head = 0;
    std::uint64_t dropped = 0; // frames of every list given out and dropped
    std::vector<std::span<const float>> views;
    bool have_lists = false;
    bool ended = false;
    bool uneven = false;

    std::uint64_t waiting() const {
        std::uint64_t shortest = lists.empty() ? 0 : std::numeric_limits<std::uint64_t>::max();
        for (const auto& l : lists)
            shortest = std::min<std::uint64_t>(shortest, l.size());
        return shortest - head;
    }
};

Blocks::Blocks(std::unique_ptr<State> state) : state_(std::move(state)) {}
Blocks::Blocks(Blocks&&) noexcept = default;
Blocks& Blocks::operator=(Blocks&&) noexcept = default;
Blocks::~Blocks() = default;

Result<Blocks, AudioError> Blocks::open(Bytes bytes, ContainerKind hint, ConsumedFn consumed) {
    return guarded([&]() -> Result<Blocks, AudioError> {
        auto state = std::make_unique<State>();
        state->consumed = std::move(consumed);
        auto started = PacketLoop::start(bytes, hint, false, &state->consumed);
        if (!started)
            return err(std::move(started).error());
        if (auto* info = std::get_if<AudioInfo>(&*started)) {
            state->info = *info;
            state->lists.resize(info->channels);
            state->ended = true;
        } else {
            state->loop = std::move(std::get<std::unique_ptr<PacketLoop>>(*started));
        }
        return Blocks(std::move(state));
    });
}

const AudioInfo& Blocks::info() const {
    State& s = *state_;
    if (!s.ended) {
        s.info = s.loop->description();
        s.info.frames = s.dropped + s.head;
    }
    if (s.bwf)
        s.info.bwf = *s.bwf;
    return s.info;
}

bool Blocks::ended() const {
    return state_->ended;
}

bool Blocks::uneven() const {
    return state_->uneven;
}

void Blocks::set_bwf(std::optional<BwfInfo> bwf) {
    state_->bwf = std::move(bwf);
}

Result<std::span<const std::span<const float>>, AudioError> Blocks::read(std::uint64_t n) {
    return guarded([&]() -> Result<std::span<const std::span<const float>>, AudioError> {
        State& s = *state_;
        if (s.head > 0) {
            for (auto& l : s.lists)
                l.erase(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(s.head));
            s.dropped += s.head;
            s.head = 0;
        }
        while (!s.ended && s.waiting() < n) {
            auto next = s.loop->next();
            if (!next)
                return err(std::move(next).error());
            if (*next == nullptr) {
                if (auto ended = s.loop->check_end(); !ended)
                    return err(std::move(ended).error());
                s.ended = true;
                s.info = s.loop->description();
                if (!s.have_lists)
                    s.lists.resize(s.info.channels);
                // As decode() counts: the shortest channel.
                s.info.frames = s.dropped + s.waiting();
                s.loop->report(s.info.frames);
                break;
            }
            const AVFrame& frame = **next;
            const auto channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
            if (!s.have_lists) {
                s.have_lists = true;
                s.lists.resize(channels);
            }
            if (channels < s.lists.size())
                s.uneven = true;
            append_frame(frame, s.lists);
        }
        const std::uint64_t m = std::min(n, s.waiting());
        s.views.resize(s.lists.size());
        for (std::size_t c = 0; c < s.lists.size(); ++c)
            s.views[c] = std::span<const float>(s.lists[c].data() + s.head, static_cast<std::size_t>(m));
        s.head += static_cast<std::size_t>(m);
        return std::span<const std::span<const float>>(s.views);
    });
}

} // namespace velmora::audio_io::decoder
