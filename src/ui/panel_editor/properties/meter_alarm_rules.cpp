/*
 * Translates between peak meter or alarms items and the values their tabs show, and stores single
 * edits. Reading takes the page lock for reading and returns copies; storing compares with the
 * present value first and returns false without writing if they are equal. Several setters take a
 * whole group of values, so a single edit reads the group, replaces one member and writes it all
 * back. Caption, offset and scale edits are marked as modifications after the write lock has
 * ended, while the source and link setters do the marking themselves.
 */
#include "ui/panel_editor/properties/meter_alarm_rules.h"

#include <limits>

#include "core/text_compare.h"
#include "gadgets/gadget_parameter.h"
#include "model/view_information.h"
#include "panels/model/alarms_item.h"
#include "panels/model/panel.h"
#include "timing/gpi.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace peak_meter {

// An empty list means no restriction, not that nothing is accepted. StoreSource still decides what
// is kept.
std::vector<const CRuntimeClass*> AcceptedClasses(ESource source)
{
    switch (source)
    {
    case CPanelPageItem_PeakMeter::eeLeftAlarm:
    case CPanelPageItem_PeakMeter::eeRightAlarm: return {CGpi::GetThisClass(), CGadget_Parameter::GetThisClass()};
    case CPanelPageItem_PeakMeter::eeCorrelationAlarm: return {};
    default: return {CGadget_Parameter::GetThisClass()};
    }
}

// Left and right alarms keep the component as given. For every other source a component that is
// not a gadget parameter becomes null, so dropping a GPI on the correlation alarm clears it.
bool StoreSource(CPanelPageItem_PeakMeter& item, ESource source, CMatrix_Component* component)
{
    const bool anyKind = source == CPanelPageItem_PeakMeter::eeLeftAlarm || source == CPanelPageItem_PeakMeter::eeRightAlarm;
    CMatrix_Component* stored = anyKind ? component : DynamicDowncast<CGadget_Parameter>(component);
    // Comparing and storing share one write lock.
    const CPageStoreLock lock(item, true);
    if (item.GetSource(source) == stored)
        return false;
    return item.SetSource(source, stored);  // marks the item modified
}

const std::vector<std::string>& ScaleEntries(EScale scale)
{
    static const std::vector<std::string> kEntries[eeScaleCount] = {
        {"AES", "BBC", "CBC", "Compact", "DIN", "Nordic", "VU (France)", "VU (North America)", "VU (Standard)"},
        {"26", "53"},
        {"Fast", "Smooth"},
        {"Both", "Left", "Right"},
    };
    // A scale outside the enum's range gets the style list instead of reading past the table. The
    // table is static, so the returned reference stays valid.
    return kEntries[scale >= 0 && scale < eeScaleCount ? scale : eeStyle];
}

// The match is exact, including case. In {"Fast", "Smooth"}, "Smooth" gives 1 and an unknown text
// gives 0, so a filled list has an entry selected; -1 is left for an empty list.
int SelectText(const std::vector<std::string>& entries, const std::string& text)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == text)
            return static_cast<int>(i);
    return entries.empty() ? -1 : 0;
}

SStyleState LoadStyle(const CPanelPageItem_PeakMeter& item)
{
    const CPageStoreLock lock(item, false);
    // The four texts must stand in the order of EScale, because the page reads them by that index.
    return {item.GetCaption(), item.GetDbOffset(), {item.GetStyle(), item.GetSegments(), item.GetEffect(), item.GetChannels()}};
}

// Reads leading blanks, one optional sign and then digits up to the first other character. "-3 dB"
// gives -3, and text without a leading number gives 0, as does "+-5", where the second sign ends
// the number.
int32_t ParseDbOffset(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsAsciiBlank(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        // One more than the maximum may pass, because "-2147483648" needs 2147483648 before the
        // sign is applied. Stopping beyond that keeps the 64-bit value from overflowing:
        // "99999999999" stops at its tenth digit and ends as 2147483647.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1)
            break;  // the range's end, as the C library stops there
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

bool StoreCaption(CPanelPageItem_PeakMeter& item, const std::string& caption)
{
    // Declared outside the block because the write lock must end before MarkModifiedIf runs.
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        if ((changed = item.GetCaption() != caption))
            item.SetCaption(caption);
    }
    return MarkModifiedIf(item, changed);
}

bool StoreDbOffset(CPanelPageItem_PeakMeter& item, std::string_view text)
{
    // Numbers are compared, not texts: with 12 stored, typing "12" or "+12" is no change.
    const int32_t offset = ParseDbOffset(text);
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        if ((changed = item.GetDbOffset() != offset))
            item.SetDbOffset(offset);
    }
    return MarkModifiedIf(item, changed);
}

