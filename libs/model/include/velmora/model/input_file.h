#pragma once

// The one way the program opens a file it reads. The file is opened without
// blocking, so a FIFO or a device cannot stall the program, must be a regular
// file, and is read only up to a stated size, so that a device or a huge file
// cannot take all memory.

#include <velmora/model/result.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::model {

// Size limits of the files the program reads whole.
inline constexpr std::uint64_t kAudioFileLimit = std::uint64_t{4} << 30;      // audio: 4 GiB
inline constexpr std::uint64_t kDocumentFileLimit = std::uint64_t{256} << 20; // sessions, scripts, presets
inline constexpr std::uint64_t kMidiFileLimit = std::uint64_t{64} << 20;      // Standard MIDI Files

enum class InputFileErrorKind : std::uint8_t {
    Open,       // the system refuses to open it (system_error says why)
    Folder,     // a folder
    NotRegular, // a FIFO, device or socket
    TooLarge,   // more than the limit
    Read,       // a read failed
    Empty,      // the path is empty: there is no file to name
};

// The words for an empty path, to a reader as to a writer: it is not taken
// for the working folder it would name.
inline constexpr std::string_view kEmptyPathText = "the path is empty";

struct InputFileError {
    InputFileErrorKind kind = InputFileErrorKind::Open;
    int system_error = 0;    // Open and Read
    std::uint64_t limit = 0; // TooLarge

    // The text after the file name: ": No such file or directory",
    // " is a folder", " is not a regular file",
    // " is larger than the 268435456 bytes Velmora reads", ": Input/output error",
    // ": the path is empty".
    std::string describe() const;
    // The shown name (control characters escaped) followed by describe();
    // kEmptyPathText alone for an empty path.
    std::string message(const std::filesystem::path& path) const;
};

// A descriptor of a regular file opened for reading (blocking cleared again),
// owned by the caller.
Result<int, InputFileError> open_input_file(const std::filesystem::path& path);

// The whole content of an open regular file, at most `limit` bytes.
Result<std::vector<std::uint8_t>, InputFileError> read_input_fd(int fd, std::uint64_t limit);

Result<std::vector<std::uint8_t>, InputFileError> read_input_file(const std::filesystem::path& path,
                                                                  std::uint64_t limit);
// The whole content of a file as read-only bytes in memory: a read-only map of
// the file where the system allows one, so that nothing is copied and only
// the pages a reader touches are read; otherwise (a file system that cannot
// map) the bytes read once into a buffer of the file's size.
class InputBytes {
public:
    InputBytes() = default;
    InputBytes(InputBytes&& other) noexcept;
    InputBytes& operator=(InputBytes&& other) noexcept;
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;
    ~InputBytes();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    operator std::span<const std::uint8_t>() const { return bytes(); }
    std::size_t size() const { return size_; }
    bool mapped() const { return mapped_; }

    // The file is about to be read from start to end: the system reads ahead.
    void expect_sequential() const;
    // A reader that goes through the file once is done with everything before
    // `end`: a mapped file gives those pages back (they are read again from
    // the file if touched later). Nothing for bytes held in a buffer.
    void release_before(std::uint64_t end);
    // The reader starts over from the beginning: later calls give back again
    // what it reads anew.
    void restart_release() { released_ = 0; }

private:
    friend Result<InputBytes, InputFileError> map_input_fd(int fd, std::uint64_t limit);
    void reset();

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
    bool mapped_ = false;
    std::vector<std::uint8_t> held_;
};

// The whole content of an open regular file, at most `limit` bytes, mapped
// read-only (the map outlives the descriptor).
Result<InputBytes, InputFileError> map_input_fd(int fd, std::uint64_t limit);
Result<InputBytes, InputFileError> map_input_file(const std::filesystem::path& path, std::uint64_t limit);

Result<std::string, InputFileError> read_input_text(const std::filesystem::path& path, std::uint64_t limit);

// Names and ids longer than this many characters are cut when shown.
inline constexpr std::size_t kShownNameChars = 256;

// A name or id fit for a message: control characters (C0, DEL, C1) become
// "\n", "\t", "\x1b" or "\u{9b}", invalid UTF-8 bytes "\xff"; other text
// unchanged. A name of more than kShownNameChars characters (a broken
// sequence counts as one) keeps its first 128 and last 127 with "…" between them, so
// a path still ends with its file name and no message can be made huge.
std::string shown_name(std::string_view name);
inline std::string shown_name(const std::string& name) {
    return shown_name(std::string_view(name));
}
inline std::string shown_name(const char* name) {
    return shown_name(std::string_view(name));
}
inline std::string shown_name(const std::filesystem::path& path) {
    return shown_name(std::string_view(path.native()));
}

} // namespace velmora::model
