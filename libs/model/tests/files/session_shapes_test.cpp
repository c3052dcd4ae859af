// Session files of shapes that once broke the reader's bounds or made its two
// ways of reading disagree: texts echoed into messages, long variant keys,
// lists that take room ahead, maps of many failures, ids given twice and
// refusals found once the tracks are read.

#include <velmora/model/session_file.h>
#include <velmora/model/text.h>

#include <velmora_test_paths.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// What this program holds through operator new, and the most it held since
// it was last asked: the bound of what a reading builds.
namespace {
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_most{0};
void held_more(std::size_t n) {
    const std::size_t now = g_held.fetch_add(n) + n;
    std::size_t most = g_most.load();
    while (now > most && !g_most.compare_exchange_weak(most, now)) {
    }
}
} // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    held_more(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (p)
        g_held.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    void* p = std::malloc(n ? n : 1);
    if (p)
        held_more(malloc_usable_size(p));
    return p;
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    operator delete(p);
}

namespace velmora::model {
namespace {

// The most held through operator new while `f` runs, beyond what was held before.
template <class F> std::size_t most_held_by(F&& f) {
    const std::size_t before = g_held.load();
    g_most.store(before);
    f();
    return g_most.load() - before;
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t k = 0; k < n; ++k)
        out += s;
    return out;
}

// A new session's text (or `text`), which loads, with `key`'s value, there
// a value with no comma, replaced by `value`.
std::string with_value(std::string_view key, const std::string& value,
                       std::string text = Session::named("s", 48000).to_json()) {
    const std::string at = fmt::format("\"{}\": ", key);
    const auto from = text.find(at) + at.size();
    const auto to = text.find_first_of(",\n", from);
    return text.replace(from, to - from, value);
}

// What loading the text whole says, and what reading it in pieces says.
std::string whole(std::string_view text) {
    auto r = Session::from_json(text);
    return r.ok() ? r->to_json() : "refused: " + r.error().message();
}
std::string in_pieces(std::string_view text, std::size_t piece, std::uint64_t* read = nullptr) {
    auto r = read_session_text(text, piece, false, read);
    if (r.ok())
        return r->to_json();
    if (r.error().kind != SessionFileError::Kind::Load)
        return "not a refusal of the text";
    return "refused: " + r.error().load.message();
}

// A text from the file echoed into a message has its control characters
// escaped, whichever message echoes it, read whole or in pieces.
TEST(SessionShapes, ControlCharactersOfTheFileAreEscapedInMessages) {
    const std::string prefix = "refused: not a Velmora session: ";
    const std::string depths = ", expected one of `Int16`, `Int24`, `Float32`";
    const struct {
        std::string key, value, message;
    } cases[] = {
        {"bit_depth", R"("In\u001bt\u0007z\u0000q")", "unknown variant `In\\u{1b}t\\u{7}z\\u{0}q`" + depths},
        {"bit_depth", R"({"\u001b]0;title\u0007": null})",
         "unknown variant `\\u{1b}]0;title\\u{7}`" + depths},
        {"bit_depth", "\"a\\n\\t\\r\x7f\xc2\x9b\xc2\xa0\xe2\x82\xac\"",
         "unknown variant `a\\n\\t\\r\\u{7f}\\u{9b}\xc2\xa0\xe2\x82\xac`" + depths},
        {"bit_depth", "\"" + repeat("\\u001b", 300) + "\"",
         "unknown variant `" + repeat("\\u{1b}", 128) + "\u2026" + repeat("\\u{1b}", 127) + "`" + depths},
        {"sample_rate", R"("\u001b[31m\"\\\u0000")",
         "invalid type: string \"\\u{1b}[31m\\\"\\\\\\u{0}\", expected u32"},
        {"frame_rate", R"({"Fps25": "\u0007"})", "invalid type: string \"\\u{7}\", expected unit"},
    };
    for (const auto& c : cases) {
        const std::string text = with_value(c.key, c.value);
        EXPECT_EQ(whole(text), prefix + c.message) << c.value;
        for (std::size_t piece : {1, 5, 4096})
            EXPECT_EQ(in_pieces(text, piece), prefix + c.message) << c.value << " piece " << piece;
    }
    EXPECT_EQ(text::escape_controls(std::string_view("\x1b\x07\0\"", 4)), "\\u{1b}\\u{7}\\u{0}\"");
    EXPECT_EQ(text::escape_controls("\"\\\x01", true), "\\\"\\\\\\u{1}");
}

