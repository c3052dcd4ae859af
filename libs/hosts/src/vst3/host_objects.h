#pragma once

// The objects the host hands to a VST3 plug-in: the host context (host
// application and component handler on one object), memory streams,
// parameter-change lists, event lists, messages, attribute lists and the
// frame of an editor view. Each is reference counted through its own
// addRef/release, shared alike by the host (through Ref) and the plug-in.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vst3/abi.h"

namespace velmora::hosts::vst3 {

namespace abi = velmora::vst3::abi;

// An owned reference to an interface: addRef on copy, release on drop.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds.
    static Ref adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    static Ref share(T* p) {
        if (p)
            p->addRef();
        return adopt(p);
    }
    Ref(const Ref& o) : p_(o.p_) {
        if (p_)
            p_->addRef();
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr))
            p->release();
    }
    T* get() const { return p_; }
    // Gives the reference up without releasing it.
    T* leak() { return std::exchange(p_, nullptr); }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Asks `unknown` for the interface `iid`; empty when it is not offered.
template <class T, class U>
Ref<T> query(U* unknown, const abi::Iid& iid) {
    if (!unknown)
        return {};
    void* out = nullptr;
    if (unknown->queryInterface(reinterpret_cast<const char*>(iid.bytes), &out) != abi::kResultOk || !out)
        return {};
    return Ref<T>::adopt(static_cast<T*>(out));
}

// A shared count, destroying the object at zero.
class RefCount {
public:
    std::uint32_t add() { return count_.fetch_add(1) + 1; }
    std::uint32_t sub() { return count_.fetch_sub(1) - 1; }

private:
    std::atomic<std::uint32_t> count_{1};
};

#define VELMORA_VST3_REFCOUNT                                                                                 \
    std::uint32_t addRef() noexcept override { return refs_.add(); }                                        \
    std::uint32_t release() noexcept override {                                                             \
        const std::uint32_t n = refs_.sub();                                                                 \
        if (n == 0)                                                                                          \
            delete this;                                                                                     \
        return n;                                                                                            \
    }                                                                                                        \
    RefCount refs_

inline constexpr std::size_t kEditRoom = 256;
inline constexpr std::size_t kQueueRoom = 1024;
// Points shared by the queues of the input parameter-change list in one
// process call: the host's values (one per parameter, at most 1024), timed
// values and mapped controllers (1024 each). A queue whose points outgrow
// their place moves to the end of the pool, so at least half of it holds
// points in use. The output list, which the host does not read, has fewer.
inline constexpr std::size_t kPointRoom = 8192;
inline constexpr std::size_t kOutputPointRoom = 1024;
inline constexpr std::size_t kEventRoom = 1024;
inline constexpr std::int64_t kMaxStream = 64ll * 1024 * 1024;

class HostContext final : public abi::IHostApplication, public abi::IComponentHandler {
public:
    static Ref<HostContext> make() { return Ref<HostContext>::adopt(new HostContext); }

    abi::tresult queryInterface(const char* iid, void** obj) noexcept override;
    VELMORA_VST3_REFCOUNT;

    abi::tresult getName(abi::char16* name) noexcept override;
    abi::tresult createInstance(char* cid, char* iid, void** obj) noexcept override;
    abi::tresult beginEdit(abi::ParamID) noexcept override { return abi::kResultOk; }
    abi::tresult performEdit(abi::ParamID id, abi::ParamValue value) noexcept override;
    abi::tresult endEdit(abi::ParamID) noexcept override { return abi::kResultOk; }
    abi::tresult restartComponent(std::int32_t flags) noexcept override;

    abi::IHostApplication* as_host() { return this; }
    abi::IComponentHandler* as_handler() { return this; }

    // The edits recorded since the last take, emptying the list.
    std::vector<std::pair<abi::ParamID, double>> take_edits();
    void clear_edits();
    std::atomic<std::uint8_t> latency_changed{0};
    std::atomic<std::uint8_t> restart_requested{0};

private:
    HostContext() { edits_.reserve(kEditRoom); }
    std::mutex lock_;
    std::vector<std::pair<abi::ParamID, double>> edits_;
};

class MemoryStream final : public abi::IBStream {
public:
    static Ref<MemoryStream> make(std::span<const std::uint8_t> bytes = {});

    abi::tresult queryInterface(const char* iid, void** obj) noexcept override;
    VELMORA_VST3_REFCOUNT;

    abi::tresult read(void* buffer, std::int32_t count, std::int32_t* done) noexcept override;
    abi::tresult write(void* buffer, std::int32_t count, std::int32_t* done) noexcept override;
    abi::tresult seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) noexcept override;
    abi::tresult tell(std::int64_t* pos) noexcept override;

    void rewind();
    std::vector<std::uint8_t> take();

private:
    MemoryStream() = default;
    std::mutex lock_;
    std::vector<std::uint8_t> bytes_;
    std::int64_t position_ = 0;
};

class ParameterChanges;

struct ParamPoint {
    std::int32_t offset = 0;
    double value = 0;
};

