/*
 * Decides which components a drop field takes and words its tip. Two class lists drive the
 * decision, and the accept and reject calls keep a class in at most one of them. The accepted list
 * also supplies the kinds named in the tip, in the order they were added. The GPI and GPO flags
 * affect only that wording, not the decision.
 */
#include "ui/controls/component_drop_rules.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/matrix_component.h"

namespace component_drop_rules {

void Remove(std::vector<const CRuntimeClass*>& list, const CRuntimeClass* cls)
{
    list.erase(std::remove(list.begin(), list.end(), cls), list.end());
}

bool IsOfAny(const CMatrix_Component& component, const std::vector<const CRuntimeClass*>& list)
{
    return std::any_of(list.begin(), list.end(), [&component](const CRuntimeClass* cls) {
        return component.IsKindOf(cls);
    });
}

/// "a <b>%s</b>", "an <b>%s</b>" before a vowel.
std::string Phrase(const std::string& name)
{
    const char first = name.empty() ? 'x' : static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    const bool vowel = std::strchr("aeiou", first) != nullptr;
    return std::string(vowel ? "an" : "a") + " <b>" + HtmlEscape(name) + "</b>";
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, since it would match at
    // every step and the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace component_drop_rules

void CComponentDropRules::AcceptClass(const CRuntimeClass* cls)
{
    if (!cls)
        return;
    // Removing before adding prevents duplicates; a class accepted again moves to the end, and so
    // does its name in the tip.
    component_drop_rules::Remove(m_Accepted, cls);
    m_Accepted.push_back(cls);
    component_drop_rules::Remove(m_Rejected, cls);
}

void CComponentDropRules::RejectClass(const CRuntimeClass* cls)
{
    if (!cls)
        return;
    component_drop_rules::Remove(m_Rejected, cls);
    m_Rejected.push_back(cls);
    component_drop_rules::Remove(m_Accepted, cls);
}

void CComponentDropRules::AcceptClassWithMode(const CRuntimeClass* cls, int mode)
{
    // The flags belong to the whole rule set, so the last call with mode 1 or 2 wins. Other modes
    // leave them alone, and at least one flag is always set.
    if (mode == 1)
        m_Gpi = true, m_Gpo = false;
    else if (mode == 2)
        m_Gpi = false, m_Gpo = true;
    AcceptClass(cls);
}

void CComponentDropRules::RemoveAllClasses()
{
    m_Accepted.clear();
    m_Rejected.clear();
}

bool CComponentDropRules::IsAcceptable(const CMatrix_Component* component) const
{
    if (!component)
        return false;
    // Rejections are tested first so that they beat an accepted base class: with CMatrix_Component
    // accepted and CmSignal rejected, a signal is refused and a layer passes.
    if (component_drop_rules::IsOfAny(*component, m_Rejected))
        return false;
    return m_Accepted.empty() || component_drop_rules::IsOfAny(*component, m_Accepted);
}

ColorValue DropHatchColour(ColorValue window, EDropTint tint)
{
    switch (tint)
    {
    case EDropTint::Accept: return ScaleColorRGB(window, 50, 120, 50);
    case EDropTint::Reject: return ScaleColorRGB(window, 120, 50, 50);
    case EDropTint::None: break;
    }
    // At rest a grey of 200 per channel becomes 180; the accept tint would make it (100, 240,
    // 100).
    return ScaleColor(window, 90);
}

EDropTint CComponentDropRules::TintFor(const CMatrix_Component* dragged) const
{
    // A null component gives Reject here, whereas DragTint gives None for it.
    return dragged && IsAcceptable(dragged) ? EDropTint::Accept : EDropTint::Reject;
}

std::string CComponentDropRules::KindList() const
{
    std::vector<std::string> names;
    for (const CRuntimeClass* cls : m_Accepted)
    {
        const std::string name = cls->m_lpszClassName;
        // This one class can yield two names, GPI and GPO, so the separators below are chosen by
        // the number of names rather than of classes.
        if (name == "CGpi")
        {
            if (m_Gpi)
                names.push_back("GPI");
            if (m_Gpo)
                names.push_back("GPO");
            continue;
        }
        static const std::pair<const char*, const char*> kNames[] = {
            {"CmSignal", "Signal"},
            {"CmNode", "Crosspoint"},
            {"CPanel", "Panel"},
            {"CMatrix_ViewInformation", "View"},
            {"CMatrix_Storage", "Storage Folder"},
            {"CMatrix_StorageBin", "Storage Disk"},
            {"CGadget_Parameter", "Gadget Parameter"},
        };
        // A class without an entry in the table appears under its own class name.
        std::string kind = name;
        for (const auto& [className, shown] : kNames)
            if (name == className)
                kind = shown;
        names.push_back(kind);
    }
    if (names.empty())
        return "&nbsp;<b>anything</b>";
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
    {
        // The first name gets only a space, even when it is also the last. Three names are joined
        // as " a, b or c".
        list += i == 0 ? " " : i + 1 == names.size() ? " or " : ", ";
        list += component_drop_rules::Phrase(names[i]);
    }
    return list;
}

std::string CComponentDropRules::ToolTip(const CMatrix_Component* shown, bool enabled) const
{
    std::string text;
    if (!shown)
    {
        // The sentence stops without a trailing space because KindList begins with its own space
        // or &nbsp;.
        text = "This DropZone is <b>empty</b>.<br><hr color=#000080><br>";
        text += enabled ? "You may drag and drop" : "When enabled, you may drag and drop";
    }
    else
    {
        std::string title, body;
        shown->GetToolTip(title, body);
        // The title is escaped here, while the body below is already HTML and would show its tags
        // if it were escaped.
        text = "This DropZone contains a <b>" + HtmlEscape(title) + "</b>.<br><hr color=#000080><br>";
        text += body + "<hr color=#000080><br>You may drag and drop";  // the body is the component's HTML
    }
    text += KindList() + " into this field.<br>";
    // Moves the space after a bold word inside the tag, so "<b>Signal</b> into" becomes "<b>Signal
    // </b>into". It works on the finished text, the component's body included.
    component_drop_rules::ReplaceAll(text, "</b> ", " </b>");
    return text;
}
