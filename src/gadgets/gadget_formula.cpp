/*
 * Computes a number from a value x by one of two small languages. A text that begins with "(" is
 * parsed into postfix steps and run on an array stack; other non-empty text is read character by
 * character by a calculator with four registers. CGadget_ParameterFormula keeps the text and puts
 * off the choice until the first Evaluate after a change, under its lock. CompileGadgetFormula
 * measures the stack a program needs before handing it out, which is what lets
 * EvaluateGadgetFormula run without bounds checks. Text that is empty or does not compile yields x
 * unchanged.
 */
#include "gadgets/gadget_formula.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/read_write_lock.h"
#include "core/trace.h"
#include "gadgets/gadget_numbers.h"

// --- the compiled form ---------------------------------------------------------------------------

class CGadget_CompiledFormula
{
public:
    // StackDepth and EvaluateGadgetFormula handle Constant, Value, Negate and Function by name and
    // take the rest as operators with two operands, so a new operation of another shape needs its
    // own case in both.
    enum class EOp : uint8_t
    {
        Constant,
        Value,
        Add,
        Subtract,
        Remainder,
        Multiply,
        Divide,
        IntegerDivide,
        Power,
        Negate,
        Function,
    };
    struct SStep
    {
        EOp op = EOp::Constant;
        double (*function)(double) = nullptr;
        double constant = 0.0;
    };

    /// Deepest evaluation stack a program may need.
    static constexpr int kMaxStack = 64;

    std::vector<SStep> steps;
};

namespace gadget_formula_detail {

using EOp = CGadget_CompiledFormula::EOp;

double Sign(double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }
double Identity(double x) { return x; }
double Truncate(double x) { return static_cast<double>(SaturateToInt64(x)); }
double RoundHalfAway(double x) { return static_cast<double>(RoundToInt64(x)); }
double Ceiling(double x) { return std::ceil(x); }
double Absolute(double x) { return std::fabs(x); }

struct SFunction
{
    std::string_view name;
    double (*function)(double);
};

// Names are read whole, so "sin" never matches the beginning of "sinh".
double Sqrt(double x) { return std::sqrt(x); }
double Log10(double x) { return std::log10(x); }
double Ln(double x) { return std::log(x); }
double Exp(double x) { return std::exp(x); }
double Sinh(double x) { return std::sinh(x); }
double Sin(double x) { return std::sin(x); }
double Cosh(double x) { return std::cosh(x); }
double Cos(double x) { return std::cos(x); }
double Tanh(double x) { return std::tanh(x); }
double Tan(double x) { return std::tan(x); }
double Atan(double x) { return std::atan(x); }
double Acos(double x) { return std::acos(x); }
double Asin(double x) { return std::asin(x); }

// Name reads letters only, so an entry with a digit in its name could not be reached. "log" is the
// base 10 logarithm and "ln" the natural one. The array size has to grow with a new row.
constexpr std::array<SFunction, 19> kFunctions{{
    {"sqrt", &Sqrt},   {"log", &Log10},  {"ln", &Ln},       {"round", &RoundHalfAway}, {"ceil", &Ceiling},
    {"int", &Truncate}, {"float", &Identity}, {"exp", &Exp}, {"sinh", &Sinh},  {"sin", &Sin},
    {"cosh", &Cosh},   {"cos", &Cos},     {"tanh", &Tanh},   {"tan", &Tan},     {"atan", &Atan},
    {"acos", &Acos},   {"asin", &Asin},   {"abs", &Absolute}, {"sgn", &Sign},
}};

double Remainder(double a, double b)
{
    // Both operands lose their fraction first, and the sign follows the left one: 7.9 % 3.2 is 7 %
    // 3 = 1, and -7 % 3 is -1.
    const int64_t x = SaturateToInt64(a);
    const int64_t y = SaturateToInt64(b);
    if (y == 0 || y == -1)  // -1 always leaves 0, and INT64_MIN % -1 would trap
        return 0.0;
    return static_cast<double>(x % y);
}

double IntegerDivide(double a, double b)
{
    const int64_t x = SaturateToInt64(a);
    const int64_t y = SaturateToInt64(b);
    if (y == 0)
        return 0.0;
    // The smallest int64 has no positive counterpart, so dividing it by -1 yields the largest
    // instead of overflowing.
    if (y == -1)
        return x == std::numeric_limits<int64_t>::min() ? static_cast<double>(std::numeric_limits<int64_t>::max())
                                                        : static_cast<double>(-x);
    return static_cast<double>(x / y);
}

/// Recursive descent over the grammar of the header, emitting postfix steps.
class CParser
{
public:
    // Keeps a view, so the text has to outlive the parser. Position and error are not reset, which
    // makes a parser good for one Parse.
    explicit CParser(std::string_view text) : m_Text(text) {}

