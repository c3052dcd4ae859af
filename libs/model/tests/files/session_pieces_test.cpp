// Reading a session file in pieces gives what the whole-text parser and the
// records read from its value give the same text: the same session or the
// same refusal, wherever the pieces are cut.

#include <velmora/model/session_file.h>

#include "json/json_parse_oracle.h"
#include "records/record_value_oracle.h"
#include <velmora/model/text.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::model {
namespace {

// What loading the text whole says: the session's text or the refusal.
std::string whole(std::string_view text) {
    auto parsed = json::oracle::parse(text);
    if (!parsed)
        return "refused: " + LoadError::not_a_session(parsed.error().message()).message();
    auto r = value_oracle::session_from_value(*parsed);
    return r.ok() ? r->to_json() : "refused: " + r.error().message();
}

std::string in_pieces(std::string_view text, std::size_t piece) {
    auto r = read_session_text(text, piece, false);
    if (r.ok())
        return r->to_json();
    const auto& e = r.error();
    if (e.kind != SessionFileError::Kind::Load)
        return "not a refusal of the text";
    return "refused: " + e.load.message();
}

void expect_same(std::string_view text,
                 std::initializer_list<std::size_t> pieces = {1, 2, 3, 7, 64, 1 << 20}) {
    const std::string want = whole(text);
    for (std::size_t piece : pieces)
        ASSERT_EQ(in_pieces(text, piece), want) << "piece " << piece << ": " << text.substr(0, 300);
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k)
        out += s;
    return out;
}

// A session with a little of everything, its lists of several elements.
std::string sample_session() {
    Session s = Session::named("Mix \"one\"\t\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", 44100);
    s.key_signatures = {{0, "C major"}, {96000, "A minor"}};
    (void)s.tempo.set_tempo(3840, 92.5);
    for (int t = 0; t < 3; ++t) {
        auto id = s.add_track(t == 2 ? TrackKind::Midi : TrackKind::Audio,
                              ChannelFormat(ChannelFormat::Kind::Stereo));
        Track& track = *s.find_track(*id);
        track.comments = "line one\nline two";
        track.lane_mut(AutoParam::volume()).set_point(480, -3.0f);
        for (int c = 0; c < 2; ++c) {
            Clip clip;
            clip.id = *s.allocate_id();
            clip.name = fmt::format("Clip {}", clip.id);
            clip.start = c * 96000;
            clip.length = 48000;
            clip.gain_db = -1.25f;
            if (t == 2) {
                Sequence seq;
                seq.notes.push_back(Note{60, 100, 64, 0, 0, 480});
                clip.content = MidiContent{seq};
            } else {
                clip.content = AudioContent{1, 12};
            }
            track.active()->clips.push_back(std::move(clip));
        }
    }
    (void)s.add_marker("Verse", MarkerKind::Marker, 48000, 48000);
    return s.to_json();
}

// The top-level keys of a loadable session, each value compact, in the order
// given; `extra` entries come after them.
std::string session_with(const std::string& extra, const std::string& tracks = "[]") {
    return R"({"format_version": 1, "name": "s", "sample_rate": 48000, "bit_depth": "Int24", "frame_rate": "Fps30",
"timecode_start": 0, "tempo": {"tempos": [], "meters": []}, "tracks": )" +
           tracks +
           R"(, "sources": [], "busses": [], "outputs": [],
"markers": [], "groups": [], "edit": {}, "next_id": 1)" +
           extra + "}";
}

// A new session's text, which loads, its track list `tracks` and `extra`
// entries after its own.
std::string loadable_with(const std::string& extra, const std::string& tracks = "[]") {
    std::string text = Session::named("s", 48000).to_json();
    const std::string key = "\"tracks\": []";
    text.replace(text.find(key), key.size(), "\"tracks\": " + tracks);
    text.insert(text.rfind('}'), extra);
    return text;
}

TEST(SessionPieces, EveryCutAndEveryChangedByteReadsAsTheWholeText) {
    const std::string text = sample_session();
    ASSERT_EQ(whole(text).substr(0, 9), "{\n  \"form");
    expect_same(text);
    // Cut short anywhere, and one byte changed anywhere (to a byte that
    // breaks the syntax, or only the value): the same fault at the same place.
    for (std::size_t n = 0; n < text.size(); n += 13)
        expect_same(text.substr(0, n), {5, 4096});
    for (std::size_t n = 0; n < text.size(); n += 29)
        for (char c : {'x', '"', '}', '9', '\n', '\\'}) {
            std::string changed = text;
            changed[n] = c;
            expect_same(changed, {6, 4096});
        }
}

