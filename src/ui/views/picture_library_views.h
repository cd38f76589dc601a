// The picture library window (CFrame_ViewBitmaps): CView_ButtonImageLibraryTree on the left
// lists "Pictures" (the configuration's whole pool), "Favorites" (the configuration's first
// picture group) and, under "Libraries", every "*.tqzPics" file of the picture folder; it
// creates, reloads, saves, renames and removes libraries and takes dropped pictures into a
// group. CView_ButtonImages on the right shows the selected group as a grid of cells by array
// index, drags a picture out, reorders by a drop inside and removes a picture.
//
// A library read incomplete is listed by its file and is never saved over it: its save asks
// to write what was read under a new name. A failed save is reported.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/view.h"

class CAsset_ButtonBitmap;
class CDialog_EditString;
class CMatrix_Component;
class CMatrix_PictureGroup;

namespace picture_library_command {
constexpr uint32_t kCreate = 23997;
constexpr uint32_t kReload = 24004;
constexpr uint32_t kSave = 24001;
constexpr uint32_t kRemoveLibrary = 57635;
constexpr uint32_t kRemovePicture = 23733;
}  // namespace picture_library_command

namespace picture_library_hint {
constexpr int32_t kSelected = 74;
constexpr int32_t kChanged = 75;
constexpr int32_t kRemoved = 76;
}  // namespace picture_library_hint

class CView_ButtonImageLibraryTree final : public CView, public ICommandTarget, public IDropOperations
{
public:
    CView_ButtonImageLibraryTree();
    ~CView_ButtonImageLibraryTree() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    /// "ZEZ:UserMessage" of the frame's close: CanCloseLibraries.
    intptr_t OnUserMessage(uint64_t wParam, int64_t lParam) override;
    /// True when every library is saved, else the question (string 620) and true for Yes.
    bool CanCloseLibraries();

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;
    /// Adds the dragged pictures to `group` (not to the all-pictures group); true when taken.
    bool DropPictures(CMatrix_PictureGroup* group, const std::vector<CMatrix_Component*>& dragged);

    /// Reads every library file of the picture folder (in name order).
    void LoadLibraries();
    void Rebuild();
    /// Selects the item of `group`; false when it is not listed.
    bool SelectGroup(const CMatrix_PictureGroup* group);
    /// The pop-up menu: "&Create Picture Library", and on a library reload and save.
    QMenu* BuildContextMenu(bool onLibrary);

    QTreeWidget* Tree() const { return m_Tree; }
    CMatrix_PictureGroup* GetSelectedGroup() const { return m_pSelected; }
    CMatrix_PictureGroup* GetAllPictures() const { return m_AllPictures.get(); }
    CMatrix_PictureGroup* GetFavorites() const { return m_pFavorites; }
    std::vector<CMatrix_PictureGroup*> GetLibraries() const;
    QTreeWidgetItem* ItemOf(const CMatrix_PictureGroup* group) const;

    /// Answers the name dialog of "&Create Picture Library" in place of a person (tests).
    static void SetNameDialogRunner(std::function<bool(CDialog_EditString&)> runner);

private:
    void OnSelectionChanged();
    void CreateLibrary();
    void ReloadLibrary();
    void SaveLibrary();
    void RemoveLibrary();
    void OnRenamed(QTreeWidgetItem* item);
    void OnRefreshTimer();
    bool IsLibrary(const CMatrix_PictureGroup* group) const;
    CMatrix_PictureGroup* GroupAt(const QPoint& point) const;
    void Tell(const std::string& text, int icon) const;
    /// The picture views show no group (before a library of the list is deleted).
    void ReleaseShownGroup();

    QTreeWidget* m_Tree = nullptr;
    std::vector<std::unique_ptr<CMatrix_PictureGroup>> m_Libraries;
    std::unique_ptr<CMatrix_PictureGroup> m_AllPictures;
    CMatrix_PictureGroup* m_pFavorites = nullptr;
    CMatrix_PictureGroup* m_pSelected = nullptr;
    bool m_bRebuilding = false;
    bool m_bFilling = false;
    uint32_t m_DropEffect = 0;
    QTimer m_Refresh;
    COleDropTargetEx m_DropTarget;
    CView_DropHelper m_DropHelper;
    QPointer<QMenu> m_pMenu;
};

class CView_ButtonImages final : public CView, public ICommandTarget, public IDropOperations
{
public:
    CView_ButtonImages();
    ~CView_ButtonImages() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    /// Lays the grid out for the client width, shows the hint while no group is shown, repaints.
    void Refresh();
    CMatrix_PictureGroup* GetShownGroup() const { return m_pShown; }
    int GetColumns() const { return m_Columns; }
    /// The slot under a point of the grid (grid coordinates); -1 on none or an empty slot.
    int PictureAt(const QPoint& point) const;
    /// A press on the grid: remembers the slot and drags its picture.
    void PressAt(const QPoint& point);
    /// Moves `picture` of the shown group to the cell under `point` (grid coordinates).
    bool DropAt(CAsset_ButtonBitmap* picture, const QPoint& point);
    /// The tooltip of the slot under `point`: the picture's and the group's names, escaped.
    QString ToolTipAt(const QPoint& point) const;
    QWidget* Grid() const;
    QWidget* HintText() const { return m_Hint; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class CGrid;
    void Paint(QPainter& painter, const QRect& clip) const;
    /// A right press: on a picture of a group that is not the all-pictures group, "&remove picture".
    void ShowMenuAt(const QPoint& point, const QPoint& global);
    std::vector<bool> Filled() const;

    CMatrix_PictureGroup* m_pShown = nullptr;
    int m_Columns = 1;
    int m_LastPressed = -1;
    uint32_t m_DropEffect = 0;
    QScrollArea* m_Scroll = nullptr;
    CGrid* m_Grid = nullptr;
    QWidget* m_Hint = nullptr;
    QTimer m_Refresh;
    COleDropTargetEx m_DropTarget;
    CView_DropHelper m_DropHelper;
    QPointer<QMenu> m_pMenu;
};

/// Registers both views (the editor's start-up).
void RegisterPictureLibraryViews();
