/*
 * Shows picture libraries as a tree and the pictures of the selected group as a grid, and lets
 * pictures be dragged between and within them. The tree owns the libraries and keeps the selected
 * group in m_pSelected; its commands change the list and then call Rebuild, which restores the
 * selection and sends the group to the grid through the document's views. The grid just borrows
 * that group, so the tree has to make it let go before a group is destroyed. Changes made in the
 * grid go back as hints, after which the tree refreshes the label.
 */
#include "ui/views/picture_library_views.h"

#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "app/editor/floating_wnd.h"
#include "model/matrix.h"
#include "model/picture_group.h"
#include "panels/button_bitmap.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/modal_runner.h"
#include "ui/dialogs/objects/text_dialogs.h"
#include "ui/editor_strings.h"
#include "ui/qt_painter.h"
#include "ui/views/picture_library_rules.h"

namespace picture_library_view {

// Wait before the tree renews a label. Starting a running timer begins the wait anew, so a burst
// of hints leads to one refresh.
constexpr int kRefreshTimerTreeMs = 100;
// Wait before the grid follows a hint that doesn't come from the tree; after a removal of its own
// it uses the shorter time above.
constexpr int kRefreshTimerGridMs = 2000;
constexpr uint32_t kCloseQuestion = 620;
constexpr uint32_t kDragEffects = kDropEffectCopy | kDropEffectMove | kDropEffectLink;
constexpr char kPictures[] = "Pictures";
constexpr char kFavorites[] = "Favorites";
constexpr char kLibraries[] = "Libraries";
constexpr char kTitle[] = "Picture Library";
constexpr char kNewLibrary[] = "enter name for new picture library:";
// %1 becomes the library folder when the grid is first filled.
constexpr char kNoSelectionHint[] =
    "\n Picture libraries will be available below \"Libraries\" after copying them \n to path \"%1\"\n and reopen this "
    "window.";

// One runner for the whole program, made on the first call; SetNameDialogRunner replaces it
// through the reference returned here.
std::function<bool(CDialog_EditString&)>& NameRunner()
{
    static std::function<bool(CDialog_EditString&)> runner;
    return runner;
}

// Null for no item and also for "Libraries", which carries a null pointer. The pointer travels as
// void*, so it has to be stored as exactly this class, as Rebuild does; storing another type's
// address would make the cast invalid.
CMatrix_PictureGroup* GroupOf(const QTreeWidgetItem* item)
{
    return item ? static_cast<CMatrix_PictureGroup*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// Keeps the drag order and passes over whatever isn't a button picture. An empty result is how the
// callers learn that a drag is of no use to them.
std::vector<CAsset_ButtonBitmap*> DraggedPictures(const std::vector<CMatrix_Component*>& dragged)
{
    std::vector<CAsset_ButtonBitmap*> pictures;
    for (CMatrix_Component* component : dragged)
        if (auto* picture = dynamic_cast<CAsset_ButtonBitmap*>(component))
            pictures.push_back(picture);
    return pictures;
}

// A vector of pointers doesn't convert to a vector of const pointers, so the helper's argument is
// copied element by element.
std::vector<const CMatrix_Component*> AsConst(const std::vector<CMatrix_Component*>& components)
{
    return {components.begin(), components.end()};
}

/// A drag entering either view: link when it carries a picture (never onto a tab strip).
uint32_t EnterEffect(CView_DropHelper& helper, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return kDropEffectNone;
    const std::vector<CMatrix_Component*> dragged = GetDraggedComponents();
    // The helper is told of the drag even if it carries no picture; just the returned effect
    // depends on that.
    helper.OnDragEnter(point, AsConst(dragged));
    return DraggedPictures(dragged).empty() ? kDropEffectNone : kDropEffectLink;
}

// Null without an application, or while it has no user interface; Tell then writes its text to the
// trace.
IUserInterface* Ui()
{
    CApplication* app = GetApp();
    return app ? app->GetUserInterface() : nullptr;
}

// Takes the bytes apart from the top: 0x004080 becomes red 0, green 64, blue 128.
QColor Rgb(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
/// 0xRRGGBB as a paint colour.
PaintColor PaintColorOf(uint32_t rgb) { return paint_color::Rgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace picture_library_view

// --- the library tree ---------------------------------------------------------------------------

CView_ButtonImageLibraryTree::CView_ButtonImageLibraryTree()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Tree = new QTreeWidget(this);
    m_Tree->setHeaderHidden(true);
    m_Tree->setRootIsDecorated(true);
    // Renaming starts with the platform's edit key or a click on the item already selected; a
    // double click doesn't start it. The finished edit arrives in OnRenamed.
    m_Tree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    layout->addWidget(m_Tree);
    connect(m_Tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(m_Tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { OnRenamed(item); });
    m_Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = m_Tree->itemAt(at);
        CMatrix_PictureGroup* group = picture_library_view::GroupOf(item);
        // Selecting the clicked item first sets m_pSelected through the selection signal, so the
        // menu's commands act on the library under the mouse and not on the one selected before.
        if (item)
            m_Tree->setCurrentItem(item);
        const bool onLibrary = IsLibrary(group);
        // Empty space and "Libraries" still get a menu, with just the command to create a library.
        if (item && !onLibrary && item->text(0) != picture_library_view::kLibraries)
            return;  // the pictures and the favourites have no menu
        // An open menu deletes itself when it closes, so closing it here is enough before the
        // pointer is set to the new one.
        if (m_pMenu)
            m_pMenu->close();
        m_pMenu = BuildContextMenu(onLibrary);
        m_pMenu->setAttribute(Qt::WA_DeleteOnClose);
        // popup returns at once, unlike exec; the menu lives on after this handler and sends its
        // commands later.
        m_pMenu->popup(m_Tree->viewport()->mapToGlobal(at));
    });
    m_Refresh.setSingleShot(true);
    connect(&m_Refresh, &QTimer::timeout, this, [this] { OnRefreshTimer(); });
    m_DropTarget.Register(this);
    m_DropHelper.SetView(this);
}

// The body runs before the members are destroyed, so the grid has let go while the groups owned by
// this tree still exist.
CView_ButtonImageLibraryTree::~CView_ButtonImageLibraryTree()
{
    // The picture view shows no group of this tree any more.
    ReleaseShownGroup();
}

void CView_ButtonImageLibraryTree::ReleaseShownGroup()
{
    // Only the picture views: the other views have nothing to do with a library going away.
    if (!GetDocument())
        return;
    // Hint 0 isn't a selection, and the grid's OnUpdate answers such a hint from a tree by setting
    // its group to null at once, without its timer.
    for (CView* view : GetDocumentViews(GetDocument()))
        if (view != this && view->IsKindOf("CView_ButtonImages"))
            view->OnUpdate(this, 0, nullptr);
}

void CView_ButtonImageLibraryTree::SetNameDialogRunner(std::function<bool(CDialog_EditString&)> runner)
{
    picture_library_view::NameRunner() = std::move(runner);
}

// Borrowed pointers in the order of loading and creation, not the sorted order of the tree. A
// reload or a removal makes the pointer of that library invalid.
std::vector<CMatrix_PictureGroup*> CView_ButtonImageLibraryTree::GetLibraries() const
{
    std::vector<CMatrix_PictureGroup*> libraries;
    for (const auto& library : m_Libraries)
        libraries.push_back(library.get());
    return libraries;
}

// Compares addresses without reading the group, so null is fine. It is false for "Pictures" and
// the favourites, and by that the callers decide whether a change belongs to a library file or to
// the document.
bool CView_ButtonImageLibraryTree::IsLibrary(const CMatrix_PictureGroup* group) const
{
    return group && std::any_of(m_Libraries.begin(), m_Libraries.end(),
                                [group](const auto& library) { return library.get() == group; });
}

void CView_ButtonImageLibraryTree::OnInitialUpdate()
{
    if (CMatrix_Document* document = GetDocument())
        m_pFavorites = CMatrix_PictureGroup::GetFavorites(&document->GetMatrix());
    // The favourites are fetched above and the files read here before Rebuild, which makes items
    // just for what is known by then.
    LoadLibraries();
    Rebuild();
}

void CView_ButtonImageLibraryTree::LoadLibraries()
{
    std::vector<std::string> files;
    std::error_code ec;
    const std::filesystem::path folder = CMatrix_PictureGroup::GetLibraryFolder();
    // With error codes a missing folder gives an empty list instead of an exception. A file whose
    // type can't be read is passed over: increment sets ec anew before the loop tests it.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == std::string(".") + CMatrix_PictureGroup::kLibraryExtension)
            files.push_back(it->path().filename().string());
    // A directory is listed in no fixed order; sorting makes the load order, and so the order of
    // equal names in the tree, repeatable.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
    {
        auto library = std::make_unique<CMatrix_PictureGroup>();
        if (!library->LoadLibrary(file) && library->IsReadIncomplete())
            TraceAlert("\v*** Picture library %s read incomplete: it is listed as it was read and not saved over\v",
                       file.c_str());
        // The group is listed whatever LoadLibrary returned, so a damaged file shows up in the
        // tree with what could be read of it.
        m_Libraries.push_back(std::move(library));
    }
}

void CView_ButtonImageLibraryTree::Rebuild()
{
    // Stops a second rebuild from clearing the items while the first one is still filling them.
    if (m_bRebuilding)
        return;
    m_bRebuilding = true;
    // Callers choose what is selected afterwards by setting m_pSelected before the call. The
    // pointer is just compared with the groups present, so one that is no longer listed ends with
    // no selection.
    CMatrix_PictureGroup* keep = m_pSelected;
    m_pSelected = nullptr;
    // Made once and kept over later rebuilds, so its address stays the same and the selection can
    // be found again.
    if (!m_AllPictures)
        if (CMatrix_Document* document = GetDocument())
            m_AllPictures.reset(CMatrix_PictureGroup::CreateAllPicturesGroup(&document->GetMatrix()));
    QTreeWidgetItem* keepItem = nullptr;
    {
        // Clearing and filling would otherwise send selection and change signals for half-built
        // items; m_bFilling guards OnRenamed in the same stretch.
        const QSignalBlocker blocker(m_Tree);
        m_bFilling = true;
        m_Tree->clear();
        const auto add = [this](QTreeWidgetItem* parent, const std::string& text, CMatrix_PictureGroup* group) {
            auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_Tree);
            item->setText(0, QString::fromStdString(text));
            item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(group)));
            // The "Libraries" heading has no group to rename and so stays read-only.
            if (group)
                item->setFlags(item->flags() | Qt::ItemIsEditable);
            return item;
        };
        QTreeWidgetItem* pictures = add(nullptr, picture_library_view::kPictures, m_AllPictures.get());
        QTreeWidgetItem* favorites = add(nullptr, picture_library_view::kFavorites, m_pFavorites);
        QTreeWidgetItem* libraries = add(nullptr, picture_library_view::kLibraries, nullptr);
        std::vector<CMatrix_PictureGroup*> sorted = GetLibraries();
        // Sorts a copy, so m_Libraries keeps its order; libraries with equal names stay in that
        // order.
        std::stable_sort(sorted.begin(), sorted.end(), [](const CMatrix_PictureGroup* a, const CMatrix_PictureGroup* b) {
            return CompareNatural(a->GetName(), b->GetName(), true) < 0;
        });
        for (CMatrix_PictureGroup* library : sorted)
        {
            QTreeWidgetItem* item =
                add(libraries, picture_tree::LibraryLabel(library->GetName(), library->IsSaved(), library->GetIncompleteFile()),
                    library);
            // The tooltip would take a name with tags for rich text; escaped, "<Icons>" is shown
            // as typed.
            item->setToolTip(0, QString::fromStdString(library->GetName()).toHtmlEscaped());
            if (library == keep)
                keepItem = item;
        }
        m_Tree->expandAll();
        if (!keepItem && keep && keep == m_AllPictures.get())
            keepItem = pictures;
        if (!keepItem && keep && keep == m_pFavorites)
            keepItem = favorites;
        m_bFilling = false;
    }
    m_bRebuilding = false;
    // Done after the blocker's scope has ended: the signal has to reach OnSelectionChanged, which
    // sets m_pSelected again and informs the grid. With nothing to select no signal can be relied
    // on, so the handler is called directly and the grid goes back to its hint.
    if (keepItem)
        m_Tree->setCurrentItem(keepItem);  // tells the picture view
    else
        OnSelectionChanged();
}

