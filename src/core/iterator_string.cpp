/*
 * Expands a pattern such as "a{1-3}" into the list of names it describes. Expand decodes the UTF-8
 * pattern to code points, the lexer turns these into a complete token list, and the parser builds
 * a chain of nodes from it. Each node writes its current text and passes the call on to the node
 * after it, so one AppendText on the root gives one name and one Advance moves the chain to the
 * next combination. Errors in the lexer and parser travel as an exception that Expand catches and
 * turns into its error message.
 */
#include "core/iterator_string.h"

#include "platform/text_encoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

// An end marker inside the range of code points: Expand replaces a real U+FFFF in the pattern, so
// input text cannot be mistaken for the end.
constexpr char32_t kEndOfPattern = 0xFFFF;
constexpr size_t kMaxTokenText = 127;
constexpr size_t kMaxMessage = 255;
// The number of values that stands in for a missing end: "{5-}" runs from 5 to 16388.
constexpr int64_t kOpenRangeLength = 16384;
// Integers are clamped to this while held in 64 bits, so one more digit or a sum of two of them
// cannot overflow.
constexpr int64_t kValueCap = INT32_MAX;

enum TokenKind : int32_t
{
    kOpen = 0,
    kClose = 1,           // "}": the following elements vary faster
    kComma = 2,
    kColon = 3,           // zero-padding width
    kDash = 4,            // range to an end value
    kPlus = 5,            // range of a count of values
    kDollar = 6,          // step
    kStar = 7,            // optional mark of an open end
    kCloseCounter = 8,    // "}^": advances together with the following elements
    kCloseBinding = 9,    // "}*": varies faster than the following elements
    kString = 11,
    kInteger = 12,
    kCharacter = 13,
    kBlank = 14,
    kEof = -2,
};

const char* KindName(int32_t kind)
{
    switch (kind) {
    case kOpen: return "{";
    case kClose: return "}";
    case kComma: return ",";
    case kColon: return ":";
    case kDash: return "-";
    case kPlus: return "+";
    case kDollar: return "$";
    case kStar: return "*";
    case kCloseCounter: return "}^";
    case kCloseBinding: return "}*";
    case kString: return "String token";
    case kInteger: return "Integer token";
    case kCharacter: return "Character token";
    case kBlank: return "blank";
    default: return "EOF";
    }
}

bool IsBlank(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
// The range check comes before the cast because narrowing could turn other characters into digits:
// U+0141 would become 0x41, the letter A.
int HexValue(char32_t c) { return c < 0x80 ? platform::HexDigitValue(static_cast<char>(c)) : -1; }
bool IsOperatorChar(char32_t c)
{
    return c == '{' || c == '}' || c == ',' || c == ':' || c == '-' || c == '+' || c == '$' || c == '*';
}
// The three closers differ in how the group varies against what follows, but each of them ends an
// alternative.
bool IsCloser(int32_t kind) { return kind == kClose || kind == kCloseBinding || kind == kCloseCounter; }

std::string ToUtf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text) platform::AppendUtf8(out, c);
    return out;
}

// The sign is not counted; 0 has one digit and 16384 has five.
int DecimalDigits(int64_t value)
{
    int digits = 1;
    for (value = value < 0 ? -value : value; value >= 10; value /= 10) ++digits;
    return digits;
}

}  // namespace

/// An error of the pattern: its message already names position and token.
struct CIteratorString_Exception
{
    std::string m_Message;
    size_t m_Position = 0;
};

namespace {

// The frame is a printf format and must hold exactly one %zu, for the position. The finished
// message is cut at a code point boundary, so a long token text does not leave half a UTF-8
// sequence at its end.
[[noreturn]] void Raise(const char* frame, size_t position, const std::string& text)
{
    char head[64];
    std::snprintf(head, sizeof head, frame, position);
    std::string message = head + text;
    message.resize(platform::CutToCodePoints(message, kMaxMessage).size());
    throw CIteratorString_Exception{std::move(message), position};
}

[[noreturn]] void RaiseSyntax(size_t position, const std::string& text) { Raise("Syntax error at position %zu: ", position, text); }
[[noreturn]] void RaiseLexical(size_t position, const std::string& text) { Raise("Invalid text at position %zu: ", position, text); }

}  // namespace

