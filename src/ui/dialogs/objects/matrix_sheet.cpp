/*
 * Builds the settings dialog, with a navigation tree or as a wizard, and carries values between
 * its widgets and one settings record. The pages defined here fill their widgets in the
 * constructor and hold edits until Save. The tree and the wizard buttons reach pages through
 * ShowPage, which builds a page once and keeps it, so unsaved edits survive switching. Closing
 * with OK runs TakeValues in two passes: built pages save until one refuses, and only when none
 * does are their OnOK methods called. The debug page bypasses the record: it works on process-wide
 * trace state and the application profile.
 */
#include "ui/dialogs/objects/matrix_sheet.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/color.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "ui/controls/picture_buttons.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/pool_order_page.h"
#include "ui/dialogs/objects/tag_groups_page.h"

namespace matrix_sheet {

// Makes a named spin box owned by the parent; the object name is what lets a caller find it again
// with findChild.
QSpinBox* Spin(QWidget* parent, int minimum, int maximum, int value, const QString& name)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    // The range has to come before the value. A new QSpinBox accepts 0 to 99, so setting 1000
    // first would leave 99. A value outside the given range is clamped too, and the clamped number
    // is what a later Save returns.
    box->setRange(minimum, maximum);
    box->setValue(value);
    return box;
}

/// "Retention limit for Log Files:" days and GB, "Retention limit for Alarm etc.:" days.
std::array<QSpinBox*, 3> AddRetention(QFormLayout* form, QWidget* parent, const SSystemSettings& settings)
{
    // The limits, the values and the returned boxes share one index order: log days, log
    // gigabytes, reporting days. SaveRetention reads the boxes back by the same positions, so a
    // change of order must be made in all of these places.
    const auto& limits = CApplication::kRetentionSettings;
    const int32_t values[3] = {settings.logRetentionDays, settings.logRetentionGb, settings.reportingRetentionDays};
    std::array<QSpinBox*, 3> boxes{};
    for (int i = 0; i < 3; ++i)
        boxes[static_cast<size_t>(i)] = Spin(parent, static_cast<int>(limits[i].minimum),
                                             static_cast<int>(limits[i].maximum), values[i], QString("retention%1").arg(i));
    form->addRow(new QLabel("Retention limit for Log Files:", parent));
    form->addRow("Days:", boxes[0]);
    form->addRow("GByte:", boxes[1]);
    form->addRow(new QLabel("Retention limit for Alarm etc.:", parent));
    form->addRow("Days:", boxes[2]);
    auto* compact = new QSpinBox(parent);
    compact->setEnabled(false);
    form->addRow(new QLabel("Compact Log Files after:", parent));
    form->addRow("Days:", compact);
    // The 999 of this hint gets no special treatment in these helpers: SaveRetention stores the
    // number exactly as the box shows it.
    form->addRow(new QLabel("*) Enter 999 for no limit", parent));
    return boxes;
}

// Counterpart of AddRetention. The size page calls it even when it was built without retention
// boxes; its array then holds only null pointers, and testing the first is enough because
// AddRetention fills all three together. The record's limits stay untouched in that case.
void SaveRetention(const std::array<QSpinBox*, 3>& boxes, SSystemSettings& settings)
{
    if (!boxes[0])
        return;
    settings.logRetentionDays = boxes[0]->value();
    settings.logRetentionGb = boxes[1]->value();
    settings.reportingRetentionDays = boxes[2]->value();
}

// Row captions indexed by talk state, in the same order as the colour array of the record. The
// array has a fixed size, so a caption too many does not compile, while one too few would leave a
// null pointer at the end.
constexpr const char* kTalkStates[SSystemSettings::kPushToTalkStates] = {
    "normal:", "is talking:", "is listening:", "is blocked:", "afterglow 1:", "afterglow 2:", "last caller:",
    "latest last caller:"};

