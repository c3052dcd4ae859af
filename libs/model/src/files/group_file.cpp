// The clip-group file, read and written by field tables: its own record's
// here, and the session file's for the clips it holds, read as the text
// comes (json::Rules::Streamed).

#include <velmora/model/group_file.h>

#include "files/session_readers.h"
#include "records/record_table.h"
#include "json/json_pieces.h"
#include "json/json_pull.h"
#include <velmora/model/json_text.h>
#include <velmora/model/session_file.h>

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace velmora::model {
namespace {

using json::FieldSpec;
using json::PrettyWriter;
using json::Pulled;
using json::Puller;
using json::ReadError;

// The bytes of the file read at a time.
constexpr std::size_t kPiece = std::size_t{64} << 10;

// Each outer element is itself a list, so `pull_list` runs once for the lanes and once inside each
// of them, with `pull_clip` reading the clips as the session file does. The inner call must take
// the depth it is handed, not the outer one, or the nesting would go uncounted.
Pulled pull_lanes(Puller& in, int depth, std::vector<std::vector<Clip>>* out) {
    return json::pull_list(in, depth, out, [](Puller& v, int inner, std::vector<Clip>* lane) {
        return json::pull_list(v, inner, lane, pull_clip);
    });
}

// A lane with no clips still writes its own empty array, so the lanes after it keep their places
// when the text is read back.
void write_lanes(PrettyWriter& w, const std::vector<std::vector<Clip>>& lanes) {
    w.begin_array();
    for (const auto& lane : lanes) {
        w.begin_array();
        for (const auto& c : lane)
            write_clip(w, c);
        w.end_array();
    }
    w.end_array();
}

// The key of an `audio` entry as the walker read it: a decimal number inside
// the quotation marks, or refused where its reading stopped.
bool audio_key(Puller& in, Pulled& status) {
    using Verdict = json::PieceParser::NumberKey::Verdict;
    const auto& key = in.parser.number_key();
    // Every case but Ok leaves its refusal in `status`, which `pull_audio` looks at once the walk
    // has stopped. A fraction is refused as a wrong type, while a negative number is refused as a
    // wrong value.
    switch (key.verdict) {
    case Verdict::Ok:
        return true;
    case Verdict::NotANumber:
        status = in.refuse(ReadError::key_not_a_number());
        break;
    case Verdict::Float:
        status = in.refuse(ReadError::invalid_type(key.n.value(), "u64"));
        break;
    case Verdict::Negative:
        status = in.refuse(ReadError::invalid_value(key.n.value(), "u64"));
        break;
    case Verdict::Unclosed:
        // The place is given outright here, one byte past where the parser stands, instead of
        // being left to `refuse`.
        status = in.refuse_at(in.parser.offset() + 1, ReadError::told("expected `\"`"));
        break;
    }
    return false;
}

// Source ids and paths; a key given again replaces the path before it.
Pulled pull_audio(Puller& in, int depth, std::map<std::uint64_t, std::string>* out) {
    // Checked before the map is cleared, so a value of another type leaves `out` as it was.
    if (in.parser.peek() != '{')
        return in.wrong_type(depth, "a map");
    out->clear();
    Pulled status = Pulled::Ok;
    // The first callback reads an entry's value and the second judges its key. Both write to the
    // one `status`, so whichever stops the walk says why.
    const bool ok = in.parser.each_entry(
        depth, {0, false, true},
        [&](std::string_view, bool, int inner) {
            std::string path;
            status = json::pull_string(in, inner, &path);
            if (status != Pulled::Ok)
                return false;
            // The id is taken from the parser only after the path has been read, so `number_key()`
            // must still hold this entry's key at that point.
            out->insert_or_assign(in.parser.number_key().n.u, std::move(path));
            return true;
        },
        [&](std::string_view, bool) { return audio_key(in, status); });
    // A walk that stopped with `status` still Ok met an error of the text itself. That is a Fault,
    // whose details the parser holds, whereas a Refused leaves them in the Puller.
    if (!ok)
        return status == Pulled::Refused ? Pulled::Refused : Pulled::Fault;
    return Pulled::Ok;
}

// The map is walked in rising id order, so equal maps give equal text. JSON keys are strings, so
// id 12 is written as "12", the form that `audio_key` admits.
void write_audio(PrettyWriter& w, const std::map<std::uint64_t, std::string>& audio) {
    w.begin_object();
    for (const auto& [id, path] : audio) {
        w.key(std::to_string(id));
        w.string(path);
    }
    w.end_object();
}

// How each value of the file's own record is read and written.
struct GroupText {
    static Pulled pull(Puller& in, int depth, std::string* out) { return json::pull_string(in, depth, out); }
    static void write(PrettyWriter& w, const std::string& s) { w.string(s); }
};
struct GroupU32 {
    static Pulled pull(Puller& in, int depth, std::uint32_t* out) {
        return json::pull_integer(in, depth, out, "u32");
    }
    static void write(PrettyWriter& w, std::uint32_t v) { w.u64(v); }
};
struct GroupI64 {
    static Pulled pull(Puller& in, int depth, std::int64_t* out) {
        return json::pull_integer(in, depth, out, "i64");
    }
    static void write(PrettyWriter& w, std::int64_t v) { w.i64(v); }
};
struct GroupLanes {
    static Pulled pull(Puller& in, int depth, std::vector<std::vector<Clip>>* out) {
        return pull_lanes(in, depth, out);
    }
    static void write(PrettyWriter& w, const std::vector<std::vector<Clip>>& lanes) { write_lanes(w, lanes); }
};
struct GroupAudio {
    static Pulled pull(Puller& in, int depth, std::map<std::uint64_t, std::string>* out) {
        return pull_audio(in, depth, out);
    }
    static void write(PrettyWriter& w, const std::map<std::uint64_t, std::string>& audio) {
        write_audio(w, audio);
    }
};

// Builds the row for member `M`, with `C` supplying the static `pull` and `write` for its type. As
// `M` is a template argument, the lambdas capture nothing. They cast the record without a check,
// so the pointer handed to them must be to a GroupFile.
template <class C, auto M> constexpr records::Row<M> group_field(std::string_view name) {
    FieldSpec f;
    f.name = name;
    f.at = [](void* record) -> void* { return &(static_cast<GroupFile*>(record)->*M); };
    f.pull = [](Puller& in, int depth, void* record) {
        return C::pull(in, depth, &(static_cast<GroupFile*>(record)->*M));
    };
    f.write = [](PrettyWriter& w, const void* record) {
        C::write(w, static_cast<const GroupFile*>(record)->*M);
    };
    return records::Row<M>{f};
}

// A member of the file's record without its row fails to compile.
constexpr records::Table kGroupFields{
    group_field<GroupText, &GroupFile::format>("format"),
    group_field<GroupU32, &GroupFile::version>("version"),
    group_field<GroupU32, &GroupFile::sample_rate>("sample_rate"),
    group_field<GroupI64, &GroupFile::length>("length"),
    group_field<GroupLanes, &GroupFile::lanes>("lanes"),
    group_field<GroupAudio, &GroupFile::audio>("audio"),
};

// Reading and writing both go through this one table, so renaming a field here changes what is
// written and also what is looked for in files already saved.
json::Fields<GroupFile> group_fields() {
    return kGroupFields;
}

} // namespace

std::string GroupFileError::message() const {
    return fmt::format("{} at line {} column {}", fault, line, column);
}

Result<GroupFile, GroupFileError> GroupFile::from_slice(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    json::TextSource source(text);
    // Reads from byte 0 in pieces of 65536 bytes, with the parser's own UTF-8 check turned off.
    json::PieceParser p(source, 0, kPiece, false);
    Puller in(p);
    in.read_as_it_comes(text);
    GroupFile g;
    const Pulled r = json::pull_record<GroupFile>(in, json::kRecursionLimit, "GroupFile", group_fields(), &g);
    // A record that read well is not enough: the text must end after it too.
    if (r == Pulled::Ok && p.end())
        return g;
    if (r == Pulled::Refused) {
        // A refusal knows only its byte offset, and the parser turns that into the line and column
        // shown to the user.
        const auto [line, column] = p.place(in.refused_at);
        return err(GroupFileError{in.error.message(), line, column});
    }
    // Reached for a fault of the text and also when the record was read but `end()` failed; in
    // both cases the parser holds the error.
    const json::ParseError& e = p.error();
    return err(GroupFileError{std::string(e.code()), e.line, e.column});
}

std::string GroupFile::to_text() const {
    PrettyWriter w;
    json::write_record<GroupFile>(w, *this, group_fields());
    return w.take();
}

} // namespace velmora::model
