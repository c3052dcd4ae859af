#pragma once

// The error of the time model: reading counter texts and refusing tempo,
// meter and sample-rate values.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmora::model {

struct ValueError {
    enum class Kind : std::uint8_t { Parse, SampleRate, Tempo, Meter };

    Kind kind = Kind::Parse;
    // Parse: the text that failed and the display name of the format it was read as.
    std::string text;
    std::string format;
    std::uint32_t sample_rate = 0;
    double tempo = 0.0;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;

    static ValueError cannot_parse(std::string_view text, std::string_view format);
    static ValueError invalid_sample_rate(std::uint32_t rate);
    static ValueError invalid_tempo(double bpm);
    static ValueError invalid_meter(std::uint32_t numerator, std::uint32_t denominator);

    // The text shown to the user.
    std::string message() const;

    friend bool operator==(const ValueError&, const ValueError&) = default;
};

// A number in its shortest round-tripping decimal form, never with an exponent:
// 1200, 4.5, 0.0000001, "NaN", "inf", "-inf".
std::string plain_decimal(double value);

} // namespace velmora::model

template <> struct fmt::formatter<velmora::model::ValueError> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const velmora::model::ValueError& e, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
