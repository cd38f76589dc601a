/*
 * Turns script text into a flat list of symbols once and then hands them out through a read
 * cursor. Compile decodes the text, reads one character ahead into m_cLook and scans until the end
 * symbol is stored; NextSymbol, PeekSymbol and GetSymbolText then work on the list alone. The scan
 * routines share m_cLook, m_strWord and m_Scanned, and Store checks the nesting and appends the
 * symbol. Errors leave Compile as a CxDAS_Exception with the symbols scanned so far still in the
 * list, so after a throw the list must not be run.
 */
#include "panels/script/das_lexer.h"

#include <array>
#include <charconv>
#include <limits>
#include <unordered_map>

#include "core/text_compare.h"
#include "platform/text_encoding.h"

namespace das_lexer_detail {

/// The symbol table: codes 0..130 (22 the quotation mark).
constexpr std::array<std::string_view, eeDas_TableSize> kSymbols = {
    "=", "==", "<", "<=", ">", ">=", "!=", "+", "-", "*",
    "/", "%", "~", "^", "&", "|", "&&", "||", "!", "?",
    "++", "--", "\"", "'", "@", "$", "[", "]", "{", "}",
    "(", ")", ";", ",", "<<", ">>", ".", ":", "null", "true",
    "false", "error", "common", "const", "forward", "void", "int", "char", "float", "bool",
    "byte", "object", "string", "new", "delete", "while", "do", "until", "for", "return",
    "if", "elseif", "else", "endif", "print", "read", "break", "try", "throw", "catch",
    "alias", "rsn", "as", "Tag", "xConnect", "ConnectedSource", "SelectedSource", "SelectedTarget", "SelectedTargets", "SelectedComponent",
    "SelectedGadget", "SelectedNode", "Current", "Attached", "Collection", "Not", "xTarget", "xSwap", "Source", "Target",
    "fSource", "FarSource", "pSource", "PhysicalSource", "CardinalSource", "Meta", "Gadget", "Follow", "Connected", "Bound",
    "Use", "Contains", "Trace", "Activate", "Button", "Visibility", "Enable", "Or", "And", "Where",
    "Find", "Select", "Pool", "Layer", "EffectiveSource", "RawSource", "is", "Used", "Pooled", "Has",
    "Inserts", "Inserted", "Parked", "LinkedTarget", "Blind", "Locked", "Trigger", "Active", "to", "Queue",
    "Next",
};

/// Display names of the codes after the table (131 has none).
constexpr std::array<std::string_view, 6> kKindNames = {
    "", "Identifier", "Integer constant", "Floating point constant", "String constant", "Character constant",
};

// Folds ASCII letters only; the bytes of other UTF-8 characters pass unchanged, so words with
// accents keep their case.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = AsciiLower(c);
    return lower;
}

// The table turned round, from lower-case spelling to code, built on the first call. A symbol's
// code is its position in kSymbols, so inserting an entry in the middle shifts all later codes.
const std::unordered_map<std::string, int32_t>& SymbolIndex()
{
    static const std::unordered_map<std::string, int32_t> index = [] {
        std::unordered_map<std::string, int32_t> map;
        for (size_t i = 0; i < kSymbols.size(); ++i)
            map.emplace(Lower(kSymbols[i]), static_cast<int32_t>(i));  // the first entry wins
        return map;
    }();
    return index;
}

constexpr char32_t kLineFeed = U'\n';

