#pragma once

// What reading a record can refuse, with one closed set of failures for every
// record of our files (ReadError), and the field table that describes each
// record: the same table drives its object and array forms, the defaults of
// missing keys and its writing. Records are read straight from the text
// (json_pull.h). Messages name what was expected, never the path to the
// failing value.

#include <velmora/model/json_text.h>
#include <velmora/model/result.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace velmora::model::records {
template <class R, std::size_t N> class Table;
}

namespace velmora::json {

class Puller;
enum class Pulled : std::uint8_t;

// Why a value cannot be read as the value or record expected.
struct ReadError {
    enum class Kind : std::uint8_t {
        InvalidType,      // "invalid type: {found}, expected {expected}"
        InvalidValue,     // "invalid value: {found}, expected {expected}"
        InvalidLength,    // "invalid length {length}, expected {expected}"
        MissingField,     // "missing field `{name}`"
        DuplicateField,   // "duplicate field `{name}`"
        UnknownVariant,   // "unknown variant `{name}`, expected {variants}", or
                          // "unknown variant `{name}`, there are no variants"
        NoVariantMatches, // "data did not match any variant of untagged enum {name}"
        KeyNotANumber,    // "invalid value: expected key to be a number in quotes"
        KeySyntax,        // "{found}": the JSON parser's text for a map key
        Told,             // "{found}": a failure kept as its message alone
    };

    Kind kind = Kind::InvalidType;
    // InvalidType, InvalidValue: the value found, as describe_found names it
    // ("integer `300`", "unit variant"); KeySyntax: the parser's text.
    std::string found;
    // What the reader expected, in its words ("u8", "struct Track", "a sequence").
    std::string expected;
    std::uint64_t length = 0;
    // The field, the variant given, or the untagged enumeration.
    std::string name;
    // UnknownVariant: the names accepted, in order.
    std::vector<std::string> variants;
    // Within a map key, " at line {line} column {column}" follows the text; 0 when not placed.
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    // A failure left in the text until it is reported (json_pull.h): the
    // value of `bytes` bytes at `offset`, which `again` reads at `depth` and
    // refuses with the failure itself. None: the failure is held.
    Pulled (*again)(Puller& in, int depth) = nullptr;
    std::uint64_t offset = 0;
    std::uint32_t bytes = 0;
    int depth = 0;

    static ReadError invalid_type(const Value& found, std::string_view expected);
    static ReadError invalid_type_described(std::string_view found, std::string_view expected);
    static ReadError invalid_value(const Value& found, std::string_view expected);
    static ReadError invalid_length(std::uint64_t length, std::string_view expected);
    static ReadError missing_field(std::string_view key);
    static ReadError duplicate_field(std::string_view key);
    static ReadError unknown_variant(std::string_view name, std::span<const std::string_view> variants);
    static ReadError no_variant_matches(std::string_view enumeration);
    static ReadError key_not_a_number();
    static ReadError key_syntax(const ParseError& e);
    static ReadError told(std::string message);
    static ReadError read_again(Pulled (*again)(Puller&, int), std::uint64_t offset, std::uint32_t bytes,
                                int depth);

    // The lengths the readers refuse, their texts kept here.
    static ReadError too_many_elements(std::uint64_t length);
    static ReadError short_pair(std::uint64_t length);
    static ReadError short_array_of(std::uint64_t length, std::uint64_t count);
    static ReadError short_record(std::uint64_t length, std::string_view record, std::uint64_t fields);

    // The same failure found within a map key at this place.
    ReadError at(std::uint64_t line, std::uint64_t column) &&;

    // The text shown to the user.
    std::string message() const;

