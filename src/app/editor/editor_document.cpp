/*
 * Turns command numbers into windows and dialogs on the current configuration document. OnCommand
 * tries the dynamic menu range, the master matrix, the list windows, the create commands and the
 * sheet list in turn and leaves the rest to the object dialogs; OnUpdateCommand gives states for
 * the toggles and the plain commands. New frames come from OpenEditorFrame, fed by a document
 * template. No list of open windows is kept here: the document's views and their parent frames
 * show what is open. The one state held between commands is the menu mode, set by one command and
 * used by the next.
 */
#include "app/editor/editor_document.h"

#include <QApplication>

#include <algorithm>
#include <climits>
#include <iterator>

#include "app/editor/floating_wnd.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "document/system_settings.h"
#include "ui/dialogs/signal/signal_sheet.h"
#include "panels/model/panel.h"
#include "ui/panel_editor/properties/object_properties.h"
#include "model/monitor_wall.h"
#include "ui/dialogs/new_monitor_wall_dialog.h"
#include "ui/dialogs/objects/monitor_display_sheet.h"
#include "ui/dialogs/objects/object_dialog_commands.h"
#include "ui/dialogs/panels/panel_properties_dialog.h"
#include "ui/dialogs/pictures/system_pictures_dialog.h"
#include "ui/views/view.h"

namespace editor_document {

/// Opens (or closes) the alarm window.
constexpr uint32_t kAlarmsWindow = 23854;

/// A list window of the document: its command, its template and the views that stand for it.
struct SWindowKind
{
    uint32_t command;
    size_t templateOrder;
    // Ends with a null, as FindView reads up to it, so at most two classes fit. Two are needed
    // where the frame's tabs swap the view: the window counts as open with either.
    const char* views[3];
};

constexpr SWindowKind kKinds[] = {
    {22771, 1, {"CView_SignalList", "CView_SignalTargetSourceList", nullptr}},
    {22772, 4, {"CView_PanelList", "CView_PanelTree", nullptr}},
    {22905, 6, {"CView_MonitorWallList", nullptr, nullptr}},
    {22954, 8, {"CView_GpiList", nullptr, nullptr}},
    {23509, 10, {"CView_MonitorDisplayList", nullptr, nullptr}},
    {23619, 12, {"CView_ButtonImages", nullptr, nullptr}},
    {23683, 14, {"CView_GadgetTree", nullptr, nullptr}},
    {23851, 15, {"CView_ModuleTree", nullptr, nullptr}},
    // The alarm window's opener, beside the modules window's: a command of the main tool bar of
    // its own (no other command opens the window).
    {kAlarmsWindow, 16, {"CView_AlarmTree", nullptr, nullptr}},
    {23735, 13, {"CView_GPIs", nullptr, nullptr}},
    {23740, 2, {"CView_PseudoDeviceList", nullptr, nullptr}},
    {23800, 3, {"CView_BoxingTree", nullptr, nullptr}},
    {22784, 22, {"CView_ViewList", nullptr, nullptr}},
    {22786, 24, {"CView_TimerList", nullptr, nullptr}},
    {22785, 23, {"CView_StorageTree", nullptr, nullptr}},
    {23853, 17, {"CView_MetaTree", nullptr, nullptr}},
    {23750, 18, {"CView_Timeline", "CView_TimelineList", nullptr}},
};

/// The edit menu's "Neu anlegen" commands: each toggles its kind's list window, then creates.
struct SNewCommand
{
    uint32_t command;
    // Must be a command of kKinds; for kNewPanel it is 22772, which leads to template 4.
    uint32_t listCommand;
};

constexpr SNewCommand kNewCommands[] = {
    {editor_command::kNewSignals, 22771},
    {editor_command::kNewPanel, 22772},
    {editor_command::kNewMonitorWall, 22905},
    {editor_command::kNewMonitorDisplay, 23509},
    {editor_command::kNewGpi, 22954},  // the GPI list's "New GP-I/O"
};
const SNewCommand* FindNewCommand(uint32_t command)
{
    for (const SNewCommand& entry : kNewCommands)
        if (entry.command == command)
            return &entry;
    return nullptr;
}

/// One more than the largest wall number, at least 1.
int32_t NextMonitorWallNumber(CMatrix& root)
{
    // Starting at 0 gives 1 for a matrix without walls and passes over negative numbers. Walls 2
    // and 7 give 8; gaps are not filled.
    int32_t largest = 0;
    for (CMatrix_Component* element : root.GetMonitorWalls())
        if (auto* wall = DynamicDowncast<CMonitorWall>(element))
            largest = std::max(largest, wall->GetNumber());
    // At INT32_MAX the sum would overflow, so the largest number itself is returned.
    return largest == INT32_MAX ? largest : largest + 1;
}

constexpr uint32_t kMasterMatrix = 23614;
/// Ctrl+Shift+S: a further sheet list window every time.
constexpr uint32_t kSheetList = 23763;
constexpr size_t kSheetListTemplate = 19;
constexpr uint32_t kMasterMatrixOld = 22953;
constexpr size_t kViewWindowTemplate = 21;
constexpr size_t kPanelEditorTemplate = 5;

const SWindowKind* FindKind(uint32_t command)
{
    for (const SWindowKind& kind : kKinds)
        if (kind.command == command)
            return &kind;
    return nullptr;
}

/// The first view of the document of one of the classes.
CView* FindView(CMatrix_Document& document, const char* const* viewClasses)
{
    for (CView* view : GetDocumentViews(&document))
        for (const char* const* name = viewClasses; *name; ++name)
            if (view->IsKindOf(*name))
                return view;
    return nullptr;
}

/// The master matrix: the crosspoint view of a CFrame_MatrixView frame.
CView* FindMasterMatrix(CMatrix_Document& document)
{
    // The frame class is tested as well, because a crosspoint view could stand in a frame of
    // another class. A view returned from here has a parent frame, and the callers rely on that.
    for (CView* view : GetDocumentViews(&document))
        if (view->IsKindOf("CView_Matrix") && view->GetParentFrame() &&
            view->GetParentFrame()->GetFrameClass() == "CFrame_MatrixView")
            return view;
    return nullptr;
}

}  // namespace editor_document

