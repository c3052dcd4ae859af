// A slot's stored state and the parameter values set before or after it play
// the same after every road a session travels: saving and opening, copies,
// templates, track presets, exports, imports, undo and redo.

#include "fixtures.h"
#include "plugin_home.h"
#include "render_support.h"
#include <velmora_test_paths.h>

#include <unistd.h>

#include <velmora/engine/engine.h>
#include <velmora/model/base64.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;

using Bytes = std::vector<std::uint8_t>;

using testing::clap_gain_state;
using testing::vst3_gain_state;

// Each row pairs a set value with a stored state that lands on another level, so the bounce's peak
// alone tells which of the two is in force. The rows differ by 6 dB or more, far beyond the test's
// tolerance.
struct Processor {
    const char* name;
    const char* plugin;
    // Handed to `mix.insert_param` as it stands: the hosted rows address their parameter as "0",
    // the built-in by the name "gain".
    const char* param;
    // The unit belongs to the processor: 0.5 is a linear factor for the hosted gains, while -6.0
    // is decibels for the built-in.
    double value;    // the value the parameter is set to
    Bytes state;     // a state that says something else
    double value_db; // the tone's peak with the value
    double state_db; // ... with the state (the default for a built-in, which takes none)
};

// Which of `mix.insert_param` and `mix.insert_state` run on the slot before the first bounce, and
// in what order.
enum class Setting { StateOnly, StateThenValue, ValueThenState, ValueOnly };

