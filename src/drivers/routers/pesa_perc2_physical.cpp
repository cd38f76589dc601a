/*
 * Adds board control to the direct crosspoint driver. The base class decodes messages and handles
 * crosspoints first, then passes the command and payload to OnPerc2Message, which gives them to
 * the board controller; requests from the published tree reach the same controller through
 * HandleRequest. The controller sends through SendBoardMessage, which takes no lock here and so
 * can be called while m_ControllerLock is held. The reflect identifier has a lock of its own, so
 * reading it does not wait for a controller at work.
 */
#include "drivers/routers/pesa_perc2_physical.h"

#include <algorithm>
#include <cctype>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/nvision_wire.h"
#include "drivers/routers/pesa_perc2_boards.h"
#include "ember/ember_container.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Pesa_Perc2Physical, CSerial_XSwitch_Pesa_Perc2PhysicalVideo)
MV_REGISTER_DRIVER(CSerial_XSwitch_Pesa_Perc2Physical)

namespace {

// Differs from kVideo in more than the mask: no sources are requested after a take, so a routed
// crosspoint is reported when the router notifies it.
constexpr CSerial_XSwitch_Pesa_Perc2PhysicalVideo::SVariant kAudio = {"Audio", {0x04, 0x00, 0x44, 0x00}, false, 4800, false};

}  // namespace

CSerial_XSwitch_Pesa_Perc2Physical::CSerial_XSwitch_Pesa_Perc2Physical() : CSerial_XSwitch_Pesa_Perc2PhysicalVideo(kAudio)
{
    // A controller exists from construction on and LoadSettings only swaps it for another, which
    // is why the message and request paths use it without a null check.
    m_pController = std::make_unique<CDRSGadgetController>(*this);
}

CSerial_XSwitch_Pesa_Perc2Physical::~CSerial_XSwitch_Pesa_Perc2Physical()
{
    // Done in this body, while the controller and its lock still exist; the base destructor runs
    // after they are gone.
    CReflectHub::UnregisterTarget(this);
    CSerial_Admin::UnregisterInterfaces(this);
}

void CSerial_XSwitch_Pesa_Perc2Physical::LoadSettings()
{
    CSerial_XSwitch_Pesa_Perc2PhysicalVideo::LoadSettings();
    int32_t deviceType = 0;
    GetSettingInt("Device Type", deviceType);
    std::string pending = "1";
    if (!GetSettingText("DisplayPendingValues", pending))
        SetSettingText("DisplayPendingValues", pending);
    std::string lower = pending;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool display = lower == "true" || lower == "1";
    {
        std::lock_guard hold(m_ControllerLock);
        const int kind = deviceType == 1 ? CGadgetController::eEnterpriseDRS : CGadgetController::eDRS;
        // Rebuilt only when the kind changes. The base also calls LoadSettings when the item
        // starts running, and a new controller would lose the boards already read.
        if (!m_pController || m_pController->GetKind() != kind)
        {
            if (kind == CGadgetController::eEnterpriseDRS)
                m_pController = std::make_unique<CEDRSGadgetController>(*this);
            else
                m_pController = std::make_unique<CDRSGadgetController>(*this);
        }
        m_pController->SetDisplayPendingValues(display);
    }
    nvision_wire::LoadReflectIdentifier(*this, *this, m_ReflectLock, m_ReflectIdentifier, "PERC2 ");
    if (IsTraceOn())
        TracePlain("\v%s > PERC2: Active Reflect Identifier: \"%s\"\v", GetDisplayName().c_str(),
                   GetReflectIdentifier().c_str());
}

std::string CSerial_XSwitch_Pesa_Perc2Physical::GetReflectIdentifier()
{
    std::lock_guard hold(m_ReflectLock);
    return m_ReflectIdentifier;
}

int CSerial_XSwitch_Pesa_Perc2Physical::GetControllerKind()
{
    std::lock_guard hold(m_ControllerLock);
    return m_pController ? m_pController->GetKind() : -1;
}

void CSerial_XSwitch_Pesa_Perc2Physical::OnConnected()
{
    CSerial_XSwitch_Pesa_Perc2PhysicalVideo::OnConnected();
    std::lock_guard hold(m_ControllerLock);
    m_pController->RequestBoardData();
}

void CSerial_XSwitch_Pesa_Perc2Physical::SendBoardMessage(uint32_t command, std::span<const uint8_t> payload, const char* what)
{
    SendPerc2Message(command, payload, what);
}

void CSerial_XSwitch_Pesa_Perc2Physical::OnPerc2Message(uint32_t command, std::span<const uint8_t> payload)
{
    std::lock_guard hold(m_ControllerLock);
    m_pController->OnMessage(command, payload);
}

bool CSerial_XSwitch_Pesa_Perc2Physical::HandleRequest(CReflectHub* holder, const CEmber_Node& element,
                                                       CEmber_Container& response)
{
    // False means that no response was filled in yet. Without a holder, or if the request is not
    // deferred, it is answered here on the calling thread.
    if (holder && DeferRequest(*this, holder, element))
        return false;
    std::lock_guard hold(m_ControllerLock);
    m_pController->OnReflectRequest(element, response);
    return true;
}
