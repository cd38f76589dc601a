/*
 * Turns bus messages, timer ticks and settings of one S101 device into queued frames, stored
 * values and published readings. Outgoing traffic goes through the send helpers to the master's
 * transmit queue, and without a master it is dropped. The identity bytes come first: the settings
 * path is built from them, so they must be set before LoadRegisteredSettings runs, and until then
 * setting reads fail and writes do nothing. LoadRegisteredSettings then restores the temperature
 * extremes and the status GPI, sends the clock and joins the Ember+ tree. After that, OnTimer
 * drives the periodic sends, and HandleTemperature updates the reading that HandleReflectRequest
 * hands to clients.
 */
#include "comm/s101/s101_slave.h"

#include <time.h>

#include <cstdio>

#include "app/application.h"
#include "comm/s101/s101_bus_master.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "engine/count_down_timeout.h"
#include "engine/queued_gpis.h"
#include "comm/communication_service.h"
#include "platform/guid.h"
#include "platform/settings_store.h"
#include "platform/text_encoding.h"

namespace s101_slave_detail {

/// Debug flag of the S101 slaves' setting lines.
constexpr uint32_t kTraceSlaveSettings = 1u << 10;
constexpr char kTraceDevice = 'F';

/// Local time of a precise time as a time_t.
time_t ToUnixSeconds(uint64_t preciseTime)
{
    // The subtraction is unsigned, so the time must not lie before 1970. The division drops the
    // fraction of a second.
    return static_cast<time_t>((preciseTime - kUnixEpochTicks) / kTicksPerSecond);
}

/// The zone's offsets east of UTC (seconds) at `now`: standard and daylight time; whether
/// daylight time is in effect. A zone without daylight time gives both the same.
struct SZoneOffsets
{
    bool daylight = false;
    long standard = 0;
    long summer = 0;
};

// Takes the offset in force now for both halves of the year, then searches ahead for a moment with
// the opposite daylight flag and replaces the other half's offset. In a zone at UTC+1 with summer
// time, a call in January sets both to 3600, and a probe in spring then sets summer to 7200.
SZoneOffsets ZoneOffsetsAt(time_t now)
{
    SZoneOffsets offsets;
    struct tm local {};
    localtime_r(&now, &local);
    offsets.daylight = local.tm_isdst > 0;
    (offsets.daylight ? offsets.summer : offsets.standard) = local.tm_gmtoff;
    (offsets.daylight ? offsets.standard : offsets.summer) = local.tm_gmtoff;
    // The other half of the year, probed every two weeks.
    for (int step = 1; step <= 26; ++step)
    {
        // 26 steps of 14 days reach 364 days ahead, so a daylight period is met wherever in the
        // year the search starts, provided it lasts at least two weeks.
        const time_t probe = now + static_cast<time_t>(step) * 14 * 86400;
        struct tm other {};
        localtime_r(&probe, &other);
        if ((other.tm_isdst > 0) != offsets.daylight)
        {
            (offsets.daylight ? offsets.standard : offsets.summer) = other.tm_gmtoff;
            break;
        }
    }
    return offsets;
}

// The byte count selects the spelling: one byte of 7 gives " [007]", two bytes holding 1234 give "
// [01234]", and more give eight hex digits. The result becomes part of the settings key, so
// changing a format would detach devices from their stored settings.
std::string SerialSuffix(const std::array<uint8_t, 4>& serial, uint8_t count)
{
    char text[24];
    switch (count)
    {
    case 0: return {};
    case 1: std::snprintf(text, sizeof text, " [%03u]", serial[0]); break;
    case 2: std::snprintf(text, sizeof text, " [%05u]", unsigned{s101::ReadU16(serial.data())}); break;
    // Also serves a three-byte serial: SetSerial zeroes the unused bytes, so reading four is well
    // defined.
    default: std::snprintf(text, sizeof text, " [%08x]", s101::ReadU32(serial.data())); break;
    }
    return text;
}

}  // namespace s101_slave_detail

