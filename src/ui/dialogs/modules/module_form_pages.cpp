/*
 * Builds the forms on which a module's settings are edited, and picks the form class for a given
 * name. A page's Lay adds rows to one grid from top to bottom, and the helpers that make its edits
 * bind them to fields of m_Record by adding a reader to m_Readers. Validate runs the readers in
 * the order they were added and stops at the first refusal, so the order of calls in Lay is also
 * the order of checking. The two tabbed pages show a window of a longer slot array, and must store
 * the shown fields before m_First moves.
 */
#include "ui/dialogs/modules/module_form_pages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/application.h"
#include "app/user_interface.h"
#include "gadgets/gadget_parameter.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "modules/audio_monitor.h"
#include "modules/auto_default.h"
#include "modules/auto_fader.h"
#include "modules/camera_gain.h"
#include "modules/parameter_link.h"
#include "modules/resource_patching.h"
#include "modules/simple_ocp.h"
#include "modules/summing_matrix_control.h"
#include "modules/switch_via_blind.h"
#include "modules/tag_modifier.h"
#include "modules/timer_base.h"
#include "modules/usage_indicator.h"
#include "timing/gpi.h"
#include "ui/controls/component_drop.h"
#include "ui/dialogs/modules/module_list_pages.h"

using namespace module_pages;

namespace module_form_pages {

// Handed to Drop as its last argument for the GPO rows of the camera gain and timer pages.
constexpr int kGpiAsGpo = 2;
constexpr char kViewNote[] = "*) The specified view defines the sources and targets considered by this module.";

// The control id is kept as the widget's object name in decimal. The search goes through nested
// widgets too, so an edit inside a WithUnit box is still found. The type is part of the match:
// 1692 is a number edit on one page and a drop field on another. Gives null when nothing matches.
template <class T>
T* FindById(const QWidget* page, int id)
{
    return page->findChild<T*>(QString::number(id));
}

}  // namespace module_form_pages

// --- the form base ----------------------------------------------------------------------------

IUserInterface* CFormKindPage::Ui() const
{
    // A user interface set on the page goes before the application's. The result is null when
    // there is neither, so callers must check it.
    if (m_pUi)
        return m_pUi;
    CApplication* app = GetApp();
    return app ? app->GetUserInterface() : nullptr;
}

