/*
 * Loads CLAP plug-in libraries, creates instances from them and answers the calls those instances
 * make to the host. load_module vets a bundle, has open_module load and initialise it, and keeps
 * the result in a process-wide table, so that one path is loaded once. create_instance fills a
 * clap_host_t whose host_data points at a ClapHostState; callbacks with something to record find
 * that state again and set atomics in it, to be taken later by other code. Release runs the other
 * way: an instance gives up its GUI, then its plug-in, and a module calls deinit before its
 * library is closed.
 */
#include "clap/host.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "module_scan.h"
#include "modules/bundles.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/model/text.h"

namespace velmora::hosts::clap {

namespace fs = std::filesystem;
using audio_io::log_record;
using audio_io::LogLevel;

// Reads a fixed-size character field that may fill its array without a terminator: the text ends
// at the first NUL or after room bytes, whichever comes first.
std::string fixed_text(const char* bytes, std::size_t room) {
    const char* end = std::find(bytes, bytes + room, '\0');
    return lossy_utf8(std::string_view(bytes, static_cast<std::size_t>(end - bytes)));
}

// deinit is code inside the library, so it has to run before the library is closed. entry is set
// only once init has succeeded, so a module that failed earlier skips deinit and just closes the
// library.
ClapModule::~ClapModule() {
    if (entry && entry->deinit)
        entry->deinit();
    modules::close_library(library);
}

namespace {

// Compared component by component, as the paths the callers passed.
struct Table {
    // Guards modules; load_module holds it from the lookup to the insertion.
    std::mutex lock;
    std::map<fs::path, std::shared_ptr<ClapModule>> modules;
};

Table& table() {
    // Never destroyed: loaded modules stay loaded and initialised until the
    // process ends, and no plug-in code runs during static destruction.
    static Table* t = new Table;
    return *t;
}

} // namespace

// The usual form here is one shared object; a folder is the form macOS uses,
// and one without a library there is simply not loadable.
std::optional<fs::path> find_binary(const fs::path& bundle) {
    return modules::find_library(bundle, fs::path("Contents") / "MacOS", "", nullptr);
}

// Two threads asking for the same bundle get one module, because the second waits and then finds
// the entry. The plug-in's own init runs under this lock, which is not recursive, so it must not
// lead back here on the same thread. A failure is not stored, so the next call tries again.
Result<std::shared_ptr<ClapModule>, ClapHostError> load_module(const fs::path& bundle) {
    Table& t = table();
    std::lock_guard hold(t.lock);
    if (auto found = t.modules.find(bundle); found != t.modules.end())
        return found->second;
    if (auto refused = vet_module(ModuleFormat::Clap, bundle, find_binary(bundle)))
        return err(ClapHostError::load(lossy_utf8(bundle.native()), std::move(*refused)));
    auto module = open_module(bundle);
    if (module)
        t.modules.emplace(bundle, *module);
    return module;
}

// Each check returns through fail, and the half-built module then goes out of scope and undoes
// just the steps that were reached. The steps cannot be swapped: the entry is checked before init
// is called, and init comes before get_factory.
Result<std::shared_ptr<ClapModule>, ClapHostError> open_module(const fs::path& bundle) {
    const std::string shown = lossy_utf8(bundle.native());
    auto fail = [&](std::string message) { return err(ClapHostError::load(shown, std::move(message))); };

    auto library = modules::open_bundle_library(bundle, find_binary(bundle));
    if (!library)
        return fail(library.error());
    auto module = std::make_shared<ClapModule>();
    module->library = *library; // from here on the module frees the library
    auto symbol = modules::find_symbol(*library, "clap_entry");
    if (!symbol)
        return fail("not a CLAP plugin (no clap_entry): " + symbol.error());
    if (!*symbol)
        return fail("null clap_entry");
    const auto* entry = static_cast<const clap_plugin_entry_t*>(*symbol);
    if (entry->clap_version.major == 0)
        return fail(fmt::format("unsupported CLAP version {}.{}", entry->clap_version.major,
                                entry->clap_version.minor));
    if (!entry->init || !entry->get_factory)
        return fail("incomplete clap_entry");
    // The plug-in gets the path that was asked for, not the binary inside a folder.
    const std::string path_text = shown;
    if (path_text.find('\0') != std::string::npos)
        return fail("path contains NUL");
    if (!entry->init(path_text.c_str()))
        return fail("clap_entry.init failed"); // not initialised, so no deinit
    module->entry = entry;                     // from here on the module calls deinit
    // The factory lives inside the library, so the pointer is good only as long as the module is
    // held.
    module->factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!module->factory)
        return fail("no plugin factory");
    return module;
}

