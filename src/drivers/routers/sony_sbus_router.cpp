/*
 * Turns S-Bus traffic into crosspoint reports, and changes of local targets into bus messages.
 * Inbound messages of both codes go through ReportEntries, while image writes go through
 * ScanCrosspoints and ScanPage; both paths ask GetLayerTable for the level's role before
 * reporting. Outbound, OnTargetChanged announces the target on its local levels and then refreshes
 * labels. The roles are cached under the driver lock, which OnTargetChanged still holds when
 * GetLayerTable locks it again, so that mutex has to be recursive.
 */
#include "drivers/routers/sony_sbus_router.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Sony_sBus_Router, CSerial_XSwitch_Sony_sBus)
MV_REGISTER_DRIVER(CSerial_XSwitch_Sony_sBus_Router)

CSerial_XSwitch_Sony_sBus_Router::CSerial_XSwitch_Sony_sBus_Router() { SetLayerCount(kLevels); }

void CSerial_XSwitch_Sony_sBus_Router::LoadDriverSettings()
{
    std::lock_guard hold(GetDriverLock());
    // Emptying the cache makes GetLayerTable read each role again, so a changed setting takes
    // effect without a new driver object.
    m_Layers.fill(std::nullopt);
    CSerial_XSwitch_Sony_sBus::LoadDriverSettings();
}

const CSerial_XSwitch_Sony_sBus_Router::SLayerTable* CSerial_XSwitch_Sony_sBus_Router::GetLayerTable(int layer)
{
    if (layer < 0 || layer >= kLevels)
        return nullptr;
    std::lock_guard hold(GetDriverLock());
    std::optional<SLayerTable>& table = m_Layers[static_cast<size_t>(layer)];
    if (!table)
    {
        // A setting that cannot be read leaves the level remote, the same as an explicit false.
        bool local = false;
        table = SLayerTable{GetSettingBool(layer_binding::LocalName(layer), local) && local};
    }
    // Points into m_Layers, so it is good only until LoadDriverSettings clears the slot; fetch it
    // anew rather than keep it.
    return &*table;
}

bool CSerial_XSwitch_Sony_sBus_Router::SetCrosspoint(int /*target*/, int /*source*/, int /*layer*/) { return false; }

// ---- from the bus ---------------------------------------------------------------------------------

void CSerial_XSwitch_Sony_sBus_Router::HandleCrosspointRequest(std::span<const uint8_t> message)
{
    HoldLabels(kLabelHoldMs);
    ReportEntries(message, true, "Sony (L)");
}

void CSerial_XSwitch_Sony_sBus_Router::HandleSwitchingResult(std::span<const uint8_t> message)
{
    ReportEntries(message, false, "Sony (R)");
}

void CSerial_XSwitch_Sony_sBus_Router::ReportEntries(std::span<const uint8_t> message, bool local, const char* mark)
{
    for (const auto& [mask, target, source] : DecodeEntries(message))
        for (int level = 0; level < kLevels; ++level)
        {
            // One entry can name several levels: mask 0x03 is levels 0 and 1, and with level 0
            // local a switching result reports on level 1 only.
            const SLayerTable* table = (mask & (1u << level)) ? GetLayerTable(level) : nullptr;
            if (!table || table->bLocal != local)
                continue;
            char text[192];
            std::snprintf(text, sizeof text, "%s: X-Switch: T:%04d, S:%04d, M:%02d - %s", GetDisplayName().c_str(),
                          target, source, level, mark);
            TraceReportText(text, 'B');
            // A wire source of 0 decodes to -1: it is traced above but not reported as a
            // crosspoint.
            if (target >= 0 && source >= 0 && source < kIndexLimit)
                ReportCrosspoint(target, source, level, 0, nullptr, false);
        }
}

void CSerial_XSwitch_Sony_sBus_Router::ScanCrosspoints(uint32_t start, uint32_t end)
{
    for (int page = 0; page < kLevels; ++page)
    {
        const uint32_t first = kCrosspointBase + static_cast<uint32_t>(page) * kPageBytes;
        // The write is the half-open range [start, end). Four bytes at 0x27FE end at 0x2802, so
        // they touch page 1 (0x2400 to 0x27FF) and page 2.
        if (start < first + kPageBytes && end > first)
            ScanPage(page);
    }
}

