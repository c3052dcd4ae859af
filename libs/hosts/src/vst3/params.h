#pragma once

// Hosted VST3 parameters as processor rows: the controller's parameter
// records, their rows (range, unit, choices, taper), the conversion between
// plain and normalised values, and the text helpers for plug-in strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lossy_text.h"
#include "velmora/dsp/plugin.h"
#include "vst3/abi.h"

namespace velmora::hosts::vst3 {

namespace abi = velmora::vst3::abi;

struct ParamRecord {
    std::string title;
    std::string units;
    abi::ParamID id = 0;
    std::int32_t step_count = 0; // never negative
    double default_value = 0;    // normalised, 0..1
    std::int32_t flags = 0;
};

struct ParamConversion {
    enum class Kind { Stepped, Controller, Linear };
    Kind kind = Kind::Linear;
    double steps = 0;
};

// Up to 4096 records in controller order; empty without a controller.
std::vector<ParamRecord> param_records(abi::IEditController* controller);
// The rows a probe offers: records that are not read-only, hidden or bypass.
std::vector<dsp::ParamInfo> hosted_params(abi::IEditController* controller);
dsp::ParamInfo param_info(abi::IEditController* controller, const ParamRecord& record);

ParamConversion choose_conversion(abi::IEditController* controller, const dsp::ParamInfo& info,
                                  abi::ParamID id);
// Both answer none when the result is not finite.
std::optional<double> plain_to_normalized(abi::IEditController* controller, const ParamConversion& c,
                                          const dsp::ParamInfo& info, abi::ParamID id, double plain);
std::optional<double> normalized_to_plain(abi::IEditController* controller, const ParamConversion& c,
                                          const dsp::ParamInfo& info, abi::ParamID id, double normalized);
// As plain_to_normalized, a failed controller conversion falling back to the
// linear one.
std::optional<double> to_normalized_or_linear(abi::IEditController* controller, const ParamConversion& c,
                                              const dsp::ParamInfo& info, abi::ParamID id, double plain);

// Text of a String128 up to its first zero unit, unpaired surrogates replaced
// by U+FFFD, trimmed.
std::string string128_text(const abi::char16* units);
// Text of a fixed 8-bit field up to its first zero byte, invalid UTF-8
// replaced by U+FFFD, trimmed.
std::string char8_text(const char* bytes, std::size_t room);

dsp::ParamUnit unit_of(std::string_view units);

} // namespace velmora::hosts::vst3
