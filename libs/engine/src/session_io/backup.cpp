// Numbered backups of a session file before it is replaced: "Backups/<stem>
// backup <n>.<ext>", the ten newest kept.

#include <velmora/engine/session_io.h>

#include "session_io/paths.h"

#include <velmora/engine/file_access.h>
#include <velmora/engine/log.h>
#include <velmora/model/text.h>
#include <velmora/platform/files/atomic_file.h>
#include <velmora/platform/files/folders.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::engine::io {
namespace {

constexpr std::string_view kTarget = "velmora_engine::io";
constexpr std::uint32_t kKeep = 10;

// "<stem> backup <n>.<ext>" with an optional "+" before n and n an unsigned 32-bit number.
std::optional<std::uint32_t> backup_number(std::string_view name, std::string_view prefix,
                                           std::string_view suffix) {
    if (name.size() < prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return std::nullopt;
    std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return n;
}

} // namespace

void no_backup(const fs::path& path, std::string_view why) {
    log::record(log::Level::Warn, kTarget, "no backup of {}: {}", path.string(), why);
}

void unreadable_for_backup(const fs::path& path, const fs::path& shown, const EngineError& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT)
        no_backup(shown, why.display());
}

void BackupPrune::run() {
    for (const auto& name : names)
        platform::folders::remove_file(folder.get(), name);
    names.clear();
}

BackupPrune backup_session_bytes(const fs::path& path, std::span<const std::uint8_t> bytes,
                                 file_access::Transaction* set) {
    file_access::Transaction own;
    file_access::Transaction& files = set != nullptr ? *set : own;
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (!path.has_parent_path() && path.is_absolute())
        return {};
    if (dot == std::string::npos || dot == 0 || !model::text::valid_utf8(name))
        return {};
    const std::string stem = name.substr(0, dot);
    const std::string ext = name.substr(dot + 1);
    const fs::path folder = path.parent_path() / kBackupFolder;
    if (auto ok = file_access::check_write(folder); !ok) {
        no_backup(path, ok.error().message());
        return {};
    }
    const std::string prefix = stem + " backup ";
    const std::string suffix = "." + ext;
    // A backup that cannot be made is no failure of the save: what it made
    // for itself goes again.
    const std::size_t made_before = files.folders_made();
    const auto skip = [&](std::string_view why) {
        no_backup(path, why);
        files.take_back_folders(made_before);
        return BackupPrune{};
    };
    // The folder is opened once: its listing, the new backup and the removal
    // of old ones all happen in it, whatever its name leads to meanwhile.
    if (auto ok = files.make(folder); !ok)
        return skip(ok.error().display());
    auto opened = file_access::open_folder(folder);
    if (!opened) {
        return skip(opened.error().display());
    }
    const int folder_fd = opened->get();
    std::vector<std::uint32_t> numbers;
    // The folder is open for lookups alone; it is listed through a descriptor
    // opened for reading from it. Without its whole listing the next number
    // is not known: a folder that may be written but not listed (mode 311)
    // takes no backup.
    const int listed = platform::folders::list(folder_fd, [&](const char* entry) {
        if (auto n = backup_number(entry, prefix, suffix))
            numbers.push_back(*n);
    });
    if (listed != 0)
        return skip(std::strerror(listed));
    std::uint32_t largest = 0;
    for (auto n : numbers)
        largest = std::max(largest, n);
    if (largest == std::numeric_limits<std::uint32_t>::max()) {
        return skip("backup numbers are exhausted");
    }
    const std::uint32_t next = largest + 1;
    const std::string backup_name = prefix + std::to_string(next) + suffix;
    if (auto ok = file_access::check_write(folder / backup_name); !ok) {
        return skip(ok.error().message());
    }
    platform::remove_stale_temporaries(folder_fd);
    auto file = platform::AtomicFile::create_at(folder_fd, backup_name);
    if (!file) {
        return skip(file.error().system_text());
    }
    if (auto written = file->write(bytes); !written) {
        return skip(written.error().system_text());
    }
    // A backup never replaces a file: a name taken since the folder was read
    // is left alone, and the save goes on without the backup.
    const auto left_out = [path](const platform::AtomicFileError& e) { no_backup(path, e.system_text()); };
    if (auto placed = files.add_new(*file, backup_name, {}, left_out); !placed) {
        return skip(placed.error().system_text());
    }
    if (set == nullptr) {
        if (auto placed = own.commit(); !placed) {
            return skip(placed.error().display());
        }
    }
    BackupPrune prune;
    for (auto m : numbers) {
        const std::uint64_t reach = std::uint64_t{m} + kKeep;
        if (std::min<std::uint64_t>(reach, std::numeric_limits<std::uint32_t>::max()) <= next)
            prune.names.push_back(prefix + std::to_string(m) + suffix);
    }
    if (!prune.names.empty())
        prune.folder = std::move(*opened);
    return prune;
}

void backup_session_file(const fs::path& path) {
    auto bytes = file_access::read_path(path);
    if (!bytes) {
        unreadable_for_backup(path, path, bytes.error());
        return;
    }
    backup_session_bytes(path, *bytes).run();
}

} // namespace velmora::engine::io