bool StoreScale(CPanelPageItem_PeakMeter& item, EScale scale, const std::string& text)
{
    // The scale is used as an index into the texts below, so it has to be in range.
    if (scale < 0 || scale >= eeScaleCount)
        return false;
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        // SetScale takes all four texts, so the three not being edited are read and passed back
        // unchanged.
        std::string values[eeScaleCount] = {item.GetStyle(), item.GetSegments(), item.GetEffect(), item.GetChannels()};
        if ((changed = values[scale] != text))
        {
            values[scale] = text;
            item.SetScale(values[eeStyle], values[eeSegments], values[eeEffect], values[eeChannels]);
        }
    }
    return MarkModifiedIf(item, changed);
}

}  // namespace peak_meter

namespace alarms_page {

// The default covers the two activations and the in-process link, which all take a GPI.
const CRuntimeClass* AcceptedClass(ELink link)
{
    switch (link)
    {
    case eeProcessingPanel:
    case eeViewingPanel: return CPanel::GetThisClass();
    case eeViewingFilter: return CMatrix_ViewInformation::GetThisClass();
    default: return CGpi::GetThisClass();
    }
}

// Copies pointers and flags, not the linked components. The lock ends on return, so callers can
// take the write lock afterwards.
SState Load(const CPanelPageItem_Alarms& item)
{
    const CPageStoreLock lock(item, false);
    SState state;
    state.link[eeProcessingPanel] = item.GetProcessingPanel();
    state.link[eeProcessingActivation] = item.GetProcessingActivation();
    state.link[eeInProcess] = item.GetInProcess();
    state.link[eeViewingPanel] = item.GetViewingPanel();
    state.link[eeViewingActivation] = item.GetViewingActivation();
    state.link[eeViewingFilter] = item.GetViewingFilter();
    state.option[eeEnlargeWhenActive] = item.IsEnlargeWhenActive();
    state.option[eeProcessOnLeftClick] = item.IsProcessOnLeftClick();
    state.option[eeShowUserInformation] = item.IsShowUserInformation();
    return state;
}

bool StoreLink(CPanelPageItem_Alarms& item, ELink link, CMatrix_Component* component)
{
    if (link < 0 || link >= eeLinkCount)
        return false;
    // Null or a component of another class clears the link. This check also backs the static casts
    // below, which test nothing at run time.
    CMatrix_Component* typed = component && component->IsKindOf(AcceptedClass(link)) ? component : nullptr;
    const SState before = Load(item);
    if (before.link[link] == typed)
        return false;
    // Starting from the loaded state keeps the two neighbours of the edited link, since each
    // setter replaces its three links together.
    SState after = before;
    after.link[link] = typed;
    // The comparison below relies on the enum listing the processing links first, with eeInProcess
    // last among them. Storing a viewing filter, for example, rewrites just the viewing group and
    // passes its panel and activation back as loaded.
    const CPageStoreLock lock(item, true);
    // The setters mark the item modified.
    if (link <= eeInProcess)
        item.SetProcessing(static_cast<CPanel*>(after.link[eeProcessingPanel]),
                           static_cast<CGpi*>(after.link[eeProcessingActivation]),
                           static_cast<CGpi*>(after.link[eeInProcess]));
    else
        item.SetViewing(static_cast<CPanel*>(after.link[eeViewingPanel]),
                        static_cast<CGpi*>(after.link[eeViewingActivation]),
                        static_cast<CMatrix_ViewInformation*>(after.link[eeViewingFilter]));
    return true;
}

bool StoreOption(CPanelPageItem_Alarms& item, EOption option, bool on)
{
    if (option < 0 || option >= eeOptionCount)
        return false;
    // Load has released its read lock before the write lock is taken further down, so the two are
    // not nested.
    SState state = Load(item);
    if (state.option[option] == on)
        return false;
    state.option[option] = on;
    const CPageStoreLock lock(item, true);
    // The setter takes all the options, so those not being edited are passed with their loaded
    // values.
    item.SetOptions(state.option[eeEnlargeWhenActive], state.option[eeProcessOnLeftClick],
                    state.option[eeShowUserInformation]);
    return true;
}

}  // namespace alarms_page
