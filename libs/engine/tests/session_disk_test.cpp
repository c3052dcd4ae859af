// Sessions on disk: saving with media and backups, opening with media,
// new sources, the demo session and file-safe names.

#include "fixtures.h"

#include <velmora/audio_io/decode.h>
#include <velmora/audio_io/write.h>
#include <velmora/engine/demo.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/render_limits.h>
#include <velmora/engine/session_io.h>
#include <velmora/model/input_file.h>
#include <velmora/model/session_file.h>
#include <velmora/model/text.h>
#include <velmora/platform/files/atomic_file.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;

// A file that cannot be opened gives an empty string, not an error, so comparing the result with
// expected text also fails when the file is missing. Binary mode keeps the bytes as they are on
// disk.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes the parent folders, then replaces the contents of an existing file. The stream is a
// temporary that closes at the end of its statement, so the bytes are in the file before a caller
// goes on to resize or open it.
void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A sawtooth that depends only on its arguments, so two calls give equal audio and two saves of it
// can give identical files. Channel c steps c + 1 times as fast, which makes swapped or merged
// channels show: with step 0.01, frame 10 is -0.4 in channel 0 and -0.3 in channel 1. The values
// run from -0.5 to 0.46.
std::vector<std::vector<float>> tone(std::size_t channels, std::size_t frames, float step) {
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            out[c][i] = static_cast<float>(((i * (c + 1)) % 97) * step - 0.5);
    return out;
}

// Encodes as 32-bit float and returns a string, the form that put() takes. The check is an EXPECT
// because gtest's ASSERT macros return without a value and so cannot stand in a function that
// returns one.
std::string wav_bytes(const std::vector<std::vector<float>>& channels, std::uint32_t rate) {
    audio_io::WriteSpec spec;
    spec.encoding = audio_io::PcmEncoding::Float32;
    auto image = audio_io::write(channels, rate, spec);
    EXPECT_TRUE(image.ok());
    return std::string(image->begin(), image->end());
}

// With the error code overload a folder that does not exist gives an empty list instead of an
// exception, so leftovers can be looked for before a save has made the folder. Directory order is
// unspecified, hence the sort. It goes by bytes, which puts "song backup 10.vmra" before "song
// backup 3.vmra".
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Gives each test a folder of its own, made before the test and removed after it. The tests build
// their paths from dir and compare them as text with the paths in messages.
class SessionDisk : public ::testing::Test {
protected:
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders. A folder left under the same name by an earlier run is cleared first, since
    // files already present change which names a save picks and how many files it writes.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("velmora-disk-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The system's temporary folder can itself be reached through a symlink. Resolving it
        // gives one spelling for messages and for the write root check. canonical() needs an
        // existing path, so the folder is created first.
        dir = fs::canonical(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A session with one mono and one stereo source in memory, each on its own track.
    static Session small_session() {
        // Kick is added first, so sources[0] is the mono source and sources[1] the stereo one; the
        // tests index them that way. Both are new audio, which is why a first save into an empty
        // folder reports 2 files written.
        Session s = Session::named("Untitled", 48000);
        for (auto [name, channels] : {std::pair{"Kick", 1}, std::pair{"Pad", 2}}) {
            auto source = io::add_source_audio(s, name, tone(channels, 4800, 0.01f), 48000, std::nullopt,
                                               model::FileFormat::Wav);
            EXPECT_TRUE(source.ok());
            auto track = s.add_track(model::TrackKind::Audio,
                                     model::ChannelFormat::from_channel_count(channels), name);
            model::Clip clip;
            clip.id = *s.allocate_id();
            clip.name = name;
            // The clip plays the whole source: 4800 frames from offset 0, a tenth of a second at
            // 48000 Hz.
            clip.length = 4800;
            clip.content = model::AudioContent{*source, 0};
            s.find_track(*track)->playlists[0].clips.push_back(clip);
        }
        return s;
    }

    fs::path dir;
};

// Spaces and dots are stripped from the ends, while separators and control characters inside
// become underscores: "  ..a/b  " loses its spaces and dots and gives "a_b". A name with nothing
// left becomes "untitled", but "/:" keeps its two underscores. Accented letters pass unchanged,
// and 150 letters are cut to 100.
TEST(SafeFileName, Cases) {
    const std::pair<std::string, std::string> cases[] = {
        {"  ..a/b  ", "a_b"},
        {"...", "untitled"},
        {"/:", "__"},
        {"", "untitled"},
        {"Kick 01-take_2.v", "Kick 01-take_2.v"},
        {"Café Ünïcode ñ", "Café Ünïcode ñ"},
        {"tab\there", "tab_here"},
        {std::string(150, 'x'), std::string(100, 'x')},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(render::safe_file_name(in), out) << in;
}

TEST(RenderLength, LimitAndNegativeLimit) {
    Session s;
    // A limit of -1 means no limit, so even 1 << 30 frames pass. A limit of zero or more is
    // inclusive: 480000 frames pass a limit of 480000 and 480001 do not. The refusal gives the
    // limit in seconds, 480000 / 48000 = 10.
    EXPECT_TRUE(render::check_render_length(s, "track.commit", "Bass", "render", 1 << 30, -1).ok());
    EXPECT_TRUE(render::check_render_length(s, "track.commit", "Bass", "render", 480000, 480000).ok());
    auto refused = render::check_render_length(s, "track.commit", "Bass", "render", 480001, 480000);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(),
              "bad parameters for `track.commit`: `Bass` is too long to render (at most 10 s)");
    EXPECT_EQ(render::frame_limit(2), 268435456);
}

TEST(Demo, BuildsTheWholeSessionIdenticallyEachTime) {
    const Session a = demo::build_session();
    const Session b = demo::build_session();
    EXPECT_EQ(a.to_json(), b.to_json());
    ASSERT_EQ(a.audio.size(), 5u);
    // The samples are compared as well as the JSON text. Looking them up by id in the second
    // session also requires both builds to hand out the same ids.
    for (const auto& [id, audio] : a.audio)
        EXPECT_EQ(audio->load(), b.audio.at(id)->load()) << id;

    std::vector<std::string> names;
    for (const auto& t : a.tracks)
        names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Kick", "Snare", "Hats", "Bass", "Pad", "Keys", "Lead", "Verb",
                                               "Master"}));
    EXPECT_EQ(a.name, "Midnight Groove");
    EXPECT_EQ(a.sources.size(), 5u);
    for (const auto& source : a.sources) {
        // A bar is 110768 frames, four beats of 27692, close to the 27692.3 that 104 bpm gives at
        // 48000 Hz. The source holds 24 bars, 2658432 frames, and 96000 frames more.
        EXPECT_EQ(source.frames, 2754432u);
        EXPECT_EQ(source.sample_rate, 48000u);
        EXPECT_TRUE(source.unsaved);
    }
    EXPECT_EQ(a.busses.size(), 1u);
    EXPECT_EQ(a.markers.size(), 4u);
    EXPECT_EQ(a.tempo.tempos.front().bpm, 104.0);
    // One count for each track, in the order of the names above: Kick, Snare and Bass have three
    // clips, Hats, Pad, Keys and Lead one, Verb and Master none. Adding or moving a track shifts
    // this list and the fixed track indexes used below.
    const std::size_t clips[] = {3, 3, 1, 3, 1, 1, 1, 0, 0};
    for (std::size_t i = 0; i < a.tracks.size(); ++i)
        EXPECT_EQ(a.tracks[i].playlists[0].clips.size(), clips[i]) << a.tracks[i].name;
    EXPECT_EQ(a.tracks[5].playlists[0].clips[0].content.index(), 1u); // MIDI
    EXPECT_EQ(std::get<model::MidiContent>(a.tracks[5].playlists[0].clips[0].content).sequence.notes.size(),
              180u);
    EXPECT_EQ(std::get<model::MidiContent>(a.tracks[6].playlists[0].clips[0].content).sequence.notes.size(),
              20u);
    // Every audio track's last clip ends 72000 samples before the end of its source with an S-curve fade.
    for (std::size_t i = 0; i < 5; ++i) {
        const model::Clip& last = a.tracks[i].playlists[0].clips.back();
        const auto& content = std::get<model::AudioContent>(last.content);
        // 2754432 - 72000 = 2682432, which is 24 bars of 110768 plus 24000 frames. The fade out is
        // 24000 long, so it starts in the source exactly where bar 24 ends.
        EXPECT_EQ(content.offset + last.length, 2754432 - 72000) << a.tracks[i].name;
        EXPECT_EQ(last.fade_out, (model::Fade{24000, model::FadeShape::SCurve, 0.0f}));
    }

    const auto kick = a.audio.at(a.sources[0].id)->load_channel(0);
    const auto snare = a.audio.at(a.sources[1].id)->load_channel(0);
    const auto hats = a.audio.at(a.sources[2].id)->load_channel(0);
    // True when each sample in the half-open range from..to equals zero. The ranges are in source
    // frames, so a bar's start is its index, counted from 0, times 110768.
    auto silent = [](std::span<const float> x, std::size_t from, std::size_t to) {
        return std::all_of(x.begin() + static_cast<std::ptrdiff_t>(from),
                           x.begin() + static_cast<std::ptrdiff_t>(to), [](float v) { return v == 0.0f; });
    };
    // The first four bars, frames 0 to 443071, hold neither kick nor snare, while the hats sound
    // within their first 100 frames.
    EXPECT_TRUE(silent(kick, 0, 4 * 110768));
    EXPECT_TRUE(silent(snare, 0, 4 * 110768));
    EXPECT_FALSE(silent(hats, 0, 100));
    // The two extra snare hits sound at the end of bars with index 7, not 3.
    EXPECT_FALSE(silent(snare, 7 * 110768 + 96922, 7 * 110768 + 96922 + 100));
    EXPECT_TRUE(silent(snare, 3 * 110768 + 96922, 3 * 110768 + 96922 + 100));
}

