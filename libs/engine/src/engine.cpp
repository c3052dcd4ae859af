#include <velmora/engine/engine.h>

#include <velmora/engine/log.h>
#include <velmora/model/json_text.h>
#include <velmora/platform/files/exit_cleanup.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <new>
#include <random>
#include <system_error>

namespace velmora::engine {
namespace {

constexpr std::array<std::string_view, 3> kCarriedFlags = {"edit.snap_to_grid", "edit.shuffle_lock",
                                                           "edit.relative_grid"};

// The edit state without the fields that never count as unsaved changes.
model::EditState comparable_edit(model::EditState e) {
    e.selection = {};
    e.selected_tracks.clear();
    e.selected_clips.clear();
    e.playhead = 0;
    e.zoom = {};
    e.timeline_selection = {};
    return e;
}

// Field by field in file order, stopping at the first difference. The audio
// map lives in memory only and is not part of the document.
bool sessions_differ(const Session& a, const Session& b) {
    return a.format_version != b.format_version || a.name != b.name || a.sample_rate != b.sample_rate ||
           a.bit_depth != b.bit_depth || a.frame_rate != b.frame_rate ||
           a.timecode_start != b.timecode_start || !(a.tempo == b.tempo) ||
           a.key_signatures != b.key_signatures || a.tracks != b.tracks || a.sources != b.sources ||
           a.videos != b.videos || a.busses != b.busses || a.outputs != b.outputs || a.markers != b.markers ||
           a.groups != b.groups || a.auto_names != b.auto_names ||
           !(comparable_edit(a.edit) == comparable_edit(b.edit)) || a.next_id != b.next_id ||
           a.comments != b.comments || a.midi_originals != b.midi_originals;
}

bool same_naming(const model::AutoName& a, const model::AutoName& b) {
    return a.id == b.id && a.name == b.name && a.zeros == b.zeros && a.suffix == b.suffix;
}

std::filesystem::path canonical_or_keep(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical;
}

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void log_and_terminate() {
    std::string what = "panic";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            // Not a fault of the program: the system had no memory to give.
            platform::exit_cleanup::end_out_of_memory();
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
    }
    log::record(log::Level::Error, "velmora_engine", "panic: {}", what);
    if (g_previous_terminate != nullptr)
        g_previous_terminate();
    std::abort();
}

// The length of a string's JSON literal, with the escapes the compact writer uses.
std::size_t quoted_length(std::string_view text) {
    std::size_t n = 2;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
            n += 2;
        else if (c < 0x20)
            n += 6;
        else
            n += 1;
    }
    return n;
}

// Adds the length of the compact JSON text of `v` to `length` without writing
// the text, giving up once it passes `cap`: huge parameters are measured
// without building their text.
void measure_compact(const json::Value& v, std::size_t& length, std::size_t cap) {
    if (length > cap)
        return;
    using T = json::Value::value_t;
    switch (v.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
        length += 4;
        return;
    case T::boolean:
        length += v.get<bool>() ? 4 : 5;
        return;
    case T::number_unsigned:
        length += std::to_string(v.get<std::uint64_t>()).size();
        return;
    case T::number_integer:
        length += std::to_string(v.get<std::int64_t>()).size();
        return;
    case T::number_float:
        length += json::format_f64(v.get<double>()).size();
        return;
    case T::string:
        length += quoted_length(v.get_ref<const std::string&>());
        return;
    case T::array:
    case T::object:
        length += v.empty() ? 2 : 1 + v.size(); // brackets and the commas between entries
        for (auto it = v.begin(); it != v.end() && length <= cap; ++it) {
            if (v.is_object())
                length += quoted_length(it.key()) + 1;
            measure_compact(it.value(), length, cap);
        }
        return;
    }
}

std::uint64_t mix64(std::uint64_t z) {
    return model::mix_bits(z);
}

} // namespace

SessionRef share_session(Session session) {
    return std::make_shared<Session>(std::move(session));
}

Engine::Engine(Session s) {
    install_panic_hook();
    session = share_session(std::move(s));
    saved_session = session;
}

Session& Engine::session_mut() {
    // The copy shares every record with the original (an undo step, say): it
    // costs pointer copies, and a record is copied only when a handler reaches
    // it for writing.
    if (session.use_count() != 1)
        session = share_session(*session);
    // Every SessionRef is made by share_session, so the object is not const.
    return const_cast<Session&>(*session);
}

Session& Engine::begin_change() {
    ++revision;
    dirty = true;
    return session_mut();
}

void Engine::replace_session(Session s) {
    transport.position = std::max<Samples>(s.edit.selection.start, 0);
    transport.playing = false;
    transport.recording = false;
    transport_requests.clear();
    transport_requests.push_back({TransportRequestKind::Reset, 0});
    session = share_session(std::move(s));
    saved_session = session;
    undo_stack.clear();
    redo_stack.clear();
    previous_selection.reset();
    ++revision;
    dirty = false;
}

void Engine::mark_saved(std::filesystem::path path) {
    saved_session = session;
    session_path = std::move(path);
    dirty = false;
}

bool Engine::undo() {
    if (undo_stack.empty())
        return false;
    if (!undo_stack.swap_into(session, redo_stack)) {
        auto [label, earlier] = undo_stack.pop();
        SessionRef left = std::exchange(session, std::move(earlier));
        carry_edit_settings(*left);
        redo_stack.push(std::move(label), std::move(left), session);
    }
    ++revision;
    dirty = true;
    return true;
}

