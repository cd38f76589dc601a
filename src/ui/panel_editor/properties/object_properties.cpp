/*
 * Runs the single floating property box: a view hands over its selected object, the rules name the
 * page classes for it, and the box fetches or makes those pages, gives them the object and shows
 * one of them behind a row of tabs. Pages are cached by class name and reused for later objects,
 * while m_Shown holds the ones listed now, in tab order, so a tab's index is also an index into
 * m_Shown. m_Filling is set while the code itself rebuilds the tabs, so that only tab changes
 * outside a rebuild count as a choice. Page factories have to be registered before a page is first
 * requested.
 */
#include "ui/panel_editor/properties/object_properties.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "app/application.h"
#include "core/matrix_component.h"
#include "ui/controls/monitor.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/program_icons.h"
#include "ui/panel_editor/properties/object_properties_rules.h"

namespace object_properties_box {

// The QPointer turns null when the box is deleted, so after Destroy the next Get(true) makes a new
// box instead of returning a dangling pointer.
QPointer<CDialog_ObjectProperties>& Instance()
{
    static QPointer<CDialog_ObjectProperties> box;
    return box;
}

// Built on the first call, so registering a page does not depend on the order in which static
// objects of different source files are initialised.
std::map<std::string, ObjectPropertyPageFactory>& Factories()
{
    static std::map<std::string, ObjectPropertyPageFactory> factories;
    return factories;
}

constexpr int kTabTop = 4;
constexpr int kPageLeft = 5;

}  // namespace object_properties_box

CDialog_ObjectProperty_Base::CDialog_ObjectProperty_Base(QWidget* parent, std::string pageClass)
    : CPropertyPageDropTarget(parent), m_PageClass(std::move(pageClass))
{
    auto* layout = new QVBoxLayout(this);
    m_Text = new QLabel(this);
    m_Text->setAlignment(Qt::AlignCenter);
    m_Text->setText(m_PageClass.empty() ? QStringLiteral("No Selection")
                                        : QString::fromStdString(m_PageClass + " is not built yet"));
    layout->addWidget(m_Text);
    setMinimumSize(300, 160);
}

// The SBuilt tag only selects this constructor: no layout, label or minimum size is set, so m_Text
// stays null and the derived page brings its own controls.
CDialog_ObjectProperty_Base::CDialog_ObjectProperty_Base(QWidget* parent, std::string pageClass, SBuilt)
    : CPropertyPageDropTarget(parent), m_PageClass(std::move(pageClass))
{
}

// The pointer is stored before the hook runs, so an override of OnSetObject already sees the new
// object through GetObject. It is also called with null when the object goes away.
void CDialog_ObjectProperty_Base::SetObject(CMatrix_Component* object)
{
    m_Object = object;
    OnSetObject();
}

void CDialog_ObjectProperty_Base::UpdatePage() {}

CDialog_ObjectProperties::CDialog_ObjectProperties() : CDialogDropTarget(nullptr)
{
    setWindowFlags(Qt::Tool);
    setObjectName("CDialog_ObjectProperties");
    setWindowTitle("Properties");
    // The pin toggles itself on a click released over it; its look is the pin flag.
    m_Pin = new CControl_TransparentBitmapButton(this);
    m_Pin->SetBitmaps(LoadBitmapResource(kBitmapPinUp), LoadBitmapResource(kBitmapPinDown),
                      LoadBitmapResource(kBitmapPinHover), {});
    m_Pin->setGeometry(QRect(QPoint(4, 4), m_Pin->sizeHint()));
    connect(m_Pin, &QAbstractButton::clicked, this, [this] {
        m_Pinned = m_Pin->IsToggled();
        SavePlacement();
    });
    m_Tabs = new QTabBar(this);
    m_Tabs->setExpanding(false);
    // The tab row's height, measured once with a tab in it.
    m_Tabs->addTab(QStringLiteral("Empty"));
    // An empty tab bar would not give the height of a row with tabs. The measuring is done before
    // currentChanged is connected, so adding and removing this tab never reaches OnTabChanged.
    const int tabHeight = m_Tabs->sizeHint().height();
    m_Tabs->removeTab(0);
    m_Tabs->setGeometry(50, object_properties_box::kTabTop, 300, tabHeight);
    m_Tabs->hide();
    connect(m_Tabs, &QTabBar::currentChanged, this, &CDialog_ObjectProperties::OnTabChanged);
    // Needs m_Tabs, because GetPage places and sizes the page by the tab bar. It also gives the
    // box its first size, which LoadPlacement then fits to the screens.
    m_NoSelection = GetPage({});
    m_Current = m_NoSelection;
    LoadPlacement();
}