CEditorDocument& GetEditorDocument()
{
    static CEditorDocument document;
    return document;
}

std::vector<CFloatingWnd*> GetEditorFrames()
{
    std::vector<CFloatingWnd*> frames;
    // Hidden frames are top-level widgets too, so a hidden master matrix is in the list. The
    // result is a copy, which lets callers delete frames while they go through it.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = dynamic_cast<CFloatingWnd*>(widget))
            frames.push_back(frame);
    return frames;
}

CView* CEditorDocument::OpenEditorFrame(CMatrix_Document& document, const CDocTemplate& docTemplate,
                                        CMatrix_Component* subject)
{
    CFloatingWnd* frame = CreateFrame(docTemplate.frameClass);
    if (!frame)
    {
        TracePlain("*** Editor: no frame class %s for template %d\n", docTemplate.frameClass, docTemplate.order);
        return nullptr;
    }
    CCreateContext context;
    context.document = &document;
    context.viewClass = docTemplate.viewClass;
    context.docTemplate = &docTemplate;
    context.subject = subject;
    // Until LoadFrame succeeds the frame belongs to this method, so a failure must delete it here.
    if (!frame->LoadFrame(docTemplate.resourceId, context))
    {
        TracePlain("*** Editor: frame %s could not be created\n", docTemplate.frameClass);
        delete frame;
        return nullptr;
    }
    frame->InitialUpdateFrame();
    return frame->GetActiveView();
}

bool CEditorDocument::CanCloseDocument(CMatrix_Document& document) const
{
    // With the settings sheet open the close only brings the sheet to the front.
    if (RaiseOpenSettingsSheet())
        return false;
    // A frame with several views is asked once per view, and a view without a frame does not hold
    // up the close. The first refusal ends the questions.
    for (CView* view : GetDocumentViews(&document))
        if (CFloatingWnd* frame = view->GetParentFrame(); frame && !frame->CanCloseViews())
            return false;
    return true;
}

