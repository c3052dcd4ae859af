/*
 * Sends log messages to a process-wide sink or, for warnings, to the innermost WarningScope of the
 * calling thread. Each scope remembers the one outside it, so scopes must end in reverse order of
 * creation.
 */
#include "velmora/audio_io/audio_log.h"

#include <algorithm>
#include <atomic>

namespace velmora::audio_io {

namespace {
std::atomic<LogSink> g_sink{nullptr};
thread_local WarningScope* t_scope = nullptr;
} // namespace

WarningScope::WarningScope() : outer_(t_scope) {
    t_scope = this;
}

WarningScope::~WarningScope() {
    t_scope = outer_;
}

// Keeps a repeated text once, in order of first arrival.
void WarningScope::add(std::string_view text) {
    if (std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end())
        warnings_.emplace_back(text);
}

void set_log_sink(LogSink sink) {
    g_sink.store(sink, std::memory_order_release);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
    if (level == LogLevel::Warn && t_scope != nullptr) {
        t_scope->add(message);
        return;
    }
    if (LogSink sink = g_sink.load(std::memory_order_acquire))
        sink(level, target, message);
}

} // namespace velmora::audio_io
