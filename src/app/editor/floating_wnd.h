// CFloatingWnd: the base of every editor frame. A top-level window of its own (no parent, no
// menu bar of its own) that views the one open configuration document; while it is active it
// lends its menu to the main frame and uses the accelerators of resource 129, so the editor
// feels like one application. Its events go to the main frame's window snapper first.
//
// A frame is made by class name from the frame registry (the frame family and the boxing
// frames fill it), loaded with its template's resource id and a creation context naming the
// document and the initial view class; it builds its bars (OnCreate) and views
// (OnCreateClient) and then gives the views their initial update.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSplitter>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/editor/editor_commands.h"
#include "ui/controls/find_dialog.h"
#include "ui/controls/drop_target.h"
#include "ui/views/view.h"

class CMatrix_Document;

class CFloatingWnd : public QMainWindow, public ICommandTarget, public IDragHoverFrame
{
public:
    static constexpr int kDragHoverMs = 750;
    static constexpr uint32_t kDragHoverTimer = 0x11001100;

    CFloatingWnd();
    /// Tells the main frame the frame is going away.
    ~CFloatingWnd() override;

    /// The registered frame class name ("CFrame_ViewSignalList", ...).
    const std::string& GetFrameClass() const { return m_FrameClass; }
    void SetFrameClass(std::string name) { m_FrameClass = std::move(name); }

    /// Builds the window: title from the string of `resourceId` (up to its first line feed),
    /// the bars and the views, the menu and accelerators of that id. False when it cannot.
    bool LoadFrame(int resourceId, const CCreateContext& context);
    /// Builds the window as a pane of another frame, inside `parent`: bars and views, no title,
    /// menu or accelerators of its own (the outer frame's serve). Its views get their initial
    /// update with the outer frame's. False when it cannot.
    bool CreateNested(QWidget* parent, const CCreateContext& context);
    /// Whether the frame is a pane of another frame.
    bool IsNested() const { return !isWindow(); }
    /// Shows the frame and gives its views their initial update.
    void InitialUpdateFrame();
    int GetResourceId() const { return m_ResourceId; }

    /// The view that receives the frame's commands, or null.
    CView* GetActiveView() const { return m_ActiveView; }
    void SetActiveView(CView* view);
    /// The active view's document, else the document of the creation context.
    CMatrix_Document* GetActiveDocument() const;
    const CCreateContext& GetCreateContext() const { return m_Context; }
    /// The frame's subject is about to be deleted: the frame and its views forget it.
    void DetachSubject();

    /// False while a view of the document refuses to close (module tree with a dialog open).
    bool CanCloseViews() const;
    /// The menu this frame lends (null for frames without one).
    CMenuResource* GetDefaultMenu() const { return m_Menu.get(); }
    /// Shows the frame's menu in the main frame (when it has one) and redraws its menu bar.
    void UpdateMainMenu();

    // Find (frames whose views search): Shift+F3 opens the dialog, F3 repeats.
    void OnFind();
    void OnFindNext();
    void OnFindReplace(CFindReplaceDialog& dialog);
    CFindReplaceDialog* GetFindDialog() const { return m_FindDialog; }
    const std::string& GetLastSearchText() const { return m_LastSearchText; }

    /// Drag hover: a drag over the frame starts the 750 ms timer; its end gives the frame the
    /// focus. Public for tests.
    void OnDragHoverTimer();
    void StartDragHover() override { m_DragHover.start(); }
    void StopDragHover() override { m_DragHover.stop(); }
    IDropOperations* GetActiveDropTarget() const override { return dynamic_cast<IDropOperations*>(GetActiveView()); }
    bool IsDragHoverTimerActive() const { return m_DragHover.isActive(); }
    int DragHoverInterval() const { return m_DragHover.interval(); }

    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    /// The default window rectangle of new frames (the window system's choice when unset).
    static void SetDefaultFrameRect(std::optional<QRect> rect);
    static QRect DefaultFrameRect();

protected:
    /// Bars; false fails the creation.
    virtual bool OnCreate();
    /// Views; false fails the creation. Here: one view of the context's class.
    virtual bool OnCreateClient(const CCreateContext& context);
    /// Whether the find requests go to `view`.
    virtual bool IsFindView(const CView& view) const;
    /// The frame's own close rule (after CanCloseViews): true closes; false keeps it (a frame
    /// may hide itself instead).
    virtual bool OnCloseFrame();
    /// Makes a view in `parent` for the frame's document.
    CView* MakeView(const std::string& viewClass, QWidget* parent);
    /// Shows a view of `viewClass` in pane `pane` of `splitter` at the old view's size: the
    /// view there when it is of that class already, else a new one (the old view goes, the
    /// document stays open) with its initial update, made the active view. Null when the
    /// splitter has no such pane.
    CView* ReplaceSplitterPane(QSplitter& splitter, int pane, const std::string& viewClass);

    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    /// The frame's commands go to the main frame's routing (this frame first), else here.
    void Route(uint32_t id);

    CCreateContext m_Context;

private:
    void InstallAccelerators(int resourceId);

    std::string m_FrameClass;
    int m_ResourceId = 0;
    QPointer<CView> m_ActiveView;
    std::unique_ptr<CMenuResource> m_Menu;
    QTimer m_DragHover;
    COleDropTargetEx m_DropTarget;
    QPointer<CFindReplaceDialog> m_FindDialog;
    std::string m_LastSearchText;
};

/// Makes a frame of one class.
using FrameFactory = std::function<CFloatingWnd*()>;
void RegisterFrameClass(const std::string& frameClass, FrameFactory factory);
/// A new frame of that class with its class name set, or null when none is registered.
CFloatingWnd* CreateFrame(const std::string& frameClass);
