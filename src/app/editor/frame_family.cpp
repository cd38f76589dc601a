/*
 * Builds the editor's frame windows from a table in which one row describes one frame class: its
 * bars, tabs, status panes, palettes and views. RegisterEditorFrames hands the frame registry one
 * factory per row, and the frame it makes keeps a reference to that row for life. OnCreate builds
 * the bars and palettes first; OnCreateClient then stacks them around a single view or a splitter,
 * so the order of the two matters. Later a tab choice goes through OnTabSelChange, which remembers
 * the tab's parameter and, depending on the row, swaps or informs a view. The matrix frames
 * replace both creation steps with their own, while the box frame extends the common client step.
 */
#include "app/editor/frame_family.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QVBoxLayout>

#include "app/editor/editor_document.h"
#include "app/editor/shared_fonts.h"
#include "document/matrix_document.h"
#include "ui/controls/header_ctrl.h"
#include "ui/controls/monitor.h"
#include "ui/controls/palette_tools.h"
#include "ui/editor_strings.h"

namespace frame_family {

using H = CDialogBar::ETabHeight;

// Text is null, so CreateStatusBar loads the string numbered by the id, here 0. The 1000 is a
// minimum width, not a fixed one, and the pane takes the spare room of the bar.
const std::vector<SStatusPane> kOnePane = {{0, true, 1000, nullptr, false}};
// Both panes carry their own text, so their ids serve only as the labels' object names. Neither
// stretches, so they sit at the right end of the status bar.
const std::vector<SStatusPane> kMonitorPanes = {{168, false, 200, "UMD1", false}, {167, false, 200, "Eingang: ", false}};
// The tab has no parameter: choosing it makes OnTabSelChange return early, and GetSelectedTab
// stays empty for a frame that has only this tab.
const std::vector<SFrameTab> kTestTab = {{"test", 0, std::nullopt, -1}};
const std::vector<SFrameTab> kLayoutTab = {{nullptr, 144, std::nullopt, -1}};

// Builds the rows in a local vector. Frames and factories later hold references and pointers into
// the finished table, so rows may be added here but not after GetFrameFamily has stored the
// result.
std::vector<SFrameFamily> MakeTable()
{
    std::vector<SFrameFamily> t;
    // Takes the row by value: callers pass a named row, which is copied once and then moved into
    // the table.
    auto add = [&t](SFrameFamily row) { t.push_back(std::move(row)); };
    {
        SFrameFamily f{"CFrame_ViewSignalList"};
        f.dialogBar = 591;
        f.tabControl = 1508;
        // The third value is the parameter that SwitchListView gets: 0 leads to CView_SignalList,
        // 1 to CView_SignalTargetSourceList.
        f.tabs = {{"Assignment", 0, 0, 1}, {"Pool Managed Signals", 0, 1, 1}};
        f.tabAction = ETabAction::SwitchListView;
        f.bottomBar = 594;
        f.imageBitmap = 593;
        f.findViews = {"CView_SignalTargetSourceList", "CView_SignalList"};
        add(f);
    }
    {
        SFrameFamily f{"CFrame_ViewPseudoDeviceList"};
        f.dialogBar = 428;
        f.tabs = {{"Global", 0, std::nullopt, -1}};
        f.buttons = {{1462, "Config"}};
        f.imageBitmap = 429;
        f.findViews = {"CView_PseudoDeviceList"};
        add(f);
    }
    {
        // The boxing editor: the tree of spaces and boxes beside the box frame.
        SFrameFamily f{"CFrame_Boxing", 0, "CView_BoxingTree", 200};
        // A right frame is enough to make OnCreateClient build a splitter, even though rightView
        // stays null. The name must be that of a registered frame class, because the pane is made
        // through CreateFrame.
        f.rightFrame = "CFrame_Boxing_Box";
        f.rightWidth = 200;
        f.minWidth = 1024;
        f.panes = kOnePane;
        f.dialogBar = 476;
        f.tabs = {{nullptr, 606, 0, 0}};
        f.imageBitmap = 646;
        f.imageSize = 18;
        f.newWindow = true;
        add(f);
    }
    {
        // Its right pane: the aspect tree beside the detail pane.
        SFrameFamily f{"CFrame_Boxing_Box", 0, "CView_BoxingAspectTree", 200, "CView_BoxDetails", 200};
        add(f);
    }
    {
        SFrameFamily f{"CFrame_Consoles", 500};
        f.dialogBar = 475;
        // Parameters 0 and 1 are indexes into tabViews: choosing the second tab gives 1 and so
        // shows CView_PanelTree. The order of the two lists must be kept in step.
        f.tabs = {{nullptr, 325, 0, -1}, {nullptr, 326, 1, -1}};
        f.tabAction = ETabAction::ReplaceView;
        f.tabViews = {"CView_PanelList", "CView_PanelTree"};
        f.imageBitmap = 255;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_ConsoleEdit"};
        f.dialogBar = 188;
        f.tabHeight = H::MinusOne;
        f.tabs = kLayoutTab;
        f.buttons = {{1126, "New Page"}, {1131, "Copy"}, {1128, "Move <"}, {1129, "Move >"},
                     {1130, "Name"},     {1127, "Delete"}, {1220, "Draw"},  {1219, ""}, {1132, ""}};
        f.imageBitmap = 189;
        f.panes = {{1, false, 200, nullptr, false}, {2, true, 100, nullptr, false}, {3, false, 100, nullptr, false},
                   {4, false, 100, nullptr, false}, {5, false, 100, nullptr, false}, {6, false, 200, nullptr, false},
                   {7, false, 140, nullptr, false}};
        f.palettes = {{"Buttons", kPaletteButtons, 3, false, 200}, {"Draw", kPaletteDraw, 2, false, 200}};
        f.tabAfterPalettes = true;
        add(f);
    }
    // A row with nothing but a name gives a plain frame: no bars, no status bar, and one view of
    // the class named in the creation context.
    add(SFrameFamily{"CFrame_Matrix"});
    {
        SFrameFamily f{"CFrame_MonitorWallEdit"};
        f.dialogBar = 196;
        // Replaces the default control id 188, which the other rows keep unless they set their
        // own.
        f.dialogBarControl = 196;
        f.tabHeight = H::MinusOne;
        // Radio buttons carry no ids in the table; CreateTopBar numbers them by position, so
        // changing their order changes their ids.
        f.radioButtons = {"AMD", "UMD"};
        f.imageBitmap = 197;
        f.panes = kMonitorPanes;
        f.palettes = {{"Tools", kPaletteWallTools, 3, true, 100}};
        f.tabAfterPalettes = true;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_ViewGpiList"};
        f.dialogBar = 365;
        f.tabs = kTestTab;
        f.buttons = {{1375, "Config"}};
        f.imageBitmap = 300;
        f.findViews = {"CView_GpiList"};
        add(f);
    }
    add(SFrameFamily{"CFrame_ViewGpiEdit"});
    {
        SFrameFamily f{"CFrame_MonitorDisplayEdit"};
        f.dialogBar = 240;
        f.dialogBarControl = 196;
        f.tabHeight = H::MinusOne;
        f.tabs = kLayoutTab;
        f.comboBoxes = {1201, 1204};
        f.checkBoxes = {{1202, "Auto"}};
        f.imageBitmap = 197;
        f.panes = kMonitorPanes;
        f.barBeforeStatus = true;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_ViewBitmaps", 700, "CView_ButtonImageLibraryTree", 200, "CView_ButtonImages", 400};
        f.askTreeOnClose = true;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_ViewGPIs"};
        f.dialogBar = 301;
        f.tabs = kTestTab;
        f.imageBitmap = 300;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_Gadgets", 1000, "CView_GadgetTree", 350, "CView_GadgetParameterList", 250};
        f.panes = kOnePane;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_Modules", 700, "CView_ModuleTree", 350, "CView_ModuleDescription", 250};
        f.panes = kOnePane;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_Alarms", 700, "CView_AlarmTree", 350, "CView_AlarmDescription", 250};
        f.panes = kOnePane;
        f.dialogBar = 476;
        f.tabs = {{nullptr, 530, 0, 2}};
        // TreeSetTab reads the front of tabViews when parameter 0 is chosen, so a row with this
        // action needs at least one entry there.
        f.tabAction = ETabAction::TreeSetTab;
        f.tabViews = {"CView_AlarmTree"};
        f.imageBitmap = 354;
        f.imageSize = 18;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_Meta", 800, "CView_MetaTree", 350, "CView_MetaList", 250};
        f.panes = kOnePane;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_ViewTimeline"};
        f.dialogBar = 374;
        f.tabs = {{"By Day", 0, 0, 0}, {"By Event", 0, 1, 0}};
        f.tabAction = ETabAction::ReplaceView;
        f.tabViews = {"CView_Timeline", "CView_TimelineList"};
        f.buttons = {{1375, "Config"}};
        f.imageBitmap = 300;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_ListSheets"};
        f.dialogBar = 301;
        f.tabs = kTestTab;
        f.imageBitmap = 300;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_EditSheets"};
        f.panes = {{1, false, 200, nullptr, false}, {2, false, 100, nullptr, false}, {3, false, 100, nullptr, false},
                   {4, false, 100, nullptr, false}, {5, false, 100, nullptr, false}, {6, false, 200, nullptr, false}};
        add(f);
    }
    {
        SFrameFamily f{"CFrame_ViewViewList"};
        f.dialogBar = 472;
        f.tabs = kTestTab;
        f.buttons = {{1375, "Config"}};
        f.imageBitmap = 300;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_Storage", 900, "CView_StorageTree", 350, "CView_StorageContentList", 250};
        // The last value switches off the sunken border that the other rows' panes have.
        f.panes = {{0, true, 100, nullptr, true}};
        f.dialogBar = 480;
        f.dialogBarControl = 480;
        f.tabs = {{nullptr, 177, 0, 0}};
        f.tabAction = ETabAction::TreeSetTab;
        f.tabViews = {"CView_StorageTree"};
        f.imageBitmap = 479;
        f.imageSize = 18;
        add(f);
    }
    {
        SFrameFamily f{"CFrame_Timers"};
        f.dialogBar = 510;
        f.tabs = kTestTab;
        f.imageBitmap = 511;
        f.imageSize = 18;
        add(f);
    }
    // The crosspoint matrix frames: CFrame_ViewView is CFrame_MatrixView under its own name.
    for (const char* name : {"CFrame_MatrixView", "CFrame_ViewView"})
    {
        SFrameFamily f{name};
        f.dialogBar = 215;
        f.tabControl = 1508;
        f.bottomBar = 262;
        f.imageBitmap = 255;
        // The grid hands the find on to the header that was clicked last.
        f.findViews = {"CView_Matrix"};
        add(f);
    }
    return t;
}

bool IsMatrixFrame(const std::string& frameClass)
{
    return frameClass == "CFrame_MatrixView" || frameClass == "CFrame_ViewView";
}

// A literal label wins; textId is read only when text is null. A row with text therefore puts 0
// there without effect.
QString TabText(const SFrameTab& tab)
{
    return tab.text ? QString::fromUtf8(tab.text) : QString::fromStdString(LoadEditorString(tab.textId));
}

}  // namespace frame_family