// Copies the palette into a vector, the form in which the push-to-talk page hands it to its colour
// buttons.
std::vector<ColorValue> PaletteTable()
{
    const auto& palette = GetPalette64();
    return {palette.begin(), palette.end()};
}

}  // namespace matrix_sheet

// --- size and options, settings, logging ------------------------------------------------------

CPropertyPage_MatrixSize::CPropertyPage_MatrixSize(const SSystemSettings& settings, const CMatrix_Document* document,
                                                   bool withRetention, QWidget* parent)
    : CMatrixSheetPage(parent)
{
    using namespace matrix_sheet;
    // One constructor serves two pages, and the object name tells them apart. The flag also
    // decides whether m_Retention is filled or stays all null, which Save relies on.
    setObjectName(withRetention ? "CPropertyPage_MatrixSettings" : "CPropertyPage_MatrixSize");
    auto* form = new QFormLayout(this);
    m_Counts[0] = Spin(this, 1, SSystemSettings::kMaxMasterCount, settings.sourceCount, "sources");
    m_Counts[1] = Spin(this, 1, SSystemSettings::kMaxMasterCount, settings.targetCount, "targets");
    form->addRow("Sources:", m_Counts[0]);
    form->addRow("Targets:", m_Counts[1]);
    m_AutoLoad = new QCheckBox("Load current configuration at program startup.", this);
    // The tick shows the stored option even where the box is disabled below. Disabling does not
    // clear it, so Save hands back the stored value for a configuration that has no path yet.
    m_AutoLoad->setChecked(settings.autoLoad);
    // Only a saved configuration can be loaded at start-up.
    m_AutoLoad->setEnabled(document && !document->GetPathName().empty());
    m_LabelsOnly = new QCheckBox("Only use Labels stored within the configuration. *", this);
    m_LabelsOnly->setChecked(settings.labelsOnlyInConfiguration);
    m_StorageOnly = new QCheckBox("Only use Storage-groups stored within the configurations. *", this);
    m_StorageOnly->setChecked(settings.storageGroupsOnlyInConfiguration);
    for (QCheckBox* box : {m_AutoLoad, m_LabelsOnly, m_StorageOnly})
        form->addRow(box);
    form->addRow(new QLabel("*) Typically used in OB-Trucks and Production centric applications.", this));
    if (withRetention)
        m_Retention = AddRetention(form, this, settings);
}

// Cannot refuse: the spin boxes already keep the counts between 1 and kMaxMasterCount, so there is
// nothing left to check.
bool CPropertyPage_MatrixSize::Save(SSystemSettings& settings)
{
    TracePlain("CPropertyPage_MatrixSize::OnOK()\v");
    settings.sourceCount = m_Counts[0]->value();
    settings.targetCount = m_Counts[1]->value();
    settings.autoLoad = m_AutoLoad->isChecked();
    settings.labelsOnlyInConfiguration = m_LabelsOnly->isChecked();
    settings.storageGroupsOnlyInConfiguration = m_StorageOnly->isChecked();
    matrix_sheet::SaveRetention(m_Retention, settings);
    return true;
}

// Offers the same three limits as the retention part of the wizard's first page, through the same
// helper, so ranges and order agree in both places.
CPropertyPage_MiscSettings::CPropertyPage_MiscSettings(const SSystemSettings& settings, QWidget* parent)
    : CMatrixSheetPage(parent)
{
    setObjectName("CPropertyPage_MiscSettings");
    auto* form = new QFormLayout(this);
    m_Retention = matrix_sheet::AddRetention(form, this, settings);
}

bool CPropertyPage_MiscSettings::Save(SSystemSettings& settings)
{
    TracePlain("CPropertyPage_MatrixSize::OnOK()\v");
    matrix_sheet::SaveRetention(m_Retention, settings);
    return true;
}

// --- debug flags --------------------------------------------------------------------------------

