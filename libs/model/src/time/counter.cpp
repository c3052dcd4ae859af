/*
 * Converts sample positions to counter text and back in five formats, and converts between
 * samples, frame counts and timecode fields. parse_position trims the text and hands it to the
 * reader for its format; format_position goes the other way. Both take timecode through a frame
 * count, using the true rate for time and the nominal rate for numbering. The two directions have
 * to round in step, or a timecode typed in would be shown as a different one. Frame arithmetic
 * runs in 128 bits and is clamped to the 64-bit range at the end.
 */
#include <velmora/model/counter.h>

#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace velmora::model {

using arith::floor_div;
using arith::floor_mod;
using arith::kI64Max;
using arith::kI64Min;
using arith::sat_add;
using arith::sat_mul;
using arith::sat_neg;
using arith::sat_sub;
using i128 = __int128;
using u128 = unsigned __int128;

namespace {

// frame_rate_info indexes this table by the FrameRate value, so the rows must stay in the order of
// that enum. The first two numbers are the true rate as a fraction, the third is how many frame
// numbers a second has, and the fourth is how many numbers a shortened minute skips. 29.97 Drop
// runs at 30000/1001, counts 30 to the second and skips 2.
constexpr std::array<FrameRateInfo, 15> kFrameRateInfo = {{
    {24000, 1001, 24, 0, "Fps23_976", "23.976"},
    {24, 1, 24, 0, "Fps24", "24"},
    {25, 1, 25, 0, "Fps25", "25"},
    {30000, 1001, 30, 0, "Fps29_97", "29.97"},
    {30000, 1001, 30, 2, "Fps29_97Drop", "29.97 Drop"},
    {30, 1, 30, 0, "Fps30", "30"},
    {48000, 1001, 48, 0, "Fps47_952", "47.952"},
    {48, 1, 48, 0, "Fps48", "48"},
    {50, 1, 50, 0, "Fps50", "50"},
    {60000, 1001, 60, 0, "Fps59_94", "59.94"},
    {60000, 1001, 60, 4, "Fps59_94Drop", "59.94 Drop"},
    {60, 1, 60, 0, "Fps60", "60"},
    {100, 1, 100, 0, "Fps100", "100"},
    {120000, 1001, 120, 0, "Fps119_88", "119.88"},
    {120, 1, 120, 0, "Fps120", "120"},
}};

// Rows of this table are picked by the TimeFormat value, so their order matters. parse_time_format
// accepts key and display, while time_format_from_name matches name alone.
struct TimeFormatNames {
    std::string_view key, display, name;
};
constexpr std::array<TimeFormatNames, 5> kTimeFormatNames = {{
    {"bars_beats", "Bars|Beats", "BarsBeats"},
    {"min_secs", "Min:Secs", "MinSecs"},
    {"timecode", "Timecode", "Timecode"},
    {"feet_frames", "Feet+Frames", "FeetFrames"},
    {"samples", "Samples", "Samples"},
}};

// --- text helpers ---------------------------------------------------------

bool is_space_code_point(char32_t c) {
    // These are the same code points as in is_unicode_space of text/utf8_text.cpp, so both trims
    // remove the same characters.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the UTF-8 white-space character at the front (0 when there is none).
std::size_t space_at_front(std::string_view s) {
    if (s.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return is_space_code_point(b0) ? 1 : 0;
    std::size_t len = b0 >= 0xE0 ? 3 : (b0 >= 0xC0 ? 2 : 0);
    // A stray continuation byte (len 0), a four-byte character or one cut short by the end of the
    // text is not white space.
    if (len == 0 || b0 >= 0xF0 || s.size() < len)
        return 0;
    char32_t c = b0 & (len == 2 ? 0x1F : 0x0F);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    return is_space_code_point(c) ? len : 0;
}

// Length of the UTF-8 white-space character at the back (0 when there is none).
std::size_t space_at_back(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        const auto b = static_cast<unsigned char>(s[s.size() - len]);
        if ((b & 0xC0) == 0x80)
            continue; // continuation byte: look further back
        // The character must fill exactly the bytes stepped over. For 0x20 0x80 the space is one
        // byte long but len is 2, so nothing is trimmed.
        return space_at_front(s.substr(s.size() - len)) == len ? len : 0;
    }
    return 0;
}

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view s) {
    while (std::size_t n = space_at_front(s))
        s.remove_prefix(n);
    while (std::size_t n = space_at_back(s))
        s.remove_suffix(n);
    return s;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// An optional sign and decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_int(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    // The negative limit is one larger, so that kI64Min itself can be read.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(kI64Max);
    for (char c : s) {
        if (!is_digit(c))
            return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Checks magnitude * 10 + d against the limit without computing it, since the product
        // could overflow. For 9223372036854775808 the last step compares 922337203685477580 with
        // 922337203685477579 and refuses; with a minus sign the bound is one higher and the number
        // passes.
        if (magnitude > (limit - d) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + d;
    }
    // Negated while unsigned, because 2^63 has no positive signed value.
    return negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

// A decimal floating-point number: optional sign, digits with an optional
// fraction (either side of the point may be empty, not both) and an optional
// exponent. Infinities and not-a-number are not accepted: no counter wants them.
std::optional<double> parse_decimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i]))
            ++i, ++digits;
    }
    // Refuses text such as "." or "-", which has no digit on either side of the point.
    if (digits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i]))
            ++i, ++exp_digits;
        if (exp_digits == 0)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    // The grammar above is a subset of what strtod reads, so it consumes it all;
    // overflow gives an infinity, which callers refuse.
    const std::string copy(s);
    // strtod needs a terminating zero, which a string_view does not promise; the copy supplies it.
    return std::strtod(copy.c_str(), nullptr);
}

