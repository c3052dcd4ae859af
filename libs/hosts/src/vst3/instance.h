#pragma once

// One created VST3 class: its component, audio processor and edit
// controller, wired to each other and to the host objects, with the setup
// for processing and the call of one processing chunk.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "velmora/dsp/plugin.h"
#include "vst3/host_objects.h"
#include "vst3/module.h"

namespace velmora::hosts::vst3 {

inline constexpr std::size_t kMaxBuses = 64;
inline constexpr std::size_t kMaxBusChannels = 64;

// What an instance shares with its editor and state handles; every controller
// access made outside processing holds `lock`.
struct SharedState {
    std::mutex lock;
    Ref<abi::IComponent> component;
    Ref<abi::IEditController> controller;
    Ref<abi::IPlugView> view;
    Ref<PlugFrame> frame;
};

struct NoteEvent {
    enum Kind : std::uint8_t { On = 0, Off = 1, PolyPressure = 2 };
    std::uint8_t kind = On;
    std::uint8_t pitch = 0;
    std::uint32_t offset = 0; // from the start of the next process call
    float value = 0;
};

struct ParamItem {
    abi::ParamID id = 0;
    double value = 0;         // normalised
    std::uint32_t offset = 0; // from the start of the next process call
};

struct MappedItem {
    std::uint32_t offset = 0;
    abi::ParamID id = 0;
    double value = 0;
};

// The audio buffers of all buses in one direction, rebuilt at prepare.
struct BufferSet {
    std::vector<std::vector<std::vector<float>>> samples; // bus, channel, frame
    std::vector<std::vector<float*>> pointers;
    std::vector<abi::AudioBusBuffers> records;
    std::size_t capacity = 0;

    void build(const std::vector<std::int32_t>& channels, std::size_t frames);
    std::size_t bus_channels(std::size_t bus) const { return bus < samples.size() ? samples[bus].size() : 0; }
};

struct SetupResult {
    std::vector<std::int32_t> inputs, outputs; // channels per bus
    bool event_input = false;
};

struct ChunkArgs {
    BufferSet* inputs = nullptr;
    BufferSet* outputs = nullptr;
    std::span<const ParamItem> params; // at the chunk's start
    std::span<const ParamItem> timed;  // offsets in the chunk, from the block's start
    std::span<const MappedItem> mapped;
    std::span<const NoteEvent> notes;
    std::uint32_t frames = 0;
    std::int64_t sample_counter = 0;
    const dsp::PluginTransport* transport = nullptr;
    std::uint32_t chunk_start = 0;
};

class Vst3Instance {
public:
    // Creates, initialises and connects the class `cid` of `module`.
    static Result<std::unique_ptr<Vst3Instance>, Vst3HostError> create(std::shared_ptr<Vst3Module> module,
                                                                       const ClassId& cid);
    Vst3Instance() = default;
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;
    ~Vst3Instance();

    // Passes the component's state to the controller.
    void sync_controller();
    Result<SetupResult, Vst3HostError> setup(double rate, std::int32_t block, bool mono);
    Result<void, Vst3HostError> process(const ChunkArgs& args);
    // Before processing has started: hands the values to the processor in a
    // call of no samples, then deactivates and activates it again. Leaves
    // the instance inactive when the second activation fails.
    Result<void, Vst3HostError> flush(std::span<const ParamItem> params);

    Ref<abi::IConnectionPoint> component_point, controller_point;
    abi::ProcessContext context{};
    Ref<abi::IAudioProcessor> processor;
    Ref<abi::IEditController> controller;
    std::int32_t block = 0;
    Ref<ParameterChanges> in_changes, out_changes;
    Ref<EventList> in_events, out_events;
    std::shared_ptr<SharedState> shared;
    Ref<abi::IComponent> component;
    Ref<HostContext> host;
    std::shared_ptr<Vst3Module> module;
    std::int32_t mode = abi::kRealtime;
    bool component_initialised = false;
    bool controller_initialised = false; // a separate controller only
    bool active = false;
    bool processing = false;
    bool event_input = false;
    bool connected = false;
    double sample_rate = 48000.0;

private:
    void close();
    // The input parameter changes: one point at offset 0 per item of
    // `params`, then the `timed` points, `chunk_start` taken off their offsets.
    ParameterChanges& fill_changes(std::span<const ParamItem> params, std::span<const ParamItem> timed = {},
                                   std::uint32_t chunk_start = 0);
    void clear_outputs();
};

// The process-context position of a chunk that starts `offset` samples into
// the block the transport describes.
dsp::PluginTransport transport_at(const dsp::PluginTransport& block, std::size_t offset, double rate);

} // namespace velmora::hosts::vst3
