/*
 * Drives a line of under-monitor displays: it turns the configuration's displays, signal labels
 * and vBit table into framed messages and sends them a little at a time from the tick. Messages
 * are built with a small payload builder and pass through SendFrame, which frames them and holds
 * them back once a display has muted the bus. Three pieces of state decide what is due: the stored
 * serial tells which displays changed, the pending list holds those still to be sent, and the
 * shadow holds the vBit bytes last sent. OnTick compares these with the configuration before
 * falling back to Poll, so changes go ahead of the cyclic refresh. Attaching a configuration
 * resets all three and queues every display.
 */
#include "drivers/displays/umd_tqz.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "app/application.h"
#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/cx_time.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "drivers/displays/display_support.h"
#include "model/matrix.h"
#include "model/matrix_basics.h"
#include "model/monitor_wall.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "timing/count_timer.h"
#include "timing/gpi_item.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_TQZ, CSerial_AdminItem)
MV_REGISTER_DRIVER(CSerial_UMD_TQZ)

namespace umd_tqz_detail {

constexpr uint8_t kOrdinaryStyle[10] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
// The two marker styles differ in their seventh byte alone; SendDisplay picks one for each edge of
// a target's window.
constexpr uint8_t kLeftTallyStyle[10] = {0x00, 0x0F, 0x0F, 0x00, 0x00, 0x01, 0x04, 0x02, 0x00, 0x00};
constexpr uint8_t kRightTallyStyle[10] = {0x00, 0x0F, 0x0F, 0x00, 0x00, 0x01, 0x03, 0x02, 0x00, 0x00};
/// The mute message a display sends.
constexpr uint8_t kMute[3] = {0xFF, 0x81, 0x02};
/// Text limits with the terminator: an addressed window text, a broadcast text, the 0x0D frame.
constexpr size_t kWindowTextLimit = 59;
// One byte less than a window text, because a two-byte id replaces the one-byte window number: 4 +
// 59 and 5 + 58 both give a payload of at most 63 bytes.
constexpr size_t kBroadcastTextLimit = 58;
constexpr size_t kLabelFrame = 64;
constexpr int32_t kSixLampWindows = 6;
constexpr int32_t kTriColourWindows = 3;
// GetPreciseTime counts units of 100 ns, so 10,000 of them are one millisecond.
constexpr uint64_t kClockStep = 10 * 10'000;  // 10 ms

/// A payload builder: CD, address, command, then the fields.
class CPayload
{
public:
    CPayload(uint8_t address, uint8_t command) : m_Bytes{CSerial_UMD_TQZ::kLead, address, command} {}
    CPayload& Byte(uint8_t value)
    {
        m_Bytes.push_back(value);
        return *this;
    }
    // Low byte first, and bits above the sixteenth are dropped: Word(0x1234) appends 34 12.
    // Callers may therefore pass a wider value without masking it.
    CPayload& Word(uint32_t value)
    {
        m_Bytes.push_back(static_cast<uint8_t>(value));
        m_Bytes.push_back(static_cast<uint8_t>(value >> 8));
        return *this;
    }
    // Low word first, which with Word's order makes the whole value little-endian: 0x00010203
    // becomes 03 02 01 00.
    CPayload& Long(uint32_t value)
    {
        return Word(value & 0xFFFF).Word(value >> 16);
    }
    CPayload& Bytes(const uint8_t* data, size_t count)
    {
        m_Bytes.insert(m_Bytes.end(), data, data + count);
        return *this;
    }
    /// The text in the system code page: its bytes and a zero, with `extraZero` one more zero;
    /// at most `limit` bytes from its start (a text cut there ends in a single zero).
    CPayload& Text(const std::string& text, size_t limit, bool extraZero = true)
    {
        const std::string ansi = display_support::ToAnsi(text);
        // One byte of the limit is kept for the final zero, which is written even for an empty
        // text or a limit of 0.
        const size_t room = limit > 0 ? limit - 1 : 0;
        // With limit 59 the room is 58. A text of 57 bytes fits with both zeros and fills 59; one
        // of 58 bytes counts as cut, keeps all its bytes and ends in one zero, again 59. Lengths
        // are counted after the code page conversion.
        const bool cut = ansi.size() + (extraZero ? 1 : 0) > room;
        const size_t kept = std::min(ansi.size(), room);
        m_Bytes.insert(m_Bytes.end(), ansi.begin(), ansi.begin() + static_cast<std::ptrdiff_t>(kept));
        m_Bytes.push_back(0);
        if (extraZero && !cut)
            m_Bytes.push_back(0);
        return *this;
    }
    size_t Size() const { return m_Bytes.size(); }
    const std::vector<uint8_t>& Get() const { return m_Bytes; }

private:
    std::vector<uint8_t> m_Bytes;
};

/// A program setting read with `readDefault`; -1 becomes `applied`; written back as applied.
int32_t ProgramSetting(const char* key, int32_t readDefault, int32_t applied)
{
    CApplication* app = GetApp();
    // Without an application there is no settings store, so the fallback is used and nothing is
    // written.
    if (!app)
        return applied;
    int32_t value = app->GetProfileInt(CApplication::kSettings, key, readDefault);
    // A caller that reads with -1 learns here that the key is absent. Callers that read with 1 get
    // their default straight from the read, and a stored -1 is replaced in both cases.
    if (value == -1)
        value = applied;
    app->WriteProfileInt(CApplication::kSettings, key, value);
    return value;
}

/// The text a window shows: its fixed text, else the first label of its signal's source.
std::string WindowText(const CMonitorDisplay_Item& item, CmSignal* signal)
{
    // With neither a fixed text nor a signal the result is the item's empty text.
    if (!item.GetText().empty() || !signal)
        return item.GetText();
    return signal->GetSourceLabel(0, 1, true);
}

}  // namespace umd_tqz_detail