std::int64_t clamp_to_i64(i128 v) {
    if (v > static_cast<i128>(kI64Max))
        return kI64Max;
    if (v < static_cast<i128>(kI64Min))
        return kI64Min;
    return static_cast<std::int64_t>(v);
}

// --- the five formats -------------------------------------------------------

std::optional<Samples> read_bars_beats(std::string_view text, std::uint32_t rate, const TempoMap& tempo) {
    // Fields left out keep these defaults, so "5" means bar 5, beat 1, tick 0.
    std::int64_t fields[3] = {0, 1, 0};
    std::size_t count = 0;
    std::size_t start = 0;
    // Runs one step past the last character so that the last piece is closed as well.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '|' && text[i] != '.' && text[i] != ' ')
            continue;
        const std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        // Neighbouring separators leave empty pieces. Skipping them lets the output of
        // format_position, such as "12| 3| 045", read back as 12, 3 and 45.
        if (piece.empty())
            continue;
        const auto v = parse_int(piece);
        if (!v)
            return std::nullopt;
        // Pieces after the third must still be numbers, but their values are ignored.
        if (count < 3)
            fields[count] = *v;
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    // A beat below 1 becomes 1 and a negative tick becomes 0; the bar is passed on as typed.
    BarsBeats bbt{fields[0], fields[1] < 2 ? 1 : fields[1], fields[2] < 1 ? 0 : fields[2]};
    return tempo.bbt_to_sample(bbt, rate);
}

// Without a colon the whole text is seconds. Seconds may exceed 59, and both parts may have a
// fraction: "1:30.5" at a rate of 48000 is 90.5 * 48000 = 4344000 samples.
std::optional<Samples> read_min_secs(std::string_view text, std::uint32_t rate) {
    bool negative = false;
    // The sign is taken off first because it applies to minutes and seconds together; a negative
    // number in either part is refused below.
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    std::string_view minutes_text, seconds_text = text;
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
        minutes_text = trim(text.substr(0, colon));
        seconds_text = trim(text.substr(colon + 1));
    }
    double minutes = 0.0;
    if (colon != std::string_view::npos) {
        const auto m = parse_decimal(minutes_text);
        // parse_decimal gives an infinity for a number too large for a double, so the value must
        // be checked as well as its presence.
        if (!m || !std::isfinite(*m) || *m < 0)
            return std::nullopt;
        minutes = *m;
    }
    const auto s = parse_decimal(seconds_text);
    if (!s || !std::isfinite(*s) || *s < 0)
        return std::nullopt;
    const Samples p = arith::round_i64(static_cast<double>(rate) * (*s + minutes * 60.0));
    return negative ? sat_neg(p) : p;
}

std::optional<Samples> read_timecode(std::string_view text, std::uint32_t rate, FrameRate fps,
                                     Samples timecode_start) {
    const auto tc = Timecode::parse(text);
    if (!tc)
        return std::nullopt;
    const auto& info = frame_rate_info(fps);
    // Timecode::parse leaves the ranges open, so they are enforced here; hours have no upper
    // limit.
    if (tc->minutes >= 60 || tc->seconds >= 60 || tc->frames >= std::max<std::int64_t>(info.nominal, 1))
        return std::nullopt;
    // Drop-frame timecode skips the first frame numbers of every minute but each tenth.
    if (info.dropped > 0 && tc->seconds == 0 && tc->minutes % 10 != 0 && tc->frames < info.dropped)
        return std::nullopt;
    // The typed timecode includes the start offset, which format_position adds; taking it off
    // gives the position itself.
    return sat_sub(tc->to_samples(fps, rate), timecode_start);
}