CSerial_S101_Slave::CSerial_S101_Slave(CSerial_S101_BusMaster* master, uint8_t address,
                                       const s101::SIdentification& identification)
    : m_pMaster(master), m_Address(address)
{
    m_DeviceNumber = s101::EffectiveDeviceNumber(identification.deviceNumber, address);
    m_DeviceType = identification.deviceType;
    m_RedundancyState = master && master->IsStandby() ? 1 : 0;
    const CApplication* app = GetApp();
    const int32_t delay = app ? app->GetProfileInt(CApplication::kSettings, "Firmware Update Delay",
                                                   kDefaultFirmwareDelayMs)
                              : kDefaultFirmwareDelayMs;
    // A negative setting becomes 0 before the unsigned conversion; -1 would otherwise turn into a
    // delay of about 49 days.
    m_FirmwareQueryCountdown = delay > 0 ? static_cast<uint32_t>(delay) : 0;
    // Takes the current count as the baseline, so that folder changes from before this slave
    // existed do not shorten its first countdown to 500 ms.
    m_FirmwareFolderChanges = CSerial_Admin::GetFirmwareFolderChangeCount();
}

CSerial_S101_Slave::~CSerial_S101_Slave()
{
    SetConnectionStatus(false);
    char text[160];
    // The bus name is read through m_pMaster, so the master must still exist when its slaves are
    // destroyed.
    std::snprintf(text, sizeof text, "\v%s-%03d - Removed: %d\v", GetBusName().c_str(), m_Address, m_DeviceNumber);
    TraceText(text, s101_slave_detail::kTraceDevice);
    // The hub was given this object's raw pointer and must drop it before the object is gone. The
    // call is made even for a slave that never registered, such as one of the quiet type.
    CReflectHub::UnregisterTarget(this);
}

std::string CSerial_S101_Slave::GetBusName() const
{
    return m_pMaster ? m_pMaster->GetDisplayName() : std::string();
}

bool CSerial_S101_Slave::IsBusTraceOn() const
{
    return m_pMaster && m_pMaster->IsTraceOn();
}

std::filesystem::path CSerial_S101_Slave::FirmwareFolder()
{
    const CApplication* app = GetApp();
    return app ? app->ProgramPath("Firmware") : std::filesystem::path("Firmware");
}

// ---- virtual operations ---------------------------------------------------------------------------

void CSerial_S101_Slave::SetRedundancyState(uint8_t standby)
{
    m_RedundancyState = standby;
}

void CSerial_S101_Slave::SetRedundancyStateTraced(uint8_t standby)
{
    if (AssignIfChanged(m_RedundancyState, standby))
        TraceHighlighted("\v%s %03d/%03d - Connection: %s\v", GetBusName().c_str(), m_Address, m_DeviceNumber,
                         standby ? "~CAStandby" : "~CBActive");
}

bool CSerial_S101_Slave::QueueInputChange(uint32_t number, bool level, const std::string& name)
{
    return QueueGpiChange(nullptr, 0, number, level ? 1 : 0, name, 0);
}

void CSerial_S101_Slave::QueryFirmware()
{
    // m_Address is 16 bits wide, but the constructor fills it from a uint8_t, so the narrowing
    // loses nothing.
    const uint8_t query[3] = {static_cast<uint8_t>(m_Address), s101::eeFirmware, eeFirmwareQuery};
    Send(query, sizeof query);
}

void CSerial_S101_Slave::OnTimer(uint32_t elapsedMs)
{
    // A count, not a flag of one tick: a tick the busy bus item missed does not lose the change.
    if (AssignIfChanged(m_FirmwareFolderChanges, CSerial_Admin::GetFirmwareFolderChangeCount()))
        m_FirmwareQueryCountdown = kFirmwareFolderChangedMs;
    // Runs after the folder check, so a countdown restarted there is already counted in the same
    // tick. Nothing in OnTimer starts it again once it has expired, unlike the clock countdown,
    // which SendTime restarts itself.
    if (CountDownTimeout(m_FirmwareQueryCountdown, elapsedMs))
        QueryFirmware();
    if (CountDownTimeout(m_ClockCountdown, elapsedMs))
        SendTime();
    Tick(elapsedMs);
}