// The demo holds its parts as runs of sound, each repeated run held once: read
// whole, and in pieces that start and end anywhere (inside a run, in the
// silence between, across many runs), every channel still holds the samples
// it was first made with, bit for bit.
TEST(Demo, ItsSourcesReadAsTheSamplesTheyWereMadeWith) {
    const Session a = demo::build_session();
    // FNV-1a over each sample's 32 bits, channel by channel.
    const std::pair<const char*, std::vector<std::uint64_t>> made[] = {
        {"Kick", {0xb4fe455635f546d5u}},
        {"Snare", {0xb9831f86d2af6e23u}},
        {"Hats", {0xce2549b291b79af1u}},
        {"Bass", {0x5cb95c76608a0668u}},
        {"Pad", {0x688d47a324751b8du, 0xdf49f719148abe2du}},
    };
    // Each sample's 32 bits go into the hash in one step, so the result differs from FNV-1a run
    // over single bytes. Because the bit pattern is hashed, 0.0 and -0.0 count as different, and
    // so does a change in the order of the samples.
    auto hash = [](const std::vector<float>& x) {
        std::uint64_t h = 0xcbf29ce484222325u;
        for (float v : x)
            h = (h ^ std::bit_cast<std::uint32_t>(v)) * 0x100000001b3u;
        return h;
    };
    ASSERT_EQ(a.sources.size(), std::size(made));
    // The seed is fixed and the C++ standard defines the numbers mt19937 gives, so each run reads
    // the same pieces. Taking remainders instead of using a distribution keeps that true across
    // standard libraries, whose distributions may differ.
    std::mt19937 pick(7);
    for (std::size_t i = 0; i < a.sources.size(); ++i) {
        const auto& [name, hashes] = made[i];
        EXPECT_EQ(a.sources[i].name, name);
        const model::SourceAudio& audio = *a.audio.at(a.sources[i].id);
        ASSERT_EQ(audio.channel_count(), hashes.size()) << name;
        const auto whole = audio.load();
        for (std::size_t c = 0; c < hashes.size(); ++c)
            EXPECT_EQ(hash(whole[c]), hashes[c]) << name << " channel " << c;
        // Pieces of up to two bars, past the end as well.
        const std::size_t frames = audio.frames();
        std::vector<std::vector<float>> piece(hashes.size());
        std::vector<float*> dst(hashes.size());
        for (int k = 0; k < 200; ++k) {
            // The start can lie up to 999 frames past the end, so some reads hold no source frames
            // at all. Each tenth piece is a single frame; the others run from 0 to 221535 frames,
            // just under two bars of 110768.
            const std::size_t from = pick() % (frames + 1000);
            const std::size_t n = k % 10 == 0 ? 1 : pick() % 221536;
            for (std::size_t c = 0; c < piece.size(); ++c) {
                // Filling with 1.0 first makes a frame that read() leaves untouched show up, as
                // the part past the end has to come back as zeros. assign() may move the buffer
                // when it grows, so its pointer is taken again in each round.
                piece[c].assign(n, 1.0f);
                dst[c] = piece[c].data();
            }
            ASSERT_TRUE(audio.read(from, n, dst.data()));
            for (std::size_t c = 0; c < piece.size(); ++c) {
                std::vector<float> want(n, 0.0f);
                // The test on from keeps the unsigned frames - from from wrapping around. A piece
                // of 100 frames that starts 32 before the end takes 32 samples from the whole
                // reading and keeps 68 zeros.
                if (from < frames)
                    std::copy_n(whole[c].begin() + static_cast<std::ptrdiff_t>(from),
                                std::min(n, frames - from), want.begin());
                // Comparing bytes is stricter than comparing floats: 0.0 against -0.0 fails here,
                // though the two are equal as numbers.
                ASSERT_EQ(std::memcmp(piece[c].data(), want.data(), n * sizeof(float)), 0)
                    << name << " channel " << c << ", " << n << " frames from " << from;
            }
        }
    }
}

