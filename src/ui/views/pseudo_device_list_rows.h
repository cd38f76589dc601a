#pragma once

// The rows of the pseudo device list without the toolkit. Tab 0 "Global" lists every device
// except those of groups hidden from it, tab 1 "Ports" the signal ports, tabs 2.. the devices of
// one group. A device row shows a device from its source side or its target side; a device whose
// main signal is both and which is neither kind of device gets both rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/drag_components.h"
#include "ui/views/signal_list_rows.h"

class CMatrix;
class CMatrix_Component;
class CMatrix_PseudoDevice;
class CMatrix_PseudoDevice_Group;
class CmSignal_Port;

class CPseudoDeviceListRows
{
public:
    static constexpr int kGlobalTab = 0;
    static constexpr int kPortsTab = 1;
    /// Device mode: direction, number, trigger, dependency, then the slot columns.
    static constexpr int kDirectionColumn = 0;
    static constexpr int kNumberColumn = 1;
    static constexpr int kTriggerColumn = 2;
    static constexpr int kDependencyColumn = 3;
    static constexpr int kFirstSlotColumn = 4;
    /// Port mode.
    static constexpr int kPortTargetColumn = 1;
    static constexpr int kPortSourceColumn = 2;
    static constexpr int kPortTargetGpoColumn = 3;
    static constexpr int kPortSourceGpoColumn = 4;
    static constexpr uint32_t kDescending = 0x80000000u;

    struct SRow
    {
        CMatrix_PseudoDevice* device = nullptr;
        bool sourceRow = false;  // device rows: the source side, else the target side
        CmSignal_Port* port = nullptr;
    };

    /// Tab texts: "Global", "Ports", then one per group of the configuration.
    static std::vector<std::string> TabTexts(CMatrix& root);
    /// Chooses the tab (a group tab beyond the groups falls back to "Global"), then rebuilds the
    /// columns and the rows.
    void SelectTab(CMatrix& root, int tab);
    int GetTab() const { return m_Tab; }
    bool IsPortMode() const { return m_Tab == kPortsTab; }
    CMatrix_PseudoDevice_Group* GetCurrentGroup() const { return m_Group; }

    /// Whether the current tab lists the device (a device without a main signal never).
    bool Lists(const CMatrix_PseudoDevice& device) const;
    /// The columns of the current tab and the rows, sorted by the tab's key.
    void Fill(CMatrix& root);
    const std::vector<SRow>& Rows() const { return m_Rows; }
    int ColumnCount() const;
    std::string Heading(int column) const;
    /// The slot a device-mode column shows, or -1.
    int SlotOfColumn(int column) const;
    std::string CellText(const SRow& row, int column) const;

    /// The key of the current tab: its group's in a group tab, else the list's own.
    uint32_t GetSortKey() const;
    void Sort(int column, bool ascending);
    /// The key's column flips its direction; another column becomes the key, ascending.
    void ClickColumn(int column);

    /// The next row from `startRow` (exclusive) with a matching cell in column 2 or later.
    std::optional<CSignalListRows::SCell> FindNext(const std::string& text, int startRow,
                                                   const CSignalListRows::SFindOptions& options) const;

    /// Edits of one row; the caller holds the engine lock. Each returns whether it changed
    /// something.
    /// Device row: both sides of the column's slot. Port row: column 1 the target, 2 the source.
    bool ClearCell(const SRow& row, int column) const;
    /// Device row, column 3: the dependency. Port row: column 3 the target GPO, 4 the source GPO.
    bool ClearDependency(const SRow& row, int column) const;

    struct SBindState
    {
        bool enabled = false;
        bool checked = false;
    };
    /// Whether binding applies to a row: its main signal's device on the row's side is empty or
    /// the row's device (checked then).
    static SBindState BindState(const SRow& row);

    /// The cell's signal (the main signal in column 2, else the slot's source, else its target)
    /// already belongs to a signal port on the row's side: drawn orange.
    bool CellSignalHasPort(const SRow& row, int column) const;

    // --- drops (side marks of the drag list: 1 target, 2 source) ---
    static constexpr uint32_t kEffectCopy = 1;   ///< with Ctrl: no row is used
    static constexpr uint32_t kEffectMove = 2;   ///< from the tab strip
    static constexpr uint32_t kEffectLink = 4;
    static constexpr uint32_t kEffectRepeat = 8; ///< with Ctrl and Shift, on top of kEffectCopy
    static constexpr uint32_t kEffectSingleStep = kDragEffectAltDrop;  ///< Alt: the first item only

    struct SDragged
    {
        CMatrix_Component* component = nullptr;
        uint32_t side = 0;
    };
    struct SDropResult
    {
        size_t placed = 0;                 ///< dragged items that landed
        bool refill = false;               ///< a device or port was made, or groups changed
        std::vector<int> refreshRows;      ///< rows whose cells changed
        CMatrix_PseudoDevice* created = nullptr;  ///< the last device made (the device to keep)
    };
    /// Whether the row's device is its main signal's device on either side (bound).
    static bool IsBound(const SRow& row);
    /// The picture of a bound device's trigger cell.
    static constexpr int kBoundImage = 29;
    /// What a drag out of `rows` carries: each device row's device with side mark 2 (source
    /// row) or 1 (target row); port rows carry nothing.
    static std::vector<SDragged> DragItems(const std::vector<SRow>& rows);
    /// The effect when a drag enters: from the tab strip move while a pseudo device is dragged;
    /// over the list link while every item is a placed signal with a side mark.
    static uint32_t EnterEffect(const std::vector<SDragged>& dragged, bool fromTabs);
    /// The effect over `column` with the keys held.
    uint32_t OverEffect(uint32_t entered, const std::vector<SDragged>& dragged, int column, bool ctrl, bool shift) const;
    /// Drops `dragged` on `row` (-1: none) at `column`; `displayOrder` lists the columns as the
    /// header shows them (empty: their own order). The caller holds the engine lock. A drop that
    /// lands nothing makes no device and no port.
    SDropResult Drop(CMatrix& root, const std::vector<SDragged>& dragged, int row, int column, uint32_t effect,
                     const std::vector<int>& displayOrder) const;

private:
    SDropResult DropOnDevices(CMatrix& root, const std::vector<SDragged>& dragged, int row, int column,
                              uint32_t effect, const std::vector<int>& order) const;
    SDropResult DropOnPorts(CMatrix& root, const std::vector<SDragged>& dragged, int row, int column, uint32_t effect,
                            const std::vector<int>& order) const;
    void BuildColumns(CMatrix& root);
    int Compare(const SRow& a, const SRow& b, uint32_t key) const;

    int m_Tab = kGlobalTab;
    CMatrix_PseudoDevice_Group* m_Group = nullptr;
    uint32_t m_ListKey = 2;
    std::vector<int> m_ColumnSlots;  // slot of each slot column, in display order
    std::vector<SRow> m_Rows;
};
