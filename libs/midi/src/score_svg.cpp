// The SVG score page: a title block, then systems of bars holding every staff.

#include <velmora/midi/score.h>

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace velmora::midi::score {

namespace {

constexpr int kPageWidth = 794;
// Leaves 48 units to the page edge, matching the x at which the track names begin.
constexpr double kRightEdge = 746;
constexpr double kStaffSpacing = 70;
constexpr double kStep = 3.5; // one diatonic step: half a staff space

// Diatonic index of a letter counted from C.
int letter_index(char letter) {
    static constexpr std::string_view letters = "CDEFGAB";
    return static_cast<int>(letters.find(letter));
}

// The position of a pitch on a staff, in diatonic steps up from its bottom line.
int staff_position(std::uint8_t pitch, bool bass) {
    const PitchName name = pitch_name(pitch);
    return letter_index(name.letter) + 7 * name.octave - (bass ? 25 : 37);
}

// Must list the same values that note_type marks as dotted, or the two outputs would disagree.
bool dotted(std::uint32_t sixteenths) { return sixteenths == 3 || sixteenths == 6 || sixteenths == 12; }

// Collects the page text. It does not refuse output past the limit, so the drawing code has to ask
// over() at intervals. take() moves the text out, after which the page is finished.
class Page {
public:
    explicit Page(std::size_t limit) : limit_(limit) {}

    template <class... Args> void line(fmt::format_string<Args...> format, Args&&... args) {
        fmt::format_to(std::back_inserter(out_), format, std::forward<Args>(args)...);
        out_ += '\n';
    }
    void rule(double x1, double y1, double x2, double y2, std::string_view width) {
        line(R"(<line x1="{:.1f}" y1="{:.1f}" x2="{:.1f}" y2="{:.1f}" stroke="black" stroke-width="{}"/>)", x1, y1,
             x2, y2, width);
    }
    void dot(double cx, double cy, std::string_view r) {
        line(R"(<circle cx="{:.1f}" cy="{:.1f}" r="{}"/>)", cx, cy, r);
    }
    bool over() const { return out_.size() > limit_; }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    std::size_t limit_;
};

// Draws one chord with heads centred on x, where b is the y of the bottom staff line. SVG's y
// grows downwards, so higher positions are subtracted. The pitches must not be empty, because the
// lowest and highest are dereferenced below.
void draw_notes(Page& page, const ScoreEvent& e, double x, double b, bool bass) {
    std::vector<int> positions;
    positions.reserve(e.pitches.size());
    for (std::uint8_t p : e.pitches)
        positions.push_back(staff_position(p, bass));
    for (std::size_t i = 0; i < e.pitches.size(); ++i) {
        const int pos = positions[i];
        const double y = b - kStep * pos;
        // Staff lines lie at even positions 0 to 8, so ledger lines start at -2 and 10. A note at
        // -3 hangs under one line; a note at -4 gets two.
        for (int l = -2; l >= pos; l -= 2)
            page.rule(x - 7, b - kStep * l, x + 7, b - kStep * l, "0.8");
        for (int l = 10; l <= pos; l += 2)
            page.rule(x - 7, b - kStep * l, x + 7, b - kStep * l, "0.8");
        page.line(R"e(<ellipse cx="{:.1f}" cy="{:.1f}" rx="4.6" ry="3.3" transform="rotate(-20 {:.1f} {:.1f})" )e"
                  R"(fill="{}" stroke="black" stroke-width="1.1"/>)",
                  x, y, x, y, e.sixteenths >= 8 ? "white" : "black");
        if (pitch_name(e.pitches[i]).alter != 0)
            page.line(R"(<text x="{:.1f}" y="{:.1f}" font-size="12">♯</text>)", x - 14, y + 4);
        if (dotted(e.sixteenths))
            page.dot(x + 8, y - 1.5, "1.3");
    }
    const int lo = *std::min_element(positions.begin(), positions.end());
    const int hi = *std::max_element(positions.begin(), positions.end());
    // A whole note, 16, is the one value without a stem.
    if (e.sixteenths <= 15) {
        // Up when the chord's outer notes average below the middle line, position 4. A single note
        // on that line gives 4 + 4 = 8 and points down.
        const bool up = lo + hi < 8;
        const double sx = up ? x + 4.3 : x - 4.3;
        const double from = up ? b - kStep * lo : b - kStep * hi;
        // The stem spans the whole chord and reaches 24.5 past its far note, which is 7 steps or
        // one octave.
        const double to = up ? b - kStep * hi - 24.5 : b - kStep * lo + 24.5;
        page.rule(sx, from, sx, to, "1");
        // A sixteenth has two flags, an eighth one, dotted or not; longer values have none.
        const int flags = e.sixteenths == 1 ? 2 : (e.sixteenths == 2 || e.sixteenths == 3) ? 1 : 0;
        const double f = up ? 9 : -9;
        for (int i = 0; i < flags; ++i)
            page.line(R"(<path d="M{:.1f} {:.1f} q 7 {:.1f} 5 {:.1f}" fill="none" stroke="black" stroke-width="1.4"/>)",
                      sx, up ? to + 5 * i : to - 5 * i, f / 2, f);
    }
    if (e.tie_start) {
        // The tie is a short curve of fixed width under the first pitch, which is the lowest
        // because chords_of sorts them. It is drawn from the starting note alone; tie_stop adds
        // nothing.
        const double y0 = b - kStep * positions.front();
        page.line(R"(<path d="M{:.1f} {:.1f} q 8 5 16 0" fill="none" stroke="black" stroke-width="0.9"/>)", x + 3,
                  y0 + 6);
    }
}

void draw_rest(Page& page, std::uint32_t sixteenths, double x, double t) {
    // The middle staff line: 4 steps of 3.5 below the top line at t.
    const double m = t + 14;
    switch (sixteenths) {
    case 4:
    case 6:
        page.line(R"(<path d="M{:.1f} {:.1f} l 4 5 l -4 4 l 4 5 q -6 -2 -2 5" fill="none" stroke="black" )"
                  R"(stroke-width="1.8"/>)",
                  x - 2, m - 9);
        break;
    case 8:
    // A half rest sits on the middle line and a whole rest hangs from the line above it, which is
    // how the two equal boxes are told apart.
    case 12: page.line(R"(<rect x="{:.1f}" y="{:.1f}" width="9" height="{:.1f}"/>)", x - 4.5, m - 3.5, 3.5); break;
    case 16: page.line(R"(<rect x="{:.1f}" y="{:.1f}" width="9" height="{:.1f}"/>)", x - 4.5, t + 7, 3.5); break;
    // Serves 1, 2 and 3: a dot on a slanted stroke, with a second dot for the sixteenth.
    default:
        page.dot(x - 2, m - 3, "2");
        page.rule(x + 2.5, m - 4, x - 1, m + 7, "1.2");
        if (sixteenths == 1)
            page.dot(x - 3.5, m + 2, "2");
        break;
    }
    if (dotted(sixteenths))
        page.dot(x + 7, t + 10.5, "1.3");
}

} // namespace

// Lays the bars out in rows of n, with every staff repeated in each row. Returns the finished page
// or TooLarge; the size is tested after each bar, so it overshoots by little before stopping.
Result<std::string, ScoreError> write_svg_page(std::span<const ScoreStaff> staves, const ScoreSettings& settings,
                                               std::size_t limit) {
    const auto too_large = [limit] { return err(ScoreError{ScoreError::Kind::TooLarge, limit}); };
    const std::size_t n = clamp_bars_per_system(settings.bars_per_system);
    // Left edge of the first bar. The wider margin for names applies to each system, though names
    // are printed beside the first one only, which keeps the bars in columns.
    const double m = settings.show_track_names ? 152 : 82;
    std::size_t most_bars = 0;
    for (const ScoreStaff& s : staves)
        most_bars = std::max(most_bars, s.bars.size());
    // Rounds up: 9 bars at 4 a row give (9 + 3) / 4 = 3 systems. The minimum of 1 still yields a
    // page when there are no bars.
    const std::size_t systems = std::max<std::size_t>((most_bars + n - 1) / n, 1);
    // At least 1, so that staff_count - 1 below cannot wrap around when there are no staves.
    const std::size_t staff_count = std::max<std::size_t>(staves.size(), 1);
    const double system_height = kStaffSpacing * double(staff_count) + 40;
    const double height = double(systems) * system_height + 158;
    const double w = (kRightEdge - m) / double(n);

    Page page(limit);
    page.line(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{:.0f}" viewBox="0 0 {} {:.0f}" )"
              R"(font-family="serif">)",
              kPageWidth, height, kPageWidth, height);
    page.line(R"(<rect width="100%" height="100%" fill="white"/>)");
    page.line(R"(<text x="{}" y="56" font-size="24" text-anchor="middle">{}</text>)", 397, xml_escape(settings.title));
    if (!settings.composer.empty())
        page.line(R"(<text x="{}" y="84" font-size="13" text-anchor="end">{}</text>)", 746,
                  xml_escape(settings.composer));
    if (page.over())
        return too_large();

    for (std::size_t s = 0; s < systems; ++s) {
        const double ys = 110 + double(s) * system_height;
        for (std::size_t k = 0; k < staves.size(); ++k) {
            const ScoreStaff& staff = staves[k];
            const double t = ys + kStaffSpacing * double(k);
            const double b = t + 28;
            if (s == 0 && settings.show_track_names)
                page.line(R"(<text x="48" y="{:.1f}" font-size="11">{}</text>)", t + 18, xml_escape(staff.name));
            for (int l = 0; l < 5; ++l)
                page.rule(m - 30, t + 7 * l, kRightEdge, t + 7 * l, "0.8");
            if (staff.bass_clef)
                page.line(R"(<text x="{:.1f}" y="{:.1f}" font-size="{}">{}</text>)", m - 29, b - 7, 26, "\U0001D122");
            else
                page.line(R"(<text x="{:.1f}" y="{:.1f}" font-size="{}">{}</text>)", m - 29, b + 4.2, 36,
                          "\U0001D11E");
            for (std::size_t j = 0; j < n; ++j) {
                const double left = m + double(j) * w;
                // Drawn before the test for a missing bar, so a last row that is not full still
                // shows its bar lines to the right edge.
                page.rule(left + w, t, left + w, b, "1");
                const std::size_t q = s * n + j;
                if (q >= staff.bars.size())
                    continue;
                if (k == 0)
                    page.line(R"(<text x="{:.1f}" y="{:.1f}" font-size="9">{}</text>)", left + 2, t - 8, q + 1);
                const ScoreBar& bar = staff.bars[q];
                std::uint64_t total = 0;
                for (const ScoreEvent& e : bar.events)
                    total += e.sixteenths;
                // Events are spaced by their share of the bar's time. With w = 166 and 16
                // sixteenths, an event at 8 lands at left + 10 + 8 * 150 / 16 = left + 85. The
                // minimum of 1 avoids a division by zero in an empty bar.
                const double v = double(std::max<std::uint64_t>(total, 1));
                std::uint64_t u = 0;
                for (const ScoreEvent& e : bar.events) {
                    const double x = left + 10 + double(u) * (w - 16) / v;
                    if (e.pitches.empty())
                        draw_rest(page, e.sixteenths, x, t);
                    else
                        draw_notes(page, e, x, b, staff.bass_clef);
                    u += e.sixteenths;
                }
                if (page.over())
                    return too_large();
            }
            if (page.over())
                return too_large();
        }
        // Joins the staves at the left, from the first one's top line to the last one's bottom
        // line.
        page.rule(m - 30, ys, m - 30, ys + kStaffSpacing * double(staff_count - 1) + 28, "1.5");
        if (page.over())
            return too_large();
    }
    page.line("</svg>");
    if (page.over())
        return too_large();
    return page.take();
}

} // namespace velmora::midi::score