// ---- host callbacks: they only record, whatever thread calls them ----

namespace {

ClapHostState* state_of(const clap_host_t* host) {
    return host ? static_cast<ClapHostState*>(host->host_data) : nullptr;
}

// Takes the flag as a pointer to member, so one function serves every plain request; a call
// without a host or host_data is ignored.
void set_flag(const clap_host_t* host, std::atomic<bool> ClapHostState::*flag) {
    if (auto* s = state_of(host))
        (s->*flag).store(true);
}

void request_restart(const clap_host_t* h) {
    set_flag(h, &ClapHostState::restart_requested);
}
void request_process(const clap_host_t* h) {
    set_flag(h, &ClapHostState::process_requested);
}
void request_callback(const clap_host_t* h) {
    set_flag(h, &ClapHostState::callback_requested);
}

void gui_resize_hints_changed(const clap_host_t*) {}
// Width and height share one atomic, so a reader cannot see the width of one request with the
// height of another. 800 by 600 is stored as 800 in the upper 32 bits and 600 in the lower. The
// value 0 means no request, which is why a zero side is not stored.
bool gui_request_resize(const clap_host_t* h, std::uint32_t width, std::uint32_t height) {
    if (auto* s = state_of(h); s && width != 0 && height != 0)
        s->requested_size.store(std::uint64_t{width} << 32 | height);
    return true;
}
bool gui_request_show(const clap_host_t* h) {
    auto* s = state_of(h);
    if (!s)
        return false;
    s->show_requested.store(true);
    return true;
}
bool gui_request_hide(const clap_host_t* h) {
    auto* s = state_of(h);
    if (!s)
        return false;
    s->hide_requested.store(true);
    return true;
}
void gui_closed(const clap_host_t* h, bool was_destroyed) {
    if (auto* s = state_of(h)) {
        s->gui_closed.store(true);
        if (was_destroyed)
            s->gui_destroyed.store(true);
    }
}
void state_mark_dirty(const clap_host_t* h) {
    set_flag(h, &ClapHostState::state_dirty);
}
void params_rescan(const clap_host_t* h, std::uint32_t) {
    set_flag(h, &ClapHostState::params_rescan);
}
void params_clear(const clap_host_t*, clap_id, std::uint32_t) {}
// Queued values reach a running plug-in inside process, so a wish to flush is recorded as a wish
// to process.
void params_request_flush(const clap_host_t* h) {
    set_flag(h, &ClapHostState::process_requested);
}
void latency_changed(const clap_host_t* h) {
    set_flag(h, &ClapHostState::latency_changed);
}

// These tables are constant and shared by all instances, and static storage keeps them valid
// however long a plug-in holds the pointer. The callbacks tell instances apart by the host
// argument they receive.
const clap_host_log_t kLog{plugin_log};
const clap_host_gui_t kGui{gui_resize_hints_changed, gui_request_resize, gui_request_show, gui_request_hide,
                           gui_closed};
const clap_host_state_t kState{state_mark_dirty};
const clap_host_params_t kParams{params_rescan, params_clear, params_request_flush};
const clap_host_latency_t kLatency{latency_changed};

const char* const kHostUrl = "https://velmora.invalid";

} // namespace

// Ids are compared as text, since the plug-in passes its own copy of the string. Null tells it
// that the host lacks the extension.
const void* host_extension(const clap_host_t*, const char* id) {
    if (!id)
        return nullptr;
    const std::string_view name(id);
    if (name == CLAP_EXT_LOG)
        return &kLog;
    if (name == CLAP_EXT_GUI)
        return &kGui;
    if (name == CLAP_EXT_STATE)
        return &kState;
    if (name == CLAP_EXT_PARAMS)
        return &kParams;
    if (name == CLAP_EXT_LATENCY)
        return &kLatency;
    return nullptr;
}

// Severities other than warning, error and fatal are logged at debug level, and a null message as
// an empty one.
void plugin_log(const clap_host_t*, std::int32_t severity, const char* message) {
    LogLevel level = LogLevel::Debug;
    if (severity == CLAP_LOG_ERROR || severity == CLAP_LOG_FATAL)
        level = LogLevel::Error;
    else if (severity == CLAP_LOG_WARNING)
        level = LogLevel::Warn;
    log_record(level, kLogTarget, "clap plugin: " + (message ? lossy_utf8(message) : std::string()));
}

