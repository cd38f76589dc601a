// CSerial_XSwitch_Sony_sBus: tally blocks of the memory image into GPI changes, and the label
// exchange with the switcher.
//
// Tally blocks (32 bytes apart in the image, blocks 8-15 in the upper bank) hold half a group of
// 256 tally bytes, packed: a 16-byte presence map (bit j of map byte k: output byte 8k + j is
// present), then the present bytes in order. Each tally byte holds 4 points of 2 bits (green,
// red). Labels go out as 27-byte S-Bus messages, one per unit of "Unit Mask"; a label the unit is
// known to show already is dropped at send time.
#include "drivers/routers/sony_sbus.h"

#include <algorithm>
#include <cstdio>

#include "core/notification_queue.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/queued_gpis.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

namespace sony_sbus_labels_detail {

// The offsets step by 32 bytes inside each run of four, but the second run starts at 0x18E4
// instead of 0x1840, so they need a table and cannot be computed from the block number.
constexpr uint32_t kBlockOffsets[] = {0x17C0, 0x17E0, 0x1800, 0x1820, 0x18E4, 0x1904, 0x1924, 0x1944};
constexpr size_t kPresenceBytes = 16;
constexpr size_t kHalfGroup = 128;
constexpr uint8_t kLabelSubCode = 0x1B;
constexpr size_t kLabelMessage = 27;
constexpr size_t kLabelText = 11;
constexpr int32_t kChangedKind = 3;
constexpr uint32_t kTraceOutboundLabels = 0x4;
constexpr int32_t kGpiInputs = 0;

}  // namespace sony_sbus_labels_detail

namespace sbus_labels = sony_sbus_labels_detail;

uint32_t CSerial_XSwitch_Sony_sBus::TallyBlockOffset(int block)
{
    // Blocks 8-15 reuse the table one bank higher: block 9 gives 0x17E0 + 0x4000 = 0x57E0.
    return sbus_labels::kBlockOffsets[block % 8] + (block >= 8 ? kBankSize : 0);
}

bool CSerial_XSwitch_Sony_sBus::BlockTouched(uint32_t blockOffset, uint32_t start, uint32_t end)
{
    // Both ranges are half-open. Block 0 covers 0x17C0 up to but not including 0x17E0, so a write
    // ending at 0x17C0 or starting at 0x17E0 leaves it untouched.
    return start < blockOffset + kBlockSpan && end > blockOffset;
}

uint8_t CSerial_XSwitch_Sony_sBus::GetGroupByte(int group, size_t index) const
{
    std::lock_guard hold(m_Lock);
    return m_Groups[static_cast<size_t>(group)][index];
}

// ---- tallies -------------------------------------------------------------------------------------

void CSerial_XSwitch_Sony_sBus::UpdateTallies()
{
    // Without a marked block no group byte can have changed, so the compare over all groups is
    // skipped.
    if (m_MarkedBlocks == 0)
        return;
    // This comes before the configuration check, so while marks are waiting each call restarts the
    // 2 s hold and labels stay back.
    m_LabelHold = kLabelHoldMs;
    if (!GetConfiguration())
        return;  // the marks wait for a configuration
    // All marked blocks are unpacked before anything is compared, because two blocks feed each
    // group.
    for (int block = 0; block < kTallyBlocks; ++block)
        if (m_MarkedBlocks & (1u << block))
        {
            m_MarkedBlocks = static_cast<uint16_t>(m_MarkedBlocks & ~(1u << block));
            UnpackBlock(block);
        }
    for (int group = 0; group < kTallyGroups; ++group)
    {
        auto& now = m_Groups[static_cast<size_t>(group)];
        auto& before = m_PreviousGroups[static_cast<size_t>(group)];
        for (size_t i = 0; i < kGroupBytes; ++i)
        {
            // Set bits are the points' colours that differ. With before 0x01 and now 0x06 the
            // result is 0x07: point 0 loses green and gains red, and point 1 gains green.
            const uint8_t changed = now[i] ^ before[i];
            for (int pair = 0; changed && pair < 4; ++pair)
            {
                // Points count from 0 to 1023 within a group: byte 5, pair 2 is point 22.
                const int point = static_cast<int>(4 * i) + pair;
                const uint8_t green = static_cast<uint8_t>(1u << (2 * pair));
                const uint8_t red = static_cast<uint8_t>(2u << (2 * pair));
                if (changed & green)
                    ReportTallyChange(group, point, true, now[i] & green);
                if (changed & red)
                    ReportTallyChange(group, point, false, now[i] & red);
            }
            // The reference byte moves on whether or not the GPI change was posted, so each change
            // is reported once and not repeated on the next call.
            before[i] = now[i];
        }
    }
}

