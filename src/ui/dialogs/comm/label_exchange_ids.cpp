/*
 * Turns a connection's stored label settings into plain values and signal pointers per ID, and
 * back again. Load accepts older and connection-wide names, the edit methods change memory alone,
 * and Save writes the current names and clears the ones they replace. The default label and the
 * per-ID modifiers share one layout: the label type in the low bits and the target side in bit 31.
 * The signals are held as raw pointers, so the matrix given to Load has to outlive their use.
 */
#include "ui/dialogs/comm/label_exchange_ids.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "comm/connection_attributes.h"
#include "drivers/displays/display_setting_names.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace label_exchange_ids {

// Null without a matrix, and also when the RSN names no signal in it; Load stores that null as
// "not bound".
CmSignal* FindSignalOf(CMatrix* matrix, const RSN& rsn)
{
    return matrix ? matrix->LookupRsnAs<CmSignal>(rsn) : nullptr;
}

/// The older connection values that the new ones replace.
constexpr const char* kObsoleteNames[] = {"Slow", "Label", "Delay Message", "Revert Command Set"};

}  // namespace label_exchange_ids

void CLabelExchangeIds::Load(const CPersistConnectionAttributes& store, int32_t count, CMatrix* matrix)
{
    // A read leaves the variable alone when its name is missing, so the order sets the priority:
    // nothing stored gives 1, "Label" 3 alone gives 3, and "*Label" 4 on top of it gives 4. The
    // delay below works the same way from 0.
    int32_t label = 1;
    store.GetAttributeInt("Label", label);
    store.GetAttributeInt("*Label", label);
    delayMs = 0;
    store.GetAttributeInt("Delay Message", delayMs);
    store.GetAttributeInt("*Delay Message", delayMs);
    defaultType = static_cast<int32_t>(static_cast<uint32_t>(label) & display_names::kModifierTypeMask);
    // Bit 31 is the sign bit, so a negative value means Target: 0x80000002 gives type 2 and side
    // 1.
    defaultSide = label < 0 ? 1 : 0;

    // Replaces all earlier entries, including their noted connection-wide names, so a second Load
    // starts afresh. A negative count becomes 0.
    m_Ids.assign(static_cast<size_t>(std::max(count, 0)), SId{});
    for (int32_t i = 0; i < Count(); ++i)
    {
        SId& id = m_Ids[static_cast<size_t>(i)];
        std::optional<RSN> outbound = ReadBinding(store, display_names::OutboundIdName(i), id);
        // The older name is converted into the new one (which it replaces).
        if (std::optional<RSN> older = ReadBinding(store, display_names::IdName(i), id))
            outbound = older;
        // The modifier is read just for an ID with an outbound binding. If that binding names no
        // signal, the modifier is still loaded, but Save drops both.
        if (outbound)
        {
            id.outbound = label_exchange_ids::FindSignalOf(matrix, *outbound);
            int32_t modifier = 0;
            if (store.GetAttributeInt(display_names::OutboundModifierName(i), modifier))
                id.modifier = static_cast<uint32_t>(modifier);
        }
        if (std::optional<RSN> inbound = ReadBinding(store, display_names::InboundIdName(i), id))
            id.inbound = label_exchange_ids::FindSignalOf(matrix, *inbound);
    }
}

// Returns the stored RSN even if it names no signal, and nullopt when neither form of the name is
// stored. Load does the lookup.
std::optional<RSN> CLabelExchangeIds::ReadBinding(const CPersistConnectionAttributes& store, const std::string& name,
                                                  SId& id)
{
    // Bindings written for the whole connection (by earlier versions and generators) are read
    // where the configuration has none, and move into the configuration at the save.
    bool connectionWide = false;
    RSN rsn;
    if (!store.GetAttributeRSN(name, rsn, &connectionWide))
        return std::nullopt;
    // Noted so that Save clears exactly the connection-wide names that were read. One hidden by
    // the configuration's own binding is not noted and therefore survives the save.
    if (connectionWide)
        id.readConnectionWide.push_back("*" + name);
    return rsn;
}