CDialog_ObjectProperties::~CDialog_ObjectProperties() = default;

CDialog_ObjectProperties* CDialog_ObjectProperties::Get(bool create)
{
    auto& box = object_properties_box::Instance();
    if (!box && create)
    {
        // The widget that had the keyboard focus gets it back after the box is made, so a
        // selection in a view does not cost that view its keyboard input.
        QWidget* focus = QApplication::focusWidget();
        box = new CDialog_ObjectProperties;
        if (focus)
            focus->setFocus();
    }
    return box.data();
}

void CDialog_ObjectProperties::Destroy()
{
    delete object_properties_box::Instance().data();
}

// The factory is looked up only when the page is first made; afterwards the cached page is
// returned. A class without a factory gets a base page, and so does the empty name, which is the
// "No Selection" page.
CDialog_ObjectProperty_Base* CDialog_ObjectProperties::GetPage(const std::string& pageClass)
{
    if (const auto it = m_Pages.find(pageClass); it != m_Pages.end())
        return it->second;
    const auto& factories = object_properties_box::Factories();
    const auto factory = factories.find(pageClass);
    CDialog_ObjectProperty_Base* page =
        factory != factories.end() ? factory->second(this) : new CDialog_ObjectProperty_Base(this, pageClass);
    m_Pages.emplace(pageClass, page);
    page->adjustSize();
    GrowTo(*page);
    page->move(object_properties_box::kPageLeft, m_Tabs->height() + object_properties_box::kTabTop + 6);
    if (!m_Current)
        m_Current = page;
    // Qt shows a child together with its parent unless it was hidden explicitly, so a page made in
    // advance would otherwise appear on top of the current one.
    if (page != m_Current)
        page->hide();
    return page;
}

// With a 20 pixel tab row, a page of 300 x 160 starts at (5, 30) and asks for a box of 310 x 195.
// Each side is the larger of that and the present size, and the result becomes the minimum, so a
// box the user has enlarged cannot be made smaller again after the next call.
void CDialog_ObjectProperties::GrowTo(QWidget& page)
{
    const int wantWidth = std::max(page.width() + 10, m_Tabs->x() + m_Tabs->sizeHint().width() + 4);
    const int wantHeight = page.height() + m_Tabs->height() + 11 + object_properties_box::kTabTop;
    const QSize size(std::max(width(), wantWidth), std::max(height(), wantHeight));
    if (size != this->size())
        resize(size);
    setMinimumSize(size);
}

// Leaves m_Current as it is: the next SetObject still uses its class as the second choice of tab.
void CDialog_ObjectProperties::HidePages()
{
    for (CDialog_ObjectProperty_Base* page : m_Shown)
        page->hide();
    m_Shown.clear();
}

void CDialog_ObjectProperties::ShowNothing()
{
    m_Tabs->hide();
    if (m_Pinned)
    {
        HidePages();
        m_NoSelection->show();
        show();
    }
    else
        hide();
}

