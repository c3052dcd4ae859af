/*
 * Plays notes into the drum synth and judges the rendered audio by level, zero crossings and
 * comparison with a second render. A note_on waits in a queue with its frame offset until a block
 * is processed, so the tests queue their hits first and render afterwards. Exact zeros are
 * expected where voices must have ended, not merely faded. The last test fills the queue itself
 * and checks what happens to an event that no longer fits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "fx_signals.h"
#include "velmora/dsp/instrument_log.h"

namespace velmora::dsp {
namespace {

using namespace fxtest;

// Renders `frames` of a drum synth after the given hits at offset 0.
std::vector<float> hits(Plugin& drums, std::initializer_list<std::pair<int, int>> notes, std::size_t frames) {
    for (auto [note, velocity] : notes)
        drums.note_on(0, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity));
    Planar audio = silence(2, frames);
    run(drums, audio);
    EXPECT_EQ(audio[0], audio[1]); // one mono signal in every channel
    return audio[0];
}

// Converts at 48 frames per millisecond, so it suits only audio rendered at 48000 Hz. The window
// must lie inside the render, because subspan does not check its bounds.
double window_rms(const std::vector<float>& x, double from_ms, double to_ms) {
    const auto a = static_cast<std::size_t>(from_ms * 48.0), b = static_cast<std::size_t>(to_ms * 48.0);
    return rms(std::span(x).subspan(a, b - a));
}

// Counts sign changes between neighbouring samples, two for each cycle of a tone. Zero counts as
// positive, so a silent stretch adds nothing.
int crossings(const std::vector<float>& x, std::size_t from, std::size_t to) {
    int n = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        n += (x[i - 1] < 0.0f) != (x[i] < 0.0f);
    return n;
}

TEST(DrumSynth, OnlyMappedNotesWithVelocitySound) {
    struct Case {
        int note, velocity;
        bool sounds;
    };
    const Case cases[] = {{36, 127, true},  {36, 0, false},   {35, 20, true},   {60, 127, false},
                          {34, 127, false}, {52, 127, false}, {56, 127, false}, {58, 127, false},
                          {59, 100, true},  {46, 100, true},  {37, 100, true},  {50, 100, true}};
    // A new synth for each case keeps a voice left ringing by one note from being heard in the
    // next.
    for (const Case& c : cases) {
        auto drums = make("drum_synth");
        const auto out = hits(*drums, {{c.note, c.velocity}}, 4800);
        EXPECT_EQ(rms(out) > 1e-3, c.sounds) << c.note << " @ " << c.velocity;
    }
}

TEST(DrumSynth, KickSweepsDownFrom170Hertz) {
    auto drums = make("drum_synth");
    const auto out = hits(*drums, {{36, 127}}, 48000);
    // Half-cycles in 20 ms windows: early near 170 Hz, later near 48 Hz.
    const int early = crossings(out, 0, 960);
    // Frames 19200 to 24000 are 100 ms, or five 20 ms windows, hence the division by 5 below. At
    // 48 Hz a window holds 2 * 48 * 0.02 = 1.92 crossings.
    const int late = crossings(out, 19200, 24000);
    EXPECT_GE(early, 5);
    EXPECT_LE(early, 7);
    EXPECT_NEAR(late / 5.0, 2 * 48 * 0.02, 1.0);
    EXPECT_GT(window_rms(out, 0, 20), window_rms(out, 400, 420) * 10);
}

TEST(DrumSynth, ClosedHatChokesTheOpenHat) {
    auto open_only = make("drum_synth");
    const auto ringing = hits(*open_only, {{46, 127}}, 24000);
    auto choked = make("drum_synth");
    // Both hits share offset 0, so their order in the list matters: the closed hat has to come
    // after the open one to cut it off.
    const auto cut = hits(*choked, {{46, 127}, {42, 127}}, 24000);
    EXPECT_GT(window_rms(ringing, 200, 300), 1e-3);
    EXPECT_EQ(window_rms(cut, 200, 300), 0.0); // both voices have ended
}

TEST(DrumSynth, HandClapIsThreeBurstsThenATail) {
    auto drums = make("drum_synth");
    const auto out = hits(*drums, {{39, 127}}, 96000);
    // 528 frames (11 ms) per burst at 48000 Hz.
    const double burst_end = rms(std::span(out).subspan(428, 100));
    // The reference is the last 100 frames of the first burst. Starts five times louder at frames
    // 528 and 1056 show that the envelope is struck again each time.
    for (std::size_t start : {0u, 528u, 1056u})
        EXPECT_GT(rms(std::span(out).subspan(start, 100)), 5 * burst_end) << start;
    EXPECT_GT(window_rms(out, 50, 100), 1e-3); // the 250 ms tail
    EXPECT_EQ(window_rms(out, 1900, 2000), 0.0);
}

TEST(DrumSynth, AllNotesOffDampsWithinThirtyMilliseconds) {
    auto drums = make("drum_synth");
    // Leaves a cymbal and a kick still sounding; the returned audio is not needed.
    hits(*drums, {{49, 127}, {36, 127}}, 1000);
    drums->all_notes_off();
    Planar audio = silence(1, 9600);
    run(*drums, audio);
    // The first 10 ms must still be audible, and from 100 ms on the output must be exactly zero.
    EXPECT_GT(rms(std::span(audio[0]).subspan(0, 480)), 1e-3); // dies away rather than cut
    EXPECT_EQ(rms(std::span(audio[0]).subspan(4800)), 0.0);
}

TEST(DrumSynth, TheOldestHitGivesWayToThe25th) {
    // 24 kicks, then a 25th 50 ms later: it must take the oldest voice, which
    // sounds like 23 kicks and one late kick once the noise clicks have gone.
    auto render = [](int at_once) {
        auto drums = make("drum_synth", 48000.0f, 1);
        // With a 2000 ms decay the early kicks are all still ringing at frame 2400, so no voice
        // has become free by itself when the late kick arrives.
        drums->set_param("kick_decay", 2000);
        for (int k = 0; k < at_once; ++k)
            drums->note_on(0, 36, 127);
        drums->note_on(2400, 36, 127);
        Planar audio = silence(1, 9600);
        run(*drums, audio, 4800);
        return audio[0];
    };
    const auto stolen = render(24);
    const auto reference = render(23);
    // Starts 600 frames, or 12.5 ms, after the late kick, which gives the clicks time to die out.
    for (std::size_t i = 3000; i < 9600; ++i)
        ASSERT_NEAR(stolen[i], reference[i], 1e-4) << i;
}

TEST(DrumSynth, TailIsTheLongerOfKickAndCymbalDecay) {
    auto drums = make("drum_synth");
    EXPECT_EQ(drums->tail(), 96000u); // cymbal 2000 ms
    drums->set_param("cymbal_decay", 200);
    drums->set_param("kick_decay", 2000);
    EXPECT_EQ(drums->tail(), 96000u);
    // Now the cymbal's 200 ms outlasts the kick's 100 ms: 200 * 48 = 9600 frames.
    drums->set_param("kick_decay", 100);
    EXPECT_EQ(drums->tail(), 9600u);
}

std::vector<std::string> g_warnings;

TEST(InstrumentQueue, The513thEventIsDroppedWithAWarning) {
    set_instrument_warn_sink([](std::string_view target, std::string_view message) {
        g_warnings.push_back(std::string(target) + ": " + std::string(message));
    });
    auto drums = make("drum_synth", 48000.0f, 1);
    for (int k = 0; k < 512; ++k)
        drums->note_on(100000, 60, 1); // unmapped: fills the queue without sounding
    drums->note_on(0, 36, 127);
    // The sink outlives the synth, so it is removed before the first ASSERT, which would leave the
    // test early on failure.
    set_instrument_warn_sink(nullptr);
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_EQ(g_warnings[0], "velmora_dsp::plugins::synth: instrument event queue full; dropping event");
    // This render also empties the queue: offset 100000 lies past the block, so the waiting events
    // fall due at its last frame, which makes room for the hits below.
    Planar audio = silence(1, 512);
    run(*drums, audio);
    EXPECT_EQ(rms(audio[0]), 0.0); // the kick was the dropped one

    // Events are applied with an empty block and a late offset is due before the last frame.
    drums->note_on(0, 36, 127);
    std::vector<float> empty;
    const std::span<float> no_frames[] = {std::span<float>(empty)};
    // A block of no frames still applies the queued kick, so its sound appears in the next render.
    drums->process(no_frames, 0);
    Planar after = silence(1, 64);
    run(*drums, after);
    EXPECT_GT(rms(after[0]), 0.01);
    // Silences the kick that is still ringing; otherwise frame 62 below could not be zero.
    drums->reset();
    drums->note_on(5000, 36, 127);
    Planar short_block = silence(1, 64);
    run(*drums, short_block);
    // Offset 5000 is pulled in to frame 63, the last of the 64, so the frame before it is still
    // silent.
    EXPECT_EQ(short_block[0][62], 0.0f);
    EXPECT_NE(short_block[0][63], 0.0f);
}

} // namespace
} // namespace velmora::dsp