CPropertyPage_MatrixDebug::CPropertyPage_MatrixDebug(CApplication& app, IUserInterface* ui, QWidget* parent)
    : CMatrixSheetPage(parent), m_App(app), m_Ui(ui)
{
    setObjectName("CPropertyPage_MatrixDebug");
    auto* layout = new QVBoxLayout(this);
    auto* warning = new QLabel("WARNING:\nAny set Debug flag will impact system performance.\n"
                               "Changes will become affective immediately.\n"
                               "DO NOT change any settings if you are not sure about the consequences or have not "
                               "been instructed to do so by somebody who is.",
                               this);
    warning->setWordWrap(true);
    layout->addWidget(warning);
    m_Tabs = new QTabBar(this);
    m_Tabs->addTab("Basic");
    // Adding the first tab makes it current and emits currentChanged. The signal is therefore
    // connected only at the end of the constructor, since Fill needs the check boxes to exist.
    m_Tabs->setTabData(0, 0);
    layout->addWidget(m_Tabs);
    auto* grid = new QGridLayout;
    constexpr int kRows = 10;
    for (int column = 0; column < 3; ++column)
    {
        grid->addWidget(new QLabel("S", this), 0, column * 2);
        grid->addWidget(new QLabel("C", this), 0, column * 2 + 1);
    }
    // Flags run down ten rows, then move on to the next pair of columns; row 0 holds the headings.
    // Flag 23 gives row 1 + 3 = 4 and group 2, so its start-up box sits in column 4 and its
    // current box in column 5.
    for (int i = 0; i < kFlags; ++i)
    {
        m_Startup[static_cast<size_t>(i)] = new QCheckBox(this);
        m_Startup[static_cast<size_t>(i)]->setObjectName(QString("startup%1").arg(i));
        m_Current[static_cast<size_t>(i)] = new QCheckBox(this);
        m_Current[static_cast<size_t>(i)]->setObjectName(QString("current%1").arg(i));
        grid->addWidget(m_Startup[static_cast<size_t>(i)], 1 + i % kRows, (i / kRows) * 2);
        grid->addWidget(m_Current[static_cast<size_t>(i)], 1 + i % kRows, (i / kRows) * 2 + 1);
        // The clicked signal fires for the user's clicks but not for setChecked, so Fill can
        // update the boxes without switching any flag. A click here changes the running program at
        // once, and Cancel does not take it back.
        QObject::connect(m_Current[static_cast<size_t>(i)], &QCheckBox::clicked, this,
                         [i](bool on) { SetDebugFlag(i, on); });
        // Start-up flags change only in m_StartupFlags and reach the profile in OnOK, so Cancel
        // drops them. With flags 64, ticking flag 1 gives 64 | 2 = 66, and unticking flag 6 then
        // leaves 2.
        QObject::connect(m_Startup[static_cast<size_t>(i)], &QCheckBox::clicked, this, [this, i](bool on) {
            m_StartupFlags = on ? m_StartupFlags | (1u << i) : m_StartupFlags & ~(1u << i);
        });
    }
    layout->addLayout(grid);
    layout->addWidget(new QLabel("*) S - Startup, C - Current", this));
    auto* file = new QHBoxLayout;
    m_Trace = new QPushButton("Trace", this);
    m_Stop = new QPushButton("Stop", this);
    auto* open = new QPushButton("Open", this);
    open->setEnabled(false);
    m_File = new QLineEdit(this);
    m_Append = new QCheckBox("Append", this);
    for (QWidget* widget : std::initializer_list<QWidget*>{m_Trace, m_Stop, open, m_File, m_Append})
        file->addWidget(widget);
    layout->addLayout(file);
    QObject::connect(m_Trace, &QPushButton::clicked, this, [this] { OnTrace(); });
    QObject::connect(m_Stop, &QPushButton::clicked, this, [this] {
        StopTraceFile();
        SetEnableState();
    });
    QObject::connect(m_Tabs, &QTabBar::currentChanged, this, [this] { Fill(); });

    // The default 64 is 1u << 6, so it ticks the start-up box of flag 6. Bits 30 and 31 have no
    // box; they are kept as read and written back unchanged by OnOK.
    m_StartupFlags = static_cast<uint32_t>(m_App.GetProfileInt(CApplication::kSettings, "Startup Debug Flags", 64));
    // A trace that is already running shows its own file name; the profile's name is used when
    // none runs or the running one reports an empty name.
    std::string name = IsTracingToFile() ? GetTraceFileName() : std::string();
    if (name.empty())
        name = m_App.GetProfileString(CApplication::kSettings, "Trace File", "Trace.txt");
    std::string append = m_App.GetProfileString(CApplication::kSettings, "Trace File Append", "false");
    // Lower-casing makes the comparison below accept "TRUE" or "True" as well. The cast to
    // unsigned char is needed because std::tolower is undefined for negative character values.
    for (char& c : append)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m_Append->setChecked(append == "true");
    m_File->setText(QString::fromStdString(name));
    Fill();
    SetEnableState();
}