TEST(SessionPieces, FaultsAndRefusalsReadAsTheWholeText) {
    const std::string track = R"({"id": 1, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
    "height": "Medium", "playlists": [], "active_playlist": 0, "automation": [], "view": "waveform",
    "mixer": {"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main",
              "inserts": [], "sends": [], "automation_mode": "Read"}})";
    const std::string digits = repeat("1234567890", 150);
    const std::string zeros = repeat("0", 2000);
    const std::string cases[] = {
        // The document: its syntax, depth and trailing bytes.
        "",
        " \n ",
        "\xef\xbb\xbf{}",
        "{\"format_version\": 1,}",
        "{\"format_version\": 1} x",
        repeat("[", 127) + repeat("]", 127),
        repeat("[", 128) + repeat("]", 128),
        "{\"a\": " + repeat("{\"b\": ", 126) + "1" + repeat("}", 127),
        "{\"a\": " + repeat("{\"b\": ", 127) + "1" + repeat("}", 128),
        "{\"format_version\": 1, \"name\": \"abc",
        "{\"format_version\": 1, \"name\": \"a\nb\"}",
        "{\"format_version\": 1, \"name\": \"\\uD834\\uDD1E\\uD834x\"}",
        "{\"format_version\": 1, \"name\": \"\\uD834\\u0041\"}",
        "{\"format_version\": 1, \"name\": \"\\uDD1E\"}",
        "{\"format_version\": 1, \"name\": \"\\u12\n\"",
        "{\"format_version\": 1, \"name\": \"\\q\"}",
        "{\"format_version\": 1, \"name\": \"\xc3\x28\"}",
        "{\"format_version\": 1, \"name\": \"\xed\xa0\x80\"}",
        "{\"format_version\": 1, \"name\": nul\nl}",
        "{\"format_version\": 1, \"name\": tru",
        "{\"format_version\": 1, 2: 3}",
        "{\"format_version\" 1}",
        "[1, 2 3]",
        "[1, 2,\n ]",
        // Numbers, short and of any length: their values show in the refusal.
        "{\"format_version\": -}",
        "{\"format_version\": -x}",
        "{\"format_version\": 01}",
        "{\"format_version\": 1.}",
        "{\"format_version\": 1.e5}",
        "{\"format_version\": 1e}",
        "{\"format_version\": 1e+",
        "{\"format_version\": 1e400}",
        "{\"format_version\": -0}",
        session_with(", \"comments\": 1" + digits),
        session_with(", \"comments\": -" + digits + "." + digits + "e-300"),
        session_with(", \"comments\": 0." + zeros + digits + "e2000"),
        session_with(", \"comments\": 0." + zeros + "1e-400"),
        session_with(", \"comments\": " + digits + "e" + digits),
        session_with(", \"comments\": " + digits + "e-" + digits),
        session_with(", \"comments\": -0." + zeros),
        session_with(", \"comments\": 1" + repeat("0", 1021) + ".5"),
        session_with(", \"comments\": 1" + repeat("0", 1022) + ".5"),
        session_with(", \"comments\": 9" + repeat("9", 900) + "5" + repeat("0", 400) + "1e-1200"),
        session_with(", \"comments\": 1." + zeros + digits + "x"),
        // The format version: the last one given counts.
        "[1, 2]",
        "{\"format_version\": \"1\"}",
        "{\"format_version\": 1.5}",
        "{\"format_version\": 2}",
        "{\"format_version\": 5000000000}",
        "{\"format_version\": 2, \"format_version\": 1, \"name\": \"x\"}",
        session_with(", \"format_version\": 3"),
        session_with(", \"format_version\": []"),
        "{\"format\\u005fversion\": 2}",
        "{\"format_version\\u0000\": 2}",
        // Records: the first failure in the byte order of the keys, the last
        // value of a repeated key, then the first missing key.
        "{\"format_version\": 1, \"name\": \"x\"}",
        "{\"format_version\": 1, \"name\": 5}",
        session_with(""),
        session_with("", "[" + track + "]"),
        session_with("", "[" + track + ", " + track + "]"),
        session_with("", "[" + track + ", {\"a\": 1}, {\"a\": 1}]"),
        session_with("", "[{\"a\": 1}, " + track + "]"),
        session_with("", "{\"a\": 1}"),
        session_with("", "\"abc\""),
        session_with("", "null"),
        session_with(", \"busses\": [{\"a\": 1}]", "[{\"a\": 1}]"),
        session_with(", \"videos\": [{\"a\": 1}]", "[{\"a\": 1}]"),
        session_with(", \"tracks\": []", "[{\"a\": 1}]"),
        session_with(", \"tracks\": [{\"a\": 1}]", "[]"),
        session_with(", \"sources\": [[1, \"s\", \"p\", 2, 10, 48000]]"),
        session_with(", \"sources\": [[1, \"s\", \"p\", 2, 10, 48000, \"Wav\"]]"),
        session_with(", \"key_signatures\": [[0, \"C\"], [1, 2]]"),
        session_with(", \"key_signatures\": [[0, \"C\"], [1]]"),
        session_with(", \"markers\": [[4, 1, \"a\", \"Marker\", 0, 0], [4, 2, \"b\", \"Marker\", 0, 0]]"),
        session_with(", \"groups\": [[4, \"a\", \"a\", [], true, true, true, [0, 0, 0]]]"),
        session_with(", \"auto_names\": {\"01\": 1}"),
        session_with(", \"auto_names\": {\"x\": 1}"),
        session_with(", \"outputs\": [{\"name\": \"o\"}]"),
        session_with(", \"next_id\": 18446744073709551615"),
        session_with("", "[" + track + ", " + track + ", " + track + "]"),
        R"({"format_version": 1, "name": "s", "sample_rate": 48000, "bit_depth": "Int24", "frame_rate": "Fps30",
            "timecode_start": 0, "tempo": {"tempos": [], "meters": []}, "tracks": [], "sources": []})",
        R"({"tracks": [{"a": 1}], "format_version": 1, "zzz": [[[[]]]], "name": 5})",
        // Long strings where a short value or a name belongs: refused with
        // the string cut, however it is read.
        loadable_with(", \"sample_rate\": \"" + repeat("ab\\u00e9\\n\xe2\x82\xac", 3000) + "\""),
        loadable_with(", \"sample_rate\": \"" + repeat("a", 256) + "\""),
        loadable_with(", \"bit_depth\": \"" + repeat("Int", 5000) + "\""),
        loadable_with(", \"groups\": [[4, \"a\", \"" + repeat("\\u20ac", 3000) +
                      "\", [], true, true, true, [0, 0, 0]]]"),
    };
    for (const auto& text : cases)
        expect_same(text);
}