    bool Parse(std::vector<CGadget_CompiledFormula::SStep>& steps, std::string& error)
    {
        m_Steps = &steps;
        if (!Expression())
        {
            error = m_Error;
            return false;
        }
        // Expression stops at the first character it cannot use, so what is left over is an error:
        // "($)1" fails at position 3.
        SkipBlanks();
        if (m_Position != m_Text.size())
            return Fail("unexpected character", error);
        return true;
    }

private:
    bool Fail(const char* what)
    {
        if (m_Error.empty())
            m_Error = std::string(what) + " at " + std::to_string(m_Position);
        return false;
    }
    bool Fail(const char* what, std::string& error)
    {
        Fail(what);
        error = m_Error;
        return false;
    }
    void SkipBlanks()
    {
        while (m_Position < m_Text.size() && (m_Text[m_Position] == ' ' || m_Text[m_Position] == '\t'))
            ++m_Position;
    }
    // Skips blanks before the look, so they may stand between tokens; Number and Name read the
    // text directly and end at a blank.
    char Peek()
    {
        SkipBlanks();
        return m_Position < m_Text.size() ? m_Text[m_Position] : '\0';
    }
    void Emit(EOp op, double constant = 0.0, double (*function)(double) = nullptr)
    {
        m_Steps->push_back({op, function, constant});
    }

    /// Counts one level of nesting for the duration of a rule.
    class CNest
    {
    public:
        explicit CNest(CParser& parser) : m_Parser(parser) { ++m_Parser.m_Depth; }
        ~CNest() { --m_Parser.m_Depth; }
        // Asked before a rule descends further, so that a long run of "(" or "-" ends in an error
        // instead of using up the thread's stack.
        bool TooDeep() const { return m_Parser.m_Depth > kMaxFormulaNesting; }

    private:
        CParser& m_Parser;
    };

    bool Expression()
    {
        if (!Term())
            return false;
        // The loop makes the operators left-associative, and "%" ranks with "+" and "-": 10 + 7 %
        // 4 is (10 + 7) % 4 = 1.
        for (char c = Peek(); c == '+' || c == '-' || c == '%'; c = Peek())
        {
            ++m_Position;
            if (!Term())
                return false;
            Emit(c == '+' ? EOp::Add : c == '-' ? EOp::Subtract : EOp::Remainder);
        }
        return true;
    }

    bool Term()
    {
        if (!Unary())
            return false;
        for (char c = Peek(); c == '*' || c == '/' || c == '\\'; c = Peek())
        {
            ++m_Position;
            if (!Unary())
                return false;
            Emit(c == '*' ? EOp::Multiply : c == '/' ? EOp::Divide : EOp::IntegerDivide);
        }
        return true;
    }

    // A sign binds less tightly than "^", since its operand goes down to Power: -2^2 emits 2, 2,
    // Power, Negate and gives -4. A plus sign emits nothing.
    bool Unary()
    {
        const char c = Peek();
        if (c == '-' || c == '+')
        {
            CNest nest(*this);
            if (nest.TooDeep())
                return Fail("nested too deeply");
            ++m_Position;
            if (!Unary())
                return false;
            if (c == '-')
                Emit(EOp::Negate);
            return true;
        }
        return Power();
    }

