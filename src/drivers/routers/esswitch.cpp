/*
 * Turns frames from a controller into crosspoint reports and answers, and pushes model changes
 * back as messages. Received bytes go through the decoder; a complete frame is acknowledged,
 * copied and parsed opcode by opcode. Takes are filtered against the table of known sources before
 * they are reported, while requests are answered from the bound layers. Outgoing elements are
 * gathered into messages that fit the one-byte length. The parser and the crosspoint pushes share
 * the table, so both reach it under the state lock. The tick drops stalled frames, supervises the
 * start and drains label changes.
 */
#include "drivers/routers/esswitch.h"

#include <algorithm>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/notification_queue.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_EsSwitch, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_EsSwitch)

namespace {

using length_sum_frame::ESum;

// The value 0x47 stands here twice because direction tells the two meanings apart: received it is
// a list take, sent it is a status element. The layouts agree, since the 00 01 or 00 00 of a
// status sits where a list take carries its source count.
enum EEsOpcode : uint8_t
{
    eEsClearTrigger = 0x02,
    eEsRequest = 0x22,
    eEsTrigger = 0x27,
    eEsTake = 0x42,
    eEsListTake = 0x47,
    eEsParameter = 0x60,
    eEsStatusElement = 0x47,
    eEsSourceLabel = 0x4E,
    eEsDestinationLabel = 0x4F,
};
enum EEsParameter : uint8_t
{
    eEsParamTime = 0x24,
    eEsParamMatrixA = 0x41,
    eEsParamMatrixB = 0x42,
    eEsParamStartSource = 0x43,
    eEsParamStartDestination = 0x44,
};
constexpr uint8_t kEsTriggerTime = 0x24;
constexpr uint8_t kEsMessageHead[] = {0x23, 0x01};
constexpr uint8_t kEsMessageEnd = 0x02;
// The one notification kind OnTick acts on; entries of other kinds are fetched and dropped.
constexpr int32_t kEsLabelChanged = 3;
/// Opcodes read and ignored.
constexpr uint8_t kEsIgnored[] = {0x00, 0x01, 0x20, 0x21, 0x23, 0x29, 0x2D, 0x40, 0x44, 0x45, 0x46};
/// Zero bytes after the data, so a torn last opcode reads zeros.
constexpr std::size_t kEsPadding = 12;

// High byte first, so 0x0123 goes out as 01 23. Bits above 16 are lost; the callers pass numbers
// below 4096 or text lengths of at most 245.
void EsPutWord(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

}  // namespace

CSerial_XSwitch_EsSwitch::CSerial_XSwitch_EsSwitch() { SetLayerCount(kLayerCount); }

// The destructor body runs before the members are destroyed, so the lock and the table still exist
// while the interfaces are unregistered.
CSerial_XSwitch_EsSwitch::~CSerial_XSwitch_EsSwitch() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_EsSwitch::OnConnected()
{
    // Without this, the first bytes of the new connection would be read as the rest of a frame the
    // old one left unfinished.
    m_Decoder.Reset();
    TraceOpenRouterRole();
}

// ---- sending ------------------------------------------------------------------------------------

void CSerial_XSwitch_EsSwitch::Send(const std::vector<uint8_t>& frame)
{
    Write(frame.data(), frame.size());
    if (!IsTraceOn())
        return;
    std::string text = "\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - EsSwitch: ";
    // Sets STX and LEN apart from the rest of the frame. The one-byte acknowledges have neither
    // and take the other branch.
    if (frame.size() > 2)
        text += router_helpers::FormatHexBytes(std::span(frame).first(2)) + " - " +
                router_helpers::FormatHexBytes(std::span(frame).subspan(2));
    else
        text += router_helpers::FormatHexBytes(frame);
    TraceText(text, 'N');
}

// The elements must already fit: with the two head bytes and the end byte the data may not pass
// 255. AddElement keeps to that for the answers. An empty list is valid and gives the data 23 01
// 02.
void CSerial_XSwitch_EsSwitch::SendMessage(const std::vector<uint8_t>& elements)
{
    std::vector<uint8_t> data(std::begin(kEsMessageHead), std::end(kEsMessageHead));
    data.insert(data.end(), elements.begin(), elements.end());
    data.push_back(kEsMessageEnd);
    Send(length_sum_frame::Encode(data, ESum::LengthAndData));
}

// True means that the push was handed to Send, not that the controller confirmed it. Nothing is
// sent for numbers outside the limits.
bool CSerial_XSwitch_EsSwitch::SetCrosspoint(int target, int source, int layer)
{
    if (target < 0 || target >= kNumberLimit || source < 0 || source >= kNumberLimit || layer < 0 || layer >= kLevels)
        return false;
    {
        // The entry is forgotten before the push goes out, so a take the controller sends in reply
        // cannot be dropped as already known. The lock ends with this block and is not held while
        // writing.
        std::lock_guard hold(m_StateLock);
        m_Known.Forget(layer, target);  // the controller's next take there counts again
    }
    // 47 matrix level dst(2) 00 01 src(2)
    std::vector<uint8_t> element = {eEsStatusElement, 0x00, static_cast<uint8_t>(layer)};
    EsPutWord(element, static_cast<uint32_t>(target));
    element.insert(element.end(), {0x00, 0x01});
    EsPutWord(element, static_cast<uint32_t>(source));
    SendMessage(element);
    return true;
}

// Unbound levels are skipped rather than ending the loop, so a gap does not hide the levels above
// it. A target without a source gives -1 and is not pushed.
void CSerial_XSwitch_EsSwitch::OnTargetChanged(CmSignal* signal)
{
    if (!signal)
        return;
    for (int level = 0; level < kLevels; ++level)
    {
        CmLayer* layer = GetLayer(level);
        if (!layer)
            continue;
        const int target = layer->GetTargetIndex(signal);
        const int source = target >= 0 ? layer->GetConnectedSourceIndex(target) : -1;
        if (source >= 0)
            SetCrosspoint(target, source, level);
    }
}

// ---- receiving ----------------------------------------------------------------------------------

void CSerial_XSwitch_EsSwitch::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
        TracePlain(m_Decoder.InFrame() ? ",%02x" : "EsSwitch: %02x", byte);
    // Read before Push because the byte that opens a frame and those in its middle both return
    // NeedMore. The countdown is thus set once, at the opening, and limits the whole frame instead
    // of the gap between bytes.
    const bool wasInFrame = m_Decoder.InFrame();
    switch (m_Decoder.Push(byte))
    {
    case length_sum_frame::Decoder::Event::NeedMore:
        if (!wasInFrame && m_Decoder.InFrame())
            m_FrameCountdown = kFrameTimeoutMs;
        return;
    case length_sum_frame::Decoder::Event::BadChecksum:
    case length_sum_frame::Decoder::Event::Overlong:
        Send({kNak});
        return;
    case length_sum_frame::Decoder::Event::Frame: break;
    }
    // The acknowledge must leave before ParseFrame runs, since parsing may itself send status or
    // label messages and the controller expects 04 ahead of them.
    Send({kAck});
    ReportCommState(true);
    const std::span<const uint8_t> data = m_Decoder.Data();
    // The decoder hands out the data alone, so STX and LEN are rebuilt here to show the frame in
    // the same form as the sent ones.
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - EsSwitch: " +
                      router_helpers::FormatHexBytes(std::vector<uint8_t>{length_sum_frame::kSTX, static_cast<uint8_t>(data.size())}) +
                      " - " + router_helpers::FormatHexBytes(data),
                  'F');
    // The span views the decoder's own storage; the parser works on a separate copy.
    const std::vector<uint8_t> copy(data.begin(), data.end());
    ParseFrame(copy);
}

