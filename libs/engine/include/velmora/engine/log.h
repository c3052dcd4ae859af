#pragma once

// The process-wide logging facade: every subsystem logs records with a level
// and a target (a module path such as "velmora_engine"); one installed logger
// decides what is shown.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace velmora::log {

// Most severe first; a level "admits" every level at or above its severity.
enum class Level : unsigned char { Error = 1, Warn, Info, Debug, Trace };

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void log(Level level, std::string_view target, std::string_view message) = 0;
    virtual void flush() = 0;
};

// Installs the process's logger once; later calls leave the first one in place
// and return false. The logger must live until the process ends.
bool set_logger(Logger* logger);

// Records less severe than `level` are dropped before they reach the logger.
// The initial maximum is Trace (everything passes to the logger).
void set_max_level(Level level);
Level max_level();

// Whether a record of this level would reach an installed logger that accepts it.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target))
        write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

// The console logger: Error and Warn only, each as one "error: " or "warning: "
// line on standard error, written in a single call so that lines from several
// threads never interleave. The target is not shown.
class ConsoleLogger final : public Logger {
public:
    bool enabled(Level level, std::string_view target) const override;
    void log(Level level, std::string_view target, std::string_view message) override;
    void flush() override {}

    // The line written for a record, or an empty text for a level that is not shown.
    static std::string line(Level level, std::string_view message);
};

} // namespace velmora::log