// Sets both columns from their sources: the current boxes from the program's flags, the start-up
// boxes from this page's own copy. Clicks not yet written to the profile therefore survive a
// refill.
void CPropertyPage_MatrixDebug::Fill()
{
    // One load gives all boxes the same snapshot even if another thread changes a flag meanwhile.
    // Relaxed order is enough, because no other data is read on the strength of this value.
    const uint32_t current = g_DebugFlags.load(std::memory_order_relaxed);
    for (int i = 0; i < kFlags; ++i)
    {
        m_Current[static_cast<size_t>(i)]->setText(QString::fromStdString(DebugFlagLabel(i, GetDebugFlagName(i))));
        m_Current[static_cast<size_t>(i)]->setChecked(current & (1u << i));
        m_Startup[static_cast<size_t>(i)]->setChecked(m_StartupFlags & (1u << i));
    }
}

// Starts tracing to the file named in the edit field. A refused name returns early, leaving the
// trace state, the profile and the buttons as they were.
void CPropertyPage_MatrixDebug::OnTrace()
{
    const std::string name = m_File->text().toStdString();
    // The trace file stays in the trace folder: a name with a folder is refused.
    if (const std::optional<std::string> refused = RefuseTraceFileName(name))
    {
        // The page keeps the interface pointer it was built with. When that is null the
        // application's is asked for at this moment, and when that is null too the refusal goes
        // only to the trace.
        IUserInterface* ui = m_Ui ? m_Ui : m_App.GetUserInterface();
        if (ui)
            ui->ShowMessage({"Morvantis", *refused, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
        TraceHighlighted("\vTrace file name refused: %s\v", name.c_str());
        return;
    }
    const bool append = m_Append->isChecked();
    // The profile is written only after a successful start, so a name that could not be opened is
    // not remembered. The name is read back from the trace module, since blanks were collapsed and
    // it may differ from what was typed.
    if (StartTraceFile(CollapseBlanks(name), append))
    {
        m_App.WriteProfileString(CApplication::kSettings, "Trace File", GetTraceFileName().c_str());
        m_App.WriteProfileString(CApplication::kSettings, "Trace File Append", append ? "true" : "false");
        m_File->setText(QString::fromStdString(GetTraceFileName()));
    }
    SetEnableState();
}

// Derives the buttons from the real trace state rather than from the last click. After a failed
// start Trace therefore stays enabled and Stop disabled. It must run after every start or stop
// made on this page.
void CPropertyPage_MatrixDebug::SetEnableState()
{
    const bool open = IsTracingToFile();
    m_Trace->setEnabled(!open);
    m_Append->setEnabled(!open);
    m_Stop->setEnabled(open);
}

// Runs only once every built page has saved, so a refusal elsewhere in the sheet leaves the stored
// start-up flags alone. The cast mirrors the one made when reading, which keeps the bit pattern.
void CPropertyPage_MatrixDebug::OnOK()
{
    m_App.WriteProfileInt(CApplication::kSettings, "Startup Debug Flags", static_cast<int32_t>(m_StartupFlags));
}

// --- tally flags --------------------------------------------------------------------------------

CPropertyPage_MatrixTally::CPropertyPage_MatrixTally(const SSystemSettings& settings, CMatrix_Document* document,
                                                     QWidget* parent)
    : CMatrixSheetPage(parent), m_Mask(settings.tallyMask)
{
    setObjectName("CPropertyPage_MatrixTally");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Tally Feedback (Reflection) control:", this), 0, 0, 1, 2);
    for (int i = 0; i < 32; ++i)
    {
        // Without a document there are no type names, and the label is made from the number and an
        // empty name.
        const std::string name = document ? document->GetMatrix().GetTallyTypeName(i, true) : std::string();
        auto* box = new QCheckBox(QString::fromStdString(TallyFlagLabel(i, name)), this);
        box->setObjectName(QString("tally%1").arg(i));
        // The mask is signed in the record but is tested and changed as unsigned, so that flag 31,
        // the sign bit, works like the others.
        box->setChecked(static_cast<uint32_t>(m_Mask) & (1u << i));
        box->setEnabled(i >= 2);  // flags 0 and 1 are not changed here
        // Two columns of sixteen below the heading: flag 18 lands in row 1 + 2 = 3 of column 1.
        layout->addWidget(box, 1 + i % 16, i / 16);
        m_Boxes[static_cast<size_t>(i)] = box;
        // Each click changes one bit of the page's copy. From mask 12 (flags 2 and 3), unticking
        // flag 3 gives 4, and ticking flag 4 then gives 20.
        QObject::connect(box, &QCheckBox::clicked, this, [this, i](bool on) {
            const uint32_t mask = static_cast<uint32_t>(m_Mask);
            m_Mask = static_cast<int32_t>(on ? mask | (1u << i) : mask & ~(1u << i));
        });
    }
}

bool CPropertyPage_MatrixTally::Save(SSystemSettings& settings)
{
    // The whole mask goes back, including flags 0 and 1 exactly as they were read, because their
    // disabled boxes cannot be clicked.
    settings.tallyMask = m_Mask;
    return true;
}

// --- push-to-talk -------------------------------------------------------------------------------

CPropertyPage_PushToTalk::CPropertyPage_PushToTalk(const SSystemSettings& settings, QWidget* parent)
    : CMatrixSheetPage(parent), m_Colours(settings.pushToTalkColours), m_Times(PushToTalkTimes(settings.pushToTalkTimes))
{
    using namespace matrix_sheet;
    // The page works on its own copies of colours and times, taken in the initializer list; the
    // record sees them again only in Save. The four time boxes pair with m_Times by index, so that
    // vector must hold exactly four entries.
    setObjectName("CPropertyPage_PushToTalk");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("tqzPanel color", this), 0, 1);
    grid->addWidget(new QLabel("KRPxx color", this), 0, 2);
    const std::vector<ColorValue> table = PaletteTable();
    for (int i = 0; i < SSystemSettings::kPushToTalkStates; ++i)
    {
        const SSystemSettings::SPushToTalkColours& colours = m_Colours[static_cast<size_t>(i)];
        grid->addWidget(new QLabel(kTalkStates[i], this), 1 + i, 0);
        // The software button carries a text and a background colour, the hardware button only a
        // background. Both stay reachable by state index, so a choice on the first can update the
        // second.
        auto* software = new CControl_ColorButton(this);
        software->Init("Text", true, false);
        software->SetColorTable(table);
        software->SetColors({colours.text, colours.background});
        auto* hardware = new CControl_ColorButton(this);
        hardware->Init("Text", false, false);
        hardware->SetColorTable(table);
        hardware->SetBkColor(colours.hardware);
        for (CControl_ColorButton* button : {software, hardware})
            button->setMinimumSize(90, 22);
        grid->addWidget(software, 1 + i, 1);
        grid->addWidget(hardware, 1 + i, 2);
        m_Software[static_cast<size_t>(i)] = software;
        m_Hardware[static_cast<size_t>(i)] = hardware;
        QObject::connect(software, &CControl_ColorButton::ColorChosen, this, [this, i] { OnSoftwareChosen(i); });
        QObject::connect(hardware, &CControl_ColorButton::ColorChosen, this, [this, i] { OnHardwareChosen(i); });
    }
    // The release delay beside "is blocked", the afterglows and the decay below it.
    const char* units[4] = {"ms", "s", "s", "s"};
    for (int t = 0; t < 4; ++t)
    {
        const SPushToTalkTime& time = m_Times[static_cast<size_t>(t)];
        // Range and value are in the unit shown beside the box, while the entry itself also keeps
        // milliseconds for the record. The first box goes to row 4, the row of state 3, "is
        // blocked:".
        m_TimeBoxes[static_cast<size_t>(t)] = Spin(this, time.minimum, time.maximum, time.Shown(), QString("time%1").arg(t));
        grid->addWidget(m_TimeBoxes[static_cast<size_t>(t)], 4 + t, 3);
        grid->addWidget(new QLabel(units[t], this), 4 + t, 4);
    }
    grid->addWidget(new QLabel("* using red is not recommended", this), 9, 0, 1, 5);
    grid->setRowStretch(10, 1);
}

// Takes over both colours of the software button and lets the hardware colour follow where
// FollowBackground says so. The link runs one way: OnHardwareChosen leaves the software colours
// alone.
void CPropertyPage_PushToTalk::OnSoftwareChosen(int state)
{
    SSystemSettings::SPushToTalkColours& colours = m_Colours[static_cast<size_t>(state)];
    // This has to be a copy taken before the background is overwritten, because FollowBackground
    // compares the hardware colour's situation before and after the change.
    const uint32_t oldBackground = colours.background;
    CControl_ColorButton* software = m_Software[static_cast<size_t>(state)];
    colours.text = software->GetTextColor();
    colours.background = software->GetBkColor();
    const uint32_t hardware = FollowBackground(colours.hardware, oldBackground, colours.background);
    if (hardware != colours.hardware)
    {
        colours.hardware = hardware;
        m_Hardware[static_cast<size_t>(state)]->SetBkColor(hardware);
    }
}

void CPropertyPage_PushToTalk::OnHardwareChosen(int state)
{
    m_Colours[static_cast<size_t>(state)].hardware = m_Hardware[static_cast<size_t>(state)]->GetBkColor();
}

// Works in two passes so that a refused time leaves the record untouched: first every box is
// offered to its entry, and colours and times are copied only when all were accepted. On refusal
// the focus marks the box at fault, and TakeValues brings the page to the front.
bool CPropertyPage_PushToTalk::Save(SSystemSettings& settings)
{
    for (size_t t = 0; t < m_Times.size(); ++t)
        if (!m_Times[t].Take(m_TimeBoxes[t]->value()))
        {
            m_TimeBoxes[t]->setFocus();
            return false;
        }
    settings.pushToTalkColours = m_Colours;
    for (size_t t = 0; t < m_Times.size(); ++t)
        settings.pushToTalkTimes[t] = m_Times[t].milliseconds;
    return true;
}

// --- the sheet ------------------------------------------------------------------------------------

CPropertySheet_Matrix::CPropertySheet_Matrix(SSystemSettings& settings, CMatrix_Document* document, bool wizard,
                                             CApplication& app, QWidget* parent)
    : CCheckedOkDialog(parent),
      m_Settings(settings),
      m_Document(document),
      m_App(app),
      m_Layout(MatrixSheetLayout(document != nullptr, wizard)),
      m_Active(m_Layout.active),
      m_Stack(new QStackedWidget(this))
{
    // m_Active is initialised from m_Layout, which works only while m_Layout is declared first in
    // the class: members are initialised in declaration order, not in the order of the list.
    setObjectName("CPropertySheet_Matrix");
    setWindowTitle("Matrix Properties");
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    layout->addLayout(body);
    auto* buttons = new QDialogButtonBox(this);
    if (wizard)
    {
        // A new configuration proposes 1000 signals on either edge.
        if (m_Settings.sourceCount <= 0)
            m_Settings.sourceCount = 1000;
        // The proposals go straight into the record and must be there before ShowPage at the end
        // of the constructor, since the first page reads the counts while it is being built. A
        // positive count is kept.
        if (m_Settings.targetCount <= 0)
            m_Settings.targetCount = 1000;
        // The action role keeps Back and Next from closing the dialog: such buttons emit neither
        // accepted nor rejected. Finish has the accept role and so takes the same way as OK.
        m_BackButton = buttons->addButton("< &Back", QDialogButtonBox::ActionRole);
        m_NextButton = buttons->addButton("&Next >", QDialogButtonBox::ActionRole);
        m_FinishButton = buttons->addButton("Finish", QDialogButtonBox::AcceptRole);
        buttons->addButton(QDialogButtonBox::Cancel);
        QObject::connect(m_BackButton, &QPushButton::clicked, this, [this] { Back(); });
        QObject::connect(m_NextButton, &QPushButton::clicked, this, [this] { Next(); });
    }
    else
    {
        m_Tree = new QTreeWidget(this);
        m_Tree->setObjectName("navigation");
        m_Tree->setHeaderHidden(true);
        m_Tree->setFixedWidth(180);
        for (const SSheetCategory& category : m_Layout.categories)
        {
            auto* node = new QTreeWidgetItem(m_Tree, {QString::fromStdString(category.name)});
            for (EMatrixPage page : category.pages)
            {
                // Only page items carry a page number in their user data. m_Items leads from page
                // to item, and ShowPage also uses it to decide which pages this sheet holds.
                auto* item = new QTreeWidgetItem(node, {MatrixPageCaption(page)});
                item->setData(0, Qt::UserRole, static_cast<int>(page));
                m_Items[page] = item;
            }
        }
        m_Tree->expandAll();
        body->addWidget(m_Tree);
        // A category shows its first page.
        QObject::connect(m_Tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
            if (!item)
                return;
            if (item->childCount() > 0)
                item = item->child(0);
            ShowPage(static_cast<EMatrixPage>(item->data(0, Qt::UserRole).toInt()));
        });
        buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }
    body->addWidget(m_Stack, 1);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Comes last because it needs the stack, the tree items and the wizard buttons.
    // SetUserInterface cannot have been called yet, so the page built here receives a null
    // interface.
    ShowPage(m_Active);
    resize(wizard ? 640 : 760, 520);
}

