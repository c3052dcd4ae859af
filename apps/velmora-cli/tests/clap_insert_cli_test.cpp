// A CLAP plug-in put into an insert slot from the command line processes the
// bounce: the test gain plug-in at half gain lowers the peak by about 6 dB.

#include <velmora_test_paths.h>

#include "run_cli.h"
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The search runs backwards because the bounce's reply comes last in the output. The offset 10 is
// the length of the quoted key with its colon. When there is no such key, 1e9 makes the caller's
// difference miss its range instead of throwing.
double peak_db(const std::string& out) {
    const auto at = out.rfind("\"peak_db\":");
    return at == std::string::npos ? 1e9 : std::stod(out.substr(at + 10));
}

TEST(ClapInsertCli, GainPluginInASlotChangesTheBounce) {
    // The process id keeps parallel runs apart, and a folder left by an earlier process with the
    // same id is cleared first.
    const fs::path dir =
        fs::temp_directory_path() / ("velmora-cli-clap-insert-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    const std::string run =
        "HOME='" + (dir / "home").string() + "' CLAP_PATH='" + VELMORA_CLAP_TEST_DIR + "' " +
        VELMORA_CLI_PATH +
        R"( run --cmd 'track.new={"kind":"audio","format":"stereo"}')"
        R"( --cmd 'offline.process={"process":"signal_generator","start":0,"end":48000}')";
    auto plain = velmora::cli::testing::shell(run + " --bounce '" + (dir / "plain.wav").string() + "' 2>&1");
    ASSERT_EQ(plain.code, 0) << plain.out;
    auto halved = velmora::cli::testing::shell(
        run +
        R"( --cmd 'mix.insert={"track":1,"plugin":"clap:org.velmora.test.gain","params":{"0":0.5,"1":"x"}}')" +
        " --bounce '" + (dir / "half.wav").string() + "' 2>&1");
    ASSERT_EQ(halved.code, 0) << halved.out;
    EXPECT_NE(halved.out.find(R"(mix.insert: {"plugin":"clap:org.velmora.test.gain","slot":0,"track":1})"),
              std::string::npos)
        << halved.out;
    // Half gain is 20·log10(0.5), about -6.02 dB, so plain minus halved comes to +6.02.
    EXPECT_NEAR(peak_db(plain.out) - peak_db(halved.out), 6.02, 0.1) << plain.out << halved.out;
    fs::remove_all(dir);
}

} // namespace