// The extra test of `group` keeps a null argument from matching "Libraries", whose stored pointer
// is null too.
QTreeWidgetItem* CView_ButtonImageLibraryTree::ItemOf(const CMatrix_PictureGroup* group) const
{
    for (QTreeWidgetItemIterator it(m_Tree); *it; ++it)
        if (picture_library_view::GroupOf(*it) == group && group)
            return *it;
    return nullptr;
}

// False when no item holds the group; otherwise the change of the current item does the rest by
// its signal.
bool CView_ButtonImageLibraryTree::SelectGroup(const CMatrix_PictureGroup* group)
{
    QTreeWidgetItem* item = ItemOf(group);
    if (!item)
        return false;
    m_Tree->setCurrentItem(item);
    return true;
}

void CView_ButtonImageLibraryTree::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = m_Tree->selectedItems();
    m_pSelected = selected.isEmpty() ? nullptr : picture_library_view::GroupOf(selected.front());
    // The group travels as the hint's object. "Libraries" or an empty selection sends null, and
    // the grid then shows its hint text.
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, picture_library_hint::kSelected, m_pSelected);
}

QMenu* CView_ButtonImageLibraryTree::BuildContextMenu(bool onLibrary)
{
    auto* menu = new QMenu(this);
    AddCommandAction(menu, this, *this, "&Create Picture Library", picture_library_command::kCreate);
    if (onLibrary)
    {
        AddCommandAction(menu, this, *this, "&Reload Picture Library", picture_library_command::kReload);
        AddCommandAction(menu, this, *this, "&Save Picture Library", picture_library_command::kSave);
    }
    return menu;
}

