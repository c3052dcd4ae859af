// The VST3 plug-in behind the processor interface: parameters, notes and
// mapped MIDI controllers wait in host-side queues until the next process
// call, which cuts the block into chunks of the prepared size; the state is
// the "VMV3" blob of the component's and the controller's own states.

#include "vst3/plugin.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "modules/library.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/model/arith.h"
#include "vst3/editor.h"

namespace velmora::hosts::vst3 {

using audio_io::log_record;
using audio_io::LogLevel;

namespace {

constexpr std::size_t kMaxStateInput = 128ull * 1024 * 1024;
constexpr std::uint32_t kMaxStatePart = 64u * 1024 * 1024;

// The whole text must be a decimal number that fits 32 bits; "", "12a" and "4294967296" all give
// 0xFFFFFFFF. Callers still get an id for every row, which keeps the id list in step with the
// rows.
abi::ParamID parse_param_id(const std::string& text) {
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return 0xFFFFFFFFu;
    return v;
}

// Lowest byte first whatever the machine's order: 258 is written as 02 01 00 00. get_u32 reads the
// same order.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The caller must know that four bytes exist from at onward; nothing is checked here.
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

} // namespace

// The parts returned are views into the input, so the input must outlive them. With parts of 3 and
// 2 bytes the blob has 17: the first part at 8, the second length at 11, the second part at 15.
std::optional<Vst3StateParts> split_state_blob(std::span<const std::uint8_t> state) {
    if (state.empty() || state.size() > kMaxStateInput)
        return std::nullopt;
    // Data without the tag is taken whole as the component's state, with nothing for the
    // controller.
    if (state.size() < 4 || std::memcmp(state.data(), "VMV3", 4) != 0)
        return Vst3StateParts{state, {}};
    if (state.size() < 8)
        return std::nullopt;
    const std::uint32_t a = get_u32(state, 4);
    // The second length is read only once it is known to lie inside.
    if (a > kMaxStatePart || std::uint64_t{12} + a > state.size())
        return std::nullopt;
    const std::uint32_t b = get_u32(state, 8 + a);
    // The sum has to equal the size exactly, so trailing bytes reject the blob as surely as
    // missing ones.
    if (b > kMaxStatePart || std::uint64_t{12} + a + b != state.size())
        return std::nullopt;
    return Vst3StateParts{state.subspan(8, a), state.subspan(12 + a, b)};
}

namespace {

// Gives the controller every pending value; the shared state's lock is held.
void push_pending(SharedState& shared, const std::vector<abi::ParamID>& ids, PendingCells& pending) {
    for (std::size_t k = 0; k < pending.size() && k < ids.size(); ++k) {
        // The exchange takes the value and empties the cell in one step, so a value stored
        // meanwhile is either taken here or left for the next push, never wiped unseen. Without a
        // controller the value is dropped.
        const std::uint64_t bits = pending[k].exchange(kNothingPending);
        if (bits == kNothingPending || !shared.controller)
            continue;
        const double v = std::bit_cast<double>(bits);
        if (std::isfinite(v))
            shared.controller->setParamNormalized(ids[k], std::clamp(v, 0.0, 1.0));
    }
}

} // namespace

// Pending values go to the controller before either state is read, so its part of the blob
// includes the latest changes. One lock spans the push and both reads. The component must answer
// or there is no blob; a controller that fails only leaves its part empty.
std::optional<std::vector<std::uint8_t>> save_state_of(SharedState& shared, const std::vector<abi::ParamID>& ids,
                                                       PendingCells& pending) {
    std::lock_guard hold(shared.lock);
    push_pending(shared, ids, pending);
    if (!shared.component)
        return std::nullopt;
    auto first = MemoryStream::make();
    if (shared.component->getState(first.get()) != abi::kResultOk)
        return std::nullopt;
    std::vector<std::uint8_t> component = first->take();
    std::vector<std::uint8_t> controller;
    if (shared.controller) {
        auto second = MemoryStream::make();
        if (shared.controller->getState(second.get()) == abi::kResultOk)
            controller = second->take();
    }
    // Both lengths are stored in 32 bits, and a larger part would be written with a truncated
    // length.
    if (component.size() > 0xFFFFFFFFu || controller.size() > 0xFFFFFFFFu)
        return std::nullopt;
    std::vector<std::uint8_t> blob = {'V', 'M', 'V', '3'};
    put_u32(blob, static_cast<std::uint32_t>(component.size()));
    blob.insert(blob.end(), component.begin(), component.end());
    put_u32(blob, static_cast<std::uint32_t>(controller.size()));
    blob.insert(blob.end(), controller.begin(), controller.end());
    return blob;
}

// ---- handles ----

namespace {

// Saves through its own copies of the shared pointers, so the cells and the shared state stay
// alive as long as the handle does, even without the plug-in object.
class Vst3StateHandle final : public dsp::StateHandle {
public:
    Vst3StateHandle(std::vector<abi::ParamID> ids, std::shared_ptr<PendingCells> pending,
                    std::shared_ptr<SharedState> shared)
        : ids_(std::move(ids)), pending_(std::move(pending)), shared_(std::move(shared)) {}
    std::optional<std::vector<std::uint8_t>> save() override { return save_state_of(*shared_, ids_, *pending_); }

private:
    std::vector<abi::ParamID> ids_;
    std::shared_ptr<PendingCells> pending_;
    std::shared_ptr<SharedState> shared_;
};

// The units, ids and conversions run parallel to the rows of info, one index serving all four.
// info is held by reference and must outlive the handle.
class Vst3EditorHandle final : public dsp::EditorHandle {
public:
    Vst3EditorHandle(std::shared_ptr<SharedState> shared, Ref<HostContext> host, const dsp::PluginInfo& info,
                     std::vector<std::string> units, std::vector<abi::ParamID> ids,
                     std::vector<ParamConversion> conversions)
        : shared_(std::move(shared)), host_(std::move(host)), info_(info), units_(std::move(units)),
          ids_(std::move(ids)), conversions_(std::move(conversions)) {}

