/*
 * Brings the engine's render state into line with a session: channel buffers, plug-in instances,
 * sampler audio and bus accumulators. sync_instances does the main work, and prime_hosted must
 * come after it, because it looks up the track states made there. Instances that are replaced or
 * dropped go through retire_slot into engine.retired and are destroyed together at the end of
 * sync_instances. graph_hash condenses the tracks, routes, plug-in ids, samples and formats into
 * one number, and processing_order turns the bus routing into an order of track indices.
 */
#include <velmora/mix/track_state.h>

#include <velmora/mix/block.h>
#include <velmora/mix/instances.h>
#include <velmora/mix/transport.h>
#include <velmora/model/base64.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velmora::mix {

namespace {

using model::ChannelFormat;
using model::Route;
using model::TrackKind;

// SipHash-1-3 with both keys 0, fed incrementally.
class SipHasher {
public:
    // Bytes fill tail_ from the low end and are compressed eight at a time, so the hash depends on
    // the byte sequence and not on how it was split into calls. After the bytes 01 and 02, tail_
    // is 0x0201 and ntail_ is 2.
    void write(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * ntail_);
            ++length_;
            if (++ntail_ == 8) {
                compress(tail_);
                tail_ = 0;
                ntail_ = 0;
            }
        }
    }
    // Writes the low byte first by shifting, so the result does not depend on the machine's byte
    // order.
    void u64(std::uint64_t v) {
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        write(b, 8);
    }
    void byte(std::uint8_t v) { write(&v, 1); }
    // The closing 0xFF, a byte that valid UTF-8 cannot contain, keeps neighbouring strings apart:
    // "ab" then "c" hashes differently from "a" then "bc".
    void text(std::string_view s) {
        write(s.data(), s.size());
        byte(0xFF);
    }
    // The last word holds the up to seven leftover bytes, with the low byte of the total length on
    // top. It changes the state, so call it once, after the last write.
    std::uint64_t finish() {
        const std::uint64_t b = (static_cast<std::uint64_t>(length_ & 0xFF) << 56) | tail_;
        compress(b);
        v2_ ^= 0xFF;
        for (int i = 0; i < 3; ++i)
            round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    // b must lie between 1 and 63, since shifting a 64-bit value by 64 is undefined.
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    std::uint64_t v0_ = 0x736f6d6570736575ULL;
    std::uint64_t v1_ = 0x646f72616e646f6dULL;
    std::uint64_t v2_ = 0x6c7967656e657261ULL;
    std::uint64_t v3_ = 0x7465646279746573ULL;
    std::uint64_t tail_ = 0;
    std::size_t ntail_ = 0;
    std::uint64_t length_ = 0;
};

void hash_format(SipHasher& h, ChannelFormat f) {
    h.u64(static_cast<std::uint64_t>(f.kind()));
    if (f.kind() == ChannelFormat::Kind::Ambisonics)
        h.byte(f.ambisonics_order());
}

// The kind goes in first and settles what follows it: a bus id, a hardware name or nothing.
void hash_route(SipHasher& h, const Route& r) {
    h.u64(static_cast<std::uint64_t>(r.kind()));
    if (r.kind() == Route::Kind::Bus)
        h.u64(r.bus_id());
    else if (r.kind() == Route::Kind::Hardware)
        h.text(r.hardware_name());
}

bool is_bus_track(TrackKind k) {
    return k == TrackKind::Aux || k == TrackKind::Folder;
}

std::vector<std::vector<float>> zeroed(std::size_t channels, std::size_t length) {
    return std::vector<std::vector<float>>(channels, std::vector<float>(length, 0.0f));
}

// The sampler's view of a source's audio.
class SourceSample final : public dsp::SampleSource {
public:
    // A sample read from a file is loaded whole: the instrument plays it from memory.
    explicit SourceSample(std::shared_ptr<const model::SourceAudio> audio)
        : audio_(std::move(audio)),
          loaded_(audio_->blocks ? audio_->load() : std::vector<std::vector<float>>{}) {}
    float sample_rate() const override { return static_cast<float>(audio_->sample_rate); }
    std::size_t channel_count() const override { return channels().size(); }
    // The span points into loaded_ or into the shared source audio, so it must not be used after
    // this object is gone.
    std::optional<std::span<const float>> channel(std::size_t index) const override {
        if (index >= channels().size())
            return std::nullopt;
        return std::span<const float>(channels()[index]);
    }
    std::size_t frames() const override { return audio_->frames(); }

private:
    // Audio held in blocks is read from the loaded copy; other audio is read in place from the
    // shared source, without a copy.
    const model::SourceChannels& channels() const { return audio_->blocks ? loaded_ : audio_->channels; }