// True means that the id belongs to this view, not that something changed: a cancelled dialog or a
// missing selection also gives true.
bool CView_ButtonImageLibraryTree::OnCommand(uint32_t id)
{
    switch (id)
    {
    case picture_library_command::kCreate:
        CreateLibrary();
        return true;
    case picture_library_command::kReload:
        ReloadLibrary();
        return true;
    case picture_library_command::kSave:
        SaveLibrary();
        return true;
    case picture_library_command::kRemoveLibrary:
        RemoveLibrary();
        return true;
    default:
        return false;
    }
}

bool CView_ButtonImageLibraryTree::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    switch (id)
    {
    case picture_library_command::kCreate:
        state.enabled = true;
        return true;
    case picture_library_command::kReload:
    case picture_library_command::kSave:
    case picture_library_command::kRemoveLibrary:
        // The same test as at the start of the three handlers. They repeat it because OnCommand
        // can be called without asking for the state first.
        state.enabled = IsLibrary(m_pSelected);
        return true;
    default:
        return false;
    }
}

void CView_ButtonImageLibraryTree::Tell(const std::string& text, int icon) const
{
    if (IUserInterface* ui = picture_library_view::Ui())
        ui->ShowMessage({"Morvantis", text, EMessageButtons::Ok, static_cast<EMessageIcon>(icon), EMessageAnswer::Ok});
    else
        TracePlain("\v%s\v", text.c_str());
}

