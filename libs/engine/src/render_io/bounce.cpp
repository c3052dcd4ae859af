// Bounces: the main output or one bus of a range, rendered block by block
// into a streaming writer over a temporary file beside the target, measured
// as it is written, and renamed over the target only when all went well.

#include "render_io/fold.h"

#include <velmora/audio_io/pcm.h>
#include <velmora/audio_io/sink.h>
#include <velmora/audio_io/stream.h>
#include <velmora/dsp/loudness.h>
#include <velmora/dsp/normalize.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/render_io.h>
#include <velmora/engine/track_ops.h>
#include <velmora/mix/workers.h>
#include <velmora/model/arith.h>
#include <velmora/model/channel_samples.h>
#include <velmora/model/input_file.h>
#include <velmora/model/source_audio.h>
#include <velmora/platform/files/atomic_file.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <variant>

#include <fmt/format.h>

namespace velmora::engine::io {

namespace {

using audio_io::AudioError;
using audio_io::AudioSink;
using AudioWriter = std::variant<audio_io::WavStream, audio_io::AiffStreamWriter, audio_io::FlacStreamWriter>;

// Frames gathered before a batch is measured and written: the side lanes
// wake once for many render blocks.
constexpr std::size_t kBatchFrames = 128 * mix::kRenderBlock;

// Gain that brings a sample peak of 1.0 to -0.1 dBFS.
constexpr float kNormalizeTarget = 0.9885531f;

EngineError file_error(const std::filesystem::path& target, const AudioError& e) {
    return EngineError::io(fmt::format("{}: {}", model::shown_name(target), e.message()));
}

Result<AudioWriter, AudioError> open_writer(AudioSink sink, const audio_io::WriteSpec& spec,
                                            std::size_t channels, std::uint32_t rate, std::uint32_t mask) {
    switch (spec.format) {
    case audio_io::ContainerKind::Wav: {
        audio_io::WavStreamOptions options;
        options.explicit_mask = mask;
        options.bwf = spec.bwf;
        auto w = audio_io::start_wav_stream(std::move(sink), channels, rate, spec.encoding, spec.dither,
                                            std::move(options));
        if (!w)
            return err(std::move(w).error());
        return AudioWriter(std::move(*w));
    }
    case audio_io::ContainerKind::Aiff: {
        auto w =
            audio_io::AiffStreamWriter::create(std::move(sink), channels, rate, spec.encoding, spec.dither);
        if (!w)
            return err(std::move(w).error());
        return AudioWriter(std::move(*w));
    }
    case audio_io::ContainerKind::Flac: {
        auto w =
            audio_io::FlacStreamWriter::create(std::move(sink), channels, rate, spec.encoding, spec.dither);
        if (!w)
            return err(std::move(w).error());
        return AudioWriter(std::move(*w));
    }
    default:
        return err(AudioError::unsupported(
            fmt::format("encoding {} is not supported", audio_io::container_kind_name(spec.format))));
    }
}

// The speaker format whose roles the file's channels take.
model::ChannelFormat speaker_format(const Session& s, mix::RenderSource source, Id bus,
                                    std::size_t channels) {
    using model::ChannelFormat;
    if (source == mix::RenderSource::Bus) {
        for (const auto& b : s.busses)
            if (b.id == bus)
                return b.format;
        return ChannelFormat(ChannelFormat::Kind::Stereo);
    }
    if (channels < 3 || s.outputs.empty())
        return ChannelFormat(ChannelFormat::Kind::Stereo);
    return s.outputs.front().format;
}

} // namespace

struct Bounce::State {
    SessionRef session;
    mix::RenderRequest request;
    std::optional<mix::Renderer> renderer;
    std::optional<dsp::LoudnessMeter> meter;
    std::optional<AudioWriter> writer;
    std::filesystem::path target;
    // The exclusive temporary file beside the target; dropping it uncommitted
    // deletes it, so a failed bounce leaves no trace and the target as it was.
    std::optional<platform::AtomicFile> file;
    file_access::Transaction* set = nullptr; // where the finished file waits for the command's commit
    std::filesystem::path temp;
    std::vector<std::vector<float>> folded;
    std::optional<model::ChannelFormat> fold_format;
    std::size_t file_channels = 0;
    std::uint64_t frames_done = 0;
    float gain = 1.0f;
    float peak = 0.0f;
    bool normalize = false;
    bool analysis_pending = false;
    // Rendered frames are gathered into batches; one batch is measured and
    // written beside the rendering of the next: `finished` holds the batch in
    // hand, `out` the one being gathered. Each frame of a batch is written
    // before it is read, so its buffers grow without a fill, and buffers a
    // bounce before wrote serve as they are.
    std::vector<model::ZeroedSamples> out;
    std::size_t out_frames = 0;
    std::vector<model::ZeroedSamples> finished;
    std::size_t finished_frames = 0;
    BounceBuffers* lent = nullptr; // where `out` and `finished` go back once all is written
    bool measuring = false;        // the meter has a batch open
    std::optional<AudioError> write_error;
    // The meter's channels go in pairs, filtered side by side, and the pairs
    // are shared out over its lanes: lane i measures pairs i, i + lanes ...
    struct MeasureTask {
        State* st;
        std::size_t first;
        std::size_t step;
        void operator()() const {
            // A channel the block lacks is left to the meter, which counts it as silence.
            const std::size_t channels = std::min(st->meter->channels(), st->finished.size());
            const std::size_t n = st->finished_frames;
            for (std::size_t c = 2 * first; c < channels; c += 2 * step) {
                if (c + 1 < channels)
                    st->meter->measure_pair(c, {st->finished[c].data(), n}, {st->finished[c + 1].data(), n});
                else
                    st->meter->measure_channel(c, {st->finished[c].data(), n});
            }
        }
    };
    std::vector<MeasureTask> measure;
    std::function<void()> write = [this] {
        if (write_error)
            return;
        std::vector<audio_io::ChannelView> views(finished.begin(), finished.end());
        auto wrote = std::visit(
            [&](auto& w) { return w.write(std::span<const audio_io::ChannelView>(views), finished_frames); },
            *writer);
        if (!wrote)
            write_error = wrote.error();
    };
    // Last, so that they are gone, their tasks waited for, before what the tasks use.
    std::vector<std::unique_ptr<mix::SideLane>> meter_lanes;
    mix::SideLane write_lane;