namespace utd = umd_tqz_detail;

// The program settings are read here and not in ReloadSettings, so a change to them reaches a
// driver only when it is made again.
CSerial_UMD_TQZ::CSerial_UMD_TQZ() { LoadProgramSettings(); }

CSerial_UMD_TQZ::~CSerial_UMD_TQZ() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_UMD_TQZ::Initialize() { CSerial_Admin::RegisterInterfaces(this); }

void CSerial_UMD_TQZ::LoadProgramSettings()
{
    m_Brightness = static_cast<uint32_t>(utd::ProgramSetting("UMD8805 Brightness", -1, 5));
    m_TallyLayout = static_cast<uint32_t>(utd::ProgramSetting("UMD8804 Tally Layout", -1, 0));
    m_bRefresh = utd::ProgramSetting("UMD Refresh", 1, 1) != 0;
    m_bTimerTicks = utd::ProgramSetting("UMD Timer Ticks", 1, 1) != 0;
    const int32_t rate = utd::ProgramSetting("UMD Refresh Rate", -1, 100);
    // Poll reloads the countdown with this value, so zero would make a refresh due at every poll
    // step; zero and negative rates therefore become 100 ms.
    m_RefreshInterval = rate > 0 ? static_cast<uint32_t>(rate) : 100;
}

void CSerial_UMD_TQZ::LoadReduceTraffic()
{
    // When the setting cannot be read the member keeps its present value, which is true in a new
    // driver.
    bool reduce = true;
    if (GetSettingBool("Reduce Traffic", reduce))
        m_bReduceTraffic = reduce;
}

bool CSerial_UMD_TQZ::ReloadSettings()
{
    LoadReduceTraffic();
    return true;
}

void CSerial_UMD_TQZ::OnSerial_Attach()
{
    CSerial_AdminItem::OnSerial_Attach();
    LoadReduceTraffic();
    // Zero makes the next tick see a changed serial, as long as the configuration's own serial is
    // not zero, and queue the displays stamped above 0.
    m_StoredSerial = 0;
}

void CSerial_UMD_TQZ::OnConnected() { ReportCommState(true); }  // nothing on the line answers

void CSerial_UMD_TQZ::OnDocumentAttached()
{
    // Read before the connection test, so the setting applies even while the line is closed.
    LoadReduceTraffic();
    if (!IsConnectionOpen())
        return;
    // The shadow belongs to what was sent for an earlier configuration. Zeroed, it makes each
    // nonzero byte of the new table count as changed; bytes that are zero reach the displays
    // through the cyclic blocks.
    ResetVBitShadow();
    SendVBitBlock();
    // Must come before the queue is built: the old entries are plain pointers, and
    // BuildDisplayQueue passes over a display that is already listed.
    m_PendingDisplays.clear();
    m_LastTimeText.clear();
    m_LastClockTick = 0;
    m_StoredSerial = 0;
    BuildDisplayQueue(true);
}

