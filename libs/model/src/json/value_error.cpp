/*
 * Builds errors about rejected values and words them for the user. Each factory sets the kind and
 * just the fields that belong to it, and message() reads those same fields back by kind, so a new
 * kind needs both sides. Tempos go through plain_decimal(), which spells a double without an
 * exponent.
 */
#include <velmora/model/value_error.h>

#include <velmora/model/input_file.h>

#include <charconv>
#include <cmath>
#include <string>

namespace velmora::model {

ValueError ValueError::cannot_parse(std::string_view text, std::string_view format) {
    ValueError e;
    e.kind = Kind::Parse;
    // Copied into strings, so the error does not depend on the caller's text staying alive.
    e.text = std::string(text);
    e.format = std::string(format);
    return e;
}

ValueError ValueError::invalid_sample_rate(std::uint32_t rate) {
    ValueError e;
    e.kind = Kind::SampleRate;
    e.sample_rate = rate;
    return e;
}

ValueError ValueError::invalid_tempo(double bpm) {
    ValueError e;
    e.kind = Kind::Tempo;
    e.tempo = bpm;
    return e;
}

ValueError ValueError::invalid_meter(std::uint32_t numerator, std::uint32_t denominator) {
    ValueError e;
    e.kind = Kind::Meter;
    e.numerator = numerator;
    e.denominator = denominator;
    return e;
}

std::string ValueError::message() const {
    switch (kind) {
    case Kind::Parse:
        return fmt::format("cannot parse `{}` as a {} value", shown_name(text), format);
    case Kind::SampleRate:
        return fmt::format("invalid sample rate {}", sample_rate);
    case Kind::Tempo:
        return fmt::format("invalid tempo {}", plain_decimal(tempo));
    case Kind::Meter:
        return fmt::format("invalid meter {}/{}", numerator, denominator);
    }
    return {};
}

std::string plain_decimal(double value) {
    // NaN and infinity are answered first because their to_chars text has no exponent to split off
    // below.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";

    // The shortest scientific form gives the significant digits and the exponent;
    // they are then laid out without an exponent.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.')
            digits.push_back(c);
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars accepts no leading plus; left in place, it would fail and leave the exponent 0,
    // turning 1e+20 into 1.
    if (!exp_text.empty() && exp_text.front() == '+')
        exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // The decimal point sits after `point` digits.
    const int point = exponent + 1;
    const int n = static_cast<int>(digits.size());
    // 0.05 is 5e-02, so `point` is -1 and one zero precedes the 5. 120 is 1.2e+02 with `point` 3
    // and two digits, so one zero is added. 98.6 has `point` 2 and is split after the 8. Whole
    // numbers get no ".0", and zero gives 0.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

} // namespace velmora::model