    void start_lanes() {
        if (!meter)
            return;
        // One lane per pair of channels, but no more lanes than the process has processors.
        const std::size_t lanes =
            std::clamp<std::size_t>(mix::WorkerPool::shared().concurrency(), 1, (meter->channels() + 1) / 2);
        for (std::size_t i = 0; i < lanes; ++i) {
            measure.push_back(MeasureTask{this, i, lanes});
            meter_lanes.push_back(std::make_unique<mix::SideLane>());
        }
    }

    // Waits for the batch in hand to be measured and written.
    void wait_for_batch() {
        for (auto& lane : meter_lanes)
            lane->wait();
        write_lane.wait();
        if (measuring) {
            measuring = false;
            if (meter)
                meter->end_batch();
        }
    }

    // Hands the gathered frames to the meter and the writer.
    void post_batch() {
        std::swap(out, finished);
        finished_frames = std::exchange(out_frames, 0);
        if (meter)
            meter->begin_batch(finished_frames);
        measuring = true;
        for (std::size_t i = 0; i < meter_lanes.size(); ++i)
            meter_lanes[i]->post(measure[i]);
        write_lane.post(write);
    }

    ~State() {
        try {
            write_lane.wait(); // the batch in hand uses the writer
        } catch (...) {
        }
        writer.reset(); // closes the writer's descriptor
        file.reset();   // discards an uncommitted temporary file
    }
};

Bounce::Bounce(std::unique_ptr<State> state) : state_(std::move(state)) {}
Bounce::Bounce(Bounce&&) noexcept = default;
Bounce& Bounce::operator=(Bounce&&) noexcept = default;
Bounce::~Bounce() = default;

const std::filesystem::path& Bounce::target() const {
    return state_->target;
}
const std::filesystem::path& Bounce::temp_path() const {
    return state_->temp;
}
std::size_t Bounce::file_channels() const {
    return state_->file_channels;
}

float level_db(float linear) {
    if (std::isnan(linear))
        return -144.0f;
    if (std::isinf(linear))
        return std::numeric_limits<float>::max();
    return std::max(-144.0f, 20.0f * std::log10(std::fabs(linear)));
}

Result<Bounce, EngineError> render_range_to_file(SessionRef session, const BounceRequest& request) {
    const Session& s = *session;
    const std::int64_t limit =
        static_cast<std::int64_t>(s.sample_rate) * static_cast<std::int64_t>(kBounceSeconds);
    if (arith::sat_sub(request.end, request.start) > limit)
        return err(EngineError::bad_params("file.bounce_mix", "bounces are limited to 4 hours"));
    VELMORA_CHECK(file_access::check_file_target(request.target));

    const std::size_t channels = mix::output_channel_count(s, request.source, request.bus);
    const model::ChannelFormat format = speaker_format(s, request.source, request.bus, channels);

    auto state = std::make_unique<Bounce::State>();
    model::ChannelFormat mask_format = format;
    state->file_channels = channels;
    if (request.fold_down && channels >= 3) {
        state->file_channels = 2;
        state->fold_format = format;
        mask_format = model::ChannelFormat(model::ChannelFormat::Kind::Stereo);
    }

    // A plug-in that was not looked for in full is never left out in silence.
    if (auto cut = track_ops::settle_plugins(s))
        return err(EngineError::message(std::move(*cut)));
    if (auto ok = file_access::check_write(request.target); !ok)
        return err(EngineError::io(ok.error().message()));
    // A file that cannot be made is a write failure, as every later one is:
    // the reason follows the kind's words.
    auto file = file_access::create_write(request.target, AudioError::write({}).message());
    if (!file)
        return err(std::move(file).error());
    // The writer gets its own descriptor of the temporary file; the atomic
    // file keeps the one it flushes and renames.
    const int fd = ::dup(file->fd());
    if (fd < 0)
        return err(file_error(request.target, AudioError::write(std::strerror(errno))));
    state->target = request.target;
    state->set = request.set;
    state->temp = file->temporary_path();
    state->file.emplace(std::move(*file));
    // From here on, dropping the state deletes the temporary file.

    auto writer = open_writer(AudioSink::adopt_fd(fd, AudioSink::kDefaultFileBuffer), request.spec,
                              state->file_channels, s.sample_rate, mask_format.speaker_mask());
    if (!writer)
        return err(file_error(request.target, writer.error()));
    const std::uint64_t planned = request.end > request.start
                                      ? static_cast<std::uint64_t>(arith::sat_sub(request.end, request.start))
                                      : 0;
    auto fits = std::visit([&](const auto& w) { return w.check_length(planned); }, *writer);
    if (!fits)
        return err(file_error(request.target, fits.error()));
    state->writer.emplace(std::move(*writer));

    state->session = std::move(session);
    state->request = mix::RenderRequest{.source = request.source,
                                        .bus = request.bus,
                                        .start = request.start,
                                        .end = request.end,
                                        .max_block = mix::kRenderBlock};
    state->renderer.emplace(*state->session, state->request);
    if (request.measure)
        state->meter.emplace(static_cast<float>(s.sample_rate), state->file_channels);
    if (request.buffers != nullptr) {
        state->lent = request.buffers;
        state->out = std::move(request.buffers->gathering);
        state->finished = std::move(request.buffers->in_hand);
    }
    state->start_lanes();
    state->normalize = request.normalize;
    state->analysis_pending = request.normalize;
    return Bounce(std::move(state));
}

namespace {

Result<BounceResult, EngineError> finish_bounce(Bounce::State& st) {
    st.wait_for_batch();
    if (st.lent != nullptr) {
        st.lent->gathering = std::move(st.out);
        st.lent->in_hand = std::move(st.finished);
    }
    if (st.write_error)
        return err(file_error(st.target, *st.write_error));
    AudioWriter writer = std::move(*st.writer);
    st.writer.reset();
    auto sink = std::visit([](auto& w) { return std::move(w).finish(); }, writer);
    if (!sink)
        return err(file_error(st.target, sink.error()));
    std::optional<AudioError> failure;
    std::uint64_t bytes = 0;
    if (auto end = sink->seek_end(); end)
        bytes = *end;
    else
        failure = end.error();
    if (!failure)
        if (auto r = sink->sync_to_disk(); !r)
            failure = r.error();
    if (auto r = sink->close(); !r && !failure)
        failure = r.error();
    if (failure)
        return err(file_error(st.target, *failure)); // the state deletes the temporary file
    // A source file that failed while it was read left silence in the mix.
    if (auto unread = model::source_reads::failure_in_command())
        return err(EngineError::io(std::move(*unread)));
    const auto describe = [target = st.target](const platform::AtomicFileError& e) {
        return file_error(target, AudioError::write(e.message()));
    };
    auto committed = st.set != nullptr ? st.set->add(*st.file, describe) : st.file->commit();
    st.file.reset();
    if (!committed)
        return err(describe(committed.error()));
    BounceResult result;
    result.bytes = bytes;
    result.peak_db = level_db(st.peak);
    if (st.meter) {
        result.lufs = st.meter->integrated();
        result.true_peak_db = level_db(st.meter->true_peak());
    }
    return result;
}

} // namespace

Result<BounceResult, EngineError> bounce(Bounce b) {
    Bounce::State& st = *b.state_;
    const Session& s = *st.session;
    for (;;) {
        auto block = st.renderer->next_block(s);
        if (!block) {
            if (st.analysis_pending) {
                st.gain = st.peak > 0.0f ? kNormalizeTarget / st.peak : 1.0f;
                st.peak = 0.0f;
                st.frames_done = 0;
                st.analysis_pending = false;
                st.renderer.emplace(s, st.request);
                continue;
            }
            if (st.out_frames > 0) {
                st.wait_for_batch();
                if (st.write_error)
                    return err(file_error(st.target, *st.write_error));
                st.post_batch();
            }
            return finish_bounce(st);
        }
        const std::size_t k = block->frames;
        std::span<const std::vector<float>> channels = block->channels;
        if (st.fold_format) {
            if (fold_to_stereo(*st.fold_format, channels, k, st.folded))
                channels = st.folded;
        }
        st.frames_done += k;
        if (st.analysis_pending) {
            // The gain is still 1: the peak of what was rendered is the peak of what would be written.
            for (const auto& ch : channels) {
                const float p = dsp::offline::peak(std::span<const float>(ch.data(), std::min(k, ch.size())));
                if (p > st.peak)
                    st.peak = p;
            }
            continue;
        }
        st.out.resize(channels.size());
        for (std::size_t c = 0; c < channels.size(); ++c) {
            auto& o = st.out[c];
            o.resize(kBatchFrames);
            float* dst = o.data() + st.out_frames;
            const float* in = channels[c].data();
            const std::size_t have = std::min(k, channels[c].size());
            for (std::size_t i = 0; i < have; ++i)
                dst[i] = in[i] * st.gain;
            std::fill(dst + have, dst + k, 0.0f);
            const float p = dsp::offline::peak(std::span<const float>(dst, k));
            if (p > st.peak)
                st.peak = p;
        }
        st.out_frames += k;
        if (st.out_frames + mix::kRenderBlock > kBatchFrames) {
            st.wait_for_batch();
            if (st.write_error)
                return err(file_error(st.target, *st.write_error));
            st.post_batch();
        }
    }
}

} // namespace velmora::engine::io
