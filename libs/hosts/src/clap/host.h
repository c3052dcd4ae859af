#pragma once

// Loaded CLAP modules, the host record that each plug-in instance sees, and
// the created instances themselves.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clap/abi.h"
#include "lossy_text.h"
#include "modules/library.h"
#include "velmora/hosts/clap.h"

namespace velmora::hosts::clap {

inline constexpr std::size_t kParamChangeRoom = 256;
inline constexpr std::size_t kEventRoom = 1024;

// One loaded module; released (deinit, then the library freed) with its last
// reference. The module table keeps one reference until the process ends.
struct ClapModule {
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    modules::Library library = nullptr;

    ClapModule() = default;
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;
    ~ClapModule();
};

// What the host callbacks of one instance record; any thread may write it.
struct ClapHostState {
    std::mutex changes_lock;
    std::vector<std::pair<clap_id, double>> param_changes; // room for 256, never grown
    std::atomic<std::uint64_t> requested_size{0};          // width << 32 | height
    std::atomic<bool> restart_requested{false};
    std::atomic<bool> process_requested{false};
    std::atomic<bool> callback_requested{false};
    std::atomic<bool> latency_changed{false};
    std::atomic<bool> params_rescan{false};
    std::atomic<bool> state_dirty{false};
    std::atomic<bool> gui_closed{false};
    std::atomic<bool> gui_destroyed{false};
    std::atomic<bool> show_requested{false};
    std::atomic<bool> hide_requested{false};

    ClapHostState() { param_changes.reserve(kParamChangeRoom); }
};

// The editor side of an instance, shared with its editor and state handles.
struct ClapEditorState {
    std::mutex lock;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_state_t* state = nullptr;
    bool alive = true;
    bool created = false;
    bool shown = false;
};

// 64 bytes, 8-aligned: the largest event sent (a parameter value) is 56.
struct alignas(8) EventSlot {
    unsigned char bytes[64];
};

// One created plug-in.
struct ClapInstance {
    std::vector<EventSlot> input_events; // room for 1024
    std::uint32_t input_count = 0;
    std::vector<std::pair<clap_id, double>> output_events; // room for 1024
    std::shared_ptr<ClapEditorState> editor;
    clap_host_t host{};
    std::shared_ptr<ClapHostState> host_state;
    std::shared_ptr<ClapModule> module;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_audio_ports_t* audio_ports = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_note_ports_t* note_ports = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_render_t* render = nullptr;
    std::uint64_t activated_frames = 0;
    bool active = false;
    bool processing = false;
    bool created = false;

    ClapInstance() = default;
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;
    ~ClapInstance();
};

std::optional<std::filesystem::path> find_binary(const std::filesystem::path& bundle);
// The module of a bundle path, loaded once (after a scan process has tried a
// module file not tried before) and kept in the module table.
Result<std::shared_ptr<ClapModule>, ClapHostError> load_module(const std::filesystem::path& bundle);
// Loads and initialises the bundle's module as it is, outside the table.
Result<std::shared_ptr<ClapModule>, ClapHostError> open_module(const std::filesystem::path& bundle);
Result<std::unique_ptr<ClapInstance>, ClapHostError>
create_instance(const std::shared_ptr<ClapModule>& module, const std::string& plugin_id);
const void* host_extension(const clap_host_t* host, const char* id);
void plugin_log(const clap_host_t* host, std::int32_t severity, const char* message);

// Destroys the gui when it was created (the editor state's lock held).
void destroy_gui(ClapEditorState& editor);

// Up to the first zero byte of a fixed array.
std::string fixed_text(const char* bytes, std::size_t room);

} // namespace velmora::hosts::clap
