/*
 * Builds the label, trace and protect values that router drivers work with, and keeps two pieces
 * of driver state: a protect identity and a table of known sources. The identity publishes its
 * device number through an atomic and its name under a mutex, so the two are updated separately.
 * The table has no lock and starts with empty rows; a row that is too short for a target reads the
 * same as one holding kUnknown there.
 */
#include "drivers/routers/router_helpers.h"

#include "platform/text_encoding.h"

#include <algorithm>

#include "comm/admin_item.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace router_helpers {

std::string BracketLabel(std::string_view text, bool bracket, size_t count)
{
    if (!bracket)
        return std::string(text);
    // The brackets come on top of the count: "Camera" with a count of 3 gives "[Cam]", five
    // characters.
    std::string result = "[";
    result += platform::CutToCodePoints(text, count);
    result += ']';
    return result;
}

std::string FormatHexBytes(std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (i != 0)
            text += ',';
        // High digit first: 0x2C becomes "2c". With the commas, n bytes need 3n - 1 characters, so
        // the reserve above covers them.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

void ProtectIdentity::Load(CSerial_AdminItem& item, const std::string& defaultReflect)
{
    // Preset to the default because the result of the read is not checked; whatever the variable
    // then holds is written back.
    int32_t device = m_DefaultDevice;
    item.GetSettingInt("Protect Device Identifier", device);
    item.SetSettingInt("Protect Device Identifier", device);
    m_Device = device;

    std::string reflect;
    if (!item.GetSettingText("Reflect Identifier", reflect) || reflect.empty())
    {
        reflect = defaultReflect;
        item.SetSettingText("Reflect Identifier", reflect);
    }
    // Taken just for the move, so the item's setting calls run without this lock held.
    std::lock_guard hold(m_Lock);
    m_Reflect = std::move(reflect);
}

std::string ProtectIdentity::GetReflect(const std::string& defaultReflect) const
{
    std::lock_guard hold(m_Lock);
    // Returns a copy made under the lock; a reference could be read while Load replaces the text.
    return m_Reflect.empty() ? defaultReflect : m_Reflect;
}

uint8_t ProtectStateOf(const CmSignal& target, const std::string& holder)
{
    const CmSignal_State* state = target.GetState();
    const int locks = state ? state->GetLockCount() : 0;
    if (locks <= 0)
        return 0;
    if (!target.IsLockedByName(holder))
        return 1;
    // The holder has a lock here, so a count of 1 is its own (2), while a count of 3 includes
    // others (3).
    return locks == 1 ? 2 : 3;
}

// Negative bounds become 0, which makes InBounds refuse everything; a negative level count cast to
// size_t would ask for an enormous table.
KnownSourceTable::KnownSourceTable(int levels, int32_t targetLimit)
    : m_TargetLimit(std::max(targetLimit, 0)), m_Levels(static_cast<size_t>(std::max(levels, 0)))
{
}

bool KnownSourceTable::InBounds(int level, int32_t target) const
{
    return level >= 0 && static_cast<size_t>(level) < m_Levels.size() && target >= 0 && target < m_TargetLimit;
}

bool KnownSourceTable::Update(int level, int32_t target, int32_t source)
{
    if (!InBounds(level, target))
        return false;
    std::vector<int32_t>& row = m_Levels[static_cast<size_t>(level)];
    // Storing target 5 in an empty row makes six entries, with 0 to 4 unknown.
    if (static_cast<size_t>(target) >= row.size())
        row.resize(static_cast<size_t>(target) + 1, kUnknown);
    int32_t& entry = row[static_cast<size_t>(target)];
    if (entry == source)
        return false;
    entry = source;
    return true;
}

int32_t KnownSourceTable::Get(int level, int32_t target) const
{
    if (!InBounds(level, target))
        return kUnknown;
    const std::vector<int32_t>& row = m_Levels[static_cast<size_t>(level)];
    return static_cast<size_t>(target) < row.size() ? row[static_cast<size_t>(target)] : kUnknown;
}

void KnownSourceTable::Forget(int level, int32_t target)
{
    if (!InBounds(level, target))
        return;
    std::vector<int32_t>& row = m_Levels[static_cast<size_t>(level)];
    // A target past the row's end is already unknown, so the row is not grown for it.
    if (static_cast<size_t>(target) < row.size())
        row[static_cast<size_t>(target)] = kUnknown;
}

void KnownSourceTable::ForgetLevel(int level)
{
    if (level >= 0 && static_cast<size_t>(level) < m_Levels.size())
        m_Levels[static_cast<size_t>(level)].clear();
}

void KnownSourceTable::ForgetAll()
{
    // Empties the rows but keeps them: clearing m_Levels itself would drop the level count to 0
    // and make InBounds refuse later updates.
    for (std::vector<int32_t>& row : m_Levels)
        row.clear();
}

}  // namespace router_helpers