void CSerial_XSwitch_Sony_sBus::UnpackBlock(int block)
{
    const auto& image = *m_pImage;
    const uint32_t offset = TallyBlockOffset(block);
    // Block n and block n + 8 fill the lower and upper 128 bytes of the same group: block 10
    // writes bytes 128-255 of group index 2.
    uint8_t* out = m_Groups[static_cast<size_t>(block % 8)].data() + (block >= 8 ? sbus_labels::kHalfGroup : 0);
    size_t next = offset + sbus_labels::kPresenceBytes;
    for (size_t i = 0; i < sbus_labels::kHalfGroup; ++i)
    {
        const bool present = image[offset + i / 8] & (1u << (i % 8));
        // The read position advances only for present bytes. A first map byte of 0x05 puts the
        // first packed byte in out[0] and the second in out[2]. Absent bytes must be written as 0,
        // since otherwise tallies that dropped out of the map would stay on.
        out[i] = present && next < kImageSize ? image[next++] : 0;
    }
}

void CSerial_XSwitch_Sony_sBus::ReportTallyChange(int group, int point, bool green, bool on)
{
    // The map holds red at the even index and green at the odd one, so group index 3 uses entries
    // 6 and 7.
    const int mapIndex = 2 * group + (green ? 1 : 0);
    const int32_t base = m_TallyMap[static_cast<size_t>(mapIndex)];
    char marker[32];
    // A base of 0 means the group's colour is not mapped: no GPI is queued, but the change is
    // still traced with an NG marker.
    if (base == 0)
    {
        std::snprintf(marker, sizeof marker, "(NG:%d)", mapIndex);
    }
    else
    {
        // The sum is 64 bits wide so that a large base plus a point cannot overflow before the
        // range check. A negative sum is traced but not queued.
        const int64_t number = int64_t{base} + point;
        const bool posted = number >= 0 && number <= UINT32_MAX &&
                            QueueGpiChange(nullptr, sbus_labels::kGpiInputs, static_cast<uint32_t>(number), on ? 1 : 0,
                                           GetDisplayName(), 0);
        std::snprintf(marker, sizeof marker, posted ? "(%lld-C)" : "(%lld)", static_cast<long long>(number));
    }
    char text[256];
    // Both format strings take the same arguments in the same order. Group and point are shown
    // 1-based, so indexes 0 and 0 appear as 1.001.
    std::snprintf(text, sizeof text,
                  green ? "%s - ~CBGreen %d~CG.%03d %s Tally - %s" : "%s -   ~CARed %d~CG.%03d %s Tally - %s",
                  GetDisplayName().c_str(), group + 1, point + 1, marker, on ? "On" : "Off");
    TraceText(text, 'G');
}

// ---- labels --------------------------------------------------------------------------------------

std::string& CSerial_XSwitch_Sony_sBus::Entry(LabelList& list, int32_t number)
{
    // Numbers start at 1; 0 would wrap to a huge index, so the callers in this file keep it out.
    const size_t index = static_cast<size_t>(number - 1);
    // The list grows on demand and new slots get the placeholder. Growing can move the strings, so
    // a returned reference must not be kept across another call for the same list.
    if (list.size() <= index)
        list.resize(index + 1, kNoLabel);
    return list[index];
}

std::string& CSerial_XSwitch_Sony_sBus::KnownLabel(int unit, ELabelKind kind, int32_t number)
{
    return Entry(m_KnownLabels[static_cast<size_t>(unit - 1)][static_cast<size_t>(kind)], number);
}

// Code 12, kind 27: byte 8 0 = source, else target; bytes 9-10 the number (1-based); from byte 11
// the text up to a zero byte. The switcher shows it on every unit.
void CSerial_XSwitch_Sony_sBus::HandleLabelReport(std::span<const uint8_t> message)
{
    // Bytes 8 to 10 must exist. A message of exactly 11 bytes passes and carries an empty text.
    if (message.size() < sbus_labels::kLabelText)
        return;
    const ELabelKind kind = message[8] == 0 ? ELabelKind::Source : ELabelKind::Target;
    int32_t number = (int32_t{message[9]} << 8) | message[10];
    // The number is 1-based, so one equal to the limit is still valid. The check also bounds how
    // far a report can grow the label lists. Setting the number to 0 skips the storing but still
    // reaches the label hold below.
    if (number > GetLabelIndexLimit())
    {
        TracePlain("~CA%s: Sony S-Bus: label report for number %d ignored", GetDisplayName().c_str(), number);
        number = 0;
    }
    if (number != 0)
    {
        const auto text = message.subspan(sbus_labels::kLabelText);
        // If there is no zero byte, the text runs to the end of the message and is then cut to 8
        // bytes.
        const auto stop = std::find(text.begin(), text.end(), uint8_t{0});
        std::string wire(text.begin(), stop);
        wire.resize(std::min(wire.size(), kLabelChars));
        bool changed = false;
        // The exchange stands left of the "or" so that it runs for both units even after a change
        // was found. The text is kept as raw CP1252 bytes, the form NextLabelFrame compares with.
        for (int unit = 1; unit <= kUnits; ++unit)
            changed = std::exchange(KnownLabel(unit, kind, number), wire) != wire || changed;
        if (changed)
            TracePlain(kind == ELabelKind::Source ? "Sony Label: S%04d: \"%s\"" : "Sony Label: T%04d: \"%s\"", number - 1,
                       platform::Cp1252ToUtf8(wire).c_str());
    }
    // This replaces whatever hold was running, even a longer one, and also applies to ignored
    // numbers.
    m_LabelHold = kLabelReportHoldMs;
}

