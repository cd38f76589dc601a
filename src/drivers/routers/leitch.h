// CSerial_XSwitch_Leitch: the Leitch terminal protocol, in both roles. Protocol key
// "X-Switch-Leitch". Levels are the hexadecimal digits 0..F (driver layer n = level n); targets
// and sources are hexadecimal layer positions; lines end with CR.
//
//     "@ X:" levels "/" target "," source CR     take now (one bound level)
//     "@ P:" levels "/" target "," source CR     preset (several bound levels), "@ B:E" executes
//     "@ S?" level CR                            status of a level
//     "S:" level target "," source CR            status (source "X": disconnected)
//     ">"                                        the router's prompt: ready for the next line
//
// Controller ("Local" off): answers the router's "login: " and "password: " prompts from
// "User" and "Password" (the password is never traced), sends one queued line per prompt, asks
// "@ ?" when a line has been silent for 2 s (reporting the loss when not even a prompt came),
// and on coming online or a new configuration sends "@ B:C", "@ B:R" and "@ S?" per bound level.
//
// Router emulation ("Local" on): answers status requests from the bound layers, reports the
// controller's takes, sends "S:" when a target changes, and prompts ">" after every line. It
// never answers login prompts. It obeys whoever is connected, as a Leitch router does.
//
// Threads: ReceiveByte and OnTick run under the item lock. SetCrosspoint and ExecuteSalvo come
// from the "Requests" thread, OnTargetChanged from the "Timer" thread's work queue, both
// without it: the line-free flag, the writes and the source cache are under m_StateLock, the
// salvo list under m_SalvoLock (both private, taken innermost).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "comm/line_assembler.h"
#include "core/read_write_lock.h"
#include "drivers/routers/router_helpers.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Leitch : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Leitch)

public:
    static constexpr int kLayerCount = 16;
    static constexpr int32_t kTargetLimit = 65521;
    /// The status reports' "no source".
    static constexpr int32_t kNoSource = 0xFFFF;
    static constexpr int32_t kDefaultDisconnectSource = 4096;
    static constexpr std::size_t kMaxLine = 4091;
    static constexpr char kPrompt = '>';
    static constexpr char kLineEnd = '\r';

    static constexpr uint32_t kFirstSupervisionMs = 1000;
    static constexpr uint32_t kSupervisionMs = 2000;
    static constexpr uint32_t kAfterLoginMs = 6000;
    static constexpr uint32_t kAfterPasswordMs = 100;

    /// One crosspoint collected for ExecuteSalvo.
    struct Salvo
    {
        int32_t target = 0;
        int32_t source = 0;
        uint16_t levels = 0;  // bit n = level n

        bool operator==(const Salvo&) const = default;
    };

    /// The value of a hexadecimal digit, -1 for any other character.
    static int HexDigitValue(char c);

    CSerial_XSwitch_Leitch();
    ~CSerial_XSwitch_Leitch() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    /// Prompts, line ends and login prompts; other printable bytes collect the line.
    void ReceiveByte(uint8_t byte) override;
    /// Controller only: supervision, coming online, new configurations, the queue.
    void OnTick(uint32_t elapsedMs) override;
    /// Reads "User", "Password", "Local" and "Disconnect Source" (4096 stored when missing).
    void OnConnected() override;
    /// Reloads the bindings, then "Layer-00/Local".
    void OnDocumentAttached() override;
    /// Emulation: a status line for each bound level where the target has a source.
    void OnTargetChanged(CmSignal* signal) override;
    /// Collects the crosspoint (online or Local only).
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Sends the collected crosspoints ("@ P:" and "@ B:E" with several bound levels, else "@ X:").
    void ExecuteSalvo() override;

    // ---- for tests -----------------------------------------------------------------------------
    /// Handles one received line (without the CR).
    void ProcessLine(std::string_view line);
    bool IsLocal() const { return m_bLocal.load(); }
    bool IsOnline() const { return m_bOnline.load(); }
    bool IsLineFree();
    bool IsMultiLevel() const { return m_bMultiLevel.load(); }
    int32_t GetDisconnectSource() const { return m_DisconnectSource.load(); }
    uint32_t GetSupervisionTimer() const { return m_SupervisionTimer; }
    std::vector<Salvo> GetSalvoList();

private:
    void HandleClientCommand(std::string_view line);
    void HandleClientTake(std::string_view line);
    void HandleClientLevelStatus(int level);
    void HandleStatusReport(std::string_view line);
    void HandleCrosspointReport(std::string_view line);
    void SendStatus(int level, int target, int source);
    /// At once when the line is free (or in the emulation), else queued behind the prompt.
    void SendText(const std::string& text);
    /// Sends the status requests of a start (the first at once, the rest queued).
    void SendStartRequests();
    /// Writes the next queued line; false when there was none.
    bool WriteNextQueued();
    void WriteTextLocked(std::string_view text);
    void AnswerPrompt(std::string_view answer, bool secret, uint32_t supervisionMs);
    void TraceTake(int target, int source, int level);

    std::atomic<bool> m_bMultiLevel{true};
    std::string m_User;       // item lock
    std::string m_Password;   // item lock; never traced
    std::atomic<bool> m_bLocal{false};
    std::atomic<int32_t> m_DisconnectSource{kDefaultDisconnectSource};

    CxReadWriteLockObject m_SalvoLock;
    std::vector<Salvo> m_Salvo;  // m_SalvoLock

    std::mutex m_StateLock;  // the line-free flag, the writes, the source cache
    bool m_bLineFree = false;
    router_helpers::KnownSourceTable m_Sources{kLayerCount, kTargetLimit};

    // Tick and parser (item lock).
    uint32_t m_SupervisionTimer = kFirstSupervisionMs;
    std::atomic<bool> m_bOnline{false};
    line_frame::LineAssembler m_Assembler{{'\0', kLineEnd, kMaxLine, true}};
};
