#pragma once

// Renders of the session that end up in files or in new audio inside it:
// bounces of the main output or a bus to WAV, AIFF or FLAC (streamed block
// by block, with loudness and peaks measured as they are written), stems,
// clip export, track commit and clip rendering, and the two helpers every
// offline render shares (file-safe names and the length limit).

#include <velmora/audio_io/write.h>
#include <velmora/engine/engine.h>
#include <velmora/engine/error.h>
#include <velmora/engine/render_limits.h>
#include <velmora/mix/render.h>
#include <velmora/model/channel_samples.h>
#include <velmora/model/session.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

namespace file_access {
class Transaction;
} // namespace file_access

namespace io {

// A bounce may span at most this many seconds of the session's rate.
inline constexpr std::uint64_t kBounceSeconds = 14400;

struct BounceResult {
    std::uint64_t bytes = 0; // size of the finished file
    float peak_db = -144.0f;
    float lufs = -144.0f;
    float true_peak_db = -144.0f;
};

// A prepared bounce: the temporary file is created with its provisional
// header, nothing is rendered yet. Dropping it before it finishes deletes the
// temporary file; the target is only ever replaced by the final rename.
class Bounce {
public:
    struct State;
    explicit Bounce(std::unique_ptr<State> state);
    Bounce(Bounce&&) noexcept;
    Bounce& operator=(Bounce&&) noexcept;
    ~Bounce();

    const std::filesystem::path& target() const;
    const std::filesystem::path& temp_path() const;
    std::size_t file_channels() const;

private:
    friend Result<BounceResult, EngineError> bounce(Bounce bounce);
    std::unique_ptr<State> state_;
};

// The batch buffers of a bounce, handed on from one bounce to the next by a
// command that makes several (the stems), so that each gathers its frames in
// memory the one before it wrote rather than in fresh pages.
struct BounceBuffers {
    std::vector<model::ZeroedSamples> gathering;
    std::vector<model::ZeroedSamples> in_hand;
};

struct BounceRequest {
    std::filesystem::path target;
    Samples start = 0;
    Samples end = 0;
    audio_io::WriteSpec spec;
    mix::RenderSource source = mix::RenderSource::Main;
    Id bus = 0;
    bool normalize = false; // render twice: the first pass finds the peak
    bool fold_down = false; // a main output or bus of 3+ channels becomes stereo
    // The loudness and true peak of the result are measured; a caller that
    // reports neither (the stems) leaves them at -144.
    bool measure = true;
    // The set of files the finished file waits in, for the command's commit;
    // without one the bounce puts it in place itself.
    file_access::Transaction* set = nullptr;
    // Buffers the bounce takes over, and gives back when it ends; without
    // them it makes its own.
    BounceBuffers* buffers = nullptr;
};

// The range of a bounce given one bound alone. A start alone runs to the
// session's end; an end alone runs from `base` (the edit selection's start
// for a command, 0 for the command line), the two in either order. A range
// that then holds none of the session is refused with a text naming the
// bound and the session's edge: a bounce of silence the caller did not ask
// for would otherwise be written, or, when empty, the whole session instead.
Result<model::Range, std::string> range_from_start(const Session& session, Samples start);
Result<model::Range, std::string> range_to_end(const Session& session, Samples end, Samples base);

// The range of `file.bounce_mix` and `file.bounce_stems`: the resolved
// `start`, `end` and `length`, or the edit selection; one bound alone by the
// rule above; any other range that is empty is the whole session (at least
// one frame).
Result<model::Range, EngineError> bounce_range(const Engine& engine, std::string_view id,
                                               const json::Value& params);

// Checks the length and the write policy, creates the temporary file and
// opens the writer; refuses formats that cannot hold the planned length
// before anything is rendered. The session is kept for a second pass.
Result<Bounce, EngineError> render_range_to_file(SessionRef session, const BounceRequest& request);

// Renders, writes, measures and puts the file in place.
Result<BounceResult, EngineError> bounce(Bounce bounce);

// dB of a linear level: NaN gives -144, an infinity the largest float, else
// at least -144.
float level_db(float linear);

// The tracks that get a stem: audio, MIDI and instrument tracks that are
// neither inactive nor muted, in track order.
struct StemEntry {
    Id track = 0;
    std::string name;
};
std::vector<StemEntry> stem_tracks(const Session& session);

// One file per stem track in `folder`, each the main output of a private copy
// of the session in which only that track is soloed. Returns the paths.
Result<std::vector<std::string>, EngineError> bounce_stems(Engine& engine, std::string_view folder, Samples start,
                                                           Samples end, const audio_io::WriteSpec& spec,
                                                           bool fold_down);

// The audio of each clip (its track's clip audio without the mixer) as a
// 24-bit WAV in `folder`, under the clip's file-safe name. Returns the count.
Result<std::size_t, EngineError> export_clip_files(Engine& engine, const std::vector<Id>& clips,
                                                   std::string_view folder);

} // namespace io

namespace render {

// Channel count used by the offline limits (Ambisonics orders clamped to 1..7).
std::size_t format_channels(const model::ChannelFormat& format);

// Renders `track` through its own processing into a new audio track placed
// after it, and hides and deactivates it. Nothing (and no change) when the
// track does not exist, is of a kind that cannot be committed, or has no clips.
Result<std::optional<Id>, EngineError> commit_track(Engine& engine, Id track);

// The main output of a private copy of the session in which only `track`
// plays, through its inserts but with a neutral fader, pan and no sends.
std::vector<std::vector<float>> render_for_commit(const Session& session, Id track, Samples start, Samples end);

// Renders one audio clip's gain, envelope, stretch and clip effects into new
// audio and points the clip at it. False when there is no such audio clip.
Result<bool, EngineError> render_clips(Engine& engine, std::string_view command, Id clip);

} // namespace render

} // namespace velmora::engine
