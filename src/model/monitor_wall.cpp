/*
 * Models a monitor wall as a list of placed items: frames with pictures, single monitors, and
 * positions of monitor displays. The wall owns its items and asks them in turn, for example for
 * the signal under a point. A display position searches the wall's items for frames that touch it
 * above and below, and passes changes on to its CMonitorDisplay, which belongs to the root's list.
 * Removing an item leaves a null slot, so loops over the items have to expect null. The Serialize
 * methods read older layouts by version.
 */
#include "model/monitor_wall.h"

#include <algorithm>
#include <cstdio>

#include "core/archive_reference.h"
#include "core/archive_version.h"
#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/monitor_display.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CMonitorWall_Item, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CMonitorWall_Monitor, CMonitorWall_Item, 1)
MV_IMPLEMENT_SERIAL(CMonitorWall_Frame, CMonitorWall_Item, 1)
MV_IMPLEMENT_SERIAL(CMonitorWall_Display, CMonitorWall_Item, 1)
MV_IMPLEMENT_SERIAL(CMonitorWall, CMatrix_Component, 1)

namespace monitor_wall_detail {

/// Item versions below this one store an old value after the type.
constexpr uint8_t kFirstItemWithoutOldValue = 4;
// With the constant above this gives three layouts: version 3 has the old value but no type,
// version 4 has neither, and version 5 has the type alone.
constexpr uint8_t kFirstItemWithType = 5;
/// Pictures of the largest frame (a four-picture multi-viewer).
constexpr int32_t kMostFramePictures = 4;

template <class T>
T* ReadTyped(CxArchive& ar)
{
    return static_cast<T*>(ar.ReadObject(T::GetThisClass()));
}

/// A reference to an object another container owns (the display list, the wall's items): met
/// first here, it waits for that owner, and a failed load frees it.
template <class T>
T* ReadReferenced(CxArchive& ar)
{
    return static_cast<T*>(ReadArchiveReference(ar, T::GetThisClass()));
}

}  // namespace monitor_wall_detail

namespace mwd = monitor_wall_detail;

// ---------------------------------------------------------------------------------------------
// CMonitorWall_Item

bool CMonitorWall_Item::Contains(int32_t x, int32_t y) const
{
    // Right and bottom edges are outside: {0, 0, 10, 10} contains (9, 9) but not (10, 9). Items
    // that share an edge therefore do not both claim a point on it.
    return x >= m_Rect[0] && x < m_Rect[2] && y >= m_Rect[1] && y < m_Rect[3];
}

// Null lets CMonitorWall::SignalAt go on to the next item.
CmSignal* CMonitorWall_Item::SignalAt(const SHit& hit, bool first, bool second)
{
    (void)hit;
    (void)first;
    (void)second;
    return nullptr;
}

bool CMonitorWall_Item::ContainsSignal(const CmSignal* signal) const
{
    (void)signal;
    return false;
}

int32_t CMonitorWall_Item::DropSignal(CmSignal* signal, int32_t mode, int32_t x, int32_t y)
{
    (void)signal;
    (void)mode;
    (void)x;
    (void)y;
    return 0;
}

CMonitorWall_Item* CMonitorWall_Item::HitTest(int32_t x, int32_t y) { return Contains(x, y) ? this : nullptr; }

void CMonitorWall_Item::SetPlacement(const Rect& rect, int32_t type)
{
    m_Type = type;
    m_Rect = rect;
}

bool CMonitorWall_Item::UpdateLinks(bool force)
{
    (void)force;
    return false;
}

// Loading must follow the order of storing. The wall object is read although it is not used, since
// the fields after it would otherwise be read from the wrong place.
void CMonitorWall_Item::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "MonitorWallItem");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion;
        ar.WriteObject(m_pWall);
        ar << m_Type;
        for (int32_t value : m_Rect)
            ar << value;
        return;
    }
    const uint8_t version = ReadStoredVersion(ar, kVersion, "MonitorWallItem");
    ar.ReadObject(nullptr);  // the wall; it sets itself after loading its items
    if (version >= mwd::kFirstItemWithType)
        ar >> m_Type;
    if (version < mwd::kFirstItemWithoutOldValue)
    {
        int32_t dropped = 0;
        ar >> dropped;
    }
    for (int32_t& value : m_Rect)
        ar >> value;
}

