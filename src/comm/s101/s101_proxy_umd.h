// CSerial_S101_Slave_ProxyUMD (type 1415): feeds under-monitor displays with everything they
// show: the clock, the configuration's vBits, the labels and vBit values of the target signals
// that monitor displays show, and the layouts of the configuration's monitor displays, refreshed
// cyclically and at once when something changes. Texts with characters above 255 are rendered
// into one-bit pictures that live in a picture store of the device.
//
// Frames are written at once (not through the transmit queue); every one starts with 0xCD:
//
//     CD FF 02 o0 o1 bytes               vBit bytes from offset o (a 64-byte chunk, or a run)
//     CD FF 07 i0 i1 u0 u1 w0 w1 x0 x1   number i and the three vBit channels of its source
//     CD FF 07 (i|8000) w0 w1            second channel alone; (i|C000) x0 x1 the third
//     CD FF 0D i0 i1 text1 00 text2 00   label texts of number i (8-bit characters)
//     CD FF 10 i0 i1 text1 00 text2 00 00 00 00 00 00   the same, when both texts are 8-bit
//     CD FF 12 i0 i1 b0 b1 c0 c1         number i shows the picture at block b, c columns
//     CD FF 18 i0 i1 b0 b1 data          picture data (at most 128 bytes) from block b
//     CD a 05 v text 00                  a monitor display's window text; then the same with
//                                        10 (8-bit) or 11 (it needs a picture)
//     CD a ...                           the layout commands of a monitor display
//
// The clock is number 0xF001. Characters above 255 are sent as "?".
//
// Picture store: 0x70000 bytes in 16-byte blocks; a picture takes a first-fit run of free
// blocks, evicting the least recently used pictures while none fits. A picture is sent again
// when 30 s have passed since it was last sent.
//
// Threads: everything runs on the "Timer" thread under the bus item's lock, or from the monitor
// displays under the same call chain; the picture index has its own reader/writer lock.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/s101/s101_slave.h"
#include "core/read_write_lock.h"
#include "model/monitor_display.h"

namespace platform {
class MonoFont;
}

/// One rendered text in the picture store.
struct SxUmdImageBlob
{
    uint64_t lastSent = 0;  // CxTime, 0 = never
    uint64_t lastUsed = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;  // bytes: two per pixel column
    uint32_t firstBlock = 0;
    uint32_t blockCount = 0;
    std::string text;
};

class CSerial_S101_Slave_ProxyUMD : public CSerial_S101_Slave, public IMonitorDisplaySink
{
public:
    static constexpr uint16_t kDeviceType = 1415;
    static constexpr uint8_t kLead = 0xCD;
    static constexpr uint8_t kBroadcast = 0xFF;
    static constexpr uint16_t kClockNumber = 0xF001;
    static constexpr size_t kVBitBytes = 1024;
    static constexpr size_t kVBitChunk = 64;
    /// A run of changed vBit bytes ends this many unchanged bytes after the last change, or
    /// when its frame would pass kMaxRunFrame bytes.
    static constexpr size_t kRunGap = 30;
    static constexpr size_t kMaxRunFrame = 200;
    static constexpr size_t kMaxText = 59;
    /// The 0D frame and the 10 frame with its five extra bytes fit this buffer.
    static constexpr size_t kLabelFrame = 64;
    static constexpr uint32_t kStoreBytes = 0x70000;
    static constexpr uint32_t kBlockBytes = 16;
    static constexpr uint32_t kBlocks = kStoreBytes / kBlockBytes;
    static constexpr size_t kPictureFrameData = 128;
    static constexpr uint64_t kResendMs = 30000;
    static constexpr int32_t kPictureWidth = 256;
    static constexpr int32_t kPictureHeight = 16;
    static constexpr uint32_t kInitialRefreshMs = 2000;
    static constexpr int32_t kDefaultRefreshMs = 1000;
    /// Outstanding writes that hold back a pending display, and the cyclic refresh.
    static constexpr size_t kPendingWriteLimit = 4;
    static constexpr size_t kRefreshWriteLimit = 3;

