/*
 * Exchanges tallies, labels and crosspoints with a switcher over a serial line. ReceiveByte
 * collects length-prefixed messages, and HandleMessage turns them into GPI levels, stored labels
 * and crosspoint reports on four layers; SetCrosspoint sends the opposite way. A keep-alive byte
 * brings the connection up, and OnTick then runs the queries for tallies, outputs, source selects
 * and labels step by step until the supervision time runs out. Numbers are zero-based inside and
 * one-based in the messages. m_TableLock guards the main table, m_WriteLock keeps each write in
 * one piece.
 */
#include "drivers/displays/sony_tally.h"

#include <algorithm>
#include <cstdio>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "drivers/displays/gpio_driver_support.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/gpi_seam.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Tally_Sony, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_Tally_Sony)

namespace sony_tally_detail {

// This table and the next are indexed by colour 0..2, the low digit of the tally message minus 1,
// so both must keep the same order.
constexpr const char* kColourNames[] = {"RED", "GREEN", "YELLOW"};
constexpr const char* kColourSettings[] = {"Map Red-Tally Signal", "Map Green-Tally Signal", "Map Yellow-Tally Signal"};
// SourceSelectAddresses walks this up to the terminating zero; the order is also the order of the
// queries.
constexpr char kCommandLetters[] = "@AGHMNIJKLOBFCDEQVWRSTU";
constexpr uint8_t kKeepAlive = 0x84;
constexpr uint8_t kBreakByte = 0x30;
constexpr uint8_t kFourCommandAddress = 0x29;
/// The label received in the short form carries an index of 1..200, the long form one below 513.
constexpr size_t kShortLabelIndexes = 200;
constexpr uint32_t kLabelWriteBackMs = 500;
constexpr uint32_t kTargetChangedMs = 100;
constexpr int32_t kLongLabelIndex = 128;

// Gives 6 + 49 + 3 = 58 addresses. The values 20 and 24 that begin other messages are not among
// them, which keeps the message kinds apart in HandleMessage.
std::vector<uint8_t> EffectAddresses()
{
    std::vector<uint8_t> addresses = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    for (int a = 0x30; a <= 0x60; ++a)
        addresses.push_back(static_cast<uint8_t>(a));
    for (uint8_t a : {0x14, 0x15, 0x29})
        addresses.push_back(a);
    return addresses;
}

// High byte first: 513 is sent as 02 01.
void PutWord(std::vector<uint8_t>& body, uint32_t value)
{
    body.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    body.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Reads two bytes without a check; callers test the message length first.
uint32_t Word(const uint8_t* bytes) { return (uint32_t{bytes[0]} << 8) | bytes[1]; }

/// A label index: 10 and one byte up to 128, else 50 and a word.
void PutLabelIndex(std::vector<uint8_t>& body, int32_t index)
{
    // Index 128 is sent as 10 80, index 129 as 50 00 81.
    if (index > kLongLabelIndex)
    {
        body.push_back(0x50);
        PutWord(body, static_cast<uint32_t>(index));
    }
    else
    {
        body.push_back(0x10);
        body.push_back(static_cast<uint8_t>(index));
    }
}

/// The form a label has on the switcher: at most 16 ANSI bytes; back in UTF-8 with carriage
/// returns and line feeds as "~", trimmed at the right.
std::string SwitcherForm(std::string_view ansi)
{
    // Cut before trimming, so a blank that ends up last through the cut is removed as well.
    std::string text(ansi.substr(0, CSerial_Tally_Sony::kLabelSendBytes));
    std::replace(text.begin(), text.end(), '\r', '~');
    std::replace(text.begin(), text.end(), '\n', '~');
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return platform::Cp1252ToUtf8(text);
}

// For trace lines, where "~" also starts marks such as ~CN; a label's own tildes are doubled
// there.
std::string DoubledTildes(const std::string& text)
{
    std::string doubled;
    for (const char c : text)
    {
        doubled += c;
        if (c == '~')
            doubled += '~';
    }
    return doubled;
}

}  // namespace sony_tally_detail

namespace sonyd = sony_tally_detail;

// Layer 0 is the source select, 1 the output assignment, 2 the key and 3 the video of the main
// table.
CSerial_Tally_Sony::CSerial_Tally_Sony() { SetLayerCount(4); }

// Built once at the first call and then shared by reference. 57 addresses with 23 letters each and
// one with four commands give 1315 entries, in the order OnTick queries them.
const std::vector<CSerial_Tally_Sony::SSourceSelectAddress>& CSerial_Tally_Sony::SourceSelectAddresses()
{
    static const std::vector<SSourceSelectAddress> s_Addresses = [] {
        std::vector<SSourceSelectAddress> list;
        for (const uint8_t effect : sonyd::EffectAddresses())
        {
            if (effect == sonyd::kFourCommandAddress)
                for (uint8_t command = 1; command <= 4; ++command)
                    list.push_back({effect, command});
            else
                for (const char* letter = sonyd::kCommandLetters; *letter; ++letter)
                    list.push_back({effect, static_cast<uint8_t>(*letter)});
        }
        return list;
    }();
    return s_Addresses;
}

bool CSerial_Tally_Sony::IsSourceSelectAccepted(uint8_t effect, uint8_t command)
{
    // The top bit of the command is ignored, so 41 and C1 match the same entry.
    const uint8_t plain = command & 0x7F;
    for (const SSourceSelectAddress& entry : SourceSelectAddresses())
        if (entry.effect == effect && entry.command == plain)
            return true;
    return false;
}

uint32_t CSerial_Tally_Sony::GetMainTable(size_t button) const
{
    std::lock_guard hold(m_TableLock);
    // An entry holds the video source in the high word and the key source in the low word. A
    // button out of range gives 0, which is also a valid entry.
    return button < kButtons ? m_MainTable[button] : 0;
}

std::string CSerial_Tally_Sony::Line(const char* direction, const std::string& text) const
{
    return "\v" + FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() + " - " + text + "\v";
}

void CSerial_Tally_Sony::ReadSettings()
{
    // A colour whose base is 0 is switched off in UpdateTally.
    for (int c = 0; c < kColours; ++c)
        GetSettingInt(sonyd::kColourSettings[c], m_SignalBases[static_cast<size_t>(c)]);
    GetSettingInt("Label", m_LabelSetting);
}

void CSerial_Tally_Sony::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    ReadSettings();
}