// ---------------------------------------------------------------------------------------------
// CMonitorWall_Monitor

CmSignal* CMonitorWall_Monitor::GetSignal() const { return m_Signal.Get(); }

void CMonitorWall_Monitor::SetSignal(CmSignal* signal) { m_Signal = signal; }

CmSignal* CMonitorWall_Monitor::GetCurrentSource() const
{
    const CmSignal* signal = m_Signal.Get();
    return signal ? signal->GetSource() : nullptr;
}

// The archive's component format decides whether there is a version byte, for storing and loading
// alike. Without one the data is read as the current version.
void CMonitorWall_Monitor::Serialize(CArchive& archive)
{
    CMonitorWall_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "MonitorWallMonitor");
    const bool versioned = ar.GetComponentFormat() >= kFirstVersionedFormat;
    if (ar.IsStoring())
    {
        if (versioned)
            ar << kVersion;
        ar.WriteObject(m_Signal.Get());
        return;
    }
    const uint8_t version = versioned ? ReadStoredVersion(ar, kVersion, "MonitorWallMonitor") : kVersion;
    // These versions store two signals in a row; the first has to be read to reach the one that is
    // kept.
    if (version < 5)
        mwd::ReadTyped<CmSignal>(ar);  // an older signal, dropped
    m_Signal = mwd::ReadTyped<CmSignal>(ar);
}

// ---------------------------------------------------------------------------------------------
// CMonitorWall_Frame

int32_t CMonitorWall_Frame::PicturesOfType(int32_t type)
{
    switch (type)
    {
    case eeFrame_One:
    case eeFrame_OneNarrow:
        return 1;
    case eeFrame_Two:
        return 2;
    case eeFrame_Three:
        return 3;
    case eeFrame_Four:
        return 4;
    default:
        return 0;
    }
}

// Gives the index of the picture under a point, or -1. Four pictures form a grid of two by two,
// other counts a row. In a frame {0, 0, 100, 80} with four pictures, (60, 50) gives 60 / 50 + 2 *
// (50 / 40) = 3, the lower right one.
int32_t CMonitorWall_Frame::PictureIndexAt(int32_t x, int32_t y) const
{
    const Rect& rect = GetRect();
    const int32_t count = GetPictureCount();
    if (count <= 0 || !Contains(x, y))
        return -1;
    const int32_t width = rect[2] - rect[0];
    const int32_t height = rect[3] - rect[1];
    int32_t index = -1;
    if (count == 4)
    {
        // A frame narrower (or lower) than its grid has no picture under any point.
        if (width / 2 == 0 || height / 2 == 0)
            return -1;
        index = (x - rect[0]) / (width / 2) + 2 * ((y - rect[1]) / (height / 2));
    }
    else
    {
        if (width / count == 0)
            return -1;
        // The division can leave a rest at the right end. Three pictures in 100 units are 33 wide,
        // so x = 99 gives index 3, which the check below turns into -1.
        index = (x - rect[0]) / (width / count);
    }
    return index >= 0 && index < count ? index : -1;
}

CmSignal* CMonitorWall_Frame::SignalAt(const SHit& hit, bool first, bool second)
{
    (void)first;
    (void)second;
    if (!Contains(hit.x, hit.y))
        return nullptr;
    const int32_t index = PictureIndexAt(hit.x, hit.y);
    return index < 0 ? nullptr : m_Pictures.GetAt(index);
}

// Empty pictures hold null, so without the test of signal a search for null would match one of
// them.
bool CMonitorWall_Frame::ContainsSignal(const CmSignal* signal) const
{
    for (int i = 0; i < m_Pictures.GetSize(); ++i)
        if (signal && m_Pictures.GetAt(i) == signal)
            return true;
    return false;
}