bool Engine::redo() {
    if (redo_stack.empty())
        return false;
    if (!redo_stack.swap_into(session, undo_stack)) {
        auto [label, later] = redo_stack.pop();
        SessionRef left = std::exchange(session, std::move(later));
        carry_edit_settings(*left);
        undo_stack.push(std::move(label), std::move(left), session);
    }
    ++revision;
    dirty = true;
    return true;
}

void Engine::push_undo(std::string_view label, SessionRef before) {
    if (before == session)
        return;
    undo_stack.push(std::string(label), std::move(before), session);
    redo_stack.clear();
    undo_stack.keep_newest(undo_depth);
}

void Engine::carry_edit_settings(const Session& left) {
    const auto& now = session->edit;
    bool same = now.edit_mode == left.edit.edit_mode;
    for (auto name : kCarriedFlags)
        same = same && now.has_flag(name) == left.edit.has_flag(name);
    if (same)
        return;
    auto& edit = session_mut().edit;
    edit.edit_mode = left.edit.edit_mode;
    for (auto name : kCarriedFlags) {
        if (left.edit.has_flag(name))
            edit.flags.insert(std::string(name));
        else
            edit.flags.erase(std::string(name));
    }
}

bool Engine::is_modified() {
    if (!dirty)
        return false;
    if (modified_cache.first == revision)
        return modified_cache.second;
    bool modified = session != saved_session && sessions_differ(*session, *saved_session);
    modified_cache = {revision, modified};
    return modified;
}

void Engine::notice(std::string text) {
    log::record(log::Level::Info, "velmora_engine", "{}", text);
    notices.push_back(std::move(text));
    if (notices.size() > kNoticeLimit)
        notices.pop_front();
}

void Engine::remember_selection(const Session& before) {
    const auto& now = session->edit;
    if (now.selection == before.edit.selection && now.selected_tracks == before.edit.selected_tracks)
        return;
    previous_selection = PreviousSelection{before.edit.selection.start, before.edit.selection.end,
                                           before.edit.selected_tracks};
}

void Engine::settle_session() {
    // The anchors stand for this very session: settling changes no record,
    // only the lookups beside them, which each holder would otherwise settle
    // in a copy of its own.
    const long holders =
        1 + (undo_stack.anchored_at(session) ? 1 : 0) + (redo_stack.anchored_at(session) ? 1 : 0);
    if (session.use_count() == holders) {
        const_cast<Session&>(*session).tracks.settle();
        const_cast<Session&>(*session).markers.settle();
    }
}

Result<Clipboard, EngineError> Engine::clipboard_clone() {
    Clipboard copy = clipboard;
    bool refers = false;
    for (const auto& lane : copy.clips)
        for (const auto& clip : lane)
            refers = refers || clip.auto_name.has_value();
    if (!refers)
        return copy;

    Session& s = begin_change();
    std::map<Id, Id> mapped; // clipboard key -> session key
    std::map<Id, model::AutoName> rebased;
    for (const auto& entry_in_copy : copy.auto_names) {
        const Id key = entry_in_copy.first;
        const model::AutoName& record = entry_in_copy.second;
        auto same = std::find_if(s.auto_names.begin(), s.auto_names.end(),
                                 [&](const auto& entry) { return same_naming(entry.second, record); });
        Id target = 0;
        if (same != s.auto_names.end()) {
            target = same->first;
        } else {
            auto id = s.allocate_id();
            if (!id)
                return err(EngineError::message(std::string(model::session_error_text(id.error()))));
            target = *id;
            s.auto_names.emplace(target, record);
        }
        mapped.emplace(key, target);
        rebased.emplace(target, record);
    }
    for (auto& lane : copy.clips) {
        for (auto& clip : lane) {
            if (!clip.auto_name)
                continue;
            auto it = mapped.find(*clip.auto_name);
            if (it == mapped.end())
                clip.auto_name.reset();
            else
                clip.auto_name = it->second;
        }
    }
    copy.auto_names = std::move(rebased);
    return copy;
}

std::optional<DecodedEntry> Engine::take_decoded(const std::filesystem::path& path) {
    const auto wanted = canonical_or_keep(path);
    auto it = std::find_if(decoded_cache.begin(), decoded_cache.end(), [&](const DecodedEntry& e) {
        return e.path == wanted && e.sample_rate == session->sample_rate;
    });
    if (it == decoded_cache.end())
        return std::nullopt;
    DecodedEntry entry = std::move(*it);
    decoded_cache.erase(it);
    return entry;
}

void install_panic_hook() {
    static std::once_flag once;
    std::call_once(once, [] { g_previous_terminate = std::set_terminate(log_and_terminate); });
}

Id new_auto_name_id(const Session& session) {
    // A keyed hash of a per-thread counter; the key comes from the system's
    // random source once per thread, so keys differ between runs.
    thread_local const std::uint64_t key = [] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    }();
    thread_local std::uint64_t counter = 0;
    for (;;) {
        Id id = mix64(key ^ mix64(++counter));
        if (id != 0 && session.auto_names.find(id) == session.auto_names.end())
            return id;
    }
}

std::string journal_params_text(const json::Value& params) {
    // Measured first, so that a huge parameter (a state blob, a long list) is
    // never written out only to be thrown away.
    std::size_t length = 0;
    measure_compact(params, length, kJournalParamsLimit);
    if (length > kJournalParamsLimit)
        return R"({"__truncated__":true})";
    return json::dump_compact(params);
}

} // namespace velmora::engine