// The checks after the repair (the id counter, ids held twice) give the
// refusal of the whole text.
TEST(SessionPieces, IdsAreCheckedAsTheRepairedSessionHoldsThem) {
    auto clip = [](const std::string& id, int start, int length) {
        return fmt::format(R"({{"id": {}, "name": "c", "start": {}, "length": {},
            "content": {{"Audio": {{"source": 1, "offset": 0}}}}}})",
                           id, start, length);
    };
    auto track = [](const std::string& id, const std::string& clips) {
        return R"({"id": )" + id + R"(, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
    "height": "Medium", "playlists": [{"name": "p", "clips": [)" +
               clips + R"(]}], "active_playlist": 0, "automation": [], "view": "waveform",
    "mixer": {"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main",
              "inserts": [], "sends": [], "automation_mode": "Read"}})";
    };
    const std::string last = "18446744073709551615";
    const std::string cases[] = {
        // Clips meet the check in the order the repair sorts them: by start.
        loadable_with("", "[" +
                              track("1", clip("5", 0, 9) + ", " + clip("6", 30, 9) + ", " + clip("5", 40, 9) +
                                             ", " + clip("6", 10, 9)) +
                              "]"),
        // A clip the repair drops holds no id twice, but counts for the counter.
        loadable_with("", "[" + track("1", clip("5", 0, 9) + ", " + clip("5", 20, 0)) + "]"),
        loadable_with("",
                      "[" + track("1", clip("5", 0, 9) + ", " + clip("18446744073709551614", 20, 0)) + "]"),
        // Tracks come before clips, clips before sources, whatever the key order.
        loadable_with(", \"sources\": [[3, \"s\", \"p\", 2, 10, 48000, \"Wav\"], [3, \"s\", \"p\", 2, 10, "
                      "48000, \"Wav\"]]",
                      "[" + track("1", clip("5", 0, 9)) + ", " + track("2", clip("5", 0, 9)) + "]"),
        loadable_with(", \"busses\": [[2, \"b\", \"Mono\"]]", "[" + track("2", "") + ", " +
                                                                  track("2", clip("5", 0, 9)) + ", " +
                                                                  track("3", clip("5", 0, 9)) + "]"),
        loadable_with(
            ", \"groups\": [[4, \"a\", \"a\", [], true, true, true, [0, 0, 0]], [4, \"a\", \"a\", [], true, "
            "true, true, [0, 0, 0]]], \"markers\": [[4, 1, \"a\", \"Marker\", 0, 0], [4, 2, \"b\", "
            "\"Marker\", "
            "0, 0]]"),
        // The id counter: an id at the end of the space, the counter there, a
        // kept automatic name's id.
        loadable_with("", "[" + track("18446744073709551614", "") + "]"),
        loadable_with("", "[" + track(last, "") + ", " + track(last, "") + "]"),
        loadable_with(", \"next_id\": " + last),
        loadable_with(", \"auto_names\": {\"" + last +
                      R"(": {"name": "a", "number": 1, "zeros": 1, "suffix": ""}})"),
        loadable_with(", \"next_id\": 18446744073709551614", "[" + track("5", "") + "]"),
    };
    for (const auto& text : cases)
        expect_same(text);
}

