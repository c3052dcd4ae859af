// VCA masters folded into their members, and MIDI extraction and real-time
// properties.

#include <velmora/engine/track_ops.h>

#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velmora::engine::track_ops {
namespace {

using model::AutoParam;
using model::Track;

constexpr float kVolumeMin = -144.0f;
constexpr float kVolumeMax = 12.0f;

// A property value of the edit state: its default when absent or not finite,
// then limited to [lo, hi].
double rtp_value(const Session& session, Id track, std::string_view name, double fallback, double lo,
                 double hi) {
    // The keys have the form "rtp.<track>.<name>", the same prefix that write_midi_rtp erases once
    // the values are applied.
    const auto& values = session.edit.values;
    auto found = values.find(fmt::format("rtp.{}.{}", track, name));
    // A NaN has to be replaced before the clamp, which would pass it through.
    double v = found == values.end() || !std::isfinite(found->second) ? fallback : found->second;
    return std::clamp(v, lo, hi);
}

} // namespace

void coalesce_into_volume(Track& track, const model::AutomationLane& source, float source_db) {
    const float own_level = track.mixer.volume_db;
    const model::AutomationLane* own = model::find_lane(std::as_const(track.automation), AutoParam::volume());
    // A lane without points counts as no lane, so the fader level stands in for it.
    if (own != nullptr && own->points.empty())
        own = nullptr;
    std::vector<Samples> positions;
    for (const auto& p : source.points)
        positions.push_back(p.at);
    if (own != nullptr)
        for (const auto& p : own->points)
            positions.push_back(p.at);
    // With no points on either side the sum is a single level: -6 dB with a master at -3 dB gives
    // -9 dB, held within the fader's range.
    if (positions.empty()) {
        track.mixer.volume_db = std::clamp(own_level + source_db, kVolumeMin, kVolumeMax);
        return;
    }
    std::sort(positions.begin(), positions.end());
    // Each position is kept once. Source points at 0 and 100 with own points at 100 and 200 give
    // 0, 100 and 200, so a bend in either curve gets a point in the sum.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    // The sums are gathered in a separate list because `own` may be the very lane that is cleared
    // below.
    std::vector<model::AutomationPoint> summed;
    for (Samples at : positions) {
        const float mine = own != nullptr ? own->value_at(at, own_level) : own_level;
        summed.push_back({at, mine + source.value_at(at, source_db)});
    }
    model::AutomationLane& lane = track.lane_mut(AutoParam::volume());
    lane.points.clear();
    for (const auto& p : summed)
        lane.set_point(p.at, p.value);
}

std::vector<std::vector<Id>> coalesce_vca(Session& session, const std::vector<Id>& masters) {
    std::vector<std::vector<Id>> coalesced;
    // Order matters when one listed master is a member of another. With the outer one first, its
    // volume passes through the inner one to that one's members; the other way round, it stays on
    // the inner one.
    for (Id master : masters) {
        const Track& read = *std::as_const(session).find_track(master);
        const model::AutomationLane* lane = model::find_lane(read.automation, AutoParam::volume());
        // Lane and level are copied before the loop below starts writing to tracks in the same
        // session.
        const model::AutomationLane source = lane != nullptr ? *lane : model::AutomationLane{};
        const float level = read.mixer.volume_db;
        std::vector<Id> members;
        for (const auto& t : std::as_const(session).tracks)
            if (t.mixer.vca == master)
                members.push_back(t.id);
        for (Id m : members)
            coalesce_into_volume(*session.find_track(m), source, level);
        Track& t = *session.find_track(master);
        // The master is reset only after its members have taken over its volume; otherwise the
        // change would count twice, as the members keep their link to it.
        t.automation.remove_if([](const model::AutomationLane& l) { return l.param == AutoParam::volume(); });
        t.mixer.volume_db = 0.0f;
        coalesced.push_back(std::move(members));
    }
    return coalesced;
}

