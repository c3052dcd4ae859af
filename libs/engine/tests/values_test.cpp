// Records as JSON values: the mixer strip (both ways) and the reply records.

#include "fixtures.h"

#include <velmora/engine/values.h>
#include <velmora/model/session_file.h>

#include <fmt/format.h>

namespace velmora::engine {
namespace {

// The text has no spaces, so the tests can compare replies with literal strings character by
// character.
std::string compact(const json::Value& v) {
    return json::dump_compact(v);
}

// A strip and an instrument read as a track preset's text holds them, by the
// tables that read presets.
model::PresetRecords preset_holding(std::string_view mixer, std::string_view instrument = "null") {
    // In the format text a doubled brace stands for one literal brace and each {} takes an
    // argument unquoted, so both arguments must themselves be JSON text, as in "null" or "5".
    auto r = model::read_preset_records(fmt::format(R"({{"mixer":{},"instrument":{}}})", mixer, instrument),
                                        "velmora-track-preset");
    // A refused strip is not a failed read: the result is still ok, the mixer stays empty and
    // mixer_refused holds the reason. This expectation therefore catches only a document that
    // cannot be read at all.
    EXPECT_TRUE(r.ok()) << mixer << " " << instrument;
    return r ? std::move(*r) : model::PresetRecords{};
}

// Holds values whose written form is easy to get wrong: a float with no exact binary form, an
// empty insert slot before a filled one, and optional parts that are present.
model::Mixer sample_strip() {
    model::Mixer m = model::Mixer::create(model::ChannelFormat(model::ChannelFormat::Kind::Stereo));
    m.volume_db = -3.1f;
    model::Insert eq = model::Insert::create("eq_1band");
    eq.params["freq"] = 1000.0f;
    eq.state = "AAEC";
    m.inserts[1] = eq;
    m.sends[0] = model::SendSlot{
        .target = model::Route::hardware("Out 3"), .level_db = -6.0f, .surround = std::nullopt};
    m.vca = 9;
    m.surround = model::SurroundPan{};
    return m;
}

// Writes the sample strip, checks pieces of the text, then reads the same text back through the
// preset reader, so that writer and reader are held to one format.
TEST(MixerValue, KeysSortedFloatsWidenedAndReadBack) {
    const model::Mixer m = sample_strip();
    const json::Value v = values::to_value(m);
    const std::string text = compact(v);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    // The null that opens the inserts is slot 0, which the sample leaves empty.
    EXPECT_EQ(
        text.rfind(R"({"automation_mode":"Read","input":"None","input_monitor":false,"inserts":[null,)", 0),
        0u)
        << text;
    // The closing brace in the pattern shows that volume_db is the last key, as sorting requires.
    // The digits are those of -3.1f widened to double, not of -3.1.
    EXPECT_NE(text.find(R"("volume_db":-3.0999999046325684})"), std::string::npos);
    EXPECT_NE(text.find(R"("vca":9,)"), std::string::npos);
    // The sample sets only target, level and surround of this send; the other four values are the
    // defaults of a send slot.
    EXPECT_NE(text.find(R"({"follow_main_pan":true,"level_db":-6.0,"mute":false,"pan":0.0,"pre_fader":false,)"
                        R"("surround":null,"target":{"Hardware":"Out 3"}})"),
              std::string::npos);

    // Through text and back: the same strip.
    const auto back = preset_holding(text);
    ASSERT_TRUE(back.mixer) << back.mixer_refused;
    // Equality holds for -3.1f too, because widening a float is exact and narrowing the same value
    // gives the same float again.
    EXPECT_EQ(*back.mixer, m);

    // An insert without state or sample writes both as null.
    EXPECT_EQ(compact(values::to_value(model::Insert::create("gain"))),
              R"({"active":true,"bypass":false,"params":{},"plugin":"gain","preset":"<factory default>",)"
              R"("sample":null,"state":null})");
}

TEST(MixerValue, ReadingDefaultsAndErrors) {
    // Leaves out vca, surround and solo_safe, which must then read as empty or false. It also
    // gives the volume as an integer and a route without data as an object holding null, where the
    // writer puts a plain name such as "None".
    const auto read = preset_holding(R"({"volume_db":0,"pan":[],"mute":false,"solo":false,)"
                                     R"("input":{"Main":null},"output":{"Bus":7},)"
                                     R"("inserts":[null,null,null],"sends":[],"automation_mode":"Off"})");
    const auto& minimal = read.mixer;
    ASSERT_TRUE(minimal) << read.mixer_refused;
    EXPECT_EQ(minimal->inserts.size(), 3u);
    EXPECT_EQ(minimal->input, model::Route::main());
    EXPECT_EQ(minimal->output, model::Route::bus(7));
    EXPECT_FALSE(minimal->vca || minimal->surround || minimal->solo_safe);

    struct Case {
        const char* text;
        const char* error;
    };
    // Each text is well-formed JSON, so the preset around it still reads and only the strip is
    // refused, with the message compared whole.
    const Case cases[] = {
        {"null", "invalid type: null, expected struct Mixer"},
        {R"({"mute":false})", "missing field `volume_db`"},
        {"[0,[],false,false]", "invalid length 8, expected struct Mixer with 16 elements"},
        {R"({"volume_db":0,"pan":[],"mute":false,"solo":false,"input":"Aux","output":"Main","inserts":[],)"
         R"("sends":[],"automation_mode":"Off"})",
         "unknown variant `Aux`, expected one of `None`, `Main`, `Bus`, `Hardware`"},
    };
    for (const auto& c : cases) {
        const auto r = preset_holding(c.text);
        // An accepted text yields "ok", which matches none of the expected errors, so wrong
        // acceptance fails visibly.
        EXPECT_EQ(r.mixer ? std::string("ok") : r.mixer_refused, c.error) << c.text;
    }
    EXPECT_FALSE(preset_holding("null", "5").instrument);
    // Only the plug-in is named, so active comes from its default, true.
    const auto gain = preset_holding("null", R"({"plugin":"gain"})").instrument;
    ASSERT_TRUE(gain);
    EXPECT_TRUE(gain->active);
}

TEST(ReplyValues, CompactForms) {
    struct Case {
        json::Value value;
        const char* text;
    };
    media::VideoInfo video;
    video.width = 640;
    video.codec = "h264";
    // A variant that carries data becomes an object with its name as the one key, as in
    // {"Frames":2}. Floats show their widened digits, 0.1f as 0.10000000149011612, and infinity
    // becomes null because JSON has no number for it.
    const Case cases[] = {
        {values::to_value(model::GridValue::note(model::NoteValue::Quarter)),
         R"({"Note":{"dotted":false,"triplet":false,"value":"Quarter"}})"},
        {values::to_value(model::GridValue::seconds(0.5)), R"({"Seconds":0.5})"},
        {values::to_value(model::GridValue::frames(2)), R"({"Frames":2})"},
        {values::to_value(Transport{}), R"({"playing":false,"position":0,"recording":false})"},
        {values::to_value(model::TempoEvent{.tick = 0, .bpm = 120.0}), R"({"bpm":120.0,"tick":0})"},
        {values::to_value(model::MeterEvent{.tick = 960, .numerator = 6, .denominator = 8}),
         R"({"denominator":8,"numerator":6,"tick":960})"},
        {values::to_value(model::AutomationPoint{.at = -5, .value = 0.1f}),
         R"({"at":-5,"value":0.10000000149011612})"},
        {values::to_value(model::ChannelFormat::ambisonics(2)), R"({"Ambisonics":2})"},
        {values::to_value(model::OutputPath{}), R"({"first_channel":0,"format":"Stereo","name":""})"},
        {values::to_value(video), R"({"codec":"h264","codec_detail":"","decodable":false,"duration":0.0,)"
                                  R"("frame_count":0,"frame_rate":0.0,"has_audio":false,"height":0,)"
                                  R"("pixel_aspect":1.0,"quicktime":false,"width":640})"},
        {values::f32(std::numeric_limits<float>::infinity()), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compact(c.value), c.text);

    dsp::ParamInfo p{.id = "freq",
                     .name = "Frequency",
                     .choices = {},
                     .min = 20.0f,
                     .max = 20000.0f,
                     .default_value = 1000.0f,
                     .unit = dsp::ParamUnit::Hz,
                     .taper = dsp::Taper::Log};
    // The field default_value is written under the key "default", and unit and taper appear by
    // name.
    EXPECT_EQ(compact(values::to_value(p)), R"({"choices":[],"default":1000.0,"id":"freq","max":20000.0,)"
                                            R"("min":20.0,"name":"Frequency","taper":"Log","unit":"Hz"})");
}

// Every field of the table is in the reply (RecordReplies in the model's
// tests); here, how an absent value, a widened float and a set show.
TEST(ReplyValues, EditStateShowsAbsentValuesFloatsAndSets) {
    // zoom_toggle is left as constructed and sub_counter is emptied by hand; both must appear as
    // null rather than be missing from the reply.
    model::EditState e;
    e.zoom.waveform_zoom = 1.1f;
    e.sub_counter.reset();
    const json::Value v = values::to_value(e);
    EXPECT_TRUE(v["zoom_toggle"].is_null());
    EXPECT_TRUE(v["sub_counter"].is_null());
    EXPECT_EQ(compact(v["zoom"]["waveform_zoom"]), "1.100000023841858");
    // No flag is set here, so these are the ones a new EditState has on, written as a sorted array
    // of names.
    EXPECT_EQ(compact(v["flags"]), R"(["view.clip.gain_line","view.clip.name","view.clip.overlap_shadows",)"
                                   R"("view.marker.ruler_lines","waveform.peak"])");

    e.zoom_toggle = model::ZoomToggle{
        .samples_per_px = 10.0, .scroll = 0, .heights = {{3, model::TrackHeight::custom(80)}}};
    // Each height is written as a pair of track id and height, here 3 and {"Custom":80}, so the id
    // stays a number, which an object key could not be.
    EXPECT_EQ(compact(values::to_value(e)["zoom_toggle"]),
              R"({"heights":[[3,{"Custom":80}]],"samples_per_px":10.0,"scroll":0})");
}

TEST(ReplyValues, PluginDescriptionsRefuseNonUnicodePaths) {
    ClapPluginInfo clap{.id = "clap:x", .plugin_id = "x", .path = "/usr/lib/clap/x.clap"};
    auto ok = values::to_value(clap);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ((*ok)["features"], json::Value::array());
    EXPECT_EQ((*ok)["category"], "Other");
    // The byte FF occurs nowhere in valid UTF-8, so the conversion must return an error instead of
    // a value with an altered path.
    clap.path = "/tmp/\xff.clap";
    auto bad = values::to_value(clap);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");

    // C3 A9 is a complete two-byte character, so a path beyond ASCII is accepted; only broken
    // sequences are refused.
    Vst3PluginInfo vst3{.id = "vst3:00", .path = "/tmp/\xc3\xa9.vst3"};
    EXPECT_TRUE(values::to_value(vst3).ok());
    vst3.path = "/tmp/\xc3.vst3"; // cut off inside a sequence
    EXPECT_FALSE(values::to_value(vst3).ok());
}

} // namespace
} // namespace velmora::engine
