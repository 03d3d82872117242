#pragma once

#include <cstddef>

#include "gp/Operators.h"

namespace korvane::gp {

// One operand of a kernel: a vector's values and failure flags.
struct Operand {
    const double* values = nullptr;
    const unsigned char* failed = nullptr;
};

// Applies operator `op` to the first `count` samples of its operands (`l` is
// unused for a unary operator, whose only operand is `r`), writing each
// sample's value to `out` and whether it failed to `fo` (a failed sample's
// value is 0). A sample on which an operand failed fails too; `anyIn` says
// whether any operand sample failed at all. Returns whether any sample failed.
//
// Every sample gets exactly what Apply<op> gives it. Sums, differences,
// products, means, maxima, minima and complements go two samples at a time through the
// processor's double vector unit; where the extended-precision result rounded
// to double might differ from the one rounding of the vector unit, the pair
// goes through Apply<op>.
bool RunKernel(Op op, Operand l, Operand r, bool anyIn, double* out, unsigned char* fo,
               std::size_t count) noexcept;

}  // namespace korvane::gp
