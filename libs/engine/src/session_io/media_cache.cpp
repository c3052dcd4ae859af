#include "session_io/media_cache.h"

#include <velmora/engine/scratch_folder.h>

#include <velmora/audio_io/flac_decode.h>
#include <velmora/audio_io/pcm_file.h>
#include <velmora/platform/files/atomic_file.h>
#include <velmora/platform/files/exit_cleanup.h>
#include <velmora/platform/files/folders.h>
#include <velmora/platform/processes/liveness.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::engine::io {
namespace {

namespace fs = std::filesystem;

// The cache's folder and this process's folder in it, both open for as long
// as the process runs: the files are made through the descriptor, never by a
// path that a link swapped in since could lead elsewhere.
int g_base_fd = -1;
int g_folder_fd = -1;
char g_name[16] = {};
std::once_flag g_made;
// Registered for the signal handler; at exit the folder is removed by name.
platform::exit_cleanup::Entry* g_entry = nullptr;

void remove_folder() {
    if (g_folder_fd < 0)
        return;
    if (g_entry != nullptr)
        g_entry->release();
    platform::folders::remove_folder(g_base_fd, g_name);
}

fs::path cache_base() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        return fs::path(xdg) / "velmora";
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = tmp != nullptr && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
    return base / fmt::format("velmora-{}", ::getuid());
}

bool process_name(const std::string& name) {
    return !name.empty() && name.size() <= 9 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Folders of processes that no longer run, and whatever else has such a name.
void remove_stale(const fs::path& base) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (!process_name(name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid() || !platform::process_gone(pid))
            continue;
        std::error_code gone;
        fs::remove_all(entry.path(), gone); // links are removed, not followed
    }
}

void make_folder() {
    const fs::path base = cache_base();
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec)
        return;
    // A folder that another user made (or a link in its place) is not used:
    // the audio then stays in memory.
    const int base_fd = platform::folders::open_own_folder(platform::folders::kWorkingFolder, base.c_str());
    if (base_fd < 0)
        return;
    ::fchmod(base_fd, 0700);
    remove_stale(base);
    // The process's folder is made afresh. Whatever has its name already was
    // put there by someone else (another user, while the folder above was
    // open to all) or left by a process of the same number: it is removed
    // without being followed, and a name taken again at once is refused.
    const std::string name = std::to_string(::getpid());
    if (platform::folders::entry(base_fd, name)) {
        std::error_code gone;
        fs::remove_all(base / name, gone);
    }
    // Registered before it is made, so no signal leaves it behind.
    auto entry = platform::exit_cleanup::Entry::folder(base_fd, name);
    if (platform::folders::make_folder(base_fd, name, 0700) != 0) {
        entry.release();
        ::close(base_fd);
        return;
    }
    const int folder_fd = platform::folders::open_own_folder(base_fd, name.c_str());
    if (folder_fd < 0) {
        entry.release();
        ::close(base_fd);
        return;
    }
    g_base_fd = base_fd;
    g_folder_fd = folder_fd;
    std::memcpy(g_name, name.c_str(), name.size() + 1);
    g_entry = new platform::exit_cleanup::Entry(std::move(entry));
    std::atexit(remove_folder);
}

// A new file in the folder that no name leads to: it is gone when the last
// descriptor closes, whatever ends the process.
int unnamed_file() {
    const int folder = scratch_folder();
    return folder < 0 ? -1 : platform::scratch_file(folder, "decoded");
}

std::shared_ptr<const model::SourceAudio> in_memory(std::vector<std::vector<float>> channels,
                                                    std::uint32_t sample_rate) {
    auto audio = std::make_shared<model::SourceAudio>();
    audio->channels = std::move(channels);
    audio->sample_rate = sample_rate;
    return audio;
}

} // namespace

std::optional<StreamedAudio> stream_flac(std::span<const std::uint8_t> bytes, std::uint32_t sample_rate,
                                         std::uint64_t limit, const fs::path& origin) {
    auto reader = audio_io::flac::FrameReader::open(bytes);
    if (!reader)
        return std::nullopt;
    const audio_io::AudioInfo info = reader->info();
    const std::size_t channels = info.channels;
    if (info.sample_rate != sample_rate || channels == 0 ||
        static_cast<double>(info.frames) * static_cast<double>(channels) > static_cast<double>(limit))
        return std::nullopt;
    const int fd = unnamed_file();
    if (fd < 0)
        return std::nullopt;
    std::vector<float> interleaved;
    std::uint64_t frames = 0;
    for (;;) {
        const auto step = reader->next();
        if (step == audio_io::flac::FrameReader::Step::Unhandled) {
            ::close(fd);
            return std::nullopt;
        }
        if (step == audio_io::flac::FrameReader::Step::End)
            break;
        const auto frame = reader->frame();
        const std::size_t n = frame.front().size();
        // Written whole before it is read: grown, never cleared.
        if (interleaved.size() < n * channels)
            interleaved.resize(n * channels);
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < n; ++i)
                interleaved[i * channels + c] = frame[c][i];
        const auto* out = reinterpret_cast<const std::uint8_t*>(interleaved.data());
        std::size_t left = n * channels * sizeof(float);
        while (left > 0) {
            const ssize_t w = ::write(fd, out, left);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ::close(fd);
                return std::nullopt;
            }
            out += w;
            left -= static_cast<std::size_t>(w);
        }
        frames += n;
    }
    audio_io::PcmFileLayout layout;
    layout.info.channels = static_cast<std::uint16_t>(channels);
    layout.info.sample_rate = sample_rate;
    layout.info.sample_format = audio_io::SampleFormat::Float32;
    layout.info.frames = frames;
    layout.layout.is_float = true;
    layout.layout.bytes_per_sample = sizeof(float);
    layout.raw = true;
    auto file = audio_io::PcmFile::adopt(fd, origin, layout);
    if (!file)
        return std::nullopt;
    return StreamedAudio{info, model::SourceAudio::on_disk(std::move(*file), sample_rate)};
}

std::shared_ptr<const model::SourceAudio> keep_decoded(std::vector<std::vector<float>> channels,
                                                       std::uint32_t sample_rate, const fs::path& origin) {
    if (channels.empty() || channels.size() > 65535)
        return in_memory(std::move(channels), sample_rate);
    const int fd = unnamed_file();
    if (fd < 0)
        return in_memory(std::move(channels), sample_rate);
    if (!audio_io::write_raw_floats(fd, channels)) {
        ::close(fd);
        return in_memory(std::move(channels), sample_rate);
    }
    audio_io::PcmFileLayout layout;
    layout.info.channels = static_cast<std::uint16_t>(channels.size());
    layout.info.sample_rate = sample_rate;
    layout.info.sample_format = audio_io::SampleFormat::Float32;
    layout.layout.is_float = true;
    layout.layout.bytes_per_sample = sizeof(float);
    layout.raw = true;
    std::vector<std::uint64_t> lengths;
    for (const auto& c : channels) {
        lengths.push_back(c.size());
        layout.info.frames = std::max<std::uint64_t>(layout.info.frames, c.size());
    }
    auto file = audio_io::PcmFile::adopt(fd, origin, layout, std::move(lengths));
    if (!file)
        return in_memory(std::move(channels), sample_rate);
    return model::SourceAudio::on_disk(std::move(*file), sample_rate);
}

int scratch_folder() {
    std::call_once(g_made, make_folder);
    return g_folder_fd;
}

} // namespace velmora::engine::io
