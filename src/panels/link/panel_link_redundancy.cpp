// Around the bound context: the bus link turning standby or active (the panel is shown anew,
// an active link primes a fresh notification queue), the two parameters the link publishes in
// the own object tree ("Panel #", writable, and "IP"), and the panel swap a "Panel #" write
// asks for, carried out on the tick once no key is held.
//
// The object tree's requests arrive on its own thread: they read only atomics and the bus name
// (fixed at construction) and store the requested number; the swap itself runs on the tick.

#include "comm/s101/s101_bus_master.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "ember/ember_container.h"
#include "ember/ember_tag.h"
#include "panels/link/panel_link.h"
#include "panels/model/panel.h"
#include "panels/runtime/panel_context.h"

void CSerial_S101_Slave_tqzPanel::SetRedundancyState(uint8_t standby)
{
    if ((standby != 0) == (GetRedundancyState() != 0))
        return;
    SetRedundancyStateTraced(standby);
    ResetPictureSlots();
    ResetAllKeyStates();
    m_nRenderedChangeCount = 0;
    CDocRef document;
    RenderPanel();
    FlushPictureUploads();
    if (!standby)
        DropNotificationQueue();  // the next render pass makes and primes a new one
}

void CSerial_S101_Slave_tqzPanel::HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer)
{
    CSerial_S101_Slave::HandleReflectRequest(request, answer);
    for (const auto& child : request.GetChildList())
    {
        if (child->GetTagClass() == kEmberClassApplication && child->GetTagNumber() == eeEmberField_GetDirectory)
        {
            auto* number = new CGlow_Parameter(kPanelNumberParameter, "Panel #");
            number->AddWritable(true);
            number->AddIntegerValue(m_nShownPanelNumber.load());
            answer.AddChild(number);
            auto* address = new CGlow_Parameter(kAddressParameter, "IP");
            address->AddStringValue(GetBusName());
            answer.AddChild(address);
            continue;
        }
        if (!child->IsContainer() || child->GetTagClass() != kEmberClassPrivate ||
            child->GetTagNumber() != kPanelNumberParameter)
            continue;
        int32_t value = 0;
        if (!CEmber_Container::GetChildInteger(static_cast<const CEmber_Container*>(child.get()), eeEmberField_Value,
                                               kEmberClassApplication, value))
            continue;
        m_nRequestedPanel.store(value);
        TracePlain("%s --- PanelSwap: %d\v", GetBusName().c_str(), value);
    }
}

bool CSerial_S101_Slave_tqzPanel::PerformPanelSwap()
{
    if (m_nRequestedPanel.load() == 0)
        return false;
    CPanel_Context* context = UpdateContext();
    if (context && context->IsKeyHeld())
        return false;
    const int32_t number = m_nRequestedPanel.exchange(0);
    if (number == 0)
        return false;
    for (CPanel* panel : ConfiguredPanels())
        if (panel->GetPanelNumber() == number)
        {
            SetContext(panel->GetContext());
            return true;
        }
    return false;
}
