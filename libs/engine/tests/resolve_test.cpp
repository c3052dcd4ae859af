/*
 * Pins down how the JSON parameters of a command become positions, ranges, tracks, clips and plain
 * values, and the exact message when they cannot. Most tests are tables that pair a JSON text with
 * a Want, and expect() judges each row against the result of one args function. The rows use the
 * made-up command id "cmd.x", so that the checks can also see the id carried into the error. The
 * last tests cover the neighbouring helpers that set option flags, look up a target playlist and
 * write model values as JSON.
 */
#include "fixtures.h"

#include <velmora/engine/resolve.h>

#include <cmath>
#include <limits>
#include <variant>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::add_clip;
using testing::J;
using testing::TwoTracks;

// 2^40, or 1099511627776 samples: positions beyond it in either direction come back as this limit
// with their sign, not as an error.
constexpr Samples kLimit = Samples{1} << 40;

// Either the expected value or the expected bad-parameters message.
template <class T> using Want = std::variant<T, std::string>;

// The alternative held by `want` decides whether success or failure is expected. A failed ASSERT
// leaves only this function, before the missing value or error is touched, so the caller's
// remaining rows still run.
template <class T>
void expect(const Result<T, EngineError>& got, const Want<T>& want, const std::string& context) {
    if (std::holds_alternative<std::string>(want)) {
        ASSERT_FALSE(got.ok()) << context;
        EXPECT_EQ(got.error().kind, EngineError::Kind::BadParams) << context;
        EXPECT_EQ(got.error().id, "cmd.x") << context;
        EXPECT_EQ(got.error().text, std::get<std::string>(want)) << context;
    } else {
        ASSERT_TRUE(got.ok()) << context << ": " << got.error().display();
        EXPECT_EQ(*got, std::get<T>(want)) << context;
    }
}

// An absent key gives an empty optional, while a null is a type error. Fractions are rounded, not
// cut off: 1.5 gives 2 and -1.5 gives -2.
TEST(Resolve, Positions) {
    // The expected numbers rest on the default session running at 48000 samples per second: 1.5
    // seconds is 72000 and 0:12.500 is 600000. Its bars last 96000 samples, so bar 2 beat 1 falls
    // on 96000.
    Engine e{Session{}};
    using P = std::optional<Samples>;
    const std::string type_error = "`at` must be samples, {seconds}, or a time string";
    const std::pair<const char*, Want<P>> cases[] = {
        {R"({})", P{}},
        {R"({"at": 48000})", P{48000}},
        {R"({"at": -5})", P{-5}},
        {R"({"at": 1.5})", P{2}},
        {R"({"at": -1.5})", P{-2}},
        {R"({"at": 1e300})", P{kLimit}},
        {R"({"at": -1e300})", P{-kLimit}},
        {R"({"at": 18446744073709551615})", P{kLimit}},
        {R"({"at": {"seconds": 1.5}})", P{72000}},
        {R"({"at": {"seconds": -2}})", P{-96000}},
        {R"({"at": {"seconds": "1"}})", type_error},
        {R"({"at": {"secs": 1}})", type_error},
        {R"({"at": null})", type_error},
        {R"({"at": true})", type_error},
        {R"({"at": [1]})", type_error},
        {R"({"at": "samples:96000"})", P{96000}},
        {R"({"at": "SAMPLES:10"})", P{10}},
        {R"({"at": "Samples:10"})", P{10}},
        {R"({"at": "bars_beats:2|1|000"})", P{96000}},
        {R"({"at": "samples:abc"})", std::string("cannot parse position `samples:abc`")},
        {R"({"at": "0:12.500"})", P{600000}},
        {R"({"at": "2|1|000"})", P{96000}}, // not min:secs, then bars and beats
        {R"({"at": "Bars_Beats:5|1|000"})", std::string("cannot parse position `Bars_Beats:5|1|000`")},
        {R"({"at": "nonsense"})", std::string("cannot parse position `nonsense`")},
    };
    for (const auto& [params, want] : cases)
        expect(args::position(e, "cmd.x", J(params), "at"), want, params);
    // Parameters that are not an object have no keys.
    expect(args::position(e, "cmd.x", J("[1]"), "at"), Want<P>{P{}}, "array");
}

