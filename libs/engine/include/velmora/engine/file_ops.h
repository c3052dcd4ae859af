#pragma once

// Bringing material in and out of the session through files: Standard MIDI
// Files, movies, clip-group files and the tracks of another session.
//
// Every file goes through the checked operations of file_access.h. Imports
// change the session only after everything they need has been read, and an
// import that fails returns its error for the engine to put the session back.

#include <velmora/engine/engine.h>
#include <velmora/engine/error.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine::file_ops {

// Limits of a MIDI file import.
inline constexpr std::size_t kMidiTrackLimit = 512;
inline constexpr std::size_t kMidiTempoLimit = 10000;
inline constexpr std::size_t kMidiMeterLimit = 10000;

// New instrument tracks, one MIDI clip each at `at`; with `tempo_map` the
// file's tempo and meter changes enter the session's map. Returns the new
// track ids in file order.
Result<std::vector<Id>, EngineError> import_midi(Engine& engine, std::span<const std::uint8_t> bytes,
                                                 Samples at, bool tempo_map);
// The MIDI clips of the session's MIDI and instrument tracks (all of them,
// or those listed) as a format-1 Standard MIDI File.
Result<std::vector<std::uint8_t>, EngineError> export_midi(const Engine& engine,
                                                           const std::optional<std::vector<Id>>& tracks);

// A movie's picture as a clip on a Video track and its sound on a new audio
// track. The movie is read through the file, never copied into memory whole.
Result<json::Value, EngineError> import_movie(Engine& engine, std::string_view path, Samples at);

// The file a clip-group export writes: the path, with ".vmgrp" added when its
// file name has no extension.
std::filesystem::path clip_group_target(std::string_view path);

// Writes the clips (by id, active playlists only) as a clip-group file with
// their audio in a folder beside it (at clip_group_target of the path);
// returns the number of clips written.
Result<std::size_t, EngineError> export_clip_group(const Engine& engine, const std::vector<Id>& clips,
                                                   std::string_view path);
// Places a clip-group file's clips from `at`, lane by lane from `track` on
// (new tracks where none is left); returns the new clip ids in placing order.
Result<std::vector<Id>, EngineError> import_clip_group(Engine& engine, std::string_view path,
                                                       std::optional<Id> track, Samples at);

// Copies tracks (by name, or every track but the masters) from another
// session file with their clips, mixer, automation and audio. Replies
// {missing, sources, tracks}.
Result<json::Value, EngineError> import_session_data(Engine& engine, std::string_view path,
                                                     const std::optional<std::vector<std::string>>& names);

// Limits of a clip-group file.
inline constexpr std::size_t kGroupClipLimit = 10000;
inline constexpr std::uint64_t kGroupSampleLimit = 1073741824;

} // namespace velmora::engine::file_ops
