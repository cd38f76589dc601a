// CSerial_UMD_Marshall ("Marshall-MCP12"): Marshall monitors with built-in displays, addressed
// 0..127 (slot n of the display-slot scheme is the monitor at address n). Each bound monitor gets
// its label and tally state; the bound monitors are polled in turn to watch the link; seventeen
// settings per monitor are published in the system's own tree (node n + 1 "M%03d").
//
// Frame (both directions the driver builds):
//
//     AA AA AA AA 01 <address> <group> <command> <n> <crc lo> <crc hi> <n payload bytes>
//     group 1 poll, 8 display (0 label, 2 and 9 tally), 3..7 monitor settings
//     crc: CRC-16/MODBUS of the whole frame with the crc field at 0
//
// A reply is F1 <L> and L bytes; other bytes F0..FF are status bytes. A reply within a poll
// period keeps the link good (period 5 s); a period without one reports the link lost, and the
// period becomes 500 ms until a reply comes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/displays/display_slots.h"
#include "gadgets/reflect_hub.h"

class CSerial_UMD_Marshall : public CSerial_UMD_DisplaySlots, public CReflectTarget
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_Marshall)

public:
    static constexpr int32_t kSlots = 128;
    static constexpr size_t kHeaderSize = 11;
    /// A frame is built in 256 bytes: labels are cut to what fits.
    static constexpr size_t kMaxPayload = 245;
    static constexpr size_t kMaxReply = 4096;
    static constexpr uint32_t kStartMs = 1000;
    static constexpr uint32_t kPollMs = 5000;
    static constexpr uint32_t kLostPollMs = 500;

    enum EGroup : uint8_t
    {
        kGroupPoll = 1,
        kGroupDisplay = 8,
    };
    enum EDisplayCommand : uint8_t
    {
        kLabel = 0,
        kTallyFirst = 2,
        kTallySecond = 9,
    };
    static constexpr uint8_t kReplyStart = 0xF1;
    static constexpr uint8_t kStatusFirst = 0xF0;

    CSerial_UMD_Marshall();
    ~CSerial_UMD_Marshall() override;

    void ReceiveByte(uint8_t byte) override;
    /// "Reflect Identifier" ("Marshall <item>" when missing); registered again when it changed.
    void LoadSettings() override;
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    /// The frame for `address` with its CRC.
    static std::vector<uint8_t> BuildFrame(uint8_t address, uint8_t group, uint8_t command,
                                           const std::vector<uint8_t>& payload = {});
    /// The label frame (the text in the ANSI code page, cut to 245 bytes).
    static std::vector<uint8_t> LabelFrame(uint8_t address, const std::string& label);
    /// The two tally frames of a tally word (bits 0..2: red, green, yellow).
    static std::vector<std::vector<uint8_t>> TallyFrames(uint8_t address, uint32_t tally);
    /// The frame a written value v of parameter `number` sends; empty when it sends nothing.
    static std::vector<uint8_t> ParameterFrame(uint8_t address, uint32_t number, int32_t value);

    bool IsReplySeen() const { return m_bReplySeen; }

protected:
    void TickTimers(uint32_t elapsedMs) override;
    void SendChanges(uint32_t elapsedMs) override;

private:
    void PollNext();
    void SendFrame(const std::vector<uint8_t>& frame);
    void AnswerMonitor(int32_t slot, const CEmber_Node& request, CEmber_Container& answer);
    void OnReplyComplete();

    std::string m_ReflectIdentifier;
    uint32_t m_Poll = kStartMs;
    uint32_t m_Refresh = kStartMs;
    int32_t m_NextPoll = 0;
    bool m_bReplySeen = false;
    bool m_bInReply = false;
    std::vector<uint8_t> m_Reply;
};
