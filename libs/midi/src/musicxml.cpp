// MusicXML 4.0 partwise documents: one part per staff, one measure per bar,
// four divisions to the quarter so that a duration is a value in sixteenths.

#include <velmora/midi/score.h>

#include <iterator>

#include <fmt/format.h>

namespace velmora::midi::score {

namespace {

// A written value's MusicXML name and whether it carries one dot. A dot adds half the value again,
// so 12 sixteenths is a dotted half: 8 + 4.
struct NoteType {
    std::string_view type;
    bool dot = false;
};

// Expects one of the values that split_tied cuts spans into. A single sixteenth has no case of its
// own and takes the default.
NoteType note_type(std::uint32_t sixteenths) {
    switch (sixteenths) {
    case 16: return {"whole", false};
    case 12: return {"half", true};
    case 8: return {"half", false};
    case 6: return {"quarter", true};
    case 4: return {"quarter", false};
    case 3: return {"eighth", true};
    case 2: return {"eighth", false};
    default: return {"16th", false};
    }
}

} // namespace

// Returns a complete document or TooLarge, not a truncated text. The size is tested after the
// header, the part list, each measure and the closing tag, so the buffer can outgrow the limit by
// about one section before the call gives up.
Result<std::string, ScoreError> write_musicxml(std::span<const ScoreStaff> staves, const ScoreSettings& settings,
                                               std::size_t limit) {
    std::string out;
    const auto put = [&out]<class... Args>(fmt::format_string<Args...> format, Args&&... args) {
        fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
    };
    // The limit itself is allowed: a document of exactly `limit` bytes passes.
    const auto over = [&out, limit] { return out.size() > limit; };
    const auto too_large = [limit] { return err(ScoreError{ScoreError::Kind::TooLarge, limit}); };

    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
    out += "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
           "\"http://www.musicxml.org/dtds/partwise.dtd\">\n";
    out += "<score-partwise version=\"4.0\">\n";
    put("  <work><work-title>{}</work-title></work>\n", xml_escape(settings.title));
    out += "  <identification>\n";
    if (!settings.composer.empty())
        put("    <creator type=\"composer\">{}</creator>\n", xml_escape(settings.composer));
    out += "    <encoding><software>Velmora</software></encoding>\n";
    out += "  </identification>\n";
    if (over())
        return too_large();

    out += "  <part-list>\n";
    // Ids count from 1 and must agree with those of the part elements written further down,
    // because a reader matches the two by id.
    for (std::size_t n = 0; n < staves.size(); ++n)
        put("    <score-part id=\"P{}\"><part-name>{}</part-name></score-part>\n", n + 1,
            xml_escape(staves[n].name));
    out += "  </part-list>\n";
    if (over())
        return too_large();

    for (std::size_t n = 0; n < staves.size(); ++n) {
        const ScoreStaff& staff = staves[n];
        put("  <part id=\"P{}\">\n", n + 1);
        for (std::size_t i = 0; i < staff.bars.size(); ++i) {
            const ScoreBar& bar = staff.bars[i];
            put("    <measure number=\"{}\">\n", i + 1);
            const bool first = i == 0;
            // `first` is tested before the comparison, so bars[i - 1] is not read for bar 0. Bars
            // in 4/4, 4/4, 3/4 get attributes in measures 1 and 3.
            if (first || bar.numerator != staff.bars[i - 1].numerator ||
                bar.denominator != staff.bars[i - 1].denominator) {
                out += "      <attributes>";
                if (first)
                    out += "<divisions>4</divisions><key><fifths>0</fifths></key>";
                put("<time><beats>{}</beats><beat-type>{}</beat-type></time>", bar.numerator, bar.denominator);
                // The clef is a separate step after the time signature because the MusicXML schema
                // fixes the order divisions, key, time, clef.
                if (first)
                    out += staff.bass_clef ? "<clef><sign>F</sign><line>4</line></clef>"
                                           : "<clef><sign>G</sign><line>2</line></clef>";
                out += "</attributes>\n";
            }
            for (const ScoreEvent& e : bar.events) {
                const NoteType type = note_type(e.sixteenths);
                if (e.pitches.empty()) {
                    put("      <note><rest/><duration>{}</duration><voice>1</voice><type>{}</type>{}</note>\n",
                        e.sixteenths, type.type, type.dot ? "<dot/>" : "");
                    continue;
                }
                for (std::size_t p = 0; p < e.pitches.size(); ++p) {
                    const std::uint8_t pitch = e.pitches[p];
                    const PitchName name = pitch_name(pitch);
                    out += "      <note>";
                    // The chord mark makes a note share the onset of the note before it. Without
                    // it a three-note chord would play as three successive notes and overfill the
                    // measure.
                    if (p > 0)
                        out += "<chord/>";
                    put("<pitch><step>{}</step>", name.letter);
                    if (name.alter != 0)
                        put("<alter>{}</alter>", name.alter);
                    // pitch_name counts octaves as note / 12, which puts middle C (60) in octave
                    // 5, while MusicXML calls that octave 4.
                    put("<octave>{}</octave></pitch><duration>{}</duration>", name.octave - 1, e.sixteenths);
                    // MusicXML states a tie twice: `tie` for the sound, here after the duration,
                    // and `tied` for the drawn curve, inside notations. A middle piece of a long
                    // note carries both stop and start.
                    if (e.tie_stop)
                        out += "<tie type=\"stop\"/>";
                    if (e.tie_start)
                        out += "<tie type=\"start\"/>";
                    put("<voice>1</voice><type>{}</type>", type.type);
                    if (type.dot)
                        out += "<dot/>";
                    // pitch_name spells black keys as sharps, so a nonzero alter is 1 and no other
                    // accidental is needed.
                    if (name.alter != 0)
                        out += "<accidental>sharp</accidental>";
                    if (e.tie_stop || e.tie_start) {
                        out += "<notations>";
                        if (e.tie_stop)
                            out += "<tied type=\"stop\"/>";
                        if (e.tie_start)
                            out += "<tied type=\"start\"/>";
                        out += "</notations>";
                    }
                    out += "</note>\n";
                }
            }
            out += "    </measure>\n";
            if (over())
                return too_large();
        }
        out += "  </part>\n";
    }
    out += "</score-partwise>\n";
    if (over())
        return too_large();
    return out;
}

} // namespace velmora::midi::score