void CSerial_S101_Slave::CountHoldOff(uint32_t elapsedMs)
{
    CountDownTimeout(m_HoldOff, elapsedMs);
}

bool CSerial_S101_Slave::HandleMessage(uint8_t, const uint8_t* message, size_t length)
{
    // The length is tested first, so a message of two bytes or fewer is never read beyond its end
    // and counts as not being a temperature report.
    return !(length > 2 && message[1] == s101::eeStatusReport && message[2] == s101::eeStatusTemperature);
}

bool CSerial_S101_Slave::HandleTemperature(uint8_t address, const uint8_t* message, size_t length)
{
    if (length < 3 || message[1] != s101::eeStatusReport || message[2] != s101::eeStatusTemperature)
        return true;
    // a 87 01 x t0 t1: t in 1/16 degree.
    if (length < 6)
    {
        TracePlain("\v%s %03d - Temperature report of %d bytes dropped\v", GetBusName().c_str(), address,
                   static_cast<int>(length));
        return true;
    }
    // The value is signed and starts at byte 4, after the address, two command bytes and one byte
    // that is not used here. A raw 400 is 25.00 degrees, and -8 is -0.5.
    const int32_t t = s101::ReadI16(message + 4);
    if (IsBusTraceOn())
    {
        char text[160];
        std::snprintf(text, sizeof text, "\v%s %03d - Temperature: %.2f\u00b0C\v", GetBusName().c_str(), address,
                      t / 16.0);
        TraceText(text, s101_slave_detail::kTraceDevice);
    }
    // Stores the new reading and compares it with the old one in one step. A repeated value ends
    // here, so a steady temperature causes neither settings writes nor publications.
    if (m_Temperature.exchange(t) == t)
        return true;
    // With no stored extremes the minimum starts at 9999 and the maximum at -9999, so a first
    // reading of 400 passes both tests and sets both. That is why the second test is not an else
    // branch.
    if (t < m_TemperatureMinimum)
    {
        m_TemperatureMinimum = t;
        WriteTemperatureExtreme("Temperature Minimum", t);
    }
    if (t > m_TemperatureMaximum)
    {
        m_TemperatureMaximum = t;
        WriteTemperatureExtreme("Temperature Maximum", t);
    }
    // Uses the same parameter number and the same scaling as HandleReflectRequest, so a client
    // sees updates to the parameter it was given in the directory.
    PublishReal(kTemperatureParameter, t / 16.0);
    return true;
}

void CSerial_S101_Slave::WriteTemperatureExtreme(const char* name, int32_t value)
{
    if (!HasIdentity())
        return;
    char text[96];
    // The number has to come first: LoadRegisteredSettings reads it back with "%f", which stops at
    // the degree sign and ignores the time stamp. 400 is written as 25.00 and comes back as 25.00
    // * 16 = 400.
    std::snprintf(text, sizeof text, "%3.2f\u00b0C - %s", value / 16.0, FormatDateTimeSeconds(GetPreciseTime()).c_str());
    SetSettingText(name, text);
}

void CSerial_S101_Slave::HandleReflectRequest(const CEmber_Container& request, CEmber_Container&answer)
{
    // Requests without a directory query leave the answer untouched.
    if (!request.FindChild(kEmberClassApplication, eeEmberField_GetDirectory))
        return;
    auto* parameter = new CGlow_Parameter(kTemperatureParameter, "Temp\nTemperature");
    parameter->AddFormat("%.2f\u00b0\n\u00b0C");
    // The atomic is loaded once, so the value tested is the value sent even if the bus thread
    // stores a new reading in between. Before the first report the parameter is listed without a
    // value.
    if (const int32_t temperature = m_Temperature.load(); temperature != kNoTemperature)
        parameter->AddReal(kEmberClassApplication, eeEmberField_Value, temperature / 16.0);
    answer.AddChild(parameter);
}

// ---- sends --------------------------------------------------------------------------------------

void CSerial_S101_Slave::Send(const uint8_t* data, size_t length)
{
    if (m_pMaster)
        m_pMaster->QueueFrame(data, length, true);
}