    bool Power()
    {
        if (!Primary())
            return false;
        if (Peek() != '^')
            return true;
        CNest nest(*this);  // right-associative: each "^" nests one level
        if (nest.TooDeep())
            return Fail("nested too deeply");
        ++m_Position;
        // The exponent is read by Unary, which allows a sign and a further power: 2^-1 is 0.5, and
        // 2^3^2 is 2^9 = 512.
        if (!Unary())
            return false;
        Emit(EOp::Power);
        return true;
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    bool Primary()
    {
        const char c = Peek();
        if (c == '$')
        {
            ++m_Position;
            Emit(EOp::Value);
            return true;
        }
        if (c == '(')
        {
            CNest nest(*this);
            if (nest.TooDeep())
                return Fail("nested too deeply");
            ++m_Position;
            if (!Expression())
                return false;
            if (Peek() != ')')
                return Fail("missing \")\"");
            ++m_Position;
            return true;
        }
        if (IsDigit(c) || c == '.')
            return Number();
        if (IsLetter(c))
            return Name();
        return Fail(c ? "unexpected character" : "unexpected end");
    }

    bool Number()
    {
        const size_t start = m_Position;
        size_t digits = 0;
        while (m_Position < m_Text.size() && IsDigit(m_Text[m_Position]))
            ++m_Position, ++digits;
        if (m_Position < m_Text.size() && m_Text[m_Position] == '.')
        {
            ++m_Position;
            while (m_Position < m_Text.size() && IsDigit(m_Text[m_Position]))
                ++m_Position, ++digits;
        }
        if (digits == 0)
            return Fail("number without digits");
        // An exponent only when digits follow; otherwise the "e" is the constant's name.
        if (m_Position < m_Text.size() && (m_Text[m_Position] == 'e' || m_Text[m_Position] == 'E'))
        {
            // Looks ahead without moving: "2e3" becomes the one constant 2000, while "2e" stops
            // before the "e", which then fails because no operator joins the two.
            size_t look = m_Position + 1;
            if (look < m_Text.size() && (m_Text[look] == '+' || m_Text[look] == '-'))
                ++look;
            if (look < m_Text.size() && IsDigit(m_Text[look]))
            {
                m_Position = look;
                while (m_Position < m_Text.size() && IsDigit(m_Text[m_Position]))
                    ++m_Position;
            }
        }
        Emit(EOp::Constant, ReadLeadingReal(m_Text.substr(start, m_Position - start)));
        return true;
    }

    bool Name()
    {
        const size_t start = m_Position;
        while (m_Position < m_Text.size() && IsLetter(m_Text[m_Position]))
            ++m_Position;
        const std::string_view name = m_Text.substr(start, m_Position - start);
        if (name == "pi")
        {
            Emit(EOp::Constant, 3.14159265358979323846);
            return true;
        }
        if (name == "e")
        {
            Emit(EOp::Constant, 2.71828182845904523536);
            return true;
        }
        for (const SFunction& entry : kFunctions)
            if (entry.name == name)
                return Call(entry);
        // Back to the start of the name, so that the message gives the place where it begins.
        m_Position = start;
        return Fail("unknown name");
    }

    bool Call(const SFunction& entry)
    {
        if (Peek() != '(')
            return Fail("missing \"(\" after a function");
        CNest nest(*this);
        if (nest.TooDeep())
            return Fail("nested too deeply");
        ++m_Position;
        int arguments = 0;
        // Reads the whole list before the count is checked, so that "sin(1,2)" reports the number
        // of arguments and not a missing parenthesis. An empty pair fails earlier, in Primary.
        for (;;)
        {
            if (!Expression())
                return false;
            ++arguments;
            if (Peek() != ',')
                break;
            ++m_Position;
        }
        if (Peek() != ')')
            return Fail("missing \")\"");
        ++m_Position;
        if (arguments != 1)
            return Fail("a function takes one argument");
        Emit(EOp::Function, 0.0, entry.function);
        return true;
    }

    std::string_view m_Text;
    size_t m_Position = 0;
    int m_Depth = 0;
    std::string m_Error;
    std::vector<CGadget_CompiledFormula::SStep>* m_Steps = nullptr;
};

/// The deepest stack the steps need; -1 when a step would pop an empty stack.
int StackDepth(const std::vector<CGadget_CompiledFormula::SStep>& steps)
{
    // For 1+2*3 the steps are 1, 2, 3, Multiply, Add and the depth runs 1, 2, 3, 2, 1, so the
    // result is 3.
    int depth = 0;
    int deepest = 0;
    for (const auto& step : steps)
    {
        switch (step.op)
        {
        case EOp::Constant:
        case EOp::Value: ++depth; break;
        case EOp::Negate:
        case EOp::Function:
            if (depth < 1)
                return -1;
            break;
        default:
            if (depth < 2)
                return -1;
            --depth;
            break;
        }
        deepest = std::max(deepest, depth);
    }
    // A program has to leave one value; no steps at all count as -1 too.
    return depth == 1 ? deepest : -1;
}

// --- the calculator ------------------------------------------------------------------------------

class CCalculator
{
public:
    void Push(double v)
    {
        // The old T is lost: there are four registers and no more.
        T = Z;
        Z = Y;
        Y = X;
        X = v;
    }
    double Pop()
    {
        const double v = X;
        X = Y;
        Y = Z;
        Z = T;
        // The emptied register becomes 0, so an operator with too few operands works on zeros.
        T = 0.0;
        return v;
    }
    /// One operator character; false when the character is none.
    bool Apply(char c)
    {
        switch (c)
        {
        case '+': Binary([](double b, double a) { return b + a; }); return true;
        case '-': Binary([](double b, double a) { return b - a; }); return true;
        case '*': Binary([](double b, double a) { return b * a; }); return true;
        // Dividing by 0 gives 0 here, whereas the compiled form's "/" follows the rules of double.
        case '/': Binary([](double b, double a) { return a == 0.0 ? 0.0 : b / a; }); return true;
        case 'p': Binary([](double b, double a) { return std::pow(b, a); }); return true;
        // Works on unsigned 32-bit values, so the program "X&" with x = -1 gives 4294967295.
        case '&': Binary([](double b, double a) { return Bits(b) & Bits(a); }); return true;
        case '|': Binary([](double b, double a) { return Bits(b) | Bits(a); }); return true;
        case '\'': X = X == 0.0 ? 0.0 : 1.0 / X; return true;
        case '~': X = -X; return true;
        case 'A': X = std::fabs(X); return true;
        case 'I': X = SaturateToInt32(X); return true;
        case 'R': X = static_cast<double>(RoundToInt64(X)); return true;
        case 'S': X = X < 0 ? -1.0 : X > 0 ? 1.0 : X; return true;
        case 'e': X = std::exp(X); return true;
        case 'l': X = std::log10(X); return true;
        case 'n': X = std::log(X); return true;
        case 'q': X = std::sqrt(X); return true;
        case 's': X = std::sin(X); return true;
        case 'X': Push(X); return true;
        case 'Y': Push(Y); return true;
        case 'Z': Push(Z); return true;
        case 'T': Push(T); return true;
        case 'W': std::swap(X, Y); return true;
        // X, Y, Z, T of 1, 2, 3, 4 become 2, 3, 4, 1; "U" turns them the other way, to 4, 1, 2, 3.
        case 'D':
        {
            const double x = X;
            X = Y;
            Y = Z;
            Z = T;
            T = x;
            return true;
        }
        case 'U':
        {
            const double t = T;
            T = Z;
            Z = Y;
            Y = X;
            X = t;
            return true;
        }
        default: return false;
        }
    }
    void TraceRegisters(char c) const
    {
        TracePlain(" ++ %c   X:%10.3lf, Y:%10.3lf, Z:%10.3lf, T:%10.3lf\r\n", c, X, Y, Z, T);
    }

