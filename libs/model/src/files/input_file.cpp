/*
 * Opens input files, admitting regular ones only, and brings in their bytes up to a caller's
 * limit, either copied into a vector or mapped into memory; it also words the failures and makes
 * names printable. The functions that take a path open it, hand the descriptor to their
 * counterpart that takes one, and close it themselves; those counterparts leave it open. Mapping
 * falls back to reading when it cannot be done. InputBytes therefore stands for either a mapping
 * or a held vector, and `mapped_` decides how it is let go.
 */
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::model {

// Gives only the part that follows a name, with its own leading space or colon; `message` puts the
// name before it.
std::string InputFileError::describe() const {
    switch (kind) {
    case InputFileErrorKind::Open:
    case InputFileErrorKind::Read:
        return fmt::format(": {}", std::strerror(system_error));
    case InputFileErrorKind::Folder:
        return " is a folder";
    case InputFileErrorKind::NotRegular:
        return " is not a regular file";
    case InputFileErrorKind::TooLarge:
        return fmt::format(" is larger than the {} bytes Velmora reads", limit);
    case InputFileErrorKind::Empty:
        return fmt::format(": {}", kEmptyPathText);
    }
    return ": cannot be read";
}

std::string InputFileError::message(const std::filesystem::path& path) const {
    // An empty path has no name to show, so the text stands alone.
    if (kind == InputFileErrorKind::Empty)
        return std::string(kEmptyPathText);
    return shown_name(path) + describe();
}

namespace {

// `code` is an errno value, which `describe` words for Open and Read; `limit` is shown for
// TooLarge alone.
Err<InputFileError> fail(InputFileErrorKind kind, int code = 0, std::uint64_t limit = 0) {
    return err(InputFileError{kind, code, limit});
}

// Admits a regular file only and puts the descriptor back to blocking reads.
Result<int, InputFileError> admit(int fd) {
    // Takes over the descriptor: it is closed on each refusal and handed back on success. Asking
    // about the descriptor and not the path means that the file judged is the one opened, even if
    // the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because `close` may overwrite errno.
        const int e = errno;
        ::close(fd);
        return fail(InputFileErrorKind::Open, e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? InputFileErrorKind::Folder : InputFileErrorKind::NotRegular);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Without O_NONBLOCK, opening a FIFO that has no writer would wait before `admit` could refuse it.
// O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor
// out of programs started later.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A socket cannot be opened at all (ENXIO); it is no regular file either.
Err<InputFileError> open_failed(int code) {
    return code == ENXIO ? fail(InputFileErrorKind::NotRegular) : fail(InputFileErrorKind::Open, code);
}

} // namespace

Result<int, InputFileError> open_input_file(const std::filesystem::path& path) {
    if (path.empty())
        return fail(InputFileErrorKind::Empty);
    const int fd = ::open(path.c_str(), kOpenFlags);
    if (fd < 0)
        return open_failed(errno);
    return admit(fd);
}

// Reads from the descriptor's current position, without seeking back to the start.
Result<std::vector<std::uint8_t>, InputFileError> read_input_fd(int fd, std::uint64_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(InputFileErrorKind::Read, errno);
    const std::uint64_t stated = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (stated > limit)
        return fail(InputFileErrorKind::TooLarge, 0, limit);
    // Sized once from the file's length and read into place. The end is found
    // through a small buffer of its own, so a file read whole is never copied
    // into a grown vector; a file that grows while it is read is still cut off
    // at the limit.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stated));
    std::size_t have = 0;
    std::uint8_t extra[65536];
    for (;;) {
        // With a stated length of 100000, reads fill the vector until `have` is 100000, and the
        // next one goes to `extra`, where 0 means the end. If 10 more bytes arrive there under a
        // limit of 100005, the file is refused.
        const bool into_place = have < bytes.size();
        std::uint8_t* to = into_place ? bytes.data() + have : extra;
        const std::size_t room = into_place ? bytes.size() - have : sizeof extra;
        const ssize_t n = ::read(fd, to, room);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(InputFileErrorKind::Read, errno);
        }
        if (n == 0)
            break;
        if (!into_place) {
            // Only bytes past the stated length need this check, since that length was held to the
            // limit above.
            if (have + static_cast<std::size_t>(n) > limit)
                return fail(InputFileErrorKind::TooLarge, 0, limit);
            bytes.insert(bytes.end(), extra, extra + n);
        }
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have); // a file that shrank while it was read
    return bytes;
}

Result<std::vector<std::uint8_t>, InputFileError> read_input_file(const std::filesystem::path& path,
                                                                  std::uint64_t limit) {
    auto fd = open_input_file(path);
    if (!fd)
        return err(std::move(fd).error());
    auto bytes = read_input_fd(*fd, limit);
    ::close(*fd);
    return bytes;
}

// When the bytes are held, `data_` points into the vector's buffer, which moving the vector hands
// over, so the pointer stays good. Clearing the other's `mapped_` keeps the mapping from being
// unmapped twice.
InputBytes::InputBytes(InputBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      released_(std::exchange(other.released_, 0)), mapped_(std::exchange(other.mapped_, false)),
      held_(std::move(other.held_)) {}

InputBytes& InputBytes::operator=(InputBytes&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        released_ = std::exchange(other.released_, 0);
        mapped_ = std::exchange(other.mapped_, false);
        held_ = std::move(other.held_);
    }
    return *this;
}

InputBytes::~InputBytes() {
    reset();
}

void InputBytes::reset() {
    // `size_` must still be the whole mapped length here, even after `release_before` has given
    // pages back.
    if (mapped_)
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
    released_ = 0;
    mapped_ = false;
    held_.clear();
}

void InputBytes::expect_sequential() const {
    if (mapped_) {
        ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_SEQUENTIAL);
        ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_WILLNEED);
    }
}

