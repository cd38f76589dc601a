/*
 * Translates between stored panel values and list positions, gathers the quick launch groups and
 * decides whether a set of values may be taken, in functions that keep no state. The index
 * functions serve loading and their counterparts serve reading back, so a timeout between two
 * table entries returns as the lower one. Check stops at the first rule broken, and RefusalText
 * turns its result into the message.
 */
#include "ui/dialogs/panels/panel_properties_rules.h"

#include <algorithm>

#include "panels/model/panel_commands.h"
#include "platform/text_encoding.h"

namespace panel_properties {

namespace {

/// Upper case for comparing: ASCII and the Latin-1 letters of UTF-8 (two bytes after 0xC3).
std::string CaseKey(const std::string& text)
{
    std::string key = text;
    for (size_t i = 0; i < key.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(key[i]);
        if (c >= 'a' && c <= 'z')
            key[i] = static_cast<char>(c - 0x20);
        else if (c == 0xC3 && i + 1 < key.size())
        {
            const auto next = static_cast<unsigned char>(key[i + 1]);
            // The lower case letters lie 0x20 above their capitals: 0xC3 0xA4 becomes 0xC3 0x84.
            // 0xB7 is the division sign, which has no case, and 0xBF is left out because its
            // capital is not in Latin-1.
            if (next >= 0xA0 && next <= 0xBE && next != 0xB7)
                key[i + 1] = static_cast<char>(next - 0x20);
            // Steps over the second byte, which belongs to the letter just handled.
            ++i;
        }
    }
    return key;
}

bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

}  // namespace

int32_t TimeoutIndex(std::span<const uint32_t> table, uint32_t seconds)
{
    // The last match wins, so the table must ascend. For 45 seconds in the idle table 0, 5, 10, 20
    // and 30 match, giving index 4.
    int32_t index = 0;
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] <= seconds)
            index = static_cast<int32_t>(i);
    return index;
}

uint32_t TimeoutSeconds(std::span<const uint32_t> table, int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= table.size())
        return 0;
    return table[static_cast<size_t>(index)];
}

int32_t SelectionStyleIndex(int32_t stored)
{
    // A stored 1 gives position 2, the last one; a stored 2 would give 3 and falls back to 0.
    const int32_t index = stored + 1;
    return InRange(index, 0, static_cast<int32_t>(kSelectionStyles.size()) - 1) ? index : 0;
}

// Going through SelectionStyleIndex limits the position as well: 7 falls back to 0 and is stored
// as -1.
int32_t StoredSelectionStyle(int32_t index) { return SelectionStyleIndex(index - 1) - 1; }

std::vector<std::string> QuickLaunchGroups(const std::vector<std::string>& groups)
{
    std::vector<std::string> offered;
    std::vector<std::string> keys;
    for (const std::string& group : groups)
    {
        if (group.empty())
            continue;
        // The key serves the comparison only; the list offers the group as it was spelled.
        std::string key = CaseKey(group);
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            continue;
        keys.push_back(std::move(key));
        offered.push_back(group);
    }
    return offered;
}

ERefusal Check(const SPanelProperties& values, bool softwarePanel)
{
    if (!InRange(values.number, softwarePanel ? 0 : 1, kMaxNumber))
        return ERefusal::Number;
    if (values.name.empty())
        return ERefusal::Name;
    if (platform::CountCodePoints(values.quickStartGroup) > kMaxGroupLength)
        return ERefusal::Group;
    if (!InRange(values.encoderOffset, 0, kMaxOffset))
        return ERefusal::EncoderOffset;
    if (!InRange(values.encoderLedOffset, 0, kMaxOffset))
        return ERefusal::EncoderLedOffset;
    // The count matters only for a joined panel, so a stray 5000 passes while the join is off.
    if (values.joined && !InRange(values.splitAfter, 0, kMaxOffset))
        return ERefusal::SplitAfter;
    return ERefusal::None;
}

std::string RefusalText(ERefusal refusal)
{
    const auto between = [](int32_t low, int32_t high) {
        return "Please enter an integer between " + std::to_string(low) + " and " + std::to_string(high) + ".";
    };
    switch (refusal)
    {
    case ERefusal::None: return {};
    case ERefusal::Number: return between(1, kMaxNumber);
    case ERefusal::Name: return kStringNameMissing;
    case ERefusal::Group: return "Enter no more than " + std::to_string(kMaxGroupLength) + " characters.";
    case ERefusal::EncoderOffset:
    case ERefusal::EncoderLedOffset:
    case ERefusal::SplitAfter: return between(0, kMaxOffset);
    }
    return {};
}

}  // namespace panel_properties
