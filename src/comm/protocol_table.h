// SerialProtocolTable: the device protocols the system knows, and the driver factory that makes
// a port item for one of them.
//
// A configured connection names its protocol by the first word of its key name
// ("X-Switch-Kramer-VS1604 on COM3"); starting it looks the record up and lets the factory
// create the record's driver class. Driver classes live in their own subsystems and register
// their run-time class with the factory (MV_REGISTER_DRIVER in their source). A row whose driver
// class is not registered stays listed (the editor offers it), but the factory refuses to
// create it and says so in the trace:
//
//     "  ~CF$$$~CG -------- CreateDriver <key>: driver class <class> is not available\v"
//
// Records are constant for the life of the process; a driver item keeps a pointer to its record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/archive.h"

class CSerial_AdminItem;

/// The editor's group of a protocol (the port wizard's group names in the comments).
enum EProtocolCategory : uint32_t
{
    eProtocolCategory_XSwitches = 2,  // "X-Switches"
    eProtocolCategory_UMDs = 4,       // "UMDs and Monitor Splitters"
    eProtocolCategory_S101Bus = 5,    // "S101.2 Bus"
    eProtocolCategory_Mixer = 7,      // "Mixer"
    eProtocolCategory_Other = 11,     // "Other"
    eProtocolCategory_Gadgets = 12,   // "Gadgets"
};

/// The port wizard's group name of a category; "" for an unknown value.
const char* GetProtocolCategoryName(EProtocolCategory category);

/// Flags of a protocol record.
enum : uint32_t
{
    /// Bound to a port: the editor appends " on " and the port text to a new connection's key name.
    kProtocolFlag_PortBound = 0x80000000u,
    /// Marks some display protocols; nothing reads it.
    kProtocolFlag_Bit30 = 0x40000000u,
    /// Marks some network routers; nothing reads it.
    kProtocolFlag_Bit28 = 0x10000000u,
    /// Needs no physical port: a new connection gets the port text "Virtual %d".
    kProtocolFlag_Virtual = 0x08000000u,
    /// The router offers a per-layer "Local" attribute.
    kProtocolFlag_LayerLocal = 0x04000000u,
    /// Every layer of the router is local (the "Local" attribute is forced on).
    kProtocolFlag_AllLayersLocal = 0x02000000u,
};

/// One record of SerialProtocolTable. Class names are run-time class names (null for none).
struct SSerialProtocolInfo
{
    EProtocolCategory category;
    /// Default name of a new connection (English); null marks the end record.
    const char* title;
    /// Unique; compared without regard to letter case.
    const char* key;
    /// Serial settings the transport starts from ("9600,N,8,1"); "" for network-only protocols.
    const char* defaultSettings;
    /// Devices served: "vendor" CR "model" LF per device (the last LF may be missing).
    const char* deviceLines;
    uint32_t flags;
    /// Run-time class of the driver (a CSerial_AdminItem subclass).
    const char* driverClass;
    /// Run-time class of the editor's settings dialog, or null.
    const char* settingsDialog;
    /// Run-time class of the editor's per-layer dialog, or null.
    const char* layersDialog;
    /// Units for which per-unit attributes are offered (layers, addresses, labels); 0 for none.
    uint32_t maxCount;

    bool IsEnd() const { return title == nullptr; }
    bool HasFlag(uint32_t flag) const { return (flags & flag) != 0; }
    /// The device lines as (vendor, model) pairs.
    std::vector<std::pair<std::string, std::string>> GetDevices() const;
};

/// Number of protocol records (the table holds one more: the end record).
inline constexpr size_t kSerialProtocolCount = 94;

/// The protocols in table order, then the end record (category 11, everything else empty).
extern const SSerialProtocolInfo SerialProtocolTable[kSerialProtocolCount + 1];

/// The protocol records without the end record.
std::span<const SSerialProtocolInfo> GetSerialProtocols();

/// The record whose key equals `key` without regard to letter case, or null.
const SSerialProtocolInfo* FindProtocol(std::string_view key);

/// FindProtocol with the part of a connection's key name before its first blank (the whole
/// name when it has none).
const SSerialProtocolInfo* FindProtocolForEntry(std::string_view keyName);

// ---------------------------------------------------------------------------------------------
// The driver factory

/// Registers a driver's run-time class under its class name. Refused (false) for a class that
/// cannot be created, is no CSerial_AdminItem, or whose name is taken by another class.
/// Registering the same class again is accepted.
bool RegisterDriverClass(const CRuntimeClass* driverClass);
/// Removes a registration (tests); false when the class was not registered.
bool UnregisterDriverClass(const CRuntimeClass* driverClass);
/// The registered class of that name, or null.
const CRuntimeClass* FindDriverClass(std::string_view className);
/// True when the record's driver class is registered.
bool IsDriverAvailable(const SSerialProtocolInfo& record);

/// Creates an item of the record's driver class and stores the record in it as its protocol;
/// the caller owns the new item. Null, with a trace line, when the class is not registered or
/// creation fails.
CSerial_AdminItem* CreateDriver(const SSerialProtocolInfo& record);

/// Registers a driver class at static initialisation; put it in the driver's source file.
struct CDriverClassRegistrar
{
    explicit CDriverClassRegistrar(const CRuntimeClass* driverClass) { RegisterDriverClass(driverClass); }
};
#define MV_REGISTER_DRIVER(class_name) \
    static const CDriverClassRegistrar s_DriverRegistrar_##class_name(MV_RUNTIME_CLASS(class_name));