const std::vector<SFrameFamily>& GetFrameFamily()
{
    // Built on first use and kept until the program ends, which keeps the addresses of the rows
    // valid for the frames and factories that refer to them.
    static const std::vector<SFrameFamily> table = frame_family::MakeTable();
    return table;
}

const SFrameFamily* FindFrameFamily(const std::string& frameClass)
{
    // Compares characters, not pointers, since one side is a std::string. The first match wins and
    // an unknown class gives null, which callers have to expect.
    for (const SFrameFamily& f : GetFrameFamily())
        if (frameClass == f.frameClass)
            return &f;
    return nullptr;
}

void RegisterEditorFrames()
{
    for (const SFrameFamily& f : GetFrameFamily())
    {
        // The factories run long after this loop, so they capture a pointer to the row itself. It
        // stays valid because the table is static and its vector no longer grows.
        const SFrameFamily* row = &f;
        // The special classes are picked by name; every other row gets the general frame. A row
        // that needs its own C++ class needs a branch here, or it is created as a plain
        // CFrame_Family.
        if (frame_family::IsMatrixFrame(f.frameClass))
            RegisterFrameClass(f.frameClass, [row] { return new CFrame_MatrixView(*row); });
        else if (f.frameClass == std::string("CFrame_Boxing_Box"))
            RegisterFrameClass(f.frameClass, [row] { return new CFrame_Boxing_Box(*row); });
        else
            RegisterFrameClass(f.frameClass, [row] { return new CFrame_Family(*row); });
    }
}

