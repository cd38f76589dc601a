/*
 * Drives a router over a text line protocol, or plays the router itself when the local flag is
 * set. As a driver it sends one message at a time: SendText writes when the line is free and
 * queues otherwise, and a received prompt character releases the next message. SetCrosspoint only
 * gathers switches, which ExecuteSalvo turns into messages; received lines go through ProcessLine
 * to the handlers that report crosspoints. OnTick supervises the link and requests the state once
 * it is up. m_StateLock guards the line flag and the source cache, m_SalvoLock the gathered
 * switches.
 */
#include "drivers/routers/leitch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/matrix_component.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Leitch, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Leitch)

namespace {

constexpr char kLeitchTraceSent = 'N';
constexpr uint8_t kLeitchQueuedLine = 1;
constexpr std::string_view kLeitchLoginPrompt = "login: ";
constexpr std::string_view kLeitchPasswordPrompt = "password: ";
constexpr char kLeitchQuery[] = "@ ?\r";
constexpr char kLeitchExecute[] = "@ B:E\r";
constexpr char kLeitchTerminalOff[] = "TERMINAL OFF\r";

bool LeitchStartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool LeitchEqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && LeitchStartsWithNoCase(a, b); }

/// A hexadecimal number at pos (blanks before it skipped); -1 when there is none or it is
/// past any target or source.
int32_t LeitchReadHex(std::string_view text, std::size_t& pos)
{
    // On failure pos stays at the character that is no digit, and callers rely on this to look for
    // an "X" in place of a source.
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    int32_t value = 0;
    std::size_t digits = 0;
    for (; pos < text.size(); ++pos, ++digits)
    {
        const int digit = CSerial_XSwitch_Leitch::HexDigitValue(text[pos]);
        if (digit < 0)
            break;
        // Checked before the multiplication, so the value never exceeds 0xFFFFFF and cannot
        // overflow.
        if (value > 0xFFFFF)
            return -1;
        value = value * 16 + digit;
    }
    return digits ? value : -1;
}