TEST_F(SessionDisk, DemoSavesWithItsAudioAndReopensToAByteIdenticalSave) {
    // The engine gets a copy, since saving renames the session and changes its source paths, while
    // the shared demo is still needed below to compare the reopened audio with.
    Engine engine{Session(demo::shared_session())};
    const fs::path target = dir / "proj" / "song.vmra";
    auto written = engine.save(target);
    ASSERT_TRUE(written.ok()) << written.error().display();
    // save() returns the number of audio files it wrote, here one for each of the five sources, in
    // folders that it had to create.
    EXPECT_EQ(*written, 5u);
    EXPECT_EQ(names_in(dir / "proj" / "Audio Files"),
              (std::vector<std::string>{"Bass.wav", "Hats.wav", "Kick.wav", "Pad.wav", "Snare.wav"}));
    const std::string kick = slurp(dir / "proj" / "Audio Files" / "Kick.wav");
    auto info = audio_io::probe(std::span(reinterpret_cast<const std::uint8_t*>(kick.data()), kick.size()));
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->sample_format, audio_io::SampleFormat::Float32);
    EXPECT_EQ(info->frames, 2754432u);
    // The session takes its name from the file it is saved to, and the new name is already in the
    // text written by that same save.
    EXPECT_EQ(engine.session->name, "song");
    EXPECT_EQ(engine.session->sources[0].path, "Audio Files/Kick.wav");
    EXPECT_FALSE(engine.session->sources[0].unsaved);
    EXPECT_FALSE(engine.dirty);
    const std::string first = slurp(target);
    EXPECT_NE(first.find("\"name\": \"song\""), std::string::npos);

    Engine reopened(Session{});
    auto missing = reopened.open(target);
    ASSERT_TRUE(missing.ok()) << missing.error().display();
    EXPECT_TRUE(missing->empty());
    EXPECT_EQ(reopened.session->audio.size(), 5u);
    // Read back from the saved file, a block at a time.
    EXPECT_NE(reopened.session->audio.begin()->second->blocks, nullptr);
    EXPECT_EQ(reopened.session->audio.begin()->second->load(),
              demo::shared_session().audio.begin()->second->load());
    // Saving again in place writes no audio, because the sources already lie in this session's
    // media folder. The text must come out byte for byte the same, and that is also why no backup
    // is made.
    auto again = reopened.save(target);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(slurp(target), first);
    EXPECT_FALSE(fs::exists(dir / "proj" / "Backups")); // unchanged text, no backup

    // Saving elsewhere copies the audio there.
    auto elsewhere = reopened.save(dir / "other" / "mix");
    ASSERT_TRUE(elsewhere.ok());
    EXPECT_EQ(*elsewhere, 5u);
    EXPECT_TRUE(fs::exists(dir / "other" / "mix.vmra"));
    EXPECT_EQ(slurp(dir / "other" / "Audio Files" / "Kick.wav"), kick);
    EXPECT_EQ(reopened.session->name, "mix");
}

TEST_F(SessionDisk, InPlaceSavesKeepTheTenNewestBackups) {
    Engine engine(small_session());
    const fs::path target = dir / "song.vmra";
    ASSERT_TRUE(engine.save(target).ok());
    // The first save found no file to back up, so edit 1 makes backup 1. Each edit changes the
    // comments, because a save with unchanged text makes no backup. The backup holds the text that
    // was on disk before the save, and it is checked in the same round because the oldest ones are
    // gone by the end.
    for (int i = 1; i <= 12; ++i) {
        engine.begin_change().comments = "edit " + std::to_string(i);
        const std::string before = slurp(target);
        auto saved = engine.save(target);
        ASSERT_TRUE(saved.ok());
        EXPECT_EQ(*saved, 0u);
        EXPECT_EQ(slurp(dir / "Backups" / ("song backup " + std::to_string(i) + ".vmra")), before);
    }
    // After backup 12 the numbers 3 to 12 are left. The list is sorted as text to match
    // names_in(), which puts 10, 11 and 12 before 3.
    std::vector<std::string> expected;
    for (int n = 3; n <= 12; ++n)
        expected.push_back("song backup " + std::to_string(n) + ".vmra");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir / "Backups"), expected);

    // Odd names: "x" does not count, "+20" counts as 20.
    put(dir / "Backups" / "song backup x.vmra", "x");
    put(dir / "Backups" / "song backup +20.vmra", "20");
    engine.begin_change().comments = "once more";
    // The next number is one above the highest found, 20 + 1 = 21. What is kept goes by number and
    // not by how many files there are: the ten numbers up to 21 start at 12, so 11 goes and 12
    // stays. A count of files would have kept 11 as the fourth newest. A name without a number is
    // left alone.
    ASSERT_TRUE(engine.save(target).ok());
    EXPECT_TRUE(fs::exists(dir / "Backups" / "song backup 21.vmra"));
    EXPECT_TRUE(fs::exists(dir / "Backups" / "song backup x.vmra"));
    EXPECT_FALSE(fs::exists(dir / "Backups" / "song backup 11.vmra"));
    EXPECT_TRUE(fs::exists(dir / "Backups" / "song backup 12.vmra"));
}