/// The pattern as code points with a read position; the first character has position 1 and
/// the end of the pattern the position after the last character.
class CIteratorString_Stream
{
public:
    explicit CIteratorString_Stream(std::u32string text) : m_Text(std::move(text)) {}
    // Reading past the end is allowed and returns the marker again; m_Position then stays put and
    // m_AtEnd records the read.
    char32_t Read()
    {
        if (m_Position < m_Text.size()) return m_Text[m_Position++];
        m_AtEnd = true;
        return kEndOfPattern;
    }
    // Takes back one read. A read of the end did not move m_Position, so only the flag is cleared;
    // stepping back there would deliver the last character twice.
    void Unread()
    {
        if (m_AtEnd)
            m_AtEnd = false;
        else if (m_Position > 0)
            --m_Position;
    }
    size_t Position() const { return m_Position + (m_AtEnd ? 1 : 0); }

private:
    std::u32string m_Text;
    size_t m_Position = 0;
    bool m_AtEnd = false;
};

// m_Integer has a meaning for kInteger, m_Text for kString and kCharacter; the operators are told
// apart by their kind alone.
struct CIteratorString_Token
{
    int32_t m_Kind = kEof;
    size_t m_Position = 0;
    int64_t m_Integer = 0;
    std::u32string m_Text;

    /// The token as an error message names it.
    std::string Name() const
    {
        switch (m_Kind) {
        case kInteger: return std::to_string(m_Integer);
        case kString:
        case kCharacter: return ToUtf8(m_Text);
        default: return KindName(m_Kind);
        }
    }
};

/// Splits the whole pattern into tokens: literal text outside braces, operators, numbers and
/// words inside.
class CIteratorString_Lexer
{
public:
    explicit CIteratorString_Lexer(std::u32string pattern) : m_Stream(std::move(pattern)) {}

    std::vector<CIteratorString_Token> Tokenize()
    {
        // The list ends with a kEof token, which the parser relies on to stop. "a{1-3}" gives the
        // character a, kOpen, 1, kDash, 3, kClose and kEof.
        std::vector<CIteratorString_Token> tokens;
        do {
            // m_AfterOpen is needed for an outermost "{": ReadLiteral has seen it but put it back,
            // so m_Depth is still 0 when ReadInside has to take it.
            tokens.push_back(m_Depth > 0 || m_AfterOpen ? ReadInside() : ReadLiteral());
        } while (tokens.back().m_Kind != kEof);
        return tokens;
    }

private:
    CIteratorString_Token ReadLiteral()
    {
        CIteratorString_Token token;
        bool lastBlank = false;
        bool atBrace = false;
        // Longer text goes on in the next token: 300 letters become tokens of 127, 127 and 46,
        // which the parser chains as neighbours.
        while (token.m_Text.size() < kMaxTokenText) {
            char32_t c = m_Stream.Read();
            if (token.m_Position == 0) token.m_Position = m_Stream.Position();
            if (c == kEndOfPattern) break;
            if (c == '{') {
                m_Stream.Unread();
                m_AfterOpen = atBrace = true;
                break;
            }
            // The character after a backslash is taken as it is, so "\{" is a brace in the text
            // and does not open a group.
            if (c == '\\') {
                c = m_Stream.Read();
                if (c == kEndOfPattern) break;
                // An escaped blank does not count as part of a run, so a plain blank after it is
                // kept too.
                lastBlank = false;
            } else if (IsBlank(c)) {
                // A run of plain blanks shrinks to its first one.
                if (lastBlank) continue;
                lastBlank = true;
            } else {
                lastBlank = false;
            }
            token.m_Text += c;
        }
        // Without atBrace, the missing text between the groups of "{1}{2}" would look like the end
        // of the pattern and cut the token list short.
        if (token.m_Text.empty() && !atBrace) {
            token.m_Kind = kEof;
        } else {
            // Text before a "{" that comes first is an empty string token.
            token.m_Kind = (token.m_Text.size() >= 2 || token.m_Text.empty()) ? kString : kCharacter;
        }
        return token;
    }