// A variant given as a map of two keys is refused as a map of several keys,
// however long the keys and however much of them agrees; the same key given
// twice is one key.
TEST(SessionShapes, VariantKeysAreComparedWhole) {
    const std::string head = repeat("a", 128);
    const std::string tail = repeat("z", 127);
    const std::string middle = repeat("m", 4200);
    const std::string one = head + middle + "1" + tail;
    const std::string two = head + middle + "2" + tail;
    const std::string prefix = "refused: not a Velmora session: ";
    const std::string several = prefix + "invalid value: map, expected map with a single key";
    const std::string unknown = prefix + "unknown variant `" + head + "\u2026" + tail +
                                "`, expected one of `Int16`, `Int24`, `Float32`";
    const struct {
        std::string value, want;
    } cases[] = {
        {"{\"" + one + "\": null, \"" + two + "\": null}", several},
        {"{\"" + one + "\": null, \"" + one + "\": null}", unknown},
        {"{\"" + one + "\": null, \"Int16\": null}", several},
        {"{\"Int16\": null, \"" + one + "\": null}", several},
        {"{\"" + one + "\": null, \"" + head + "\": null}", several},
    };
    for (const auto& c : cases) {
        const std::string text = with_value("bit_depth", c.value);
        EXPECT_EQ(whole(text), c.want);
        for (std::size_t piece : {3, 4096})
            EXPECT_EQ(in_pieces(text, piece), c.want) << "piece " << piece;
    }
}

// A session of `tracks` tracks, each one playlist of `clips` clips.
std::string playlists_session(int tracks, int clips) {
    std::string list;
    int id = 100;
    for (int t = 0; t < tracks; ++t) {
        std::string body;
        body.reserve(static_cast<std::size_t>(clips) * 100);
        for (int k = 0; k < clips; ++k)
            body += fmt::format(
                R"({}{{"id": {}, "name": "", "start": {}, "length": 1, "content": {{"Audio": {{"source": 1, "offset": 0}}}}}})",
                k ? ", " : "", id++, k);
        list += fmt::format(
            R"({}{{"id": {}, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3], "height": "Medium",
"playlists": [{{"name": "p", "clips": [{}]}}], "active_playlist": 0, "automation": [], "view": "waveform",
"mixer": {{"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main",
"inserts": [], "sends": [], "automation_mode": "Read"}}}})",
            t ? ", " : "", t + 1, body);
    }
    return with_value("tracks", "[" + list + "]");
}

// Lists long enough to take room ahead give back what they did not fill
// once they end: a session of many long playlists holds no more room than
// its clips take, doubled, however much text follows each list.
TEST(SessionShapes, LongListsGiveBackTheRoomTheyTookAhead) {
    // Each playlist well past the length at which room is taken ahead.
    const int clips = static_cast<int>(3 * (std::size_t{1} << 20) / sizeof(Clip));
    const std::string text = playlists_session(6, clips);
    auto r = read_session_text(text, std::size_t{1} << 18, false);
    ASSERT_TRUE(r.ok());
    std::size_t held = 0;
    for (const Track& t : r->tracks)
        for (const Playlist& p : t.playlists) {
            ASSERT_EQ(p.clips.size(), static_cast<std::size_t>(clips));
            EXPECT_LE(p.clips.capacity(), 2 * p.clips.size());
            held += p.clips.capacity();
        }
    EXPECT_LE(held, 2 * r->tracks.size() * static_cast<std::size_t>(clips));
}