    // Out of line: every reader's result holds one, and the session records
    // instantiate many of them.
    ReadError();
    ReadError(const ReadError&);
    ReadError(ReadError&&) noexcept;
    ReadError& operator=(const ReadError&);
    ReadError& operator=(ReadError&&) noexcept;
    ~ReadError();

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T> using ReadResult = Result<T, ReadError>;
using ReadStatus = Result<void, ReadError>;

// The key of a map with unsigned 64-bit integer keys, written as decimal text.
ReadResult<std::uint64_t> read_u64_key(std::string_view key);

// Enumerations ---------------------------------------------------------------

enum class VariantKind { Unit, Newtype, Struct };

struct VariantSpec {
    std::string_view name;
    VariantKind kind = VariantKind::Unit;
};

// Records ---------------------------------------------------------------------

// Reading a record straight from text read in pieces (model/src/json_pull.h):
// a value read (Ok), refused (Refused, the reader keeps why), or a text at
// fault (Fault).
enum class Pulled : std::uint8_t { Ok, Refused, Fault };

// One field of a record's table: its key, how a missing key is taken, and
// its codec's functions over the field's value. Where the value lies in the
// record is told by functions made once per member (`&(record->*member)`,
// one address add); those that read and write the value hand it on to its
// codec's functions, compiled once per codec whatever record holds the
// field, and the loops over a table are compiled once for every record
// (json_pull.h). A table is typed by the record it describes (Fields<R>).
struct FieldSpec {
    std::string_view name;
    // A missing key keeps the record's declared default.
    bool has_default = false;
    // An optional value: a missing key (object form) is absent, which
    // `absent` makes it.
    bool optional = false;
    void (*absent)(void* value) = nullptr;
    // Writes the field's value of `record` (after its key) in the pretty layout.
    void (*write)(PrettyWriter&, const void* record) = nullptr;
    // Left out of the written text when this says so of the value (absent optional values).
    bool (*skip_when)(const void* value) = nullptr;
    // Reads the value that comes next in the text into the field of `record`.
    Pulled (*pull)(Puller&, int depth, void* record) = nullptr;
    // The field's value within `record`.
    void* (*at)(void* record) = nullptr;
    // The field's value of `record` as a parsed value (a track preset's
    // form), where its codec has that form.
    Value (*value)(const void* record) = nullptr;
    // The codec of the field's value: what the tests' reader of parsed
    // values and their variations of each field (libs/model/tests) take the
    // field by, from the same table.
    const std::type_info* codec = nullptr;

    // Where the value lies in `record`.
    void* in(void* record) const { return at(record); }
    const void* in(const void* record) const { return at(const_cast<void*>(record)); }
};

// The record and value types of a pointer to a data member.
template <class M> struct MemberOf;
template <class R, class T> struct MemberOf<T R::*> {
    using record = R;
    using type = T;
};

// The most fields a record's table holds (the readers keep a flag for each).
inline constexpr std::size_t kMostFields = 64;

// The field table of records of type R: only R's readers and writers take
// it, and only a table of R's rows makes it (model::records::Table), so that
// no array of another record's fields passes for R's.
template <class R> class Fields {
    template <class, std::size_t> friend class model::records::Table;
    template <std::size_t N>
    constexpr Fields(const std::array<FieldSpec, N>& table) : data_(table.data()), size_(N) {
        static_assert(N <= kMostFields, "a record's table holds at most kMostFields fields");
    }

public:
    constexpr const FieldSpec* begin() const { return data_; }
    constexpr const FieldSpec* end() const { return data_ + size_; }
    constexpr std::size_t size() const { return size_; }
    constexpr const FieldSpec& operator[](std::size_t k) const { return data_[k]; }
    // The table as the loops over every record's table take it.
    constexpr std::span<const FieldSpec> specs() const { return {data_, size_}; }

private:
    const FieldSpec* data_;
    std::size_t size_;
};

// A record's fields written as an object, in their table's order.
void write_fields(PrettyWriter& w, const void* record, std::span<const FieldSpec> fields);

template <class R> void write_record(PrettyWriter& w, const R& r, Fields<std::type_identity_t<R>> fields) {
    write_fields(w, &r, fields.specs());
}

// A record's fields as an object value, every key kept (an absent value is
// null), each field by its codec's value form.
Value fields_value(const void* record, std::span<const FieldSpec> fields);

template <class R> Value record_value(const R& r, Fields<std::type_identity_t<R>> fields) {
    return fields_value(&r, fields.specs());
}

// Whether every field of a table has a value form.
constexpr bool every_field_has_a_value(std::span<const FieldSpec> fields) {
    for (const auto& f : fields)
        if (!f.value)
            return false;
    return true;
}

} // namespace velmora::json