void CSerial_Tally_Sony::OnSerial_Attach()
{
    SendBreak();
    {
        // The same lock as in Send, so the byte cannot land inside another message.
        std::lock_guard hold(m_WriteLock);
        Write(&sonyd::kBreakByte, 1);
    }
    CSerial_XSwitch::OnSerial_Attach();
    LoadSettings();
    RestartQueryCycle();
}

void CSerial_Tally_Sony::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    ReadSettings();
    RestartQueryCycle();
}

// Starts all queries from the beginning. They run only while connected; the label timer of 0 makes
// the first label query due on the first connected tick.
void CSerial_Tally_Sony::RestartQueryCycle()
{
    m_LabelQuery = 0;
    m_OutputQuery = 0;
    m_SelectQuery = 0;
    m_LabelQueryTimer = 0;
    m_OutputQueryA = kQueryStepMs;
    m_OutputQueryB = kOutputQueryBStartMs;
    m_SelectQueryTimer = kQueryStepMs;
    // Not set again in OnTick, so the tallies are requested once per cycle.
    m_TallyRequest = kQueryStepMs;
    m_bLabelSweep = true;
}

// ---------------------------------------------------------------------------------------------
// Sending

void CSerial_Tally_Sony::Send(const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> block;
    block.reserve(body.size() + 1);
    // The length byte does not count itself and limits the body to 255 bytes.
    block.push_back(static_cast<uint8_t>(body.size()));
    block.insert(block.end(), body.begin(), body.end());
    if (IsTraceOn())
        TraceText(Line(">>>", "Sony: " + gpio_driver::Hex(block.data(), block.size())), 'N');
    std::lock_guard hold(m_WriteLock);
    // Until a keep-alive has come, each message is preceded by a break and the byte 30. The lock
    // spans all of it, so nothing gets between them and the message.
    if (!m_bConnected.load())
    {
        SendBreak();
        Write(&sonyd::kBreakByte, 1);
    }
    Write(block.data(), block.size());
}