void CDialog_ObjectProperties::SetObject(CView* view, CMatrix_Component* object)
{
    // A view that does not own the box cannot clear it. If view B has taken over with its own
    // selection, view A losing its selection afterwards leaves B's object in place.
    if (!object && view != m_Owner)
        return;
    if (view == m_Owner && object == m_Object)
        return;
    m_Owner = view;
    m_Object = object;
    std::string title;
    bool nothing = true;
    if (object)
    {
        title = object->GetDisplayName();
        // Removing and adding tabs makes the tab bar emit currentChanged, which would otherwise be
        // taken for the user's choice while m_Shown is only partly filled.
        m_Filling = true;
        while (m_Tabs->count() > 0)
            m_Tabs->removeTab(0);
        HidePages();
        const std::vector<std::string> classes = object_properties::PageClassesOf(object);
        if (!classes.empty())
        {
            for (const std::string& name : classes)
            {
                CDialog_ObjectProperty_Base* page = GetPage(name);
                m_Tabs->addTab(QString::fromStdString(object_properties::PageTitle(name)));
                m_Shown.push_back(page);
            }
            // The classes are not empty here, so the result is a valid index into both the tabs
            // and m_Shown.
            const int chosen = object_properties::ChooseTab(classes, m_LastChosen ? m_LastChosen->GetPageClass() : std::string(),
                                                            m_Current ? m_Current->GetPageClass() : std::string());
            // All listed pages get the object before the first one reloads, so no page reloads
            // while another listed page still holds the previous object.
            for (CDialog_ObjectProperty_Base* page : m_Shown)
                page->SetObject(object);
            for (CDialog_ObjectProperty_Base* page : m_Shown)
                page->UpdatePage();
            m_Current = m_Shown[static_cast<size_t>(chosen)];
            // Still inside the filling phase, so m_LastChosen keeps the user's tab even when this
            // object lacks it, and a later object that has it returns there.
            m_Tabs->setCurrentIndex(chosen);
            m_Tabs->resize(m_Tabs->sizeHint().width(), m_Tabs->height());
            GrowTo(*m_Current);
            for (CDialog_ObjectProperty_Base* page : m_Shown)
                page->setVisible(page == m_Current);
            m_NoSelection->hide();
            nothing = false;
        }
        m_Filling = false;
    }
    if (nothing)
        ShowNothing();
    else
    {
        m_Tabs->show();
        // Showing the box for a new selection must not activate it, or the keyboard focus would
        // leave the view on each selection.
        setAttribute(Qt::WA_ShowWithoutActivating);
        show();
    }
    // An object without property pages still puts its name in the caption, which is visible when
    // the pinned box stays open with "No Selection".
    setWindowTitle(QString::fromStdString(object_properties::Caption(title)));
}

void CDialog_ObjectProperties::OnTabChanged(int index)
{
    // The index is -1 when the tab bar has become empty.
    if (m_Filling || index < 0 || index >= static_cast<int>(m_Shown.size()))
        return;
    CDialog_ObjectProperty_Base* page = m_Shown[static_cast<size_t>(index)];
    if (page != m_Current)
    {
        if (m_Current)
            m_Current->hide();
        m_Current = page;
        page->show();
    }
    m_LastChosen = page;
}

// The point is moved from box to page coordinates: with the page at (5, 30), a drag at (25, 50)
// reaches it as (20, 20). OnDragOver and OnDrop do the same.
uint32_t CDialog_ObjectProperties::OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    return m_Current ? m_Current->OnDragEnter(data, keys, point - m_Current->pos()) : 0;
}

uint32_t CDialog_ObjectProperties::OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    return m_Current ? m_Current->OnDragOver(data, keys, point - m_Current->pos()) : 0;
}

bool CDialog_ObjectProperties::OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point)
{
    return m_Current && m_Current->OnDrop(data, effect, point - m_Current->pos());
}

void CDialog_ObjectProperties::OnDragLeave()
{
    if (m_Current)
        m_Current->OnDragLeave();
}

void CDialog_ObjectProperties::ShowFirstPage()
{
    if (m_Shown.empty())
        return;
    // m_Filling is off here, so a move to the first tab is recorded as the last choice. If that
    // tab is already current, the tab bar emits nothing and m_LastChosen stays.
    m_Tabs->setCurrentIndex(0);
    show();
    raise();
}

void CDialog_ObjectProperties::OnObjectChanged(CMatrix_Component* component)
{
    if (!component || component != m_Object)
        return;
    for (CDialog_ObjectProperty_Base* page : m_Shown)
        page->UpdatePage();
    update();
}