    Result<void, dsp::PluginError> open() override {
        // Edits recorded before the editor opens are discarded, so changed_params doesn't report
        // them as moves made in it.
        host_->clear_edits();
        return editor::open(*shared_, info_.name);
    }
    void close() override { editor::close(*shared_); }
    bool is_open() override { return editor::is_open(*shared_); }
    bool take_state_dirty() override { return false; }

    // Polls the editor first, then turns each recorded edit from the plug-in's 0 to 1 scale into
    // the row's own value. Edits to ids without a row, such as hidden parameters, are passed over.
    std::vector<std::pair<std::string, float>> changed_params() override {
        editor::poll(*shared_);
        std::vector<std::pair<std::string, float>> out;
        for (const auto& [id, normalized] : host_->take_edits()) {
            const auto at = std::find(ids_.begin(), ids_.end(), id);
            const auto k = static_cast<std::size_t>(at - ids_.begin());
            if (at == ids_.end() || k >= info_.params.size())
                continue;
            std::optional<double> plain;
            {
                // The lock covers just the conversion, which may call the controller, and is let
                // go before the result is stored.
                std::lock_guard hold(shared_->lock);
                plain = normalized_to_plain(shared_->controller.get(), conversions_[k], info_.params[k], id,
                                            normalized);
            }
            if (!plain)
                continue;
            out.emplace_back(info_.params[k].id, info_.params[k].clamp(static_cast<float>(*plain)));
        }
        return out;
    }

    // Updates the controller alone, so the editor shows the value; the processor's queues are not
    // touched. Off the main thread the call does nothing.
    void set_param(std::string_view id, float value) override {
        const auto k = index(id);
        if (!k || !modules::on_main_thread())
            return;
        std::lock_guard hold(shared_->lock);
        auto n = to_normalized_or_linear(shared_->controller.get(), conversions_[*k], info_.params[*k], ids_[*k],
                                         value);
        // Stepped and linear conversions succeed without a controller, so a converted value
        // doesn't prove there is one.
        if (n && shared_->controller)
            shared_->controller->setParamNormalized(ids_[*k], std::clamp(*n, 0.0, 1.0));
    }

