/*
 * Loads plug-in bundles, lists the classes in their factories and keeps each loaded module cached
 * until the process ends. A request on the main thread loads directly; requests from elsewhere go
 * as jobs to one long-lived module thread and wait for its answer. The cache lock is held across
 * lookup and load, so concurrent requests for one bundle load it once. At exit, modules that only
 * the cache still holds are released on the thread that loaded them, newest first, and the rest
 * are left alone.
 */
#include "vst3/module.h"

#include <pthread.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "module_scan.h"
#include "modules/bundles.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/model/text.h"
#include "vst3/host_objects.h"
#include "vst3/params.h"

namespace velmora::hosts::vst3 {

namespace fs = std::filesystem;
using audio_io::log_record;
using audio_io::LogLevel;

// Only gives up the factory reference. The module's exit function runs through release_and_exit()
// alone, so dropping the last pointer does not call it.
Vst3Module::~Vst3Module() {
    if (factory)
        factory->release();
}

void Vst3Module::release_and_exit() {
    // Each pointer is cleared before its call, so a second call does nothing and the destructor
    // will not release the factory again. The factory goes first, as it must not be used once the
    // exit function has run.
    if (factory)
        std::exchange(factory, nullptr)->release();
    if (auto exit = std::exchange(exit_dll, nullptr))
        exit();
}

namespace {

// The extension of a file name without its dot; none for a name whose only
// dot is its first character.
std::string_view extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    // "Plug.tar.so" gives "so", while ".so" and a name without a dot give nothing.
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return {};
    return name.substr(dot + 1);
}

std::string machine_folder() {
    struct utsname u {};
    // Bundles keep their binary in a folder named after the machine, so "aarch64" gives
    // "aarch64-linux". If uname fails the x86-64 folder is assumed.
    if (::uname(&u) == 0 && u.machine[0])
        return std::string(u.machine) + "-linux";
    return "x86_64-linux";
}

std::string lossy_path(const fs::path& p) {
    // Path bytes need not be valid UTF-8, so this text is meant for messages and not for opening
    // files.
    return lossy_utf8(p.native());
}

} // namespace

std::optional<fs::path> find_binary(const fs::path& bundle) {
    return modules::find_library(
        bundle, fs::path("Contents") / machine_folder(), ".so", [](const fs::path& file) {
            return model::text::ascii_iequal(extension_of(file.filename().string()), "so");
        });
}

// Opens the library, runs its entry function, then fetches the factory. Each failure undoes the
// steps before it: the exit function, if there is one, runs before the library is closed. Must be
// called on the thread that is later to release the module.
Result<std::shared_ptr<Vst3Module>, Vst3HostError> load_module(const fs::path& bundle,
                                                               bool on_module_thread) {
    const std::string shown = lossy_path(bundle);
    auto fail = [&](std::string message) { return err(Vst3HostError::load(shown, std::move(message))); };
    auto library = modules::open_bundle_library(bundle, find_binary(bundle));
    if (!library)
        return fail(library.error());
    abi::ModuleExitProc exit = nullptr;
    // The entry function is optional. The lookup can succeed and still yield a null address, so
    // both are tested.
    if (auto entry = modules::find_symbol(*library, "ModuleEntry"); entry && *entry) {
        auto run = reinterpret_cast<abi::ModuleEntryProc>(*entry);
        if (!run(*library)) {
            modules::close_library(*library);
            return fail("ModuleEntry failed");
        }
        // Looked up only after a successful entry call, so an exit function is never run without
        // its matching entry.
        if (auto found = modules::find_symbol(*library, "ModuleExit"); found && *found)
            exit = reinterpret_cast<abi::ModuleExitProc>(*found);
    }
    auto get_factory = modules::find_symbol(*library, "GetPluginFactory");
    if (!get_factory || !*get_factory) {
        const std::string why = get_factory ? std::string("dlsym failed: null address") : get_factory.error();
        if (exit)
            exit();
        modules::close_library(*library);
        return fail("not a VST3 plugin (no GetPluginFactory): " + why);
    }
    abi::IPluginFactory* factory = reinterpret_cast<abi::GetFactoryProc>(*get_factory)();
    if (!factory) {
        if (exit)
            exit();
        modules::close_library(*library);
        return fail("GetPluginFactory returned null");
    }
    auto module = std::make_shared<Vst3Module>();
    module->exit_dll = exit;
    module->library = *library;
    module->factory = factory;
    // shutdown() reads this to send the release back to the right thread.
    module->on_module_thread = on_module_thread;
    return module;
}