    CIteratorString_Token ReadInside()
    {
        // From here m_Depth decides the mode, since ReadOperator raises it for the brace read
        // next.
        m_AfterOpen = false;
        CIteratorString_Token token;
        char32_t c = m_Stream.Read();
        token.m_Position = m_Stream.Position();
        if (c == kEndOfPattern) {
            token.m_Kind = kEof;
        } else if (IsBlank(c)) {
            while (IsBlank(c)) c = m_Stream.Read();
            // The loop has read one character too far; it belongs to the next token.
            m_Stream.Unread();
            token.m_Kind = kBlank;
        } else if (IsOperatorChar(c)) {
            token.m_Kind = ReadOperator(c);
        } else if (IsDigit(c)) {
            token.m_Kind = kInteger;
            token.m_Integer = ReadInteger(c);
        } else {
            token.m_Text = ReadWord(c);
            // Empty quotes also arrive here as kCharacter with no text, which is why ParseRange
            // checks for an empty text before it takes the first character.
            token.m_Kind = token.m_Text.size() <= 1 ? kCharacter : kString;
        }
        return token;
    }

    int32_t ReadOperator(char32_t c)
    {
        switch (c) {
        case '{':
            // The limit also bounds the parser's recursion, which goes one ParseGroup deeper for
            // each open brace.
            if (++m_Depth > CIteratorString::kMaxNesting)
                RaiseLexical(m_Stream.Position(), "braces nested deeper than " + std::to_string(CIteratorString::kMaxNesting) + " levels");
            return kOpen;
        case '}': {
            // When this brings the depth back to 0, Tokenize reads the following text as a literal
            // again.
            --m_Depth;
            // A "^" or "*" directly after the brace belongs to the closer. To follow a group with
            // a literal star, it has to be escaped, as in "{1-2}\*".
            const char32_t after = m_Stream.Read();
            if (after == '^') return kCloseCounter;
            if (after == '*') return kCloseBinding;
            m_Stream.Unread();
            return kClose;
        }
        case ',': return kComma;
        case ':': return kColon;
        case '-': return kDash;
        case '+': return kPlus;
        case '$': return kDollar;
        default: return kStar;
        }
    }

    /// Decimal digits, or hexadecimal ones after a leading "0x"; saturates at the 32-bit maximum.
    int64_t ReadInteger(char32_t first)
    {
        // The caller has already read the first digit. "0x1F" gives 31, and "0x" without digits
        // gives 0.
        int64_t value = first - '0';
        bool hex = false;
        bool single = true;
        for (;;) {
            const char32_t c = m_Stream.Read();
            if (c == 'x' || c == 'X') {
                // `single` holds until a second digit is read, so "00x1" and "1x" are refused, as
                // is a second x.
                if (hex || !single || first != '0')
                    RaiseLexical(m_Stream.Position(), "\"x\" only right after a single leading 0");
                hex = true;
                continue;
            }
            const int digit = hex ? HexValue(c) : (IsDigit(c) ? static_cast<int>(c - '0') : -1);
            if (digit < 0) {
                m_Stream.Unread();
                return value;
            }
            single = false;
            // Clamping at each digit keeps the product small: 4294967295 reaches 429496729 and
            // then stops at 2147483647.
            value = std::min(value * (hex ? 16 : 10) + digit, kValueCap);
        }
    }

    /// A word up to the next operator or blank that is neither escaped nor quoted.
    std::u32string ReadWord(char32_t c)
    {
        std::u32string text;
        bool quoted = false;
        for (; c != kEndOfPattern && text.size() < kMaxTokenText; c = m_Stream.Read()) {
            // Quotes switch the mode and are not part of the text. Between them operators, blanks
            // and backslashes are plain characters, so a quote mark itself has to be written as \"
            // outside quotes.
            if (c == '"') {
                quoted = !quoted;
            } else if (quoted) {
                text += c;
            } else if (IsOperatorChar(c) || IsBlank(c)) {
                // The operator or blank ends the word and is left for the next token.
                m_Stream.Unread();
                return text;
            } else if (c == '\\') {
                const char32_t escaped = ReadEscape();
                if (escaped == kEndOfPattern) break;
                text += escaped;
            } else {
                text += c;
            }
        }
        return text;
    }

    char32_t ReadEscape()
    {
        const char32_t c = m_Stream.Read();
        switch (c) {
        case 'b': return '\b';
        case 'n': return '\n';
        case 't': return '\t';
        case 'v': return '\v';
        case 'r': return '\r';
        case 'x':
        case 'X': return ReadCode(c, 16, 2);
        // A digit starts a decimal code of up to three digits, so "\65" is the letter A, as is
        // "\x41". Other characters stand for themselves, which is how an operator is escaped.
        default: return IsDigit(c) ? ReadCode(c, 10, 3, c - '0') : c;
        }
    }

