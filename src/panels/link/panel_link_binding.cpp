// Which configured panel a panel-link device shows: binding by GUID and score, the bus
// connection's list of allowed panels, panel-change keys and RFID security tags.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "comm/s101/s101_bus_master.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "model/security_tag.h"
#include "model/signal.h"
#include "panels/link/panel_link.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "platform/guid.h"

namespace panel_link_binding_detail {

/// Ranges of "1,3-5" (blanks allowed); entries that are no number or range are skipped.
std::vector<std::pair<int32_t, int32_t>> ParsePanelRanges(const std::string& text, std::string& refused)
{
    // "1,3-5" becomes (1,1) and (3,5); a single number is a range with equal ends.
    std::vector<std::pair<int32_t, int32_t>> ranges;
    size_t at = 0;
    while (at <= text.size())
    {
        // Without a further comma the entry runs to the end of the text, and the next start lies
        // one past the size, which ends the loop. An empty text makes one pass with an empty entry
        // and gives no ranges.
        const size_t comma = std::min(text.find(',', at), text.size());
        std::string entry = text.substr(at, comma - at);
        entry.erase(std::remove(entry.begin(), entry.end(), ' '), entry.end());
        at = comma + 1;
        if (entry.empty())
            continue;
        char* end = nullptr;
        const long first = std::strtol(entry.c_str(), &end, 10);
        long last = first;
        if (*end == '-')
        {
            const char* second = end + 1;
            last = std::strtol(second, &end, 10);
            // For "3-" the second strtol reads nothing; moving the end back onto the dash makes
            // the test for a fully read entry fail.
            if (end == second)
                end = const_cast<char*>(second - 1);  // a dash without a number: refused below
        }
        // Refuses leftover characters, negative starts and reversed ranges: "4x", "-3" and "5-3"
        // all end here. Since first is at most last, limiting last to INT32_MAX keeps both casts
        // below in range.
        if (*end != '\0' || end == entry.c_str() || first < 0 || last < first || last > INT32_MAX)
        {
            refused += refused.empty() ? entry : "," + entry;
            continue;
        }
        ranges.emplace_back(static_cast<int32_t>(first), static_cast<int32_t>(last));
    }
    return ranges;
}

}  // namespace panel_link_binding_detail

bool CSerial_S101_Slave_tqzPanel::HoldsConfiguration() const
{
    // The null test matters: without it, two null pointers would compare equal and a closed
    // configuration would count as held.
    return GetMatrix() && GetMatrixDocument() == GetMatrix();
}

std::vector<CPanel*> CSerial_S101_Slave_tqzPanel::ConfiguredPanels() const
{
    if (!HoldsConfiguration())
        return {};
    return GetPanels(GetMatrix()->GetMatrix());
}

// Compares addresses and does not dereference the panel, so a pointer kept from earlier can be
// checked before it is used.
bool CSerial_S101_Slave_tqzPanel::IsPanelListed(const CPanel* panel) const
{
    const std::vector<CPanel*> panels = ConfiguredPanels();
    return panel && std::find(panels.begin(), panels.end(), panel) != panels.end();
}

// An empty result sends FindPanelContext to its scoring, while any other text makes it look for
// that key alone. A valid hardware address wins over both kinds of key.
std::string CSerial_S101_Slave_tqzPanel::GetGuidText() const
{
    if (HasValidHardwareAddress())
        return {};
    if (!GetOverrideIdentity().empty())
        return GetOverrideIdentity();  // a software panel's key, as the master matched it
    return HasValidGuid() ? platform::ToString(platform::FromBytes(GetGuid()), true) : std::string();
}

void CSerial_S101_Slave_tqzPanel::ReadAllowedPanels()
{
    // The flag is set before the setting is read, so a missing master or setting is not retried on
    // each call; the list then stays empty.
    if (std::exchange(m_bAllowedPanelsRead, true))
        return;
    std::string text;
    CSerial_S101_BusMaster* master = GetMaster();
    if (!master || !master->GetSettingText(kAllowedPanelsSetting, text))
        text.clear();
    std::string refused;
    m_AllowedPanels = panel_link_binding_detail::ParsePanelRanges(text, refused);
    if (!refused.empty())
        TracePlain("\v%s - \"%s\": entries \"%s\" are no panel numbers and are ignored\v", DeviceText().c_str(),
                   kAllowedPanelsSetting, refused.c_str());
    // IsPanelAllowed takes an empty list as no restriction, so a text such as "abc" must leave an
    // entry behind. Parsed ranges start at 0 or above, and this one matches no such number.
    if (m_AllowedPanels.empty() && !text.empty())
    {
        // Only refused entries: nothing may bind rather than everything.
        m_AllowedPanels.emplace_back(-1, -1);
    }
    if (text.empty())
        TracePlain("\v%s - No \"%s\" on the bus connection: every panel may bind\v", DeviceText().c_str(),
                   kAllowedPanelsSetting);
}

