#pragma once

// A record's field table made of its rows, one a member: the table names
// each member of its record once, by its row or as left out on purpose, and
// only such a table makes the json::Fields<R> that R's readers and writers
// take.

#include "records/record_members.h"
#include "json/json_read.h"

#include <array>
#include <cstddef>
#include <type_traits>

namespace velmora::model::records {

using json::Fields;
using json::FieldSpec;
using json::MemberOf;

// One row of a record's table, naming its member (M) in its type, so that
// the table can tell which members it holds (Table below).
template <auto M> struct Row {
    using record = typename MemberOf<decltype(M)>::record;
    static constexpr auto member = M;
    FieldSpec spec;
};
// A member the record's table leaves out on purpose: never written, never read.
template <auto M> struct LeftOut {
    using record = typename MemberOf<decltype(M)>::record;
    static constexpr auto member = M;
};
template <auto M> inline constexpr LeftOut<M> left_out{};

template <class T> inline constexpr bool kIsRow = false;
template <auto M> inline constexpr bool kIsRow<Row<M>> = true;

// Whether two rows name the same member.
template <auto A, auto B> constexpr bool same_member() {
    if constexpr (std::is_same_v<decltype(A), decltype(B)>)
        return A == B;
    else
        return false;
}
template <auto A, class... Rows> constexpr std::size_t times_named() {
    return (std::size_t{same_member<A, Rows::member>()} + ... + 0);
}
template <class... Rows> constexpr bool distinct_members() {
    return ((times_named<Rows::member, Rows...>() == 1) && ...);
}

template <class... Rows> inline constexpr std::size_t kRowCount = (std::size_t{kIsRow<Rows>} + ... + 0);

// The field table of record R, made of its rows in their order (the record
// and the count are those of the rows given): each row names a member of R,
// and each member of R is named once, by its row or as left out on purpose
// (left_out), so that a member added to R without its row fails the build.
// Only R's readers and writers take the table (json::Fields<R>).
template <class R, std::size_t N> class Table {
public:
    template <class... Rows> consteval Table(Rows... rows) : fields_{} {
        static_assert((std::is_same_v<typename Rows::record, R> && ...), "a row of another record's member");
        static_assert(distinct_members<Rows...>(), "a member named twice in its record's table");
        // Fails to compile, naming R's count of members, unless each has its row.
        has_members<R, sizeof...(Rows)>();
        std::size_t k = 0;
        (
            [&] {
                if constexpr (kIsRow<Rows>)
                    fields_[k++] = rows.spec;
            }(),
            ...);
    }
    constexpr std::size_t size() const { return N; }
    constexpr operator Fields<R>() const { return Fields<R>(fields_); }
    // Whether each field has a value form (a track preset's records).
    constexpr bool has_values() const { return json::every_field_has_a_value(fields_); }

private:
    std::array<FieldSpec, N> fields_;
};
template <class First, class... Rows>
Table(First, Rows...) -> Table<typename First::record, kRowCount<First, Rows...>>;

} // namespace velmora::model::records
