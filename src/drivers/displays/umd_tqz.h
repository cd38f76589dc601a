// CSerial_UMD_TQZ: the system's own under-monitor displays on the "UMD Bus" serial line
// ("115200,N,8,2"). Every message is one S101 frame (FE, payload, CRC, FF; no further header);
// every payload starts with 0xCD, the address (a display's number, 0xFF for all) and a command:
//
//     CD a 01 w l l t t w w h h   define window w (16-bit values little-endian)
//     CD a 01 n                   end of the window list (n windows)
//     CD a 02 w id id             window content: FFFF text, a signal's number, F000 + special
//     CD FF 02 o o bytes          vBit states from byte offset o
//     CD a 03 w c1 c2             colour bytes (format 6)
//     CD a 04 w a a               attribute bits 0..15
//     CD a 05 w text 00 00        window text; CD FF 05 id id text 00 00 for every window of id
//     CD a 06 b                   brightness (modulo 10)
//     CD a 07 w 00 00             ends a window that shows no signal
//     CD FF 07 s s v0 v0 v1 v1 v2 v2, CD FF 07 (s|8000) v1 v1, CD FF 07 (s|C000) v2 v2   vBits
//     CD a 08 w style[10]         window style
//     CD a 0A t                   tally layout minus 2 (layouts 2 and up)
//     CD a 0B w [masks]           tally lamps: none, one mask (format 0), three (format 1)
//     CD FF 0D s s text1 00 text2 00   the two labels of a signal
//     CD a 0E w v v, CD a 0F w 00 01   the display's GPI item's vBit
//
// Of what arrives only the mute frame (FF 81 02 ...) is used: the driver then sends nothing until
// it is made again (traced and logged once).
//
// Tick: muted -> nothing; configuration changed -> the changed displays are queued; else one of:
// the changed vBit runs, one buffer of the transmit queue, or one poll step (a pending display,
// the cyclic refresh of one display and one target signal's labels, or the next changed
// display). Displays wait while more than two writes are outstanding. Once a second the clock
// (id F001), a block of 64 vBit bytes and the count-timer windows go out.
//
// Threads: bytes and the tick arrive under the item's lock; configuration objects are read while
// the configuration is attached.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "ember/s101_codec.h"
#include "model/monitor_display.h"

class CMatrix;
class CmSignal;

class CSerial_UMD_TQZ : public CSerial_AdminItem, public IMonitorDisplaySink
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_TQZ)

