// Bounces judged by independent tools: ffmpeg decodes and measures, flac
// tests the stream; the refusals leave nothing behind.

#include "fixtures.h"
#include "render_support.h"

#include <velmora/dsp/loudness.h>
#include <velmora/engine/render_io.h>
#include <velmora/mix/workers.h>
#include <velmora/platform/files/atomic_file.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::engine::testing {
namespace {

// A refused bounce marks the test failed and shows the error, but does not stop the test: the
// caller gets a default json value in place of the reply.
json::Value bounce(Engine& e, const json::Value& params) {
    auto r = e.execute("file.bounce_mix", params);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? *r : json::Value();
}

// Success is turned into the text "(no error)", so a test that expects a refusal fails with a
// readable difference, and one that accepts any error can compare against that text.
std::string error_of(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r.ok() ? std::string("(no error)") : r.error().display();
}

// Integrated loudness, true peak and sample peak from ffmpeg's summary.
struct Ebur128 {
    // Loudness is in LUFS and both peaks are in dB relative to full scale, the units in which
    // ffmpeg prints them.
    double lufs = 0, true_peak = 0, sample_peak = 0;
};
// The number after `label` in `text`, from `from` on.
double number_after(const std::string& text, const std::string& label, std::size_t from = 0) {
    // A `from` of npos, left by a heading that was not found, makes this search fail as well, so a
    // missing section is reported here.
    const auto at = text.find(label, from);
    EXPECT_NE(at, std::string::npos) << label << " in " << text;
    if (at == std::string::npos)
        return 0;
    // strtod skips the blanks after the label and stops at the unit, so "I:   -23.0 LUFS" gives
    // -23.0.
    return std::strtod(text.c_str() + at + label.size(), nullptr);
}

Ebur128 ffmpeg_ebur128(const std::filesystem::path& p) {
    // The null output makes ffmpeg decode and measure the whole file without writing one. Both
    // peak modes are requested because the summary is read for each.
    auto r = tool("ffmpeg -nostats -hide_banner -i " + q(p) + " -af ebur128=peak=true+sample -f null -");
    // The filter also logs running values with the same labels while it decodes, so the search
    // starts at the last "Summary:".
    const auto summary = r.out.rfind("Summary:");
    EXPECT_NE(summary, std::string::npos) << r.out;
    Ebur128 m;
    m.lufs = number_after(r.out, "I:", summary);
    // "Peak:" stands under both peak headings, so each search starts from its own heading. The
    // capital P keeps the heading "True peak:" from matching.
    m.true_peak = number_after(r.out, "Peak:", r.out.find("True peak:", summary));
    m.sample_peak = number_after(r.out, "Peak:", r.out.find("Sample peak:", summary));
    return m;
}

TEST(Bounce, FormatsOfOneSessionDecodeToTheSameSamples) {
    ToneSession t(48000 * 2);
    Engine e(t.session);
    Scratch dir;
    std::vector<std::vector<std::int32_t>> decoded;
    // The capitals in mix.FLAC also check that the format is chosen from the extension without
    // regard to case.
    for (std::string name : {"mix.wav", "mix.aiff", "mix.FLAC"}) {
        // Dither is off so that the decoded files can be compared sample for sample.
        auto reply = bounce(e, J(R"({"path": ")" + (dir / name).string() + R"(", "dither": false})"));
        EXPECT_EQ(reply["path"], (dir / name).string());
        EXPECT_EQ(reply["bytes"].get<std::uint64_t>(), std::filesystem::file_size(dir / name));
        EXPECT_DOUBLE_EQ(reply["seconds"].get<double>(), 2.0);
        decoded.push_back(ffmpeg_s32(dir / name));
        // 2 s at 48000 Hz is 96000 frames, and two channels make that 192000 values.
        EXPECT_EQ(decoded.back().size(), 2u * 96000) << name;
    }
    EXPECT_EQ(ffprobe_stream(dir / "mix.FLAC", "codec_name"), "flac");
    EXPECT_EQ(ffprobe_stream(dir / "mix.aiff", "codec_name"), "pcm_s24be");
    // The files differ in byte order and in packing, so they are compared after ffmpeg has decoded
    // each to 32-bit integers.
    EXPECT_EQ(decoded[0], decoded[1]);
    EXPECT_EQ(decoded[0], decoded[2]);
    // `flac -t` decodes the stream and checks it against its stored checksums, and reports the
    // outcome in the exit status.
    EXPECT_EQ(tool("flac -t -s " + q(dir / "mix.FLAC")).status, 0);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"mix.FLAC", "mix.aiff", "mix.wav"}));
}

