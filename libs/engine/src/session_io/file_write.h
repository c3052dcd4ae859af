#pragma once

// The one place where the session code puts files on disk. A file is always
// written under an exclusively created temporary name beside its target,
// flushed to disk, and only then given its name: over the old file (a
// replacement) or under a name that must still be free (a new file). A
// temporary file that is never placed is removed, so an interrupted write
// leaves either the old file or the new one whole, never a part of one.

#include <velmora/model/result.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmora::engine::io::detail {

namespace fs = std::filesystem;

class NewFile {
public:
    // Creates the temporary file `temporary` exclusively. A stale file or link
    // of that name (left by an interrupted save) is removed first, never
    // written through. Errors are the system's text.
    static Result<NewFile, std::string> create(fs::path temporary);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    const fs::path& temp_path() const { return temp_; }
    // The descriptor for writing; -1 once released or finished.
    int fd() const { return fd_; }
    // Hands the descriptor to a writer that closes it itself.
    int release_fd();

    Result<void, std::string> write_all(std::span<const std::uint8_t> bytes);
    // Flushes the content to disk and closes the descriptor (if still held).
    Result<void, std::string> finish();

    // Renames the finished file over `target` and flushes the folder.
    Result<void, std::string> replace(const fs::path& target);
    // Gives the finished file the name `target` only when that name is free:
    // false when something exists there (the temporary file stays).
    Result<bool, std::string> place_new(const fs::path& target);

private:
    explicit NewFile(fs::path temp, int fd) : temp_(std::move(temp)), fd_(fd) {}
    fs::path temp_;
    int fd_ = -1;
    bool live_ = true; // the temporary file exists and is ours
};

// Flushes a folder's entries to disk; failures are ignored.
void sync_folder(const fs::path& folder);

// Whether two regular files hold exactly the same bytes. Links are not followed.
bool same_content(const fs::path& a, const fs::path& b);

// Replaces `target` with `bytes` through a NewFile at `temporary`.
Result<void, std::string> write_replacing(const fs::path& temporary, const fs::path& target,
                                          std::span<const std::uint8_t> bytes);

} // namespace velmora::engine::io::detail
