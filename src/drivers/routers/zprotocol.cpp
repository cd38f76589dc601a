/*
 * Speaks a line-based router protocol over a connection in one of two roles, chosen by whether
 * layer 0 is local. As controller it sends switch commands, asks for status and turns the router's
 * answers into crosspoint reports; as router it acknowledges requests and answers them from its
 * own layers. Incoming bytes pass through a line assembler to the handler for the role, while
 * outgoing text leaves through SendLine. Numbers on the wire start at 1 and those inside start at
 * 0, so conversion happens at the parsing and formatting points. The table of known crosspoints is
 * shared by sending and receiving under a lock.
 */
#include "drivers/routers/zprotocol.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_ZProtocol, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_ZProtocol)

namespace {

constexpr char kZTraceReceived = 'F';
constexpr char kZTraceSent = 'N';
constexpr char kZAck[] = "ZY";
constexpr char kZRefused[] = "ZN";
constexpr char kZIdentify[] = "ZZ";
constexpr char kZIdentity[] = "ZX";
constexpr char kZKeepAlive[] = "ZA";
constexpr char kZStatusAll[] = "ZW9999";

// Formats with one to three integers; arguments that the format doesn't use are ignored by
// snprintf. Output beyond 63 characters would be cut, so this suits short commands and not labels.
std::string ZFormat(const char* format, int a, int b = 0, int c = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Wire numbers start at 1. Rejecting 0 here is what keeps the subtraction in ReportWire from
// producing a negative index.
bool ZInWireRange(int number) { return number >= 1 && number <= CSerial_XSwitch_ZProtocol::kMaxWireNumber; }

std::string ZTrim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    // Blank or empty text has to leave here, because the length calculation below needs a valid
    // first position.
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

/// The numbers of the positions of `count` where `exists` holds, as "%03d" joined by ",".
template <class Exists>
std::string ZNumberList(int32_t count, Exists&& exists)
{
    // Gaps are left out and the numbering isn't closed up: with three positions and the middle one
    // missing, the result is "001,003". No existing position gives an empty string.
    std::string list;
    for (int32_t n = 0; n < std::min<int32_t>(count, CSerial_XSwitch_ZProtocol::kMaxWireNumber); ++n)
        if (exists(n))
            list += (list.empty() ? "" : ",") + ZFormat("%03d", n + 1);
    return list;
}

}  // namespace

CSerial_XSwitch_ZProtocol::CSerial_XSwitch_ZProtocol() { SetLayerCount(kLayerCount); }

// The destructor body runs before the members are destroyed, so the object is unregistered while
// it is still intact.
CSerial_XSwitch_ZProtocol::~CSerial_XSwitch_ZProtocol() { CSerial_Admin::UnregisterInterfaces(this); }

// ---- settings and sending -----------------------------------------------------------------------

void CSerial_XSwitch_ZProtocol::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    LoadSettings();
    // The role must be settled before the first line goes out, since it decides both that line and
    // how replies are handled.
    m_bRouterRole = IsLayerLocal(0);
    if (m_bRouterRole)
        TraceOpenRouterRole();
    SendLine(m_bRouterRole ? kZIdentity : kZIdentify);
    int32_t label = 1;
    GetSettingInt("Label", label);
    m_LabelIndex = label;
    bool allowLong = false;
    GetSettingBool("Allow Long Labels", allowLong);
    m_bAllowLongLabels = allowLong;
}

void CSerial_XSwitch_ZProtocol::OnConnected()
{
    CSerial_XSwitch::OnConnected();
    // A controller identifies itself again on each connection, and the router's "ZX" answer then
    // makes HandleControllerLine request the full status. Without a document there is no role to
    // rely on yet, so nothing is sent.
    if (GetDocumentMatrix() && !m_bRouterRole.load())
        SendLine(kZIdentify);
}

void CSerial_XSwitch_ZProtocol::SendLine(const std::string& line)
{
    // Labels are UTF-8 internally but travel as code page 1252. The carriage return ends the line
    // and is added here, so callers pass text without it.
    const std::string bytes = platform::Utf8ToCp1252(line) + "\r";
    Write(bytes.data(), bytes.size());
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - Z-Protocol: " + line, kZTraceSent);
}