TEST(Bounce, LoudnessAndPeaksAgreeWithFfmpeg) {
    struct Case {
        float peak;
        double hz;
    };
    // The tone peaks are about -6, -0.9 and -26 dB, at a middle, a high and a low frequency. At
    // 11025.5 Hz a cycle has little more than four samples, so the crest often falls between two
    // of them.
    for (const Case c : {Case{0.5f, 997.0}, Case{0.9f, 11025.5}, Case{0.05f, 220.0}}) {
        ToneSession t(48000 * 5, c.peak, c.hz);
        Engine e(t.session);
        Scratch dir;
        const auto path = dir / "m.wav";
        auto reply = bounce(e, J(R"({"path": ")" + path.string() + R"(", "bit_depth": "32f"})"));
        const Ebur128 m = ffmpeg_ebur128(path);
        SCOPED_TRACE(c.hz);
        // ffmpeg prints one decimal, so 0.05 is half of its last digit. The true peak gets a wider
        // margin because it is an estimate between samples that depends on the interpolation used.
        EXPECT_NEAR(reply["lufs"].get<double>(), m.lufs, 0.15);
        EXPECT_NEAR(reply["peak_db"].get<double>(), m.sample_peak, 0.05);
        EXPECT_NEAR(reply["true_peak_db"].get<double>(), m.true_peak, 0.5);
    }
}

// The reply's figures are those of the written samples measured in one piece,
// whether the bounce measures its channels on threads of their own or all on
// one: a 5.1 bounce of several batches and a part of one.
TEST(Bounce, FiguresAreThoseOfTheWrittenSamplesOnOneThreadOrMany) {
    using Kind = model::ChannelFormat::Kind;
    ToneSession t(48000 * 3 + 777, 0.25f, 997.0, Kind::Surround51);
    t.session.outputs = {model::OutputPath{"Out 1-6", 0, model::ChannelFormat(Kind::Surround51)}};
    // A level of its own on each channel, and a swell, so that a sample
    // measured on the wrong channel or at the wrong time shows.
    auto audio = std::make_shared<model::SourceAudio>(*t.session.audio.at(t.source));
    // Channel c is scaled by 0.2 + 0.15c, from 0.2 up to 0.95, and the swell moves between 0.2 and
    // 1.8 about every 1.4 s. The source tone peaks at 0.25, so the loudest result is at most 0.25
    // x 0.95 x 1.8, about 0.43, well below full scale.
    for (std::size_t c = 0; c < 6; ++c)
        for (std::size_t i = 0; i < audio->channels[c].size(); ++i)
            audio->channels[c][i] *=
                static_cast<float>((0.2 + 0.15 * static_cast<double>(c)) *
                                   (1.0 + 0.8 * std::sin(4.4 * static_cast<double>(i) / 48000)));
    // The changed copy goes back under the same source id, so the clip already placed on the track
    // plays it.
    t.session.audio[t.source] = audio;
    Scratch dir;
    for (const std::size_t threads : {1u, 0u}) {
        SCOPED_TRACE(threads == 1 ? "one thread" : "every thread");
        // The limit is set before the engine is made and lasts for one pass of the loop. Zero is
        // the pass that may use every thread.
        mix::WorkerLimit limit(threads);
        Engine e(t.session);
        const auto path = dir / ("m" + std::to_string(threads) + ".wav");
        auto reply = bounce(e, J(R"({"path": ")" + path.string() + R"(", "bit_depth": "32f"})"));
        const auto interleaved = ffmpeg_f32(path);
        const std::size_t frames = interleaved.size() / 6;
        // The exact length is required before the samples are compared: 144777 frames, so a
        // dropped or repeated last part of a batch shows here.
        ASSERT_EQ(frames, 48000u * 3 + 777);
        std::vector<std::vector<float>> planar(6, std::vector<float>(frames));
        float peak = 0.0f;
        for (std::size_t i = 0; i < frames; ++i) {
            for (std::size_t c = 0; c < 6; ++c) {
                // Sample i of channel c lies at 6 * i + c in the decoded data; frame 2 of channel
                // 3, for example, is value 15.
                planar[c][i] = interleaved[6 * i + c];
                peak = std::max(peak, std::fabs(planar[c][i]));
            }
        }
        dsp::LoudnessMeter meter(48000, 6);
        // One call takes the whole file, as a reference for the figures that the bounce gathers
        // while it renders.
        meter.process(planar, frames);
        // This rules out silence, for which the comparisons below could agree without having
        // measured anything.
        EXPECT_GT(meter.integrated(), -30.0f);
        // The three figures are compared for equality, with no tolerance: splitting the work must
        // not change even the last bit. The meter's floats are widened to double to match the
        // reply.
        EXPECT_EQ(reply["lufs"].get<double>(), static_cast<double>(meter.integrated()));
        EXPECT_EQ(reply["true_peak_db"].get<double>(), static_cast<double>(io::level_db(meter.true_peak())));
        EXPECT_EQ(reply["peak_db"].get<double>(), static_cast<double>(io::level_db(peak)));
    }
}