// The line feed is left out on purpose, since it ends a statement and becomes a symbol of its own.
bool IsBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\v' || c == U'\f'; }
bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool IsHexLetter(char32_t c) { return (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }
// From U+00C0 up everything counts as a letter without a finer test. The end mark is excluded by
// name, or a word at the end of the text could take it in.
bool IsLetter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
           (c >= 0xC0 && c != CxDAS_BufferedInput::kEnd && c <= 0x10FFFF);
}
// "$" and "#" may begin a word but not continue it: "$panel" is one word, while "a$b" splits into
// "a" and "$b".
bool IsIdentifierStart(char32_t c) { return IsLetter(c) || c == U'_' || c == U'$' || c == U'#' || c == U'\u00A7'; }
// The ASCII signs, which include the quotes, "$", "#" and "_"; ScanSymbol has to test for words
// and strings before it asks here.
bool IsPunctuation(char32_t c)
{
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}
// The range test comes before the cast because a char would keep just the low byte: U+0131 would
// turn into 0x31 and pass for the digit 1.
int DigitValue(char32_t c) { return c < 128 ? platform::HexDigitValue(static_cast<char>(c)) : -1; }

std::string ToUtf8(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text)
        platform::AppendUtf8(out, c);
    return out;
}

/// The unsigned value of digits in base 10 or 16; saturates at the largest value.
uint64_t ParseUnsigned(std::u32string_view digits, int base)
{
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (char32_t c : digits)
    {
        const auto digit = static_cast<uint64_t>(DigitValue(c));
        // Tests before multiplying, so the product cannot wrap. In base 10 with digit 5 the
        // largest value allowed is 1844674407370955161, which gives exactly the 64-bit maximum;
        // digit 6 after the same value saturates.
        if (value > (kMax - digit) / static_cast<uint64_t>(base))
            return kMax;
        value = value * static_cast<uint64_t>(base) + digit;
    }
    return value;
}

}  // namespace das_lexer_detail

// --- CxDAS_Exception -----------------------------------------------------------------------------

CxDAS_Exception::CxDAS_Exception(const std::string& message)
    : std::runtime_error(std::string(platform::CutToCodePoints(message, 255)))
{
}

// --- CxDAS_BufferedInput -----------------------------------------------------------------------------

CxDAS_BufferedInput::CxDAS_BufferedInput(std::string_view text, std::string name, int32_t firstLine)
    : m_Name(std::move(name)), m_nLine(firstLine)
{
    // The byte count is enough room, since a code point takes at least one byte.
    m_Data.reserve(text.size());
    for (size_t pos = 0; pos < text.size();)
        m_Data.push_back(platform::DecodeUtf8(text, pos));
    // Kept in bytes and not in code points, because the script limit is a byte limit.
    m_nSize = text.size();
}

char32_t CxDAS_BufferedInput::GetChar()
{
    // The end does not move the position, so it can be read again and again, and must not be put
    // back with UngetChar.
    if (m_nPosition >= m_Data.size())
        return kEnd;
    const char32_t c = m_Data[m_nPosition++];
    if (c == das_lexer_detail::kLineFeed)
        ++m_nLine;
    return c;
}

bool CxDAS_BufferedInput::UngetChar()
{
    if (m_nPosition == 0)
        return false;
    --m_nPosition;
    return true;
}

// --- CxDAS_Lexer -------------------------------------------------------------------------------------------

CxDAS_Lexer::CxDAS_Lexer()
{
    m_EndSymbol.kind = eeDas_End;
    // The current symbol points to an empty placeholder before the first NextSymbol, so its kind
    // and text can be asked for at once.
    m_pCurrent = &m_NoSymbol;
}

// Replaces whatever was compiled before and leaves the cursor in front of the first symbol.
void CxDAS_Lexer::Compile(CxDAS_BufferedInput input)
{
    m_arrSymbols.clear();
    m_arrInputs.clear();
    m_arrInputNames.clear();
    m_nReadPosition = 0;
    // The old pointer led into the list just cleared, so it has to be reset before anything can
    // throw.
    m_pCurrent = &m_NoSymbol;
    m_bFailed = false;
    // One counter for the text outside all parentheses must exist, as CountNesting uses back()
    // without asking.
    m_arrNesting.assign(1, 0);
    m_nNesting = 0;
    m_arrInputNames.push_back(input.GetName());
    // The size is read before the input is moved, and the failure waits until the input is stored,
    // so that its message can give name and line.
    const bool tooLong = input.GetSize() > kMaxScriptBytes;
    m_arrInputs.push_back(std::move(input));
    if (tooLong)
        Fail("Script text exceeds maximum length");
    m_cLook = Read();
    // Each round stores one symbol or throws, and the input's end yields the end symbol, so the
    // loop finishes.
    do
        ScanSymbol();
    while (m_arrSymbols.empty() || m_arrSymbols.back().kind != eeDas_End);
    Rewind();
}