// "2+08" is 2 * 16 + 8 = 40 frames before the start is taken off. Frames above 15 are accepted and
// simply add up.
std::optional<Samples> read_feet_frames(std::string_view text, std::uint32_t rate, FrameRate fps,
                                        std::int64_t feet_frames_start) {
    const auto plus = text.find('+');
    if (plus == std::string_view::npos)
        return std::nullopt;
    const auto feet = parse_int(trim(text.substr(0, plus)));
    const auto frames = parse_int(trim(text.substr(plus + 1)));
    if (!feet || !frames)
        return std::nullopt;
    // 35 mm film: 16 frames to the foot.
    const std::int64_t count = sat_sub(sat_add(sat_mul(*feet, 16), *frames), feet_frames_start);
    return frames_to_samples(fps, count, rate);
}

std::optional<Samples> read_samples(std::string_view text) {
    std::string digits;
    // Commas and underscores may group the digits, so "48,000" reads as 48000.
    for (char c : text)
        if (c != ',' && c != '_')
            digits.push_back(c);
    return parse_int(digits);
}

} // namespace

// --- frame rates -------------------------------------------------------------

const FrameRateInfo& frame_rate_info(FrameRate fps) {
    const auto i = static_cast<std::size_t>(fps);
    // A value outside the table falls back to the 30 fps row, so the reference is always valid.
    return kFrameRateInfo[i < kFrameRateInfo.size() ? i : static_cast<std::size_t>(FrameRate::Fps30)];
}

std::optional<FrameRate> frame_rate_from_name(std::string_view name) {
    for (FrameRate f : kFrameRates)
        if (frame_rate_info(f).name == name)
            return f;
    return std::nullopt;
}

// Computes frames * rate * denominator / numerator, rounded to the nearest sample with halves away
// from zero. Frame 1 at 29.97 and 48000 is 1601.6, so 1602. The sign is put back after rounding,
// which makes frame -1 land on -1602. Results beyond 64 bits stop at kI64Max or kI64Min.
Samples frames_to_samples(FrameRate fps, std::int64_t frames, std::uint32_t rate) {
    const auto& info = frame_rate_info(fps);
    // At most 2^63 x 2^32 x 1001: well inside 128 bits.
    const u128 scaled = static_cast<u128>(arith::unsigned_abs(frames)) * rate * info.denominator;
    const u128 q = (scaled + info.numerator / 2) / info.numerator;
    if (frames >= 0)
        return q > static_cast<u128>(kI64Max) ? kI64Max : static_cast<Samples>(q);
    // Caught before the cast, as 2^63 does not fit in Samples.
    if (q >= (u128{1} << 63))
        return kI64Min;
    return -static_cast<Samples>(q);
}

// Finds the last frame that starts at or before the sample, where a frame starts at the position
// frames_to_samples gives it. A rate of zero gives frame 0 instead of a division by zero.
std::int64_t samples_to_frames(FrameRate fps, Samples samples, std::uint32_t rate) {
    if (rate == 0)
        return 0;
    const auto& info = frame_rate_info(fps);
    const i128 num = static_cast<i128>(samples) * info.numerator;
    const i128 den = static_cast<i128>(rate) * info.denominator;
    i128 q = num / den;
    // Division truncates towards zero, which would put sample -1 in frame 0; it belongs to frame
    // -1.
    if (num % den != 0 && num < 0)
        --q; // den is positive: floor towards minus infinity
    std::int64_t frames = clamp_to_i64(q);
    // A frame starts at its rounded sample position, which can lie up to half a
    // sample before the exact boundary; a sample there already belongs to that
    // frame, so that a timecode read in is written back unchanged. Rates below
    // one sample per frame can skip several frames.
    const i128 max_steps = static_cast<i128>(info.numerator) / den + 1;
    // At 29.97 and 48000, frame 2 starts at 3203.2, rounded to 3203. The division puts sample 3203
    // at 1.9999, so frame 1, and this loop moves it on to frame 2.
    for (i128 step = 0; step < max_steps && frames < kI64Max; ++step) {
        const Samples next = frames_to_samples(fps, frames + 1, rate);
        // A clamped position is the same for many frames, so the search must stop there.
        if (next > samples || next == kI64Max || next == kI64Min)
            break;
        ++frames;
    }
    return frames;
}

