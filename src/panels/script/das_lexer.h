// The lexer of the panel keys' dynamic attachment scripts ("DAS"): turns a script text into a
// list of symbols once ("compile"), then hands the symbols out one by one to the interpreter as
// often as the script runs. The list stays with the key until its text or its change stamp moves.
//
//   text --CxDAS_BufferedInput--> code points --Compile--> [SxDAS_SymbolToken ...]
//        --Rewind/NextSymbol/PeekSymbol--> the interpreter
//
// Symbols: the 131 operators and keywords of the table (codes 0..130, matched without regard to
// case), identifiers (132), integer constants (133, or 136 when the value needs more than 32 bits),
// reals (134), string constants (135), the line break (-3) and the end (-2).
//
// Character classes are fixed, never the locale: white space is blank, tab, carriage return,
// vertical tab and form feed; letters are ASCII letters and every code point from U+00C0 on;
// identifiers start with a letter, "_", "$", "#" or "§"; punctuation is ASCII punctuation.
// Limits: identifiers 126 characters, numbers 127, string constants 125; texts over 64 KiB are
// refused. A "//" comment runs up to its line feed, which stays a line break.
//
// Nesting: the interpreter evaluates a statement by recursion, one level for each open "(" and
// one for each operator that evaluates the expression to its right (the infix operators, ">>",
// "Contains", "Follow"), until the ")" of their level or the line's end. Compile counts those
// levels per line and refuses a line that opens more than kMaxNesting, so that no script can
// run the interpreter's thread out of stack.
//
// Threads: a lexer belongs to one key and is used only inside runs of that key's context.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// Symbol codes. 0..130 are the table entries (their texts in CxDAS_Lexer::GetSymbolName).
enum EDAS_Symbol : int32_t
{
    eeDas_None = -1,
    eeDas_End = -2,
    eeDas_LineBreak = -3,

    eeDas_Assign = 0,
    eeDas_Equal = 1,
    eeDas_Less = 2,
    eeDas_LessEqual = 3,
    eeDas_Greater = 4,
    eeDas_GreaterEqual = 5,
    eeDas_NotEqual = 6,
    eeDas_Slash = 10,
    eeDas_AndAnd = 16,
    eeDas_OrOr = 17,
    eeDas_OpenParen = 30,
    eeDas_CloseParen = 31,
    eeDas_ShiftRight = 35,
    eeDas_Dot = 36,
    eeDas_Colon = 37,
    eeDas_Null = 38,
    eeDas_True = 39,
    eeDas_False = 40,
    eeDas_If = 60,
    eeDas_ElseIf = 61,
    eeDas_Else = 62,
    eeDas_EndIf = 63,
    eeDas_XConnect = 74,
    eeDas_ConnectedSource = 75,
    eeDas_SelectedSource = 76,
    eeDas_SelectedTarget = 77,
    eeDas_SelectedTargets = 78,
    eeDas_SelectedComponent = 79,
    eeDas_SelectedGadget = 80,
    eeDas_SelectedNode = 81,
    eeDas_Current = 82,
    eeDas_Attached = 83,
    eeDas_Collection = 84,
    eeDas_Not = 85,
    eeDas_XTarget = 86,
    eeDas_XSwap = 87,
    eeDas_Source = 88,
    eeDas_Target = 89,
    eeDas_FSource = 90,
    eeDas_FarSource = 91,
    eeDas_PSource = 92,
    eeDas_PhysicalSource = 93,
    eeDas_CardinalSource = 94,
    eeDas_Meta = 95,
    eeDas_Gadget = 96,
    eeDas_Follow = 97,
    eeDas_Connected = 98,
    eeDas_Bound = 99,
    eeDas_Contains = 101,
    eeDas_Trace = 102,
    eeDas_Activate = 103,
    eeDas_Visibility = 105,
    eeDas_Enable = 106,
    eeDas_Or = 107,
    eeDas_And = 108,
    eeDas_Pool = 112,
    eeDas_EffectiveSource = 114,
    eeDas_RawSource = 115,
    eeDas_Is = 116,
    eeDas_Used = 117,
    eeDas_Has = 119,
    eeDas_Inserts = 120,
    eeDas_Inserted = 121,
    eeDas_Parked = 122,
    eeDas_LinkedTarget = 123,
    eeDas_Blind = 124,
    eeDas_Locked = 125,
    eeDas_Trigger = 126,
    eeDas_Active = 127,
    eeDas_To = 128,
    eeDas_Queue = 129,
    eeDas_Next = 130,

    eeDas_TableSize = 131,
    eeDas_Identifier = 132,
    eeDas_Integer = 133,
    eeDas_Real = 134,
    eeDas_String = 135,
    eeDas_LongInteger = 136,
};