// Under a limit of address space the session opens as long as what it holds
// fits, and a limit it cannot meet refuses it in the system's words
// (ENOMEM), never ending the process. The sanitizers reserve address space
// beyond any limit set here, so the file is read by the Release program
// (./run.sh builds it, as CI does before the tests), in a child of its own.
TEST(SessionShapes, AnAddressSpaceLimitIsMetOrRefused) {
    const std::string cli = VELMORA_SOURCE_DIR "/build/release/apps/velmora-cli/velmora-cli";
    if (::access(cli.c_str(), X_OK) != 0)
        GTEST_SKIP() << "the Release program is not built (./run.sh builds it)";
    // 30 tracks of 9,000 clips each: 30 MiB of text.
    const std::string text = playlists_session(30, 9000);
    ASSERT_GT(text.size(), std::size_t{25} << 20);
    const std::string file = fmt::format("/tmp/velmora-address-limit-{}.vmra", ::getpid());
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
        std::fclose(f);
    }
    // `info` of the file under a limit of `bytes`: its exit status (128 and
    // the signal's number when one ended it) and what it said on standard error.
    auto info_under = [&](rlim_t bytes) {
        const std::string said = file + ".err";
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::FILE* err = std::freopen(said.c_str(), "w", stderr);
            std::FILE* out = std::freopen("/dev/null", "w", stdout);
            const struct rlimit lim = {bytes, bytes};
            if (!err || !out || ::setrlimit(RLIMIT_AS, &lim) != 0)
                ::_exit(120);
            ::execl(cli.c_str(), cli.c_str(), "info", file.c_str(), static_cast<char*>(nullptr));
            ::_exit(121);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string message;
        if (FILE* f = std::fopen(said.c_str(), "r")) {
            char buf[512];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
                message.append(buf, n);
            std::fclose(f);
        }
        std::remove(said.c_str());
        return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), message};
    };
    // Room for the clips and the text's pieces (the clips take about 60 MB).
    EXPECT_EQ(info_under(rlim_t{512} << 20).first, 0);
    EXPECT_EQ(info_under(rlim_t{64} << 20), std::pair(1, "error: " + file + ": Cannot allocate memory\n"));
    std::remove(file.c_str());
}

// The keys 0..n-1 in an order that looks random, the same in every run.
std::vector<int> shuffled(int n) {
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        order[static_cast<std::size_t>(k)] = static_cast<int>((static_cast<long long>(k) * 7919 + 13) % n);
    return order;
}

// A map whose every key is refused and then given again, its keys in a
// random order, reads as the whole text reads it and at most twice, loaded
// or refused; and so do ids in a random order, and keys cleared and refused
// again in another order.
TEST(SessionShapes, MapsInRandomKeyOrderReadAsTheWholeText) {
    constexpr int kKeys = 20011; // prime, so that shuffled() is a permutation
    auto values = [](const std::string& body) {
        std::string text = Session::named("s", 48000).to_json();
        return text.replace(text.find("\"values\": {}"), 12, "\"values\": {" + body + "}");
    };
    auto entries = [&](const std::string& value, int every, const std::string& prefix) {
        std::string out;
        for (int k : shuffled(kKeys))
            if (k % every == 0)
                out += fmt::format("\"{}{}\": {}, ", prefix, k, value);
        return out;
    };
    const std::string note = R"({"notes": [], "ctrls": []})";
    auto originals = [&](const std::string& body) { return with_value("midi_originals", "{" + body + "}"); };
    // Keys in their order first, refused, then in a random order.
    std::string in_order;
    for (int k = 0; k < 300; ++k)
        in_order += fmt::format("\"k{}\": \"x\", ", k);
    // A refused value too long to be read again, its failure kept whole.
    const std::string long_value = "\"" + std::string(kSessionReread + 10, 'y') + "\"";
    const std::string texts[] = {
        values(entries("1", 1, "k") + entries("2", 1, "k") + entries("3", 3, "k") + "\"z\": 1"),
        values(entries("1", 1, "k") + entries("\"x\"", 89, "k") + entries("2", 178, "k") + "\"z\": 1"),
        values(in_order + entries("1", 1, "k") + "\"z\": 1"),
        values(in_order + entries("1", 2, "k") + "\"z\": 1"),
        values(entries("1", 1, "k") + "\"k5\": " + long_value + ", " + entries("2", 2, "k") + "\"z\": 1"),
        originals(entries(note, 1, "") + entries("[]", 101, "") + entries(note, 202, "") + "\"7\": " + note),
        values(entries("\"x\"", 1, "k") + entries("1", 1, "k") + "\"z\": 1"),
        values(entries("\"x\"", 1, "k") + entries("1", 1, "k") + "\"z\": \"x\""),
        values(entries("\"x\"", 1, "k") + entries("1", 2, "k") + "\"z\": 1"),
        values(entries("\"x\"", 1, "k") + entries("1", 1, "k") + entries("[]", 97, "k") + "\"z\": 1"),
        originals(entries("0", 1, "") + entries(note, 1, "") + "\"7\": " + note),
        originals(entries("0", 1, "") + entries(note, 3, "") + "\"7\": " + note),
    };
    for (const auto& text : texts) {
        const std::string want = whole(text);
        for (std::size_t piece : {std::size_t{7}, std::size_t{1} << 16}) {
            std::uint64_t read = 0;
            EXPECT_EQ(in_pieces(text, piece, &read), want)
                << "piece " << piece << ": " << want.substr(0, 100);
            EXPECT_LE(read, 2 * text.size() + kSessionReread);
        }
    }
}

