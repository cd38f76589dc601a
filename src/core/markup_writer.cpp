/*
 * Collects elements in a tree and writes it out by recursion. m_Parents is the path from a
 * nameless root to the element that receives new children, and m_Current is the element that takes
 * attributes; the order of the AddElem, IntoElem and OutOfElem calls decides where things land.
 * GetDoc leaves the tree unchanged, so building can go on after it.
 */
#include "core/markup_writer.h"

// Children are held by pointer, so the addresses in m_Parents and m_Current stay valid when a
// vector grows.
struct CMarkupWriter::SElement
{
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<SElement>> children;
};

namespace markup_writer_detail {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace markup_writer_detail

CMarkupWriter::CMarkupWriter() : m_Root(std::make_unique<SElement>()) { m_Parents.push_back(m_Root.get()); }

// Defined here because deleting an SElement needs its complete type.
CMarkupWriter::~CMarkupWriter() = default;

void CMarkupWriter::AddElem(std::string_view name, std::string_view text)
{
    auto element = std::make_unique<SElement>();
    element->name = name;
    element->text = text;
    // Taken before the move below, which leaves `element` empty.
    m_Current = element.get();
    m_Parents.back()->children.push_back(std::move(element));
}

void CMarkupWriter::SetAttrib(std::string_view name, std::string_view value)
{
    if (!m_Current)
        return;
    for (auto& [key, held] : m_Current->attributes)
        if (key == name)
        {
            held = value;
            return;
        }
    m_Current->attributes.emplace_back(std::string(name), std::string(value));
}

bool CMarkupWriter::IntoElem()
{
    if (!m_Current)
        return false;
    m_Parents.push_back(m_Current);
    // The new level has no element yet, so attributes are ignored until AddElem.
    m_Current = nullptr;
    return true;
}

bool CMarkupWriter::OutOfElem()
{
    // The root must stay, as AddElem relies on a last parent.
    if (m_Parents.size() <= 1)
        return false;
    m_Current = m_Parents.back();
    m_Parents.pop_back();
    return true;
}

std::string CMarkupWriter::Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would turn into blanks.
        default: out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c; break;
        }
    }
    return out;
}

void CMarkupWriter::Write(const SElement& element, std::string& out) const
{
    out += '<';
    out += element.name;
    for (const auto& [name, value] : element.attributes)
    {
        out += ' ';
        out += name;
        out += "=\"";
        out += Escape(value);
        out += '"';
    }
    if (element.text.empty() && element.children.empty())
    {
        out += "/>";
        out += markup_writer_detail::kLineEnd;
        return;
    }
    out += '>';
    out += Escape(element.text);
    if (!element.children.empty())
    {
        out += markup_writer_detail::kLineEnd;
        for (const auto& child : element.children)
            Write(*child, out);
    }
    out += "</";
    out += element.name;
    out += '>';
    out += markup_writer_detail::kLineEnd;
}

std::string CMarkupWriter::GetDoc() const
{
    std::string out;
    for (const auto& element : m_Root->children)
        Write(*element, out);
    return out;
}