void CSerial_UMD_TQZ::OnTargetChanged(CmSignal* signal)
{
    if (IsConnectionOpen())
        SendSignalLabels(signal);
}

// Neither argument is used: the whole table is compared with the shadow, and the differences go
// out at once instead of at the next tick.
void CSerial_UMD_TQZ::OnDocumentEvent(uint32_t, uint32_t) { SendChangedVBits(); }

CMatrix* CSerial_UMD_TQZ::Root()
{
    CMatrix_Document* document = GetConfiguration();
    return document ? &document->GetMatrix() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Framing

void CSerial_UMD_TQZ::SendFrame(const uint8_t* payload, size_t length)
{
    // The central gate for the mute: the builders above it need no check of their own, though they
    // still do their work.
    if (m_bMuted || !payload || length == 0)
        return;
    if (IsRawTraceOn())
    {
        // The time is in milliseconds, reduced modulo 1,000,000,000 so that it fits the int that
        // is printed.
        std::string line = FormatPrintf("\v%s > UMD (%d): ", GetDisplayName().c_str(),
                                        static_cast<int>(GetPreciseTime() / 10'000 % 1'000'000'000));
        for (size_t i = 0; i < length; ++i)
            line += FormatPrintf(i ? ",%02x" : "%02x", payload[i]);
        TracePlain("%s\v", line.c_str());
    }
    const std::vector<uint8_t> frame = S101EncodeFrame(payload, length);
    Write(frame.data(), frame.size());
}

void CSerial_UMD_TQZ::ReceiveByte(uint8_t byte)
{
    // The count restarts at each begin byte and grows only inside a frame, so noise between frames
    // does not use up the limit. It counts bytes as they arrive, before the decoder has processed
    // them.
    if (byte == kS101BeginOfFrame)
        m_FrameBytes = 0;
    else if (m_Decoder.IsInFrame() && ++m_FrameBytes >= kMaxFrame)
    {
        m_Decoder.Reset();  // too long: dropped
        return;
    }
    switch (m_Decoder.Feed(byte))
    {
    case ES101Event::eeFrame: ProcessMessage(m_Decoder.GetMessage(), m_Decoder.GetMessageLength()); break;
    case ES101Event::eeOutOfLineBegin:
        if (IsTraceOn())
            TracePlain("\v~CA<Out-of-line BOF>~CN\v");
        break;
    default: break;
    }
}

void CSerial_UMD_TQZ::ProcessMessage(const uint8_t* payload, size_t length)
{
    // The length is tested before the comparison so that std::equal stays inside the message. Only
    // the first three bytes matter: FF 81 02 07 mutes as well. Testing the flag first keeps a
    // repeated mute message from being logged again.
    if (m_bMuted || length < sizeof utd::kMute || !std::equal(utd::kMute, utd::kMute + sizeof utd::kMute, payload))
        return;
    // Nothing in this class clears the flag.
    m_bMuted = true;
    const std::string line = "UMD Bus \"" + GetDisplayName() + "\" muted by a display: nothing is sent until a restart";
    TraceAlert("\v*** %s\v", line.c_str());
    PostInformationLine(line);
}

// ---------------------------------------------------------------------------------------------
// Texts, labels and vBits

void CSerial_UMD_TQZ::SendWindowText(uint8_t address, uint8_t window, const std::string& text)
{
    // For address 3, window 1 and the text "CAM" the payload is CD 03 05 01 43 41 4D 00 00.
    SendFrame(utd::CPayload(address, eeText).Byte(window).Text(text, utd::kWindowTextLimit).Get());
}

void CSerial_UMD_TQZ::BroadcastText(uint16_t id, const std::string& text)
{
    SendFrame(utd::CPayload(kBroadcast, eeText).Word(id).Text(text, utd::kBroadcastTextLimit).Get());
}

void CSerial_UMD_TQZ::SendLabelPair(uint16_t id, const std::string& text1, const std::string& text2)
{
    // Each text with one zero; an empty first text is the zero alone, an empty second text is
    // left out. The first may reach 59 bytes, the second what is left of 64.
    utd::CPayload payload(kBroadcast, eeLabels);
    // With id 7 and the texts "A" and "B" the payload is CD FF 0D 07 00 41 00 42 00; the zero
    // after the first text separates the two.
    payload.Word(id).Text(text1, utd::kWindowTextLimit, false);
    // A first text of 58 bytes or more fills the frame, 5 + 59 = 64, and the second is dropped.
    // With 57 bytes one byte is left, which Text uses for a lone zero.
    if (!text2.empty() && payload.Size() < utd::kLabelFrame)
        payload.Text(text2, utd::kLabelFrame - payload.Size(), false);
    SendFrame(payload.Get());
}

void CSerial_UMD_TQZ::SendSignalLabels(CmSignal* signal)
{
    if (!signal || (m_bReduceTraffic && !signal->IsShownOnDisplay()))
        return;
    // The id is the signal's own while the labels come from its source, so windows tied to a
    // target's number show what is routed to it.
    SendLabelPair(signal->GetRuntimeId(), signal->GetSourceLabel(0, 1, true), signal->GetSourceLabel(0, 2, true));
    SendSignalVBits(signal);
}

void CSerial_UMD_TQZ::SendSignalVBits(CmSignal* signal)
{
    if (!signal)
        return;
    // Without an effective source the values stay 0 and the frames still go out, which replaces
    // the numbers sent for an earlier source.
    uint16_t values[3] = {};
    if (CmSignal* source = signal->GetEffectiveSource())
        source->FillVBitValues(values, sizeof values);
    const uint16_t number = signal->GetRuntimeId();
    SendFrame(utd::CPayload(kBroadcast, eeVBits).Word(number).Word(values[0]).Word(values[1]).Word(values[2]).Get());
    // The marker windows get ids of their own made from the signal's number: 5 gives 8005 for the
    // left and C005 for the right, the same ids SendDisplay puts in their content frames. The
    // three ids stay distinct for numbers below 0x4000.
    SendFrame(utd::CPayload(kBroadcast, eeVBits).Word(number | kLeftTally).Word(values[1]).Get());
    SendFrame(utd::CPayload(kBroadcast, eeVBits).Word(number | kRightTally).Word(values[2]).Get());
}

uint8_t CSerial_UMD_TQZ::VBitByte(size_t offset)
{
    CMatrix* root = Root();
    // Without a configuration the table reads as all zeros, and so does an offset past its end.
    if (!root || offset >= kVBitBytes)
        return 0;
    // An atomic load, so a word being changed by another thread is read whole. Relaxed order is
    // enough because each byte is judged by itself and a later comparison picks up a later change.
    const uint32_t word = __atomic_load_n(&root->GetFlagBits()[offset / 4], __ATOMIC_RELAXED);
    // The low byte of a word comes first: offset 6 is bits 16 to 23 of word 1.
    return static_cast<uint8_t>(word >> (8 * (offset % 4)));
}

void CSerial_UMD_TQZ::SendVBitRun(size_t offset, size_t count)
{
    // The bytes come from the shadow, not from the live table, so what is sent and what is
    // remembered as sent cannot differ. Callers must have updated the shadow for the range first.
    SendFrame(utd::CPayload(kBroadcast, eeContent).Word(static_cast<uint32_t>(offset)).Bytes(m_VBitShadow.data() + offset, count).Get());
}

void CSerial_UMD_TQZ::SendVBitBlock()
{
    if (!Root() || !IsConnectionOpen())
        return;
    // Copying into the shadow also settles changes within this block, so SendChangedVBits does not
    // send them a second time.
    for (size_t i = 0; i < kVBitBlock; ++i)
        m_VBitShadow[m_VBitCursor + i] = VBitByte(m_VBitCursor + i);
    SendVBitRun(m_VBitCursor, kVBitBlock);
    // The table is a whole number of blocks, so a block does not cross its end; 16 calls cover all
    // 1024 bytes, after which the cursor is back at 0.
    m_VBitCursor = (m_VBitCursor + kVBitBlock) % kVBitBytes;
}

void CSerial_UMD_TQZ::SendChangedVBits()
{
    size_t offset = 0;
    while (offset < kVBitBytes)
    {
        const uint8_t value = VBitByte(offset);
        if (value == m_VBitShadow[offset])
        {
            ++offset;
            continue;
        }
        // A run from the changed byte: it closes after kRunGap unchanged bytes (cut back to the
        // last change) or at kRunBytes; one still open at the table's end goes out whole.
        const size_t start = offset;
        size_t lastChanged = offset;
        // The shadow is brought up to date while the run is being scanned, because SendVBitRun
        // takes its bytes from there.
        m_VBitShadow[offset++] = value;
        bool closedByGap = false;
        while (offset < kVBitBytes && offset - start < kRunBytes)
        {
            const uint8_t next = VBitByte(offset);
            if (next != m_VBitShadow[offset])
            {
                m_VBitShadow[offset] = next;
                lastChanged = offset;
            }
            ++offset;
            // If bytes 10 and 20 changed, the run stays open over bytes 21 to 51, closes when
            // offset reaches 52 and is sent as the 11 bytes from 10 to 20. Changes at 0 and 40 are
            // too far apart and become two runs.
            if (offset - lastChanged > kRunGap)
            {
                closedByGap = true;
                break;
            }
        }
        const size_t end = closedByGap ? lastChanged + 1 : offset;
        SendVBitRun(start, end - start);
        // After a gap the scan goes back to just behind the last change, so the unchanged bytes
        // are compared once more and one that changed meanwhile starts a new run.
        offset = end;
    }
}

// ---------------------------------------------------------------------------------------------
// Displays

void CSerial_UMD_TQZ::SendDisplay(CMonitorDisplay* display, bool labels)
{
    // Null is a normal argument: Poll passes on the result of NextDisplay, which may have found
    // nothing.
    if (!display || display->GetNumber() > CMonitorDisplay::kMaxAddress)
        return;
    const auto address = static_cast<uint8_t>(display->GetNumber());
    const int32_t format = display->GetFormat();
    auto* gpiItem = DynamicDowncast<CGpi_Item>(display->GetGpiItem());
    const uint16_t gpiVBit = gpiItem ? static_cast<uint16_t>(gpiItem->FindVBitIndex()) : 0;
    std::vector<CmSignal*> collected;
    // Counts on through both lines of a display, so window numbers are unique within it; the lamp
    // counter inside sendSet starts again for each line.
    int32_t window = 0;

    auto sendSet = [&](int32_t set) {
        const std::vector<CMonitorDisplay_Item*>* items = display->GetLine(set);
        if (!items)
            return;
        // The number of signal windows in this line, which sets how the lamps are divided among
        // them further down.
        const auto targets = static_cast<int32_t>(std::count_if(items->begin(), items->end(), [](const CMonitorDisplay_Item* item) {
            return item && item->GetSignal() && item->GetFixedTally() == 0;
        }));
        int32_t lamps = 0;
        for (CMonitorDisplay_Item* item : *items)
        {
            // A null item takes no window number, so the windows that are sent stay numbered
            // without gaps.
            if (!item)
                continue;
            const auto w = static_cast<uint8_t>(window);
            const CMonitorDisplay_Item::Rect& rect = item->GetRect();
            // The rectangle holds edges while the message wants a size: {10, 0, 50, 16} is sent as
            // left 10, top 0, width 40, height 16.
            const int32_t width = rect[2] - rect[0];
            SendFrame(utd::CPayload(address, eeWindow).Byte(w).Word(rect[0]).Word(rect[1]).Word(width).Word(rect[3] - rect[1]).Get());
            SendFrame(utd::CPayload(address, eeStyle).Byte(w).Bytes(utd::kOrdinaryStyle, sizeof utd::kOrdinaryStyle).Get());
            if (format == CMonitorDisplay::eeFormat_Hd)
                SendFrame(utd::CPayload(address, eeColours).Byte(w).Byte(item->GetTextCode()).Byte(item->GetBackgroundCode()).Get());
            // Sent with 0 when the display has no GPI item; the enabling frame after it goes out
            // only when there is one.
            SendFrame(utd::CPayload(address, eeGpiVBit).Byte(w).Word(gpiVBit).Get());
            if (gpiItem)
                SendFrame(utd::CPayload(address, eeGpiEnable).Byte(w).Byte(0x00).Byte(0x01).Get());
            SendFrame(utd::CPayload(address, eeAttributes).Byte(w).Word(item->GetAttributes() & 0xFFFF).Get());

            CmSignal* signal = item->GetSignal();
            const std::string text = utd::WindowText(*item, signal);
            const auto endWindow = [&] { SendFrame(utd::CPayload(address, eeVBits).Byte(w).Byte(0).Byte(0).Get()); };
            bool target = false;
            // The order of these branches is the precedence: fixed text, fixed tally, signal, then
            // component. Only the signal branch can set target, so the other kinds of window get
            // no markers and an empty lamp frame.
            if (!item->GetText().empty())
            {
                SendFrame(utd::CPayload(address, eeContent).Byte(w).Word(kTextContent).Get());
                SendWindowText(address, w, text);
                endWindow();
            }
            else if (item->GetFixedTally() != 0)
            {
                // The low twelve bits select the special content: a fixed tally of 1 gives F001,
                // the id under which TickClock broadcasts the time.
                SendFrame(utd::CPayload(address, eeContent).Byte(w).Word(kSpecialBase + (item->GetFixedTally() & 0x0FFF)).Get());
                endWindow();
            }
            else if (signal)
            {
                collected.push_back(signal);
                SendFrame(utd::CPayload(address, eeContent).Byte(w).Word(signal->GetRuntimeId()).Get());
                // A signal with a target header takes its text from the label frames sent for its
                // number; any other signal also has its text written straight into the window
                // here.
                target = signal->GetTargetHeader() != nullptr;
                if (!target && !text.empty())
                    SendWindowText(address, w, text);
                SendSignalVBits(signal);
            }
            else if (CMatrix_Component* component = item->GetComponent())
            {
                auto* timer = DynamicDowncast<CTimer>(component);
                const std::string shown = timer ? timer->FormatTime(true) : component->GetDisplayName();
                SendFrame(utd::CPayload(address, eeContent).Byte(w).Word(kTextContent).Get());
                // A component with nothing to show gets neither a text nor the frame that ends a
                // window.
                if (!shown.empty())
                {
                    SendWindowText(address, w, shown);
                    endWindow();
                }
            }

            if (format == CMonitorDisplay::eeFormat_HalfMarkers && target)
            {
                const uint16_t number = signal->GetRuntimeId();
                for (const bool right : {false, true})
                {
                    // Each marker takes the next window number, so a target in window 0 uses 0, 1
                    // and 2 and the next item gets 3.
                    const auto tw = static_cast<uint8_t>(++window);
                    // The markers are 4 wide and lie at the two edges: for left 10 and width 40
                    // they start at 10 and at 45.
                    SendFrame(utd::CPayload(address, eeWindow).Byte(tw).Word(right ? rect[0] + width - 5 : rect[0]).Word(0).Word(4).Word(0).Get());
                    SendWindowText(address, tw, " ");
                    const uint8_t* style = right ? utd::kRightTallyStyle : utd::kLeftTallyStyle;
                    SendFrame(utd::CPayload(address, eeStyle).Byte(tw).Bytes(style, 10).Get());
                    SendFrame(utd::CPayload(address, eeContent).Byte(tw).Word(number | (right ? kRightTally : kLeftTally)).Get());
                }
            }
            else if (format == CMonitorDisplay::eeFormat_SixLed || format == CMonitorDisplay::eeFormat_TriColour)
            {
                const bool six = format == CMonitorDisplay::eeFormat_SixLed;
                // No more windows share the lamps than the format allows, 6 or 3. Targets of this
                // line beyond that count get no lamp frame at all.
                const int32_t count = std::min(targets, six ? utd::kSixLampWindows : utd::kTriColourWindows);
                if (!target)
                    SendFrame(utd::CPayload(address, eeLamps).Byte(w).Get());
                else if (lamps < count)
                {
                    utd::CPayload lampsPayload(address, eeLamps);
                    lampsPayload.Byte(w);
                    if (six)
                        lampsPayload.Long(CMonitorDisplay::MaskSix(count, lamps));
                    else
                        for (int32_t colour = 0; colour < 3; ++colour)
                            lampsPayload.Long(CMonitorDisplay::MaskTri(set, count, lamps, colour));
                    SendFrame(lampsPayload.Get());
                    ++lamps;
                }
            }
            ++window;
        }
    };

    const int32_t first = format == CMonitorDisplay::eeFormat_BothLines ? 0 : display->GetSentLine();
    sendSet(first);
    if (format == CMonitorDisplay::eeFormat_BothLines)
        sendSet(1);
    // By now the counter equals the number of windows defined, markers included, so this frame has
    // to follow the last of them.
    SendFrame(utd::CPayload(address, eeWindow).Byte(static_cast<uint8_t>(window)).Get());
    // Layouts 0 and 1 send nothing; layout 2 is sent as 0 and layout 3 as 1.
    if (m_TallyLayout >= 2)
        SendFrame(utd::CPayload(address, eeTallyLayout).Byte(static_cast<uint8_t>(m_TallyLayout - 2)).Get());
    SendFrame(utd::CPayload(address, eeBrightness).Byte(static_cast<uint8_t>(m_Brightness % 10)).Get());
    // Labels follow the windows, so that each window already names its signal's number when the
    // texts for that number arrive.
    if (labels)
        for (CmSignal* signal : collected)
            SendSignalLabels(signal);
}

bool CSerial_UMD_TQZ::IsDisplayChanged(const CMonitorDisplay* display) const
{
    if (display->GetChangeStamp() > m_StoredSerial)
        return true;
    // A change to the wall counts as a change to each display on it.
    const CMonitorWall* wall = display->GetWall();
    return wall && wall->GetChangeStamp() > m_StoredSerial;
}

void CSerial_UMD_TQZ::BuildDisplayQueue(bool all)
{
    CMatrix* root = Root();
    if (!root)
        return;
    // The queue will hold every display, so the present serial is taken over and the next tick
    // does not look for changes again.
    if (all)
        m_StoredSerial = root->GetModificationSerial();
    bool added = false;
    for (CMonitorDisplay* display : root->GetMonitorDisplays())
    {
        if (!display || std::find(m_PendingDisplays.begin(), m_PendingDisplays.end(), display) != m_PendingDisplays.end())
            continue;
        bool pending = all || IsDisplayChanged(display);
        // When the display is already known to be due, the loop runs over an empty list and the
        // signals are not examined.
        for (const CMonitorDisplay_Item* item : pending ? std::vector<CMonitorDisplay_Item*>{} : *display->GetLine(display->GetSentLine()))
            if (const CmSignal* signal = item ? item->GetSignal() : nullptr)
            {
                const CmSignal* upstream = const_cast<CmSignal*>(signal)->GetUpstreamSource();
                // The upstream source's stamp is decisive where there is one, so a change at the
                // source queues the displays that show it; the signal's own stamp counts only
                // without one.
                pending = pending || (upstream ? upstream : signal)->GetChangeStamp() > m_StoredSerial;
            }
        if (pending)
        {
            m_PendingDisplays.push_back(display);
            // Together with the cleared time text below, this makes TickClock send the time again
            // within the same second, so that displays about to be rebuilt are not left waiting
            // for it.
            m_LastClockTick = 0;
            added = true;
        }
    }
    if (added)
        m_LastTimeText.clear();
}

bool CSerial_UMD_TQZ::IsHeld(const CMonitorDisplay* display)
{
    CMatrix* root = Root();
    if (!root)
        return false;
    // A queued display may have left the configuration since, so its pointer is compared by
    // address and not followed.
    for (const CMonitorDisplay* held : root->GetMonitorDisplays())
        if (held == display)
            return true;
    return false;
}

CMonitorDisplay* CSerial_UMD_TQZ::NextDisplay(bool changedOnly)
{
    CMatrix* root = Root();
    if (!root)
        return nullptr;
    auto& displays = root->GetMonitorDisplays();
    const auto count = static_cast<size_t>(displays.GetCount());
    // Separate cursors keep the search for changed displays from disturbing the round of the
    // cyclic refresh.
    size_t& cursor = changedOnly ? m_ModifiedCursor : m_DisplayCursor;
    // At most one full round, so the search ends even when no display qualifies.
    for (size_t step = 0; step < count; ++step)
    {
        // Wraps after the last display and also catches a cursor left too high by a list that
        // became shorter.
        if (cursor >= count)
            cursor = 0;
        auto it = displays.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(cursor++));
        if (*it && (!changedOnly || IsDisplayChanged(*it)))
            return *it;
    }
    return nullptr;
}

