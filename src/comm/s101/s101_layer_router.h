// What the S101 slaves that act as routers on one layer share (the MX2 crosspoint device, the MPK
// gateway): the router interface they register, which hands the engine's crosspoints on their
// bound layer to the slave as slot numbers, and the report of a crosspoint the device made.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/routers/router_interface.h"

class CmLayer;
class CmSignal;

namespace s101_layer_router {

/// The target's slot and the source's slot on `bound` when the source serves the target's layer
/// and that layer is `bound`; false otherwise.
bool SlotsOn(const CmLayer* bound, CmSignal* target, CmSignal* source, int32_t& targetSlot, int32_t& sourceSlot);

/// Traces "<bus>: X-Switch: T:%04d, S:%04d, L:-- - <device>" and, with a layer, reports the
/// crosspoint as an inbound connect on it (the bus name as requester).
void ReportCrosspoint(CmLayer* layer, int32_t target, int32_t source, const std::string& busName, const char* device);

}  // namespace s101_layer_router

/// The router interface of such a slave: `Owner` gives GetBoundLayer and ShowCrosspoint. The
/// slave owns it and takes it out of the router list before it goes.
template <class Owner>
class CS101_LayerRouter : public CInterface_XSwitch
{
public:
    explicit CS101_LayerRouter(Owner& owner) : m_Owner(owner) {}
    void AddRef() override {}
    void Release() override {}
    bool Connect(CmSignal* target, CmSignal* source) override
    {
        int32_t t = -1;
        int32_t s = -1;
        if (!s101_layer_router::SlotsOn(m_Owner.GetBoundLayer(), target, source, t, s))
            return false;
        m_Owner.ShowCrosspoint(t, s);
        return true;
    }

private:
    Owner& m_Owner;
};
