// CSerial_XSwitch_Pesa_Perc2Physical: the audio matrix of a PESA router driven directly over
// PERC2, protocol key "X-Switch-Pesa-Perc2-Physical". The crosspoints are those of the direct
// video control (pesa_perc2_video.h) with the audio notification mask (0x04004400), the plain
// Connect unless "Use Sync Command", and 4800 targets for "Target Count" codes past 2. Besides
// routing it publishes the router's audio boards in the object tree ("Reflect Identifier",
// "PERC2 <name>") through a board controller ("Device Type" 1: Enterprise DRS, else DRS;
// pesa_perc2_boards.h) that reads the board data on every connection and turns parameter
// changes of gadget clients into board-parameter writes.
//
// Threads: messages (I/O thread) and the deferred requests of the published tree (the item's
// I/O thread) reach the controller under m_ControllerLock; LoadSettings replaces it there.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "drivers/routers/pesa_perc2_video.h"
#include "gadgets/reflect_hub.h"

class CSerial_XSwitch_Pesa_Perc2Physical : public CSerial_XSwitch_Pesa_Perc2PhysicalVideo, public CReflectTarget
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Pesa_Perc2Physical)

public:
    class CGadgetController;
    class CDRSGadgetController;
    class CEDRSGadgetController;

    CSerial_XSwitch_Pesa_Perc2Physical();
    ~CSerial_XSwitch_Pesa_Perc2Physical() override;

    /// The direct control's settings, then "Device Type", "DisplayPendingValues" and "Reflect
    /// Identifier".
    void LoadSettings() override;
    /// The direct control's registration and read, then all board data.
    void OnConnected() override;
    /// Deferred to the item's I/O thread, then answered by the board controller.
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    /// For the board controller.
    void SendBoardMessage(uint32_t command, std::span<const uint8_t> payload, const char* what);

    // ---- for tests -----------------------------------------------------------------------------
    /// The controller's kind (0 DRS, 1 Enterprise DRS), -1 without one.
    int GetControllerKind();
    std::string GetReflectIdentifier();

protected:
    void OnPerc2Message(uint32_t command, std::span<const uint8_t> payload) override;

private:
    std::mutex m_ControllerLock;
    std::unique_ptr<CGadgetController> m_pController;  // m_ControllerLock
    std::mutex m_ReflectLock;
    std::string m_ReflectIdentifier;  // m_ReflectLock
};
