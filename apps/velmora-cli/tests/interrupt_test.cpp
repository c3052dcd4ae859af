// Every writer of the program interrupted by a signal while its temporary file
// is being written: the target is the old file or the new whole one, and no
// temporary file or cache folder remains after a signal the program catches,
// nor after SIGKILL while the temporary files have no name.

#include <velmora_test_paths.h>

#include "run_cli.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::cli::testing::file_bytes;

struct Writer {
    const char* name;
    // The arguments after the program's name; `{in}` is the input file and
    // `{out}` the case's folder.
    std::vector<std::string> args;
    // Files of the case's folder that hold "old" before the run.
    std::vector<std::string> old_files;
};

const std::string kImport = R"(file.import_audio={{"path":"{in}"}})";

const Writer kWriters[] = {
    {"Bounce", {"run", "--cmd", kImport, "--bounce", "{out}/mix.wav"}, {"mix.wav"}},
    {"Convert", {"convert", "{in}", "{out}/out.wav"}, {"out.wav"}},
    {"ConvertRate", {"convert", "--rate", "44100", "{in}", "{out}/out.flac"}, {"out.flac"}},
    {"SaveWithMedia", {"run", "--cmd", kImport, "--save", "{out}/s.vmra"}, {"s.vmra"}},
    {"SaveAs",
     {"run", "--cmd", kImport, "--cmd", R"(session.save_as={{"path":"{out}/s.vmra","replace":true}})"},
     {"s.vmra"}},
    {"Stems", {"run", "--cmd", kImport, "--cmd", R"(file.bounce_stems={{"dir":"{out}"}})"}, {}},
    {"ClipGroupExport",
     {"run", "--cmd", kImport, "--cmd", R"(file.export_clip_groups={{"path":"{out}/g.vmgrp","clips":[3]}})"},
     {"g.vmgrp"}},
};

void PrintTo(const Writer& w, std::ostream* os) {
    *os << w.name;
}

enum class Moment { Opened, Half };

struct Case {
    int sig;
    Moment moment;
    bool named; // temporary files with names, as where the file system has no unnamed ones
};

std::vector<std::string> expand(const std::vector<std::string>& args, const fs::path& in,
                                const fs::path& out) {
    std::vector<std::string> out_args;
    for (const auto& a : args)
        out_args.push_back(
            fmt::format(fmt::runtime(a), fmt::arg("in", in.string()), fmt::arg("out", out.string())));
    return out_args;
}

// Every regular file below a folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = file_bytes(e.path());
        else if (!e.is_directory())
            files[fs::relative(e.path(), folder).string()] = "<not a regular file>";
    return files;
}

pid_t start(const std::vector<std::string>& args, const fs::path& cache, bool named) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("XDG_CACHE_HOME=") && !v.starts_with("VELMORA_TEST_NAMED_TEMPORARIES="))
            env_text.emplace_back(v);
    }
    env_text.push_back("XDG_CACHE_HOME=" + cache.string());
    if (named)
        env_text.emplace_back("VELMORA_TEST_NAMED_TEMPORARIES=1");
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{VELMORA_CLI_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The signals the tests send at their default action, whatever this
    // process was started with (a background job of a shell ignores SIGINT,
    // and the program rightly keeps an ignored signal ignored).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The size of the largest file the process has open for writing in `folder`
// that is a temporary one (unnamed, or named ".….tmp"); nothing while it has none.
std::optional<std::uintmax_t> open_temporary(pid_t pid, const fs::path& folder) {
    std::optional<std::uintmax_t> found;
    std::error_code ec;
    const fs::path fds = fmt::format("/proc/{}/fd", pid);
    for (const auto& e : fs::directory_iterator(fds, ec)) {
        std::error_code lec;
        const std::string target = fs::read_symlink(e.path(), lec).string();
        if (lec || !target.starts_with(folder.string() + "/"))
            continue;
        const bool unnamed = target.ends_with(" (deleted)") && target.find("/#") != std::string::npos;
        const bool named = target.ends_with(".tmp");
        if (!unnamed && !named)
            continue;
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0)
            found = std::max<std::uintmax_t>(found.value_or(0), static_cast<std::uintmax_t>(st.st_size));
    }
    return found;
}