// --- CFrame_Family --------------------------------------------------------------------------------------

CFrame_Family::CFrame_Family(const SFrameFamily& family) : m_Family(family) {}

// Makes one label per pane. A row without panes returns before statusBar() is called, since that
// call would itself create an empty bar.
void CFrame_Family::CreateStatusBar()
{
    if (m_Family.panes.empty())
        return;
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    for (const SStatusPane& pane : m_Family.panes)
    {
        const QString text = pane.text ? QString::fromUtf8(pane.text)
                                       : QString::fromStdString(LoadEditorString(static_cast<uint32_t>(pane.id)));
        auto* label = new QLabel(text, bar);
        label->setObjectName(QString::number(pane.id));
        label->setMinimumWidth(pane.width);
        if (!pane.noBorders)
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Stretching panes go to the left part of the bar and the others to its right end,
        // whatever their order in the table. m_Panes keeps table order, so an index for
        // GetStatusPane does not tell the position on screen.
        if (pane.stretch)
            bar->addWidget(label, 1);
        else
            bar->addPermanentWidget(label);
        m_Panes.push_back(label);
    }
}

// Adds the controls group by group and the tab strip last. Does nothing for a row without a top
// bar, and GetTopTabCtrl then stays null.
bool CFrame_Family::CreateTopBar()
{
    if (!m_Family.dialogBar)
        return true;
    m_Bar = new CDialogBar(m_Family.dialogBar, m_Family.dialogBarControl, false, this);
    for (const auto& [id, text] : m_Family.buttons)
        m_Bar->AddControl(new QPushButton(QString::fromUtf8(text)), id);
    for (const int id : m_Family.comboBoxes)
        m_Bar->AddControl(new QComboBox, id);
    for (const auto& [id, text] : m_Family.checkBoxes)
        m_Bar->AddControl(new QCheckBox(QString::fromUtf8(text)), id);
    // Ids count up from 1300: the row with "AMD" and "UMD" gets 1300 and 1301.
    int radio = 1300;
    for (const char* text : m_Family.radioButtons)
        m_Bar->AddControl(new QRadioButton(QString::fromUtf8(text)), radio++);
    m_Bar->CreateTab(m_Family.tabControl, m_Family.tabHeight);
    // Either this call or the one at the end of OnCreate fills the strip, chosen by the same flag.
    // Running both would double the tabs and the signal connection.
    if (!m_Family.tabAfterPalettes)
        FillTabs();
    return true;
}