    double X = 0.0, Y = 0.0, Z = 0.0, T = 0.0;

private:
    /// The low 32 bits of the value truncated to 64 bits (saturated).
    static uint32_t Bits(double v) { return static_cast<uint32_t>(static_cast<uint64_t>(SaturateToInt64(v))); }
    template <class F>
    void Binary(F f)
    {
        // The top is the right operand: "8 2-" pushes 8, then 2, and gives 8 - 2 = 6.
        const double a = Pop();
        const double b = Pop();
        Push(static_cast<double>(f(b, a)));
    }
};

}  // namespace gadget_formula_detail

std::shared_ptr<const CGadget_CompiledFormula> CompileGadgetFormula(std::string_view text, std::string* error)
{
    using namespace gadget_formula_detail;
    std::string reason;
    auto program = std::make_shared<CGadget_CompiledFormula>();
    if (text.size() > kMaxFormulaLength)
        reason = "longer than " + std::to_string(kMaxFormulaLength) + " characters";
    else if (CParser(text).Parse(program->steps, reason))
    {
        const int depth = StackDepth(program->steps);
        if (depth >= 0 && depth <= CGadget_CompiledFormula::kMaxStack)
            return program;
        reason = "needs too deep a stack";
    }
    if (error)
        *error = reason;
    return nullptr;
}

double EvaluateGadgetFormula(const CGadget_CompiledFormula& program, double x)
{
    using EOp = CGadget_CompiledFormula::EOp;
    // Sized by the limit that CompileGadgetFormula enforces; steps from elsewhere could run past
    // either end, as nothing below checks `top`.
    double stack[CGadget_CompiledFormula::kMaxStack];
    int top = -1;
    for (const auto& step : program.steps)
    {
        switch (step.op)
        {
        case EOp::Constant: stack[++top] = step.constant; break;
        case EOp::Value: stack[++top] = x; break;
        case EOp::Negate: stack[top] = -stack[top]; break;
        case EOp::Function: stack[top] = step.function(stack[top]); break;
        default:
        {
            // The right operand comes off first and the result overwrites the left one: $ - 3 with
            // x = 10 has b = 3, a = 10 and leaves 7.
            const double b = stack[top--];
            double& a = stack[top];
            switch (step.op)
            {
            case EOp::Add: a = a + b; break;
            case EOp::Subtract: a = a - b; break;
            case EOp::Remainder: a = gadget_formula_detail::Remainder(a, b); break;
            case EOp::Multiply: a = a * b; break;
            case EOp::Divide: a = a / b; break;
            case EOp::IntegerDivide: a = gadget_formula_detail::IntegerDivide(a, b); break;
            case EOp::Power: a = std::pow(a, b); break;
            default: break;
            }
        }
        }
    }
    return top == 0 ? stack[0] : x;
}

double CalculateGadgetStack(double x, std::string_view program)
{
    gadget_formula_detail::CCalculator calculator;
    // x starts in register X: with x = 5 the program "2*1+" goes 5, 2, 10, 1 and ends with 11.
    calculator.Push(x);
    bool tracing = false;
    size_t i = 0;
    // A control character, such as a line end, stops the program. The unsigned cast keeps bytes
    // from 128 up from comparing as negative and stopping it too.
    while (i < program.size() && static_cast<unsigned char>(program[i]) >= 32)
    {
        const char c = program[i];
        char traced = c;
        // A minus sign is an operator and not part of a number; "3~" makes -3.
        if ((c >= '0' && c <= '9') || c == '.')
        {
            // digits accumulate; the first "." starts the fraction; anything else ends it
            double value = 0.0;
            double divisor = 1.0;
            bool fraction = false;
            for (; i < program.size(); ++i)
            {
                const char d = program[i];
                if (d >= '0' && d <= '9')
                {
                    value = value * 10 + (d - '0');
                    if (fraction)
                        divisor *= 10;
                }
                else if (d == '.' && !fraction)
                    fraction = true;
                else
                    break;
            }
            // "1.5" has gathered value 15 and divisor 10. The loop left `i` on the first character
            // after the number, and a second "." starts a new one: "1.2.3" pushes 1.2 and 0.3.
            calculator.Push(fraction ? value / divisor : value);
            traced = '#';
        }
        else
        {
            ++i;
            if (c == '!')
            {
                if (!tracing)
                    TraceHighlighted("\v+++ Calculate: %s\v", std::string(program).c_str());
                tracing = true;
                continue;
            }
            // Unknown characters, blanks included, are skipped without a trace, which is how a
            // blank separates two numbers. "?" applies nothing and shows the registers once.
            if (c != '?' && !calculator.Apply(c))
                continue;
        }
        if (tracing || c == '?')
            calculator.TraceRegisters(traced);
    }
    return calculator.Pop();
}

// --- the formula ---------------------------------------------------------------------------------

bool CGadget_ParameterFormula::SetText(std::string_view text)
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    if (m_Text == text)
        return false;
    m_Text = std::string(text);
    m_State = eeFormula_Modified;
    // Compiling waits for the next Evaluate. Dropping the program here does not disturb an
    // evaluation under way, which holds its own reference.
    m_Program.reset();
    return true;
}