    enum ECommand : uint8_t
    {
        eeVBits = 0x02,
        eeDisplayText = 0x05,
        eeValues = 0x07,
        eeLabels = 0x0D,
        eeLabels8 = 0x10,
        eeDisplayText16 = 0x11,
        eeShowPicture = 0x12,
        eePictureData = 0x18,
    };

    CSerial_S101_Slave_ProxyUMD(CSerial_S101_BusMaster* master, uint8_t address,
                                const s101::SIdentification& identification);
    ~CSerial_S101_Slave_ProxyUMD() override;

    void OnOnline() override { Reinitialize(); }
    /// The displays of the configuration that goes are forgotten.
    void OnOffline() override;
    void Reinitialize() override;
    void Tick(uint32_t elapsedMs) override;
    void OnTargetChanged(CmSignal* signal) override;
    void OnDocumentEvent(uint32_t a, uint32_t b) override;

    /// The label, the vBit values and (when needed) the picture of a signal a display shows.
    void SendSignalLabel(CmSignal* signal);
    /// CD a 05 v text 00, then the same with 10 or 11.
    void SendDisplayText(uint8_t address, uint8_t window, const std::string& text) override;
    void SendDisplayPacket(const uint8_t* bytes, size_t length) override;
    void SendSignalUpdate(CmSignal* signal) override { SendSignalLabel(signal); }

    /// The 0D frame, the 10 frame or the picture of text 1 (its data when due), for number i.
    void SendLabelText(uint16_t number, const std::string& text1, const std::string& text2);
    /// The picture of the text, rendered when new; null when the store cannot hold it.
    const SxUmdImageBlob* FindOrRenderPicture(const std::string& text);
    size_t GetPictureCount() const;
    /// The local time as it was last sent ("12:34:57").
    const std::string& GetLastClockText() const { return m_LastClockText; }
    /// Where the cyclic vBit chunks are.
    size_t GetVBitChunkOffset() const { return m_VBitChunkOffset; }

private:
    struct SPictureStore;

    void SendClock();
    void SendNextVBitChunk();
    void SendVBitChanges();
    void CollectDisplays(bool all);
    void RefreshNext();
    /// A display changed since the displays were last collected (its wall counts).
    bool IsDisplayChanged(const CMonitorDisplay* display) const;
    /// The next display of the configuration in turn; with `changedOnly` only a changed one.
    CMonitorDisplay* NextDisplay(bool changedOnly);
    void SendDisplay(CMonitorDisplay* display);
    void SendNextSignalLabel();
    /// One vBit byte of the configuration (a relaxed read of the shared flag words).
    uint8_t VBitByte(size_t offset) const;
    void SendVBitFrame(size_t offset, const uint8_t* bytes, size_t count);
    void Write(const std::vector<uint8_t>& frame);
    void SendPicture(uint16_t number, SxUmdImageBlob& blob);
    SxUmdImageBlob* RenderPicture(const std::string& text);
    size_t PendingWrites() const;

    uint32_t m_RefreshCountdown = kInitialRefreshMs;
    uint32_t m_RefreshRate = kDefaultRefreshMs;
    size_t m_DisplayPosition = 0;
    int m_SignalPosition = 0;
    uint32_t m_DisplaySerial = 0;
    size_t m_VBitChunkOffset = 0;
    std::array<uint8_t, kVBitBytes> m_VBitMirror{};
    std::string m_LastClockText;
    std::list<CMonitorDisplay*> m_PendingDisplays;
    std::unique_ptr<SPictureStore> m_Store;  // made on first use
    mutable CxReadWriteLockObject m_PictureLock;
    std::shared_ptr<platform::MonoFont> m_Font;
    bool m_bFontTried = false;
};
