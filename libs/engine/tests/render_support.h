/*
 * Gives a render test a place to write, something to render and a second opinion on the result. A
 * test can build a ToneSession in memory, write files into a Scratch folder and read them back raw
 * or through ffmpeg and ffprobe. The decoders and the probe quote the path with q, run the command
 * line through tool and take what it printed as their answer, so both programs must be found by
 * the shell.
 */
#pragma once

// Helpers of the render tests: a scratch folder, sessions with audio built in
// memory, and the independent tools that judge the files we write.

#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::engine::testing {

// Owns one folder from construction to destruction. Copying is ruled out because the copy's
// destructor would delete a folder the other object still uses.
class Scratch {
public:
    Scratch() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-render-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer, and
        // path_ can be set only afterwards.
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~Scratch() {
        // With an error code a failed removal is not thrown out of the destructor, which would end
        // the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

    // Names of the entries in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so a test can compare the list only once it is
        // sorted.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

// A whole file as bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

struct ToolRun {
    int status = -1;
    std::string out; // standard output only
};

// Runs the command through the shell and collects its output. By default standard error is mixed
// into `out`; the decoders below pass false, since a message among the bytes would shift the
// samples. The redirection is appended at the end, so in a pipeline it covers the last command
// only.
inline ToolRun tool(const std::string& command, bool with_stderr = true) {
    ToolRun r;
    FILE* pipe = ::popen((command + (with_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (pipe == nullptr)
        return r;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        r.out.append(buf, n);
    const int raw = ::pclose(pipe);
    // A command ended by a signal has no exit code and reports -1, the same as one whose pipe
    // could not be opened.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Single quotes keep spaces and shell characters in the path literal; the path itself must hold no
// single quote.
inline std::string q(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

// The file's samples as ffmpeg decodes them, 32-bit signed interleaved.
inline std::vector<std::int32_t> ffmpeg_s32(const std::filesystem::path& p) {
    auto r = tool("ffmpeg -v error -i " + q(p) + " -f s32le -", false);
    // Four bytes make a sample and the division drops a partial one: 10 bytes give 2 samples. The
    // copy takes the bytes as they are, so the host must be little-endian like the requested
    // format.
    std::vector<std::int32_t> samples(r.out.size() / 4);
    if (!samples.empty())
        std::memcpy(samples.data(), r.out.data(), samples.size() * 4);
    return samples;
}

// The file's samples as ffmpeg decodes them, 32-bit float interleaved.
inline std::vector<float> ffmpeg_f32(const std::filesystem::path& p) {
    auto r = tool("ffmpeg -v error -i " + q(p) + " -f f32le -acodec pcm_f32le -", false);
    std::vector<float> samples(r.out.size() / 4);
    if (!samples.empty())
        std::memcpy(samples.data(), r.out.data(), samples.size() * 4);
    return samples;
}

inline std::string ffprobe_stream(const std::filesystem::path& p, const std::string& entry) {
    auto r = tool("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                      " -of default=noprint_wrappers=1:nokey=1 " + q(p),
                  false);
    // ffprobe ends the value with a line break, which would spoil a comparison with a plain
    // string.
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r'))
        r.out.pop_back();
    return r.out;
}

// A session with one stereo audio track "Tone" that plays a sine of the given
// peak and frequency on both channels from sample 0 for `frames` frames.
struct ToneSession {
    Session session;
    Id track = 0;
    Id source = 0;
    Id clip = 0;

    // The order matters: the track's format decides how many channels the source gets, and the
    // clip needs the ids of both.
    explicit ToneSession(Samples frames = 48000, float peak = 0.5f, double hz = 997.0,
                         model::ChannelFormat::Kind format = model::ChannelFormat::Kind::Stereo) {
        session.name = "Tones";
        const model::ChannelFormat fmt(format);
        track = *session.add_track(model::TrackKind::Audio, fmt, "Tone");
        source = add_audio(frames, peak, hz, fmt.channel_count());
        clip = place(track, source, 0, frames);
    }

    // Stores the audio and its source record under one id, which is what ties the samples to the
    // source, and returns that id for place().
    Id add_audio(Samples frames, float peak, double hz, std::size_t channels) {
        auto audio = std::make_shared<model::SourceAudio>();
        audio->sample_rate = session.sample_rate;
        audio->channels.assign(channels, std::vector<float>(static_cast<std::size_t>(frames)));
        // Each channel starts 0.3 radians after the one before, so swapped or merged channels
        // show. At peak 0.5, frame 0 is 0 on the first channel and about 0.148 on the second.
        for (std::size_t c = 0; c < channels; ++c)
            for (Samples i = 0; i < frames; ++i)
                audio->channels[c][static_cast<std::size_t>(i)] = static_cast<float>(
                    peak *
                    std::sin(2.0 * M_PI * hz * static_cast<double>(i) / session.sample_rate + 0.3 * c));
        const Id id = *session.allocate_id();
        model::Source src;
        src.id = id;
        src.name = "tone";
        src.path = "Audio Files/tone.wav";
        src.channels = static_cast<std::uint16_t>(channels);
        src.frames = static_cast<std::uint64_t>(frames);
        src.sample_rate = session.sample_rate;
        src.unsaved = true;
        session.sources.push_back(src);
        session.audio[id] = std::move(audio);
        return id;
    }

    Id place(Id on, Id src, Samples start, Samples frames) {
        model::Clip c;
        c.id = *session.allocate_id();
        c.name = "tone";
        c.start = start;
        c.length = frames;
        c.content = model::AudioContent{src, 0};
        auto& p = session.find_track(on)->playlists.at(0);
        p.clips.push_back(c);
        // Clips may be placed in any order of start; sorting after each one keeps the playlist
        // ordered.
        p.sort_clips();
        return c.id;
    }
};

} // namespace velmora::engine::testing
