// A command that fails removes what it made itself and nothing else: every
// writer that makes folders or writes several files, made to fail in many
// layouts of its target, and random trees with random targets. Each call runs
// in a child process, so a file size limit or dropped rights stay there.

#include "fixtures.h"

#include <velmora/engine/file_access.h>
#include <velmora/engine/file_ops.h>
#include <velmora/engine/session_io.h>
#include <velmora/model/json_text.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Every entry below `folder`, no link followed: its type and, for a file, its
// bytes; for a link, where it leads.
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().lexically_relative(folder).string();
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) {
            out[name] = "gone";
            continue;
        }
        if (S_ISDIR(st.st_mode))
            out[name] = "folder";
        else if (S_ISLNK(st.st_mode))
            out[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (S_ISFIFO(st.st_mode))
            out[name] = "fifo";
        else
            out[name] = "file " + slurp(e.path());
    }
    return out;
}

// What changed from `before` to `after`, one line for each entry.
std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [name, what] : before) {
        auto now = after.find(name);
        if (now == after.end())
            out += fmt::format("removed: {}\n", name);
        else if (now->second != what)
            out += fmt::format("changed: {}\n", name);
    }
    for (const auto& [name, what] : after)
        if (before.count(name) == 0)
            out += fmt::format("left: {} ({})\n", name, what.substr(0, what.find(' ')));
    return out;
}

// A slow ramp from `seed`: no two sources share their bytes.
std::vector<float> ramp(std::size_t frames, float seed) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = seed + 0.0001f * static_cast<float>(i % 1000);
    return out;
}

// Noise that no encoder makes small.
std::vector<float> noise(std::size_t frames) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    std::vector<float> out(frames);
    for (auto& v : out)
        v = level(gen);
    return out;
}

struct Clips {
    Session session;
    Id quiet = 0; // the track of the small clips
    Id small = 0; // 1000 frames
    Id other = 0; // 10000 frames on the same track
    Id big = 0;   // 60000 frames of noise on a track of its own
};

Id add_audio_clip(Session& s, Id track, const std::string& name, std::vector<float> audio, Samples at) {
    const auto frames = static_cast<Samples>(audio.size());
    auto source = io::add_source_audio(s, name, {std::move(audio)}, 48000, std::nullopt, model::FileFormat::Wav);
    EXPECT_TRUE(source.ok());
    model::Clip clip;
    clip.id = *s.allocate_id();
    clip.name = name;
    clip.start = at;
    clip.length = frames;
    clip.content = model::AudioContent{*source, 0};
    auto& playlist = s.find_track(track)->playlists[0];
    playlist.clips.push_back(clip);
    playlist.sort_clips();
    return clip.id;
}

// The files each writer makes grow from the first to the last, so a file size
// limit lets the first ones through and stops a later one. A save writes the
// small media and its backup, then meets the limit with the session text,
// which a long comment makes large.
Clips session_for_files(bool with_big) {
    Clips c;
    c.session = Session::named("Made", 48000);
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    c.quiet = *c.session.add_track(model::TrackKind::Audio, mono, "Quiet");
    c.small = add_audio_clip(c.session, c.quiet, "Small", ramp(1000, 0.01f), 0);
    c.other = add_audio_clip(c.session, c.quiet, "Other", ramp(10000, 0.02f), 2000);
    if (with_big) {
        const Id loud = *c.session.add_track(model::TrackKind::Audio, mono, "Loud");
        c.big = add_audio_clip(c.session, loud, "Big", noise(60000), 0);
    } else {
        c.session.comments = std::string(150000, 'c');
    }
    return c;
}

constexpr rlim_t kSizeLimit = 100000;

enum class Failure { SizeLimit, Fifo, ReadOnly, None };

// Takes from the process every right to pass over the file modes, so a
// folder without write permission refuses even root.
void drop_file_rights() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    ::syscall(SYS_capset, &header, data);
}

// A user without the rights to pass over file modes, as a session that does
// not run as root is.
constexpr uid_t kNobody = 65534;

struct Outcome {
    bool ok = false;
    std::string text; // the reply or the error
};

