#include <velmora/model/json_elements.h>

#include "json/json_pieces.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace velmora::json {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 16;

// The first `length` bytes of an open file.
class FileSource final : public PieceSource {
public:
    explicit FileSource(FileText file) : file_(file) {}

    std::optional<std::size_t> read(std::uint64_t offset, char* to, std::size_t n) override {
        if (offset >= file_.length)
            return 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, file_.length - offset));
        for (;;) {
            const ssize_t got = ::pread(file_.fd, to, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // A file shorter than it was said to be is a failed read too.
                error_ = got < 0 ? errno : EIO;
                return std::nullopt;
            }
            return static_cast<std::size_t>(got);
        }
    }

    int error() const { return error_; }

private:
    FileText file_;
    int error_ = 0;
};

// What reading a document in pieces found.
struct Found {
    bool ok = false;
    bool array = false;
    ParseError error; // when not ok, unless reading the source failed
};

// Checks the whole document first; then hands an array's elements to
// `element` one by one, or, when `other` is given, builds any other document
// into it.
Found read_document(PieceSource& source, const std::function<void(Value)>& element, Value* other) {
    {
        PieceParser check(source, 0, kPiece, false);
        if (!check.value(nullptr, kRecursionLimit) || !check.end())
            return {false, false, check.error()};
    }
    PieceParser p(source, 0, kPiece, false);
    if (p.peek() != '[') {
        if (other != nullptr && !p.value(other, kRecursionLimit))
            return {false, false, p.error()};
        return {true, false, {}};
    }
    const bool read = p.array(kRecursionLimit, [&](int depth) {
        Value v;
        if (!p.value(&v, depth))
            return false;
        element(std::move(v));
        return true;
    });
    if (!read)
        return {false, true, p.error()};
    return {true, true, {}};
}

} // namespace

Result<bool, ParseError> for_each_element(std::string_view text, const std::function<void(Value)>& element) {
    TextSource source(text);
    Found found = read_document(source, element, nullptr);
    if (!found.ok)
        return err(found.error);
    return found.array;
}

Result<std::optional<Value>, FileTextError> for_each_element(FileText file,
                                                             const std::function<void(Value)>& element) {
    FileSource source(file);
    Value other;
    Found found = read_document(source, element, &other);
    if (source.error() != 0)
        return err(FileTextError{{}, source.error()});
    if (!found.ok)
        return err(FileTextError{found.error, 0});
    if (found.array)
        return std::optional<Value>();
    return std::optional<Value>(std::move(other));
}

} // namespace velmora::json
