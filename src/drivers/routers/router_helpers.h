// Helpers shared by router drivers of several protocol families: the byte list of driver
// traces and a bounded table of the sources a device last reported per level and target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CmSignal;

namespace router_helpers {

/// The bytes as driver traces show them: "%02x" joined by "," ("02,00,10").
std::string FormatHexBytes(std::span<const uint8_t> bytes);

/// The protect state a target's locks publish: 0 no lock; 1 locked, none held by `holder`; 2 one
/// lock, held by `holder`; 3 several locks, one held by `holder`.
uint8_t ProtectStateOf(const CmSignal& target, const std::string& holder);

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