    /// Up to `maxDigits` further digits of base `base`; "\x" without digits stands for itself.
    char32_t ReadCode(char32_t lead, int base, int maxDigits, int value = -1)
    {
        // A value of -1 means that no digit has been read yet; for a decimal code the first digit
        // is passed in and already counts as one of maxDigits.
        int count = value < 0 ? 0 : 1;
        value = std::max(value, 0);
        while (count < maxDigits) {
            const char32_t c = m_Stream.Read();
            const int digit = base == 16 ? HexValue(c) : (IsDigit(c) ? static_cast<int>(c - '0') : -1);
            if (digit < 0) {
                m_Stream.Unread();
                break;
            }
            value = value * base + digit;
            ++count;
        }
        // For "\xg" no digit is found: the g was put back, and the x is returned as text.
        return count == 0 ? lead : static_cast<char32_t>(value);
    }

    CIteratorString_Stream m_Stream;
    int m_Depth = 0;
    bool m_AfterOpen = false;
};

/// One element of a sequence; it owns the element after it.
class CIteratorString_Node
{
public:
    virtual ~CIteratorString_Node() = default;
    virtual void AppendText(std::string& text) const { AppendNext(text); }
    virtual void Reset() { ResetNext(); }
    // Moves this node and those after it to their next combination. False means the combinations
    // are used up, and a Reset is needed before they can run again.
    virtual bool Advance() { return AdvanceNext(); }

    std::unique_ptr<CIteratorString_Node> m_Next;

protected:
    void AppendNext(std::string& text) const
    {
        if (m_Next) m_Next->AppendText(text);
    }
    void ResetNext()
    {
        if (m_Next) m_Next->Reset();
    }
    // The end of the chain reports false, which tells the node before it that its own turn has
    // come.
    bool AdvanceNext() { return m_Next && m_Next->Advance(); }
};

// Fixed text has a single value, so Reset and Advance are inherited and just pass through to the
// nodes after it.
class CIteratorString_ValueNode : public CIteratorString_Node
{
public:
    explicit CIteratorString_ValueNode(std::string text) : m_Text(std::move(text)) {}
    void AppendText(std::string& text) const override
    {
        text += m_Text;
        AppendNext(text);
    }

private:
    std::string m_Text;
};

/// A group closed by "}": the elements after it vary faster.
class CIteratorString_ContainerNode : public CIteratorString_Node
{
public:
    explicit CIteratorString_ContainerNode(std::vector<std::unique_ptr<CIteratorString_Node>> alternatives)
        : m_Alternatives(std::move(alternatives))
    {
    }
    void AppendText(std::string& text) const override
    {
        // A used-up group adds no text. This shows with "}^" when the rest runs longer:
        // "{1-2}^{a-c}" gives 1a, 2b and c.
        if (m_Current < m_Alternatives.size()) m_Alternatives[m_Current]->AppendText(text);
        AppendNext(text);
    }
    void Reset() override
    {
        ResetOwn();
        ResetNext();
    }
    // Works like an odometer with the last wheel fastest: "{a,b}{1-2}" gives a1, a2, b1, b2. When
    // the rest is used up it is set back to its start before this group takes one step.
    bool Advance() override
    {
        if (AdvanceNext()) return true;
        ResetNext();
        return AdvanceOwn();
    }

protected:
    void ResetOwn()
    {
        // Alternatives already run through stay used up until they are reset, so going back to
        // index 0 alone would not be enough.
        for (auto& alternative : m_Alternatives) alternative->Reset();
        m_Current = 0;
    }
    /// Advances the current alternative, or selects the next; false when none is left.
    bool AdvanceOwn()
    {
        // A counter group is still asked to advance after its last alternative, while the elements
        // after it go on.
        if (m_Current >= m_Alternatives.size()) return false;
        // An alternative is run through before the next is selected, so "{1-2,x}" gives 1, 2, x.
        if (!m_Alternatives[m_Current]->Advance()) ++m_Current;
        return m_Current < m_Alternatives.size();
    }

private:
    std::vector<std::unique_ptr<CIteratorString_Node>> m_Alternatives;
    size_t m_Current = 0;
};

/// A group closed by "}*": it varies faster than the elements after it.
class CIteratorString_BindingNode : public CIteratorString_ContainerNode
{
public:
    using CIteratorString_ContainerNode::CIteratorString_ContainerNode;
    // The reverse order of the plain group: "{a,b}*{1-2}" gives a1, b1, a2, b2. Only this group is
    // reset on the carry, because the rest has just moved on to its new value.
    bool Advance() override
    {
        if (AdvanceOwn()) return true;
        if (!AdvanceNext()) return false;
        ResetOwn();
        return true;
    }
};