// Ends that are not given come from the selection, here 1000 to 3000, and the two ends are then
// put in order: `end` 0 alone meets the selection's start and gives 0 to 1000. A `start` alone
// does not reach to the selection's end but gives an empty range at that point.
TEST(Resolve, Ranges) {
    Session s;
    s.edit.selection = {1000, 3000};
    Engine e{s};
    using R = model::Range;
    // `end` wins over `length`, yet a `length` that cannot be parsed still fails the command.
    // Errors are reported for `start` first. A null `start` counts as absent, while a null `end`
    // is refused.
    const std::pair<const char*, Want<R>> cases[] = {
        {R"({})", R{1000, 3000}},
        {R"({"start": 100})", R{100, 100}},
        {R"({"start": 500, "end": 100})", R{100, 500}},
        {R"({"start": 100, "length": -50})", R{50, 100}},
        {R"({"length": 10})", R{1000, 1010}},
        {R"({"end": 0})", R{0, 1000}},
        {R"({"start": null})", R{1000, 3000}},
        {R"({"start": 10, "end": 20, "length": 99})", R{10, 20}},
        {R"({"end": null})", std::string("`end` must be samples, {seconds}, or a time string")},
        {R"({"start": 10, "end": 20, "length": "x"})", std::string("cannot parse position `x`")},
        {R"({"start": true, "end": "x"})",
         std::string("`start` must be samples, {seconds}, or a time string")},
    };
    for (const auto& [params, want] : cases)
        expect(args::range(e, "cmd.x", J(params)), want, params);

    // Only ranges built from parameters are put in order; a stored selection that runs backwards
    // comes back unchanged.
    Session reversed;
    reversed.edit.selection = {3000, 1000};
    Engine r{reversed};
    expect(args::range(r, "cmd.x", J("{}")), Want<R>{R{3000, 1000}}, "stored as is");
}

