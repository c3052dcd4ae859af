// The records a command's reply holds by their tables: each reply holds every
// field of its record's table, by the table's key, with the field's value.

#include <velmora/model/session_file.h>

#include "records/record_codecs.h"
#include "records/record_value_oracle.h"
#include "records/record_variations.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace velmora::model {
namespace {

using json::Value;
using namespace value_oracle;
using records::RecordInfo;

// The reply of `r` holds a key for each field of its table and no other.
template <class R> Value reply_of(const R& r, const std::string& where) {
    const Value reply = to_json(r);
    const auto fields = RecordInfo<R>::fields();
    EXPECT_EQ(reply.size(), fields.size()) << where << ": " << reply.dump();
    for (const auto& f : fields)
        EXPECT_TRUE(reply.contains(std::string(f.name))) << where << ": no key " << f.name;
    return reply;
}

template <class R, class L> Value replies_of(const L& list, const std::string& where) {
    Value a = Value::array();
    for (const R& r : list)
        a.push_back(reply_of(r, where));
    return a;
}

// Every field of every record that replies hold, varied alone in a session
// by its codec's values, is in the reply with its value: the reply, read back
// by the reader of parsed values, gives the record it was made from.
TEST(RecordReplies, HoldEveryFieldOfTheirTableWithItsValue) {
    Session plain = Session::named("S", 48000);
    Track t = Track::create(2, "T", TrackKind::Midi, ChannelFormat(ChannelFormat::Kind::Mono), {});
    Clip c;
    c.id = 1;
    c.name = "C";
    c.length = 10;
    c.content = MidiContent{};
    t.playlists = {Playlist{"P", {c}}};
    plain.tracks = {t};
    plain.normalize();
    std::size_t notes = 0;
    std::size_t points = 0;
    std::size_t toggles = 0;
    each_session_variation(plain, [&](std::span<const std::string> fields, const Session& s) {
        const std::string where = fields.back();

        const auto edit = read_edit_state(reply_of(s.edit, where));
        ASSERT_TRUE(edit) << where << ": " << edit.error().message();
        EXPECT_EQ(*edit, s.edit) << where;
        reply_of(s.edit.zoom, where);
        reply_of(s.edit.selection, where);
        if (s.edit.zoom_toggle) {
            ++toggles;
            reply_of(*s.edit.zoom_toggle, where);
        }

        for (const Bus& b : s.busses) {
            const auto back = read_bus(reply_of(b, where));
            ASSERT_TRUE(back) << where << ": " << back.error().message();
            EXPECT_EQ(*back, b) << where;
        }
        for (const OutputPath& o : s.outputs) {
            const auto back = read_output(reply_of(o, where));
            ASSERT_TRUE(back) << where << ": " << back.error().message();
            EXPECT_EQ(*back, o) << where;
        }

        const auto tempo = read_tempo(Value{{"tempos", replies_of<TempoEvent>(s.tempo.tempos, where)},
                                            {"meters", replies_of<MeterEvent>(s.tempo.meters, where)}});
        ASSERT_TRUE(tempo) << where << ": " << tempo.error().message();
        EXPECT_EQ(*tempo, static_cast<const TempoMapData&>(s.tempo)) << where;

        for (const Track& track : s.tracks) {
            for (const AutomationLane& lane : track.automation) {
                points += lane.points.size();
                const auto back =
                    read_automation_lane(Value{{"param", "Volume"},
                                               {"points", replies_of<AutomationPoint>(lane.points, where)},
                                               {"enabled", true}});
                ASSERT_TRUE(back) << where << ": " << back.error().message();
                EXPECT_EQ(back->points, lane.points) << where;
            }
            for (const Playlist& p : track.playlists)
                for (const Clip& clip : p.clips) {
                    const auto* midi = std::get_if<MidiContent>(&clip.content);
                    if (!midi)
                        continue;
                    notes += midi->sequence.notes.size();
                    const auto back = read_sequence(Value{
                        {"notes", replies_of<Note>(midi->sequence.notes, where)}, {"ctrls", Value::array()}});
                    ASSERT_TRUE(back) << where << ": " << back.error().message();
                    EXPECT_EQ(back->notes, midi->sequence.notes) << where;
                }
        }
    });
    // The variations reached a note, a point and a zoom toggle.
    EXPECT_GT(notes, 0u);
    EXPECT_GT(points, 0u);
    EXPECT_GT(toggles, 0u);
}

} // namespace
} // namespace velmora::model