std::string CGadget_ParameterFormula::GetText() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Text;
}

bool CGadget_ParameterFormula::IsEmpty() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Text.empty();
}

// Stays at Modified until an Evaluate has prepared the text; a text that did not compile then
// reports None.
EFormulaState CGadget_ParameterFormula::GetState() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_State;
}

double CGadget_ParameterFormula::Evaluate(double x)
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    if (m_State == eeFormula_Modified)
    {
        // Prepared once, under the write lock (a reader never upgrades: release first).
        lock.Unlock();
        lock.Lock(CxLockGuard::eLockWrite);
        // Looks again, because between the two locks another thread may have prepared the text
        // already.
        if (m_State == eeFormula_Modified)
        {
            // Set first, so that a text that does not compile counts as prepared and is not
            // compiled again on each call.
            m_State = eeFormula_None;
            // The very first character decides: with a blank before the "(" the text goes to the
            // calculator.
            if (!m_Text.empty() && m_Text.front() == '(')
            {
                m_Program = CompileGadgetFormula(m_Text);
                if (m_Program)
                    m_State = eeFormula_Compiled;
            }
            else if (!m_Text.empty())
                m_State = eeFormula_Calculator;
        }
    }
    switch (m_State)
    {
    case eeFormula_Compiled:
    {
        // The local reference keeps the program alive after the release, when SetText may reset
        // `m_Program`.
        const std::shared_ptr<const CGadget_CompiledFormula> program = m_Program;
        lock.Release();
        return EvaluateGadgetFormula(*program, x);
    }
    case eeFormula_Calculator:
        return CalculateGadgetStack(x, m_Text);  // allocates nothing; the text stays locked
    default: return x;
    }
}
