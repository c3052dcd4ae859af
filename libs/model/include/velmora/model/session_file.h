#pragma once

// The session file: every record's written form in the pretty layout and its
// reading back from a parsed JSON value, and the failures of opening a file.
//
// Writers put a record at the writer's current position; readers take a
// JSON value in object or array form and give the record or the first
// failure's message. Readers check no ranges: Session::from_json repairs the
// whole session after reading (Session::normalize).

#include <velmora/model/input_file.h>
#include <velmora/model/json_text.h>
#include <velmora/model/result.h>
#include <velmora/model/session.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::model {

struct LoadError {
    enum class Kind : std::uint8_t {
        NotASession,   // "not a Velmora session: {text}"
        VersionTooNew, // "session file version {version} is newer than this Velmora supports"
        Invalid,       // the text itself
    };
    Kind kind = Kind::NotASession;
    std::string text;
    std::uint32_t version = 0;

    static LoadError not_a_session(std::string text);
    static LoadError version_too_new(std::uint32_t version);
    static LoadError invalid(std::string text);

    std::string message() const;
};

// Why a session file read in pieces is refused: the file cannot be read
// (Input), is not UTF-8 (Utf8, the first ill-formed sequence), or is no
// session that loads (Load, as Session::from_json gives it).
struct SessionFileError {
    enum class Kind : std::uint8_t { Input, Utf8, Load };
    Kind kind = Kind::Load;
    InputFileError input;
    std::uint64_t index = 0;  // Utf8: where the sequence starts
    std::uint64_t length = 0; // Utf8: its bytes, as text::next_char counts them
    LoadError load;
};

// Opens the session file open on `fd` (at most `limit` bytes) as
// Session::from_json opens its text after a check of its UTF-8, with the same
// session or the same refusal, but without ever holding the whole text or a
// parsed form of it, and reading it at most twice. A first reading in pieces
// checks every byte and finds where the session's keys are, the version and
// the tracks' ids; a second builds each key's value straight from the text
// into its records, in the order in which the keys' failures rank (the
// tracks last, after the keys that sort after them), and stops at the first
// one that fails. A map's key whose value failed holds where that value
// lies, so the value whose failure is reported is read once more, when it is
// at most kSessionReread bytes long (a longer one keeps its failure). The ids
// of each kind are checked on the records built, once they are read. Once a
// refusal is known that the values left cannot change but by failing (a key
// missing, a `next_id` that leaves no room, a track id given twice, a value
// refused after the tracks), those values are only judged, and none is
// held. A memory or address-space limit met while reading is an Input
// failure of ENOMEM.
Result<Session, SessionFileError> read_session_file(int fd, std::uint64_t limit);
inline constexpr std::uint64_t kSessionReread = std::uint64_t{16} << 10;
// The same reading of a text held in memory, in pieces of `piece` bytes, its
// UTF-8 checked or not (then a text that is not UTF-8 reads as
// Session::from_json reads it). `bytes_read`, when given, gets the bytes the
// reading took from the text, however often the same ones.
Result<Session, SessionFileError> read_session_text(std::string_view text, std::size_t piece, bool check_utf8,
                                                    std::uint64_t* bytes_read = nullptr);

// Writers.
void write_session(json::PrettyWriter& w, const Session& s);
void write_track(json::PrettyWriter& w, const Track& t);
void write_clip(json::PrettyWriter& w, const Clip& c);
void write_mixer(json::PrettyWriter& w, const Mixer& m);
void write_insert(json::PrettyWriter& w, const Insert& i);
void write_route(json::PrettyWriter& w, const Route& r);
void write_channel_format(json::PrettyWriter& w, const ChannelFormat& f);
void write_automation_lane(json::PrettyWriter& w, const AutomationLane& lane);
void write_automation_mode(json::PrettyWriter& w, AutomationMode mode);
void write_sequence(json::PrettyWriter& w, const Sequence& s);
void write_tempo(json::PrettyWriter& w, const TempoMapData& t);
void write_edit_state(json::PrettyWriter& w, const EditState& e);
void write_track_height(json::PrettyWriter& w, const TrackHeight& h);

// A record as a command's reply holds it (and a track preset its strip and
// instrument), by its table: every field by its key, an absent value as
// null, a float widened and one that is not finite as null. A field added to
// the table is in the reply with no other edit.
json::Value to_json(const Mixer& m);
json::Value to_json(const Insert& i);
json::Value to_json(const SendSlot& s);
json::Value to_json(const SurroundPan& p);
json::Value to_json(const Bus& b);
json::Value to_json(const OutputPath& o);
json::Value to_json(const AutomationPoint& p);
json::Value to_json(const Note& n);
json::Value to_json(const TempoEvent& e);
json::Value to_json(const MeterEvent& e);
json::Value to_json(const EditState& e);
json::Value to_json(const ZoomState& z);
json::Value to_json(const ZoomToggle& z);
json::Value to_json(const Range& r);
// The values of those fields that replies also hold alone.
json::Value to_json(const Route& r);
json::Value to_json(const ChannelFormat& f);
json::Value to_json(const GridValue& g);
json::Value to_json(const TrackHeight& h);

// What a track preset's text holds, read once from the text by the tables:
// whether it is an object whose last `format` key names `format`, the strip
// of its last `mixer` key (of null when there is none) or why it is refused,
// and the instrument of its last `instrument` key, where that reads.
struct PresetRecords {
    bool named = false;
    std::optional<Mixer> mixer;
    std::string mixer_refused;
    std::optional<Insert> instrument;
};
// The text's fault, as json::parse tells it, when it is not JSON.
Result<PresetRecords, std::string> read_preset_records(std::string_view text, std::string_view format);

} // namespace velmora::model
