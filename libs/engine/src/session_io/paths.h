#pragma once

// Path questions shared by saving and opening.

#include <velmora/engine/file_access.h>
#include <velmora/model/session.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::engine::io {

namespace fs = std::filesystem;

// The folder as an absolute, lexically normal path ("" is the current folder).
fs::path absolute_folder(const fs::path& folder);

// Where a stored media path points: a relative one below the session's origin
// folder (the current folder only for a session that has none).
fs::path locate_media(const model::Session& session, const fs::path& stored);

// The part of `path` below `folder` with "/" between names, when `path` lies
// strictly inside it (both absolute and lexically normal) and is valid text.
std::optional<std::string> remainder_below(const fs::path& path, const fs::path& folder);

// The backups past the ten newest, removed by run() from the backup folder as
// it was opened: once the save they go with has succeeded.
struct BackupPrune {
    file_access::OpenFile folder;
    std::vector<std::string> names;
    void run();
};

// The backup of a session file whose current bytes the caller has already read.
// With `set`, the backup folder is made through it and the backup waits in it
// for the save's commit; without, it is put in place at once. The older
// backups to remove are returned.
[[nodiscard]] BackupPrune backup_session_bytes(const fs::path& path, std::span<const std::uint8_t> bytes,
                                               file_access::Transaction* set = nullptr);

// The warning "no backup of {path}: {why}" of a backup that cannot be made.
void no_backup(const fs::path& path, std::string_view why);
// The session file at `path` could not be read for its backup: warned of as
// the backup of `shown`, unless no file has the name.
void unreadable_for_backup(const fs::path& path, const fs::path& shown, const EngineError& why);

} // namespace velmora::engine::io