bool CSerial_XSwitch_ZProtocol::SetCrosspoint(int target, int source, int layer)
{
    // Takes zero-based indexes. Local layers are refused because only a remote router can be
    // switched by command. True means the command was handed to SendLine, not that the router has
    // switched; that arrives later as a "ZR" line.
    if (target < 0 || source < 0 || target >= kAllDestinations || source >= kAllDestinations || layer < 0 ||
        layer >= kLayerCount || IsLayerLocal(layer))
        return false;
    SendLine(ZFormat("ZS%03d%03d%d", target + 1, source + 1, layer + 1));
    std::lock_guard hold(m_StateLock);
    m_Known.Forget(layer, target);  // the router's next status counts even when unchanged
    return true;
}

// ---- receiving ----------------------------------------------------------------------------------

void CSerial_XSwitch_ZProtocol::ReceiveByte(uint8_t byte)
{
    // Drops control characters such as line feeds, and bytes above 127, before they reach the
    // assembler. The carriage return must pass because it ends a line.
    if (byte != '\r' && (byte < 32 || byte > 127))
        return;
    if (m_Assembler.Push(byte) == line_frame::LineAssembler::Result::Line)
        HandleLine(m_Assembler.Line());
}

void CSerial_XSwitch_ZProtocol::HandleLine(std::string_view line)
{
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - Z-Protocol: " + std::string(line),
                  kZTraceReceived);
    // Any completed line proves the link is alive, so the timeout is renewed before the length
    // check and before the command is examined.
    m_CommCountdown = kCommTimeoutMs;
    ReportCommState(true);
    if (line.size() < 2)
        return;
    if (m_bRouterRole)
        HandleRouterLine(line);
    else
        HandleControllerLine(line);
}

// Reads three digits each for destination and source and one for level, after the two-character
// command: "ZR0120051" gives destination 12, source 5, level 1. The outputs may already be changed
// when this returns false, so use them only on success.
bool CSerial_XSwitch_ZProtocol::ReadSwitch(std::string_view line, int& destination, int& source, int& level)
{
    const std::string text(line.substr(2));
    if (std::sscanf(text.c_str(), "%3d%3d%1d", &destination, &source, &level) != 3)
        return false;
    return level >= 1 && level <= kLayerCount && ZInWireRange(destination) && ZInWireRange(source);
}

void CSerial_XSwitch_ZProtocol::ReportWire(int destination, int source, int level)
{
    const int target = destination - 1;
    const int index = source - 1;
    const int layer = level - 1;
    // Traced before the duplicate check, so repeated status lines still show up in the trace.
    TraceReport("\v%s: X-Switch: T:%04d, S:%04d, L:%2d - Z-Protocol\v", GetDisplayName().c_str(),
                target, index, layer);
    {
        // The lock covers only the table update and is released before ReportCrosspoint, so the
        // code called from there doesn't run while it is held. An update that brings nothing new
        // ends here.
        std::lock_guard hold(m_StateLock);
        if (!m_Known.Update(layer, target, index))
            return;
    }
    ReportCrosspoint(target, index, layer, 0, nullptr, false);
}

void CSerial_XSwitch_ZProtocol::HandleControllerLine(std::string_view line)
{
    int destination = 0, source = 0, level = 0;
    switch (line[1])
    {
    case 'R':
        if (ReadSwitch(line, destination, source, level))
            ReportWire(destination, source, level);
        break;
    case 'X': SendLine(kZStatusAll); break;
    default: break;  // counted as communication only
    }
}

// ---- router role --------------------------------------------------------------------------------

CmLayer* CSerial_XSwitch_ZProtocol::WireLayer(int level)
{
    return level >= 1 && level <= kLayerCount ? GetLayer(level - 1) : nullptr;
}