// Sets the pictures, adds the row's tabs and starts listening for choices. Needs the strip from
// CreateTopBar and returns at once for a frame without one.
void CFrame_Family::FillTabs()
{
    CControl_DropEnabledTabCtrl* tab = GetTopTabCtrl();
    if (!tab)
        return;
    if (m_Family.imageBitmap)
    {
        // The bitmap's images, whether or not a tool bar of that number names their commands.
        CImageListEx images;
        images.CreateFromBitmap(m_Family.imageBitmap, m_Family.imageSize);
        std::vector<QPixmap> pictures;
        for (int i = 0; i < images.GetImageCount(); ++i)
            pictures.push_back(images.GetImage(i));
        tab->SetImageList(std::move(pictures));
    }
    for (const SFrameTab& t : m_Family.tabs)
        tab->AddTab(frame_family::TabText(t), t.parameter, t.image);
    // The tab shown first counts as chosen (the boxing frame starts at value 0).
    m_SelectedTab = tab->GetParameter(tab->currentIndex());
    const int strip = m_Family.tabControl;
    // Connected only after the tabs are in: adding the first tab to an empty strip emits
    // currentChanged, which would start a view swap before OnCreateClient has made any view.
    QObject::connect(tab, &QTabBar::currentChanged, this, [this, strip](int index) { OnTabSelChange(strip, index); });
}

