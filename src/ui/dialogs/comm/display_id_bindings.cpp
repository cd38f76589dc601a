/*
 * Moves the display IDs of one connection between its stored attributes and memory, and names them
 * for storage and screen. Load comes first: it fixes the kind and the number of IDs, from which
 * the other methods work. Signal and SetSignal then read and change bindings in memory only; the
 * store changes when Save runs. Load and Save touch only the extra settings that belong to the
 * current kind. The signal pointers are not owned here, so the object must not be used after its
 * signals are gone.
 */
#include "ui/dialogs/comm/display_id_bindings.h"

#include <algorithm>
#include <cstdio>

#include "comm/connection_attributes.h"
#include "drivers/displays/display_setting_names.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace display_id_bindings {

// Probel and Pip have this many rows whatever count the caller passes.
constexpr int32_t kFixedSlots = 16;

// Ties a stored name to the bool it fills, so reading and writing walk one table and cannot
// disagree on a name.
struct SAxonFlag
{
    const char* name;
    bool SAxonSplitterSettings::*member;
};

// These names are storage keys, not captions; changing one would leave values already saved under
// it unread.
constexpr SAxonFlag kAxonFlags[] = {
    {"Frame Tally Enable Red", &SAxonSplitterSettings::red},
    {"Frame Tally Enable Green", &SAxonSplitterSettings::green},
    {"Frame Tally Enable Yellow", &SAxonSplitterSettings::yellow},
    {"Text Colour follows Frame", &SAxonSplitterSettings::textFollowsFrame},
    {"Force ACP Menu Mode", &SAxonSplitterSettings::forceAcpMenu},
};

// A field whose attribute is absent or out of range keeps what axon already holds, in a fresh
// object the struct's default.
void ReadAxonSettings(const CPersistConnectionAttributes& store, SAxonSplitterSettings& axon)
{
    int32_t number = 0;
    // The address is stored as a signed number and the cast restores its bits: 0xC0A80005 is
    // stored as -1062731771.
    if (store.GetAttributeInt("IpAddress", number))
        axon.address = static_cast<uint32_t>(number);
    // Only the low byte is kept, so a stored 268 becomes 12.
    if (store.GetAttributeInt("Slot", number))
        axon.slot = number & 0xFF;
    // The stored view mode stays the one shown, so a save without a change keeps it.
    if (store.GetAttributeInt("ViewMode", number) && number >= 0 &&
        number < static_cast<int32_t>(CDisplayIdBindings::AxonViewModes().size()))
        axon.viewMode = number;
    // The number becomes a combo box row, so one past the four colours, such as 4, is ignored.
    if (store.GetAttributeInt("Default Text Colour", number) && number >= 0 &&
        number < static_cast<int32_t>(CDisplayIdBindings::AxonColours().size()))
        axon.defaultColour = number;
    for (const SAxonFlag& flag : kAxonFlags)
        store.GetAttributeBool(flag.name, axon.*flag.member);
}

void WriteAxonSettings(CPersistConnectionAttributes& store, const SAxonSplitterSettings& axon)
{
    store.SetAttributeInt("ViewMode", axon.viewMode, false);
    if (axon.address != 0)
        store.SetAttributeInt("IpAddress", static_cast<int32_t>(axon.address), false);
    else
        store.ClearAttribute("IpAddress");
    store.SetAttributeInt("Slot", axon.slot, false);
    for (const SAxonFlag& flag : kAxonFlags)
        store.SetAttributeBool(flag.name, axon.*flag.member, false);
    store.SetAttributeInt("Default Text Colour", axon.defaultColour, false);
}

}  // namespace display_id_bindings

