/*
 * Turns what a VST3 controller reports into rows the host can show, and moves values between the
 * row's range and the 0 to 1 range the plug-in speaks. Records are read first, each one becomes a
 * row, and the row then decides which conversion fits it; that choice must be passed unchanged to
 * the later conversion calls. Nothing is kept between calls and no lock is taken here, so a caller
 * sharing the controller has to guard it.
 */
#include "vst3/params.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "velmora/model/arith.h"
#include "velmora/model/text.h"

namespace velmora::hosts::vst3 {

namespace {

std::string trimmed(std::string_view s) {
    return std::string(model::text::trim_unicode_space(s));
}

double round_half_away(double v) {
    return std::round(v); // std::round rounds halves away from zero
}

bool close_to(float a, float b) {
    return std::fabs(a - b) <= std::max(std::fabs(b), 1.0f) * 0.000001f;
}

} // namespace

// The scan stops at 128 units, so a field filled to the end without a zero is still read within
// bounds.
std::string string128_text(const abi::char16* units) {
    std::string out;
    std::size_t n = 0;
    while (n < 128 && units[n])
        ++n;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = units[i];
        // A high surrogate joins the next unit only if that unit is inside the text and is a low
        // one. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the extra step of i keeps
        // the low half from being replaced as unpaired.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            model::text::append_utf8(out,
                                     0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            model::text::append_utf8(out, 0xFFFD);
        } else {
            model::text::append_utf8(out, u);
        }
    }
    return trimmed(out);
}

std::string char8_text(const char* bytes, std::size_t room) {
    // Without a zero byte the search ends at bytes + room, and the whole field is taken.
    const char* end = std::find(bytes, bytes + room, '\0');
    return trimmed(lossy_utf8(std::string_view(bytes, static_cast<std::size_t>(end - bytes))));
}

// The whole trimmed, lower-cased text has to match a row, so " Hz" gives Hz while "kHz" gives
// None.
dsp::ParamUnit unit_of(std::string_view units) {
    using U = dsp::ParamUnit;
    const std::string u = model::text::ascii_lower(model::text::trim_unicode_space(units));
    struct Row {
        std::string_view text;
        U unit;
    };
    static constexpr Row rows[] = {
        {"%", U::Percent},      {"s", U::Seconds},    {"sec", U::Seconds},       {"secs", U::Seconds},
        {"seconds", U::Seconds}, {"db", U::Db},        {"hz", U::Hz},             {"ms", U::Ms},
        {"st", U::Semitones},   {"semi", U::Semitones}, {"semitones", U::Semitones}, {"ct", U::Cents},
        {"cent", U::Cents},     {"cents", U::Cents},
    };
    for (const Row& r : rows)
        if (u == r.text)
            return r.unit;
    return U::None;
}

std::vector<ParamRecord> param_records(abi::IEditController* controller) {
    std::vector<ParamRecord> out;
    if (!controller)
        return out;
    // A negative count from the plug-in becomes 0, and the upper bound limits how long a bad count
    // can keep the loop running.
    const std::int32_t count = std::clamp(controller->getParameterCount(), 0, 4096);
    for (std::int32_t i = 0; i < count; ++i) {
        abi::ParameterInfo info{};
        // A refused index is skipped, so a record's position in the result can differ from its
        // controller index; look records up by id.
        if (controller->getParameterInfo(i, &info) != abi::kResultOk)
            continue;
        ParamRecord r;
        r.title = string128_text(info.title);
        r.units = string128_text(info.units);
        r.id = info.id;
        r.step_count = std::max(info.stepCount, 0);
        // Clamping alone would let NaN through, hence the finite test first.
        r.default_value =
            std::isfinite(info.defaultNormalizedValue) ? std::clamp(info.defaultNormalizedValue, 0.0, 1.0) : 0.0;
        r.flags = info.flags;
        out.push_back(std::move(r));
    }
    return out;
}

