// The attachment script text that keys and page items carry, with its compiled form.
#pragma once

#include <memory>
#include <string>

class CxDAS_Lexer;

/// The script text of a key or page item and its compiled form (compiled by the script
/// language on the first run).
class IDynamicAttachmentScript
{
public:
    const std::string& GetScriptText() const { return m_strScript; }
    /// Sets the text; when it changed the compiled form is dropped. True when changed.
    bool SetScriptText(std::string text);
    const std::shared_ptr<CxDAS_Lexer>& GetCompiledScript() const { return m_pLexer; }
    void SetCompiledScript(std::shared_ptr<CxDAS_Lexer> lexer) { m_pLexer = std::move(lexer); }

protected:
    IDynamicAttachmentScript() = default;
    ~IDynamicAttachmentScript() = default;

private:
    std::string m_strScript;
    std::shared_ptr<CxDAS_Lexer> m_pLexer;
};