public:
    static constexpr uint8_t kLead = 0xCD;
    static constexpr uint8_t kBroadcast = 0xFF;
    enum ECommand : uint8_t
    {
        eeWindow = 0x01,     // define a window / end of the list
        eeContent = 0x02,    // window content / vBit states
        eeColours = 0x03,    // format 6
        eeAttributes = 0x04,
        eeText = 0x05,
        eeBrightness = 0x06,
        eeVBits = 0x07,      // end of a non-signal window / a signal's vBits
        eeStyle = 0x08,
        eeTallyLayout = 0x0A,
        eeLamps = 0x0B,
        eeLabels = 0x0D,
        eeGpiVBit = 0x0E,
        eeGpiEnable = 0x0F,
    };
    static constexpr uint16_t kTextContent = 0xFFFF;
    static constexpr uint16_t kSpecialBase = 0xF000;
    static constexpr uint16_t kClockId = 0xF001;
    static constexpr uint16_t kLeftTally = 0x8000;
    static constexpr uint16_t kRightTally = 0xC000;
    static constexpr size_t kVBitBytes = 1024;
    static constexpr size_t kVBitBlock = 64;
    /// A changed-vBit run closes after this many unchanged bytes or at this many table bytes.
    static constexpr size_t kRunGap = 31;
    static constexpr size_t kRunBytes = 196;
    /// A received frame reaching this many bytes is dropped.
    static constexpr size_t kMaxFrame = 4095;
    static constexpr size_t kMaxWritesOutstanding = 2;
    static constexpr uint32_t kFirstRefreshMs = 2000;

    CSerial_UMD_TQZ();
    ~CSerial_UMD_TQZ() override;

    // ---- port item -----------------------------------------------------------------------------

    void Initialize() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    void OnSerial_Attach() override;
    /// The line is open: the communication counts as good (displays do not answer).
    void OnConnected() override;
    void OnTargetChanged(CmSignal* signal) override;
    void OnDocumentEvent(uint32_t a, uint32_t b) override;
    void OnDocumentAttached() override;
    bool ReloadSettings() override;

    // ---- what the monitor displays and the driver send -----------------------------------------

    /// Frames and writes one payload (traced raw when "Trace Raw" is on); nothing while muted.
    void SendFrame(const uint8_t* payload, size_t length);
    void SendFrame(const std::vector<uint8_t>& payload) { SendFrame(payload.data(), payload.size()); }
    /// The display's windows, their contents and lamps; with `labels` the labels of its signals.
    void SendDisplay(CMonitorDisplay* display, bool labels);
    /// The labels of a signal (0x0D) and its vBits; with "Reduce Traffic" only for shown signals.
    void SendSignalLabels(CmSignal* signal);
    /// The vBit numbers of the three channels of the signal's effective source.
    void SendSignalVBits(CmSignal* signal);
    void SendWindowText(uint8_t address, uint8_t window, const std::string& text);
    void BroadcastText(uint16_t id, const std::string& text);
    void SendLabelPair(uint16_t id, const std::string& text1, const std::string& text2);
    /// The next 64 table bytes (into the shadow) as 0x02 to all.
    void SendVBitBlock();
    void ResetVBitShadow() { m_VBitShadow.fill(0); }
    /// The table bytes that differ from the shadow, in runs.
    void SendChangedVBits();
    /// Queues the displays to send: all, or those changed since the stored serial.
    void BuildDisplayQueue(bool all);
    /// One poll step (see the file comment).
    void Poll();
    /// Called for every received frame with a good CRC.
    virtual void ProcessMessage(const uint8_t* payload, size_t length);

    bool IsMuted() const { return m_bMuted; }
    size_t GetPendingDisplayCount() const { return m_PendingDisplays.size(); }
    uint32_t GetBrightness() const { return m_Brightness; }
    uint32_t GetTallyLayout() const { return m_TallyLayout; }
    /// Brightness and tally layout as the program settings would give them.
    void SetDisplayOptions(uint32_t brightness, uint32_t tallyLayout)
    {
        m_Brightness = brightness;
        m_TallyLayout = tallyLayout;
    }

    // ---- IMonitorDisplaySink (the displays' count-timer windows) ------------------------------

    void SendDisplayPacket(const uint8_t* bytes, size_t length) override { SendFrame(bytes, length); }
    void SendDisplayText(uint8_t address, uint8_t window, const std::string& text) override
    {
        SendWindowText(address, window, text);
    }
    void SendSignalUpdate(CmSignal* signal) override { SendSignalLabels(signal); }

private:
    /// Program settings (written back as applied) and "Reduce Traffic".
    void LoadProgramSettings();
    void LoadReduceTraffic();
    CMatrix* Root();
    uint8_t VBitByte(size_t offset);
    void SendVBitRun(size_t offset, size_t count);
    /// The clock once the text changes (at most every 10 ms).
    void TickClock();
    bool IsDisplayChanged(const CMonitorDisplay* display) const;
    CMonitorDisplay* NextDisplay(bool changedOnly);
    void SendNextTargetLabels();
    bool IsHeld(const CMonitorDisplay* display);

    bool m_bMuted = false;
    bool m_bReduceTraffic = true;
    bool m_bTimerTicks = true;
    bool m_bRefresh = true;
    uint32_t m_TallyLayout = 0;
    uint32_t m_Brightness = 5;
    uint32_t m_RefreshInterval = 100;
    uint32_t m_LastVBitSerial = 0;
    uint32_t m_StoredSerial = 0;
    uint32_t m_RefreshCountdown = kFirstRefreshMs;
    size_t m_DisplayCursor = 0;
    size_t m_ModifiedCursor = 0;
    int32_t m_SignalCursor = 0;
    size_t m_VBitCursor = 0;
    std::array<uint8_t, kVBitBytes> m_VBitShadow{};
    std::list<CMonitorDisplay*> m_PendingDisplays;
    uint64_t m_LastClockTick = 0;
    std::string m_LastTimeText;
    CS101_Decoder m_Decoder;
    size_t m_FrameBytes = 0;
};