// Runs the command in a child process under the failure's conditions, as
// kNobody when `unprivileged` (the test runs as root). `meanwhile` runs in
// this process while the child does, given the descriptor on which its report
// arrives (readable once the child is done).
Outcome run_in_child(const Session& session, const PolicyRef& policy, std::string_view id,
                     const json::Value& params, Failure failure, rlim_t limit = kSizeLimit,
                     bool unprivileged = false, const std::function<void(int)>& meanwhile = {}) {
    int report[2];
    if (::pipe(report) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (failure == Failure::SizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        if (failure == Failure::ReadOnly)
            drop_file_rights();
        if (unprivileged &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            const std::string text = "0cannot become an unprivileged user";
            (void)!::write(report[1], text.data(), text.size());
            std::_Exit(0);
        }
        const file_access::ScopedThreadPolicy confined(policy);
        Engine e{Session(session)};
        const auto r = e.execute(id, params);
        const std::string text = (r.ok() ? "1" : "0") + (r.ok() ? json::dump_compact(*r) : r.error().display());
        (void)!::write(report[1], text.data(), text.size());
        std::_Exit(0);
    }
    ::close(report[1]);
    if (meanwhile)
        meanwhile(report[0]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || text.empty())
        return Outcome{false, "the child process did not finish"};
    return Outcome{text[0] == '1', text.substr(1)};
}

// The process works in a fresh folder of its own while a test runs.
class FailedWrites : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "velmora-failed-writes-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        here = fs::canonical(tmpl);
        previous = fs::current_path();
        fs::current_path(here);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::current_path(previous, ignored);
        fs::remove_all(here, ignored);
    }

    // Empties the scratch folder, its modes put back first.
    void clear() {
        ::chmod(here.c_str(), 0755);
        for (const auto& e : fs::recursive_directory_iterator(here))
            if (e.is_directory() && !e.is_symlink())
                ::chmod(e.path().c_str(), 0755);
        for (const auto& e : fs::directory_iterator(here))
            fs::remove_all(e.path());
    }

    std::vector<PolicyRef> policies() const {
        auto confined = FileAccessPolicy::create(std::vector<fs::path>{here}, std::vector<fs::path>{here});
        EXPECT_TRUE(confined.ok());
        return {nullptr, confined.ok() ? *confined : nullptr};
    }

    void run_table(const PolicyRef& policy, int& cases);

    fs::path here, previous;
};

json::Value ids(std::initializer_list<Id> list) {
    json::Value out = json::Value::array();
    for (Id id : list)
        out.push_back(id);
    return out;
}

// Every writer that makes folders or writes several files, with its
// parameters for a target folder.
struct Writer {
    const char* what;
    const Clips* clips;
    std::string_view id;
    // The parameters for the target folder; the fixed name a FIFO can take
    // in it (empty: the writer takes another free name instead).
    std::function<json::Value(const std::string&)> params;
    std::string fixed;
    bool over_session = false; // an older session file in the folder is replaced, with a backup
};

std::vector<Writer> every_writer(const Clips& files, const Clips& saves) {
    return {
        {"clip export", &files, "file.export_clips",
         [&](const std::string& t) {
             return json::Value{{"dir", t}, {"clips", ids({files.small, files.big})}};
         },
         ""},
        {"stems", &files, "file.bounce_stems",
         [](const std::string& t) {
             return json::Value{{"dir", t}, {"format", "flac"}};
         },
         "Made - Loud.flac"},
        {"clip-group export", &files, "file.export_clip_groups",
         [&](const std::string& t) {
             return json::Value{{"path", t + "/g"}, {"clips", ids({files.small, files.big})}};
         },
         "g.vmgrp"},
        {"save as with media", &saves, "session.save_as",
         [](const std::string& t) {
             return json::Value{{"path", t + "/s.vmra"}};
         },
         "s.vmra"},
        {"save as over a session, with a backup", &saves, "session.save_as",
         [](const std::string& t) {
             return json::Value{{"path", t + "/s.vmra"}, {"replace", true}};
         },
         "s.vmra", true},
        {"save", &saves, "session.save",
         [](const std::string& t) {
             return json::Value{{"path", t + "/s.vmra"}};
         },
         "s.vmra"},
        {"save copy", &saves, "session.save_copy",
         [](const std::string& t) {
             return json::Value{{"path", t + "/c.vmra"}};
         },
         "c.vmra"},
        {"template save", &saves, "session.save_template",
         [](const std::string& t) {
             return json::Value{{"path", t + "/t.vmra"}};
         },
         "t.vmra"},
        {"selected tracks as a session", &saves, "file.export_selected_tracks_as_session",
         [&](const std::string& t) {
             return json::Value{{"path", t + "/x.vmra"}, {"tracks", ids({saves.quiet})}};
         },
         "x.vmra"},
    };
}