bool LeitchExpect(std::string_view text, std::size_t& pos, char c)
{
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

// Writes one hexadecimal digit per set bit, lowest level first: 0x0005 becomes "02", and bit 10
// becomes "A".
std::string LeitchLevelDigits(uint16_t levels)
{
    std::string digits;
    for (int level = 0; level < CSerial_XSwitch_Leitch::kLayerCount; ++level)
        if (levels & (1u << level))
            digits += "0123456789ABCDEF"[level];
    return digits;
}

std::string LeitchHex(int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

int CSerial_XSwitch_Leitch::HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

CSerial_XSwitch_Leitch::CSerial_XSwitch_Leitch() { SetLayerCount(kLayerCount); }

CSerial_XSwitch_Leitch::~CSerial_XSwitch_Leitch()
{
    // Leave the router list before the salvo list goes.
    CSerial_Admin::UnregisterInterfaces(this);
}

// ---- settings -----------------------------------------------------------------------------------

void CSerial_XSwitch_Leitch::OnConnected()
{
    // Drops what an earlier connection left of an unfinished line, which would otherwise run into
    // the first new one.
    m_Assembler.Reset();
    m_User.clear();
    m_Password.clear();
    GetSettingText("User", m_User);
    GetSettingText("Password", m_Password);
    bool local = false;
    GetSettingBool("Local", local);
    m_bLocal = local;
    int32_t disconnect = kDefaultDisconnectSource;
    // When the setting cannot be read, the default is stored, so that the value in use shows up
    // among the settings.
    if (!GetSettingInt("Disconnect Source", disconnect))
        SetSettingInt("Disconnect Source", disconnect);
    m_DisconnectSource = disconnect;
    if (local)
        TraceOpenRouterRole();
}

void CSerial_XSwitch_Leitch::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    bool local = m_bLocal.load();
    // "Layer-00/Local" overrides the connection's own "Local" setting read in OnConnected; without
    // it that value stays.
    if (GetSettingBool(layer_binding::LocalName(0), local))
        m_bLocal = local;
}

// ---- sending ------------------------------------------------------------------------------------

bool CSerial_XSwitch_Leitch::IsLineFree()
{
    std::lock_guard hold(m_StateLock);
    return m_bLineFree;
}

// The caller holds m_StateLock. The line flag is left alone here, because the prompt sent in the
// local role must not mark the line as busy.
void CSerial_XSwitch_Leitch::WriteTextLocked(std::string_view text)
{
    Write(text.data(), text.size());
    if (IsTraceOn())
        TraceText("\v~CN" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - Leitch: " + std::string(text),
                  kLeitchTraceSent);
}

void CSerial_XSwitch_Leitch::SendText(const std::string& text)
{
    std::lock_guard hold(m_StateLock);
    // In the local role the text is written even on a busy line, since a client sends no prompt
    // that would release a queued message.
    if (m_bLineFree || m_bLocal.load())
    {
        m_bLineFree = false;
        WriteTextLocked(text);
        return;
    }
    auto message = std::make_shared<CQueued_Message>();
    message->bytes.assign(text.begin(), text.end());
    // The closing zero is part of the queued bytes and is cut off again in WriteNextQueued.
    message->bytes.push_back(0);
    message->flags = kLeitchQueuedLine;
    QueueTransmit(std::move(message));
}

// Returns false when nothing was written, which tells ReceiveByte that the line may be marked
// free.
bool CSerial_XSwitch_Leitch::WriteNextQueued()
{
    std::lock_guard hold(m_StateLock);
    CQueued_MessagePtr message;
    // The check for empty bytes also keeps the size() - 1 below from wrapping around.
    if (!DequeueTransmit(message) || !message || message->bytes.empty())
        return false;
    m_bLineFree = false;
    WriteTextLocked(std::string_view(reinterpret_cast<const char*>(message->bytes.data()), message->bytes.size() - 1));
    return true;
}

void CSerial_XSwitch_Leitch::AnswerPrompt(std::string_view answer, bool secret, uint32_t supervisionMs)
{
    // The prompt has no line end, so without this its text would stay in front of the next line
    // and that line would not be recognised.
    m_Assembler.ClearPartial();
    const std::string line = std::string(answer) + "\r";
    {
        std::lock_guard hold(m_StateLock);
        if (secret)
            Write(line.data(), line.size());  // never traced
        else
            WriteTextLocked(line);
        // Nothing else may go out until the router's prompt, or an expiry of the supervision timer
        // set below, frees the line.
        m_bLineFree = false;
    }
    m_SupervisionTimer = supervisionMs;
}

void CSerial_XSwitch_Leitch::SendStatus(int level, int target, int source)
{
    // Level 2, target 31 and source 10 give "S:21F,A": the level is a single digit, and the target
    // follows without a separator.
    SendText(std::string("S:") + "0123456789ABCDEF"[level & 0xF] + LeitchHex(target) + "," + LeitchHex(source) + "\r");
}

// OnTick calls this with the line free, so the first request is written at once and the others
// queue, one leaving per prompt. With layers 0 and 2 bound, "@ S?0" and "@ S?2" follow the two "B"
// messages.
void CSerial_XSwitch_Leitch::SendStartRequests()
{
    SendText("@ B:C\r");
    SendText("@ B:R\r");
    for (int level = 0; level < kLayerCount; ++level)
        if (GetBoundLayerMask() & (uint64_t{1} << level))
            SendText("@ S?" + LeitchHex(level) + "\r");
}

// ---- switching ----------------------------------------------------------------------------------

bool CSerial_XSwitch_Leitch::SetCrosspoint(int target, int source, int layer)
{
    // While the link is down switches are refused rather than gathered, so none are sent late when
    // it returns.
    if (!m_bOnline.load() && !m_bLocal.load())
        return false;
    if (target < 0 || target >= kTargetLimit || layer < 0 || layer >= kLayerCount || source < 0)
        return false;
    {
        CxLockGuard hold(&m_SalvoLock, CxLockGuard::eLockWrite);
        // Switches of one source to one target share an entry and differ only in level bits:
        // target 5, source 9 on layers 0 and 2 becomes one entry with levels 0x0005.
        const auto same = std::find_if(m_Salvo.begin(), m_Salvo.end(),
                                       [&](const Salvo& s) { return s.target == target && s.source == source; });
        if (same != m_Salvo.end())
            same->levels = static_cast<uint16_t>(same->levels | (1u << layer));
        else
            m_Salvo.push_back({target, source, static_cast<uint16_t>(1u << layer)});
    }
    // The salvo lock is already released here, so the two locks are not nested.
    std::lock_guard hold(m_StateLock);
    m_Sources.Forget(layer, target);  // the router's confirmation is reported again
    return true;
}

void CSerial_XSwitch_Leitch::ExecuteSalvo()
{
    std::vector<Salvo> salvo;
    {
        CxLockGuard hold(&m_SalvoLock, CxLockGuard::eLockWrite);
        // Taking the list out by swapping keeps the lock short: switches that arrive while the
        // messages are sent start the next salvo, and SendText runs without the salvo lock.
        salvo.swap(m_Salvo);
    }
    if (salvo.empty())
        return;
    // Read once, so the form of the messages and the closing execute message agree even if OnTick
    // changes the flag meanwhile.
    const bool multi = m_bMultiLevel.load();
    const int32_t disconnect = m_DisconnectSource.load();
    for (const Salvo& entry : salvo)
    {
        // "@ P:" levels "/" target "," source (or "X" for the disconnect source) CR
        const std::string source = entry.source == disconnect ? "X" : LeitchHex(entry.source);
        // In multi-level form, levels 0 and 1, target 31 and source 10 give "@ P:01/1F,A".
        SendText(std::string(multi ? "@ P:" : "@ X:") + LeitchLevelDigits(entry.levels) + "/" + LeitchHex(entry.target) + "," + source + "\r");
    }
    if (multi)
        SendText(kLeitchExecute);
}

std::vector<CSerial_XSwitch_Leitch::Salvo> CSerial_XSwitch_Leitch::GetSalvoList()
{
    // Hands out a copy, so the caller can walk it without the lock.
    CxLockGuard hold(&m_SalvoLock, CxLockGuard::eLockRead);
    return m_Salvo;
}

// ---- receiving ----------------------------------------------------------------------------------

void CSerial_XSwitch_Leitch::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
        TraceTextN(reinterpret_cast<const char*>(&byte), 1, 'G');
    const char c = static_cast<char>(byte);
    if (c == kPrompt)
    {
        // The prompt means the router is ready for one message. The line becomes free only if none
        // was waiting; otherwise it stays busy with the message just written.
        if (!WriteNextQueued())
        {
            std::lock_guard hold(m_StateLock);
            m_bLineFree = true;
        }
        ReportCommState(true);
        return;
    }
    if (c == kLineEnd)
    {
        // A finished line restarts supervision, even one too short to be processed; the prompt
        // character does not.
        m_SupervisionTimer = kSupervisionMs;
        if (m_Assembler.Push(byte) == line_frame::LineAssembler::Result::Line && m_Assembler.Line().size() >= 2)
            ProcessLine(m_Assembler.Line());
        // In the local role the prompt follows every line, after the answers that line caused, so
        // that the client knows it may send the next one.
        if (m_bLocal.load())
        {
            std::lock_guard hold(m_StateLock);
            WriteTextLocked(std::string_view(&kPrompt, 1));
        }
        return;
    }
    // Control bytes other than the line end never reach the assembler, so they cannot spoil a
    // comparison with the login prompts.
    if (byte < 0x20 || byte > 0x7F)
        return;
    m_Assembler.Push(byte);
    if (m_bLocal.load())
        return;  // a router asks for no login
    // The login prompts arrive without a line end, so the unfinished line is compared after each
    // byte. The whole text must match: "Last login: " is no prompt.
    const std::string_view partial = m_Assembler.Line();
    if (LeitchEqualsNoCase(partial, kLeitchLoginPrompt))
        AnswerPrompt(m_User, false, kAfterLoginMs);
    else if (LeitchEqualsNoCase(partial, kLeitchPasswordPrompt))
        AnswerPrompt(m_Password, true, kAfterPasswordMs);
}