void CSerial_XSwitch_ZProtocol::HandleRouterLine(std::string_view line)
{
    // Commands outside this set, which is case-sensitive, are refused. A command added to the
    // switch below must be added here too, or it never gets that far.
    static constexpr std::string_view kUnderstood = "AISsRTWJCZ";
    const char command = line[1];
    if (kUnderstood.find(command) == std::string_view::npos)
    {
        SendLine(kZRefused);
        return;
    }
    // The acknowledge goes out before the arguments are parsed, so it confirms a known command and
    // not valid numbers. Requested data follows it.
    SendLine(kZAck);
    int destination = 0, source = 0, level = 0;
    switch (command)
    {
    case 'S':
    case 'R':
        if (ReadSwitch(line, destination, source, level))
            ReportWire(destination, source, level);
        break;
    case 's':
        // Applies the same crosspoint to the given level and all higher ones; starting at level 2,
        // level 1 stays untouched.
        if (ReadSwitch(line, destination, source, level))
            for (int l = level; l <= kLayerCount; ++l)
                ReportWire(destination, source, l);
        break;
    case 'T': AnswerLabels(line); break;
    case 'W': AnswerStatus(line); break;
    case 'J': AnswerDestinationList(); break;
    case 'C':
        if (line.size() > 2)
            AnswerConfiguration(line[2]);
        break;
    case 'Z': SendLine(kZIdentity); break;
    default: break;  // "A", "I": the acknowledge is all
    }
}

std::string CSerial_XSwitch_ZProtocol::LabelText(const CmSignal* signal) const
{
    // A null signal counts as an empty label, which becomes eight spaces in short mode and an
    // empty string in long mode.
    std::string text = signal ? ZTrim(signal->GetLabel(m_LabelIndex.load(), false)) : std::string();
    if (m_bAllowLongLabels.load())
        return text;
    // Eight characters, counted as code points.
    const std::string_view cut = platform::CutToCodePoints(text, kShortLabel);
    // Padding follows code points, not bytes, because an accented letter takes several bytes in
    // UTF-8 but one in code page 1252. "CAM 1" gets three spaces.
    const std::size_t count = platform::CountCodePoints(cut);
    return std::string(cut) + std::string(kShortLabel > count ? kShortLabel - count : 0, ' ');
}

void CSerial_XSwitch_ZProtocol::AnswerLabels(std::string_view line)
{
    // "ZTS" l / "ZTD" l
    if (line.size() < 4 || (line[2] != 'S' && line[2] != 'D'))
        return;
    const bool sources = line[2] == 'S';
    const int level = line[3] - '0';
    CmLayer* layer = WireLayer(level);
    // Destination requests get this acknowledge in addition to the one from HandleRouterLine, even
    // if the level has no layer.
    if (!sources)
        SendLine(kZAck);
    if (!layer)
        return;
    const int32_t count = std::min<int32_t>(sources ? layer->GetSourceCount() : layer->GetTargetCount(), kMaxWireNumber);
    for (int32_t n = 0; n < count; ++n)
    {
        CmSignal* signal = sources ? layer->GetSource(n) : layer->GetTarget(n);
        if (!signal)
            continue;
        // The label comes from the upstream source if there is one, while the number sent remains
        // the position in this layer.
        if (sources)
            if (CmSignal* upstream = signal->GetUpstreamSource())
                signal = upstream;
        char head[16];
        std::snprintf(head, sizeof head, sources ? "ZTS%d%03d" : "ZTD%d%03d", level, n + 1);
        SendLine(head + LabelText(signal));
    }
}

void CSerial_XSwitch_ZProtocol::AnswerStatus(std::string_view line)
{
    // "ZW" ddd l
    int destination = 0, level = 0;
    const std::string text(line.substr(2));
    if (std::sscanf(text.c_str(), "%3d%1d", &destination, &level) != 2)
        return;
    if (!((level >= 1 && level <= kLayerCount) || level == kAllLevels))
        return;
    if (!(ZInWireRange(destination) || destination == kAllDestinations))
        return;
    const int firstLevel = level == kAllLevels ? 1 : level;
    const int lastLevel = level == kAllLevels ? kLayerCount : level;
    for (int l = firstLevel; l <= lastLevel; ++l)
    {
        CmLayer* layer = WireLayer(l);
        if (!layer)
            continue;
        const int32_t count = std::min<int32_t>(layer->GetTargetCount(), kMaxWireNumber);
        const int32_t first = destination == kAllDestinations ? 0 : destination - 1;
        // A destination beyond the layer leaves the loop empty: number 40 with 32 targets gives
        // first 39 and last 31. An empty layer gives last -1.
        const int32_t last = destination == kAllDestinations ? count - 1 : std::min(destination - 1, count - 1);
        // Unconnected targets have a negative source index and produce no line.
        for (int32_t n = first; n <= last; ++n)
            if (const int source = layer->GetConnectedSourceIndex(n); source >= 0 && source < kMaxWireNumber)
                SendLine(ZFormat("ZR%03d%03d%d", n + 1, source + 1, l));
    }
}

