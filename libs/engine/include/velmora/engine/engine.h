#pragma once

// The engine: the one object through which a session changes. It owns the
// current session through a shared copy-on-write reference, the undo and redo
// stacks (undo_stack.h), the clipboard of the edit commands, the transport
// state and its request queue, the journal of commands and the notices.

#include <velmora/audio_io/audio_info.h>
#include <velmora/engine/error.h>
#include <velmora/engine/undo_stack.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine {

using model::Id;
using model::Samples;
using model::Session;
// Shared, read-only access to a session (SessionRef, undo_stack.h). The object
// behind it is never const itself (make it with share_session), so that
// Engine::session_mut may write through the one remaining reference instead of
// copying.
SessionRef share_session(Session session);

struct Transport {
    Samples position = 0;
    bool playing = false;
    bool recording = false;

    friend bool operator==(const Transport&, const Transport&) = default;
};

enum class TransportRequestKind : std::uint8_t {
    Reset = 0,
    Play = 1,
    PlayFrom = 2,
    Stop = 3,
    Toggle = 4,
    Record = 5,
    Locate = 6,
    PlaySelection = 7,
    Pause = 8,
    HalfSpeed = 9,
    AllNotesOff = 11,
};

struct TransportRequest {
    TransportRequestKind kind = TransportRequestKind::Reset;
    Samples value = 0; // a position for PlayFrom and Locate, else 0

    friend bool operator==(const TransportRequest&, const TransportRequest&) = default;
};

// A copied clip-gain point: samples from the start of the copied range, and dB.
struct ClipGainPoint {
    Samples at = 0;
    float db = 0.0f;

    friend bool operator==(const ClipGainPoint&, const ClipGainPoint&) = default;
};

// What the edit commands copied. Not part of the session: undo, redo and a
// new session leave it alone. Positions inside are relative to the start of
// the copied range.
struct Clipboard {
    std::vector<std::vector<model::Clip>> clips;                // one list per copied track
    std::vector<std::vector<model::AutomationLane>> automation; // one list per copied track
    std::vector<std::vector<ClipGainPoint>> clip_gain;          // one list per copied track
    std::vector<std::pair<std::string, double>> clip_effects;   // settings of one clip
    std::vector<model::MemoryLocation> markers;
    Samples length = 0;                       // of the copied range
    Samples grid_offset = 0;                  // range start minus the grid line at or before it
    std::map<Id, model::AutoName> auto_names; // naming records the copied clips refer to
    bool automation_only = false;

    // Pastes and "the clipboard is empty" look at the clip lanes only: a copy
    // of tracks without clips still has one (empty) lane per track.
    bool has_clip_lanes() const { return !clips.empty(); }

    friend bool operator==(const Clipboard&, const Clipboard&) = default;
};

// Audio decoded ahead of an import, for the session rate it was decoded at.
struct DecodedEntry {
    std::filesystem::path path; // canonical
    audio_io::DecodedAudio audio;
    std::uint32_t sample_rate = 0;
};

// The edit selection before the last command that changed it.
struct PreviousSelection {
    Samples start = 0;
    Samples end = 0;
    std::vector<Id> tracks;

    friend bool operator==(const PreviousSelection&, const PreviousSelection&) = default;
};

// One successful journaled command. The parameters are kept as their compact
// JSON text, which is a small fraction of the size of a parsed tree, so that a
// long automated session stays small; parameters whose text is longer than
// kJournalParamsLimit bytes are kept as {"__truncated__":true}.
struct JournalEntry {
    std::string id;
    std::string params;

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

inline constexpr std::size_t kUndoDepth = 200;
inline constexpr std::size_t kJournalLimit = 10000;
inline constexpr std::size_t kNoticeLimit = 100;
inline constexpr std::size_t kJournalParamsLimit = 65536;

// The part of the engine a command may change apart from the undo history:
// execute copies it before each handler and puts it back whole when the
// handler fails unexpectedly.
struct EngineState {
    // The current session. A handler that changes it calls begin_change() first.
    SessionRef session;
    // Rises with every change of the session and every restoration of one;
    // answers cached on the engine are keyed by it.
    std::uint64_t revision = 1;
    // Some change was made since the session was created, loaded or saved.
    bool dirty = false;
    Clipboard clipboard;
    std::vector<TransportRequest> transport_requests; // oldest first
    std::deque<std::string> notices;                  // oldest first, at most kNoticeLimit
    std::optional<PreviousSelection> previous_selection;
};

class Engine : public EngineState {
public:
    explicit Engine(Session session);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    Engine(Engine&&) = default;
    Engine& operator=(Engine&&) = default;

    // The session as last saved or loaded; may be the same reference as `session`.
    SessionRef saved_session;
    std::optional<std::filesystem::path> session_path;
    UndoStack undo_stack; // newest last
    UndoStack redo_stack; // newest last
    std::size_t undo_depth = kUndoDepth;
    std::pair<std::uint64_t, bool> modified_cache{0, false};
    Transport transport;
    std::deque<JournalEntry> journal; // oldest first, at most kJournalLimit
    std::vector<DecodedEntry> decoded_cache;

    EngineState& state() { return *this; }
    const EngineState& state() const { return *this; }

    // Runs one command through the catalogue: lookup, recording gate,
    // availability, snapshot, handler, and on success the selection memory,
    // undo entry and journal entry. Never throws.
    CommandResult execute(std::string_view id, const json::Value& params);

    // A writable session: the session itself when nothing else shares it,
    // else a private deep copy that replaces it.
    Session& session_mut();
    // The copy-on-write rule in one call: raise the revision, set the dirty
    // flag and return the writable session.
    Session& begin_change();

    // Installs a new, opened or closed session in place of the current one.
    void replace_session(Session session);
    // The current session was written to (or read from) `path`: it becomes the
    // saved session, and the engine is no longer dirty.
    void mark_saved(std::filesystem::path path);

    // Opens a session file in place of the current session, with its media
    // decoded; returns one text per medium that was not restored. A failure
    // leaves the engine as it was.
    Result<std::vector<std::string>, EngineError> open(const std::filesystem::path& path);
    // Saves the session with its unsaved audio and adopts the saved copy;
    // returns the number of audio files written. A failure changes nothing.
    Result<std::uint64_t, EngineError> save(const std::filesystem::path& path);

    bool undo();
    bool redo();
    // Records one undo step unless `before` is the current session (nothing changed).
    void push_undo(std::string_view label, SessionRef before);
    // Gives the restored (current) session the edit mode and the snap,
    // shuffle-lock and relative-grid flags of the session being left.
    void carry_edit_settings(const Session& left);
    // Whether the session differs from the saved one, ignoring selection,
    // playhead and zoom.
    bool is_modified();
    void notice(std::string text);
    void remember_selection(const Session& before);
    // Folds what the last command wrote into the session's track lookups, in
    // place, when only the engine and its undo and redo anchors hold it.
    void settle_session();
    // A copy of the clipboard whose clips' naming records are rebased onto the
    // current session (which may add records to it). Fails only when the
    // session has no ids left to give.
    Result<Clipboard, EngineError> clipboard_clone();
    std::optional<DecodedEntry> take_decoded(const std::filesystem::path& path);
};

// Once per process (the first engine does it): uncaught exceptions that end
// the process are logged at Error level before the previous terminate handler runs.
void install_panic_hook();

// A fresh random key for the session's `auto_names` map: non-zero and not yet used.
Id new_auto_name_id(const Session& session);

// The compact text kept for journaled parameters (see JournalEntry).
std::string journal_params_text(const json::Value& params);

} // namespace velmora::engine