// Classes whose info cannot be read are left out, so a position in the result may differ from the
// factory's own index.
std::vector<Vst3ClassInfo> factory_classes(const Vst3Module& module) {
    std::vector<Vst3ClassInfo> out;
    abi::IPluginFactory* f = module.factory;
    if (!f)
        return out;
    // The count comes from the plug-in; the clamp turns a negative one into an empty list and
    // bounds an absurdly large one.
    const std::int32_t count = std::clamp(f->countClasses(), 0, 1024);
    Ref<abi::IPluginFactory2> f2 = query<abi::IPluginFactory2>(f, abi::kIPluginFactory2Iid);
    std::string factory_vendor;
    abi::PFactoryInfo finfo{};
    if (f->getFactoryInfo(&finfo) == abi::kResultOk)
        factory_vendor = char8_text(finfo.vendor, sizeof finfo.vendor);
    for (std::int32_t i = 0; i < count; ++i) {
        Vst3ClassInfo c;
        abi::PClassInfo2 info2{};
        // The newer factory interface also gives version and subcategories. If it is missing or
        // fails for this class, the basic info below is used and those fields stay empty.
        if (f2 && f2->getClassInfo2(i, &info2) == abi::kResultOk) {
            c.category = char8_text(info2.category, sizeof info2.category);
            c.name = char8_text(info2.name, sizeof info2.name);
            c.vendor = char8_text(info2.vendor, sizeof info2.vendor);
            // A class without a vendor of its own takes the factory's.
            if (c.vendor.empty())
                c.vendor = factory_vendor;
            c.version = char8_text(info2.version, sizeof info2.version);
            c.sdk_version = char8_text(info2.sdkVersion, sizeof info2.sdkVersion);
            c.sub_categories = char8_text(info2.subCategories, sizeof info2.subCategories);
            std::copy_n(reinterpret_cast<const std::uint8_t*>(info2.cid), 16, c.cid.begin());
            out.push_back(std::move(c));
            continue;
        }
        abi::PClassInfo info{};
        if (f->getClassInfo(i, &info) != abi::kResultOk)
            continue;
        c.category = char8_text(info.category, sizeof info.category);
        c.name = char8_text(info.name, sizeof info.name);
        c.vendor = factory_vendor;
        std::copy_n(reinterpret_cast<const std::uint8_t*>(info.cid), 16, c.cid.begin());
        out.push_back(std::move(c));
    }
    return out;
}

// ---- the cache, the module thread and shutdown ----

namespace {

// Jobs run one after another on the module thread.
struct JobQueue {
    // Guards `jobs`; `ready` is signalled after each push.
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
};

struct ModuleThread {
    std::once_flag started;
    JobQueue* queue = nullptr; // null: the thread did not start
};

ModuleThread& module_thread() {
    static ModuleThread* t = new ModuleThread; // never destroyed: the thread outlives static destruction
    return *t;
}

// Body of the detached module thread. It never returns, so the queue it uses must never be freed.
void run_jobs(JobQueue* q) {
    ::pthread_setname_np(::pthread_self(), "vst3-modules");
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock hold(q->lock);
            // The condition is tested before sleeping and after every wake-up, so a job queued
            // early is not missed and a spurious wake-up does no harm.
            q->ready.wait(hold, [&] { return !q->jobs.empty(); });
            job = std::move(q->jobs.front());
            q->jobs.pop_front();
        }
        // Runs without the lock, so other threads can queue jobs while a slow plug-in loads.
        job();
    }
}

JobQueue* start_module_thread() {
    ModuleThread& t = module_thread();
    // The thread is tried once per process. A failed start is caught inside the call, so the flag
    // counts as done and later callers get null without a new attempt.
    std::call_once(t.started, [&] {
        auto* q = new JobQueue;
        try {
            std::thread(run_jobs, q).detach();
            t.queue = q;
        } catch (const std::system_error&) {
            delete q;
        }
    });
    return t.queue;
}

// True means the job was queued, not that it has run; false means there is no module thread and
// the job is discarded.
bool send(JobQueue* q, std::function<void()> job) {
    if (!q)
        return false;
    {
        std::lock_guard hold(q->lock);
        q->jobs.push_back(std::move(job));
    }
    q->ready.notify_one();
    return true;
}

struct Entry {
    fs::path path;
    std::shared_ptr<Vst3Module> module;
};

struct Cache {
    std::mutex lock;
    std::vector<Entry> entries;
    // Atomic because shutdown() sets it before it tries for the lock that guards `entries` and
    // `direct_loader`.
    std::atomic<bool> shut_down{false};
    std::thread::id direct_loader{};
    std::once_flag exit_handler;
};

Cache& cache() {
    static Cache* c = new Cache; // modules stay cached until the process ends
    return *c;
}

void exit_handler() {
    shutdown();
}

// Path components, "/" separating, empty and "." components dropped.
std::vector<std::string_view> components(const std::string& text) {
    std::vector<std::string_view> out;
    std::string_view rest(text);
    while (!rest.empty()) {
        // A backslash separates as well. "/a//./b/" gives "a" and "b", while ".." stays as a
        // component. The views point into `text`, which must outlive them.
        const auto slash = rest.find_first_of("/\\");
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty() && part != ".")
            out.push_back(part);
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

} // namespace

