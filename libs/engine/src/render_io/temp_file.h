#pragma once

// The one place where the bounce writers make and place their files: a new
// file created exclusively beside its target, and the rename that puts it
// in place. Kept small and alone so that it can follow the program's shared
// atomic writer.

#include <velmora/audio_io/audio_info.h>
#include <velmora/model/result.h>

#include <filesystem>
#include <functional>
#include <string>

namespace velmora::engine::io {

struct TempFile {
    std::filesystem::path path;
    int fd = -1; // open for writing; the caller owns it
};

// Creates a file that did not exist before beside `target`, named after the
// target's file name ("bounce" when it has none), this process's id and a
// running number, so that it never replaces a file of the user's and two
// bounces never share one. `allowed` may refuse a candidate path; its text
// comes back as `refusal`.
struct TempError {
    std::string refusal; // set when `allowed` refused
    audio_io::AudioError audio;
};
Result<TempFile, TempError> create_temp_beside(
    const std::filesystem::path& target,
    const std::function<Result<void, std::string>(const std::filesystem::path&)>& allowed);

// Moves the finished temporary file over the target and flushes the folder.
// On failure the temporary file is deleted.
Result<void, audio_io::AudioError> rename_into_place(const std::filesystem::path& temp,
                                                     const std::filesystem::path& target);

// Deletes a file, ignoring every error.
void remove_quietly(const std::filesystem::path& path);

} // namespace velmora::engine::io