void CSerial_XSwitch_Sony_sBus::ResetLabels()
{
    // A cleared list is refilled with placeholders on its next use, so source labels queued
    // afterwards are sent again even if the unit was known to show them.
    for (auto& unit : m_KnownLabels)
        unit[static_cast<size_t>(ELabelKind::Source)].clear();
    ResetSharedRef();
}

void CSerial_XSwitch_Sony_sBus::CollectChangedObjects()
{
    std::lock_guard hold(m_Lock);
    std::shared_ptr<CNotificationQueue> queue;
    GetNotificationQueue(queue);
    CmLayer* layer = GetLayer(0);
    if (!queue || !layer)
        return;
    // The posted signals are picked up later by TakeChangeNotifications; empty source or target
    // slots are skipped.
    for (int i = 0; i < layer->GetSourceCount(); ++i)
        if (CmSignal* source = layer->GetSource(i))
            queue->Post(source, sbus_labels::kChangedKind);
    for (int i = 0; i < layer->GetTargetCount(); ++i)
        if (CmSignal* target = layer->GetTarget(i))
            queue->Post(target, sbus_labels::kChangedKind);
}

void CSerial_XSwitch_Sony_sBus::TakeChangeNotifications()
{
    std::shared_ptr<CNotificationQueue> queue;
    GetNotificationQueue(queue);
    if (!queue)
        return;
    std::vector<CmSignal*> signals;
    // The queue is drained completely first so that the hook sees one batch. Entries whose
    // component is not a signal are dropped.
    while (std::shared_ptr<CNotificationEntry> entry = queue->Fetch())
        if (auto* signal = dynamic_cast<CmSignal*>(entry->GetComponent()))
            signals.push_back(signal);
    if (!signals.empty())
        UpdateLabelsOf(signals);
}

void CSerial_XSwitch_Sony_sBus::OnTargetChanged(CmSignal* signal)
{
    std::lock_guard hold(m_Lock);
    // A single change goes through the same hook as a batch, so a subclass has just one place to
    // override.
    CmSignal* const one[] = {signal};
    UpdateLabelsOf(one);
}

void CSerial_XSwitch_Sony_sBus::UpdateLabelsOf(std::span<CmSignal* const> signals)
{
    for (CmSignal* signal : signals)
        UpdateTargetLabel(signal);
}

std::string& CSerial_XSwitch_Sony_sBus::PreparedLabel(ELabelKind kind, int32_t number)
{
    return Entry(kind == ELabelKind::Source ? m_PreparedSources : m_PreparedTargets, number);
}

void CSerial_XSwitch_Sony_sBus::ScanSourceLabels()
{
    CmLayer* layer = GetLayer(0);
    if (!layer)
        return;
    const int count = std::min(layer->GetSourceCount(), GetLabelIndexLimit());
    for (int i = 0; i < count; ++i)
    {
        CmSignal* source = layer->GetSource(i);
        // The text comes from the signal's origin, while the label number sent is the source's own
        // position on the layer.
        CmSignal* origin = source ? source->GetOriginOrSelf(false) : nullptr;
        if (!origin)
            continue;
        std::string text = origin->GetLabelText(0, m_LabelNumber);
        std::string& prepared = PreparedLabel(ELabelKind::Source, i + 1);
        // Unused entries hold the placeholder, so the first scan queues even an empty label. The
        // full text is compared here, not the 8 characters sent: "Camera 10" becoming "Camera 11"
        // queues a frame, which NextLabelFrame then drops because both are cut to "Camera 1".
        if (text == prepared)
            continue;
        // Stored before the frame is sent, so later scans do not queue the same text again while
        // it waits.
        prepared = text;
        if (IsTraceIfOn(sbus_labels::kTraceOutboundLabels))
            TraceIf(sbus_labels::kTraceOutboundLabels, "~CB%s --- %s - Sony: Update Source Label: %s =  %s = \"%s\"",
                    FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), source->GetDecoratedName().c_str(),
                    origin->GetDecoratedName().c_str(), text.c_str());
        QueueLabel(ELabelKind::Source, i + 1, text);
    }
}

