#pragma once

// The clip-group file (".vmgrp"): clips taken out of one session, with the
// paths of the audio files they play, to be placed into another session.
//
// The file is read in one pass straight from its bytes, every record reader
// taking the text as it goes: a failure names the line and column where it
// was found, and a key given twice in one object is refused.

#include <velmora/model/clip.h>
#include <velmora/model/result.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace velmora::model {

inline constexpr std::string_view kGroupFormat = "velmora.clipgroup";

// The first fault of a clip-group file and where it was found.
struct GroupFileError {
    std::string fault;      // the reader's fixed text, or a record reader's message
    std::uint64_t line = 1; // from 1
    std::uint64_t column = 0;

    // "{fault} at line {line} column {column}"
    std::string message() const;

    friend bool operator==(const GroupFileError&, const GroupFileError&) = default;
};

struct GroupFile {
    std::string format;
    std::uint32_t version = 0;
    std::uint32_t sample_rate = 0;
    std::int64_t length = 0;
    std::vector<std::vector<Clip>> lanes;       // one list per lane
    std::map<std::uint64_t, std::string> audio; // source id -> path relative to the file's folder

    // The whole document, or its first fault.
    static Result<GroupFile, GroupFileError> from_slice(std::span<const std::uint8_t> bytes);
    // Pretty text, clips in the session file's form; no line break at the end.
    std::string to_text() const;

    friend bool operator==(const GroupFile&, const GroupFile&) = default;
};

} // namespace velmora::model
