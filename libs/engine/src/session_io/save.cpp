// Saving a session: its unsaved audio into "Audio Files", a backup of the file
// it replaces, and the session text put in place atomically.

#include <velmora/engine/session_io.h>

#include "session_io/paths.h"

#include <velmora/audio_io/sink.h>
#include <velmora/audio_io/stream.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/render_limits.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>
#include <velmora/platform/files/atomic_file.h>
#include <velmora/platform/files/folders.h>
#include <velmora/platform/processes/caller_descriptors.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::engine::io {
namespace {

using model::SourceAudio;
using AudioRef = std::shared_ptr<const SourceAudio>;

constexpr std::uint64_t kStreamBlock = 65536;
constexpr int kLastCandidate = 9999;

Err<EngineError> io_failure(const fs::path& path, std::string_view reason) {
    return err(EngineError::io(fmt::format("{}: {}", model::shown_name(path), reason)));
}

// Streams the audio as a 32-bit float WAV into a new temporary file of the
// open media folder, named after `first`.
Result<platform::AtomicFile, EngineError> encode_to_temp(const SourceAudio& audio, int folder_fd,
                                                         const std::string& first,
                                                         const fs::path& shown_first) {
    auto file = platform::AtomicFile::create_at(folder_fd, first);
    if (!file)
        return io_failure(shown_first, file.error().system_text());
    // The stream writes through its own descriptor; the atomic file keeps the
    // other for the flush and the naming.
    const int fd = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return io_failure(shown_first, std::strerror(errno));
    auto sink = audio_io::AudioSink::adopt_fd(fd);
    const std::size_t channels = audio.channel_count();
    auto stream = audio_io::start_wav_stream(std::move(sink), channels, audio.sample_rate,
                                             audio_io::PcmEncoding::Float32, false);
    if (!stream)
        return io_failure(shown_first, stream.error().message());
    const std::uint64_t frames = audio.frames();
    std::vector<audio_io::ChannelView> block(channels);
    // Audio read from a file passes through one block of its channels.
    std::unique_ptr<float[]> scratch(audio.blocks ? new float[kStreamBlock * channels] : nullptr);
    std::vector<float*> dst(channels);
    for (std::uint64_t at = 0; at < frames; at += kStreamBlock) {
        const std::uint64_t n = std::min(kStreamBlock, frames - at);
        if (audio.blocks) {
            for (std::size_t c = 0; c < channels; ++c)
                dst[c] = scratch.get() + c * kStreamBlock;
            if (!audio.read(at, static_cast<std::size_t>(n), dst.data()))
                return err(EngineError::io(model::source_reads::last_failure()));
            for (std::size_t c = 0; c < channels; ++c)
                block[c] = audio_io::ChannelView(dst[c], n);
        } else {
            for (std::size_t c = 0; c < block.size(); ++c)
                block[c] = audio_io::ChannelView(audio.channels[c].data() + at, n);
        }
        if (auto written = stream->write(block, n); !written)
            return io_failure(shown_first, written.error().message());
    }
    auto finished = std::move(*stream).finish();
    if (!finished)
        return io_failure(shown_first, finished.error().message());
    if (auto synced = finished->sync_to_disk(); !synced)
        return io_failure(shown_first, synced.error().text);
    if (auto closed = finished->close(); !closed)
        return io_failure(shown_first, closed.error().text);
    return std::move(*file);
}

// Whether the temporary file (read at its offsets, whatever the descriptor's
// position) and the regular file `name` of the open folder hold exactly the
// same bytes. A link at `name` is not followed.
bool same_content(int temp_fd, int folder_fd, const std::string& name) {
    const int fb = platform::folders::open_entry(folder_fd, name, O_RDONLY | O_NONBLOCK);
    if (fb < 0)
        return false;
    bool same = false;
    struct stat sa {};
    struct stat sb {};
    if (::fstat(temp_fd, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
        sa.st_size == sb.st_size) {
        ::fcntl(fb, F_SETFL, ::fcntl(fb, F_GETFL) & ~O_NONBLOCK);
        std::vector<std::uint8_t> ba(1 << 20), bb(1 << 20);
        same = true;
        for (off_t at = 0;;) {
            const ssize_t na = ::pread(temp_fd, ba.data(), ba.size(), at);
            if (na < 0 && errno == EINTR)
                continue;
            if (na <= 0) {
                same = na == 0;
                break;
            }
            std::size_t got = 0;
            while (got < static_cast<std::size_t>(na)) {
                const ssize_t nb = ::read(fb, bb.data() + got, static_cast<std::size_t>(na) - got);
                if (nb < 0 && errno == EINTR)
                    continue;
                if (nb <= 0)
                    break;
                got += static_cast<std::size_t>(nb);
            }
            if (got != static_cast<std::size_t>(na) || std::memcmp(ba.data(), bb.data(), got) != 0) {
                same = false;
                break;
            }
            at += na;
        }
    }
    ::close(fb);
    return same;
}

struct Written {
    std::string name;
    bool counted = false;
};

// Writes the audio under the first free name "<safe>.wav", "<safe>_01.wav" ...,
// or takes an existing file of that name that already holds exactly these bytes
// (or one this save writes too). Every name is looked at and compared in the
// media folder as opened once; the new file waits in the set for the save's
// commit, which gives it the name only while that is still free. Only a file
// given a free name counts among what the call wrote: one taken as it is stays
// whatever becomes of the call.
Result<Written, EngineError> write_audio_file(const SourceAudio& audio, const fs::path& media,
                                              const std::string& safe, file_access::Transaction& set) {
    auto folder = file_access::open_folder(media);
    if (!folder)
        return err(std::move(folder).error());
    auto file = encode_to_temp(audio, folder->get(), safe + ".wav", media / (safe + ".wav"));
    if (!file)
        return err(std::move(file).error());
    for (int m = 0; m <= kLastCandidate; ++m) {
        std::string name = m == 0 ? safe + ".wav" : fmt::format("{}_{:02}.wav", safe, m);
        if (auto waiting = set.waiting(folder->get(), name)) {
            if (same_content(file->fd(), folder->get(), *waiting))
                return Written{std::move(name), false};
            continue;
        }
        if (platform::folders::entry(folder->get(), name)) {
            if (same_content(file->fd(), folder->get(), name))
                return Written{std::move(name), false};
            continue;
        }
        if (errno != ENOENT)
            return io_failure(media / name, std::strerror(errno));
        const auto describe = [at = media / name](const platform::AtomicFileError& e) {
            return EngineError::io(fmt::format("{}: {}", model::shown_name(at), e.system_text()));
        };
        if (auto placed = set.add_new(*file, name, describe); !placed)
            return err(describe(placed.error()));
        return Written{std::move(name), true};
    }
    return err(EngineError::io(
        fmt::format("{}: no free file name for {}", model::shown_name(media), model::shown_name(safe))));
}

// Removes what killed saves left in the media folder, when there is one.
void remove_stale_media_temporaries(const fs::path& media) {
    struct stat st {};
    if (::stat(media.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    if (auto folder = file_access::open_folder(media))
        platform::remove_stale_temporaries(folder->get());
}

// The sources sharing a stored path but not one audio object (or the absence of one).
std::vector<bool> conflicting_sources(const Session& s) {
    std::map<std::string, std::vector<const SourceAudio*>> identities;
    for (const auto& source : s.sources) {
        auto it = s.audio.find(source.id);
        const SourceAudio* identity = it == s.audio.end() ? nullptr : it->second.get();
        auto& list = identities[source.path];
        if (std::find(list.begin(), list.end(), identity) == list.end())
            list.push_back(identity);
    }
    std::vector<bool> out;
    out.reserve(s.sources.size());
    for (const auto& source : s.sources)
        out.push_back(identities[source.path].size() > 1);
    return out;
}

bool regular_file_at(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

} // namespace

EngineError audio_error_to_engine(const audio_io::AudioError& error) {
    return EngineError::io(error.message());
}

fs::path session_file_path(const fs::path& path) {
    // One of the caller's descriptors: the file it is open on, or, where it
    // is none, the name as given, for the writer to refuse.
    if (platform::caller_descriptors::named(path)) {
        auto file = platform::caller_descriptors::target(path);
        return file ? *file : path;
    }
    struct stat st {};
    if (file_access::check_write(path) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return path;
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..")
        return path;
    if (name.find('.', 1) != std::string::npos)
        return path;
    fs::path out = path;
    out += ".";
    out += kSessionExtension;
    return out;
}

Result<void, EngineError> check_save_target(const fs::path& path) {
    VELMORA_CHECK(file_access::check_file_target(path));
    const fs::path target = session_file_path(path);
    if (auto ok = file_access::check_write_path(target); !ok)
        return err(EngineError::io(ok.error().message()));
    return file_access::check_create(target);
}

Result<SaveOutcome, EngineError> write_session(const Session& session, const fs::path& path) {
    // A target that cannot take the file is refused before any media is written.
    if (auto ok = check_save_target(path); !ok)
        return err(std::move(ok).error());
    const fs::path target = session_file_path(path);
    // Media and backups go beside the file written: through a link, the file
    // at the end of its chain.
    auto written_file = platform::final_link_target(target);
    if (!written_file)
        return io_failure(target, written_file.error().system_text());
    const fs::path folder = written_file->parent_path();
    const fs::path media = folder / kMediaFolder;
    const fs::path folder_abs = absolute_folder(folder);
    const fs::path media_abs = folder_abs / kMediaFolder;

    Session work = session;
    const bool same_folder = work.origin_folder && same_path(*work.origin_folder, folder_abs);
    const std::vector<bool> conflicting = conflicting_sources(work);
    std::vector<std::pair<const SourceAudio*, std::string>> written_paths;
    std::uint64_t written = 0;
    file_access::Transaction set;

    for (std::size_t i = 0; i < work.sources.size(); ++i) {
        model::Source& source = work.sources[i];
        auto found = work.audio.find(source.id);
        const AudioRef audio = found == work.audio.end() ? nullptr : found->second;
        const fs::path stored(source.path);
        const bool relative = !source.path.empty() && stored.is_relative();

        if (same_folder && relative && entry_exists(folder_abs / stored) && !source.unsaved &&
            !conflicting[i])
            continue;
        if (!same_folder && !audio && relative && work.origin_folder)
            source.path = (*work.origin_folder / stored).string();

        // Where the file really is: a relative path belongs to the session's
        // origin folder, never to the current folder of the process.
        const fs::path located = locate_media(work, fs::path(source.path));
        if (!source.unsaved && !conflicting[i]) {
            if (auto rest = remainder_below(located, media_abs); rest && regular_file_at(located)) {
                source.path = std::string(kMediaFolder) + "/" + *rest;
                continue;
            }
        }
        if (!audio)
            continue;
        auto same = std::find_if(written_paths.begin(), written_paths.end(),
                                 [&](const auto& entry) { return entry.first == audio.get(); });
        if (same != written_paths.end()) {
            source.path = same->second;
            source.unsaved = false;
            continue;
        }
        if (auto ok = set.make(media); !ok)
            return err(std::move(ok).error());
        auto file = write_audio_file(*audio, media, render::safe_file_name(source.name), set);
        if (!file)
            return err(std::move(file).error());
        written += file->counted ? 1 : 0;
        source.path = std::string(kMediaFolder) + "/" + file->name;
        source.unsaved = false;
        written_paths.emplace_back(audio.get(), source.path);
    }

    remove_stale_media_temporaries(media);

    work.origin_folder = folder_abs;
    const std::string stem = file_stem(target.filename().string());
    if (!stem.empty() && model::text::valid_utf8(stem))
        work.name = stem;

    const std::string text = work.to_json();
    if (auto ok = set.make(target.parent_path()); !ok)
        return err(std::move(ok).error());
    BackupPrune prune;
    if (auto old = file_access::read_path(target); old) {
        if (!std::equal(old->begin(), old->end(), text.begin(), text.end()))
            prune = backup_session_bytes(*written_file, *old, &set);
    } else {
        unreadable_for_backup(target, *written_file, old.error());
    }
    if (auto replaced = file_access::write_text(target, text, &set); !replaced)
        return err(std::move(replaced).error());
    if (auto kept = set.commit(); !kept)
        return err(std::move(kept).error());
    // Old backups go once the save has succeeded: a failed one leaves them.
    prune.run();
    return SaveOutcome{std::move(work), target, written};
}

Result<void, EngineError> write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
    return file_access::write(target, bytes);
}

Result<void, EngineError> write_atomic(const fs::path& target, std::string_view text) {
    return write_atomic(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool needs_replace(const Engine& engine, std::string_view command_id, const fs::path& target) {
    struct stat st {};
    const bool target_exists = ::stat(target.c_str(), &st) == 0;
    if (command_id == "session.save" || command_id == "session.save_as" || command_id == "session.save_copy")
        return target_exists && (!engine.session_path || !same_path(*engine.session_path, target));
    if (command_id == "session.save_template" || command_id == "file.export_session_text" ||
        command_id == "file.export_selected_tracks_as_session")
        return target_exists;
    return false;
}

bool same_path(const fs::path& a, const fs::path& b) {
    if (std::equal(a.begin(), a.end(), b.begin(), b.end()))
        return true;
    std::error_code ea, eb;
    const fs::path ca = fs::canonical(a.empty() ? fs::path(".") : a, ea);
    const fs::path cb = fs::canonical(b.empty() ? fs::path(".") : b, eb);
    return !ea && !eb && std::equal(ca.begin(), ca.end(), cb.begin(), cb.end());
}

std::string file_stem(std::string_view name) {
    const std::size_t slash = name.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (last == "." || last == "..")
        return {};
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(last);
    return std::string(last.substr(0, dot));
}

} // namespace velmora::engine::io

namespace velmora::engine {

Result<std::uint64_t, EngineError> Engine::save(const std::filesystem::path& path) {
    auto outcome = io::write_session(*session, path);
    if (!outcome)
        return err(std::move(outcome).error());
    ++revision;
    session = share_session(std::move(outcome->session));
    session_path = outcome->path;
    dirty = false;
    saved_session = session;
    return outcome->audio_files_written;
}

} // namespace velmora::engine
