// CMonitorWall: a physical wall of monitors in a control room, a grid on which the editor
// places items of three kinds (all CMonitorWall_Item):
//
// - CMonitorWall_Monitor: a monitor showing one signal;
// - CMonitorWall_Frame: a monitor or multi-viewer frame of one to four pictures, each showing a
//   signal; dropping a source on a picture connects it;
// - CMonitorWall_Display: the position of an under-monitor display (CMonitorDisplay); it links
//   the frames directly above and below it, whose pictures lay out the display's two lines when
//   the display configures itself automatically.
//
// Stored forms (each after the component base and the archive's legacy mapping):
//
//     CMonitorWall (8)     byte version, int32 number, string name, string text, byte flag,
//                          activeLine (>= 5 int32; 3 and 4 a byte, 0 meaning line 1), byte active
//                          (>= 4), int32 columns, int32 height (below 6: 64), uint32 value (>= 8),
//                          items as an object array, column names as a string array
//     CMonitorWall_Item (5)  byte version, object wall, int32 type (>= 5), int32 dropped (< 4),
//                          rect (four int32)
//     CMonitorWall_Monitor (5)  [byte version, from component format 262], object signal (an
//                          older signal before it below 5)
//     CMonitorWall_Frame (2)    byte version, pictures as a pointer array (1: an object array
//                          of which only the length counts, at least 1)
//     CMonitorWall_Display (3)  byte version, object display (>= 1), then (>= 2) int32 count
//                          above, int32 count below, object frame above, object frame below
//
// Threads: walls are edited on the user-interface thread under the engine lock; the display
// drivers read the active line and change stamps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/component_array.h"
#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CMonitorDisplay;
class CMonitorWall;
class CmSignal;

class CMonitorWall_Item : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMonitorWall_Item)

public:
    static constexpr uint8_t kVersion = 5;
    /// Left, top, right, bottom in wall units.
    using Rect = std::array<int32_t, 4>;
    /// A point on the wall (a touch on a panel page, the editor's cursor).
    struct SHit
    {
        int32_t x = 0;
        int32_t y = 0;
    };

    CMonitorWall_Item() = default;
    explicit CMonitorWall_Item(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

    CMonitorWall* GetWall() const { return m_pWall; }
    void SetWall(CMonitorWall* wall) { m_pWall = wall; }
    const Rect& GetRect() const { return m_Rect; }
    int32_t GetType() const { return m_Type; }
    bool Contains(int32_t x, int32_t y) const;

    void Serialize(CArchive& ar) override;

    // ---- virtual operations, in slot order ---------------------------------------------------

    /// The signal under the point; base: null.
    virtual CmSignal* SignalAt(const SHit& hit, bool first, bool second);
    /// Base: false.
    virtual bool ContainsSignal(const CmSignal* signal) const;
    /// A signal dropped at (x, y); base: 0.
    virtual int32_t DropSignal(CmSignal* signal, int32_t mode, int32_t x, int32_t y);
    /// The item itself when the point lies in the rectangle, else null.
    virtual CMonitorWall_Item* HitTest(int32_t x, int32_t y);
    /// Stores type and rectangle.
    virtual void SetPlacement(const Rect& rect, int32_t type);
    /// After AddItem; base: nothing.
    virtual void OnCreated() {}
    /// Base: false.
    virtual bool UpdateLinks(bool force);

private:
    CMonitorWall* m_pWall = nullptr;
    Rect m_Rect{};
    int32_t m_Type = 0;
};

class CMonitorWall_Monitor : public CMonitorWall_Item
{
    MV_DECLARE_SERIAL(CMonitorWall_Monitor)

public:
    static constexpr uint8_t kVersion = 5;
    /// Component format from which the monitor part starts with its version byte.
    static constexpr uint32_t kFirstVersionedFormat = 262;

    CMonitorWall_Monitor() = default;
    explicit CMonitorWall_Monitor(CCommissioner* commissioner) : CMonitorWall_Item(commissioner) {}