void CSerial_Tally_Sony::SendLabelQuery(int32_t index)
{
    if (IsTraceOn())
        TraceText(Line("---", "Sony Serial Tally: Send GetLabel (Index = " + std::to_string(index) + ")"), 'N');
    std::vector<uint8_t> body = {0x20, 0x70};
    sonyd::PutLabelIndex(body, index);
    Send(body);
}

// Takes a zero-based button and a packed entry: button 0 with 00020004 is sent as 20 D1 11 80 00
// 01 00 03 00 05, video 3 and key 5.
void CSerial_Tally_Sony::SendMainTable(int button, uint32_t entry)
{
    const uint32_t video = (entry >> 16) + 1;
    const uint32_t key = (entry & 0xFFFF) + 1;
    if (IsTraceOn())
    {
        char text[160];
        std::snprintf(text, sizeof text, "Sony Serial Tally: Send SetMainButtonSources (Button = %d, Video = %u, Key = %u",
                      button + 1, video, key);
        TraceText(Line(">>>", text), 'N');
    }
    std::vector<uint8_t> body = {0x20, 0xD1, 0x11, 0x80};
    sonyd::PutWord(body, static_cast<uint32_t>(button + 1));
    sonyd::PutWord(body, video);
    sonyd::PutWord(body, key);
    Send(body);
}

bool CSerial_Tally_Sony::SetCrosspoint(int target, int source, int layer)
{
    static constexpr const char* kWhat[] = {"Select Source", "Output Assignment", "Main Table Assign (Key)",
                                            "Main Table Assign (Video)"};
    // Also keeps the index into kWhat in range. True is returned for requests that are ignored as
    // well.
    if (layer < 0 || layer > 3)
        return true;
    if (IsTraceOn())
    {
        char text[128];
        std::snprintf(text, sizeof text, "Sony: %s S:%d -> T:%d", kWhat[layer], source, target);
        TraceText(Line(">>>", text), 'N');
    }
    const uint32_t wireSource = static_cast<uint32_t>(source + 1);
    switch (layer)
    {
    case 0:
    {
        // The target holds the effect address in its high byte and the command in its low byte.
        // The 80 added to the command tells a setting from a query of the same pair: target 0041
        // with source 4 is sent as 00 C1 00 05.
        std::vector<uint8_t> body = {static_cast<uint8_t>((target >> 8) & 0xFF),
                                     static_cast<uint8_t>((target & 0xFF) | 0x80)};
        sonyd::PutWord(body, wireSource);
        Send(body);
        break;
    }
    case 1:
    {
        std::vector<uint8_t> body = {0x20, 0xD1, 0x24, static_cast<uint8_t>(target + 1)};
        sonyd::PutWord(body, wireSource);
        Send(body);
        break;
    }
    default:
    {
        if (target < 0 || static_cast<size_t>(target) >= kButtons)
            return true;
        uint32_t entry = 0;
        {
            // Held only for the copy; sending works under the other lock.
            std::lock_guard hold(m_TableLock);
            entry = m_MainTable[static_cast<size_t>(target)];
        }
        const uint32_t number = static_cast<uint32_t>(source) & 0xFFFF;
        // The message carries both sources, so the half that stays comes from the table: 00020004
        // with source 6 becomes 00020006 for the key and 00060004 for the video. The table itself
        // is changed by the switcher's response in HandleMessage.
        entry = layer == 2 ? (entry & 0xFFFF0000u) | number : (entry & 0xFFFFu) | (number << 16);
        SendMainTable(target, entry);
        break;
    }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Receiving

void CSerial_Tally_Sony::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
        TraceText(gpio_driver::Hex(&byte, 1) + ",", 'C');
    // The keep-alive counts only between messages; inside one, the same value is data.
    if (m_Fill == 0)
    {
        if (byte == sonyd::kKeepAlive)
        {
            OnKeepAlive();
            return;
        }
        // A message therefore starts with a length of 0 to 127.
        if (byte & 0x80)
            return;  // dropped between messages
    }
    m_Frame[m_Fill++] = byte;
    // Restarted with each byte; when it runs out, OnTick drops the incomplete message.
    m_InterByte = kInterByteMs;
    // A length of 0 is complete at once and reaches HandleMessage with no bytes, where it still
    // renews the supervision.
    if (m_Fill < size_t{m_Frame[0]} + 1)
        return;
    if (IsTraceOn())
        TraceText(Line("<<<", "Sony: " + gpio_driver::Hex(m_Frame.data(), m_Fill) + ","), 'D');
    const size_t length = m_Fill - 1;
    // The length is saved before the reset; the bytes stay in m_Frame while the message is
    // handled.
    m_Fill = 0;
    HandleMessage(m_Frame.data() + 1, length);
}

void CSerial_Tally_Sony::OnKeepAlive()
{
    m_Supervision = kKeepAliveSupervisionMs;
    // What follows belongs to the change from lost to connected; further keep-alives only renew
    // the supervision.
    if (m_bConnected.load())
        return;
    // Must precede the Send below, which would otherwise put a break before this message.
    m_bConnected = true;
    ReportCommState(true);
    m_LabelQuery = 0;
    m_LabelQueryTimer = 1000;
    m_bLabelSweep = true;
    // With the stored bytes at 0, each tally that the next table reports as on counts as changed
    // and is requested again.
    for (auto& colour : m_Tally)
        colour.fill(0);
    Send({0x00, 0x00});
}

// Expects zero-based numbers; callers have taken off the 1 that the messages carry.
void CSerial_Tally_Sony::Report(int target, int source, int layer)
{
    TraceReport("\v~CB%s <<< %s - X-Switch: T:%04d, S:%04d, M:%02d - Sony Serial Tally\v",
                FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), target, source, layer);
    ReportCrosspoint(target, source, layer, 0, nullptr, false);
}