TEST(Resolve, Tracks) {
    TwoTracks f;
    Engine e{f.session};
    using T = std::optional<Id>;
    const std::string type_error = "`track` must be a track id or name";
    // Names match in any letter case. An id must be written as an integer, so even a correct id
    // with `.0` behind it is a type error, not an unknown track.
    const std::pair<std::string, Want<T>> one[] = {
        {R"({})", T{}},
        {R"({"track": "bass"})", T{f.bass}},
        {R"({"track": "Vox"})", T{f.vox}},
        {fmt::format(R"({{"track": {}}})", f.vox), T{f.vox}},
        {R"({"track": 999})", std::string("no track with id 999")},
        {R"({"track": "drums"})", std::string("no track named `drums`")},
        {fmt::format(R"({{"track": {}.0}})", f.vox), type_error},
        {R"({"track": -1})", type_error},
        {R"({"track": null})", type_error},
    };
    for (const auto& [params, want] : one)
        expect(args::track(e, "cmd.x", J(params), "track"), want, params);

    using L = std::vector<Id>;
    const std::string list_error = "`tracks` must be an array of track ids or names";
    // A repeated track keeps its first place only: Vox, Bass, Vox gives Vox, Bass. Unlike the
    // single `track`, a bad element is reported as an unknown track and quoted in its JSON form,
    // so 1.0 stays 1.0 and a name keeps its quotes. Having no track at all is no error here.
    const std::pair<std::string, Want<L>> lists[] = {
        {fmt::format(R"({{"tracks": [{0}, "Bass", {0}]}})", f.vox), L{f.vox, f.bass}},
        {R"({"tracks": []})", L{}},
        {R"({"tracks": [99]})", std::string("unknown track 99")},
        {R"({"tracks": ["Nope"]})", std::string(R"(unknown track "Nope")")},
        {R"({"tracks": [1.0]})", std::string("unknown track 1.0")},
        // A `tracks` that is no array is refused, never read as absent; null is absent.
        {R"({"tracks": 5, "track": "vox"})", list_error},
        {R"({"tracks": "Vox"})", list_error},
        {R"({"tracks": {"Vox": 1}})", list_error},
        {R"({"tracks": true})", list_error},
        {R"({"tracks": null, "track": "vox"})", L{f.vox}},
        {R"({"tracks": null})", L{}},
        {R"({})", L{}},
    };
    for (const auto& [params, want] : lists)
        expect(args::track_list(e, "cmd.x", J(params)), want, params);
    // The stricter function turns the empty list that track_list accepts into an error.
    expect(args::tracks(e, "cmd.x", J(R"({"tracks": []})")),
           Want<L>{std::string("no tracks: pass `track`/`tracks` or select tracks")}, "empty");

    // The default is the selection in session order, without ids that name no track.
    Session s = f.session;
    // The selection is out of order, repeats Vox and holds 777, which names no track, so one row
    // checks sorting, repeats and stale ids together.
    s.edit.selected_tracks = {f.vox, 777, f.bass, f.vox};
    Engine selected{s};
    expect(args::tracks(selected, "cmd.x", J("{}")), Want<L>{L{f.bass, f.vox}}, "selected");

    // Positions name the tracks `tracks` names, in its order, and fail as it does.
    using P = std::vector<std::size_t>;
    // The expected positions are looked up in the session instead of written as numbers, so the
    // test does not depend on where the fixture puts its tracks.
    const auto bass_at = *s.tracks.index().find_id(s.tracks, f.bass);
    const auto vox_at = *s.tracks.index().find_id(s.tracks, f.vox);
    const std::pair<std::string, Want<P>> positions[] = {
        {fmt::format(R"({{"tracks": [{0}, "Bass", {0}]}})", f.vox), P{vox_at, bass_at}},
        {R"({"tracks": null, "track": "vox"})", P{vox_at}},
        {R"({"tracks": "Vox"})", list_error},
        {R"({"tracks": [99]})", std::string("unknown track 99")},
        {R"({"track": "drums"})", std::string("no track named `drums`")},
        {R"({"tracks": []})", std::string("no tracks: pass `track`/`tracks` or select tracks")},
        {R"({})", std::string("no tracks: pass `track`/`tracks` or select tracks")},
    };
    for (const auto& [params, want] : positions)
        expect(args::track_positions(e, "cmd.x", J(params)), want, params);
    expect(args::track_positions(selected, "cmd.x", J("{}")), Want<P>{P{bass_at, vox_at}},
           "selected positions");
    // This session has a usable selection, but a malformed `tracks` must not fall back to it, or a
    // command would act on tracks nobody named.
    expect(args::track_positions(selected, "cmd.x", J(R"({"tracks": 5})")), Want<P>{list_error},
           "a number in place of the selection");
}