    // Asks the plug-in for text only where the row is a bare 0 to 1 range, whose number says
    // little by itself. No answer means the caller has to format the value.
    std::optional<std::string> value_text(std::string_view id, float value) override {
        const auto k = index(id);
        if (!k || conversions_[*k].kind != ParamConversion::Kind::Controller || info_.params[*k].min != 0.0f ||
            info_.params[*k].max != 1.0f || !modules::on_main_thread())
            return std::nullopt;
        std::lock_guard hold(shared_->lock);
        if (!shared_->controller)
            return std::nullopt;
        auto n = to_normalized_or_linear(shared_->controller.get(), conversions_[*k], info_.params[*k], ids_[*k],
                                         value);
        if (!n)
            return std::nullopt;
        abi::String128 text{};
        if (shared_->controller->getParamStringByValue(ids_[*k], std::clamp(*n, 0.0, 1.0), text) !=
            abi::kResultOk)
            return std::nullopt;
        std::string answer = string128_text(text);
        if (answer.empty())
            return std::nullopt;
        const std::string& unit = units_[*k];
        // Some plug-ins put the unit in the text and some don't: with unit "dB", "3.5" becomes
        // "3.5 dB" and "3.5 dB" stays as it is.
        if (!unit.empty() && !answer.ends_with(unit))
            return answer + " " + unit;
        return answer;
    }

private:
    std::optional<std::size_t> index(std::string_view id) const {
        for (std::size_t k = 0; k < info_.params.size() && k < ids_.size(); ++k)
            if (info_.params[k].id == id)
                return k;
        return std::nullopt;
    }