// Every writer into every layout, made to fail by each means, counting the calls.
void FailedWrites::run_table(const PolicyRef& policy, int& cases) {
    const Clips files = session_for_files(true);
    const Clips saves = session_for_files(false);
    // What a save writes for the small source, for a media folder that holds it already.
    std::string small_wav;
    {
        ASSERT_TRUE(io::write_session(saves.session, here / "ref" / "s.vmra").ok());
        small_wav = slurp(here / "ref" / "Audio Files" / "Small.wav");
        ASSERT_FALSE(small_wav.empty());
        clear();
    }

    const std::vector<Writer> writers = every_writer(files, saves);
    ASSERT_EQ(file_ops::clip_group_target("t/g"), fs::path("t/g.vmgrp"));

    struct Layout {
        const char* what;
        std::string target;
        std::string existing;  // the folder the target names, when it is there before
        std::string read_only; // the folder whose mode stops the first write
    };
    const Layout layouts[] = {
        {"missing", "new/t", "", "."},
        {"existing and empty", "empty", "empty", "empty"},
        {"existing with user files", "full", "full", "full"},
        {"an Audio Files of user files, one identical to the save's", "proj", "proj", "proj"},
        {"missing/../existing", "gone/../full", "full", "."},
        {"missing/../existing/existing", "gone/../full/sub", "full/sub", "."},
        {"missing/../a folder with an Audio Files", "gone/../proj", "proj", "."},
        {"existing/./missing", "full/./new", "", "full"},
        {"a//b", "full//new", "", "full"},
        {"a link to a folder elsewhere, then a missing folder", "lnk/new", "", "elsewhere"},
        {"a link to a folder elsewhere, then ..", "lnk/../full", "full", "full"},
        {"a link that leads nowhere", "dangling/new", "", "elsewhere"},
        {"a parent that partly exists", "full/sub/x/y", "", "full/sub"},
    };
    const auto lay_out = [&] {
        fs::create_directories("full/sub");
        put("full/a.txt", "user a");
        put("full/sub/b.txt", "user b");
        fs::create_directories("empty");
        fs::create_directories("proj/Audio Files");
        put("proj/Audio Files/Small.wav", small_wav);
        put("proj/Audio Files/Other.wav", "a user's own Other.wav");
        put("proj/Audio Files/notes.txt", "notes");
        fs::create_directories("elsewhere");
        put("elsewhere/kept.txt", "kept");
        fs::create_directory_symlink("elsewhere", "lnk");
        fs::create_directory_symlink("elsewhere/nothing", "dangling");
    };

    {
        for (const Writer& w : writers) {
            for (const Layout& l : layouts) {
                for (Failure failure : {Failure::SizeLimit, Failure::Fifo, Failure::ReadOnly}) {
                    // A FIFO needs the folder there before and a name the writer does not pass by
                    // and no older session holds.
                    if (failure == Failure::Fifo && (w.fixed.empty() || l.existing.empty() || w.over_session))
                        continue;
                    SCOPED_TRACE(fmt::format("{} into {} with {}{}", w.what, l.what,
                                             failure == Failure::SizeLimit ? "a file size limit"
                                             : failure == Failure::Fifo    ? "a FIFO"
                                                                           : "a read-only folder",
                                             policy ? " under a policy" : ""));
                    clear();
                    lay_out();
                    if (w.over_session && !l.existing.empty())
                        put(fs::path(l.existing) / "s.vmra", "an older session");
                    if (failure == Failure::Fifo)
                        ASSERT_EQ(::mkfifo((fs::path(l.existing) / w.fixed).c_str(), 0644), 0);
                    const auto before = listing(here);
                    if (failure == Failure::ReadOnly)
                        ::chmod(l.read_only.c_str(), 0555);
                    const Outcome r = run_in_child(w.clips->session, policy, w.id, w.params(l.target), failure);
                    ::chmod(l.read_only.c_str(), 0755);
                    ++cases;
                    EXPECT_FALSE(r.ok) << r.text;
                    EXPECT_EQ(differences(before, listing(here)), "") << r.text;
                }
            }
        }
    }
}

TEST_F(FailedWrites, EveryWriterInEveryLayoutKeepsWhatWasThereAndTakesBackWhatItMade) {
    int cases = 0;
    run_table(nullptr, cases);
    RecordProperty("calls", cases);
    EXPECT_GT(cases, 200);
}