// Creates the floating tool palettes as children of the frame, so they go with it and the captured
// this stays valid in their callbacks. Their commands enter the frame through Route.
void CFrame_Family::CreatePalettes()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen a fixed size stands in, so the placement below still has numbers to work
    // with.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1280, 1024);
    for (const SPalette& p : m_Family.palettes)
    {
        auto* palette = new CPaletteBar(
            QString::fromUtf8(p.caption), p.toolBarId, [this](uint32_t command) { Route(command); }, this);
        palette->SetColumns(p.columns);
        // On a 1920 x 1080 screen an offset of 200 puts the top left corner at (1720, 360).
        // Palettes with the same offset start at the same spot.
        QRect placed(area.width() - p.rightOffset, area.height() / 3, palette->width(), palette->height());
        FitRectToMonitor(placed);  // a tall palette stays on the screen
        palette->move(placed.topLeft());
        palette->setVisible(p.visible);
        m_Palettes.push_back(palette);
    }
}

bool CFrame_Family::OnCreate()
{
    // Both branches create the same parts and differ only in sequence. The bar's place in the
    // window is decided later by the layout in OnCreateClient.
    if (m_Family.barBeforeStatus)
    {
        if (!CreateTopBar())
            return false;
        CreateStatusBar();
    }
    else
    {
        CreateStatusBar();
        if (!CreateTopBar())
            return false;
    }
    if (m_Family.bottomBar)
    {
        m_BottomBar = new CDialogBar(m_Family.bottomBar, 188, true, this);
        // Strip 1509 gets no tabs here. Its choices run through the same OnTabSelChange as the top
        // strip, so they also overwrite m_SelectedTab and trigger the row's tab action.
        CControl_DropEnabledTabCtrl* strip = m_BottomBar->CreateTab(1509, CDialogBar::ETabHeight::Exact);
        QObject::connect(strip, &QTabBar::currentChanged, this, [this](int index) { OnTabSelChange(1509, index); });
    }
    CreatePalettes();
    if (m_Family.tabAfterPalettes)
        FillTabs();
    return true;
}

// Narrows first and widens second, so the minimum would win if a row set both. With a limit of 500
// a frame 1200 wide becomes 500; with a minimum of 1024 one 800 wide becomes 1024.
void CFrame_Family::ApplyWidthLimit()
{
    if (m_Family.widthLimit > 0 && width() > m_Family.widthLimit)
        resize(m_Family.widthLimit, height());
    if (m_Family.minWidth > 0 && width() < m_Family.minWidth)
        resize(m_Family.minWidth, height());
}

// Stacks top bar, content and bottom bar in one column, with only the content stretching. The bars
// must exist by now, since a bar made later would not be placed. Returns false only when the
// nested right frame cannot be made.
bool CFrame_Family::OnCreateClient(const CCreateContext& context)
{
    ApplyWidthLimit();
    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_Bar)
        layout->addWidget(m_Bar);
    CView* active = nullptr;
    if (m_Family.rightView || m_Family.rightFrame)
    {
        m_Splitter = new QSplitter(Qt::Horizontal, client);
        CView* left = MakeView(m_Family.leftView, m_Splitter);
        m_Splitter->addWidget(left);
        QWidget* right = nullptr;
        if (m_Family.rightFrame)
        {
            CFloatingWnd* frame = CreateFrame(m_Family.rightFrame);
            // The nested frame gets this frame's own context. On failure it is deleted here, null
            // included, and the central widget is never set.
            if (!frame || !frame->CreateNested(m_Splitter, m_Context))
            {
                delete frame;
                return false;
            }
            right = frame;
        }
        else
            right = MakeView(m_Family.rightView, m_Splitter);
        m_Splitter->addWidget(right);
        // Both panes must be in the splitter before this call. The numbers act as proportions when
        // the splitter's real width differs from their sum, so 350 and 250 share the width about 7
        // to 5.
        m_Splitter->setSizes({m_Family.leftWidth, m_Family.rightWidth});
        layout->addWidget(m_Splitter, 1);
        // In a splitter frame the left view starts as the active one; the right pane does not
        // become active here.
        active = left;
    }
    else
    {
        active = MakeView(context.viewClass, client);
        layout->addWidget(active, 1);
    }
    if (m_BottomBar)
        layout->addWidget(m_BottomBar);
    setCentralWidget(client);
    SetActiveView(active);
    return true;
}