// In assign mode the signal replaces the one in the picture, null included, and 1 reports the
// change. In other modes a dropped source asks the picture's signal to connect to it. The frame's
// own pictures stay as they are then, so the result is 0 with or without a request.
int32_t CMonitorWall_Frame::DropSignal(CmSignal* signal, int32_t mode, int32_t x, int32_t y)
{
    const int32_t index = PictureIndexAt(x, y);
    if (index < 0)
        return 0;
    if (mode == kAssignMode)
    {
        m_Pictures.SetAt(index, signal);
        return 1;
    }
    if (signal && signal->IsSource())
        if (CmSignal* picture = m_Pictures.GetAt(index))
            picture->RequestConnect(this, signal);
    return 0;
}

// A frame does not offer itself as a hit, even for a point inside it; its pictures are reached
// through SignalAt and DropSignal.
CMonitorWall_Item* CMonitorWall_Frame::HitTest(int32_t x, int32_t y)
{
    (void)x;
    (void)y;
    return nullptr;
}

// Clears the pictures the new type uses. The array is enlarged first, because SetAt needs the
// slots to exist: an empty frame set to eeFrame_Three gets three null slots. A type with no
// pictures leaves the array alone.
void CMonitorWall_Frame::SetPlacement(const Rect& rect, int32_t type)
{
    CMonitorWall_Item::SetPlacement(rect, type);
    const int32_t count = PicturesOfType(type);
    if (count <= 0)
        return;
    if (m_Pictures.GetSize() < count)
        m_Pictures.SetSize(count);
    for (int32_t i = 0; i < count; ++i)
        m_Pictures.SetAt(i, nullptr);
}

void CMonitorWall_Frame::Serialize(CArchive& archive)
{
    CMonitorWall_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "MonitorWallFrame");
    if (ar.IsStoring())
    {
        ar << kVersion;
        m_Pictures.Serialize(ar);
        return;
    }
    const uint8_t version = ReadStoredVersion(ar, kVersion, "MonitorWallFrame");
    if (version >= 2)
    {
        m_Pictures.Serialize(ar);
        return;
    }
    // Version 1 kept an object array whose length alone still counts.
    const uint64_t count = ar.ReadCount(2);
    for (uint64_t i = 0; i < count; ++i)
        ar.ReadObject(nullptr);
    // Old contents go first, so the new slots start without signals. A stored length of 0 still
    // gives one picture.
    m_Pictures.RemoveAll();
    m_Pictures.SetSize(count == 0 ? 1 : static_cast<int>(count));
}

// ---------------------------------------------------------------------------------------------
// CMonitorWall_Display

CMonitorDisplay* CMonitorWall_Display::GetMonitorDisplay() const { return m_Display.Get(); }

// A display can have one position per wall. The search for another holder runs before anything
// changes, so a result of false means that nothing happened.
bool CMonitorWall_Display::SetMonitorDisplay(CMonitorDisplay* display)
{
    CMonitorWall* wall = GetWall();
    if (display && wall)
        for (CMonitorWall_Item* item : wall->GetItems())
            if (auto* other = DynamicDowncast<CMonitorWall_Display>(item);
                other && other != this && other->GetMonitorDisplay() == display)
                return false;
    // The old display is told while m_Display still refers to it; after the assignment below it
    // could not be reached from here.
    if (!display)
        if (CMonitorDisplay* old = m_Display.Get())
            old->SetWall(nullptr);
    m_Display = display;
    if (display)
        display->SetWall(wall);
    if (wall)
        wall->SetModified(wall);
    UpdateAllViews(nullptr, kHintPosition, this);
    return true;
}

void CMonitorWall_Display::ApplyToMonitorDisplay()
{
    CMonitorDisplay* display = m_Display.Get();
    if (display && display->IsAutoConfigure())
        display->ApplyWallDisplay(this);
}

// Links an existing display, or creates one and appends it to the root's list, which owns it.
// Number 0 keeps the number chosen by the display's constructor. Without a root nothing is
// created, since no list could take the display.
void CMonitorWall_Display::AcceptNewDisplay(CMonitorDisplay* existing, uint32_t number)
{
    if (existing)
    {
        m_Display = existing;
        return;
    }
    CMonitorWall* wall = GetWall();
    CMatrix* root = wall ? wall->GetMatrix() : GetMatrix();
    if (!root)
        return;
    auto* display = new CMonitorDisplay(&root->GetCommissioner());
    display->SetAutoConfigure(true);
    if (number != 0)
        display->SetNumber(number);
    display->SetWallDisplay(this);
    display->SetWall(wall);
    m_Display = display;
    root->GetMonitorDisplays().AddTail(display);
    if (wall)
        wall->SetModified(wall);
    UpdateAllViews(nullptr, kHintNewDisplay, this);
}

