// Small test VST3 modules that exercise module loading: built several times
// with different definitions (see the hosts library's CMakeLists.txt).
//   VT_NAME          the module's name, written to the exit log
//   VT_CLASS_NAME    the name of its one audio class
//   VT_CLASS_BYTE    the last byte of that class's id
//   VT_NO_ENTRY      exports no ModuleEntry
//   VT_ENTRY_FALSE   ModuleEntry answers false
//   VT_NULL_FACTORY  GetPluginFactory answers null
//   VT_MANY          the factory reports 5000 classes

#include "plugin_kit.h"

namespace vt {
namespace {

class Silent final : public IComponent, public IAudioProcessor {
public:
    tresult queryInterface(const char* iid, void** obj) override {
        void* out = nullptr;
        if (is(iid, kFUnknownIid) || is(iid, kIPluginBaseIid) || is(iid, kIComponentIid))
            out = static_cast<IComponent*>(this);
        else if (is(iid, kIAudioProcessorIid))
            out = static_cast<IAudioProcessor*>(this);
        *obj = out;
        if (!out)
            return kNoInterface;
        addRef();
        return kResultOk;
    }
    VT_REFCOUNT;
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
    tresult getControllerClassId(char*) override { return kNotImplemented; }
    tresult setIoMode(IoMode) override { return kResultOk; }
    std::int32_t getBusCount(MediaType type, BusDirection) override { return type == kAudio ? 1 : 0; }
    tresult getBusInfo(MediaType, BusDirection, std::int32_t, BusInfo*) override { return kNotImplemented; }
    tresult getRoutingInfo(RoutingInfo*, RoutingInfo*) override { return kNotImplemented; }
    tresult activateBus(MediaType, BusDirection, std::int32_t, TBool) override { return kResultOk; }
    tresult setActive(TBool) override { return kResultOk; }
    tresult setState(IBStream*) override { return kResultOk; }
    tresult getState(IBStream*) override { return kResultOk; }
    tresult setBusArrangements(SpeakerArrangement*, std::int32_t, SpeakerArrangement*, std::int32_t) override {
        return kResultOk;
    }
    tresult getBusArrangement(BusDirection, std::int32_t, SpeakerArrangement* arr) override {
        *arr = kStereo;
        return kResultOk;
    }
    tresult canProcessSampleSize(std::int32_t size) override { return size == kSample32 ? kResultOk : kResultFalse; }
    std::uint32_t getLatencySamples() override { return 0; }
    tresult setupProcessing(ProcessSetup*) override { return kResultOk; }
    tresult setProcessing(TBool) override { return kResultOk; }
    tresult process(ProcessData*) override { return kResultOk; }
    std::uint32_t getTailSamples() override { return 0; }
};

[[maybe_unused]] FUnknown* make_silent() {
    return static_cast<IComponent*>(new Silent);
}

[[maybe_unused]] const Iid kClass{{'V', 'M', 'T', 'M', 'o', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0, VT_CLASS_BYTE}};

#ifdef VT_MANY
// Reports 5000 classes: index 1023 is the last one a host reads, 1024 the
// first one it must not.
class ManyFactory final : public Factory {
public:
    ManyFactory() : Factory({}, 5000) {}
    const ClassEntry* at(std::int32_t index) override {
        if (index < 0 || index >= 5000)
            return nullptr;
        ClassEntry& entry = entry_; // read by one caller at a time
        entry = {kClass, "Test Class", "Many", "Fx", make_silent};
        entry.cid.bytes[14] = static_cast<unsigned char>(index >> 8);
        entry.cid.bytes[15] = static_cast<unsigned char>(index);
        if (index == 1023)
            entry = {entry.cid, kVstAudioEffectClass, "Many Last Read", "Fx", make_silent};
        if (index == 1024)
            entry = {entry.cid, kVstAudioEffectClass, "Many Beyond", "Fx", make_silent};
        return &entry;
    }

private:
    ClassEntry entry_{};
};
#endif

} // namespace
} // namespace vt

#ifndef VT_NO_ENTRY
VT_EXPORT bool ModuleEntry(void*) {
#ifdef VT_ENTRY_FALSE
    return false;
#else
    return true;
#endif
}
#endif

VT_EXPORT bool ModuleExit() {
    vt::mark_exit(VT_NAME);
    return true;
}

VT_EXPORT velmora::vst3::abi::IPluginFactory* GetPluginFactory() {
#if defined(VT_NULL_FACTORY)
    return nullptr;
#elif defined(VT_MANY)
    return new vt::ManyFactory;
#else
    return new vt::Factory({{vt::kClass, velmora::vst3::abi::kVstAudioEffectClass, VT_CLASS_NAME, "Fx",
                             vt::make_silent}});
#endif
}