// Compares the text only, without touching the disk, so links are not resolved and case matters.
// The leading separator is compared on its own because splitting drops it: "/a/b" and "a/b"
// differ.
bool same_bundle_path(const fs::path& a, const fs::path& b) {
    const bool ra = !a.native().empty() && (a.native()[0] == '/' || a.native()[0] == '\\');
    const bool rb = !b.native().empty() && (b.native()[0] == '/' || b.native()[0] == '\\');
    return ra == rb && components(a.native()) == components(b.native());
}

Result<std::shared_ptr<Vst3Module>, Vst3HostError> cached_module(const fs::path& bundle) {
    Cache& c = cache();
    std::lock_guard hold(c.lock);
    // Looked up before the shutdown test, so a module still cached can be had even after shutdown.
    for (const Entry& e : c.entries)
        if (same_bundle_path(e.path, bundle))
            return e.module;
    const std::string shown = lossy_path(bundle);
    if (c.shut_down.load())
        return err(Vst3HostError::load(shown, "plugin hosting has shut down"));
    // Asked before loading, since opening the library already runs the plug-in's code.
    if (auto refused = vet_module(ModuleFormat::Vst3, bundle, find_binary(bundle)))
        return err(Vst3HostError::load(shown, std::move(*refused)));
    Result<std::shared_ptr<Vst3Module>, Vst3HostError> loaded = err(Vst3HostError::load(shown, ""));
    // The thread is noted for direct loads because shutdown() may release those modules only from
    // the same one.
    if (modules::on_main_thread()) {
        c.direct_loader = std::this_thread::get_id();
        loaded = load_module(bundle, false);
    } else {
        const auto not_running = [&] {
            return err(Vst3HostError::load(shown, "the module thread is not running"));
        };
        // Shared because std::function needs a copyable callable and a promise can only be moved.
        auto reply = std::make_shared<std::promise<Result<std::shared_ptr<Vst3Module>, Vst3HostError>>>();
        auto answer = reply->get_future();
        if (!send(start_module_thread(),
                  [reply, path = bundle] { reply->set_value(load_module(path, true)); }))
            return not_running();
        // Blocks until the module thread has loaded the bundle, with the cache lock still held.
        loaded = answer.get();
    }
    // Failures are not cached, so the next request tries the bundle again.
    if (!loaded)
        return loaded;
    c.entries.push_back({bundle, *loaded});
    // Registered after the first successful load. Exit handlers run in reverse order, so this one
    // comes before those that first library registered while loading.
    std::call_once(c.exit_handler, [] {
        if (std::atexit(exit_handler) != 0)
            log_record(LogLevel::Warn, kModuleTarget, "vst3: cannot register the module exit handler");
    });
    return loaded;
}

void shutdown() {
    Cache& c = cache();
    // Only the first call does any work, so an explicit shutdown followed by the exit handler is
    // harmless.
    if (c.shut_down.exchange(true))
        return;
    // At exit another thread may be stuck in a load with the lock held. Waiting could hang the
    // process, so everything is then left as it is.
    std::unique_lock hold(c.lock, std::try_to_lock);
    if (!hold.owns_lock())
        return;
    const auto me = std::this_thread::get_id();
    std::vector<std::shared_ptr<Vst3Module>> direct, threaded;
    std::vector<Entry> kept;
    for (auto it = c.entries.rbegin(); it != c.entries.rend(); ++it) {
        const std::shared_ptr<Vst3Module>& m = it->module;
        const bool ours = m->on_module_thread || me == c.direct_loader;
        // A count of 1 means the cache is the sole owner. A pinned module, one still in use, or
        // one loaded directly on another thread is kept.
        if (!m->pinned.load() && ours && m.use_count() == 1)
            (m->on_module_thread ? threaded : direct).push_back(m);
        else
            kept.push_back(*it);
    }
    // Collected newest first, so turned round to restore load order.
    std::reverse(kept.begin(), kept.end());
    c.entries = std::move(kept);
    // Released first, so the plug-ins' exit code does not run under the cache lock.
    hold.unlock();
    for (auto& m : direct)
        m->release_and_exit();
    direct.clear();
    if (threaded.empty())
        return;
    auto done = std::make_shared<std::promise<void>>();
    auto answer = done->get_future();
    JobQueue* q = start_module_thread();
    if (!q) {
        // Without the module thread only the factories are released; the exit functions are not
        // called from this foreign thread.
        for (auto& m : threaded)
            if (m->factory)
                std::exchange(m->factory, nullptr)->release();
        return;
    }
    send(q, [list = std::move(threaded), done]() mutable {
        // The job owns the modules and a share of the promise, so it can still finish properly
        // after the wait below has given up.
        for (auto& m : list)
            m->release_and_exit();
        list.clear();
        done->set_value();
    });
    // Bounded, so a plug-in that hangs in its exit function delays the end of the process by five
    // seconds at most.
    answer.wait_for(std::chrono::seconds(5));
}

} // namespace velmora::hosts::vst3
