// The peak meter's "Peakmeter" and "Style" pages' and the alarms item's "Alarms" page's rules
// without a window: what each shows, and the stores (only a change is stored and marks the item
// modified). A link takes the dropped component as its field's class, none when it is another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "panels/model/readout_items.h"

class CGpi;
class CMatrix_Component;
class CMatrix_ViewInformation;
class CPanel;
class CPanelPageItem_Alarms;
struct CRuntimeClass;

namespace peak_meter {

using ESource = CPanelPageItem_PeakMeter::ESource;

/// The classes a source's drop field takes (empty: any component).
std::vector<const CRuntimeClass*> AcceptedClasses(ESource source);
/// The metering fields and the correlation alarm keep a gadget parameter (another component
/// clears them); the channel alarms keep the component as it is.
bool StoreSource(CPanelPageItem_PeakMeter& item, ESource source, CMatrix_Component* component);

/// The Style page's four lists in their (sorted) order.
enum EScale
{
    eeStyle,
    eeSegments,
    eeEffect,
    eeChannels,
    eeScaleCount,
};
const std::vector<std::string>& ScaleEntries(EScale scale);
/// The entry whose text equals `text` exactly; the first entry when none does.
int SelectText(const std::vector<std::string>& entries, const std::string& text);

struct SStyleState
{
    std::string caption;
    int32_t dbOffset = 0;
    std::string scale[eeScaleCount];
};
SStyleState LoadStyle(const CPanelPageItem_PeakMeter& item);

/// The number a dB offset text begins with (blanks, a sign, base-10 digits); 0 when none.
int32_t ParseDbOffset(std::string_view text);
bool StoreCaption(CPanelPageItem_PeakMeter& item, const std::string& caption);
bool StoreDbOffset(CPanelPageItem_PeakMeter& item, std::string_view text);
bool StoreScale(CPanelPageItem_PeakMeter& item, EScale scale, const std::string& text);

}  // namespace peak_meter

namespace alarms_page {

/// The six link fields, processing first.
enum ELink
{
    eeProcessingPanel,
    eeProcessingActivation,
    eeInProcess,
    eeViewingPanel,
    eeViewingActivation,
    eeViewingFilter,
    eeLinkCount,
};
/// The three options.
enum EOption
{
    eeEnlargeWhenActive,
    eeProcessOnLeftClick,
    eeShowUserInformation,
    eeOptionCount,
};

/// The class a link field takes.
const CRuntimeClass* AcceptedClass(ELink link);

struct SState
{
    CMatrix_Component* link[eeLinkCount] = {};
    bool option[eeOptionCount] = {};
};
SState Load(const CPanelPageItem_Alarms& item);

/// A component of another class than the field's stores none.
bool StoreLink(CPanelPageItem_Alarms& item, ELink link, CMatrix_Component* component);
bool StoreOption(CPanelPageItem_Alarms& item, EOption option, bool on);

}  // namespace alarms_page
