/*
 * Exchanges tagged text messages in STX/ETX frames, in a local or a remote role chosen by the
 * settings. Bytes pass through symphony::Reader to HandleFrame, which parses the text and hands it
 * on by command and role. The remote role sends queued routes, asks for the sources of
 * destinations and matches answers by tag. The local role answers inquiries and routes from the
 * other side and announces target changes. Both find signals through name maps that are rebuilt
 * after a layer or label change. m_StateLock guards the queue, the tags, the outstanding route and
 * m_bReady.
 */
#include "drivers/routers/evertz_symphony.h"

#include <cctype>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/notification_queue.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/ticket_connect.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/count_down_timeout.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Evertz_Symphony, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Evertz_Symphony)

namespace symphony {

namespace {

// isalpha is defined just for unsigned char values and EOF, while UTF-8 text holds bytes above
// 0x7F that a signed char makes negative; hence the cast.
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

/// The run of letters from `at` (moved past it).
std::string Letters(std::string_view text, size_t& at)
{
    const size_t start = at;
    while (at < text.size() && IsLetter(text[at]))
        ++at;
    return std::string(text.substr(start, at - start));
}

void SkipTo(std::string_view text, size_t& at, bool (*stop)(char))
{
    while (at < text.size() && !stop(text[at]))
        ++at;
}

/// Past the next `c`; the end when there is none.
void SkipPast(std::string_view text, size_t& at, char c)
{
    const size_t found = text.find(c, at);
    at = found == std::string_view::npos ? text.size() : found + 1;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Takes the first pair whose name matches in any letter case. A missing pair gives an empty
// string, which a caller cannot tell from an empty value.
std::string SMessage::Value(std::string_view name) const
{
    for (const auto& [key, value] : pairs)
        if (EqualsNoCase(key, name))
            return value;
    return {};
}

// A missing part leaves its field empty instead of failing; nullopt is returned for a field longer
// than kMaxField. For example, 01000aOK() { dst = "A" src = "B" } gives the tag 000a, the command
// OK, an empty parameter and the pairs dst with A and src with B.
std::optional<SMessage> Parse(std::string_view text)
{
    SMessage message;
    // Two leading characters come before the tag. The min keeps substr from throwing on a shorter
    // text.
    message.tag = std::string(text.substr(std::min<size_t>(2, text.size()), 4));
    size_t at = std::min<size_t>(6, text.size());
    SkipTo(text, at, IsLetter);
    message.command = Letters(text, at);
    SkipPast(text, at, '(');
    // Without a closing bracket the parameter runs to the end of the text, and no pairs are read
    // after it.
    const size_t close = std::min(text.find(')', at), text.size());
    message.parameter = std::string(text.substr(at, close - at));
    at = close;
    SkipPast(text, at, '{');
    while (at < text.size())
    {
        // Blanks and the closing brace are passed over here. Either a letter is found or the loop
        // ends, so each round moves forward.
        SkipTo(text, at, IsLetter);
        if (at >= text.size())
            break;
        std::string name = Letters(text, at);
        SkipPast(text, at, '"');
        const size_t end = text.find('"', at);
        if (end == std::string_view::npos)
            break;  // no closing quote: the pair does not count
        if (name.size() > kMaxField || end - at > kMaxField)
            return std::nullopt;
        message.pairs.emplace_back(std::move(name), std::string(text.substr(at, end - at)));
        at = end + 1;
    }
    if (message.command.size() > kMaxField || message.parameter.size() > kMaxField)
        return std::nullopt;
    return message;
}

// STX, "01", the four-character tag, the text, ETX, 00.
std::string Encode(std::string_view tag, std::string_view text)
{
    std::string frame(1, static_cast<char>(kSTX));
    frame += "01";
    frame += tag;
    frame += text;
    frame += static_cast<char>(kETX);
    // Appended as a character, because a string literal would end at the zero and add nothing.
    // Reader ignores such a byte, since no frame is open after ETX.
    frame += '\0';
    return frame;
}

// Four hex digits hold any 16-bit counter: 10 gives 000a and 9999 gives 270f.
std::string FormatTag(uint16_t counter)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", counter);
    return text;
}

// Collects the bytes after STX and returns them when ETX arrives, without either mark. Other calls
// return nullopt, and bytes outside a frame are ignored.
std::optional<std::string> Reader::Push(uint8_t byte)
{
    if (!m_bOpen)
    {
        if (byte == kSTX)
        {
            m_bOpen = true;
            // The previous text may have been moved out, which leaves the string in an unspecified
            // state until it is cleared.
            m_Frame.clear();
        }
        return std::nullopt;
    }
    if (byte == kETX)
    {
        m_bOpen = false;
        return std::move(m_Frame);
    }
    // ETX is tested first, so a text of kBufferSize - 1 bytes still gets through. With one byte
    // more, everything up to the next STX is ignored.
    if (m_Frame.size() + 1 >= kBufferSize)
    {
        m_bOpen = false;  // too long: dropped
        return std::nullopt;
    }
    m_Frame.push_back(static_cast<char>(byte));
    return std::nullopt;
}

}  // namespace symphony

namespace evertz_symphony_detail {

/// Notification kind of a signal's label change.
constexpr int32_t kLabelChanged = 3;

/// A wire name that would break the message: quotes, braces or control characters.
bool IsUnsafeName(std::string_view name)
{
    // An empty name passes; SendNextRouteLocked drops a route that lacks a name.
    for (const char c : name)
        if (c == '"' || c == '{' || c == '}' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

}  // namespace evertz_symphony_detail

namespace evertz = evertz_symphony_detail;

CSerial_XSwitch_Evertz_Symphony::CSerial_XSwitch_Evertz_Symphony()
{
    SetLayerCount(16);
    for (auto& known : m_Known)
        known.assign(kTargetLimit, -1);
    // Each slot holds the place of a target's waiting entry in m_Queue, or end() for none. This
    // relies on iterators that stay valid while other entries come and go.
    for (auto& queued : m_Queued)
        queued.assign(kTargetLimit, m_Queue.end());
}

CSerial_XSwitch_Evertz_Symphony::~CSerial_XSwitch_Evertz_Symphony() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_Evertz_Symphony::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    // The role is worked out in a plain bool and stored once, so a reader of m_bLocal never sees a
    // value from between the two reads.
    bool local = false;
    GetSettingBool(layer_binding::LocalName(0), local);
    GetSettingBool("Local", local);
    m_bLocal = local;
    if (local)
        TraceOpenRouterRole();
}

void CSerial_XSwitch_Evertz_Symphony::TraceLine(const char* direction, std::string_view text, char colour)
{
    if (IsTraceOn())
        TraceText(FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() + " - Evertz Symphony: " +
                      std::string(text),
                  colour);
}

// Call with m_StateLock held, because inquiries, routes and notifications share the counter. It
// starts again at 0 after 9999.
std::string CSerial_XSwitch_Evertz_Symphony::NextTag()
{
    m_TagCounter = m_TagCounter >= 9999 ? 0 : static_cast<uint16_t>(m_TagCounter + 1);
    return symphony::FormatTag(m_TagCounter);
}

// Uses label 5 of the signal or, if that comes back empty, a name built from the index: target 7
// is DST-0007 on layer 0 and DST-0007.A1 on the other. A missing layer or signal or a negative
// index gives an empty name, which callers take as nothing to send.
std::string CSerial_XSwitch_Evertz_Symphony::WireName(CmLayer* layer, bool layer0, int32_t index, bool destination)
{
    if (!layer || index < 0)
        return {};
    CmSignal* signal = destination ? layer->GetTarget(index) : layer->GetSource(index);
    if (!signal)
        return {};
    std::string name = signal->GetLabelOrName(5, false);
    if (!name.empty())
        return name;
    char text[24];
    std::snprintf(text, sizeof text, "%s-%04d%s", destination ? "DST" : "SRC", static_cast<int>(index),
                  layer0 ? "" : ".A1");
    return text;
}

// The wire carries code page 1252, while the texts here are UTF-8; ReceiveByte converts the other
// way. The trace shows the text before conversion and without the frame marks.
void CSerial_XSwitch_Evertz_Symphony::SendFrame(const std::string& tag, const std::string& text)
{
    const std::string frame = symphony::Encode(tag, platform::Utf8ToCp1252(text));
    Write(frame.data(), frame.size());
    TraceLine(">>>", tag + text, 'N');
}

// Answers under the tag of the refused message, so the other side can match it. Code 5 goes out as
// ER(05).
void CSerial_XSwitch_Evertz_Symphony::SendError(const std::string& tag, int code, const char* reason)
{
    char text[96];
    std::snprintf(text, sizeof text, "ER(%02d) { reason = \"%s\" }", code, reason);
    SendFrame(tag, text);
}

// ---- name maps ----------------------------------------------------------------------------------

void CSerial_XSwitch_Evertz_Symphony::RebuildNameMaps()
{
    // Does nothing unless a layer's change count moved or a dirty flag is set, so it can run
    // before each lookup. 0xFFFFFFFF stands for an unbound layer, which lets binding and unbinding
    // show up as changes too.
    std::array<CmLayer*, 2> layers{GetLayer(0), GetLayer(1)};
    bool needed = m_bMapsDirty[0] || m_bMapsDirty[1];
    for (size_t i = 0; i < 2; ++i)
        needed = needed || (layers[i] ? layers[i]->GetChangeCount() : 0xFFFFFFFFu) != m_SerialSeen[i];
    if (!needed)
        return;
    m_Destinations.clear();
    m_Sources.clear();
    m_Cycle.clear();
    // A position in the old cycle means nothing in the new one, so asking starts again at the
    // first destination.
    m_Cursor = -1;
    for (size_t i = 0; i < 2; ++i)
    {
        // Has to come before the test for an unbound layer; otherwise a flag would stay set and
        // every call would rebuild the maps.
        m_bMapsDirty[i] = false;
        m_SerialSeen[i] = layers[i] ? layers[i]->GetChangeCount() : 0xFFFFFFFFu;
        CmLayer* layer = layers[i];
        if (!layer)
            continue;
        const bool layer0 = i == 0;
        for (const bool destination : {true, false})
        {
            auto& map = destination ? m_Destinations : m_Sources;
            const int32_t count = std::min(destination ? layer->GetTargetCount() : layer->GetSourceCount(), kTargetLimit);
            for (int32_t n = 0; n < count; ++n)
            {
                const std::string name = WireName(layer, layer0, n, destination);
                if (name.empty())
                    continue;
                // If two signals have the same key, the later one wins, so layer 1 replaces layer
                // 0. In m_Cycle both destinations stay.
                map[symphony::Upper(name)] = SSymphony_MapEntry{layer0, n};
                if (destination)
                    m_Cycle.push_back(SSymphony_MapEntry{layer0, n});
            }
        }
    }
}

// Both names must be known and lie on the same layer. The index test keeps StoreKnown inside its
// table.
std::optional<std::pair<CSerial_XSwitch_Evertz_Symphony::SSymphony_MapEntry, CSerial_XSwitch_Evertz_Symphony::SSymphony_MapEntry>>
CSerial_XSwitch_Evertz_Symphony::Resolve(const std::string& dst, const std::string& src)
{
    RebuildNameMaps();
    const auto target = m_Destinations.find(dst);
    const auto source = m_Sources.find(src);
    if (target == m_Destinations.end() || source == m_Sources.end() || target->second.bLayer0 != source->second.bLayer0 ||
        target->second.index >= kTargetLimit)
        return std::nullopt;
    return std::make_pair(target->second, source->second);
}

// Notes the source and returns a report if it differs from the one known before, or in any case
// when `always` is set. Slots start at -1, so the first source of a target counts as a change.
std::optional<CSerial_XSwitch_Evertz_Symphony::SReport> CSerial_XSwitch_Evertz_Symphony::StoreKnown(
    const SSymphony_MapEntry& target, const SSymphony_MapEntry& source, bool always)
{
    int32_t& known = m_Known[target.bLayer0 ? 0 : 1][static_cast<size_t>(target.index)];
    const bool changed = known != source.index;
    known = source.index;
    if (!changed && !always)
        return std::nullopt;
    return SReport{target.index, source.index, target.bLayer0 ? 0 : 1};
}

void CSerial_XSwitch_Evertz_Symphony::Emit(const SReport& report)
{
    TraceReportPlain("%s: X-Switch: T:%04d, S:%04d, L:%02d - Evertz Symphony", GetDisplayName().c_str(), report.target,
                     report.source, report.layer);
    ReportCrosspoint(report.target, report.source, report.layer, 0, nullptr, false);
}

// ---- frames -------------------------------------------------------------------------------------

void CSerial_XSwitch_Evertz_Symphony::ReceiveByte(uint8_t byte)
{
    if (std::optional<std::string> text = m_Reader.Push(byte))
        HandleFrame(platform::Cp1252ToUtf8(*text));
}

void CSerial_XSwitch_Evertz_Symphony::HandleFrame(const std::string& text)
{
    TraceLine("<<<", text, 'F');
    // Every complete frame is a sign of life, even one that Parse rejects, so this comes before
    // parsing.
    m_Watchdog = kWatchdogMs;
    ReportCommState(true);
    {
        std::lock_guard hold(m_StateLock);
        // Any frame ends the wait begun by SendNextRouteLocked, after which SetCrosspoint may send
        // at once.
        m_bReady = true;
    }
    const std::optional<symphony::SMessage> message = symphony::Parse(text);
    if (!message)
        return;
    const std::string& command = message->command;
    // Read once, so that the whole frame is handled under one role even if the setting changes
    // meanwhile.
    const bool local = m_bLocal.load();
    if (EqualsNoCase(command, "DI") || EqualsNoCase(command, "RT"))
    {
        if (!local)
            SendError(message->tag, 5, "Invalid Command");
        else if (EqualsNoCase(command, "DI"))
            AnswerInquiry(*message);
        else
            HandleRoute(*message);
        return;
    }
    if (EqualsNoCase(command, "OK"))
        HandleOk(*message);
    else if (EqualsNoCase(command, "ER"))
        HandleError(*message);
    else if (EqualsNoCase(command, "NT") && EqualsNoCase(message->parameter, "RN") && !local)
        if (auto report = Notification(*message))
            Emit(*report);
}

// ---- remote role --------------------------------------------------------------------------------

void CSerial_XSwitch_Evertz_Symphony::HandleOk(const symphony::SMessage& message)
{
    bool inquiry = false, route = false;
    std::optional<SSymphony_QueueEntry> confirmed;
    {
        std::lock_guard hold(m_StateLock);
        // Letter case is ignored because the tags are hex digits: 000A answers 000a.
        inquiry = EqualsNoCase(message.tag, m_InquiryTag);
        route = !inquiry && EqualsNoCase(message.tag, m_RouteTag);
        // Taken out, so that a repeated OK with the same tag confirms nothing.
        if (route)
            confirmed = std::exchange(m_Outstanding, std::nullopt);
    }
    if (inquiry)
    {
        SweepStep();
        // The answer to an inquiry carries dst and src just as a notification does, so both go the
        // same way.
        if (auto report = Notification(message))
            Emit(*report);
        return;
    }
    if (!route)
        return;
    if (confirmed && confirmed->target < kTargetLimit)
    {
        // A confirmation is reported even when the source was known.
        m_Known[confirmed->bLayer0 ? 0 : 1][static_cast<size_t>(confirmed->target)] = confirmed->source;
        Emit({confirmed->target, confirmed->source, confirmed->bLayer0 ? 0 : 1});
    }
    // The answered route makes room for the next one; with an empty queue this just leaves
    // m_bReady set.
    SendNextRoute();
}

// A refused inquiry or route is not repeated and nothing is reported. The sweep or the queue goes
// on with its next entry.
void CSerial_XSwitch_Evertz_Symphony::HandleError(const symphony::SMessage& message)
{
    bool inquiry = false, route = false;
    {
        std::lock_guard hold(m_StateLock);
        inquiry = EqualsNoCase(message.tag, m_InquiryTag);
        route = !inquiry && EqualsNoCase(message.tag, m_RouteTag);
    }
    if (inquiry)
        SweepStep();
    else if (route)
        SendNextRoute();
}

// Gives nothing for a name that cannot be resolved or a source already known.
std::optional<CSerial_XSwitch_Evertz_Symphony::SReport> CSerial_XSwitch_Evertz_Symphony::Notification(
    const symphony::SMessage& message)
{
    const auto entries = Resolve(message.Value("dst"), message.Value("src"));
    if (!entries)
        return std::nullopt;
    return StoreKnown(entries->first, entries->second, false);
}

// Starting from -1 with three destinations, the third call puts the cursor back to -1 and ends the
// sweep; the call after that returns the first destination again.
std::optional<CSerial_XSwitch_Evertz_Symphony::SSymphony_MapEntry> CSerial_XSwitch_Evertz_Symphony::NextDestination()
{
    if (m_Cycle.empty())
        return std::nullopt;
    if (m_Cursor < 0 || m_Cursor >= static_cast<int64_t>(m_Cycle.size()))
        m_Cursor = 0;
    const SSymphony_MapEntry entry = m_Cycle[static_cast<size_t>(m_Cursor++)];
    if (m_Cursor >= static_cast<int64_t>(m_Cycle.size()))
    {
        m_Cursor = -1;
        m_bSweep = false;
    }
    return entry;
}

void CSerial_XSwitch_Evertz_Symphony::SendInquiry(const SSymphony_MapEntry& entry)
{
    CmLayer* layer = GetLayer(entry.bLayer0 ? 0 : 1);
    const std::string name = WireName(layer, entry.bLayer0, entry.index, true);
    // The signal may have gone since the maps were built. Without an inquiry no answer comes, so a
    // sweep then waits for the next poll in OnTick.
    if (name.empty())
        return;
    std::string tag;
    {
        std::lock_guard hold(m_StateLock);
        tag = NextTag();
        // Stored before the frame goes out, so that HandleOk and HandleError recognise the answer.
        m_InquiryTag = tag;
    }
    SendFrame(tag, "DI() { dst = \"" + name + "\" }");
}

void CSerial_XSwitch_Evertz_Symphony::SweepStep()
{
    // Read first, because NextDestination clears m_bSweep when it hands out the last destination,
    // and that one must still be asked for.
    const bool sweeping = m_bSweep;
    if (auto entry = NextDestination(); entry && sweeping)
        SendInquiry(*entry);
}

// True means the take was queued, not that the router confirmed it; the report follows from
// HandleOk. Every layer other than 0 uses the signals bound to layer 1.
bool CSerial_XSwitch_Evertz_Symphony::SetCrosspoint(int target, int source, int layer)
{
    if (target < 0 || target >= kTargetLimit || source < 0 || layer < 0)
        return false;
    const bool layer0 = layer == 0;
    // Both layers are needed, since the entry at the front of the queue may belong to the other
    // one. They are fetched before m_StateLock is taken.
    CmLayer* layer0Bound = GetLayer(0);
    CmLayer* layer1Bound = GetLayer(1);
    CmLayer* bound = layer0 ? layer0Bound : layer1Bound;
    // A name the text cannot carry would change what the message says.
    for (const std::string& name : {WireName(bound, layer0, target, true), WireName(bound, layer0, source, false)})
        if (evertz::IsUnsafeName(name))
        {
            TracePlain("%s: X-Switch: take T:%04d, S:%04d refused: a wire name holds a quote, brace or control "
                       "character - Evertz Symphony",
                       GetDisplayName().c_str(), target, source);
            return false;
        }
    std::lock_guard hold(m_StateLock);
    auto& queued = m_Queued[layer0 ? 0 : 1][static_cast<size_t>(target)];
    // A newer take replaces the waiting one and goes to the back: with T1 to S2 and T3 to S4
    // queued, a take of T1 to S5 leaves T3 to S4, then T1 to S5. A route already sent is out of
    // the queue and stays as it is.
    if (queued != m_Queue.end())
        m_Queue.erase(queued);
    m_Queue.push_back({layer0, target, source});
    queued = std::prev(m_Queue.end());
    if (m_bReady)
        SendNextRouteLocked(layer0Bound, layer1Bound);
    return true;
}

void CSerial_XSwitch_Evertz_Symphony::SendNextRoute()
{
    CmLayer* layer0 = GetLayer(0);
    CmLayer* layer1 = GetLayer(1);
    std::lock_guard hold(m_StateLock);
    SendNextRouteLocked(layer0, layer1);
}

// Call with m_StateLock held. Sends the first queued route whose two names can still be formed and
// drops those before it that have none.
void CSerial_XSwitch_Evertz_Symphony::SendNextRouteLocked(CmLayer* layer0, CmLayer* layer1)
{
    while (!m_Queue.empty())
    {
        const SSymphony_QueueEntry entry = m_Queue.front();
        m_Queue.pop_front();
        // Removing the entry made its stored iterator invalid; without this, the next take for the
        // target would erase through it.
        m_Queued[entry.bLayer0 ? 0 : 1][static_cast<size_t>(entry.target)] = m_Queue.end();
        // HandleOk takes the confirmed target and source from here, not from the text of the OK.
        m_Outstanding = entry;
        CmLayer* layer = entry.bLayer0 ? layer0 : layer1;
        const std::string dst = WireName(layer, entry.bLayer0, entry.target, true);
        const std::string src = WireName(layer, entry.bLayer0, entry.source, false);
        if (dst.empty() || src.empty())
        {
            // The layer is no longer bound, or the signal went: nothing to name.
            TracePlain("%s: X-Switch: route T:%04d, S:%04d, L:%02d dropped: no wire names - Evertz Symphony",
                       GetDisplayName().c_str(), entry.target, entry.source, entry.bLayer0 ? 0 : 1);
            m_Outstanding.reset();
            continue;
        }
        // The tag and the flag are set before sending, and the lock is held throughout, so the
        // answer cannot be compared with an older tag.
        m_RouteTag = NextTag();
        m_bReady = false;
        SendFrame(m_RouteTag, "RT() { dst = \"" + dst + "\" src = \"" + src + "\" }");
        return;
    }
    m_bReady = true;
}

// ---- local role ---------------------------------------------------------------------------------

void CSerial_XSwitch_Evertz_Symphony::AnswerInquiry(const symphony::SMessage& message)
{
    RebuildNameMaps();
    // Folded like the map keys, so the inquiry may use any letter case.
    const auto found = m_Destinations.find(symphony::Upper(message.Value("dst")));
    if (found != m_Destinations.end())
    {
        const SSymphony_MapEntry& target = found->second;
        CmLayer* layer = GetLayer(target.bLayer0 ? 0 : 1);
        // A negative source index makes WireName return an empty name, and the inquiry then ends
        // in "Not Found".
        const int source = layer ? layer->GetConnectedSourceIndex(target.index) : -1;
        const std::string dst = WireName(layer, target.bLayer0, target.index, true);
        const std::string src = WireName(layer, target.bLayer0, source, false);
        if (!dst.empty() && !src.empty())
        {
            SendFrame(message.tag, "OK() { dst = \"" + dst + "\" src = \"" + src + "\" }");
            return;
        }
    }
    SendError(message.tag, 11, "Not Found");
}

void CSerial_XSwitch_Evertz_Symphony::HandleRoute(const symphony::SMessage& message)
{
    const auto entries = Resolve(message.Value("dst"), message.Value("src"));
    // A destination and a source on different layers are refused in the same way as an unknown
    // name.
    if (!entries)
    {
        SendError(message.tag, 11, "Not Found");
        return;
    }
    // The route is taken whether or not it changes anything.
    if (auto report = StoreKnown(entries->first, entries->second, false))
        Emit(*report);
    SendFrame(message.tag, "OK() {}");
}

// Works in the local role alone. The first driver layer that yields both names is announced; a
// layer without the signal or without a connected source is passed over.
void CSerial_XSwitch_Evertz_Symphony::OnTargetChanged(CmSignal* signal)
{
    if (!m_bLocal.load() || !signal)
        return;
    for (const int driverLayer : {0, 1})
    {
        CmLayer* layer = GetLayer(driverLayer);
        if (!layer)
            continue;
        const int target = layer->GetTargetIndex(signal);
        const int source = target >= 0 ? layer->GetConnectedSourceIndex(target) : -1;
        const std::string dst = WireName(layer, driverLayer == 0, target, true);
        const std::string src = WireName(layer, driverLayer == 0, source, false);
        if (dst.empty() || src.empty())
            continue;
        std::string tag;
        {
            std::lock_guard hold(m_StateLock);
            // The tag is not kept, because nothing here waits for an answer to a notification.
            tag = NextTag();
        }
        SendFrame(tag, "NT(RN) { dst = \"" + dst + "\" src = \"" + src + "\" }");
        return;
    }
}

// ---- time and attach ----------------------------------------------------------------------------

void CSerial_XSwitch_Evertz_Symphony::ResetTables()
{
    // With -1 in every slot, each source counts as new and is reported when it is next heard.
    for (auto& known : m_Known)
        known.assign(kTargetLimit, -1);
    std::lock_guard hold(m_StateLock);
    m_Queue.clear();
    // Clearing the queue made the stored iterators invalid, so they are reset under the same lock,
    // before SetCrosspoint can use one.
    for (auto& queued : m_Queued)
        queued.assign(kTargetLimit, m_Queue.end());
}

void CSerial_XSwitch_Evertz_Symphony::FollowLabelChanges()
{
    // Wire names are labels 5: a label change may rename a signal on the wire.
    std::shared_ptr<CNotificationQueue> queue;
    GetNotificationQueue(queue);
    if (!queue)
        return;
    // Empties the queue but just marks the maps; the rebuild waits for the next lookup or poll, so
    // many label changes cost one rebuild.
    while (std::shared_ptr<CNotificationEntry> entry = queue->Fetch())
        if (entry->GetKind() == evertz::kLabelChanged && dynamic_cast<CmSignal*>(entry->GetComponent()))
            m_bMapsDirty = {true, true};
}

void CSerial_XSwitch_Evertz_Symphony::OnTick(uint32_t elapsedMs)
{
    // Comes first because it may reload the settings, and with them the role tested further down.
    UpdateRunningState();
    FollowLabelChanges();
    // HandleFrame restarts this timer with each frame, so it runs out after kWatchdogMs of
    // silence.
    if (CountDownTimeout(m_Watchdog, elapsedMs))
    {
        ReportCommState(false);
        m_bCommSeen = false;
    }
    if (CountDownTimeout(m_PollTimer, elapsedMs))
    {
        bool routeUnanswered = false;
        {
            std::lock_guard hold(m_StateLock);
            // A route still waiting when the poll is due counts as unanswered. The flag is set
            // again so that later takes are not held back.
            routeUnanswered = !m_bReady;
            m_bReady = true;
        }
        if (routeUnanswered)
        {
            ReportCommState(false);
            m_bCommSeen = false;
        }
        m_PollTimer = kPollMs;
        if (m_bLocal.load())
            return;
        RebuildNameMaps();
        // Each poll asks for one destination; during a sweep, the answers bring on further
        // inquiries through SweepStep.
        if (auto entry = NextDestination())
            SendInquiry(*entry);
        return;
    }
    if (!m_bCommSeen)
    {
        // After a loss, the next tick without a poll asks for a new sweep, so sources that changed
        // in the meantime are fetched faster than one per poll.
        m_bCommSeen = true;
        m_bSweep = true;
        return;
    }
    if (IsConfigurationChanged())
        ResetTables();
}

void CSerial_XSwitch_Evertz_Symphony::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    // Layers of a new document could have the same change counts as the old ones, so the counts
    // alone would not ensure a rebuild.
    m_bMapsDirty = {true, true};
    m_SerialSeen = {0xFFFFFFFFu, 0xFFFFFFFFu};
}

void CSerial_XSwitch_Evertz_Symphony::UpdateRunningState()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    // Acts on the change alone: each start reads the settings again, so a changed role applies
    // from then on, and a start or a stop requests a sweep.
    if (running == m_bRunning)
        return;
    m_bRunning = running;
    m_bSweep = true;
    if (running)
        LoadSettings();
}

bool CSerial_XSwitch_Evertz_Symphony::IsReady() const
{
    // False from the sending of a route until a frame arrives or the next poll gives up on it.
    std::lock_guard hold(m_StateLock);
    return m_bReady;
}
