#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "clap/host.h"
#include "clap/registry.h"
#include "velmora/dsp/plugin.h"

namespace velmora::hosts::clap {

// One event waiting for the next process call.
struct QueuedEvent {
    enum class Kind : std::uint8_t { Param, NoteOn, NoteOff, Midi };
    Kind kind = Kind::Param;
    std::uint32_t offset = 0; // frames from the start of the next process call
    clap_id param_id = 0;
    double value = 0; // parameter value, or note-on velocity 0..1
    std::uint8_t pitch = 0;
    std::array<std::uint8_t, 3> midi{};
};

enum class NoteDialect { None, Clap, Midi };

// The state of a plug-in's editor side, saved through the state extension.
std::optional<std::vector<std::uint8_t>> save_state_of(ClapEditorState& editor);

class ClapPlugin final : public dsp::Plugin {
public:
    struct Port {
        std::uint32_t channels = 0;
        bool main = false;
        std::vector<std::vector<float>> buffers; // max_block frames each
        std::vector<float*> pointers;
    };

    ClapPlugin(std::unique_ptr<ClapInstance> instance, const dsp::PluginInfo& info);
    ~ClapPlugin() override;

    const dsp::PluginInfo& info() const override { return info_; }
    void prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void set_offline(bool offline) override;
    void reset() override;
    bool set_param(std::string_view id, float value) override;
    std::optional<float> get_param(std::string_view id) override;
    // Timed values become parameter events at their frame, among the notes
    // and MIDI events of the same call in time order.
    std::size_t timed_param_room() const override;
    bool param_at(std::uint32_t offset, std::string_view id, float value) override;
    // The waiting parameter values go through the plug-in's parameter flush
    // while it is deactivated, before processing has started.
    void flush_params() override;
    void process(std::span<const std::span<float>> buffers, std::size_t frames) override;
    std::uint64_t latency() override { return latency_; }
    std::uint64_t tail() override { return 0; }
    void set_transport(const dsp::PluginTransport& transport) override;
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

    // For tests: the events waiting for the next process call.
    const std::vector<QueuedEvent>& queued() const { return events_; }

private:
    Result<std::vector<Port>, ClapHostError> audio_ports(bool input) const;
    Result<void, ClapHostError> activate(double rate, std::uint32_t min_frames, std::uint32_t max_frames);
    // Activates for blocks up to `block` frames and reads the latency; a
    // failure is logged and leaves the plug-in inactive.
    void start(std::uint32_t block);
    void build_buffers(std::vector<Port>& ports, std::vector<clap_audio_buffer_t>& records);
    Result<void, ClapHostError> process_block(std::size_t first, std::size_t count, std::uint32_t frames,
                                              std::size_t chunk_start);
    std::optional<std::size_t> param_index(std::string_view id) const;
    // Null when the queue is full.
    QueuedEvent* queue(const QueuedEvent& event);
    // The parameter's event at `offset`, or a new one queued there; null
    // for an unknown parameter or a full queue.
    QueuedEvent* param_event(std::size_t k, std::uint32_t offset);
    dsp::PluginTransport transport_at(std::size_t offset) const;
    void fill_transport(std::size_t offset);

    std::unique_ptr<ClapInstance> instance_;
    std::vector<clap_id> ids_;
    std::vector<float> values_;
    std::vector<QueuedEvent> events_; // sorted by offset, room for 1024
    std::vector<Port> inputs_, outputs_;
    std::vector<clap_audio_buffer_t> input_records_, output_records_;
    std::array<bool, 128> held_{};
    std::optional<dsp::PluginTransport> transport_;
    const dsp::PluginInfo& info_;
    std::size_t channels_ = 2;
    std::size_t max_block_ = 0;
    std::uint64_t latency_ = 0;
    std::int64_t steady_time_ = 0;
    double rate_ = 48000.0;
    bool midi_input_ = false;
    NoteDialect note_dialect_ = NoteDialect::None;
    std::optional<std::size_t> main_input_, main_output_;
    clap_input_events_t in_events_{};
    clap_output_events_t out_events_{};
    clap_event_transport_t transport_event_{};
};

} // namespace velmora::hosts::clap