    // Must stay declared before loaded_: members are initialised in declaration order, and the
    // initialiser of loaded_ reads audio_.
    std::shared_ptr<const model::SourceAudio> audio_;
    model::SourceChannels loaded_;
};

} // namespace

std::size_t format_channels(ChannelFormat format) {
    if (format.kind() == ChannelFormat::Kind::Ambisonics) {
        // The order is held to 1 through 7, which gives 4 to 64 channels; order 3 gives 4 * 4 =
        // 16.
        const std::size_t m = std::clamp<std::size_t>(format.ambisonics_order(), 1, 7);
        return (m + 1) * (m + 1);
    }
    return format.channel_count();
}

// The first output alone decides. The result is stereo when there is no output, when that output
// is mono, or when it is Ambisonics of more than 16 channels.
ChannelFormat main_format(const model::Session& session) {
    if (session.outputs.empty())
        return ChannelFormat(ChannelFormat::Kind::Stereo);
    const ChannelFormat f = session.outputs.front().format;
    if (f.kind() == ChannelFormat::Kind::Mono)
        return ChannelFormat(ChannelFormat::Kind::Stereo);
    // Order 3 has 16 channels and passes; order 4 has 25 and falls back to stereo.
    if (f.kind() == ChannelFormat::Kind::Ambisonics && format_channels(f) > 16)
        return ChannelFormat(ChannelFormat::Kind::Stereo);
    return f;
}

// Parameter values, plug-in states, send levels and automation stay out, so editing those leaves
// the hash as it was. Tracks and busses enter in session order, so reordering them changes it.
std::uint64_t graph_hash(const model::Session& session) {
    SipHasher h;
    for (const model::Track& t : session.tracks) {
        const model::Mixer& m = t.mixer;
        h.u64(t.id);
        h.u64(static_cast<std::uint64_t>(t.kind));
        hash_format(h, t.format);
        h.byte(t.inactive ? 1 : 0);
        h.u64(m.inserts.size());
        hash_route(h, m.input);
        hash_route(h, m.output);
        for (const auto& slot : m.inserts) {
            if (!slot) {
                // An empty slot leaves a mark too, so moving a plug-in from the first slot to the
                // second changes the hash.
                h.u64(0);
            } else {
                h.u64(1);
                h.text(slot->plugin);
            }
        }
        // Empty sends add nothing: what counts is the sequence of targets, not the slot numbers
        // they sit in.
        for (const auto& send : m.sends)
            if (send)
                hash_route(h, send->target);
        if (!t.instrument) {
            h.u64(0);
        } else {
            h.u64(1);
            h.text(t.instrument->plugin);
        }
        if (!t.instrument || !t.instrument->sample) {
            h.u64(0);
            h.u64(0);
        } else {
            const model::Id id = *t.instrument->sample;
            h.u64(1);
            h.u64(id);
            const auto it = session.audio.find(id);
            if (it != session.audio.end()) {
                h.u64(1);
                // The audio object's address stands for its contents, so putting another object
                // under the same id changes the hash. This also means the hash has no meaning
                // outside the running process.
                h.u64(reinterpret_cast<std::uintptr_t>(it->second.get()));
            } else {
                h.u64(0);
            }
        }
    }
    for (const model::Bus& b : session.busses) {
        h.u64(b.id);
        hash_format(h, b.format);
    }
    hash_format(h, main_format(session));
    return h.finish();
}

// An instrument track has at least two channels, so a mono one gets 2. A master track ignores its
// own format and follows the main output.
std::size_t track_channels(const model::Track& track, std::size_t main_channels) {
    if (track.kind == TrackKind::Master)
        return main_channels;
    const std::size_t n = format_channels(track.format);
    if (track.kind == TrackKind::Instrument)
        return std::max<std::size_t>(n, 2);
    return n;
}

