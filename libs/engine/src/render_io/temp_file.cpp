/*
 * Creates uniquely named temporary files beside their targets and later renames them over those
 * targets. A caller gets an open descriptor from create_temp_beside, writes through it and then
 * calls rename_into_place. A process-wide counter, together with the process id, keeps the names
 * apart.
 */
#include "render_io/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velmora::engine::io {

namespace {

// Atomic, so callers on several threads draw different numbers, and each retry draws a new one.
std::atomic<std::uint64_t> g_sequence{0};

audio_io::AudioError os_error(int e) {
    return audio_io::AudioError::write(std::strerror(e));
}

void fsync_folder(const std::filesystem::path& folder) {
    // Makes the rename durable; a folder that cannot be opened is no failure
    // of the write itself.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

Result<TempFile, TempError> create_temp_beside(
    const std::filesystem::path& target,
    const std::function<Result<void, std::string>(const std::filesystem::path&)>& allowed) {
    // A target "mix.wav" in process 4321 with running number 0 becomes "mix.wav.4321-0.part".
    // Staying in the target's folder lets the rename work within one directory.
    std::string name = target.filename().string();
    if (name.empty())
        name = "bounce";
    const auto pid = static_cast<long>(::getpid());
    // A name taken by someone else is skipped; after this many the folder is
    // not one we can write into sensibly.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::filesystem::path candidate =
            target.parent_path() / fmt::format("{}.{}-{}.part", name, pid, g_sequence.fetch_add(1));
        // Asked before the open, so a refused path is never created.
        if (allowed) {
            if (auto ok = allowed(candidate); !ok)
                return err(TempError{ok.error(), {}});
        }
        // O_EXCL makes the existence check and the creation one step.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return TempFile{std::move(candidate), fd};
        if (errno != EEXIST)
            return err(TempError{{}, os_error(errno)});
    }
    return err(TempError{{}, os_error(EEXIST)});
}

Result<void, audio_io::AudioError> rename_into_place(const std::filesystem::path& temp,
                                                     const std::filesystem::path& target) {
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // Saved first, because the removal may overwrite errno.
        const int e = errno;
        remove_quietly(temp);
        return err(os_error(e));
    }
    fsync_folder(target.parent_path());
    return {};
}

void remove_quietly(const std::filesystem::path& path) {
    // Passing an error_code selects the overload that reports failures instead of throwing.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace velmora::engine::io