void CxDAS_Lexer::Rewind()
{
    m_nReadPosition = 0;
    m_pCurrent = &m_NoSymbol;
}

int32_t CxDAS_Lexer::NextSymbol()
{
    // Past the list it keeps giving the end symbol, so a reader that goes too far sees the end
    // again and not an old symbol.
    if (m_nReadPosition < m_arrSymbols.size())
        m_pCurrent = &m_arrSymbols[m_nReadPosition++];
    else
        m_pCurrent = &m_EndSymbol;
    return m_pCurrent->kind;
}

int32_t CxDAS_Lexer::PeekSymbol() const
{
    return m_nReadPosition < m_arrSymbols.size() ? m_arrSymbols[m_nReadPosition].kind : eeDas_End;
}

std::string CxDAS_Lexer::GetSymbolText() const
{
    // Words of the table come back in the table's spelling and not as typed: "selectedtarget"
    // gives "SelectedTarget".
    const SxDAS_SymbolToken& symbol = *m_pCurrent;
    if (symbol.kind >= 0 && symbol.kind < eeDas_TableSize)
        return std::string(das_lexer_detail::kSymbols[static_cast<size_t>(symbol.kind)]);
    switch (symbol.kind)
    {
    case eeDas_Identifier:
    case eeDas_String:
        return symbol.text;
    case eeDas_Integer:
        return std::to_string(static_cast<int32_t>(symbol.integer));
    case eeDas_Real:
    {
        // Fixed notation of the largest double takes 309 digits, a point and 6 decimals, which 400
        // characters hold.
        char buffer[400];
        const auto done = std::to_chars(buffer, buffer + sizeof buffer, symbol.real, std::chars_format::fixed, 6);
        return done.ec == std::errc() ? std::string(buffer, done.ptr) : std::string();
    }
    default:
        return {};
    }
}

std::string CxDAS_Lexer::GetSymbolName(int32_t code)
{
    if (code >= 0 && code < eeDas_TableSize)
        return std::string(das_lexer_detail::kSymbols[static_cast<size_t>(code)]);
    // The codes after the table index kKindNames from 0, so a new kind needs its name there in the
    // same order.
    if (code >= eeDas_TableSize && code <= eeDas_LongInteger)
        return std::string(das_lexer_detail::kKindNames[static_cast<size_t>(code - eeDas_TableSize)]);
    return {};
}

int32_t CxDAS_Lexer::LookupSymbol(std::string_view text)
{
    const auto& index = das_lexer_detail::SymbolIndex();
    const auto found = index.find(das_lexer_detail::Lower(text));
    return found == index.end() ? -1 : found->second;
}

// CountNesting uses this list too, so an operator added here also counts as nesting. ">>" and
// "Contains" are missing because they belong to the operand and not to the infix chain.
bool CxDAS_Lexer::IsInfix(int32_t kind)
{
    switch (kind)
    {
    case eeDas_Equal:
    case eeDas_Less:
    case eeDas_LessEqual:
    case eeDas_Greater:
    case eeDas_GreaterEqual:
    case eeDas_NotEqual:
    case eeDas_AndAnd:
    case eeDas_OrOr:
    case eeDas_Or:
    case eeDas_And:
        return true;
    default:
        return false;
    }
}

bool CxDAS_Lexer::SetCompileStamp(uint32_t stamp)
{
    // The new stamp is recorded at once, so true comes once per change, whatever becomes of the
    // compile that follows.
    if (stamp == m_nCompileStamp)
        return false;
    m_nCompileStamp = stamp;
    return true;
}