void CSerial_Tally_Sony::HandleMessage(const uint8_t* bytes, size_t length)
{
    // Set before the document test, so the connection is kept up even while messages are dropped
    // for want of a document.
    m_Supervision = kMessageSupervisionMs;
    {
        gpio_driver::CItemDocument document(*this);
        if (!document.IsValid())
            return;
    }
    char text[192];
    // Tally tables: 24, 9c or Dc, FF, a mask of 2 or 4 bytes, the data bytes.
    if (length >= 3 && bytes[0] == 0x24 && bytes[2] == 0xFF)
    {
        // 91 is red with a mask of two bytes, D3 yellow with a mask of four.
        const int colour = (bytes[1] & 0x0F) - 1;
        const bool shortTable = (bytes[1] & 0xF0) == 0x90;
        const bool longTable = (bytes[1] & 0xF0) == 0xD0;
        if (colour < 0 || colour >= kColours || !(shortTable || longTable))
            return;
        const size_t maskBytes = shortTable ? 2 : 4;
        if (length < 3 + maskBytes)
            return;
        uint32_t mask = 0;
        // The first mask byte is the highest: 00 03 gives bits 0 and 1.
        for (size_t i = 0; i < maskBytes; ++i)
            mask = (mask << 8) | bytes[3 + i];
        // The first table after a lost connection starts the label queries again.
        if (m_bFirstTallyAwaited)
        {
            m_bFirstTallyAwaited = false;
            m_bLabelSweep = true;
        }
        UpdateTally(colour, mask, static_cast<int>(maskBytes * 8), bytes + 3 + maskBytes, length - 3 - maskBytes);
        return;
    }
    if (length >= 4 && bytes[0] == 0x20 && bytes[1] == 0xF0 && bytes[2] == 0x10)
    {
        const size_t index = bytes[3];
        if (index >= 1 && index <= sonyd::kShortLabelIndexes)
            OnLabel(index - 1, bytes + 4, length - 4);
        return;
    }
    if (length >= 5 && bytes[0] == 0x20 && bytes[1] == 0xF0 && bytes[2] == 0x50)
    {
        const size_t index = sonyd::Word(bytes + 3);
        if (index >= 1 && index <= kLabels)
            OnLabel(index - 1, bytes + 5, length - 5);
        return;
    }
    if (length >= 7 && bytes[0] == 0x20 && bytes[1] == 0xD1 && bytes[2] == 0x24)
    {
        const int output = bytes[4];
        const int source = static_cast<int>(sonyd::Word(bytes + 5));
        if (IsTraceOn())
        {
            std::snprintf(text, sizeof text, "Sony Serial Tally: Output Assignment Response (Source = %d, Output = %d)",
                          source, output);
            TraceText(Line("<<<", text), 'N');
        }
        // A number of 0 has no zero-based counterpart and is not reported.
        if (output >= 1 && source >= 1)
            Report(output - 1, source - 1, 1);
        return;
    }
    if (length >= 10 && bytes[0] == 0x20 && bytes[1] == 0xD1 && bytes[2] == 0x11)
    {
        const uint32_t button = sonyd::Word(bytes + 4);
        const uint32_t video = sonyd::Word(bytes + 6);
        const uint32_t key = sonyd::Word(bytes + 8);
        if (IsTraceOn())
        {
            std::snprintf(text, sizeof text, "Sony Serial Tally: MainTable Response (Key = %u, Video = %u, Button = %u)",
                          key, video, button);
            TraceText(Line("<<<", text), 'N');
        }
        // The tests for 0 keep the subtractions below from wrapping around.
        if (button < 1 || button > kButtons || video < 1 || key < 1)
            return;
        {
            std::lock_guard hold(m_TableLock);
            // Button 1, video 3 and key 5 store 00020004 in entry 0, then report source 4 on layer
            // 2 and source 2 on layer 3.
            m_MainTable[button - 1] = ((video - 1) << 16) | (key - 1);
        }
        Report(static_cast<int>(button - 1), static_cast<int>(key - 1), 2);
        Report(static_cast<int>(button - 1), static_cast<int>(video - 1), 3);
        return;
    }
    if (length == 4 && IsSourceSelectAccepted(bytes[0], bytes[1]))
    {
        const int target = bytes[0] * 256 + bytes[1];
        // The top bit is not part of the source number.
        const int source = static_cast<int>(sonyd::Word(bytes + 2) & 0x7FFF);
        if (IsTraceOn())
        {
            std::snprintf(text, sizeof text, "Sony Serial Tally: Source Select Response (Source = %d, Target = %d)",
                          source, target);
            TraceText(Line("<<<", text), 'N');
        }
        if (source >= 1)
            Report(target, source - 1, 0);
    }
}