TEST_F(SessionDisk, AudioFileNamesAreNeverOverwrittenAndIdenticalFilesAreReused) {
    Session s = small_session();
    // A different file already holds the first name.
    put(dir / "Audio Files" / "Kick.wav", "not this audio");
    Engine engine(std::move(s));
    auto written = engine.save(dir / "song.vmra");
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, 2u);
    EXPECT_EQ(slurp(dir / "Audio Files" / "Kick.wav"), "not this audio");
    // The name that was taken is stepped past with a suffix, and the source's path records the
    // name really used, so the session still finds its audio.
    EXPECT_EQ(engine.session->sources[0].path, "Audio Files/Kick_01.wav");
    // Two sources that share one audio object give one file.
    Session shared = *engine.session;
    model::Source twin = shared.sources[0];
    twin.id = *shared.allocate_id();
    twin.name = "Twin";
    twin.unsaved = true;
    shared.sources.push_back(twin);
    // The twin has its own id but points to the same audio object as the first source, so the save
    // must see that both need only one file: three sources, two files written.
    shared.audio[twin.id] = shared.audio.at(shared.sources[0].id);
    auto outcome = io::write_session(shared, dir / "b" / "copy.vmra");
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->audio_files_written, 2u);
    EXPECT_EQ(outcome->session.sources[2].path, outcome->session.sources[0].path);
    // A retried save into a folder that already holds identical files writes none.
    auto retried = io::write_session(shared, dir / "b" / "copy.vmra");
    ASSERT_TRUE(retried.ok());
    EXPECT_EQ(retried->audio_files_written, 0u);
    EXPECT_EQ(names_in(dir / "b" / "Audio Files"), (std::vector<std::string>{"Kick.wav", "Pad.wav"}));
}

// A relative media path belongs to the session's folder: saving an opened
// session to a bare name in another current folder must not take that
// folder's unrelated "Audio Files" for the session's own.
TEST_F(SessionDisk, RelativeMediaPathsResolveAgainstTheSessionFolderNotTheCurrentFolder) {
    Engine engine(small_session());
    ASSERT_TRUE(engine.save(dir / "a" / "song.vmra").ok());
    const std::string kick = slurp(dir / "a" / "Audio Files" / "Kick.wav");
    put(dir / "b" / "Audio Files" / "Kick.wav", "unrelated");
    Engine opened(Session{});
    ASSERT_TRUE(opened.open(dir / "a" / "song.vmra").ok());
    // The current folder belongs to the whole process. It is put back before the first ASSERT
    // after the save, because a failing ASSERT returns at once and would leave later tests in a
    // folder that TearDown() removes.
    const fs::path previous = fs::current_path();
    fs::current_path(dir / "b");
    auto saved = opened.save("copy.vmra");
    fs::current_path(previous);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    // Both media are copied from the folder the session was opened from. The unrelated Kick.wav in
    // the new folder keeps its bytes and its name, so the copy becomes Kick_01.wav.
    EXPECT_EQ(*saved, 2u);
    EXPECT_EQ(opened.session->sources[0].path, "Audio Files/Kick_01.wav");
    EXPECT_EQ(slurp(dir / "b" / "Audio Files" / "Kick_01.wav"), kick);
    EXPECT_EQ(slurp(dir / "b" / "Audio Files" / "Kick.wav"), "unrelated");
}