void CLabelExchangeIds::Save(CPersistConnectionAttributes& store) const
{
    // Reverses the split made in Load: type 2 with side 1 becomes 0x80000002, stored as
    // -2147483646.
    uint32_t label = static_cast<uint32_t>(defaultType) & display_names::kModifierTypeMask;
    if (defaultSide == 1)
        label |= display_names::kModifierUseTarget;
    // The last argument, true, stores the value for the whole connection, under the starred name;
    // the ID bindings below pass false and go into the configuration.
    store.SetAttributeInt("Label", static_cast<int32_t>(label), true);
    store.SetAttributeInt("Delay Message", delayMs, true);
    for (const char* obsolete : label_exchange_ids::kObsoleteNames)
        store.ClearAttribute(obsolete);
    for (int32_t i = 0; i < Count(); ++i)
    {
        const SId& id = m_Ids[static_cast<size_t>(i)];
        store.ClearAttribute(display_names::IdName(i));
        for (const std::string& name : id.readConnectionWide)
            store.ClearAttribute(name);
        // Starts at 0 so that an ID without an outbound signal also loses its stored modifier,
        // even if the entry still holds one.
        uint32_t modifier = 0;
        if (id.outbound)
        {
            store.SetAttributeRSN(display_names::OutboundIdName(i), id.outbound->GetRsn(), false);
            modifier = id.modifier;
        }
        else
            store.ClearAttribute(display_names::OutboundIdName(i));
        if (modifier != 0)
            store.SetAttributeInt(display_names::OutboundModifierName(i), static_cast<int32_t>(modifier), false);
        else
            store.ClearAttribute(display_names::OutboundModifierName(i));
        // Clearing the unbound case also removes stale bindings whose signal was not found at the
        // load.
        if (id.inbound)
            store.SetAttributeRSN(display_names::InboundIdName(i), id.inbound->GetRsn(), false);
        else
            store.ClearAttribute(display_names::InboundIdName(i));
    }
}

CmSignal* CLabelExchangeIds::Signal(ELabelDirection direction, int32_t id) const
{
    if (id < 0 || id >= Count())
        return nullptr;
    const SId& entry = m_Ids[static_cast<size_t>(id)];
    return direction == ELabelDirection::Outbound ? entry.outbound : entry.inbound;
}

void CLabelExchangeIds::SetSignal(ELabelDirection direction, int32_t id, CmSignal* signal)
{
    if (id < 0 || id >= Count())
        return;
    SId& entry = m_Ids[static_cast<size_t>(id)];
    (direction == ELabelDirection::Outbound ? entry.outbound : entry.inbound) = signal;
}

// Outside the IDs this gives 0, the same value as an ID without an alternate label.
uint32_t CLabelExchangeIds::Modifier(int32_t id) const
{
    return id >= 0 && id < Count() ? m_Ids[static_cast<size_t>(id)].modifier : 0;
}

void CLabelExchangeIds::ChooseAlternate(int32_t id, int32_t choice)
{
    if (id < 0 || id >= Count())
        return;
    uint32_t& modifier = m_Ids[static_cast<size_t>(id)].modifier;
    // The two special choices must be handled before the masking branch, since -1 masked would set
    // every type bit. Inverting leaves the type alone: 3 becomes 0x80000003, and a second toggle
    // restores 3.
    if (choice == kLabelChoiceToggleSide)
        modifier ^= display_names::kModifierUseTarget;
    else if (choice == kLabelChoiceDefault)
        modifier = 0;
    else
        modifier = (modifier & ~display_names::kModifierTypeMask) |
                   (static_cast<uint32_t>(choice) & display_names::kModifierTypeMask);
}

std::string CLabelExchangeIds::RowText(int32_t id)
{
    char text[32];
    // Decimal and hexadecimal forms of the same ID, so 1023 gives "1023 / 03FF". Four digits are a
    // minimum width, and the buffer holds any 32-bit value.
    std::snprintf(text, sizeof text, "%04d / %04X", static_cast<int>(id), static_cast<unsigned>(id));
    return text;
}

std::string CLabelExchangeIds::AlternateLabelText(uint32_t modifier, const CMatrix* matrix)
{
    const int type = static_cast<int>(modifier & display_names::kModifierTypeMask);
    const bool target = (modifier & display_names::kModifierUseTarget) != 0;
    // Type 0 means that no alternate type is set, so at most the side is left to show.
    if (type == 0)
        return target ? "Target" : "";
    const std::string name = matrix ? matrix->GetLabelTypeName(type, true) : std::string();
    char text[160];
    if (name.empty())
        std::snprintf(text, sizeof text, target ? "Target, %02d" : "%02d", type);
    else
        std::snprintf(text, sizeof text, target ? "Target, %02d - %s" : "%02d - %s", type, name.c_str());
    return text;
}

std::vector<std::pair<std::string, int32_t>> CLabelExchangeIds::LabelTypeChoices(const CMatrix& matrix)
{
    std::vector<std::pair<std::string, int32_t>> choices;
    char text[160];
    // Starts at 1 because type 0 stands for "no alternate type" and is offered separately as
    // "default".
    for (int32_t t = 1; t < CMatrix::GetLabelTypeCount(); ++t)
    {
        const std::string name = matrix.GetLabelTypeName(t, true);
        // Type 1 passes even without a name, so that the default type of an empty store has an
        // entry; its text is then "01 - ".
        if (name.empty() && t != 1)
            continue;
        std::snprintf(text, sizeof text, "%02d - %s", static_cast<int>(t), name.c_str());
        choices.emplace_back(text, t);
    }
    return choices;
}
