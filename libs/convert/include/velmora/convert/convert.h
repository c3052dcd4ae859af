#pragma once

// Converting one audio file into another: a new rate, bit depth or format,
// normalised on the way if asked. The input is read in blocks wherever its
// reader allows (FLAC frame by frame, plain PCM where it lies, FFmpeg's
// decode as it comes), never held whole where it need not be.

#include <velmora/audio_io/write.h>
#include <velmora/model/result.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::convert {

namespace fs = std::filesystem;

// What to convert and how.
struct Spec {
    fs::path input;
    // The file asked for: its extension names the format (none: WAV).
    fs::path output;
    // Where the result is put: `output`, or the input itself when converted in place.
    fs::path target;
    audio_io::PcmEncoding encoding = audio_io::PcmEncoding::Int24;
    // The output's rate; none or 0 keeps the source's.
    std::optional<std::uint32_t> rate;
    bool normalize = false;
    // Whether to dither; none dithers where the samples lose precision.
    std::optional<bool> dither;
    // Makes an unnamed scratch file (a descriptor open for reading and
    // writing, -1 when none can be had) that keeps a normalised signal
    // between its measuring and its writing; without one it is made again.
    std::function<int()> scratch_file;
};

// A conversion that failed; nothing is left at the target.
struct Error {
    // The file the error is about.
    enum class File : std::uint8_t { Input, Output };
    File file = File::Input;
    // What follows the file's name in the message, its separator included
    // (": No such file or directory", " is a folder").
    std::string reason;
};

// What was written.
struct Written {
    std::uint64_t channels = 0;
    std::uint64_t frames = 0;
    std::uint32_t rate = 0;
};

Result<Written, Error> convert(const Spec& spec);

// The text after the last "." of a path's final component, unless that dot
// is its first character; none for "..", a name without a dot, or ".vmra".
std::optional<std::string> extension_of(const fs::path& p);

// An extension fit to name a reader (valid UTF-8), else none.
std::optional<std::string_view> hint_of(const std::optional<std::string>& ext);

} // namespace velmora::convert
