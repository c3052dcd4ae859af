// Session file texts: whatever loads must write a text that loads again and
// writes back byte for byte, so a saved session always reopens as it was.
// Reading the text in pieces (as a session file is opened, and as
// Session::from_json reads a text held whole) must give the same session or
// the same refusal as the whole-text parser and the records read from its
// value, wherever the pieces are cut, and take at most twice its bytes and
// the value whose failure is reported once more. json::parse (the piece
// reader over the text held whole) gives what the whole-text parser gives.

#include <velmora/model/session_file.h>

#include "json/json_parse_oracle.h"
#include "records/record_value_readers.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace velmora::model;

namespace {

void same_in_pieces(std::string_view text, const velmora::Result<Session, LoadError>& whole,
                    std::size_t piece) {
    std::uint64_t read = 0;
    auto pieces = read_session_text(text, piece, false, &read);
    if (read > 2 * text.size() + kSessionReread)
        std::abort();
    if (pieces.ok() != whole.ok())
        std::abort();
    if (whole.ok()) {
        if (pieces->to_json() != whole->to_json())
            std::abort();
        return;
    }
    if (pieces.error().kind != SessionFileError::Kind::Load ||
        pieces.error().load.message() != whole.error().message())
        std::abort();
}

// The text parsed whole and its session read from the parsed value.
velmora::Result<Session, LoadError> read_whole(std::string_view text) {
    auto parsed = velmora::json::oracle::parse(text);
    auto held = velmora::json::parse(text);
    if (held.ok() != parsed.ok())
        std::abort();
    if (held ? velmora::json::dump_compact(*held) != velmora::json::dump_compact(*parsed)
             : !(held.error() == parsed.error()))
        std::abort();
    if (!parsed)
        return velmora::err(LoadError::not_a_session(parsed.error().message()));
    return value_oracle::session_from_value(*parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto whole = read_whole(text);
    same_in_pieces(text, whole, 1 + size % 13);
    same_in_pieces(text, whole, 4096);
    auto loaded = Session::from_json(text);
    if (loaded.ok() != whole.ok())
        std::abort();
    if (loaded ? loaded->to_json() != whole->to_json() : loaded.error().message() != whole.error().message())
        std::abort();
    if (!loaded) {
        if (loaded.error().message().empty())
            std::abort();
        return 0;
    }
    const std::string written = loaded->to_json();
    auto again = Session::from_json(written);
    if (!again)
        std::abort();
    if (again->to_json() != written)
        std::abort();
    return 0;
}