void CSerial_XSwitch_Leitch::ProcessLine(std::string_view line)
{
    if (IsTraceOn())
    {
        std::string text;
        // Only the trace copy has its tildes doubled, as the tilde introduces marks such as ~CD
        // there; the handlers get the line unchanged.
        for (const char c : line)
            text += c == '~' ? std::string("~~") : std::string(1, c);
        TraceText("\v~CD" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - Leitch: " + text, 'D');
    }
    if (line.substr(0, 2) == "@ ")
    {
        // Lines with "@ " are commands. A client's are carried out; from a router only one like
        // the driver's own "@ ?" query matters, and it is answered with TERMINAL OFF.
        if (m_bLocal.load())
            HandleClientCommand(line);
        else if (line.size() > 2 && line[2] == '?')
            SendText(kLeitchTerminalOff);
        return;
    }
    if (line.substr(0, 2) == "S:")
        HandleStatusReport(line);
    else if (LeitchStartsWithNoCase(line, "XPOINT "))
        HandleCrosspointReport(line);
}

void CSerial_XSwitch_Leitch::HandleStatusReport(std::string_view line)
{
    // "S:" level target "," source, source "X..." for none
    if (line.size() < 4)
        return;
    // "S:21F,A" reads as level 2, target 31, source 10. The level is exactly one digit, so the
    // target starts at position 3.
    const int level = HexDigitValue(line[2]);
    std::size_t pos = 3;
    const int32_t target = LeitchReadHex(line, pos);
    if (level < 0 || target < 0 || !LeitchExpect(line, pos, ','))
        return;
    int32_t source = LeitchReadHex(line, pos);
    if (source < 0 && pos < line.size() && (line[pos] == 'X' || line[pos] == 'x'))
        source = kNoSource;
    // kNoSource is exempt from the upper limit but not from the test for negative values, so it
    // must never be defined as negative.
    if (level >= kLayerCount || target >= kTargetLimit || source < 0 || (source >= kTargetLimit && source != kNoSource))
        return;
    {
        std::lock_guard hold(m_StateLock);
        // A status that leaves the cache unchanged is not reported. SetCrosspoint clears the entry
        // first, so the answer to a switch gets through.
        if (!m_Sources.Update(level, target, source))
            return;
    }
    // Replaced only after the cache update: the cache keeps "no source" as such, whatever
    // disconnect source is configured.
    if (source == kNoSource)
        source = m_DisconnectSource.load();
    TraceReport("\v~CB%s <<< %s - X-Switch: T:%04d, S:%04d, L:%02d - Leitch\v",
                FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), target, source, level);
    ReportCrosspoint(target, source, level, 0, nullptr, false);
}