// Walks the data once from front to back and acts on each opcode as it is met. Whatever was
// reported or answered before an unknown opcode stands.
void CSerial_XSwitch_EsSwitch::ParseFrame(std::span<const uint8_t> received)
{
    std::vector<uint8_t> data(received.begin(), received.end());
    const std::size_t end = data.size();
    // No opcode reads more than six operand bytes without checking the end, so even an opcode in
    // the last position stays within the padding. The loop still stops at the real end and never
    // takes padding for opcodes.
    data.resize(end + kEsPadding, 0);
    const auto word = [&](std::size_t at) { return static_cast<uint16_t>((data[at] << 8) | data[at + 1]); };
    // Starts afresh with each frame: matrix, level, numbers and time mark do not carry over to the
    // next one.
    SFrameState state;
    std::size_t pos = 0;
    while (pos < end)
    {
        const uint8_t opcode = data[pos++];
        switch (opcode)
        {
        // The fields stay in the state even when Take rejects them, and later requests of the
        // frame use them. For example, 42 05 FF 10 00 10 00 takes nothing, as 0x1000 is 4096, but
        // leaves matrix 5 and level 255 for a following request.
        case eEsTake:
            state.matrix = data[pos];
            state.level = data[pos + 1];
            state.source = word(pos + 2);
            state.destination = word(pos + 4);
            pos += 6;
            Take(state, state.source);
            break;
        case eEsListTake: {
            state.matrix = data[pos];
            state.level = data[pos + 1];
            state.destination = word(pos + 2);
            const uint16_t count = word(pos + 4);
            pos += 6;
            // The count is not relied on: a count of 5 with only two sources left in the data
            // gives two takes. All go to the same destination, so the last one is what remains
            // known there.
            for (uint16_t i = 0; i < count && pos + 2 <= end; ++i, pos += 2)
            {
                state.source = word(pos);
                Take(state, state.source);
            }
            break;
        }
        case eEsTrigger: {
            // The byte before the kind is skipped. An unknown kind is traced and parsing goes on
            // after these two bytes, with an earlier time mark left as it was.
            const uint8_t kind = data[pos + 1];
            pos += 2;
            if (kind == kEsTriggerTime)
            {
                // The time only appears in the trace; a timed take is reported at once like any
                // other.
                std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), 4, state.time);
                state.timed = true;
                pos += 4;
            }
            else
                TracePlain("\vEsSwitch: Invalid or Unknown Trigger Source: %02x\v", kind);
            break;
        }
        case eEsClearTrigger: state.timed = false; break;
        // Answered from the state as it is at this point, so parameters must come before the
        // request they belong to. Other letters are consumed without an answer.
        case eEsRequest: {
            const char letter = static_cast<char>(data[pos++]);
            if (letter == 'G')
                AnswerStatus(state.matrix, state.level, state.destination);
            else if (letter == 'N')
                AnswerLabels(state.matrix, state.level, state.source, true);
            else if (letter == 'O')
                AnswerLabels(state.matrix, state.level, state.destination, false);
            break;
        }
        case eEsParameter: {
            const uint8_t parameter = data[pos++];
            // The four bytes are stepped over so that they are not read as opcodes; the value is
            // not used.
            if (parameter == eEsParamTime)
                pos += 4;
            else if (parameter == eEsParamMatrixA || parameter == eEsParamMatrixB)
                state.matrix = data[pos++];
            else if (parameter == eEsParamStartSource)
            {
                state.source = word(pos);
                pos += 2;
            }
            else if (parameter == eEsParamStartDestination)
            {
                state.destination = word(pos);
                pos += 2;
            }
            else if (parameter < 0x25 || parameter > 0x40)
            {
                TracePlain("\vEsSwitch: Unknown OpCode: %02x, parsing aborted\v", parameter);
                return;
            }
            break;
        }
        default:
            if (std::find(std::begin(kEsIgnored), std::end(kEsIgnored), opcode) != std::end(kEsIgnored))
                break;
            TracePlain("\vEsSwitch: Unknown OpCode: %02x, parsing aborted\v", opcode);
            return;
        }
    }
}

