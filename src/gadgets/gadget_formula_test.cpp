/*
 * Pins down the results of the two formula languages and of the class that picks between them.
 * Calculator programs go straight to CalculateGadgetStack, while bracketed texts are compiled
 * first and the compiled program is then evaluated. The tables hold ordinary results, and separate
 * tests cover saturation, NaN, trace output and texts that must not compile. The last test drives
 * one CGadget_ParameterFormula through a sequence of texts, so its steps depend on their order.
 */
#include "gadgets/gadget_formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/test_support.h"

namespace gadget_formula_test {

// One calculator run. The calculator pushes x before the program starts, so the program finds x in
// X and 0 in the other registers.
struct SCalculation
{
    const char* program;
    double x;
    double expected;
};

TEST(GadgetCalculatorTest, ProgramsGiveTheirResults)
{
    // Two-operand operators take Y as the left operand. For "32-1.8/" with 212, 32 is pushed over
    // 212, "-" leaves 180, 1.8 is pushed and "/" leaves 100.
    const SCalculation cases[] = {
        {"2*", 21, 42},
        {"10/", 55, 5.5},
        {"32-1.8/", 212, 100},
        {"0/", 17, 0},       // division by zero gives 0
        {"'", 0, 0},         // so does 1/0
        {"'", 4, 0.25},
        {"XX**", 3, 27},     // x cubed
        {"1.2.5+", 0, 1.7},  // the second "." starts a new number: 1.2 + 0.5, pushed over x
        {"2*\n100+", 4, 8},  // a line feed ends the program
        {"2*\t100+", 4, 8},
        {"~", 5, -5},
        {"A", -5, 5},
        {"S", -0.5, -1},
        {"S", 3, 1},
        {"S", 0, 0},
        {"3p", 2, 8},        // 2 to the power 3
        {"W-", 10, 10},      // X and Y exchanged: 10 - 0
        {"e", 0, 1},
        {"l", 1000, 3},
        {"n", 1, 0},
        {"q", 81, 9},
        {"s", 0, 0},
        {"R", 2.5, 3},
        {"R", -2.5, -3},
        {"R", 2.4999, 2},
        {"I", -7.9, -7},
        {"12&", 10, 8},      // 10 & 12
        {"12|", 10, 14},
        {"5 + a", 1, 6},     // blanks and letters outside the table are ignored
        {"\xC3\xA4" "1+", 1, 2},
        {"+", 4, 4},         // popping an empty stack gives 0: 0 + 4
        {"D", 9, 0},         // roll down: Y (0) comes to X
        {"1U", 5, 0},        // roll up: the old T (0) comes to X
        {"Y", 6, 0},
        {"", 6, 6},
    };
    // The rows have no names, so a failure prints the program and its argument. EXPECT lets the
    // remaining rows run after a failure.
    for (const SCalculation& c : cases)
        EXPECT_DOUBLE_EQ(CalculateGadgetStack(c.x, c.program), c.expected) << '"' << c.program << "\" with " << c.x;
}

TEST(GadgetCalculatorTest, IntegerOperatorsSaturateAndTakeNaNAsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // "I" saturates at the 32-bit limits, whereas "R" below goes through 64 bits and stops at a
    // much larger value.
    EXPECT_DOUBLE_EQ(CalculateGadgetStack(1e300, "I"), 2147483647.0);
    EXPECT_DOUBLE_EQ(CalculateGadgetStack(-1e300, "I"), -2147483648.0);
    EXPECT_DOUBLE_EQ(CalculateGadgetStack(nan, "I"), 0.0);
    // The literal has no exact double and rounds to 2^63, as the largest int64_t does when it is
    // converted, so the two compare equal.
    EXPECT_DOUBLE_EQ(CalculateGadgetStack(1e300, "R"), 9223372036854775807.0);
    EXPECT_DOUBLE_EQ(CalculateGadgetStack(nan, "R"), 0.0);
    // AND and OR of the low 32 bits of the saturated 64-bit values.
    EXPECT_DOUBLE_EQ(CalculateGadgetStack(1e300, "4294967295&"), 4294967295.0);
    // -1 has its low 32 bits set, so masking with 255 leaves 255.
    EXPECT_DOUBLE_EQ(CalculateGadgetStack(-1.0, "255&"), 255.0);
    EXPECT_DOUBLE_EQ(CalculateGadgetStack(nan, "7|"), 7.0);
    // The 64-bit minimum has zeros in its low 32 bits, so only the 1 remains. Saturating to 32
    // bits first would keep the top bit and give another result.
    EXPECT_DOUBLE_EQ(CalculateGadgetStack(-1e300, "1|"), 1.0);
}

TEST(GadgetCalculatorTest, TraceShowsTheRegistersWhenAsked)
{
    // The capture must exist before the calculations, because it collects what they trace.
    test_support::TraceCapture trace;
    EXPECT_DOUBLE_EQ(CalculateGadgetStack(2, "3?+"), 5);
    // "!" keeps tracing on for the rest of the program, so the "*" step shows up without a "?" of
    // its own. It leaves 2 * 4 = 8 in X and 0 in Y.
    EXPECT_DOUBLE_EQ(CalculateGadgetStack(2, "!4*"), 8);
    const std::string text = trace.Text();
    EXPECT_NE(text.find(" ++ ?   X:     3.000, Y:     2.000"), std::string::npos) << text;
    EXPECT_NE(text.find("+++ Calculate: !4*"), std::string::npos) << text;
    EXPECT_NE(text.find(" ++ *   X:     8.000, Y:     0.000"), std::string::npos) << text;
    EXPECT_EQ(text.find(" ++ +"), std::string::npos) << "a \"?\" traces its own step only";
}

// One Ember+ formula with the value put in for "$". Rows without "$" use 0 for x, which has no
// effect on them.
struct SFormula
{
    const char* text;
    double x;
    double expected;
};

TEST(GadgetFormulaGrammarTest, PrecedenceOperatorsAndFunctions)
{
    const SFormula cases[] = {
        {"($)", 7, 7},
        {"($*2)", 21, 42},
        {"(1+2*3)", 0, 7},
        {"((1+2)*3)", 0, 9},
        {"(10-4-3)", 0, 3},       // left to right
        {"(2*3+4*5)", 0, 26},
        {"(7%3)", 0, 1},
        {"(1+7%3)", 0, 2},        // "%" binds like "+": (1 + 7) % 3
        {"(2*7%3)", 0, 2},        // (2*7) % 3
        {"(7.9%3)", 0, 1},        // integer remainder of the truncated values
        {"(-7%3)", 0, -1},
        {"(7/2)", 0, 3.5},
        {"(7\\2)", 0, 3},
        {"(-7\\2)", 0, -3},
        {"(2*7\\2)", 0, 7},
        {"(2^10)", 0, 1024},
        {"(2^3^2)", 0, 512},      // right-associative
        {"(2*3^2)", 0, 18},
        {"(-2^2)", 0, -4},        // the sign applies to the power
        {"(2^-1)", 0, 0.5},
        {"(--3)", 0, 3},
        {"(+$)", 4, 4},
        {"(pi)", 0, 3.14159265358979323846},
        {"(e)", 0, 2.71828182845904523536},
        {"(2e3)", 0, 2000},       // an exponent when digits follow
        {"(2*e)", 0, 2 * 2.71828182845904523536},
        {"(.5+$)", 1, 1.5},
        {"(1.25e-2)", 0, 0.0125},
        {"(sqrt(16))", 0, 4},
        {"(log(1000))", 0, 3},
        {"(ln(e))", 0, 1},
        {"(round(2.5))", 0, 3},
        {"(round(-2.5))", 0, -3},
        {"(ceil(2.1))", 0, 3},
        {"(int(-2.9))", 0, -2},
        {"(float(2.5))", 0, 2.5},
        {"(exp(0))", 0, 1},
        {"(sinh(0)+cosh(0)+tanh(0))", 0, 1},
        {"(sin(0)+cos(0)+tan(0))", 0, 1},
        {"(atan(0)+acos(1)+asin(0))", 0, 0},
        {"(abs(-3)+sgn(-9)+sgn(0)+sgn(4))", 0, 3},
        {"( 20 * log ( $ / 2 ) )", 20, 20},
        {"(7%0)", 0, 0},          // a zero divisor gives 0
        {"(7\\0)", 0, 0},
    };
    for (const SFormula& c : cases)
    {
        std::string error;
        const auto program = CompileGadgetFormula(c.text, &error);
        // A null program must not be dereferenced in the next check, so this is an ASSERT. It ends
        // the whole test at the first row that does not compile.
        ASSERT_TRUE(program) << c.text << ": " << error;
        EXPECT_DOUBLE_EQ(EvaluateGadgetFormula(*program, c.x), c.expected) << c.text;
    }
}

TEST(GadgetFormulaGrammarTest, IntegerOperationsSaturate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // "%" binds like "+", so its left operand is the whole sum before it. With NaN the first three
    // terms give 0, adding the bare "$" makes the sum NaN, and "%" then turns that into 0.
    const auto program = CompileGadgetFormula("(int($) + $ \\ 1 + round($) + $ % 10)");
    ASSERT_TRUE(program);
    EXPECT_DOUBLE_EQ(EvaluateGadgetFormula(*program, nan), 0.0);
    // -1e300 saturates to the 64-bit minimum, whose quotient by -1 does not fit into 64 bits. The
    // result must be the upper limit, and the remainder by -1 must be 0.
    const auto divide = CompileGadgetFormula("($\\-1)");
    ASSERT_TRUE(divide);
    EXPECT_DOUBLE_EQ(EvaluateGadgetFormula(*divide, -1e300), 9223372036854775807.0);
    EXPECT_DOUBLE_EQ(EvaluateGadgetFormula(*CompileGadgetFormula("($%-1)"), -1e300), 0.0);
}

TEST(GadgetFormulaGrammarTest, TextsOutsideTheGrammarOrItsBoundsDoNotCompile)
{
    // Ends up with kMaxFormulaNesting + 1 balanced brackets, one level too many, so the depth is
    // the only reason to refuse it.
    std::string deep = "(";
    for (int i = 0; i < kMaxFormulaNesting; ++i)
        deep += "(";
    deep += "1";
    for (int i = 0; i <= kMaxFormulaNesting; ++i)
        deep += ")";
    // With its two brackets this is kMaxFormulaLength + 2 characters long.
    std::string longText = "(" + std::string(kMaxFormulaLength, '1') + ")";
    // Signs and powers recurse in the grammar without brackets, so they must count as nesting too.
    // Both texts are far shorter than the length limit.
    std::string signs = "(" + std::string(100, '-') + "1)";
    std::string powers = "(2";
    for (int i = 0; i < 60; ++i)
        powers += "^1";
    powers += ")";
    for (const std::string& text : {std::string("("), std::string("()"), std::string("(1+)"), std::string("(1 2)"),
                                    std::string("(sqrt 4)"), std::string("(sqrt(1,2))"), std::string("(foo(1))"),
                                    std::string("(x)"), std::string("($**2)"), std::string("(1))"),
                                    std::string("(\xC3\xA4)"), std::string("(1;2)"), std::string("(.)"), deep,
                                    longText, signs, powers})
    {
        std::string error;
        EXPECT_FALSE(CompileGadgetFormula(text, &error)) << text;
        // A refused text must also leave a reason in the error string.
        EXPECT_FALSE(error.empty()) << text;
    }
    // Just within the bounds.
    std::string nested = "(";
    // The loop starts at 1 because the first bracket is already there, which gives exactly
    // kMaxFormulaNesting levels.
    for (int i = 1; i < kMaxFormulaNesting; ++i)
        nested += "(";
    nested += "$";
    for (int i = 0; i < kMaxFormulaNesting; ++i)
        nested += ")";
    ASSERT_TRUE(CompileGadgetFormula(nested));
    EXPECT_DOUBLE_EQ(EvaluateGadgetFormula(*CompileGadgetFormula(nested), 3), 3);
}

TEST(GadgetFormulaTest, PreparedOnceAndAgainAfterEachChange)
{
    // A new formula has no text and returns its argument unchanged.
    CGadget_ParameterFormula formula;
    EXPECT_TRUE(formula.IsEmpty());
    EXPECT_DOUBLE_EQ(formula.Evaluate(5), 5);
    EXPECT_TRUE(formula.SetText("($*2)"));
    EXPECT_FALSE(formula.SetText("($*2)"));
    // Setting a text only marks it. The state stays Modified until Evaluate prepares the formula.
    EXPECT_EQ(formula.GetState(), eeFormula_Modified);
    EXPECT_DOUBLE_EQ(formula.Evaluate(5), 10);
    EXPECT_EQ(formula.GetState(), eeFormula_Compiled);
    EXPECT_TRUE(formula.SetText("($*3)"));  // a compiled formula is compiled again
    EXPECT_DOUBLE_EQ(formula.Evaluate(5), 15);
    // The new text does not begin with "(", so the same object changes from compiled formula to
    // calculator program.
    EXPECT_TRUE(formula.SetText("10/"));
    EXPECT_DOUBLE_EQ(formula.Evaluate(5), 0.5);
    EXPECT_EQ(formula.GetState(), eeFormula_Calculator);
    EXPECT_TRUE(formula.SetText("($*"));    // does not compile: an identity until the text changes
    EXPECT_DOUBLE_EQ(formula.Evaluate(5), 5);
    EXPECT_EQ(formula.GetState(), eeFormula_None);
    // The text that failed to compile is kept, so it can still be shown or corrected.
    EXPECT_EQ(formula.GetText(), "($*");
}

}  // namespace gadget_formula_test
