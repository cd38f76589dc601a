/*
 * Translates between a parameter's modifier texts and the rows a user edits. LoadEnumRows joins
 * enumeration and modifiers by value, and StoreEnumRows turns the rows back into texts, with a
 * leading "~" as the hidden mark. StoreProblem should be consulted before storing, since
 * StoreEnumRows itself does not reject a visible name that would read back as hidden.
 */
#include "ui/dialogs/objects/gadget_modifier_rules.h"

#include <algorithm>
#include <map>

namespace gadget_modifier_dialog {

namespace {

bool BeginsWithTilde(const std::string& text) { return !text.empty() && text.front() == '~'; }

}  // namespace

EnumRows LoadEnumRows(const CGadget_ParameterEnumTable::Entries& enumeration,
                      const CGadget_ParameterEnumTable::Entries& modifiers)
{
    // The map puts the rows in value order and keeps one per value; of duplicate enumeration
    // entries the last wins.
    std::map<int32_t, std::shared_ptr<SEnumEntry>> byValue;
    for (const CGadget_ParameterEnumTable::EntryPtr& entry : enumeration)
        if (entry)
        {
            auto row = std::make_shared<SEnumEntry>();
            row->value = entry->value;
            row->hasName = !entry->name.empty();
            row->name = entry->name;
            byValue[entry->value] = std::move(row);
        }
    // Rows no visible modifier names are hidden, once there are modifiers at all.
    std::map<int32_t, bool> pending;
    bool anyModifier = false;
    for (const auto& [value, row] : byValue)
        pending[value] = true;
    for (const CGadget_ParameterEnumTable::EntryPtr& modifier : modifiers)
    {
        if (!modifier)
            continue;
        const auto it = byValue.find(modifier->value);
        if (it == byValue.end())
            continue;
        // Set only for a known value: a lone modifier for 7 on an enumeration of 0 and 1 hides
        // nothing.
        anyModifier = true;
        SEnumEntry& row = *it->second;
        if (BeginsWithTilde(modifier->name))
        {
            row.visible = false;
            // Just one "~" is the mark, so "~~x" gives the hidden name "~x".
            row.modifiedName = modifier->name.substr(1);
        }
        else
        {
            row.modifiedName = modifier->name;
            pending[modifier->value] = false;
        }
    }
    EnumRows rows;
    for (auto& [value, row] : byValue)
    {
        // With values 0 and 1 and the single modifier "Mute" for 0, pending[1] is still true and
        // row 1 becomes hidden.
        if (anyModifier && pending[value])
            row->visible = false;
        rows.push_back(row);
    }
    return rows;
}

CGadget_ParameterEnumTable::Entries StoreEnumRows(const EnumRows& rows)
{
    CGadget_ParameterEnumTable::Entries modifiers;
    bool changed = false;
    // Sorting a copy of the pointers leaves the caller's row order alone.
    std::vector<std::shared_ptr<SEnumEntry>> sorted(rows.begin(), rows.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->value < b->value; });
    for (const std::shared_ptr<SEnumEntry>& row : sorted)
    {
        std::string text;
        if (row->modifiedName.empty() || row->modifiedName == row->name)
            text = row->visible ? "" : "~";
        else
        {
            text = row->visible ? row->modifiedName : "~" + row->modifiedName;
            changed = true;
        }
        changed = changed || !row->visible;
        modifiers.push_back(CGadget_ParameterEnumTable::MakeEntry(row->value, std::move(text)));
    }
    // Once one row differs, all rows must be written, because a value left out would read back as
    // hidden. With no difference the whole list is dropped.
    if (!changed)
        modifiers.clear();
    return modifiers;
}

int StateImage(const SEnumEntry& row)
{
    if (!row.hasName)
        return 0;
    return row.visible ? 2 : 1;
}

void ToggleVisible(SEnumEntry& row)
{
    if (row.hasName)
        row.visible = !row.visible;
}

std::string StoreProblem(const EnumRows& rows)
{
    // Hidden rows are exempt because their added "~" protects the name, and a name equal to the
    // enumeration's own is never written out.
    for (const std::shared_ptr<SEnumEntry>& row : rows)
        if (row->visible && row->modifiedName != row->name && BeginsWithTilde(row->modifiedName))
            return "The modified name of the visible value " + std::to_string(row->value) +
                   " must not begin with \"~\" (it would hide the value).";
    return {};
}

}  // namespace gadget_modifier_dialog