// The maps hold plain pointers and own nothing: Qt deletes the pages with the stack, and the tree
// deletes its items.
CPropertySheet_Matrix::~CPropertySheet_Matrix() = default;

CMatrixSheetPage* CPropertySheet_Matrix::Page(EMatrixPage page) const
{
    const auto found = m_Pages.find(page);
    return found == m_Pages.end() ? nullptr : found->second;
}

// Creates a page from the record as it is now, with the stack as parent. The interface pointer is
// passed by value, so a later SetUserInterface does not reach pages that already exist.
CMatrixSheetPage* CPropertySheet_Matrix::Build(EMatrixPage page)
{
    switch (page)
    {
    case EMatrixPage::Settings: return new CPropertyPage_MatrixSettings(m_Settings, m_Document, m_Stack);
    case EMatrixPage::Size: return new CPropertyPage_MatrixSize(m_Settings, m_Document, false, m_Stack);
    case EMatrixPage::Logging: return new CPropertyPage_MiscSettings(m_Settings, m_Stack);
    case EMatrixPage::Debug: return new CPropertyPage_MatrixDebug(m_App, m_Ui, m_Stack);
    case EMatrixPage::Tally: return new CPropertyPage_MatrixTally(m_Settings, m_Document, m_Stack);
    case EMatrixPage::PushToTalk: return new CPropertyPage_PushToTalk(m_Settings, m_Stack);
    case EMatrixPage::Layers: return new CPropertyPage_MatrixLayers(m_Settings, m_Document, m_Ui, m_Stack);
    case EMatrixPage::Channels: return new CPropertyPage_MatrixChannels(m_Settings, m_Document, m_Ui, m_Stack);
    case EMatrixPage::PoolOrder: return new CPropertyPage_PoolInformation(m_Document, m_Ui, m_Stack);
    case EMatrixPage::TagGroups: return new CPropertyPage_PoolTags(m_Document, m_Stack);
    }
    return nullptr;
}