// Compares one colour's table with the stored bytes and requests a GPI level for each changed bit.
// Blocks beyond maskBits stay as they are, so a short table touches sources 0..127 only.
void CSerial_Tally_Sony::UpdateTally(int colour, uint32_t mask, int maskBits, const uint8_t* data, size_t count)
{
    const int32_t base = m_SignalBases[static_cast<size_t>(colour)];
    if (base == 0)
        return;
    std::array<uint8_t, kTallyBytes>& stored = m_Tally[static_cast<size_t>(colour)];
    size_t next = 0;
    for (int i = 0; i < maskBits; ++i)
    {
        const int block = maskBits - 1 - i;  // mask bit `block`, sources 8 block .. 8 block + 7
        uint8_t value = 0;
        // Data bytes come only for mask bits that are set, highest block first: mask 0003 brings
        // block 1 (sources 8..15), then block 0. A block without a byte counts as all off.
        if ((mask >> block) & 1u)
            value = next < count ? data[next++] : 0;
        const uint8_t changed = static_cast<uint8_t>(value ^ stored[static_cast<size_t>(block)]);
        if (!changed)
            continue;
        stored[static_cast<size_t>(block)] = value;
        for (int bit = 0; bit < 8; ++bit)
        {
            if (!(changed & (1u << bit)))
                continue;
            const int32_t n = 8 * block + bit;
            const bool on = (value >> bit) & 1u;
            // With base 100, bit 2 of block 1 is n = 10 and drives GPI 110; the trace line shows
            // it as 11. The sum is 64 bits wide, so a large base cannot overflow it.
            const int64_t gpi = int64_t{base} + n;
            if (gpio_driver::RequestLevel(*this, eeGpiTable_Inputs, gpi, on) && IsTraceOn())
            {
                char text[160];
                std::snprintf(text, sizeof text, "\v~CN%s <<< %s - Sony: %03lld - %s-Tally %s (%3d)\v",
                              FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), static_cast<long long>(gpi),
                              sonyd::kColourNames[colour], on ? "ON " : "OFF", n + 1);
                TraceText(text, 'N');
            }
        }
    }
}

