/*
 * Builds the display text of a MediaError from its kind. Most kinds put a fixed prefix before
 * `detail`, the two index kinds print `index` instead, and the missing-moov kind uses neither.
 */
#include "velmora/media/media_error.h"

namespace velmora::media {

std::string MediaError::text() const {
    switch (kind) {
    case MediaErrorKind::Io:
        return "I/O error: " + detail;
    case MediaErrorKind::Truncated:
        return "truncated data while reading " + detail;
    case MediaErrorKind::InvalidData:
        return "invalid data: " + detail;
    case MediaErrorKind::Unsupported:
        return "unsupported: " + detail;
    case MediaErrorKind::SizeLimitExceeded:
        return "size limit exceeded: " + detail;
    case MediaErrorKind::NoMoov:
        return "no moov box found";
    case MediaErrorKind::TrackIndexOutOfRange:
        return "track index " + std::to_string(index) + " out of range";
    case MediaErrorKind::SampleIndexOutOfRange:
        return "sample index " + std::to_string(index) + " out of range";
    case MediaErrorKind::Muxer:
        return "muxer: " + detail;
    }
    // Reached only for a kind outside the cases above; the bare detail is then the whole text.
    return detail;
}

} // namespace velmora::media