// Without a user interface the text is dropped silently. A reader that refuses still returns false
// then, so Validate fails in either case.
void CFormKindPage::TellUser(const std::string& text) const
{
    if (IUserInterface* ui = Ui())
        ui->ShowMessage({"Morvantis", text, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
}

// False stands for No and also for having no user interface to ask, so a caller should go ahead
// only on true.
bool CFormKindPage::AskYesNo(const std::string& text) const
{
    IUserInterface* ui = Ui();
    if (!ui)
        return false;
    return ui->Ask({"Morvantis", text, EMessageButtons::YesNo, EMessageIcon::Question, EMessageAnswer::No}).answer ==
           EMessageAnswer::Yes;
}

// Made on first use, because constructing the layout with the page as parent installs it as the
// page's layout, and a widget can have only one.
QGridLayout* CFormKindPage::Grid()
{
    if (!m_pGrid)
        m_pGrid = new QGridLayout(this);
    return m_pGrid;
}

// Column 0 is for the label and the widgets start at column 1. A null label leaves column 0 empty
// but keeps the columns aligned, which the heading rows rely on: their texts stand above the
// fields of the rows below.
void CFormKindPage::Row(const char* label, std::initializer_list<QWidget*> widgets)
{
    if (label)
        Grid()->addWidget(Text(label), m_Row, 0);
    if (widgets.size() == 1)
    {
        Grid()->addWidget(*widgets.begin(), m_Row++, 1, 1, -1);  // a single field takes the width
        return;
    }
    int column = 1;
    for (QWidget* widget : widgets)
    {
        // In a row of several widgets a null entry leaves its column empty; the cast below gives
        // null for it as well, and the column is still counted.
        if (widget)
            Grid()->addWidget(widget, m_Row, column);
        if (dynamic_cast<CControl_ComponentDrop*>(widget))
            Grid()->setColumnStretch(column, 1);  // the drop columns share the spare width
        ++column;
    }
    ++m_Row;
}

// The span of -1 reaches from column 0 to the right edge, however many columns other rows use.
void CFormKindPage::Wide(QWidget* widget) { Grid()->addWidget(widget, m_Row++, 0, 1, -1); }

void CFormKindPage::Note(const char* text)
{
    QLabel* label = Text(text);
    label->setWordWrap(true);
    Grid()->addWidget(label, m_Row++, 0, 1, -1);
}

void CFormKindPage::Heading(const char* text)
{
    QLabel* label = Text(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    Grid()->addWidget(label, m_Row++, 0, 1, -1);
}

QLabel* CFormKindPage::Text(const char* text) { return new QLabel(text, this); }

// Returns the box, which is what goes into the grid, and not the edit. The edit becomes a child of
// the box; its id lookup and its reader go on working, since one searches nested widgets and the
// other holds the pointer.
QWidget* CFormKindPage::WithUnit(QWidget* edit, const char* unit)
{
    auto* box = new QWidget(this);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    edit->setParent(box);
    line->addWidget(edit);
    line->addWidget(new QLabel(unit, box));
    // Takes the spare width, so the unit stays right beside the edit.
    line->addStretch(1);
    return box;
}

// The reader keeps a reference to the caller's string and runs long after this returns, so the
// string must live as long as the page. The same holds for the other helpers that bind a value.
QLineEdit* CFormKindPage::NameField(std::string& name)
{
    QLineEdit* edit = MakeNameEdit(name);
    m_Readers.push_back([this, &name] {
        name = Name();
        return true;
    });
    return edit;
}

// The value is written only when ReadInteger yields a number for the text and range; a refused
// entry leaves the old value in place. The refusal text is settled here: the caller's message if
// there is one, otherwise one made from the range.
QLineEdit* CFormKindPage::Number(int id, int64_t& value, SRange range, const char* message)
{
    auto* edit = new QLineEdit(QString::number(value), this);
    edit->setObjectName(QString::number(id));
    edit->setMaximumWidth(90);
    const std::string refusal = message ? message : RangeMessage(range);
    m_Readers.push_back([this, edit, &value, range, refusal] {
        const std::optional<int64_t> read = ReadInteger(edit->text().toStdString(), range);
        if (!read)
        {
            // Focus and selection point at the refused entry, so that typing replaces it.
            edit->setFocus();
            edit->selectAll();
            TellUser(refusal);
            return false;
        }
        value = *read;
        return true;
    });
    return edit;
}

// Adds no reader. The caller has to add one, as DbEdit and RealEdit do, or the typed text never
// reaches the record.
QLineEdit* CFormKindPage::PlainEdit(int id, const QString& text)
{
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(QString::number(id));
    return edit;
}

// Its reader accepts the text as it stands, empty included, and so never stops Validate.
QLineEdit* CFormKindPage::TextEdit(int id, std::string& value)
{
    auto* edit = new QLineEdit(QString::fromStdString(value), this);
    edit->setObjectName(QString::number(id));
    m_Readers.push_back([edit, &value] {
        value = edit->text().toStdString();
        return true;
    });
    return edit;
}

QCheckBox* CFormKindPage::Check(int id, const char* text, bool& value)
{
    auto* box = new QCheckBox(text, this);
    box->setObjectName(QString::number(id));
    box->setChecked(value);
    m_Readers.push_back([box, &value] {
        value = box->isChecked();
        return true;
    });
    return box;
}

// Must follow the last row: m_Row is then the first free row, and stretching it pushes the form to
// the top. With just a label and a field column, column 1 gets the spare width; wider forms leave
// that to the drop columns stretched by Row.
void CFormKindPage::EndForm()
{
    Grid()->setRowStretch(m_Row, 1);
    if (Grid()->columnCount() <= 2)
        Grid()->setColumnStretch(1, 1);
}

bool CFormKindPage::Validate()
{
    // The readers come into being in Lay. On a page not yet laid the loop would find none and
    // accept without reading anything.
    EnsureBuilt();
    // A refusal may leave the page's record half read; nothing reaches the module before OK.
    for (const auto& read : m_Readers)
        if (!read())
            return false;
    return true;
}

// Null when the page has no such field yet, so a caller that uses the result unchecked must run
// after the field was made.
CControl_ComponentDrop* CFormKindPage::Field(int id) const
{
    return module_form_pages::FindById<CControl_ComponentDrop>(this, id);
}
QLineEdit* CFormKindPage::Edit(int id) const { return module_form_pages::FindById<QLineEdit>(this, id); }
QCheckBox* CFormKindPage::Box(int id) const { return module_form_pages::FindById<QCheckBox>(this, id); }

// --- switch via blind, tag modifier, usage indicator ------------------------------------------

CPropertyPage_Module_SwitchViaBlind::CPropertyPage_Module_SwitchViaBlind() : CRecordFormPage("Switch via Blind") {}

void CPropertyPage_Module_SwitchViaBlind::Lay()
{
    Row("Module Name:", {NameField(m_Record.name)});
    Note("For all targets contained in the view: When a connection is issued, first switch to \"Blind\" and then, "
         "after the specified time, switch to the requested source.");
    Row("View:", {Drop(1691, m_Record.view)});
    Row("Delay:", {WithUnit(Number(1692, m_Record.delayMs, SSwitchViaBlindPage::kDelayRange), "ms")});
    Note("*) The specified view defines the targets considered by this module.");
}

CPropertyPage_Module_TagModifier::CPropertyPage_Module_TagModifier() : CRecordFormPage("Tag Modifier") {}

void CPropertyPage_Module_TagModifier::Lay()
{
    Row("Module Name:", {NameField(m_Record.name)});
    Row("Signal:", {Drop(1691, m_Record.signal)});
}

CPropertyPage_Module_UsageIndicator::CPropertyPage_Module_UsageIndicator() : CRecordFormPage("Usage Indicator") {}

void CPropertyPage_Module_UsageIndicator::Lay()
{
    Row("Module Name:", {NameField(m_Record.name)});
    Row("View:", {Drop(1691, m_Record.view)});
    // The record holds the threshold as text, so it is bound with TextEdit and copied back without
    // a number check.
    QLineEdit* threshold = TextEdit(1780, m_Record.threshold);
    threshold->setMaximumWidth(90);
    Row("Threshold:", {WithUnit(threshold, "%")});
    Row("Signal High Usage:", {Drop(1778, m_Record.highUsage)});
    Row("Signal All Used:", {Drop(1779, m_Record.allUsed)});
}

// --- auto default, auto fader -----------------------------------------------------------------

CPropertyPage_Module_AutoDefault::CPropertyPage_Module_AutoDefault() : CRecordFormPage("Auto Default") {}

void CPropertyPage_Module_AutoDefault::Lay()
{
    Row("Module Name:", {NameField(m_Record.name)});
    Row("View:", {Drop(1691, m_Record.view)});
    // The two halves below have the same rows and delay range, but their own ids and record
    // fields: 1692 and 1008 for connecting, 1693 and 1009 for disconnecting.
    Heading("Activate when a source is connected to one or more targets. **");
    Row("Delay:", {WithUnit(Number(1692, m_Record.connectDelayMs, SAutoDefaultPage::kDelayRange), "ms")});
    Row("Alias:", {TextEdit(1008, m_Record.connectAlias)});
    Heading("Activated when a source is disconnected from its last target. ***");
    Row("Delay:", {WithUnit(Number(1693, m_Record.disconnectDelayMs, SAutoDefaultPage::kDelayRange), "ms")});
    Row("Alias:", {TextEdit(1009, m_Record.disconnectAlias)});
    Note(module_form_pages::kViewNote);
    Note("**) This is level triggered, the system might trigger at any time while the condition is meet.");
    Note("***) This is edge triggered, the system only triggers when the state changes.");
}

CPropertyPage_Module_AutoFader::CPropertyPage_Module_AutoFader() : CRecordFormPage("Auto Fader") {}

void CPropertyPage_Module_AutoFader::Lay()
{
    SAutoFaderPage& r = m_Record;
    Row("Module Name:", {NameField(r.name)});
    // With no label these captions fall into columns 1 and 2, directly above the left and right
    // drop fields.
    Row(nullptr, {Text("Left:"), Text("* Right:")});
    Row("Target:", {Drop(1571, r.targets[0]), Drop(1572, r.targets[1])});
    Heading("Fade Out");
    Row("Fade Time:", {WithUnit(Number(1676, r.fadeOutMs, SAutoFaderPage::kFadeRange), "ms")});
    Row("Parameters:", {Drop(1672, r.fadeOut[0]), Drop(1673, r.fadeOut[1])});
    Row("External Control:", {Drop(1677, r.externalOut[0]), Drop(1678, r.externalOut[1])});
    Heading("Fade In");
    Row("Fade Time:", {WithUnit(Number(1593, r.fadeInMs, SAutoFaderPage::kFadeRange), "ms")});
    Row("Parameters:", {Drop(1674, r.fadeIn[0]), Drop(1675, r.fadeIn[1])});
    Row("External Control:", {Drop(1679, r.externalIn[0]), Drop(1680, r.externalIn[1])});
    Row("External Window:", {WithUnit(Number(1681, r.windowMs, SAutoFaderPage::kWindowRange), "ms")});
    Note("*) To enable the right channel the left channel must be populated first.");
    Note("**) \"External\" are application specific and can be ignored by most users.");
    connect(Field(1571), &CControl_ComponentDrop::Changed, this, [this] { UpdateRightChannel(); });
    // The connection above reports later changes only, so the state for the target already in the
    // record is set once here.
    UpdateRightChannel();
}

// The right target can be filled only while the left one holds a component. This switches the
// field's enabled state and leaves its content alone. Field 1571 is used unchecked, so it must
// already exist.
void CPropertyPage_Module_AutoFader::UpdateRightChannel()
{
    if (CControl_ComponentDrop* right = Field(1572))
        right->setEnabled(Field(1571)->GetComponent() != nullptr);
}

// --- five GPOs ---------------------------------------------------------------------------------

CPropertyPage_Module_SonyCameraGain::CPropertyPage_Module_SonyCameraGain() : CRecordFormPage("Sony Camera Gain") {}

void CPropertyPage_Module_SonyCameraGain::Lay()
{
    // The label at index k belongs to gpos[k], so changing the order here would put the names on
    // the wrong outputs.
    static const char* const kLabels[SFiveGpoPage::kSlots] = {"* MIC1:", "MIC2:", "CONT0:", "CONT1:", "CONT2:"};
    Row("Module Name:", {NameField(m_Record.name)});
    Heading("GPOs:");
    for (int k = 0; k < SFiveGpoPage::kSlots; ++k)
        Row(kLabels[k], {Drop(FiveGpoId(k), m_Record.gpos[k], module_form_pages::kGpiAsGpo)});
    Note("* Original Sony Nameing from the MIC REMOTE connector description");
}

CPropertyPage_Module_TimerBase::CPropertyPage_Module_TimerBase() : CRecordFormPage("Timer Base") {}

void CPropertyPage_Module_TimerBase::Lay()
{
    // As on the camera gain page, the index ties a label to its slot: "30 minutes:" at index 2 is
    // the row of gpos[2].
    static const char* const kLabels[SFiveGpoPage::kSlots] = {"1 minute:", "10 minutes:", "30 minutes:", "1 hour:", "1 day:"};
    Row("Module Name:", {NameField(m_Record.name)});
    Row("Set every full:", {Text("GPOs:")});
    for (int k = 0; k < SFiveGpoPage::kSlots; ++k)
        Row(kLabels[k], {Drop(FiveGpoId(k), m_Record.gpos[k], module_form_pages::kGpiAsGpo)});
    Note("*) 50/50 Dutycycle");
}

// --- Mx33, Mx34, summing matrix control --------------------------------------------------------

CPropertyPage_Module_Mx33::CPropertyPage_Module_Mx33() : CRecordFormPage("Mx33") {}

void CPropertyPage_Module_Mx33::Lay()
{
    Row("Module Name:", {NameField(m_Record.name)});
    Row("Prefix:", {TextEdit(1710, m_Record.prefix)});
    Row("Monitored:", {Drop(1711, m_Record.monitored)});
    // Id 1692 is a drop field here and a delay edit on other pages; lookups by type keep them
    // apart.
    Row("Resources:", {Drop(1692, m_Record.resources)});
    Note(module_form_pages::kViewNote);
}

CPropertyPage_Module_Mx34::CPropertyPage_Module_Mx34() : CRecordFormPage("Mx34") {}

void CPropertyPage_Module_Mx34::Lay()
{
    Row("Module Name:", {NameField(m_Record.name)});
    Row("Prefix:", {TextEdit(1710, m_Record.prefix)});
    Row("Monitored:", {Drop(1711, m_Record.monitored)});
    Row("Resources:", {Drop(1692, m_Record.resources)});
    // The one row this form has beyond the Mx33 form; the ids of the others are the same on both.
    Row("Module Disable:", {Drop(1617, m_Record.disable)});
    Note(module_form_pages::kViewNote);
}

CPropertyPage_Module_SumMatrixControl::CPropertyPage_Module_SumMatrixControl() : CRecordFormPage("Summing Matrix Control") {}

void CPropertyPage_Module_SumMatrixControl::Lay()
{
    Row("Module Name:", {NameField(m_Record.name)});
    Row("Virtual Target:", {Drop(1640, m_Record.virtualTarget)});
    Heading("Summing Matrix Targets");
    // Labels count from 1 and slots from 0: k = 0 gives "1:" and targets[0]. The temporary label
    // string lives until Row returns, and the QLabel keeps its own copy.
    for (int k = 0; k < SSumMatrixControlPage::kTargets; ++k)
        Row((std::to_string(k + 1) + ":").c_str(), {Drop(SumTargetId(k), m_Record.targets[k])});
}

// --- parameter link, simple OCP ---------------------------------------------------------------

CPropertyPage_Module_ParameterLink::CPropertyPage_Module_ParameterLink() : CRecordFormPage("Parameter Link") {}

void CPropertyPage_Module_ParameterLink::Lay()
{
    SParameterLinkPage& r = m_Record;
    Row("Module Name:", {NameField(r.name)});
    // Source and target ids alternate, while the check boxes are numbered in a run of their own.
    // Link 2 gets source 1542, target 1543 and check box 1253.
    for (int link = 0; link < SParameterLinkPage::kLinks; ++link)
    {
        Row("Source:", {Drop(1538 + 2 * link, r.sources[link]), Text("Target:"), Drop(1539 + 2 * link, r.targets[link]),
                         Check(1251 + link, "*", r.bidirectional[link])});
    }
    Row("Direction Timer:", {WithUnit(Number(1794, r.directionMs, SParameterLinkPage::kDirectionRange), "ms")});
    Row("Gate Timer:", {WithUnit(Number(1795, r.gateMs, SParameterLinkPage::kGateRange), "ms")});
    Note("* Bidirectional");
    Note("** Drop the controlled/controlling gadget parameters into the fields");
}

CPropertyPage_Module_SimpleOCP::CPropertyPage_Module_SimpleOCP() : CRecordFormPage("Simple OCP/RCP") {}

void CPropertyPage_Module_SimpleOCP::Lay()
{
    SSimpleOCPPage& r = m_Record;
    Row("Module Name:", {NameField(r.name)});
    Row("Primary Target:", {Drop(1641, r.primary)});
    Row("Secondary Target:", {Drop(1640, r.secondary)});
    Row("Default Source:", {Drop(1658, r.defaultSource)});
    Row(nullptr, {Text("Joystick:"), Text("Sources:")});
    for (int row = 0; row < SSimpleOCPPage::kRows; ++row)
        Row((std::to_string(row + 1) + ":").c_str(),
            {Drop(SimpleOcpJoystickId(row), r.joysticks[row]), Drop(SimpleOcpSourceId(row), r.sources[row])});
}

// --- parameter split ---------------------------------------------------------------------------

namespace module_form_pages {

/// The parameters the shown fields hold into the slots from `first` on.
void StoreShownSlots(const std::vector<CControl_ComponentDrop*>& shown, CGadget_Parameter** slots, int first)
{
    // Field k belongs to slot first + k, so with first at 16 the field at index 3 writes slot 19.
    // The slot array must reach at least first plus the number of fields.
    for (size_t k = 0; k < shown.size(); ++k)
    {
        CMatrix_Component* held = shown[k]->GetComponent();
        // An empty field writes null, and so does a component that is not a gadget parameter.
        // Clearing a field therefore clears its slot.
        slots[first + static_cast<int>(k)] = held ? dynamic_cast<CGadget_Parameter*>(held) : nullptr;
    }
}

// The reverse of StoreShownSlots, with the same mapping. Empty slots are passed on as null rather
// than skipped, since the fields still hold the components of the tab shown before.
void ShowSlotFields(const std::vector<CControl_ComponentDrop*>& shown, CGadget_Parameter* const* slots, int first)
{
    for (size_t k = 0; k < shown.size(); ++k)
        shown[k]->SetComponent(slots[first + static_cast<int>(k)], 0);
}

/// A tab chosen: its item data once it is the current tab (making it current first comes back
/// through the bar's change signal); none for a tab without data.
std::optional<int> ChosenTab(QTabBar* tabs, int tab)
{
    // Asking before the check on tab is harmless: for an index out of range, such as the -1 of a
    // bar without a current tab, Qt returns an invalid value.
    const QVariant data = tabs->tabData(tab);
    if (tab < 0 || !data.isValid())
        return std::nullopt;
    // Changing the current tab emits currentChanged, and the connected handler comes back here
    // with the tab now current. Returning nothing on this outer call keeps the switch from being
    // done twice.
    if (tabs->currentIndex() != tab)
    {
        tabs->setCurrentIndex(tab);
        return std::nullopt;
    }
    return data.toInt();
}

}  // namespace module_form_pages

CPropertyPage_Module_ParameterSplit::CPropertyPage_Module_ParameterSplit() : CRecordFormPage("Parameter Split") {}

void CPropertyPage_Module_ParameterSplit::Lay()
{
    Row("Module Name:", {NameField(m_Record.name)});
    m_pTabs = new QTabBar(this);
    m_pTabs->setObjectName("1683");
    for (int tab = 0; tab < 4; ++tab)
    {
        m_pTabs->addTab(QString::fromStdString(SplitTabText(tab)));
        // The data is what ChosenTab returns; a tab without it would be ignored when chosen.
        m_pTabs->setTabData(tab, tab);
    }
    Row(nullptr, {m_pTabs});
    m_pLeft = Text("");
    m_pLeft->setObjectName("1684");
    m_pRight = Text("");
    m_pRight->setObjectName("1685");
    Row(nullptr, {m_pLeft, m_pRight});
    for (int k = 0; k < 8; ++k)
    {
        // The same 16 fields serve all four tabs, so their contents reach the record through
        // StoreShown. With k = 3 the ids are 1541 and 1549, which the sort below puts at index 3
        // and 11: the left column fills the first eight slots of a window, the right column the
        // next eight.
        CControl_ComponentDrop* left = MakeDrop(1538 + k, CGadget_Parameter::GetThisClass(), nullptr);
        CControl_ComponentDrop* right = MakeDrop(1546 + k, CGadget_Parameter::GetThisClass(), nullptr);
        m_Shown.push_back(left);
        m_Shown.push_back(right);
        Row(nullptr, {left, right});
    }
    // The fields in slot order: 1538..1545 left, 1546..1553 right.
    std::sort(m_Shown.begin(), m_Shown.end(), [](auto* a, auto* b) { return a->objectName().toInt() < b->objectName().toInt(); });
    Note("* Drop the controlled gadgets into the fields");
    Note("** The first field must be populated.");
    ShowSlots();
    // Connected last because adding the first tab already makes it current and emits the signal,
    // at a time when the fields do not exist yet.
    connect(m_pTabs, &QTabBar::currentChanged, this, [this](int tab) { OnTabChanged(tab); });
}

void CPropertyPage_Module_ParameterSplit::StoreShown() { module_form_pages::StoreShownSlots(m_Shown, m_Record.slots, m_First); }

void CPropertyPage_Module_ParameterSplit::ShowSlots()
{
    const auto [left, right] = SplitCaptions(m_First);
    m_pLeft->setText(QString::fromStdString(left));
    m_pRight->setText(QString::fromStdString(right));
    module_form_pages::ShowSlotFields(m_Shown, m_Record.slots, m_First);
}

// The order matters. The shown fields are stored while m_First still names the old window, then it
// moves, and then the new slots are shown. Moving it first would write the old tab's parameters
// into the new tab's slots.
void CPropertyPage_Module_ParameterSplit::OnTabChanged(int tab)
{
    EnsureBuilt();
    const std::optional<int> chosen = module_form_pages::ChosenTab(m_pTabs, tab);
    if (!chosen)
        return;
    StoreShown();
    m_First = *chosen * SParameterSplitPage::kShown;
    ShowSlots();
}

// Changing tabs stores just the tab being left, so the one shown at OK has to be stored here. It
// waits for the readers, and a refused form leaves those slots as they were.
bool CPropertyPage_Module_ParameterSplit::Validate()
{
    if (!CFormKindPage::Validate())
        return false;
    StoreShown();
    return true;
}

// --- audio monitor ----------------------------------------------------------------------------

CPropertyPage_Module_AudioMonitor::CPropertyPage_Module_AudioMonitor() : CRecordFormPage("Audio Monitor") {}

// The bounds come as a function, called when the reader runs, so they can depend on values read
// earlier in the same pass. An empty refusal means the entry was accepted; value is handed to
// IntegerRefusal because the reader does not assign it itself.
QLineEdit* CPropertyPage_Module_AudioMonitor::DbEdit(int id, int64_t& value, std::function<std::vector<SRange>()> ranges)
{
    QLineEdit* edit = PlainEdit(id, QString::number(value));
    edit->setMaximumWidth(90);
    AddReader([this, edit, &value, ranges] {
        const std::string refusal = IntegerRefusal(edit->text().toStdString(), ranges(), value);
        if (refusal.empty())
            return true;
        edit->setFocus();
        TellUser(refusal);
        return false;
    });
    return edit;
}

QLineEdit* CPropertyPage_Module_AudioMonitor::RealEdit(int id, double& value)
{
    // With 15 significant digits 0.1 appears as 0.1; 17 digits would show 0.10000000000000001.
    QLineEdit* edit = PlainEdit(id, QString::number(value, 'g', 15));
    edit->setMaximumWidth(90);
    AddReader([this, edit, &value] {
        const std::optional<double> read = ParseReal(edit->text().toStdString());
        if (read)
        {
            value = *read;
            return true;
        }
        edit->setFocus();
        TellUser("Enter a number.");
        return false;
    });
    return edit;
}

void CPropertyPage_Module_AudioMonitor::Lay()
{
    SAudioMonitorPage& r = m_Record;
    // Not bound with NameField: the name is read together with the range choice by the reader
    // added last, after the numbers have been accepted.
    Row("Module Name:", {MakeNameEdit(r.name)});
    // Both buttons have the page as parent, which makes them exclude each other. A rangeChoice of
    // 1 is the fader and any other value the encoder; reading back writes 1 or 0.
    auto* encoder = new QRadioButton("Encoder (0-64)", this);
    encoder->setObjectName("1696");
    auto* fader = new QRadioButton("Fader (0-1024)", this);
    fader->setObjectName("1697");
    (r.rangeChoice == 1 ? fader : encoder)->setChecked(true);
    Row("Range:", {encoder, fader});
    m_pScales = new QTabBar(this);
    m_pScales->setObjectName("1448");
    m_pScales->addTab("logarithmic");
    m_pScales->setTabData(0, 0);
    m_pScales->addTab("linear");
    m_pScales->setTabData(1, 1);
    Wide(m_pScales);

    // The two scales' controls, each set in a box of its own that shows while its scale is chosen.
    auto box = [this](std::vector<QWidget*>& set, std::initializer_list<std::pair<const char*, std::pair<QWidget*, const char*>>> rows) {
        auto* holder = new QWidget(this);
        auto* grid = new QGridLayout(holder);
        grid->setContentsMargins(0, 0, 0, 0);
        int row = 0;
        for (const auto& [label, field] : rows)
        {
            grid->addWidget(new QLabel(label, holder), row, 0);
            // The layout makes the field a child of the holder, so hiding the holder hides its
            // fields too.
            grid->addWidget(field.first, row, 1);
            if (field.second)
                grid->addWidget(new QLabel(field.second, holder), row, 2);
            ++row;
        }
        grid->setColumnStretch(2, 1);
        set.push_back(holder);
        Wide(holder);
        return holder;
    };
    // Made (and so read on OK) in the order dim, mute clip, maximum, mute: each bound that names
    // the mute clip uses the value just read.
    QLineEdit* dim = DbEdit(1126, r.dim, [] { return std::vector<SRange>{SAudioMonitorPage::kDimRange}; });
    QLineEdit* muteClip = DbEdit(1125, r.muteClip, [] { return std::vector<SRange>{SAudioMonitorPage::kMuteClipRange}; });
    // These functions run on OK, long after Lay has returned. That works because r is a reference,
    // so the capture refers to m_Record itself. If the mute clip was -72 and -80 is typed, the
    // maximum is judged against -80.
    QLineEdit* maximum = DbEdit(1127, r.maximum, [&r] {
        return std::vector<SRange>{SAudioMonitorPage::kMaximumRange, AudioMaximumFloor(r.muteClip)};
    });
    QLineEdit* mute = DbEdit(1128, r.muteLevel, [&r] { return std::vector<SRange>{AudioMuteRange(r.muteClip)}; });
    box(m_LogControls, {{"Max (db):", {maximum, "( > Mute Clip)"}},
                        {"Mute Clip (db):", {muteClip, "(-72db to -128db)"}},
                        {"Mute (db):", {mute, "(<= Mute Clip)"}},
                        {"Dim (db):", {dim, "(1db to 70db)"}}});
    // The linear edits have readers as well, so Validate reads both scales whichever is shown.
    QLineEdit* linearMax = RealEdit(1895, r.linearMaximum);
    QLineEdit* linearMin = RealEdit(1896, r.linearMinimum);
    QLineEdit* linearMute = RealEdit(1897, r.linearMute);
    auto* minMax = new QPushButton("Get Min/Max from Parameter", this);
    minMax->setObjectName("1375");
    // In a dialog a push button is otherwise an automatic default, and Enter in an edit could
    // press it.
    minMax->setAutoDefault(false);
    box(m_LinearControls, {{"Max:", {linearMax, nullptr}}, {"Min:", {linearMin, nullptr}}, {"Mute:", {linearMute, nullptr}},
                           {"", {minMax, nullptr}}});

    m_pChannels = new QTabBar(this);
    m_pChannels->setObjectName("1683");
    static const char* const kTabs[4] = {"01 - 08", "09 - 16", "17 - 24", "25 - 32"};
    for (int tab = 0; tab < 4; ++tab)
    {
        m_pChannels->addTab(kTabs[tab]);
        m_pChannels->setTabData(tab, tab);
    }
    Wide(m_pChannels);
    m_pCaption = Text("");
    m_pCaption->setObjectName("1684");
    QLabel* left = Text("Left");
    left->setObjectName("1695");
    QLabel* right = Text("Right");
    right->setObjectName("1694");
    Row(nullptr, {left, right});
    // Puts the caption into the empty label column of the heading row just added. It must follow
    // that row directly, as the row is found as the last one in the grid.
    Grid()->addWidget(m_pCaption, Grid()->rowCount() - 1, 0);
    m_Shown.resize(SAudioMonitorPage::kShown);
    for (int line = 0; line < 8; ++line)
    {
        for (int side = 0; side < 2; ++side)
            m_Shown[static_cast<size_t>(2 * line + side)] =
                MakeDrop(1538 + 2 * line + side, CGadget_Parameter::GetThisClass(), nullptr);
        Row(nullptr, {m_Shown[static_cast<size_t>(2 * line)], m_Shown[static_cast<size_t>(2 * line + 1)]});
    }
    Note("* Drop the controlled gadgets into the fields");

    AddReader([this, fader] {
        m_Record.name = Name();
        m_Record.rangeChoice = fader->isChecked() ? 1 : 0;
        return true;
    });
    connect(m_pChannels, &QTabBar::currentChanged, this, [this](int tab) { OnChannelTabChanged(tab); });
    connect(m_pScales, &QTabBar::currentChanged, this, [this](int tab) { OnScaleTabChanged(tab); });
    connect(minMax, &QPushButton::clicked, this, [this] { OnGetMinMax(); });
    m_pScales->setCurrentIndex(r.scale != 0 ? 1 : 0);
    ShowSlots();
    // Setting the tab above emits a signal only if the index changes. For a stored scale of 0 it
    // does not, and without this call both boxes would stay visible.
    ShowScaleControls();
}

void CPropertyPage_Module_AudioMonitor::StoreShown() { module_form_pages::StoreShownSlots(m_Shown, m_Record.slots, m_First); }

void CPropertyPage_Module_AudioMonitor::ShowSlots()
{
    m_pCaption->setText(QString::fromStdString(AudioChannelCaption(m_First)));
    module_form_pages::ShowSlotFields(m_Shown, m_Record.slots, m_First);
}

// Stores, moves and shows in the same order as the split page. Tab 1, "09 - 16", starts at slot
// 16: channel 9 has slots 16 and 17 for left and right.
void CPropertyPage_Module_AudioMonitor::OnChannelTabChanged(int tab)
{
    EnsureBuilt();
    const std::optional<int> chosen = module_form_pages::ChosenTab(m_pChannels, tab);
    if (!chosen)
        return;
    StoreShown();
    m_First = *chosen * SAudioMonitorPage::kShown;
    ShowSlots();
}

void CPropertyPage_Module_AudioMonitor::OnScaleTabChanged(int tab)
{
    EnsureBuilt();
    const std::optional<int> chosen = module_form_pages::ChosenTab(m_pScales, tab);
    if (!chosen)
        return;
    // Goes into the record at once and not through a reader, since ShowScaleControls chooses the
    // box from it.
    m_Record.scale = *chosen;
    ShowScaleControls();
}

void CPropertyPage_Module_AudioMonitor::ShowScaleControls()
{
    for (QWidget* widget : m_LogControls)
        widget->setVisible(m_Record.scale == 0);
    for (QWidget* widget : m_LinearControls)
        widget->setVisible(m_Record.scale != 0);
}

bool CPropertyPage_Module_AudioMonitor::ScaleShown(int scale) const
{
    const auto& set = scale == 0 ? m_LogControls : m_LinearControls;
    // isHidden tells whether the box itself was hidden, whereas isVisible would also be false
    // while the page is not on screen. Before the page is laid the set is empty and the answer is
    // false.
    return !set.empty() && !set.front()->isHidden();
}

void CPropertyPage_Module_AudioMonitor::OnGetMinMax()
{
    EnsureBuilt();
    // Brings in parameters just dropped on the current tab, which FirstAssigned would otherwise
    // miss.
    StoreShown();
    const int first = m_Record.FirstAssigned();
    if (first < 0)
        return;
    CGadget_Parameter* parameter = m_Record.slots[first];
    // The parameter's integer limits are converted to user values and put into the edits, not the
    // record; they are read back on OK like typed numbers. If the limits convert to 10 and -80,
    // Max shows 10 while Min and Mute both show -80.
    const double maximum = parameter->DeviceToUserValue(parameter->GetIntegerMaximum());
    const double minimum = parameter->DeviceToUserValue(parameter->GetIntegerMinimum());
    Edit(1895)->setText(QString::number(maximum, 'g', 15));
    Edit(1896)->setText(QString::number(minimum, 'g', 15));
    Edit(1897)->setText(QString::number(minimum, 'g', 15));
}

bool CPropertyPage_Module_AudioMonitor::Validate()
{
    if (!CFormKindPage::Validate())
        return false;
    StoreShown();
    return true;
}

// --- the page factory -------------------------------------------------------------------------

CPropertyPage_Module* CreateFormModulePage(const char* pageClass)
{
    // The lambdas capture nothing, so they convert to plain function pointers. The cast in each
    // gives them the common return type that this conversion needs.
    struct SMaker
    {
        const char* name;
        CPropertyPage_Module* (*make)();
    };
    static const SMaker kMakers[] = {
        {"CPropertyPage_Module_SwitchViaBlind", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_SwitchViaBlind); }},
        {"CPropertyPage_Module_TagModifier", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_TagModifier); }},
        {"CPropertyPage_Module_UsageIndicator", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_UsageIndicator); }},
        {"CPropertyPage_Module_AutoDefault", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_AutoDefault); }},
        {"CPropertyPage_Module_AutoFader", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_AutoFader); }},
        {"CPropertyPage_Module_SonyCameraGain", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_SonyCameraGain); }},
        {"CPropertyPage_Module_TimerBase", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_TimerBase); }},
        {"CPropertyPage_Module_Mx33", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_Mx33); }},
        {"CPropertyPage_Module_Mx34", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_Mx34); }},
        {"CPropertyPage_Module_SumMatrixControl", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_SumMatrixControl); }},
        {"CPropertyPage_Module_ParameterLink", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_ParameterLink); }},
        {"CPropertyPage_Module_ParameterSplit", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_ParameterSplit); }},
        {"CPropertyPage_Module_AudioMonitor", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_AudioMonitor); }},
        {"CPropertyPage_Module_SimpleOCP", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_SimpleOCP); }},
    };
    // Compares the full class name, case included, so pageClass must not be null. Each match makes
    // a new page for the caller.
    for (const SMaker& maker : kMakers)
        if (std::strcmp(maker.name, pageClass) == 0)
            return maker.make();
    // A name not in the table is handed on to the list pages' factory, whose answer is returned
    // unchanged.
    return CreateListModulePage(pageClass);
}