// A parameter's points in one process call, in order of their offsets; a
// point at an offset already held replaces its value.
class ParamValueQueue final : public abi::IParamValueQueue {
public:
    abi::tresult queryInterface(const char* iid, void** obj) noexcept override;
    std::uint32_t addRef() noexcept override;
    std::uint32_t release() noexcept override;
    abi::ParamID getParameterId() noexcept override { return id; }
    std::int32_t getPointCount() noexcept override { return static_cast<std::int32_t>(count); }
    abi::tresult getPoint(std::int32_t index, std::int32_t* offset, abi::ParamValue* value) noexcept override;
    // kResultFalse when the list's pool of points is full.
    abi::tresult addPoint(std::int32_t offset, abi::ParamValue value, std::int32_t* index) noexcept override;
    // Leaves the one point given in place of all the queue holds.
    void replace_points(std::int32_t offset, double value);

    ParameterChanges* owner = nullptr;
    abi::ParamID id = 0;
    std::size_t first = 0; // where its points start in the owner's pool
    std::size_t count = 0;
    std::size_t room = 0; // points the queue may hold from `first` on
};

class ParameterChanges final : public abi::IParameterChanges {
public:
    // `points`: the room of the pool its queues share.
    static Ref<ParameterChanges> make(std::size_t points = kPointRoom) {
        return Ref<ParameterChanges>::adopt(new ParameterChanges(points));
    }

    abi::tresult queryInterface(const char* iid, void** obj) noexcept override;
    VELMORA_VST3_REFCOUNT;

    std::int32_t getParameterCount() noexcept override { return static_cast<std::int32_t>(used_); }
    abi::IParamValueQueue* getParameterData(std::int32_t index) noexcept override;
    abi::IParamValueQueue* addParameterData(const abi::ParamID* id, std::int32_t* index) noexcept override;

    void clear() {
        used_ = 0;
        pool_used_ = 0;
    }
    // The queue in use for `id`, or the next free one; null when all are in use.
    ParamValueQueue* find_or_take(abi::ParamID id);

private:
    friend class ParamValueQueue;
    explicit ParameterChanges(std::size_t points);
    // Gives the queue room for at least `wanted` points, its points kept;
    // false when the pool cannot.
    bool make_room(ParamValueQueue& q, std::size_t wanted);

    std::vector<ParamValueQueue> queues_;
    std::size_t used_ = 0;
    std::vector<ParamPoint> pool_;
    std::size_t pool_used_ = 0;
};

class EventList final : public abi::IEventList {
public:
    static Ref<EventList> make() { return Ref<EventList>::adopt(new EventList); }

    abi::tresult queryInterface(const char* iid, void** obj) noexcept override;
    VELMORA_VST3_REFCOUNT;

    std::int32_t getEventCount() noexcept override;
    abi::tresult getEvent(std::int32_t index, abi::Event* e) noexcept override;
    abi::tresult addEvent(abi::Event* e) noexcept override;

    std::mutex lock;
    std::vector<abi::Event> events; // room for 1024, never grown

private:
    EventList() { events.reserve(kEventRoom); }
};

class AttributeList final : public abi::IAttributeList {
public:
    static Ref<AttributeList> make() { return Ref<AttributeList>::adopt(new AttributeList); }

    abi::tresult queryInterface(const char* iid, void** obj) noexcept override;
    VELMORA_VST3_REFCOUNT;

    abi::tresult setInt(const char* id, std::int64_t value) noexcept override;
    abi::tresult getInt(const char* id, std::int64_t* value) noexcept override;
    abi::tresult setFloat(const char* id, double value) noexcept override;
    abi::tresult getFloat(const char* id, double* value) noexcept override;
    abi::tresult setString(const char* id, const abi::char16* text) noexcept override;
    abi::tresult getString(const char* id, abi::char16* text, std::uint32_t size) noexcept override;
    abi::tresult setBinary(const char* id, const void* data, std::uint32_t size) noexcept override;
    abi::tresult getBinary(const char* id, const void** data, std::uint32_t* size) noexcept override;

private:
    AttributeList() = default;
    using Value = std::variant<std::int64_t, double, std::u16string, std::vector<std::uint8_t>>;
    std::mutex lock_;
    std::unordered_map<std::string, Value> values_;
};

class Message final : public abi::IMessage {
public:
    static Ref<Message> make() { return Ref<Message>::adopt(new Message); }

    abi::tresult queryInterface(const char* iid, void** obj) noexcept override;
    VELMORA_VST3_REFCOUNT;

    const char* getMessageID() noexcept override;
    void setMessageID(const char* id) noexcept override;
    abi::IAttributeList* getAttributes() noexcept override { return attributes_.get(); }

private:
    Message() : attributes_(AttributeList::make()) {}
    std::mutex lock_;
    std::string id_;
    Ref<AttributeList> attributes_;
};

// The frame of an editor view. No host window exists on this platform, so a
// resize only reaches the view.
class PlugFrame final : public abi::IPlugFrame {
public:
    static Ref<PlugFrame> make() { return Ref<PlugFrame>::adopt(new PlugFrame); }

    abi::tresult queryInterface(const char* iid, void** obj) noexcept override;
    VELMORA_VST3_REFCOUNT;

    abi::tresult resizeView(abi::IPlugView* view, abi::ViewRect* size) noexcept override;

    // The client size last asked for, clamped to 1..16384 each.
    std::int32_t width = 0, height = 0;

private:
    PlugFrame() = default;
};

// Width or height of a rectangle side pair, saturating, clamped to 1..16384.
std::int32_t clamp_extent(std::int32_t from, std::int32_t to);

} // namespace velmora::hosts::vst3
