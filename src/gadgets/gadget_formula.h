// Conversion formulas of gadget parameters.
//
// A parameter converts a device value into the value a user sees, and back, by two formula
// texts (device-to-user, user-to-device). A text that begins with "(" is an Ember+ formula and
// is compiled once into a small program; any other text is a program of the four-register stack
// calculator, interpreted on every use.
//
// Ember+ formula grammar ("$" is the value; blanks are ignored):
//
//     formula  := expr
//     expr     := term { ("+" | "-" | "%") term }        "%" integer remainder
//     term     := unary { ("*" | "/" | "\") unary }      "/" real, "\" integer division
//     unary    := ("-" | "+") unary | power
//     power    := primary [ "^" unary ]                   right-associative: 2^3^2 = 512
//     primary  := number | "$" | "pi" | "e" | "(" expr ")" | function "(" expr { "," expr } ")"
//     number   := digits [ "." digits ] [ ("e" | "E") [ "+" | "-" ] digits ]   (or "." digits ...)
//     function := sqrt log ln round ceil int float exp sinh sin cosh cos tanh tan atan acos asin
//                 abs sgn                            each takes one argument; log is decimal
//
// Integer operations ("%", "\", int, round) truncate their operands toward zero with saturation
// (NaN gives 0); a zero divisor gives 0. Texts longer than kMaxFormulaLength, nested deeper than
// kMaxFormulaNesting or with characters outside the grammar do not compile, and the formula then
// leaves values unchanged.
//
// Calculator (X, Y, Z, T; X on top): digits and "." push a number; operators
//     + - * / p (power)  & | (32-bit and/or)  ' (1/X)  ~ (negate)  A (abs)  I (to 32-bit integer)
//     R (round)  S (sign)  e (exp)  l (log10)  n (ln)  q (sqrt)  s (sin)  X Y Z T (push copy)
//     W (swap X, Y)  D (roll down)  U (roll up)  ! (trace on)  ? (trace this step)
// A program ends at its first control character; other characters are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/component.h"

inline constexpr size_t kMaxFormulaLength = 1024;
inline constexpr int kMaxFormulaNesting = 32;

/// A compiled Ember+ formula (immutable, shared by the threads that evaluate it).
class CGadget_CompiledFormula;

/// Compiles an Ember+ formula; null, with the reason in `error` when given, when it does not
/// compile.
std::shared_ptr<const CGadget_CompiledFormula> CompileGadgetFormula(std::string_view text,
                                                                    std::string* error = nullptr);
/// The program's value for the argument `x`.
double EvaluateGadgetFormula(const CGadget_CompiledFormula& program, double x);

/// The stack calculator: `x` pushed, then the program; the result is X.
double CalculateGadgetStack(double x, std::string_view program);

/// How a formula is prepared.
enum EFormulaState : int32_t
{
    eeFormula_None = 0,        // behaves as no formula
    eeFormula_Modified = 1,    // text changed, prepared on the next evaluation
    eeFormula_Compiled = 2,    // an Ember+ formula, compiled
    eeFormula_Calculator = 3,  // a calculator program
};

/// One conversion formula of a parameter, with its own lock.
class CGadget_ParameterFormula : public IxLockable
{
public:
    CGadget_ParameterFormula() = default;
    CGadget_ParameterFormula(const CGadget_ParameterFormula&) = delete;
    CGadget_ParameterFormula& operator=(const CGadget_ParameterFormula&) = delete;

    /// Takes the text when it differs (the formula is prepared again); true when it changed.
    bool SetText(std::string_view text);
    std::string GetText() const;
    bool IsEmpty() const;
    EFormulaState GetState() const;

    /// The converted value; a formula that does not compile gives x.
    double Evaluate(double x);
    /// CalculateGadgetStack.
    static double Calculate(double x, std::string_view program) { return CalculateGadgetStack(x, program); }

private:
    std::string m_Text;
    EFormulaState m_State = eeFormula_None;
    std::shared_ptr<const CGadget_CompiledFormula> m_Program;
};