void CSerial_S101_Slave::SendBatched(const uint8_t* data, size_t length)
{
    if (m_pMaster)
        m_pMaster->QueueFrame(data, length, false);
}

void CSerial_S101_Slave::SendWithBlock(const uint8_t* data, size_t length,
                                       std::shared_ptr<const std::vector<uint8_t>> block)
{
    if (m_pMaster)
        m_pMaster->QueueFrameWithBlock(data, length, false, std::move(block));
}

void CSerial_S101_Slave::SendInitRequest()
{
    const uint8_t request[2] = {static_cast<uint8_t>(m_Address), s101::eeDeviceCommand};
    Send(request, sizeof request);
}

void CSerial_S101_Slave::SendPanelBase(int32_t value)
{
    std::vector<uint8_t> message = {static_cast<uint8_t>(m_Address), s101::eeDeviceCommand + 1};
    // Only the low 16 bits are sent, so -1 goes out as 0xFFFF.
    s101::PutU16(message, static_cast<uint32_t>(value) & 0xFFFF);
    Send(message);
}

/// a 0F 04 00 s0 s1 s2 s3 m0 m1 m2 m3: seconds since 1970-01-01 UTC, milliseconds within it.
void CSerial_S101_Slave::SendTime()
{
    // One clock reading feeds both fields, so seconds and milliseconds belong to the same instant.
    // At 1500 ms after the epoch they are 1 and 500.
    const uint64_t since1970 = GetPreciseTime() - kUnixEpochTicks;
    std::vector<uint8_t> message = {static_cast<uint8_t>(m_Address), s101::eeSystemInformation, s101::eeSystemTime,
                                    s101::eeTimeOfDay};
    s101::PutU32(message, static_cast<uint32_t>(since1970 / kTicksPerSecond));
    s101::PutU32(message, static_cast<uint32_t>(since1970 / kTicksPerMillisecond % 1000));
    Send(message);
    // Restarting here rather than in OnTimer means that a send from SendTimeZone also pushes the
    // next periodic one a full minute away.
    m_ClockCountdown = kClockIntervalMs;
}

/// a 0F 04 01 d b0..b3 g0..g3: daylight time in effect; the bias (UTC = local + bias) and the
/// daylight bias, both signed seconds.
void CSerial_S101_Slave::SendTimeZone()
{
    const s101_slave_detail::SZoneOffsets zone =
        s101_slave_detail::ZoneOffsetsAt(s101_slave_detail::ToUnixSeconds(GetPreciseTime()));
    std::vector<uint8_t> message = {static_cast<uint8_t>(m_Address), s101::eeSystemInformation, s101::eeSystemTime,
                                    s101::eeTimeZone, static_cast<uint8_t>(zone.daylight ? 1 : 0)};
    // The zone offsets count east of UTC while the message wants UTC = local + bias, hence the
    // negation. With standard 3600 and summer 7200 the bias is -3600 and the daylight bias 3600 -
    // 7200 = -3600; without daylight time the latter is 0.
    s101::PutU32(message, static_cast<uint32_t>(static_cast<int32_t>(-zone.standard)));
    s101::PutU32(message, static_cast<uint32_t>(static_cast<int32_t>(zone.standard - zone.summer)));
    Send(message);
    SendTime();
}

// ---- settings -----------------------------------------------------------------------------------

std::string CSerial_S101_Slave::GetRegistryKey() const
{
    std::string identity;
    // Asks for the full identity, serial suffix included, so devices that share a hardware address
    // but differ in serial keep separate settings.
    if (!GetIdentityText(identity, false))
        return {};
    return "Registered Devices\\" + identity;
}

std::string CSerial_S101_Slave::GetSettingsPath() const
{
    const CApplication* app = GetApp();
    const std::string key = GetRegistryKey();
    // An empty path is the one signal the setting accessors test for; it covers a missing
    // application, identity or application key.
    if (!app || key.empty() || app->ApplicationKeyPath().empty())
        return {};
    return app->ApplicationKeyPath() + "\\" + key;
}