// Depends on AddItem having set the commissioner and the wall, through which the root is found.
void CMonitorWall_Display::OnCreated() { AcceptNewDisplay(nullptr, 0); }

// If the position's own display goes, the position leaves the wall too. Otherwise a link to the
// component is cleared, if there is one, and the display is applied again.
void CMonitorWall_Display::OnComponentRemoved(CComponent* component)
{
    CMonitorWall_Item::OnComponentRemoved(component);
    // The display is going away: it is let go without a call on it.
    if (m_Display.ResetIfTarget(component))
    {
        if (CMonitorWall* wall = GetWall())
            wall->RemoveItem(this);  // deletes this position: nothing may follow
        return;
    }
    m_FrameAbove.ResetIfTarget(component);
    m_FrameBelow.ResetIfTarget(component);
    ApplyToMonitorDisplay();
}

// A neighbour has the same right edge and touches the position exactly. For a position {0, 80,
// 100, 90}, a frame {0, 0, 100, 80} is above and {0, 90, 100, 170} is below. With force, changed
// starts as true, so the display is applied even if the links stay the same.
bool CMonitorWall_Display::UpdateLinks(bool force)
{
    bool changed = force;
    bool foundAbove = false;
    bool foundBelow = false;
    CMonitorWall* wall = GetWall();
    const Rect& own = GetRect();
    // The picture count is compared too: a frame that goes from two pictures to four is still the
    // same object, but the display needs other windows for it.
    const auto link = [&changed](CComponentPointer<CMonitorWall_Frame>& frame, int32_t& count, CMonitorWall_Frame* found) {
        if (frame.Get() != found || count != found->GetPictureCount())
        {
            frame = found;
            count = found->GetPictureCount();
            changed = true;
        }
    };
    if (wall)
        for (CMonitorWall_Item* item : wall->GetItems())
        {
            auto* frame = DynamicDowncast<CMonitorWall_Frame>(item);
            if (!frame || item == this || frame->GetRect()[2] != own[2])
                continue;
            if (frame->GetRect()[3] == own[1])
            {
                link(m_FrameAbove, m_CountAbove, frame);
                foundAbove = true;
            }
            if (frame->GetRect()[1] == own[3])
            {
                link(m_FrameBelow, m_CountBelow, frame);
                foundBelow = true;
            }
        }
    // Runs after the loop, because only then is it known that no frame matched on that side.
    const auto unlink = [&changed](CComponentPointer<CMonitorWall_Frame>& frame, int32_t& count, bool found) {
        if (!frame.IsNull() && !found)
        {
            frame = nullptr;
            count = 0;
            changed = true;
        }
    };
    unlink(m_FrameBelow, m_CountBelow, foundBelow);
    unlink(m_FrameAbove, m_CountAbove, foundAbove);
    if (changed)
        ApplyToMonitorDisplay();
    return changed;
}

// Version 1 brought the display, version 2 the counts and then the frames. They are read as
// references because other lists own them.
void CMonitorWall_Display::Serialize(CArchive& archive)
{
    CMonitorWall_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "MonitorWallDisplay");
    if (ar.IsStoring())
    {
        ar << kVersion;
        ar.WriteObject(m_Display.Get());
        ar << m_CountAbove << m_CountBelow;
        ar.WriteObject(m_FrameAbove.Get());
        ar.WriteObject(m_FrameBelow.Get());
        return;
    }
    const uint8_t version = ReadStoredVersion(ar, kVersion, "MonitorWallDisplay");
    if (version >= 1)
        m_Display = mwd::ReadReferenced<CMonitorDisplay>(ar);
    if (version >= 2)
    {
        ar >> m_CountAbove >> m_CountBelow;
        // The display lays out one window per picture of a frame (at most four): a damaged
        // count must not make millions of windows.
        m_CountAbove = std::clamp(m_CountAbove, 0, mwd::kMostFramePictures);
        m_CountBelow = std::clamp(m_CountBelow, 0, mwd::kMostFramePictures);
        m_FrameAbove = mwd::ReadReferenced<CMonitorWall_Frame>(ar);
        m_FrameBelow = mwd::ReadReferenced<CMonitorWall_Frame>(ar);
    }
}