// Each medium that cannot be restored is reported with its path and why; the
// session opens without it, and a file too large to load is refused from its
// header, before anything is decoded.
TEST_F(SessionDisk, MissingMediaAreReportedWithTheirReasonAndTheSessionStillOpens) {
    // 8-bit mono at 1000 Hz: 32 MiB of it would be 1.6 billion samples at 48 kHz.
    const auto sparse_wav = [](const fs::path& p) {
        std::string header = "RIFF\xff\xff\xff\x01WAVEfmt ";
        const unsigned char fmt[] = {16, 0, 0, 0, 1, 0, 1, 0, 0xe8, 3, 0, 0, 0xe8, 3, 0, 0, 1, 0, 8, 0};
        header.append(reinterpret_cast<const char*>(fmt), sizeof fmt);
        header += "data\xd4\xff\xff\x01";
        put(p, header);
        // Growing the file this way adds zeros that take up next to no disk space on file systems
        // with sparse files, yet the size matches what the header announces.
        fs::resize_file(p, std::uint64_t{32} << 20);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage; // applied to the Kick medium
        std::string reason;                          // after "{path}: "
    };
    const Case cases[] = {
        {"removed", [](const fs::path& p) { fs::remove(p); }, "No such file or directory"},
        {"a FIFO",
         [](const fs::path& p) {
             // The saved file has to go first, as mkfifo() fails on a name that exists. A plain
             // open of a FIFO for reading waits until something opens it for writing, so a loader
             // that did not look at the file type first would hang here.
             fs::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         },
         "not a regular file"},
        {"a folder",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         "not a regular file"},
        {"not audio", [](const fs::path& p) { put(p, "RIFF garbage"); }, "malformed audio: "},
        {"too large to load", sparse_wav, "too large to load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty media folder. Were the damaged Kick.wav of the case
        // before still there, the save would treat it as a different file and write Kick_01.wav,
        // and the damage would then hit a file the session does not use.
        fs::remove_all(dir / "Audio Files");
        Engine engine(small_session());
        ASSERT_TRUE(engine.save(dir / "song.vmra").ok());
        const fs::path kick = dir / "Audio Files" / "Kick.wav";
        c.damage(kick);
        Engine opened(Session{});
        auto missing = opened.open(dir / "song.vmra");
        ASSERT_TRUE(missing.ok()) << missing.error().display();
        ASSERT_EQ(missing->size(), 1u);
        // rfind() with position 0 can match only at the start, so comparing its result with 0 asks
        // whether the text begins with the expected part. The rest of the message is left open.
        // The same form is used for the other message prefixes in these tests.
        EXPECT_EQ(missing->front().rfind(kick.string() + ": " + c.reason, 0), 0u) << missing->front();
        EXPECT_EQ(opened.notices.front(), "missing media: " + missing->front());
        // Only the Pad audio is loaded, but both sources stay in the session, so the Kick clip
        // still has a source to refer to and a later save can keep its path.
        EXPECT_EQ(opened.session->audio.size(), 1u);
        EXPECT_EQ(opened.session->sources.size(), 2u);
        // Saving in place keeps the missing source pointing where it did.
        ASSERT_TRUE(opened.save(dir / "song.vmra").ok());
        EXPECT_EQ(opened.session->sources[0].path, "Audio Files/Kick.wav");
    }
}

// A medium that ends early still opens with what it holds, and the session
// names it, with how it ends, among its notices (shown as warnings too).
TEST_F(SessionDisk, MediaCutShortAreNoticedByName) {
    if (std::system("command -v sox >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox and ffmpeg make the media";
    const fs::path kick = dir / "Audio Files" / "Kick.wav";
    // The medium re-encoded by a tool (the name keeps its extension: the bytes
    // decide), then `cut` bytes taken off its end.
    const auto encoded = [&](std::string tool_args, std::string ext, std::uint64_t cut) {
        // Captures by value, because the returned function runs long after encoded() has returned
        // and its arguments are gone.
        return [=](const fs::path& p) {
            const fs::path out = p.parent_path() / ("kick." + ext);
            std::string cmd = tool_args;
            // The placeholders are 4 and 5 characters long, as the replace calls need. The quotes
            // are there because the path contains "Audio Files", with a space that the shell would
            // split on.
            cmd.replace(cmd.find("{in}"), 4, "'" + p.string() + "'");
            cmd.replace(cmd.find("{out}"), 5, "'" + out.string() + "'");
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            // The tool picks its output format from the extension, so it writes beside the medium,
            // and the result then replaces Kick.wav. That keeps the path stored in the session and
            // leaves no extra file in the folder.
            fs::rename(out, p);
            fs::resize_file(p, fs::file_size(p) - cut);
        };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage; // applied to the Kick medium (4800 frames)
        std::string detail;                          // the start of what follows "{path}: "
    };
    // Kick is mono with 4800 frames of 4 bytes, 19200 in all, so taking 9600 bytes off leaves 2400
    // frames. The FLAC has 4800 = 4096 + 704 frames, and a damaged second block leaves 4096. The
    // last case is an intact file that is merely shorter, so only the length stored in the session
    // gives it away.
    const Case cases[] = {
        {"WAV cut in half (read where it lies)",
         [&](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 9600); },
         "the WAV data chunk declares 19200 bytes but the file ends after 9600"},
        // (The last of two frames cut; the first holds 4096 samples.)
        {"FLAC cut in its last frame", encoded("sox {in} -b 16 {out}", "flac", 100),
         "the FLAC stream declares 4800 frames but ends after 4096"},
        {"MP3 cut", encoded("ffmpeg -v error -y -i {in} -c:a libmp3lame {out}", "mp3", 400),
         "the mp3 stream declares "},
        {"shorter than the session knew it",
         [&](const fs::path& p) { put(p, wav_bytes(tone(1, 2400, 0.01f), 48000)); },
         "the file ends after 2400 frames where the session expects 4800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "Audio Files");
        Engine engine(small_session());
        ASSERT_TRUE(engine.save(dir / "song.vmra").ok());
        c.damage(kick);
        Engine opened(Session{});
        auto missing = opened.open(dir / "song.vmra");
        ASSERT_TRUE(missing.ok()) << missing.error().display();
        // A shortened medium does not count as missing: the list stays empty, both sources have
        // audio, and the one notice is the only sign.
        EXPECT_EQ(missing->size(), 0u);
        ASSERT_EQ(opened.notices.size(), 1u);
        const std::string lead = "media cut short: " + kick.string() + ": ";
        EXPECT_EQ(opened.notices.front().rfind(lead + c.detail, 0), 0u) << opened.notices.front();
        ASSERT_EQ(opened.session->audio.size(), 2u);
        const auto& kick_audio = opened.session->audio.at(opened.session->sources[0].id);
        EXPECT_LT(kick_audio->frames(), 4800u);
    }
}

TEST_F(SessionDisk, DamagedSessionFilesLeaveTheEngineAndTheDiskAsTheyWereAndAreNamed) {
    const fs::path bad = dir / "bad\x1b.vmra";
    // The file name holds a real escape byte, while messages show it as the four visible
    // characters \x1b, so a name cannot send control codes to a terminal.
    const std::string shown = (dir / "bad\\x1b.vmra").string();
    struct Case {
        std::string bytes;
        std::string error; // after the file's shown name and ": " (a prefix of the rest)
    };
    const Case cases[] = {
        {"[1]", "not a Velmora session: "},
        {"{\"format_version\": 99}", "session file version 99 is newer than this Velmora supports"},
        {"{\"format_ver", "not a Velmora session: "},
        {"{\"format_version\": 1, \"tracks\": 7}", "not a Velmora session: "},
        {std::string("{\"name\": \"\xff\"}"), "invalid UTF-8"},
    };
    Engine engine(small_session());
    // Marks the engine as changed before the failing opens, so the loop can tell that a refused
    // file does not clear the dirty flag. The reference to compare with is taken after this call,
    // as the session that must still be in place.
    engine.begin_change();
    const SessionRef before = engine.session;
    for (const auto& c : cases) {
        put(bad, c.bytes);
        auto opened = engine.open(bad);
        ASSERT_FALSE(opened.ok()) << c.bytes;
        EXPECT_EQ(opened.error().display().rfind(shown + ": " + c.error, 0), 0u) << opened.error().display();
        EXPECT_EQ(engine.session, before);
        EXPECT_TRUE(engine.dirty);
        EXPECT_EQ(slurp(bad), c.bytes);
    }
    auto folder = engine.open(dir);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().display(), dir.string() + ": not a regular file");
    // Past the document limit the file is refused by its size, unread (sparse, so it costs no disk).
    put(bad, "{\"format_version\": 1}");
    // One byte over the limit is the smallest size refused. The file starts with valid JSON, so
    // the message shows that its size decided and not its contents.
    fs::resize_file(bad, model::kDocumentFileLimit + 1);
    auto huge = engine.open(bad);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().display(), shown + " is larger than the 268435456 bytes Velmora reads");
    EXPECT_EQ(engine.session, before);
}

// A session file is read in pieces, never held whole: a refused file gets the
// message that reading it whole gives, an invalid UTF-8 sequence anywhere in
// it coming first, and a file that loads gives the same session. The pieces
// are 1 MiB, so characters, faults and records are put across their bounds.
TEST_F(SessionDisk, FilesReadInPiecesOpenAsAWholeReadingOpensThem) {
    const fs::path bad = dir / "start.vmra";
    // What reading the whole file says: its UTF-8, then the document.
    auto whole_reading = [&](const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            const std::size_t at = i;
            if (!model::text::next_char(bytes, i))
                return fmt::format("{}: invalid UTF-8 sequence of {} bytes from index {}", bad.string(),
                                   i - at, at);
        }
        return bad.string() + ": " + Session::from_json(bytes).error().message();
    };
    const std::string piece(std::size_t{1} << 20, 'a');
    const std::string head = R"({"format_version": 1, "name": ")";
    // Each record is 59 bytes, so 20000 of them make 1180000 bytes, more than the 1048576 of a
    // piece. A piece therefore ends somewhere among the records.
    std::string records;
    for (int k = 0; k < 20000; ++k)
        records += R"({"id": 1, "name": "T", "kind": "Audio", "format": "Mono"}, )";
    struct Case {
        std::string bytes;
        std::string error; // empty: as whole_reading() says, checked alone
    };
    // The cut-off lengths place characters across a piece's end. "x" plus the filler less 3 is
    // 1048574 bytes, so a three-byte character there has two bytes in the first piece and one in
    // the next; less 2 splits it after one byte. In the case with two fillers and a final \xff,
    // the document is wrong at its first byte, yet the UTF-8 fault at the end must be the one
    // reported, so checking has to go on to the end.
    const Case cases[] = {
        {"RIFF\xa4\x1f\x01\x02WAVE", "invalid UTF-8 sequence of 1 bytes from index 4"},
        {"x" + piece, "not a Velmora session: expected value at line 1 column 1"},
        {" \n\t\r\n  #" + piece, "not a Velmora session: expected value at line 3 column 3"},
        {"", "not a Velmora session: EOF while parsing a value at line 1 column 0"},
        {" \n" + std::string(70000, ' '),
         "not a Velmora session: EOF while parsing a value at line 2 column 70000"},
        {"\xef\xbb\xbf{}", "not a Velmora session: expected value at line 1 column 1"},
        {"x" + piece + piece + "\xff", {}},
        {"x" + piece.substr(3) + "\xe2\x82\xac" + piece, {}},
        {"x" + piece.substr(2) + "\xe2\x82\x28" + piece, {}},
        {"x" + piece.substr(3) + "\xf0\x9f\x98", {}},
        {"x" + piece + "\xed\xa0\x80", {}},
        {std::string(65535, '\n') + "\n\n}", {}},
        {head + piece + "\"", {}},
        {head + piece + "\" x" + piece + "\xff", {}},
        {head + piece.substr(4) + "\\u00e9\n" + piece, {}},
        {head + piece.substr(2) + "\xe2\x82\xac\"" + std::string(100, ' ') + "\n}", {}},
        {head + "\", \"tracks\": [" + records + R"({"a": 1}]})", {}},
        {"{\"tracks\": [" + records + "{}], \"format_version\": 1}", {}},
        {"{\"tracks\": [" + records + "{}], \"format_version\": 1, \"format_version\": 2}", {}},
        {"{\"tracks\": [" + records + "{}], \"format_version\": 1, \"busses\": 5}", {}},
        {"{\"tracks\": [" + records + "{}], \"format_version\": 1, \"busses\": 5, \"x\": \"\xc0\"}", {}},
        {"{\"format_version\": 1, \"next_id\": 1" + std::string((1 << 20) + 9, '7') + "}", {}},
    };
    Engine engine(small_session());
    const SessionRef before = engine.session;
    for (const auto& c : cases) {
        put(bad, c.bytes);
        auto opened = engine.open(bad);
        ASSERT_FALSE(opened.ok());
        const std::string want = c.error.empty() ? whole_reading(c.bytes) : bad.string() + ": " + c.error;
        // Where a message is written out, the reference reading is held to it too, so an error
        // shared by both ways of reading cannot pass unseen.
        if (!c.error.empty())
            EXPECT_EQ(want, whole_reading(c.bytes));
        EXPECT_EQ(opened.error().display(), want) << c.bytes.size() << " bytes";
        EXPECT_EQ(engine.session, before);
    }

    // Sessions that load, in one piece and in several.
    for (int tracks : {3, 300}) {
        Session s = Session::named("Long \xe2\x82\xac", 48000);
        for (int t = 0; t < tracks; ++t) {
            auto id = s.add_track(model::TrackKind::Audio,
                                  model::ChannelFormat(model::ChannelFormat::Kind::Stereo));
            for (int c = 0; c < 10; ++c) {
                model::Clip clip;
                clip.id = *s.allocate_id();
                clip.name = "Clip " + std::to_string(clip.id);
                clip.start = c * 1000;
                clip.length = 900;
                // The clips name source 1 although no source is added here. Opening still
                // succeeds, so this part tests only the reading of the text.
                clip.content = model::AudioContent{1, 0};
                s.find_track(*id)->active()->clips.push_back(std::move(clip));
            }
        }
        const std::string text = s.to_json();
        const fs::path good = dir / "long.vmra";
        put(good, text);
        Engine loaded(small_session());
        ASSERT_TRUE(loaded.open(good).ok());
        // Compared with what from_json() makes of the same text, so reading in pieces and reading
        // at once must agree on the whole session.
        EXPECT_EQ(loaded.session->to_json(), Session::from_json(text)->to_json());
    }
}

