// Helpers shared by router drivers of several protocol families: the byte list of driver
// traces, the identity of reflected protects and a bounded table of the sources a device last
// reported per level and target.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CmSignal;
class CSerial_AdminItem;

namespace router_helpers {

/// With `bracket`: "[" + the first `count` characters (code points) of the text + "]" (the whole
/// text when it is shorter); without: the text unchanged.
std::string BracketLabel(std::string_view text, bool bracket, size_t count);

/// The bytes as driver traces show them: "%02x" joined by "," ("02,00,10").
std::string FormatHexBytes(std::span<const uint8_t> bytes);

/// The protect state a target's locks publish: 0 no lock; 1 locked, none held by `holder`; 2 one
/// lock, held by `holder`; 3 several locks, one held by `holder`.
uint8_t ProtectStateOf(const CmSignal& target, const std::string& holder);

/// The identity of a driver's protects: "Protect Device Identifier", this system's device number
/// in protect messages, and "Reflect Identifier", the holder name of the signal locks that
/// reflect the router's protects. Loaded by the owner's LoadSettings, read from any thread.
class ProtectIdentity
{
public:
    explicit ProtectIdentity(int32_t defaultDevice) : m_DefaultDevice(defaultDevice), m_Device(defaultDevice) {}

    /// Reads both settings of the item and writes them back: the device number always, the
    /// reflect identifier as `defaultReflect` when it is missing or empty (an empty holder name
    /// would match nobody's locks sensibly).
    void Load(CSerial_AdminItem& item, const std::string& defaultReflect);
    int32_t GetDevice() const { return m_Device.load(); }
    /// The loaded reflect identifier; `defaultReflect` before the first Load.
    std::string GetReflect(const std::string& defaultReflect) const;

private:
    const int32_t m_DefaultDevice;
    std::atomic<int32_t> m_Device;
    mutable std::mutex m_Lock;  // m_Reflect
    std::string m_Reflect;
};

/// The last source known per level and target; -1 = none known yet. Drivers report a crosspoint
/// only when its entry changes, and forget an entry when they switch the target themselves, so
/// that the device's confirmation is reported again. Levels and targets outside the bounds are
/// refused; a level's row grows to the highest target stored (never past the bound). Not
/// thread-safe: the owner guards it.
class KnownSourceTable
{
public:
    static constexpr int32_t kUnknown = -1;

    KnownSourceTable(int levels, int32_t targetLimit);

    /// Stores the source; true when the entry changed. False (nothing stored) out of bounds.
    bool Update(int level, int32_t target, int32_t source);
    /// The entry, kUnknown for none or out of bounds.
    int32_t Get(int level, int32_t target) const;
    /// The entry becomes unknown.
    void Forget(int level, int32_t target);
    void ForgetLevel(int level);
    void ForgetAll();

    int GetLevelCount() const { return static_cast<int>(m_Levels.size()); }
    int32_t GetTargetLimit() const { return m_TargetLimit; }

private:
    bool InBounds(int level, int32_t target) const;

    int32_t m_TargetLimit;
    std::vector<std::vector<int32_t>> m_Levels;
};

}  // namespace router_helpers
