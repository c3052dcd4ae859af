/*
 * Feeds hand-built staves to the SVG page writer and the MusicXML writer and checks the text they
 * return. One-line builders make the events, staves and settings, and two wrappers turn a writer's
 * result into a plain string, noting a test failure when the writer returned an error. For each
 * format one test compares a whole small document character by character, and others search the
 * output for fragments that follow from the input. The last test runs both writers through one
 * function pointer type to check the size limit.
 */
#include <velmora/midi/score.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::midi::score {
namespace {

// Searches again one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". The fragments counted below cannot overlap themselves, so there the result is
// the plain number of occurrences.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Lengths count sixteenths, so 4 is a quarter, 6 a dotted quarter and 16 a whole note. The
// parameter order differs from that of the ScoreEvent braces, which take the pitches first.
ScoreEvent note(std::uint32_t sixteenths, std::vector<std::uint8_t> pitches, bool tie_start = false,
                bool tie_stop = false) {
    return ScoreEvent{std::move(pitches), sixteenths, tie_start, tie_stop};
}
// An empty pitch list is what makes an event a rest.
ScoreEvent rest(std::uint32_t sixteenths) { return ScoreEvent{{}, sixteenths, false, false}; }

ScoreStaff staff(std::string name, std::vector<ScoreBar> bars, bool bass = false) {
    return ScoreStaff{std::move(name), std::move(bars), bass};
}

// Leaves the composer empty; a test that needs one sets it afterwards.
ScoreSettings named(std::string title, std::uint32_t bars_per_system = 4, bool names = true) {
    return ScoreSettings{std::move(title), "", bars_per_system, names};
}

// EXPECT_TRUE lets the test go on after a writer error, so the result is read only when ok()
// holds. On the empty string returned otherwise, searches for absent fragments would pass, which
// is why the failure is recorded here.
std::string svg(const std::vector<ScoreStaff>& staves, const ScoreSettings& settings) {
    auto page = write_svg_page(staves, settings);
    EXPECT_TRUE(page.ok());
    return page.ok() ? *page : std::string();
}

std::string xml(const std::vector<ScoreStaff>& staves, const ScoreSettings& settings) {
    auto doc = write_musicxml(staves, settings);
    EXPECT_TRUE(doc.ok());
    return doc.ok() ? *doc : std::string();
}

// Pins the whole page, so the order of the elements counts as well as their values. The height is
// 70 for one staff plus 40, plus 158: 268. Bars run from x 152 to 746, and four slots of (746 -
// 152) / 4 = 148.5 put the bar lines at 300.5, 449, 597.5 and 746, though only the first slot
// holds a bar.
TEST(ScoreSvg, OneEmptyBarPage) {
    const std::string page =
        svg({staff("Lead", {ScoreBar{{rest(16)}, 4, 4}})}, ScoreSettings{"Song", "", 4, true});
    // The five staff lines lie 7 apart from y 110 to 138. The whole rest is a 9 by 3.5 block
    // hanging from the second line at 117 and centred on x 162, which is 10 right of the bar's
    // start.
    const std::string expected =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"794\" height=\"268\" viewBox=\"0 0 794 268\" "
        "font-family=\"serif\">\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        "<text x=\"397\" y=\"56\" font-size=\"24\" text-anchor=\"middle\">Song</text>\n"
        "<text x=\"48\" y=\"128.0\" font-size=\"11\">Lead</text>\n"
        "<line x1=\"122.0\" y1=\"110.0\" x2=\"746.0\" y2=\"110.0\" stroke=\"black\" stroke-width=\"0.8\"/>\n"
        "<line x1=\"122.0\" y1=\"117.0\" x2=\"746.0\" y2=\"117.0\" stroke=\"black\" stroke-width=\"0.8\"/>\n"
        "<line x1=\"122.0\" y1=\"124.0\" x2=\"746.0\" y2=\"124.0\" stroke=\"black\" stroke-width=\"0.8\"/>\n"
        "<line x1=\"122.0\" y1=\"131.0\" x2=\"746.0\" y2=\"131.0\" stroke=\"black\" stroke-width=\"0.8\"/>\n"
        "<line x1=\"122.0\" y1=\"138.0\" x2=\"746.0\" y2=\"138.0\" stroke=\"black\" stroke-width=\"0.8\"/>\n"
        "<text x=\"123.0\" y=\"142.2\" font-size=\"36\">\U0001D11E</text>\n"
        "<line x1=\"300.5\" y1=\"110.0\" x2=\"300.5\" y2=\"138.0\" stroke=\"black\" stroke-width=\"1\"/>\n"
        "<text x=\"154.0\" y=\"102.0\" font-size=\"9\">1</text>\n"
        "<rect x=\"157.5\" y=\"117.0\" width=\"9\" height=\"3.5\"/>\n"
        "<line x1=\"449.0\" y1=\"110.0\" x2=\"449.0\" y2=\"138.0\" stroke=\"black\" stroke-width=\"1\"/>\n"
        "<line x1=\"597.5\" y1=\"110.0\" x2=\"597.5\" y2=\"138.0\" stroke=\"black\" stroke-width=\"1\"/>\n"
        "<line x1=\"746.0\" y1=\"110.0\" x2=\"746.0\" y2=\"138.0\" stroke=\"black\" stroke-width=\"1\"/>\n"
        "<line x1=\"122.0\" y1=\"110.0\" x2=\"122.0\" y2=\"138.0\" stroke=\"black\" stroke-width=\"1.5\"/>\n"
        "</svg>\n";
    EXPECT_EQ(page, expected);
}

TEST(ScoreSvg, SystemsNamesBarNumbersAndTitleBlock) {
    // Five bars on the first staff, one on the second (bass): two systems of four.
    std::vector<ScoreBar> five(5, ScoreBar{{rest(16)}, 4, 4});
    // The second staff stops after one bar, so its other seven slots get bar lines but no rest.
    const std::vector<ScoreStaff> staves{staff("Lead", five), staff("Bass & Co", {ScoreBar{{rest(16)}, 4, 4}}, true)};
    // The title holds the characters expected as entities below plus a control character, which
    // XML 1.0 does not allow even in escaped form.
    ScoreSettings settings{"A <b> & \"c\"\x01", "Me", 4, true};
    std::string page = svg(staves, settings);
    // Z = 70 * 2 + 40 = 180; height 2 * 180 + 158.
    EXPECT_NE(page.find("height=\"518\" viewBox=\"0 0 794 518\""), std::string::npos);
    EXPECT_NE(page.find(">A &lt;b&gt; &amp; &quot;c&quot;</text>"), std::string::npos) << "escaped, control dropped";
    EXPECT_NE(page.find("<text x=\"746\" y=\"84\" font-size=\"13\" text-anchor=\"end\">Me</text>"), std::string::npos);
    // Names in the first system only, both staves.
    EXPECT_EQ(count(page, "font-size=\"11\""), 2u);
    // Staff tops are 70 apart, so the second staff starts at 180, and a name stands 18 below the
    // top of its staff: 180 + 18 = 198.
    EXPECT_NE(page.find("<text x=\"48\" y=\"198.0\" font-size=\"11\">Bass &amp; Co</text>"), std::string::npos);
    // Bar numbers on the first staff only: 1..5; bar 5 opens the second system (y 290 - 8).
    EXPECT_EQ(count(page, "font-size=\"9\""), 5u);
    // The second system starts 180 lower, at 110 + 180 = 290. The numbering runs on across
    // systems, while x returns to the bar start of 152 plus 2.
    EXPECT_NE(page.find("<text x=\"154.0\" y=\"282.0\" font-size=\"9\">5</text>"), std::string::npos);
    // Bar lines at every slot of both staves in both systems, filled or not.
    EXPECT_EQ(count(page, "stroke-width=\"1\"/>"), 16u);
    // Six whole rests: five bars and the bass staff's one.
    EXPECT_EQ(count(page, "width=\"9\" height=\"3.5\""), 6u);
    // The bass clef, and the system lines spanning both staves.
    EXPECT_NE(page.find("<text x=\"123.0\" y=\"201.0\" font-size=\"26\">\U0001D122</text>"), std::string::npos);
    // From the top of the upper staff at 290 to the bottom line of the lower one: 290 + 70 + 28 =
    // 388.
    EXPECT_NE(page.find("<line x1=\"122.0\" y1=\"290.0\" x2=\"122.0\" y2=\"388.0\" stroke=\"black\" "
                        "stroke-width=\"1.5\"/>"),
              std::string::npos);

    // Hidden names: the bars start at 82, no name, no composer when it is empty.
    settings.show_track_names = false;
    // Both changes are checked on one second page. The composer is the text anchored at its end,
    // so that attribute has to vanish along with it.
    settings.composer.clear();
    page = svg(staves, settings);
    EXPECT_EQ(count(page, "font-size=\"11\""), 0u);
    EXPECT_EQ(count(page, "text-anchor=\"end\""), 0u);
    EXPECT_NE(page.find("<line x1=\"52.0\" y1=\"110.0\" x2=\"746.0\""), std::string::npos);
    EXPECT_NE(page.find("<text x=\"84.0\" y=\"102.0\" font-size=\"9\">1</text>"), std::string::npos);
}

TEST(ScoreSvg, NotesAndRestsAreDrawnAtTheirPlaces) {
    // One bar holding one event: it stands at x 162, on a staff from y 110 to 138.
    struct Case {
        const char* what;
        ScoreEvent event;
        // Chooses the clef and so the pitch on the bottom line: E (64) for treble, G (43) for
        // bass.
        bool bass;
        // Parts of a tag are enough here, so a case can name just the attribute it is about.
        std::vector<std::string> present;
        // Marks that a wrong rule for stems, flags, dots or ledger lines would add to the page.
        std::vector<std::string> absent;
    };
    // The delimiter e is needed because the text itself contains )", which would end a plain raw
    // string. The head's y of 145 is two steps of 3.5 below the bottom line at 138.
    const std::string head60 = R"e(<ellipse cx="162.0" cy="145.0" rx="4.6" ry="3.3" transform="rotate(-20 162.0 145.0)" )e"
                               R"(fill="black" stroke="black" stroke-width="1.1"/>)";
    // One step of the scale is 3.5 in y, counted up from the bottom line at 138, so a treble B
    // (71) is at position 4 and y 124. A stem reaches 24.5, or seven steps, past the last head:
    // for 64, 67, 71 it runs from 138 to 124 - 24.5 = 99.5, for 74 and 77 from 110 down to 117 +
    // 24.5 = 141.5. Stems up stand at x 162 + 4.3, stems down at 162 - 4.3.
    const Case cases[] = {
        {"middle C: one ledger line, stem up",
         note(4, {60}),
         false,
         {head60, R"(<line x1="155.0" y1="145.0" x2="169.0" y2="145.0" stroke="black" stroke-width="0.8"/>)",
          R"(<line x1="166.3" y1="145.0" x2="166.3" y2="120.5" stroke="black" stroke-width="1"/>)"},
         {"<path", "<circle"}},
        {"E on the bottom line of a treble staff",
         note(4, {64}),
         false,
         {R"(cx="162.0" cy="138.0")"},
         {R"(y1="145.0")"}},
        {"G on the bottom line of a bass staff", note(4, {43}), true, {R"(cx="162.0" cy="138.0")"}, {}},
        {"ledger lines above and below a bass staff",
         note(4, {36, 60}),
         true,
         {R"(<line x1="155.0" y1="145.0" x2="169.0")", R"(<line x1="155.0" y1="152.0" x2="169.0")",
          R"(<line x1="155.0" y1="103.0" x2="169.0")"},
         {R"(<line x1="155.0" y1="159.0")", R"(<line x1="155.0" y1="96.0")"}},
        {"chord from position 0 to 4: stem up",
         note(4, {64, 67, 71}),
         false,
         {R"(<line x1="166.3" y1="138.0" x2="166.3" y2="99.5" stroke="black" stroke-width="1"/>)"},
         {}},
        {"chord from position 6 to 8: stem down",
         note(4, {74, 77}),
         false,
         {R"(<line x1="157.7" y1="110.0" x2="157.7" y2="141.5" stroke="black" stroke-width="1"/>)"},
         {}},
        {"half note: hollow head and stem", note(8, {64}), false, {R"(fill="white")", R"(x1="166.3")"}, {"<circle"}},
        {"whole note: hollow head, no stem", note(16, {64}), false, {R"(fill="white")"}, {R"(x1="166.3")"}},
        {"dotted quarter: filled head, stem and dot",
         note(6, {64}),
         false,
         {R"(fill="black")", R"(x1="166.3")", R"(<circle cx="170.0" cy="136.5" r="1.3"/>)"},
         {"<path"}},
        {"sharp", note(4, {61}), false, {R"(<text x="148.0" y="149.0" font-size="12">♯</text>)"}, {}},
        {"sixteenth: two flags",
         note(1, {64}),
         false,
         {R"(<path d="M166.3 113.5 q 7 4.5 5 9.0" fill="none" stroke="black" stroke-width="1.4"/>)",
          R"(<path d="M166.3 118.5 q 7 4.5 5 9.0" fill="none" stroke="black" stroke-width="1.4"/>)"},
         {}},
        {"dotted eighth with stem down: one flag",
         note(3, {77}),
         false,
         {R"(<path d="M157.7 134.5 q 7 -4.5 5 -9.0" fill="none" stroke="black" stroke-width="1.4"/>)"},
         {R"(M157.7 129.5)"}},
        {"tie from the lowest head",
         note(4, {64, 72}, true),
         false,
         {R"(<path d="M165.0 144.0 q 8 5 16 0" fill="none" stroke="black" stroke-width="0.9"/>)"},
         {}},
        {"quarter rest",
         rest(4),
         false,
         {R"(<path d="M160.0 115.0 l 4 5 l -4 4 l 4 5 q -6 -2 -2 5" fill="none" stroke="black" stroke-width="1.8"/>)"},
         {"<circle"}},
        {"dotted quarter rest", rest(6), false, {R"(M160.0 115.0 l 4 5)", R"(<circle cx="169.0" cy="120.5" r="1.3"/>)"}, {}},
        {"half rest on the middle line", rest(8), false, {R"(<rect x="157.5" y="120.5" width="9" height="3.5"/>)"}, {}},
        {"sixteenth rest",
         rest(1),
         false,
         {R"(<circle cx="160.0" cy="121.0" r="2"/>)", R"(<circle cx="158.5" cy="126.0" r="2"/>)",
          R"(<line x1="164.5" y1="120.0" x2="161.0" y2="131.0" stroke="black" stroke-width="1.2"/>)"},
         {}},
        {"eighth rest: one circle", rest(2), false, {R"(<circle cx="160.0" cy="121.0" r="2"/>)"}, {R"(cy="126.0")"}},
    };
    for (const Case& c : cases) {
        // One bar per system gives the bar the full width from 152 to 746, and the event starts 10
        // into it. Several of these bars hold less than their 4/4 meter, which the writer accepts.
        const std::string page = svg({staff("S", {ScoreBar{{c.event}, 4, 4}}, c.bass)}, named("T", 1));
        for (const auto& p : c.present)
            EXPECT_NE(page.find(p), std::string::npos) << c.what << ": missing " << p << "\n" << page;
        for (const auto& a : c.absent)
            EXPECT_EQ(page.find(a), std::string::npos) << c.what << ": unexpected " << a;
    }

    // Events are spaced by the values before them: the second of two quarters
    // at 162 + 4 * (594 - 16) / 8.
    const std::string page = svg({staff("S", {ScoreBar{{note(4, {64}), note(4, {64})}, 4, 4}})}, named("T", 1));
    // The divisor is the 8 sixteenths the bar really holds, not the 16 of its meter: 162 + 4 * 578
    // / 8 = 451.
    EXPECT_NE(page.find(R"(cx="451.0" cy="138.0")"), std::string::npos);
}

TEST(ScoreMusicXml, OneBarDocument) {
    // With four divisions to the quarter, a duration equals the event's length in sixteenths: 4
    // for the quarter note, 12 for the dotted half rest.
    const std::string doc = xml({staff("Lead", {ScoreBar{{note(4, {60}), rest(12)}, 4, 4}})}, named("Song"));
    // The order of child elements matters in MusicXML, for instance duration before voice and
    // voice before type, so the document is compared as a whole.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
        "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
        "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
        "<score-partwise version=\"4.0\">\n"
        "  <work><work-title>Song</work-title></work>\n"
        "  <identification>\n"
        "    <encoding><software>Velmora</software></encoding>\n"
        "  </identification>\n"
        "  <part-list>\n"
        "    <score-part id=\"P1\"><part-name>Lead</part-name></score-part>\n"
        "  </part-list>\n"
        "  <part id=\"P1\">\n"
        "    <measure number=\"1\">\n"
        "      <attributes><divisions>4</divisions><key><fifths>0</fifths></key><time><beats>4</beats>"
        "<beat-type>4</beat-type></time><clef><sign>G</sign><line>2</line></clef></attributes>\n"
        "      <note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration><voice>1</voice>"
        "<type>quarter</type></note>\n"
        "      <note><rest/><duration>12</duration><voice>1</voice><type>half</type><dot/></note>\n"
        "    </measure>\n"
        "  </part>\n"
        "</score-partwise>\n";
    EXPECT_EQ(doc, expected);
}

TEST(ScoreMusicXml, ChordsSharpsTiesMetersAndParts) {
    // Each bar adds up to its meter: 4 + 4 + 6 + 2 = 16 in the first. Pitch 62 is tied over the
    // bar line, so its second half is an event of its own with the stop flag set.
    std::vector<ScoreBar> bars{
        ScoreBar{{note(4, {60, 64}), note(4, {61}), rest(6), note(2, {62}, true)}, 4, 4},
        ScoreBar{{note(2, {62}, false, true), rest(2), note(12, {72})}, 4, 4},
    };
    // Bars three to six start as copies of a 4/4 rest, then the last two become 3/4. Two in a row
    // are needed to show that an unchanged meter is not written again.
    bars.resize(6, ScoreBar{{rest(16)}, 4, 4});
    bars[4] = ScoreBar{{rest(12)}, 3, 4};
    bars[5] = ScoreBar{{rest(12)}, 3, 4};
    const std::vector<ScoreStaff> staves{staff("A&B <\"x\">", bars),
                                         staff("Low", std::vector<ScoreBar>(6, ScoreBar{{rest(16)}, 4, 4}), true)};
    ScoreSettings settings = named("T&T");
    settings.composer = "C<D";
    const std::string doc = xml(staves, settings);

    EXPECT_NE(doc.find("  <work><work-title>T&amp;T</work-title></work>\n"), std::string::npos);
    EXPECT_NE(doc.find("    <creator type=\"composer\">C&lt;D</creator>\n"), std::string::npos);
    EXPECT_NE(doc.find("<score-part id=\"P1\"><part-name>A&amp;B &lt;&quot;x&quot;&gt;</part-name>"),
              std::string::npos);
    EXPECT_NE(doc.find("<score-part id=\"P2\"><part-name>Low</part-name>"), std::string::npos);
    // Chord: the second pitch starts with <chord/>.
    EXPECT_NE(doc.find("      <note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration><voice>1"
                       "</voice><type>quarter</type></note>\n"
                       "      <note><chord/><pitch><step>E</step><octave>4</octave></pitch>"),
              std::string::npos);
    // Pitch 61 is spelled as C with alter 1. The accidental element is separate: alter gives the
    // sounding pitch, accidental the printed sign.
    EXPECT_NE(doc.find("<note><pitch><step>C</step><alter>1</alter><octave>4</octave></pitch><duration>4</duration>"
                       "<voice>1</voice><type>quarter</type><accidental>sharp</accidental></note>"),
              std::string::npos);
    // A tie is written twice, as tie for the sound and as tied inside notations for the drawn
    // curve, at different places in the note.
    EXPECT_NE(doc.find("<note><pitch><step>D</step><octave>4</octave></pitch><duration>2</duration>"
                       "<tie type=\"start\"/><voice>1</voice><type>eighth</type><notations><tied type=\"start\"/>"
                       "</notations></note>"),
              std::string::npos);
    EXPECT_NE(doc.find("<note><pitch><step>D</step><octave>4</octave></pitch><duration>2</duration>"
                       "<tie type=\"stop\"/><voice>1</voice><type>eighth</type><notations><tied type=\"stop\"/>"
                       "</notations></note>"),
              std::string::npos);
    EXPECT_NE(doc.find("<octave>5</octave></pitch><duration>12</duration><voice>1</voice><type>half</type><dot/>"),
              std::string::npos);
    // Attributes in measure 1 of each part and where the meter changes (measure 5), nowhere else.
    EXPECT_EQ(count(doc, "<attributes>"), 3u);
    EXPECT_NE(doc.find("    <measure number=\"5\">\n      <attributes><time><beats>3</beats><beat-type>4</beat-type>"
                       "</time></attributes>\n"),
              std::string::npos);
    EXPECT_NE(doc.find("<clef><sign>F</sign><line>4</line></clef>"), std::string::npos);
    EXPECT_EQ(count(doc, "<measure number="), 12u);
    EXPECT_NE(doc.find("  <part id=\"P2\">\n"), std::string::npos);
}

TEST(ScoreWriters, OutputBeyondTheLimitIsRefused) {
    // This is 2 to the power 28, or 256 MiB.
    EXPECT_EQ(kMaxScoreBytes, 268435456u);
    const std::vector<ScoreStaff> staves{staff("S", std::vector<ScoreBar>(40, ScoreBar{{note(4, {60}), rest(12)}, 4, 4}))};
    const ScoreSettings settings = named("T");
    using Writer = Result<std::string, ScoreError> (*)(std::span<const ScoreStaff>, const ScoreSettings&, std::size_t);
    // One pointer type puts both writers through the same checks. A call through a pointer gets no
    // default arguments, so the limit is passed each time.
    for (Writer write : {Writer{&write_svg_page}, Writer{&write_musicxml}}) {
        auto whole = write(staves, settings, kMaxScoreBytes);
        ASSERT_TRUE(whole.ok());
        // The real length is measured first, so the boundary can be tested at the exact byte for
        // either writer.
        const std::size_t size = whole->size();
        EXPECT_TRUE(write(staves, settings, size).ok()) << "a text of exactly the limit passes";
        // One byte short, then limits reached halfway and near the start. Each gives an error that
        // names the limit, not a shortened text.
        for (std::size_t limit : {size - 1, size / 2, std::size_t{10}}) {
            auto refused = write(staves, settings, limit);
            ASSERT_FALSE(refused.ok()) << limit;
            EXPECT_EQ(refused.error().message(), "score too large: over " + std::to_string(limit) + " bytes");
        }
    }
}

} // namespace
} // namespace velmora::midi::score