// Of many ids, the one reported held twice is the first in list order.
TEST(SessionPieces, ManyIdsReadAsTheWholeText) {
    auto clip = [](std::uint64_t id, std::uint64_t start) {
        return fmt::format(R"({{"id": {}, "name": "", "start": {}, "length": 1,
            "content": {{"Audio": {{"source": 1, "offset": 0}}}}}})",
                           id, start);
    };
    // Tracks of `per` clips in two playlists, ids from 1000 up, `extra` after
    // the last clip of the last track.
    auto tracks = [&](int count, int per, const std::string& extra) {
        std::string out = "[";
        std::uint64_t id = 1000;
        for (int t = 0; t < count; ++t) {
            std::string lists[2];
            for (int c = 0; c < per; ++c) {
                std::string& list = lists[c % 2];
                list += (list.empty() ? "" : ", ") + clip(id++, static_cast<std::uint64_t>(per - c) * 10);
            }
            if (t == count - 1 && !extra.empty())
                lists[1] += ", " + extra;
            out += fmt::format(
                R"({}{{"id": {}, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
    "height": "Medium", "playlists": [{{"name": "a", "clips": [{}]}}, {{"name": "b", "clips": [{}]}}],
    "active_playlist": 0, "automation": [], "view": "waveform",
    "mixer": {{"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main",
              "inserts": [], "sends": [], "automation_mode": "Read"}}}})",
                t ? ", " : "", t + 1, lists[0], lists[1]);
        }
        return out + "]";
    };
    const std::string same = clip(1000, 5);
    auto with_values = [](std::string text, const std::string& body) {
        return text.replace(text.find("\"values\": {}"), 12, "\"values\": {" + body + "}");
    };
    struct Case {
        std::string text;
        std::string refusal; // empty: the session loads
    };
    const Case cases[] = {
        // Distinct ids, then one given again: at the end, first by its start,
        // and two repeats of which the later in the file sorts first.
        {loadable_with("", tracks(3, 120, "")), ""},
        {loadable_with("", tracks(3, 120, clip(1100, 99999))), "duplicate clip id 1100"},
        {loadable_with("", tracks(3, 120, clip(1300, 0))), "duplicate clip id 1300"},
        {loadable_with("", tracks(3, 120, clip(1010, 99999) + ", " + clip(1200, 0))),
         "duplicate clip id 1200"},
        // One id given many times in one playlist, and one repeat of the tracks.
        {loadable_with("", tracks(2, 80, repeat(same + ", ", 200) + same)), "duplicate clip id 1000"},
        {loadable_with(", \"busses\": [[5, \"b\", \"Mono\"], [6, \"b\", \"Mono\"], [5, \"b\", \"Mono\"]]",
                       tracks(2, 150, "")),
         "duplicate bus id 5"},
        // Each kind's ids are looked at once its records are read, the
        // busses before the tracks: yet a repeated clip comes before a
        // repeated bus, a later key's refusal before either, and an id
        // space used up before any repeat.
        {loadable_with(", \"busses\": [[5, \"b\", \"Mono\"], [5, \"b\", \"Mono\"]]",
                       tracks(3, 120, clip(1100, 99999))),
         "duplicate clip id 1100"},
        {with_values(loadable_with(", \"busses\": [[5, \"b\", \"Mono\"], [5, \"b\", \"Mono\"]]",
                                   tracks(3, 120, clip(1100, 99999))),
                     "\"a\": \"x\""),
         "not a Velmora session: invalid type: string \"x\", expected f64"},
        {loadable_with(", \"busses\": [[5, \"b\", \"Mono\"], [18446744073709551614, \"b\", \"Mono\"]]",
                       tracks(3, 120, clip(1100, 99999))),
         "the session id space is exhausted"},
        // Refused for a missing key before its ids are looked at.
        {"{\"format_version\": 1, \"tracks\": " + tracks(2, 150, clip(1001, 3)) + "}",
         "not a Velmora session"},
    };
    for (const auto& [text, refusal] : cases) {
        const std::string want = whole(text);
        if (refusal.empty())
            EXPECT_EQ(want.substr(0, 1), "{");
        else
            EXPECT_EQ(want.substr(0, 9 + refusal.size()), "refused: " + refusal);
        EXPECT_EQ(in_pieces(text, 4096), want) << want.substr(0, 200);
    }
}