void CSerial_UMD_TQZ::SendNextTargetLabels()
{
    CMatrix_Document* document = GetConfiguration();
    CMatrix_ViewInformation* view = document ? document->GetMasterView() : nullptr;
    if (!view)
        return;
    CMatrix_Basics& targets = view->GetTargetEdge();
    // Positions without a signal are passed over within the same call. The call that finds the end
    // sends nothing and only rewinds, so with a signal in each of 10 positions a round takes 11
    // calls.
    while (m_SignalCursor < targets.GetHeaderCount())
        if (CmSignal* signal = targets.GetSignalAt(m_SignalCursor++))
        {
            SendSignalLabels(signal);
            return;
        }
    m_SignalCursor = 0;
}

void CSerial_UMD_TQZ::Poll()
{
    if (!m_PendingDisplays.empty())
    {
        // Tested before the display is taken off the list, so it stays first in line; once begun,
        // a display is sent whole.
        if (GetPendingWriteCount() > kMaxWritesOutstanding)
            return;
        // Reloaded for each pending display, which puts the cyclic refresh off until a full
        // interval after the last of them.
        m_RefreshCountdown = m_RefreshInterval;
        CMonitorDisplay* display = m_PendingDisplays.front();
        m_PendingDisplays.pop_front();
        if (IsHeld(display))
            SendDisplay(display, true);
        return;
    }
    if (m_bRefresh && m_RefreshCountdown == 0)
    {
        if (GetPendingWriteCount() > kMaxWritesOutstanding)
            return;
        m_RefreshCountdown = m_RefreshInterval;
        SendDisplay(NextDisplay(false), true);
        SendNextTargetLabels();
        return;
    }
    SendDisplay(NextDisplay(true), true);
}

