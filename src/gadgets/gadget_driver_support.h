// What the serial gadget drivers (FOM ControlBox, Ross RAP) share: the item's name for default
// texts, the registration under the "Reflect Identifier" setting, the deferral of client requests
// to the item's strand, and the hex lists of their trace lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CEmber_Container;
class CEmber_Node;
class CReflectHub;
class CReflectTarget;
class CSerial_AdminItem;

namespace gadget_driver {

/// The item's display name, or its port text before it is activated (the first settings load of
/// a configured connection runs before the item is named).
std::string ItemName(const CSerial_AdminItem& item);

/// Reads "Reflect Identifier" (`defaultPrefix` + the item's name when missing, stored then),
/// traces "\v<item> > <tag>: Active Reflect Identifier: \"...\"\v", and registers `target` under
/// it when it differs from `current` (which it becomes).
void LoadReflectIdentifier(CSerial_AdminItem& item, CReflectTarget& target, std::string& current,
                           std::string_view defaultPrefix, std::string_view tag);

/// A client request with a holder is queued to the item's strand (true: deferred, nothing to do
/// now); without a holder the caller answers it under the item's lock.
bool DeferToItem(CSerial_AdminItem& item, CReflectTarget& target, CReflectHub* holder, const CEmber_Node& element);

/// The child is an APPLICATION 32 (get directory) leaf or container.
bool IsDirectoryRequest(const CEmber_Node& child);
/// The child is a CONTEXT container numbered first..last.
bool IsContextInRange(const CEmber_Node& child, uint32_t first, uint32_t last);
/// A PRIVATE container holding APPLICATION 3 as a 32-bit INTEGER: its number and value.
bool GetPrivateValue(const CEmber_Node& child, uint32_t& number, int32_t& value);

/// "%02x" of each octet joined by ",".
std::string HexList(const uint8_t* bytes, size_t count);

}  // namespace gadget_driver
