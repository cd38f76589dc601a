/*
 * Gives the serial gadget drivers their shared steps: registering a target under an identifier
 * kept in the item's settings, handing client requests over to the item, and sorting the children
 * of a received tree by tag class and number. The functions keep no state of their own; the
 * registered identifier lives in the caller's `current`, which has to be passed again on each load
 * so that a change can be noticed.
 */
#include "gadgets/gadget_driver_support.h"

#include <cstdio>

#include "comm/admin_item.h"
#include "core/trace.h"
#include "ember/ember_container.h"
#include "ember/ember_tag.h"
#include "gadgets/reflect_hub.h"

namespace gadget_driver {

std::string ItemName(const CSerial_AdminItem& item)
{
    return item.GetDisplayName().empty() ? item.GetPortText() : item.GetDisplayName();
}

void LoadReflectIdentifier(CSerial_AdminItem& item, CReflectTarget& target, std::string& current,
                           std::string_view defaultPrefix, std::string_view tag)
{
    std::string identifier;
    if (!item.GetSettingText("Reflect Identifier", identifier))
    {
        identifier = std::string(defaultPrefix) + ItemName(item);
        item.SetSettingText("Reflect Identifier", identifier);
    }
    TracePlain("\v%s > %.*s: Active Reflect Identifier: \"%s\"\v", ItemName(item).c_str(),
               static_cast<int>(tag.size()), tag.data(), identifier.c_str());
    // An unchanged identifier still registers again when the target is not attached. `current` is
    // set last, to the name now registered.
    if (identifier == current && target.IsReflectAttached())
        return;
    CReflectHub::UnregisterTarget(&target);
    CReflectHub::RegisterTarget(&target, identifier);
    current = identifier;
}

bool DeferToItem(CSerial_AdminItem& item, CReflectTarget& target, CReflectHub* holder, const CEmber_Node& element)
{
    if (!holder)
        return false;
    target.DeferRequest(item, holder, element);
    return true;
}

bool IsDirectoryRequest(const CEmber_Node& child)
{
    return child.GetTagClass() == kEmberClassApplication && child.GetTagNumber() == eeEmberField_GetDirectory;
}

bool IsContextInRange(const CEmber_Node& child, uint32_t first, uint32_t last)
{
    return child.GetTagClass() == kEmberClassContext && child.IsContainer() && child.GetTagNumber() >= first &&
           child.GetTagNumber() <= last;
}

bool GetPrivateValue(const CEmber_Node& child, uint32_t& number, int32_t& value)
{
    const auto* container = dynamic_cast<const CEmber_Container*>(&child);
    if (child.GetTagClass() != kEmberClassPrivate || !container)
        return false;
    // `number` is set before the value is read, so it may have changed even when the result is
    // false.
    number = child.GetTagNumber();
    return CEmber_Container::GetChildInteger(container, eeEmberField_Value, kEmberClassApplication, value);
}

std::string HexList(const uint8_t* bytes, size_t count)
{
    std::string text;
    // Room for a comma, two digits and the closing zero; octets 10 and 02 give "10,02".
    char hex[4];
    for (size_t i = 0; i < count; ++i)
    {
        std::snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

}  // namespace gadget_driver