// Of a track of many clips, the clip reported is the first one held twice in
// the order the repair leaves them in (by playlist, then start, then id), and
// a clip list or playlist list given again leaves out what it replaced.
TEST(SessionPieces, ATrackOfManyClipsReadsAsTheWholeText) {
    auto clip = [](std::uint64_t id, std::int64_t start, int length = 1) {
        return fmt::format(R"({{"id": {}, "name": "", "start": {}, "length": {},
            "content": {{"Audio": {{"source": 1, "offset": 0}}}}}})",
                           id, start, length);
    };
    // `count` clips with ids from 1000 up, in starts falling from the end.
    auto run = [&](int count, std::uint64_t from = 1000) {
        std::string out;
        for (int c = 0; c < count; ++c)
            out += (c ? ", " : "") + clip(from + static_cast<std::uint64_t>(c), (count - c) * 10);
        return out;
    };
    // `count` clips like run()'s, each with a long name.
    auto named = [](int count) {
        std::string out;
        for (int c = 0; c < count; ++c)
            out += fmt::format(R"({}{{"id": {}, "name": "{}", "start": {}, "length": 1,
            "content": {{"Audio": {{"source": 1, "offset": 0}}}}}})",
                               c ? ", " : "", 1000 + c, std::string(300, 'x'), (count - c) * 10);
        return out;
    };
    auto playlist = [](const std::string& clips) { return R"({"name": "p", "clips": [)" + clips + "]}"; };
    auto track = [](int id, const std::string& playlists) {
        return fmt::format(R"({{"id": {}, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
    "height": "Medium", "playlists": [{}], "active_playlist": 0, "automation": [], "view": "waveform",
    "mixer": {{"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main",
              "inserts": [], "sends": [], "automation_mode": "Read"}}}})",
                           id, playlists);
    };
    auto one = [&](const std::string& clips) {
        return loadable_with("", "[" + track(1, playlist(clips)) + "]");
    };
    const std::string many = run(1500);
    const std::string cases[] = {
        one(many),
        // Given again at the end: first by its start, whatever comes later.
        one(many + ", " + clip(1400, 99999)),
        one(many + ", " + clip(1400, 99999) + ", " + clip(1200, 0)),
        one(clip(1200, 99999) + ", " + many + ", " + clip(1400, 0)),
        // At one start the id decides; a clip the repair drops is no repeat.
        one(many + ", " + clip(1300, 2000) + ", " + clip(1301, 2000)),
        one(many + ", " + clip(1300, 0, 0) + ", " + clip(1301, 5, 0)),
        // Starts beyond the bounds are clamped, so the id decides there too.
        one(many + ", " + clip(1002, 1LL << 50) + ", " + clip(1001, (1LL << 41) + 7)),
        one(many + ", " + clip(1499, -(1LL << 50))),
        // One id many times, and the same clip twice at one place.
        one(many + repeat(", " + clip(1100, 123), 40)),
        one(clip(7, 5) + ", " + many + ", " + clip(7, 5)),
        // A list of clips given again replaces the clips of its playlist only.
        loadable_with("", "[" +
                              track(1, R"({"name": "p", "clips": [)" + many + ", " + clip(1400, 1) +
                                           R"(], "clips": [)" + many + "]}") +
                              "]"),
        loadable_with("", "[" +
                              track(1, R"({"name": "p", "clips": [)" + many + R"(], "clips": [)" + many +
                                           ", " + clip(1400, 1) + "]}") +
                              "]"),
        loadable_with("",
                      "[" +
                          track(1, playlist(run(800)) + R"(, {"name": "q", "clips": [)" + run(800, 2000) +
                                       ", " + clip(1500, 3) + R"(], "clips": [)" + run(800, 2000) + "]}") +
                          "]"),
        loadable_with("", "[" +
                              track(1, playlist(run(800)) + R"(, {"name": "q", "clips": [)" + run(800, 2000) +
                                           R"(], "clips": [)" + clip(1500, 3) + "]}") +
                              "]"),
        // A list of playlists given again replaces those of its track.
        loadable_with("", "[" + track(1, playlist(many) + "], \"playlists\": [" + playlist(run(1500, 5000))) +
                              "]"),
        loadable_with(
            "", "[" +
                    track(1, playlist(many) + "], \"playlists\": [" + playlist(many + ", " + clip(1000, 3))) +
                    "]"),
        // Across playlists and tracks the list order decides, not the start.
        loadable_with(
            "", "[" + track(1, playlist(many) + ", " + playlist(clip(1499, 999999) + ", " + clip(1001, 0))) +
                    "]"),
        loadable_with(
            "", "[" + track(1, playlist(many)) + ", " +
                    track(2, playlist(run(1500, 3000) + ", " + clip(1010, 0) + ", " + clip(3001, 1))) + "]"),
        // A track's own id given twice comes before any clip's.
        loadable_with("", "[" + track(1, playlist(many + ", " + clip(1000, 3))) + ", " +
                              track(1, playlist("")) + "]"),
        // The id counter still sees every clip.
        one(many + ", " + clip(18446744073709551614ULL, 5, 0)),
        // Lists long enough to take room ahead as they are read: longer than
        // their first clips foretell, much shorter (a long text after them),
        // refused past that room, and one whose repeat follows a dropped clip.
        one(named(4500) + ", " + run(6000, 10000)),
        loadable_with("", "[" +
                              track(1, playlist(run(4500)) + R"(, {"name": ")" +
                                           std::string(std::size_t{1} << 20, 'n') + R"(", "clips": []})") +
                              "]"),
        one(run(4500) + R"(, {"id": 9, "name": "", "start": 0, "length": "x", "content": 0})"),
        one(run(4500) + ", " + clip(1, 5, 0) + ", " + clip(1003, 7)),
    };
    for (const auto& text : cases) {
        ASSERT_EQ(in_pieces(text, 4096), whole(text)) << text.substr(0, 200);
    }
}