namespace s101_slave_detail {

platform::SettingsStore* Store()
{
    const CApplication* app = GetApp();
    return app ? app->GetSettingsStore() : nullptr;
}

}  // namespace s101_slave_detail

// `value` is left alone on failure, so callers can preset a default; LoadRegisteredSettings relies
// on this for the status GPI.
bool CSerial_S101_Slave::GetSettingInt(std::string_view name, int32_t& value) const
{
    platform::SettingsStore* store = s101_slave_detail::Store();
    const std::string path = GetSettingsPath();
    if (!store || path.empty())
        return false;
    const std::optional<uint32_t> number = store->GetDword(path, name);
    if (!number)
        return false;
    // The store holds unsigned numbers. The cast undoes the one in SetSettingInt, so -1 is kept as
    // 0xFFFFFFFF and read back as -1.
    value = static_cast<int32_t>(*number);
    return true;
}

bool CSerial_S101_Slave::GetSettingText(std::string_view name, std::string& value) const
{
    platform::SettingsStore* store = s101_slave_detail::Store();
    const std::string path = GetSettingsPath();
    if (!store || path.empty())
        return false;
    const std::optional<std::string> text = store->GetString(path, name);
    if (!text)
        return false;
    // The text ends at the first NUL, if there is one. When find returns npos, substr takes the
    // whole string.
    const std::string_view upToNul = std::string_view(*text).substr(0, text->find('\0'));
    value.assign(platform::CutToCodePoints(upToNul, kMaxSettingText));
    return true;
}

bool CSerial_S101_Slave::GetSettingBool(std::string_view name, bool& value) const
{
    std::string text;
    if (!GetSettingText(name, text))
        return false;
    // The comparison is exact: "True" or "1" yields false, and the call still reports success
    // because the setting exists.
    value = text == "true";
    return true;
}

void CSerial_S101_Slave::SetSettingInt(std::string_view name, int32_t value)
{
    platform::SettingsStore* store = s101_slave_detail::Store();
    const std::string path = GetSettingsPath();
    if (!store || path.empty())
        return;
    // A string_view need not end in NUL, so "%s" needs a copy that does.
    const std::string spelled(name);
    TraceIf(s101_slave_detail::kTraceSlaveSettings, "  CSerial_S101_Slave::SetAttribute(), key %s <= %d\v",
            spelled.c_str(), value);
    store->SetDword(path, name, static_cast<uint32_t>(value));
}

void CSerial_S101_Slave::SetSettingText(std::string_view name, std::string_view text)
{
    platform::SettingsStore* store = s101_slave_detail::Store();
    const std::string path = GetSettingsPath();
    if (!store || path.empty())
        return;
    const std::string spelled(name);
    const std::string value(text);
    TraceIf(s101_slave_detail::kTraceSlaveSettings, "  CSerial_S101_Slave::SetAttribute(), key %s <= %s\v",
            spelled.c_str(), value.c_str());
    store->SetString(path, name, text);
}

void CSerial_S101_Slave::LoadRegisteredSettings()
{
    if (!HasIdentity())
        return;
    // Reads the leading number of a stored extreme and turns it back into 1/16 degree. The range
    // test keeps the conversion to int32_t defined, and it also rejects NaN and infinity; such
    // text, like missing text, gives the fallback.
    const auto readDegrees = [this](const char* name, int32_t fallback) {
        std::string text;
        float degrees = 0;
        if (GetSettingText(name, text) && std::sscanf(text.c_str(), "%f", &degrees) == 1 &&
            degrees > -100000.0f && degrees < 100000.0f)
            return static_cast<int32_t>(degrees * 16);
        return fallback;
    };
    m_TemperatureMinimum = readDegrees("Temperature Minimum", kNoMinimum);
    m_TemperatureMaximum = readDegrees("Temperature Maximum", kNoMaximum);
    GetSettingInt("Status GPI", m_StatusGpi);
    // Writes back what was just read, so a device without the entry gets one holding the current
    // value, -1 by default.
    SetSettingInt("Status GPI", m_StatusGpi);
    // Must follow the read of "Status GPI", since SetConnectionStatus uses that number to decide
    // which input to switch.
    SetConnectionStatus(true);
    SendTimeZone();
    // Quiet devices still get their settings, status GPI and clock, but skip the tree entry and
    // OnSettingsLoaded.
    if (m_DeviceType == kDeviceTypeQuiet)
        return;
    std::string identity;
    if (GetIdentityText(identity, true))
    {
        // The path takes the plain identity and the virtual GetName, so the name has to be set
        // before this runs.
        m_ReflectPath = identity + "\n" + GetName();
        CReflectHub::RegisterTarget(this, m_ReflectPath);
    }
    OnSettingsLoaded();
}