TEST(Bounce, NormalisedBouncesPeakAtMinusOneTenthDb) {
    // The first two levels have to be raised and 1.7, above full scale, has to be lowered; all
    // three must end at the same peak.
    for (float peak : {0.5f, 0.01f, 1.7f}) {
        ToneSession t(48000, peak);
        Engine e(t.session);
        Scratch dir;
        const auto path = dir / "n.wav";
        auto reply = bounce(e, J(R"({"path": ")" + path.string() + R"(", "bit_depth": 32, "normalize": true})"));
        EXPECT_NEAR(reply["peak_db"].get<double>(), -0.1, 0.001) << peak;
        float max = 0;
        for (float s : ffmpeg_f32(path))
            max = std::max(max, std::fabs(s));
        // -0.1 dB is 10^(-0.1 / 20) = 0.98855 as a linear value, measured here on the decoded file
        // and not taken from the reply.
        EXPECT_NEAR(max, 0.9885531f, 1e-5) << peak;
    }
    // Silence stays silence and reports the floor.
    Engine e(Session{});
    Scratch dir;
    auto reply = bounce(e, J(R"({"path": ")" + (dir / "s.wav").string() + R"(", "normalize": true})"));
    EXPECT_EQ(reply["peak_db"].get<double>(), -144.0);
}

TEST(Bounce, EmptySessionBouncesOneFrame) {
    Engine e(Session{});
    Scratch dir;
    auto reply = bounce(e, J(R"({"path": ")" + (dir / "one.wav").string() + R"("})"));
    // One stereo frame is two values, so a session with nothing in it still gives a file with
    // sound data.
    EXPECT_EQ(ffmpeg_s32(dir / "one.wav").size(), 2u);
    EXPECT_DOUBLE_EQ(reply["seconds"].get<double>(), 1.0 / 48000);
    EXPECT_EQ(reply["peak_db"].get<double>(), -144.0);
}

TEST(Bounce, ZeroFramesWriteAValidEmptyFile) {
    ToneSession t;
    Scratch dir;
    // `end` is left at its default, which gives a range without frames. The request goes straight
    // to io because the command turns an empty range into the whole session, or into one frame
    // when the session is empty.
    io::BounceRequest r;
    r.target = dir / "empty.wav";
    auto b = io::render_range_to_file(share_session(t.session), r);
    ASSERT_TRUE(b.ok());
    // The prepared bounce is moved into io::bounce, which finishes the file; b must not be used as
    // a bounce afterwards.
    auto done = io::bounce(std::move(*b));
    ASSERT_TRUE(done.ok());
    // The reported size is that of the whole file, header included, so it matches the size on disk
    // even with no samples.
    EXPECT_EQ(done->bytes, std::filesystem::file_size(dir / "empty.wav"));
    EXPECT_EQ(ffprobe_stream(dir / "empty.wav", "channels"), "2");
    EXPECT_TRUE(ffmpeg_s32(dir / "empty.wav").empty());
}

