// CMarkupWriter: builds a small XML document element by element and writes it in one fixed
// layout that devices compare byte for byte:
//
//     <NAME A="1" B="2">text</NAME>CR LF          an element with text
//     <NAME A="1"/>CR LF                          an element without text or children
//     <NAME A="1">text CR LF children </NAME>CR LF an element with children
//
// Attributes stand in the order set; there is no indentation, no declaration and no trailing
// zero. Texts and values are escaped (& < > " '); control characters, which XML cannot carry,
// become blanks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CMarkupWriter
{
public:
    CMarkupWriter();
    ~CMarkupWriter();
    CMarkupWriter(const CMarkupWriter&) = delete;
    CMarkupWriter& operator=(const CMarkupWriter&) = delete;

    /// A new element after the last one of the current level; it becomes the current element.
    void AddElem(std::string_view name, std::string_view text = {});
    /// Sets an attribute of the current element (appended; an attribute set again keeps its
    /// place and takes the new value). Nothing without a current element.
    void SetAttrib(std::string_view name, std::string_view value);
    /// The current element becomes the parent of the elements added next. False without one.
    bool IntoElem();
    /// Back to the parent's level; its element is current again. False at the top.
    bool OutOfElem();
    /// The whole document in the layout above.
    std::string GetDoc() const;

    /// `text` with & < > " ' as entities and control characters as blanks.
    static std::string Escape(std::string_view text);

private:
    struct SElement;
    void Write(const SElement& element, std::string& out) const;

    std::unique_ptr<SElement> m_Root;
    std::vector<SElement*> m_Parents;
    SElement* m_Current = nullptr;
};
