// Every command that writes where a path says, raced by a folder inside the
// write root that keeps trading places with a link to a folder outside it.

#include "fixtures.h"

#include <velmora/engine/file_access.h>
#include <velmora/engine/session_io.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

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
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory())
            out[e.path().lexically_relative(folder).string()] = slurp(e.path());
    return out;
}

// One mono track playing one source that exists only in memory.
Session one_unsaved_source() {
    Session s = Session::named("Untitled", 48000);
    auto source = io::add_source_audio(s, "Kick", {std::vector<float>(480, 0.25f)}, 48000, std::nullopt,
                                       model::FileFormat::Wav);
    EXPECT_TRUE(source.ok());
    const Id track =
        *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono), "Kick");
    model::Clip clip;
    clip.id = *s.allocate_id();
    clip.name = "Kick";
    clip.length = 480;
    clip.content = model::AudioContent{*source, 0};
    s.find_track(track)->playlists[0].clips.push_back(clip);
    s.edit.selected_tracks = {track};
    s.edit.selected_clips = {clip.id};
    return s;
}

class RacedWriters : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "velmora-raced-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = fs::canonical(tmpl);
        root = dir / "root";
        outside = dir / "outside";
        fs::create_directories(root / "swap");
        // Decoys a writer led outside would replace or remove.
        put(outside / "s.vmra", "decoy");
        for (int n = 1; n <= 30; ++n)
            put(outside / "Backups" / ("s backup " + std::to_string(n) + ".vmra"), "decoy");
        put(outside / "Audio Files" / "Kick.wav", "decoy");
        fs::create_directory_symlink(outside, root / "swap_link");
        auto made = FileAccessPolicy::create(std::vector<fs::path>{root}, std::vector<fs::path>{root});
        ASSERT_TRUE(made.ok());
        policy = *made;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    fs::path dir, root, outside;
    PolicyRef policy;
};

// Each writer runs again and again (bounded in count and time) while another
// thread exchanges root/swap with the link: a write that checked its path and
// then looked its folder up again by name would land outside now and then.
TEST_F(RacedWriters, NothingIsWrittenOrRemovedOutsideTheRoot) {
    struct Writer {
        std::string name;
        // Runs one write of round `i` to paths below `swap` and tells whether it succeeded.
        std::function<bool(Engine&, const std::string& swap, int i)> write;
    };
    const auto run = [](Engine& e, std::string_view id, json::Value params) {
        return e.execute(id, params).ok();
    };
    const auto numbered = [](const std::string& swap, const char* stem, int i, const char* ext) {
        return swap + "/" + stem + std::to_string(i) + ext;
    };
    const Writer writers[] = {
        {"session.save_as with unsaved audio",
         [&](Engine&, const std::string& swap, int i) {
             Engine fresh(one_unsaved_source());
             return run(fresh, "session.save_as", json::Value{{"path", numbered(swap, "a", i, ".vmra")}});
         }},
        {"session.save in place with backups",
         [&](Engine& e, const std::string& swap, int i) {
             e.begin_change().comments = std::to_string(i);
             return run(e, "session.save", json::Value{{"path", swap + "/s.vmra"}, {"replace", true}});
         }},
        {"session.save_copy",
         [&](Engine& e, const std::string& swap, int i) {
             return run(e, "session.save_copy", json::Value{{"path", numbered(swap, "c", i, ".vmra")}});
         }},
        {"session.save_template",
         [&](Engine& e, const std::string& swap, int i) {
             return run(e, "session.save_template", json::Value{{"path", numbered(swap, "t", i, ".vmra")}});
         }},
        {"file.export_selected_tracks_as_session",
         [&](Engine& e, const std::string& swap, int i) {
             return run(e, "file.export_selected_tracks_as_session",
                        json::Value{{"path", numbered(swap, "x", i, ".vmra")}});
         }},
        {"file.export_session_text",
         [&](Engine& e, const std::string& swap, int i) {
             return run(e, "file.export_session_text", json::Value{{"path", numbered(swap, "r", i, ".txt")}});
         }},
        {"file.export_clip_groups",
         [&](Engine& e, const std::string& swap, int i) {
             return run(e, "file.export_clip_groups",
                        json::Value{{"path", numbered(swap, "g", i, ".vmgrp")}});
         }},
        {"file.bounce_mix",
         [&](Engine& e, const std::string& swap, int i) {
             return run(e, "file.bounce_mix",
                        json::Value{{"path", numbered(swap, "b", i, ".wav")}, {"start", 0}, {"end", 480}});
         }},
        {"track.save_preset",
         [&](Engine& e, const std::string& swap, int i) {
             return run(e, "track.save_preset", json::Value{{"path", numbered(swap, "p", i, ".json")}});
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        const auto decoys = snapshot(outside);
        Engine engine(one_unsaved_source());
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            // The link stays in place briefly and the folder longer, so that a
            // write, which looks at its folder at several steps, still gets
            // through now and then on a loaded machine; each swap is a race.
            const auto exchange = [&] {
                ::renameat2(AT_FDCWD, (root / "swap").c_str(), AT_FDCWD, (root / "swap_link").c_str(),
                            RENAME_EXCHANGE);
            };
            while (!stop) {
                exchange(); // the link
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                exchange(); // the folder again
                std::this_thread::sleep_for(std::chrono::microseconds(400));
            }
        });
        int succeeded = 0;
        {
            file_access::ScopedThreadPolicy scope(policy);
            // Three seconds of races; on a machine so loaded that none got
            // through by then, more rounds until one does (bounded), so that
            // load alone fails nothing.
            const auto start = std::chrono::steady_clock::now();
            const auto until = start + std::chrono::seconds(3);
            const auto last = start + std::chrono::seconds(60);
            for (int i = 0; i < 1500; ++i) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= last || (now >= until && succeeded > 0))
                    break;
                succeeded += w.write(engine, (root / "swap").string(), i) ? 1 : 0;
            }
        }
        stop = true;
        swapper.join();
        const auto now = snapshot(outside);
        std::vector<std::string> changed;
        for (const auto& [name, bytes] : now)
            if (auto was = decoys.find(name); was == decoys.end() || was->second != bytes)
                changed.push_back(name);
        for (const auto& [name, bytes] : decoys)
            if (now.count(name) == 0)
                changed.push_back(name + " (removed)");
        EXPECT_TRUE(changed.empty()) << changed.size() << " changed outside, first " << changed.front();
        EXPECT_GT(succeeded, 0) << "no write got through the race"; // some writes landed inside
    }
}

} // namespace
} // namespace velmora::engine