void CEditorDocument::DestroyAllFrames()
{
    CDialog_ObjectProperties::Destroy();
    DestroySystemPictures();
    // Deleting skips close(), so no frame can refuse, and the matrix frames, which only hide on
    // close, go too.
    for (CFloatingWnd* frame : GetEditorFrames())
        delete frame;
}

void CEditorDocument::ToggleWindow(CMatrix_Document& document, size_t templateOrder, const char* const* viewClasses)
{
    // A view of any of the classes counts as the open window. close() may be refused, and then the
    // window stays open; a second one is not made.
    if (CView* view = editor_document::FindView(document, viewClasses))
    {
        if (CFloatingWnd* frame = view->GetParentFrame())
            frame->close();
        return;
    }
    if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(templateOrder))
        OpenEditorFrame(document, *docTemplate);
}

void CEditorDocument::OnMasterMatrix(CMatrix_Document& document)
{
    CView* view = editor_document::FindMasterMatrix(document);
    if (!view)
    {
        if (const CDocTemplate* main = GetDocumentTemplates().Main())
            if (CView* opened = OpenEditorFrame(document, *main))
                opened->setFocus();
        return;
    }
    CFloatingWnd* frame = view->GetParentFrame();
    // A visible matrix is hidden and not closed, so its frame and view are there for the next
    // command. Qt counts a minimized window as visible: the first command hides it, the next one
    // restores it.
    if (frame->isVisible())
    {
        frame->hide();
        return;
    }
    // The hidden frame keeps its minimized state, and show() alone would bring it back minimized.
    if (frame->isMinimized())
        frame->showNormal();
    frame->show();
    frame->activateWindow();
    view->setFocus();
}

CView* CEditorDocument::OpenPanelEditor(CMatrix_Document& document, CPanel& panel)
{
    // Compares the subject's address, so choosing a panel again finds its open editor, while
    // another panel gets a frame of its own.
    for (CView* view : GetDocumentViews(&document))
        if (view->IsKindOf("CView_Panel") && view->GetSubject() == &panel && view->GetParentFrame())
        {
            view->GetParentFrame()->show();
            view->GetParentFrame()->activateWindow();
            return view;
        }
    const CDocTemplate* docTemplate = GetDocumentTemplates().Get(editor_document::kPanelEditorTemplate);
    return docTemplate ? OpenEditorFrame(document, *docTemplate, &panel) : nullptr;
}

// Works in two steps: a mode command says which list is meant, an item command picks from it.
// 29991 followed by 30003 opens the editor of panel 3, counted from 0 in the order of GetPanels.
void CEditorDocument::OnMenuRange(CMatrix_Document& document, uint32_t id)
{
    if (id < editor_command::kMenuItemFirst)
    {
        // 29990 gives 0, 29991 gives 1 and 29992 gives 2; the ids up to 29999 give modes that no
        // branch below takes.
        m_MenuMode = static_cast<int>(id - editor_command::kMenuModeFirst);
        return;
    }
    const size_t index = id - editor_command::kMenuItemFirst;
    const int mode = m_MenuMode;
    // Used up by one item: a further item command without a new mode command opens nothing.
    m_MenuMode = 0;
    CMatrix& root = document.GetMatrix();
    if (mode == 1)
    {
        const std::vector<CPanel*> panels = GetPanels(root);
        if (index < panels.size())
            OpenPanelEditor(document, *panels[index]);
        return;
    }
    // An index past the end is ignored. Unlike a panel, a view gets a new window each time it is
    // chosen.
    if (mode == 2 && index < static_cast<size_t>(root.GetViews().GetCount()))
    {
        auto it = root.GetViews().begin();
        std::advance(it, static_cast<std::ptrdiff_t>(index));
        if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(editor_document::kViewWindowTemplate))
            OpenEditorFrame(document, *docTemplate, *it);
    }
}

