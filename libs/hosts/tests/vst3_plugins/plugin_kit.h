// Shared pieces of the test VST3 modules: reference counting, the factory
// with its class table, the call recorder and the module entry points.
// Test-only code of our own, built on the host's interface declarations.

#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vst3/abi.h"

namespace vt {

using namespace velmora::vst3::abi;

inline bool is(const char* iid, const Iid& id) {
    return same_id(iid, id);
}

// Appends one line to the file named by VELMORA_VST3_RECORD, when set.
inline void record(const char* format, ...) {
    // The environment is read and the file opened and closed again for each line, so a finished
    // line has left this process's buffers when the call returns. Lines from several modules or
    // processes can gather in one file.
    const char* path = std::getenv("VELMORA_VST3_RECORD");
    if (!path || !*path)
        return;
    FILE* f = std::fopen(path, "a");
    if (!f)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    std::fclose(f);
}

// Appends the module's name to the file named by VELMORA_VST3_EXIT_LOG, and
// the calling thread's name when VELMORA_VST3_EXIT_THREADS is set.
inline void mark_exit(const char* name) {
    const char* path = std::getenv("VELMORA_VST3_EXIT_LOG");
    if (!path || !*path)
        return;
    // Stays empty unless thread names are asked for, and the first character then picks the format
    // below. With the shorter format the extra argument is simply ignored, as C allows.
    char thread[32] = {};
    if (std::getenv("VELMORA_VST3_EXIT_THREADS"))
        pthread_getname_np(pthread_self(), thread, sizeof thread);
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, thread[0] ? "%s @%s\n" : "%s\n", name, thread);
        std::fclose(f);
    }
}

// The body of addRef and release for a class that is reached through several interfaces: one pair
// overrides them all and shares one count. The count starts at 1, so whoever calls new already
// owns a reference. The release that reaches 0 deletes the object, which is why the result is kept
// in a local. The last line has no semicolon; write VT_REFCOUNT; in the class.
#define VT_REFCOUNT                                                                                           \
    std::uint32_t addRef() override { return ++refs_; }                                                     \
    std::uint32_t release() override {                                                                      \
        const std::uint32_t n = --refs_;                                                                     \
        if (n == 0)                                                                                          \
            delete this;                                                                                     \
        return n;                                                                                            \
    }                                                                                                        \
    std::atomic<std::uint32_t> refs_ { 1 }

// One row of the factory's table. The text pointers are borrowed, so they must outlive the
// factory; string literals do.
struct ClassEntry {
    Iid cid;
    const char* category;
    const char* name;
    const char* sub_categories;
    FUnknown* (*make)(); // null: cannot be created
};

// Cuts text that is too long and ends it with a zero in either case, since strncpy alone leaves a
// full buffer unterminated. Needs room of at least 1.
inline void copy_text(char* out, std::size_t room, const char* text) {
    std::strncpy(out, text, room - 1);
    out[room - 1] = 0;
}

class Factory : public IPluginFactory2 {
public:
    // A reported count of 0 or more replaces the table's size in countClasses, so a factory can
    // claim more classes than it holds. The default of -1 means the real size.
    Factory(std::vector<ClassEntry> classes, std::int32_t reported = -1)
        : classes_(std::move(classes)), reported_(reported) {}
    // Declared after the interface's own methods, so their slots stay put.
    virtual ~Factory() = default;

    tresult queryInterface(const char* iid, void** obj) override {
        if (is(iid, kFUnknownIid) || is(iid, kIPluginFactoryIid) || is(iid, kIPluginFactory2Iid)) {
            addRef();
            *obj = static_cast<IPluginFactory2*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    VT_REFCOUNT;

    tresult getFactoryInfo(PFactoryInfo* info) override {
        *info = {};
        copy_text(info->vendor, sizeof info->vendor, "Velmora Tests");
        return kResultOk;
    }
    std::int32_t countClasses() override {
        return reported_ >= 0 ? reported_ : static_cast<std::int32_t>(classes_.size());
    }
    tresult getClassInfo(std::int32_t index, PClassInfo* info) override {
        // Goes through the virtual at(), so a derived factory can make entries up on the fly. It
        // may reuse one entry for all of them, so the pointer is read here and not kept.
        const ClassEntry* c = at(index);
        if (!c)
            return kInvalidArgument;
        *info = {};
        std::memcpy(info->cid, c->cid.bytes, 16);
        info->cardinality = kManyInstances;
        copy_text(info->category, sizeof info->category, c->category);
        copy_text(info->name, sizeof info->name, c->name);
        return kResultOk;
    }
    tresult getClassInfo2(std::int32_t index, PClassInfo2* info) override {
        const ClassEntry* c = at(index);
        if (!c)
            return kInvalidArgument;
        // Checked before info is touched. A host that gets this answer has to fall back to
        // getClassInfo.
        if (!c->sub_categories) // answers only the older form
            return kNotImplemented;
        *info = {};
        std::memcpy(info->cid, c->cid.bytes, 16);
        info->cardinality = kManyInstances;
        copy_text(info->category, sizeof info->category, c->category);
        copy_text(info->name, sizeof info->name, c->name);
        copy_text(info->subCategories, sizeof info->subCategories, c->sub_categories);
        copy_text(info->version, sizeof info->version, "1.0.0");
        copy_text(info->sdkVersion, sizeof info->sdkVersion, "VST 3.7.14");
        return kResultOk;
    }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override {
        *obj = nullptr;
        // Searches the stored table and not at(), so a class that only an override of at()
        // describes ends in kInvalidArgument.
        for (const ClassEntry& c : classes_)
            if (is(cid, c.cid) && c.make) {
                // The new object arrives with one reference and a successful queryInterface adds a
                // second. Releasing the first leaves the caller as sole owner; if the interface is
                // refused, the same release deletes the object.
                FUnknown* made = c.make();
                const tresult r = made->queryInterface(iid, obj);
                made->release();
                return r == kResultOk ? kResultOk : kNoInterface;
            }
        return kInvalidArgument;
    }

    virtual const ClassEntry* at(std::int32_t index) {
        if (index < 0 || static_cast<std::size_t>(index) >= classes_.size())
            return nullptr;
        return &classes_[static_cast<std::size_t>(index)];
    }

protected:
    std::vector<ClassEntry> classes_;
    std::int32_t reported_;
};

} // namespace vt

// C linkage keeps the plain name that a host looks up, and default visibility exports it even when
// the module is built with hidden symbols.
#define VT_EXPORT extern "C" __attribute__((visibility("default")))
