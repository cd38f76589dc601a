/*
 * Exchanges labels with a peer in checksummed frames, addressed by a decimal or a binary index.
 * Incoming bytes gather in m_Frame until a frame is complete; it is then checked, acknowledged and
 * passed to the variant's HandleMessage, which posts labels or sends an answer. Outbound,
 * UpdateEntries marks entries as changed, and SendNext frames the marked ones and clears their
 * marks. A countdown in the shared base asks for a full refresh, which marks the entries again.
 */
#include "drivers/displays/jupiter_labels.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/displays/display_support.h"
#include "engine/count_down_timeout.h"
#include "model/pseudo_device.h"
#include "platform/text_encoding.h"

// The shared base has a pure virtual HandleMessage and cannot be instantiated, so just the two
// variants get the creatable form and are registered as drivers.
MV_IMPLEMENT_DYNAMIC(CSerial_UMD_Jupiter, CSerial_UMD_LabelEntries)
MV_IMPLEMENT_DYNCREATE(CSerial_UMD_JupiterAscii, CSerial_UMD_Jupiter)
MV_IMPLEMENT_DYNCREATE(CSerial_UMD_JupiterBinary, CSerial_UMD_Jupiter)
MV_REGISTER_DRIVER(CSerial_UMD_JupiterAscii)
MV_REGISTER_DRIVER(CSerial_UMD_JupiterBinary)