void CSerial_XSwitch_Sony_sBus::UpdateTargetLabel(CmSignal* signal)
{
    CmLayer* layer = signal ? GetLayer(0) : nullptr;
    const int index = layer ? layer->GetTargetIndex(signal) : -1;
    // A null signal, a missing layer and a signal that is no target of layer 0 all end here with
    // index -1.
    if (index < 0 || index >= GetLabelIndexLimit())
        return;
    std::string text = signal->GetLabelOrName(m_LabelNumber, m_LabelNumber == 1);
    std::string& prepared = PreparedLabel(ELabelKind::Target, index + 1);
    if (text == prepared)
        return;
    prepared = text;
    if (IsTraceIfOn(sbus_labels::kTraceOutboundLabels))
        TraceIf(sbus_labels::kTraceOutboundLabels, "~CB%s --- %s - Sony: Target Label: %s = \"%s\"",
                FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), signal->GetDecoratedName().c_str(),
                text.c_str());
    QueueLabel(ELabelKind::Target, index + 1, text);
}

// unit, 0C (unit 1) / 8C (unit 2), station, 1B, FF, number mod 256, 01, 01, kind (0 source,
// 1 target), number (2 bytes), 8 text bytes zero-filled, 8 zero bytes
void CSerial_XSwitch_Sony_sBus::QueueLabel(ELabelKind kind, int32_t number, const std::string& text)
{
    // Converting before cutting matters: CP1252 uses one byte per character, while cutting the
    // UTF-8 text could split a character.
    std::string wire = platform::Utf8ToCp1252(text);
    wire.resize(std::min(wire.size(), kLabelChars));
    for (int unit = 1; unit <= kUnits; ++unit)
    {
        // Bit 0 selects unit 1 and bit 1 unit 2. The default mask of -1 selects both; a mask of 2
        // sends to unit 2 only.
        if (!(m_UnitMask & (1 << (unit - 1))))
            continue;
        // The zero fill supplies the padding of short texts and the eight closing zero bytes.
        std::vector<uint8_t> message(sbus_labels::kLabelMessage, 0);
        message[0] = static_cast<uint8_t>(unit);
        message[1] = unit == 1 ? 0x0C : 0x8C;
        message[2] = m_StationNumber;
        message[3] = sbus_labels::kLabelSubCode;
        message[4] = 0xFF;
        message[5] = static_cast<uint8_t>(number);
        message[6] = 1;
        message[7] = 1;
        message[8] = static_cast<uint8_t>(kind);
        // The number is big-endian here: 300 gives 01 2C in bytes 9-10, and byte 5 repeats the 2C.
        message[9] = static_cast<uint8_t>(number >> 8);
        message[10] = static_cast<uint8_t>(number);
        std::copy(wire.begin(), wire.end(), message.begin() + sbus_labels::kLabelText);
        auto queued = std::make_shared<CQueued_Message>();
        queued->bytes = EncodeFrame(EType::Message, message);
        QueueSecondary(std::move(queued));
    }
}

CQueued_MessagePtr CSerial_XSwitch_Sony_sBus::NextLabelFrame()
{
    CQueued_MessagePtr frame;
    // Frames the unit already shows are skipped within one call, so a "Queue Empty" is not spent
    // on them as long as a useful frame follows.
    while (DequeueSecondary(frame) && frame)
    {
        const std::span<const uint8_t> message = std::span<const uint8_t>(frame->bytes).subspan(SbusFrameReader::kHeaderLength);
        const int unit = message[0];
        const int32_t number = (int32_t{message[9]} << 8) | message[10];
        // A frame without a usable number or unit has no entry in the known lists and goes out
        // unfiltered.
        if (number == 0 || unit < 1 || unit > kUnits)
            return frame;
        const auto text = message.subspan(sbus_labels::kLabelText, kLabelChars);
        const std::string wire(text.begin(), std::find(text.begin(), text.end(), uint8_t{0}));
        std::string& known = KnownLabel(unit, message[8] == 0 ? ELabelKind::Source : ELabelKind::Target, number);
        if (known == wire)
            continue;
        // Recorded when the frame is handed out, not when it is acknowledged. A later label report
        // from the switcher overwrites the entry.
        known = wire;
        return frame;
    }
    return nullptr;
}
