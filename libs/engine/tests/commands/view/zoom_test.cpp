// Zoom, scroll, waveform zoom and zoom toggle commands, driven through
// Engine::execute. Each table row runs on a fresh engine whose session a
// setup function prepares; the reply (or error text) and a probe of the
// view state afterwards are compared.

#include "commands/view/view_cases.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::add_clip;
using testing::J;
using namespace testing::view_cases;

// Flattens the zoom fields into one line so a single string comparison covers scale, scroll,
// waveform zoom and presets together. The layout must stay identical to that of `state()`, which
// builds the expected side.
std::string zoom_probe(const Session& s) {
    const auto& z = s.edit.zoom;
    return fmt::format("spp={} scroll={} wz={} presets={}", z.samples_per_px, z.scroll, z.waveform_zoom,
                       fmt::join(z.presets, ","));
}

// Holds borrowed text only. Rows may pass `c_str()` of a temporary because temporaries in the
// braced list live until the `run_view_cases` call that contains them ends; a table stored in a
// variable first would be left with dangling pointers.
struct Case {
    Setup setup;
    const char* id;
    const char* params;
    // Compact JSON on success, the error's display text on refusal; one field serves both because
    // the runner picks the text by the outcome.
    const char* reply;
    const char* state; // zoom_probe afterwards
};

// View-only rows: the zoom state changes without a revision, journal entry
// or undo step; a refusal changes nothing, the dirty flag included.
void run_view_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.id, c.params));
        Session s;
        // The setup edits the bare session before the engine owns it, so its changes are not
        // counted by the revision, journal, undo or dirty checks below.
        c.setup(s);
        Engine e(std::move(s));
        const auto revision = e.revision;
        auto r = e.execute(c.id, J(c.params));
        EXPECT_EQ(r ? json::dump_compact(*r) : r.error().display(), c.reply);
        EXPECT_EQ(zoom_probe(*e.session), c.state);
        EXPECT_EQ(e.revision, revision);
        EXPECT_TRUE(e.journal.empty());
        EXPECT_TRUE(e.undo_stack.empty());
        EXPECT_FALSE(e.is_modified()) << "the view alone does not modify a session";
        // Checked for refusals only, since a successful view change may set `dirty` even though
        // `is_modified()` stays false; `view.zoom_in` does so at the end of the preset test.
        if (!r) {
            EXPECT_FALSE(e.dirty);
        }
    }
}

// Equal start and end make an insertion point. At 1024 samples per pixel it sits at column 10000;
// after zooming in to 512, placing it 500 px from the left gives scroll 10240000 - 500 * 512 =
// 9984000.
void insertion_at_10000_px(Session& s) {
    s.edit.selection = {10000 * 1024, 10000 * 1024};
}
// Column 3999 still counts as on screen, so the column is kept: 3999 * 1024 - 3999 * 512 =
// 2047488.
void insertion_at_3999_px(Session& s) {
    s.edit.selection = {3999 * 1024, 3999 * 1024};
}
// 0.25 samples per pixel is the lower limit, so zooming in from here must leave both scale and
// scroll alone.
void finest_zoom(Session& s) {
    s.edit.zoom.samples_per_px = 0.25;
    s.edit.selection = {100, 100};
}
void scrolled_1000(Session& s) {
    s.edit.zoom.scroll = 1000;
}
// 48000 samples long. Zooming to it divides by the width: a text width falls back to 1200 px and
// gives 40, while a width of 10 is raised to 100 px and gives 480.
void one_second_selected(Session& s) {
    s.edit.selection = {48000, 96000};
}
// Spans 1500 samples, so a width of 150 px gives 10 samples per pixel; the scroll would be -500
// and is held at 0.
void selection_before_zero(Session& s) {
    s.edit.selection = {-500, 1000};
}
// Audio up to 60 s at 48000 Hz. The fit adds 5 percent: 2880000 * 1.05 / 2400 = 1260 samples per
// pixel, and a width of 50 is raised to 100 px, giving 30240.
void minute_long(Session& s) {
    const Id t =
        *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono));
    add_clip(s, t, 48000, 48000 * 59);
}

// The presets a new session starts with. The command counts them from 1 and holds the number
// within 1 to 5, so 0 picks 64 and 7 picks 16384; 1.5 rounds to the second, and text falls back to
// the first.
constexpr const char* kPresets = "64,256,1024,4096,16384";

// Builds the text `zoom_probe` is expected to return; the defaults are the untouched waveform zoom
// and presets, so a row names only what its command changes.
std::string state(double spp, Samples scroll, float wz = 1.0f, const char* presets = kPresets) {
    return fmt::format("spp={} scroll={} wz={} presets={}", spp, scroll, wz, presets);
}

