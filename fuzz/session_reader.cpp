// Session file texts: whatever loads must write a text that loads again and
// writes back byte for byte, so a saved session always reopens as it was.
// Reading the text in pieces (as a session file is opened) must give the
// same session or the same refusal as reading it whole, wherever the pieces
// are cut, and take at most twice its bytes and the value whose failure is
// reported once more.

#include <velmora/model/session_file.h>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto loaded = Session::from_json(text);
    same_in_pieces(text, loaded, 1 + size % 13);
    same_in_pieces(text, loaded, 4096);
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
