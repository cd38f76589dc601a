// CSerial_XSwitch_Pesa_P1N: a PESA router over the P1N text protocol, protocol key
// "X-Switch-Pesa-P1N". Driver layer n is the n-th level position of the router's lists (32).
//
//     message   SOH "P1N,0,C," text "," CK CK EOT
//               CK CK: the 8-bit sum of the bytes from "P" to the comma before it, upper-case hex
//     connected:       "KCI", "URD", "UD1"
//     item running:    "URD"
//     poll:            "UD1" 500 ms after the last command (2000 after start), while at most
//                      2 writes are pending
//     answer "UD1":    groups "(" destination "," x ("," source "," x)* ")", 1-based, 0 = none
//     salvo:           per entry "IS1,(" destination "," level list ")" then "UD1", in one write
//
// Reply supervision of the router base: lost after 11 s without an answer; while lost the
// driver sends nothing by itself until an answer or a new connection.
//
// Threads: ReceiveByte (I/O thread), OnTick ("Timer" thread) and OnConnected under the item
// lock; BeginSalvo, SetCrosspoint and ExecuteSalvo from the "Requests" thread without it. The
// layer tables and the salvo list are guarded by m_StateLock, taken innermost.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/routers/xswitch.h"

namespace p1n {

inline constexpr uint8_t kSOH = 0x01;
inline constexpr uint8_t kEOT = 0x04;
inline constexpr size_t kBufferSize = 8190;

/// The framed message of a command text.
std::string Encode(std::string_view command);
/// The fields of a message text (before the checksum): split at commas, a field opened by
/// "(" running to its matching ")" without the parentheses.
std::vector<std::string> Fields(std::string_view text);

/// The receive side: SOH opens, EOT closes; the text (SOH, checksum and EOT removed) of a
/// message whose checksum holds.
class Reader
{
public:
    std::optional<std::string> Push(uint8_t byte);

private:
    std::string m_Buffer;
    bool m_bOpen = false;
};

}  // namespace p1n

class CSerial_XSwitch_Pesa_P1N : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Pesa_P1N)

public:
    static constexpr int kLayerCount = 32;
    static constexpr int32_t kTableSize = 65536;
    static constexpr uint16_t kUnknown = 0xFFFF;
    static constexpr uint32_t kFirstPollMs = 2000;
    static constexpr uint32_t kPollMs = 500;
    static constexpr size_t kMaxPendingWrites = 2;

    struct SSalvo
    {
        int32_t destination = 0;
        int32_t source = 0;
        uint32_t mask = 0;
    };

    CSerial_XSwitch_Pesa_P1N();
    ~CSerial_XSwitch_Pesa_P1N() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    void OnConnected() override;
    void OnDocumentAttached() override;
    void OnCommunicationRestored(bool wasNotOk) override;
    void OnCommunicationLost() override;
    bool OnRetry(uint32_t attempt) override;
    void BeginSalvo() override;
    /// False for a layer above 31, a Local layer or a negative source.
    bool SetCrosspoint(int target, int source, int layer) override;
    void ExecuteSalvo() override;

    /// "IS1,(6,3,,3)": the take command of a salvo entry.
    static std::string TakeCommand(const SSalvo& entry);

private:
    struct SLayerTable
    {
        std::vector<uint16_t> sources = std::vector<uint16_t>(kTableSize, kUnknown);
        bool bLocal = false;
    };
    struct SReport
    {
        int destination, source, layer;
    };
    void SendCommand(std::string_view text);
    void ProcessMessage(const std::string& text);
    std::vector<SReport> ProcessUpdate(const std::vector<std::string>& fields);
    // With m_StateLock held.
    SLayerTable* TableLocked(int layer);
    void ResetTablesLocked();

    p1n::Reader m_Reader;  // item lock
    bool m_bRunning = false;
    std::mutex m_StateLock;
    uint32_t m_PollTimer = kFirstPollMs;
    std::array<std::unique_ptr<SLayerTable>, kLayerCount> m_Tables;
    std::vector<SSalvo> m_Salvo;
};