// --- scanning --------------------------------------------------------------------------------------------------

char32_t CxDAS_Lexer::Read()
{
    return m_arrInputs.empty() ? CxDAS_BufferedInput::kEnd : m_arrInputs.back().GetChar();
}

void CxDAS_Lexer::Fail(const char* message, bool withWord) const
{
    // The choice yields a temporary string, which the const reference keeps alive to the end of
    // the function.
    const std::string& name = m_arrInputNames.empty() ? std::string() : m_arrInputNames.back();
    const int32_t line = m_arrInputs.empty() ? 0 : m_arrInputs.back().GetLine();
    std::string text = "Error(" + name + ", Line: " + std::to_string(line) + "): " + message + "!";
    if (withWord)
        text += " CurrentWord: [" + das_lexer_detail::ToUtf8(m_strWord) + "]";
    throw CxDAS_Exception(text + "\n");
}

// Keeps an upper bound of how deep evaluation will recurse, since operators bind right and each
// takes the rest as its operand. In "a && (b || c)" the total goes 1 for &&, 2 for "(", 3 for ||,
// and ")" takes off its own level and the one operator inside, back to 1.
void CxDAS_Lexer::CountNesting(int32_t kind)
{
    switch (kind)
    {
    // An expression does not go beyond its line, so the count starts afresh.
    case eeDas_LineBreak:
    case eeDas_End:
        m_arrNesting.assign(1, 0);
        m_nNesting = 0;
        return;
    case eeDas_OpenParen:
        m_arrNesting.push_back(0);
        ++m_nNesting;
        break;
    case eeDas_CloseParen:
        // A ")" without its "(" closes nothing: the count stays an upper bound.
        if (m_arrNesting.size() > 1)
        {
            m_nNesting -= 1 + m_arrNesting.back();
            m_arrNesting.pop_back();
        }
        return;
    case eeDas_ShiftRight:
    case eeDas_Contains:
    case eeDas_Follow:
        ++m_arrNesting.back();
        ++m_nNesting;
        break;
    default:
        if (!IsInfix(kind))
            return;
        ++m_arrNesting.back();
        ++m_nNesting;
        break;
    }
    // Reached only when the count has grown; exactly kMaxNesting still passes.
    if (m_nNesting > kMaxNesting)
        Fail("Expression nested too deeply");
}

void CxDAS_Lexer::Store()
{
    // Has to come before the move below, and a symbol that nests too deeply is refused before it
    // enters the list.
    CountNesting(m_Scanned.kind);
    SxDAS_SymbolToken& symbol = m_arrSymbols.emplace_back(std::move(m_Scanned));
    symbol.line = m_arrInputs.empty() ? 0 : m_arrInputs.back().GetLine();
    symbol.source = m_arrInputNames.empty() ? std::string_view() : std::string_view(m_arrInputNames.back());
    // Starts the next symbol clean, so no text or number of this one carries over.
    m_Scanned = SxDAS_SymbolToken();
}