    std::shared_ptr<SharedState> shared_;
    Ref<HostContext> host_;
    const dsp::PluginInfo& info_;
    std::vector<std::string> units_;
    std::vector<abi::ParamID> ids_;
    std::vector<ParamConversion> conversions_;
};

} // namespace

// ---- the plug-in ----

Vst3Plugin::Vst3Plugin(std::unique_ptr<Vst3Instance> instance, const dsp::PluginInfo& info)
    : instance_(std::move(instance)), info_(info) {
    abi::IEditController* c = instance_->controller.get();
    // Each row adds one id and one conversion, even when its id can't be parsed, because every
    // later lookup uses the row's index for both.
    for (const dsp::ParamInfo& p : info_.params) {
        const abi::ParamID id = parse_param_id(p.id);
        ids_.push_back(id);
        conversions_.push_back(choose_conversion(c, p, id));
    }
    // The starting value is the controller's current one where it can be read and converted;
    // otherwise the row's default stands.
    for (std::size_t k = 0; k < ids_.size(); ++k) {
        float v = info_.params[k].default_value;
        if (c) {
            const double n = c->getParamNormalized(ids_[k]);
            if (std::isfinite(n))
                if (auto plain =
                        normalized_to_plain(c, conversions_[k], info_.params[k], ids_[k], std::clamp(n, 0.0, 1.0)))
                    v = static_cast<float>(*plain);
        }
        values_.push_back(info_.params[k].clamp(v));
    }
    // Room is reserved up front and the code that adds to the queue checks it, so setting a
    // parameter between blocks doesn't grow the storage.
    param_room_ = std::min<std::size_t>(ids_.size(), 1024);
    param_queue_.reserve(param_room_);
    pending_ = std::make_shared<PendingCells>(ids_.size());
    // Every cell has to hold the empty mark before the first push, or its initial bits would be
    // sent as a value.
    for (auto& cell : *pending_)
        cell.store(kNothingPending);
    // The adders refuse entries beyond these sizes, so queuing notes, controllers and timed values
    // doesn't allocate.
    timed_.reserve(kTimedRoom);
    notes_.reserve(kNoteRoom);
    mapped_.reserve(kMappedRoom);
}

// The instance goes first, while the other members still exist, whatever order they are declared
// in.
Vst3Plugin::~Vst3Plugin() {
    instance_.reset();
}

float Vst3Plugin::store_rule(std::size_t k, double plain) const {
    return info_.params[k].clamp(static_cast<float>(plain));
}

// Rebuilds the queue from the stored values, so the next chunk carries the full set to the
// processor. Changes that were queued are not lost by the clear, as take_value stored them in
// values_ first. It takes the shared lock itself.
void Vst3Plugin::refill_param_queue() {
    param_queue_.clear();
    std::lock_guard hold(instance_->shared->lock);
    abi::IEditController* c = instance_->controller.get();
    for (std::size_t k = 0; k < ids_.size() && param_queue_.size() < param_room_; ++k) {
        auto n = to_normalized_or_linear(c, conversions_[k], info_.params[k], ids_[k], values_[k]);
        if (n)
            param_queue_.push_back({ids_[k], std::clamp(*n, 0.0, 1.0)});
    }
}

// Bad arguments are replaced rather than refused: a rate that is zero, negative or not finite
// becomes 48000, a block is held to 1 to 65536 and channels to 1 to 64.
void Vst3Plugin::prepare(float sample_rate, std::size_t max_block, std::size_t channels) {
    const double rate = (sample_rate > 0.0f && std::isfinite(sample_rate)) ? sample_rate : 48000.0;
    const auto block = static_cast<std::int32_t>(std::clamp<std::size_t>(max_block, 1, 65536));
    channels_ = std::clamp<std::size_t>(channels, 1, 64);
    // Zero marks the plug-in as unprepared. It is set before the setup and replaced only on
    // success, so after a failure process and flush_params return at once.
    block_ = 0;
    auto setup = instance_->setup(rate, block, channels_ == 1);
    if (setup) {
        inputs_.build(setup->inputs, static_cast<std::size_t>(block));
        outputs_.build(setup->outputs, static_cast<std::size_t>(block));
        // Only the first bus on each side carries the host's audio, and only if it has a channel.
        audio_in_ = !setup->inputs.empty() && setup->inputs[0] > 0;
        audio_out_ = !setup->outputs.empty() && setup->outputs[0] > 0;
        event_in_ = setup->event_input;
        block_ = static_cast<std::size_t>(block);
        abi::IAudioProcessor* p = instance_->processor.get();
        // Asked after the setup, since both answers can depend on the rate and block size just
        // given.
        latency_ = p ? p->getLatencySamples() : 0;
        tail_ = p ? p->getTailSamples() : 0;
        midi_map_.clear();
        std::lock_guard hold(instance_->shared->lock);
        if (auto mapping = query<abi::IMidiMapping>(instance_->controller.get(), abi::kIMidiMappingIid)) {
            // The map is indexed by controller number, and an empty slot means the plug-in assigns
            // no parameter. Bus 0 and channel 0 are asked for, and midi_event likewise ignores the
            // channel. Without the mapping interface the map stays empty.
            midi_map_.assign(kMidiMapSize, std::nullopt);
            for (std::size_t n = 0; n < kMidiMapSize; ++n) {
                abi::ParamID id = 0;
                if (mapping->getMidiControllerAssignment(0, 0, static_cast<abi::CtrlNumber>(n), &id) ==
                    abi::kResultOk)
                    midi_map_[n] = id;
            }
        }
    } else {
        log_record(LogLevel::Warn, kPluginTarget, fmt::format("{}: {}", info_.id, setup.error().text()));
        latency_ = 0;
    }
    // Runs after a failed setup too. The lock taken in the branch above has been released by now,
    // which matters because this call takes it again.
    refill_param_queue();
}

void Vst3Plugin::set_offline(bool offline) {
    instance_->mode = offline ? abi::kOffline : abi::kRealtime;
}

// Keeps the queue sorted by offset, which process relies on to cut it into chunks. Inserting after
// equal offsets preserves arrival order, so an On followed by an Off at the same frame stays in
// that order. A full queue drops the new event.
void Vst3Plugin::queue_note(const NoteEvent& e) {
    if (notes_.size() >= kNoteRoom)
        return;
    auto at = std::upper_bound(notes_.begin(), notes_.end(), e.offset,
                               [](std::uint32_t offset, const NoteEvent& n) { return offset < n.offset; });
    notes_.insert(at, e);
}

// Drops queued notes and pressure but must not lose a release: note_off clears the held mark as
// soon as the Off is queued, so that Off may be the only thing ending a sounding note. One per
// pitch is kept and moved to the block's start.
void Vst3Plugin::reset() {
    std::array<bool, 128> off{};
    std::vector<NoteEvent> kept;
    // The swapped-in vector needs the full reserve too, or later notes would allocate.
    kept.reserve(kNoteRoom);
    for (const NoteEvent& n : notes_)
        if (n.kind == NoteEvent::Off && n.pitch < 128 && !off[n.pitch]) {
            off[n.pitch] = true;
            kept.push_back({NoteEvent::Off, n.pitch, 0, 0});
        }
    notes_.swap(kept);
    mapped_.clear();
    // Notes still held have no later Off to keep, so each gets one here.
    if (event_in_)
        for (std::size_t p = 0; p < held_.size(); ++p)
            if (held_[p])
                queue_note({NoteEvent::Off, static_cast<std::uint8_t>(p), 0, 0});
    held_.fill(false);
}

std::optional<std::size_t> Vst3Plugin::param_index(std::string_view id) const {
    for (std::size_t k = 0; k < info_.params.size() && k < ids_.size(); ++k)
        if (info_.params[k].id == id)
            return k;
    return std::nullopt;
}

// Stores the row's value, then leaves the normalised one in the pending cell for push_pending. If
// the conversion fails the row keeps the new value, but nothing is pending and no flush is asked
// for.
std::optional<double> Vst3Plugin::take_value(std::size_t k, float value) {
    const float v = store_rule(k, value);
    values_[k] = v;
    std::optional<double> n;
    {
        std::lock_guard hold(instance_->shared->lock);
        n = to_normalized_or_linear(instance_->controller.get(), conversions_[k], info_.params[k], ids_[k],
                                    v);
    }
    if (!n)
        return std::nullopt;
    // Clamped before it is stored, so cells and queues hold values from 0 to 1.
    const double normalized = std::clamp(*n, 0.0, 1.0);
    (*pending_)[k].store(std::bit_cast<std::uint64_t>(normalized));
    params_set_ = true;
    return normalized;
}

// False means an unknown id or a full queue, with nothing changed. True can also mean that the
// value was stored but couldn't be converted for the plug-in.
bool Vst3Plugin::param_at(std::uint32_t offset, std::string_view id, float value) {
    const auto k = param_index(id);
    if (!k || timed_.size() >= kTimedRoom)
        return false;
    const auto normalized = take_value(*k, value);
    if (!normalized)
        return true;
    auto at = std::upper_bound(timed_.begin(), timed_.end(), offset,
                               [](std::uint32_t o, const ParamItem& t) { return o < t.offset; });
    // Walks back over entries at the same offset. Setting 0.2 and then 0.7 at frame 64 leaves one
    // entry of 0.7, while one at frame 65 stays separate.
    for (auto same = at; same != timed_.begin() && (same - 1)->offset == offset; --same)
        if ((same - 1)->id == ids_[*k]) {
            (same - 1)->value = *normalized;
            return true;
        }
    timed_.insert(at, {ids_[*k], *normalized, offset});
    return true;
}

// The last value before the next chunk wins: an id already queued is overwritten, so each has at
// most one entry.
bool Vst3Plugin::set_param(std::string_view id, float value) {
    const auto k = param_index(id);
    if (!k)
        return false;
    const auto n = take_value(*k, value);
    if (!n)
        return true;
    const double normalized = *n;
    for (ParamItem& item : param_queue_)
        if (item.id == ids_[*k]) {
            item.value = normalized;
            return true;
        }
    if (param_queue_.size() < param_room_)
        param_queue_.push_back({ids_[*k], normalized});
    return true;
}

// Delivers set parameters while no audio is running. It needs a prepared, active instance that
// isn't processing; otherwise the flag stays set and a later call can still do the work.
void Vst3Plugin::flush_params() {
    Vst3Instance& in = *instance_;
    if (!params_set_ || block_ == 0 || !in.active || in.processing)
        return;
    params_set_ = false;
    {
        std::lock_guard hold(in.shared->lock);
        push_pending(*in.shared, ids_, *pending_);
    }
    // The queue stays: the first block carries the values too, for a
    // processor that passes over a call without samples.
    auto flushed = in.flush(param_queue_);
    // New parameter values can change both figures, so they are read again.
    abi::IAudioProcessor* p = in.processor.get();
    latency_ = p ? p->getLatencySamples() : 0;
    tail_ = p ? p->getTailSamples() : 0;
    // The latency was just read, so a change noted during the flush needn't make process read it
    // once more.
    in.host->latency_changed.store(0);
    if (!flushed)
        log_record(in.active ? LogLevel::Debug : LogLevel::Warn, kPluginTarget,
                   fmt::format("{}: {}", info_.id, flushed.error().text()));
}

std::optional<float> Vst3Plugin::get_param(std::string_view id) {
    const auto k = param_index(id);
    if (!k)
        return std::nullopt;
    return values_[*k];
}

// Pitches from 128 up are refused before they can index held_. Velocity is scaled to 0 to 1: 127
// gives 1.0 and 64 about 0.504.
void Vst3Plugin::note_on(std::uint32_t offset, std::uint8_t pitch, std::uint8_t velocity) {
    if (pitch >= 128 || !event_in_)
        return;
    queue_note({NoteEvent::On, pitch, offset, std::min<std::uint8_t>(velocity, 127) / 127.0f});
    held_[pitch] = true;
}

void Vst3Plugin::note_off(std::uint32_t offset, std::uint8_t pitch) {
    if (pitch >= 128 || !event_in_)
        return;
    queue_note({NoteEvent::Off, pitch, offset, 0});
    held_[pitch] = false;
}

void Vst3Plugin::all_notes_off() {
    if (!event_in_)
        return;
    for (std::size_t p = 0; p < held_.size(); ++p)
        if (held_[p]) {
            queue_note({NoteEvent::Off, static_cast<std::uint8_t>(p), 0, 0});
            held_[p] = false;
        }
}

// The message packs the status in its lowest byte and the data bytes above it. 0x4007B0 is status
// B0, controller 7, value 64, so 64 / 127 = 0.504 is queued for the parameter mapped to 7.
void Vst3Plugin::midi_event(std::uint32_t offset, std::uint32_t message) {
    const std::uint8_t status = message & 0xFF;
    const std::uint8_t d1 = (message >> 8) & 0x7F;
    const std::uint8_t d2 = (message >> 16) & 0x7F;
    std::size_t controller = 0;
    double value = 0;
    switch (status & 0xF0) {
    case 0xA0:
        if (event_in_ && notes_.size() < kNoteRoom)
            queue_note({NoteEvent::PolyPressure, d1, offset, d2 / 127.0f});
        return;
    case 0xB0:
        controller = d1;
        value = d2 / 127.0;
        break;
    case 0xD0:
        // Channel pressure and pitch bend use the map's slots after the 128 controllers: 128 and
        // 129.
        controller = 128;
        value = d1 / 127.0;
        break;
    case 0xE0:
        controller = 129;
        // The two data bytes form 14 bits, low part first; a centred wheel is 0 and 64, so 8192 /
        // 16383, just over 0.5.
        value = (d1 | d2 << 7) / 16383.0;
        break;
    default:
        return; // program changes and the rest
    }
    // An empty map fails the first test, so plug-ins without a mapping ignore these messages.
    if (controller >= midi_map_.size() || !midi_map_[controller] || mapped_.size() >= kMappedRoom)
        return;
    mapped_.push_back({offset, *midi_map_[controller], value});
}

// The buffers are both input and output. An early return leaves the queues untouched, so waiting
// events go to the next call that does process.
void Vst3Plugin::process(std::span<const std::span<float>> buffers, std::size_t frames) {
    if (!instance_->active || block_ == 0)
        return;
    const std::size_t n = std::min(buffers.size(), channels_);
    if (n == 0)
        return;
    // The shortest buffer in use limits the block, so no copy below runs past its end.
    for (std::size_t j = 0; j < n; ++j)
        frames = std::min(frames, buffers[j].size());
    if (frames == 0)
        return;
    // The exchange clears the flag as it reads it, so one report leads to one new reading.
    if (instance_->host->latency_changed.exchange(0)) {
        abi::IAudioProcessor* p = instance_->processor.get();
        latency_ = p ? p->getLatencySamples() : 0;
    }
    // Late events move to the final frame; with 256 frames, offset 300 becomes 255. Otherwise no
    // chunk would reach them. Taking the minimum keeps the sorted queues sorted.
    const auto last = static_cast<std::uint32_t>(std::min<std::size_t>(frames - 1, 0xFFFFFFFFu));
    for (NoteEvent& e : notes_)
        e.offset = std::min(e.offset, last);
    for (MappedItem& m : mapped_)
        m.offset = std::min(m.offset, last);
    for (ParamItem& t : timed_)
        t.offset = std::min(t.offset, last);
    std::size_t timed_from = 0;

    for (std::size_t p = 0; p < frames;) {
        // With 1000 frames and a prepared size of 512, the chunks are 512 frames at 0 and 488 at
        // 512.
        const std::size_t chunk = std::min(frames - p, block_);
        const std::size_t end = p + chunk;
        if (audio_in_ && !inputs_.samples.empty())
            for (std::size_t j = 0; j < inputs_.samples[0].size(); ++j)
                std::copy_n(buffers[std::min(j, n - 1)].data() + p, chunk, inputs_.samples[0][j].data());
        // Used notes are erased after every chunk, so counting starts at the front; timed values
        // stay in place and are walked with a moving start.
        std::size_t k = 0;
        while (k < notes_.size() && notes_[k].offset < end)
            ++k;
        std::size_t timed_to = timed_from;
        while (timed_to < timed_.size() && timed_[timed_to].offset < end)
            ++timed_to;
        ChunkArgs args;
        args.inputs = &inputs_;
        args.outputs = &outputs_;
        args.params = param_queue_;
        args.timed = std::span<const ParamItem>(timed_.data() + timed_from, timed_to - timed_from);
        timed_from = timed_to;
        // All mapped values go along with every chunk. Offsets here still count from the start of
        // the whole block, which is why chunk_start is passed too.
        args.mapped = mapped_;
        args.notes = std::span<const NoteEvent>(notes_.data(), k);
        args.frames = static_cast<std::uint32_t>(chunk);
        args.sample_counter = sample_counter_;
        args.transport = transport_ ? &*transport_ : nullptr;
        args.chunk_start = static_cast<std::uint32_t>(p);
        auto done = instance_->process(args);
        // Untimed values belong to the first chunk only. The arguments view this queue, so it
        // can't be cleared before the call returns.
        param_queue_.clear();
        notes_.erase(notes_.begin(), notes_.begin() + static_cast<std::ptrdiff_t>(k));
        sample_counter_ = arith::sat_add(sample_counter_, static_cast<std::int64_t>(chunk));
        // After a failure the output copy is skipped and this stretch of the buffers keeps its
        // input; the notes are gone and the counter has still advanced.
        if (!done) {
            log_record(LogLevel::Debug, kPluginTarget, fmt::format("{}: {}", info_.id, done.error().text()));
        } else if (audio_out_ && !outputs_.samples.empty()) {
            const auto& out = outputs_.samples[0];
            // One host channel gets the average of the first two outputs: 0.8 and 0.4 give 0.6.
            if (n == 1 && out.size() >= 2) {
                for (std::size_t i = 0; i < chunk; ++i)
                    buffers[0][p + i] = (out[0][i] + out[1][i]) * 0.5f;
            } else {
                for (std::size_t i = 0; i < n; ++i)
                    std::copy_n(out[std::min(i, out.size() - 1)].data(), chunk, buffers[i].data() + p);
            }
        }
        p = end;
    }
    // notes_ needs no clearing: every offset was held to the last frame, so the chunks have erased
    // them all.
    mapped_.clear();
    timed_.clear();
}

std::optional<std::vector<std::uint8_t>> Vst3Plugin::save_state() {
    return save_state_of(*instance_->shared, ids_, *pending_);
}

// The component is restored first, then the controller is told of that state, and its own state
// goes on top. If the blob is malformed or the component refuses it, the queues and stored values
// remain as they were.
bool Vst3Plugin::load_state(std::span<const std::uint8_t> state) {
    const auto parts = split_state_blob(state);
    if (!parts)
        return false;
    const std::span<const std::uint8_t> component = parts->component, controller = parts->controller;
    std::lock_guard hold(instance_->shared->lock);
    auto stream = MemoryStream::make(component);
    if (!instance_->component || instance_->component->setState(stream.get()) != abi::kResultOk)
        return false;
    abi::IEditController* c = instance_->controller.get();
    if (c) {
        // The component has read the stream to some point, and the controller needs it from the
        // start.
        stream->rewind();
        c->setComponentState(stream.get());
        if (!controller.empty()) {
            auto second = MemoryStream::make(controller);
            c->setState(second.get());
        }
        // Stored values are read back from the controller, the only side asked for them; one that
        // can't be read or converted keeps its old value.
        for (std::size_t k = 0; k < ids_.size(); ++k) {
            const double n = c->getParamNormalized(ids_[k]);
            if (!std::isfinite(n))
                continue;
            auto plain = normalized_to_plain(c, conversions_[k], info_.params[k], ids_[k], std::clamp(n, 0.0, 1.0));
            if (plain)
                values_[k] = store_rule(k, *plain);
        }
    }
    // Values queued before the load would otherwise be sent afterwards and override the restored
    // state.
    param_queue_.clear();
    timed_.clear();
    params_set_ = false;
    for (auto& cell : *pending_)
        cell.store(kNothingPending);
    return true;
}

Result<void, dsp::PluginError> Vst3Plugin::open_editor() {
    if (!instance_->controller)
        return err(dsp::PluginError{dsp::PluginError::Kind::NoEditor});
    return editor::open(*instance_->shared, info_.name);
}

void Vst3Plugin::close_editor() {
    if (instance_->controller)
        editor::close(*instance_->shared);
}

// Units are matched by id, not by position, because the controller's records include ones that
// have no row. An id without a record keeps an empty unit, and value_text then adds nothing.
std::unique_ptr<dsp::EditorHandle> Vst3Plugin::editor_handle() {
    if (!instance_->controller)
        return nullptr;
    std::vector<std::string> units(ids_.size());
    {
        std::lock_guard hold(instance_->shared->lock);
        const auto records = param_records(instance_->controller.get());
        for (std::size_t k = 0; k < ids_.size(); ++k)
            for (const ParamRecord& r : records)
                if (r.id == ids_[k]) {
                    units[k] = r.units;
                    break;
                }
    }
    return std::make_unique<Vst3EditorHandle>(instance_->shared, instance_->host, info_, std::move(units), ids_,
                                              conversions_);
}

std::unique_ptr<dsp::StateHandle> Vst3Plugin::state_handle() {
    return std::make_unique<Vst3StateHandle>(ids_, pending_, instance_->shared);
}

} // namespace velmora::hosts::vst3