// The single way to change pages, used by the tree, the wizard buttons and a refused save. It
// keeps the stack, m_Active, the tree selection and the wizard buttons in step, so none of them
// should be changed on its own.
CMatrixSheetPage* CPropertySheet_Matrix::ShowPage(EMatrixPage page)
{
    // A wizard has no tree and its m_Items stays empty, so its pages are looked up in the layout's
    // list instead.
    const bool held = m_Layout.wizard ? std::find(m_Layout.wizardPages.begin(), m_Layout.wizardPages.end(), page) !=
                                            m_Layout.wizardPages.end()
                                      : m_Items.count(page) > 0;
    if (!held)
        return nullptr;
    CMatrixSheetPage* shown = Page(page);
    if (!shown)
    {
        shown = Build(page);
        if (!shown)
            return nullptr;
        m_Pages[page] = shown;
        m_Stack->addWidget(shown);
    }
    m_Stack->setCurrentWidget(shown);
    m_Active = page;
    if (m_Tree)
    {
        // Selecting the item would emit currentItemChanged and call this method again. Blocking
        // the tree's signals prevents that and still moves the selection, for example from a
        // clicked category to its first page.
        const QSignalBlocker quiet(m_Tree);
        m_Tree->setCurrentItem(m_Items[page]);
    }
    UpdateWizardButtons();
    return shown;
}

