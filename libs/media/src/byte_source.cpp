#include "velmora/media/byte_source.h"

#include <velmora/model/input_file.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::media {
namespace {

IoError past_end() {
    return {IoErrorKind::UnexpectedEof, "read past end of byte source"};
}

IoError from_errno(int e) {
    IoErrorKind kind = e == ENOENT
                           ? IoErrorKind::NotFound
                           : (e == EACCES || e == EPERM ? IoErrorKind::PermissionDenied : IoErrorKind::Other);
    return {kind, std::strerror(e)};
}

// True when [offset, offset + n) lies within a source of `len` bytes.
bool in_range(std::uint64_t offset, std::uint64_t n, std::uint64_t len) {
    std::uint64_t end = 0;
    return !__builtin_add_overflow(offset, n, &end) && end <= len;
}

} // namespace

Result<void, IoError> MemoryByteSource::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    if (!in_range(offset, buffer.size(), bytes_.size()))
        return err(past_end());
    if (!buffer.empty())
        std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
    return {};
}

Result<std::shared_ptr<FileByteSource>, IoError> FileByteSource::open(const std::string& path) {
    // Opened without blocking and admitted only as a regular file, so a FIFO
    // or a device named as a movie cannot stall the reader.
    auto opened = model::open_input_file(path);
    if (!opened) {
        const auto& e = opened.error();
        switch (e.kind) {
        case model::InputFileErrorKind::Folder:
            return err(IoError{IoErrorKind::Other, "is a folder"});
        case model::InputFileErrorKind::NotRegular:
            return err(IoError{IoErrorKind::Other, "not a regular file"});
        case model::InputFileErrorKind::Empty:
            return err(IoError{IoErrorKind::Other, std::string(model::kEmptyPathText)});
        default:
            return err(from_errno(e.system_error));
        }
    }
    const int fd = *opened;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        IoError e = from_errno(errno);
        ::close(fd);
        return err(e);
    }
    return std::shared_ptr<FileByteSource>(new FileByteSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

FileByteSource::~FileByteSource() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<void, IoError> FileByteSource::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    if (!in_range(offset, buffer.size(), len_))
        return err(past_end());
    // Read straight into the caller's buffer: a movie header may be a gigabyte, too much to
    // stage twice. Only an I/O failure halfway can leave the buffer partly written.
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t got =
            ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return err(from_errno(errno));
        }
        if (got == 0)
            return err(past_end()); // the file shrank since it was opened
        done += static_cast<std::size_t>(got);
    }
    return {};
}

} // namespace velmora::media