/// A group closed by "}^": it advances together with the elements after it.
class CIteratorString_CounterNode : public CIteratorString_ContainerNode
{
public:
    using CIteratorString_ContainerNode::CIteratorString_ContainerNode;
    bool Advance() override
    {
        // Both calls are made before the results are combined; written as one || expression, the
        // rest would stand still while this group still had values.
        const bool own = AdvanceOwn();
        const bool rest = AdvanceNext();
        return own || rest;
    }
};

/// A numeric or character range. Values are held wider than their 32-bit ends so stepping past
/// an end never overflows.
class CIteratorString_RangeNode : public CIteratorString_Node
{
public:
    CIteratorString_RangeNode(int64_t start, int64_t end, int64_t step, int width, bool character)
        : m_Start(start), m_End(end), m_Current(start), m_Step(step), m_Width(width), m_Character(character)
    {
    }
    void AppendText(std::string& text) const override
    {
        if (!Exhausted()) {
            if (m_Character) {
                // Code 0, which also stands for empty quotes, adds no text.
                if (m_Current > 0) platform::AppendUtf8(text, static_cast<char32_t>(m_Current));
            } else {
                char buffer[64];
                // The width is a minimum: with width 2, 7 becomes 07 and 100 stays 100.
                std::snprintf(buffer, sizeof buffer, "%0*lld", m_Width, static_cast<long long>(m_Current));
                text += buffer;
            }
        }
        AppendNext(text);
    }
    void Reset() override
    {
        m_Current = m_Start;
        ResetNext();
    }
    bool Advance() override
    {
        if (AdvanceNext()) return true;
        ResetNext();
        // A used-up range is not stepped again, so the current value stays at most one step beyond
        // the end.
        if (!Exhausted()) m_Current += m_Step;
        return !Exhausted();
    }

private:
    // The sign of the step gives the direction: 5 to 1 by -2 gives 5, 3, 1 and is used up at -1.
    bool Exhausted() const { return m_Step > 0 ? m_Current > m_End : m_Current < m_End; }

    int64_t m_Start;
    int64_t m_End;
    int64_t m_Current;
    int64_t m_Step;
    int m_Width;
    bool m_Character;
};

/// Recursive descent over the token list into the node chain.
class CIteratorString_Parser
{
public:
    CIteratorString_Parser(std::vector<CIteratorString_Token> tokens, int maximum)
        : m_Tokens(std::move(tokens)), m_Maximum(maximum)
    {
    }
    virtual ~CIteratorString_Parser() = default;

    /// The chain of the whole pattern; null for an empty pattern.
    std::unique_ptr<CIteratorString_Node> ParsePattern()
    {
        return ParseSequence([](int32_t kind) { return kind == kEof; });
    }

    // Set by ParseRange when a range has no end, and copied out by Expand after parsing.
    bool m_OpenEnded = false;

private:
    const CIteratorString_Token& Current() const { return m_Tokens[m_Cursor]; }
    int32_t Kind() const { return Current().m_Kind; }
    // At the last token the peek stays on kEof, and Next does not move past it either, so the
    // cursor remains a valid index.
    int32_t PeekKind() const { return m_Tokens[std::min(m_Cursor + 1, m_Tokens.size() - 1)].m_Kind; }
    void Next()
    {
        if (m_Cursor + 1 < m_Tokens.size()) ++m_Cursor;
    }
    [[noreturn]] void Fail(const std::string& text) const { RaiseSyntax(Current().m_Position, text); }
    [[noreturn]] void FailExpected(const char* name) const { Fail(std::string("\"") + name + "\" expected"); }

    template <class Stop>
    std::unique_ptr<CIteratorString_Node> ParseSequence(Stop stop)
    {
        std::unique_ptr<CIteratorString_Node> head;
        // A plain pointer into the chain that `head` owns; it makes appending possible without
        // walking the chain from its start.
        CIteratorString_Node* tail = nullptr;
        while (!stop(Kind())) {
            auto node = ParseElement();
            CIteratorString_Node* last = node.get();
            while (last->m_Next) last = last->m_Next.get();
            (tail ? tail->m_Next : head) = std::move(node);
            tail = last;
        }
        return head;
    }