// One matching name is enough, and a row without find views answers false for every view.
bool CFrame_Family::IsFindView(const CView& view) const
{
    for (const std::string& name : m_Family.findViews)
        if (view.IsKindOf(name))
            return true;
    return false;
}

bool CFrame_Family::OnCloseFrame()
{
    if (!m_Family.askTreeOnClose)
        return true;
    // "ZEZ:UserMessage" to the library tree only: may the frame close?
    for (CView* view : findChildren<CView*>())
        if (view->IsKindOf("CView_ButtonImageLibraryTree"))
            return view->OnUserMessage(0, 0) != 0;
    return true;
}

// Looks up the chosen tab's parameter and carries out the row's action with it. Only 1509 means
// the bottom strip; any other number is taken as the top one.
void CFrame_Family::OnTabSelChange(int strip, int index)
{
    CControl_DropEnabledTabCtrl* tab = strip == 1509 ? GetBottomTabCtrl() : GetTopTabCtrl();
    // A tab bar reports index -1 when its last tab is removed, which is no choice.
    if (!tab || index < 0)
        return;
    const std::optional<int32_t> parameter = tab->GetParameter(index);
    // Leaves before m_SelectedTab is touched, so a tab without a parameter keeps the earlier
    // choice.
    if (!parameter)
        return;
    m_SelectedTab = parameter;
    switch (m_Family.tabAction)
    {
    case ETabAction::ReplaceView:
        // The sign is tested before the cast, as a negative number would turn into a huge index. A
        // parameter beyond the list is remembered but swaps nothing.
        if (*parameter >= 0 && static_cast<size_t>(*parameter) < m_Family.tabViews.size())
            ReplaceView(m_Family.tabViews[static_cast<size_t>(*parameter)]);
        break;
    case ETabAction::TreeSetTab:
        if (*parameter == 0)
        {
            // The swap comes first so that SetTab reaches the tree and not the view that was in
            // the pane before. The pane is read again afterwards because the swap may have put a
            // new widget there.
            ReplacePaneView(m_Family.tabViews.front());
            if (m_Splitter)
                if (auto* tree = dynamic_cast<CView*>(m_Splitter->widget(0)))
                    tree->SetTab(*parameter);
        }
        break;
    case ETabAction::SwitchListView:
        SwitchListView(*parameter);
        break;
    case ETabAction::None:
        break;
    }
}

void CFrame_Family::SwitchListView(int32_t parameter)
{
    // Every value except 1 selects the signal list. ReplaceView leaves the view alone if it is
    // already of the wanted class.
    ReplaceView(parameter == 1 ? "CView_SignalTargetSourceList" : "CView_SignalList");
}

// Puts the new view into the old one's slot between the bars, then updates and activates it. It
// finds that slot through the column layout of the active view's parent, which OnCreateClient sets
// up for single-view frames.
void CFrame_Family::ReplaceView(const std::string& viewClass)
{
    CView* old = GetActiveView();
    if (old && old->IsKindOf(viewClass))
        return;
    auto* layout = old ? qobject_cast<QVBoxLayout*>(old->parentWidget()->layout()) : nullptr;
    QWidget* parent = old ? old->parentWidget() : centralWidget();
    CView* view = MakeView(viewClass, parent);
    // replaceWidget returns the old layout item, which the caller then owns. Deleting it frees the
    // item only; the old view itself is deleted separately below.
    if (layout)
        delete layout->replaceWidget(old, view);
    else if (!old)
        setCentralWidget(view);
    // The document stays open: only the view goes.
    delete old;
    // A child added to a window already on screen stays hidden until it is shown explicitly.
    view->show();
    view->OnInitialUpdate();
    SetActiveView(view);
}

// Has no effect on a frame without a splitter, which includes the matrix frames, as they leave
// m_Splitter null.
void CFrame_Family::ReplacePaneView(const std::string& viewClass)
{
    if (m_Splitter)
        ReplaceSplitterPane(*m_Splitter, 0, viewClass);
}

CFloatingWnd* CFrame_Family::GetPaneFrame() const
{
    return m_Family.rightFrame && m_Splitter ? dynamic_cast<CFloatingWnd*>(m_Splitter->widget(1)) : nullptr;
}