// Reports a take once for each level it changes. Level 255 spreads to 0 to 7, while 8 to 254 and
// numbers from 4096 up are dropped silently. Levels need not be bound to a layer here, unlike in
// the answers.
void CSerial_XSwitch_EsSwitch::Take(SFrameState& state, uint16_t source)
{
    if ((state.level >= kLevels && state.level != kAllLevels) || source >= kNumberLimit || state.destination >= kNumberLimit)
        return;
    const int first = state.level == kAllLevels ? 0 : state.level;
    const int last = state.level == kAllLevels ? kLevels - 1 : state.level;
    for (int level = first; level <= last; ++level)
    {
        {
            // Update is false when this source is already known for the destination, and the
            // repeat is then skipped. The lock covers the table only: it is not recursive, so a
            // report that led back into SetCrosspoint must not find it held.
            std::lock_guard hold(m_StateLock);
            if (!m_Known.Update(level, state.destination, source))
                continue;
        }
        if (state.timed)
            TraceReport("\v~CA%s: X-Switch: T:%04d, S:%04d, L:%2d - EsSwitch At %2d:%2d:%02d.%02d\v",
                        GetDisplayName().c_str(), state.destination, source, level, state.time[0], state.time[1], state.time[2],
                        state.time[3]);
        else
            TraceReport("\v~CB%s: X-Switch: T:%04d, S:%04d, L:%2d - EsSwitch\v", GetDisplayName().c_str(),
                        state.destination, source, level);
        ReportCrosspoint(state.destination, source, level, 0, nullptr, false);
    }
}