TEST_F(FailedWrites, UnderAPolicyEveryWriterInEveryLayoutKeepsWhatWasThereAndTakesBackWhatItMade) {
    int cases = 0;
    run_table(policies().back(), cases);
    RecordProperty("calls", cases);
    EXPECT_GT(cases, 200);
}

// Random trees of folders, files and links, random targets through names
// that exist and names that do not, "..", "." and links, and a file size
// limit that stops the call at a random write, or none.
TEST_F(FailedWrites, RandomTreesAndTargetsKeepWhatWasThere) {
    const Clips files = session_for_files(true);
    const Clips saves = session_for_files(false);
    const std::vector<PolicyRef> both = policies();
    std::mt19937 gen(20261218);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
    const char* const names[] = {"a", "b", "Audio Files", "c d"};
    const rlim_t limits[] = {0, 3000, 20000, 60000, 200000};
    int failed = 0, succeeded = 0;
    for (int round = 0; round < 300; ++round) {
        clear();
        // The call works from w/v: two ".." at most keep it inside the scratch folder.
        const fs::path base = here / "w" / "v";
        fs::create_directories(base);
        std::vector<fs::path> folders{base};
        const std::size_t entries = pick(9);
        for (std::size_t i = 0; i < entries; ++i) {
            const fs::path at = folders[pick(folders.size())] / names[pick(std::size(names))];
            if (fs::exists(fs::symlink_status(at)))
                continue;
            switch (pick(4)) {
            case 0:
            case 1:
                fs::create_directory(at);
                folders.push_back(at);
                break;
            case 2:
                put(at, fmt::format("user file {}", i));
                break;
            default:
                // A link to a folder of the tree, or one that leads nowhere.
                if (pick(3) == 0)
                    fs::create_directory_symlink(base / "nowhere", at);
                else
                    fs::create_directory_symlink(folders[pick(folders.size())], at);
            }
        }
        std::string target;
        int ups = 0;
        const std::size_t parts = 1 + pick(4);
        for (std::size_t i = 0; i < parts; ++i) {
            const std::size_t k = pick(8);
            std::string part = k < 5 ? names[pick(std::size(names))] : k == 5 ? "." : ups < 2 ? ".." : "a";
            ups += part == ".." ? 1 : 0;
            target += (target.empty() ? "" : "/") + part;
        }
        fs::current_path(base);
        struct Call {
            const Clips* clips;
            std::string_view id;
            json::Value params;
        };
        const Call calls[] = {
            {&files, "file.export_clips", json::Value{{"dir", target}, {"clips", ids({files.small, files.big})}}},
            {&files, "file.export_clip_groups",
             json::Value{{"path", target + "/g"}, {"clips", ids({files.small, files.other, files.big})}}},
            {&saves, "session.save_as", json::Value{{"path", target + "/s.vmra"}, {"replace", true}}},
        };
        const Call& call = calls[pick(std::size(calls))];
        const rlim_t limit = limits[pick(std::size(limits))];
        const PolicyRef& policy = both[pick(2)];
        SCOPED_TRACE(fmt::format("round {}: {} to {} with a limit of {}{}", round, call.id, target, limit,
                                 policy ? " under a policy" : ""));
        const auto before = listing(here);
        const Outcome r = run_in_child(call.clips->session, policy, call.id, call.params,
                                       limit == 0 ? Failure::None : Failure::SizeLimit, limit);
        fs::current_path(here);
        const auto after = listing(here);
        (r.ok ? succeeded : failed) += 1;
        if (r.ok) {
            // What was there stays as it was; the call's own files are new entries.
            for (const auto& [name, what] : before)
                EXPECT_TRUE(after.count(name) != 0 && after.at(name) == what) << name << ": " << r.text;
        } else {
            EXPECT_EQ(differences(before, after), "") << r.text;
        }
    }
    RecordProperty("failed", failed);
    RecordProperty("succeeded", succeeded);
    // Both ends are met often.
    EXPECT_GT(failed, 50);
    EXPECT_GT(succeeded, 20);
}

