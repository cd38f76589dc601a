/*
 * Translates between engine signals and the slot numbers of one bound layer: SlotsOn turns a
 * signal pair into slots for the device, ReportCrosspoint turns a device's slots back into signals
 * and queues the connect.
 */
#include "comm/s101/s101_layer_router.h"

#include <cstdio>

#include "core/trace.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/signal.h"

namespace s101_layer_router {

constexpr char kTraceCrosspoint = 'B';

bool SlotsOn(const CmLayer* bound, CmSignal* target, CmSignal* source, int32_t& targetSlot, int32_t& sourceSlot)
{
    if (!bound || !target || !source || !target->IsOnLayerOf(source))
        return false;
    CmLayer* layer = target->GetLayer();
    if (layer != bound)
        return false;
    // The slots are already written when a negative source index makes this return false.
    sourceSlot = source->GetLayerInfoIndex(layer);
    targetSlot = target->GetLayerIndex();
    return sourceSlot >= 0;
}

void ReportCrosspoint(CmLayer* layer, int32_t target, int32_t source, const std::string& busName, const char* device)
{
    char text[200];
    std::snprintf(text, sizeof text, "\v%s: X-Switch: T:%04d, S:%04d, L:-- - %s\v", busName.c_str(), target, source, device);
    TraceText(text, kTraceCrosspoint);
    if (!layer)
        return;
    CmSignal* targetSignal = layer->GetTarget(target);
    CmSignal* sourceSignal = layer->GetSource(source);
    // The layer travels as a one-bit mask: index 3 gives 0x8, and & 63 keeps the shift defined.
    if (targetSignal && sourceSignal)
        QueueInboundConnect(targetSignal, sourceSignal, nullptr, busName, uint64_t{1} << (layer->GetIndex() & 63));
}

}  // namespace s101_layer_router
