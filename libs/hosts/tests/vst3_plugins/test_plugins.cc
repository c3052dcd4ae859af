// The main test VST3 module: a gain with a separate controller, a
// single-object gain, a gain that smooths its changes, a synth with an event
// bus and MIDI mapping, misbehaving classes, a controller class and a class
// without a name.

#include <cmath>
#include <string>
#include <utility>

#include "plugin_kit.h"

namespace vt {
namespace {

// ---- parameters ----

struct ParamSpec {
    // The host's handle for the parameter. In the tables below it equals the row number, and
    // process() relies on fixed rows.
    ParamID id;
    const char16_t* title;
    const char16_t* units;
    // 0 means continuous. Otherwise the number of steps, one less than the number of values: 3
    // steps give the four modes.
    std::int32_t steps;
    // Normalised, 0 to 1, and not in the units of lo and hi.
    double default_value;
    std::int32_t flags;
    // Log divides by lo and takes a logarithm, so lo and hi must be above 0. The map is not used
    // when steps is above 0.
    enum Map { Linear, Log } map;
    double lo, hi;
    const char16_t* const* names; // step names, steps + 1 of them
};

const char16_t* const kModeNames[] = {u"Off", u"Low", u"Mid", u"High"};

// process() reads rows 0, 2 and 3 of this table by position and recognises the gain class by the
// table's address, so keep the order and do not copy the table for another class. The default Gain
// of 0.25 maps to 1 on the 0 to 4 range, which leaves the signal unchanged.
const ParamSpec kGainParams[] = {
    {0, u"Gain", u"", 0, 0.25, kCanAutomate, ParamSpec::Linear, 0, 4, nullptr},
    {1, u"Cutoff", u" Hz ", 0, 0.5, kCanAutomate, ParamSpec::Log, 20, 20000, nullptr},
    {2, u"Mode", u"", 3, 0.0, kCanAutomate | kIsList, ParamSpec::Linear, 0, 3, kModeNames},
    {3, u"Bypass", u"", 1, 0.0, kCanAutomate | kIsBypass, ParamSpec::Linear, 0, 1, nullptr},
    {4, u"Meter", u"dB", 0, 0.0, kIsReadOnly, ParamSpec::Linear, -60, 0, nullptr},
    {5, u"Secret", u"", 0, 0.0, kIsHidden, ParamSpec::Linear, 0, 1, nullptr},
};

const ParamSpec kLevelParams[] = {
    {0, u"Level", u"%", 0, 1.0, kCanAutomate, ParamSpec::Linear, 0, 100, nullptr},
};

// -20 dB and -6 dB are exact normalised values.
const ParamSpec kSmoothParams[] = {
    {0, u"Gain", u"dB", 0, 1.0, kCanAutomate, ParamSpec::Linear, -64, 0, nullptr},
};

// The ids are the ones that getMidiControllerAssignment hands out: 0 for CC 7, 1 for channel
// pressure, 2 for pitch bend. Bend rests at 0.5, which is 0 on its -2 to 2 range.
const ParamSpec kSynthParams[] = {
    {0, u"Volume", u"", 0, 1.0, kCanAutomate, ParamSpec::Linear, 0, 1, nullptr},
    {1, u"Pressure", u"dB", 0, 0.0, kCanAutomate, ParamSpec::Linear, 0, 1, nullptr},
    {2, u"Bend", u"st", 0, 0.5, kCanAutomate, ParamSpec::Linear, -2, 2, nullptr},
};

// Current values, all normalised, beside the specs they belong to. The specs are borrowed, and
// count must not exceed the 8 slots of values.
struct ParamTable {
    const ParamSpec* specs = nullptr;
    std::int32_t count = 0;
    double values[8] = {};

