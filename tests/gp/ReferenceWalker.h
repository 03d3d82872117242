/*
 * Every failure is thrown as EvalFault from inside the recursion: a missing operand, a leaf that
 * does not parse, a zero divisor, an argument outside a function's domain, or a result that is not
 * finite once rounded to double. Only WalkCaught, at the root, turns it into a false return.
 */
#pragma once

// The plain tree walker: recursive, dispatching on each node's text and
// parsing constants on every visit, with the operator table written out
// directly. It shares no code with the engine's evaluators, which makes it the
// oracle of the tests and the baseline of the benchmark.

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gp/Evaluate.h"

namespace korvane::gp::reference {

// Rounds to double before checking, so a long double sum that fits but exceeds DBL_MAX still
// faults (1.7e308 + 1.7e308).
inline double Checked(long double x) {
    const double d = static_cast<double>(x);
    if (std::isnan(d) || std::isinf(d)) throw EvalFault();
    return d;
}

inline double Power(double base, long double k) {
    // A zero base returns 0 here because logl(0) is not finite; any other base loses its sign to
    // fabsl, so (-2)^3 gives 8.
    if (base == 0.0) return 0.0;
    return Checked(expl(k * logl(fabsl(static_cast<long double>(base)))));
}

inline double Leaf(const std::string& text, const InputVars& vars) {
    // The names x1 to x30 map to vars[0] to vars[29]; any other name falls through to the number
    // parser.
    for (int i = 1; i <= 30; ++i) {
        std::string name = "x";
        name += std::to_string(i);
        if (text == name) return vars[static_cast<std::size_t>(i - 1)];
    }
    // The character filter rejects texts such as x0, inf, nan, hexadecimal or a leading space
    // before strtod can accept them.
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) throw EvalFault();
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod must consume the whole text, so "1.2.3" and "1e" fault. An overflowing literal gives
    // infinity and faults; an underflowing one gives a signed 0 and is kept.
    if (end != text.c_str() + text.size() || std::isinf(v) || std::isnan(v)) throw EvalFault();
    return v;
}

inline double Walk(const TBiTreeNode* n, const InputVars& vars) {
    using LD = long double;
    if (n->Data_par == 2) {
        if (!n->lChild || !n->rChild) throw EvalFault();
        const double l = Walk(n->lChild, vars);
        const double r = Walk(n->rChild, vars);
        const std::string& f = n->Data;
        if (f == "+") return Checked(static_cast<LD>(l) + static_cast<LD>(r));
        if (f == "-") return Checked(static_cast<LD>(l) - static_cast<LD>(r));
        if (f == "*") return Checked(static_cast<LD>(l) * static_cast<LD>(r));
        if (f == "/") {
            // This test also catches -0.0, since -0.0 == 0.0.
            if (r == 0.0) throw EvalFault();
            return Checked(static_cast<LD>(l) / static_cast<LD>(r));
        }
        // max2, min2 and avg2 skip Checked: halving the long double sum keeps avg2 within range.
        if (f == "max2") return l > r ? l : r;
        if (f == "min2") return l < r ? l : r;
        if (f == "avg2") return static_cast<double>((static_cast<LD>(l) + static_cast<LD>(r)) / 2.0L);
        // An unknown name gives 0, but only after both operands have been walked, so their faults
        // still propagate.
        return 0.0;
    }
    if (n->Data_par == 1) {
        // A unary node's operand is its rChild; the lChild is not looked at.
        if (!n->rChild) throw EvalFault();
        const double v = Walk(n->rChild, vars);
        const std::string& f = n->Data;
        if (f == "sqrt") {
            if (v < 0.0) throw EvalFault();
            return Checked(sqrtl(v));
        }
        if (f == "exp") return Checked(expl(v));
        if (f == "ln") {
            if (v <= 0.0) throw EvalFault();
            return Checked(logl(v));
        }
        if (f == "pow2") return Power(v, 2.0L);
        if (f == "pow3") return Power(v, 3.0L);
        // The exponent is the double nearest 1/3, not 1/3 itself.
        if (f == "3rt") return Power(v, static_cast<LD>(0.3333333333333333));
        if (f == "sin") return Checked(sinl(v));
        if (f == "cos") return Checked(cosl(v));
        if (f == "atan") return Checked(atanl(v));
        // 10^v is computed as e^(v ln 10) in long double.
        if (f == "exp10") return Checked(expl(static_cast<LD>(v) * logl(10.0L)));
        if (f == "log10") {
            if (v <= 0.0) throw EvalFault();
            return Checked(log10l(v));
        }
        if (f == "compt") return Checked(1.0L - static_cast<LD>(v));
        return 0.0;
    }
    if (n->Data_par == 0) return Leaf(n->Data, vars);
    // Operand counts outside 0..2 fault.
    throw EvalFault();
}

// A TreeWalker for GpRunOptions.
inline bool WalkCaught(const TBiTreeNode* root, const InputVars& vars, double& out) {
    try {
        out = Walk(root, vars);
        return true;
    } catch (const EvalFault&) {
        return false;
    }
}

}  // namespace korvane::gp::reference
