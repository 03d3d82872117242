/*
 * Turns a node's operand count and text into an Op and dispatches an Op at run time to Apply, so
 * every evaluator shares one set of arithmetic rules. DecodeNode is called with the node's operand
 * count and text and yields an Op, plus a variable index or a constant; ApplyOp then runs that Op
 * on one sample. It also parses constants and writes them back as text in general format.
 */
#include "gp/Operators.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Number.h"
#include "gp/TreeNode.h"

namespace korvane::gp {

namespace detail {
// Computed with logl during static initialization.
const long double kLn10 = logl(10.0L);
}

// Unknown names evaluate to 0 without a fault. Leaves and malformed nodes return false because
// they are not operators. The final return covers values outside the enumerators.
bool ApplyOp(Op op, double l, double r, double& out) noexcept {
    switch (op) {
        case Op::Add:
            return Apply<Op::Add>(l, r, out);
        case Op::Sub:
            return Apply<Op::Sub>(l, r, out);
        case Op::Mul:
            return Apply<Op::Mul>(l, r, out);
        case Op::Div:
            return Apply<Op::Div>(l, r, out);
        case Op::Max2:
            return Apply<Op::Max2>(l, r, out);
        case Op::Min2:
            return Apply<Op::Min2>(l, r, out);
        case Op::Avg2:
            return Apply<Op::Avg2>(l, r, out);
        case Op::Sqrt:
            return Apply<Op::Sqrt>(l, r, out);
        case Op::Exp:
            return Apply<Op::Exp>(l, r, out);
        case Op::Ln:
            return Apply<Op::Ln>(l, r, out);
        case Op::Pow2:
            return Apply<Op::Pow2>(l, r, out);
        case Op::Pow3:
            return Apply<Op::Pow3>(l, r, out);
        case Op::Cbrt:
            return Apply<Op::Cbrt>(l, r, out);
        case Op::Sin:
            return Apply<Op::Sin>(l, r, out);
        case Op::Cos:
            return Apply<Op::Cos>(l, r, out);
        case Op::Atan:
            return Apply<Op::Atan>(l, r, out);
        case Op::Exp10:
            return Apply<Op::Exp10>(l, r, out);
        case Op::Log10:
            return Apply<Op::Log10>(l, r, out);
        case Op::Compt:
            return Apply<Op::Compt>(l, r, out);
        case Op::UnknownUnary:
        case Op::UnknownBinary:
            out = 0.0;
            return true;
        case Op::Var:
        case Op::Const:
        case Op::BadLeaf:
        case Op::Malformed:
            return false;
    }
    return false;
}

namespace {

// Names are told apart by their length first, then compared whole: a node
// is decoded every time the engine evaluates it anew.
Op BinaryOp(std::string_view name) noexcept {
    // Any other single character, such as "%", decodes as UnknownBinary.
    if (name.size() == 1) {
        switch (name[0]) {
            case '+':
                return Op::Add;
            case '-':
                return Op::Sub;
            case '*':
                return Op::Mul;
            case '/':
                return Op::Div;
            default:
                return Op::UnknownBinary;
        }
    }
    if (name == "max2") return Op::Max2;
    if (name == "min2") return Op::Min2;
    if (name == "avg2") return Op::Avg2;
    return Op::UnknownBinary;
}

// Switching on the length first means each name is compared against at most four candidates.
Op UnaryOp(std::string_view name) noexcept {
    switch (name.size()) {
        case 2:
            if (name == "ln") return Op::Ln;
            break;
        case 3:
            if (name == "sin") return Op::Sin;
            if (name == "cos") return Op::Cos;
            if (name == "exp") return Op::Exp;
            if (name == "3rt") return Op::Cbrt;
            break;
        case 4:
            if (name == "sqrt") return Op::Sqrt;
            if (name == "pow2") return Op::Pow2;
            if (name == "pow3") return Op::Pow3;
            if (name == "atan") return Op::Atan;
            break;
        case 5:
            if (name == "exp10") return Op::Exp10;
            if (name == "log10") return Op::Log10;
            if (name == "compt") return Op::Compt;
            break;
        default:
            break;
    }
    return Op::UnknownUnary;
}

// "x1" .. "x30" exactly; returns the 0-based index or -1.
int VariableIndex(std::string_view name) noexcept {
    // Rejects a leading zero ("x0", "x05"). Example: "x7" gives 6, while "x31" parses to 31, fails
    // the range check and gives -1.
    if (name.size() < 2 || name.size() > 3 || name[0] != 'x' || name[1] == '0') return -1;
    int index = 0;
    for (char c : name.substr(1)) {
        if (c < '0' || c > '9') return -1;
        index = index * 10 + (c - '0');
    }
    return index >= 1 && index <= kInputVarCount ? index - 1 : -1;
}

}  // namespace

// On failure `value` is left unchanged.
bool ParseConstant(std::string_view text, double& value) noexcept {
    const std::optional<double> parsed = ParseDecimal(text);
    if (!parsed) return false;
    value = *parsed;
    return true;
}

std::string FormatConstant(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // Also catches -0.0, which is written as "0".
    if (value == 0.0) return "0";

    // Scientific with 14 decimals rounds correctly to 15 significant digits,
    // d.dddddddddddddde+XX, like printf's %.14e but several times faster.
    char buf[64];
    *std::to_chars(buf, buf + sizeof buf - 1, std::fabs(value), std::chars_format::scientific, 14).ptr = '\0';
    // The leading digit, then the 14 digits after the point. buf[16] holds 'e', and atoi reads the
    // signed exponent starting at buf[17]. Trailing zeros are then dropped.
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 14);
    const int exponent = std::atoi(buf + 17);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = value < 0 ? "-" : "";
    // Example: 1.5e-5 gives "1.5E-5" and 1e15 gives "1E15". The exponent is written by to_string,
    // with no plus sign and no padding.
    if (exponent < -4 || exponent >= 15) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent >= 0) {
        // Example: 1234.5 has digits "12345" and exponent 3. intDigits is 4, so the result is
        // "1234.5". For 100, digits "1" is padded to "100".
        const std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intDigits) {
            out += digits;
            out.append(intDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, intDigits);
            out += '.';
            out.append(digits, intDigits);
        }
    } else {
        // Example: 0.00015 has exponent -4, giving "0." followed by three zeros and "15".
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

// The default Op::Malformed stands for any operand count other than 0, 1 or 2.
DecodedNode DecodeNode(int32_t dataPar, std::string_view data) noexcept {
    DecodedNode d;
    switch (dataPar) {
        case 2:
            d.op = BinaryOp(data);
            break;
        case 1:
            d.op = UnaryOp(data);
            break;
        case 0:
            // A variable name is tried before a number, so "x1" always reads as a variable.
            if (int v = VariableIndex(data); v >= 0) {
                d.op = Op::Var;
                d.var = v;
            } else if (ParseConstant(data, d.value)) {
                d.op = Op::Const;
            } else {
                d.op = Op::BadLeaf;
            }
            break;
        default:
            d.op = Op::Malformed;
            break;
    }
    return d;
}

}  // namespace korvane::gp