TEST(Resolve, Clips) {
    TwoTracks f;
    Session& s = f.session;
    // On the bass track the clips cover 0 to 1000, 1000 to 1001 and 2000 to 2010, ends excluded.
    // The gap after 1001 and the touching edges at 1000 are what the selection checks further down
    // rely on.
    const Id before = add_clip(s, f.bass, 0, 1000);
    const Id at = add_clip(s, f.bass, 1000, 1);
    const Id later = add_clip(s, f.bass, 2000, 10);
    const Id other_track = add_clip(s, f.vox, 1000, 5);
    s.find_track(f.bass)->playlists.push_back({"alt", {}});
    // An inactive playlist is never searched for the default, but its clips
    // are the session's and may be named.
    const Id inactive = add_clip(s, f.bass, 1000, 5, 1);
    // Only the bass track is selected, which keeps the vox clip at 1000 out of the default
    // although it lies at the same position.
    s.edit.selected_tracks = {f.bass};

    using L = std::vector<Id>;
    // Works on a copy so that each call gets its own selection, but reads `s` by reference, so the
    // selected clips set further down take effect in later calls.
    auto clips = [&](model::Range selection, const std::string& params) {
        Session copy = s;
        copy.edit.selection = selection;
        Engine e{copy};
        return args::clips(e, "cmd.x", J(params));
    };
    const std::string list_error = "`clips` must be an array of clip ids";
    const std::string one_error = "`clip` must be a clip id";
    // `clips` wins over `clip`, which is then not even checked: "x" beside a valid list passes. A
    // null means absent and falls back to the default, whereas an empty list is taken as given and
    // yields nothing. Malformed list elements refuse the whole list, unlike for tracks, where they
    // are reported one by one as unknown.
    const std::pair<std::string, Want<L>> cases[] = {
        {fmt::format(R"({{"clips": [{0}, {1}, {0}]}})", later, inactive), L{later, inactive}},
        {R"({"clips": []})", L{}},
        {R"({"clips": null})", L{at}},
        {fmt::format(R"({{"clip": {}}})", other_track), L{other_track}},
        {fmt::format(R"({{"clips": [{}], "clip": "x"}})", before), L{before}},
        {R"({"clip": null})", L{at}},
        {R"({"clips": [9999]})", std::string("unknown clip 9999")},
        {R"({"clip": 9999})", std::string("unknown clip 9999")},
        {fmt::format(R"({{"clips": [{}, "x"]}})", at), list_error},
        {fmt::format(R"({{"clips": [{}, -1]}})", at), list_error},
        {fmt::format(R"({{"clips": [{}.0]}})", at), list_error},
        {fmt::format(R"({{"clips": {}}})", at), list_error},
        {R"({"clips": "4"})", list_error},
        {R"({"clips": {"a": 1}})", list_error},
        {fmt::format(R"({{"clips": 3, "clip": {}}})", at), list_error},
        {fmt::format(R"({{"clip": "{}"}})", at), one_error},
        {fmt::format(R"({{"clip": [{}]}})", at), one_error},
        {R"({"clip": true})", one_error},
        {R"({"clip": -1})", one_error},
    };
    for (const auto& [params, want] : cases) {
        Session copy = s;
        // An empty selection at 1000 still finds the clip that covers that point. The clip before
        // it ends there and is not included.
        copy.edit.selection = {1000, 1000};
        Engine e{copy};
        expect(args::clips(e, "cmd.x", J(params)), want, params);
    }

    // Without `clips` or `clip`: the clips under the selection on the selected
    // tracks' active playlists, or the selected clips as stored.
    EXPECT_EQ(*clips({1000, 1000}, "{}"), L{at});
    // The range reaches one sample into the last clip, which starts at 2000, so all three are
    // found.
    EXPECT_EQ(*clips({500, 2001}, "{}"), (L{before, at, later}));
    // This range begins where one clip ends and ends where the next begins, so it touches neither.
    EXPECT_EQ(*clips({1001, 2000}, "{}"), L{});
    // Selected clips replace the search altogether: they come back in stored order, though neither
    // lies under the selection at 1000.
    s.edit.selected_clips = {later, before};
    EXPECT_EQ(*clips({1000, 1000}, "{}"), (L{later, before}));

    // The list as given keeps its order and repeats.
    Engine e{s};
    const auto listed =
        args::clip_list(e, "cmd.x", J(fmt::format(R"({{"clips": [{0}, {1}, {0}]}})", later, at)));
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, std::optional<L>(L{later, at, later}));
    // An absent list is told apart from an empty one, so a caller can choose its own default.
    EXPECT_EQ(*args::clip_list(e, "cmd.x", J("{}")), std::nullopt);
}

