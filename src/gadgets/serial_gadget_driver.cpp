/*
 * Common ground for serial gadget drivers: it registers the item with the reflect hub, watches the
 * link and offers helpers for traces and Ember+ requests. OnValidFrame and CountDownCommTimeout
 * share m_CommTimeout: a valid frame reloads it and reports the link good, an expired countdown
 * reports it bad. A derived driver has to call both, and LoadReflectIdentifier to be registered at
 * all.
 */
#include "gadgets/serial_gadget_driver.h"

#include <cstdio>

#include "core/trace.h"
#include "ember/ember_container.h"
#include "ember/ember_tag.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNAMIC(CSerial_Gadget_SerialDriver, CSerial_AdminItem)

CSerial_Gadget_SerialDriver::CSerial_Gadget_SerialDriver(uint32_t firstTimeoutMs) : m_CommTimeout(firstTimeoutMs) {}

CSerial_Gadget_SerialDriver::~CSerial_Gadget_SerialDriver()
{
    // Keeps the hub from referring to a target that no longer exists.
    CReflectHub::UnregisterTarget(this);
}

std::string CSerial_Gadget_SerialDriver::ItemName() const
{
    return GetDisplayName().empty() ? GetPortText() : GetDisplayName();
}

void CSerial_Gadget_SerialDriver::LoadReflectIdentifier(std::string_view defaultPrefix, std::string_view tag)
{
    std::string identifier;
    if (!GetSettingText("Reflect Identifier", identifier))
    {
        identifier = std::string(defaultPrefix) + ItemName();
        SetSettingText("Reflect Identifier", identifier);
    }
    TracePlain("\v%s > %.*s: Active Reflect Identifier: \"%s\"\v", ItemName().c_str(), static_cast<int>(tag.size()),
               tag.data(), identifier.c_str());
    // Loading the settings again with the same identifier keeps the registration; otherwise the
    // old one is removed before the new one is made.
    if (identifier == m_ReflectIdentifier && IsReflectAttached())
        return;
    CReflectHub::UnregisterTarget(this);
    CReflectHub::RegisterTarget(this, identifier);
    m_ReflectIdentifier = identifier;
}

bool CSerial_Gadget_SerialDriver::DeferToItem(CReflectHub* holder, const CEmber_Node& element)
{
    // Without a holder nothing is deferred, and the caller answers the request itself.
    if (!holder)
        return false;
    DeferRequest(*this, holder, element);
    return true;
}

void CSerial_Gadget_SerialDriver::OnValidFrame()
{
    ReportCommState(true);
    m_CommTimeout = kCommTimeoutMs;
}

void CSerial_Gadget_SerialDriver::CountDownCommTimeout(uint32_t elapsedMs)
{
    if (!CountDownTimeout(m_CommTimeout, elapsedMs))
        return;
    // Reloaded on expiry too, so continued silence is reported again after each further
    // kCommTimeoutMs.
    m_CommTimeout = kCommTimeoutMs;
    ReportCommState(false);
}

void CSerial_Gadget_SerialDriver::TraceRawOctet(uint8_t octet, bool commaFirst)
{
    if (!IsRawTraceOn())
        return;
    char hex[4];
    std::snprintf(hex, sizeof hex, commaFirst ? ",%02x" : "%02x,", octet);
    TraceText(hex, kTraceRaw);
}

bool CSerial_Gadget_SerialDriver::IsDirectoryRequest(const CEmber_Node& child)
{
    return reflect_request::IsDirectoryRequest(child);
}

bool CSerial_Gadget_SerialDriver::IsContextInRange(const CEmber_Node& child, uint32_t first, uint32_t last)
{
    // Both bounds are inclusive, and a context tag that is not a container is refused.
    return child.GetTagClass() == kEmberClassContext && child.IsContainer() && child.GetTagNumber() >= first &&
           child.GetTagNumber() <= last;
}

bool CSerial_Gadget_SerialDriver::GetPrivateValue(const CEmber_Node& child, uint32_t& number, int32_t& value)
{
    return reflect_request::GetPrivateValue(child, number, value);
}

std::string CSerial_Gadget_SerialDriver::HexList(const uint8_t* bytes, size_t count)
{
    std::string text;
    char hex[4];
    for (size_t i = 0; i < count; ++i)
    {
        std::snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", bytes[i]);
        text += hex;
    }
    return text;
}