void CSerial_XSwitch_Leitch::HandleCrosspointReport(std::string_view line)
{
    // "XPOINT " level ":" source "," target
    ReportCommState(true);
    // Position 7 is just past "XPOINT ". Here the source comes before the target, the reverse of a
    // status line: "XPOINT 2:A,1F" is level 2, source 10, target 31. The cache is not consulted,
    // so a repeated line is reported again.
    std::size_t pos = 7;
    if (pos >= line.size())
        return;
    const int level = HexDigitValue(line[pos++]);
    if (level < 0 || !LeitchExpect(line, pos, ':'))
        return;
    const int32_t source = LeitchReadHex(line, pos);
    if (source < 0 || !LeitchExpect(line, pos, ','))
        return;
    const int32_t target = LeitchReadHex(line, pos);
    if (target < 0 || target >= kTargetLimit || source >= kTargetLimit)
        return;
    TraceTake(target, source, level);
    ReportCrosspoint(target, source, level, 0, nullptr, false);
}

void CSerial_XSwitch_Leitch::TraceTake(int target, int source, int level)
{
    TraceReport("\v~CB%s <<< %s - X-Switch: T:%04d, S:%04d, M:%02d - Leitch\v",
                FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), target, source, level);
}

// ---- router emulation ---------------------------------------------------------------------------

void CSerial_XSwitch_Leitch::HandleClientCommand(std::string_view line)
{
    if (line.size() < 4)
        return;
    const char command = line[2];
    const char mark = line[3];
    // "P" and "X" takes are both applied as they arrive; the execute message "@ B:E" matches no
    // branch.
    if ((command == 'P' || command == 'X' || command == 'p' || command == 'x') && mark == ':')
        HandleClientTake(line.substr(4));
    else if ((command == 'P' || command == 'X' || command == 'p' || command == 'x') && mark == '?')
    {
        // "@ P?21F" asks for target 31 on level 2. An unconnected target gets no status, only the
        // prompt that ReceiveByte sends after the line.
        if (line.size() < 5)
            return;
        const int level = HexDigitValue(line[4]);
        std::size_t pos = 5;
        const int32_t target = LeitchReadHex(line, pos);
        CmLayer* layer = level >= 0 ? GetLayer(level) : nullptr;
        if (!layer || target < 0 || target >= kTargetLimit)
            return;
        const int source = layer->GetConnectedSourceIndex(target);
        if (source >= 0)
            SendStatus(level, target, source);
    }
    else if ((command == 'S' || command == 's') && mark == '?' && line.size() >= 5)
        HandleClientLevelStatus(HexDigitValue(line[4]));
}