// --- timecode ----------------------------------------------------------------

Result<Timecode, ValueError> Timecode::parse(std::string_view text) {
    const auto fail = [&] { return err(ValueError::cannot_parse(text, "Timecode")); };
    std::string_view rest = trim(text);
    Timecode tc;
    if (!rest.empty() && rest.front() == '-') {
        tc.negative = true;
        rest.remove_prefix(1);
    }
    std::int64_t fields[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != ':' && rest[i] != ';' && rest[i] != '.')
            continue;
        // Tested before a field is stored, so a fifth one is refused and never written past the
        // array.
        if (count == 4)
            return fail();
        const auto v = parse_int(trim(rest.substr(start, i - start)));
        // An empty field is refused too, because parse_int needs at least one digit.
        if (!v || *v < 0)
            return fail();
        fields[count++] = *v;
        start = i + 1;
    }
    // Fields fill from the right: frames, then seconds, minutes and hours.
    std::int64_t* slots[4] = {&tc.frames, &tc.seconds, &tc.minutes, &tc.hours};
    // For "1:05" the fields are 1 and 5, so frames becomes 5 and seconds becomes 1.
    for (std::size_t i = 0; i < count; ++i)
        *slots[i] = fields[count - 1 - i];
    return tc;
}

// Turns a frame count into displayed numbers. Drop rates first add back the numbers skipped so
// far; after that the count splits evenly at the nominal rate. Hours are not wrapped at 24.
Timecode Timecode::from_frames(std::int64_t frames, FrameRate fps) {
    const auto& info = frame_rate_info(fps);
    const auto e = static_cast<std::uint64_t>(info.nominal);
    std::uint64_t f = arith::unsigned_abs(frames);
    if (info.dropped > 0) {
        const auto k = static_cast<std::uint64_t>(info.dropped);
        // At 29.97 Drop a block is 18000 - 18 = 17982 frames and a shortened minute is 1800 - 2 =
        // 1798.
        const std::uint64_t block = 600 * e - 9 * k; // frames in ten minutes
        const std::uint64_t minute = 60 * e - k;     // frames in a minute that drops numbers
        const std::uint64_t in_block = f % block;
        f += 9 * k * (f / block); // at most 2^63 + 2^63 / 999: no overflow
        // The first minute of a block skips nothing and is k frames longer, hence the subtraction;
        // the test keeps it from wrapping below zero. Frame 1799 adds 0 and shows 00:00:59;29,
        // while frame 1800 adds 2 and shows 00:01:00;02.
        if (in_block > k)
            f += k * ((in_block - k) / minute);
    }
    const std::uint64_t total_seconds = f / e;
    Timecode tc;
    tc.frames = static_cast<std::int64_t>(f % e);
    tc.hours = static_cast<std::int64_t>(total_seconds / 3600);
    tc.minutes = static_cast<std::int64_t>((total_seconds / 60) % 60);
    tc.seconds = static_cast<std::int64_t>(total_seconds % 60);
    tc.negative = frames < 0;
    return tc;
}

// Undoes from_frames: every field is counted at the nominal rate, then the skipped numbers are
// taken off.
std::int64_t Timecode::to_frames(FrameRate fps) const {
    const auto& info = frame_rate_info(fps);
    // Exact in 128 bits for any field values (at most 2^63 x 3600 x 120 each), clamped at the end.
    const i128 f = std::max<std::int64_t>(info.nominal, 1);
    const i128 total_minutes = static_cast<i128>(hours) * 60 + minutes;
    i128 count = (total_minutes * 60 + seconds) * f + frames;
    // Each minute skips numbers except every tenth. At 29.97 Drop, 00:01:00;02 is 1802 - 2 = 1800,
    // and 00:10:00;00 is 18000 - 2 * (10 - 1) = 17982.
    if (info.dropped > 0)
        count -= info.dropped * (total_minutes - total_minutes / 10);
    return clamp_to_i64(negative ? -count : count);
}

Samples Timecode::to_samples(FrameRate fps, std::uint32_t rate) const {
    return frames_to_samples(fps, to_frames(fps), rate);
}

// --- counter formats ---------------------------------------------------------

std::string_view time_format_key(TimeFormat format) {
    // The remainder keeps the index inside the table even for a value outside the enum.
    return kTimeFormatNames[static_cast<std::size_t>(format) % kTimeFormatNames.size()].key;
}

