#pragma once

// Read-only random-access bytes that the movie reader works from.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velmora/model/result.h"

namespace velmora::media {

enum class IoErrorKind { UnexpectedEof, NotFound, PermissionDenied, Other };

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string text;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t len() const = 0;
    // Fills the whole buffer with the bytes at `offset`, or fails and leaves it untouched.
    virtual Result<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const = 0;
    bool is_empty() const { return len() == 0; }
};

using SharedByteSource = std::shared_ptr<const ByteSource>;

// An immutable in-memory copy of a whole file.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t len() const override { return bytes_.size(); }
    Result<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads a file on demand, so that a movie's sample data never has to be held in memory.
// The length is taken when the file is opened.
class FileByteSource final : public ByteSource {
public:
    static Result<std::shared_ptr<FileByteSource>, IoError> open(const std::string& path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    std::uint64_t len() const override { return len_; }
    Result<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;

private:
    FileByteSource(int fd, std::uint64_t len) : fd_(fd), len_(len) {}
    int fd_ = -1;
    std::uint64_t len_ = 0;
};

} // namespace velmora::media