// One shared number is enough: a panel covering 5 to 8 is allowed by the range 3-5. A null panel
// passes, which lets SetContext bind a context that has no panel.
bool CSerial_S101_Slave_tqzPanel::IsPanelAllowed(const CPanel* panel)
{
    if (!panel)
        return true;
    ReadAllowedPanels();
    if (m_AllowedPanels.empty())
        return true;
    for (const auto& [first, last] : m_AllowedPanels)
        for (int32_t n = panel->GetPanelNumber(); n <= panel->GetLastPanelNumber(); ++n)
            if (n >= first && n <= last)
                return true;
    return false;
}

// Exchanges the bound context and invalidates what was rendered for the old one. A refused context
// leaves the present binding as it is, so callers that need to know the outcome read GetContext
// afterwards.
void CSerial_S101_Slave_tqzPanel::SetContext(CPanel_Context* context)
{
    CPanel_Context* old = GetContext();
    if (context == old)
        return;
    if (context && !IsPanelAllowed(context->GetPanel()))
    {
        TracePlain("\v%s - Panel %d is not allowed on this bus connection\v", DeviceText().c_str(),
                   context->GetPanel()->GetPanelNumber());
        return;
    }
    // The old context is called only while the configuration is held, because contexts go away
    // together with their configuration.
    if (old && HoldsConfiguration())
        old->RemoveReflectTarget(this);
    m_pContext = context;
    CPanel* panel = context ? context->GetPanel() : nullptr;
    if (context)
    {
        context->AddReflectTarget(this);
        if (panel)
            GrowKeyStates(panel->GetItemCount());
    }
    ResetAllKeyStates();
    // Unsigned wraparound makes this minus two times the old value: 5 becomes -10 modulo the
    // type's range. A nonzero value always changes, while zero stays zero.
    m_nPageItemsCrc = (0u - m_nPageItemsCrc) * 2u;
    m_nPageItemsStampSum = (0u - m_nPageItemsStampSum) * 2u;
    m_nRenderedChangeCount = 0;
    m_nShownPanelNumber.store(panel ? panel->GetPanelNumber() : 0);
    PublishInteger(kPanelNumberParameter, panel ? panel->GetPanelNumber() : 0);
}

// Brings the binding in line with the configuration and returns what is bound afterwards. Until
// the device is initialized it is kept unbound. The result comes from GetContext because
// SetContext may refuse what was found.
CPanel_Context* CSerial_S101_Slave_tqzPanel::UpdateContext()
{
    if (!HoldsConfiguration())
    {
        // The configuration closes: its contexts go with it, so the old one is not told.
        if (GetContext())
        {
            m_pContext = nullptr;
            ResetPictureSlots();  // their pictures went with the configuration
            ResetAllKeyStates();
            m_nRenderedChangeCount = 0;
            PublishInteger(kPanelNumberParameter, 0);
        }
        return nullptr;
    }
    SetContext(m_bInitialized ? FindPanelContext() : nullptr);
    return GetContext();
}

// Keeps a bound panel as long as it is live, so a better match appearing later does not take over.
// Otherwise a device with a key is matched by key alone, and one without a key by the best score.
CPanel_Context* CSerial_S101_Slave_tqzPanel::FindPanelContext()
{
    if (!HoldsConfiguration())
        return nullptr;
    if (CPanel_Context* bound = GetContext())
        if (bound->GetPanel() && bound->GetPanel()->IsLive())
            return bound;
    const std::vector<CPanel*> panels = ConfiguredPanels();
    const std::string guid = GetGuidText();
    if (!guid.empty())
    {
        for (CPanel* panel : panels)
            if (panel && panel->PeekSoftwarePanelKey() == guid)
                return IsPanelAllowed(panel) ? panel->GetContext() : nullptr;
        return nullptr;
    }
    std::string port = GetBusName();
    // Cuts the bus name at the first colon, so "host:4001" becomes "host"; a name without a colon
    // is kept whole.
    port = port.substr(0, port.find(':'));
    const std::string ipText = "IP: " + port;
    const std::string userText = m_strUser.empty() ? std::string() : "User: " + m_strUser;
    const int32_t id = GetDeviceNumber();
    CPanel* best = nullptr;
    int32_t bestScore = 0;
    for (CPanel* panel : panels)
    {
        if (!panel || !panel->IsLive() || !IsPanelAllowed(panel))
            continue;
        const int32_t number = panel->GetPanelNumber();
        const std::string& name = panel->GetName();
        // The highest matching rule counts: 1 for the device number, 2 for "User: *", 3 for port
        // name and number, 4 for the user's name, 5 for user and number. For device 7 and user
        // "Operator", a panel 3 named "User: Operator" scores 4 and beats a panel 7 with an
        // unrelated name.
        int32_t score = 0;
        if (id != 0 && number == id)
            score = 1;
        if (EqualsNoCase(name, "User: *"))
            score = std::max(score, 2);
        if (!userText.empty() && EqualsNoCase(name, userText))
            score = std::max(score, number == id ? 5 : 4);
        if (EqualsNoCase(name, ipText) && number == id)
            score = std::max(score, 3);
        // The strict comparison keeps the earlier panel on a tie, and a score of 0 never binds.
        if (score > bestScore)
        {
            best = panel;
            bestScore = score;
        }
    }
    return best ? best->GetContext() : nullptr;
}

