// The files of one command as one set: a signal or a failed system call at
// any step of a save, a stems bounce or a clip-group export leaves the folder
// as it was before the command or as it is after it, never a mix, and no
// temporary file; under a file size limit every writer fails in its own words
// and leaves nothing; a save through a link puts its media beside the file it
// writes.

#include <velmora_test_paths.h>

#include "run_cli.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using velmora::cli::testing::file_bytes;
using velmora::cli::testing::shell;

// Every entry below a folder, no link followed: a file's bytes, a link's
// destination, a folder's mark.
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        if (e.is_symlink())
            out[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            out[name] = "folder";
        else
            out[name] = file_bytes(e.path());
    }
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class FileSet : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("velmora-cli-file-set-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Two seconds of stereo noise: every audio file written from it passes 64 KiB.
        const auto made = shell("sox -n -r 48000 -c 2 -b 16 " + quoted((dir / "in.wav").string()) +
                                " synth 2 whitenoise 2>&1");
        ASSERT_EQ(made.code, 0) << made.out;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The program run by the shell in `cwd` with `args`, standard error
    // gathered with standard output; `before` comes before the program's
    // name (a `ulimit`, a tracer).
    velmora::cli::testing::ShellRun cli(const fs::path& cwd, const std::vector<std::string>& args,
                                        const std::string& before = "exec") {
        std::string cmd = "cd " + quoted(cwd.string()) + " && " + before + " " + quoted(VELMORA_CLI_PATH);
        for (const auto& a : args)
            cmd += " " + quoted(a);
        return shell(cmd + " 2>&1");
    }

    fs::path dir;
};

const std::string kImport = R"(file.import_audio={"path":"../in.wav"})";

std::vector<std::string> run_cmds(std::initializer_list<std::string> cmds) {
    std::vector<std::string> args{"run", "--cmd", kImport};
    for (const auto& c : cmds) {
        args.push_back("--cmd");
        args.push_back(c);
    }
    return args;
}

