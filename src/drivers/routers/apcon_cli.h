// CSerial_XSwitch_MultiDyne_CLI: an Apcon switch through its command line (CLI3 v2.50) over a
// telnet-like TCP connection or a serial line, protocol key "X-Switch-Apcon". One layer.
//
//     connected         IAC DONT ECHO; the settings "User" and "Password" are read
//     "login: "         the user name, CR LF
//     "password: "      the password, CR LF (traced masked)
//     prompt ("> ")     the next queued command goes out: one command per prompt
//     first idle tick   "show version", "show connections raw"
//     every 1000 ms     "show connections raw"; its lines "Xnn:Ynn" (target:source) are
//                       reported when they change
//     salvo             100 ms later "connect simplex " + entries "<source><target>" + CR, at
//                       most 31 entries a command, the rest with the next
//
// Ports: a letter A..Z and 01..16. Target t is port t (from 0: A01 = 0, B01 = 16, up to Z16 =
// 415); source s is port s (from 1: A01 = 1), source 0 is A00 (no source).
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint and ExecuteSalvo come from the "Requests" thread without it. The known
// sources, the salvo list, the logged-in flag and the salvo countdown are guarded by
// m_StateLock, taken innermost.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/routers/xswitch.h"

/// The receive side: telnet negotiation (answered), then lines ending with CR without control
/// characters or bytes with bit 7 set; the prompt is a space after ">".
class ApconCliReader
{
public:
    enum class EEvent
    {
        None,
        TelnetAnswer,  // TelnetAnswer() holds the reply to a WILL, WONT, DO or DONT
        Prompt,        // the line so far (ending with ">") is dropped
        EndOfLine,     // CR: Line() holds the line
        Login,         // the line became "login: " (any case)
        Password,      // the line became "password: " (any case)
    };

    EEvent Push(uint8_t byte);
    const std::array<uint8_t, 3>& TelnetAnswer() const { return m_Answer; }
    const std::string& Line() const { return m_Completed; }

private:
    std::string m_Line;
    std::string m_Completed;
    bool m_bIac = false;
    uint8_t m_Negotiation = 0;
    std::array<uint8_t, 3> m_Answer{};
};

class CSerial_XSwitch_MultiDyne_CLI : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_MultiDyne_CLI)

public:
    enum class ETelnet : uint8_t
    {
        SE = 0xF0,    // end of a sub-negotiation
        SB = 0xFA,    // start of a sub-negotiation
        WILL = 0xFB,
        WONT = 0xFC,
        DO = 0xFD,
        DONT = 0xFE,
        IAC = 0xFF,   // starts a command
        Echo = 0x01,  // the option "echo"
    };
    static constexpr int32_t kTargetCount = 416;  // A01 .. Z16
    static constexpr int32_t kSourceLimit = 416;  // 0 (A00) .. 416 (Z16)
    static constexpr int32_t kKnownCount = 4096;
    static constexpr size_t kMaxLine = 4091;
    static constexpr size_t kConnectTextLimit = 201;
    static constexpr uint32_t kResponseMs = 10000;
    static constexpr uint32_t kUserResponseMs = 6000;
    static constexpr uint32_t kPasswordResponseMs = 1000;
    static constexpr uint32_t kPollMs = 1000;
    static constexpr uint32_t kAfterConnectMs = 100;
    static constexpr uint32_t kSalvoDelayMs = 100;
    static constexpr const char* kShowConnections = "show connections raw\r\n";

    struct SMultiDyne_CLI_Salvo
    {
        int32_t target = 0;
        int32_t source = 0;
    };

    CSerial_XSwitch_MultiDyne_CLI();
    ~CSerial_XSwitch_MultiDyne_CLI() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    void OnConnected() override;
    /// Refused before the login and outside the ports (targets 0..415, sources 0..416).
    bool SetCrosspoint(int target, int source, int layer) override;
    void ExecuteSalvo() override;

    bool IsLoggedIn() const;
    bool IsBusy() const { return m_bBusy; }
    /// "A01", "B01"; empty outside the ports.
    static std::string TargetPort(int32_t target);
    static std::string SourcePort(int32_t source);
    /// A connection line "Xnn:Ynn": (target, source); nullopt for any other line.
    static std::optional<std::pair<int32_t, int32_t>> ParseConnectionLine(std::string_view line);

private:
    void HandleLine(const std::string& line);
    void SendCommand(const std::string& text, bool masked = false);
    void WriteCommand(const std::string& text, bool masked);
    void SendConnectCommand();
    /// Writes the oldest queued command (busy); false when none waits.
    bool SendQueued();

    // Receive and tick (item lock).
    std::string m_User;
    std::string m_Password;
    ApconCliReader m_Reader;
    bool m_bBusy = true;
    uint32_t m_ResponseTimer = kResponseMs;
    uint32_t m_PollTimer = 0;

    mutable std::mutex m_StateLock;
    std::array<int32_t, kKnownCount> m_Known{};
    std::deque<SMultiDyne_CLI_Salvo> m_Salvo;
    bool m_bLoggedIn = false;
    uint32_t m_SalvoTimer = 0;
};