Result<Extracted, model::SessionError> extract_midi(Session& session, Id source) {
    const Track from = *std::as_const(session).find_track(source);
    std::vector<model::Clip> clips;
    // Only the active playlist is read. Without MIDI clips the new track is still made and the
    // count is 0.
    if (const model::Playlist* active = from.active())
        for (const auto& c : active->clips)
            if (std::holds_alternative<model::MidiContent>(c.content))
                clips.push_back(c);
    auto id =
        session.add_track(model::TrackKind::Midi, model::ChannelFormat(model::ChannelFormat::Kind::Mono),
                          fmt::format("{} MIDI", from.name));
    if (!id)
        return err(id.error());
    // The order is taken without the new track, so the target does not depend on where add_track
    // put it. A source at index 2 gives target 3, directly below it.
    std::vector<Id> order;
    for (const auto& t : std::as_const(session).tracks)
        if (t.id != *id)
            order.push_back(t.id);
    const auto at = std::find(order.begin(), order.end(), source);
    const auto list_index = [&](Id wanted) {
        const auto& list = std::as_const(session.tracks);
        return static_cast<std::size_t>(
            std::find_if(list.begin(), list.end(), [&](const Track& t) { return t.id == wanted; }) -
            list.begin());
    };
    const std::size_t to = static_cast<std::size_t>(at - order.begin()) + 1;
    session.tracks.move_element(list_index(*id), to);
    for (auto& c : clips) {
        // The source track keeps its clips, so the copies need their own ids. A failure here comes
        // after the new track was added and leaves it in the session.
        auto clip_id = session.allocate_id();
        if (!clip_id)
            return err(clip_id.error());
        c.id = *clip_id;
    }
    Track& made = *session.find_track(*id);
    made.color = from.color;
    made.ticks_timebase = from.ticks_timebase;
    // Counted before the clips are moved into the playlist.
    const std::size_t count = clips.size();
    if (model::Playlist* p = made.active()) {
        p->clips = std::move(clips);
        p->sort_clips();
    }
    return Extracted{*id, count};
}

std::size_t write_midi_rtp(Session& session, Id track) {
    // Fractions are cut towards zero: a stored 3.7 acts as 3 and -3.7 as -3.
    const auto velocity =
        static_cast<int>(arith::trunc_i64(rtp_value(session, track, "velocity", 0, -127, 127)));
    const auto transpose =
        static_cast<int>(arith::trunc_i64(rtp_value(session, track, "transpose", 0, -127, 127)));
    const double duration = rtp_value(session, track, "duration", 100, 1, 1000);
    const std::int64_t delay = arith::trunc_i64(rtp_value(session, track, "delay", 0, -1e7, 1e7));
    // Without an active playlist the function ends before the erase below, so the stored
    // properties remain.
    if (std::as_const(session).find_track(track)->active() == nullptr)
        return 0;
    std::size_t rewritten = 0;
    model::Playlist& playlist = *session.find_track(track)->active();
    for (auto& clip : playlist.clips) {
        auto* midi = std::get_if<model::MidiContent>(&clip.content);
        if (midi == nullptr)
            continue;
        for (auto& n : midi->sequence.notes) {
            // The addition saturates instead of overflowing, and a note cannot start before 0: a
            // start of 100 with a delay of -240 gives 0.
            n.start = std::max<std::int64_t>(arith::sat_add(n.start, delay), 0);
            // The floor is 1 because a MIDI note-on with velocity 0 means note-off.
            n.velocity = static_cast<std::uint8_t>(std::clamp(n.velocity + velocity, 1, 127));
            n.pitch = static_cast<std::uint8_t>(std::clamp(n.pitch + transpose, 0, 127));
            // `duration` is a percentage: at 50, a length of 480 becomes 240. The next line keeps
            // every note at least 1 long.
            const double scaled = static_cast<double>(n.length) * duration / 100.0;
            n.length = std::isnan(scaled) ? 1 : std::max<std::int64_t>(arith::round_i64(scaled), 1);
            ++rewritten;
        }
        // Events at a negative tick are left where they are, not delayed or raised to 0.
        for (auto& e : midi->sequence.ctrls)
            if (e.tick >= 0)
                e.tick = std::max<std::int64_t>(arith::sat_add(e.tick, delay), 0);
        // Limiting can change the order: two notes both moved to 0 now share a start, and their
        // pitch decides.
        std::stable_sort(midi->sequence.notes.begin(), midi->sequence.notes.end(),
                         [](const model::Note& a, const model::Note& b) {
                             return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
                                    std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
                         });
        // Only the tick is compared, and the stable sort keeps events at the same tick in their
        // earlier order.
        std::stable_sort(
            midi->sequence.ctrls.begin(), midi->sequence.ctrls.end(),
            [](const model::CtrlEvent& a, const model::CtrlEvent& b) { return a.tick < b.tick; });
        // Keeps what a session keeps when it is read back.
        midi->sequence.clamp_positions();
    }
    // The closing dot keeps track 1 from also matching the keys of track 12.
    const std::string prefix = fmt::format("rtp.{}.", track);
    // The values are now part of the notes; left in place, they would be applied again by the next
    // call.
    std::erase_if(session.edit.values, [&](const auto& e) { return e.first.rfind(prefix, 0) == 0; });
    return rewritten;
}

} // namespace velmora::engine::track_ops