// Returns the whole WAV file as bytes, so two bounces can be compared exactly; dither is off
// because its noise could make equal mixes differ. A failed bounce is recorded but does not stop
// the caller, and a file that cannot be opened gives an empty string.
std::string bounce(Engine& e, const fs::path& wav, double* peak_db = nullptr) {
    auto r = e.execute("file.bounce_mix",
                       json::Value{{"path", wav.string()}, {"bit_depth", "32f"}, {"dither", false}});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    // After a failed bounce the caller's variable keeps the value it had.
    if (r.ok() && peak_db != nullptr)
        *peak_db = (*r)["peak_db"].get<double>();
    std::ifstream in(wav, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failed ASSERT returns from this function alone, not from its caller. Later steps of a trip
// therefore still run, and the test has to ask for fatal failures itself.
void run(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    ASSERT_TRUE(r.ok()) << id << ": " << r.error().display();
}

// The engine starts on an empty session, so what it plays afterwards can come from nowhere but the
// file.
Engine opened(const fs::path& file) {
    Engine e{Session{}};
    run(e, "session.open", json::Value{{"path", file.string()}});
    return e;
}

// A road out and back: from the engine that holds the slot to the engine
// that bounces what came back (the same engine or a new one).
struct RoundTrip {
    const char* name;
    // An empty result means the trip ended in the engine it was given; otherwise the returned
    // engine is the one to bounce.
    std::function<std::optional<Engine>(Engine&, const testing::Scratch&)> travel;
};

// The lambdas outlive this call, so they capture `track` and the `file` helper by copy.
std::vector<RoundTrip> round_trips(Id track) {
    const auto file = [](const testing::Scratch& dir, const char* name) { return (dir / name).string(); };
    return {
        {"save_as, open in the same engine",
         [=](Engine& e, const testing::Scratch& dir) -> std::optional<Engine> {
             run(e, "session.save_as", json::Value{{"path", file(dir, "a.vmra")}});
             // With a new session in between, the open has to bring the slot back from the file
             // instead of finding it still in memory.
             run(e, "session.new", J("{}"));
             run(e, "session.open", json::Value{{"path", file(dir, "a.vmra")}});
             return std::nullopt;
         }},
        {"save, open in a new engine",
         [=](Engine& e, const testing::Scratch& dir) -> std::optional<Engine> {
             run(e, "session.save", json::Value{{"path", file(dir, "b.vmra")}});
             return opened(dir / "b.vmra");
         }},
        {"save_copy, open",
         [=](Engine& e, const testing::Scratch& dir) -> std::optional<Engine> {
             run(e, "session.save_copy", json::Value{{"path", file(dir, "c.vmra")}});
             return opened(dir / "c.vmra");
         }},
        {"save_template, its strips on the session",
         [=](Engine& e, const testing::Scratch& dir) -> std::optional<Engine> {
             run(e, "session.save_template", json::Value{{"path", file(dir, "t.vmra")}});
             const Engine from = opened(dir / "t.vmra");
             Session with = *e.session; // a template holds no clips: its strips go on the session
             // Tracks are matched by id: mixer and instrument come from the template, everything
             // else stays from the copied session. The engine `e` itself is left unchanged.
             for (model::Track& t : with.tracks) {
                 const model::Track* kept = from.session->find_track(t.id);
                 EXPECT_NE(kept, nullptr);
                 // EXPECT_NE does not stop the lambda, so a missing track still needs this guard
                 // before it is dereferenced.
                 if (kept != nullptr) {
                     t.mixer = kept->mixer;
                     t.instrument = kept->instrument;
                 }
             }
             return Engine(std::move(with));
         }},
        {"save_preset, clear the slot, load_preset",
         [=](Engine& e, const testing::Scratch& dir) -> std::optional<Engine> {
             run(e, "track.save_preset", json::Value{{"path", file(dir, "strip.json")}, {"track", track}});
             // Slot 0 is emptied first; without this step a preset that restored nothing would go
             // unnoticed.
             run(e, "mix.insert_remove", json::Value{{"track", track}, {"slot", 0}});
             run(e, "track.load_preset", json::Value{{"path", file(dir, "strip.json")}, {"track", track}});
             return std::nullopt;
         }},
        {"export the track as a session, open",
         [=](Engine& e, const testing::Scratch& dir) -> std::optional<Engine> {
             run(e, "file.export_selected_tracks_as_session",
                 json::Value{{"path", file(dir, "x.vmra")}, {"tracks", json::Value::array({track})}});
             return opened(dir / "x.vmra");
         }},
        {"import the session's data into a new session",
         [=](Engine& e, const testing::Scratch& dir) -> std::optional<Engine> {
             run(e, "session.save_copy", json::Value{{"path", file(dir, "i.vmra")}});
             Engine into{Session{}};
             run(into, "file.import_session_data", json::Value{{"path", file(dir, "i.vmra")}});
             return into;
         }},
        {"undo, redo",
         [=](Engine& e, const testing::Scratch&) -> std::optional<Engine> {
             // The last slot command depends on the setting: the state for "state only" and "the
             // value, then the state", the parameter for the other two. Undo and redo are thus
             // tried on both kinds of edit.
             run(e, "edit.undo", J("{}"));
             run(e, "edit.redo", J("{}"));
             return std::nullopt;
         }},
    };
}

// The four orders of a stored state and a set value, for a CLAP and a VST3
// plug-in and a built-in: the bounce after each round trip is the bounce
// before it, byte for byte, and the order decides what plays.
TEST(InsertStateRoundTrips, WhatASlotPlaysSurvivesEveryRoundTrip) {
    // The levels follow from a tone peaking at 0.5, which is -6.02 dB. A hosted gain of 0.5 gives
    // 0.25, or -12.04 dB, and a state of 1.5 gives 0.75, or -2.50 dB. The built-in adds -6.0 dB to
    // reach -12.02, and its default leaves -6.02.
    const std::vector<Processor> processors = {
        {"clap", "clap:org.velmora.test.gain", "0", 0.5, clap_gain_state(1.5), -12.04, -2.50},
        {"vst3", "vst3:564D544761696E000000000000000001", "0", 0.5, vst3_gain_state(1.5), -12.04, -2.50},
        {"built-in", "gain", "gain", -6.0, {1, 2, 3}, -12.02, -6.02},
    };
    const std::pair<Setting, const char*> settings[] = {
        {Setting::StateOnly, "state only"},
        {Setting::StateThenValue, "state, then the value"},
        {Setting::ValueThenState, "the value, then the state"},
        {Setting::ValueOnly, "value only"},
    };
    // Three processors, four settings and eight trips make 96 runs, each with an engine of its
    // own.
    for (const Processor& p : processors) {
        for (const auto& [setting, setting_name] : settings) {
            testing::ToneSession tone(4800, 0.5f);
            const Id track = tone.track;
            for (const RoundTrip& trip : round_trips(track)) {
                const std::string what = std::string(p.name) + ", " + setting_name + ", " + trip.name;
                SCOPED_TRACE(what);
                Engine e(tone.session);
                const json::Value state{
                    {"track", track}, {"slot", 0}, {"state", model::base64_encode(p.state)}};
                const json::Value value{
                    {"track", track}, {"slot", 0}, {"param", p.param}, {"value", p.value}};
                run(e, "mix.insert", json::Value{{"track", track}, {"slot", 0}, {"plugin", p.plugin}});
                // The value is set either here or after the state, never in both places, so each
                // setting runs the commands in the order its name gives.
                if (setting == Setting::ValueThenState || setting == Setting::ValueOnly)
                    run(e, "mix.insert_param", value);
                if (setting != Setting::ValueOnly)
                    run(e, "mix.insert_state", state);
                if (setting == Setting::StateThenValue)
                    run(e, "mix.insert_param", value);

                testing::Scratch dir;
                double peak = 0;
                const std::string before = bounce(e, dir / "before.wav", &peak);
                const bool hosted = std::string_view(p.plugin) != "gain";
                // A value set last or alone wins everywhere. With the value first, a hosted
                // plug-in plays the later state, but the built-in takes no state and keeps the
                // value. With the state only, `state_db` holds the state's level or the built-in's
                // default.
                const double expected = setting == Setting::StateThenValue || setting == Setting::ValueOnly
                                            ? p.value_db
                                        : hosted                             ? p.state_db
                                        : setting == Setting::ValueThenState ? p.value_db
                                                                             : p.state_db;
                // The expected levels are rounded to two decimals, hence the small tolerance.
                EXPECT_NEAR(peak, expected, 0.02);

                std::optional<Engine> other = trip.travel(e, dir);
                // Catches a failed step inside the trip, or in the setup before it, and ends the
                // whole test instead of comparing a bounce that means nothing.
                if (::testing::Test::HasFatalFailure())
                    return;
                const std::string after = bounce(other ? *other : e, dir / "after.wav");
                // Two bounces that both wrote no file would compare equal, so the first must have
                // content.
                EXPECT_FALSE(before.empty());
                // Compared as a bool so that a mismatch does not print two whole WAV files.
                EXPECT_TRUE(before == after) << "the bounce changed";
            }
        }
    }
}

} // namespace
} // namespace velmora::engine