// Takes a zero-based index that the caller has checked. The label is stored untrimmed; CheckLabels
// trims its copy before comparing.
void CSerial_Tally_Sony::OnLabel(size_t index, const uint8_t* text, size_t length)
{
    std::string label(reinterpret_cast<const char*>(text), length);
    std::replace(label.begin(), label.end(), '\r', '~');
    std::replace(label.begin(), label.end(), '\n', '~');
    label = platform::Cp1252ToUtf8(label);
    if (IsTraceOn())
    {
        char line[64];
        std::snprintf(line, sizeof line, "%03zu", index + 1);
        TraceText("\v~CN" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - Sony Serial Tally: " + line +
                      " = \"" + sonyd::DoubledTildes(label) + "\"\v",
                  'N');
    }
    // A repeated label ends here, so the regular label queries cause no write-back.
    if (label == m_Labels[index])
        return;
    m_Labels[index] = label;
    m_SeenSerial = -1;  // unseen: the system's label is written back if it differs
    // Starts again with each new label, so a series of them leads to one check after the last.
    m_LabelCheck = sonyd::kLabelWriteBackMs;
}

// Only leaves a flag; OnTick does the work.
void CSerial_Tally_Sony::OnTargetChanged(CmSignal* /*target*/) { m_bTargetChanged = true; }

void CSerial_Tally_Sony::CheckLabels()
{
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid())
        return;
    CMatrix& matrix = document->GetMatrix();
    // An unchanged serial means no label work, unless OnLabel or a target change has set
    // m_SeenSerial to -1.
    const int64_t serial = matrix.GetModificationSerial();
    if (serial == m_SeenSerial)
        return;
    m_SeenSerial = serial;
    CmLayer* layer = GetLayer(0);
    if (!layer)
        return;
    const int32_t count = std::min(layer->GetSourceCount(), kLabelQueries);
    for (int32_t n = 0; n < count; ++n)
    {
        CmSignal* signal = layer->GetSource(n);
        if (!signal)
            continue;
        CmSignal* upstream = signal->GetUpstreamSource();
        // A source that is itself fed by another signal shows that signal's label.
        const CmSignal* shown = upstream ? upstream : signal;
        const std::string ansi = platform::Utf8ToCp1252(shown->GetLabelText(1, m_LabelSetting));
        // Compared in the form the switcher would send back; otherwise cut or trimmed labels would
        // differ at each check and be sent again.
        const std::string form = sonyd::SwitcherForm(ansi);
        std::string stored = m_Labels[static_cast<size_t>(n)];
        while (!stored.empty() && (stored.back() == ' ' || stored.back() == '\t'))
            stored.pop_back();
        if (form == stored)
            continue;
        // Taken as the switcher's label from now on, so it is sent once. If the switcher later
        // reports another text, OnLabel stores that and a new check follows.
        m_Labels[static_cast<size_t>(n)] = form;
        const std::string sent = ansi.substr(0, kLabelSendBytes);
        const int32_t index = n + 1;
        if (IsTraceOn())
        {
            TraceText(Line(">>>", "Sony Serial Tally: Send SetLabel (Index = " + std::to_string(index) +
                                      ", Label = " + sonyd::DoubledTildes(form) + ")"),
                      'N');
            char line[32];
            std::snprintf(line, sizeof line, "%03d", index);
            TraceText("\v~CN" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - Sony: " + line + " = \"" +
                          sonyd::DoubledTildes(shown->GetLabelText(1, 1)) + "\" Set\v",
                      'N');
        }
        // Label 5 with the text "CAM" is sent as 20 F0 10 05 43 41 4D.
        std::vector<uint8_t> body = {0x20, 0xF0};
        sonyd::PutLabelIndex(body, index);
        body.insert(body.end(), sent.begin(), sent.end());
        Send(body);
    }
}

