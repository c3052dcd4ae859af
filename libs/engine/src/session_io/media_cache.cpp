#include "session_io/media_cache.h"

#include <velmora/engine/scratch_file.h>

#include <velmora/audio_io/flac_decode.h>
#include <velmora/audio_io/pcm_file.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::engine::io {
namespace {

namespace fs = std::filesystem;

// The process's folder, kept as a C string for the signal handler.
char g_folder[4096] = {};
std::once_flag g_made;
bool g_ready = false;

void remove_folder() {
    if (g_folder[0] != '\0')
        ::rmdir(g_folder);
}

extern "C" void on_exit_signal(int sig) {
    // Only the descriptors of unnamed files live in the folder: removing it is
    // one system call, safe in a handler.
    remove_folder();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

fs::path cache_base() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        return fs::path(xdg) / "velmora";
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = tmp != nullptr && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
    return base / fmt::format("velmora-{}", ::getuid());
}

// Folders of processes that no longer run.
void remove_stale(const fs::path& base) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (name.size() > 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code gone;
        fs::remove_all(entry.path(), gone);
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
    struct stat st {};
    if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return;
    ::chmod(base.c_str(), 0700);
    remove_stale(base);
    const fs::path mine = base / std::to_string(::getpid());
    if (::mkdir(mine.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    const std::string text = mine.string();
    if (text.size() >= sizeof(g_folder))
        return;
    std::memcpy(g_folder, text.c_str(), text.size() + 1);
    std::atexit(remove_folder);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            ::signal(sig, on_exit_signal);
    }
    g_ready = true;
}

// A new file in the folder that no name leads to: it is gone when the last
// descriptor closes, whatever ends the process.
int unnamed_file() {
    std::call_once(g_made, make_folder);
    if (!g_ready)
        return -1;
    int fd = ::open(g_folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = fmt::format("{}/decoded-XXXXXX", g_folder);
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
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

int unnamed_scratch_file() {
    return unnamed_file();
}

} // namespace velmora::engine::io