// The base class gets the command first. Only rows with newWindow handle the rest, and they take
// the command even when no document or template is there to open a window with.
bool CFrame_Family::OnCommand(uint32_t id)
{
    if (CFloatingWnd::OnCommand(id))
        return true;
    if (id != editor_command::kWindowNew || !m_Family.newWindow)
        return false;
    // Another window of this frame's template on the same document.
    CMatrix_Document* document = GetActiveDocument();
    if (document && m_Context.docTemplate)
        GetEditorDocument().OpenEditorFrame(*document, *m_Context.docTemplate);
    return true;
}

bool CFrame_Family::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    if (CFloatingWnd::OnUpdateCommand(id, state))
        return true;
    if (id != editor_command::kWindowNew || !m_Family.newWindow)
        return false;
    // Tests the same two conditions as OnCommand, so the command is offered only when it would
    // open a window.
    state.enabled = GetActiveDocument() != nullptr && m_Context.docTemplate != nullptr;
    return true;
}

// --- CFrame_Boxing_Box ------------------------------------------------------------------------------------

CFrame_Boxing_Box::CFrame_Boxing_Box(const SFrameFamily& family) : CFrame_Family(family) {}

bool CFrame_Boxing_Box::OnCreateClient(const CCreateContext& context)
{
    if (!CFrame_Family::OnCreateClient(context))
        return false;
    // Set only after the base has finished. m_Splitter is assigned before its panes are added, so
    // it alone does not tell resizeEvent and ReplaceDetailView that the panes exist.
    m_SplitterMade = m_Splitter != nullptr;
    return true;
}

void CFrame_Boxing_Box::resizeEvent(QResizeEvent* event)
{
    CFrame_Family::resizeEvent(event);
    // The panes follow only once they exist.
    if (m_SplitterMade)
        m_Splitter->refresh();
}

// Swaps the right pane and returns the view now there. The earlier view is noted first, because
// comparing it with the result is how an actual swap is recognised.
CView* CFrame_Boxing_Box::ReplaceDetailView(const std::string& viewClass)
{
    if (!m_SplitterMade)
        return nullptr;
    CView* before = dynamic_cast<CView*>(m_Splitter->widget(1));
    CView* view = ReplaceSplitterPane(*m_Splitter, 1, viewClass);
    if (view && view != before)
    {
        m_Splitter->refresh();
        // Applies the layout at once instead of at the next pass of the event loop, so the new
        // view has its final size when the caller gets it.
        if (QLayout* layout = centralWidget()->layout())
            layout->activate();
    }
    return view;
}

// --- CFrame_MatrixView ------------------------------------------------------------------------------------

CFrame_MatrixView::CFrame_MatrixView(const SFrameFamily& family) : CFrame_Family(family) {}

// Does not call the family version, so it takes only the two bar numbers from the row, sets the
// strip ids itself and makes no status bar or palettes.
bool CFrame_MatrixView::OnCreate()
{
    m_Bar = new CDialogBar(m_Family.dialogBar, 188, false, this);
    m_BottomBar = new CDialogBar(m_Family.bottomBar, 188, true, this);
    CControl_DropEnabledTabCtrl* top = m_Bar->CreateTab(1508, CDialogBar::ETabHeight::PlusFour);
    CControl_DropEnabledTabCtrl* bottom = m_BottomBar->CreateTab(1509, CDialogBar::ETabHeight::Exact);
    m_Position = new QLabel;
    m_Position->setFont(GetSharedFont(3).font);
    m_Position->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_BottomBar->SetTrailing(m_Position, 1239, kPositionWidth);
    // Tab choices go straight to the crosspoint view and bypass OnTabSelChange, so they leave
    // m_SelectedTab alone. The view is tested because the strips exist before OnCreateClient makes
    // it.
    QObject::connect(top, &QTabBar::currentChanged, this, [this](int index) {
        if (const auto p = GetTopTabCtrl()->GetParameter(index); p && m_Crosspoint)
            m_Crosspoint->SelectTopTab(*p);
    });
    QObject::connect(bottom, &QTabBar::currentChanged, this, [this](int index) {
        if (const auto p = GetBottomTabCtrl()->GetParameter(index); p && m_Crosspoint)
            m_Crosspoint->SelectBottomTab(*p);
    });
    return true;
}