TEST(ViewZoom, ZoomFollowsTheInsertionPointOrTheAnchor) {
    const std::string d = state(1024, 0);
    // The scroll's upper limit, 2^40 samples. Factor 2 anchored at pixel 1e12 asks for 1e12 * 512,
    // far beyond it, while factor 0.5 at the same anchor goes negative and stops at 0. The shift
    // is done in `Samples` because 2^40 does not fit a 32-bit int.
    const std::string at_limit = state(512, Samples{1} << 40);
    const std::string bad = "bad parameters for `view.zoom_by`: factor must be a positive number";
    run_view_cases({
        {nothing, "view.zoom_in", "{}", R"({"samples_per_px":512.0,"scroll":0})", state(512, 0).c_str()},
        {nothing, "view.zoom_out", "null", R"({"samples_per_px":2048.0,"scroll":0})", state(2048, 0).c_str()},
        // Far off screen: the insertion point lands 500 px from the left edge.
        {insertion_at_10000_px, "view.zoom_in", "{}", R"({"samples_per_px":512.0,"scroll":9984000})",
         state(512, 9984000).c_str()},
        // On screen: it keeps its column (3999 px).
        {insertion_at_3999_px, "view.zoom_in", "{}", R"({"samples_per_px":512.0,"scroll":2047488})",
         state(512, 2047488).c_str()},
        {finest_zoom, "view.zoom_in", "{}", R"({"samples_per_px":0.25,"scroll":0})", state(0.25, 0).c_str()},
        {nothing, "view.zoom_by", R"({"factor":4})", R"({"samples_per_px":256.0,"scroll":0})",
         state(256, 0).c_str()},
        {scrolled_1000, "view.zoom_by", R"({"factor":2,"x":0})", R"({"samples_per_px":512.0,"scroll":1000})",
         state(512, 1000).c_str()},
        // The anchor's sample stays under it: 1000 + 100 * 512.
        {scrolled_1000, "view.zoom_by", R"({"factor":2,"x":100})",
         R"({"samples_per_px":512.0,"scroll":52200})", state(512, 52200).c_str()},
        {nothing, "view.zoom_by", R"({"factor":0.5,"x":1e12})", R"({"samples_per_px":2048.0,"scroll":0})",
         state(2048, 0).c_str()},
        {nothing, "view.zoom_by", R"({"factor":2,"x":1e12})",
         R"({"samples_per_px":512.0,"scroll":1099511627776})", at_limit.c_str()},
        {nothing, "view.zoom_by", R"({"factor":1e-9})", R"({"samples_per_px":1000000.0,"scroll":0})",
         state(1e6, 0).c_str()},
        {nothing, "view.zoom_by", R"({"factor":0})", bad.c_str(), d.c_str()},
        {nothing, "view.zoom_by", R"({"factor":-2})", bad.c_str(), d.c_str()},
        {nothing, "view.zoom_by", R"({"factor":"2"})", bad.c_str(), d.c_str()},
        {nothing, "view.zoom_by", "{}", bad.c_str(), d.c_str()},
    });
}

