#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "gp/RoundedMath.h"

namespace korvane::gp {

// Raised when a tree cannot be evaluated on a sample: a floating-point fault
// (overflow, division by zero, invalid operation, logarithm of zero) or a
// leaf whose text is neither a variable nor a number.
class EvalFault : public std::runtime_error {
public:
    EvalFault() : std::runtime_error("expression evaluation failed") {}
};

// A node's operation, decoded once from its operand count and text.
enum class Op : uint8_t {
    Var,      // x1 .. x30
    Const,    // decimal constant
    BadLeaf,  // leaf text that is neither: always faults
    Add,
    Sub,
    Mul,
    Div,
    Max2,
    Min2,
    Avg2,
    Sqrt,
    Exp,
    Ln,
    Pow2,
    Pow3,
    Cbrt,
    Sin,
    Cos,
    Atan,
    Exp10,
    Log10,
    Compt,
    UnknownUnary,   // unary node with a name that is no unary function: yields 0
    UnknownBinary,  // binary node with a name that is no binary function: yields 0
    Malformed,      // operand count outside 0..2: always faults
};

struct DecodedNode {
    Op op = Op::Malformed;
    int var = 0;         // 0-based variable index for Op::Var
    double value = 0.0;  // the constant for Op::Const
};

// Number of input variables a tree may read (x1 .. x30).
inline constexpr int kInputVarCount = 30;

// Decodes a node exactly as the evaluator dispatches it.
DecodedNode DecodeNode(int32_t dataPar, std::string_view data) noexcept;

// Parses a constant's text in the common decimal grammar (ParseDecimal):
// values beyond the double range fail, values too small for it read as 0.
bool ParseConstant(std::string_view text, double& value) noexcept;

// Writes a constant in general format with at most 15 significant digits,
// plain notation down to 0.0001 and exponent notation ("1.5E-5") below.
std::string FormatConstant(double value);

namespace detail {

// ln 10 in extended precision, the exponent scale of exp10.
extern const long double kLn10;

// Rounds an extended result to double; an overflow or invalid result faults.
inline bool Finish(long double x, double& out) noexcept {
    const double d = static_cast<double>(x);
    if (!std::isfinite(d)) return false;
    out = d;
    return true;
}

// e^t rounded to double. Beyond 710 the result overflows the double range
// and below -746 it rounds to 0 whatever the library's last bits: both are
// answered without the library's slow overflow and underflow paths.
inline bool Exp(long double t, double& out) noexcept {
    if (t > 710.0L) return false;
    if (t < -746.0L) {
        out = 0.0;
        return true;
    }
    return Finish(expl(t), out);
}

// base^k = e^(k * ln|base|), and 0 for a base of exactly 0.
inline bool PowerRule(double base, long double k, double& out) noexcept {
    if (base == 0.0) {
        out = 0.0;
        return true;
    }
    return Exp(k * logl(fabsl(static_cast<long double>(base))), out);
}

}  // namespace detail

// One operator on one sample. `l` is the first operand of a binary node, `r`
// its second operand or the only operand of a unary node. Returns false on a
// fault. Every evaluator in the engine goes through this function, which is
// what keeps the fast path bit for bit equal to the plain tree walk.
template <Op op>
inline bool Apply(double l, double r, double& out) noexcept {
    using detail::Finish;
    using LD = long double;
    if constexpr (op == Op::Add)
        return Finish(static_cast<LD>(l) + r, out);
    else if constexpr (op == Op::Sub)
        return Finish(static_cast<LD>(l) - r, out);
    else if constexpr (op == Op::Mul)
        return Finish(static_cast<LD>(l) * r, out);
    else if constexpr (op == Op::Div) {
        if (r == 0.0) return false;
        return Finish(static_cast<LD>(l) / r, out);
    } else if constexpr (op == Op::Max2) {
        out = l > r ? l : r;
        return true;
    } else if constexpr (op == Op::Min2) {
        out = l < r ? l : r;
        return true;
    } else if constexpr (op == Op::Avg2) {
        out = static_cast<double>((static_cast<LD>(l) + r) / 2);
        return true;
    } else if constexpr (op == Op::Sqrt) {
        if (r < 0.0) return false;
        return Finish(sqrtl(r), out);
    } else if constexpr (op == Op::Exp)
        return ExponentialToDouble(r, out) || detail::Exp(r, out);
    else if constexpr (op == Op::Ln) {
        if (r <= 0.0) return false;
        return LogarithmToDouble(r, false, out) || Finish(logl(r), out);
    } else if constexpr (op == Op::Log10) {
        if (r <= 0.0) return false;
        return LogarithmToDouble(r, true, out) || Finish(log10l(r), out);
    } else if constexpr (op == Op::Pow2)
        return PowerToDouble(r, 2, out) || detail::PowerRule(r, 2.0L, out);
    else if constexpr (op == Op::Pow3)
        return PowerToDouble(r, 3, out) || detail::PowerRule(r, 3.0L, out);
    else if constexpr (op == Op::Cbrt)
        return CubeRootToDouble(r, out) || detail::PowerRule(r, static_cast<LD>(1.0 / 3.0), out);
    else if constexpr (op == Op::Exp10) {
        const LD t = r * detail::kLn10;
        return ExponentialOfExtendedToDouble(t, out) || detail::Exp(t, out);
    } else if constexpr (op == Op::Sin)
        return SineCosineToDouble(r, false, out) || Finish(sinl(r), out);
    else if constexpr (op == Op::Cos)
        return SineCosineToDouble(r, true, out) || Finish(cosl(r), out);
    else if constexpr (op == Op::Atan)
        return ArctangentToDouble(r, out) || Finish(atanl(r), out);
    else if constexpr (op == Op::Compt)
        return Finish(1.0L - r, out);
    else if constexpr (op == Op::UnknownUnary || op == Op::UnknownBinary) {
        out = 0.0;
        return true;
    } else {
        return false;  // leaves and malformed nodes are not operators
    }
}

// Runtime dispatch to Apply<op>.
bool ApplyOp(Op op, double l, double r, double& out) noexcept;

// True for operators that take two operands.
constexpr bool IsBinary(Op op) noexcept {
    return (op >= Op::Add && op <= Op::Avg2) || op == Op::UnknownBinary;
}
constexpr bool IsUnary(Op op) noexcept {
    return (op >= Op::Sqrt && op <= Op::Compt) || op == Op::UnknownUnary;
}

}  // namespace korvane::gp
