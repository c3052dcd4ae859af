/*
 * Binds FFmpeg at run time through dlopen and dlsym, filling a table of function pointers. load()
 * does the work and caches nothing; api() runs it under a once flag and keeps either the table or
 * the failure text. Errors come back as text, and a partly filled table is never returned.
 */
#include "ffmpeg_api.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace velmora::audio_io::ffmpeg {

namespace {

// dlerror() clears the message it returns, so this must directly follow the failed call and be
// asked only once.
std::string dl_reason() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown reason";
}

// What a failure to load means to someone who only asked for a file to be read.
std::string cannot_load(std::string_view library, std::string_view reason) {
    std::string text = "reading this format needs FFmpeg's ";
    text += library;
    text += ", which could not be loaded: ";
    text += reason;
    return text;
}

} // namespace

Sonames default_sonames() {
    return {"libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
            "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
            "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)};
}

Result<Api, std::string> load(const Sonames& names) {
    // The handles are kept for the life of the process: FFmpeg's callbacks
    // (our log sink among them) must never outlive the code they point into.
    struct Library {
        std::string_view label;
        const std::string& soname;
        void* handle = nullptr;
    };
    Library libs[] = {{"libavutil", names.avutil}, {"libavcodec", names.avcodec}, {"libavformat", names.avformat}};
    for (auto& lib : libs) {
        ::dlerror();
        // RTLD_NOW makes unresolved symbols fail here, not at a later call; RTLD_LOCAL keeps
        // FFmpeg's symbols out of global lookup, so they are reached through the handles.
        lib.handle = ::dlopen(lib.soname.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib.handle == nullptr)
            return err(cannot_load(lib.label, dl_reason()));
    }
    Api api;
    std::optional<std::string> missing;
    auto resolve = [&](auto& slot, const char* name) {
        // The first missing name sticks and later entries are skipped, so the error names that
        // one.
        if (missing)
            return;
        // The function list does not say which library owns a name, so each handle is tried in
        // turn.
        for (const auto& lib : libs) {
            ::dlerror();
            if (void* p = ::dlsym(lib.handle, name)) {
                slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
                return;
            }
        }
        missing = name;
    };
// For av_free this expands to resolve(api.av_free, "av_free");
#define VELMORA_FFMPEG_RESOLVE(name) resolve(api.name, #name);
    VELMORA_FFMPEG_FUNCTIONS(VELMORA_FFMPEG_RESOLVE)
#undef VELMORA_FFMPEG_RESOLVE
    if (missing)
        return err(cannot_load("libraries", "they lack " + *missing));
    return api;
}

Result<const Api*, std::string> api() {
    static std::once_flag once;
    static std::optional<Api> table;
    static std::string reason;
    std::call_once(once, [] {
        Sonames names = default_sonames();
        // An empty value counts as unset.
        if (const char* over = std::getenv("VELMORA_TEST_LIBAVFORMAT"); over != nullptr && *over != '\0')
            names.avformat = over;
        auto loaded = load(names);
        if (loaded)
            table = *loaded;
        else
            reason = std::move(loaded).error();
    });
    if (!table)
        return err(reason);
    return &*table;
}

} // namespace velmora::audio_io::ffmpeg