    void reset() {
        for (std::int32_t i = 0; i < count; ++i)
            values[i] = specs[i].default_value;
    }
    // Returns null for an unknown id and then leaves index as it was. The index is the one to use
    // with values.
    const ParamSpec* find(ParamID id, std::int32_t* index = nullptr) const {
        for (std::int32_t i = 0; i < count; ++i)
            if (specs[i].id == id) {
                if (index)
                    *index = i;
                return &specs[i];
            }
        return nullptr;
    }
    // Stepped parameters give the step number: Mode at 0.5 is 1.5 steps and rounds to 2. Log ones
    // move by equal ratios: Cutoff at 0.5 is 20 * sqrt(1000), about 632. Linear ones interpolate:
    // the smooth gain at 0.6875 is -64 + 44 = -20. An unknown id gives n back unchanged.
    double to_plain(ParamID id, double n) const {
        const ParamSpec* s = find(id);
        if (!s)
            return n;
        if (s->steps > 0)
            return std::round(n * s->steps);
        if (s->map == ParamSpec::Log)
            return s->lo * std::pow(s->hi / s->lo, n);
        return s->lo + n * (s->hi - s->lo);
    }
    // The inverse of to_plain, with no clamping: a plain value outside lo to hi gives a result
    // outside 0 to 1. Mode 2 gives 2 / 3.
    double to_normalized(ParamID id, double plain) const {
        const ParamSpec* s = find(id);
        if (!s)
            return plain;
        if (s->steps > 0)
            return plain / s->steps;
        if (s->map == ParamSpec::Log)
            return std::log(plain / s->lo) / std::log(s->hi / s->lo);
        return (plain - s->lo) / (s->hi - s->lo);
    }
};

// Copies at most 127 characters, which leaves the last of the 128 for the terminator. A null text
// becomes an empty one.
void write_text(String128 out, const char16_t* text) {
    std::size_t i = 0;
    for (; text && text[i] && i < 127; ++i)
        out[i] = text[i];
    out[i] = 0;
}

// ---- behaviour of one class ----

enum Flaw {
    // The values from here to kProcessFails are also row numbers in kFlaws and are added to
    // kFlawBase for the class ids, so a flaw inserted in the middle needs its row at the same
    // place. kControllerInitFails has no row there; kBadController uses it.
    kNoFlaw,
    kRefuseMono,
    kRefuseBoth,
    kBuses65,
    kNo32,
    kSetupFails,
    kActivateFails,
    kProcessFails,
    kControllerInitFails,
};

struct Behaviour {
    // Also serves as identity: process() compares this pointer with kGainParams.
    const ParamSpec* params;
    std::int32_t param_count;
    bool separate;    // a controller class of its own
    bool synth;       // event input, no audio input, level follows the notes
    Flaw flaw;
    // Null when there is no separate controller; getControllerClassId then answers
    // kNotImplemented.
    const Iid* controller_cid;
    // Glides towards a new gain (in dB) from the one it held when activated.
    bool smooth = false;
};

const Iid kGainCid{{'V', 'M', 'T', 'G', 'a', 'i', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 1}};
const Iid kGainControllerCid{{'V', 'M', 'T', 'G', 'a', 'i', 'n', 'C', 't', 'r', 'l', 0, 0, 0, 0, 2}};
const Iid kLevelCid{{'V', 'M', 'T', 'L', 'e', 'v', 'e', 'l', 0, 0, 0, 0, 0, 0, 0, 3}};
const Iid kSynthCid{{'V', 'M', 'T', 'S', 'y', 'n', 't', 'h', 0, 0, 0, 0, 0, 0, 0, 4}};
const Iid kNamelessCid{{'V', 'M', 'T', 'N', 'o', 'n', 'a', 'm', 'e', 0, 0, 0, 0, 0, 0, 5}};
const Iid kBadControllerCid{{'V', 'M', 'T', 'B', 'a', 'd', 'C', 't', 'r', 'l', 0, 0, 0, 0, 0, 6}};
const Iid kBadControllerCtrlCid{{'V', 'M', 'T', 'B', 'a', 'd', 'C', 't', 'r', 'l', 'C', 0, 0, 0, 0, 8}};
const Iid kOldInfoCid{{'V', 'M', 'T', 'O', 'l', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}};
const Iid kSmoothCid{{'V', 'M', 'T', 'S', 'm', 'o', 'o', 't', 'h', 0, 0, 0, 0, 0, 0, 9}};
constexpr unsigned char kFlawBase = 0x10;

// Builds the id from the flaw's number, so the ids differ in their last byte: kRefuseMono gets
// 0x11, kProcessFails 0x17.
Iid flaw_cid(Flaw f) {
    return Iid{{'V', 'M', 'T', 'F', 'l', 'a', 'w', 0, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(kFlawBase + f)}};
}

// ---- the edit controller (separate, or part of a single object) ----

class ControllerCore {
public:
    // Keeps a reference to the behaviour and a pointer to its specs, so both must outlive the
    // object. The constants at the end of this file do.
    explicit ControllerCore(const Behaviour& b) : b_(b) {
        table_.specs = b.params;
        table_.count = b.param_count;
        table_.reset();
    }
    ~ControllerCore() {
        if (handler_)
            handler_->release();
    }

