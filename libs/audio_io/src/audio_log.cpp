#include "velmora/audio_io/audio_log.h"

#include <atomic>

namespace velmora::audio_io {

namespace {
std::atomic<LogSink> g_sink{nullptr};
}

void set_log_sink(LogSink sink) {
    g_sink.store(sink, std::memory_order_release);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
    if (LogSink sink = g_sink.load(std::memory_order_acquire))
        sink(level, target, message);
}

} // namespace velmora::audio_io
