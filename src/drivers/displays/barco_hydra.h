// CSerial_UMD_BarcoHydra ("BarcoHydra"): source names and three tallies for up to 128 sources of a
// Barco HydraWall display processor, sent as XML documents; the processor's module identifier is
// learnt from its replies.
//
//     status request   XML/PACKET/TRANSACTION/COMMAND "getversion", COMMAND "getmodule"
//                      (a second after start, then every 10 s; 10 s without a reply: link lost)
//     source n         .../COMMAND "setsourcename"/MODULE/SOURCE n/NAME text and
//                      .../COMMAND "setsourcetally"/MODULE/SOURCE n/TALLY 0..2/STATE 1 or 0
//     reply            XML/PACKET/TRANSACTIONRESULT/(any)/MODULE ID = the module identifier
//
// Sources go out one per tick, lowest changed first, once a reply has named the module; a new
// module identifier sends every source again. Entry n shows label 1 of its signal's source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/displays/label_entries.h"

class CSerial_UMD_BarcoHydra : public CSerial_UMD_LabelEntries
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_BarcoHydra)

public:
    static constexpr int32_t kEntries = 128;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 10000;
    static constexpr uint32_t kFirstSendMs = 1000;
    /// A reply longer than this is dropped with a trace and the receiver starts again.
    static constexpr size_t kReceiveLimit = 65536;

    CSerial_UMD_BarcoHydra();

    void ReceiveByte(uint8_t byte) override;
    /// Running cleared and the status request sent at once. True.
    bool ReloadSettings() override;
    /// As the base, and no reply seen yet.
    void OnDocumentAttached() override;

    /// The version and module request.
    static std::string BuildStatusRequest();
    /// The name and tally document of source `n` (tally bits 0..2 give TALLY 0..2).
    static std::string BuildSource(const std::string& module, int32_t n, const std::string& text, uint32_t tally);
    /// The module identifier a reply names, empty when it names none.
    static std::string ParseModule(const std::string& document);

    const std::string& GetModule() const { return m_Module; }

protected:
    /// "Slow" is read (it does not change this driver's timing).
    void ReadDriverSettings() override;
    /// The status poll and its supervision.
    void TickTimers(uint32_t elapsedMs) override;
    void UpdateEntries() override;
    void WhileNotRunning() override { MarkPlaceholders(); }
    /// The lowest changed entry, once the first second is over and the module is known.
    void SendNext(uint32_t elapsedMs) override;

private:
    void SendStatusRequest();
    void ParseReply(const std::string& document);
    void WriteTraced(const std::string& document);

    bool m_bSlow = false;
    bool m_bReplySeen = false;
    std::string m_Module;
    uint32_t m_PollCountdown = kFirstPollMs;
    uint32_t m_SendDelay = kFirstSendMs;
    std::string m_Buffer;
};