namespace jupiter_labels_detail {

constexpr uint32_t kAsciiRefreshMs = 1000;
constexpr uint32_t kBinaryRefreshMs = 30000;
// Counts whole-frame bytes, with the 02 and the length included. A frame can reach 255 + 3 = 258
// bytes.
constexpr size_t kTraceLimit = 30;
constexpr char kSentColour = 'N';
constexpr char kReceivedColour = 'D';
constexpr char kErrorColour = 'A';
/// Target slots 3..6 of a pseudo device give levels 1..4; source slots 3..10 take blocks 1..8.
constexpr int kFirstLevelSlot = 3;
constexpr int kLevelSlots = 4;
constexpr int kBlockSlots = 8;

/// "%02x" joined by ",", except " - " before byte 2; ",..." after 30 bytes.
std::string FrameHex(const uint8_t* bytes, size_t count)
{
    std::string text;
    char hex[4];
    for (size_t i = 0; i < count; ++i)
    {
        // Tested before the byte is added, so a frame of exactly 30 bytes is shown whole, without
        // the dots.
        if (i == kTraceLimit)
        {
            text += ",...";
            break;
        }
        // The dash sets the two header bytes apart from the data: 02 02 02 00 FE reads "02,02 -
        // 02,00,fe".
        if (i > 0)
            text += i == 2 ? " - " : ",";
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

// Appends the index with its highest byte first: 2047 (0x7FF) becomes 00 00 07 FF.
void PutIndex(std::vector<uint8_t>& out, uint32_t index)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(index >> shift));
}

// The reverse of PutIndex. It reads four bytes unchecked, so callers test the message length
// first. Widening to uint32_t before the shift keeps a top byte of 80 or more out of a sign bit.
uint32_t GetIndex(const uint8_t* at)
{
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// The bytes have no terminating zero, so the length has to travel with the pointer.
std::string Text(const uint8_t* bytes, size_t count)
{
    return display_support::FromAnsi(std::string_view(reinterpret_cast<const char*>(bytes), count));
}

// Removes spaces but no other white space. Once a first non-space is found, a last one must exist
// too, so the second search cannot fail.
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

/// Label 1 of the signal's source (empty without one).
std::string SourceLabel(const CmSignal* signal) { return signal ? signal->GetSourceLabel(0, 1, false) : std::string(); }

}  // namespace jupiter_labels_detail

namespace jld = jupiter_labels_detail;

// =============================================================================================
// Frame and timing

CSerial_UMD_Jupiter::CSerial_UMD_Jupiter(const char* variant, uint32_t refreshMs)
    : CSerial_UMD_LabelEntries(kEntries, true), m_Variant(variant), m_RefreshMs(refreshMs), m_Refresh(refreshMs)
{
}

// The next period starts from the full length and does not carry over any excess. With 1000 ms,
// ticks of 2, 500 and 500 reach 1002, and the following period is again 1000.
void CSerial_UMD_Jupiter::TickTimers(uint32_t elapsedMs)
{
    if (CountDownTimeout(m_Refresh, elapsedMs))
    {
        m_Refresh = m_RefreshMs;
        RequestRefresh();
    }
}

// 02, n, the data, the two's complement of the data's sum.
std::vector<uint8_t> CSerial_UMD_Jupiter::BuildFrame(const uint8_t* data, size_t length)
{
    // The length field is a single byte, so more than 255 data bytes could not be described. The
    // cut comes first so that length, data and checksum agree.
    length = std::min(length, kMaxData);
    std::vector<uint8_t> frame{kStx, static_cast<uint8_t>(length)};
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i)
    {
        frame.push_back(data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    // Makes data plus checksum add up to 0 modulo 256, which is what HandleFrame tests. For 02 00
    // the sum is 02 and the checksum FE.
    frame.push_back(static_cast<uint8_t>(0u - sum));
    return frame;
}

// The leading "\v" is part of the contract: HandleFrame strips one character to put its own prefix
// there.
std::string CSerial_UMD_Jupiter::TraceHead(bool sent) const
{
    return "\v" + FormatCurrentTimeOfDay() + (sent ? " >>> " : " <<< ") + GetDisplayName() +
           " - Jupiter-LabelExchange (" + m_Variant + "): ";
}

// Does not look at WritesBackedUp(). Only the SendNext loops pause, so answers to the peer go out
// even while labels wait.
void CSerial_UMD_Jupiter::SendFrame(const uint8_t* data, size_t length)
{
    const std::vector<uint8_t> frame = BuildFrame(data, length);
    Write(frame.data(), frame.size());
    if (IsTraceOn())
        TraceText(TraceHead(true) + jld::FrameHex(frame.data(), frame.size()) + "\v", jld::kSentColour);
}

// The 02 here is data, not a frame start. On the wire the answer is 02 02 02 00 FE.
void CSerial_UMD_Jupiter::AnswerStatus()
{
    const uint8_t answer[] = {0x02, 0x00};
    SendFrame(answer, sizeof answer);
}

// An empty m_Frame means waiting for a frame start. Other bytes are dropped there, among them the
// lone 06 or 15 with which the peer acknowledges our frames.
void CSerial_UMD_Jupiter::ReceiveByte(uint8_t byte)
{
    if (m_Frame.empty())
    {
        if (byte == kStx)
            m_Frame.push_back(byte);
        else if (IsTraceOn())
            TraceText(gpio_driver::Hex(&byte, 1) + ",", jld::kReceivedColour);
        return;
    }
    m_Frame.push_back(byte);
    // The 3 stands for the start byte, the length and the checksum. At least two bytes are stored
    // by now, so m_Frame[1] exists; with a length of 0 the frame ends at the third byte.
    if (m_Frame.size() == size_t{m_Frame[1]} + 3)
    {
        // The frame is cleared afterwards because HandleMessage works on a pointer into m_Frame.
        HandleFrame();
        m_Frame.clear();
    }
}

void CSerial_UMD_Jupiter::HandleFrame()
{
    const size_t length = m_Frame[1];
    uint8_t sum = 0;
    // Starts behind the header and includes the checksum byte, so an intact frame gives 0: 01 + FF
    // = 100 hex, which is 00 in a byte.
    for (size_t i = 2; i < m_Frame.size(); ++i)
        sum = static_cast<uint8_t>(sum + m_Frame[i]);
    if (sum != 0)
    {
        const uint8_t nak = kNak;
        Write(&nak, 1);
        // Traced even when the driver's trace is off, unlike ordinary frames.
        TraceText("\v~CA" + TraceHead(false).substr(1) + "Checksum Error\v", jld::kErrorColour);
        return;
    }
    // Written before the message is handled, so the acknowledgement precedes any answer.
    const uint8_t ack = kAck;
    Write(&ack, 1);
    if (IsTraceOn())
        TraceText(TraceHead(false) + jld::FrameHex(m_Frame.data(), m_Frame.size()) + "\v", jld::kReceivedColour);
    // A frame without data is acknowledged but has no code. HandleMessage may therefore read
    // data[0] unchecked.
    if (length > 0)
        HandleMessage(m_Frame.data() + 2, length);
}

// =============================================================================================
// ASCII index

CSerial_UMD_JupiterAscii::CSerial_UMD_JupiterAscii() : CSerial_UMD_Jupiter("ASCII", jld::kAsciiRefreshMs) {}

// The opening brace is itself the code byte 7B. Index 7 with "CAM" gives "{0007CAM". For a
// four-digit index the head takes 5 bytes, which leaves 250 for the label.
std::vector<uint8_t> CSerial_UMD_JupiterAscii::BuildLabel(int32_t index, const std::string& text)
{
    char head[16];
    std::snprintf(head, sizeof head, "{%04d", index);
    std::string data = head + display_support::ToAnsi(text);
    data.resize(std::min(data.size(), kMaxData));  // cut, never dropped
    return std::vector<uint8_t>(data.begin(), data.end());
}

// Shows the label of the signal's source, not that of the bound signal itself.
void CSerial_UMD_JupiterAscii::UpdateEntries()
{
    ShowEntries([](const CmSignal& signal) { return jld::SourceLabel(&signal); }, true);
}

void CSerial_UMD_JupiterAscii::SendNext(uint32_t)
{
    for (int32_t n = 0; n < GetEntryCount(); ++n)
    {
        SEntry& entry = Entry(n);
        if (!entry.changed)
            continue;
        // Tested for each entry, so a pass can stop halfway. The next one starts at 0 again, but
        // entries already sent have lost their marks.
        if (WritesBackedUp())
            return;  // the marks stay for a later tick
        entry.changed = false;
        SendFrame(BuildLabel(n, entry.displayText));
    }
}

void CSerial_UMD_JupiterAscii::HandleMessage(const uint8_t* data, size_t length)
{
    switch (data[0])
    {
    case kCodeStatus:
        AnswerStatus();
        return;
    case kCodeLabel:
    case kCodeBraceLabel:
    {
        // The length test must come first, because the digit test reads up to data[4]. A label
        // such as "00x2bad" is dropped here.
        if (length < 5 || !std::all_of(data + 1, data + 5, [](uint8_t c) { return std::isdigit(c) != 0; }))
            return;
        // "0042" gives 42. Four digits reach 9999, beyond the 2048 entries, and the range is not
        // checked here.
        const int32_t index = (data[1] - '0') * 1000 + (data[2] - '0') * 100 + (data[3] - '0') * 10 + (data[4] - '0');
        PostInboundLabel(index, jld::Text(data + 5, length - 5));
        return;
    }
    default:
        return;  // 77 and unknown codes
    }
}

// =============================================================================================
// Binary index

CSerial_UMD_JupiterBinary::CSerial_UMD_JupiterBinary()
    : CSerial_UMD_Jupiter("Binary", jld::kBinaryRefreshMs), m_Levels(static_cast<size_t>(kEntries))
{
}

// Clears texts and masks together. An empty label then equals the stored one, so its bit stays
// clear until a real text arrives.
void CSerial_UMD_JupiterBinary::ReadDriverSettings()
{
    // The changed levels count from the load.
    m_Levels.assign(static_cast<size_t>(kEntries), SLevels{});
}

// Bits in the mask are added here and cleared by loading the settings, not by sending. Frames of
// an index therefore never get shorter between loads.
bool CSerial_UMD_JupiterBinary::SetLevel(SLevels& levels, int32_t level, const std::string& text)
{
    auto& current = levels.current[static_cast<size_t>(level)];
    if (current == text)
        return false;
    current = text;
    levels.toSend[static_cast<size_t>(level)] = text;
    levels.changed |= 1u << level;
    return true;
}

void CSerial_UMD_JupiterBinary::UpdateEntries()
{
    VisitBoundEntries([this](int32_t n, const CmSignal& signal, SEntry& entry, bool refresh) {
        SLevels& levels = m_Levels[static_cast<size_t>(n)];
        bool changed = SetLevel(levels, 0, jld::SourceLabel(&signal));
        // Without such a device on the target side levels 1 to 4 are not touched and keep their
        // last texts.
        if (auto* device = dynamic_cast<CMatrix_PseudoDevice*>(signal.GetTargetDevice()))
            for (int level = 1; level <= jld::kLevelSlots; ++level)
            {
                const CmSignal* slot = device->GetTargetAt(jld::kFirstLevelSlot + level - 1);
                // An empty slot shows "NC", while a slot whose source has no label gives an empty
                // text. The |= still calls SetLevel when an earlier level has changed, so no level
                // is skipped.
                changed |= SetLevel(levels, level, slot ? jld::SourceLabel(slot) : "NC");
            }
        // Comparing the signal itself also marks an entry that was bound to another signal with
        // the same labels.
        if (refresh || changed || &signal != entry.lastShown)
        {
            entry.lastShown = &signal;
            entry.changed = true;
        }
    });
}

// 88 00 index(4), then levels 0 .. the highest changed one (at most 7), 8 bytes each.
std::vector<uint8_t> CSerial_UMD_JupiterBinary::BuildLevels(int32_t index) const
{
    const SLevels& levels = m_Levels.at(static_cast<size_t>(index));
    // Level 0 is forced in because __builtin_clz is undefined for 0. The 0xFF caps the highest
    // level at 7.
    const uint32_t mask = (levels.changed | 1u) & 0xFFu;
    // A mask of 0x1D has 27 leading zeros, so the highest level is 4 and the data take 6 + 5 * 8 =
    // 46 bytes.
    const int highest = 31 - __builtin_clz(mask);
    std::vector<uint8_t> data{kCodeLevels, 0x00};
    jld::PutIndex(data, static_cast<uint32_t>(index));
    for (int level = 0; level <= highest; ++level)
    {
        std::string bytes = display_support::ToAnsi(levels.toSend[static_cast<size_t>(level)]);
        // Pads as well as cuts, which keeps the blocks aligned: "CAM 1" gets three spaces, and an
        // unchanged empty level goes out as eight.
        bytes.resize(kLevelBytes, ' ');
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    return data;
}

void CSerial_UMD_JupiterBinary::SendNext(uint32_t)
{
    for (int32_t n = 0; n < GetEntryCount(); ++n)
    {
        SEntry& entry = Entry(n);
        if (!entry.changed)
            continue;
        if (WritesBackedUp())
            return;
        // Clears the entry's mark but not the changed-level mask, which BuildLevels still needs
        // for later frames.
        entry.changed = false;
        SendFrame(BuildLevels(n));
    }
}

// The 64-bit parameter keeps a large 32-bit index from turning negative. An index that is out of
// range or unbound gets no answer beyond the acknowledgement.
void CSerial_UMD_JupiterBinary::AnswerLabel(int64_t index)
{
    if (index < 0 || index >= GetEntryCount())
        return;
    const CmSignal* signal = GetOutboundSignal(static_cast<int32_t>(index));
    if (!signal)
        return;
    std::vector<uint8_t> data{kCodeLabel, 0x00};
    jld::PutIndex(data, static_cast<uint32_t>(index));
    std::string label = display_support::ToAnsi(jld::SourceLabel(signal));
    // Cut to 64 bytes but not padded, unlike the fixed blocks of BuildLevels.
    label.resize(std::min(label.size(), kMaxLabelBytes));
    data.insert(data.end(), label.begin(), label.end());
    SendFrame(data);
}

void CSerial_UMD_JupiterBinary::PostInboundLevels(int64_t index, const uint8_t* blocks, size_t length)
{
    // Block b starts at byte 8 * b. A short last block is read as far as it goes, and a block past
    // the end gives an empty text.
    const auto block = [&](int b) {
        const size_t from = static_cast<size_t>(b) * kLevelBytes;
        return from < length ? jld::Trimmed(jld::Text(blocks + from, std::min(kLevelBytes, length - from))) : std::string();
    };
    const std::string level0 = block(0);
    // Block 0 goes to the inbound signal itself, whether or not a pseudo device with slots stands
    // behind it.
    PostInboundLabel(index, level0);
    if (index < 0 || index >= GetEntryCount())
        return;
    CmSignal* inbound = GetInboundSignal(static_cast<int32_t>(index));
    auto* device = inbound ? dynamic_cast<CMatrix_PseudoDevice*>(inbound->GetSourceDevice()) : nullptr;
    if (!device)
        return;
    // Needed before the slots are changed. If it is not valid, just the label of block 0 has been
    // posted.
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid())
        return;
    for (int b = 1; b <= jld::kBlockSlots; ++b)
    {
        // Block 1 goes to source slot 3 and block 8 to slot 10. Empty slots are skipped, but the
        // block numbers do not shift.
        CmSignal* slot = device->GetSourceAt(jld::kFirstLevelSlot + b - 1);
        if (!slot)
            continue;
        std::string text = block(b);
        // An empty block gets a name derived from block 0: "Camera1" and block 2 give "Camera-2".
        if (text.empty())
            text = std::string(platform::CutToCodePoints(level0, 6)) + "-" + std::to_string(b);
        display_support::PostReceivedLabel(*this, slot, text);
    }
}

void CSerial_UMD_JupiterBinary::HandleMessage(const uint8_t* data, size_t length)
{
    switch (data[0])
    {
    case kCodeStatus:
        AnswerStatus();
        return;
    case kCodeRequest:
        // Six bytes are the code, one unused byte and the four index bytes.
        if (length >= 6)
            AnswerLabel(jld::GetIndex(data + 2));
        return;
    case kCodeLevelsRequest:
    {
        // A request that is too short gets UINT32_MAX, which fails the range test below and so
        // stays unanswered.
        const uint32_t index = length >= 6 ? jld::GetIndex(data + 2) : UINT32_MAX;
        if (index < static_cast<uint32_t>(GetEntryCount()) && GetOutboundSignal(static_cast<int32_t>(index)))
            SendFrame(BuildLevels(static_cast<int32_t>(index)));
        return;
    }
    case kCodeInbound:
        // Inbound codes have no filler byte, so the index starts at data + 1 and five bytes are
        // enough. The label may be empty.
        if (length >= 5)
            PostInboundLabel(jld::GetIndex(data + 1), jld::Text(data + 5, length - 5));
        return;
    case kCodeInboundLevels:
        if (length >= 5)
            PostInboundLevels(jld::GetIndex(data + 1), data + 5, length - 5);
        return;
    default:
        return;
    }
}
