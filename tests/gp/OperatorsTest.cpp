/*
 * Tests the evaluator's operator table, the decoding of node names, the parsing of leaf texts, and
 * the formatting of constants. Trees are built with the Bin, Un and Leaf helpers and run through
 * TryEvaluateTree, which reports a failure by its return value. Failing cases are also run through
 * EvaluateTree, to check that the throwing entry point raises EvalFault on the same trees. Table
 * cases are compared to the bit, so each expected value is one the operator must hit exactly.
 * FormatConstant and ParseConstant are tested together, so that every constant the engine writes
 * reads back.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>

#include "TestTrees.h"
#include "gp/Evaluate.h"

namespace korvane::gp {
namespace {

using testing::Bin;
using testing::Leaf;
using testing::Un;

// Turns the evaluator's flag into an optional: an empty result means the evaluation failed, and
// out is read only when it succeeded; vars defaults to a value-initialized InputVars.
std::optional<double> Eval(const TreePtr& tree, const InputVars& vars = {}) {
    double out = 0;
    if (!TryEvaluateTree(tree.get(), vars, out)) return std::nullopt;
    return out;
}

// A binary node over two constant leaves; the texts are written exactly so
// that no formatting step stands between the case and the operator.
TreePtr BinText(const char* op, const char* l, const char* r) {
    return Bin(op, Leaf(l), Leaf(r));
}

struct OpCase {
    // Printed with every failure, so a broken case can be found in the table.
    const char* why;
    TreePtr tree;
    std::optional<double> expected;  // nothing: the evaluation must fail
};

// Each case either must fail through both entry points, or must succeed with exactly the expected,
// finite value.
void CheckCases(std::vector<OpCase>& cases) {
    for (auto& c : cases) {
        const auto got = Eval(c.tree);
        if (!c.expected) {
            // The streamed message is evaluated only when the expectation fails, that is when got
            // holds a value, so *got is never read empty here.
            EXPECT_FALSE(got.has_value()) << c.why << " gave " << *got;
            EXPECT_THROW(EvaluateTree(c.tree.get(), InputVars{}), EvalFault) << c.why;
        } else {
            // ASSERT returns from CheckCases at once, so the cases after a failed one are skipped
            // rather than reading an empty got.
            ASSERT_TRUE(got.has_value()) << c.why << " failed";
            EXPECT_EQ(*got, *c.expected) << c.why;
            // A success must also be finite, so an operator cannot hand back an infinity or NaN as
            // a result.
            EXPECT_TRUE(std::isfinite(*got)) << c.why;
        }
    }
}

TEST(Operators, BinaryTable) {
    std::vector<OpCase> cases;
    cases.push_back({"+ adds", BinText("+", "1.5", "2.25"), 3.75});
    // 1.7E308 + 1.7E308 is about 3.4e308, past DBL_MAX (about 1.8e308), so the node fails instead
    // of giving infinity.
    cases.push_back({"+ overflow fails", BinText("+", "1.7E308", "1.7E308"), std::nullopt});
    cases.push_back({"- is first minus second", BinText("-", "10", "4"), 6.0});
    cases.push_back({"- overflow fails", BinText("-", "-1.7E308", "1.7E308"), std::nullopt});
    cases.push_back({"* multiplies", BinText("*", "3", "-4"), -12.0});
    cases.push_back({"* overflow fails", BinText("*", "1E200", "1E200"), std::nullopt});
    // 1e-400 is below the smallest subnormal (about 4.9e-324), so the product rounds to 0; that
    // counts as a success, not a failure.
    cases.push_back({"* underflow gives 0", BinText("*", "1E-200", "1E-200"), 0.0});
    cases.push_back({"/ divides first by second", BinText("/", "10", "4"), 2.5});
    cases.push_back({"/ by zero fails", BinText("/", "1", "0"), std::nullopt});
    cases.push_back({"0 / 0 fails", BinText("/", "0", "0"), std::nullopt});
    cases.push_back({"/ overflow fails", BinText("/", "1E300", "1E-10"), std::nullopt});
    cases.push_back({"max2 of negatives", BinText("max2", "-1", "-2"), -1.0});
    cases.push_back({"min2 of negatives", BinText("min2", "-1", "-2"), -2.0});
    cases.push_back({"avg2", BinText("avg2", "3", "4"), 3.5});
    // The sum, 3.4e308, is beyond DBL_MAX, yet the mean must still come out as 1.7e308.
    cases.push_back({"avg2 cannot overflow", BinText("avg2", "1.7E308", "1.7E308"), 1.7e308});
    cases.push_back({"unknown binary name gives 0", BinText("foo", "3", "4"), 0.0});
    // The operands are still evaluated under an unknown name: ln(0) fails, so the whole node fails
    // rather than giving 0.
    cases.push_back({"unknown name still fails with its operand", Bin("foo", Leaf("1"), Un("ln", Leaf("0"))),
                     std::nullopt});
    CheckCases(cases);
}

TEST(Operators, UnaryTable) {
    std::vector<OpCase> cases;
    cases.push_back({"sqrt", Un("sqrt", Leaf("2.25")), 1.5});
    cases.push_back({"sqrt of 0", Un("sqrt", Leaf("0")), 0.0});
    // Even a negative value far too small to matter fails; there is no tolerance around zero.
    cases.push_back({"sqrt of a tiny negative fails", Un("sqrt", Leaf("-1E-300")), std::nullopt});
    cases.push_back({"exp of 0", Un("exp", Leaf("0")), 1.0});
    cases.push_back({"exp of 710 overflows", Un("exp", Leaf("710")), std::nullopt});
    cases.push_back({"exp of -1000 underflows to 0", Un("exp", Leaf("-1000")), 0.0});
    cases.push_back({"ln of 1", Un("ln", Leaf("1")), 0.0});
    cases.push_back({"ln of 0 fails", Un("ln", Leaf("0")), std::nullopt});
    cases.push_back({"ln of a negative fails", Un("ln", Leaf("-1")), std::nullopt});
    cases.push_back({"log10 of 1000", Un("log10", Leaf("1000")), 3.0});
    cases.push_back({"log10 of 0 fails", Un("log10", Leaf("0")), std::nullopt});
    cases.push_back({"log10 of a negative fails", Un("log10", Leaf("-5")), std::nullopt});
    cases.push_back({"pow2 drops the sign", Un("pow2", Leaf("-3")), 9.0});
    // The power is taken of the magnitude, so pow3 loses the sign as well: (-2)^3 gives 8, not -8.
    cases.push_back({"pow3 of -2 is 8", Un("pow3", Leaf("-2")), 8.0});
    cases.push_back({"3rt of -27 is 3", Un("3rt", Leaf("-27")), 3.0});
    cases.push_back({"3rt of -8 is 2", Un("3rt", Leaf("-8")), 2.0});
    cases.push_back({"pow2 of 0", Un("pow2", Leaf("0")), 0.0});
    cases.push_back({"pow3 of 0", Un("pow3", Leaf("0")), 0.0});
    cases.push_back({"3rt of 0", Un("3rt", Leaf("0")), 0.0});
    cases.push_back({"pow2 overflow fails", Un("pow2", Leaf("1E200")), std::nullopt});
    // (1e103)^3 = 1e309, which is past DBL_MAX.
    cases.push_back({"pow3 overflow fails", Un("pow3", Leaf("-1E103")), std::nullopt});
    cases.push_back({"exp10 of 2", Un("exp10", Leaf("2")), 100.0});
    // 10^309 is past DBL_MAX, about 1.8e308.
    cases.push_back({"exp10 of 309 overflows", Un("exp10", Leaf("309")), std::nullopt});
    cases.push_back({"exp10 of -400 underflows to 0", Un("exp10", Leaf("-400")), 0.0});
    cases.push_back({"sin of 0", Un("sin", Leaf("0")), 0.0});
    cases.push_back({"cos of 0", Un("cos", Leaf("0")), 1.0});
    // compt is 1 - x: 1 - 0.25 = 0.75.
    cases.push_back({"compt", Un("compt", Leaf("0.25")), 0.75});
    cases.push_back({"unknown unary name gives 0", Un("bar", Leaf("5")), 0.0});
    CheckCases(cases);

    // Functions whose results are not exact decimals: compare with the
    // mathematical value to within rounding.
    EXPECT_DOUBLE_EQ(*Eval(Un("atan", Leaf("1"))), M_PI / 4);
    // For a huge argument, the arctangent reaches pi/2 to within rounding.
    EXPECT_DOUBLE_EQ(*Eval(Un("atan", Leaf("1E308"))), M_PI / 2);
    // 1e22 forces a large range reduction; the result must match the library's sine of the same
    // double.
    EXPECT_DOUBLE_EQ(*Eval(Un("sin", Leaf("1E22"))), std::sin(1e22));
    // The cube root is a power whose exponent is the double nearest 1/3, so the root of 1000 is 10
    // only to within rounding.
    EXPECT_DOUBLE_EQ(*Eval(Un("3rt", Leaf("1000"))), 10.0);
    // exp overflows just past ln(DBL_MAX) and exp10 just past log10(DBL_MAX).
    EXPECT_TRUE(Eval(Un("exp", Leaf("709.78"))).has_value());
    // ln(DBL_MAX) is about 709.7827, so 709.78 lies just inside the range and 709.79 just outside
    // it.
    EXPECT_FALSE(Eval(Un("exp", Leaf("709.79"))).has_value());
    EXPECT_TRUE(Eval(Un("exp10", Leaf("308.25"))).has_value());
    // log10(DBL_MAX) is about 308.2547, which lies between 308.25 and 308.26.
    EXPECT_FALSE(Eval(Un("exp10", Leaf("308.26"))).has_value());
}

// Every name decodes to its operator, and a name that is none of its
// operand count's (another case, a space, a near miss of the same length, a
// name of the other count) to the unknown operator of that count.
TEST(Operators, NamesDecodeToTheirOperators) {
    const std::pair<const char*, Op> binary[] = {{"+", Op::Add},    {"-", Op::Sub},     {"*", Op::Mul},
                                                 {"/", Op::Div},    {"max2", Op::Max2}, {"min2", Op::Min2},
                                                 {"avg2", Op::Avg2}};
    const std::pair<const char*, Op> unary[] = {
        {"sqrt", Op::Sqrt}, {"exp", Op::Exp},     {"ln", Op::Ln},       {"pow2", Op::Pow2},
        {"pow3", Op::Pow3}, {"3rt", Op::Cbrt},    {"sin", Op::Sin},     {"cos", Op::Cos},
        {"atan", Op::Atan}, {"exp10", Op::Exp10}, {"log10", Op::Log10}, {"compt", Op::Compt}};
    for (const auto& [name, op] : binary) {
        // DecodeNode takes the operand count first; a binary name given one operand decodes as
        // UnknownUnary, not as its own operator.
        EXPECT_EQ(DecodeNode(2, name).op, op) << name;
        EXPECT_EQ(DecodeNode(1, name).op, Op::UnknownUnary) << name;
    }
    for (const auto& [name, op] : unary) {
        EXPECT_EQ(DecodeNode(1, name).op, op) << name;
        EXPECT_EQ(DecodeNode(2, name).op, Op::UnknownBinary) << name;
    }
    // Matching is exact and case-sensitive: a trailing space, a change of case, or a near miss all
    // decode as unknown.
    for (const char* name : {"", "=", "%", "+ ", "max3", "Max2", "avg"})
        EXPECT_EQ(DecodeNode(2, name).op, Op::UnknownBinary) << name;
    for (const char* name : {"", "lg", "tan", "Sin", "sqr", "sqrt ", "pow4", "acos", "exp2", "log2", "comp"})
        EXPECT_EQ(DecodeNode(1, name).op, Op::UnknownUnary) << name;
    // A count of 3 gives Malformed whatever the name is.
    EXPECT_EQ(DecodeNode(3, "+").op, Op::Malformed);
}

TEST(Operators, Leaves) {
    InputVars vars{};
    // Inputs are numbered from one: x1 reads vars[0], so x3 reads vars[2] = 7.25.
    vars[0] = 10;
    vars[1] = 4;
    vars[2] = 7.25;
    EXPECT_EQ(*Eval(Leaf("x3"), vars), 7.25);
    // x10 is a valid name and reads vars[9], which was never set and so holds 0.
    EXPECT_EQ(*Eval(Leaf("x10"), vars), 0.0) << "inputs past x9 read 0";
    EXPECT_EQ(*Eval(Leaf("1.5E-5")), 1.5e-5);
    EXPECT_EQ(*Eval(Leaf("-0.5")), -0.5);
    EXPECT_EQ(*Eval(Leaf("+5")), 5.0);
    // A literal below the smallest subnormal underflows to 0 and is accepted; an overflowing one
    // such as 1E999 fails (see the list below).
    EXPECT_EQ(*Eval(Leaf("1E-400")), 0.0) << "too small for a double: 0";
    // The underflow keeps the sign: the result is -0.
    EXPECT_TRUE(std::signbit(*Eval(Leaf("-1E-400"))));
    EXPECT_EQ(*Eval(Bin("-", Leaf("x1"), Leaf("x2")), vars), 6.0);
    EXPECT_EQ(*Eval(Bin("/", Leaf("x1"), Leaf("x2")), vars), 2.5);
    // All of these are rejected: names outside x1..x30 or with a leading zero, hexadecimal, inf
    // and nan texts, a leading space, a dangling exponent, doubled signs, and malformed decimals.
    for (const char* bad : {"abc", "", "x31", "x0", "x01", "ci", "1E999", "inf", "nan", "0x10", " 1", "1e",
                            "--1", "+-1", ".", "1.2.3"})
        EXPECT_FALSE(Eval(Leaf(bad), vars).has_value()) << "leaf '" << bad << "'";
    // A node whose operand count is outside 0..2, or whose operand is missing.
    EXPECT_FALSE(Eval(MakeNode(3, "+", 0, Leaf("1"), Leaf("2"))).has_value());
    EXPECT_FALSE(Eval(MakeNode(2, "+", 0, Leaf("1"), nullptr)).has_value());
    // A unary node takes its operand from rChild, so one whose only child is lChild fails.
    EXPECT_FALSE(Eval(MakeNode(1, "sqrt", 0, Leaf("1"), nullptr)).has_value());
}

TEST(ConstantText, Formats) {
    // Constants keep at most 15 significant digits (2/3 gives 0.666666666666667) and drop trailing
    // zeros. The text is plain from 1e-4 up to 15 integer digits; otherwise it is a mantissa, then
    // E, then an exponent with no plus sign or leading zeros (1.5E-5, 1.23456789012346E15).
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "0.5"},
        {-10, "-10"},
        {0, "0"},
        {2.0 / 3.0, "0.666666666666667"},
        {-9.87654321098765432, "-9.87654321098765"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.000099999999999999999, "0.0001"},  // rounds up into plain notation
        {0.000015, "1.5E-5"},
        {-0.0000123456789012345678, "-1.23456789012346E-5"},
        {1e-300, "1E-300"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {100, "100"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatConstant(c.value), c.text) << c.value;
}

TEST(ConstantText, RoundTripsThroughTheParser) {
    // Every text the engine writes parses back to the value that text names.
    for (double v :
         {-9.999999999999998, -3.14159265358979, -0.000012345, 0.0, 4.2e-7, 7.5, 9.99999999999999}) {
        // At 15 digits the text may not name v itself, so the round trip is checked against the
        // value of the text.
        const std::string text = FormatConstant(v);
        double parsed = 0;
        ASSERT_TRUE(ParseConstant(text, parsed)) << text;
        // The parser must agree with std::stod on the engine's own output.
        EXPECT_EQ(parsed, std::stod(text)) << text;
        // The text uses only digits, '.', '-' and 'E': no '+', no spaces, no lowercase exponent.
        for (char c : text)
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == 'E')
                << text;
    }
}

}  // namespace
}  // namespace korvane::gp