// A missing key or a value of the wrong type gives the fallback, but a number too large for a
// float is still a number and becomes infinity. Integers do not pass as booleans, and an array has
// no keys to read.
TEST(Resolve, TypedGetters) {
    const auto p = J(R"({"f": 0.1, "big": 1e300, "i": -3, "b": true, "s": "text", "n": null})");
    EXPECT_EQ(args::f32_or(p, "f", 9.0f), 0.1f);
    EXPECT_EQ(args::f32_or(p, "i", 9.0f), -3.0f);
    EXPECT_EQ(args::f32_or(p, "big", 9.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(args::f32_or(p, "s", 9.0f), 9.0f);
    EXPECT_EQ(args::f32_or(p, "none", 9.0f), 9.0f);
    EXPECT_TRUE(args::bool_or(p, "b", false));
    EXPECT_FALSE(args::bool_or(p, "i", false));
    EXPECT_EQ(args::str(p, "s"), "text");
    EXPECT_FALSE(args::str(p, "n"));
    EXPECT_FALSE(args::str(J(R"(["s"])"), "s"));

    model::EditState edit;
    // The number is limited to the given range and stored under the second key: 250 becomes 100.
    // The return value tells whether a number was given.
    EXPECT_TRUE(args::f64_in(edit, J(R"({"strength": 250})"), "strength", "q.strength", 0, 100));
    EXPECT_EQ(edit.values.at("q.strength"), 100.0);
    EXPECT_TRUE(args::f64_in(edit, J(R"({"strength": -3.5})"), "strength", "q.strength", -10, 100));
    EXPECT_EQ(edit.values.at("q.strength"), -3.5);
    EXPECT_FALSE(args::f64_in(edit, J(R"({"strength": "5"})"), "strength", "q.strength", 0, 100));
    // A string is refused without touching the store, so the -3.5 from the call before remains.
    EXPECT_EQ(edit.values.at("q.strength"), -3.5);
}

TEST(Resolve, NumbersAndRequiredValues) {
    const auto p = J(R"({"u": 18446744073709551615, "i": -3, "f": 2.5, "g": -2.5, "s": "7", "b": false})");
    // 2^64 - 1 does not fit a signed integer and is held at the largest one instead of wrapping to
    // -1. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    EXPECT_EQ(args::i64(p, "u"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(args::i64(p, "i"), -3);
    EXPECT_EQ(args::i64(p, "f"), 3);
    EXPECT_EQ(args::i64(p, "g"), -3);
    EXPECT_FALSE(args::i64(p, "s"));
    EXPECT_FALSE(args::i64(p, "none"));
    // The same 7 is accepted whether it was parsed from text or built from a signed integer; 7.0
    // is refused although its value is whole.
    EXPECT_EQ(args::non_negative(J("7")), 7u);
    EXPECT_EQ(args::non_negative(json::Value(std::int64_t{7})), 7u);
    EXPECT_FALSE(args::non_negative(J("-1")));
    EXPECT_FALSE(args::non_negative(J("7.0")));
    // Ids keep the full unsigned range, where i64 above limits the same value, and are never
    // rounded.
    EXPECT_EQ(args::id_at(p, "u"), std::numeric_limits<Id>::max());
    EXPECT_FALSE(args::id_at(p, "i"));
    EXPECT_FALSE(args::id_at(p, "f"));
    // The result is an optional, so a stored false must differ from no value: the first line
    // expects a false that is present, the second expects nothing.
    EXPECT_EQ(args::flag(p, "b"), false);
    EXPECT_FALSE(args::flag(p, "i"));
    EXPECT_EQ(args::f32(p, "f"), 2.5f);
    EXPECT_FALSE(args::f32(p, "s"));

    // The type is spelled out because it cannot be deduced from a bare value or message passed in
    // place of a Want.
    expect<float>(args::required_f32("cmd.x", p, "f"), 2.5f, "required number");
    expect<float>(args::required_f32("cmd.x", p, "s"), std::string("`s` (number) required"), "not a number");
    expect<std::int64_t>(args::required_i64("cmd.x", p, "f"), std::int64_t{3}, "required integer");
    // An absent key and a value of the wrong type share one message, which names the key and the
    // type needed.
    expect<std::int64_t>(args::required_i64("cmd.x", p, "x"), std::string("`x` (integer) required"),
                         "absent");

    TwoTracks t;
    Engine e{t.session};
    // Only absence gets the message of its own; an unknown id fails with the same words as the
    // optional lookup.
    expect<Id>(args::required_track(e, "cmd.x", J(R"({"track": "Vox"})")), t.vox, "by name");
    expect<Id>(args::required_track(e, "cmd.x", J("{}")), std::string("`track` required"), "absent");
    expect<Id>(args::required_track(e, "cmd.x", J(R"({"track": 99})")), std::string("no track with id 99"),
               "unknown");
}

TEST(Resolve, OptionFlags) {
    Engine e{Session{}};
    const std::string flag = "edit.snap_to_grid";
    // The rows share one engine and must stay in this order, since a toggle starts from what the
    // row before left. The flag begins off, and `now` is its state after the row: on, off, on, on,
    // off, on.
    struct Case {
        const char* params;
        bool now;
    } cases[] = {
        {R"({})", true},                // toggles on
        {R"({"value": "off"})", false}, // not a boolean: toggles
        {R"({"value": true})", true},
        {R"({"value": true})", true}, // already set: still a change
        {R"({"value": false})", false},
        {R"([])", true},
    };
    for (const auto& c : cases) {
        // The revision must rise by exactly one for each call, even where the flag already had the
        // requested value.
        const auto rev = e.revision;
        json::Value reply = cmd_util::set_option_flag(e, J(c.params), flag);
        EXPECT_EQ(reply, (json::Value{{"flag", flag}, {"value", c.now}})) << c.params;
        EXPECT_EQ(e.session->edit.has_flag(flag), c.now) << c.params;
        EXPECT_EQ(e.revision, rev + 1) << c.params;
        EXPECT_TRUE(e.dirty);
    }
}

// The target is stored as a double and cut down to an index, so 1.9 means playlist 1. Converting a
// NaN, an infinity or 1e30 to an integer is undefined in C++, which is why these rows expect no
// target instead of some number.
TEST(Resolve, TargetPlaylist) {
    TwoTracks f;
    // With this second playlist the valid indices are 0 and 1, which makes 2.0 the first one out
    // of range.
    f.session.find_track(f.bass)->playlists.push_back({"alt", {}});
    const std::string key = fmt::format("playlist.target.{}", f.bass);
    const std::pair<double, std::optional<std::size_t>> cases[] = {
        {1.9, 1},
        {0.0, 0},
        {-0.0, 0},
        {-0.5, std::nullopt},
        {2.0, std::nullopt},
        {1e30, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (auto [value, want] : cases) {
        f.session.edit.values[key] = value;
        EXPECT_EQ(target_playlist(f.session, f.bass), want) << value;
    }
    EXPECT_FALSE(target_playlist(f.session, f.vox)); // no value stored
    // The stored 0 would suit a track with a playlist, so the empty result here comes from the
    // track that does not exist.
    f.session.edit.values["playlist.target.999"] = 0;
    EXPECT_FALSE(target_playlist(f.session, 999)); // no such track
}

// Fixes the exact text other code may read. Object keys come out in alphabetical order, so `end`
// precedes `start`. A height without a number is a bare string, while custom and fit heights
// become an object with one key that holds the number.
TEST(Resolve, JsonForms) {
    using H = model::TrackHeight;
    EXPECT_EQ(json::dump_compact(range_to_value({-5, 10})), R"({"end":10,"start":-5})");
    EXPECT_EQ(json::dump_compact(track_height_to_value(H{H::Kind::Jumbo, 0})), R"("Jumbo")");
    EXPECT_EQ(json::dump_compact(track_height_to_value(H::custom(120))), R"({"Custom":120})");
    EXPECT_EQ(json::dump_compact(track_height_to_value(H::fit(40))), R"({"Fit":40})");
    EXPECT_EQ(json::dump_compact(marker_kind_to_value(model::MarkerKind::Selection)), R"("Selection")");
}

} // namespace
} // namespace velmora::engine