void CView_ButtonImageLibraryTree::CreateLibrary()
{
    CDialog_EditString dialog("", picture_library_view::kNewLibrary, this);
    // A cancelled dialog and an empty name both leave the list as it was.
    if (!RunModalDialog<CDialog_EditString>(dialog, picture_library_view::NameRunner()) || dialog.GetText().empty())
        return;
    auto library = std::make_unique<CMatrix_PictureGroup>();
    library->SetName(dialog.GetText());  // unsaved until the user saves it
    // Taken before the move: moving the unique_ptr leaves the group at its address, and Rebuild
    // uses the pointer to select the new item.
    m_pSelected = library.get();
    m_Libraries.push_back(std::move(library));
    Rebuild();
}

void CView_ButtonImageLibraryTree::ReloadLibrary()
{
    CMatrix_PictureGroup* library = m_pSelected;
    if (!IsLibrary(library))
        return;
    // A library read incomplete is reloaded from the file it came from; otherwise the name
    // decides, so "Logos" gives "Logos." plus the extension.
    const std::string file = library->IsReadIncomplete() ? library->GetIncompleteFile()
                                                         : library->GetName() + "." + CMatrix_PictureGroup::kLibraryExtension;
    const std::string question = "reload pictures from file \"" + file + "\"?";
    if (!ConfirmYesNo(picture_library_view::Ui(), question.c_str()))
        return;
    // A fresh group: the file's pictures replace the list, nothing of the old list stays.
    auto fresh = std::make_unique<CMatrix_PictureGroup>();
    fresh->LoadLibrary(file);
    for (auto& entry : m_Libraries)
        if (entry.get() == library)
        {
            // The order matters: the assignment below destroys the old group, so the selection and
            // the grid have to be off it by then. Rebuild afterwards selects the fresh group and
            // shows it again.
            m_pSelected = fresh.get();
            ReleaseShownGroup();  // the grid lets go of the old one
            entry = std::move(fresh);
            break;
        }
    Rebuild();
}

void CView_ButtonImageLibraryTree::SaveLibrary()
{
    CMatrix_PictureGroup* library = m_pSelected;
    if (!IsLibrary(library))
        return;
    const std::string extension = CMatrix_PictureGroup::kLibraryExtension;
    if (library->SavesOverIncompleteFile())
    {
        // What was read is only part of the file: it goes to a new file, the damaged one stays.
        const std::string stem = library->GetName();
        // A name counts as taken if a file has it or a listed library does, since a library not
        // yet saved has no file. For "Cut" with "Cut recovered" in use the result is "Cut
        // recovered 2".
        const std::string name = picture_tree::RecoveryName(stem, [this, &extension](const std::string& candidate) {
            std::error_code ec;
            return std::filesystem::exists(CMatrix_PictureGroup::GetLibraryFolder() / (candidate + "." + extension), ec) ||
                   std::any_of(m_Libraries.begin(), m_Libraries.end(),
                               [&candidate](const auto& other) { return other->GetName() == candidate; });
        });
        const std::string question = "picture library file \"" + library->GetIncompleteFile() +
                                     "\" was read incomplete.\nSave the pictures read as the new library \"" + name +
                                     "." + extension + "\"? The damaged file stays as it is.";
        if (!ConfirmYesNo(picture_library_view::Ui(), question.c_str()))
            return;
        // The new name has to be set before SaveLibrary, so that the pictures go to the new file;
        // after a No the library keeps its old name.
        library->SetName(name);
    }
    if (library->SaveLibrary())
        Tell("picture library \"" + library->GetName() + "." + extension + "\" saved",
             static_cast<int>(EMessageIcon::Information));
    else
        Tell("picture library \"" + library->GetName() + "." + extension + "\" could not be saved",
             static_cast<int>(EMessageIcon::Exclamation));
    // Rebuilt after success and failure alike, as the name may have changed and the star depends
    // on the saved state.
    Rebuild();
}