// ---------------------------------------------------------------------------------------------
// CMonitorWall

CMonitorWall::CMonitorWall(CCommissioner* commissioner)
    : CMatrix_Component(commissioner), m_ColumnNames(1), m_Columns(1), m_Height(kDefaultHeight)
{
    MakeActive(false);
}

// Items belong to the wall; the displays their positions refer to do not, and stay in the root's
// list.
CMonitorWall::~CMonitorWall() { m_Items.DeleteAll(); }

std::string CMonitorWall::GetTypeName() const { return "MonitorWall"; }

// Wall 7 named Studio shows as "007 - Studio".
std::string CMonitorWall::DisplayNameOf(const CMonitorWall* wall)
{
    if (!wall)
        return "<NULL>";
    char number[16];
    std::snprintf(number, sizeof number, "%03d - ", wall->m_Number);
    return number + wall->m_Name;
}

std::string CMonitorWall::GetDisplayName() const { return DisplayNameOf(this); }

// Returns null for a class that is not a wall item. Commissioner and wall are set before
// OnCreated, where a display position makes its display. The item joins m_Items afterwards, so a
// loop over the items does not meet it during OnCreated.
CMonitorWall_Item* CMonitorWall::AddItem(const CRuntimeClass* cls)
{
    if (!cls || !cls->IsDerivedFrom(CMonitorWall_Item::GetThisClass()))
        return nullptr;
    auto* item = dynamic_cast<CMonitorWall_Item*>(cls->CreateObject());
    if (!item)
        return nullptr;
    item->SetCommissioner(GetCommissioner());
    item->SetWall(this);
    item->OnCreated();
    m_Items.Add(item);
    SetModified(this);
    return item;
}

void CMonitorWall::RemoveItem(CMonitorWall_Item* item)
{
    if (!item)
        return;
    // The slot becomes null and is not taken out, so other items keep their indexes. This comes
    // before the delete, so the list does not hold a pointer to a deleted item.
    for (int i = 0; i < m_Items.GetSize(); ++i)
        if (m_Items.GetAt(i) == item)
            m_Items.SetAt(i, nullptr);
    delete item;
    SetModified(this);
}

// Names follow the count: going from 2 to 4 adds two empty names, going back drops the last two.
void CMonitorWall::SetColumnCount(int32_t n)
{
    if (n <= 0)
        return;
    m_Columns = n;
    m_ColumnNames.resize(static_cast<size_t>(n));
}

void CMonitorWall::SetColumnName(int32_t column, std::string name)
{
    if (column < 0 || static_cast<size_t>(column) >= m_ColumnNames.size())
        return;
    m_ColumnNames[static_cast<size_t>(column)] = std::move(name);
    SetModified(this);
}

void CMonitorWall::UpdateItemLinks(bool force)
{
    for (CMonitorWall_Item* item : m_Items)
        if (item)
            item->UpdateLinks(force);
}

// Looks at walls with the same number. Without force, one such wall, active or not, is enough to
// give up with nothing changed. With force they are made inactive and this wall becomes active.
// With no rival, or no root, it becomes active either way.
void CMonitorWall::MakeActive(bool force)
{
    if (CMatrix* root = GetMatrix())
        for (CMonitorWall* other : root->GetMonitorWalls())
        {
            if (!other || other == this || other->m_Number != m_Number)
                continue;
            if (!force)
                return;
            other->m_bActive = false;
        }
    m_bActive = true;
    SetModified(this);
}

