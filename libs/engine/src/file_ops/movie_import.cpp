// Movie import: the picture becomes a clip on a Video track, the sound a clip
// on a new audio track. The file is opened once through the checked file
// operations; the movie reader works from that descriptor on demand and the
// audio decoder from a read-only mapping of it, so the movie is never copied
// into memory whole.

#include <velmora/engine/file_ops.h>

#include <velmora/engine/editing.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/session_io.h>
#include <velmora/engine/values.h>
#include <velmora/media/movie.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::engine::file_ops {
namespace {

namespace fs = std::filesystem;

// The bytes of an open file, read at each request.
class DescriptorSource final : public media::ByteSource {
public:
    // Takes over the descriptor, so it stays open for as long as anyone shares this source. The
    // length is fixed here, and a later change in the file's size does not move the bounds that
    // read_at checks.
    DescriptorSource(file_access::OpenFile file, std::uint64_t len) : file_(std::move(file)), len_(len) {}
    std::uint64_t len() const override { return len_; }
    // Fills the whole buffer or reports an error; a short read is never passed off as success.
    // pread takes its own offset and leaves the descriptor's position alone, so reads may come in
    // any order.
    Result<void, media::IoError> read_at(std::uint64_t offset,
                                         std::span<std::uint8_t> buffer) const override {
        // Comparing against len_ - offset avoids a sum that could wrap around. With a length of
        // 100 and an offset of 90, a buffer of 20 fails because 20 > 10. The first test has to
        // come first, or the subtraction itself would wrap.
        if (offset > len_ || buffer.size() > len_ - offset)
            return err(media::IoError{media::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"});
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::pread(file_.get(), buffer.data() + done, buffer.size() - done,
                                      static_cast<off_t>(offset + done));
            // A signal interrupted the call before any byte arrived; done is unchanged, so the
            // same range is asked for again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return err(media::IoError{media::IoErrorKind::Other, std::strerror(errno)});
            // End of file inside the checked range means the file became shorter after its length
            // was taken. Without this exit the loop would never advance and never end.
            if (n == 0)
                return err(media::IoError{media::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"});
            done += static_cast<std::size_t>(n);
        }
        return {};
    }
    int fd() const { return file_.get(); }

private:
    file_access::OpenFile file_;
    std::uint64_t len_ = 0;
};

// A read-only mapping of a whole file, unmapped on destruction.
class Mapping {
public:
    // mmap refuses a length of zero, so an empty file is left unmapped. ok() still accepts it and
    // bytes() gives an empty span; a null data_ with a nonzero length is what marks a failed
    // mapping.
    Mapping(int fd, std::uint64_t len) : len_(len) {
        if (len > 0) {
            void* p = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
            data_ = p == MAP_FAILED ? nullptr : p;
        }
    }
    ~Mapping() {
        if (data_ != nullptr)
            ::munmap(data_, len_);
    }
    // A copy would hold the same address, and the second destructor would unmap a range that is
    // already gone.
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    bool ok() const { return data_ != nullptr || len_ == 0; }
    std::span<const std::uint8_t> bytes() const {
        return data_ == nullptr ? std::span<const std::uint8_t>()
                                : std::span(static_cast<const std::uint8_t*>(data_), len_);
    }

private:
    void* data_ = nullptr;
    std::uint64_t len_ = 0;
};

// "/a/b.mov" gives "b.mov", a path without a slash comes back whole, and one ending in a slash
// gives an empty string, which callers must handle.
std::string last_component(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

EngineError session_error(model::SessionError e) {
    return EngineError::message(std::string(model::session_error_text(e)));
}

} // namespace

// Probes the picture and imports the sound independently, so either one alone is enough; only when
// both are unusable does the import fail for that reason. The sound is handled first, then the
// picture gets its source record, its track and its clip, in that order.
Result<json::Value, EngineError> import_movie(Engine& engine, std::string_view path, Samples at) {
    // Names: the movie's stem, and the sound's "<stem> audio.<ext>" (mov read as mp4).
    std::string movie_name = io::file_stem(path);
    if (movie_name.empty() || !model::text::valid_utf8(movie_name))
        movie_name = "Video";
    std::string ext;
    {
        const std::string last = last_component(path);
        const std::size_t dot = last.rfind('.');
        // A leading dot marks a hidden file and not an extension, so ".mov" counts as having none.
        // "take1.MOV" becomes "mov" and then "mp4", which makes the sound's name "take1
        // audio.mp4".
        if (dot != std::string::npos && dot != 0 && model::text::valid_utf8(last))
            ext = model::text::ascii_lower(last.substr(dot + 1));
        if (ext.empty() || ext == "mov")
            ext = "mp4";
    }
    const std::string audio_name = fmt::format("{} audio.{}", movie_name, ext);

    auto opened = file_access::open_read(fs::path(path));
    if (!opened)
        return err(std::move(opened).error());
    struct stat st {};
    // The size is asked of the open descriptor and not of the path, so it belongs to the very file
    // that is read even if the path is replaced meanwhile.
    if (::fstat(opened->get(), &st) != 0)
        return err(EngineError::io(fmt::format("{}: {}", model::shown_name(path), std::strerror(errno))));
    const auto len = static_cast<std::uint64_t>(st.st_size);
    auto source = std::make_shared<DescriptorSource>(std::move(*opened), len);

    // The picture, read on demand through the descriptor.
    auto probed = media::movie::probe(source);

    // The sound, decoded from a mapping of the same file.
    Result<json::Value, EngineError> audio = err(EngineError::io("the file cannot be mapped"));
    {
        // The block limits the mapping's life to decoding and importing the sound. If mapping
        // fails, audio keeps the error it was initialised with above.
        Mapping map(source->fd(), len);
        if (map.ok()) {
            auto decoded = io::decode_for_import(audio_name, map.bytes(), engine.session->sample_rate);
            if (!decoded)
                audio = err(std::move(decoded).error());
            else
                audio = io::import_decoded_audio(engine, audio_name, decoded->info, decoded->audio, path,
                                                 std::nullopt, at);
        }
    }

    // Without a picture no video source, track or clip is made. The reply then carries a null
    // video and the reason, and the import still succeeds if the sound did.
    if (!probed) {
        const std::string why = probed.error().fmt();
        if (!audio)
            return err(EngineError::io(
                fmt::format("{}: {}; no usable audio stream ({})", path, why, audio.error().display())));
        engine.notice(fmt::format("{}: imported the audio; no picture ({})", movie_name, why));
        json::Value reply = json::Value::object();
        reply["audio"] = std::move(*audio);
        reply["video"] = nullptr;
        reply["video_error"] = why;
        return reply;
    }
    const media::VideoInfo& info = probed->info;

    Session& s = engine.begin_change();
    const double rate = static_cast<double>(s.sample_rate);
    const double product = info.duration * rate;
    // Ten seconds at 48000 Hz give 480000 samples. The result is held between one sample and 48
    // hours (172800 s), so a zero or absurd duration still gives a usable clip; infinity and NaN
    // are caught first because they cannot be rounded to an integer.
    const Samples length = std::isfinite(product) ? std::clamp<Samples>(arith::round_i64(product), 1,
                                                                        arith::round_i64(rate * 172800.0))
                                                  : 1;
    auto video_id = s.allocate_id();
    if (!video_id)
        return err(session_error(video_id.error()));
    std::error_code ec;
    // With the error code, a failure to resolve the path does not throw; the path is then stored
    // as it was given.
    const fs::path canonical = fs::canonical(fs::path(path), ec);
    model::VideoSource video;
    video.id = *video_id;
    video.path = ec ? std::string(path) : canonical.string();
    // Taken from the resolved path, so for a symbolic link this is the target's name, while the
    // clip and a new track are named after the path that was passed in.
    video.name = last_component(video.path);
    if (video.name.empty() || !model::text::valid_utf8(video.name))
        video.name = "movie";
    video.width = info.width;
    video.height = info.height;
    video.frame_rate = info.frame_rate;
    video.duration = info.duration;
    video.codec = info.codec;
    s.videos.push_back(std::move(video));

    // The first Video track unless something on it overlaps the new clip.
    const Samples end = arith::sat_add(at, length);
    std::optional<Id> track;
    for (const auto& t : s.tracks) {
        if (t.kind != model::TrackKind::Video)
            continue;
        // Both ranges exclude their end, so clips that merely touch do not overlap: one covering 0
        // to 100 leaves room for a new one at 100, since 100 > 100 is false. A track with no
        // active playlist counts as free.
        bool overlaps = false;
        if (const model::Playlist* p = t.active())
            for (const auto& c : p->clips)
                overlaps = overlaps || (c.start < end && c.end() > at);
        if (!overlaps)
            track = t.id;
        // Only the first Video track is considered; if it is occupied, later ones are not tried
        // and a new track is made.
        break;
    }
    if (!track) {
        auto added = s.add_track(model::TrackKind::Video,
                                 model::ChannelFormat(model::ChannelFormat::Kind::Mono), movie_name);
        if (!added)
            return err(session_error(added.error()));
        track = *added;
        auto& tracks = s.tracks;
        auto it =
            std::find_if(tracks.begin(), tracks.end(), [&](const model::Track& t) { return t.id == *track; });
        // The new track is moved to the front of the list. It has to be copied out before erase,
        // which invalidates the iterator; the id kept in track stays valid because it does not
        // depend on position.
        model::Track moved = *it;
        tracks.erase(it);
        tracks.insert(tracks.begin(), std::move(moved));
    }
    auto clip_id = s.allocate_id();
    if (!clip_id)
        return err(session_error(clip_id.error()));
    model::Clip clip;
    clip.id = *clip_id;
    clip.name = movie_name;
    clip.start = at;
    clip.length = length;
    // The clip refers to the source record pushed above and starts at offset 0, the beginning of
    // the movie.
    clip.content = model::VideoContent{*video_id, 0};
    if (auto placed = editing::add_clip(s, *track, std::move(clip)); !placed)
        return err(EngineError::message(std::string(editing::edit_error_text(placed.error()))));

    // A picture that cannot be decoded is no error: its clip is already in place, and the user is
    // only told.
    if (!info.decodable)
        engine.notice(fmt::format("{}: {} pictures cannot be shown yet; the Video track shows the clip only",
                                  movie_name, info.codec_detail));
    if (!audio)
        engine.notice(fmt::format("{}: no usable audio stream ({})", movie_name, audio.error().display()));

    json::Value reply = json::Value::object();
    json::Value v = json::Value::object();
    v["clip"] = *clip_id;
    v["info"] = values::to_value(info);
    v["length"] = length;
    v["source"] = *video_id;
    v["track"] = *track;
    reply["video"] = std::move(v);
    reply["audio"] = audio ? std::move(*audio) : json::Value(nullptr);
    // Null when the sound was imported, otherwise the reason it was not, so a caller can tell a
    // partial import from a full one.
    reply["audio_error"] = audio ? json::Value(nullptr) : json::Value(audio.error().display());
    return reply;
}

} // namespace velmora::engine::file_ops