// ---- answers ------------------------------------------------------------------------------------

std::vector<int> CSerial_XSwitch_EsSwitch::RequestLevels(uint8_t level)
{
    std::vector<int> levels;
    const int first = level == kAllLevels ? 0 : level;
    const int last = level == kAllLevels ? kLevels - 1 : std::min<int>(level, kLevels - 1);
    // Levels 8 to 254 give an empty list, so such a request gets the acknowledge but no message.
    if (level != kAllLevels && level >= kLevels)
        return levels;
    for (int l = first; l <= last; ++l)
    {
        if (!GetLayer(l))
            break;
        levels.push_back(l);
    }
    return levels;
}

void CSerial_XSwitch_EsSwitch::AnswerStatus(uint8_t matrix, uint8_t level, uint16_t start)
{
    for (const int l : RequestLevels(level))
    {
        CmLayer* layer = GetLayer(l);
        if (!layer)
            break;
        const int32_t count = std::min(layer->GetTargetCount(), kNumberLimit);
        // 0xFFFF asks for every destination, any other value for that one alone.
        const int32_t first = start == kAllDestinations ? 0 : start;
        const int32_t last = start == kAllDestinations ? count - 1 : start;
        std::vector<uint8_t> elements;
        for (int32_t n = first; n <= last; ++n)
        {
            // A missing destination adds no element, yet the message below is still sent, so the
            // controller gets 23 01 02 instead of silence.
            if (n >= count || !layer->GetTarget(n))
                continue;
            // 47 m l dst(2) 00 01 src(2), or 00 00 without a source of this layer
            std::vector<uint8_t> element = {eEsStatusElement, matrix, static_cast<uint8_t>(l)};
            EsPutWord(element, static_cast<uint32_t>(n));
            const int source = layer->GetConnectedSourceIndex(n);
            if (source >= 0 && source < layer->GetSourceCount())
            {
                element.insert(element.end(), {0x00, 0x01});
                EsPutWord(element, static_cast<uint32_t>(source));
            }
            else
                element.insert(element.end(), {0x00, 0x00});
            AddElement(elements, element);
        }
        SendMessage(elements);
    }
}

// The caller must send what is left at the end. Status elements with a source take 9 bytes: after
// 26 the frame counts 4 + 234 = 238 and one more is added, after 27 it counts 247 and is sent
// first.
void CSerial_XSwitch_EsSwitch::AddElement(std::vector<uint8_t>& elements, const std::vector<uint8_t>& element)
{
    // STX LEN and the head so far; the data with this element and the end byte.
    const std::size_t frame = 2 + sizeof kEsMessageHead + elements.size();
    const std::size_t data = sizeof kEsMessageHead + elements.size() + element.size() + 1;
    if (!elements.empty() && (frame >= kFillLimit || data > kMaxData))
    {
        SendMessage(elements);
        elements.clear();
    }
    elements.insert(elements.end(), element.begin(), element.end());
}

// The signal must not be null. A concealed source is shown by its origin when it has one. Text
// already starting with a bracket is left alone, so it is not bracketed twice.
std::string CSerial_XSwitch_EsSwitch::LabelText(int level, CmSignal* signal, bool source)
{
    CmSignal* shown = signal;
    if (source && signal->IsConcealed())
        if (CmSignal* origin = signal->GetOriginSource(true))
            shown = origin;
    const std::string label = shown->GetLabelText(1, 1);
    if (level != 0 || !shown->IsBracketed() || label.compare(0, 1, "[") == 0)
        return label;
    return router_helpers::BracketLabel(label, true, kBracketCount);
}