    std::unique_ptr<CIteratorString_Node> ParseElement()
    {
        const CIteratorString_Token& token = Current();
        std::string text;
        switch (token.m_Kind) {
        case kOpen: Next(); return ParseGroup();
        case kString:
        case kCharacter: text = ToUtf8(token.m_Text); break;
        // A number is written back in decimal: 007 gives 7 and 0x10 gives 16, while quoted digits
        // stay as typed.
        case kInteger: text = std::to_string(token.m_Integer); break;
        case kBlank: text = " "; break;
        // Operators that get here are out of place. In "{ab-3}" the dash follows a word of two
        // letters, which cannot start a range, so it is refused; "{ab\-3}" takes it as text.
        default: Fail("unexpected \"" + token.Name() + "\"");
        }
        Next();
        return std::make_unique<CIteratorString_ValueNode>(std::move(text));
    }

    std::unique_ptr<CIteratorString_Node> ParseGroup()
    {
        std::vector<std::unique_ptr<CIteratorString_Node>> alternatives;
        // The opening brace has been consumed by the caller.
        if (IsCloser(Kind())) {
            // "{}" counts from 1, padded to the digits of the requested maximum: with a maximum of
            // 100 it starts 001, 002.
            alternatives.push_back(std::make_unique<CIteratorString_RangeNode>(1, kOpenRangeLength, 1, DecimalDigits(m_Maximum), false));
        } else {
            for (;;) {
                alternatives.push_back(ParseAlternative());
                if (Kind() != kComma) break;
                Next();
            }
        }
        std::unique_ptr<CIteratorString_Node> group;
        switch (Kind()) {
        case kClose: group = std::make_unique<CIteratorString_ContainerNode>(std::move(alternatives)); break;
        case kCloseBinding: group = std::make_unique<CIteratorString_BindingNode>(std::move(alternatives)); break;
        case kCloseCounter: group = std::make_unique<CIteratorString_CounterNode>(std::move(alternatives)); break;
        default: FailExpected("}");
        }
        Next();
        return group;
    }

    std::unique_ptr<CIteratorString_Node> ParseAlternative()
    {
        // One token of lookahead tells a range from text. A range has to fill its alternative:
        // ParseGroup accepts just a comma or a closer after it.
        if ((Kind() == kInteger || Kind() == kCharacter) && (PeekKind() == kDash || PeekKind() == kPlus)) return ParseRange();
        auto sequence = ParseSequence([](int32_t kind) { return kind == kComma || IsCloser(kind) || kind == kEof; });
        // An empty alternative becomes an empty text, so "x{,1}" gives x and x1, and the group
        // holds no null pointers.
        return sequence ? std::move(sequence) : std::make_unique<CIteratorString_ValueNode>(std::string());
    }

    std::unique_ptr<CIteratorString_Node> ParseRange()
    {
        const int32_t startKind = Kind();
        const bool character = startKind == kCharacter;
        // Character ranges run over code points, so start and end are handled as numbers for both
        // kinds.
        const int64_t start = character ? (Current().m_Text.empty() ? 0 : static_cast<int64_t>(Current().m_Text[0])) : Current().m_Integer;
        Next();
        const bool count = Kind() == kPlus;
        Next();
        // Separates an end of the wrong kind, as in "{1-c}", from an end that was left out.
        const bool literal = Kind() == kInteger || Kind() == kCharacter || Kind() == kString;
        int64_t end = start;
        bool empty = false;
        bool open = false;
        if (!count && Kind() == startKind) {
            end = character ? static_cast<int64_t>(Current().m_Text.empty() ? 0 : Current().m_Text[0]) : Current().m_Integer;
            Next();
        } else if (count && Kind() == kInteger) {
            // A count of 0 is an empty range, not a descending one.
            empty = Current().m_Integer == 0;
            // The end is inclusive: "{5+3}" ends at 5 + 3 - 1 = 7.
            end = std::min(start + Current().m_Integer - 1, kValueCap);
            Next();
        } else if (literal) {
            FailExpected(KindName(count ? kInteger : startKind));
        } else if (character && !count) {
            Fail("a character range needs an end");
        } else {
            open = true;
        }
        if (open) {
            end = std::min(start + kOpenRangeLength - 1, kValueCap);
            if (Kind() == kStar) Next();
            m_OpenEnded = true;
        }
        int64_t step = 1;
        int width = 0;
        // Step and padding may come in either order, and a repeated one replaces the earlier.
        // "{1-10$3:}" gives 01, 04, 07, 10.
        while (Kind() == kDollar || Kind() == kColon) {
            if (Kind() == kDollar) {
                Next();
                if (Kind() != kInteger) FailExpected(KindName(kInteger));
                if (Current().m_Integer == 0) Fail("the step of a range must not be 0");
                step = Current().m_Integer;
                Next();
                continue;
            }
            if (character) Fail("a character range takes no zero-padding");
            Next();
            if (Kind() == kInteger) {
                if (Current().m_Integer > CIteratorString::kMaxPadding)
                    Fail("zero-padding wider than " + std::to_string(CIteratorString::kMaxPadding) + " digits");
                width = static_cast<int>(Current().m_Integer);
                Next();
            } else {
                // A colon without a number pads to the digits of the larger end. For an open range
                // that is the substituted end, so "{1-:}" has five digits.
                width = DecimalDigits(std::max(start, end));
            }
        }
        // Steps are written without a sign, so a descending range gets its direction here:
        // "{5-1$2}" steps by -2. An empty range such as "{1+0}" has its end at 0 and must keep its
        // positive step, or it would give 1 and 0.
        if (end < start && step > 0 && !empty) step = -step;
        return std::make_unique<CIteratorString_RangeNode>(start, end, step, width, character);
    }