std::string_view time_format_display(TimeFormat format) {
    return kTimeFormatNames[static_cast<std::size_t>(format) % kTimeFormatNames.size()].display;
}

std::string_view time_format_name(TimeFormat format) {
    return kTimeFormatNames[static_cast<std::size_t>(format) % kTimeFormatNames.size()].name;
}

std::optional<TimeFormat> time_format_from_name(std::string_view name) {
    for (TimeFormat f : kTimeFormats)
        if (time_format_name(f) == name)
            return f;
    return std::nullopt;
}

std::optional<TimeFormat> parse_time_format(std::string_view text) {
    // The key must match exactly, but the display name may be in any ASCII case: "min:secs" is
    // accepted, "MIN_SECS" is not.
    for (TimeFormat f : kTimeFormats)
        if (text == time_format_key(f) || text::ascii_iequal(text, time_format_display(f)))
            return f;
    return std::nullopt;
}

// tempo matters to bars and beats only, and fps to timecode and feet only. timecode_start is in
// samples, while feet_frames_start is in frames.
Result<Samples, ValueError> parse_position(std::string_view text, TimeFormat format, std::uint32_t rate,
                                           const TempoMap& tempo, FrameRate fps, Samples timecode_start,
                                           std::int64_t feet_frames_start) {
    const std::string_view stripped = trim(text);
    std::optional<Samples> p;
    switch (format) {
    case TimeFormat::BarsBeats:
        p = read_bars_beats(stripped, rate, tempo);
        break;
    case TimeFormat::MinSecs:
        p = read_min_secs(stripped, rate);
        break;
    case TimeFormat::Timecode:
        p = read_timecode(stripped, rate, fps, timecode_start);
        break;
    case TimeFormat::FeetFrames:
        p = read_feet_frames(stripped, rate, fps, feet_frames_start);
        break;
    case TimeFormat::Samples:
        p = read_samples(stripped);
        break;
    }
    // The error carries the trimmed text and the format's display name.
    if (!p)
        return err(ValueError::cannot_parse(stripped, time_format_display(format)));
    return *p;
}

std::string format_position(Samples position, TimeFormat format, std::uint32_t rate, const TempoMap& tempo,
                            FrameRate fps, Samples timecode_start, std::int64_t feet_frames_start) {
    switch (format) {
    case TimeFormat::BarsBeats: {
        const BarsBeats b = tempo.sample_to_bbt(position, rate);
        return fmt::format("{}| {}| {:03}", b.bar, b.beat, b.tick);
    }
    case TimeFormat::MinSecs: {
        // Milliseconds are truncated, never rounded up into the next second.
        const u128 ms = static_cast<u128>(arith::unsigned_abs(position)) * 1000 / (rate == 0 ? 1 : rate);
        const auto t = static_cast<std::int64_t>(ms > static_cast<u128>(kI64Max) ? kI64Max : ms);
        // Minutes run on past 59, as there is no hours field: 4344000 samples at 48000 are 90500
        // ms, shown as "1:30.500". The sign comes from the position, so one sample before zero
        // shows as "-0:00.000".
        return fmt::format("{}{}:{:02}.{:03}", position < 0 ? "-" : "", t / 60000, (t / 1000) % 60, t % 1000);
    }
    case TimeFormat::Timecode: {
        // The start is added while still in samples, before the frame is found, mirroring
        // read_timecode.
        const std::int64_t frames =
            rate == 0 ? 0 : samples_to_frames(fps, sat_add(position, timecode_start), rate);
        const Timecode tc = Timecode::from_frames(frames, fps);
        // Drop rates show ';' before the frames; Timecode::parse takes either separator.
        return fmt::format("{}{:02}:{:02}:{:02}{}{:02}", tc.negative ? "-" : "", tc.hours, tc.minutes,
                           tc.seconds, frame_rate_info(fps).dropped > 0 ? ";" : ":", tc.frames);
    }
    case TimeFormat::FeetFrames: {
        const std::int64_t count =
            sat_add(rate == 0 ? 0 : samples_to_frames(fps, position, rate), feet_frames_start);
        // Rounding down keeps the frames between 0 and 15. A count of -1 shows as "-1+15", which
        // read_feet_frames turns back into -16 + 15 = -1.
        return fmt::format("{}+{:02}", floor_div(count, 16), floor_mod(count, 16));
    }
    case TimeFormat::Samples:
        return fmt::format("{}", position);
    }
    // Reached only by a format value that matches none of the cases.
    return {};
}

} // namespace velmora::model
