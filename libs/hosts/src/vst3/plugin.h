#pragma once

// The VST3 plug-in behind the processor interface.

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/dsp/plugin.h"
#include "vst3/instance.h"
#include "vst3/params.h"

namespace velmora::hosts::vst3 {

inline constexpr std::size_t kNoteRoom = 1024;
inline constexpr std::size_t kMappedRoom = 1024;
inline constexpr std::size_t kTimedRoom = 1024;
inline constexpr std::size_t kMidiMapSize = 130;
inline constexpr std::uint64_t kNothingPending = ~std::uint64_t{0};

// One atomic cell per parameter holding the bits of a pending normalised
// value; all ones means nothing is pending.
using PendingCells = std::vector<std::atomic<std::uint64_t>>;

// Saves the state blob ("VMV3", component state, controller state), first
// pushing the pending values into the controller.
std::optional<std::vector<std::uint8_t>> save_state_of(SharedState& shared, const std::vector<abi::ParamID>& ids,
                                                       PendingCells& pending);

class Vst3Plugin final : public dsp::Plugin {
public:
    Vst3Plugin(std::unique_ptr<Vst3Instance> instance, const dsp::PluginInfo& info);
    ~Vst3Plugin() override;

    const dsp::PluginInfo& info() const override { return info_; }
    void prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void set_offline(bool offline) override;
    void reset() override;
    bool set_param(std::string_view id, float value) override;
    std::optional<float> get_param(std::string_view id) override;
    // Timed values become points of their parameter's queue at their
    // frame, converted and sent to the controller side as set_param does.
    std::size_t timed_param_room() const override { return kTimedRoom - std::min(timed_.size(), kTimedRoom); }
    bool param_at(std::uint32_t offset, std::string_view id, float value) override;
    // Before processing starts: the values set go to the controller and, in
    // a call of no samples, to the processor, which is then activated anew.
    void flush_params() override;
    void process(std::span<const std::span<float>> buffers, std::size_t frames) override;
    std::uint64_t latency() override { return latency_; }
    std::uint64_t tail() override { return tail_; }
    void set_transport(const dsp::PluginTransport& transport) override { transport_ = transport; }
    void note_on(std::uint32_t offset, std::uint8_t pitch, std::uint8_t velocity) override;
    void note_off(std::uint32_t offset, std::uint8_t pitch) override;
    void midi_event(std::uint32_t offset, std::uint32_t message) override;
    void all_notes_off() override;
    std::optional<std::vector<std::uint8_t>> save_state() override;
    bool load_state(std::span<const std::uint8_t> state) override;
    Result<void, dsp::PluginError> open_editor() override;
    void close_editor() override;
    std::unique_ptr<dsp::EditorHandle> editor_handle() override;
    std::unique_ptr<dsp::StateHandle> state_handle() override;

    // For tests.
    const std::vector<NoteEvent>& queued_notes() const { return notes_; }
    const std::vector<ParamItem>& queued_params() const { return param_queue_; }
    const std::vector<ParamItem>& timed_params() const { return timed_; }
    const std::vector<std::optional<abi::ParamID>>& midi_mapping() const { return midi_map_; }
    Vst3Instance& instance() { return *instance_; }

private:
    std::optional<std::size_t> param_index(std::string_view id) const;
    void queue_note(const NoteEvent& e);
    float store_rule(std::size_t k, double plain) const;
    // Stores the value as set_param does and gives its normalised form, for
    // the processor; none when it cannot be converted.
    std::optional<double> take_value(std::size_t k, float value);
    void refill_param_queue();

    std::vector<abi::ParamID> ids_;
    std::vector<ParamConversion> conversions_;
    std::vector<float> values_;
    std::vector<ParamItem> param_queue_; // room for min(params, 1024)
    std::vector<ParamItem> timed_;       // sorted by offset, room for kTimedRoom
    std::size_t param_room_ = 0;
    std::vector<NoteEvent> notes_; // sorted by offset, room for 1024
    std::vector<std::optional<abi::ParamID>> midi_map_;
    std::vector<MappedItem> mapped_; // room for 1024
    BufferSet inputs_, outputs_;
    std::array<bool, 128> held_{};
    std::unique_ptr<Vst3Instance> instance_;
    std::optional<dsp::PluginTransport> transport_;
    const dsp::PluginInfo& info_;
    std::shared_ptr<PendingCells> pending_;
    std::size_t channels_ = 2;
    std::size_t block_ = 0;
    std::uint64_t latency_ = 0;
    std::uint64_t tail_ = 0;
    std::int64_t sample_counter_ = 0;
    bool audio_in_ = false, audio_out_ = false, event_in_ = false;
    bool params_set_ = false; // values were set since the last flush or loaded state
};

} // namespace velmora::hosts::vst3