void CDialog_ObjectProperties::OnViewUpdate(int32_t hint, CObject* object)
{
    if (!object_properties::HintClearsObject(hint, object, m_Object))
        return;
    // Must come before ShowNothing, which empties m_Shown when the box is pinned; the pages would
    // then keep a pointer to the object going away.
    for (CDialog_ObjectProperty_Base* page : m_Shown)
        page->SetObject(nullptr);
    m_Object = nullptr;
    m_Filling = true;
    while (m_Tabs->count() > 0)
        m_Tabs->removeTab(0);
    m_Filling = false;
    setWindowTitle(QString::fromStdString(object_properties::Caption({})));
    ShowNothing();
}

std::vector<std::string> CDialog_ObjectProperties::GetTabTitles() const
{
    std::vector<std::string> titles;
    for (int i = 0; i < m_Tabs->count(); ++i)
        titles.push_back(m_Tabs->tabText(i).toStdString());
    return titles;
}

std::vector<std::string> CDialog_ObjectProperties::GetShownPageClasses() const
{
    std::vector<std::string> classes;
    for (const CDialog_ObjectProperty_Base* page : m_Shown)
        classes.push_back(page->GetPageClass());
    return classes;
}

void CDialog_ObjectProperties::SetPinned(bool pinned)
{
    m_Pinned = pinned;
    m_Pin->SetToggled(pinned);
    SavePlacement();
}

void CDialog_ObjectProperties::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    SavePlacement();
}

void CDialog_ObjectProperties::SavePlacement()
{
    CApplication* app = GetApp();
    // Nothing is written while the box is hidden, so placing it in the constructor does not
    // overwrite the stored entry.
    if (!app || !isVisible())
        return;
    const std::string text = object_properties::FormatPlacement({x(), y(), m_Pinned});
    app->WriteProfileString(CApplication::kSettings, kProfileEntry, text.c_str());
}

void CDialog_ObjectProperties::LoadPlacement()
{
    CApplication* app = GetApp();
    if (!app)
        return;
    // A missing or malformed entry leaves the box unpinned and at its default position.
    const auto placement = object_properties::ParsePlacement(app->GetProfileString(CApplication::kSettings, kProfileEntry));
    if (!placement)
        return;
    m_Pinned = placement->pinned;
    m_Pin->SetToggled(m_Pinned);
    // A box stored on a screen that is gone comes back onto one.
    const QRect desktop = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->virtualGeometry()
                                                           : QRect(0, 0, 1920, 1080);
    // The right and bottom edges are left + width and top + height, one past the last pixel,
    // because QRect::right() and bottom() would give one less. The frame's size is used since
    // move() positions the window including its frame.
    const object_properties::SPlacement fitted = object_properties::FitPlacement(
        *placement, frameGeometry().width(), frameGeometry().height(), ScreenWorkAreas(),
        {desktop.left(), desktop.top(), desktop.left() + desktop.width(), desktop.top() + desktop.height()});
    move(fitted.left, fitted.top);
}

// Registering a class again replaces its factory, but a page the box has already made stays in
// use.
void RegisterObjectPropertyPage(const std::string& pageClass, ObjectPropertyPageFactory factory)
{
    object_properties_box::Factories()[pageClass] = std::move(factory);
}

bool IsObjectPropertyPageBuilt(const std::string& pageClass)
{
    return object_properties_box::Factories().count(pageClass) != 0;
}

// The box is made only for a real object; clearing a selection never creates one.
void ShowObjectProperties(CView* view, CMatrix_Component* object)
{
    if (CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(object != nullptr))
        box->SetObject(view, object);
}

void OpenObjectProperties(CView* view, CMatrix_Component* object)
{
    if (!object)
        return;
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(true);
    box->SetObject(view, object);
    box->ShowFirstPage();
}

void RefreshObjectProperties(CMatrix_Component* component)
{
    if (CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false))
        box->OnObjectChanged(component);
}
