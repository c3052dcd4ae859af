/*
 * Leaves the enclosing function as soon as a Result holds an error, so that function must return a
 * type velmora::err can convert to. Otherwise the value is moved into a declaration, or dropped.
 */
#pragma once

// Early return of a Result's error; binds the value otherwise.

#define VM_CONCAT_INNER(a, b) a##b
// The extra level lets __LINE__ expand before pasting; a direct ## would give the literal name
// vm_try___LINE__.
#define VM_CONCAT(a, b) VM_CONCAT_INNER(a, b)

// Expands to several statements in the caller's scope so that decl stays visible afterwards, hence
// it needs a braced block under an if.
#define VM_TRY_IMPL(tmp, decl, expr)                                                                         \
    auto tmp = (expr);                                                                                       \
    if (!tmp.ok())                                                                                           \
        return ::velmora::err(std::move(tmp).error());                                                       \
    decl = std::move(tmp).value()

#define VM_TRY(decl, expr) VM_TRY_IMPL(VM_CONCAT(vm_try_, __LINE__), decl, expr)

#define VM_CHECK(expr)                                                                                       \
    do {                                                                                                     \
        auto vm_check_result = (expr);                                                                       \
        if (!vm_check_result.ok())                                                                           \
            return ::velmora::err(std::move(vm_check_result).error());                                       \
    } while (0)
