// The dispatch interface part of a partner link or a server item (XIInterface_Dispatch): the
// interface the communication service lists and calls with the engine's messages for the
// partners. It counts its references for the list; the item's own lifetime is the lifecycle's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "comm/communication_service.h"

/// `Owner::DispatchToPartner(kind, data, length)` decides what goes out.
template <class Owner>
class TInterconnectDispatchPart final : public CInterface_Dispatch
{
public:
    explicit TInterconnectDispatchPart(Owner& owner) : m_Owner(owner) {}
    void AddRef() override { m_References.fetch_add(1); }
    void Release() override { m_References.fetch_sub(1); }
    void Dispatch(uint32_t kind, const uint8_t* data, size_t length) override
    {
        m_Owner.DispatchToPartner(kind, data, length);
    }

private:
    Owner& m_Owner;
    std::atomic<int32_t> m_References{0};
};