// A user who may pass through a folder but not list it (mode 711, as shared
// and home folders often are) saves, exports and bounces below it, by
// absolute and relative paths, and into a folder of its own that it may
// write and pass through but not list (mode 311); the files are those the
// same call writes elsewhere as root. Made to fail there, the call leaves
// everything as it was.
TEST_F(FailedWrites, AUserWhoMayOnlyPassThroughAFolderWritesBelowIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const Clips files = session_for_files(true);
    const Clips saves = session_for_files(false);
    const std::vector<Writer> writers = every_writer(files, saves);
    struct Layout {
        const char* what;
        std::string target;   // the folder the writer is given
        std::string existing; // the folder the target names, when it is there before
    };
    const Layout layouts[] = {
        {"a new folder below 711, by an absolute path", (here / "area/p").string(), ""},
        {"a new folder below 711, by a relative path", "area/p", ""},
        {"a new folder in one's own 311 folder", "own/p", ""},
        {"one's own 311 folder itself", "own", "own"},
    };
    const auto give = [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0); };
    int cases = 0;
    for (const PolicyRef& policy : policies()) {
        for (const Writer& w : writers) {
            // A template is written into a folder that is there; the others make theirs.
            const bool makes_folders = w.id != "session.save_template";
            // What the call writes as root into a folder of its own.
            clear();
            if (!makes_folders)
                fs::create_directories("ref");
            const Outcome reference =
                run_in_child(w.clips->session, policy, w.id, w.params("ref"), Failure::None);
            ASSERT_TRUE(reference.ok) << reference.text;
            const auto expected = listing(here / "ref");
            for (const Layout& l : layouts) {
                for (const Failure failure : {Failure::None, Failure::SizeLimit}) {
                    SCOPED_TRACE(fmt::format("{} into {}{}{}", w.what, l.what,
                                             failure == Failure::None ? "" : " with a file size limit",
                                             policy ? " under a policy" : ""));
                    clear();
                    fs::create_directories("area");
                    give("area");
                    fs::create_directories("own");
                    give("own");
                    if (!makes_folders && l.existing.empty()) {
                        const fs::path folder =
                            l.target.starts_with("/") ? fs::path(l.target) : here / l.target;
                        fs::create_directories(folder);
                        give(folder);
                    }
                    if (w.over_session && !l.existing.empty()) {
                        put(fs::path(l.existing) / "s.vmra", "an older session");
                        give(fs::path(l.existing) / "s.vmra");
                    }
                    ::chmod("own", 0311);
                    ::chmod(here.c_str(), 0711);
                    const auto before = listing(here);
                    const Outcome r = run_in_child(w.clips->session, policy, w.id, w.params(l.target),
                                                   failure, kSizeLimit, true);
                    ::chmod(here.c_str(), 0755);
                    ::chmod("own", 0755);
                    ++cases;
                    if (failure == Failure::SizeLimit) {
                        EXPECT_FALSE(r.ok) << r.text;
                        EXPECT_EQ(differences(before, listing(here)), "") << r.text;
                        continue;
                    }
                    ASSERT_TRUE(r.ok) << r.text;
                    const fs::path written = l.target.starts_with("/") ? fs::path(l.target) : here / l.target;
                    auto got = listing(written);
                    if (w.over_session && !l.existing.empty()) {
                        // The older session was kept as a backup, which the reference had none of.
                        EXPECT_EQ(got["Backups/s backup 1.vmra"], "file an older session");
                        got.erase("Backups/s backup 1.vmra");
                        got.erase("Backups");
                    }
                    EXPECT_EQ(got, expected);
                }
            }
        }
    }
    RecordProperty("calls", cases);
}

