// The MIDI setup dialogs: the input filter and devices, the studio and the beat
// clock, stored and read back.

#include "commands/setup/setup_cases.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/values.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;
using namespace testing::setup_cases;

// Sends the MIDI setup commands to fresh, empty sessions and compares each JSON reply with an
// expected text. A row gives, in order, the session preparation, an optional command to run first,
// the command under test, its parameters and the reply. The command run first shows whether the
// tested one merges with stored settings or replaces them.
TEST(SetupMidi, FilterDevicesStudioAndBeatClock) {
    // Seventy names, d00 to d69: six more than the device list keeps.
    std::string seventy = "[";
    for (int i = 0; i < 70; ++i)
        seventy += fmt::format("{}\"d{:02}\"", i == 0 ? "" : ",", i);
    seventy += "]";
    // The expected survivors, d00 to d63. The cap of 64 drops the tail of the request, not its
    // head.
    std::string first64 = "[";
    for (int i = 0; i < 64; ++i)
        first64 += fmt::format("{}\"d{:02}\"", i == 0 ? "" : ",", i);
    first64 += "]";
    // Filters add to the stored list, ignoring case and non-strings, and `allow` is applied after
    // `filter`, as `disable` is after `enable`. Device names lose outer blanks, `=` and control
    // characters. The studio list is replaced whole, but a value that is no array leaves it alone.
    // For the beat clock, 2e9 is clamped to 10000000, a null destination keeps the old one and a
    // blank one clears it.
    run_cases({
        {nothing, "", "setup.midi_input_filter", "{}", R"({"filtered":[]})"},
        {nothing, "setup.midi_input_filter {\"filter\":[\"notes\"]}", "setup.midi_input_filter",
         R"({"filter":["cc","CC","Notes",7,"sysex"]})", R"({"filtered":["notes","cc","sysex"]})"},
        {nothing, "", "setup.midi_input_filter", R"({"filter":["notes","realtime"],"allow":["notes"]})",
         R"({"filtered":["realtime"]})"},
        {nothing, "", "setup.midi_input_devices", R"({"enable":[" Keys=1 ","  ",5,"Pad\u0007s"]})",
         R"({"enabled":["Keys1","Pads"]})"},
        {nothing, "setup.midi_input_devices {\"enable\":[\"Keys1\"]}", "setup.midi_input_devices",
         R"({"enable":["Keys1"],"disable":["Keys1"]})", R"({"enabled":[]})"},
        {nothing, "", "setup.midi_input_devices", fmt::format(R"({{"enable":{}}})", seventy).c_str(),
         fmt::format(R"({{"enabled":{}}})", first64)},
        {nothing, "", "setup.midi_studio", R"({"devices":["Drums","Keys|Pads"]})",
         R"({"devices":["Drums","Keys","Pads"]})"},
        {nothing, "setup.midi_studio {\"devices\":[\"Drums\"]}", "setup.midi_studio", R"({"devices":[]})",
         R"({"devices":[]})"},
        {nothing, "setup.midi_studio {\"devices\":[\"Drums\"]}", "setup.midi_studio", R"({"devices":"x"})",
         R"({"devices":["Drums"]})"},
        {nothing, "", "setup.midi_beat_clock", "{}", R"({"destination":null,"enabled":false,"offset":0.0})"},
        {nothing, "", "setup.midi_beat_clock", R"({"enabled":true,"offset":2e9,"destination":" Port 1 "})",
         R"({"destination":"Port 1","enabled":true,"offset":10000000.0})"},
        {nothing, "setup.midi_beat_clock {\"offset\":-5,\"destination\":\"A\"}", "setup.midi_beat_clock",
         R"({"offset":"7","destination":null})", R"({"destination":"A","enabled":false,"offset":-5.0})"},
        {nothing, "setup.midi_beat_clock {\"destination\":\"A\"}", "setup.midi_beat_clock",
         R"({"destination":"  "})", R"({"destination":null,"enabled":false,"offset":0.0})"},
    });
}

} // namespace
} // namespace velmora::engine
