// Session file texts: whatever loads must write a text that loads again and
// writes back byte for byte, so a saved session always reopens as it was.
// Reading the text in pieces (as a session file is opened) must give the
// same session or the same refusal as reading it whole, wherever the pieces
// are cut and however few failures a map keeps.

#include <velmora/model/session_file.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace velmora::model;

namespace {

// `held_limit` 0: the text is first only checked, then read again;
// `kept_failures` 0: a map keeps one failure, and is read again for the next;
// `tallied_ids` 0: the check holds few ids, and tallies them again in parts;
// 64: it holds few and writes the rest down.
void same_in_pieces(std::string_view text, const velmora::Result<Session, LoadError>& whole,
                    std::size_t piece, std::uint64_t held_limit, std::size_t kept_failures,
                    std::size_t tallied_ids) {
    auto pieces = read_session_text(text, piece, false, held_limit, kept_failures, tallied_ids);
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
    same_in_pieces(text, loaded, 1 + size % 13, std::uint64_t{1} << 30, std::size_t{16} << 20,
                   std::size_t{1536} << 10);
    same_in_pieces(text, loaded, 4096, 0, 0, 0);
    same_in_pieces(text, loaded, 4096, 0, 4096, 64);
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
