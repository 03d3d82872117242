#pragma once

namespace korvane::gp {

// sin x or cos x rounded to double, the same double as the extended-precision
// library's sinl/cosl rounded to double, but several times faster: the
// argument is reduced exactly and the series summed in extended precision.
// Returns false (and leaves `out` alone) when that rounding cannot be told
// apart from a neighbour's within the error of either computation, and for
// arguments it does not handle (tiny, infinite or NaN); the caller then asks
// the library. That happens for about one argument in fifty.
bool SineCosineToDouble(double x, bool cosine, double& out) noexcept;

}  // namespace korvane::gp
