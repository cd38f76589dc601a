#include "panels/script/das_lexer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace das_lexer_test {

/// The scanned symbols as text: codes of the table as numbers, "id:x", "int:n", "long:n",
/// "real:x", "str:x", "LB", "END".
std::string Render(const CxDAS_Lexer& lexer)
{
    std::string out;
    for (const SxDAS_SymbolToken& symbol : lexer.GetSymbols())
    {
        // The blank goes in front of each symbol but the first, so an empty string constant still
        // shows: '' renders as "str: END".
        if (!out.empty())
            out += ' ';
        // Integers of up to 32 bits and longer ones get different prefixes, so a case can tell
        // which side of the limit a value fell on. Reals come out with six decimals, as
        // std::to_string writes them: 1.5E-3 becomes "0.001500".
        switch (symbol.kind)
        {
        case eeDas_Identifier: out += "id:" + symbol.text; break;
        case eeDas_Integer: out += "int:" + std::to_string(symbol.integer); break;
        case eeDas_LongInteger: out += "long:" + std::to_string(symbol.integer); break;
        case eeDas_Real: out += "real:" + std::to_string(symbol.real); break;
        case eeDas_String: out += "str:" + symbol.text; break;
        case eeDas_LineBreak: out += "LB"; break;
        case eeDas_End: out += "END"; break;
        default: out += std::to_string(symbol.kind); break;
        }
    }
    return out;
}

// One row of the scan table. Exactly one of symbols and error is filled: an empty error means that
// the text must scan.
struct SCase
{
    const char* name;
    std::string text;
    std::string symbols;  // when it scans
    std::string error;    // the exception's message when it fails (name "T")
};

// Builds the message form shared by most failures, ending in an exclamation mark and a line feed.
// The unknown operator message also carries the current word, so its case spells the text out in
// full.
std::string Error(const std::string& message, int line = 1) { return "Error(T, Line: " + std::to_string(line) + "): " + message + "!\n"; }