// ---------------------------------------------------------------------------------------------
// Ticks

void CSerial_Tally_Sony::OnTick(uint32_t elapsedMs)
{
    // A pause inside a message gives it up, and the next byte is read as a new start.
    if (CountDownTimeout(m_InterByte, elapsedMs))
        m_Fill = 0;
    if (CountDownTimeout(m_Supervision, elapsedMs))
    {
        // From here Send puts a break before each message again, and the queries wait for the next
        // keep-alive.
        m_bConnected = false;
        m_bFirstTallyAwaited = true;
        ReportCommState(false);
        RestartQueryCycle();
    }
    if (CountDownTimeout(m_Heartbeat, elapsedMs))
    {
        // The heartbeat also runs while the connection is down.
        m_Heartbeat = kHeartbeatMs;
        Send({0xFF, 0x80});
    }
    if (m_bConnected.load())
    {
        if (CountDownTimeout(m_TallyRequest, elapsedMs))
        {
            Send({0x24, 0x11, 0xFF});
            Send({0x24, 0x10, 0x00});
        }
        // Serves two passes with separate timers that count in the same m_OutputQuery. At its end
        // a pass sets the counter to 0 and leaves its timer unset, so it does not repeat until
        // RestartQueryCycle.
        const auto outputQuery = [&](uint32_t& timer, int32_t last) {
            if (!CountDownTimeout(timer, elapsedMs))
                return;
            ++m_OutputQuery;
            if (IsTraceOn())
                TraceText(Line(">>>", "Sony Serial Tally: Send GetOutputAssignment"), 'N');
            Send({0x20, 0x51, 0x24, static_cast<uint8_t>(m_OutputQuery)});
            if (m_OutputQuery > last)
                m_OutputQuery = 0;
            else
                timer = kQueryStepMs;
        };
        outputQuery(m_OutputQueryA, kOutputQueriesA);
        outputQuery(m_OutputQueryB, kOutputQueriesB);
        if (CountDownTimeout(m_SelectQueryTimer, elapsedMs))
        {
            const std::vector<SSourceSelectAddress>& addresses = SourceSelectAddresses();
            const SSourceSelectAddress entry = addresses[m_SelectQuery];
            if (IsTraceOn())
            {
                char text[128];
                std::snprintf(text, sizeof text,
                              "Sony Serial Tally: Send SourceSelect Query (EffAddr = 0x%.2X, Command = 0x%.2X)",
                              entry.effect, entry.command);
                TraceText(Line(">>>", text), 'N');
            }
            Send({entry.effect, entry.command});
            // After the last address the timer is not set again, so the list is gone through once
            // per cycle.
            if (++m_SelectQuery >= addresses.size())
                m_SelectQuery = 0;
            else
                m_SelectQueryTimer = kQueryStepMs;
        }
        // A timer of 0 means due at once, as after RestartQueryCycle; after a keep-alive the sweep
        // waits 1000 ms instead.
        if (m_bLabelSweep && (m_LabelQueryTimer == 0 || CountDownTimeout(m_LabelQueryTimer, elapsedMs)))
        {
            m_LabelQueryTimer = kQueryStepMs;
            // Counted up before sending, so the indexes run from 1 to kLabelQueries.
            SendLabelQuery(++m_LabelQuery);
            if (m_LabelQuery >= kLabelQueries)
            {
                m_LabelQuery = 0;
                m_bLabelSweep = false;
            }
        }
    }
    // Reads and clears the flag in one step, so a change arriving meanwhile is kept for the next
    // tick. Changes in quick succession restart the 100 ms and share one check.
    if (m_bTargetChanged.exchange(false))
    {
        m_LabelCheck = sonyd::kTargetChangedMs;
        m_SeenSerial = -1;
    }
    {
        // Without a document the label countdown below stands still.
        gpio_driver::CItemDocument document(*this);
        if (!document.IsValid())
            return;
    }
    if (CountDownTimeout(m_LabelCheck, elapsedMs))
    {
        // Set first, so the checks go on in their period even when CheckLabels returns early.
        m_LabelCheck = kLabelCheckMs;
        CheckLabels();
    }
}