// A map reports the failure of the key that sorts first among those whose
// last value (or the key itself) was refused, as the whole text does: keys
// refused and given again, ids and keys that are none, long keys that agree
// in all but their last bytes.
TEST(SessionPieces, MapsOfManyFailuresReadAsTheWholeText) {
    auto entries = [](const std::string& value, int from, int to, const std::string& prefix = "k") {
        std::string out;
        for (int k = from; k < to; ++k)
            out += fmt::format("\"{}{}\": {}, ", prefix, (k * 37) % 101, value);
        return out;
    };
    // Keys from..to-1 of 1200 in an order of their own, each `every`th.
    auto spread = [](const std::string& value, int from, int to, int every = 1,
                     const std::string& prefix = "k") {
        std::string out;
        for (int k = from; k < to; k += every)
            out += fmt::format("\"{}{}\": {}, ", prefix, (k * 7919) % 1200, value);
        return out;
    };
    // The keys `spread` gives, each refused with a string of its own among
    // `messages` ("m0", "m1", ...), so that refusals differ in their text.
    auto own = [](int from, int to, int every, int messages, const std::string& prefix = "k") {
        std::string out;
        for (int k = from; k < to; k += every)
            out += fmt::format("\"{}{}\": \"m{}\", ", prefix, (k * 7919) % 1200, (k * 13) % messages);
        return out;
    };
    // One key refused with many messages in turn.
    std::string one_key_many_messages;
    for (int k = 0; k < 1000; ++k)
        one_key_many_messages += fmt::format("\"kq\": \"m{}\", ", k);
    const std::string digits = repeat("7", 5000);
    const std::string letters = repeat("a", 5000);
    const std::string long_text = repeat("\\u00e9\\n", 3000) + "q";
    const std::string note = R"({"notes": [], "ctrls": []})";
    auto values = [](const std::string& body) {
        return loadable_with("").replace(loadable_with("").find("\"values\": {}"), 12,
                                         "\"values\": {" + body + "\"zz\": 1}");
    };
    auto params = [](const std::string& body) {
        return loadable_with("",
                             R"([{"id": 1, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
    "height": "Medium", "playlists": [], "active_playlist": 0, "automation": [], "view": "waveform",
    "mixer": {"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main",
              "inserts": [{"plugin": "builtin.eq", "params": {)" +
                                 body + R"("zz": 1}}], "sends": [], "automation_mode": "Read"}}])");
    };
    const std::string cases[] = {
        // Every key refused, in any order; then each given again and read.
        loadable_with(", \"midi_originals\": {" + entries("0", 0, 101) + "\"5\": " + note + "}"),
        loadable_with(", \"midi_originals\": {" + entries("0", 0, 101, "") + "\"5\": " + note + "}"),
        loadable_with(", \"midi_originals\": {" + entries("0", 0, 101, "") + entries(note, 0, 101, "") +
                      "\"7\": 1}"),
        loadable_with(", \"midi_originals\": {" + entries("0", 0, 101, "") + entries(note, 0, 60, "") + "}"),
        loadable_with(", \"midi_originals\": {" + entries("0", 0, 101, "") + entries(note, 0, 101, "") + "}"),
        loadable_with(", \"auto_names\": {" + entries("[]", 0, 101, "") + "\"3\": [\"a\", 1, 1, \"\"]}"),
        values(entries("\"x\"", 0, 101) + entries("2", 0, 101) + "\"k50\": [], "),
        values(entries("\"x\"", 0, 101) + entries("2", 0, 101)),
        values(entries("\"x\"", 0, 101) + entries("2", 0, 80)),
        params(entries("null", 0, 101) + entries("0.5", 0, 90)),
        // Long keys: no id however they read, and compared by all their bytes.
        loadable_with(", \"auto_names\": {\"" + digits + "\": 1}"),
        loadable_with(", \"auto_names\": {\"1." + digits + "\": 1, \"" + digits + "x\": 1}"),
        loadable_with(", \"auto_names\": {\"" + digits + "x\": 1}"),
        loadable_with(", \"auto_names\": {\"-" + digits + "\": 1}"),
        loadable_with(", \"auto_names\": {\"0" + digits + "\": 1}"),
        loadable_with(", \"auto_names\": {\"" + digits + "e\": 1}"),
        loadable_with(", \"auto_names\": {\"" + digits + " \": 1}"),
        loadable_with(", \"auto_names\": {\"" + digits + "\\u0020\\u0031\": 1}"),
        loadable_with(", \"midi_originals\": {\"" + repeat("\\u0031", 3000) + ".5\": 1}"),
        loadable_with(", \"midi_originals\": {\"" + digits + "\\n1\": 1, \"a\": 1}"),
        values("\"" + letters + "b\": \"x\", \"" + letters + "a\": [], "),
        values("\"" + letters + "b\": \"x\", \"" + letters + "\": [], "),
        values("\"" + letters + "b\": \"x\", \"" + letters + "\\u0062\": 3, \"" + letters + "c\": null, "),
        values("\"" + letters + "\\u00e9\": \"x\", \"" + letters + "\\u20ac\": [], "),
        values("\"" + letters + "\": 1, \"" + letters + "\": 2, "),
        // Long keys that agree in every byte kept, each refused and one given again.
        values("\"" + letters + "b\": \"x\", \"" + letters + "a\": \"x\", \"" + letters + "b\": 1, "),
        values("\"" + letters + "b\": \"x\", \"" + letters + "a\": \"x\", \"" + letters + "a\": 1, "),
        // Many keys, refused, given again, and refused again.
        values(spread("\"x\"", 0, 1200) + spread("2", 0, 1200, 97)),
        values(spread("\"x\"", 0, 1200) + spread("2", 0, 1200) + "\"zy\": \"x\", "),
        values(spread("\"x\"", 0, 1200) + spread("2", 0, 1200) + spread("[]", 0, 1200, 150)),
        // The one key left refused written with escapes and white space
        // about its colon.
        values(spread("\"x\"", 0, 1200) + spread("2", 0, 600) + spread("[]", 0, 600, 7) +
               spread("2", 0, 1200) + "\"\\u007ay\" \n:\t\"x\", \"zy\": 2, \"\\u007ay\"\r\n : \"x\", "),
        // Each key refused with a message of its own, cleared, and refused
        // again with the same messages or with a few shared by many keys;
        // keys alternating two messages; one key given many messages.
        values(own(0, 1200, 1, 1200) + spread("2", 0, 1200) + own(0, 1200, 150, 1200)),
        values(own(0, 1200, 1, 1200) + own(0, 1200, 1, 3) + spread("2", 0, 1200, 7)),
        values(own(0, 1200, 1, 2) + own(0, 1200, 2, 1200) + spread("2", 0, 1200, 3) + own(0, 1200, 5, 2)),
        values(own(0, 1200, 1, 1200) + one_key_many_messages + spread("2", 0, 1200) + "\"kq\": 1, "),
        values(own(0, 1200, 1, 1200) + one_key_many_messages + spread("2", 0, 1200, 11)),
        loadable_with(", \"midi_originals\": {" + own(0, 1200, 1, 1200, "") + spread(note, 0, 1200, 1, "") +
                      own(0, 1200, 97, 1200, "") + "\"x\": 1}"),
        loadable_with(", \"midi_originals\": {" + own(0, 1200, 1, 1200, "") + spread(note, 0, 1200, 3, "") +
                      "\"x\": 1, \"1x\": 2}"),
        // Ids refused, then read, and a key that is no id.
        loadable_with(", \"midi_originals\": {" + spread("0", 0, 1200, 1, "") + "\"x\": " + note + ", " +
                      spread(note, 0, 1200, 1, "") + "\"7\": " + note + "}"),
        // Values too long to be read again keep their failures, beside
        // short ones read again: either may be the one reported, and a key
        // may go from one to the other.
        values("\"b\": \"x\", \"a\": \"" + long_text + "\", "),
        values("\"a\": \"" + long_text + "\", \"b\": \"x\", \"a\": 1, "),
        values("\"a\": \"" + long_text + "\", \"a\": \"y\", \"b\": [], "),
        values("\"a\": \"y\", \"a\": \"" + long_text + "\", \"c\": \"" + long_text + "z\", \"a\": 1, "),
        loadable_with(", \"midi_originals\": {\"9\": {\"notes\": \"" + long_text + "\", \"ctrls\": []}, " +
                      "\"10\": {\"notes\": [], \"ctrls\": 5}, \"9\": {\"notes\": 4, \"ctrls\": []}}"),
    };
    for (const auto& text : cases) {
        const std::string want = whole(text);
        for (std::size_t piece : {std::size_t{7}, std::size_t{1} << 20})
            ASSERT_EQ(in_pieces(text, piece), want) << "piece " << piece << ": " << text.substr(0, 300);
    }
}

// Whatever its shape, refused or loaded, a session is read at most twice:
// no more than twice its bytes are taken from the text, as its byte source
// counts them. The shapes: one key refused many times, long keys that agree
// in all but their last bytes, many keys refused and then read, many ids
// (following one another or jumping), one track of many clips, a list of
// clips given again and again, and many tracks of clips.
TEST(SessionPieces, EveryShapeIsReadAtMostTwice) {
    auto values = [](const std::string& body) {
        return loadable_with("").replace(loadable_with("").find("\"values\": {}"), 12,
                                         "\"values\": {" + body + "}");
    };
    // Keys "k0000"..., each refused, "" refused many times, then every key
    // read again (all but the last, or "" too).
    auto one_key = [&](bool loads) {
        constexpr int kKeys = 3000;
        std::string body;
        for (int k = 0; k < kKeys; ++k)
            body += fmt::format("\"k{:04}\": [], ", k);
        body += repeat("\"\": [], ", 60000);
        for (int k = 0; k < (loads ? kKeys : kKeys - 1); ++k)
            body += fmt::format("\"k{:04}\": 1.5, ", k);
        return values(body + (loads ? "\"\": 1.5" : "\"z\": 1.5"));
    };
    // Keys of 5,000 bytes that differ in their last 12 only.
    auto long_keys = [&](bool loads) {
        const std::string head = repeat("a", 4988);
        std::string body;
        for (int round = 0; round < 2; ++round)
            for (int k = 0; k < 200; ++k)
                if (round == 0 || loads || k != 77)
                    body += fmt::format("\"{}{:012}\": {}, ", head, k * 7919 % 200, round ? "1.5" : "[]");
        return values(body + "\"z\": 1.5");
    };
    // Keys too many for the first reading to hold all their failures, each
    // refused and then read again, and one more key refused at the end when
    // refused: the first reading holds those of a part of the digests, and
    // one more reading finds the rest.
    auto refused_then_read = [&](bool loads) {
        constexpr int kKeys = 10000;
        std::string body;
        for (int k = 0; k < kKeys; ++k)
            body += fmt::format("\"k{}\": \"x\", ", k);
        for (int k = 0; k < kKeys; ++k)
            body += fmt::format("\"k{}\": 1, ", k);
        return values(body + (loads ? "\"zz\": 1" : "\"zz\": \"x\""));
    };
    // Many ids of one kind, one given twice at the end when refused; jumping,
    // every other id lies past 2^63.
    auto ids = [&](const char* key, const char* extra, bool loads, bool jumping = false) {
        std::string list;
        for (std::uint64_t k = 1; k <= 30000; ++k)
            list += fmt::format("{}{{\"id\": {}, \"name\": \"\"{}}}", k > 1 ? ", " : "",
                                jumping && k % 2 == 0 ? (std::uint64_t{1} << 63) + k : k, extra);
        if (!loads)
            list += fmt::format(", {{\"id\": 29999, \"name\": \"\"{}}}", extra);
        std::string text = loadable_with("");
        const std::string empty = fmt::format("\"{}\": []", key);
        return text.replace(text.find(empty), empty.size(), fmt::format("\"{}\": [{}]", key, list));
    };
    // One track of many clips, one given twice at the end when refused:
    // clips that follow one another, as many whose starts lie anywhere, or
    // whose ids jump.
    auto clips = [&](bool loads, bool scattered, bool jumping = false) {
        std::string list;
        for (std::uint64_t k = 0; k < 6000; ++k)
            list += fmt::format(
                R"({}{{"id": {}, "name": "", "start": {}, "length": 1, "content": {{"Audio": {{"source": 1, "offset": 0}}}}}})",
                k ? ", " : "", jumping && k % 2 ? (std::uint64_t{1} << 63) + k : k + 2,
                scattered ? k * 2654435761u % (std::uint64_t{1} << 31) : k);
        if (!loads)
            list +=
                R"(, {"id": 3000, "name": "", "start": 0, "length": 1, "content": {"Audio": {"source": 1, "offset": 0}}})";
        return loadable_with("",
                             R"([{"id": 1, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
    "height": "Medium", "playlists": [{"name": "p", "clips": [)" +
                                 list + R"(]}], "active_playlist": 0, "automation": [],
    "view": "waveform", "mixer": {"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None",
    "output": "Main", "inserts": [], "sends": [], "automation_mode": "Read"}}])");
    };
    // One playlist of more clips than the check holds, then another whose
    // list of clips is given again and again, the last one's clip the id of
    // one in the first playlist when refused.
    auto lists_again = [&](bool loads) {
        auto clip = [](int id, int start) {
            return fmt::format(
                R"({{"id": {}, "name": "", "start": {}, "length": 1, "content": {{"Audio": {{"source": 1, "offset": 0}}}}}})",
                id, start);
        };
        std::string first;
        for (int k = 0; k < 3000; ++k)
            first += (k ? ", " : "") + clip(k + 2, k);
        std::string again;
        for (int k = 0; k < 6000; ++k)
            again += ", \"clips\": [" + clip(99999, 7) + "]";
        return loadable_with("",
                             R"([{"id": 1, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
    "height": "Medium", "playlists": [{"name": "p", "clips": [)" +
                                 first + R"(]}, {"name": "q", "clips": [])" + again + ", \"clips\": [" +
                                 clip(loads ? 100000 : 5, 0) + R"(]}], "active_playlist": 0, "automation": [],
    "view": "waveform", "mixer": {"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None",
    "output": "Main", "inserts": [], "sends": [], "automation_mode": "Read"}}])");
    };
    // Many tracks of clips whose ids jump, the first clip's id given again
    // in the last track when refused.
    auto tracks = [&](bool loads) {
        std::string list;
        std::uint64_t id = 10;
        for (int t = 0; t < 40; ++t) {
            std::string clips;
            for (int k = 0; k < 150; ++k, ++id)
                clips += fmt::format(
                    R"({}{{"id": {}, "name": "", "start": {}, "length": 1, "content": {{"Audio": {{"source": 1, "offset": 0}}}}}})",
                    k ? ", " : "", id % 2 ? (std::uint64_t{1} << 63) + id : id, k);
            if (t == 39 && !loads)
                clips +=
                    R"(, {"id": 10, "name": "", "start": 0, "length": 1, "content": {"Audio": {"source": 1, "offset": 0}}})";
            list += fmt::format(
                R"({}{{"id": {}, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
    "height": "Medium", "playlists": [{{"name": "p", "clips": [{}]}}], "active_playlist": 0, "automation": [],
    "view": "waveform", "mixer": {{"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None",
    "output": "Main", "inserts": [], "sends": [], "automation_mode": "Read"}}}})",
                t ? ", " : "", t + 1, clips);
        }
        return loadable_with("", "[" + list + "]");
    };
    for (const bool loads : {true, false}) {
        const std::string texts[] = {
            one_key(loads),
            long_keys(loads),
            refused_then_read(loads),
            ids("busses", ", \"format\": \"Mono\"", loads),
            ids("busses", ", \"format\": \"Mono\"", loads, true),
            ids("videos", ", \"path\": \"\"", loads),
            clips(loads, false),
            clips(loads, true),
            clips(loads, false, true),
            lists_again(loads),
            tracks(loads),
        };
        for (const auto& text : texts) {
            const std::string want = whole(text);
            EXPECT_EQ(want.substr(0, 1) == "{", loads) << want.substr(0, 200);
            std::uint64_t read = 0;
            auto r = read_session_text(text, std::size_t{1} << 16, false, &read);
            EXPECT_EQ(r.ok() ? r->to_json() : "refused: " + r.error().load.message(), want);
            EXPECT_LE(read, 2 * text.size()) << want.substr(0, 200);
        }
    }
}

// Checked as UTF-8, the first ill-formed sequence anywhere comes before any
// fault of the document, wherever the pieces are cut.
TEST(SessionPieces, IllFormedUtf8ComesFirstWhenChecked) {
    const std::string tail = repeat("a", 100);
    const std::string cases[] = {
        "x" + tail + "\xff",
        "{\"format_version\": 1, \"name\": \"\xe2\x82\"}" + tail,
        "{\"format_version\": 2" + tail + "\xf0\x9f\x98",
        "{\"a\": \"" + tail + "\xed\xa0\x80\"}",
        "[" + tail + "\xc0\xaf]",
    };
    for (const auto& text : cases) {
        std::size_t at = 0;
        std::size_t i = 0;
        while (i < text.size()) {
            at = i;
            if (!text::next_char(text, i))
                break;
        }
        ASSERT_LT(i - at, 5u) << text;
        for (std::size_t piece : {1, 2, 3, 5, 4096}) {
            auto r = read_session_text(text, piece, true);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, SessionFileError::Kind::Utf8) << text;
            EXPECT_EQ(r.error().index, at) << text << " piece " << piece;
            EXPECT_EQ(r.error().length, i - at) << text << " piece " << piece;
        }
    }
}

} // namespace
} // namespace velmora::model
