// Field tables the compiler must refuse. Compiled (syntax only) once with no
// case, which must compile, and once with each case named below, which must
// not, with a message that matches the case's pattern
// (scripts/tests/compile_fail_test.sh; the test ModelCompileFail.FieldTables).
//
// case 1: no matching function for call to 'write_record'|could not convert .*Fields<velmora::model::Clip>
// case 2: no matching function for call to 'pull_record'|could not convert .*Fields<velmora::model::Clip>
// case 3: a row of another record's member
// case 4: only an optional value can leave its key out|kPairFields' must be initialized by a constant
// case 5: each member of a record is named once in its table
// case 6: a member named twice in its record's table
// case 7: is private within this context|private constructor

#include "records/record_codecs.h"

namespace velmora::model::records {

void write_strip(PrettyWriter& w, const Mixer& m) {
#if VELMORA_CASE == 1
    // A clip's table handed to a strip's writer.
    json::write_record<Mixer>(w, m, RecordInfo<Clip>::fields());
#else
    json::write_record<Mixer>(w, m, RecordInfo<Mixer>::fields());
#endif
}

Pulled read_strip(Puller& in, Mixer* m) {
#if VELMORA_CASE == 2
    // A clip's table handed to a strip's reader.
    return json::pull_record<Mixer>(in, 8, "Mixer", RecordInfo<Clip>::fields(), m);
#else
    return json::pull_record<Mixer>(in, 8, "Mixer", RecordInfo<Mixer>::fields(), m);
#endif
}

struct Pair {
    int a = 0;
    std::optional<int> b;
};

#if VELMORA_CASE == 3
// A row of a clip's member in another record's table.
constexpr Table kPairFields{field<&Pair::a>("a"), field<&Clip::id>("id")};
#elif VELMORA_CASE == 4
// A value that is never absent told to leave its key out when absent.
constexpr Table kPairFields{field<&Pair::a>("a", Def, Written::UnlessAbsent), field<&Pair::b>("b")};
#elif VELMORA_CASE == 5
// A member without its row.
constexpr Table kPairFields{field<&Pair::a>("a")};
#elif VELMORA_CASE == 6
// A member with two rows, for a member without one.
constexpr Table kPairFields{field<&Pair::a>("a"), field<&Pair::a>("b")};
#else
constexpr Table kPairFields{field<&Pair::a>("a"), field<&Pair::b>("b", OptDef, Written::UnlessAbsent)};
#endif

// A member left out on purpose.
struct Cached {
    int a = 0;
    int cache = 0;
};
constexpr Table kCachedFields{field<&Cached::a>("a"), left_out<&Cached::cache>};
static_assert(kCachedFields.size() == 1);

Fields<Pair> pair_fields() {
    return kPairFields;
}

#if VELMORA_CASE == 7
// A raw array of a clip's rows made a strip's table.
constexpr std::array<FieldSpec, 1> kClipRows{field<&Clip::id>("id").spec};
Fields<Mixer> strip_fields() {
    return kClipRows;
}
#endif

} // namespace velmora::model::records