    std::vector<CIteratorString_Token> m_Tokens;
    size_t m_Cursor = 0;
    int m_Maximum;
};

bool CIteratorString::Expand(int maximum)
{
    // Results of an earlier call are dropped first, so after an error the name list is empty and
    // m_Error says why.
    m_Names.clear();
    m_Error.clear();
    m_Truncated = false;
    m_OpenEnded = false;
    // A maximum of 0 or less, or one above kMaxNames, means kMaxNames.
    const size_t limit = maximum <= 0 || maximum > kMaxNames ? kMaxNames : static_cast<size_t>(maximum);
    std::unique_ptr<CIteratorString_Node> root;
    try {
        std::u32string pattern;
        for (size_t pos = 0; pos < m_Pattern.size();) {
            const char32_t c = platform::DecodeUtf8(m_Pattern, pos);
            pattern += c == kEndOfPattern ? platform::kReplacementCodePoint : c;
            // The length is counted in code points, not bytes, and checked while decoding, so an
            // overlong pattern stops early.
            if (pattern.size() > kMaxPatternLength)
                RaiseLexical(pattern.size(), "pattern longer than " + std::to_string(kMaxPatternLength) + " characters");
        }
        // The whole pattern is split into tokens before parsing starts, so a lexical error near
        // the end is reported ahead of a syntax error near the beginning.
        CIteratorString_Parser parser(CIteratorString_Lexer(std::move(pattern)).Tokenize(), maximum);
        root = parser.ParsePattern();
        m_OpenEnded = parser.m_OpenEnded;
    } catch (const CIteratorString_Exception& e) {
        m_Error = e.m_Message;
        return false;
    }
    // An empty pattern is a success without names.
    if (!root) return true;
    root->Reset();
    size_t bytes = 0;
    for (;;) {
        std::string name;
        root->AppendText(name);
        bytes += name.size();
        m_Names.push_back(std::move(name));
        // Both limits are checked after the name is stored, so there is at least one name and the
        // last may take the total past kMaxResultBytes.
        if (m_Names.size() >= limit || bytes >= kMaxResultBytes) {
            // One more step tells whether something was left out: "{1-3}" with a maximum of 3 is
            // complete, with 2 it is truncated.
            m_Truncated = root->Advance();
            break;
        }
        if (!root->Advance()) break;
    }
    return true;
}

std::string CIteratorString::ExtractBracedParts(std::string_view text)
{
    std::string parts;
    // The position of the brace waiting for its end; npos while outside a part.
    size_t open = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool escaped = i > 0 && text[i - 1] == '\\';
        if (escaped) continue;
        if (text[i] == '{' && open == std::string_view::npos) {
            open = i;
        } else if (text[i] == '}' && open != std::string_view::npos) {
            // The braces are copied too and the text between parts is dropped: "a{1-2}b{x}" gives
            // "{1-2}{x}". A part that is not closed adds nothing.
            parts.append(text.substr(open, i - open + 1));
            open = std::string_view::npos;
        }
    }
    return parts;
}
