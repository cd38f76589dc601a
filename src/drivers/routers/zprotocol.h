// CSerial_XSwitch_ZProtocol: the Jupiter ASCII "Z" router protocol. Protocol key
// "X-Switch-Z-Protocol". Lines begin with "Z" and a command letter, numbers are fixed-width
// decimal, a line ends with CR; levels are one digit, driver layer + 1; destinations and
// sources are three digits, position + 1 (001..998; 999 means "all" in requests):
//
//     ZA                  keep-alive (controller -> router)
//     ZS ddd sss l        switch on level l;  Zs: on levels l..5 (read by the router role)
//     ZR ddd sss l        status of one destination on one level
//     ZW ddd l            status request (999 all destinations, 9 all levels)
//     ZTS l / ZTD l       label requests, answered "ZTS l nnn label" / "ZTD l nnn label"
//     ZCC / ZCI           configuration / inventory requests
//     ZZ / ZX             identify request / answer;  ZY acknowledge;  ZN refused
//
// The role follows the Local flag of driver layer 0, taken at each attachment: controller
// ("ZA" every 10 s, "ZZ" on attachment, "ZW9999" on "ZX", "ZR" reported when changed), or the
// router towards an outside controller (every understood command answered "ZY", status, labels
// and configuration from the bound layers, switches reported, "ZR" sent when a target changes).
// The router role obeys whoever is connected, as the router does. 11 s without a line report
// the link lost.
//
// Threads: ReceiveByte and OnTick run under the item lock; SetCrosspoint ("Requests") and
// OnTargetChanged ("Timer" work queue) come without it: the known-source table is under
// m_StateLock (private, innermost); writes go to the transport at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "comm/line_assembler.h"
#include "drivers/routers/router_helpers.h"
#include "drivers/routers/xswitch.h"

class CmLayer;

class CSerial_XSwitch_ZProtocol : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_ZProtocol)

public:
    static constexpr int kLayerCount = 5;
    static constexpr int kKnownLevels = 9;
    static constexpr int kKnownDestinations = 1000;
    /// Highest wire number of a destination or source; 999 stands for all.
    static constexpr int kMaxWireNumber = 998;
    static constexpr int kAllDestinations = 999;
    static constexpr int kAllLevels = 9;
    static constexpr std::size_t kMaxLine = 4091;
    static constexpr std::size_t kShortLabel = 8;
    static constexpr uint32_t kCommTimeoutMs = 11000;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollIntervalMs = 10000;

    CSerial_XSwitch_ZProtocol();
    ~CSerial_XSwitch_ZProtocol() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    /// "Z" starts a line, CR ends it; bytes outside 32..127 are ignored.
    void ReceiveByte(uint8_t byte) override;
    /// Controller: "ZA" polls; both roles: the link supervision.
    void OnTick(uint32_t elapsedMs) override;
    /// Sends "ZS" (false for a position of 999 or more or a Local layer).
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Reloads the bindings and settings, takes the role, identifies ("ZX" or "ZZ").
    void OnDocumentAttached() override;
    /// Controller with a document: "ZZ" (a configuration loaded before the link opened sent
    /// its request into a closed port).
    void OnConnected() override;
    /// Router role: "ZR" for the target on every bound Local level where it has a source.
    void OnTargetChanged(CmSignal* signal) override;

    // ---- for tests -----------------------------------------------------------------------------
    /// Handles one line (from "Z", without the CR).
    void HandleLine(std::string_view line);
    bool IsRouterRole() const { return m_bRouterRole.load(); }
    int32_t GetLabelIndex() const { return m_LabelIndex.load(); }
    bool AllowsLongLabels() const { return m_bAllowLongLabels.load(); }
    uint32_t GetPollCountdown() const { return m_PollCountdown; }
    uint32_t GetCommCountdown() const { return m_CommCountdown; }
    /// The label text sent for a signal: trimmed, and unless long labels are allowed padded
    /// with blanks and cut to 8 characters.
    std::string LabelText(const CmSignal* signal) const;

private:
    void SendLine(const std::string& line);
    /// Reads "%3d%3d%1d" after the two letters; false when it does not parse or is out of range.
    static bool ReadSwitch(std::string_view line, int& destination, int& source, int& level);
    /// Reports the crosspoint (1-based wire numbers) when the known source changes.
    void ReportWire(int destination, int source, int level);
    void HandleControllerLine(std::string_view line);
    void HandleRouterLine(std::string_view line);
    void AnswerLabels(std::string_view line);
    void AnswerStatus(std::string_view line);
    void AnswerConfiguration(char kind);
    void AnswerDestinationList();
    /// The bound layer of wire level 1..5, or null.
    CmLayer* WireLayer(int level);

    std::mutex m_StateLock;  // the known sources
    router_helpers::KnownSourceTable m_Known{kKnownLevels, kKnownDestinations};
    std::atomic<int32_t> m_LabelIndex{1};
    std::atomic<bool> m_bRouterRole{false};
    std::atomic<bool> m_bAllowLongLabels{false};

    // Tick and parser (item lock).
    uint32_t m_CommCountdown = kCommTimeoutMs;
    uint32_t m_PollCountdown = kFirstPollMs;
    line_frame::LineAssembler m_Assembler{{'Z', '\r', kMaxLine, true, true}};
};
