#pragma once

// Whether a record's members are exactly those its field table names: a
// record (an aggregate) of N members is made from N values, one a member, and
// not from one more, so a member added to a record and left out of its table
// fails the build.

#include <cstddef>
#include <type_traits>
#include <utility>

namespace velmora::model::records {

// The most members a record counted so has.
inline constexpr std::size_t kMostMembers = 64;

// A value that becomes any member: a reference, so that a member that can be
// neither copied nor moved takes it too.
struct AnyMember {
    template <class T> operator T&() const&& noexcept;
};

// Whether R is made from N such values, and then whether from one more, given
// as empty braces: those make any member as a whole (an array, a record), so
// they stand for a member that no value above could make.
template <class R, std::size_t... I> constexpr bool made_of(std::index_sequence<I...>) {
    return requires {
        R{(void(I), AnyMember{})...};
    };
}
template <class R, std::size_t... I> constexpr bool made_of_more(std::index_sequence<I...>) {
    return requires {
        R{(void(I), AnyMember{})..., {}};
    };
}

// R's members, counted as the most values it is made from (only when a
// table's count is wrong, to name R's count).
template <class R, std::size_t N = 0> constexpr std::size_t counted_members() {
    if constexpr (N < kMostMembers && made_of<R>(std::make_index_sequence<N + 1>{}))
        return counted_members<R, N + 1>();
    else
        return N;
}

// Compiles only if R has exactly N members (the compiler names R's count
// otherwise).
template <class R, std::size_t N> consteval void has_members() {
    static_assert(std::is_aggregate_v<R>, "a record counted here is an aggregate");
    static_assert(N >= 1 && N <= kMostMembers, "a record counted here has 1 to 64 members");
    constexpr auto n = std::make_index_sequence<N>{};
    if constexpr (!made_of<R>(n) || made_of_more<R>(n))
        static_assert(counted_members<R>() == N, "each member of a record is named once in its table");
}

} // namespace velmora::model::records