// The host record is complete before create_plugin runs, because the plug-in keeps its address and
// may call back at once. That address stays fixed, as the instance is on the heap from the start.
// Once plugin and created are set, a failure leaves the clean-up to the instance's destructor.
Result<std::unique_ptr<ClapInstance>, ClapHostError>
create_instance(const std::shared_ptr<ClapModule>& module, const std::string& plugin_id) {
    auto fail = [&](const char* message) { return err(ClapHostError::create(plugin_id, message)); };
    if (!module->factory->create_plugin)
        return fail("factory cannot create plugins");
    if (plugin_id.find('\0') != std::string::npos)
        return fail("id contains NUL");
    auto instance = std::make_unique<ClapInstance>();
    instance->host_state = std::make_shared<ClapHostState>();
    clap_host_t& host = instance->host;
    host.clap_version = {1, 2, 2};
    host.host_data = instance->host_state.get();
    host.name = "Velmora";
    host.vendor = "Velmora contributors";
    host.url = kHostUrl;
    host.version = "0.1.0";
    host.get_extension = host_extension;
    host.request_restart = request_restart;
    host.request_process = request_process;
    host.request_callback = request_callback;

    const clap_plugin_t* plugin =
        module->factory->create_plugin(module->factory, &instance->host, plugin_id.c_str());
    if (!plugin)
        return fail("factory returned no instance");
    instance->plugin = plugin;
    instance->created = true;
    // Input slots are written by index and so must exist already; output values are appended, so
    // reserved room is enough.
    instance->input_events.resize(kEventRoom);
    instance->output_events.reserve(kEventRoom);
    // Sharing the module keeps the library loaded for as long as the instance lives.
    instance->module = module;
    instance->editor = std::make_shared<ClapEditorState>();
    instance->editor->plugin = plugin;
    if (!plugin->init || !plugin->init(plugin))
        return fail("plugin init failed"); // the instance's release destroys it

    // CLAP allows get_extension only after init. Any of these pointers may be null, so their users
    // check them.
    if (plugin->get_extension) {
        auto ext = [&](const char* id) { return plugin->get_extension(plugin, id); };
        instance->params = static_cast<const clap_plugin_params_t*>(ext(CLAP_EXT_PARAMS));
        instance->audio_ports = static_cast<const clap_plugin_audio_ports_t*>(ext(CLAP_EXT_AUDIO_PORTS));
        instance->latency = static_cast<const clap_plugin_latency_t*>(ext(CLAP_EXT_LATENCY));
        instance->note_ports = static_cast<const clap_plugin_note_ports_t*>(ext(CLAP_EXT_NOTE_PORTS));
        instance->state = static_cast<const clap_plugin_state_t*>(ext(CLAP_EXT_STATE));
        instance->render = static_cast<const clap_plugin_render_t*>(ext(CLAP_EXT_RENDER));
        instance->editor->gui = static_cast<const clap_plugin_gui_t*>(ext(CLAP_EXT_GUI));
        instance->editor->state = instance->state;
    }
    return instance;
}

// Callers hold the editor's lock. The flags are cleared even if there was nothing to destroy, so a
// repeated call does no harm.
void destroy_gui(ClapEditorState& editor) {
    if (editor.created && editor.alive && editor.gui && editor.gui->destroy)
        editor.gui->destroy(editor.plugin);
    editor.created = false;
    editor.shown = false;
}

// The GUI goes first, and alive is cleared under the same lock, so handles that still share the
// editor state make no further calls into the plug-in. The rest follows the order CLAP asks for:
// stop processing, deactivate, destroy. The module is released after this body, so the library is
// still loaded during these calls.
ClapInstance::~ClapInstance() {
    if (editor) {
        std::lock_guard hold(editor->lock);
        destroy_gui(*editor);
        editor->alive = false;
    }
    if (plugin) {
        if (processing && plugin->stop_processing)
            plugin->stop_processing(plugin);
        processing = false;
        if (active && plugin->deactivate)
            plugin->deactivate(plugin);
        active = false;
        if (created && plugin->destroy)
            plugin->destroy(plugin);
        created = false;
    }
}

} // namespace velmora::hosts::clap
