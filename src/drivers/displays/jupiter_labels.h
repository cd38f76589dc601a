// The Jupiter label-transfer drivers on the label entries (2048 numbers each way):
// CSerial_UMD_JupiterAscii ("Stagetec-Labels") addresses labels by a four-digit ASCII index,
// CSerial_UMD_JupiterBinary ("Jupiter-Labels") by a 32-bit big-endian index and carries up to
// five label levels per index. Outbound labels are the labels of the bound signals' sources,
// re-sent completely every second (ASCII) or 30 s (binary); labels from the peer become label 8
// of the inbound signals.
//
// Frame, both directions (acknowledged with a lone 06, or 15 for a bad checksum):
//
//     02  n  data (n bytes, data[0] the code)  checksum: two's complement of the data's sum
//
// ASCII codes: 01 -> answer 02 00; 77 ignored; 78 / 7B "{nnnn<label>" inbound; 7B outbound.
// Binary codes: 01 -> 02 00; 77 x index -> 78 00 index <label>; 7B index <label> inbound;
// 87 x index -> 88; 88 00 index <8 bytes per level>; 8B index <8-byte blocks> inbound levels.
//
// Sending pauses while more than 8 writes are outstanding (the marks stay); a label too long for
// a frame is cut.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/displays/label_entries.h"

class CSerial_UMD_Jupiter : public CSerial_UMD_LabelEntries
{
    MV_DECLARE_DYNAMIC(CSerial_UMD_Jupiter)

public:
    static constexpr int32_t kEntries = 2048;
    static constexpr uint8_t kStx = 0x02;
    static constexpr uint8_t kAck = 0x06;
    static constexpr uint8_t kNak = 0x15;
    static constexpr size_t kMaxData = 255;
    static constexpr size_t kMaxPendingWrites = 8;
    static constexpr uint8_t kCodeStatus = 0x01;

    void ReceiveByte(uint8_t byte) override;

    /// The frame of the data (at most 255 bytes; longer data are cut).
    static std::vector<uint8_t> BuildFrame(const uint8_t* data, size_t length);

protected:
    CSerial_UMD_Jupiter(const char* variant, uint32_t refreshMs);
    /// The refresh: every outbound label again.
    void TickTimers(uint32_t elapsedMs) override;
    /// One checked message.
    virtual void HandleMessage(const uint8_t* data, size_t length) = 0;
    /// Frames, traces and writes the data.
    void SendFrame(const uint8_t* data, size_t length);
    void SendFrame(const std::vector<uint8_t>& data) { SendFrame(data.data(), data.size()); }
    /// More writes outstanding than the peer is given at once.
    bool WritesBackedUp() const { return GetPendingWriteCount() > kMaxPendingWrites; }
    /// The 01 status answer.
    void AnswerStatus();

private:
    std::string TraceHead(bool sent) const;
    void HandleFrame();

    const char* const m_Variant;
    const uint32_t m_RefreshMs;
    uint32_t m_Refresh = 1000;
    std::vector<uint8_t> m_Frame;
};

class CSerial_UMD_JupiterAscii : public CSerial_UMD_Jupiter
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_JupiterAscii)

public:
    static constexpr uint8_t kCodeRequest = 0x77;
    static constexpr uint8_t kCodeLabel = 0x78;
    static constexpr uint8_t kCodeBraceLabel = 0x7B;

    CSerial_UMD_JupiterAscii();

    /// "{%04d%s": the data of an outbound label (the text cut to fit a frame).
    static std::vector<uint8_t> BuildLabel(int32_t index, const std::string& text);

protected:
    void UpdateEntries() override;
    void WhileNotRunning() override { MarkPlaceholders(); }
    void SendNext(uint32_t elapsedMs) override;
    void HandleMessage(const uint8_t* data, size_t length) override;
};

class CSerial_UMD_JupiterBinary : public CSerial_UMD_Jupiter
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_JupiterBinary)

public:
    static constexpr uint8_t kCodeRequest = 0x77;
    static constexpr uint8_t kCodeLabel = 0x78;
    static constexpr uint8_t kCodeInbound = 0x7B;
    static constexpr uint8_t kCodeLevelsRequest = 0x87;
    static constexpr uint8_t kCodeLevels = 0x88;
    static constexpr uint8_t kCodeInboundLevels = 0x8B;
    static constexpr int32_t kLevels = 9;
    static constexpr size_t kLevelBytes = 8;
    static constexpr size_t kMaxLabelBytes = 64;

    CSerial_UMD_JupiterBinary();

    /// The levels of an index as sent: 88 00 index, levels 0 .. the highest changed one (at
    /// most 7), 8 bytes each.
    std::vector<uint8_t> BuildLevels(int32_t index) const;
    uint32_t GetChangedLevels(int32_t index) const { return m_Levels.at(static_cast<size_t>(index)).changed; }

protected:
    void ReadDriverSettings() override;
    void UpdateEntries() override;
    void SendNext(uint32_t elapsedMs) override;
    void HandleMessage(const uint8_t* data, size_t length) override;

private:
    struct SLevels
    {
        std::array<std::string, kLevels> current;
        std::array<std::string, kLevels> toSend;
        uint32_t changed = 0;
    };

    bool SetLevel(SLevels& levels, int32_t level, const std::string& text);
    void AnswerLabel(int64_t index);
    void PostInboundLevels(int64_t index, const uint8_t* blocks, size_t length);

    std::vector<SLevels> m_Levels;
};
