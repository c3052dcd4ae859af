/*
 * Drives one plug-in instance from creation to teardown. The factory function builds the
 * component, finds or creates its controller, and connects the two. Setup then negotiates buses
 * and activates the component, and each chunk is processed against parameter queues and event
 * lists that are reused from call to call. The flags for initialised, connected, active and
 * processing record how far the plug-in has been brought up, so teardown and a repeated setup undo
 * just what was done. Setup must succeed before a flush or a chunk, and a flush is accepted only
 * until the first chunk switches processing on.
 */
#include "vst3/instance.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "velmora/audio_io/audio_log.h"
#include "velmora/model/arith.h"
#include "vst3/editor.h"

namespace velmora::hosts::vst3 {

using audio_io::log_record;
using audio_io::LogLevel;

namespace {

// Holds an event list's mutex on the processing path without ever sleeping
// in the lock: the plug-in only holds it for the length of one of its calls.
class Spin {
public:
    explicit Spin(std::mutex& m) : m_(m) {
        // try_lock may fail even when the mutex is free; the loop covers that case and a held
        // mutex alike.
        while (!m_.try_lock())
            std::this_thread::yield();
    }
    ~Spin() { m_.unlock(); }
    Spin(const Spin&) = delete;
    Spin& operator=(const Spin&) = delete;

private:
    std::mutex& m_;
};

// The plug-in interfaces take ids as plain char pointers, so the bytes are passed as they lie,
// without a copy.
const char* iid_of(const abi::Iid& id) {
    return reinterpret_cast<const char*>(id.bytes);
}

} // namespace

// With channels {2, 1} and 512 frames this makes two zeroed vectors of 512 floats for bus 0 and
// one for bus 1. A negative count gives a bus without channels but keeps its slot, so bus indices
// still match the plug-in's.
void BufferSet::build(const std::vector<std::int32_t>& channels, std::size_t frames) {
    samples.assign(channels.size(), {});
    pointers.assign(channels.size(), {});
    records.assign(channels.size(), abi::AudioBusBuffers{});
    for (std::size_t b = 0; b < channels.size(); ++b) {
        const auto n = static_cast<std::size_t>(std::max(channels[b], 0));
        samples[b].assign(n, std::vector<float>(frames, 0.0f));
        // These pointers aim into the inner vectors of `samples`; resizing any of those later
        // leaves them dangling until the next build.
        for (auto& c : samples[b])
            pointers[b].push_back(c.data());
    }
    // process() refuses chunks longer than this, which keeps the plug-in inside the vectors.
    capacity = frames;
}

Result<std::unique_ptr<Vst3Instance>, Vst3HostError> Vst3Instance::create(std::shared_ptr<Vst3Module> module,
                                                                          const ClassId& cid) {
    const std::string cid_text = class_id_text(cid);
    auto fail = [&](const char* message) { return err(Vst3HostError::create(cid_text, message)); };
    // From here a failing return destroys `in`, whose destructor undoes whatever the flags say was
    // completed.
    auto in = std::make_unique<Vst3Instance>();
    in->host = HostContext::make();
    const char* cid_bytes = reinterpret_cast<const char*>(cid.data());
    void* made = nullptr;
    if (!module->factory ||
        module->factory->createInstance(cid_bytes, iid_of(abi::kIComponentIid), &made) != abi::kResultOk || !made)
        return fail("factory cannot create the component");
    auto component = Ref<abi::IComponent>::adopt(static_cast<abi::IComponent*>(made));
    if (component->initialize(in->host->as_host()) != abi::kResultOk)
        return fail("component initialize failed"); // released without terminate
    in->component = std::move(component);
    // Set together with the member, so that close() terminates only a component whose initialize
    // succeeded.
    in->component_initialised = true;
    in->in_changes = ParameterChanges::make();
    in->out_changes = ParameterChanges::make(kOutputPointRoom);
    in->in_events = EventList::make();
    in->out_events = EventList::make();
    in->shared = std::make_shared<SharedState>();
    in->module = std::move(module);

    in->processor = query<abi::IAudioProcessor>(in->component.get(), abi::kIAudioProcessorIid);
    if (!in->processor)
        return fail("no IAudioProcessor"); // the destructor terminates and releases what was built

    bool separate = false;
    // A plug-in may implement component and controller in one object. The query then succeeds, and
    // controller_initialised stays false, so that close() does not terminate the same object a
    // second time.
    in->controller = query<abi::IEditController>(in->component.get(), abi::kIEditControllerIid);
    if (!in->controller) {
        char controller_cid[16] = {};
        void* made_controller = nullptr;
        // Otherwise the component names a controller class, which the same factory creates. Any
        // failure on this path leaves the instance without a controller but still able to process
        // audio.
        if (in->component->getControllerClassId(controller_cid) == abi::kResultOk &&
            in->module->factory->createInstance(controller_cid, iid_of(abi::kIEditControllerIid),
                                                &made_controller) == abi::kResultOk &&
            made_controller) {
            auto controller = Ref<abi::IEditController>::adopt(static_cast<abi::IEditController*>(made_controller));
            if (controller->initialize(in->host->as_host()) == abi::kResultOk) {
                in->controller = std::move(controller);
                in->controller_initialised = true;
                separate = true;
            } else {
                log_record(LogLevel::Warn, kModuleTarget,
                           fmt::format("vst3 {}: controller initialize failed; parameters unavailable", cid_text));
            }
        }
    }
    // Only two separate objects need a message channel. Both must offer a connection point, and
    // both directions are connected so either side can send.
    if (separate) {
        auto a = query<abi::IConnectionPoint>(in->component.get(), abi::kIConnectionPointIid);
        auto b = query<abi::IConnectionPoint>(in->controller.get(), abi::kIConnectionPointIid);
        if (a && b) {
            a->connect(b.get());
            b->connect(a.get());
            in->component_point = std::move(a);
            in->controller_point = std::move(b);
            in->connected = true;
        }
    }
    if (in->controller) {
        // The controller takes over the component's state before it gets a handler, so it has none
        // of ours to call back while its values are being loaded.
        in->sync_controller();
        in->controller->setComponentHandler(in->host->as_handler());
    }
    // The editor and state handles work through these references, which keep both objects alive as
    // long as the shared state lives.
    in->shared->component = in->component;
    in->shared->controller = in->controller;
    return in;
}

void Vst3Instance::sync_controller() {
    if (!controller || !component)
        return;
    // The component writes its state into memory and the controller reads it back. Without a
    // controller, or when getState fails, the controller keeps the values it has.
    auto stream = MemoryStream::make();
    if (component->getState(stream.get()) != abi::kResultOk)
        return;
    // Writing leaves the position at the end, where the controller would find nothing to read.
    stream->rewind();
    controller->setComponentState(stream.get());
}

// Takes the plug-in down in the reverse order of bring-up: editor, processing, activation,
// connection, controller, component. Flags are cleared and references dropped on the way, so steps
// already done or never reached are skipped.
void Vst3Instance::close() {
    // When abandon reports true the module is pinned, and shutdown() then leaves it loaded instead
    // of running its exit function.
    if (shared && editor::abandon(*shared) && module)
        module->pinned.store(true);
    if (processing && processor)
        processor->setProcessing(0);
    processing = false;
    if (active && component)
        component->setActive(0);
    active = false;
    if (connected && component_point && controller_point) {
        component_point->disconnect(controller_point.get());
        controller_point->disconnect(component_point.get());
    }
    connected = false;
    controller_point.reset();
    component_point.reset();
    if (controller) {
        // The controller must let go of the host's handler before it is terminated or released.
        controller->setComponentHandler(nullptr);
        if (controller_initialised)
            controller->terminate();
        controller_initialised = false;
        controller.reset();
    }
    // The processor is an interface of the component, so its reference goes before the component
    // is terminated.
    processor.reset();
    if (component_initialised && component)
        component->terminate();
    component_initialised = false;
}

// After close() the remaining references are dropped by hand to fix their order. The module goes
// last because the plug-in's objects run code from its library when they are released.
Vst3Instance::~Vst3Instance() {
    close();
    in_changes.reset();
    out_changes.reset();
    in_events.reset();
    out_events.reset();
    shared.reset();
    component.reset();
    host.reset();
    module.reset();
}

// Can be called again on a running instance. Processing and activation are switched off first,
// since buses and processing setup may only change while the component is inactive; a failure on
// the way leaves it inactive. Needs a component, which create() provides.
Result<SetupResult, Vst3HostError> Vst3Instance::setup(double rate, std::int32_t block_size, bool mono) {
    auto fail = [](std::string message) { return err(Vst3HostError::processing(std::move(message))); };
    if (processing && processor)
        processor->setProcessing(0);
    processing = false;
    if (active)
        component->setActive(0);
    active = false;

    const std::int32_t ins = std::max(component->getBusCount(abi::kAudio, abi::kInput), 0);
    const std::int32_t outs = std::max(component->getBusCount(abi::kAudio, abi::kOutput), 0);
    if (ins > static_cast<std::int32_t>(kMaxBuses))
        return fail(fmt::format("{} audio {} buses (at most {} supported)", ins, "input", kMaxBuses));
    if (outs > static_cast<std::int32_t>(kMaxBuses))
        return fail(fmt::format("{} audio {} buses (at most {} supported)", outs, "output", kMaxBuses));
    if (!processor)
        return fail("no audio processor");

    // Starts from the arrangement each bus has now, taking stereo where the plug-in does not tell,
    // and replaces only the first bus in each direction. Further buses, such as side-chains, are
    // thus offered back unchanged.
    auto arrange = [&](abi::SpeakerArrangement wanted) {
        std::vector<abi::SpeakerArrangement> in_arr(static_cast<std::size_t>(ins)),
            out_arr(static_cast<std::size_t>(outs));
        for (std::int32_t i = 0; i < ins; ++i)
            if (processor->getBusArrangement(abi::kInput, i, &in_arr[static_cast<std::size_t>(i)]) != abi::kResultOk)
                in_arr[static_cast<std::size_t>(i)] = abi::kStereo;
        for (std::int32_t i = 0; i < outs; ++i)
            if (processor->getBusArrangement(abi::kOutput, i, &out_arr[static_cast<std::size_t>(i)]) !=
                abi::kResultOk)
                out_arr[static_cast<std::size_t>(i)] = abi::kStereo;
        if (!in_arr.empty())
            in_arr[0] = wanted;
        if (!out_arr.empty())
            out_arr[0] = wanted;
        return processor->setBusArrangements(in_arr.data(), ins, out_arr.data(), outs) == abi::kResultOk;
    };
    // A mono request falls back to stereo. If that is refused too, setup goes on with whatever
    // layout the plug-in already has.
    bool arranged = arrange(mono ? abi::kSpeakerM : abi::kStereo);
    if (!arranged && mono)
        arranged = arrange(abi::kStereo);
    if (!arranged)
        log_record(LogLevel::Debug, kInstanceTarget,
                   "vst3: plugin refused mono/stereo bus arrangements; using its own");

    // The layout is read back instead of assumed, since the plug-in may have refused or adjusted
    // the request.
    SetupResult result;
    for (int dir = 0; dir < 2; ++dir) {
        const std::int32_t count = dir == 0 ? ins : outs;
        const abi::BusDirection direction = dir == 0 ? abi::kInput : abi::kOutput;
        auto& list = dir == 0 ? result.inputs : result.outputs;
        for (std::int32_t i = 0; i < count; ++i) {
            abi::SpeakerArrangement arr = 0;
            if (processor->getBusArrangement(direction, i, &arr) == abi::kResultOk) {
                // An arrangement is a mask with one bit per speaker, so the bit count is the
                // channel count: left and right set gives 2.
                list.push_back(std::popcount(arr));
                continue;
            }
            // Without an arrangement the bus info supplies the count; if that fails as well, the
            // bus is listed with 0 channels to keep the indices aligned.
            abi::BusInfo info{};
            std::int32_t n = 0;
            if (component->getBusInfo(abi::kAudio, direction, i, &info) == abi::kResultOk)
                n = std::max(info.channelCount, 0);
            if (n > static_cast<std::int32_t>(kMaxBusChannels))
                return fail(fmt::format("audio {} bus {} has {} channels (at most {} supported)",
                                        dir == 0 ? "input" : "output", i, n, kMaxBusChannels));
            list.push_back(n);
        }
    }
    result.event_input = component->getBusCount(abi::kEvent, abi::kInput) > 0;
    // Only the first bus in each direction is switched on. The others are switched off explicitly
    // but stay in the result, because the plug-in still expects a record for each bus.
    for (std::int32_t i = 0; i < ins; ++i)
        component->activateBus(abi::kAudio, abi::kInput, i, i == 0 ? 1 : 0);
    for (std::int32_t i = 0; i < outs; ++i)
        component->activateBus(abi::kAudio, abi::kOutput, i, i == 0 ? 1 : 0);
    if (result.event_input)
        component->activateBus(abi::kEvent, abi::kInput, 0, 1);
    event_input = result.event_input;

    // BufferSet holds floats only, so a plug-in without 32-bit processing cannot be used.
    if (processor->canProcessSampleSize(abi::kSample32) != abi::kResultOk)
        return fail("plugin cannot process 32-bit float");
    abi::ProcessSetup ps{};
    ps.processMode = mode;
    ps.symbolicSampleSize = abi::kSample32;
    ps.maxSamplesPerBlock = block_size;
    ps.sampleRate = rate;
    // setupProcessing is only allowed while inactive, so it has to come before setActive(1).
    if (processor->setupProcessing(&ps) != abi::kResultOk)
        return fail("setupProcessing failed");
    if (component->setActive(1) != abi::kResultOk)
        return fail("setActive failed");
    active = true;
    // Stored only once activation has succeeded; process() checks chunk lengths against `block`
    // and scales positions by `sample_rate`.
    block = block_size;
    sample_rate = rate;
    // Gives the plug-in a valid tempo and meter, 120 in 4/4, until a chunk brings a transport. A
    // flush before the first chunk uses these too.
    context = abi::ProcessContext{};
    context.sampleRate = rate;
    context.tempo = 120;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    context.state = abi::kTempoValid | abi::kTimeSigValid;
    // Whatever was flagged up to this point belongs to the setup just replaced, so counting starts
    // afresh.
    host->latency_changed.store(0);
    return result;
}

dsp::PluginTransport transport_at(const dsp::PluginTransport& block, std::size_t offset, double rate) {
    dsp::PluginTransport t = block;
    // The negated comparison also catches a NaN rate, which would otherwise spread into every
    // position.
    if (offset == 0 || !(rate > 0))
        return t;
    const double seconds = static_cast<double>(offset) / rate;
    t.position = arith::sat_add(t.position, static_cast<std::int64_t>(offset));
    t.seconds += seconds;
    // Tempo counts quarters per minute. At 48000 Hz and 120, an offset of 480 is 0.01 seconds and
    // 0.02 quarters.
    t.quarters += seconds * t.tempo / 60.0;
    if (t.meter_numerator > 0 && t.meter_denominator > 0 && std::isfinite(t.quarters) &&
        std::isfinite(t.bar_start)) {
        // Bar length in quarters: 4/4 gives 4, 6/8 gives 3. With bar_start 0 in 4/4 and the
        // position at 9.5 quarters, `whole` is 2, so the bar starts at 8 and its number rises by
        // 2.
        const double bar = 4.0 * t.meter_numerator / t.meter_denominator;
        const double whole = std::floor((t.quarters - t.bar_start) / bar);
        // Below 1 the chunk still lies in the bar given. The upper limit keeps the cast to an
        // integer in range when the input is absurd.
        if (whole >= 1.0 && whole < 1e9) {
            t.bar_start += whole * bar;
            t.bar = arith::sat_add(t.bar, static_cast<std::int64_t>(whole));
        }
    }
    return t;
}

ParameterChanges& Vst3Instance::fill_changes(std::span<const ParamItem> params,
                                             std::span<const ParamItem> timed, std::uint32_t chunk_start) {
    // The queues are reused, so the previous call's points must go first. Values at the start go
    // in before the timed ones, and an id found in both collects its points in one queue.
    ParameterChanges& changes = *in_changes.get();
    changes.clear();
    for (std::size_t i = 0; i < params.size() && i < kQueueRoom; ++i) {
        // When no queue can be had for an id the value is dropped, and the rest are still tried.
        if (ParamValueQueue* q = changes.find_or_take(params[i].id))
            q->addPoint(0, std::clamp(params[i].value, 0.0, 1.0), nullptr);
    }
    for (const ParamItem& t : timed)
        if (ParamValueQueue* q = changes.find_or_take(t.id))
            q->addPoint(t.offset > chunk_start ? static_cast<std::int32_t>(t.offset - chunk_start) : 0,
                        std::clamp(t.value, 0.0, 1.0), nullptr);
    return changes;
}

void Vst3Instance::clear_outputs() {
    // The plug-in adds to these during process, so results of the last call would otherwise pile
    // up. The event list is emptied under its lock because the plug-in's own calls take the same
    // one.
    out_changes->clear();
    Spin lock(out_events->lock);
    out_events->events.clear();
}

Result<void, Vst3HostError> Vst3Instance::flush(std::span<const ParamItem> params) {
    auto fail = [](std::string message) { return err(Vst3HostError::processing(std::move(message))); };
    // Processing must still be off, because the deactivation below would interrupt a running
    // stream.
    if (!active || processing)
        return fail("not active");
    if (!processor)
        return fail("no audio processor");
    Ref<abi::IAudioProcessor> hold = processor;
    // A call of no samples and no buses carries the values alone; processing
    // is switched on around it, as every process call expects.
    hold->setProcessing(1);
    // No timed points are passed, so every value lands at offset 0.
    fill_changes(params);
    clear_outputs();
    {
        Spin lock(in_events->lock);
        in_events->events.clear();
    }
    // Value-initialised, so the sample and bus counts stay 0 and the buffer pointers null.
    abi::ProcessData data{};
    data.processMode = mode;
    data.symbolicSampleSize = abi::kSample32;
    data.inputParameterChanges = in_changes.get();
    data.outputParameterChanges = out_changes.get();
    data.inputEvents = in_events.get();
    data.outputEvents = out_events.get();
    data.processContext = &context;
    // The result is kept until the end, so the component is deactivated and activated again even
    // when the plug-in rejects the call.
    const abi::tresult flushed = hold->process(&data);
    hold->setProcessing(0);
    // Activated anew, the processor starts from the values it now holds.
    component->setActive(0);
    // Cleared before the new activation, so a failure there leaves the flag matching the plug-in.
    // `processing` was never set, so the first chunk switches processing on itself.
    active = false;
    if (component->setActive(1) != abi::kResultOk)
        return fail("setActive failed");
    active = true;
    if (flushed != abi::kResultOk)
        return fail(fmt::format("process returned {}", flushed));
    return {};
}

Result<void, Vst3HostError> Vst3Instance::process(const ChunkArgs& a) {
    auto fail = [](std::string message) { return err(Vst3HostError::processing(std::move(message))); };
    if (!active)
        return fail("not active");
    // Both buffer sets must be given; they are read without a null check. The chunk must fit the
    // size announced in setup as well as both sets of buffers.
    if (a.frames == 0 || a.frames > static_cast<std::uint32_t>(std::max(block, 0)) ||
        a.frames > a.inputs->capacity || a.frames > a.outputs->capacity)
        return fail("block larger than the configured size");
    if (!processor)
        return fail("no audio processor");
    Ref<abi::IAudioProcessor> hold = processor; // one reference for the call
    // Switched on by the first chunk and left on between chunks, even after a failed call, until
    // setup() or close() switches it off.
    if (!processing) {
        hold->setProcessing(1);
        processing = true;
    }

    ParameterChanges& changes = fill_changes(a.params, a.timed, a.chunk_start);
    // Summed in 64 bits, so a start near the top of the 32-bit range cannot wrap and turn the
    // range test below around.
    const std::uint64_t end = std::uint64_t{a.chunk_start} + a.frames;
    for (const MappedItem& m : a.mapped) {
        // Unlike timed points, mapped ones outside the chunk are skipped, not moved to its start.
        // For a start of 256 and 128 frames, offsets 256 to 383 are taken.
        if (m.offset < a.chunk_start || m.offset >= end)
            continue;
        // A mapped controller's latest value stands alone in its queue.
        if (ParamValueQueue* q = changes.find_or_take(m.id))
            q->replace_points(static_cast<std::int32_t>(m.offset - a.chunk_start),
                              std::clamp(m.value, 0.0, 1.0));
    }
    clear_outputs();
    {
        Spin lock(in_events->lock);
        // Emptied even when the plug-in has no event input, since the list is handed over either
        // way.
        in_events->events.clear();
        if (event_input)
            for (const NoteEvent& n : a.notes) {
                // Notes beyond the list's room are dropped for this chunk, which bounds its growth
                // on the processing path.
                if (in_events->events.size() >= kEventRoom)
                    break;
                abi::Event e{};
                e.busIndex = 0;
                e.sampleOffset =
                    n.offset > a.chunk_start ? static_cast<std::int32_t>(n.offset - a.chunk_start) : 0;
                e.ppqPosition = 0;
                e.flags = abi::kIsLive;
                if (n.kind == NoteEvent::On) {
                    e.type = abi::kNoteOnEvent;
                    // The last field is the note id; -1 means none, so the plug-in pairs note-on
                    // and note-off by channel and pitch. Everything is sent on channel 0.
                    e.noteOn = {0, n.pitch, 0.0f, n.value, 0, -1};
                } else if (n.kind == NoteEvent::Off) {
                    e.type = abi::kNoteOffEvent;
                    // NoteEvent's value is not used for a note-off; the release velocity is sent
                    // as 0.
                    e.noteOff = {0, n.pitch, 0.0f, -1, 0.0f};
                } else {
                    e.type = abi::kPolyPressureEvent;
                    e.polyPressure = {0, n.pitch, n.value, -1};
                }
                in_events->events.push_back(e);
            }
    }
    for (BufferSet* set : {a.inputs, a.outputs})
        for (std::size_t b = 0; b < set->records.size(); ++b) {
            // Refilled for every call, because the plug-in gets these records writable and may
            // change them, such as the silence flags of its outputs.
            auto& r = set->records[b];
            const std::size_t n = set->pointers[b].size();
            r.numChannels = n > 2147483647u ? 0 : static_cast<std::int32_t>(n);
            // No flag set means no channel is declared silent, so the plug-in has to read them
            // all.
            r.silenceFlags = 0;
            r.channelBuffers32 = set->pointers[b].empty() ? nullptr : set->pointers[b].data();
        }

    context.continousTimeSamples = a.sample_counter;
    if (a.transport) {
        // Each chunk carries its own start position, not the block's.
        const dsp::PluginTransport t = transport_at(*a.transport, a.chunk_start, sample_rate);
        context.state = abi::kProjectTimeMusicValid | abi::kBarPositionValid | abi::kTempoValid |
                        abi::kTimeSigValid | abi::kContTimeValid;
        if (t.playing)
            context.state |= abi::kPlaying;
        if (t.recording)
            context.state |= abi::kRecording;
        context.tempo = t.tempo;
        context.projectTimeSamples = t.position;
        context.projectTimeMusic = t.quarters;
        context.barPositionMusic = t.bar_start;
        // The transport's meter is unsigned, the context's signed; a number too large to convert
        // becomes 4 instead of turning negative.
        const auto sig = [](std::uint32_t v) {
            return v <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
                       ? static_cast<std::int32_t>(v)
                       : 4;
        };
        context.timeSigNumerator = sig(t.meter_numerator);
        context.timeSigDenominator = sig(t.meter_denominator);
    } else {
        context.projectTimeSamples = a.sample_counter;
    }

    abi::ProcessData data{};
    data.processMode = mode;
    data.symbolicSampleSize = abi::kSample32;
    data.numSamples = static_cast<std::int32_t>(a.frames);
    data.numInputs = static_cast<std::int32_t>(a.inputs->records.size());
    data.numOutputs = static_cast<std::int32_t>(a.outputs->records.size());
    // A plug-in without buses in a direction gets null and a count of 0, as in flush().
    data.inputs = a.inputs->records.empty() ? nullptr : a.inputs->records.data();
    data.outputs = a.outputs->records.empty() ? nullptr : a.outputs->records.data();
    data.inputParameterChanges = in_changes.get();
    data.outputParameterChanges = out_changes.get();
    data.inputEvents = in_events.get();
    data.outputEvents = out_events.get();
    data.processContext = &context;
    const abi::tresult r = hold->process(&data);
    if (r != abi::kResultOk)
        return fail(fmt::format("process returned {}", r));
    return {};
}

} // namespace velmora::hosts::vst3