class Interrupt : public ::testing::TestWithParam<Writer> {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("velmora-cli-interrupt-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // FLAC media are decoded into the cache, so its folder exists while the writes run.
        const auto made =
            velmora::cli::testing::shell("sox -n -r 48000 -c 2 -b 16 '" + (dir / "in.flac").string() +
                                         "' synth 8 whitenoise vol 0.5 2>&1");
        ASSERT_EQ(made.code, 0) << made.out;
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static fs::path dir;
};

fs::path Interrupt::dir;

TEST_P(Interrupt, TheTargetIsOldOrWholeAndNoTemporaryFileRemains) {
    const Writer& w = GetParam();
    const fs::path in = dir / "in.flac";
    const fs::path root = dir / w.name;
    const fs::path cache = root / "cache";
    fs::create_directories(cache);
    auto prepare = [&](const fs::path& out) {
        fs::create_directories(out);
        for (const auto& f : w.old_files)
            std::ofstream(out / f, std::ios::binary) << "old";
    };

    // What the write gives when nothing stops it.
    const fs::path ref = root / "ref";
    prepare(ref);
    const pid_t whole = start(expand(w.args, in, ref), cache, false);
    ASSERT_GT(whole, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(whole, &status, 0), whole);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto expected = listing(ref);
    std::uintmax_t largest = 0;
    for (const auto& [_, bytes] : expected)
        largest = std::max<std::uintmax_t>(largest, bytes.size());
    ASSERT_GT(largest, 1u << 20);

    std::vector<Case> cases;
    for (Moment m : {Moment::Opened, Moment::Half})
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL})
            cases.push_back({sig, m, false});
    cases.push_back({SIGTERM, Moment::Opened, true});
    cases.push_back({SIGHUP, Moment::Half, true});
    int caught = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(
            fmt::format("signal {} at {} with {} temporary files", c.sig,
                        c.moment == Moment::Opened ? "the temporary file's opening" : "half the write",
                        c.named ? "named" : "unnamed"));
        const fs::path out = root / std::to_string(i);
        prepare(out);
        const auto before = listing(out);
        const pid_t pid = start(expand(w.args, in, out), cache, c.named);
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ended = false;
        // The files are the working process's, below the pid signalled.
        pid_t program = 0;
        int program_exit = -1; // readable once the working process has ended
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            if (program == 0) {
                program = velmora::cli::testing::working_process(pid);
                if (program != 0)
                    program_exit = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
            }
            const auto size = program == 0 ? std::nullopt : open_temporary(program, out);
            if (size && (c.moment == Moment::Opened || *size >= largest / 2)) {
                ::kill(pid, c.sig);
                ++caught;
                break;
            }
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!ended)
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // SIGKILL ends the pid signalled alone; the init below it kills the
        // working process when it next runs, and until then the write goes on
        // (up to renaming its file into place while the folder is listed).
        if (program_exit >= 0) {
            pollfd gone{program_exit, POLLIN, 0};
            const int ready = ::poll(&gone, 1, 60'000);
            ::close(program_exit);
            ASSERT_EQ(ready, 1) << "the working process still runs";
        }
        const bool completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (c.sig == SIGKILL)
            EXPECT_TRUE(completed || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << status;
        else
            EXPECT_TRUE(completed || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.sig)) << status;

        // Each file is as it was or as the whole write made it; nothing else is there.
        // SIGKILL between naming the finished file and renaming it over the old
        // target (two calls in a row) leaves it under its temporary name, whole:
        // the next write into the folder removes it.
        bool left_named = false;
        for (const auto& [name, bytes] : listing(out)) {
            SCOPED_TRACE(name);
            const auto old = before.find(name);
            const auto made = expected.find(name);
            const auto whole_under_temporary_name = [&, &name = name, &bytes = bytes] {
                for (const auto& [target, made_bytes] : expected) {
                    const fs::path t(target);
                    const std::string prefix = (t.parent_path() / ("." + t.filename().string() + "." +
                                                                   std::to_string(program) + "."))
                                                   .string();
                    if (name.starts_with(prefix) && name.ends_with(".tmp") && made_bytes == bytes)
                        return true;
                }
                return false;
            };
            if (c.sig == SIGKILL && !completed && whole_under_temporary_name()) {
                left_named = true;
                continue;
            }
            EXPECT_TRUE((old != before.end() && old->second == bytes) ||
                        (made != expected.end() && made->second == bytes))
                << bytes.size() << " bytes";
        }
        if (left_named) {
            const pid_t again = start(expand(w.args, in, out), cache, false);
            ASSERT_GT(again, 0);
            ASSERT_EQ(::waitpid(again, &status, 0), again);
            EXPECT_EQ(listing(out), expected) << "the next write removes what the killed one left";
        }
        // The cache folder holds unnamed files only: after SIGKILL it is left
        // empty, for the next process that caches to remove.
        const fs::path folder = cache / "velmora" / std::to_string(program);
        if (c.sig == SIGKILL && fs::exists(folder))
            EXPECT_TRUE(fs::is_empty(folder));
        else
            EXPECT_FALSE(fs::exists(folder));
    }
    // Most signals came while a temporary file was being written.
    EXPECT_GE(caught, static_cast<int>(cases.size()) / 2);
    if (fs::exists(cache / "velmora"))
        EXPECT_TRUE(fs::is_empty(cache / "velmora"));
}

INSTANTIATE_TEST_SUITE_P(Writers, Interrupt, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