TEST(ViewZoom, SetPresetSelectionAndFit) {
    run_view_cases({
        {nothing, "view.zoom_set", R"({"samples_per_px":100})", R"({"samples_per_px":100.0})",
         state(100, 0).c_str()},
        {nothing, "view.zoom_set", R"({"samples_per_px":0.01})", R"({"samples_per_px":0.25})",
         state(0.25, 0).c_str()},
        {nothing, "view.zoom_set", R"({"samples_per_px":"9"})", R"({"samples_per_px":1024.0})",
         state(1024, 0).c_str()},
        {scrolled_1000, "view.zoom_set", R"({"samples_per_px":2e9})", R"({"samples_per_px":1000000.0})",
         state(1e6, 1000).c_str()},
        {nothing, "view.zoom_preset", R"({"preset":7})", R"({"samples_per_px":16384.0})",
         state(16384, 0).c_str()},
        {nothing, "view.zoom_preset", R"({"preset":0})", R"({"samples_per_px":64.0})", state(64, 0).c_str()},
        {nothing, "view.zoom_preset", R"({"preset":1.5})", R"({"samples_per_px":256.0})",
         state(256, 0).c_str()},
        {nothing, "view.zoom_preset", R"({"preset":"4"})", R"({"samples_per_px":64.0})",
         state(64, 0).c_str()},
        {finest_zoom, "view.zoom_preset", R"({"preset":2,"store":true})", R"({"samples_per_px":0.25})",
         state(0.25, 0, 1.0f, "64,0.25,1024,4096,16384").c_str()},
        {finest_zoom, "view.zoom_preset", R"({"preset":2,"store":"yes"})", R"({"samples_per_px":256.0})",
         state(256, 0).c_str()},
        {one_second_selected, "view.zoom_to_selection", R"({"width_px":10})", "{}",
         state(480, 48000).c_str()},
        {one_second_selected, "view.zoom_to_selection", R"({"width_px":"wide"})", "{}",
         state(40, 48000).c_str()},
        // The stored scroll never goes below the timeline's start.
        {selection_before_zero, "view.zoom_to_selection", R"({"width_px":150})", "{}", state(10, 0).c_str()},
        {nothing, "view.zoom_fit", "{}", "{}", state(1260, 0).c_str()},
        {minute_long, "view.zoom_fit", R"({"width_px":2400})", "{}", state(1260, 0).c_str()},
        {minute_long, "view.zoom_fit", R"({"width_px":50})", "{}", state(30240, 0).c_str()},
    });
    // An empty selection changes nothing, not even the dirty flag.
    Engine e{Session{}};
    // Tested apart from the table because this reply is a success, and the table checks `dirty`
    // for refusals only.
    EXPECT_EQ(run(e, "view.zoom_to_selection", json::Value::object()), "{}");
    EXPECT_FALSE(e.dirty);
    // A zoom that does change the view sets the flag on the same engine, which shows that the
    // check above could have failed.
    EXPECT_EQ(run(e, "view.zoom_in", json::Value::object()), R"({"samples_per_px":512.0,"scroll":0})");
    EXPECT_TRUE(e.dirty);
}

TEST(ViewZoom, ScrollAndWaveformZoom) {
    // The unchanged view, expected both from refused positions and from an empty request, which
    // succeeds and reports the current scroll. In the other rows `to` wins over `by_px`, and
    // pixels count at the current scale: 1000 + 10 * 1024 = 11240.
    const std::string d = state(1024, 1000);
    run_view_cases({
        {scrolled_1000, "view.scroll", R"({"to":5,"by_px":10})", R"({"scroll":5})", state(1024, 5).c_str()},
        {scrolled_1000, "view.scroll", R"({"by_px":10})", R"({"scroll":11240})", state(1024, 11240).c_str()},
        {scrolled_1000, "view.scroll", R"({"by_px":-10})", R"({"scroll":0})", state(1024, 0).c_str()},
        {scrolled_1000, "view.scroll", R"({"to":{"seconds":1}})", R"({"scroll":48000})",
         state(1024, 48000).c_str()},
        {scrolled_1000, "view.scroll", R"({"to":-5})", R"({"scroll":0})", state(1024, 0).c_str()},
        {scrolled_1000, "view.scroll", R"({"by_px":1e300})", R"({"scroll":1099511627776})",
         state(1024, Samples{1} << 40).c_str()},
        {scrolled_1000, "view.scroll", "{}", R"({"scroll":1000})", d.c_str()},
        {scrolled_1000, "view.scroll", R"({"to":"soon"})",
         "bad parameters for `view.scroll`: cannot parse position `soon`", d.c_str()},
        {scrolled_1000, "view.scroll", R"({"to":true})",
         "bad parameters for `view.scroll`: `to` must be samples, {seconds}, or a time string", d.c_str()},
        {nothing, "view.waveform_zoom", "{}", R"({"waveform_zoom":2.0})", state(1024, 0, 2).c_str()},
        {nothing, "view.waveform_zoom", R"({"value":100})", R"({"waveform_zoom":64.0})",
         state(1024, 0, 64).c_str()},
        {nothing, "view.waveform_zoom", R"({"value":0.5,"factor":8})", R"({"waveform_zoom":0.5})",
         state(1024, 0, 0.5).c_str()},
        {nothing, "view.waveform_zoom", R"({"factor":0.1})", R"({"waveform_zoom":0.25})",
         state(1024, 0, 0.25).c_str()},
        {nothing, "view.waveform_zoom", R"({"value":1e300})", R"({"waveform_zoom":1.0})",
         state(1024, 0, 1).c_str()},
        {nothing, "view.waveform_zoom", R"({"factor":"3"})", R"({"waveform_zoom":2.0})",
         state(1024, 0, 2).c_str()},
    });
}

// Three audio tracks selected, the middle one hidden, and a fourth unselected.
void four_tracks(Session& s) {
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    for (int i = 0; i < 4; ++i)
        (void)s.add_track(model::TrackKind::Audio, mono);
    // Index 1 is the track with id 2, so a selected track is left out of the height sharing.
    s.tracks[1].hidden = true;
    // One height differs from the default, so restoring has to bring back each track's own value
    // and not just reset them all.
    s.tracks[0].height = model::TrackHeight::custom(80);
    // Id 5 adds no track to the sharing: the toggle test expects the window to be split between
    // two tracks only.
    s.edit.selected_tracks = {1, 2, 3, 5};
    s.edit.zoom.scroll = 777;
}

