#pragma once

// Where the audio readers' log records go. The library knows no logging
// facade of its own; the program connects one with `set_log_sink`. Until then
// records are dropped, and the decoding library never writes to standard error.

#include <cstdint>
#include <string_view>

namespace velmora::audio_io {

// Most severe first, as the program's log levels.
enum class LogLevel : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// Targets: "velmora_audio_io::decoder" and "velmora_audio_io::wav".
using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message);

// Process-wide; safe to call from any thread; nullptr drops records again.
void set_log_sink(LogSink sink);

// Hands one record to the sink, if any.
void log_record(LogLevel level, std::string_view target, std::string_view message);

inline constexpr std::string_view kDecoderTarget = "velmora_audio_io::decoder";
inline constexpr std::string_view kWavTarget = "velmora_audio_io::wav";

} // namespace velmora::audio_io
