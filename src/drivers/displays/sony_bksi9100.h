// CSerial_Sony_BKSI9100 ("Sony-BKSI-9100"): Sony BKSI-9100 nine-way picture-in-picture splitters
// on one serial line. Per unit (address 0..254) the driver sets the layout, the input of each of
// the nine windows, a 17-byte text per window and a border colour per window from the tally of
// the window's signal; one frame is outstanding at a time and every unit is supervised by polls.
//
// Frame, both ways: 02 n data(n) checksum, with n + data + checksum = 0 mod 256. Data sent:
//
//     80 a 01 36                 poll                80 a 01 35           status request
//     80 a 01 31 out opt         layout              80 a 01 32 in(9)     inputs (value + 1)
//     80 a 01 33 text(9 x 17)    texts, zero filled  80 a 01 3C b(9)      borders 0/1 green/2 red
//
//     poll of unit 3:  02 04 80 03 01 36 42
//
// Unit:  polls until it answers -> online: layout (then 1 s), inputs, texts, borders, each after
//        the unit answered the frame before; 300 ms after a frame without an answer the next
//        may go. A poll period without an answer since the last frame: offline, link lost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "core/component_pointer.h"
#include "core/rsn.h"
#include "model/signal.h"

struct SSerial_Sony_BKSI9100_Information
{
    static constexpr size_t kWindows = 9;
    static constexpr size_t kTextField = 17;

    struct SWindow
    {
        RSN id;
        uint32_t tallyState = 0;
        std::string identification;
        std::string fixedText;
        std::string lastLabel;
        const CmSignal* signalShown = nullptr;
    };

    int32_t address = 0;
    uint32_t pollCountdown = 1000;
    uint32_t replyCountdown = 0;
    bool changed = false;
    bool online = false;
    bool replied = false;
    bool statusPending = false;
    std::array<uint8_t, 6> layout{};
    bool layoutPending = false;
    std::array<uint8_t, 4 + kWindows> border{};
    bool borderPending = false;
    std::array<uint8_t, 4 + kWindows * kTextField> text{};
    bool textPending = false;
    std::array<uint8_t, 4 + kWindows> input{};
    bool inputPending = false;
    std::array<SWindow, kWindows> windows{};
    CComponentPointerArray<CmSignal> signals{nullptr, eeComponentPointer_Plain, false};

    /// The four block headers: 80, the address, 01 and the block's command.
    explicit SSerial_Sony_BKSI9100_Information(int32_t unitAddress);
    /// Text field j := `text` in the system code page, cut to 17 bytes, zero filled.
    void SetText(size_t j, const std::string& text);
};

class CSerial_Sony_BKSI9100 : public CSerial_AdminItem
{
    MV_DECLARE_DYNCREATE(CSerial_Sony_BKSI9100)

public:
    using SUnit = SSerial_Sony_BKSI9100_Information;

    static constexpr uint8_t kStx = 0x02;
    static constexpr uint8_t kHeader = 0x80;
    static constexpr uint8_t kChannel = 0x01;
    static constexpr uint8_t kLayout = 0x31;
    static constexpr uint8_t kInput = 0x32;
    static constexpr uint8_t kText = 0x33;
    static constexpr uint8_t kStatus = 0x35;
    static constexpr uint8_t kPoll = 0x36;
    static constexpr uint8_t kBorder = 0x3C;
    static constexpr uint8_t kBorderGreen = 1;
    static constexpr uint8_t kBorderRed = 2;
    static constexpr int32_t kAddresses = 255;
    static constexpr uint32_t kReadyMs = 300;
    static constexpr uint32_t kAnsweredPollMs = 10000;
    static constexpr uint32_t kPollPerUnitMs = 2000;
    static constexpr uint32_t kAfterLayoutMs = 1000;
    static constexpr size_t kReceiveLimit = 1024;

    CSerial_Sony_BKSI9100();
    ~CSerial_Sony_BKSI9100() override;

    /// Registers the interfaces.
    void Initialize() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// The units are built again at the next tick. True.
    bool ReloadSettings() override;
    void OnDocumentAttached() override { m_bDocument = false; }
    void OnDocumentDetached() override { m_bDocument = false; }
    /// Rebuilds the units when a configuration appeared or the running state changed; the
    /// running state.
    virtual bool CheckRunning();

    /// 02, the length, `data` and the checksum.
    static std::vector<uint8_t> BuildFrame(const uint8_t* data, size_t length);
    /// ((primary + 1) << 4) | ((secondary + 1) & 0F); a secondary above 16 is the primary.
    static uint8_t OutputByte(int32_t primary, int32_t secondary);
    /// Border byte of a window whose signal has `tally`: red 2, else green 1, else 0.
    static uint8_t BorderByte(uint32_t tally);

    size_t GetUnitCount() const { return m_Units.size(); }
    const SUnit& GetUnit(size_t i) const { return *m_Units.at(i); }

private:
    bool PollDue(uint32_t elapsedMs);
    bool SendNextBlock(SUnit& unit);
    void Send(const uint8_t* data, size_t length);
    void Request(const SUnit& unit, uint8_t command);
    void Rebuild();
    void ApplyLayout(SUnit& unit);
    void UpdateRunning(SUnit& unit);
    void ShowIdentification(SUnit& unit);
    void OnReply(const uint8_t* data, size_t length);

    std::vector<std::unique_ptr<SUnit>> m_Units;
    bool m_bDocument = false;
    bool m_bRunning = false;
    bool m_bReady = true;
    uint32_t m_ReadyCountdown = 0;
    uint32_t m_TickElapsed = 0;
    std::vector<uint8_t> m_Frame;
};