// Lists the heights of all tracks in session order, hidden and unselected ones included, so an
// unwanted change to those shows up too.
std::string heights(const Session& s) {
    std::vector<std::string> out;
    for (const auto& t : s.tracks)
        out.push_back(json::dump_compact(track_height_to_value(t.height)));
    return fmt::format("{}", fmt::join(out, "|"));
}

TEST(ViewZoomToggle, StoresAndGivesBackTheViewAndHeights) {
    Session s;
    four_tracks(s);
    s.edit.selection = {48000, 96000};
    Engine e(std::move(s));
    const std::string before = heights(*e.session);
    const auto revision = e.revision;
    // Turning the toggle on stores the current view and heights, then zooms to the selection:
    // 48000 samples over 100 px give 480, scrolled to its start.
    EXPECT_EQ(run(e, "view.zoom_toggle", J(R"({"width_px":100})")), R"({"on":true})");
    // 600 px shared by the two visible selected tracks, less one pixel each.
    EXPECT_EQ(heights(*e.session), R"({"Fit":299}|"Medium"|{"Fit":299}|"Medium")");
    EXPECT_EQ(zoom_probe(*e.session), state(480, 48000));
    // Unlike the view-only commands, the toggle also changes track heights, so it raises the
    // revision and is journaled, yet it adds no undo step.
    EXPECT_EQ(e.revision, revision + 1);
    EXPECT_EQ(e.journal.size(), 1u);
    EXPECT_TRUE(e.undo_stack.empty());
    ASSERT_TRUE(e.session->edit.zoom_toggle);
    // Only the two resized tracks have a height stored; the hidden one was not touched.
    EXPECT_EQ(e.session->edit.zoom_toggle->heights.size(), 2u);

    // The second call takes the other branch because the session holds a stored view; it puts back
    // scale 1024 and scroll 777, then clears the store.
    EXPECT_EQ(run(e, "view.zoom_toggle", json::Value::object()), R"({"on":false})");
    EXPECT_EQ(heights(*e.session), before);
    EXPECT_EQ(zoom_probe(*e.session), state(1024, 777));
    EXPECT_FALSE(e.session->edit.zoom_toggle);

    // Three tracks share the default height: 600 / 3 - 1; a tiny window gives the smallest height.
    for (auto [params, expected] :
         {std::pair{"{}", R"({"Fit":199}|{"Fit":199}|{"Fit":199})"},
          std::pair{R"({"height_px":10})", R"({"Fit":16}|{"Fit":16}|{"Fit":16})"}}) {
        // Each row needs its own session, since a second toggle on the same engine would switch it
        // off. With no `height_px` the window counts as 600 px; with 10, the share of about 2 px
        // is raised to 16.
        Session three;
        for (int i = 0; i < 3; ++i)
            (void)three.add_track(model::TrackKind::Audio,
                                  model::ChannelFormat(model::ChannelFormat::Kind::Mono));
        three.edit.selected_tracks = {1, 2, 3};
        Engine t(std::move(three));
        EXPECT_EQ(run(t, "view.zoom_toggle", J(params)), R"({"on":true})");
        EXPECT_EQ(heights(*t.session), expected) << params;
        // Without an edit selection the zoom stays.
        EXPECT_EQ(zoom_probe(*t.session), state(1024, 0));
    }
}

TEST(ViewZoomToggle, CancelDropsTheStoredViewWithoutApplyingIt) {
    Session s;
    four_tracks(s);
    Engine e(std::move(s));
    // Canceling with nothing stored is not an error; the reply says `canceled` is false.
    EXPECT_EQ(run(e, "view.zoom_toggle_cancel", json::Value::object()), R"({"canceled":false,"on":false})");
    EXPECT_EQ(run(e, "view.zoom_toggle", json::Value::object()), R"({"on":true})");
    const std::string toggled = heights(*e.session);
    EXPECT_EQ(run(e, "view.zoom_toggle_cancel", json::Value::object()), R"({"canceled":true,"on":false})");
    // The fitted heights remain after the cancel; just the means of going back is gone.
    EXPECT_EQ(heights(*e.session), toggled);
    EXPECT_FALSE(e.session->edit.zoom_toggle);
    // All three commands are journaled, the cancel that found nothing to drop included.
    EXPECT_EQ(e.journal.size(), 3u);
}

} // namespace
} // namespace velmora::engine