void CSerial_XSwitch_ZProtocol::AnswerDestinationList()
{
    for (int l = 1; l <= kLayerCount; ++l)
        if (CmLayer* layer = WireLayer(l))
            for (int32_t n = 0; n < std::min<int32_t>(layer->GetTargetCount(), kMaxWireNumber); ++n)
                if (layer->GetTarget(n))
                    SendLine(ZFormat("ZU%03d%d", n + 1, l));
}

void CSerial_XSwitch_ZProtocol::AnswerConfiguration(char kind)
{
    // The size query answers for each level, with zeros where no layer exists, whereas the lists
    // for 'I' skip such levels.
    if (kind == 'C')
    {
        for (int l = 1; l <= kLayerCount; ++l)
        {
            CmLayer* layer = WireLayer(l);
            SendLine(layer ? ZFormat("ZCC%03d%03d%d", layer->GetSourceCount(), layer->GetTargetCount(), l)
                           : ZFormat("ZCC000000%d", l));
        }
        return;
    }
    if (kind != 'I')
        return;
    for (int l = 1; l <= kLayerCount; ++l)
        if (CmLayer* layer = WireLayer(l))
            SendLine(ZFormat("ZCS%d", l) + ZNumberList(layer->GetSourceCount(), [&](int32_t n) { return layer->GetSource(n) != nullptr; }));
    for (int l = 1; l <= kLayerCount; ++l)
        if (CmLayer* layer = WireLayer(l))
            SendLine(ZFormat("ZCD%d", l) + ZNumberList(layer->GetTargetCount(), [&](int32_t n) { return layer->GetTarget(n) != nullptr; }));
    // Each level has a fixed column after the prefix: with layers 1 and 3 the line is "ZCL1 3  ".
    // The five blanks limit this to five levels, so a larger kLayerCount needs a longer string.
    std::string levels = "ZCL     ";
    for (int l = 1; l <= kLayerCount; ++l)
        if (WireLayer(l))
            levels[2 + l] = static_cast<char>('0' + l);
    SendLine(levels);
}

// In the router role, passes on a changed target without being asked, once for each local layer
// that contains it with a connected source.
void CSerial_XSwitch_ZProtocol::OnTargetChanged(CmSignal* signal)
{
    if (!signal || !m_bRouterRole.load())
        return;
    for (int layerIndex = 0; layerIndex < kLayerCount; ++layerIndex)
    {
        CmLayer* layer = IsLayerLocal(layerIndex) ? GetLayer(layerIndex) : nullptr;
        if (!layer)
            continue;
        const int target = layer->GetTargetIndex(signal);
        // A signal that isn't a target of this layer yields source -1, so the source check below
        // also rules out a negative target.
        const int source = target >= 0 ? layer->GetConnectedSourceIndex(target) : -1;
        if (source >= 0 && target < kMaxWireNumber && source < kMaxWireNumber)
            SendLine(ZFormat("ZR%03d%03d%d", target + 1, source + 1, layerIndex + 1));
    }
}

// ---- tick ---------------------------------------------------------------------------------------

void CSerial_XSwitch_ZProtocol::OnTick(uint32_t elapsedMs)
{
    // The role is tested first, so the poll countdown doesn't run in the router role.
    if (!m_bRouterRole.load() && CountDownTimeout(m_PollCountdown, elapsedMs))
    {
        SendLine(kZKeepAlive);
        m_PollCountdown = kPollIntervalMs;
    }
    // Not restarted here; the next received line renews it and reports communication as restored.
    if (CountDownTimeout(m_CommCountdown, elapsedMs))
        ReportCommState(false);
}