    std::int32_t count() const { return table_.count; }
    tresult info(std::int32_t index, ParameterInfo* out) {
        if (index < 0 || index >= table_.count)
            return kInvalidArgument;
        const ParamSpec& s = table_.specs[index];
        out->id = s.id;
        write_text(out->title, s.title);
        write_text(out->shortTitle, s.title);
        write_text(out->units, s.units);
        out->stepCount = s.steps;
        out->defaultNormalizedValue = s.default_value;
        out->flags = s.flags;
        return kResultOk;
    }
    // Named parameters show the nearest step's name, clamped to the list: Mode at 0.7 is 2.1
    // steps, so "Mid". Others show the plain value as std::to_string prints it, without the unit:
    // Gain at 0.25 is "1.000000". The digits are ASCII, so widening them one by one gives valid
    // UTF-16.
    tresult text(ParamID id, double n, char16* out) {
        const ParamSpec* s = table_.find(id);
        if (!s)
            return kInvalidArgument;
        if (s->names) {
            const auto step = static_cast<std::int32_t>(std::round(n * s->steps));
            write_text(out, s->names[std::max(0, std::min(step, s->steps))]);
            return kResultOk;
        }
        const std::string v = std::to_string(table_.to_plain(id, n));
        std::u16string u(v.begin(), v.end());
        write_text(out, u.c_str());
        return kResultOk;
    }
    double to_plain(ParamID id, double n) const { return table_.to_plain(id, n); }
    double to_normalized(ParamID id, double p) const { return table_.to_normalized(id, p); }
    double get(ParamID id) const {
        std::int32_t i = 0;
        return table_.find(id, &i) ? table_.values[i] : 0.0;
    }
    // Changes the controller side's copy alone. The values that process() uses are in the
    // component's own table, and the handler is not told. Nothing is clamped.
    tresult set(ParamID id, double n) {
        std::int32_t i = 0;
        if (!table_.find(id, &i))
            return kInvalidArgument;
        table_.values[i] = n;
        return kResultOk;
    }
    // Takes the new reference before it drops the old one, so setting the same handler twice
    // cannot destroy it in between. Null just lets go of the current one.
    tresult set_handler(IComponentHandler* h) {
        if (h)
            h->addRef();
        if (handler_)
            handler_->release();
        handler_ = h;
        return kResultOk;
    }
    // The component's state: the count, then one double per parameter.
    tresult set_component_state(IBStream* s) {
        if (!s)
            return kInvalidArgument;
        // Reads what Component::getState writes, so the two must change together. For the gain
        // that is 4 + 6 * 8 = 52 bytes. A wrong count is refused before a value changes; a stream
        // that ends early keeps the values read up to there.
        std::int32_t n = 0, got = 0;
        s->read(&n, 4, &got);
        if (got != 4 || n != table_.count)
            return kResultFalse;
        for (std::int32_t i = 0; i < n; ++i) {
            double v = 0;
            s->read(&v, 8, &got);
            if (got != 8)
                return kResultFalse;
            table_.values[i] = v;
        }
        return kResultOk;
    }
    // The controller's own state: "CTRL" and a zoom factor.
    tresult get_state(IBStream* s) {
        // A single-object class has no controller state of its own to offer.
        if (!b_.separate)
            return kNotImplemented;
        char tag[4] = {'C', 'T', 'R', 'L'};
        s->write(tag, 4, nullptr);
        return s->write(&zoom, 8, nullptr);
    }
    tresult set_state(IBStream* s) {
        char tag[4] = {};
        std::int32_t got = 0;
        // The tag tells this state from the component's, which starts with a count. A stream
        // without it is refused and zoom stays as it was.
        s->read(tag, 4, &got);
        if (got != 4 || std::memcmp(tag, "CTRL", 4) != 0)
            return kResultFalse;
        s->read(&zoom, 8, &got);
        // Puts the restored zoom in the record file, where a test can compare it with what was
        // saved.
        record("controller.setState zoom=%g", zoom);
        return kResultOk;
    }
    void restart(std::int32_t flags) {
        if (handler_)
            handler_->restartComponent(flags);
    }
    IComponentHandler* handler() const { return handler_; }
    // Has no effect on sound or display. It gives the controller a state that the component's
    // state does not contain.
    double zoom = 1.5;

private:
    const Behaviour& b_;
    ParamTable table_;
    IComponentHandler* handler_ = nullptr;
};

// A view that exists but is never attached here.
class TestView final : public IPlugView {
public:
    tresult queryInterface(const char* iid, void** obj) override {
        if (is(iid, kFUnknownIid) || is(iid, kIPlugViewIid)) {
            addRef();
            *obj = static_cast<IPlugView*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    VT_REFCOUNT;
    tresult isPlatformTypeSupported(FIDString) override { return kResultOk; }
    tresult attached(void*, FIDString) override { return kResultOk; }
    tresult removed() override { return kResultOk; }
    tresult onWheel(float) override { return kResultOk; }
    tresult onKeyDown(char16, std::int16_t, std::int16_t) override { return kResultOk; }
    tresult onKeyUp(char16, std::int16_t, std::int16_t) override { return kResultOk; }
    // A fixed size, in line with canResize, which says no.
    tresult getSize(ViewRect* r) override {
        *r = {0, 0, 640, 480};
        return kResultOk;
    }
    tresult onSize(ViewRect*) override { return kResultOk; }
    tresult onFocus(TBool) override { return kResultOk; }
    tresult setFrame(IPlugFrame*) override { return kResultOk; }
    tresult canResize() override { return kResultFalse; }
    tresult checkSizeConstraint(ViewRect*) override { return kResultOk; }
};

// The controller of a two-object class. Parameter work is passed on to ControllerCore, which the
// single-object component uses as well; this class adds the lifecycle records, the editor view and
// the connection to the component.
class Controller final : public IEditController, public IConnectionPoint {
public:
    explicit Controller(const Behaviour& b) : core_(b), b_(b) {}

    tresult queryInterface(const char* iid, void** obj) override {
        if (is(iid, kFUnknownIid) || is(iid, kIPluginBaseIid) || is(iid, kIEditControllerIid)) {
            addRef();
            *obj = static_cast<IEditController*>(this);
            return kResultOk;
        }
        // Each interface is a separate base with its own address inside the object, so the cast
        // must name the one asked for before the pointer becomes a void*.
        if (is(iid, kIConnectionPointIid)) {
            addRef();
            *obj = static_cast<IConnectionPoint*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    VT_REFCOUNT;

    tresult initialize(FUnknown*) override {
        record("controller.initialize");
        // The call is recorded first, so a refused initialize shows up in the record file too.
        return b_.flaw == kControllerInitFails ? kResultFalse : kResultOk;
    }
    tresult terminate() override {
        record("controller.terminate");
        return kResultOk;
    }
    tresult setComponentState(IBStream* s) override { return core_.set_component_state(s); }
    tresult setState(IBStream* s) override { return core_.set_state(s); }
    tresult getState(IBStream* s) override { return core_.get_state(s); }
    std::int32_t getParameterCount() override { return core_.count(); }
    tresult getParameterInfo(std::int32_t i, ParameterInfo* info) override { return core_.info(i, info); }
    tresult getParamStringByValue(ParamID id, ParamValue n, char16* s) override { return core_.text(id, n, s); }
    tresult getParamValueByString(ParamID, char16*, ParamValue*) override { return kNotImplemented; }
    ParamValue normalizedParamToPlain(ParamID id, ParamValue n) override { return core_.to_plain(id, n); }
    ParamValue plainParamToNormalized(ParamID id, ParamValue p) override { return core_.to_normalized(id, p); }
    ParamValue getParamNormalized(ParamID id) override { return core_.get(id); }
    tresult setParamNormalized(ParamID id, ParamValue n) override { return core_.set(id, n); }
    tresult setComponentHandler(IComponentHandler* h) override { return core_.set_handler(h); }
    // Only the name kEditor gets a view, and the caller owns the one reference it is born with.
    IPlugView* createView(FIDString name) override {
        return name && std::strcmp(name, kEditor) == 0 ? new TestView : nullptr;
    }

    tresult connect(IConnectionPoint* other) override {
        record("controller.connect");
        // Held without a reference, so it is valid only as long as the host keeps the other side
        // alive, and disconnect clears it.
        peer_ = other;
        return kResultOk;
    }
    tresult disconnect(IConnectionPoint*) override {
        record("controller.disconnect");
        peer_ = nullptr;
        return kResultOk;
    }
    // The component reports a new latency; the host is asked to re-read it.
    tresult notify(IMessage* message) override {
        if (!message || std::strcmp(message->getMessageID(), "latency") != 0)
            return kResultFalse;
        std::int64_t samples = 0;
        // The number must be there for the message to count, but it is not passed on. The restart
        // flag makes the host ask the component, whose getLatencySamples gives the new value.
        if (message->getAttributes()->getInt("samples", &samples) != kResultOk)
            return kResultFalse;
        core_.restart(kLatencyChanged);
        return kResultOk;
    }

private:
    ControllerCore core_;
    const Behaviour& b_;
    IConnectionPoint* peer_ = nullptr;
};

// ---- the component, also the controller when the class is single-object ----

class Component final : public IComponent, public IAudioProcessor, public IConnectionPoint, public IEditController,
                        public IMidiMapping {
public:
    // Fills the component's own table from the same specs as core_, so both start from the
    // defaults. After that they are set separately.
    explicit Component(const Behaviour& b) : b_(b), core_(b) {
        table_.specs = b.params;
        table_.count = b.param_count;
        table_.reset();
    }
    // The host reference taken in initialize lives until here; terminate does not drop it.
    ~Component() {
        if (host_)
            host_->release();
    }

    // What the object admits to depends on its behaviour: connection points only with a separate
    // controller, the edit controller only without one, MIDI mapping only for the synth. The class
    // inherits them all, so a new behaviour has to be handled here. IComponent stands for
    // FUnknown, which gives the object one identity.
    tresult queryInterface(const char* iid, void** obj) override {
        void* out = nullptr;
        if (is(iid, kFUnknownIid) || is(iid, kIPluginBaseIid) || is(iid, kIComponentIid))
            out = static_cast<IComponent*>(this);
        else if (is(iid, kIAudioProcessorIid))
            out = static_cast<IAudioProcessor*>(this);
        else if (is(iid, kIConnectionPointIid) && b_.separate)
            out = static_cast<IConnectionPoint*>(this);
        else if (is(iid, kIEditControllerIid) && !b_.separate)
            out = static_cast<IEditController*>(this);
        else if (is(iid, kIMidiMappingIid) && b_.synth)
            out = static_cast<IMidiMapping*>(this);
        if (!out) {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        *obj = out;
        return kResultOk;
    }
    VT_REFCOUNT;

    // IPluginBase (shared by the component and controller sides)
    tresult initialize(FUnknown* context) override {
        record("component.initialize");
        // queryInterface hands over a reference, which host_ then owns. Without a context or a
        // host application host_ stays null and latency messages are not sent.
        if (context) {
            void* h = nullptr;
            if (context->queryInterface(reinterpret_cast<const char*>(kIHostApplicationIid.bytes), &h) == kResultOk)
                host_ = static_cast<IHostApplication*>(h);
        }
        return kResultOk;
    }
    tresult terminate() override {
        record("component.terminate");
        return kResultOk;
    }

    // IComponent
    tresult getControllerClassId(char* cid) override {
        // cid is written only on success, and must have room for 16 bytes.
        if (!b_.separate || !b_.controller_cid)
            return kNotImplemented;
        std::memcpy(cid, b_.controller_cid->bytes, 16);
        return kResultOk;
    }
    tresult setIoMode(IoMode) override { return kResultOk; }
    // The synth has one event input and no audio input. Other classes have one audio input, or 65
    // with kBuses65. There is one audio output in each case and no event output.
    std::int32_t getBusCount(MediaType type, BusDirection dir) override {
        if (type == kEvent)
            return b_.synth && dir == kInput ? 1 : 0;
        if (dir == kInput)
            return b_.flaw == kBuses65 ? 65 : (b_.synth ? 0 : 1);
        return 1;
    }
    tresult getBusInfo(MediaType type, BusDirection dir, std::int32_t index, BusInfo* bus) override {
        // Uses getBusCount for the bounds, so the two cannot disagree: the synth's audio input 0
        // is refused, and with kBuses65 index 64 is still valid.
        if (index < 0 || index >= getBusCount(type, dir))
            return kInvalidArgument;
        *bus = {};
        bus->mediaType = type;
        bus->direction = dir;
        // Events count 16 channels, as in MIDI. Audio says 2 even after a mono arrangement has
        // been accepted; getBusArrangement reports that.
        bus->channelCount = type == kEvent ? 16 : 2;
        write_text(bus->name, u"Main");
        bus->flags = kDefaultActive;
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo*, RoutingInfo*) override { return kNotImplemented; }
    tresult activateBus(MediaType type, BusDirection dir, std::int32_t index, TBool state) override {
        record("activateBus %d %d %d %d", type, dir, index, state);
        return kResultOk;
    }
    tresult setActive(TBool state) override {
        record("setActive %d", state);
        // Only switching on fails; switching off still succeeds.
        if (state && b_.flaw == kActivateFails)
            return kResultFalse;
        // Starts the glide at the current gain. Otherwise the first block would fade from the old
        // level, which is 0 dB in a new object.
        if (state && b_.smooth)
            smoothed_ = table_.to_plain(0, table_.values[0]);
        return kResultOk;
    }
    // One function overrides setState of both IComponent and IEditController. It fills the
    // component's table only; the controller side gets the same data through setComponentState.
    tresult setState(IBStream* s) override {
        record("component.setState");
        return core_set(s);
    }
    tresult getState(IBStream* s) override {
        // The layout is a 4-byte count and 8 bytes per normalised value, in the machine's byte
        // order. The cast is there because write takes a pointer to non-const data.
        const std::int32_t n = table_.count;
        s->write(const_cast<std::int32_t*>(&n), 4, nullptr);
        for (std::int32_t i = 0; i < n; ++i)
            s->write(&table_.values[i], 8, nullptr);
        return kResultOk;
    }

    // IAudioProcessor
    tresult setBusArrangements(SpeakerArrangement* ins, std::int32_t nin, SpeakerArrangement* outs,
                               std::int32_t nout) override {
        // One arrangement stands for all buses: the first output, else the first input, else
        // stereo. The synth, with no audio input, is thus judged by its output.
        const SpeakerArrangement first = nout > 0 ? outs[0] : (nin > 0 ? ins[0] : kStereo);
        record("setBusArrangements %llx", static_cast<unsigned long long>(first));
        if (b_.flaw == kRefuseBoth)
            return kResultFalse;
        // Refusing returns before arrangement_ changes, so getBusArrangement goes on reporting the
        // last one accepted.
        if (b_.flaw == kRefuseMono && first == kMono)
            return kResultFalse;
        arrangement_ = first;
        return kResultOk;
    }
    // With kRefuseBoth the answer is mono, whatever was asked for, so the host meets a class that
    // turns down each proposal and names its own.
    tresult getBusArrangement(BusDirection, std::int32_t, SpeakerArrangement* arr) override {
        *arr = b_.flaw == kRefuseBoth ? kMono : arrangement_;
        return kResultOk;
    }
    tresult canProcessSampleSize(std::int32_t size) override {
        // 64-bit samples are refused by each class, so kNo32 leaves a class with no sample size it
        // can process.
        return size == kSample32 && b_.flaw != kNo32 ? kResultOk : kResultFalse;
    }
    std::uint32_t getLatencySamples() override { return latency_; }
    tresult setupProcessing(ProcessSetup* s) override {
        record("setupProcessing mode=%d block=%d rate=%g", s->processMode, s->maxSamplesPerBlock, s->sampleRate);
        // The smooth gain derives its glide from this rate, so it has to be set before processing
        // starts. It is stored even when the call then reports failure.
        rate_ = s->sampleRate;
        return b_.flaw == kSetupFails ? kResultFalse : kResultOk;
    }
    tresult setProcessing(TBool state) override {
        record("setProcessing %d", state);
        return kResultOk;
    }
    // A fixed number of samples whatever the rate: 4800 is 100 ms at 48 kHz.
    std::uint32_t getTailSamples() override { return b_.synth ? 4800 : 0; }
    tresult process(ProcessData* d) override;

    // IConnectionPoint
    tresult connect(IConnectionPoint* other) override {
        record("component.connect");
        peer_ = other;
        return kResultOk;
    }
    tresult disconnect(IConnectionPoint*) override {
        record("component.disconnect");
        peer_ = nullptr;
        return kResultOk;
    }
    tresult notify(IMessage*) override { return kResultOk; }

    // IEditController, single-object classes only
    tresult setComponentState(IBStream* s) override { return core_.set_component_state(s); }
    tresult getParameterCount() override { return core_.count(); }
    tresult getParameterInfo(std::int32_t i, ParameterInfo* info) override { return core_.info(i, info); }
    tresult getParamStringByValue(ParamID id, ParamValue n, char16* s) override { return core_.text(id, n, s); }
    tresult getParamValueByString(ParamID, char16*, ParamValue*) override { return kNotImplemented; }
    ParamValue normalizedParamToPlain(ParamID id, ParamValue n) override { return core_.to_plain(id, n); }
    ParamValue plainParamToNormalized(ParamID id, ParamValue p) override { return core_.to_normalized(id, p); }
    ParamValue getParamNormalized(ParamID id) override { return core_.get(id); }
    tresult setParamNormalized(ParamID id, ParamValue n) override { return core_.set(id, n); }
    tresult setComponentHandler(IComponentHandler* h) override { return core_.set_handler(h); }
    IPlugView* createView(FIDString) override { return nullptr; }

    // IMidiMapping: CC 7, channel pressure and pitch bend.
    tresult getMidiControllerAssignment(std::int32_t bus, std::int16_t, CtrlNumber number, ParamID* id) override {
        // Only event bus 0 is mapped, and the channel is ignored. For other controllers id is left
        // untouched.
        if (bus != 0)
            return kResultFalse;
        if (number == 7)
            *id = 0;
        else if (number == kAfterTouch)
            *id = 1;
        else if (number == kPitchBend)
            *id = 2;
        else
            return kResultFalse;
        return kResultOk;
    }

private:
    // The state setter of IComponent and the one of IEditController share a
    // slot name; the component side reads its own values here.
    tresult core_set(IBStream* s) {
        // Same format as in getState. The count is checked before a value changes, so the state of
        // a class with another number of parameters is refused whole.
        std::int32_t n = 0, got = 0;
        s->read(&n, 4, &got);
        if (got != 4 || n != table_.count)
            return kResultFalse;
        for (std::int32_t i = 0; i < n; ++i) {
            s->read(&table_.values[i], 8, &got);
            if (got != 8)
                return kResultFalse;
        }
        return kResultOk;
    }
    void report_latency();

    const Behaviour& b_;
    // Holds the values the host sees through IEditController. It is built for two-object classes
    // as well, where queryInterface does not offer that interface.
    ControllerCore core_;
    // Holds the values that process() uses, changed by parameter points and by setState.
    ParamTable table_;
    IHostApplication* host_ = nullptr;
    IConnectionPoint* peer_ = nullptr;
    SpeakerArrangement arrangement_ = kStereo;
    // Set from Mode in process(), for the gain class only. It is a reported number; the audio
    // itself is not delayed.
    std::uint32_t latency_ = 0;
    // Velocity of the sounding note, or 0. Kept between calls, so a note can last over many
    // blocks.
    float level_ = 0;
    double rate_ = 48000;
    double smoothed_ = 0; // the smooth gain's level in dB
};

void Component::report_latency() {
    // A message needs the host to create it and the controller to receive it. Called from
    // process(), so it runs on the thread that processes audio.
    if (!host_ || !peer_)
        return;
    void* made = nullptr;
    if (host_->createInstance(const_cast<char*>(reinterpret_cast<const char*>(kIMessageIid.bytes)),
                              const_cast<char*>(reinterpret_cast<const char*>(kIMessageIid.bytes)), &made) != kResultOk)
        return;
    auto* message = static_cast<IMessage*>(made);
    // The id and the attribute name must match what Controller::notify compares with.
    message->setMessageID("latency");
    message->getAttributes()->setInt("samples", latency_);
    peer_->notify(message);
    // Drops the reference that createInstance gave, once notify has returned.
    message->release();
}

tresult Component::process(ProcessData* d) {
    // Comes before the record, so a failing call leaves no "process" line.
    if (b_.flaw == kProcessFails)
        return kNotImplemented;
    const ProcessContext* c = d->processContext;
    // Without a context the positions are written as -1 and the state as 0.
    record("process n=%d mode=%d pos=%lld cont=%lld music=%g state=%u", d->numSamples, d->processMode,
           c ? static_cast<long long>(c->projectTimeSamples) : -1LL,
           c ? static_cast<long long>(c->continousTimeSamples) : -1LL, c ? c->projectTimeMusic : -1.0,
           c ? c->state : 0u);
    // Parameter changes. The gains and the level take each point from its
    // sample on; the synth takes its volume's last point at its sample and
    // its other points at the start of the call.
    std::int32_t volume_at = -1;
    // Used only once volume_at holds an offset; -1 matches no sample index, so no point means no
    // change.
    double volume = 0;
    struct Later {
        std::int32_t offset;
        std::int32_t index;
        double value;
    };
    // A fixed array, so nothing is allocated while audio runs. Once 256 points are waiting,
    // further ones are applied at once, as if they had offset 0.
    Later later[256];
    std::size_t later_count = 0;
    const bool timed = !b_.synth;
    if (IParameterChanges* pc = d->inputParameterChanges)
        for (std::int32_t i = 0; i < pc->getParameterCount(); ++i) {
            IParamValueQueue* q = pc->getParameterData(i);
            std::int32_t offset = 0;
            double value = 0;
            for (std::int32_t k = 0; k < q->getPointCount(); ++k) {
                q->getPoint(k, &offset, &value);
                record("param id=%u offset=%d value=%g", q->getParameterId(), offset, value);
                // An unknown id has been recorded by now but changes nothing.
                std::int32_t index = 0;
                if (!table_.find(q->getParameterId(), &index))
                    continue;
                // Each point overwrites the one before, so only the last volume point of the call
                // survives.
                if (b_.synth && q->getParameterId() == 0) {
                    volume_at = offset;
                    volume = value;
                } else if (timed && offset > 0 && later_count < 256) {
                    later[later_count++] = {offset, index, value};
                } else {
                    table_.values[index] = value;
                }
            }
        }
    const bool is_gain = b_.params == kGainParams;
    if (is_gain) {
        // Mode's four steps give 0, 64, 128 or 192 samples: a value of 2 / 3 is step 2, so 128.
        // Points still waiting in later are not seen here, so a Mode change inside the block
        // alters the latency in the next call.
        const std::uint32_t latency = 64u * static_cast<std::uint32_t>(std::round(table_.values[2] * 3));
        if (latency != latency_) {
            // Stored before it is reported, so a host that reads the latency again during the
            // message gets the new value.
            latency_ = latency;
            report_latency();
        }
    }
    // Placed after the latency step, so a call without outputs can still change Mode with a point
    // at offset 0 and report it.
    if (d->numOutputs < 1)
        return kResultOk;
    const AudioBusBuffers& out = d->outputs[0];
    if (b_.synth) {
        // Carries on from sample to sample, so each event is handled once. Events are expected in
        // order of offset: the loop below stops at the first one that lies ahead.
        std::int32_t next = 0;
        const std::int32_t count = d->inputEvents ? d->inputEvents->getEventCount() : 0;
        for (std::int32_t i = 0; i < d->numSamples; ++i) {
            if (i == volume_at)
                table_.values[0] = volume;
            Event e{};
            while (next < count && d->inputEvents->getEvent(next, &e) == kResultOk && e.sampleOffset <= i) {
                // One voice without pitch: a new note replaces the level, and a note-off silences
                // it whichever note it names.
                if (e.type == kNoteOnEvent)
                    level_ = e.noteOn.velocity;
                else if (e.type == kNoteOffEvent)
                    level_ = 0;
                // Leaves out events that come out of order. After one at offset 10, an event at
                // offset 5 is taken at sample 10 and still acts, but is not recorded.
                if (i == 0 || e.sampleOffset == i)
                    record("event type=%d pitch=%d offset=%d", e.type,
                           e.type == kPolyPressureEvent ? e.polyPressure.pitch : e.noteOn.pitch, e.sampleOffset);
                ++next;
            }
            for (std::int32_t ch = 0; ch < out.numChannels; ++ch)
                out.channelBuffers32[ch][i] = level_ * static_cast<float>(table_.values[0]);
        }
        return kResultOk;
    }
    // In time order, equal times as they came (a sort that allocates nothing).
    for (std::size_t i = 1; i < later_count; ++i)
        for (std::size_t j = i; j > 0 && later[j - 1].offset > later[j].offset; --j)
            std::swap(later[j - 1], later[j]);
    // Shared by the calls of take_later below: it only moves forward, so each point is applied
    // once. With two points for one parameter at the same offset, the one that came last wins.
    std::size_t next = 0;
    const auto take_later = [&](std::int32_t i) {
        for (; next < later_count && later[next].offset <= i; ++next)
            table_.values[later[next].index] = later[next].value;
    };
    if (b_.smooth) {
        // A time constant of 10 ms.
        const double glide = 1.0 - std::exp(-1.0 / (0.01 * rate_));
        // Needs an input bus with at least one channel.
        const AudioBusBuffers& in = d->inputs[0];
        for (std::int32_t i = 0; i < d->numSamples; ++i) {
            take_later(i);
            // Worked out again for each sample, because take_later may just have moved the value.
            const double target = table_.to_plain(0, table_.values[0]);
            // Covers a fixed share of what is left, in dB. At 48 kHz glide is 1 - exp(-1 / 480),
            // about 0.0021, so on the way from 0 to -20 dB the first sample moves about 0.04 dB,
            // and after 480 samples the level is near -12.6 dB.
            smoothed_ += (target - smoothed_) * glide;
            // From dB to a factor: -20 dB gives 0.1.
            const auto g = static_cast<float>(std::pow(10.0, smoothed_ / 20.0));
            // Outputs beyond the last input channel repeat it, so a mono input feeds both sides of
            // a stereo output.
            for (std::int32_t ch = 0; ch < out.numChannels; ++ch)
                out.channelBuffers32[ch][i] = in.channelBuffers32[std::min(ch, in.numChannels - 1)][i] * g;
        }
        // A point at offset numSamples lies just past the last sample. Taking it here makes it the
        // value that the next call starts with.
        take_later(d->numSamples);
        return kResultOk;
    }
    const AudioBusBuffers& in = d->inputs[0];
    for (std::int32_t i = 0; i < d->numSamples; ++i) {
        take_later(i);
        // The factor 4 is the top of Gain's range, so this equals to_plain: 0.25 gives 1. The
        // level class uses its value directly, so its 100 % is a factor of 1.
        const double gain = is_gain ? table_.values[0] * 4.0 : table_.values[0];
        // The same threshold as rounding to one step, so the sound agrees with the displayed
        // value: 0.5 is already on.
        const bool bypass = is_gain && table_.values[3] >= 0.5;
        for (std::int32_t ch = 0; ch < out.numChannels; ++ch) {
            const float* src = in.channelBuffers32[std::min(ch, in.numChannels - 1)];
            out.channelBuffers32[ch][i] = bypass ? src[i] : static_cast<float>(src[i] * gain);
        }
    }
    take_later(d->numSamples);
    return kResultOk;
}

// ---- the class table ----

const Behaviour kGain{kGainParams, 6, true, false, kNoFlaw, &kGainControllerCid};
const Behaviour kLevel{kLevelParams, 1, false, false, kNoFlaw, nullptr};
const Behaviour kSynth{kSynthParams, 3, false, true, kNoFlaw, nullptr};
const Behaviour kSmooth{kSmoothParams, 1, false, false, kNoFlaw, nullptr, true};
// A valid component whose controller refuses to initialize. Component and controller share this
// entry, and the flaw acts only in Controller.
const Behaviour kBadController{kLevelParams, 1, true, false, kControllerInitFails, &kBadControllerCtrlCid};
// Row n must carry flaw n, because make_flawed picks its row by the enum's value. The first row
// only keeps the numbering.
const Behaviour kFlaws[] = {
    {kLevelParams, 1, false, false, kNoFlaw, nullptr},
    {kLevelParams, 1, false, false, kRefuseMono, nullptr},
    {kLevelParams, 1, false, false, kRefuseBoth, nullptr},
    {kLevelParams, 1, false, false, kBuses65, nullptr},
    {kLevelParams, 1, false, false, kNo32, nullptr},
    {kLevelParams, 1, false, false, kSetupFails, nullptr},
    {kLevelParams, 1, false, false, kActivateFails, nullptr},
    {kLevelParams, 1, false, false, kProcessFails, nullptr},
};

// The behaviour is a template argument, so each instance is a plain function without parameters,
// as ClassEntry::make requires.
template <const Behaviour& B>
FUnknown* make_component() {
    // The cast picks one of the bases. Component reaches FUnknown by several paths, so a direct
    // conversion would be ambiguous.
    return static_cast<IComponent*>(new Component(B));
}
template <const Behaviour& B>
FUnknown* make_controller() {
    return static_cast<IEditController*>(new Controller(B));
}
// F has to be a row of kFlaws, so kControllerInitFails, the value after its last row, cannot be
// used here.
template <int F>
FUnknown* make_flawed() {
    return static_cast<IComponent*>(new Component(kFlaws[F]));
}

// The order is the index a host sees. An empty sub-category string still gets an answer from
// getClassInfo2, whereas the null of the old-info class makes it refuse. Several classes share
// kLevel and differ only in how the factory describes them. Each controller id must equal the one
// its behaviour points to, or the host cannot create the controller.
std::vector<ClassEntry> classes() {
    return {
        {kGainCid, kVstAudioEffectClass, "Velmora Test Gain", "Fx|Dynamics", make_component<kGain>},
        {kGainControllerCid, kVstComponentControllerClass, "Velmora Test Gain Controller", "",
         make_controller<kGain>},
        {kLevelCid, kVstAudioEffectClass, "Velmora Test Level", "Fx", make_component<kLevel>},
        {kSynthCid, kVstAudioEffectClass, "Velmora Test Synth", "Instrument|Synth", make_component<kSynth>},
        {kSmoothCid, kVstAudioEffectClass, "Velmora Test Smooth Gain", "Fx", make_component<kSmooth>},
        {kNamelessCid, kVstAudioEffectClass, "", "Fx|EQ|Dynamics", make_component<kLevel>},
        {kOldInfoCid, kVstAudioEffectClass, "Velmora Test Old Info", nullptr, make_component<kLevel>},
        {kBadControllerCid, kVstAudioEffectClass, "Velmora Test Bad Controller", "Fx",
         make_component<kBadController>},
        {kBadControllerCtrlCid, kVstComponentControllerClass, "Velmora Test Bad Controller Controller", "",
         make_controller<kBadController>},
        {flaw_cid(kRefuseMono), kVstAudioEffectClass, "Velmora Flaw Refuse Mono", "Fx",
         make_flawed<kRefuseMono>},
        {flaw_cid(kRefuseBoth), kVstAudioEffectClass, "Velmora Flaw Refuse Both", "Fx",
         make_flawed<kRefuseBoth>},
        {flaw_cid(kBuses65), kVstAudioEffectClass, "Velmora Flaw Buses", "Fx", make_flawed<kBuses65>},
        {flaw_cid(kNo32), kVstAudioEffectClass, "Velmora Flaw No 32", "Fx", make_flawed<kNo32>},
        {flaw_cid(kSetupFails), kVstAudioEffectClass, "Velmora Flaw Setup", "Fx", make_flawed<kSetupFails>},
        {flaw_cid(kActivateFails), kVstAudioEffectClass, "Velmora Flaw Activate", "Fx",
         make_flawed<kActivateFails>},
        {flaw_cid(kProcessFails), kVstAudioEffectClass, "Velmora Flaw Process", "Fx",
         make_flawed<kProcessFails>},
    };
}

} // namespace
} // namespace vt

VT_EXPORT bool ModuleEntry(void*) {
    return true;
}

VT_EXPORT bool ModuleExit() {
    // Leaves a line in the exit log, from which a test can tell that the module was shut down and,
    // if asked for, on which thread.
    vt::mark_exit("velmora-test");
    return true;
}

VT_EXPORT velmora::vst3::abi::IPluginFactory* GetPluginFactory() {
    // Makes a new factory for each call. It starts with one reference, which belongs to the
    // caller.
    return new vt::Factory(vt::classes());
}