bool CEditorDocument::OnCommand(uint32_t id)
{
    CMatrix_Document* document = GetMatrixDocument();
    if (!document)
        return false;
    // Counts as handled even when the item matches nothing, so the command is not tried further
    // down.
    if (id >= editor_command::kMenuModeFirst && id <= editor_command::kMenuRangeLast)
    {
        OnMenuRange(*document, id);
        return true;
    }
    if (id == editor_document::kMasterMatrix || id == editor_document::kMasterMatrixOld)
    {
        OnMasterMatrix(*document);
        return true;
    }
    if (const editor_document::SWindowKind* kind = editor_document::FindKind(id))
    {
        ToggleWindow(*document, kind->templateOrder, kind->views);
        return true;
    }
    if (const editor_document::SNewCommand* entry = editor_document::FindNewCommand(id))
    {
        OnNewComponent(*document, *entry);
        return true;
    }
    if (id == editor_document::kSheetList)
    {
        if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(editor_document::kSheetListTemplate))
            OpenEditorFrame(*document, *docTemplate);
        return true;
    }
    return RunObjectDialogCommand(*document, id);
}

bool CEditorDocument::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    CMatrix_Document* document = GetMatrixDocument();
    if (!document)
        return false;
    if (id == editor_document::kMasterMatrix || id == editor_document::kMasterMatrixOld)
    {
        CView* view = editor_document::FindMasterMatrix(*document);
        state.enabled = true;
        // Checked only while visible, as a hidden matrix still exists. The list windows below are
        // checked as soon as a view of theirs exists.
        state.checked = view && view->GetParentFrame()->isVisible();
        return true;
    }
    if (const editor_document::SWindowKind* kind = editor_document::FindKind(id))
    {
        state.enabled = true;
        state.checked = editor_document::FindView(*document, kind->views) != nullptr;
        return true;
    }
    // Leaves the check mark as the caller had it; these commands do not toggle a window of their
    // own.
    if (id == editor_document::kSheetList || editor_document::FindNewCommand(id) || IsObjectDialogCommand(id))
    {
        state.enabled = true;
        return true;
    }
    return false;
}

void CEditorDocument::OnNewComponent(CMatrix_Document& document, const editor_document::SNewCommand& entry)
{
    // Kept apart from the toggle below, which would close an open list: here the list's own view
    // carries out the command and must be there.
    if (entry.command == editor_command::kNewGpi)
    {
        // "New GP-I/O" of the GPI list: the list opened first when it is not shown (never closed).
        const editor_document::SWindowKind* kind = editor_document::FindKind(entry.listCommand);
        CView* list = kind ? editor_document::FindView(document, kind->views) : nullptr;
        if (!list && kind)
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(kind->templateOrder))
                list = OpenEditorFrame(document, *docTemplate);
        // No list, or a view that takes no commands, gives null here, and the command ends without
        // effect.
        if (auto* target = dynamic_cast<ICommandTarget*>(list))
            target->OnCommand(entry.command);
        return;
    }
    // A list that is already open closes here, before the dialog comes up.
    if (const editor_document::SWindowKind* kind = editor_document::FindKind(entry.listCommand))
        ToggleWindow(document, kind->templateOrder, kind->views);
    if (entry.command == editor_command::kNewSignals)
    {
        // "Create new Signal Path": the signal sheet as a wizard.
        CreateSignalsWithSheet(document);
        return;
    }
    if (entry.command == editor_command::kNewPanel)
    {
        // The properties, then the layout; the new panel opens in its editor.
        if (CPanel* panel = CreateNewPanelWithDialogs(document, nullptr))
            OpenPanelEditor(document, *panel);
        return;
    }
    if (entry.command == editor_command::kNewMonitorDisplay)
    {
        // The display sheet as a wizard; the new display's hint refills the list.
        RunNewMonitorDisplay(document);
        return;
    }
    if (entry.command != editor_command::kNewMonitorWall)
        return;
    // The number is worked out just before the dialog opens, from the walls then present. The wall
    // is made only when DoModal answers true.
    CDialog_NewMonitorWall dialog(editor_document::NextMonitorWallNumber(document.GetMatrix()), nullptr);
    if (dialog.DoModal())
        document.NewMonitorWall(dialog.GetResult());
}