void CView_ButtonImageLibraryTree::RemoveLibrary()
{
    CMatrix_PictureGroup* library = m_pSelected;
    if (!IsLibrary(library))
        return;
    // Cleared first so that Rebuild doesn't look for a group that is gone. Erasing the entry
    // deletes the group in memory; the file isn't touched.
    m_pSelected = nullptr;
    ReleaseShownGroup();  // the grid lets go of it first
    m_Libraries.erase(std::remove_if(m_Libraries.begin(), m_Libraries.end(),
                                     [library](const auto& entry) { return entry.get() == library; }),
                      m_Libraries.end());
    Rebuild();
}

void CView_ButtonImageLibraryTree::OnRenamed(QTreeWidgetItem* item)
{
    CMatrix_PictureGroup* group = picture_library_view::GroupOf(item);
    // itemChanged also comes for changes made by the code, and the heading has no group; neither
    // is a rename.
    if (m_bFilling || !group)
        return;
    const std::string text = item->text(0).toStdString();
    // The editor starts with the label and not with the name. Ending the edit of "*Logos"
    // unchanged must not make the star part of the name, so the text is compared with the label.
    if (text.empty() || text == picture_tree::LibraryLabel(group->GetName(), group->IsSaved(), group->GetIncompleteFile()))
        return;
    group->SetName(text);
    // A library keeps its own saved state, while a group outside the list belongs to the document,
    // which has to be marked instead.
    if (!IsLibrary(group))
        if (CMatrix_Document* document = GetDocument())
            document->SetModifiedFlag(true);
    m_pSelected = group;
    // With this view as the context the waiting call falls away if the view is destroyed first.
    QTimer::singleShot(0, this, [this] { Rebuild(); });  // not inside the tree's own edit handling
}

void CView_ButtonImageLibraryTree::OnRefreshTimer()
{
    m_Refresh.stop();
    QTreeWidgetItem* item = m_Tree->currentItem();
    // Just the label of the selected library is renewed, in place, so the items and the selection
    // stay. The check that item and m_pSelected agree keeps the text from landing on another item.
    if (item && m_pSelected && picture_library_view::GroupOf(item) == m_pSelected && IsLibrary(m_pSelected))
    {
        // Without the blocker setText would arrive in OnRenamed as if the user had typed it.
        const QSignalBlocker blocker(m_Tree);
        item->setText(0, QString::fromStdString(picture_tree::LibraryLabel(m_pSelected->GetName(), m_pSelected->IsSaved(),
                                                                            m_pSelected->GetIncompleteFile())));
    }
}

void CView_ButtonImageLibraryTree::OnUpdate(CView*, int32_t hint, CObject*)
{
    // Both hints are sent by the grid after it changed the shown group, which may have made a
    // saved library unsaved.
    if (hint == picture_library_hint::kChanged || hint == picture_library_hint::kRemoved)
        m_Refresh.start(picture_library_view::kRefreshTimerTreeMs);
}

// 1 lets the libraries go, 0 keeps them; the message's arguments play no part.
intptr_t CView_ButtonImageLibraryTree::OnUserMessage(uint64_t, int64_t)
{
    return CanCloseLibraries() ? 1 : 0;
}

bool CView_ButtonImageLibraryTree::CanCloseLibraries()
{
    // Also true for an empty list, so a window without libraries closes without a question.
    if (std::all_of(m_Libraries.begin(), m_Libraries.end(), [](const auto& library) { return library->IsSaved(); }))
        return true;
    return ConfirmYesNo(picture_library_view::Ui(), LoadEditorString(picture_library_view::kCloseQuestion).c_str());
}

// The point is in this view's coordinates, while itemAt expects those of the tree's viewport. Null
// over empty space and over "Libraries".
CMatrix_PictureGroup* CView_ButtonImageLibraryTree::GroupAt(const QPoint& point) const
{
    return picture_library_view::GroupOf(m_Tree->itemAt(m_Tree->viewport()->mapFrom(this, point)));
}

uint32_t CView_ButtonImageLibraryTree::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    // Remembered because OnDragOver returns it for each move without looking at the dragged list
    // again.
    return m_DropEffect = picture_library_view::EnterEffect(m_DropHelper, keys, point);
}

uint32_t CView_ButtonImageLibraryTree::OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return kDropEffectNone;
    m_DropHelper.OnDragOver(point);
    QTreeWidgetItem* item = m_Tree->itemAt(m_Tree->viewport()->mapFrom(this, point));
    // "Pictures" is refused already while dragging. "Libraries" isn't, but a drop there finds no
    // group and DropPictures returns false.
    if (!item || item->text(0) == picture_library_view::kPictures)
        return kDropEffectNone;
    return m_DropEffect;
}

bool CView_ButtonImageLibraryTree::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
    // What is dropped comes from the shared drag list and not from the mime data, so it has to be
    // filled when the drop arrives.
    return DropPictures(GroupAt(point), GetDraggedComponents());
}

void CView_ButtonImageLibraryTree::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
}

