#pragma once

#include <cstddef>

namespace korvane::gp {

// Fast paths for extended-precision library functions whose results the
// engine rounds to double. Each returns the same double as the library's
// function rounded to double, several times faster: the function is computed
// in extended precision to within a few units of its last place, and the
// result is taken only when everything that close to it rounds to one and the
// same double. Otherwise (about one argument in thirty, and for arguments a
// fast path does not handle) it returns false, leaves `out` alone, and the
// caller asks the library.

// sin x (or cos x): the same double as sinl(x) (cosl(x)).
bool SineCosineToDouble(double x, bool cosine, double& out) noexcept;

// sin or cos of the two arguments x[0] and x[1] at once, on the vector unit
// (where the processor has one), for magnitudes from 2^-30 on: the same
// doubles as sinl and cosl. Returns a bit per argument answered (bit 0 for
// x[0]); a declined argument's `out` is left alone.
unsigned SineCosinePairToDouble(const double* x, bool cosine, double* out) noexcept;

// e^t for a double t: the same double as expl(t), on the vector unit (where
// the processor has one). Declines wherever the result is not a normal double
// comfortably inside the range (overflow and underflow are the caller's).
bool ExponentialToDouble(double t, double& out) noexcept;

// e^t for an extended t (the exponent of exp10, x ln 10): the same double as
// expl(t), with the same limits.
bool ExponentialOfExtendedToDouble(long double t, double& out) noexcept;

// |base|^k for k = 2 or 3: the same double as expl(k * logl|base|).
bool PowerToDouble(double base, int k, double& out) noexcept;

// ln x or log10 x for x > 0: the same double as logl(x) or log10l(x).
// Declines x = 1, whose logarithm 0 the library answers, and subnormal x.
bool LogarithmToDouble(double x, bool base10, double& out) noexcept;

// atan x: the same double as atanl(x).
bool ArctangentToDouble(double x, double& out) noexcept;

// |x|^k for k the double nearest 1/3: the same double as expl(k * logl|x|).
// Declines zero, which the caller answers itself.
bool CubeRootToDouble(double x, double& out) noexcept;

// The single-argument fast paths above over `count` arguments at once:
// declined[i] is 0 where out[i] got the answer and 1 where the call declined
// (and left out[i] alone).
void ArctangentBlock(const double* x, double* out, unsigned char* declined, std::size_t count) noexcept;
void CubeRootBlock(const double* x, double* out, unsigned char* declined, std::size_t count) noexcept;
void LogarithmBlock(const double* x, bool base10, double* out, unsigned char* declined,
                    std::size_t count) noexcept;
void PowerBlock(const double* base, int k, double* out, unsigned char* declined, std::size_t count) noexcept;

}  // namespace korvane::gp
