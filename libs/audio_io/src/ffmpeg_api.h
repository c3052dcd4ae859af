#pragma once

// FFmpeg's libraries are opened at run time, the first time a file needs them,
// so a program that reads only WAV, AIFF or FLAC never pays for loading them.
// The table's entries are typed from the FFmpeg headers this library is built
// against; the libraries are found by the sonames of those headers' major
// versions.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <string>

#include "velmora/model/result.h"

namespace velmora::audio_io::ffmpeg {

#define VELMORA_FFMPEG_FUNCTIONS(X)                                                                    \
    X(av_log_format_line2)                                                                             \
    X(av_log_set_callback)                                                                             \
    X(av_strerror)                                                                                     \
    X(av_malloc)                                                                                       \
    X(av_free)                                                                                         \
    X(av_freep)                                                                                        \
    X(av_dict_set)                                                                                     \
    X(av_dict_free)                                                                                    \
    X(av_rescale_q)                                                                                    \
    X(av_sample_fmt_is_planar)                                                                         \
    X(av_frame_alloc)                                                                                  \
    X(av_frame_free)                                                                                   \
    X(av_frame_unref)                                                                                  \
    X(avio_alloc_context)                                                                              \
    X(avio_context_free)                                                                               \
    X(avformat_alloc_context)                                                                          \
    X(avformat_open_input)                                                                             \
    X(avformat_close_input)                                                                            \
    X(avformat_find_stream_info)                                                                       \
    X(av_read_frame)                                                                                   \
    X(avcodec_find_decoder)                                                                            \
    X(avcodec_alloc_context3)                                                                          \
    X(avcodec_free_context)                                                                            \
    X(avcodec_parameters_to_context)                                                                   \
    X(avcodec_open2)                                                                                   \
    X(avcodec_send_packet)                                                                             \
    X(avcodec_receive_frame)                                                                           \
    X(avcodec_get_name)                                                                                \
    X(av_packet_alloc)                                                                                 \
    X(av_packet_free)                                                                                  \
    X(av_packet_unref)

struct Api {
#define VELMORA_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
    VELMORA_FFMPEG_FUNCTIONS(VELMORA_FFMPEG_MEMBER)
#undef VELMORA_FFMPEG_MEMBER
};

// The sonames of the three libraries, from the headers' major versions.
struct Sonames {
    std::string avutil;
    std::string avcodec;
    std::string avformat;
};
Sonames default_sonames();

// Opens the three libraries and resolves every entry; on failure, the reason
// in this system's words. Libraries once opened stay open.
Result<Api, std::string> load(const Sonames& names);

// The process-wide table, loaded once on first use by whichever thread asks
// first; every later call gives the same table or the same reason.
// VELMORA_TEST_LIBAVFORMAT, when set, replaces libavformat's soname: it lets
// the tests see what happens where FFmpeg is missing.
Result<const Api*, std::string> api();

} // namespace velmora::audio_io::ffmpeg