TEST(Bounce, RefusalsComeBeforeAnythingIsCreated) {
    ToneSession t;
    Engine e(t.session);
    Scratch dir;
    const std::string d = dir.path().string();
    struct Case {
        std::string params;
        std::string error;
    };
    // 691200001 is one frame more than 4 x 3600 x 48000. In the other rows, a name ending in a dot
    // has an empty extension and is refused, a null path counts as missing while a number is a
    // wrong type, and the spaces around " Drums " and " None " are gone from the message while the
    // capitals stay.
    const Case cases[] = {
        {R"({"start": 0, "end": 691200001, "path": ")" + d + R"(/long.wav"})",
         "bad parameters for `file.bounce_mix`: bounces are limited to 4 hours"},
        {R"({"path": ")" + d + R"(/x.mp3"})", "bad parameters for `file.bounce_mix`: cannot write `mp3` "
                                              "files (supported: wav, wave, bwf, aif, aiff, "
                                              "flac)"},
        {R"({"path": ")" + d + R"(/x."})",
         "bad parameters for `file.bounce_mix`: cannot write `` files (supported: wav, wave, bwf, aif, aiff, "
         "flac)"},
        {R"({"path": ")" + d + R"(/x.wav", "format": "ogg"})",
         "bad parameters for `file.bounce_mix`: cannot write `ogg` files (supported: wav, wave, bwf, aif, "
         "aiff, "
         "flac)"},
        {R"({"path": 3})", "bad parameters for `file.bounce_mix`: `path` must be text"},
        {R"({"path": null})", "bad parameters for `file.bounce_mix`: `path` required"},
        {R"({"path": ")" + d + R"(/x.wav", "source": " Drums "})",
         "bad parameters for `file.bounce_mix`: unknown bus `Drums`"},
        {R"({"path": ")" + d + R"(/x.wav", "source": ["Drums"]})",
         "bad parameters for `file.bounce_mix`: `source` must be text"},
        {R"({"path": ")" + d + R"(/x.wav", "fold_down": " None "})",
         "bad parameters for `file.bounce_mix`: unknown fold_down `None` (use \"stereo\")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(e, "file.bounce_mix", J(c.params)), c.error) << c.params;
    EXPECT_EQ(error_of(e, "file.bounce_stems", J(R"({"end": 691200001, "dir": ")" + d + R"(/stems"})")),
              "bad parameters for `file.bounce_stems`: bounces are limited to 4 hours");
    // The list stays empty although the stems command would have made its own folder, so its
    // length check comes before that step.
    EXPECT_TRUE(dir.entries().empty());

    // Exactly four hours is accepted (prepared, then dropped unrendered).
    io::BounceRequest r;
    r.target = dir / "four.wav";
    // The limit is inclusive: 691200000 frames pass here, and one more is refused above.
    r.end = 691200000;
    auto b = io::render_range_to_file(share_session(t.session), r);
    ASSERT_TRUE(b.ok());
    EXPECT_TRUE(dir.entries().empty()); // the temporary file has no name
    // Assigning an error destroys the prepared bounce that b held, and its unnamed temporary file
    // goes with it.
    b = Result<io::Bounce, EngineError>(err(EngineError::message("dropped")));
    EXPECT_TRUE(dir.entries().empty());
}

TEST(Bounce, AFailedBounceLeavesTheTargetAndNoTemporaryFile) {
    Scratch dir;
    const auto target = dir / "keep.aif";
    {
        // The stream is a temporary that is closed at the end of the statement, so the text is on
        // disk before any bounce starts.
        std::ofstream(target) << "precious";
    }
    // Four hours of 32-bit float stereo do not fit in AIFF: known before anything is rendered.
    ToneSession t;
    Engine e(t.session);
    // 691200000 frames x 2 channels x 4 bytes is 5529600000 bytes, above the 4294967296 that a
    // 32-bit size can count. At 24 bits the same range would need 4147200000 bytes, which is below
    // it, so the depth matters here.
    EXPECT_EQ(error_of(e, "file.bounce_mix",
                       J(R"({"start": 0, "end": 691200000, "bit_depth": "32f", "path": ")" + target.string() +
                         R"("})")),
              target.string() + ": audio too large: AIFF data exceeds 4 GiB");
    // A file that cannot be made is a write failure like any later one.
    const std::string lost = (dir / "nodir" / "x.wav").string();
    // The mix command does not create missing folders, unlike file.bounce_stems, which makes its
    // own.
    EXPECT_EQ(error_of(e, "file.bounce_mix", J(R"({"path": ")" + lost + R"("})")),
              lost + ": audio write failed: No such file or directory");
    // A target the rename cannot replace fails at the very end.
    std::filesystem::create_directory(dir / "folder.wav");
    // A directory with the target's name lets the whole render succeed and makes the last step,
    // putting the finished file in place, fail.
    Engine e2(ToneSession().session);
    EXPECT_NE(error_of(e2, "file.bounce_mix", J(R"({"path": ")" + (dir / "folder.wav").string() + R"("})")),
              "(no error)");
    // A bus without channels cannot be written.
    Session with_bus = ToneSession().session;
    Engine e3(with_bus);
    io::BounceRequest r;
    r.target = target;
    r.source = mix::RenderSource::Bus;
    // No bus with this id is added to the session, so the source has no channels. The refusal
    // already comes from render_range_to_file, before io::bounce is called.
    r.bus = 999;
    auto b = io::render_range_to_file(e3.session, r);
    ASSERT_FALSE(b.ok());
    EXPECT_NE(b.error().display().find("buffer has no channels"), std::string::npos) << b.error().display();

    // One check covers all four failures: only the file and the folder made by the test itself
    // remain.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder.wav", "keep.aif"}));
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.wav"));
}

TEST(Bounce, AWriteFailingMidwayIsReportedAndLeavesNothing) {
    // Blocks are written beside the rendering of the next one: a write the
    // file system refuses part way must still fail the bounce and take the
    // temporary file away. A child process bounces under a file size limit.
    ToneSession t(48000 * 20);
    Scratch dir;
    int report[2];
    // The child has its own copy of memory and its test failures do not reach this process, so the
    // error text comes back through a pipe.
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with EFBIG, which reads "File too large".
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is 1 MiB. The bounce needs 960000 frames x 6 bytes, about 5.8 MB, so writing
        // fails roughly 3.6 s into the 20 s. The hard limit is lowered too and holds for the whole
        // process, which is why a child does this.
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        Engine e(t.session);
        const std::string error =
            error_of(e, "file.bounce_mix", J(R"({"path": ")" + (dir / "mix.wav").string() + R"("})"));
        (void)!write(report[1], error.data(), error.size());
        // _Exit runs no destructors or exit handlers, so the child neither goes on with the
        // remaining tests nor lets its copy of `dir` act on the folder that the parent still has
        // to inspect.
        std::_Exit(0);
    }
    // The parent has to close its own write end: while it is open, the read loop would not see the
    // end of the data and would hang.
    close(report[1]);
    std::string error;
    char buffer[512];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, static_cast<std::size_t>(got));
    close(report[0]);
    int status = 0;
    // Waiting first makes sure the child is done with the folder before it is listed, and the
    // status shows that the child reached its own exit and was not killed by the signal.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_TRUE(dir.entries().empty());
}

