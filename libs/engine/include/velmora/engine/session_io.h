#pragma once

// Sessions on disk: saving with the "Audio Files" folder, numbered backups and
// an atomic replacement of the session file; opening with every source's
// audio at the session rate, read from disk as it is needed; and new sources,
// imported or made in memory, that reach the disk at the next save.
//
// Every file goes through the checked operations of file_access.h, so an
// automation client confined to its roots can neither read nor write outside.

#include <velmora/audio_io/audio_info.h>
#include <velmora/engine/engine.h>
#include <velmora/engine/error.h>
#include <velmora/engine/media_link.h>
#include <velmora/model/session.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::engine::io {

namespace fs = std::filesystem;

inline constexpr std::string_view kMediaFolder = "Audio Files";
inline constexpr std::string_view kBackupFolder = "Backups";
inline constexpr std::string_view kVideoFolder = "Video Files";
inline constexpr std::string_view kSessionExtension = "vmra";
// At most this many samples over all channels per source held in memory.
inline constexpr std::uint64_t kSourceSampleLimit = 1073741824;

// ------------------------------------------------------------------ saving

struct SaveOutcome {
    Session session; // the saved copy: media paths rebased, origin folder and name set
    fs::path path;   // the session file actually written
    std::uint64_t audio_files_written = 0;
};

// The file a save to `path` writes: "vmra" is added to a name without an
// extension that does not name an existing regular file; a path that names a
// folder (it ends in "/", "." or "..") is returned as it is, for the save to refuse.
fs::path session_file_path(const fs::path& path);

// Whether a save to `path` could write its session file: the refusal the
// final write would meet (a path that names a folder, the write policy, a name
// the folder cannot take, something at the target that is no file), asked
// before anything is written.
// write_session asks it first; a caller that does other work before a save
// asks it before that work.
Result<void, EngineError> check_save_target(const fs::path& path);

// Writes a copy of the session with its unsaved audio; never changes `session`.
Result<SaveOutcome, EngineError> write_session(const Session& session, const fs::path& path);

// Writes `bytes` over `target` through the checked writer (file_access::write):
// the write check, the folder opened beneath its root, and the one rule of
// velmora/platform/files/atomic_file.h for a link or a special file at the target.
Result<void, EngineError> write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes);
Result<void, EngineError> write_atomic(const fs::path& target, std::string_view text);

// Copies the existing session file into "Backups" as "<stem> backup <n>.<ext>"
// and keeps the ten newest numbers; problems are only logged as warnings.
void backup_session_file(const fs::path& path);

// Whether a save-type command would replace another file at `target`.
bool needs_replace(const Engine& engine, std::string_view command_id, const fs::path& target);

// Whether two paths name the same file: equal components, or equal canonical forms.
bool same_path(const fs::path& a, const fs::path& b);

EngineError audio_error_to_engine(const audio_io::AudioError& error);

// ------------------------------------------------------------------ opening

// Why a medium of a session cannot be restored.
struct MediaError {
    enum class Kind : std::uint8_t {
        NotOpened,   // "not opened: {link}": the stored link names no file here
        Refused,     // "{detail}": the read policy's refusal
        Unreadable,  // "{path}: {reason}" (the read's own text, in detail): the file cannot be read
        Undecodable, // "{path}: {detail}": the decoder's message
        TooLarge,    // "{path}: too large to load"
    };

    Kind kind = Kind::Unreadable;
    linkpath::LinkError link;
    std::string path;
    std::string detail;

    // The text shown to the user.
    std::string message() const;

    friend bool operator==(const MediaError&, const MediaError&) = default;
};

// The outcome of loading one file, kept per canonical path for one opening.
using LoadOutcome = std::variant<std::shared_ptr<const model::SourceAudio>, MediaError>;
using DecodeCache = std::map<fs::path, LoadOutcome>;

// A file whose samples are read where they lie: a plain PCM WAV at the
// session rate. Empty when the file must be decoded whole instead (or cannot
// be opened: the whole-file reader then says why); an error where decoding
// would fail on the headers.
struct InPlace {
    std::shared_ptr<const model::SourceAudio> audio;
    audio_io::AudioInfo info; // as decode describes the file
    bool too_large = false;   // more than kSourceSampleLimit samples
};
Result<InPlace, audio_io::AudioError> open_in_place(const fs::path& path, std::uint32_t session_rate);

Result<std::shared_ptr<const model::SourceAudio>, MediaError>
load_source_audio(DecodeCache& cache, const fs::path& path, std::uint32_t session_rate);

// A stored media link resolved against the session file that holds it.
Result<fs::path, MediaError> resolve_media_link(std::string_view link, const fs::path& base);

// Repairs the paths of the session's movies in place; one text per movie not found.
std::vector<std::string> relink_videos(Session& session, const fs::path& base);

// The audio at the target rate, or nothing when it would hold more than
// `limit` samples over all channels (checked before resampling).
std::optional<audio_io::DecodedAudio> resample_with_limit(audio_io::DecodedAudio audio,
                                                          std::uint32_t target_rate, std::uint64_t limit);

fs::path canonicalize_or_keep(const fs::path& path);

// ------------------------------------------------------------------ new sources

// Stores in-memory audio as a new unsaved source (resampled to the session
// rate). Fails only when the session has no ids left.
Result<Id, EngineError> add_source_audio(Session& session, std::string_view name,
                                         std::vector<std::vector<float>> channels, std::uint32_t sample_rate,
                                         std::optional<std::string> path, model::FileFormat format);
// The record-keeping half: the source and its audio map entry.
Result<Id, EngineError> add_source(Session& session, std::string_view name,
                                   std::shared_ptr<const model::SourceAudio> audio,
                                   std::optional<std::string> path, model::FileFormat format);
// The numbers that provisional paths "<base>" (1) and "<prefix><n>.wav" (n >= 2) already take.
std::set<std::uint64_t> used_wav_numbers(const model::CowVec<model::Source>& sources, std::string_view base,
                                         std::string_view prefix);

struct DecodedImport {
    audio_io::AudioInfo info; // as read, before resampling
    std::shared_ptr<const model::SourceAudio> audio;
};
// Decodes an imported file's bytes to the session rate.
Result<DecodedImport, EngineError>
decode_for_import(std::string_view name, std::span<const std::uint8_t> bytes, std::uint32_t session_rate);
// Adds the source, a new track unless `track` is given, and the clip at `at`.
// Replies {channels, clip, frames, source, track}.
Result<json::Value, EngineError> import_decoded_audio(Engine& engine, std::string_view name,
                                                      const audio_io::AudioInfo& info,
                                                      std::shared_ptr<const model::SourceAudio> audio,
                                                      std::string_view path, std::optional<Id> track,
                                                      Samples at);

// The stem of a name taken as a path: its last component up to the last "."
// (a leading "." starts no extension); empty when there is none.
std::string file_stem(std::string_view name);

} // namespace velmora::engine::io