// Tells the system that the bytes before `end` are no longer needed. The mapping stays, so a
// released page that is touched again is read anew from the file.
void InputBytes::release_before(std::uint64_t end) {
    if (!mapped_)
        return;
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages only, and in steps of a few megabytes, so the calls stay few.
    const std::size_t upto = static_cast<std::size_t>(std::min<std::uint64_t>(end, size_)) / page * page;
    // With 4096-byte pages and nothing released, an `end` of 3000000 rounds down to 2998272, short
    // of the 4 MiB step, and waits. The second test lets a shorter step through once the file's
    // last whole page is reached.
    if (upto < released_ + (std::size_t{4} << 20) && upto < size_ / page * page)
        return;
    // Keeps an `end` that moves backwards from making the length below wrap around.
    if (upto <= released_)
        return;
    ::madvise(const_cast<std::uint8_t*>(data_) + released_, upto - released_, MADV_DONTNEED);
    released_ = upto;
}

Result<InputBytes, InputFileError> map_input_fd(int fd, std::uint64_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(InputFileErrorKind::Read, errno);
    const std::uint64_t stated = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (stated > limit)
        return fail(InputFileErrorKind::TooLarge, 0, limit);
    InputBytes out;
    if (stated > 0) {
        void* at = ::mmap(nullptr, static_cast<std::size_t>(stated), PROT_READ, MAP_PRIVATE, fd, 0);
        // A failed mapping is not reported: control falls through to reading the same descriptor.
        if (at != MAP_FAILED) {
            out.data_ = static_cast<const std::uint8_t*>(at);
            out.size_ = static_cast<std::size_t>(stated);
            out.mapped_ = true;
            return out;
        }
    }
    // An empty file (its length may be only what the system reports, as in
    // /proc) or one the file system cannot map: read it.
    auto bytes = read_input_fd(fd, limit);
    if (!bytes)
        return err(std::move(bytes).error());
    out.held_ = std::move(*bytes);
    // Taken only after the move, so that it points at the buffer this object owns.
    out.data_ = out.held_.data();
    out.size_ = out.held_.size();
    return out;
}

Result<InputBytes, InputFileError> map_input_file(const std::filesystem::path& path, std::uint64_t limit) {
    auto fd = open_input_file(path);
    if (!fd)
        return err(std::move(fd).error());
    // A mapping outlives its descriptor, so closing it next is correct for mapped and held bytes
    // alike.
    auto bytes = map_input_fd(*fd, limit);
    ::close(*fd);
    return bytes;
}

// The bytes are copied as they are, with no check that they form valid UTF-8.
Result<std::string, InputFileError> read_input_text(const std::filesystem::path& path, std::uint64_t limit) {
    auto bytes = read_input_file(path, limit);
    if (!bytes)
        return err(std::move(bytes).error());
    return std::string(bytes->begin(), bytes->end());
}

namespace {

// Calls `unit` with the byte range of each character of `name` and the
// character, or of each broken sequence and nothing, in order.
template <class Unit> void for_each_unit(std::string_view name, Unit&& unit) {
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t at = i;
        auto c = text::next_char(name, i);
        // A broken sequence takes at least one byte, or the loop would never move on.
        if (!c)
            i = std::max(i, at + 1);
        unit(name.substr(at, i - at), c);
    }
}

void append_shown(std::string& out, std::string_view bytes, std::optional<char32_t> c) {
    if (!c) {
        // The bytes that broke the sequence, each shown as itself.
        for (const char b : bytes)
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(b));
        return;
    }
    const char32_t v = *c;
    if (v == '\n')
        out += "\\n";
    else if (v == '\t')
        out += "\\t";
    else if (v == '\r')
        out += "\\r";
    else if (v < 0x20 || v == 0x7f)
        out += fmt::format("\\x{:02x}", static_cast<unsigned>(v));
    else if (v >= 0x80 && v < 0xa0)
        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(v));
    else
        out.append(bytes);
}

constexpr std::size_t kShownHead = 128;
// The 1 is the ellipsis, so head, ellipsis and tail together make exactly `kShownNameChars` units.
constexpr std::size_t kShownTail = kShownNameChars - 1 - kShownHead;

} // namespace

// Counts the units in one pass and writes them in a second, since where the tail starts depends on
// the total. A name one unit over the limit loses two, as the ellipsis takes a place itself.
std::string shown_name(std::string_view name) {
    std::size_t units = 0;
    for_each_unit(name, [&](std::string_view, std::optional<char32_t>) { ++units; });
    const bool cut = units > kShownNameChars;
    std::string out;
    // Only a first guess at four bytes a unit; escapes can take more, and the string then grows.
    out.reserve(cut ? kShownNameChars * 4 : name.size());
    std::size_t index = 0;
    for_each_unit(name, [&](std::string_view bytes, std::optional<char32_t> c) {
        const std::size_t k = index++;
        if (cut && k >= kShownHead && k < units - kShownTail) {
            if (k == kShownHead)
                out += "\u2026";
            return;
        }
        append_shown(out, bytes, c);
    });
    return out;
}

} // namespace velmora::model