TEST(Bounce, TemporaryFileIsNewAndBesideTheTarget) {
    ToneSession t;
    Scratch dir;
    // A user's file named like a fixed temporary name is never touched.
    {
        std::ofstream(dir / "mix.wav.part") << "mine";
    }
    io::BounceRequest r;
    r.target = dir / "mix.wav";
    r.end = 100;
    // Both ways of making the temporary file are tried: without a name until it is finished, and
    // with a name from the start.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named);
        platform::detail::use_named_temporaries(named);
        auto a = io::render_range_to_file(share_session(t.session), r);
        // Two bounces to the same target are open at once, so each needs a temporary file of its
        // own.
        auto b = io::render_range_to_file(share_session(t.session), r);
        // The switch is global, so it is set back before the ASSERT below, which could otherwise
        // leave it on for later tests.
        platform::detail::use_named_temporaries(false);
        ASSERT_TRUE(a.ok() && b.ok());
        if (named) {
            EXPECT_NE(a->temp_path(), b->temp_path());
            // The same folder means the same file system, which a rename needs in order to replace
            // the target in one step.
            EXPECT_EQ(a->temp_path().parent_path(), dir.path());
            EXPECT_TRUE(platform::is_atomic_temporary(a->temp_path().filename().string(), "mix.wav"));
        } else {
            // Nothing shows in the folder before the first bounce ends.
            EXPECT_TRUE(a->temp_path().empty());
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"mix.wav.part"}));
        }
        EXPECT_TRUE(io::bounce(std::move(*a)).ok());
        // The second bounce finishes onto a target that the first has just written and replaces
        // it, which is why one mix.wav is listed afterwards.
        EXPECT_TRUE(io::bounce(std::move(*b)).ok());
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"mix.wav", "mix.wav.part"}));
    }
}

