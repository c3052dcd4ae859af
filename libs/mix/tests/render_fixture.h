#pragma once

// Small sessions for the renderer's tests: tracks playing clips of known
// signals, rendered whole into planar buffers.

#include <velmora/mix/render.h>
#include <velmora/model/session.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace velmora::mix::test {

using model::ChannelFormat;
using model::Id;
using model::Session;
using model::TrackKind;

inline Session new_session(std::uint32_t rate = 48000) {
    return Session::named("render", rate);
}

// A source holding `channels`, registered in the session's audio map.
inline Id add_source(Session& s, std::vector<std::vector<float>> channels) {
    const Id id = *s.allocate_id();
    model::Source src;
    src.id = id;
    src.name = "src" + std::to_string(id);
    src.channels = static_cast<std::uint16_t>(channels.size());
    src.frames = channels.empty() ? 0 : channels.front().size();
    src.sample_rate = s.sample_rate;
    s.sources.push_back(src);
    auto audio = std::make_shared<model::SourceAudio>();
    audio->channels = std::move(channels);
    audio->sample_rate = s.sample_rate;
    s.audio[id] = std::move(audio);
    return id;
}

// A track with one clip over the whole source, starting at `at`.
inline Id add_audio_track(Session& s, Id source, ChannelFormat format = ChannelFormat::Kind::Stereo,
                          model::Samples at = 0) {
    const Id track = *s.add_track(TrackKind::Audio, format);
    model::Clip clip;
    clip.id = *s.allocate_id();
    clip.name = "clip";
    clip.start = at;
    clip.length = static_cast<model::Samples>(s.audio.at(source)->frames());
    clip.content = model::AudioContent{source, 0};
    s.find_track(track)->active()->clips.push_back(clip);
    return track;
}

// A stereo track of `kind` (MIDI or instrument) playing the subtractive
// synth from one MIDI clip of `length` frames at the session's start.
inline Id add_synth_track(Session& s, TrackKind kind, std::vector<model::Note> notes, model::Samples length) {
    const Id track = *s.add_track(kind, ChannelFormat::Kind::Stereo);
    model::Track& t = *s.find_track(track);
    t.instrument = model::Insert::create("subtractive_synth");
    model::Sequence seq;
    seq.notes = std::move(notes);
    model::Clip clip;
    clip.id = *s.allocate_id();
    clip.length = length;
    clip.content = model::MidiContent{seq};
    t.active()->clips.push_back(clip);
    return track;
}

// A constant stereo signal: `left` on the left channel, `right` on the right.
inline Id constant_source(Session& s, std::size_t frames, float left, float right) {
    return add_source(s, {std::vector<float>(frames, left), std::vector<float>(frames, right)});
}

inline model::Insert insert(const char* id, std::map<std::string, float> params = {}) {
    model::Insert i = model::Insert::create(id);
    i.params = std::move(params);
    return i;
}

inline Id add_bus(Session& s, const char* name, ChannelFormat format = ChannelFormat::Kind::Stereo) {
    return *s.find_or_add_bus(name, format);
}

struct Rendered {
    std::vector<std::vector<float>> channels;
    std::vector<std::size_t> block_frames;
    std::uint64_t latency = 0;
};

// Every block a renderer gives, joined, with the block sizes and the latency.
inline Rendered collect(Renderer& r, const Session& s) {
    Rendered out;
    out.channels.resize(r.channel_count());
    while (auto b = r.next_block(s)) {
        out.block_frames.push_back(b->frames);
        for (std::size_t c = 0; c < b->channels.size(); ++c)
            out.channels[c].insert(out.channels[c].end(), b->channels[c].begin(),
                                   b->channels[c].begin() + static_cast<std::ptrdiff_t>(b->frames));
    }
    out.latency = r.latency();
    return out;
}

inline Rendered render(const Session& s, model::Samples start, model::Samples end,
                       RenderSource source = RenderSource::Main, Id bus = 0,
                       std::size_t block = kRenderBlock) {
    Renderer r(s, RenderRequest{source, bus, start, end, block});
    return collect(r, s);
}

// Samples of `part`, rendered from `start`, that differ in any bit from the
// same samples of `whole`, rendered from 0.
inline std::size_t differing(const Rendered& whole, const Rendered& part, model::Samples start) {
    std::size_t differ = 0;
    for (std::size_t c = 0; c < whole.channels.size(); ++c)
        for (std::size_t i = 0; i < part.channels[c].size(); ++i)
            differ += std::bit_cast<std::uint32_t>(part.channels[c][i]) !=
                      std::bit_cast<std::uint32_t>(whole.channels[c][static_cast<std::size_t>(start) + i]);
    return differ;
}

// A lane's points, and its level at p: the points joined by straight lines,
// held before the first and after the last; worked out apart from the
// renderer.
using Points = std::vector<std::pair<model::Samples, float>>;

inline double level(const Points& points, model::Samples p, double fallback) {
    if (points.empty())
        return fallback;
    if (p <= points.front().first)
        return double{points.front().second};
    for (std::size_t i = 1; i < points.size(); ++i)
        if (p < points[i].first) {
            const auto [a, va] = points[i - 1];
            const auto [b, vb] = points[i];
            return va + (double{vb} - va) * static_cast<double>(p - a) / static_cast<double>(b - a);
        }
    return double{points.back().second};
}

inline float db(float d) {
    return std::pow(10.0f, d / 20.0f);
}

} // namespace velmora::mix::test