// Stores exactly one symbol or throws. On entry and on return m_cLook is the first character not
// yet used.
void CxDAS_Lexer::ScanSymbol()
{
    namespace dl = das_lexer_detail;
    for (;;)
    {
        while (dl::IsBlank(m_cLook))
            m_cLook = Read();
        if (m_cLook == U'/')
        {
            // Looks one character further to tell a comment from a division sign or member mark.
            // Any other character is put back, and m_cLook stays "/" for ScanOperator; at the end
            // nothing was taken, so nothing is put back.
            const char32_t next = Read();
            if (next == U'/')
            {
                // The comment ends before its line feed, which stays a line break.
                do
                    m_cLook = Read();
                while (m_cLook != dl::kLineFeed && m_cLook != CxDAS_BufferedInput::kEnd);
                continue;
            }
            if (next != CxDAS_BufferedInput::kEnd)
                m_arrInputs.back().UngetChar();
        }
        if (dl::IsIdentifierStart(m_cLook))
            ScanIdentifier();
        else if (dl::IsDigit(m_cLook))
            ScanNumber();
        else if (m_cLook == U'"' || m_cLook == U'\'')
            ScanString();
        else if (m_cLook == dl::kLineFeed)
        {
            m_Scanned.kind = eeDas_LineBreak;
            m_cLook = Read();
        }
        else if (m_cLook == CxDAS_BufferedInput::kEnd)
        {
            // The end of an inner input is not the end of the script: reading goes on in the one
            // below it.
            if (m_arrInputs.size() > 1)
            {
                m_arrInputs.pop_back();
                m_arrInputNames.pop_back();
                m_cLook = Read();
                continue;
            }
            m_Scanned.kind = eeDas_End;
        }
        else if (dl::IsPunctuation(m_cLook))
            ScanOperator();
        else
        {
            m_strWord.assign(1, m_cLook);
            Fail("Unknown character in stream!");
        }
        Store();
        return;
    }
}

void CxDAS_Lexer::ScanIdentifier()
{
    namespace dl = das_lexer_detail;
    m_strWord.assign(1, m_cLook);
    m_cLook = Read();
    while (dl::IsLetter(m_cLook) || dl::IsDigit(m_cLook) || m_cLook == U'_')
    {
        if (m_strWord.size() >= static_cast<size_t>(kMaxIdentifier))
            Fail("String constant exceeds maximum length");
        m_strWord.push_back(m_cLook);
        m_cLook = Read();
    }
    std::string word = dl::ToUtf8(m_strWord);
    // A word of the table is stored as its code alone, as GetSymbolText can get the spelling back;
    // other words keep their text as typed.
    const int32_t code = LookupSymbol(word);
    m_Scanned.kind = code >= 0 ? code : eeDas_Identifier;
    if (code < 0)
        m_Scanned.text = std::move(word);
}