// Records whose second one repeats the first one's id, or a later one's
// that repeats an earlier one, are refused for the first id held twice in
// list order, as the whole text is.
TEST(SessionShapes, AnIdRepeatedEarlyIsTheFirstHeldTwice) {
    auto markers = [](const std::vector<int>& ids) {
        std::string list;
        for (std::size_t k = 0; k < ids.size(); ++k)
            list += fmt::format(
                R"({}{{"id": {}, "number": 1, "name": "", "kind": "Marker", "start": 0, "end": 0}})",
                k ? ", " : "", ids[k]);
        return with_value("markers", "[" + list + "]");
    };
    auto rising = [](std::vector<int> head, int from, int count) {
        for (int k = 0; k < count; ++k)
            head.push_back(from + k);
        return head;
    };
    const std::string texts[] = {
        markers(rising({5, 5}, 6, 3000)),          markers(rising({5, 5, 7, 7}, 8, 3000)),
        markers(rising({5, 3}, 6, 3000)),          markers(rising({5, 3, 5}, 6, 3000)),
        markers(rising({5, 6, 7, 7, 6}, 8, 3000)), markers(rising({}, 10, 3000)),
        markers(rising({9, 9}, 1, 3000)),
    };
    for (const auto& text : texts) {
        const std::string want = whole(text);
        for (std::size_t piece : {std::size_t{7}, std::size_t{1} << 16})
            EXPECT_EQ(in_pieces(text, piece), want) << want.substr(0, 100);
    }
    EXPECT_EQ(whole(texts[0]), "refused: duplicate marker id 5");
    EXPECT_EQ(whole(texts[6]), "refused: duplicate marker id 9");
}

