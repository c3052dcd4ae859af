// The sampler's sample: loading it from a file and clearing it, driven
// through Engine::execute.

#include "automation_fixture.h"
#include "render_support.h"

#include <velmora/engine/file_access.h>

namespace velmora::engine {
namespace {

using testing::J;
using testing::reply_of;
using testing::run_cases;
using testing::view_at;
using testing::write_text;
using namespace testing::automation_cmds;

// A 16-bit PCM WAV file of `frames` frames.
std::string wav_bytes(std::uint16_t channels, std::uint32_t rate, std::uint32_t frames) {
    // Builds the 44 header bytes and then the samples in memory. With zero frames the header is
    // still complete, and only the sample data is missing.
    std::string out;
    // Writes the lowest byte first, as WAV requires, by shifting, so the byte order of the machine
    // does not matter: 480 becomes E0 01 00 00.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    };
    // Two bytes per sample: 480 stereo frames make 1920. The size is always even, so the chunk
    // needs no padding byte.
    const std::uint32_t data = frames * channels * 2u;
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes, so it is the 44 header bytes less 8, plus
    // the data.
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16);
    // Format 1 is plain PCM.
    u16(1);
    u16(channels);
    u32(rate);
    // Bytes per second, 192000 for stereo at 48000; the field after it is the bytes per frame, 4
    // for stereo.
    u32(rate * channels * 2u);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out += "data";
    u32(data);
    // A rising ramp in steps of 64. From sample 512 on the value passes 32767 and reads as
    // negative, which is fine for tests that look only at the format and the length.
    for (std::uint32_t i = 0; i < frames * channels; ++i)
        u16(static_cast<std::uint16_t>(i * 64));
    return out;
}

// A refused load must leave the synth in place as the track's instrument, so those rows look at
// the plugin name rather than at the sample.
TEST(SamplerCommands, LoadAndClear) {
    testing::Scratch dir;
    write_text(dir / "kick.wav", wav_bytes(2, 48000, 480));
    // A valid header with no frames, so that the refusal comes from the missing audio and not from
    // the format.
    write_text(dir / "empty.wav", wav_bytes(1, 48000, 0));
    write_text(dir / "notes.txt", "not audio at all");
    const std::string kick = (dir / "kick.wav").string();
    // `more` continues the object and must start with a comma. Quoting the path as JSON keeps
    // backslashes and quotes in it from breaking the parameters.
    auto load = [&](const std::string& path, const char* more) {
        return fmt::format(R"({{"path":{}{}}})", json::quote(path), more);
    };
    const std::string load_kick = "mix.sampler_load " + load(kick, R"(,"track":2,"params":{"root_note":48})");
    // Values are limited and stepped settings rounded: `root_note` 200 becomes 127, `loop_mode`
    // 1.5 becomes 2 and `key_track` 0.4 becomes 0. Parameters are checked before the file, so the
    // missing file with a bad parameter reports the parameter. Clearing drops the sample but keeps
    // the settings, and a second clear answers null.
    const testing::CommandCase cases[] = {
        {"", "mix.sampler_load",
         load(kick, R"(,"track":2,"params":{"root_note":200,"loop_mode":1.5,"key_track":0.4})"),
         R"({"channels":2,"frames":480,"name":"kick","sample_rate":48000,"source":6,"track":2})",
         "/tracks/1/instrument",
         R"({"active":true,"bypass":false,"params":{"attack":1.0,"decay":300.0,"fine_tune":0.0,"key_high":127.0,)"
         R"("key_low":0.0,"key_track":0.0,"level":0.0,"loop_end":100.0,"loop_mode":2.0,"loop_start":0.0,)"
         R"("play_mode":0.0,"release":150.0,"root_note":127.0,"start":0.0,"sustain":100.0,"transpose":0.0,)"
         R"("vel_high":127.0,"vel_low":1.0,"velocity":70.0},"plugin":"sampler","preset":"<factory default>",)"
         R"("sample":6,"state":null})"},
        // A second load keeps the first one's settings and points at the new source.
        {load_kick, "mix.sampler_load", load(kick, R"(,"track":2)"),
         R"({"channels":2,"frames":480,"name":"kick","sample_rate":48000,"source":7,"track":2})",
         "/tracks/1/instrument/params/root_note", "48.0"},
        {"", "mix.sampler_load", load(kick, R"(,"track":3)"),
         "bad parameters for `mix.sampler_load`: only instrument tracks have a sampler",
         "/tracks/2/instrument", "null"},
        {"", "mix.sampler_load", load((dir / "missing.wav").string(), R"(,"track":2,"params":{"pitch":1})"),
         "bad parameters for `mix.sampler_load`: the sampler has no parameter `pitch`",
         "/tracks/1/instrument/plugin", R"("subtractive_synth")"},
        {"", "mix.sampler_load", load(kick, R"(,"track":2,"params":{"level":"loud"})"),
         "bad parameters for `mix.sampler_load`: `level` must be a number", "/tracks/1/instrument/plugin",
         R"("subtractive_synth")"},
        {"", "mix.sampler_load", load(kick, R"(,"track":2,"params":null)"),
         "bad parameters for `mix.sampler_load`: `params` must be an object", "/tracks/1/instrument/plugin",
         R"("subtractive_synth")"},
        {"", "mix.sampler_load", R"({"track":2})", "bad parameters for `mix.sampler_load`: `path` required",
         "/tracks/1/instrument/plugin", R"("subtractive_synth")"},
        {"", "mix.sampler_load", load((dir / "empty.wav").string(), R"(,"track":2)"), "empty.wav: no audio",
         "/tracks/1/instrument/plugin", R"("subtractive_synth")"},
        {"", "mix.sampler_clear", R"({"track":2})",
         "bad parameters for `mix.sampler_clear`: the track's instrument is not the sampler",
         "/tracks/1/instrument/plugin", R"("subtractive_synth")"},
        {load_kick, "mix.sampler_clear", R"({"track":2})", R"({"cleared":6,"track":2})",
         "/tracks/1/instrument/sample", "null"},
        {load_kick + "\nmix.sampler_clear {\"track\":2}", "mix.sampler_clear", R"({"track":2})",
         R"({"cleared":null,"track":2})", "/tracks/1/instrument/params/root_note", "48.0"},
    };
    run_cases(automation_session, view_at, cases);
    // Bytes that are no audio give the decoder's message under the file's name.
    Engine e(automation_session());
    // Kept out of the table because the table compares whole texts, and the decoder's wording is
    // not fixed here.
    const std::string text =
        reply_of(e, "mix.sampler_load", J(load((dir / "notes.txt").string(), R"(,"track":2)")));
    // `rfind` with position 0 matches only at the very start, so this tests the prefix.
    EXPECT_EQ(text.rfind("notes.txt: ", 0), 0u) << text;
}

TEST(SamplerCommands, FilesOutsideTheReadRootAreRefused) {
    testing::Scratch dir;
    std::filesystem::create_directory(dir / "inside");
    write_text(dir / "inside" / "a.wav", wav_bytes(1, 48000, 10));
    write_text(dir / "outside.wav", wav_bytes(1, 48000, 10));
    // Only the subfolder is a read root. The file next to it is readable on disk, so a refusal can
    // come only from the policy.
    const std::vector<std::filesystem::path> roots{dir / "inside"};
    auto policy = FileAccessPolicy::create(roots, {});
    ASSERT_TRUE(policy.ok());
    // Has to stay in scope for both loads, which is why it is a named local and not a temporary.
    file_access::ScopedThreadPolicy confined(*policy);
    Engine e(automation_session());
    const std::string before = e.session->to_json();
    const std::string refused =
        reply_of(e, "mix.sampler_load",
                 J(fmt::format(R"({{"path":{},"track":2}})", json::quote((dir / "outside.wav").string()))));
    EXPECT_NE(refused.find("outside.wav"), std::string::npos) << refused;
    // A successful reply is a JSON object, so a text without a brace is an error.
    EXPECT_EQ(refused.find("{"), std::string::npos) << refused;
    EXPECT_EQ(e.session->to_json(), before);
    // The same engine still loads a file inside the root. Its source is 6, the number a first load
    // gets in this fixture, so the refused attempt used none up.
    EXPECT_EQ(reply_of(e, "mix.sampler_load",
                       J(fmt::format(R"({{"path":{},"track":2}})",
                                     json::quote((dir / "inside" / "a.wav").string())))),
              R"({"channels":1,"frames":10,"name":"a","sample_rate":48000,"source":6,"track":2})");
}

} // namespace
} // namespace velmora::engine