void CSerial_S101_Slave_tqzPanel::ReleasePanelContext(CPanel_Context* context)
{
    if (context && GetContext() == context)
    {
        // Uses the stored number rather than asking the panel, which is being deleted.
        TracePlain("%s - Panel %d is deleted: released\n", DeviceText().c_str(), m_nShownPanelNumber.load());
        SetContext(nullptr);
    }
}

// A null or unlisted panel changes nothing. The list check comes first so that GetContext is
// called only on a panel of the present configuration.
void CSerial_S101_Slave_tqzPanel::BindPanel(CPanel* panel)
{
    if (panel && IsPanelListed(panel))
        SetContext(panel->GetContext());
}

/// A panel-change key: the key's attached panel is bound, and the selection is carried over.
void CSerial_S101_Slave_tqzPanel::ChangePanel(CPanel_Context* oldContext, CPanel_Button* key, int32_t slot)
{
    CPanel* target = oldContext->GetAttachedPanel(key);
    if (!target)
        return;
    CPanel* oldPanel = oldContext->GetPanel();
    // Found before BindPanel, as the slot refers to an item of the old panel.
    CPanel_Scope* oldScope = oldPanel ? oldContext->GetScopeOfItem(oldPanel->PeekItem(slot)) : nullptr;
    BindPanel(target);
    CPanel_Context* context = GetContext();
    // Nothing is carried over when the binding was refused or the key leads to the context already
    // shown.
    if (!context || context == oldContext)
        return;
    const uint64_t parameter = key->GetParameter();
    // Bit 15 (0x8000) resets the new panel's scopes, and bit 14 (0x4000) below takes the old
    // scope's target instead of the key's sync target. A parameter of 0xC000 does both, with the
    // reset before the signal is adopted.
    if (parameter & (1u << 15))
        context->ResetScopes(false);
    CMatrix_Component* carried = key->FindSyncTarget(oldContext, CmSignal::GetThisClass());
    if ((parameter & (1u << 14)) && oldScope)
        carried = oldScope->GetTarget();
    if (auto* signal = dynamic_cast<CmSignal*>(carried))
        context->AdoptPanelTarget(signal);
}

// ---- RFID ------------------------------------------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::OnRfid(uint64_t tag)
{
    if (tag == m_nRfidTag)
        return;
    m_nRfidTag = tag;
    // A lost tag returns to the earlier panel only in mode 0, a new tag in any mode. Returning
    // first keeps the origin: from panel A, one tag shows B; the next rebinds A, remembers A again
    // and then shows C.
    if (m_pRfidReturnPanel.Get() && (m_nRfidMode == 0 || tag != 0))
    {
        BindPanel(m_pRfidReturnPanel.Get());
        m_pRfidReturnPanel = nullptr;
    }
    if (tag == 0)
        TracePlain("%s - RFID: Lost", DeviceText().c_str());
    else
        TracePlain("%s - RFID: %02x-%02x-%02x-%02x-%02x", DeviceText().c_str(), static_cast<unsigned>(tag & 0xFF),
                   static_cast<unsigned>(tag >> 8 & 0xFF), static_cast<unsigned>(tag >> 16 & 0xFF),
                   static_cast<unsigned>(tag >> 24 & 0xFF), static_cast<unsigned>(tag >> 32 & 0xFF));
    CSecurityTag* security = HoldsConfiguration() ? CSecurityTag::FindSecurityTag(tag) : nullptr;
    if (auto* panel = security ? dynamic_cast<CPanel*>(security->GetAccessPanel()) : nullptr)
    {
        CPanel_Context* bound = GetContext();
        // The return panel must be noted before BindPanel replaces the context. A tag with
        // eeSwitchAndStay notes none, so its panel stays.
        if (security->GetMode() != CSecurityTag::eeSwitchAndStay && bound)
        {
            m_pRfidReturnPanel = bound->GetPanel();
            m_nRfidMode = security->GetMode();
        }
        BindPanel(panel);
        if (GetContext())
        {
            // Seconds to milliseconds in 64 bits, held to the counter's range.
            const uint64_t ms = static_cast<uint64_t>(panel->GetIdleAfter()) * 1000u;
            m_nLogoffDelayMs = static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
            m_nLogoffMs = m_nLogoffDelayMs;
        }
    }
    // SetContext clears this only when the context changes, so it is repeated here for tag changes
    // that keep the panel.
    m_nRenderedChangeCount = 0;
    RenderPanel();
    FlushPictureUploads();
    m_nLogoffMs = m_nLogoffDelayMs;
}

// Clears the remembered panel first, so a second call finds nothing and returns false. False also
// means that the panel is no longer in the configuration; the display is then left alone and the
// caller has to act.
bool CSerial_S101_Slave_tqzPanel::ReturnFromRfidPanel()
{
    CPanel* panel = m_pRfidReturnPanel.Get();
    m_pRfidReturnPanel = nullptr;
    if (!panel || !IsPanelListed(panel))
        return false;
    BindPanel(panel);
    m_nRenderedChangeCount = 0;
    RenderPanel();
    FlushPictureUploads();
    return true;
}