// A refusal that the tracks' values cannot change (a key missing, a
// `next_id` that leaves no room, a refused value of a key after "tracks")
// is found without holding the tracks: the reading holds a small part of
// what its accepted sibling holds, and refuses as the whole text does. A
// failure among the tracks still ranks before one of a key after them.
TEST(SessionShapes, RefusalsTheTracksCannotChangeHoldNoTracks) {
    std::string tracks;
    for (int t = 1; t <= 2000; ++t)
        tracks += fmt::format(
            R"({}{{"id": {}, "name": "Track {}", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
"height": "Medium", "playlists": [{{"name": "p", "clips": [{{"id": {}, "name": "c", "start": 0, "length": 1,
"content": {{"Audio": {{"source": 1, "offset": 0}}}}}}]}}], "active_playlist": 0, "automation": [],
"view": "waveform", "mixer": {{"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None",
"output": "Main", "inserts": [], "sends": [], "automation_mode": "Read"}}}})",
            t > 1 ? ", " : "", t, t, 100000 + t);
    const std::string accepted = with_value("tracks", "[" + tracks + "]");
    auto clip = [](std::uint64_t id, auto start, auto length) {
        return fmt::format(
            R"({{"id": {}, "name": "", "start": {}, "length": {}, "content": {{"Audio": {{"source": 1, "offset": 0}}}}}})",
            id, start, length);
    };
    // A track of one playlist whose clips are `clips`.
    auto clips_track = [](std::uint64_t id, const std::string& clips) {
        return fmt::format(R"({{"id": {}, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
"height": "Medium", "playlists": [{{"name": "p", "clips": {}}}], "active_playlist": 0, "automation": [],
"view": "waveform", "mixer": {{"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None",
"output": "Main", "inserts": [], "sends": [], "automation_mode": "Read"}}}})",
                           id, clips);
    };
    auto marker = [](std::uint64_t id) {
        return fmt::format(R"({{"id": {}, "number": 1, "name": "", "kind": "Marker", "start": 0, "end": 0}})",
                           id);
    };
    auto bus = [](std::uint64_t id) {
        return fmt::format(R"({{"id": {}, "name": "b", "format": "Mono"}})", id);
    };
    // A track of one clip.
    auto track = [](std::uint64_t id, std::uint64_t clip) {
        return fmt::format(R"({{"id": {}, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
"height": "Medium", "playlists": [{{"name": "p", "clips": [{{"id": {}, "name": "c", "start": 0, "length": 1,
"content": {{"Audio": {{"source": 1, "offset": 0}}}}}}]}}], "active_playlist": 0, "automation": [],
"view": "waveform", "mixer": {{"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None",
"output": "Main", "inserts": [], "sends": [], "automation_mode": "Read"}}}})",
                           id, clip);
    };
    auto without_groups = [](std::string text) { return text.erase(text.find("\"groups\": []"), 15); };
    const std::string missing = without_groups(accepted);
    const std::string bad_track = "{\"id\": 1, \"name\": 5}";
    const struct {
        std::string text, want;
        bool held;
    } cases[] = {
        {with_value("next_id", "18446744073709551615", accepted),
         "refused: the session id space is exhausted", false},
        {missing, "refused: not a Velmora session: missing field `groups`", false},
        {with_value("videos", "5", accepted),
         "refused: not a Velmora session: invalid type: integer `5`, expected a sequence", false},
        {with_value("videos", "5", with_value("tracks", "[" + tracks + ", " + bad_track + "]")),
         "refused: not a Velmora session: invalid type: integer `5`, expected a string", false},
        {with_value("next_id", "18446744073709551615",
                    with_value("tracks", "[" + bad_track + ", " + tracks + "]")),
         "refused: not a Velmora session: invalid type: integer `5`, expected a string", false},
        {with_value("sources", "{}", missing),
         "refused: not a Velmora session: invalid type: map, expected a sequence", false},
        // A track id given twice, found before the tracks are read.
        {with_value("tracks", "[" + tracks + ", " + track(1, 5) + "]"), "refused: duplicate track id 1",
         false},
        {with_value("tracks", "[" + track(1, 5) + ", " + tracks + "]"), "refused: duplicate track id 1",
         false},
        {with_value("tracks", "[" + tracks + ", " + track(1, 18446744073709551614u) + "]"),
         "refused: the session id space is exhausted", false},
        {with_value("tracks", "[" + tracks + ", " + track(1, 5) + ", " + bad_track + "]"),
         "refused: not a Velmora session: invalid type: integer `5`, expected a string", false},
        {without_groups(with_value("tracks", "[" + tracks + ", " + track(1, 5) + "]")),
         "refused: not a Velmora session: missing field `groups`", false},
        // Ids as the last key given for them leaves them, whatever form the
        // records take: the reading of the tracks decides.
        {with_value("tracks", "[" + tracks + ", {\"id\": 1, \"id\": 4000, " + track(0, 5).substr(9) + "]"),
         "", true},
        {with_value("tracks", "[" + track(1, 5) + ", [1]]"), "", false},
        {with_value("tracks",
                    "[" + track(1, 5) + ", " + track(1, 6) + "], \"tracks\": [" + track(1, 7) + "]"),
         "", false},
        {with_value("tracks", "[" + track(1, 5) + ", " + track(1, 6) + "]")
             .replace(0, 1, "{\"tracks\": [" + track(1, 7) + "], "),
         "", false},
        {with_value("tracks", "[" + track(7, 18446744073709551614u) + ", " + track(7, 6) + "]"), "", false},
        {with_value("tracks", "[" + track(7, 5) + ", " + track(7, 6) + "]",
                    with_value("busses", "[{\"id\": 9}]")),
         "", false},
        // An id of a later kind given twice: the ids of every kind decide
        // (a record in the array form leaves it to the reading of the records).
        {with_value("markers", "[" + marker(3) + ", " + marker(3) + "]", accepted),
         "refused: duplicate marker id 3", false},
        {with_value("markers", "[" + marker(3) + ", " + marker(3) + "]",
                    with_value("busses", "[" + bus(4) + ", " + bus(4) + "]", accepted)),
         "refused: duplicate bus id 4", false},
        {with_value("markers", "[" + marker(3) + ", " + marker(3) + "]",
                    with_value("tracks", "[" + tracks + ", " + track(1, 5) + "]")),
         "refused: duplicate track id 1", false},
        {with_value("markers",
                    "[" + marker(3) + ", " + marker(18446744073709551614u) + ", " + marker(3) + "]",
                    accepted),
         "refused: the session id space is exhausted", false},
        {with_value("markers", "[" + marker(3) + ", " + marker(3) + "]",
                    with_value("busses", "[[4, \"b\", \"Mono\"], " + bus(4) + "]", accepted)),
         "", true},
        {with_value("markers", "[" + marker(3) + ", " + marker(3) + "]",
                    with_value("groups", "[{\"id\": 3, \"id\": 9}]", accepted)),
         "", false},
        // A clip id given twice, in the order the repair leaves the clips.
        {with_value("tracks", "[" + tracks + ", " + track(5000, 100001) + "]"),
         "refused: duplicate clip id 100001", false},
        {with_value("tracks", "[" + track(5000, 100001) + ", " + tracks + "]"),
         "refused: duplicate clip id 100001", false},
        {with_value("tracks", "[" + track(5000, 7) + ", " + track(5001, 7) + ", " + track(5002, 5000) + "]"),
         "", false},
        {with_value("tracks", "[" +
                                  clips_track(1, "[" + clip(9, 5, 1) + ", " + clip(8, 0, 1) + ", " +
                                                     clip(9, 0, 1) + ", " + clip(8, 9, 1) + "]") +
                                  "]"),
         "refused: duplicate clip id 9", false},
        {with_value("tracks", "[" + clips_track(1, "[" + clip(9, 0, 0) + ", " + clip(9, 0, 1) + "]") + "]"),
         "", false},
        {with_value("tracks",
                    "[" +
                        clips_track(1, "[" + clip(9, 1099511627777, 1) + ", " + clip(8, 1099511627776, 1) +
                                           ", " + clip(8, 0, 1) + ", " + clip(9, 0, 1) + "]") +
                        "]"),
         "", false},
        {with_value("tracks",
                    "[" + clips_track(1, "[" + clip(9, 0, 1) + "], \"clips\": [" + clip(9, 0, 1) + "]") +
                        "]"),
         "", false},
        {with_value("tracks", "[" + clips_track(1, "[" + clip(9, 0, 1) + ", " + clip(9, 1.5, 1) + "]") + "]"),
         "", false},
        {accepted, "", true},
    };
    const std::size_t sibling =
        most_held_by([&] { ASSERT_TRUE(read_session_text(accepted, 1 << 16, false).ok()); });
    for (const auto& c : cases) {
        std::string got;
        const std::size_t held = most_held_by([&] { got = in_pieces(c.text, 1 << 16); });
        const std::string want = c.want.empty() ? whole(c.text) : c.want;
        EXPECT_EQ(got, want);
        EXPECT_EQ(whole(c.text), want);
        if (!c.held)
            EXPECT_LT(held, sibling / 4) << want;
    }
}

} // namespace
} // namespace velmora::model
