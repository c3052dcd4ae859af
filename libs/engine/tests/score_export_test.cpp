// The session's score: settings, the layout of its MIDI tracks and the
// exports, judged by rsvg-convert, xmllint, MuseScore and a Python reader.

#include "render_support.h"
#include "score_fixture.h"

#include <velmora/engine/score_export.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::engine::testing {
namespace {

namespace ms = midi::score;
using model::ChannelFormat;
using model::TrackKind;

bool have(const std::string& program) {
    return tool("command -v " + program + " >/dev/null").status == 0;
}

// The notes of each staff, as (pitch, start, end) in sixteenths from its events.
std::vector<std::vector<ms::StaffNote>> notes_of(const std::vector<ms::ScoreStaff>& staves) {
    std::vector<std::vector<ms::StaffNote>> out;
    for (const auto& staff : staves) {
        std::vector<ms::StaffNote> notes;
        std::int64_t at = 0;
        for (const auto& bar : staff.bars)
            for (const auto& e : bar.events) {
                for (auto p : e.pitches)
                    notes.push_back({at, at + e.sixteenths, p});
                at += e.sixteenths;
            }
        out.push_back(notes);
    }
    return out;
}

TEST(ScoreExportLayout, StavesOfTheMidiAndInstrumentTracks) {
    ScoreSession f;
    auto staves = score::layout_notes(f.s, std::nullopt);
    ASSERT_EQ(staves.size(), 3u);
    EXPECT_EQ(staves[0].name, "Lead");
    EXPECT_EQ(staves[1].name, "Keys");
    EXPECT_EQ(staves[2].name, "Empty");
    EXPECT_FALSE(staves[0].bass_clef);
    EXPECT_TRUE(staves[1].bass_clef);
    // The last note ends at sixteenth 34: three bars for every staff.
    for (const auto& staff : staves)
        EXPECT_EQ(staff.bars.size(), 3u) << staff.name;
    const auto notes = notes_of(staves);
    EXPECT_EQ(notes[0], (std::vector<ms::StaffNote>{{0, 4, 72}, {31, 32, 74}, {33, 34, 76}}));
    EXPECT_EQ(notes[1], (std::vector<ms::StaffNote>{{0, 16, 40}, {0, 16, 43}}));
    EXPECT_TRUE(notes[2].empty());

    // A list picks tracks (audio ones give nothing); an empty list means all.
    const std::vector<Id> some{f.drums, f.keys};
    staves = score::layout_notes(f.s, std::span<const Id>(some));
    ASSERT_EQ(staves.size(), 1u);
    EXPECT_EQ(staves[0].name, "Keys");
    EXPECT_EQ(staves[0].bars.size(), 1u) << "bars run to the last note of the chosen tracks";
    EXPECT_EQ(score::layout_notes(f.s, std::span<const Id>()).size(), 3u);

    // Without MIDI or instrument tracks there is nothing to lay out.
    EXPECT_TRUE(score::layout_notes(TwoTracks().session, std::nullopt).empty());
}

TEST(ScoreExportLayout, AStaffTakesAtMost100000Notes) {
    Session s;
    const Id lead = *s.add_track(TrackKind::Midi, ChannelFormat(ChannelFormat::Kind::Stereo), "Lead");
    std::vector<model::Note> notes(ms::kMaxStaffNotes, nt(60, 0, 240));
    notes.push_back(nt(62, 960, 240)); // one too many
    add_midi_clip(s, lead, 0, 3840 * kSamplesPerTick, std::move(notes));
    const auto staves = score::layout_notes(s, std::nullopt);
    ASSERT_EQ(staves.size(), 1u);
    EXPECT_EQ(notes_of(staves)[0], (std::vector<ms::StaffNote>{{0, 1, 60}}));
}

TEST(ScoreExportSettings, DefaultsStoringAndReading) {
    Session s;
    s.name = "My Song";
    EXPECT_EQ(score::settings(s), (ms::ScoreSettings{"My Song", "", 4, true}));

    score::store_settings({"Line\nbreak\tand " + std::string(300, 'x'), "Bach", 0, false}, s);
    auto read = score::settings(s);
    EXPECT_EQ(read.title, "Linebreakand " + std::string(187, 'x'));
    EXPECT_EQ(read.composer, "Bach");
    EXPECT_EQ(read.bars_per_system, 1u);
    EXPECT_FALSE(read.show_track_names);
    EXPECT_TRUE(s.edit.has_flag("score.hide_names"));
    EXPECT_TRUE(s.edit.has_flag("view.clip.name")) << "other flags stay";

    score::store_settings({"Again", "", 40, true}, s);
    EXPECT_EQ(score::settings(s), (ms::ScoreSettings{"Again", "", 16, true}));
    EXPECT_EQ(std::count_if(s.edit.flags.begin(), s.edit.flags.end(),
                            [](const std::string& f) { return f.starts_with("score."); }),
              2)
        << "one title and one composer entry";

    // Stored numbers are read with the same rule: fraction dropped, not finite gives 4.
    s.edit.values["score.bars_per_system"] = 2.9;
    EXPECT_EQ(score::settings(s).bars_per_system, 2u);
    s.edit.values["score.bars_per_system"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(score::settings(s).bars_per_system, 4u);
}

TEST(ScoreExportSettings, SetupChangesWhatItIsGivenAndAlwaysCountsAsAChange) {
    Session s;
    s.name = "Tune";
    Engine engine(s);
    const auto before = engine.revision;
    auto now = score::apply_setup(engine, {});
    EXPECT_EQ(now, (ms::ScoreSettings{"Tune", "", 4, true}));
    EXPECT_EQ(engine.revision, before + 1);
    EXPECT_TRUE(engine.dirty);

    now = score::apply_setup(engine, {std::nullopt, std::string("A\tB"), 2.7, false});
    EXPECT_EQ(now, (ms::ScoreSettings{"Tune", "AB", 2, false}));
    now = score::apply_setup(engine, {std::string("New"), std::nullopt, 0.5, std::nullopt});
    EXPECT_EQ(now, (ms::ScoreSettings{"New", "AB", 1, false}));
    EXPECT_EQ(score::settings(*engine.session), now);
}

TEST(ScoreExportFiles, RefusalsNameTheCommand) {
    Scratch dir;
    const Session audio_only = TwoTracks().session;
    auto r = score::export_score(audio_only, "file.print_score", std::nullopt, score::ScoreFormat::Svg,
                                 (dir / "a.svg").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "bad parameters for `file.print_score`: no MIDI or instrument tracks to notate");

    ScoreSession f;
    const std::vector<Id> drums{f.drums};
    r = score::export_score(f.s, "file.export_notation", std::span<const Id>(drums),
                            score::ScoreFormat::MusicXml, (dir / "a.musicxml").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "bad parameters for `file.export_notation`: no MIDI or instrument tracks to notate");

    // A folder that does not exist: the write's own error, and no file.
    r = score::export_score(f.s, "file.export_notation", std::nullopt, score::ScoreFormat::MusicXml,
                            (dir / "missing" / "a.musicxml").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, EngineError::Kind::Io);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(ScoreExportFiles, WritesThePathOrTheTitleInTheTemporaryFolder) {
    Scratch dir;
    ScoreSession f;
    // Existing files are replaced.
    { std::ofstream(dir / "score.svg") << "old"; }
    auto r = score::export_score(f.s, "file.print_score", std::nullopt, score::ScoreFormat::Svg,
                                 (dir / "score.svg").string());
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->measures, 3u);
    EXPECT_EQ(r->parts, 3u);
    EXPECT_EQ(r->path, (dir / "score.svg").string());
    EXPECT_TRUE(read_text(dir / "score.svg").starts_with("<svg "));

    // Without a path: the file-safe title in the temporary folder, "untitled" for an empty one.
    const char* old_tmp = std::getenv("TMPDIR");
    const std::string saved = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    // A link left under the guessable name is replaced, and what it names is not touched.
    { std::ofstream(dir / "victim.txt") << "keep"; }
    std::filesystem::create_symlink(dir / "victim.txt", dir / "untitled.musicxml");
    f.s.name = "";
    r = score::export_score(f.s, "file.send_to_notation", std::nullopt, score::ScoreFormat::MusicXml,
                            std::nullopt);
    f.s.name = "Tune/One";
    auto named =
        score::export_score(f.s, "file.print_score", std::nullopt, score::ScoreFormat::Svg, std::nullopt);
    if (old_tmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->path, (dir / "untitled.musicxml").string());
    EXPECT_TRUE(read_text(dir / "untitled.musicxml").starts_with("<?xml"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "untitled.musicxml"));
    EXPECT_EQ(read_text(dir / "victim.txt"), "keep");
    ASSERT_TRUE(named.ok()) << named.error().display();
    EXPECT_EQ(named->path, (dir / "Tune_One.svg").string());
}

// A melody with a note across the bar line, odd lengths, a chord-free line
// of rests and sharps, a bass part and a meter change.
Session judge_session() {
    Session s;
    s.name = "Judge & \"Test\"";
    EXPECT_TRUE(s.tempo.set_meter(4 * 3840, 3, 4).ok());
    const ChannelFormat stereo(ChannelFormat::Kind::Stereo);
    const Id lead = *s.add_track(TrackKind::Midi, stereo, "Lead <1>");
    const Id bass = *s.add_track(TrackKind::Instrument, stereo, "Bass");
    std::vector<model::Note> melody;
    model::Ticks at = 0;
    const std::uint8_t pitches[] = {60, 61, 63, 66, 67, 70, 72, 79, 55, 84};
    const model::Ticks lengths[] = {4, 7, 2, 5, 9, 15, 3, 11, 1, 20};
    for (std::size_t i = 0; i < std::size(pitches); ++i) {
        melody.push_back(nt(pitches[i], at, lengths[i] * kSixteenth));
        at += (lengths[i] + (i % 3)) * kSixteenth; // rests of 0, 1 and 2 sixteenths between
    }
    add_midi_clip(s, lead, 0, 40 * 3840 * kSamplesPerTick, melody);
    add_midi_clip(s, bass, 0, 40 * 3840 * kSamplesPerTick,
                  {nt(36, 0, 3840), nt(43, 0, 3840), nt(38, 3840, 5760), nt(41, 3840 * 5, 2880)});
    return s;
}

TEST(ScoreExportJudges, SvgPagesRenderWithRsvg) {
    if (!have("rsvg-convert"))
        GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed: SVG pages are not judged";
    Scratch dir;
    Session s = judge_session();
    for (const auto& setup : {ms::ScoreSettings{"Judge", "Someone", 4, true},
                              ms::ScoreSettings{"", "", 1, false}, ms::ScoreSettings{"Wide", "", 16, true}}) {
        score::store_settings(setup, s);
        const auto svg = dir / ("page" + std::to_string(setup.bars_per_system) + ".svg");
        auto r =
            score::export_score(s, "file.print_score", std::nullopt, score::ScoreFormat::Svg, svg.string());
        ASSERT_TRUE(r.ok()) << r.error().display();
        const auto png = dir / "page.png";
        const auto run = tool("rsvg-convert -o " + q(png) + " " + q(svg));
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string bytes = read_text(png);
        ASSERT_GT(bytes.size(), 8u);
        EXPECT_EQ(bytes.substr(1, 3), "PNG");
    }
}

TEST(ScoreExportJudges, MusicXmlIsWellFormedAndImportsIntoMuseScore) {
    Scratch dir;
    const Session s = judge_session();
    const auto path = dir / "judge.musicxml";
    auto r = score::export_score(s, "file.export_notation", std::nullopt, score::ScoreFormat::MusicXml,
                                 path.string());
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->parts, 2u);

    if (!have("xmllint"))
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed: MusicXML is not judged";
    auto run = tool("xmllint --noout --nonet " + q(path));
    EXPECT_EQ(run.status, 0) << run.out;

    if (!have("mscore3"))
        GTEST_SKIP() << "mscore3 (musescore3) is not installed: MusicXML import is not judged";
    const auto pdf = dir / "judge.pdf";
    run = tool("cd " + q(dir.path()) + " && HOME=" + q(dir.path()) + " XDG_RUNTIME_DIR=" + q(dir.path()) +
               " QT_QPA_PLATFORM=offscreen timeout 300 mscore3 -o " + q(pdf) + " " + q(path));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("success"), std::string::npos) << run.out;
    // MuseScore notes parts without an instrument entry; anything else it calls an error fails the import.
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Error") != std::string::npos) {
            EXPECT_NE(line.find("no instrument found for part"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(read_text(pdf).starts_with("%PDF"));
}

TEST(ScoreExportJudges, AMelodyReadsBackWithItsPitchesAndDurations) {
    if (!have("python3"))
        GTEST_SKIP() << "python3 is not installed: the read-back is not judged";
    Scratch dir;
    const Session s = judge_session();
    const auto path = dir / "melody.musicxml";
    ASSERT_TRUE(score::export_score(s, "file.export_notation", std::nullopt, score::ScoreFormat::MusicXml,
                                    path.string())
                    .ok());
    // Tied notes join; each note is printed as "pitch start length" in divisions (sixteenths).
    const std::string reader = R"PY(
import sys, xml.etree.ElementTree as ET
steps = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}
root = ET.parse(sys.argv[1]).getroot()
part = root.find('part')
at, notes, open_ties = 0, [], {}
for measure in part.findall('measure'):
    for n in measure.findall('note'):
        d = int(n.find('duration').text)
        if n.find('rest') is not None:
            at += d
            continue
        p = n.find('pitch')
        alter = p.find('alter')
        midi = (int(p.find('octave').text) + 1) * 12 + steps[p.find('step').text] + (int(alter.text) if alter is not None else 0)
        ties = [t.get('type') for t in n.findall('tie')]
        if 'stop' in ties and midi in open_ties:
            idx = open_ties.pop(midi)
            notes[idx][2] += d
        else:
            notes.append([midi, at, d])
            idx = len(notes) - 1
        if 'start' in ties:
            open_ties[midi] = idx
        at += d
for m, s, d in notes:
    print(m, s, d)
)PY";
    { std::ofstream(dir / "read.py") << reader; }
    const auto run = tool("python3 -c \"$(cat " + q(dir / "read.py") + ")\" " + q(path), false);
    ASSERT_EQ(run.status, 0) << run.out;
    std::string expected;
    const std::uint8_t pitches[] = {60, 61, 63, 66, 67, 70, 72, 79, 55, 84};
    const model::Ticks lengths[] = {4, 7, 2, 5, 9, 15, 3, 11, 1, 20};
    model::Ticks at = 0;
    for (std::size_t i = 0; i < std::size(pitches); ++i) {
        expected +=
            std::to_string(pitches[i]) + " " + std::to_string(at) + " " + std::to_string(lengths[i]) + "\n";
        at += lengths[i] + (i % 3);
    }
    EXPECT_EQ(run.out, expected);
}

} // namespace
} // namespace velmora::engine::testing
