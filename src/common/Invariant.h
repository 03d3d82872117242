#pragma once

// KORVANE_INVARIANT(condition, message) states something the code relies on.
//
// Debug and sanitized builds define KORVANE_CHECK_INVARIANTS (see the top-level
// CMakeLists.txt); there a false condition prints the message, the condition
// and where it is, and aborts. Other builds compile the check to nothing: the
// condition is not evaluated, so it may be as expensive as it needs to be.
//
// kCheckInvariants says which kind of build this is, for checks that need
// more than one expression: `if constexpr (kCheckInvariants) { ... }`.

#if defined(KORVANE_CHECK_INVARIANTS) && KORVANE_CHECK_INVARIANTS

#include <cstdio>
#include <cstdlib>

namespace korvane::detail {

[[noreturn]] inline void InvariantBroken(const char* message, const char* condition, const char* file,
                                         int line) noexcept {
    std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, message, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace korvane::detail

#define KORVANE_INVARIANT(condition, message) \
    ((condition) ? static_cast<void>(0)       \
                 : ::korvane::detail::InvariantBroken(message, #condition, __FILE__, __LINE__))

namespace korvane {
inline constexpr bool kCheckInvariants = true;
}

#else

// sizeof keeps the names in the condition used without evaluating anything.
#define KORVANE_INVARIANT(condition, message) static_cast<void>(sizeof(!(condition)))

namespace korvane {
inline constexpr bool kCheckInvariants = false;
}

#endif