// When no instance can be made, the slot comes back as constructed, without an instance, so the
// next sync_instances tries to open it again.
InstanceSlot open_slot(MixEngine& engine, const model::Insert& insert, std::size_t channels) {
    InstanceSlot slot;
    const std::string_view id = insert.plugin;
    std::optional<std::vector<std::uint8_t>> state;
    if (insert.takes_state() && insert.state && !insert.state->empty())
        state = model::base64_decode(*insert.state);
    // This is a view into state, which therefore has to live until create_instance returns.
    std::optional<std::span<const std::uint8_t>> bytes;
    if (state)
        bytes = std::span<const std::uint8_t>(*state);
    auto made = create_instance(id, bytes, engine.sample_rate, engine.max_block, channels, engine.offline);
    if (!made.instance)
        return slot;
    slot.plugin_id = insert.plugin;
    slot.instance = std::move(made.instance);
    slot.channels = channels;
    slot.failed = false;
    // For a held slot resolve_params reads the parameters once, and after priming send_params
    // looks at the automated values alone.
    slot.held = engine.may_run_ahead;
    return slot;
}

// Gives newly opened hosted plug-ins their parameter values at the given position. sync_params
// marks the slot primed, so a second call passes over it.
void prime_hosted(MixEngine& engine, const model::Session& session, model::Samples position) {
    const auto prime = [&](InstanceSlot& slot, const model::Insert& insert, const model::Track& track,
                           int index) {
        const std::string_view id = slot.plugin_id;
        const bool hosted = id.starts_with("clap:") || id.starts_with("vst3:") || id.starts_with("au:");
        if (!slot.instance || slot.primed || !hosted)
            return;
        sync_params(slot, insert, track, index, position);
        slot.instance->flush_params();
    };
    for (const model::Track& track : session.tracks) {
        const auto it = engine.states.find(track.id);
        if (it == engine.states.end())
            continue;
        TrackRenderState& state = it->second;
        // Bounded by both lists, because the states may have been built from a session with a
        // different number of inserts.
        for (std::size_t i = 0; i < track.mixer.inserts.size() && i < state.inserts.size(); ++i)
            if (track.mixer.inserts[i])
                prime(state.inserts[i], *track.mixer.inserts[i], track, static_cast<int>(i));
        // Index -1 marks the instrument: resolve_params looks up lanes for indices 0 to 255, so an
        // instrument gets its stored values alone.
        if (track.instrument)
            prime(state.instrument, *track.instrument, track, -1);
    }
}

// The instance is moved to engine.retired rather than destroyed here; sync_instances clears that
// list once the new instances have been made.
void retire_slot(MixEngine& engine, InstanceSlot& slot) {
    if (slot.empty() && slot.plugin_id.empty())
        return;
    if (slot.instance)
        engine.retired.push_back(std::move(slot.instance));
    // Resetting the whole slot also drops the parameter cache and the primed mark, which belong to
    // the old instance; the next one then receives its full set of values.
    slot = InstanceSlot{};
}

// Hands the instrument its audio when the object differs from the one last recorded. A sample id
// that session.audio does not contain counts as no sample.
void sync_sample(TrackRenderState& state, const model::Insert* instrument, const model::Session& session) {
    std::shared_ptr<const model::SourceAudio> wanted;
    if (instrument != nullptr && instrument->sample) {
        const auto it = session.audio.find(*instrument->sample);
        if (it != session.audio.end())
            wanted = it->second;
    }
    // Compares pointers, not audio data, so an unchanged source is not loaded again.
    if (state.sample == wanted)
        return;
    if (wanted) {
        if (state.instrument.instance)
            state.instrument.instance->set_sample(std::make_shared<SourceSample>(wanted));
        // Recorded even when there is no instance to receive it; sync_instances clears the record
        // whenever it opens an instrument, so a later instance still gets the audio.
        state.sample = std::move(wanted);
    } else {
        if (state.instrument.instance)
            state.instrument.instance->set_sample(nullptr);
        state.sample.reset();
    }
}