bool CView_ButtonImageLibraryTree::DropPictures(CMatrix_PictureGroup* group, const std::vector<CMatrix_Component*>& dragged)
{
    const std::vector<CAsset_ButtonBitmap*> pictures = picture_library_view::DraggedPictures(dragged);
    // "Pictures" is refused here as well, as this method can be called without a drag before it.
    if (!group || group == m_AllPictures.get() || pictures.empty())
        return false;
    bool added = false;
    // The |= calls AddPicture for each picture; a short-circuit || would stop after the first one
    // added.
    for (CAsset_ButtonBitmap* picture : pictures)
        added |= group->AddPicture(picture);
    if (added && !IsLibrary(group))
        if (CMatrix_Document* document = GetDocument())
            document->SetModifiedFlag(true);  // the favourites are stored with the configuration
    // The target becomes the selected group even if it held the pictures already, and the grid
    // shows it after the rebuild.
    m_pSelected = group;
    Rebuild();
    return true;
}

// --- the picture grid ---------------------------------------------------------------------------

class CView_ButtonImages::CGrid final : public QWidget
{
public:
    explicit CGrid(CView_ButtonImages& view) : QWidget(&view), m_View(view)
    {
        // Qt no longer clears the background before a paint event, so Paint has to fill the whole
        // clip itself, also when no group is shown.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(true);
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        m_View.Paint(painter, event->rect());
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // The menu needs the point twice: in grid coordinates to find the picture and in screen
        // coordinates to open there.
        if (event->button() == Qt::LeftButton)
            m_View.PressAt(event->position().toPoint());
        else if (event->button() == Qt::RightButton)
            m_View.ShowMenuAt(event->position().toPoint(), mapToGlobal(event->position().toPoint()));
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip)
        {
            auto* help = static_cast<QHelpEvent*>(event);
            const QString text = m_View.ToolTipAt(help->pos());
            if (text.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), text, this);
            // The event counts as handled even without a text, so it doesn't go on to the parent;
            // the old tooltip was hidden above.
            return true;
        }
        return QWidget::event(event);
    }

private:
    CView_ButtonImages& m_View;
};

CView_ButtonImages::CView_ButtonImages()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Scroll = new QScrollArea(this);
    // The scroll area leaves the grid's size alone; Refresh sets it from the column and picture
    // counts.
    m_Scroll->setWidgetResizable(false);
    m_Grid = new CGrid(*this);
    m_Scroll->setWidget(m_Grid);
    layout->addWidget(m_Scroll);
    // Lies in the same layout as the scroll area; Refresh shows one of the two, depending on
    // whether there is a group.
    auto* hint = new QLabel(this);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hint->setWordWrap(true);
    hint->setAutoFillBackground(true);
    m_Hint = hint;
    layout->addWidget(m_Hint);
    m_Refresh.setSingleShot(true);
    connect(&m_Refresh, &QTimer::timeout, this, [this] { Refresh(); });
    m_DropTarget.Register(this);
    m_DropHelper.SetView(this);
}

CView_ButtonImages::~CView_ButtonImages() = default;

QWidget* CView_ButtonImages::Grid() const { return m_Grid; }

void CView_ButtonImages::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(picture_library_view::kTitle);
    const std::string folder = CMatrix_PictureGroup::GetLibraryFolder().string();
    // The cast holds because the constructor puts a QLabel in m_Hint. The text is set once, so it
    // names the folder as it is at this time.
    static_cast<QLabel*>(m_Hint)->setText(QString(picture_library_view::kNoSelectionHint).arg(QString::fromStdString(folder)));
    Refresh();
}

void CView_ButtonImages::resizeEvent(QResizeEvent* event)
{
    CView::resizeEvent(event);
    // The width decides the column count, so each resize lays the cells out anew.
    Refresh();
}

// One entry per slot, empty ones included, so an index found with it fits GetPictureSlots
// directly.
std::vector<bool> CView_ButtonImages::Filled() const
{
    std::vector<bool> filled;
    if (m_pShown)
        for (CAsset_ButtonBitmap* picture : m_pShown->GetPictureSlots())
            filled.push_back(picture != nullptr);
    return filled;
}

void CView_ButtonImages::Refresh()
{
    // The count is kept in m_Columns, and painting and hit tests both read it, so a click lands in
    // the cell that was drawn.
    m_Columns = picture_grid::Columns(m_Scroll->viewport()->width());
    const int count = m_pShown ? static_cast<int>(m_pShown->GetPictureSlots().size()) : 0;
    // 5 slots in 4 columns give 2 rows of 36, so 72 + 32 = 104 pixels. The width below is at least
    // 10 + 32 = 42, even in a very narrow window.
    const int height = picture_grid::ScrollExtent(picture_grid::ContentHeight(count, m_Columns));
    m_Grid->resize(std::max(m_Scroll->viewport()->width(), picture_grid::ScrollExtent(10)), height);
    m_Scroll->setVisible(m_pShown != nullptr);
    m_Hint->setVisible(m_pShown == nullptr);
    m_Grid->update();
}