// Compares the whole page with the shadow, not just the written bytes, so any word still differing
// from an earlier write is reported too.
void CSerial_XSwitch_Sony_sBus_Router::ScanPage(int page)
{
    const SLayerTable* table = GetLayerTable(page);
    if (!table || table->bLocal)
        return;
    const auto& image = Image();
    auto& shadow = Shadow();
    const uint32_t first = kCrosspointBase + static_cast<uint32_t>(page) * kPageBytes;
    for (int entry = 0; entry < kCrosspointTargets; ++entry)
    {
        const uint32_t at = first + 2 * static_cast<uint32_t>(entry);
        if (image[at] == shadow[at] && image[at + 1] == shadow[at + 1])
            continue;
        // The shadow is updated before the source is checked, so an out-of-range word is traced
        // once and not again on each later scan.
        shadow[at] = image[at];
        shadow[at + 1] = image[at + 1];
        // Bytes 00 06 give source 5, 00 00 gives -1 (none), and 10 01 gives 4096, which fails the
        // limit below.
        const int source = ((image[at] << 8) | image[at + 1]) - 1;
        char text[192];
        std::snprintf(text, sizeof text, "%s: X-Switch: T:%04d, S:%04d, M:%02d - Sony ", GetDisplayName().c_str(), entry,
                      source, page);
        TraceReportText(text, 'B');
        if (source >= 0 && source < kIndexLimit)
            ReportCrosspoint(entry, source, page, 0, nullptr, false);
    }
}

// ---- to the bus -----------------------------------------------------------------------------------

void CSerial_XSwitch_Sony_sBus_Router::OnTargetChanged(CmSignal* signal)
{
    std::lock_guard hold(GetDriverLock());
    for (int level = 0; signal && level < kLevels; ++level)
    {
        CmLayer* layer = GetLayer(level);
        const int target = layer ? layer->GetTargetIndex(signal) : -1;
        // The role is looked up only where the signal is a target; a null signal skips the loop,
        // and UpdateLabelsOf ignores it as well.
        const SLayerTable* table = target >= 0 ? GetLayerTable(level) : nullptr;
        if (table && table->bLocal)
            SendSwitchResult(level, target, layer->GetConnectedSourceIndex(target));
    }
    CmSignal* const one[] = {signal};
    UpdateLabelsOf(one);
}

// peer station, 09, own station, then one entry: level mask, target low, high nibbles, source
// low (both + 1; source 0 = none)
void CSerial_XSwitch_Sony_sBus_Router::SendSwitchResult(int layer, int target, int source)
{
    // Numbers travel as index + 1 in 12 bits: 4094 becomes 0xFFF and still fits, 4095 would not.
    if (target >= kIndexLimit - 1 || source >= kIndexLimit - 1)
    {
        TracePlain("~CA%s: Sony S-Bus: T:%04d, S:%04d beyond the bus numbers, not announced", GetDisplayName().c_str(),
                   target, source);
        return;
    }
    // Target 265 and source 563 on level 1 encode as 02 0A 12 34; the third byte holds the
    // target's high nibble, then the source's.
    const std::array<uint8_t, 4> entry =
        EncodeEntry(static_cast<uint8_t>(1u << layer), target, source < 0 ? -1 : source);
    const uint8_t result[] = {GetAddress(), kSwitchingResultCommand, GetStationNumber(), entry[0], entry[1], entry[2],
                              entry[3]};
    QueueMessage(result);
}

void CSerial_XSwitch_Sony_sBus_Router::UpdateLabelsOf(std::span<CmSignal* const> signals)
{
    std::unordered_set<const CmSignal*> changed;
    for (CmSignal* signal : signals)
        if (signal)
        {
            UpdateTargetLabel(signal);
            changed.insert(signal);
        }
    CmLayer* layer = changed.empty() ? nullptr : GetLayer(0);
    if (!layer)
        return;
    // One pass however many signals changed: a full refresh notifies every source and target.
    const int count = std::min(layer->GetSourceCount(), kIndexLimit);
    for (int i = 0; i < count; ++i)
    {
        CmSignal* source = layer->GetSource(i);
        if (!source)
            continue;
        // A virtual layer is matched by the origin of its source, other layers by the direct
        // feeder. The set holds no null, so an unfed source matches only if it changed itself.
        if (changed.count(source) ||
            changed.count(layer->IsVirtual() ? source->GetOriginSource(false) : source->GetSource()))
            SendSourceLabel(i, source);
    }
}

void CSerial_XSwitch_Sony_sBus_Router::SendSourceLabel(int index, CmSignal* signal)
{
    CmSignal* upstream = signal->GetUpstreamSource();
    CmSignal* origin = signal->GetOriginSource(false);
    // Skips a source that nothing feeds, or whose feed ends at a target with nothing behind it.
    if (!upstream || !origin || (upstream == origin && origin->IsTarget()))
        return;
    std::string text = origin->GetLabelText(0, GetLabelNumber());
    // A reference into the stored labels, so the assignment below records the text and an
    // unchanged label is not queued twice. Labels are numbered from 1: index 8 is source 9.
    std::string& prepared = PreparedLabel(ELabelKind::Source, index + 1);
    if (text == prepared)
        return;
    prepared = text;
    QueueLabel(ELabelKind::Source, index + 1, text);
}
