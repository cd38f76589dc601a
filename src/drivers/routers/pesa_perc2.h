// CSerial_XSwitch_Pesa_Perc2: a PESA router over PERC2 (comm/perc2_message.h), protocol key
// "X-Switch-Pesa-Perc2". Driver layers 0..16 are the router's levels; targets and sources are
// 1-based on the wire, 0 meaning none.
//
//     connected:         Register for notifications (140), Request all crosspoints (236)
//     item running:      Register for notifications
//     document attach:   Request all crosspoints
//     205, event 0x4000: Request sources of target (228) for the target in word 1
//     229 / 237:         the sources of one / many targets, reported when they change
//     take:              Connect (124) for the one level
//
// No reply supervision: every message counts as valid communication; the item's reconnect
// supervision reopens a lost link. A length field the buffer cannot hold closes the connection,
// so that the new one starts in step.
//
// Threads: ReceiveByte (I/O thread), OnTick ("Timer" thread), OnConnected and the attach run
// under the item lock and own the reader and the level tables; SetCrosspoint ("Requests"
// thread) only writes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "comm/perc2_message.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Pesa_Perc2 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Pesa_Perc2)

public:
    enum class ECommand : uint32_t
    {
        Nak = 2,                   // in: the router refused a message
        Connect = 124,             // out: FF FF FF FF, target, 17 source slots
        Register = 140,            // out: 0x241E4510
        Notification = 205,        // in: word 0, word 1, event code
        RequestTarget = 228,       // out: target
        TargetSources = 229,       // in: target, 17 sources
        RequestAll = 236,          // out: empty
        ManyTargetSources = 237,   // in: record count, records laid out as 229
    };
    static constexpr int kLevelCount = 17;
    static constexpr int32_t kTableSize = 4800;
    static constexpr uint32_t kRegisterWord = 0x241E4510;
    static constexpr uint32_t kChangedEvent = 0x4000;
    /// Bytes of one target record of 229 and 237.
    static constexpr size_t kRecordLength = 2 + 2 * kLevelCount;

    CSerial_XSwitch_Pesa_Perc2();
    ~CSerial_XSwitch_Pesa_Perc2() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    void OnConnected() override;
    void OnDocumentAttached() override;
    void OnCommunicationLost() override;
    /// Layer 0..16: Connect for that level, true.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Active flag := the item runs; on becoming active the tables are forgotten, the settings
    /// read and the driver registers for notifications.
    virtual bool CheckActivation();

    /// The last reported source of the target on the level; -1 unknown (or no table).
    int32_t GetKnownSource(int level, int32_t target) const;
    static std::vector<uint8_t> EncodeConnect(int target, int source, int level);

private:
    void Send(ECommand command, std::span<const uint8_t> payload, const char* name);
    void RegisterForNotifications();
    void RequestAllCrosspoints();
    void HandleMessage();
    void HandleRecord(std::span<const uint8_t> record);
    void UpdateCrosspoint(int level, int32_t target, int32_t source);
    std::vector<int32_t>* Table(int level);
    void ForgetTables();

    perc2::Reader m_Reader;
    bool m_bActive = false;
    std::array<std::unique_ptr<std::vector<int32_t>>, kLevelCount> m_Tables;
};