void CView_ButtonImages::OnUpdate(CView* sender, int32_t hint, CObject* object)
{
    // A tree's message acts at once, because the group shown may be deleted as soon as the call
    // returns. Any hint but kSelected, and an object that isn't a picture group, leaves the grid
    // empty.
    if (sender && sender->IsKindOf("CView_ButtonImageLibraryTree"))
    {
        m_pShown = hint == picture_library_hint::kSelected ? dynamic_cast<CMatrix_PictureGroup*>(object) : nullptr;
        // The index belongs to the slots of the former group and would point to another picture in
        // the new one.
        m_LastPressed = -1;
        Refresh();
        return;
    }
    m_Refresh.start(picture_library_view::kRefreshTimerGridMs);
}

void CView_ButtonImages::Paint(QPainter& painter, const QRect& clip) const
{
    // Comes before the early return, as nothing else clears the opaque grid widget.
    painter.fillRect(clip.adjusted(-1, -1, 1, 1), palette().button());
    if (!m_pShown || m_Columns <= 0)
        return;
    const std::vector<CAsset_ButtonBitmap*> slots = m_pShown->GetPictureSlots();
    // Counts by slot and not by picture, so a gap keeps its place and the cells after it don't
    // move up.
    for (size_t index = 0; index < slots.size(); ++index)
    {
        CAsset_ButtonBitmap* picture = slots[index];
        if (!picture)
            continue;  // an empty slot is an empty cell
        const picture_grid::SCell cell = picture_grid::CellOf(static_cast<int>(index), m_Columns);
        const QRect rect(cell.left, cell.top, cell.width, cell.height);
        // Cells outside the part to be painted are passed over before their facts and bitmap are
        // fetched.
        if (!rect.intersects(clip))
            continue;
        auto* lcd = dynamic_cast<CAsset_LcdButtonBitmap*>(picture);
        picture_grid::SPictureFacts facts;
        // `lcd` is null for other kinds of button pictures; they take the colours for non-LCD
        // pictures and pass 0 as the last argument when drawn.
        facts.lcd64 = lcd && lcd->GetKind() == eeLcdPicture_64x32;
        facts.marked = picture->GetMark();
        facts.references = picture->GetRefCount();
        facts.registered = !picture->GetRsn().IsNull();
        facts.changed = picture->IsChanged();
        const picture_grid::SCellColours colours = picture_grid::ColoursOf(facts);
        painter.fillRect(rect, picture_library_view::Rgb(colours.background));
        const platform::MonoBitmap* bitmap = picture->GetBitmap();
        const std::optional<SPicturePlacement> place =
            picture->GetDrawPlacement({rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()}, false);
        // The cell has been filled already, so a picture without a bitmap or a placement still
        // shows as a coloured cell.
        if (!bitmap || !place || bitmap->Width() <= 0 || bitmap->Height() <= 0)
            continue;  // a plain key picture paints nothing
        // The display bitmap holds the picture and, right of it, its negative: only the picture.
        CQtPainter(painter).DrawMonoBitmap({place->x, place->y, place->x + place->width, place->y + place->height},
                                           *bitmap, picture_library_view::PaintColorOf(colours.foreground),
                                           picture_library_view::PaintColorOf(colours.background),
                                           lcd ? lcd->Pixels().Width() : 0);
    }
}

int CView_ButtonImages::PictureAt(const QPoint& point) const
{
    return picture_grid::HitPicture(point.x(), point.y(), m_Columns, Filled());
}

void CView_ButtonImages::PressAt(const QPoint& point)
{
    if (!m_pShown)
        return;
    const int index = PictureAt(point);
    if (index < 0)
        return;
    // Kept beyond the drag, as the remove command works on the last pressed picture.
    m_LastPressed = index;
    CAsset_ButtonBitmap* picture = m_pShown->GetPictureSlots()[static_cast<size_t>(index)];
    TracePlain("referring:\v  referring: %08llx %s\v", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(picture)),
               CMatrix_Component::Describe(picture).c_str());
    // The list has to hold just this picture before the drag starts, since the drop targets read
    // it through GetDraggedComponents.
    ClearDragComponents();
    AddDragComponent(picture, 0, this);
    RunComponentDrag(m_Grid, picture_library_view::kDragEffects);
}

void CView_ButtonImages::ShowMenuAt(const QPoint& point, const QPoint& global)
{
    // "Pictures" gets no menu, so nothing can be removed from it here.
    if (!m_pShown || m_pShown->GetOwnList() == CMatrix_PictureGroup::kAllPictures)
        return;
    // Set even on a miss: -1 then keeps a later command from removing a picture pressed earlier.
    m_LastPressed = PictureAt(point);
    if (m_LastPressed < 0)
        return;
    if (m_pMenu)
        m_pMenu->close();
    m_pMenu = new QMenu(this);
    m_pMenu->setAttribute(Qt::WA_DeleteOnClose);
    AddCommandAction(m_pMenu, this, *this, "&remove picture", picture_library_command::kRemovePicture);
    m_pMenu->popup(global);
}

