// Opening a session file: the document, then every source's audio at the
// session rate (a WAV at that rate read where it lies, anything else decoded
// once into the cache), the movies relinked, and a notice for each medium
// that could not be restored.

#include <velmora/engine/session_io.h>

#include "session_io/cut_short.h"
#include "session_io/media_cache.h"
#include "session_io/paths.h"

#include <velmora/audio_io/audio_log.h>
#include <velmora/audio_io/decode.h>
#include <velmora/audio_io/pcm_file.h>
#include <velmora/dsp/resample.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/log.h>
#include <velmora/engine/media_link.h>
#include <velmora/model/input_file.h>
#include <velmora/model/session_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include <sys/stat.h>

namespace velmora::engine::io {
namespace {

// The extension after the last "." of the final name (none when that dot is its first character).
std::optional<std::string> extension_hint(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // A name that is not valid UTF-8 gives no hint at all, while "take." gives a hint that is
    // present but empty.
    if (dot == std::string::npos || dot == 0 || !model::text::valid_utf8(name))
        return std::nullopt;
    return name.substr(dot + 1);
}

// lstat looks at the entry itself, so a symbolic link fails the test even when it leads to a
// regular file.
bool regular_not_link(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether `frames` of `channels` at `source_rate` would hold more than `limit`
// samples at `target_rate`.
bool exceeds_at_rate(std::uint64_t frames, std::size_t channels, std::uint32_t source_rate,
                     std::uint32_t target_rate, std::uint64_t limit) {
    // A source rate of zero counts as 1, which keeps the division below defined.
    const double rate = source_rate == 0 ? 1.0 : static_cast<double>(source_rate);
    // Worked out in doubles, since the product of the three could overflow an integer. For
    // example, 480000 frames of 2 channels at 48000 Hz, wanted at 96000 Hz, come to 1920000
    // samples.
    const double estimate =
        static_cast<double>(target_rate) * static_cast<double>(channels) * static_cast<double>(frames) / rate;
    return estimate > static_cast<double>(limit);
}

} // namespace

// fs::canonical fails for a path that does not exist; the path then comes back as it was given, so
// the result is not certain to be canonical.
fs::path canonicalize_or_keep(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

std::optional<audio_io::DecodedAudio> resample_with_limit(audio_io::DecodedAudio audio,
                                                          std::uint32_t target_rate, std::uint64_t limit) {
    // Tested before resampling, so audio that would grow past the limit never has its larger copy
    // allocated. Audio already at the target rate has to pass the same limit.
    if (exceeds_at_rate(audio.frames(), audio.channels.size(), audio.sample_rate, target_rate, limit))
        return std::nullopt;
    if (target_rate != audio.sample_rate) {
        audio.channels = dsp::offline::resample(audio.channels, audio.sample_rate, target_rate);
        audio.sample_rate = target_rate;
    }
    return audio;
}

// Which fields count depends on the kind: `link` only for NotOpened, `detail` alone for Refused,
// and `path` as the fallback when Unreadable carries no detail.
std::string MediaError::message() const {
    switch (kind) {
    case Kind::NotOpened:
        return fmt::format("not opened: {}", link.display());
    case Kind::Refused:
        return detail;
    case Kind::Unreadable:
        return detail.empty() ? path : detail;
    case Kind::Undecodable:
        return fmt::format("{}: {}", path, detail);
    case Kind::TooLarge:
        return fmt::format("{}: too large to load", path);
    }
    return path;
}

void notice_cut_short(Engine& engine, std::string_view text) {
    std::string notice = fmt::format("media cut short: {}", text);
    // A warning on the console as well: the notice itself is logged at Info.
    log::record(log::Level::Warn, "velmora_engine", "{}", notice);
    engine.notice(std::move(notice));
}

Result<fs::path, MediaError> resolve_media_link(std::string_view link, const fs::path& base) {
    std::error_code ec;
    // `base` is the session file itself, not its folder. An empty one stays empty; one that cannot
    // be made absolute is used as it is.
    fs::path absolute = base.empty() ? base : fs::absolute(base, ec);
    if (ec)
        absolute = base;
    auto resolved = linkpath::resolve(link, absolute.string());
    if (!resolved)
        return err(MediaError{MediaError::Kind::NotOpened, resolved.error(), {}, {}});
    fs::path out(*resolved);
    // A relative result would depend on the working folder, so it is turned into an Invalid link
    // error; a path returned from here is absolute.
    if (!out.is_absolute())
        return err(MediaError{
            MediaError::Kind::NotOpened, linkpath::LinkError{linkpath::LinkError::Kind::Invalid}, {}, {}});
    return out;
}

// Has three outcomes. An error means the probe rejected the file; an InPlace without audio means
// the file cannot be used where it lies and the caller should decode it; an InPlace with audio is
// read from the file itself, and its `too_large` must still be checked.
Result<InPlace, audio_io::AudioError> open_in_place(const fs::path& path, std::uint32_t session_rate) {
    auto file = file_access::open_read(path);
    if (!file)
        return InPlace{};
    struct stat st {};
    // The size is asked of the open descriptor, so it belongs to the same file that is probed
    // next, even if the path is given to another file meanwhile.
    if (::fstat(file->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > model::kAudioFileLimit)
        return InPlace{};
    auto probed = audio_io::probe_pcm_file(file->get(), static_cast<std::uint64_t>(st.st_size));
    if (!probed)
        return err(std::move(probed).error());
    // Another sample rate needs resampling and so cannot be played from the file; that and a file
    // of no frames are left to the decoding path.
    if (!*probed || (*probed)->info.sample_rate != session_rate || (*probed)->info.frames == 0)
        return InPlace{};
    InPlace out;
    out.info = (*probed)->info;
    out.too_large = static_cast<double>(out.info.frames) * static_cast<double>(out.info.channels) >
                    static_cast<double>(kSourceSampleLimit);
    // The descriptor is given up to the PcmFile here, so `file` must not be used after this line.
    auto blocks = audio_io::PcmFile::adopt(file->release(), path, **probed);
    if (!blocks)
        return InPlace{};
    out.audio = model::SourceAudio::on_disk(std::move(*blocks), session_rate);
    return out;
}

namespace {

// As load_source_audio(); `warnings` receives, the first time a file is
// loaded, what the readers warned of while loading it (a medium that ends
// early), each text led by the file's name.
Result<std::shared_ptr<const model::SourceAudio>, MediaError>
load_noting(DecodeCache& cache, const fs::path& path, std::uint32_t session_rate,
            std::vector<std::string>* warnings) {
    // Asked on every call, before the cache is looked at, so a refusal is never stored in the
    // cache.
    if (auto ok = file_access::check_read(path); !ok)
        return err(MediaError{MediaError::Kind::Refused, {}, {}, ok.error().message()});
    // Different paths to one file, such as through a link, share one cache entry. The session rate
    // is not part of the key, so a cache must serve one rate only.
    const fs::path key = canonicalize_or_keep(path);
    auto failure = [&](MediaError::Kind kind, std::string detail = {}) -> LoadOutcome {
        return MediaError{kind, {}, model::shown_name(path), std::move(detail)};
    };
    auto load = [&]() -> LoadOutcome {
        auto in_place = open_in_place(path, session_rate);
        if (!in_place)
            return failure(MediaError::Kind::Undecodable, in_place.error().message());
        if (in_place->audio) {
            if (in_place->too_large)
                return failure(MediaError::Kind::TooLarge);
            return in_place->audio;
        }
        auto bytes = file_access::read(path);
        if (!bytes)
            return failure(MediaError::Kind::Unreadable, bytes.error().display());
        // No result here is not a failure: the same bytes then go through the general decoder
        // below.
        if (auto streamed = stream_flac(*bytes, session_rate, kSourceSampleLimit, path))
            return streamed->audio;
        const auto hint = extension_hint(path);
        const auto hint_view = hint ? std::optional<std::string_view>(*hint) : std::nullopt;
        // A plain PCM file says from its header alone how much it would hold,
        // so one that is too large costs no decoding.
        if (auto blocks = audio_io::PcmBlocks::open(*bytes, hint_view); blocks && *blocks) {
            const audio_io::AudioInfo& info = (*blocks)->info();
            if (exceeds_at_rate(info.frames, info.channels, info.sample_rate, session_rate,
                                kSourceSampleLimit))
                return failure(MediaError::Kind::TooLarge);
        }
        auto decoded = audio_io::decode(*bytes, hint_view);
        // The encoded bytes are dropped before resampling, so that they do not take up memory
        // beside the decoded channels and their resampled copy.
        bytes = std::vector<std::uint8_t>{};
        if (!decoded)
            return failure(MediaError::Kind::Undecodable, decoded.error().message());
        // The limit is applied to what was really decoded, which also covers formats whose header
        // was not examined above.
        auto fitted = resample_with_limit(std::move(*decoded), session_rate, kSourceSampleLimit);
        if (!fitted)
            return failure(MediaError::Kind::TooLarge);
        return keep_decoded(std::move(fitted->channels), fitted->sample_rate, path);
    };
    // A medium that needs more memory than there is stays missing; the
    // session opens without it.
    auto outcome = [&]() -> LoadOutcome {
        try {
            return load();
        } catch (const std::bad_alloc&) {
            return failure(MediaError::Kind::TooLarge);
        } catch (const std::length_error&) {
            // Thrown when a container is asked for more elements than it can ever hold, so it is
            // treated like running out of memory.
            return failure(MediaError::Kind::TooLarge);
        }
    };
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Must exist before outcome() runs, as it collects what the readers warn of during the
        // load.
        audio_io::WarningScope gathered;
        // Failures are stored as well as audio, so a broken file used by several sources is tried
        // once. A stored error keeps the path by which the file was first reached.
        it = cache.emplace(key, outcome()).first;
        if (warnings != nullptr)
            for (const auto& w : gathered.warnings())
                warnings->push_back(fmt::format("{}: {}", model::shown_name(path), w));
    }
    if (const auto* audio = std::get_if<std::shared_ptr<const model::SourceAudio>>(&it->second))
        return *audio;
    return err(std::get<MediaError>(it->second));
}

} // namespace

Result<std::shared_ptr<const model::SourceAudio>, MediaError>
load_source_audio(DecodeCache& cache, const fs::path& path, std::uint32_t session_rate) {
    return load_noting(cache, path, session_rate, nullptr);
}

std::vector<std::string> relink_videos(Session& session, const fs::path& base) {
    std::vector<std::string> missing;
    const fs::path folder = base.parent_path();
    for (auto& video : session.videos) {
        // A note from an earlier attempt must not outlast a relink that succeeds.
        video.offline_note.reset();
        auto resolved = resolve_media_link(video.path, base);
        if (resolved && file_access::is_file(*resolved)) {
            video.path = resolved->string();
            continue;
        }
        const fs::path name = fs::path(video.path).filename();
        bool found = false;
        // A path such as "clips/.." ends in a name that would lead to a folder instead of a movie
        // beside the session.
        if (!name.empty() && name != "." && name != "..") {
            // The fallback for a session moved along with its movies: for "/old/clip.mov" and a
            // session in "/new", "/new/clip.mov" is tried first, then the same name in the video
            // folder under "/new".
            for (const fs::path& candidate : {folder / name, folder / kVideoFolder / name}) {
                if (file_access::check_read(candidate) && regular_not_link(candidate)) {
                    video.path = candidate.string();
                    found = true;
                    break;
                }
            }
        }
        if (found)
            continue;
        // Only a link that could not be resolved leaves a note on the video. One that resolved to
        // a file that is not there is just reported, and its stored path stays unchanged.
        if (!resolved) {
            missing.push_back(
                fmt::format("{} (video): {}", model::shown_name(video.path), resolved.error().message()));
            video.offline_note = resolved.error().message();
        } else {
            missing.push_back(fmt::format("{} (video)", model::shown_name(*resolved)));
        }
    }
    return missing;
}

} // namespace velmora::engine::io

namespace velmora::engine {

// Builds the whole session in a local variable and swaps it in at the end, so a file that cannot
// be read or parsed leaves the current session untouched. Missing media are no error: they are
// returned as texts and also given as notices.
Result<std::vector<std::string>, EngineError> Engine::open(const std::filesystem::path& path) {
    // Refused by its size before any of it is read; read in pieces, so that
    // neither its text nor a parsed form of it is ever held whole.
    auto file = file_access::open_read(path);
    if (!file)
        return err(std::move(file).error());
    auto loaded = model::read_session_file(file->get(), model::kDocumentFileLimit);
    if (!loaded) {
        const auto& e = loaded.error();
        switch (e.kind) {
        case model::SessionFileError::Kind::Input:
            return err(file_access::input_failure(path, e.input));
        case model::SessionFileError::Kind::Utf8:
            return err(EngineError::io(fmt::format("{}: invalid UTF-8 sequence of {} bytes from index {}",
                                                   model::shown_name(path), e.length, e.index)));
        case model::SessionFileError::Kind::Load:
            break;
        }
        return err(EngineError::io(fmt::format("{}: {}", model::shown_name(path), e.load.message())));
    }
    file = file_access::OpenFile{};
    Session opened = std::move(*loaded);

    std::vector<std::string> missing;
    std::vector<std::string> cut_short;
    // Lives for this one call, at one session rate; sources that name the same file share its
    // audio.
    io::DecodeCache cache;
    for (const auto& source : opened.sources) {
        auto resolved = io::resolve_media_link(source.path, path);
        if (!resolved) {
            missing.push_back(
                fmt::format("{}: {}", model::shown_name(source.path), resolved.error().message()));
            continue;
        }
        std::vector<std::string> warnings;
        auto audio = io::load_noting(cache, *resolved, opened.sample_rate, &warnings);
        if (!audio) {
            missing.push_back(audio.error().message());
            continue;
        }
        // A file shorter than the session knew it, though it declares no
        // more than it holds (a stream cut without a stated length).
        const std::uint64_t held = (*audio)->frames();
        // Frame counts compare only at equal rates, since audio from another rate has been
        // resampled. With 480000 frames expected and 300000 held, the text is added, unless a
        // reader has already warned about the file.
        if (warnings.empty() && source.sample_rate == opened.sample_rate && held < source.frames)
            warnings.push_back(fmt::format("{}: the file ends after {} frames where the session expects {}",
                                           model::shown_name(*resolved), held, source.frames));
        // Sources that share a file can give the same text; it is reported once.
        for (auto& w : warnings)
            if (std::find(cut_short.begin(), cut_short.end(), w) == cut_short.end())
                cut_short.push_back(std::move(w));
        opened.audio[source.id] = std::move(*audio);
    }
    for (auto& text_of_video : io::relink_videos(opened, path))
        missing.push_back(std::move(text_of_video));
    // Made absolute now, so that relative media paths located later do not shift with the working
    // folder.
    opened.origin_folder = io::absolute_folder(path.parent_path());

    replace_session(std::move(opened));
    session_path = path;
    for (const auto& m : missing)
        notice(fmt::format("missing media: {}", m));
    for (const auto& c : cut_short)
        io::notice_cut_short(*this, c);
    return missing;
}

} // namespace velmora::engine
