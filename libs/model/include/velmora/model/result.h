/*
 * Carries a failure up the call chain as a return value. err() marks an error with the Err
 * wrapper, and Result converts implicitly from that as well as from a plain value, so a function
 * can return either one directly. A caller tests ok() before it reads value() or error(). The
 * macros at the end do that test and wrap the error again, so the enclosing function may have
 * another value type, as long as its error type can be constructed from this one.
 */
#pragma once

// A value or an error: the shape of std::expected, which neither of our two
// compilers offers in C++20.

#include <cassert>
#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

namespace velmora {

template <class E>
struct Err {
    E error;
};

// Decay makes the wrapper own its error: an lvalue argument is copied rather than held by
// reference, and a string literal is stored as a pointer.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    // Choosing the alternative by index keeps Result<int, int> unambiguous, where choosing by type
    // would not compile.
    Result(const T& value) : v_(std::in_place_index<0>, value) {}
    Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<E, U&&>>>
    Result(Err<U>&& e) : v_(std::in_place_index<1>, std::move(e.error)) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<E, const U&>>>
    Result(const Err<U>& e) : v_(std::in_place_index<1>, e.error) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    // Moves nothing by itself: the reference points into this Result and must be used before it is
    // destroyed.
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    // Copies the held value; the fallback argument is evaluated even on success.
    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> v_;
};

// Result of an operation that yields nothing on success.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // Success is the empty optional, so `return {};` reports it.
    Result() = default;
    template <class U, class = std::enable_if_t<std::is_constructible_v<E, U&&>>>
    Result(Err<U>&& e) : e_(std::in_place, std::move(e.error)) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<E, const U&>>>
    Result(const Err<U>& e) : e_(std::in_place, e.error) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const& { assert(!ok()); return *e_; }
    E& error() & { assert(!ok()); return *e_; }
    E&& error() && { assert(!ok()); return std::move(*e_); }

private:
    std::optional<E> e_;
};

}  // namespace velmora

// The one early-return helper: binds the value of a successful Result to
// `decl`, or returns its error from the enclosing function.
//     VELMORA_TRY(auto header, read_header(bytes));
#define VELMORA_TRY_CONCAT_INNER(a, b) a##b
#define VELMORA_TRY_CONCAT(a, b) VELMORA_TRY_CONCAT_INNER(a, b)
// Left without a do-while so that `decl` stays visible afterwards; it therefore cannot be the
// unbraced body of an if.
#define VELMORA_TRY_IMPL(tmp, decl, expr)                                                                    \
    auto tmp = (expr);                                                                                       \
    if (!tmp.ok())                                                                                           \
        return ::velmora::err(std::move(tmp).error());                                                       \
    decl = std::move(tmp).value()
#define VELMORA_TRY(decl, expr) VELMORA_TRY_IMPL(VELMORA_TRY_CONCAT(velmora_try_, __LINE__), decl, expr)

// The same for a Result<void, E>, or one whose value is not needed.
#define VELMORA_CHECK(expr)                                                                                  \
    do {                                                                                                     \
        auto velmora_check_result = (expr);                                                                  \
        if (!velmora_check_result.ok())                                                                      \
            return ::velmora::err(std::move(velmora_check_result).error());                                  \
    } while (0)
