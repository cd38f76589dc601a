// The trace of a panel script run: every symbol in the colour of executed ("~CC") or skipped
// ("~CO") code, values ("~CF", skipped "~CO"), error marks ("~CA"), collected in one buffer and
// written to the diagnostic trace in one piece at the end of the run. Lines break between pieces
// after column 130; a piece that starts a line without its own line break is marked " -- ".

#include <string>

#include "core/matrix_component.h"
#include "panels/script/das_interpreter.h"

namespace das_trace_detail {

// The last column in which a piece may still start; one that would start in column 131 goes to a
// new line.
constexpr int32_t kLastColumn = 130;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// In UTF-8 the bytes after a character's first have the top bits 10, for example 0xA9 & 0xC0 ==
// 0x80.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace das_trace_detail

// Switching on twice writes one heading, because the second call returns at once.
void CxDAS_Interpreter::StartTrace()
{
    if (m_bTraceOn)
        return;
    m_bTraceOn = true;
    // TraceAppend drops a line break at column 0, so a start at column 1 lets the heading's
    // leading break through.
    m_nColumn = 1;
    TraceAppend("\v~CGDAS Trace " + CMatrix_Component::Describe(m_pOwner) + " ");
}

// A symbol gets the executed colour only when the caller says so and the condition level is active
// as well.
void CxDAS_Interpreter::TraceSymbol(bool executed)
{
    if (!m_bTraceOn)
        return;
    std::string text = m_pLexer->GetSymbolText();
    if (m_pLexer->GetKind() == eeDas_String)
        text = "\"" + text + "\"";
    TraceAppend(std::string(executed && IsActive() ? "~CC" : "~CO") + text + " ");
}

void CxDAS_Interpreter::TraceCode(int32_t code, bool executed)
{
    if (m_bTraceOn)
        TraceAppend(std::string(executed && IsActive() ? "~CC" : "~CO") + CxDAS_Lexer::GetSymbolName(code) + " ");
}

void CxDAS_Interpreter::TraceValue(const SxDAS_Value& value)
{
    if (!m_bTraceOn || value.IsAssociated())
        return;
    std::string text;
    // The two truth kinds are tested before IsNull because they hold no component and would
    // otherwise show as {null}.
    if (value.m_eKind == eeDasTrue)
        text = "{true}";
    else if (value.m_eKind == eeDasFalse)
        text = "{false}";
    else if (value.IsNull())
        text = "{null}";
    else
        text = value.AsComponent()->GetDisplayName();
    TraceAppend(std::string(IsActive() ? "~CF" : "~CO") + text + " ");
}

void CxDAS_Interpreter::TraceError()
{
    TraceAppend("~CA<-- Error ");
}

void CxDAS_Interpreter::TraceErrorText(std::string_view text)
{
    if (m_bTraceOn)
        TraceAppend("~CA<-- Error: " + std::string(text) + " ");
}

// Walks the piece byte by byte, keeping the visible column and the current colour across calls.
// Colour codes and continuation bytes take no column.
void CxDAS_Interpreter::TraceAppend(std::string_view text)
{
    namespace dt = das_trace_detail;
    if (!m_bTraceOn)
        return;
    const bool ownLineBreak = !text.empty() && text.front() == '\v';
    bool firstVisible = true;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '\v')
        {
            // A break on a line that is still empty is dropped, so consecutive breaks make one.
            if (m_nColumn > 0)
                m_strTrace += '\v';
            m_nColumn = 0;
            continue;
        }
        if (c == '~' && i + 1 < text.size())
        {
            const char code = text[i + 1];
            if (code == 'C' && i + 2 < text.size())
            {
                const char colour = text[i + 2];
                // A colour is written only when it changes; the code's three characters are
                // skipped either way.
                if (colour != m_cColour)
                {
                    m_strTrace += "~C";
                    m_strTrace += colour;
                }
                m_cColour = colour;
                i += 2;
                continue;
            }
            // Another letter code is copied whole and counts as one column, without the line
            // checks below.
            if (code != 'C' && dt::IsAsciiLetter(code))
            {
                m_strTrace.append(text.substr(i, 2));
                ++m_nColumn;
                ++i;
                continue;
            }
        }
        if (dt::IsContinuationByte(c))
        {
            m_strTrace += c;  // the rest of a character already counted
            continue;
        }
        const int32_t before = m_nColumn++;
        // Column 0 means this character opens a line. The " -- " mark is shown in colour C, then
        // the piece's own colour returns; the mark itself is not counted.
        if (before == 0 && !ownLineBreak)
        {
            if (m_cColour == 'C' || m_cColour == 0)
                m_strTrace += " -- ";
            else
            {
                m_strTrace += "~CC -- ~C";
                m_strTrace += m_cColour;
            }
        }
        // Only the first visible character of a piece may cause a break, so a piece is never
        // split, even if it runs past column 130.
        if (firstVisible && m_nColumn > dt::kLastColumn)
        {
            m_strTrace += "~CA\\\v~CC  - ";
            if (m_cColour != 'C')
            {
                m_strTrace += "~C";
                m_strTrace += m_cColour;
            }
            // The character about to be written is column 1 of the new line; the "  - " before it
            // is not counted.
            m_nColumn = 1;
        }
        firstVisible = false;
        m_strTrace += c;
    }
}
