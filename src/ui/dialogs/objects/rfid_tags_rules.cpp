/*
 * Holds the tag manager's logic apart from its widgets: texts for tags and panels, sorted or
 * filtered lists from the configuration, and a small state machine for the tag being read. The
 * learner keeps a pending identifier and a countdown, and reports only changes, so its caller can
 * leave the controls alone on other ticks.
 */
#include "ui/dialogs/objects/rfid_tags_rules.h"

#include <algorithm>
#include <cstdio>

#include "core/utility.h"
#include "model/matrix.h"
#include "model/security_tag.h"
#include "panels/model/panel.h"

std::string RfidTagName(uint64_t tagId)
{
    char text[24];
    // The shift binds tighter than the mask, so each term picks one byte. Bits 40 and up are
    // dropped: 0x060504030201 gives "01-02-03-04-05".
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x", static_cast<unsigned>(tagId & 0xFF),
                  static_cast<unsigned>(tagId >> 8 & 0xFF), static_cast<unsigned>(tagId >> 16 & 0xFF),
                  static_cast<unsigned>(tagId >> 24 & 0xFF), static_cast<unsigned>(tagId >> 32 & 0xFF));
    return text;
}

std::string AccessPanelText(const CPanel* panel)
{
    if (!panel)
        return {};
    char number[16];
    // Panel 7 named "Desk" gives "0007 - Desk".
    std::snprintf(number, sizeof number, "%04d - ", static_cast<int>(panel->GetPanelNumber()));
    return number + panel->GetName();
}

std::vector<CPanel*> AccessPanelChoices(CMatrix& root)
{
    std::vector<CPanel*> panels = GetPanels(root);
    // Panels whose names compare equal keep the order GetPanels gave them.
    std::stable_sort(panels.begin(), panels.end(), [](const CPanel* a, const CPanel* b) {
        return CompareNatural(a->GetName(), b->GetName(), true) < 0;
    });
    return panels;
}

std::vector<CSecurityTag*> SecurityTags(CMatrix& root)
{
    std::vector<CSecurityTag*> tags;
    for (CMatrix_Component* component : root.GetSecurityTags())
        if (auto* tag = DynamicDowncast<CSecurityTag>(component))
            tags.push_back(tag);
    return tags;
}

CRfidTagLearner::STick CRfidTagLearner::Tick(uint64_t readId, const Lookup& find, int elapsedMs)
{
    STick tick;
    // The read's own tick is charged as well: 10000 is set, then 100 comes off, leaving 9900.
    if (readId != 0)
        m_RemainingMs = kRfidPendingMs;
    if (m_RemainingMs > 0)
    {
        m_RemainingMs = std::max(0, m_RemainingMs - elapsedMs);
        if (m_RemainingMs == 0)
        {
            m_Pending = 0;
            tick.acceptChanged = true;
            tick.acceptEnabled = false;
        }
    }
    // A tag held to the reader is reported once. Repeated reads just restart the time, so they
    // don't keep pulling the selection back to a known tag.
    if (readId == 0 || readId == m_Pending)
        return tick;
    m_Pending = readId;
    tick.known = find ? find(readId) : nullptr;
    tick.acceptChanged = true;
    tick.acceptEnabled = tick.known == nullptr;
    return tick;
}

uint64_t CRfidTagLearner::TakePending()
{
    const uint64_t pending = m_Pending;
    m_Pending = 0;
    return pending;
}