// Every writer fails in its own words, naming the file it could not write.
TEST_F(FileSet, UnderAFileSizeLimitEveryWriterFailsAndLeavesNothing) {
    struct Writer {
        const char* name;
        std::vector<std::string> args;
        const char* named; // the file the error names
    };
    const Writer writers[] = {
        {"convert", {"convert", "../in.wav", "out/c.wav"}, "out/c.wav"},
        {"convert to FLAC", {"convert", "../in.wav", "out/c.flac"}, "out/c.flac"},
        {"run --bounce", {"run", "--cmd", kImport, "--bounce", "out/mix.wav"}, "out/mix.wav"},
        {"run --save", {"run", "--cmd", kImport, "--save", "out/s.vmra"}, "out/Audio Files/in.wav"},
        {"session.save_as", run_cmds({R"(session.save_as={"path":"out/s.vmra"})"}), "out/Audio Files/in.wav"},
        {"session.save_copy", run_cmds({R"(session.save_copy={"path":"out/s.vmra"})"}),
         "out/Audio Files/in.wav"},
        {"file.bounce_mix", run_cmds({R"(file.bounce_mix={"path":"out/m.wav"})"}), "out/m.wav"},
        {"file.bounce_stems", run_cmds({R"(file.bounce_stems={"dir":"out/stems"})"}),
         "out/stems/Untitled - in.wav"},
        {"file.export_clips", run_cmds({R"(file.export_clips={"dir":"out/clips","clips":[3]})"}),
         "out/clips/in.wav"},
        {"file.export_clip_groups",
         run_cmds({R"(file.export_clip_groups={"path":"out/g.vmgrp","clips":[3]})"}), "out/g Audio/in_1.wav"},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const fs::path here = dir / "case";
        fs::remove_all(here);
        fs::create_directories(here / "out");
        const auto r = cli(here, w.args, "ulimit -f 64 && exec");
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(std::string(w.named) + ": "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
        EXPECT_EQ(listing(here), (std::map<std::string, std::string>{{"out", "folder"}})) << r.out;
    }
}

// A backup that cannot be made is a warning and the save goes on, each time:
// a "Backups" folder the user may write but not list (mode 311), whose next
// number cannot be known, and a session file the user may not read. The
// program runs as an unprivileged user, whom the modes bind.
TEST_F(FileSet, ABackupThatCannotBeMadeIsAWarningAndTheSaveGoesOn) {
    if (::geteuid() != 0 || shell("command -v setpriv >/dev/null 2>&1").code != 0)
        GTEST_SKIP() << "runs the program as another user through setpriv, as root";
    const std::string as_nobody = "exec setpriv --reuid=65534 --regid=65534 --clear-groups";
    const std::string track = R"(track.new={"kind":"audio","format":"stereo"})";
    struct Case {
        const char* name;
        mode_t backups, session;
        const char* warning;
    };
    const Case cases[] = {
        {"a folder of backups that cannot be listed", 0311, 0644,
         "warning: no backup of s.vmra: Permission denied\n"},
        {"a session file that cannot be read", 0755, 0200,
         "warning: no backup of s.vmra: s.vmra: Permission denied\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path here = dir / "backups";
        fs::remove_all(here);
        fs::create_directories(here);
        ASSERT_EQ(::chown(here.c_str(), 65534, 65534), 0);
        // A save, and one of other text, which backs it up.
        auto r = cli(here, {"run", "--cmd", kImport, "--save", "s.vmra"}, as_nobody);
        ASSERT_EQ(r.code, 0) << r.out;
        r = cli(here, {"run", "--cmd", kImport, "--cmd", track, "--save", "s.vmra"}, as_nobody);
        ASSERT_EQ(r.code, 0) << r.out;
        ASSERT_TRUE(fs::exists(here / "Backups" / "s backup 1.vmra"));
        ::chmod((here / "Backups").c_str(), c.backups);
        ::chmod((here / "s.vmra").c_str(), c.session);
        std::string saved = file_bytes(here / "s.vmra");
        for (const bool with_track : {false, true}) {
            std::vector<std::string> args{"run", "--cmd", kImport};
            if (with_track)
                args.insert(args.end(), {"--cmd", track});
            args.insert(args.end(), {"--save", "s.vmra"});
            r = cli(here, args, as_nobody);
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
            // Each save wrote its own text.
            EXPECT_NE(file_bytes(here / "s.vmra"), saved);
            saved = file_bytes(here / "s.vmra");
        }
        ::chmod((here / "Backups").c_str(), 0755);
        ::chmod((here / "s.vmra").c_str(), 0644);
        auto backups = listing(here / "Backups");
        EXPECT_EQ(backups.size(), 1u) << "only the first backup";
    }
}

// A file linked at a free name whose close then fails (strace fails the
// close that follows the link, and holds it back while another program
// renames its own file onto the name) takes back only its own name: the
// other program's file stays. The program runs alone, as a user under a
// limit of one process (no init above it), so that the close is the same
// call of its one process in every run.
TEST_F(FileSet, AFailingCloseAfterTheLinkLeavesAnotherProgramsFileAtTheName) {
    if (::geteuid() != 0 ||
        shell("command -v setpriv >/dev/null 2>&1 && strace -f -o /dev/null true 2>&1").code != 0)
        GTEST_SKIP() << "runs the program traced, as another user through setpriv, as root";
    constexpr int kUser = 64337; // a user nothing else runs as
    const fs::path here = dir / "close";
    fs::create_directories(here);
    ASSERT_EQ(::chown(here.c_str(), kUser, kUser), 0);
    const fs::path log = dir / "calls.log";
    const std::string alone = fmt::format(
        "prlimit --nproc=1 setpriv --reuid={0} --regid={0} --clear-groups {1} convert ../in.wav out.wav",
        kUser, quoted(VELMORA_CLI_PATH));
    const std::string counted = "ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -e trace=linkat,close -o " +
                                quoted(log.string()) + " " + alone;
    ASSERT_EQ(shell("cd " + quoted(here.string()) + " && " + counted + " >/dev/null 2>&1").code, 0);
    // The closes of the linking process up to the link, counted as strace counts them.
    std::istringstream lines(file_bytes(log));
    std::map<std::string, int> closes;
    int before = -1;
    for (std::string line; before < 0 && std::getline(lines, line);) {
        const std::string caller = line.substr(0, line.find(' '));
        if (line.find("close(") != std::string::npos)
            ++closes[caller];
        else if (line.find("linkat(") != std::string::npos &&
                 line.find("\"out.wav\", AT_EMPTY_PATH") != std::string::npos)
            before = closes[caller];
    }
    ASSERT_GE(before, 0) << file_bytes(log);
    fs::remove(here / "out.wav");
    std::ofstream(dir / "theirs") << "another program's file";
    const std::string traced = fmt::format("ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -o /dev/null "
                                           "-e inject=close:error=EIO:delay_enter=1500000:when={} {}",
                                           before + 1, alone);
    velmora::cli::testing::ShellRun r;
    std::thread command([&] { r = shell("cd " + quoted(here.string()) + " && " + traced + " 2>&1"); });
    bool renamed = false;
    for (int i = 0; i < 20000 && !renamed; ++i) {
        renamed = fs::exists(here / "out.wav") &&
                  ::rename((dir / "theirs").c_str(), (here / "out.wav").c_str()) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    command.join();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out, "error: out.wav: Input/output error\n");
    EXPECT_EQ(listing(here), (std::map<std::string, std::string>{{"out.wav", "another program's file"}}));
}

// A session saved to a link that leads into another folder is written at
// the link's end with its media and backups beside it, so that file opens
// with every media file found; the link stays a link.
TEST_F(FileSet, ASaveThroughALinkIntoAnotherFolderPutsItsMediaBesideTheFileWritten) {
    fs::create_directories(dir / "here");
    fs::create_directories(dir / "there");
    for (const char* how : {"session.save_as", "session.save"}) {
        SCOPED_TRACE(how);
        fs::remove_all(dir / "there");
        fs::create_directories(dir / "there");
        fs::remove(dir / "here" / "s.vmra");
        fs::create_symlink("../there/real.vmra", dir / "here" / "s.vmra");
        const std::string save = fmt::format(R"({}={{"path":"s.vmra"}})", how);
        // Saved twice: the second save replaces the file and backs it up.
        auto r = cli(dir / "here", run_cmds({save, R"(track.new={})", save}));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(fs::is_symlink(dir / "here" / "s.vmra"));
        EXPECT_FALSE(fs::exists(dir / "here" / "Audio Files"));
        EXPECT_FALSE(fs::exists(dir / "here" / "Backups"));
        EXPECT_TRUE(fs::is_regular_file(dir / "there" / "real.vmra"));
        EXPECT_EQ(
            std::distance(fs::directory_iterator(dir / "there" / "Audio Files"), fs::directory_iterator()),
            1);
        EXPECT_TRUE(fs::exists(dir / "there" / "Backups" / "s backup 1.vmra") ||
                    fs::exists(dir / "there" / "Backups" / "real backup 1.vmra"));
        r = cli(dir, {"run", "--in", (dir / "there" / "real.vmra").string()});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("missing media"), std::string::npos) << r.out;
    }
}

// Whether a path's last part is a temporary name of the writers: ".….tmp".
bool temporary_name(const std::string& path) {
    const std::string last = fs::path(path).filename().string();
    return last.starts_with(".") && last.ends_with(".tmp");
}

// The most calls named `call` that one process or thread made, in a log of
// `strace -f` (a line for each call, led by the caller's id): strace counts
// the calls of an injection's `when=` for each of them so.
int most_calls_by_one(const fs::path& log, const std::string& call) {
    std::map<std::string, int> calls;
    std::istringstream lines(file_bytes(log));
    for (std::string line; std::getline(lines, line);) {
        const auto id_end = line.find(' ');
        const auto name = line.find_first_not_of(' ', id_end);
        if (id_end != std::string::npos && name != std::string::npos &&
            line.compare(name, call.size() + 1, call + "(") == 0)
            ++calls[line.substr(0, id_end)];
    }
    int most = 0;
    for (const auto& [caller, n] : calls)
        most = std::max(most, n);
    return most;
}

// The commands that write several files, each run after two imports.
struct SetWriter {
    const char* name;
    std::string cmd;
    bool all_old; // every file the command writes is there before, with other bytes; else the session file
};

const SetWriter kSetWriters[] = {
    {"a save with media and a backup", R"(session.save_as={"path":"s.vmra","replace":true})", false},
    {"stems over existing stems", R"(file.bounce_stems={"dir":"stems"})", true},
    {"a clip-group export over an existing one",
     R"(file.export_clip_groups={"path":"g.vmgrp","clips":[3,6]})", true},
};

std::vector<std::string> args_of(const SetWriter& w) {
    return std::vector<std::string>{
        "run", "--cmd", kImport, "--cmd", R"(file.import_audio={"path":"../in2.wav"})", "--cmd", w.cmd};
}

// A folder for a command of several files: the same names it writes into an
// empty folder, holding other bytes, as the listing `before`; the listing
// `after` it leaves there.
struct SetCase {
    fs::path old;
    std::map<std::string, std::string> before, after;
};

class FileSetWriters : public FileSet {
protected:
    void SetUp() override {
        FileSet::SetUp();
        const auto made = shell("sox -n -r 48000 -c 1 -b 16 " + quoted((dir / "in2.wav").string()) +
                                " synth 1 sine 660 2>&1");
        ASSERT_EQ(made.code, 0) << made.out;
    }

    SetCase prepare(const SetWriter& w) {
        SetCase c;
        const fs::path ref = dir / "ref";
        fs::remove_all(ref);
        fs::create_directories(ref);
        EXPECT_EQ(cli(ref, args_of(w)).code, 0);
        c.old = dir / "old";
        fs::remove_all(c.old);
        fs::create_directories(c.old);
        for (const auto& [name, bytes] : listing(ref)) {
            if (bytes == "folder" || (!w.all_old && name != "s.vmra"))
                continue;
            fs::create_directories((c.old / name).parent_path());
            std::ofstream(c.old / name, std::ios::binary) << "old " << name;
        }
        c.before = listing(c.old);
        const fs::path after_run = dir / "after";
        fs::remove_all(after_run);
        fs::copy(c.old, after_run, fs::copy_options::recursive);
        EXPECT_EQ(cli(after_run, args_of(w)).code, 0);
        c.after = listing(after_run);
        EXPECT_NE(c.before, c.after);
        return c;
    }
};

// Every step of a command that writes several files, found by the system
// calls it makes: strace delivers a signal, or makes the call fail, at the
// Nth call of each, for every N the command reaches (as strace's log of the
// calls shows, not as the command's status suggests: a signal lost would
// look like a command that makes fewer calls).
TEST_F(FileSetWriters, ASignalOrAFailureAtAnyStepLeavesTheFolderAsBeforeOrAsAfter) {
    if (shell("strace -f -o /dev/null true 2>&1").code != 0)
        GTEST_SKIP() << "strace is not installed or may not trace here";
    // The program under strace, with the signals it ends on at their default
    // action: a test that a shell started as a background job has SIGINT
    // ignored, and the program keeps ignored what it was started with
    // ignored. The leak checker of a sanitizer build cannot run traced.
    // strace logs the calls named `logged` to `log`, or none.
    const fs::path log = dir / "calls.log";
    const auto traced = [&](const fs::path& cwd, const SetWriter& w, const std::string& inject,
                            const char* logged = nullptr) {
        const std::string output =
            logged ? fmt::format("-o {} -e trace={}", quoted(log.string()), logged) : "-o /dev/null";
        return cli(cwd, args_of(w),
                   fmt::format("exec env --default-signal=HUP,INT,TERM ASAN_OPTIONS=detect_leaks=0 "
                               "strace -f -qq {} -e inject={}",
                               output, inject));
    };
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    const char* errors[] = {"ENOSPC", "EIO", "EDQUOT"};
    int fired = 0;
    for (const SetWriter& w : kSetWriters) {
        SCOPED_TRACE(w.name);
        const SetCase set = prepare(w);
        const auto& before = set.before;
        const auto& after = set.after;
        const fs::path& old = set.old;
        const fs::path here = dir / "case";
        const auto fresh = [&] {
            fs::remove_all(here);
            fs::copy(old, here, fs::copy_options::recursive);
        };
        for (const char* call : {"mkdirat", "linkat", "renameat2", "unlinkat", "fsync"}) {
            for (int n = 1; n <= 40; ++n) {
                const int sig = signals[n % 3];
                SCOPED_TRACE(fmt::format("call {} of {}", n, call));
                fresh();
                fs::remove(log);
                auto r = traced(here, w, fmt::format("{}:signal={}:when={}", call, sig, n), call);
                if (most_calls_by_one(log, call) < n) {
                    // The command makes fewer such calls: it ran whole.
                    EXPECT_EQ(r.code, 0) << r.out;
                    EXPECT_EQ(listing(here), after);
                    break;
                }
                // The signal came at that call: whatever the command did, it ends by it.
                ++fired;
                EXPECT_EQ(r.code, 128 + sig) << r.out;
                auto now = listing(here);
                EXPECT_TRUE(now == before || now == after) << r.out;

                fresh();
                r = traced(here, w, fmt::format("{}:error={}:when={}", call, errors[n % 3], n));
                now = listing(here);
                // A backup that fails is a warning: the save goes on without it.
                auto without_backup = after;
                std::erase_if(without_backup, [](const auto& e) { return e.first.starts_with("Backups"); });
                EXPECT_TRUE((r.code == 1 && now == before) ||
                            (r.code == 0 && (now == after || (!w.all_old && now == without_backup))))
                    << r.out;

                // A command that fails in its commit (the last file's rename
                // over its old one fails) with the signal at call n meanwhile:
                // the folder as before, whichever comes first.
                if (std::string_view(call) != "renameat2") {
                    fresh();
                    r = traced(
                        here, w,
                        fmt::format("renameat:error=EIO -e inject={}:signal={}:when={}", call, sig, n));
                    EXPECT_TRUE(r.code == 1 || r.code == 128 + sig) << r.out;
                    EXPECT_EQ(listing(here), before) << r.out;
                }

                // SIGKILL cannot be held back: only temporary names are left
                // beside the files as before or as after, and the next run of
                // the command removes them.
                if (std::string_view(call) != "renameat2" && std::string_view(call) != "linkat")
                    continue;
                fresh();
                r = traced(here, w, fmt::format("{}:signal=SIGKILL:when={}", call, n));
                for (const auto& [name, bytes] : listing(here)) {
                    const auto b = before.find(name);
                    const auto a = after.find(name);
                    EXPECT_TRUE(temporary_name(name) || (b != before.end() && b->second == bytes) ||
                                (a != after.end() && a->second == bytes))
                        << name;
                }
                ASSERT_EQ(cli(here, args_of(w)).code, 0);
                for (const auto& [name, bytes] : listing(here))
                    EXPECT_FALSE(temporary_name(name)) << name << " left after the next run";
            }
        }
    }
    EXPECT_GT(fired, 30);
}

// Another program renames its own file onto the first name a command gave,
// while the command's commit waits (strace holds back its failing last
// rename for a while): the commit fails, and that file stays, with and
// without the rename flags.
TEST_F(FileSetWriters, AFileAnotherProgramPutsAtAGivenNameStaysWhenTheCommitFails) {
    if (shell("strace -f -o /dev/null true 2>&1").code != 0)
        GTEST_SKIP() << "strace is not installed or may not trace here";
    for (const SetWriter& w : {kSetWriters[0], kSetWriters[1]}) {
        SCOPED_TRACE(w.name);
        const SetCase set = prepare(w);
        // The first file the command places at a free name: media, or the first stem.
        std::string first;
        for (const auto& [name, bytes] : set.after)
            if (first.empty() && (name.ends_with("/in.wav") || name.ends_with(" - in.wav")))
                first = name;
        ASSERT_FALSE(first.empty());
        for (const bool flags : {true, false}) {
            SCOPED_TRACE(flags ? "with the rename flags" : "without them");
            // Stems go into a folder of their own, made by the command.
            const fs::path here = dir / "case";
            fs::remove_all(here);
            fs::create_directories(here);
            if (!w.all_old)
                fs::copy(set.old, here, fs::copy_options::recursive);
            const auto start = listing(here);
            std::ofstream(dir / "theirs") << "another program's file";
            std::string tracer = "ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -o /dev/null "
                                 "-e inject=renameat:error=EIO:delay_enter=1500000";
            if (!flags)
                tracer += " -e inject=renameat2:error=EINVAL";
            velmora::cli::testing::ShellRun r;
            std::thread command([&] { r = cli(here, args_of(w), tracer); });
            bool renamed = false;
            for (int i = 0; i < 20000 && !renamed; ++i) {
                renamed = fs::exists(here / first) &&
                          ::rename((dir / "theirs").c_str(), (here / first).c_str()) == 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            command.join();
            ASSERT_TRUE(renamed);
            EXPECT_EQ(r.code, 1) << r.out;
            auto expected = start;
            expected[first] = "another program's file";
            expected[fs::path(first).parent_path().string()] = "folder";
            EXPECT_EQ(listing(here), expected) << r.out;
        }
    }
}

// Another program renames its own file onto a name whose old file the
// commit has already exchanged for the new one, and the commit then fails
// (strace holds back its failing last rename for a while): that program's
// file stays at the name, and the old bytes are kept beside it under a name
// of their own, which a warning gives and the next write leaves alone.
TEST_F(FileSetWriters, AReplacedFileWhoseNameAnotherProgramTookIsKeptWhenTheCommitFails) {
    if (shell("strace -f -o /dev/null true 2>&1").code != 0)
        GTEST_SKIP() << "strace is not installed or may not trace here";
    const SetWriter& w = kSetWriters[1]; // stems over existing stems: every stem replaces one
    const SetCase set = prepare(w);
    std::string first;
    for (const auto& [name, bytes] : set.before)
        if (first.empty() && name.ends_with(" - in.wav"))
            first = name;
    ASSERT_FALSE(first.empty());
    const fs::path here = dir / "case";
    fs::remove_all(here);
    fs::copy(set.old, here, fs::copy_options::recursive);
    std::ofstream(dir / "theirs") << "another program's file";
    const std::string tracer = "ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -o /dev/null "
                               "-e inject=renameat:error=EIO:delay_enter=1500000";
    velmora::cli::testing::ShellRun r;
    std::thread command([&] { r = cli(here, args_of(w), tracer); });
    // Once the new stem has the name, the old one is under a temporary name.
    bool renamed = false;
    for (int i = 0; i < 20000 && !renamed; ++i) {
        const std::string now = file_bytes(here / first);
        renamed = !now.empty() && now != set.before.at(first) &&
                  ::rename((dir / "theirs").c_str(), (here / first).c_str()) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    command.join();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(r.code, 1) << r.out;
    const std::string kept = first + ".old";
    auto expected = set.before;
    expected[first] = "another program's file";
    expected[kept] = set.before.at(first);
    EXPECT_EQ(listing(here), expected) << r.out;
    EXPECT_NE(r.out.find("so the file it replaced is kept as " + (here / kept).string() + "\n"),
              std::string::npos)
        << r.out;
    // The next write of the stems leaves the kept file where it is.
    EXPECT_EQ(cli(here, args_of(w)).code, 0);
    EXPECT_EQ(file_bytes(here / kept), set.before.at(first));
}

// The calls named `call` that the process or thread of the first line of a
// log of `strace -f` that `stop` takes had made before that line, counted as
// an injection's `when=` counts them; -1 where no line is taken.
int calls_before(const fs::path& log, const std::string& call,
                 const std::function<bool(const std::string&)>& stop) {
    std::map<std::string, int> calls;
    std::istringstream lines(file_bytes(log));
    for (std::string line; std::getline(lines, line);) {
        const std::string caller = line.substr(0, line.find(' '));
        if (stop(line))
            return calls[caller];
        if (line.find(" " + call + "(") != std::string::npos)
            ++calls[caller];
    }
    return -1;
}

// Whether a line of strace's log is a rename that moves the name `name` aside
// to a temporary one.
bool moves_aside(const std::string& line, const std::string& name) {
    const auto from = line.find(", \"" + name + "\", ");
    return line.find("renameat2(") != std::string::npos && from != std::string::npos &&
           from < line.find(".tmp\"");
}

// Two programs race a failing command for a name it gave (strace holds back
// its failing last rename, then its move back of what it found there): one
// renames its file onto the name, which the command moves aside as it takes
// the name back, and the other renames its own onto the name meanwhile. The
// second stays at the name and the first is kept beside it, under a name a
// warning gives and the next write leaves alone; nothing stays under a
// temporary name. The command is a save, whose media take free names in a
// set, and a conversion, whose file is linked at its name and then fails to
// close (the program runs alone, as in the test of that close above).
TEST_F(FileSetWriters, AFileMovedAsideWhileAnotherTookTheNameIsKeptAndNamed) {
    if (::geteuid() != 0 ||
        shell("command -v setpriv >/dev/null 2>&1 && strace -f -o /dev/null true 2>&1").code != 0)
        GTEST_SKIP() << "runs the program traced, as another user through setpriv, as root";
    constexpr int kUser = 64337; // a user nothing else runs as
    struct Race {
        const char* name;
        std::vector<std::string> args;
        std::string at;     // the name raced for, in the command's folder
        std::string failed; // the injection that fails the command once the name is given
        std::string start;  // before the program, if anything
    };
    const std::string alone =
        fmt::format("prlimit --nproc=1 setpriv --reuid={0} --regid={0} --clear-groups", kUser);
    const Race races[] = {
        {"a save's media", args_of(kSetWriters[0]), "Audio Files/in.wav",
         "renameat:error=EIO:delay_enter=1500000", ""},
        {"a conversion whose close fails", {"convert", "../in.wav", "out.wav"}, "out.wav", "", alone},
    };
    for (const Race& race : races) {
        SCOPED_TRACE(race.name);
        const fs::path here = dir / "case";
        fs::remove_all(here);
        fs::create_directories(here);
        ASSERT_EQ(::chown(here.c_str(), kUser, kUser), 0);
        if (race.args[0] != "convert")
            std::ofstream(here / "s.vmra") << "old s.vmra";
        const auto start = listing(here);
        const std::string name = fs::path(race.at).filename().string();
        // A run with no other program finds the calls to fail and hold back.
        const fs::path log = dir / "calls.log";
        const auto traced = [&](const std::string& strace) {
            return "ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq " + strace + " " + race.start;
        };
        std::string failed = race.failed;
        if (failed.empty()) {
            const auto counted =
                cli(here, race.args, traced("-e trace=linkat,close -o " + quoted(log.string())));
            ASSERT_EQ(counted.code, 0) << counted.out;
            const int closes = calls_before(log, "close", [&](const std::string& line) {
                return line.find("linkat(") != std::string::npos &&
                       line.find("\"" + name + "\", AT_EMPTY_PATH") != std::string::npos;
            });
            ASSERT_GE(closes, 0) << file_bytes(log);
            failed = fmt::format("close:error=EIO:delay_enter=1500000:when={}", closes + 1);
            fs::remove(here / race.at);
        }
        // strace injects only into the calls it traces.
        const auto reference = cli(here, race.args,
                                   traced("-e trace=renameat2," + failed.substr(0, failed.find(':')) +
                                          " -o " + quoted(log.string()) + " -e inject=" + failed));
        ASSERT_EQ(reference.code, 1) << reference.out;
        ASSERT_EQ(listing(here), start) << reference.out;
        const int aside =
            calls_before(log, "renameat2", [&](const std::string& line) { return moves_aside(line, name); });
        ASSERT_GE(aside, 0) << file_bytes(log);
        std::ofstream(dir / "first") << "the first program's file";
        std::ofstream(dir / "second") << "the second program's file";
        velmora::cli::testing::ShellRun r;
        std::thread command([&] {
            r = cli(here, race.args,
                    traced(fmt::format(
                        "-o /dev/null -e inject={} -e inject=renameat2:delay_enter=1500000:when={}", failed,
                        aside + 2)));
        });
        bool first = false, second = false;
        for (int i = 0; i < 20000 && !second; ++i) {
            if (!first)
                first = fs::exists(here / race.at) &&
                        ::rename((dir / "first").c_str(), (here / race.at).c_str()) == 0;
            else
                second = !fs::exists(here / race.at) &&
                         ::rename((dir / "second").c_str(), (here / race.at).c_str()) == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        command.join();
        ASSERT_TRUE(second) << r.out;
        EXPECT_EQ(r.code, 1) << r.out;
        const std::string kept = race.at + ".old";
        auto expected = start;
        expected[race.at] = "the second program's file";
        expected[kept] = "the first program's file";
        if (race.at.find('/') != std::string::npos)
            expected[fs::path(race.at).parent_path().string()] = "folder";
        EXPECT_EQ(listing(here), expected) << r.out;
        EXPECT_NE(
            r.out.find("warning: " + (here / race.at).string() +
                       ": the name was taken again while another program's file was moved aside from it, so "
                       "that file is kept as " +
                       (here / kept).string() + "\n"),
            std::string::npos)
            << r.out;
        // The next write of the name leaves the kept file where it is.
        fs::remove(here / race.at);
        const auto next = cli(here, race.args, "ASAN_OPTIONS=detect_leaks=0 exec " + race.start);
        EXPECT_EQ(next.code, 0) << next.out;
        EXPECT_EQ(file_bytes(here / kept), "the first program's file");
    }
}

// No call of a commit is made only to fail: a free name takes its file with
// no exchange tried first (which fails there with ENOENT), and a folder open
// for look-ups alone is flushed through a descriptor that may be, with no
// flush tried on it first (which fails with EBADF).
TEST_F(FileSetWriters, NoCallFailsOnEveryFreeNameOrFolderFlush) {
    if (shell("strace -f -o /dev/null true 2>&1").code != 0)
        GTEST_SKIP() << "strace is not installed or may not trace here";
    const fs::path log = dir / "failed.log";
    for (const SetWriter& w : kSetWriters) {
        SCOPED_TRACE(w.name);
        const fs::path here = dir / "case";
        fs::remove_all(here);
        fs::create_directories(here);
        // Only the calls that fail are logged.
        const auto r = cli(here, args_of(w),
                           "ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -Z -o " + quoted(log.string()) +
                               " -e trace=renameat2,fsync");
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(file_bytes(log), "");
    }
}

// Where the file system has neither the exchange of names nor the rename that
// never replaces (strace refuses both as such a file system does), a command
// still writes its files, and one whose rename over an old file fails leaves
// the folder as it was.
TEST_F(FileSetWriters, WithoutTheRenameFlagsASetStillGoesInPlaceOrLeavesNothing) {
    if (shell("strace -f -o /dev/null true 2>&1").code != 0)
        GTEST_SKIP() << "strace is not installed or may not trace here";
    const std::string tracer =
        "ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -o /dev/null -e inject=renameat2:error=EINVAL";
    for (const SetWriter& w : kSetWriters) {
        SCOPED_TRACE(w.name);
        const SetCase set = prepare(w);
        const fs::path here = dir / "case";
        fs::remove_all(here);
        fs::copy(set.old, here, fs::copy_options::recursive);
        auto r = cli(here, args_of(w), tracer);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(listing(here), set.after) << r.out;
        fs::remove_all(here);
        fs::copy(set.old, here, fs::copy_options::recursive);
        r = cli(here, args_of(w), tracer + " -e inject=renameat:error=EIO");
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(listing(here), set.before) << r.out;
    }
}

// A small file system of its own (a tmpfs, where this process may mount
// one), filled to leave each of a range of free blocks: every command that
// then fails leaves the folder as it was, and the one with room enough
// leaves it as after.
TEST_F(FileSetWriters, OnAFullFileSystemAFailedCommandChangesAndLeavesNothing) {
    const fs::path mounted = dir / "small";
    fs::create_directories(mounted);
    if (shell("mount -t tmpfs -o size=8m tmpfs " + quoted(mounted.string()) + " 2>&1").code != 0)
        GTEST_SKIP() << "no tmpfs may be mounted here";
    // The inputs sit beside the case's folder, as they do for the other cases.
    fs::copy(dir / "in.wav", mounted / "in.wav");
    fs::copy(dir / "in2.wav", mounted / "in2.wav");
    for (const SetWriter& w : kSetWriters) {
        SCOPED_TRACE(w.name);
        const SetCase set = prepare(w);
        std::uintmax_t bytes = 0;
        for (const auto& [name, content] : set.after)
            bytes += content.size();
        const auto blocks = static_cast<long>(bytes / 4096 + 16);
        int failed = 0;
        bool whole = false;
        for (long free = 0; free <= blocks && !whole; free += std::max<long>(1, blocks / 24)) {
            SCOPED_TRACE(fmt::format("{} free blocks", free));
            fs::remove_all(mounted / "case");
            fs::remove(mounted / "filler");
            fs::copy(set.old, mounted / "case", fs::copy_options::recursive);
            struct statvfs st {};
            ASSERT_EQ(::statvfs(mounted.c_str(), &st), 0);
            ASSERT_GT(static_cast<long>(st.f_bavail), free);
            const auto fill = shell(fmt::format("head -c {} /dev/zero > {} 2>&1",
                                                (static_cast<long>(st.f_bavail) - free) * st.f_bsize,
                                                quoted((mounted / "filler").string())));
            ASSERT_EQ(fill.code, 0) << fill.out;
            const auto r = cli(mounted / "case", args_of(w));
            const auto now = listing(mounted / "case");
            auto without_backup = set.after;
            std::erase_if(without_backup, [](const auto& e) { return e.first.starts_with("Backups"); });
            if (r.code == 0) {
                whole = now == set.after;
                EXPECT_TRUE(whole || (!w.all_old && now == without_backup)) << r.out;
            } else {
                ++failed;
                EXPECT_EQ(r.code, 1) << r.out;
                EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
                EXPECT_EQ(now, set.before) << r.out;
            }
        }
        EXPECT_GT(failed, 3);
        EXPECT_TRUE(whole);
    }
    shell("umount -l " + quoted(mounted.string()));
}

} // namespace
