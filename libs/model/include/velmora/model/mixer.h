#pragma once

// The mixer strip of a track and the records it holds.

#include <velmora/model/automation.h>
#include <velmora/model/channel_format.h>
#include <velmora/model/cow.h>
#include <velmora/model/ids.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmora::model {

// Where a strip takes its input from or sends its output to.
class Route {
public:
    // Declaration order is the order of the session file's variant list.
    enum class Kind : std::uint8_t { None, Main, Bus, Hardware };

    Route() = default;
    static Route none() { return Route(); }
    static Route main() { return Route(Kind::Main, 0, {}); }
    static Route bus(Id bus_id) { return Route(Kind::Bus, bus_id, {}); }
    static Route hardware(std::string port) { return Route(Kind::Hardware, 0, std::move(port)); }

    Kind kind() const { return kind_; }
    // The bus id of a Bus route; 0 otherwise.
    Id bus_id() const { return bus_; }
    // The port name of a Hardware route; empty otherwise.
    const std::string& hardware_name() const { return port_; }

    friend bool operator==(const Route&, const Route&) = default;

private:
    Route(Kind kind, Id bus, std::string port) : kind_(kind), bus_(bus), port_(std::move(port)) {}

    Kind kind_ = Kind::None;
    Id bus_ = 0;
    std::string port_;
};

// A position in the surround field. The defaults are those of a position
// read without any of its keys.
struct SurroundPan {
    float x = 0.0f;          // -1 (left) .. 1 (right)
    float y = 1.0f;          // -1 (back) .. 1 (front)
    float z = 0.0f;          // height, 0 .. 1
    float divergence = 0.0f; // 0 .. 1
    float center = 100.0f;   // centre level in percent, 0 .. 100
    float lfe_db = -144.0f;  // -144 .. 12

    // Brings every field into its range; a non-finite field takes its default first.
    void normalize();

    friend bool operator==(const SurroundPan&, const SurroundPan&) = default;
};

// The preset name of a slot that a command has just filled.
inline constexpr std::string_view kFactoryDefaultPreset = "<factory default>";

// One plug-in slot. The defaults are those of a slot read with only its
// plug-in id; Insert::create gives the values of a freshly filled slot.
struct Insert {
    // A built-in id, or "clap:", "vst3:" or "au:" and the plug-in's own id.
    std::string plugin;
    // Ordered by the byte order of the ids. Beside a state, the values set
    // after it: the state holds every parameter these leave out.
    std::map<std::string, float> params;
    bool bypass = false;
    bool active = true;
    std::string preset;
    // The plug-in's saved state as base64 text.
    std::optional<std::string> state;
    // The audio source a sampler instrument plays.
    std::optional<Id> sample;

    static Insert create(std::string plugin_id);
    // Empty bytes clear the state and leave the parameter values. Other bytes
    // are stored as base64; a plug-in that takes a state then drops its stored
    // values, which the state holds, so that only values set after it remain.
    void set_state(std::span<const std::uint8_t> bytes);
    // Whether instances of the plug-in are given the stored state: hosted
    // plug-ins are, built-ins never.
    bool takes_state() const;

    friend bool operator==(const Insert&, const Insert&) = default;
};

struct SendSlot {
    Route target;
    float level_db = 0.0f; // -144 .. 12; -144 and below is silent
    float pan = 0.0f;      // -1 .. 1
    bool mute = false;
    bool pre_fader = false;
    // Without a surround position of its own, the send follows the strip's.
    bool follow_main_pan = true;
    std::optional<SurroundPan> surround;

    friend bool operator==(const SendSlot&, const SendSlot&) = default;
};

// Commands address inserts and sends by slot index 0..9, so an empty slot
// keeps its place.
inline constexpr std::size_t kMixerSlots = 10;

using InsertSlots = CowVec<std::optional<Insert>>;
using SendSlots = CowVec<std::optional<SendSlot>>;
// Ten empty slots of each kind.
const InsertSlots& empty_insert_slots();
const SendSlots& empty_send_slots();

struct Mixer {
    float volume_db = 0.0f; // -144 .. 12
    // One value per panned channel, -1 .. 1; formats beyond stereo pan through `surround`.
    std::vector<float> pan;
    bool mute = false;
    bool solo = false;
    bool solo_safe = false;
    bool record_arm = false;
    bool input_monitor = false;
    bool phase_invert = false;
    Route input = Route::none();
    Route output = Route::main();
    // The slots are shared copy-on-write (cow.h), so that copying a strip to
    // change its level or mute copies no slot; read them through a const strip.
    // A new strip shares one set of ten empty slots with every other.
    InsertSlots inserts = empty_insert_slots();
    SendSlots sends = empty_send_slots();
    AutomationMode automation_mode = AutomationMode::Read;
    float trim_db = 0.0f; // -144 .. 24
    // The VCA master track that controls this strip.
    std::optional<Id> vca;
    std::optional<SurroundPan> surround;

    // The strip of a new track: mono pans to the centre, stereo hard left
    // and right, other formats have no pan values.
    static Mixer create(ChannelFormat format);
    // Repairs a strip read from a file: ten slots of each kind, and every
    // level, pan, trim and surround value finite and within its range.
    void normalize();

    friend bool operator==(const Mixer&, const Mixer&) = default;
};

} // namespace velmora::model
