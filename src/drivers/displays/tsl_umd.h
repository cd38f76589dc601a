// The TSL UMD drivers on the display base (CSerial_UMD): versions 3.1 ("TSL-UMDs"), 4.0
// ("TSL-40-UMDs") and 5.0 ("TSL-50-UMDs"). Each sends its version's display message and reads
// the same messages arriving on the port (label 8 of an inbound signal, tallies as GPIs), so
// that the system can also be a TSL receiver.
//
// TSL 3.1, 18 bytes (4.0 adds bytes 18..21):
//
//     0      0x80 + address (bit 7 marks the header; text bytes never have it)
//     1      control: tallies 1..4 in bits 0..3, brightness bits 4 and 5 (always full when sent)
//     2..17  16 characters, blank padded, printable ASCII (others sent as "?")
//     18     4.0: checksum, two's complement of the sum of bytes 0..17, AND 0x7F
//     19     4.0: 0x02 (version 0, two extended bytes)
//     20     4.0: display L: tally word bits 8..13
//     21     4.0: display R: 0x3F
//
// TSL 5.0 packet, 16-bit fields little-endian; DLE/STX framed (FE 02, every FE of the packet
// doubled) on serial lines and TCP, one unframed packet per UDP datagram:
//
//     0  PBC      bytes after this field
//     2  VER      0
//     3  FLAGS    bit 0 text in UTF-16LE, bit 1 screen control
//     4  SCREEN   0
//     6  INDEX    display index
//     8  CONTROL  tally fields and brightness (from the tally map); bit 15 control data
//     10 LENGTH   text bytes
//     12 TEXT
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "drivers/displays/umd_driver.h"

/// TSL UMD 3.1.
class CSerial_UMD_TSL31 : public CSerial_UMD
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_TSL31)

public:
    static constexpr int32_t kMaxDisplays = 128;
    static constexpr size_t kMessageLength = 18;
    static constexpr uint8_t kHeader = 0x80;
    static constexpr uint8_t kBrightnessFull = 0x30;

    CSerial_UMD_TSL31();

    void ReceiveByte(uint8_t byte) override;
    void SendDisplay(int32_t index, const std::string& text, uint32_t tally) override;
    void SendSplitDisplay(int32_t index, const std::string& text1, uint32_t tally1, const std::string& text2,
                          uint32_t tally2) override;
    /// Inputs 0..3 light tallies 1..4.
    void InitializeTallies() override;
    /// One complete received message.
    virtual void ParseDisplayMessage(const uint8_t* bytes, size_t length);

protected:
    explicit CSerial_UMD_TSL31(int32_t maxDisplays, size_t messageLength);
    /// Bytes 0..17 of a display message (the 3.1 message).
    static void BuildMessage(uint8_t* out, int32_t index, const std::string& text, uint32_t tally);
    static void BuildSplitMessage(uint8_t* out, int32_t index, const std::string& text1, uint32_t tally1,
                                  const std::string& text2, uint32_t tally2);
    /// The trace line of a received message; `suffix` ends it (" - Checksum Error" or empty).
    void TraceReceived(const uint8_t* bytes, size_t length, const char* suffix, char colour);
    void ReportReceived(const uint8_t* bytes);

private:
    const size_t m_ReceiveLength;
    std::array<uint8_t, 24> m_Buffer{};
    size_t m_Fill = 0;
};

/// TSL UMD 4.0: the 3.1 message with checksum, version byte and two extended tally bytes.
class CSerial_UMD_TSL40 : public CSerial_UMD_TSL31
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_TSL40)

public:
    static constexpr size_t kSentLength = 22;
    /// Received messages end after the version byte; the extended bytes that follow are ignored.
    static constexpr size_t kReceivedLength = 20;

    CSerial_UMD_TSL40();

    void SendDisplay(int32_t index, const std::string& text, uint32_t tally) override;
    void SendSplitDisplay(int32_t index, const std::string& text1, uint32_t tally1, const std::string& text2,
                          uint32_t tally2) override;
    /// Tally 1 and the text tally red, tally 2 and the left tally green, tally 3 and the right
    /// tally amber.
    void InitializeTallies() override;
    /// Checked first: a bad checksum is traced and dropped.
    void ParseDisplayMessage(const uint8_t* bytes, size_t length) override;

    /// The checksum of bytes 0..17.
    static uint8_t Checksum(const uint8_t* bytes);

private:
    void Finish(uint8_t* message, uint32_t tally);
};

/// TSL UMD 5.0.
class CSerial_UMD_TSL50 : public CSerial_UMD
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_TSL50)

public:
    static constexpr int32_t kMaxDisplays = 1024;
    static constexpr uint8_t kDle = 0xFE;
    static constexpr uint8_t kStx = 0x02;
    static constexpr size_t kHeaderLength = 12;
    static constexpr size_t kMaxText = 500;
    static constexpr size_t kBufferLength = 512;
    static constexpr uint8_t kFlagUnicode = 0x01;
    static constexpr uint8_t kFlagScreenControl = 0x02;
    static constexpr uint16_t kControlData = 0x8000;

    enum ETextEncoding : int32_t
    {
        eeTextAnsi = 0,
        eeTextUtf8 = 1,
        eeTextUnicode = 2,
    };

    CSerial_UMD_TSL50();

    /// UDP: every datagram is one packet (framed only when it starts FE 02); a datagram from
    /// another sender than the peer the port text names is dropped and traced. Other transports
    /// go byte by byte.
    size_t OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request) override;
    void ReceiveByte(uint8_t byte) override;
    void SendDisplay(int32_t index, const std::string& text, uint32_t tally) override;
    /// Red, green and amber in the text, left and right tally fields; "Text Encoding" defaults
    /// to ANSI (written back when missing).
    void InitializeTallies() override;
    /// "Force TCP Framing" and "Text Encoding".
    void LoadDriverSettings() override;
    /// Framed unless on UDP without "Force TCP Framing", then paced by the base.
    void SendMessage(const uint8_t* bytes, size_t length) override;
    /// One packet: its first display message becomes a received text (no tallies: the packet
    /// carries no tally nibble). Screen control and control data are only traced; a PBC below
    /// 10 or a LENGTH beyond the packet is refused.
    virtual void ParseDisplayMessage(const uint8_t* bytes, size_t length);

    /// The packet SendDisplay writes (before framing).
    static std::string BuildPacket(int32_t index, const std::string& text, uint32_t tally, int32_t encoding);
    /// DLE/STX framing of a packet.
    static std::string Frame(const uint8_t* packet, size_t length);

    int32_t GetTextEncoding() const { return m_TextEncoding; }
    bool IsTcpFramingForced() const { return m_bForceTcpFraming; }

private:
    bool AcceptSender(const SIpv4Endpoint& sender);
    void ParseDatagram(const uint8_t* data, size_t length);
    void Refuse(const char* reason, const uint8_t* bytes, size_t length);

    bool m_bDle = false;
    bool m_bForceTcpFraming = false;
    int32_t m_TextEncoding = eeTextAnsi;
    int32_t m_Position = -1;
    std::array<uint8_t, kBufferLength> m_Buffer{};
    uint64_t m_LastDropTraceMs = 0;
    uint32_t m_LastDroppedSender = 0;
};