void sync_instances(MixEngine& engine, const model::Session& session) {
    // Main output.
    const ChannelFormat main = main_format(session);
    const std::size_t main_channels = format_channels(main);
    if (engine.main.size() != main_channels)
        engine.main = zeroed(main_channels, engine.max_block);
    engine.main_format = main;

    // States of tracks that are gone.
    for (auto it = engine.states.begin(); it != engine.states.end();) {
        const bool present = std::any_of(session.tracks.begin(), session.tracks.end(),
                                         [&](const model::Track& t) { return t.id == it->first; });
        if (present) {
            ++it;
            continue;
        }
        for (InstanceSlot& slot : it->second.inserts)
            retire_slot(engine, slot);
        retire_slot(engine, it->second.instrument);
        it = engine.states.erase(it);
    }

    for (const model::Track& track : session.tracks) {
        const std::size_t n = track_channels(track, main_channels);
        TrackRenderState& state = engine.states.try_emplace(track.id).first->second;
        const bool fits = state.buffers.size() == n && std::all_of(state.buffers.begin(), state.buffers.end(),
                                                                   [&](const std::vector<float>& b) {
                                                                       return b.size() == engine.max_block;
                                                                   });
        if (!fits)
            state.buffers = zeroed(n, engine.max_block);
        // process_insert adds one view per channel while rendering; the room is reserved here so
        // that this need not allocate. The minimum of two matches the instrument's channel count.
        state.views.reserve(std::max<std::size_t>(n, 2));
        state.spare.resize(std::max(state.spare.size(), engine.max_block), 0.0f);

        const auto& inserts = track.mixer.inserts;
        while (state.inserts.size() > inserts.size()) {
            retire_slot(engine, state.inserts.back());
            state.inserts.pop_back();
        }
        state.inserts.resize(inserts.size());
        for (std::size_t i = 0; i < inserts.size(); ++i) {
            InstanceSlot& slot = state.inserts[i];
            if (!inserts[i]) {
                retire_slot(engine, slot);
                continue;
            }
            // Slots are matched by position, and a changed parameter or state does not reopen one.
            // If the inserts A, B become just B, the second slot is dropped, A is retired from the
            // first, and a fresh B is opened there.
            if (slot.instance && slot.plugin_id == inserts[i]->plugin && slot.channels == n)
                continue;
            retire_slot(engine, slot);
            slot = open_slot(engine, *inserts[i], n);
        }

        const std::size_t m = std::max<std::size_t>(n, 2);
        if (!track.instrument) {
            retire_slot(engine, state.instrument);
            state.sample.reset();
        } else if (!(state.instrument.instance && state.instrument.plugin_id == track.instrument->plugin &&
                     state.instrument.channels == m)) {
            retire_slot(engine, state.instrument);
            state.instrument = open_slot(engine, *track.instrument, m);
            // The new instance has been given no audio yet. Forgetting the old record makes
            // sync_sample see a difference and hand it over.
            state.sample.reset();
        }
        state.held.reserve(128);
        sync_sample(state, track.instrument ? &*track.instrument : nullptr, session);
    }

    // No instance is destroyed while another is being made.
    engine.retired.clear();

    for (const model::Bus& bus : session.busses) {
        BusAccumulator& acc = engine.busses.try_emplace(bus.id).first->second;
        acc.format = bus.format;
        const std::size_t count = format_channels(bus.format);
        if (acc.buffers.size() != count)
            acc.buffers = zeroed(count, engine.max_block);
    }
    for (auto it = engine.busses.begin(); it != engine.busses.end();) {
        const bool present = std::any_of(session.busses.begin(), session.busses.end(),
                                         [&](const model::Bus& b) { return b.id == it->first; });
        it = present ? std::next(it) : engine.busses.erase(it);
    }
    // The block's job list holds at most one job per track.
    engine.jobs.reserve(session.tracks.size());
    engine.aux_fed_busses.reserve(session.tracks.size());
}