// A child process is killed at many instants of a large save: the session file
// is always the old one or the new one, whole. The file is large (some
// structure and a long comment) so that its writing takes many calls, while
// building its text stays cheap, so the instants are spent on the disk.
TEST_F(SessionDisk, KilledSavesLeaveTheOldFileOrTheNewOneWhole) {
    Session s = Session::named("Big", 48000);
    for (int t = 0; t < 40; ++t) {
        auto id =
            s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono));
        for (int c = 0; c < 40; ++c)
            testing::add_clip(s, *id, c * 1000, 900);
    }
    const std::string filler(2u << 20, 'x');
    const fs::path target = dir / "big.vmra";
    s.comments = "old" + filler;
    ASSERT_TRUE(io::write_session(s, target).ok());
    const std::string old_text = slurp(target);
    // Sets beforehand what the save itself will set, the name from the file and the folder it lies
    // in. The text built here then equals what the child writes, which is checked after the timing
    // run.
    s.comments = "new" + filler;
    s.name = "big";
    s.origin_folder = dir;
    const std::string new_text = [&] {
        Session copy = s;
        return copy.to_json();
    }();
    ASSERT_NE(old_text, new_text);
    ASSERT_GT(new_text.size(), 2u << 20);
    // The old file is put back by a plain copy: only the saves need the disk.
    const fs::path old_copy = dir / "old.copy";
    fs::copy_file(target, old_copy);

    auto save_in_child = [&] {
        // The child is a copy of the whole test process. It leaves through _exit(), so it runs
        // neither the rest of the tests nor TearDown(), which would delete the folder under the
        // parent, and it does not flush buffers inherited from the parent a second time.
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto r = io::write_session(s, target);
            ::_exit(r.ok() ? 0 : 1);
        }
        return pid;
    };
    // The measured time covers the fork, the save and the wait for the child, the same span that
    // the sleep below counts from. This run must succeed, as it also shows that new_text is right.
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t timing = save_in_child();
    int status = 0;
    ::waitpid(timing, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto whole = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(slurp(target), new_text);

    // Forty instants from the start to past the end of the measured save. A save
    // can take longer than the measured one (the disk's flushes vary), so when a
    // kill at or past the measured length still finds the old file, the later
    // instants stretch; a few more past the end make sure a finished save is seen.
    int saw_old = 0, saw_new = 0;
    // At least 40 rounds are run, and up to 20 more only while no finished save has been seen.
    for (int i = 0; i < 40 || (saw_new == 0 && i < 60); ++i) {
        fs::copy_file(old_copy, target, fs::copy_options::overwrite_existing);
        const pid_t pid = save_in_child();
        // Round i waits i/36 of the measured time: with 36 ms, round 0 kills at once, round 18
        // after 18 ms and round 39 after 39 ms. From round 40 on the factor stays at 40/36, and
        // only a longer measured time moves the instant further.
        const auto instant = whole * std::min(i, 40) / 36;
        std::this_thread::sleep_for(instant);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // Read only after waitpid() has returned, when the child is gone and can no longer change
        // the file.
        const std::string now = slurp(target);
        ASSERT_TRUE(now == old_text || now == new_text) << "instant " << i << ": " << now.size() << " bytes";
        (now == old_text ? saw_old : saw_new) += 1;
        // The save was slower than the measured one, so the measure grows by a quarter and later
        // kills come later. Without this a slow disk could leave each round with the old file.
        if (now == old_text && instant >= whole)
            whole = whole * 5 / 4;
    }
    // Both outcomes must occur. If only one did, the kills would not have spanned the moment at
    // which the new file takes the old one's place.
    EXPECT_GT(saw_old, 0);
    EXPECT_GT(saw_new, 0);
}