TEST(DasLexer, TheTableOfCasesScansOrFailsWithItsText)
{
    // These three sit exactly on their limits, and the table extends each by one character to get
    // the refusal. The number has 2 + 125 = 127 characters; for the string only the contents
    // count, not the quotes.
    const std::string longName(126, 'a');
    const std::string number127 = "1." + std::string(125, '5');
    const std::string string125(125, 's');
    // The expected texts follow from how far each escape reads. In "\65\0669" the first escape
    // ends at the backslash and gives 65, "A"; the second takes three digits, 066, gives "B" and
    // leaves the 9 as text. Where C++ and the script both use a backslash, it is doubled here, so
    // that the lexer sees the escape and not the compiler.
    const std::vector<SCase> cases = {
        {"keywords without case", "IF If if Source source", "60 60 60 88 88 END", ""},
        {"identifiers keep their case", "Left $panel #x _y \xC2\xA7z \xC3\xA9t\xC3\xA9", "id:Left id:$panel id:#x id:_y id:\xC2\xA7z id:\xC3\xA9t\xC3\xA9 END", ""},
        {"a comment keeps its line break", "a // note\nb", "id:a LB id:b END", ""},
        {"a comment at the end", "a // note", "id:a END", ""},
        {"a single slash is an operator", "a/b", "id:a 10 id:b END", ""},
        {"hexadecimal", "0x1F 0X1f", "int:31 int:31 END", ""},
        {"0x without digits", "0x", "int:0 END", ""},
        {"x only after a leading 0", "1x", "", Error("Invalid number format")},
        {"reals with exponents", "1.5E+3 1.5E-3", "real:1500.000000 real:0.001500 END", ""},
        {"E without a dot", "1E5", "", Error("Invalid number format")},
        {"E without a sign", "1.5E3", "", Error("Invalid number format")},
        {"E with a sign and no digit", "1.5E+", "", Error("Invalid number format")},
        {"a second dot", "1.2.3", "", Error("Invalid number format")},
        {"a dot in a hexadecimal number", "0x1.5", "", Error("Invalid number format")},
        {"lower-case e ends the number", "1.5e3", "real:1.500000 id:e3 END", ""},
        {"a leading dot is an operator", ".5", "36 int:5 END", ""},
        {"32 bits", "4294967295", "int:4294967295 END", ""},
        {"more than 32 bits", "4294967296", "long:4294967296 END", ""},
        {"decimal overflow saturates", "99999999999999999999", "long:9223372036854775807 END", ""},
        {"identifier of 126", longName, "id:" + longName + " END", ""},
        {"identifier of 127", longName + "b", "", Error("String constant exceeds maximum length")},
        {"number of 127", number127, "real:1.555556 END", ""},
        {"number of 128", number127 + "5", "", Error("String constant exceeds maximum length")},
        {"string of 125", "'" + string125 + "'", "str:" + string125 + " END", ""},
        {"string of 126", "'" + string125 + "s'", "", Error("String constant exceeds maximum length")},
        {"escaped apostrophe", "'a\\'b'", "str:a'b END", ""},
        {"hexadecimal escape", "'\\x41\\x4'", "str:A\x04 END", ""},
        {"decimal escape", "\"\\65\\0669\"", "str:AB9 END", ""},
        {"escaped line feed", "'a\\\nb'", "str:a\nb END", ""},
        {"named escapes", "'\\b\\n\\r\\t\\v\\q'", "str:\b\n\r\t\vq END", ""},
        {"an escape yielding 0 ends the text", "'ab\\0cd' x", "str:ab id:x END", ""},
        {"the other quote inside", "\"it's\" 'say \"hi\"'", "str:it's str:say \"hi\" END", ""},
        {"empty string", "''", "str: END", ""},
        {"line feed in a string", "'a\nb'", "", Error("Line break in string constant", 2)},
        {"unclosed string", "'abc", "", Error("Unexpected end of file: Unclosed string constant")},
        {"unclosed after a backslash", "'abc\\", "", Error("Unexpected end of file: Unclosed string constant")},
        {"longest match", "a<=b<<c>>d==e!=f&&g||h<i", "id:a 3 id:b 34 id:c 35 id:d 1 id:e 6 id:f 16 id:g 17 id:h 2 id:i END", ""},
        {"the grave accent", "a `b", "", "Error(T, Line: 1): Unknown operator! CurrentWord: [`]\n"},
        {"a control character", "a \x01", "", Error("Unknown character in stream!")},
        {"a symbol below U+00C0", "\xC2\xB1", "", Error("Unknown character in stream!")},
        {"empty input", "", "END", ""},
        {"final line feed", "a\n", "id:a LB END", ""},
        {"blank kinds", " \t\r\v\fa", "id:a END", ""},
        {"error lines count", "a\nb\n'x", "", Error("Unexpected end of file: Unclosed string constant", 3)},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CxDAS_Lexer lexer;
        try
        {
            lexer.Compile(CxDAS_BufferedInput(c.text, "T", 1));
            // Reached only when nothing was thrown. If the case expected an error, this check
            // fails and prints the symbols that were scanned instead.
            EXPECT_EQ(c.error, "") << "scanned: " << Render(lexer);
            EXPECT_EQ(Render(lexer), c.symbols);
        }
        catch (const CxDAS_Exception& error)
        {
            // One side is a std::string, so this compares the characters and not the pointers. A
            // case that should have scanned has an empty error and fails here with the message it
            // got.
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

TEST(DasLexer, AFailedScanKeepsTheSymbolsBeforeTheError)
{
    CxDAS_Lexer lexer;
    EXPECT_THROW(lexer.Compile(CxDAS_BufferedInput("a = b\n`", "T", 1)), CxDAS_Exception);
    // The line break before the bad character is already in the list, but END is missing, since
    // the scan never reached the end of the text.
    EXPECT_EQ(Render(lexer), "id:a 0 id:b LB");
}

TEST(DasLexer, TextsOver64KiBAreRefused)
{
    CxDAS_Lexer lexer;
    // Blanks yield no symbols and break no other rule, so the length alone can cause the refusal.
    const std::string text(CxDAS_Lexer::kMaxScriptBytes + 1, ' ');
    try
    {
        lexer.Compile(CxDAS_BufferedInput(text, "T", 1));
        ADD_FAILURE() << "a 64 KiB + 1 text compiled";
    }
    catch (const CxDAS_Exception& error)
    {
        EXPECT_EQ(std::string(error.what()), Error("Script text exceeds maximum length"));
    }
    // Exactly 65,536 blanks are accepted. The same lexer is used again, which also shows that a
    // refused text does not block the next Compile.
    EXPECT_NO_THROW(lexer.Compile(CxDAS_BufferedInput(std::string(CxDAS_Lexer::kMaxScriptBytes, ' '), "T", 1)));
}

// Joins count copies of piece without a separator, so pieces that need one bring their own blank;
// a count of 0 gives an empty text.
std::string Repeat(const std::string& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

TEST(DasLexer, ALineNestedBeyondTheLimitIsRefused)
{
    constexpr int kMax = CxDAS_Lexer::kMaxNesting;
    const std::string tooDeep = Error("Expression nested too deeply");
    // With a limit of 256, the mixed operators add up to 85 + 85 + 87 = 257 levels, one too many.
    // In the row of 253 groups, the last group starts with 252 "and" levels open and adds at most
    // 3, peaking at 255. The ten stray ")" stand before 257 "(", so a count that dropped below
    // zero would let that line pass.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Repeat("(", kMax) + "a" + Repeat(")", kMax), ""},
        {Repeat("(", kMax + 1), tooDeep},
        {Repeat("(", 30'000), tooDeep},
        {Repeat("a and ", kMax) + "a", ""},
        {Repeat("a or ", kMax + 1) + "a", tooDeep},
        {Repeat("a == ", kMax / 2) + Repeat("(", kMax / 2) + "a", ""},
        {Repeat("a == ", kMax / 2) + Repeat("(", kMax / 2 + 1) + "a", tooDeep},
        // ">>", "Contains" and "Follow" evaluate what follows them too.
        {Repeat("a >> ", kMax / 3) + Repeat("b Contains ", kMax / 3) + Repeat("c.Follow ", kMax / 3 + 2), tooDeep},
        // A ")" closes its level with the operators inside it; a closed group costs nothing.
        {Repeat("((a and b) or c) and ", kMax - 3) + "d", ""},
        {Repeat("(a and b and c) ", 1000), ""},
        // A ")" without its "(" closes nothing.
        {Repeat(")", 10) + Repeat("(", kMax + 1), tooDeep},
        // Each line counts on its own.
        {Repeat(Repeat("(", kMax) + "\n", 100), ""},
        {"a\n" + Repeat("(", kMax) + "\n" + Repeat("(", kMax + 1), Error("Expression nested too deeply", 3)},
    };
    for (const auto& [text, error] : cases)
    {
        // The texts run to thousands of characters, so the trace shows only the first 60.
        SCOPED_TRACE(text.substr(0, 60));
        CxDAS_Lexer lexer;
        try
        {
            lexer.Compile(CxDAS_BufferedInput(text, "T", 1));
            EXPECT_EQ(error, "");
        }
        catch (const CxDAS_Exception& failure)
        {
            EXPECT_EQ(failure.what(), error);
        }
    }
}

TEST(DasLexer, SymbolsAreHandedOutWithTextsLinesAndLookAhead)
{
    CxDAS_Lexer lexer;
    lexer.Compile(CxDAS_BufferedInput("x = 'q'\n  7 1.5 0x100000000\n", "{PanelButton: K}", 1));
    // Compile ends with a rewind, which leaves the position before the first symbol; NextSymbol
    // must be called once before there is a current one.
    EXPECT_EQ(lexer.GetKind(), eeDas_None);
    // The value 0x100000000 is 2^32, the first that needs more than 32 bits, so it arrives as a
    // long integer, for which GetSymbolText gives an empty text. END is listed twice because
    // calling NextSymbol at the end must keep returning it.
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {eeDas_Identifier, "x"}, {eeDas_Assign, "="}, {eeDas_String, "q"}, {eeDas_LineBreak, ""},
        {eeDas_Integer, "7"}, {eeDas_Real, "1.500000"}, {eeDas_LongInteger, ""}, {eeDas_LineBreak, ""},
        {eeDas_End, ""}, {eeDas_End, ""},
    };
    // Peeking must not move the position: the loop below still receives "x" first.
    EXPECT_EQ(lexer.PeekSymbol(), eeDas_Identifier);
    for (const auto& [kind, text] : expected)
    {
        EXPECT_EQ(lexer.NextSymbol(), kind);
        EXPECT_EQ(lexer.GetSymbolText(), text);
    }
    // Lines are counted after the look-ahead: the first line's break already reads line 2.
    EXPECT_EQ(lexer.GetSymbols()[0].line, 1);
    EXPECT_EQ(lexer.GetSymbols()[3].line, 2);
    EXPECT_EQ(lexer.GetSymbols()[0].source, "{PanelButton: K}");
    // The list survives being read to its end, so a script can run again without another Compile.
    lexer.Rewind();
    EXPECT_EQ(lexer.NextSymbol(), eeDas_Identifier);
}

TEST(DasLexer, NamesStampsAndLookups)
{
    EXPECT_EQ(CxDAS_Lexer::GetSymbolName(22), "\"");
    EXPECT_EQ(CxDAS_Lexer::GetSymbolName(130), "Next");
    // 131 is the size of the table and not a symbol, so it has no name; 137 lies just past the
    // last code.
    EXPECT_EQ(CxDAS_Lexer::GetSymbolName(131), "");
    EXPECT_EQ(CxDAS_Lexer::GetSymbolName(134), "Floating point constant");
    EXPECT_EQ(CxDAS_Lexer::GetSymbolName(136), "Character constant");
    EXPECT_EQ(CxDAS_Lexer::GetSymbolName(137), "");
    EXPECT_EQ(CxDAS_Lexer::LookupSymbol("SELECTEDtargets"), eeDas_SelectedTargets);
    EXPECT_EQ(CxDAS_Lexer::LookupSymbol("nothing"), -1);

    CxDAS_Lexer lexer;
    EXPECT_EQ(lexer.GetCompileStamp(), 0x12345678u);
    // The result reports a change, not success: storing the stamp already held gives false, and 7
    // gives true only the first time.
    EXPECT_FALSE(lexer.SetCompileStamp(0x12345678u));
    EXPECT_TRUE(lexer.SetCompileStamp(7));
    EXPECT_FALSE(lexer.SetCompileStamp(7));

    CxDAS_BufferedInput input("a\n", "T", 5);
    EXPECT_FALSE(CxDAS_BufferedInput("", "T", 1).UngetChar());
    EXPECT_EQ(input.GetChar(), U'a');
    EXPECT_EQ(input.GetChar(), U'\n');
    EXPECT_EQ(input.GetLine(), 6);
    EXPECT_EQ(input.GetChar(), CxDAS_BufferedInput::kEnd);
    EXPECT_TRUE(input.UngetChar());
    // Stepping back does not lower the count, so a line feed that is read a second time would be
    // counted twice.
    EXPECT_EQ(input.GetLine(), 6);
}

TEST(DasLexer, RandomTextsScanOrFailCleanly)
{
    // Symbol soups and random bytes: every text either scans to a list ending in END or throws
    // the lexer's own exception (the sanitizers watch the rest).
    const std::vector<std::string> pieces = {"if", "(", ")", "'", "\"", "\\", "0x", "1.", "E+", "//", "\n", "$panel",
                                             ".", ":", ">>", "<", "=", "Not", "&&", "x", "\xC3", "\xA9", " ", "`", "5"};
    // The fixed seed makes every run produce the same 3000 texts, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round)
    {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        // Odd rounds join pieces of script, which reach deeper into the scanner; even rounds use
        // raw bytes, including 0. The two halves of a UTF-8 "é" are separate pieces, so both whole
        // and broken sequences occur.
        for (int i = 0; i < length; ++i)
            text += round % 2 ? pieces[random() % pieces.size()] : std::string(1, static_cast<char>(random() % 256));
        CxDAS_Lexer lexer;
        try
        {
            lexer.Compile(CxDAS_BufferedInput(text, "T", 1));
            // ASSERT leaves the test here, because calling back() on an empty list would be
            // undefined.
            ASSERT_FALSE(lexer.GetSymbols().empty());
            EXPECT_EQ(lexer.GetSymbols().back().kind, eeDas_End);
        }
        catch (const CxDAS_Exception& error)
        {
            // rfind with position 0 can match only at the start, so this checks the prefix. An
            // exception of another type is not caught here and fails the test.
            EXPECT_EQ(std::string(error.what()).rfind("Error(T, Line: ", 0), 0u) << error.what();
        }
    }
}

}  // namespace das_lexer_test
