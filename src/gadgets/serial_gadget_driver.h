// CSerial_Gadget_SerialDriver: what the serial gadget drivers (FOM ControlBox, Ross RAP) share.
// Each is a port item and a reflect target: registered under its "Reflect Identifier" setting
// (its protocol prefix + the item's name by default), client requests deferred to the item's
// strand, the link reported valid at every good frame and lost when none came within the
// communication time-out, trace lines under the codes 'F' (received), 'N' (sent), 'O' (raw).
//
// Threads: receive and tick under the item's lock; client requests are moved to the item's strand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comm/admin_item.h"
#include "gadgets/reflect_hub.h"

class CEmber_Container;
class CEmber_Node;

class CSerial_Gadget_SerialDriver : public CSerial_AdminItem, public CReflectTarget
{
    MV_DECLARE_DYNAMIC(CSerial_Gadget_SerialDriver)

public:
    /// Without a valid frame for this long the link is reported lost.
    static constexpr uint32_t kCommTimeoutMs = 10000;

    ~CSerial_Gadget_SerialDriver() override;

    void Initialize() override {}
    void OnDocumentAttached() override { LoadSettings(); }
    const std::string& GetReflectIdentifier() const { return m_ReflectIdentifier; }

    // ---- request helpers ----------------------------------------------------------------------

    /// The child is an APPLICATION 32 (get directory) leaf or container.
    static bool IsDirectoryRequest(const CEmber_Node& child);
    /// The child is a CONTEXT container numbered first..last.
    static bool IsContextInRange(const CEmber_Node& child, uint32_t first, uint32_t last);
    /// A PRIVATE container holding APPLICATION 3 as a 32-bit INTEGER: its number and value.
    static bool GetPrivateValue(const CEmber_Node& child, uint32_t& number, int32_t& value);
    /// "%02x" of each octet joined by ",".
    static std::string HexList(const uint8_t* bytes, size_t count);

protected:
    static constexpr char kTraceReceived = 'F';
    static constexpr char kTraceSent = 'N';
    static constexpr char kTraceRaw = 'O';

    /// `firstTimeoutMs`: the communication time-out from creation to the first frame.
    explicit CSerial_Gadget_SerialDriver(uint32_t firstTimeoutMs);

    /// The item's display name, or its port text before it is activated (the first settings load
    /// of a configured connection runs before the item is named).
    std::string ItemName() const;
    /// Reads "Reflect Identifier" (`defaultPrefix` + the item's name when missing, stored then),
    /// traces "\v<item> > <tag>: Active Reflect Identifier: \"...\"\v", and registers the target
    /// under it when it changed or the target is not attached.
    void LoadReflectIdentifier(std::string_view defaultPrefix, std::string_view tag);
    /// A client request with a holder is queued to the item's strand (true: deferred, nothing to
    /// do now); without a holder the caller answers it under the item's lock.
    bool DeferToItem(CReflectHub* holder, const CEmber_Node& element);
    /// A valid frame arrived: the link is valid and the time-out starts again.
    void OnValidFrame();
    /// Counts the time-out down; on expiry the link is reported lost and it starts again.
    void CountDownCommTimeout(uint32_t elapsedMs);
    /// One received octet as "%02x" with a comma after it (`commaFirst`: before it), raw trace on.
    void TraceRawOctet(uint8_t octet, bool commaFirst);

private:
    std::string m_ReflectIdentifier;
    uint32_t m_CommTimeout;
};