void CSerial_S101_Slave::SetConnectionStatus(bool connected)
{
    // Numbers of 0 and below, including the initial -1, mean that no input is assigned.
    if (m_StatusGpi > 0)
        QueueInputChange(static_cast<uint32_t>(m_StatusGpi), connected, "Connection Status");
}

// ---- identity -----------------------------------------------------------------------------------

bool CSerial_S101_Slave::HasValidHardwareAddress() const
{
    const uint16_t h0 = s101::ReadU16(&m_HardwareAddress[0]);
    const uint16_t h1 = s101::ReadU16(&m_HardwareAddress[2]);
    const uint16_t h2 = s101::ReadU16(&m_HardwareAddress[4]);
    // One zero half is enough to reject the address, so 00-00-12-34-56-78 is invalid, while a
    // single FFFF half is accepted. Byte order does not matter, because 0 and 0xFFFF read the same
    // both ways.
    return h0 != 0 && h1 != 0 && h2 != 0 && !(h0 == 0xFFFF && h1 == 0xFFFF && h2 == 0xFFFF);
}

bool CSerial_S101_Slave::HasValidGuid() const
{
    // Both flags start true and survive only while every word matches. Unlike the hardware
    // address, a GUID with some zero words is still valid.
    bool allZero = true;
    bool allOnes = true;
    for (size_t word = 0; word < 4; ++word)
    {
        const uint32_t value = s101::ReadU32(&m_Guid[word * 4]);
        allZero = allZero && value == 0;
        allOnes = allOnes && value == 0xFFFFFFFF;
    }
    return !allZero && !allOnes;
}

bool CSerial_S101_Slave::GetIdentityText(std::string& text, bool plain) const
{
    const std::string suffix = s101_slave_detail::SerialSuffix(m_Serial, m_SerialCount);
    // The hardware address takes precedence over the GUID. A device that gains a valid address
    // later therefore moves to a different settings key.
    if (HasValidHardwareAddress())
    {
        char address[24];
        std::snprintf(address, sizeof address, "%02x-%02x-%02x-%02x-%02x-%02x", m_HardwareAddress[0],
                      m_HardwareAddress[1], m_HardwareAddress[2], m_HardwareAddress[3], m_HardwareAddress[4],
                      m_HardwareAddress[5]);
        text = address;
        if (!plain)
            text += suffix;
        return true;
    }
    if (HasValidGuid())
    {
        text = platform::ToString(platform::FromBytes(m_Guid), true) + suffix;
        return true;
    }
    return false;
}

void CSerial_S101_Slave::SetHardwareAddress(const uint8_t* bytes)
{
    // Copies six bytes without a length check, so the caller must have verified that the message
    // holds them.
    std::copy_n(bytes, m_HardwareAddress.size(), m_HardwareAddress.begin());
}

void CSerial_S101_Slave::SetGuid(const uint8_t* bytes)
{
    // Reads 16 bytes from the caller's buffer on the same terms.
    std::copy_n(bytes, m_Guid.size(), m_Guid.begin());
}

void CSerial_S101_Slave::SetSerial(const uint8_t* bytes, size_t count)
{
    // Clearing first keeps bytes of a longer, earlier serial from showing up in the suffix of a
    // shorter one.
    m_Serial.fill(0);
    // The limit is applied before narrowing: a count of 257 becomes 4, whereas a bare cast would
    // make it 1.
    m_SerialCount = static_cast<uint8_t>(std::min<size_t>(count, m_Serial.size()));
    std::copy_n(bytes, m_SerialCount, m_Serial.begin());
}