/// One scanned symbol.
struct SxDAS_SymbolToken
{
    int32_t kind = eeDas_None;
    /// The input's line count when the symbol was complete (after its look-ahead).
    int32_t line = 0;
    /// The name of the input it came from (owned by the lexer).
    std::string_view source;
    /// An identifier as written, or a string constant's contents; empty otherwise.
    std::string text;
    /// Integer constants (133, 136).
    int64_t integer = 0;
    /// Real constants (134).
    double real = 0.0;
};

/// A scanning error; the message is formatted ("Error(name, Line: n): ...") and at most 255
/// characters long.
class CxDAS_Exception : public std::runtime_error
{
public:
    explicit CxDAS_Exception(const std::string& message);
};

/// One text to scan, as code points, with its name and line counter.
class CxDAS_BufferedInput
{
public:
    /// Returned by GetChar at the end of the data (never a code point of the text).
    static constexpr char32_t kEnd = 0xFFFFFFFFu;

    CxDAS_BufferedInput(std::string_view text, std::string name, int32_t firstLine);

    /// The next character, advancing; kEnd at the end. Counts a line for each line feed.
    char32_t GetChar();
    /// Steps back one character unless at the start (false then); the line count stays.
    bool UngetChar();
    const std::string& GetName() const { return m_Name; }
    int32_t GetLine() const { return m_nLine; }
    /// Size of the data in UTF-16 units' bytes, as the text's stored form counts it.
    size_t GetSize() const { return m_nSize; }

private:
    std::u32string m_Data;
    size_t m_nPosition = 0;
    size_t m_nSize = 0;
    std::string m_Name;
    int32_t m_nLine = 1;
};

class CxDAS_Lexer
{
public:
    static constexpr uint32_t kInitialStamp = 0x12345678;
    static constexpr int kMaxIdentifier = 126;
    static constexpr int kMaxNumber = 127;
    static constexpr int kMaxString = 125;
    /// Script texts longer than this (in bytes) are refused.
    static constexpr size_t kMaxScriptBytes = 64 * 1024;
    /// Evaluation levels one line may open (see the file comment).
    static constexpr int kMaxNesting = 256;

    CxDAS_Lexer();

    /// Scans the whole input into the symbol list, then rewinds. Throws CxDAS_Exception on a
    /// scanning error; the symbols before it stay in the list and nothing is rewound.
    void Compile(CxDAS_BufferedInput input);
    /// The read position to the first symbol; the current kind becomes -1.
    void Rewind();
    /// The next symbol becomes the current one; -2 at the end of the list. Its kind.
    int32_t NextSymbol();
    /// The kind of the symbol after the current one, without moving; -2 at the end.
    int32_t PeekSymbol() const;
    const SxDAS_SymbolToken& GetCurrent() const { return *m_pCurrent; }
    int32_t GetKind() const { return m_pCurrent->kind; }
    /// The current symbol's text: the table text, the identifier or string, the integer as
    /// "%d", the real as "%Lf"; empty otherwise.
    std::string GetSymbolText() const;
    /// The table text of a code 0..130, the display names of 132..136; empty otherwise.
    static std::string GetSymbolName(int32_t code);
    /// The first table code whose text equals `text` without regard to case; -1 when none does.
    static int32_t LookupSymbol(std::string_view text);
    /// The infix operators: == < <= > >= != && || Or And (each binds right).
    static bool IsInfix(int32_t kind);
    /// Stores the stamp; true when it differed.
    bool SetCompileStamp(uint32_t stamp);
    uint32_t GetCompileStamp() const { return m_nCompileStamp; }
    const std::vector<SxDAS_SymbolToken>& GetSymbols() const { return m_arrSymbols; }

    /// The script failed to compile: its runs execute nothing until the text or stamp moves.
    void SetFailed(bool failed) { m_bFailed = failed; }
    bool HasFailed() const { return m_bFailed; }

private:
    void ScanSymbol();
    void ScanIdentifier();
    void ScanNumber();
    void ScanString();
    void ScanOperator();
    void Store();
    /// Counts the evaluation levels the symbol opens or closes; fails beyond kMaxNesting.
    void CountNesting(int32_t kind);
    char32_t Read();
    [[noreturn]] void Fail(const char* message, bool withWord = false) const;

    std::vector<CxDAS_BufferedInput> m_arrInputs;
    std::deque<std::string> m_arrInputNames;  // stable: the symbols refer to them
    std::vector<SxDAS_SymbolToken> m_arrSymbols;
    size_t m_nReadPosition = 0;
    SxDAS_SymbolToken m_Scanned;
    const SxDAS_SymbolToken* m_pCurrent = nullptr;
    SxDAS_SymbolToken m_NoSymbol;
    SxDAS_SymbolToken m_EndSymbol;
    /// The look-ahead character and the word being scanned.
    char32_t m_cLook = CxDAS_BufferedInput::kEnd;
    std::u32string m_strWord;
    /// Per open "(" of the current line, the levels its operators opened so far; the first
    /// entry is the line's own.
    std::vector<int32_t> m_arrNesting;
    int32_t m_nNesting = 0;
    uint32_t m_nCompileStamp = kInitialStamp;
    bool m_bFailed = false;
};
