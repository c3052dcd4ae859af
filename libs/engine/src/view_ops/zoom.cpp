/*
 * Computes the horizontal zoom and scroll of the edit view. The scale is in samples per pixel, so
 * a smaller number means closer in, and `scroll` is the sample at the left edge. Results pass
 * through the clamps here before they are stored.
 */
#include <velmora/engine/resolve.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>

namespace velmora::engine::view {
namespace {

// Columns of the insertion point beyond which a zoom re-centres on it, and
// where it then lands.
constexpr double kOffScreenPx = 4000.0;
constexpr double kRecentrePx = 500.0;

Samples scroll_from(double s) {
    if (std::isnan(s))
        return 0;
    // This is 2^63, the first double too large for a signed 64-bit integer, so both ends must be
    // caught before the rounding conversion.
    if (s >= 9223372036854775808.0)
        return kScrollLimit;
    if (s <= -9223372036854775808.0)
        return 0;
    return clamp_scroll(arith::round_i64(s));
}

} // namespace

double clamp_samples_per_px(double v) {
    if (std::isnan(v))
        return kDefaultSamplesPerPx;
    return std::clamp(v, kMinSamplesPerPx, kMaxSamplesPerPx);
}

Samples clamp_scroll(Samples s) {
    return std::clamp<Samples>(s, 0, kScrollLimit);
}

// A missing, non-numeric or non-finite width gives the default, while a small or negative one is
// raised to the minimum.
double width_px(const json::Value& params) {
    const json::Value* v = args::get(params, "width_px");
    if (v == nullptr || !v->is_number())
        return kDefaultWidthPx;
    const double w = v->get<double>();
    return std::isfinite(w) ? std::max(w, kMinWidthPx) : kDefaultWidthPx;
}

json::Value zoom_by_factor(Engine& engine, double factor, std::optional<double> anchor_px) {
    const model::EditState& now = engine.session->edit;
    const double insertion = static_cast<double>(now.selection.start);
    const double scroll = static_cast<double>(now.zoom.scroll);
    const double old = clamp_samples_per_px(now.zoom.samples_per_px);

    engine.dirty = true;
    model::ZoomState& zoom = engine.session_mut().edit.zoom;
    const double next = clamp_samples_per_px(old * factor);
    double target = 0.0;
    if (anchor_px) {
        // Keeps the sample under the anchor in place. With scroll 1000, a scale going from 10 to 5
        // and an anchor at 100, the target is 1500, and sample 2000 stays at column 100.
        target = scroll + (old - next) * *anchor_px;
    } else {
        // Uses the old scale, since this asks where the insertion point was before the zoom. If
        // that column is outside 0 to 4000, the view moves so that it lands at column 500.
        const double column = (insertion - scroll) / old;
        target = column >= 0.0 && column < kOffScreenPx ? scroll + column * (old - next)
                                                        : insertion - kRecentrePx * next;
    }
    zoom.samples_per_px = next;
    zoom.scroll = scroll_from(target);
    return json::Value{{"samples_per_px", next}, {"scroll", zoom.scroll}};
}

// Fits the range to the width and puts its start at the left edge. An empty or reversed range
// returns false and leaves the zoom untouched.
bool show_range(model::ZoomState& zoom, const model::Range& range, double width) {
    if (!(range.start < range.end))
        return false;
    const Samples length = arith::sat_sub(range.end, range.start);
    zoom.samples_per_px = clamp_samples_per_px(static_cast<double>(length) / width);
    zoom.scroll = clamp_scroll(range.start);
    return true;
}

} // namespace velmora::engine::view