// A save killed while it writes a medium, where temporary files have names,
// leaves that medium's temporary file in "Audio Files"; the next save into the
// folder, of any session, removes it.
TEST_F(SessionDisk, ASaveRemovesWhatKilledSavesLeftInTheMediaFolder) {
    // Two channels of 1440000 float samples come to about 11.5 MB, which makes the write last long
    // enough for the parent to catch it halfway.
    Session big = Session::named("Big", 48000);
    ASSERT_TRUE(io::add_source_audio(big, "Kick", tone(2, 48000 * 30, 0.01f), 48000, std::nullopt,
                                     model::FileFormat::Wav)
                    .ok());
    const fs::path media = dir / "Audio Files";
    // Creates the media folder and puts in a file that is none of the save's business; the cleanup
    // at the end must leave it there.
    put(media / "notes.txt", "kept");
    // Matches only temporary files made for this medium, a leading dot, the medium's name and a
    // .tmp ending, so neither notes.txt nor a finished Kick.wav counts.
    auto leftovers = [&] {
        std::vector<std::string> out;
        for (const auto& name : names_in(media))
            if (name.rfind(".Kick.wav.", 0) == 0 && name.ends_with(".tmp"))
                out.push_back(name);
        return out;
    };
    for (int attempt = 0; attempt < 5 && leftovers().empty(); ++attempt) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Set after the fork, so it changes only the child's memory; the parent and the save
            // it makes at the end keep their own setting.
            platform::detail::use_named_temporaries(true);
            ::_exit(io::write_session(big, dir / "big.vmra").ok() ? 0 : 1);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool ended = false;
        while (leftovers().empty() && !ended && std::chrono::steady_clock::now() < until) {
            // With WNOHANG the call returns 0 while the child runs and its id once it has ended.
            // By then the child is reaped and its id may be given to another process, so the kill
            // below is done only when ended is false.
            ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // If a finished Kick.wav stayed, the next attempt would find it identical and write
        // nothing, and no temporary file would appear. Removing a file that does not exist is not
        // an error here.
        fs::remove(media / "Kick.wav"); // a save that finished first: try again
    }
    ASSERT_EQ(leftovers().size(), 1u);

    // This session has no sources, so it writes no audio of its own, and the leftover belongs to
    // another session. The cleanup therefore depends on the folder and not on which media are
    // being saved.
    Engine other(Session::named("Other", 48000));
    ASSERT_TRUE(other.save(dir / "other.vmra").ok());
    EXPECT_EQ(names_in(media), std::vector<std::string>{"notes.txt"});
}