bool CView_ButtonImages::OnCommand(uint32_t id)
{
    if (id != picture_library_command::kRemovePicture)
        return false;
    // The command is this view's own even if there is nothing to remove, so it still counts as
    // handled.
    if (!m_pShown || m_LastPressed < 0)
        return true;
    // Read anew, because the list can change between the press and the command; the index is
    // checked against its present length and for an empty slot.
    const std::vector<CAsset_ButtonBitmap*> slots = m_pShown->GetPictureSlots();
    if (static_cast<size_t>(m_LastPressed) >= slots.size() || !slots[static_cast<size_t>(m_LastPressed)])
        return true;  // a stale index removes nothing
    m_pShown->RemovePicture(slots[static_cast<size_t>(m_LastPressed)]);
    // A second command without a new press finds -1 and removes nothing.
    m_LastPressed = -1;
    if (m_pShown->GetOwnList() == CMatrix_PictureGroup::kFavorites)
        if (CMatrix_Document* document = GetDocument())
            document->SetModifiedFlag(true);
    // The kRemoved hint starts the tree's label timer; the grid's own refresh follows below with
    // the same short wait.
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, picture_library_hint::kRemoved, nullptr);
    m_Refresh.start(picture_library_view::kRefreshTimerTreeMs);
    return true;
}

bool CView_ButtonImages::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    if (id != picture_library_command::kRemovePicture)
        return false;
    state.enabled = m_pShown && m_LastPressed >= 0;
    return true;
}

QString CView_ButtonImages::ToolTipAt(const QPoint& point) const
{
    const int index = PictureAt(point);
    if (!m_pShown || index < 0)
        return {};
    CAsset_ButtonBitmap* picture = m_pShown->GetPictureSlots()[static_cast<size_t>(index)];
    // The two-argument form fills both places in one pass, so a "%2" inside a picture's
    // description isn't replaced. Both texts are escaped because the tooltip is rich text.
    return QString("<b>%1</b><br>%2")
        .arg(QString::fromStdString(CMatrix_Component::Describe(picture)).toHtmlEscaped(),
             QString::fromStdString(m_pShown->GetName()).toHtmlEscaped());
}

uint32_t CView_ButtonImages::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    return m_DropEffect = picture_library_view::EnterEffect(m_DropHelper, keys, point);
}

uint32_t CView_ButtonImages::OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return kDropEffectNone;
    m_DropHelper.OnDragOver(point);
    // Unlike in the tree the effect doesn't depend on the place; whether a cell is hit is decided
    // at the drop.
    return m_DropEffect;
}

bool CView_ButtonImages::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
    const std::vector<CAsset_ButtonBitmap*> pictures = picture_library_view::DraggedPictures(GetDraggedComponents());
    if (pictures.empty())
        return false;
    // Of several pictures just the last is placed. Mapping to the grid widget includes the scroll
    // position, as the grid itself moves inside the viewport.
    return DropAt(pictures.back(), m_Grid->mapFrom(this, point));
}

void CView_ButtonImages::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
    m_Grid->update();
}

bool CView_ButtonImages::DropAt(CAsset_ButtonBitmap* picture, const QPoint& point)
{
    if (!m_pShown || !picture)
        return false;
    const std::vector<CAsset_ButtonBitmap*> slots = m_pShown->GetPictureSlots();
    const auto at = std::find(slots.begin(), slots.end(), picture);
    // HitIndex and not HitPicture: an empty slot is a valid place to move to, but a point past the
    // last slot gives -1.
    const int to = picture_grid::HitIndex(point.x(), point.y(), m_Columns, static_cast<int>(slots.size()));
    // Just a picture already in the shown group is moved. One from elsewhere isn't added here;
    // that is done by a drop on the tree. The order of "Pictures" can't be changed.
    if (at != slots.end() && to >= 0 && m_pShown->GetOwnList() != CMatrix_PictureGroup::kAllPictures)
    {
        m_pShown->MovePicture(static_cast<int>(at - slots.begin()), to);
        if (m_pShown->GetOwnList() == CMatrix_PictureGroup::kFavorites)
            if (CMatrix_Document* document = GetDocument())
                document->SetModifiedFlag(true);
        // The kChanged hint lets the tree renew the label, so a library that has become unsaved
        // gets its star.
        if (CMatrix_Document* document = GetDocument())
            UpdateDocumentViewsNow(document, this, picture_library_hint::kChanged, nullptr);
    }
    m_Grid->update();
    // True also when nothing was moved; false is kept for a missing group or picture.
    return true;
}

// The creators return a new view on each call, so two windows share neither a shown group nor the
// list of libraries.
void RegisterPictureLibraryViews()
{
    RegisterViewClass("CView_ButtonImageLibraryTree", [] { return new CView_ButtonImageLibraryTree; });
    RegisterViewClass("CView_ButtonImages", [] { return new CView_ButtonImages; });
}