    CmSignal* GetSignal() const;
    void SetSignal(CmSignal* signal);
    /// The signal's current source (the editor's tooltip).
    CmSignal* GetCurrentSource() const;

    void Serialize(CArchive& ar) override;

private:
    CComponentPointer<CmSignal> m_Signal{this, eeComponentPointer_Watch};
};

class CMonitorWall_Frame : public CMonitorWall_Item
{
    MV_DECLARE_SERIAL(CMonitorWall_Frame)

public:
    static constexpr uint8_t kVersion = 2;
    /// The editor's frame tools: one picture (two looks), two, three, four (2 x 2).
    enum EType : int32_t
    {
        eeFrame_One = 22920,
        eeFrame_OneNarrow = 22921,
        eeFrame_Two = 22922,
        eeFrame_Three = 22923,
        eeFrame_Four = 22924,
    };
    /// The drop mode that assigns instead of connecting.
    static constexpr int32_t kAssignMode = -1;

    CMonitorWall_Frame() = default;
    explicit CMonitorWall_Frame(CCommissioner* commissioner) : CMonitorWall_Item(commissioner) {}

    CComponentPointerArray<CmSignal>& GetPictures() { return m_Pictures; }
    int32_t GetPictureCount() const { return m_Pictures.GetSize(); }
    /// The picture under (x, y); -1 for none (outside, no pictures, or a frame narrower than
    /// its picture count).
    int32_t PictureIndexAt(int32_t x, int32_t y) const;
    /// Pictures a frame tool makes; 0 for other types.
    static int32_t PicturesOfType(int32_t type);

    void Serialize(CArchive& ar) override;
    CmSignal* SignalAt(const SHit& hit, bool first, bool second) override;
    bool ContainsSignal(const CmSignal* signal) const override;
    /// Mode -1 assigns the signal to the picture (1); any other mode makes the picture's signal
    /// request a connect to a dropped source (0).
    int32_t DropSignal(CmSignal* signal, int32_t mode, int32_t x, int32_t y) override;
    /// Always null: a frame is hit through its pictures.
    CMonitorWall_Item* HitTest(int32_t x, int32_t y) override;
    /// Also empties the first n pictures (n from the type), growing the array to n.
    void SetPlacement(const Rect& rect, int32_t type) override;

private:
    CComponentPointerArray<CmSignal> m_Pictures{this, eeComponentPointer_Watch};
};

class CMonitorWall_Display : public CMonitorWall_Item
{
    MV_DECLARE_SERIAL(CMonitorWall_Display)

public:
    static constexpr uint8_t kVersion = 3;
    /// Hints of the editor views.
    static constexpr int32_t kHintPosition = 10;
    static constexpr int32_t kHintNewDisplay = 19;

    CMonitorWall_Display() = default;
    explicit CMonitorWall_Display(CCommissioner* commissioner) : CMonitorWall_Item(commissioner) {}

    CMonitorDisplay* GetMonitorDisplay() const;
    /// Refused (false) when another position of the wall holds the display. Null clears the old
    /// display's wall.
    bool SetMonitorDisplay(CMonitorDisplay* display);
    int32_t GetCountAbove() const { return m_CountAbove; }
    int32_t GetCountBelow() const { return m_CountBelow; }
    CMonitorWall_Frame* GetFrameAbove() const { return m_FrameAbove.Get(); }
    CMonitorWall_Frame* GetFrameBelow() const { return m_FrameBelow.Get(); }
    /// The display configures itself from this position when it is set to.
    void ApplyToMonitorDisplay();
    /// What a new position does with the choice of the new-display dialog: an existing display
    /// is taken as it is; otherwise a new display (the next free number, or `number` when not 0)
    /// is made on this position and added to the configuration.
    void AcceptNewDisplay(CMonitorDisplay* existing, uint32_t number);