TEST_F(SessionDisk, ConfinedSavesOutsideTheWriteRootAreRefusedAndWriteNothing) {
    fs::create_directories(dir / "root");
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "ROOT"); // a case-twin of the root: another folder here
    fs::create_directory_symlink(dir / "outside", dir / "root" / "escape");
    auto policy =
        FileAccessPolicy::create(std::vector<fs::path>{dir / "root"}, std::vector<fs::path>{dir / "root"});
    ASSERT_TRUE(policy.ok());
    // The policy holds for this thread while scope lives, which is until the test ends, so each
    // command below runs under it.
    file_access::ScopedThreadPolicy scope(*policy);
    Engine engine(small_session());
    // Four ways out of the root: a plain path outside, a symlink that lies inside the root but
    // leads out, a folder whose name differs only in case, and a path that starts in the root and
    // climbs out with "..". A check on the path's opening text alone would let the second and the
    // last through.
    const fs::path refused[] = {dir / "outside" / "s.vmra", dir / "root" / "escape" / "s.vmra",
                                dir / "ROOT" / "s.vmra", dir / "root" / ".." / "outside" / "s.vmra"};
    for (const auto& path : refused) {
        auto r = engine.execute("session.save", json::Value{{"path", path.string()}});
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error().display().rfind("automation path rejected: ", 0), 0u) << r.error().display();
    }
    // Nothing may be left behind, not even an empty media folder, so the refusal has to come
    // before the save creates anything.
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_TRUE(fs::is_empty(dir / "ROOT"));
    auto inside = engine.execute("session.save", json::Value{{"path", (dir / "root" / "s").string()}});
    ASSERT_TRUE(inside.ok()) << inside.error().display();
    EXPECT_TRUE(fs::exists(dir / "root" / "Audio Files" / "Kick.wav"));
}

TEST(NewSources, ProvisionalPathsAndImport) {
    Session s;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        auto id = io::add_source_audio(s, "Bounce", tone(1, 10, 0.01f), 48000, std::nullopt,
                                       model::FileFormat::Wav);
        ASSERT_TRUE(id.ok());
        paths.push_back(s.sources.back().path);
    }
    // The first path has no number and later ones count from 2, so the plain name stands for 1.
    EXPECT_EQ(paths, (std::vector<std::string>{"Audio Files/Bounce.wav", "Audio Files/Bounce-2.wav",
                                               "Audio Files/Bounce-3.wav"}));
    // With a leading zero, "02" does not count as the number 2. The numbers in use are then 1,
    // from the plain name, and 3.
    s.sources[1].path = "Audio Files/Bounce-02.wav";
    EXPECT_EQ(io::used_wav_numbers(s.sources, "Audio Files/Bounce.wav", "Audio Files/Bounce-"),
              (std::set<std::uint64_t>{1, 3}));

    Engine engine(Session::named("Untitled", 48000));
    // One second at 44100 Hz. Decoding for a 48000 Hz session resamples it, so the reply and the
    // clip both give 48000 frames.
    const std::string wav = wav_bytes(tone(2, 44100, 0.01f), 44100);
    auto decoded = io::decode_for_import(
        "loops/kick.WAV", std::span(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()), 48000);
    ASSERT_TRUE(decoded.ok());
    // With no track given, the import makes a new one, named after the file without folder and
    // extension and with a format that fits the two channels. The clip starts at 1000, the last
    // argument.
    auto reply = io::import_decoded_audio(engine, "loops/kick.WAV", decoded->info, decoded->audio,
                                          "/x/loops/kick.WAV", std::nullopt, 1000);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ((*reply)["frames"], 48000);
    EXPECT_EQ((*reply)["channels"], 2);
    const model::Track& t = engine.session->tracks.front();
    EXPECT_EQ(t.name, "kick");
    EXPECT_EQ(t.format, model::ChannelFormat(model::ChannelFormat::Kind::Stereo));
    EXPECT_EQ(t.playlists[0].clips[0].start, 1000);
    EXPECT_EQ(t.playlists[0].clips[0].length, 48000);
    EXPECT_TRUE(engine.session->sources[0].unsaved);

    // One channel without frames is a well-formed WAV, but there is nothing to place on a track,
    // so the import is refused at the decoding step.
    const std::string empty = wav_bytes({{}}, 48000);
    auto refused = io::decode_for_import(
        "empty.wav", std::span(reinterpret_cast<const std::uint8_t*>(empty.data()), empty.size()), 48000);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), "empty.wav: no audio");
}

TEST(NewSources, ImportOntoATrackReplacesWhatLayUnderTheClip) {
    testing::TwoTracks two;
    Engine engine(std::move(two.session));
    Session& s = engine.begin_change();
    const Id whole = testing::add_clip(s, two.bass, 0, 10000);
    auto audio = std::make_shared<model::SourceAudio>();
    audio->channels = tone(1, 2000, 0.01f);
    audio->sample_rate = 48000;
    // The audio info is left at its defaults, so the clip's length of 2000 comes from the audio
    // itself. It lands at 4000 on a clip that covers 0 to 10000.
    auto reply =
        io::import_decoded_audio(engine, "hit.wav", audio_io::AudioInfo{}, audio, "/hit.wav", two.bass, 4000);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(engine.session->tracks.size(), 2u);
    // The old clip is split around the new one: 0 to 4000 keeps the old id, 4000 to 6000 is the
    // import, and 6000 to 10000 is the rest of the old clip. As a track was given, none is added.
    const auto& clips = engine.session->find_track(two.bass)->playlists[0].clips;
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0].id, whole);
    EXPECT_EQ(clips[0].end(), 4000);
    EXPECT_EQ(clips[1].start, 4000);
    EXPECT_EQ(clips[1].length, 2000);
    EXPECT_EQ(clips[2].start, 6000);
    EXPECT_EQ(clips[2].end(), 10000);
}

} // namespace
} // namespace velmora::engine