// Uses both bars without a check, so OnCreate must have run. The splitter is kept in
// m_MatrixSplitter, and GetSplitter therefore returns null for these frames.
bool CFrame_MatrixView::OnCreateClient(const CCreateContext& context)
{
    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_Bar);
    m_MatrixSplitter = new CWnd_MatrixSplitter(client);
    m_Corner = MakeView("CView_MatrixHeader", m_MatrixSplitter);
    m_ColumnHeader = MakeView("CView_MatrixHeader", m_MatrixSplitter);
    m_RowHeader = MakeView("CView_MatrixHeader", m_MatrixSplitter);
    m_Crosspoint = MakeView(context.viewClass.empty() ? std::string("CView_Matrix") : context.viewClass, m_MatrixSplitter);
    // Three panes share one view class; this property marks which is the row header and which the
    // column header. The corner is left without it.
    m_RowHeader->setProperty("header", "row");
    m_ColumnHeader->setProperty("header", "column");
    // Row comes first, then column: the column header lies above the crosspoint view and the row
    // header to its left.
    m_MatrixSplitter->SetPane(0, 0, m_Corner);
    m_MatrixSplitter->SetPane(0, 1, m_ColumnHeader);
    m_MatrixSplitter->SetPane(1, 0, m_RowHeader);
    m_MatrixSplitter->SetPane(1, 1, m_Crosspoint);
    m_MatrixSplitter->SetHeaderSizes(CWnd_MatrixSplitter::kHeaderSize, CWnd_MatrixSplitter::kHeaderSize);
    layout->addWidget(m_MatrixSplitter, 1);
    layout->addWidget(m_BottomBar);
    setCentralWidget(client);
    SetActiveView(m_Crosspoint);
    return true;
}

bool CFrame_MatrixView::OnCloseFrame()
{
    // The matrix frames stay alive with the document: closing hides them.
    hide();
    return false;
}

// Turns the 0-based numbers into 1-based ones padded to six digits. Target 4 and source 11 give
// "T: 000005" above "S: 000012"; with target -1 only the source line remains, and with both at -1
// the text is cleared.
void CFrame_MatrixView::ShowCrosspointPosition(int target, int source)
{
    if (target == m_LastTarget && source == m_LastSource)
        return;
    m_LastTarget = target;
    m_LastSource = source;
    QString text;
    if (target >= 0 && source >= 0)
        text = QString::asprintf("T: %06d\r\nS: %06d", target + 1, source + 1);
    else if (target >= 0)
        text = QString::asprintf("T: %06d", target + 1);
    else if (source >= 0)
        text = QString::asprintf("S: %06d", source + 1);
    if (m_Position)
        m_Position->setText(text);
}

QTabBar* ReplaceFrameTabs(CFloatingWnd* frame, const std::vector<std::string>& texts, int current)
{
    // The cast also gives null for a null frame, so that case ends in the same null result as a
    // frame without a top strip.
    auto* family = dynamic_cast<CFrame_Family*>(frame);
    QTabBar* tabs = family ? family->GetTopTabCtrl() : nullptr;
    if (!tabs)
        return nullptr;
    // Holds until the function returns. Without it, emptying and refilling the strip would emit
    // currentChanged and could swap the frame's view. As OnTabSelChange does not run,
    // m_SelectedTab keeps its earlier value.
    const QSignalBlocker blocker(tabs);
    while (tabs->count())
        tabs->removeTab(0);
    for (const std::string& text : texts)
        tabs->addTab(QString::fromStdString(text));
    // An index outside the new tabs is ignored by the tab bar, which then stays on the first one.
    tabs->setCurrentIndex(current);
    return tabs;
}

// For views that change their page themselves and only need the strip to follow. The tabs stay as
// they are, a frame without a strip is ignored, and m_SelectedTab does not change.
void SelectFrameTab(CFloatingWnd* frame, int tab)
{
    auto* family = dynamic_cast<CFrame_Family*>(frame);
    if (QTabBar* tabs = family ? family->GetTopTabCtrl() : nullptr)
    {
        const QSignalBlocker blocker(tabs);
        tabs->setCurrentIndex(tab);
    }
}