// A command that writes several files puts none of them over a file that is
// there before every one is written whole: with a file at every name it
// writes and a failure at its second file, every file is as it was; without
// the failure, each is replaced by what the call writes into an empty folder.
TEST_F(FailedWrites, AFailureAtALaterFileLeavesEveryFileItWouldReplace) {
    const Clips files = session_for_files(true);
    const Clips saves = session_for_files(false);
    struct Call {
        const char* what;
        const Clips* clips;
        std::string_view id;
        std::function<json::Value(const std::string&)> params;
        bool replaces = true; // every name it writes is replaced (not left for a free one)
    };
    const Call calls[] = {
        {"stems", &files, "file.bounce_stems",
         [](const std::string& t) {
             return json::Value{{"dir", t}, {"format", "flac"}};
         }},
        {"clip-group export with its media", &files, "file.export_clip_groups",
         [&](const std::string& t) {
             return json::Value{{"path", t + "/g"}, {"clips", ids({files.small, files.big})}};
         }},
        {"save over a session with media", &saves, "session.save_as",
         [](const std::string& t) {
             return json::Value{{"path", t + "/s.vmra"}, {"replace", true}};
         },
         false},
        {"clip export", &files, "file.export_clips",
         [&](const std::string& t) {
             return json::Value{{"dir", t}, {"clips", ids({files.small, files.big})}};
         },
         false},
    };
    for (const PolicyRef& policy : policies()) {
        for (const Call& c : calls) {
            SCOPED_TRACE(fmt::format("{}{}", c.what, policy ? " under a policy" : ""));
            clear();
            ASSERT_TRUE(run_in_child(c.clips->session, policy, c.id, c.params("ref"), Failure::None).ok);
            const auto made = listing(here / "ref");
            // Some file is written whole before the limit stops a later one.
            EXPECT_TRUE(std::any_of(made.begin(), made.end(), [](const auto& entry) {
                return entry.second.starts_with("file ") && entry.second.size() - 5 < kSizeLimit;
            }));
            // The user's own file at each name the call writes.
            fs::create_directories("t");
            for (const auto& [name, what] : made) {
                if (what == "folder")
                    fs::create_directories(fs::path("t") / name);
                else
                    put(fs::path("t") / name, "the user's " + name);
            }
            const auto before = listing(here);
            const Outcome failed =
                run_in_child(c.clips->session, policy, c.id, c.params("t"), Failure::SizeLimit);
            EXPECT_FALSE(failed.ok) << failed.text;
            EXPECT_EQ(differences(before, listing(here)), "") << failed.text;

            const Outcome r = run_in_child(c.clips->session, policy, c.id, c.params("t"), Failure::None);
            ASSERT_TRUE(r.ok) << r.text;
            const auto after = listing(here / "t");
            for (const auto& [name, what] : made) {
                if (what == "folder")
                    continue;
                if (c.replaces) {
                    EXPECT_EQ(after.at(name), what) << name;
                } else if (!name.ends_with(".vmra")) {
                    EXPECT_EQ(after.at(name), "file the user's " + name) << name;
                }
            }
            for (const auto& [name, what] : after)
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
        }
    }
}

// Another program that puts its own file at the first name a failing call
// is to give (renamed onto it at moments through the call) keeps that file:
// the call knows its files by the descriptor it wrote, never by their names.
TEST_F(FailedWrites, AFileAnotherProgramPutsAtAMadeNameIsNeverRemoved) {
    const Clips files = session_for_files(true);
    const Clips saves = session_for_files(false);
    struct Call {
        const char* what;
        const Clips* clips;
        std::string_view id;
        json::Value params;
        std::string folder; // where the first file is made
        std::string first;  // its name
    };
    const Call calls[] = {
        {"clip export", &files, "file.export_clips",
         json::Value{{"dir", "out"}, {"clips", ids({files.small, files.big})}}, "out", "Small.wav"},
        {"save as into an existing Audio Files", &saves, "session.save_as",
         json::Value{{"path", "proj/s.vmra"}}, "proj/Audio Files", "Small.wav"},
    };
    constexpr int kTries = 15;
    for (const bool named : {false, true}) {
        platform::detail::use_named_temporaries(named);
        for (const PolicyRef& policy : policies()) {
            for (const Call& c : calls) {
                SCOPED_TRACE(fmt::format("{}{}{}", c.what, named ? " with named temporary files" : "",
                                         policy ? " under a policy" : ""));
                int lost = 0, swapped = 0;
                for (int attempt = 0; attempt < kTries; ++attempt) {
                    clear();
                    fs::create_directories(c.folder);
                    put("theirs", "another program's file");
                    bool renamed = false;
                    const fs::path first = here / c.folder / c.first;
                    // Renames its own file onto the first name at a moment of
                    // the call: the call gives no name before its commit, and
                    // a failed call takes back none but its own.
                    const auto swap = [&](int) {
                        std::this_thread::sleep_for(std::chrono::microseconds(attempt * 300));
                        renamed = ::rename((here / "theirs").c_str(), first.c_str()) == 0;
                    };
                    const Outcome r = run_in_child(c.clips->session, policy, c.id, c.params,
                                                   Failure::SizeLimit, kSizeLimit, false, swap);
                    EXPECT_FALSE(r.ok) << r.text;
                    swapped += renamed ? 1 : 0;
                    if (renamed && slurp(first) != "another program's file")
                        ++lost;
                }
                EXPECT_EQ(lost, 0);
                EXPECT_GT(swapped, 0);
            }
        }
    }
    platform::detail::use_named_temporaries(false);
}

} // namespace
} // namespace velmora::engine