// Works like AnswerStatus, with one message or more per bound level, empty if the start number
// does not exist.
void CSerial_XSwitch_EsSwitch::AnswerLabels(uint8_t matrix, uint8_t level, uint16_t start, bool sources)
{
    // A label too long for one message is cut to fit.
    constexpr std::size_t kElementHead = 7;
    for (const int l : RequestLevels(level))
    {
        CmLayer* layer = GetLayer(l);
        if (!layer)
            break;
        const int32_t count = std::min(sources ? layer->GetSourceCount() : layer->GetTargetCount(), kNumberLimit);
        const int32_t first = start == kAllDestinations ? 0 : start;
        const int32_t last = start == kAllDestinations ? count - 1 : start;
        std::vector<uint8_t> elements;
        for (int32_t n = first; n <= last && n < count; ++n)
        {
            CmSignal* signal = sources ? layer->GetSource(n) : layer->GetTarget(n);
            if (!signal)
                continue;
            std::string text = platform::Utf8ToCp1252(LabelText(l, signal, sources));
            // Leaves 255 - 3 - 7 = 245 bytes. The cut comes after the conversion to one byte per
            // character, so it cannot split a character and the length sent matches the text.
            text.resize(std::min(text.size(), kMaxData - (sizeof kEsMessageHead + 1) - kElementHead));
            if (IsTraceIfOn(kTraceLabels))
                TraceIf(kTraceLabels, "\v~CB%s: * %s Label #%04d L%d: %s = \"%s\"\v", GetDisplayName().c_str(),
                        sources ? "Source" : "Target", n, l, signal->GetName().c_str(), platform::Cp1252ToUtf8(text).c_str());
            // 4E|4F m l n(2) len(2) text
            std::vector<uint8_t> element = {sources ? eEsSourceLabel : eEsDestinationLabel, matrix, static_cast<uint8_t>(l)};
            EsPutWord(element, static_cast<uint32_t>(n));
            EsPutWord(element, static_cast<uint32_t>(text.size()));
            element.insert(element.end(), text.begin(), text.end());
            AddElement(elements, element);
        }
        SendMessage(elements);
    }
}

// ---- tick ---------------------------------------------------------------------------------------

void CSerial_XSwitch_EsSwitch::OnTick(uint32_t elapsedMs)
{
    // The frame check makes an expiry between frames harmless.
    if (CountDownTimeout(m_FrameCountdown, elapsedMs) && m_Decoder.InFrame())
        m_Decoder.Reset();  // an unfinished frame is dropped
    if (CountDownTimeout(m_CommCountdown, elapsedMs))
    {
        // The flag is set at the first expiry and stays set, so later expiries start the countdown
        // again without another report.
        if (!std::exchange(m_bCommTimedOut, true))
            ReportCommState(false);
        m_CommCountdown = kCommTimeoutMs;
    }
    std::shared_ptr<CNotificationQueue> queue;
    GetNotificationQueue(queue);
    if (!queue)
        return;
    while (std::shared_ptr<CNotificationEntry> entry = queue->Fetch())
    {
        // The cast gives null for a component that is not a signal, and the entry is skipped.
        auto* signal = entry->GetKind() == kEsLabelChanged ? dynamic_cast<CmSignal*>(entry->GetComponent()) : nullptr;
        if (!signal)
            continue;
        for (int level = 0; level < kLevels; ++level)
            if (CmLayer* layer = GetLayer(level))
            {
                // The limit keeps the number in range and clear of 0xFFFF, which AnswerLabels
                // would take as a request for all labels.
                if (const int target = layer->GetTargetIndex(signal); target >= 0 && target < kNumberLimit)
                    AnswerLabels(0, static_cast<uint8_t>(level), static_cast<uint16_t>(target), false);
                if (const int source = layer->GetSourceIndex(signal); source >= 0 && source < kNumberLimit)
                    AnswerLabels(0, static_cast<uint8_t>(level), static_cast<uint16_t>(source), true);
            }
    }
}
