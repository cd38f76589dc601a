/*
 * Exchanges display labels and GPI states with a peer as messages in S101 frames. Outgoing labels
 * are built by BuildLabelMessage and outgoing GPO bits by SendGpoStates, and both leave through
 * SendMessage, which frames them. Incoming bytes pass through the decoder, and a complete frame
 * goes to ParseDisplayMessage, which delivers a label or requests GPI levels. m_GpoMessage doubles
 * as the record of the bits last sent, so it is what changes are measured against.
 */
#include "drivers/displays/label_exchange.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/displays/display_support.h"
#include "model/gpi_seam.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_LabelExchange, CSerial_UMD)
MV_REGISTER_DRIVER(CSerial_UMD_LabelExchange)

namespace label_exchange_detail {

constexpr size_t kLabelHeader = 10;
constexpr size_t kGpoHeader = 4;
constexpr size_t kSentTraceLimit = 32;
constexpr size_t kReceivedTraceLimit = 42;
constexpr char kSentColour = 'N';
constexpr char kReceivedColour = 'D';
constexpr char kErrorColour = 'A';
constexpr char kDumpColour = 'C';

// Appends the low byte first: 0x0102 in 2 bytes becomes 02 01. Higher bytes that do not fit are
// dropped.
void PutLittle(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace label_exchange_detail

namespace led = label_exchange_detail;

CSerial_UMD_LabelExchange::CSerial_UMD_LabelExchange() : CSerial_UMD(kMaxDisplays) { SetRefreshInterval(kRefreshMs); }

void CSerial_UMD_LabelExchange::InitializeTallies()
{
    // Gives each of the 16 tallies its own bit, from 0x0001 for entry 0 to 0x8000 for entry 15.
    for (int32_t i = 0; i < 16; ++i)
        SetTallyMapEntry(i, static_cast<uint16_t>(1u << i), 0);
}

// FF 10 00 00, the index (2 bytes), the tally word (4 bytes), the UTF-8 text and a zero byte.
std::vector<uint8_t> CSerial_UMD_LabelExchange::BuildLabelMessage(int32_t index, const std::string& text, uint32_t tally)
{
    // Index 258, tally 1 and text "A" give FF 10 00 00, 02 01, 01 00 00 00, 41, 00.
    std::vector<uint8_t> message{kMarker, kKindLabel, 0, 0};
    led::PutLittle(message, static_cast<uint32_t>(index), 2);
    led::PutLittle(message, tally, 4);
    message.insert(message.end(), text.begin(), text.end());
    message.push_back(0);
    return message;
}

void CSerial_UMD_LabelExchange::SendDisplay(int32_t index, const std::string& text, uint32_t tally)
{
    const std::vector<uint8_t> message = BuildLabelMessage(index, text, tally);
    SendMessage(message.data(), message.size());
}

void CSerial_UMD_LabelExchange::SendMessage(const uint8_t* bytes, size_t length)
{
    if (IsTraceOn())
        display_support::TraceData(*this, true, "S101", "fe," + gpio_driver::Hex(bytes, length, ",", led::kSentTraceLimit),
                                   led::kSentColour);
    // The buffer is sized for the largest possible encoding; only the framed length actually
    // produced is written, and the buffer's ownership goes with it.
    auto block = std::make_unique<uint8_t[]>(S101MaxEncodedSize(length));
    const size_t framed = S101EncodeFrame(bytes, length, block.get());
    WriteOwned(std::move(block), framed);
}

void CSerial_UMD_LabelExchange::OnTick(uint32_t elapsedMs)
{
    CSerial_UMD::OnTick(elapsedMs);
    // Checked before the generation, so a change seen while writes are backed up is not lost.
    if (GetPendingWriteCount() > kMaxPendingWrites)
        return;
    SendGpoStates();
}

void CSerial_UMD_LabelExchange::OnDocumentAttached()
{
    CSerial_UMD::OnDocumentAttached();
    // The all-ones value stands for no generation seen yet, and the force flag sends the states
    // once even if no bit differs from the stored message.
    m_GpiGeneration = ~uint64_t{0};
    m_bForceGpoMessage = true;
}

void CSerial_UMD_LabelExchange::SendGpoStates()
{
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid() || !document->HasGpiStateChanged(m_GpiGeneration))
        return;
    const int32_t base = GetGpoBase();
    if (!gpio_driver::IsOn(base))
        return;
    const int32_t size = std::clamp(GetGpoSize(), 0, static_cast<int32_t>(gpio_driver::kNumbers));
    // The empty test covers a first pass with size 0, where the bit count alone might show no
    // difference.
    if (size != m_GpoBitCount || m_GpoMessage.empty())
    {
        m_GpoBitCount = size;
        // Bits are carried in whole 32-bit words: 33 bits need two words, so the message has 4 + 8
        // = 12 bytes. Zeroing it also drops the old states, hence the forced send.
        m_GpoMessage.assign(led::kGpoHeader + 4 * static_cast<size_t>((size + 31) / 32), 0);
        m_bForceGpoMessage = true;
    }
    bool changed = false;
    uint8_t* bits = m_GpoMessage.data() + led::kGpoHeader;
    // Bits beyond the last GPI number stay zero. The sum is made in 64 bits, so a large base
    // cannot overflow.
    for (int32_t k = 0; k < size && int64_t{base} + k < gpio_driver::kNumbers; ++k)
    {
        // Bit 10, for example, is mask 0x04 in byte 1.
        const uint8_t mask = static_cast<uint8_t>(1u << (k % 8));
        const bool on = gpio_driver::IsOutputSet(*document, int64_t{base} + k);
        uint8_t& byte = bits[k / 8];
        // The byte is touched only when the stored bit differs from the output, so toggling it is
        // enough to bring the two into line.
        if (((byte & mask) != 0) != on)
        {
            byte ^= mask;
            changed = true;
        }
    }
    if (!m_bForceGpoMessage && !changed)
        return;
    m_bForceGpoMessage = false;
    const uint8_t header[led::kGpoHeader] = {kMarker, kKindGpo, 0, 0};
    // Written on each send because resizing the message zeroes its header as well.
    std::memcpy(m_GpoMessage.data(), header, sizeof header);
    SendMessage(m_GpoMessage.data(), m_GpoMessage.size());
}

void CSerial_UMD_LabelExchange::ReceiveByte(uint8_t byte)
{
    const ES101Event event = m_Decoder.Feed(byte);
    // Every event other than a complete frame ends here, so the parser sees only whole messages.
    if (event != ES101Event::eeFrame)
    {
        TraceFrameEvent(event);
        return;
    }
    if (IsTraceOn())
        display_support::TraceData(*this, false, "S101",
                                   gpio_driver::Hex(m_Decoder.GetFrameBytes(), m_Decoder.GetFrameLength(), ",",
                                                        led::kReceivedTraceLimit),
                                   led::kReceivedColour);
    ParseDisplayMessage(m_Decoder.GetMessage(), m_Decoder.GetMessageLength());
}

void CSerial_UMD_LabelExchange::TraceFrameEvent(ES101Event event)
{
    switch (event)
    {
    case ES101Event::eeOutOfLineBegin:
        TraceText("<Out-of-line BOF>", led::kErrorColour);
        break;
    case ES101Event::eeOutOfLineEnd:
        TraceText("<Out-of-line EOF>", led::kErrorColour);
        break;
    case ES101Event::eeBadFrame:
        TraceText("<RxData Error>", led::kErrorColour);
        // The short marker above is passed on without this check; the full dump is built only
        // while tracing is on.
        if (IsTraceOn())
            TraceText(GetDisplayName() + " - RxData Error [ " +
                          gpio_driver::Hex(m_Decoder.GetFrameBytes(), m_Decoder.GetFrameLength()) + " ]\r\n",
                      led::kDumpColour);
        break;
    default:
        break;  // frame bytes, line bytes, abandoned and oversized frames
    }
}

void CSerial_UMD_LabelExchange::ParseDisplayMessage(const uint8_t* bytes, size_t length)
{
    if (length < 2 || bytes[0] != kMarker)
        return;
    // Called before either kind of message is handled, but not for input without the marker.
    EnsureRunning();
    // Asks for at least one byte after the header. A shorter label message falls through and is
    // dropped by the kind test below.
    if (bytes[1] == kKindLabel && length >= led::kLabelHeader + 1)
    {
        // The low byte comes first, so 02 01 is index 258. Of the tally word only its lowest byte,
        // byte 6, is passed on.
        const int32_t index = bytes[4] | (bytes[5] << 8);
        const char* text = reinterpret_cast<const char*>(bytes + led::kLabelHeader);
        // Bounded by the message length, so text without a zero byte ends with the message.
        const size_t textLength = strnlen(text, length - led::kLabelHeader);
        // Labels are sent in UTF-8; a peer that sends its code page is read as ANSI.
        OnDisplayReceived(index, bytes[6], display_support::FromUtf8OrAnsi(std::string_view(text, textLength)));
        return;
    }
    if (bytes[1] != kKindGpo || length < led::kGpoHeader + 1 || !gpio_driver::IsOn(GetGpiBase()))
        return;
    // The smaller of the bits received and the configured size counts: two data bytes with a size
    // of 10 give 10 requests. A size of zero or less gives none.
    const int64_t count = std::min<int64_t>(8 * int64_t(length - led::kGpoHeader), GetGpiSize());
    for (int64_t k = 0; k < count && GetGpiBase() + k < gpio_driver::kNumbers; ++k)
    {
        // For k = 10 this reads bit 2 of byte 5, the second byte after the header.
        const bool on = (bytes[led::kGpoHeader + k / 8] >> (k % 8)) & 1;
        gpio_driver::RequestLevel(*this, eeGpiTable_Inputs, GetGpiBase() + k, on);
    }
}