TEST(Bounce, ParameterReadings) {
    ToneSession t(4800);
    Engine e(t.session);
    Scratch dir;
    struct Case {
        std::string extra;
        std::string codec;
    };
    // 32 gives float and 16 and 24 give integers, as a number or, for the first two, as text. 16.5
    // and "16.0" name no known depth and fall back to 24 bits, as does a request without the
    // parameter, for which "x" stands.
    const Case cases[] = {
        {R"("bit_depth": 32)", "pcm_f32le"},  {R"("bit_depth": "32f")", "pcm_f32le"},
        {R"("bit_depth": "32")", "pcm_f32le"}, {R"("bit_depth": 16)", "pcm_s16le"},
        {R"("bit_depth": "16")", "pcm_s16le"}, {R"("bit_depth": 24)", "pcm_s24le"},
        {R"("bit_depth": 16.5)", "pcm_s24le"}, {R"("bit_depth": "16.0")", "pcm_s24le"},
        {R"("x": 0)", "pcm_s24le"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto path = dir / ("b" + std::to_string(n++) + ".wav");
        bounce(e, J(R"({"path": ")" + path.string() + R"(", )" + c.extra + "}"));
        EXPECT_EQ(ffprobe_stream(path, "codec_name"), c.codec) << c.extra;
    }
    // No extension writes WAV; "Main" is the main output even when a bus has that name.
    t.session.busses.push_back(model::Bus{*t.session.allocate_id(), "main",
                                          model::ChannelFormat(model::ChannelFormat::Kind::Stereo)});
    Engine e2(t.session);
    auto reply = bounce(e2, J(R"({"path": ")" + (dir / "plain").string() + R"(", "source": "Main"})"));
    EXPECT_EQ(ffprobe_stream(dir / "plain", "codec_name"), "pcm_s24le");
    // No track is routed to the added bus, so choosing it would give silence at -144 dB; a peak
    // above -7 dB shows that the main output was taken.
    EXPECT_GT(reply["peak_db"].get<double>(), -7.0);
    // An explicit range that is empty bounces the whole session.
    reply = bounce(e2, J(R"({"path": ")" + (dir / "r.wav").string() + R"(", "start": 10, "end": 10})"));
    // The session is 4800 frames long, and 4800 / 48000 is 0.1 s.
    EXPECT_DOUBLE_EQ(reply["seconds"].get<double>(), 0.1);
}

// One bound alone: a start runs to the session's end; an end runs from the
// selection's start, on either side of it. A range that then holds none of
// the 2 s session is refused and nothing is written, for the mix and the stems.
TEST(Bounce, OneBoundAloneRunsToTheSessionsEdgeOrIsRefused) {
    ToneSession t(96000);
    Scratch dir;
    struct Case {
        double selection_start; // seconds; the selection ends 1 s later
        const char* bound;
        double seconds; // of the bounce; 0 when refused
        std::string error;
    };
    const std::string none = "the range from the selection's start at ";
    // With the selection at 0.5 s, an end of 1 s gives 0.5 s. An end of 0.25 s lies before the
    // selection, so the range runs from 0.25 to 0.5 s, and an end of -1 s gives 1.5 s because time
    // before zero counts. A null start is the same as none. A start at the session's end is
    // refused alone, but accepted with a length, since both bounds are then given.
    const Case cases[] = {
        {0.5, R"("start": {"seconds": 1})", 1.0, ""},
        {0.5, R"("start": {"seconds": 2})", 0, "the start 2 s is at or past the session's end at 2 s"},
        {0.5, R"("start": {"seconds": 2}, "length": 4800)", 0.1, ""},
        {0.5, R"("start": null, "end": {"seconds": 1})", 0.5, ""},
        {0.5, R"("end": {"seconds": 0.25})", 0.25, ""},
        {0.5, R"("end": {"seconds": -1})", 1.5, ""},
        {0.5, R"("end": {"seconds": 0.5})", 0,
         none + "0.5 s to the end 0.5 s holds none of the session, which ends at 2 s"},
        {3, R"("end": {"seconds": 5})", 0, none + "3 s to the end 5 s holds none of the session, which ends at 2 s"},
        {0, R"("end": 0)", 0, "the end 0 s is at or before the session's start at 0 s"},
        {0, R"("end": {"seconds": -0.5})", 0, "the end -0.5 s is at or before the session's start at 0 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("selection at {} s, {}", c.selection_start, c.bound));
        const auto at = static_cast<Samples>(c.selection_start * 48000);
        // The selection's end, 1 s later, must not matter: in the fourth case the bounce stops at
        // the given 1 s, not at the selection's 1.5 s.
        t.session.edit.selection = model::Range{at, at + 48000};
        Engine e(t.session);
        const std::string mix = (dir / "mix.wav").string();
        // Doubled braces are fmt's way of writing one brace, so each case's bound is placed inside
        // a plain JSON object.
        auto r = e.execute("file.bounce_mix", J(fmt::format(R"({{"path": "{}", {}}})", mix, c.bound)));
        auto stems =
            e.execute("file.bounce_stems", J(fmt::format(R"({{"dir": "{}", {}}})", dir.path().string(), c.bound)));
        if (c.seconds == 0) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().display(), "bad parameters for `file.bounce_mix`: " + c.error);
            ASSERT_FALSE(stems.ok());
            EXPECT_EQ(stems.error().display(), "bad parameters for `file.bounce_stems`: " + c.error);
            EXPECT_TRUE(dir.entries().empty());
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_DOUBLE_EQ((*r)["seconds"].get<double>(), c.seconds);
        ASSERT_TRUE(stems.ok()) << stems.error().display();
        // For a WAV file duration_ts counts sample frames, so 0.25 s must read 12000. The value is
        // rounded because the seconds are a double.
        EXPECT_EQ(ffprobe_stream(dir / "Tones - Tone.wav", "duration_ts"),
                  std::to_string(std::lround(c.seconds * 48000)));
        // The files are removed so that the next refused case can require an empty folder.
        std::filesystem::remove(dir / "mix.wav");
        std::filesystem::remove(dir / "Tones - Tone.wav");
    }
}

TEST(Bounce, StemsOneFilePerPlayingTrackWithTheMixLength) {
    ToneSession t(4800);
    const model::ChannelFormat stereo(model::ChannelFormat::Kind::Stereo);
    const Id vox = *t.session.add_track(model::TrackKind::Audio, stereo, "Vox/Lead");
    // 9600 + 2400 is 12000 frames, and the shorter tone's stem must be padded to that length as
    // well.
    t.place(vox, t.source, 9600, 2400); // ends later than the tone: the mix is 12000 frames
    const Id muted = *t.session.add_track(model::TrackKind::Audio, stereo, "Muted");
    t.session.find_track(muted)->mixer.mute = true;
    // The muted track is soloed too: it gets no stem, and its solo must not silence the two tracks
    // that do.
    t.session.find_track(muted)->mixer.solo = true;
    const Id off = *t.session.add_track(model::TrackKind::Audio, stereo, "Off");
    t.session.find_track(off)->inactive = true;
    (void)*t.session.add_track(model::TrackKind::Aux, stereo, "Verb");
    Engine e(t.session);
    Scratch dir;
    // The unsupported "ogg" is not refused here, unlike in file.bounce_mix: stems are written as
    // WAV. Dither is off so that silence decodes to exact zeros.
    auto r = e.execute("file.bounce_stems", J(R"({"dir": ")" + (dir / "stems").string() +
                                              R"(", "format": "ogg", "dither": false})"));
    ASSERT_TRUE(r.ok()) << r.error().display();
    // A stem is named after the session and the track, and the slash in "Vox/Lead" becomes an
    // underscore so that it does not name a subfolder.
    const std::vector<std::string> want = {(dir / "stems" / "Tones - Tone.wav").string(),
                                           (dir / "stems" / "Tones - Vox_Lead.wav").string()};
    EXPECT_EQ((*r)["files"].get<std::vector<std::string>>(), want);
    for (const auto& f : want)
        EXPECT_EQ(ffmpeg_s32(f).size(), 2u * 12000) << f;
    // Each stem holds its track alone: the tone's is silent where only Vox
    // plays, and Vox's, made after it in the same buffers, where only the tone does.
    const auto tone = ffmpeg_s32(want[0]);
    const auto vox_stem = ffmpeg_s32(want[1]);
    // The index is twice the frame number because the data is stereo. Frame 11000 lies in Vox's
    // range, 9600 to 12000, and frame 1000 in the tone's, 0 to 4800.
    EXPECT_EQ(tone[2 * 11000], 0);
    EXPECT_NE(vox_stem[2 * 11000], 0);
    EXPECT_NE(tone[2 * 1000], 0);
    EXPECT_EQ(vox_stem[2 * 1000], 0);
    EXPECT_EQ(e.session->find_track(muted)->mixer.solo, true); // the session is not changed

    // No stem tracks: an empty list, the folder still made.
    Engine bare(Session{});
    (void)bare.session_mut().add_track(model::TrackKind::Aux, stereo, "Aux");
    auto none = bare.execute("file.bounce_stems", J(R"({"dir": ")" + (dir / "none").string() + R"("})"));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE((*none)["files"].empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "none"));
}