void CDisplayIdBindings::Load(const CPersistConnectionAttributes& store, EDisplayIdKind kind, int32_t count,
                              CMatrix* matrix)
{
    // NameOf chooses the attribute names by m_Kind, so this must come before the loop.
    m_Kind = kind;
    const bool fixed = kind == EDisplayIdKind::Probel || kind == EDisplayIdKind::Pip;
    // Also drops the bindings of an earlier Load. Axon with a count of 4 gets IDs 0 to 3, Probel
    // with 127 still gets 16, and a negative count gives none.
    m_Signals.assign(static_cast<size_t>(fixed ? display_id_bindings::kFixedSlots : std::max(count, 0)), nullptr);
    for (int32_t id = 0; id < Count(); ++id)
    {
        RSN rsn;
        if (matrix && store.GetAttributeRSN(NameOf(id), rsn))
            m_Signals[static_cast<size_t>(id)] = matrix->LookupRsnAs<CmSignal>(rsn);
    }
    // Reset first, so a true from an earlier store does not survive when this one has no flag.
    slow = false;
    if (kind == EDisplayIdKind::Tsl)
        store.GetAttributeBool("Slow", slow);
    if (kind == EDisplayIdKind::Pip)
        store.GetAttributeInt("Tally Mode", tallyMode);
    if (kind == EDisplayIdKind::Axon)
        display_id_bindings::ReadAxonSettings(store, axon);
}

void CDisplayIdBindings::Save(CPersistConnectionAttributes& store) const
{
    for (int32_t id = 0; id < Count(); ++id)
    {
        // An unbound ID is cleared rather than skipped, or its old signal would return with the
        // next Load.
        if (const CmSignal* signal = m_Signals[static_cast<size_t>(id)])
            store.SetAttributeRSN(NameOf(id), signal->GetRsn(), false);
        else
            store.ClearAttribute(NameOf(id));
    }
    if (m_Kind == EDisplayIdKind::Tsl)
    {
        // A cleared box removes the flag rather than writing False.
        if (slow)
            store.SetAttributeBool("Slow", true, false);
        else
            store.ClearAttribute("Slow");
    }
    if (m_Kind == EDisplayIdKind::Pip)
        store.SetAttributeInt("Tally Mode", tallyMode, false);
    if (m_Kind == EDisplayIdKind::Axon)
        display_id_bindings::WriteAxonSettings(store, axon);
}

CmSignal* CDisplayIdBindings::Signal(int32_t id) const
{
    // Null means either unbound or out of range, including the -1 the dialog uses for no
    // selection.
    return id >= 0 && id < Count() ? m_Signals[static_cast<size_t>(id)] : nullptr;
}

void CDisplayIdBindings::SetSignal(int32_t id, CmSignal* signal)
{
    if (id >= 0 && id < Count())
        m_Signals[static_cast<size_t>(id)] = signal;
}

std::string CDisplayIdBindings::NameOf(int32_t id) const
{
    // Generic, Tsl and Axon share the default branch.
    switch (m_Kind)
    {
    case EDisplayIdKind::Probel:
        return display_names::ProbelSlotName(id);
    case EDisplayIdKind::Pip:
        return display_names::PipName(id);
    default:
        return display_names::IdName(id);
    }
}

std::string CDisplayIdBindings::RowText(int32_t id) const
{
    // For Probel, ID 8 is the first slot of the second side and reads "Right ID 00". Pip rows
    // count from 1 on screen but from 0 in the store: ID 3 reads "PIP 04" and is stored as
    // "PiP-03".
    char text[32];
    if (m_Kind == EDisplayIdKind::Probel)
        std::snprintf(text, sizeof text, "%s ID %02d", id < display_names::kProbelSlotsPerSide ? "Left" : "Right",
                      static_cast<int>(id % display_names::kProbelSlotsPerSide));
    else if (m_Kind == EDisplayIdKind::Pip)
        std::snprintf(text, sizeof text, "PIP %02d", static_cast<int>(id + 1));
    else
        std::snprintf(text, sizeof text, "%03d / %02X", static_cast<int>(id), static_cast<unsigned>(id));
    return text;
}

const std::vector<const char*>& CDisplayIdBindings::AxonViewModes()
{
    // The position is the number stored under "ViewMode", so reordering entries would change the
    // meaning of saved settings.
    static const std::vector<const char*> modes = {"No Change",     "Full Screen A", "Full Screen B",
                                                   "Full Screen C", "Full Screen D", "Quad-Split"};
    return modes;
}

const std::vector<const char*>& CDisplayIdBindings::AxonColours()
{
    // Positions are stored here too, and the struct's default colour 2 relies on Green staying
    // third.
    static const std::vector<const char*> colours = {"White", "Red", "Green", "Yellow"};
    return colours;
}