    void Serialize(CArchive& ar) override;
    void OnComponentRemoved(CComponent* component) override;
    /// A new position gets a new display with the next free number (the dialog's answer when
    /// nobody chooses).
    void OnCreated() override;
    /// Links the frames directly above and below (same right edge, touching edges); true when
    /// a link or count changed or `force`, and then the display is laid out again.
    bool UpdateLinks(bool force) override;

private:
    CComponentPointer<CMonitorDisplay> m_Display{this, eeComponentPointer_Watch};
    int32_t m_CountBelow = 0;
    int32_t m_CountAbove = 0;
    CComponentPointer<CMonitorWall_Frame> m_FrameBelow{this, eeComponentPointer_Watch};
    CComponentPointer<CMonitorWall_Frame> m_FrameAbove{this, eeComponentPointer_Watch};
};

class CMonitorWall : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMonitorWall)

public:
    static constexpr uint8_t kVersion = 8;
    static constexpr int32_t kDefaultHeight = 64;

    /// As loading creates it.
    CMonitorWall() = default;
    /// One column with an empty name, height 64; becomes active unless another wall has its
    /// number.
    explicit CMonitorWall(CCommissioner* commissioner);
    /// Deletes every item.
    ~CMonitorWall() override;

    int32_t GetActiveLine() const { return m_ActiveLine; }
    void SetActiveLine(int32_t line) { m_ActiveLine = line; }
    int32_t GetNumber() const { return m_Number; }
    void SetNumber(int32_t number) { m_Number = number; }
    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::string& GetText() const { return m_Text; }
    bool IsActive() const { return m_bActive; }
    int32_t GetColumns() const { return m_Columns; }
    int32_t GetHeight() const { return m_Height; }
    const std::vector<std::string>& GetColumnNames() const { return m_ColumnNames; }
    CComponentArray<CMonitorWall_Item>& GetItems() { return m_Items; }

    /// A new item of the class (null when it cannot be made): commissioned like the wall,
    /// OnCreated, appended; then SetModified.
    CMonitorWall_Item* AddItem(const CRuntimeClass* cls);
    /// Its entries become null, the item is deleted, then SetModified.
    void RemoveItem(CMonitorWall_Item* item);
    /// n > 0: n columns and n names; other values are ignored.
    void SetColumnCount(int32_t n);
    /// The name of rack `column` (nothing outside the racks).
    void SetColumnName(int32_t column, std::string name);
    void UpdateItemLinks(bool force);
    /// Among walls with the same number this one becomes the active one; without `force` it
    /// stays as it is while another wall has its number.
    void MakeActive(bool force);
    /// The union of the item rectangles.
    CMonitorWall_Item::Rect GetBounds() const;
    /// The first item's answer.
    CmSignal* SignalAt(const CMonitorWall_Item::SHit& hit, bool first, bool second);

    void Serialize(CArchive& ar) override;
    /// "MonitorWall".
    std::string GetTypeName() const override;
    /// "%03d - %s"; "<NULL>" for null.
    std::string GetDisplayName() const override;
    static std::string DisplayNameOf(const CMonitorWall* wall);

private:
    int32_t m_ActiveLine = 0;
    bool m_bFlag = false;
    int32_t m_Number = 0;
    std::string m_Name;
    std::string m_Text;
    std::vector<std::string> m_ColumnNames;
    std::array<int32_t, 2> m_Scratch{};
    CComponentArray<CMonitorWall_Item> m_Items;
    int32_t m_Columns = 0;
    int32_t m_Height = 0;
    uint32_t m_Value = 0;
    bool m_bActive = false;
};

class CMatrix;

/// The root's display list owns every monitor display. A display met first through a wall
/// position (a file may hold one only there) joins the list here, once: the load calls this
/// after reading to the end. A load that fails frees such a display itself (the position reads
/// it as an archive reference nobody claimed), so the list must not take it then.
void AdoptWallPositionDisplays(CMatrix& root);