// The step count picks the shape of the row: 1 is a toggle, 2 to 128 a list of choices, and 0 or
// more than 128 a continuous range.
dsp::ParamInfo param_info(abi::IEditController* controller, const ParamRecord& r) {
    dsp::ParamInfo p;
    p.id = std::to_string(r.id);
    p.name = r.title.empty() ? fmt::format("Param {}", r.id) : r.title;
    if (r.step_count == 1) {
        p.unit = dsp::ParamUnit::Toggle;
        p.min = 0;
        p.max = 1;
        p.default_value = static_cast<float>(round_half_away(r.default_value));
        return p;
    }
    if (r.step_count >= 2 && r.step_count <= 128) {
        p.unit = dsp::ParamUnit::Choice;
        p.min = 0;
        p.max = static_cast<float>(r.step_count);
        // A step count of 4 has five positions, 0 to 4. A default of 0.6 gives 2.4 and so position
        // 2.
        p.default_value = static_cast<float>(round_half_away(r.default_value * r.step_count));
        for (std::int32_t step = 0; step <= r.step_count; ++step) {
            abi::String128 text{};
            std::string name;
            // Each position is asked for at its normalised place, such as 3 / 4 = 0.75; a position
            // the plug-in can't name shows its number, so the list index still equals the plain
            // value.
            if (controller &&
                controller->getParamStringByValue(r.id, double(step) / r.step_count, text) == abi::kResultOk)
                name = string128_text(text);
            p.choices.push_back(name.empty() ? std::to_string(step) : name);
        }
        return p;
    }
    p.unit = unit_of(r.units);
    if (controller) {
        const double lo = controller->normalizedParamToPlain(r.id, 0.0);
        const double hi = controller->normalizedParamToPlain(r.id, 1.0);
        const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
        // The range is tested again as floats because two distinct doubles can narrow to the same
        // float, or a large one to infinity. A range that fails falls through to the plain 0 to 1
        // row below.
        if (std::isfinite(lo) && std::isfinite(hi) && lo < hi && std::isfinite(flo) && std::isfinite(fhi) &&
            flo < fhi) {
            p.min = flo;
            p.max = fhi;
            double d = controller->normalizedParamToPlain(r.id, std::clamp(r.default_value, 0.0, 1.0));
            if (!std::isfinite(d))
                d = lo;
            p.default_value = static_cast<float>(std::clamp(d, lo, hi));
            p.default_value = std::clamp(p.default_value, p.min, p.max);
            const double mid = controller->normalizedParamToPlain(r.id, 0.5);
            const double geo = std::sqrt(lo * hi);
            // The taper is read off the midpoint. For 20 to 20000 the geometric mean is about 632
            // and the average 10010, so a midpoint near 632 means Log. The second test keeps
            // narrow ranges linear, since for 1 to 1.01 both means almost coincide.
            const bool log = lo > 0 && std::isfinite(mid) && std::fabs(mid - geo) <= 0.01 * geo &&
                             std::fabs(mid - (lo + hi) / 2) > (hi - lo) * 0.01;
            p.taper = log ? dsp::Taper::Log : dsp::Taper::Linear;
            return p;
        }
    }
    p.min = 0;
    p.max = 1;
    p.default_value = static_cast<float>(r.default_value);
    return p;
}

std::vector<dsp::ParamInfo> hosted_params(abi::IEditController* controller) {
    std::vector<dsp::ParamInfo> out;
    for (const ParamRecord& r : param_records(controller))
        if (!(r.flags & (abi::kIsReadOnly | abi::kIsHidden | abi::kIsBypass)))
            out.push_back(param_info(controller, r));
    return out;
}

// The controller's own mapping is used only while its end points agree with the row's range. If
// they differ, its plain values would be on another scale than the row, so the row's range is
// mapped linearly instead.
ParamConversion choose_conversion(abi::IEditController* controller, const dsp::ParamInfo& info,
                                  abi::ParamID id) {
    if (info.stepped())
        return {ParamConversion::Kind::Stepped, std::max<double>(info.max, 1.0)};
    if (controller) {
        const double p0 = controller->normalizedParamToPlain(id, 0.0);
        const double p1 = controller->normalizedParamToPlain(id, 1.0);
        if (std::isfinite(p0) && std::isfinite(p1) && close_to(static_cast<float>(p0), info.min) &&
            close_to(static_cast<float>(p1), info.max))
            return {ParamConversion::Kind::Controller, 0};
    }
    return {ParamConversion::Kind::Linear, 0};
}

namespace {

std::optional<double> finite(double v) {
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

// An empty or reversed range gives 0 instead of dividing by zero. With -12 to 12, a plain 0 gives
// 12 / 24 = 0.5.
double linear_to_normalized(const dsp::ParamInfo& info, double plain) {
    return info.max > info.min ? (plain - info.min) / (double(info.max) - info.min) : 0.0;
}

} // namespace

// The result is not clamped, so a plain value outside the row can land outside 0 to 1; callers
// clamp before handing it to the plug-in.
std::optional<double> plain_to_normalized(abi::IEditController* controller, const ParamConversion& c,
                                          const dsp::ParamInfo& info, abi::ParamID id, double plain) {
    switch (c.kind) {
    case ParamConversion::Kind::Stepped:
        return finite(c.steps > 0 ? plain / c.steps : 0.0);
    case ParamConversion::Kind::Controller:
        if (!controller)
            return std::nullopt;
        return finite(controller->plainParamToNormalized(id, plain));
    case ParamConversion::Kind::Linear:
        return finite(linear_to_normalized(info, plain));
    }
    return std::nullopt;
}

std::optional<double> normalized_to_plain(abi::IEditController* controller, const ParamConversion& c,
                                          const dsp::ParamInfo& info, abi::ParamID id, double normalized) {
    switch (c.kind) {
    case ParamConversion::Kind::Stepped:
        // Rounding snaps to a whole step: 0.6 with 4 steps is 2.4, so 2.
        return finite(round_half_away(normalized * c.steps));
    case ParamConversion::Kind::Controller:
        if (!controller)
            return std::nullopt;
        return finite(controller->normalizedParamToPlain(id, std::clamp(normalized, 0.0, 1.0)));
    case ParamConversion::Kind::Linear:
        return finite(normalized * (double(info.max) - info.min) + info.min);
    }
    return std::nullopt;
}

std::optional<double> to_normalized_or_linear(abi::IEditController* controller, const ParamConversion& c,
                                              const dsp::ParamInfo& info, abi::ParamID id, double plain) {
    if (auto n = plain_to_normalized(controller, c, info, id, plain))
        return n;
    // Only the controller's conversion has a substitute; the other two are already arithmetic on
    // the row, so their failure is final.
    if (c.kind == ParamConversion::Kind::Controller)
        return finite(linear_to_normalized(info, plain));
    return std::nullopt;
}

} // namespace velmora::hosts::vst3