void CxDAS_Lexer::ScanNumber()
{
    namespace dl = das_lexer_detail;
    bool hex = false;
    bool dot = false;
    const auto collect = [this] {
        if (m_strWord.size() >= static_cast<size_t>(kMaxNumber))
            Fail("String constant exceeds maximum length");
        m_strWord.push_back(m_cLook);
        m_cLook = Read();
    };
    m_strWord.clear();
    collect();
    for (;;)
    {
        const char32_t c = m_cLook;
        // Hex letters are tested before the exponent, so the E in "0x1E" is a digit.
        if (dl::IsDigit(c) || (hex && (dl::IsHexLetter(c))))
            collect();
        else if (c == U'.')
        {
            if (hex || dot)
                Fail("Invalid number format");
            dot = true;
            collect();
        }
        else if (c == U'x' || c == U'X')
        {
            // Only a single leading zero may stand before the x: "0x1F" is accepted, "10x1" fails.
            if (m_strWord != U"0")
                Fail("Invalid number format");
            hex = true;
            collect();
        }
        else if (c == U'E')
        {
            // An exponent needs a point before it, a capital E, a sign and a digit: "1.5E+3" is
            // accepted, "1E+3" fails, and "1.5e3" ends as the number 1.5 followed by the word
            // "e3".
            if (!dot)
                Fail("Invalid number format");
            collect();
            if (m_cLook != U'+' && m_cLook != U'-')
                Fail("Invalid number format");
            collect();
            if (!dl::IsDigit(m_cLook))
                Fail("Invalid number format");
            collect();
        }
        else
            break;
    }
    if (dot)
    {
        const std::string word = dl::ToUtf8(m_strWord);
        double value = 0.0;
        std::from_chars(word.data(), word.data() + word.size(), value);
        m_Scanned.kind = eeDas_Real;
        m_Scanned.real = value;
        return;
    }
    // Drops the "0x" before parsing hex. Decimal values are capped at the largest signed 64-bit
    // value, so the cast below cannot make them negative.
    const uint64_t value = hex ? dl::ParseUnsigned(std::u32string_view(m_strWord).substr(2), 16)
                               : std::min<uint64_t>(dl::ParseUnsigned(m_strWord, 10),
                                                    static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    m_Scanned.integer = static_cast<int64_t>(value);
    // Up to 4294967295 the value is an Integer; from 4294967296 on it is a LongInteger.
    m_Scanned.kind = (value >> 32) == 0 ? eeDas_Integer : eeDas_LongInteger;
}

void CxDAS_Lexer::ScanString()
{
    namespace dl = das_lexer_detail;
    // The quote that opened the string has to close it, so the other kind may stand inside
    // unescaped.
    const char32_t delimiter = m_cLook;
    m_strWord.clear();
    m_cLook = Read();
    for (;;)
    {
        char32_t c = m_cLook;
        if (c == CxDAS_BufferedInput::kEnd)
            Fail("Unexpected end of file: Unclosed string constant");
        if (c == delimiter)
        {
            m_cLook = Read();
            break;
        }
        // Applies to a bare line feed only; one after a backslash goes through the escape branch
        // and becomes part of the string.
        if (c == dl::kLineFeed)
            Fail("Line break in string constant");
        m_cLook = Read();
        if (c == U'\\')
        {
            const char32_t escaped = m_cLook;
            if (escaped == CxDAS_BufferedInput::kEnd)
                Fail("Unexpected end of file: Unclosed string constant");
            if (dl::IsDigit(escaped))
            {
                // Takes up to three decimal digits: "\65" gives "A", and "\0651" gives "A"
                // followed by "1".
                c = 0;
                for (int n = 0; n < 3 && dl::IsDigit(m_cLook); ++n, m_cLook = Read())
                    c = c * 10 + static_cast<char32_t>(m_cLook - U'0');
            }
            else if (escaped == U'x' || escaped == U'X')
            {
                c = 0;
                m_cLook = Read();
                // Takes at most two hex digits, so "\x414" gives "A" followed by "4"; with no
                // digit at all c stays 0.
                for (int n = 0; n < 2 && dl::DigitValue(m_cLook) >= 0; ++n, m_cLook = Read())
                    c = c * 16 + static_cast<char32_t>(dl::DigitValue(m_cLook));
            }
            else
            {
                switch (escaped)
                {
                case U'b': c = 8; break;
                case U'n': c = 10; break;
                case U'r': c = 13; break;
                case U't': c = 9; break;
                case U'v': c = 11; break;
                default: c = escaped; break;
                }
                m_cLook = Read();
            }
        }
        if (m_strWord.size() >= static_cast<size_t>(kMaxString))
            Fail("String constant exceeds maximum length");
        m_strWord.push_back(c);
    }
    // The first zero character ends the text, so "a\0b" keeps only "a". Without one, find gives
    // npos and the whole word is kept.
    const size_t end = m_strWord.find(char32_t{0});
    m_Scanned.kind = eeDas_String;
    m_Scanned.text = dl::ToUtf8(std::u32string_view(m_strWord).substr(0, end));
}

// Takes the longest operator by adding one character at a time while the result is still in the
// table: "===" gives "==" and then "=". This needs every beginning of a longer operator to be an
// entry too, as "&" is for "&&".
void CxDAS_Lexer::ScanOperator()
{
    m_strWord.assign(1, m_cLook);
    int32_t code = LookupSymbol(das_lexer_detail::ToUtf8(m_strWord));
    if (code < 0)
        Fail("Unknown operator", true);
    m_cLook = Read();
    while (m_cLook != CxDAS_BufferedInput::kEnd)
    {
        std::u32string longer = m_strWord + m_cLook;
        const int32_t longerCode = LookupSymbol(das_lexer_detail::ToUtf8(longer));
        if (longerCode < 0)
            break;
        m_strWord = std::move(longer);
        code = longerCode;
        m_cLook = Read();
    }
    m_Scanned.kind = code;
}