// Returns indices into session.tracks, each once: first the tracks that are neither Aux nor
// Folder, in session order, then the Aux and Folder tracks by level. A track's level is the
// longest chain of such tracks leading into its input bus.
std::vector<std::size_t> processing_order(const model::Session& session) {
    const auto& tracks = session.tracks;
    std::vector<std::size_t> a;
    std::vector<std::size_t> b;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        (is_bus_track(tracks[i].kind) ? b : a).push_back(i);

    // The busses each B track feeds, once per bus.
    auto feeds = [&](std::size_t t) {
        std::vector<model::Id> out;
        const model::Mixer& m = tracks[t].mixer;
        if (m.output.kind() == Route::Kind::Bus)
            out.push_back(m.output.bus_id());
        for (const auto& s : m.sends)
            if (s && s->target.kind() == Route::Kind::Bus &&
                std::find(out.begin(), out.end(), s->target.bus_id()) == out.end())
                out.push_back(s->target.bus_id());
        return out;
    };
    auto input_bus = [&](std::size_t t) -> std::optional<model::Id> {
        const Route& r = tracks[t].mixer.input;
        if (r.kind() == Route::Kind::Bus)
            return r.bus_id();
        return std::nullopt;
    };

    std::vector<std::vector<model::Id>> fed(b.size());
    // Counts the B tracks not yet taken that feed each bus. The A tracks are left out, since they
    // come earlier in the order anyway.
    std::map<model::Id, std::size_t> feeders;
    for (std::size_t k = 0; k < b.size(); ++k) {
        fed[k] = feeds(b[k]);
        for (model::Id bus : fed[k])
            ++feeders[bus];
    }
    std::vector<std::size_t> level(b.size(), 0);
    std::map<model::Id, std::size_t> bus_level;
    std::vector<std::size_t> ready;
    for (std::size_t k = 0; k < b.size(); ++k) {
        const auto in = input_bus(b[k]);
        // A track with no bus input, or whose bus no B track feeds, waits for nothing and starts
        // at level 0.
        if (!in || feeders[*in] == 0)
            ready.push_back(k);
    }
    std::size_t taken = 0;
    // The list grows while it is walked, hence the index: push_back may move the elements and
    // would invalidate an iterator.
    for (std::size_t r = 0; r < ready.size(); ++r) {
        const std::size_t k = ready[r];
        ++taken;
        for (model::Id bus : fed[k]) {
            std::size_t& bl = bus_level[bus];
            // The slowest feeder counts: a bus fed by tracks at levels 0 and 1 gets max(1, 2) = 2.
            bl = std::max(bl, level[k] + 1);
            // When the last feeder is taken the bus level is final, so its readers can take it
            // over. This happens once per bus and a track has one input bus, so no track is queued
            // twice.
            if (--feeders[bus] == 0) {
                for (std::size_t j = 0; j < b.size(); ++j) {
                    const auto in = input_bus(b[j]);
                    if (in && *in == bus) {
                        level[j] = bl;
                        ready.push_back(j);
                    }
                }
            }
        }
    }
    // Tracks on a cycle, or downstream of one, do not become ready and are missing from the count.
    if (taken < b.size()) {
        // A cycle of busses: levels by passes.
        std::fill(level.begin(), level.end(), 0);
        std::vector<bool> marked(b.size(), true);
        // A pass marks the tracks that read a bus fed by a track marked in the pass before, and
        // the last pass to mark a track is its level. Two tracks feeding each other are marked in
        // all eight passes and end at 8, while one without a bus input stays at 0. The fixed bound
        // is what ends the loop when there is a cycle.
        for (std::size_t pass = 1; pass <= 8; ++pass) {
            std::vector<model::Id> busses;
            for (std::size_t k = 0; k < b.size(); ++k)
                if (marked[k])
                    busses.insert(busses.end(), fed[k].begin(), fed[k].end());
            bool any = false;
            for (std::size_t k = 0; k < b.size(); ++k) {
                const auto in = input_bus(b[k]);
                marked[k] = in && std::find(busses.begin(), busses.end(), *in) != busses.end();
                if (marked[k]) {
                    level[k] = pass;
                    any = true;
                }
            }
            if (!any)
                break;
        }
    }
    std::vector<std::size_t> idx(b.size());
    for (std::size_t k = 0; k < idx.size(); ++k)
        idx[k] = k;
    // The sort is stable, so tracks of equal level keep their session order, including those of a
    // cycle that all ended at 8.
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t x, std::size_t y) { return level[x] < level[y]; });
    for (std::size_t k : idx)
        a.push_back(b[k]);
    return a;
}

} // namespace velmora::mix
