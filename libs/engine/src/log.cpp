/*
 * Keeps one process-wide logger and a level limit in two atomics, and hands on messages that pass
 * the limit. Levels with higher numbers are dropped first, and while no logger is set a message
 * goes nowhere. The console logger sends errors and warnings to standard error and ignores other
 * levels.
 */
#include <velmora/engine/log.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace velmora::log {
namespace {

std::atomic<Logger*> g_logger{nullptr};
std::atomic<unsigned char> g_max{static_cast<unsigned char>(Level::Trace)};

} // namespace

// The exchange succeeds just while the slot is null, so the first logger stays and later calls
// return false. The raw pointer is never freed here, so the logger must outlive all logging.
bool set_logger(Logger* logger) {
    Logger* expected = nullptr;
    return g_logger.compare_exchange_strong(expected, logger);
}

void set_max_level(Level level) {
    g_max.store(static_cast<unsigned char>(level));
}

Level max_level() {
    return static_cast<Level>(g_max.load());
}

bool enabled(Level level, std::string_view target) {
    if (static_cast<unsigned char>(level) > g_max.load())
        return false;
    Logger* logger = g_logger.load();
    return logger != nullptr && logger->enabled(level, target);
}

// Skips logger->enabled, so a logger has to filter inside log as well.
void write(Level level, std::string_view target, std::string_view message) {
    if (static_cast<unsigned char>(level) > g_max.load())
        return;
    if (Logger* logger = g_logger.load())
        logger->log(level, target, message);
}

bool ConsoleLogger::enabled(Level level, std::string_view) const {
    return level == Level::Error || level == Level::Warn;
}

// Empty text means "do not print"; an empty error message still gives "error: " and a newline.
std::string ConsoleLogger::line(Level level, std::string_view message) {
    if (level != Level::Error && level != Level::Warn)
        return {};
    if (!message.empty() && message.back() == '\n')
        message.remove_suffix(1);
    std::string out = level == Level::Error ? "error: " : "warning: ";
    out.append(message);
    out.push_back('\n');
    return out;
}

void ConsoleLogger::log(Level level, std::string_view, std::string_view message) {
    std::string text = line(level, message);
    if (text.empty())
        return;
    // One write per line; a failed or short write to the console is not worth reporting.
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
}

} // namespace velmora::log