// "02/1F,A" connects source 10 to target 31 on levels 0 and 2, with one report for each level.
// Characters before the slash that are no hexadecimal digits are skipped.
void CSerial_XSwitch_Leitch::HandleClientTake(std::string_view text)
{
    // levels "/" target "," (source | "X")
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return;
    uint16_t levels = 0;
    for (const char c : text.substr(0, slash))
        if (const int level = HexDigitValue(c); level >= 0)
            levels = static_cast<uint16_t>(levels | (1u << level));
    std::size_t pos = slash + 1;
    const int32_t target = LeitchReadHex(text, pos);
    if (levels == 0 || target < 0 || target >= kTargetLimit || !LeitchExpect(text, pos, ','))
        return;
    int32_t source = LeitchReadHex(text, pos);
    if (source < 0 && pos < text.size() && (text[pos] == 'X' || text[pos] == 'x'))
        source = m_DisconnectSource.load();  // "X": the layer's disconnect source
    // Also applies to the substituted disconnect source: one outside the range drops the take.
    if (source < 0 || source >= kTargetLimit)
        return;
    for (int level = 0; level < kLayerCount; ++level)
        if (levels & (1u << level))
        {
            TraceTake(target, source, level);
            ReportCrosspoint(target, source, level, 0, nullptr, false);
        }
}

void CSerial_XSwitch_Leitch::HandleClientLevelStatus(int level)
{
    CmLayer* layer = level >= 0 ? GetLayer(level) : nullptr;
    if (!layer)
        return;
    // Targets past kTargetLimit are left out, in line with the limit the other handlers apply.
    const int32_t count = std::min(layer->GetTargetCount(), kTargetLimit);
    for (int32_t target = 0; target < count; ++target)
        if (const int source = layer->GetConnectedSourceIndex(target); source >= 0)
            SendStatus(level, target, source);
}

// Tells the client of a change in the local role. A signal can be a target on several layers, so
// the search goes on after a hit and sends one status per level.
void CSerial_XSwitch_Leitch::OnTargetChanged(CmSignal* signal)
{
    if (!signal || !m_bLocal.load())
        return;
    for (int level = 0; level < kLayerCount; ++level)
    {
        CmLayer* layer = GetLayer(level);
        if (!layer)
            continue;
        const int target = layer->GetTargetIndex(signal);
        const int source = target >= 0 ? layer->GetConnectedSourceIndex(target) : -1;
        if (source < 0 || target >= kTargetLimit)
            continue;
        if (IsTraceOn())
            TracePlain("\v%s --- %s - Leitch: %s <- %s, M%d:%s,%d,%d\v", FormatCurrentTimeOfDay().c_str(),
                       GetDisplayName().c_str(), CMatrix_Component::Describe(signal).c_str(),
                       CMatrix_Component::Describe(signal->GetUpstreamSource()).c_str(), level,
                       CMatrix_Component::Describe(layer).c_str(), target, source);
        SendStatus(level, target, source);
    }
}

// ---- tick ---------------------------------------------------------------------------------------

void CSerial_XSwitch_Leitch::OnTick(uint32_t elapsedMs)
{
    // The local role needs no supervision, and its messages never wait in the queue.
    if (m_bLocal.load())
        return;
    // Expiry means that no line has ended for the whole period. If the line was still busy, the
    // prompt is missing too and the link counts as lost; the exchange makes sure that this is
    // reported once per loss.
    if (CountDownTimeout(m_SupervisionTimer, elapsedMs))
    {
        bool wasFree;
        {
            std::lock_guard hold(m_StateLock);
            wasFree = m_bLineFree;
            // Freed by force so that the query below is written instead of queued. The query makes
            // the line busy again, and if no prompt follows, the next expiry finds it so.
            m_bLineFree = true;
        }
        if (!wasFree && m_bOnline.exchange(false))
            ReportCommState(false);
        m_SupervisionTimer = kSupervisionMs;
        SendText(kLeitchQuery);
        return;
    }
    if (!IsLineFree())
        return;
    // After an expiry the query holds the line, so getting here means a prompt has freed it: the
    // router is there and is asked for its state once.
    if (!m_bOnline.exchange(true))
    {
        SendStartRequests();
        return;
    }
    if (IsConfigurationChanged())
    {
        {
            std::lock_guard hold(m_StateLock);
            // With the cache empty, the answers to the start requests are all reported again,
            // including unchanged ones.
            m_Sources.ForgetAll();
        }
        SendStartRequests();
        const uint64_t bound = GetBoundLayerMask() & 0xFFFF;
        // Clearing the lowest set bit leaves something only when two or more layers are bound:
        // 0b0101 & 0b0100 is not zero, 0b0100 & 0b0011 is. ExecuteSalvo chooses its message form
        // by this.
        m_bMultiLevel = (bound & (bound - 1)) != 0;
        return;
    }
    // Picks up a message queued in the moment between ReceiveByte finding the queue empty and
    // marking the line free; no further prompt would release it.
    WriteNextQueued();
}
