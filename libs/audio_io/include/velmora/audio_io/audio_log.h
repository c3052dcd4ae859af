#pragma once

// Where the audio readers' log records go. The library knows no logging
// facade of its own; the program connects one with `set_log_sink`. Until then
// records are dropped, and the decoding library never writes to standard error.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::audio_io {

// Most severe first, as the program's log levels.
enum class LogLevel : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// Targets: "velmora_audio_io::decoder" and "velmora_audio_io::wav".
using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message);

// Process-wide; safe to call from any thread; nullptr drops records again.
void set_log_sink(LogSink sink);

// Hands one record to the sink, if any.
void log_record(LogLevel level, std::string_view target, std::string_view message);

// Gathers, on the calling thread and while it lives, the warnings the readers
// give (a medium that ends before what it declares, a read stopped by damage)
// in place of handing them to the sink, so that the caller can report them
// with the name of the file they concern. Each text is kept once, however
// often the file is read. Scopes nest; the innermost gathers.
class WarningScope {
public:
    WarningScope();
    ~WarningScope();
    WarningScope(const WarningScope&) = delete;
    WarningScope& operator=(const WarningScope&) = delete;

    // In the order first given.
    const std::vector<std::string>& warnings() const { return warnings_; }
    void add(std::string_view text);

private:
    WarningScope* outer_;
    std::vector<std::string> warnings_;
};

inline constexpr std::string_view kDecoderTarget = "velmora_audio_io::decoder";
inline constexpr std::string_view kWavTarget = "velmora_audio_io::wav";

} // namespace velmora::audio_io