// The sheet without a wizard never creates these three buttons, so the early return also guards
// against null pointers.
void CPropertySheet_Matrix::UpdateWizardButtons()
{
    if (!m_Layout.wizard)
        return;
    // The first page allows only Next, the last Back and Finish.
    const bool first = m_Active == m_Layout.wizardPages.front();
    m_BackButton->setEnabled(!first);
    m_NextButton->setEnabled(first);
    m_FinishButton->setEnabled(!first);
}

bool CPropertySheet_Matrix::Next()
{
    if (!m_Layout.wizard || m_Active != m_Layout.wizardPages.front())
        return false;
    // The first page saves before the second is shown, because a page built now reads the record
    // in its constructor. A second page that already exists is shown as it was left and does not
    // read the record again.
    if (CMatrixSheetPage* page = Page(m_Active); page && !page->Save(m_Settings))
        return false;
    return ShowPage(m_Layout.wizardPages.back()) != nullptr;
}

// Saves nothing: the page being left keeps its edits in its widgets, and they are collected by
// TakeValues at Finish.
bool CPropertySheet_Matrix::Back()
{
    if (!m_Layout.wizard || m_Active == m_Layout.wizardPages.front())
        return false;
    return ShowPage(m_Layout.wizardPages.front()) != nullptr;
}

bool CPropertySheet_Matrix::TakeValues()
{
    // Pages save in the order of their EMatrixPage values, not in the order of visits. Those
    // before a refusing page have already written to the record, so it can hold a mix of old and
    // new values until a later OK succeeds.
    for (const auto& [id, page] : m_Pages)
        if (!page->Save(m_Settings))
        {
            ShowPage(id);
            return false;
        }
    // A separate loop, because OnOK may write outside the record, as the debug page does with the
    // profile; such writes must wait until no page can refuse any more.
    for (const auto& [id, page] : m_Pages)
        page->OnOK();
    return true;
}