TEST(Bounce, FoldDownTurnsASurroundMainIntoStereo) {
    using Kind = model::ChannelFormat::Kind;
    ToneSession t(4800, 0.25f, 997.0, Kind::Surround51);
    t.session.outputs = {model::OutputPath{"Out 1-6", 0, model::ChannelFormat(Kind::Surround51)}};
    Engine e(t.session);
    Scratch dir;
    struct Case {
        std::string fold;
        std::string channels;
        std::string layout;
    };
    // "stereo" is accepted in any case and with spaces around it. "none", empty text and a value
    // that is not text keep all six channels, while " None " with a capital is refused, as the
    // refusals test shows.
    const Case cases[] = {
        {R"("STEREO")", "2", "stereo"}, {R"(" stereo ")", "2", "stereo"}, {"true", "6", "5.1"},
        {R"("none")", "6", "5.1"},      {R"("")", "6", "5.1"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto path = dir / ("f" + std::to_string(n++) + ".wav");
        bounce(e, J(R"({"path": ")" + path.string() + R"(", "fold_down": )" + c.fold + "}"));
        EXPECT_EQ(ffprobe_stream(path, "channels"), c.channels) << c.fold;
        EXPECT_EQ(ffprobe_stream(path, "channel_layout"), c.layout) << c.fold;
    }
    // The folded pair carries the front channels and, at -3 dB, the centre and surrounds.
    const auto folded = ffmpeg_f32(dir / "f0.wav");
    const auto& src = *t.session.audio.at(t.source);
    const std::size_t i = 1234;
    // The left sample of frame i is at 2 * i. It sums channels 0, 2 and 4, the last two scaled by
    // 0.7071, which is -3 dB; channel 3 is not part of the sum.
    EXPECT_NEAR(folded[2 * i], src.channels[0][i] + 0.70710677f * (src.channels[2][i] + src.channels[4][i]), 1e-5);
}

TEST(ExportClips, OneWavPerClipUnderItsSafeName) {
    ToneSession t(4800);
    const Id second = t.place(t.track, t.source, 10000, 2400);
    // This name would lead out of the folder if used as it is. The leading dots are dropped and
    // the slash becomes an underscore, which gives "_a"; the empty name of the second clip becomes
    // "untitled".
    t.session.find_track(t.track)->active()->clips[0].name = "../a";
    t.session.find_track(t.track)->active()->clips[1].name = "";
    Engine e(t.session);
    Scratch dir;
    const std::string params = R"({"dir": ")" + (dir / "out").string() + R"(", "clips": [)" +
                               std::to_string(t.clip) + ", " + std::to_string(second) +
                               R"(], "format": "flac"})";
    auto r = e.execute("file.export_clips", J(params));
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ((*r)["written"], 2);
    EXPECT_EQ((*r)["dir"], (dir / "out").string());
    // The same export runs again into the filled folder: the first files are kept, and the new
    // ones get "-2" added to their names.
    ASSERT_TRUE(e.execute("file.export_clips", J(params)).ok());
    std::vector<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(dir / "out"))
        names.push_back(f.path().filename().string());
    // A directory is listed in no fixed order. After sorting, "_a-2.wav" comes before "_a.wav"
    // because '-' has a lower code than '.'.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"_a-2.wav", "_a.wav", "untitled-2.wav", "untitled.wav"}));
    // The requested "flac" makes no difference: clips are written as 24-bit WAV.
    EXPECT_EQ(ffprobe_stream(dir / "out" / "_a.wav", "codec_name"), "pcm_s24le");
    EXPECT_EQ(ffmpeg_s32(dir / "out" / "untitled.wav").size(), 2u * 2400);
    EXPECT_EQ(error_of(e, "file.export_clips", J(R"({"dir": 1})")),
              "bad parameters for `file.export_clips`: `dir` must be text");
    // A clip the session does not hold is refused before the folder is made.
    EXPECT_EQ(
        error_of(e, "file.export_clips", J(R"({"dir": ")" + (dir / "none").string() + R"(", "clip": 9999})")),
        "bad parameters for `file.export_clips`: unknown clip 9999");
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST(RenderNames, SafeFileNames) {
    // Outer spaces and leading dots are removed, slashes, colons and control characters become
    // underscores, and a name with nothing left becomes "untitled". The long name of 151
    // characters is cut to 100, while letters outside ASCII pass unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"  ..a/b  ", "a_b"}, {"...", "untitled"},   {"", "untitled"},          {"/:", "__"},
        {"Grüße 1", "Grüße 1"}, {"a\tb", "a_b"},       {"x" + std::string(150, 'y'), "x" + std::string(99, 'y')},
        {"日本語.wav", "日本語.wav"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(render::safe_file_name(in), out) << in;
}

TEST(RenderNames, LengthLimitText) {
    Session s;
    // A negative limit means that there is none, and a length equal to the limit is still
    // accepted.
    EXPECT_TRUE(render::check_render_length(s, "x", "n", "export", 10, -1).ok());
    EXPECT_TRUE(render::check_render_length(s, "x", "n", "export", 10, 10).ok());
    // One frame over is refused. The message gives the limit in seconds at the session's rate:
    // 96000 / 48000 is 2 s.
    auto r = render::check_render_length(s, "offline.process", "Kick", "process", 96001, 96000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "bad parameters for `offline.process`: `Kick` is too long to process (at most 2 s)");
}

} // namespace
} // namespace velmora::engine::testing
