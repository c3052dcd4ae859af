#pragma once

#include <cstdint>
#include <string>

#include "velmora/media/byte_source.h"

namespace velmora::media {

enum class MediaErrorKind {
    Io,
    Truncated,
    InvalidData,
    Unsupported,
    SizeLimitExceeded,
    NoMoov,
    TrackIndexOutOfRange,
    SampleIndexOutOfRange,
    Muxer,
};

// The one error of the movie reader. `detail` holds the I/O error's text, the name of what
// was being read, the limit's name or the message, by kind; `index` the out-of-range index.
struct MediaError {
    MediaErrorKind kind = MediaErrorKind::InvalidData;
    std::string detail;
    std::uint64_t index = 0;

    static MediaError io(const IoError& e) { return {MediaErrorKind::Io, e.text, 0}; }
    static MediaError truncated(std::string what) { return {MediaErrorKind::Truncated, std::move(what), 0}; }
    static MediaError invalid_data(std::string msg) {
        return {MediaErrorKind::InvalidData, std::move(msg), 0};
    }
    static MediaError unsupported(std::string msg) {
        return {MediaErrorKind::Unsupported, std::move(msg), 0};
    }
    static MediaError size_limit(std::string what) {
        return {MediaErrorKind::SizeLimitExceeded, std::move(what), 0};
    }
    static MediaError no_moov() { return {MediaErrorKind::NoMoov, {}, 0}; }

    // The display text, such as "truncated data while reading tkhd".
    std::string text() const;

    bool operator==(const MediaError&) const = default;
};

} // namespace velmora::media