// ---------------------------------------------------------------------------------------------
// The tick

void CSerial_UMD_TQZ::TickClock()
{
    CQueued_MessagePtr queued;
    // The clock gives way to messages waiting in the transmit queue. With the timer ticks switched
    // off, the vBit blocks and count-timer windows that are sent along with it stop too.
    if (!m_bTimerTicks || PeekTransmit(queued))
        return;
    const uint64_t now = GetPreciseTime();
    // Limits the conversion to local time to one per 10 ms step, however often the tick runs.
    const uint64_t tick = now / utd::kClockStep;
    if (tick == m_LastClockTick)
        return;
    m_LastClockTick = tick;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    CxTime(now).ToUnix(seconds, nanoseconds);
    const auto unixSeconds = static_cast<time_t>(seconds);
    struct tm local{};
    localtime_r(&unixSeconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    if (m_LastTimeText == text)
        return;
    // The text is stored with both colons, because the comparison above uses that form and not the
    // blinking one.
    m_LastTimeText = text;
    std::string sent = text;
    // Only the first colon is replaced, in odd seconds: at 12:34:57 byte 0F stands between 12 and
    // 34.
    if (local.tm_sec % 2 != 0)
        sent[2] = '\x0F';  // the colon blinks
    BroadcastText(kClockId, sent);
    SendVBitBlock();
    if (CMatrix* root = Root())
        for (CMonitorDisplay* display : root->GetMonitorDisplays())
            if (display)
                display->RefreshTimerTexts(this);
}

void CSerial_UMD_TQZ::OnTick(uint32_t elapsedMs)
{
    if (m_bMuted)
        return;
    CMatrix* root = Root();
    if (!root)
    {
        m_DisplayCursor = 0;
        m_ModifiedCursor = 0;
        // The pending pointers belong to a configuration that is gone and must not be kept for the
        // next one.
        m_PendingDisplays.clear();
        return;
    }
    const uint32_t serial = root->GetModificationSerial();
    // Any difference counts, not just a higher value, so a new configuration with a lower serial
    // is noticed as well.
    if (serial != m_StoredSerial)
    {
        BuildDisplayQueue(false);
        // Stored after the queue is built, because the comparisons in BuildDisplayQueue need the
        // old value. This tick sends nothing.
        m_StoredSerial = serial;
        return;
    }
    // Stops at 0 instead of wrapping: 100 less 40 leaves 60, and a tick of 150 ms leaves 0, which
    // Poll takes as due.
    m_RefreshCountdown = m_RefreshCountdown > elapsedMs ? m_RefreshCountdown - elapsedMs : 0;
    bool changed = false;
    // Ends at the first difference; SendChangedVBits then scans the table itself.
    for (size_t offset = 0; offset < kVBitBytes && !changed; ++offset)
        changed = VBitByte(offset) != m_VBitShadow[offset];
    CQueued_MessagePtr message;
    if (changed)
        SendChangedVBits();
    else if (DequeueTransmit(message))
    {
        // Queued messages are written as they are, without the framing of SendFrame.
        if (message)
            Write(message->bytes.data(), message->bytes.size());
    }
    else
        Poll();
    TickClock();
}
