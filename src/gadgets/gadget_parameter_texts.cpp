// The texts by which panels, views, logs and tooltips show a gadget parameter.

#include "core/html_escape.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"

namespace gadget_text_detail {

/// The path separator "•".
constexpr std::string_view kBullet = "\xE2\x80\xA2";

// Without a line feed, find returns npos and substr yields the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace gadget_text_detail

std::string CGadget_Parameter::GetDisplayName() const
{
    std::string text;
    {
        // The inner block ends the read lock once the text is copied, so the replacements below
        // work on a private string.
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
        text = m_Description.empty() ? m_Name : m_Description;
    }
    // The search resumes behind the two inserted characters: in "Input Gain\nGain" the line feed
    // at 10 becomes ", " and the search goes on at 12.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, ", ");
    return text;
}

// Uses the display name and the gadget's alias, or its identifier if the alias is empty.
// m_ShortName plays no part here; it feeds GetLabel.
std::string CGadget_Parameter::GetShortName() const
{
    const CGadget* gadget = GetGadget();
    if (!gadget)
        return GetDisplayName();
    const std::string alias = gadget->GetAlias();
    return GetDisplayName() + " @ " + (alias.empty() ? gadget->GetIdentifier() : alias);
}

std::string CGadget_Parameter::GetLabel() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    if (!m_ShortName.empty())
        return m_ShortName;
    // A description that is empty or begins with a line feed gives an empty first line, and the
    // name is used instead.
    const std::string first = gadget_text_detail::FirstLine(m_Description);
    return first.empty() ? m_Name : first;
}

// Sorting goes by the formatted value with its unit, not by the name.
std::string CGadget_Parameter::GetSortName() const { return FormatValue(true, false); }

std::string CGadget_Parameter::GetPath() const
{
    using gadget_text_detail::kBullet;
    std::string path;
    for (const CGadget* gadget = GetGadget(); gadget; gadget = gadget->GetParent())
    {
        const std::string identifier = HtmlEscape(gadget->GetIdentifier());
        // A gadget without identifier ends the walk, so its ancestors are left out as well.
        if (identifier.empty())
            break;
        if (gadget->GetParent())  // the top-level gadget is not part of the path
            path = std::string(kBullet) + identifier + path;
    }
    return path + std::string(kBullet) + GetDisplayName();
}

bool CGadget_Parameter::GetToolTip(std::string& title, std::string& body) const
{
    title = "Gadget Parameter";
    const std::string bullet = "<t><t>" + std::string(gadget_text_detail::kBullet) + " ";
    std::string lines;
    for (const CGadget* gadget = GetGadget(); gadget; gadget = gadget->GetParent())
    {
        const std::string identifier = HtmlEscape(gadget->GetIdentifier());
        if (identifier.empty())
            break;
        const std::string label = HtmlEscape(gadget->GetLabel());
        // The walk runs from the nearest gadget upwards, so each line is put in front of those
        // collected before, leaving the top gadget first.
        lines = (label.empty() || label == identifier ? bullet + identifier + "<br>"
                                                      : bullet + "<b>" + label + " </b>(" + identifier + ")<br>") +
                lines;
    }
    const std::string name = HtmlEscape(GetDisplayName());
    lines += bullet + "<b>" + name + "</b>";
    const std::string status = IsOffline() ? "<br>Status:<t><b>Offline</b><br>" : "";
    body = "Name:<t><b>" + name + "</b><br><br>Path:" + lines + "<br>" + status;
    return true;
}

bool CGadget_Parameter::GetValueStrings(std::vector<SValueString>& values) const
{
    // The entry is appended; whatever the caller's list already holds stays.
    values.push_back({1, "Value"});
    return true;
}