// The first item sets the start, as the zeros in bounds would pull the result to the origin. {10,
// 10, 20, 20} and {30, 5, 40, 15} give {10, 5, 40, 20}; no items give zeros.
CMonitorWall_Item::Rect CMonitorWall::GetBounds() const
{
    bool any = false;
    CMonitorWall_Item::Rect bounds{};
    for (const CMonitorWall_Item* item : m_Items)
    {
        if (!item)
            continue;
        const auto& rect = item->GetRect();
        if (!any)
            bounds = rect;
        else
            bounds = {std::min(bounds[0], rect[0]), std::min(bounds[1], rect[1]), std::max(bounds[2], rect[2]),
                      std::max(bounds[3], rect[3])};
        any = true;
    }
    return bounds;
}

// The first signal in list order wins where items overlap.
CmSignal* CMonitorWall::SignalAt(const CMonitorWall_Item::SHit& hit, bool first, bool second)
{
    for (CMonitorWall_Item* item : m_Items)
        if (CmSignal* signal = item ? item->SignalAt(hit, first, second) : nullptr)
            return signal;
    return nullptr;
}

void CMonitorWall::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "MonitorWall");
    ar.MapObjectIfLegacy(this);
    // Comes before storing because the items write their wall pointer.
    for (CMonitorWall_Item* item : m_Items)
        if (item)
            item->SetWall(this);
    if (ar.IsStoring())
    {
        ar << kVersion << m_Number << m_Name << m_Text << static_cast<uint8_t>(m_bFlag) << m_ActiveLine
           << static_cast<uint8_t>(m_bActive) << m_Columns << m_Height << m_Value;
        // Null slots are counted and written as null objects, so the count has to match the loop
        // below.
        ar.WriteCount(static_cast<uint64_t>(m_Items.GetSize()));
        for (CMonitorWall_Item* item : m_Items)
            ar.WriteObject(item);
        ar.WriteCount(m_ColumnNames.size());
        for (const std::string& name : m_ColumnNames)
            ar << name;
        return;
    }
    const uint8_t version = ReadStoredVersion(ar, kVersion, "MonitorWall");
    uint8_t flag = 0;
    ar >> m_Number >> m_Name >> m_Text >> flag;
    m_bFlag = flag != 0;
    if (version >= 5)
        ar >> m_ActiveLine;
    else if (version >= 3)
    {
        uint8_t line = 0;
        ar >> line;
        m_ActiveLine = line == 0 ? 1 : 0;
    }
    // Before version 4 the state is worked out by MakeActive, which compares m_Number and so has
    // to run after the number is read.
    if (version >= 4)
    {
        uint8_t active = 0;
        ar >> active;
        m_bActive = active != 0;
    }
    else
        MakeActive(false);
    ar >> m_Columns >> m_Height;
    // The stored height still has to be read, but these versions get the default.
    if (version < 6)
        m_Height = kDefaultHeight;
    if (version >= 8)
        ar >> m_Value;
    m_Items.DeleteAll();
    const uint64_t count = ar.ReadCount(2);
    for (uint64_t i = 0; i < count; ++i)
    {
        auto* item = static_cast<CMonitorWall_Item*>(ar.ReadOwnedObject(CMonitorWall_Item::GetThisClass()));
        if (item)
            item->SetWall(this);
        m_Items.Add(item);
    }
    const uint64_t names = ar.ReadCount(1);
    m_ColumnNames.clear();
    for (uint64_t i = 0; i < names; ++i)
    {
        std::string name;
        ar >> name;
        m_ColumnNames.push_back(std::move(name));
    }
    // Runs last, since positions look for their frames among the wall's items, which must all be
    // loaded by then.
    if (version < 7)
        UpdateItemLinks(true);
}

// Appends displays that a wall position refers to but the root's list lacks. The list is asked
// each time, so a display met twice is added once and a second call adds nothing.
void AdoptWallPositionDisplays(CMatrix& root)
{
    auto& displays = root.GetMonitorDisplays();
    for (CMonitorWall* wall : root.GetMonitorWalls())
        for (CMonitorWall_Item* item : wall->GetItems())
            if (auto* position = DynamicDowncast<CMonitorWall_Display>(item))
                if (CMonitorDisplay* display = position->GetMonitorDisplay(); display && !displays.Contains(display))
                    displays.AddTail(display);
}
