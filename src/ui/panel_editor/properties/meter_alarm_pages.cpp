/*
 * Builds three property tabs for peak meters and alarms items and moves values between their
 * widgets and the item. Each constructor lays out the widgets and connects them, UpdatePage fills
 * them from the current object, and user edits go through the Store functions of the rules. The
 * item is looked up again at each use, so a handler stores nothing when the page has no object of
 * its type. Drop and option handlers reload the page after storing, so it shows what the item
 * really holds; the style tab's handlers leave the widgets as edited.
 */
#include "ui/panel_editor/properties/meter_alarm_pages.h"

#include <QGridLayout>
#include <QLabel>

#include "panels/model/alarms_item.h"
#include "timing/gpi.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace {

constexpr char kDropNote[] = "* Drop the controlling item e.g. GPI into a field";

// The parent owns the field, and the minimum size keeps a target to drop on while it is empty.
// Which classes it takes is set afterwards by the caller through Rules().
CControl_ComponentDrop* MakeDrop(QWidget* parent)
{
    auto* drop = new CControl_ComponentDrop(parent);
    drop->setMinimumSize(160, 24);
    return drop;
}

// Changes a copy of the label's own font, so family and size stay those of the surrounding page.
QLabel* Heading(const char* text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// --- Peakmeter -------------------------------------------------------------------------------

CDialog_ObjectProperty_PI_Peakmeter::CDialog_ObjectProperty_PI_Peakmeter(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    using Meter = CPanelPageItem_PeakMeter;
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    grid->addWidget(Heading("Metering:", this), 0, 1);
    grid->addWidget(Heading("Alarms:", this), 0, 2);
    // Rows: the metering source and its alarm.
    const struct
    {
        const char* caption;
        Meter::ESource metering;
        Meter::ESource alarm;
    } rows[] = {
        {"Correlation:", Meter::eeCorrelation, Meter::eeCorrelationAlarm},
        {"Left:", Meter::eeLeft, Meter::eeLeftAlarm},
        {"Right:", Meter::eeRight, Meter::eeRightAlarm},
    };
    // Row 0 holds the headings. Every source below eeSourceCount has to occur in the table,
    // because UpdatePage uses all entries of m_Sources without a null check.
    int row = 1;
    for (const auto& r : rows)
    {
        grid->addWidget(new QLabel(r.caption, this), row, 0);
        int column = 1;
        // The metering source goes to column 1 and its alarm to column 2, under their headings.
        // m_Sources is indexed by the source itself, so the display order may differ from the
        // enum's.
        for (const Meter::ESource source : {r.metering, r.alarm})
        {
            m_Sources[source] = MakeDrop(this);
            // For the correlation alarm the list is empty, so no class rule is added and the field
            // takes any component.
            for (const CRuntimeClass* accepted : peak_meter::AcceptedClasses(source))
                m_Sources[source]->Rules().AcceptClass(accepted);
            grid->addWidget(m_Sources[source], row, column++);
            // The source is captured by value because the loop variable is gone when the signal
            // arrives. The reload matters when StoreSource keeps less than was dropped: a GPI on
            // the correlation alarm stores null, and the field must then become empty.
            connect(m_Sources[source], &CControl_ComponentDrop::Changed, this, [this, source] {
                if (CPanelPageItem_PeakMeter* item = Item())
                    peak_meter::StoreSource(*item, source, m_Sources[source]->GetComponent());
                UpdatePage();
            });
        }
        ++row;
    }
    // After three rows the counter is 4: the note takes row 4, and the empty row 5 below gets the
    // stretch, which pushes everything up.
    grid->addWidget(new QLabel(kDropNote, this), row++, 0, 1, 3);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
}

// Null when the page has no object or one of another class, so callers have to test the result.
CPanelPageItem_PeakMeter* CDialog_ObjectProperty_PI_Peakmeter::Item() const
{
    return dynamic_cast<CPanelPageItem_PeakMeter*>(GetObject());
}

void CDialog_ObjectProperty_PI_Peakmeter::UpdatePage()
{
    const CPanelPageItem_PeakMeter* item = Item();
    if (!item)
        return;
    // The sources are copied under the read lock and the fields filled after it is released, so no
    // widget code runs while the item is locked.
    CMatrix_Component* sources[CPanelPageItem_PeakMeter::eeSourceCount] = {};
    {
        const CPageStoreLock lock(*item, false);
        for (int i = 0; i < CPanelPageItem_PeakMeter::eeSourceCount; ++i)
            sources[i] = item->GetSource(static_cast<peak_meter::ESource>(i));
    }
    for (int i = 0; i < CPanelPageItem_PeakMeter::eeSourceCount; ++i)
        m_Sources[i]->SetComponent(sources[i], 0);
}

// --- Style -----------------------------------------------------------------------------------

CDialog_ObjectProperty_PI_PeakmeterStyle::CDialog_ObjectProperty_PI_PeakmeterStyle(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Caption:", this), 0, 0);
    m_Caption = new QLineEdit(this);
    grid->addWidget(m_Caption, 0, 1, 1, 3);
    grid->addWidget(new QLabel("db Offset:", this), 1, 0);
    m_DbOffset = new QLineEdit(this);
    m_DbOffset->setMaximumWidth(80);
    grid->addWidget(m_DbOffset, 1, 1);
    // The captions are indexed by EScale, like the entry lists and the loaded values, so all of
    // them must keep the enum's order. List i stands in row 2 + i, below caption and offset.
    const char* captions[peak_meter::eeScaleCount] = {"Style:", "Segments:", "Effect:", "Channels:"};
    for (int i = 0; i < peak_meter::eeScaleCount; ++i)
    {
        const auto scale = static_cast<peak_meter::EScale>(i);
        grid->addWidget(new QLabel(captions[i], this), 2 + i, 0);
        m_Scales[i] = new QComboBox(this);
        // The box must hold exactly these entries in this order, because UpdatePage selects by the
        // index that SelectText finds in the same list.
        for (const std::string& entry : peak_meter::ScaleEntries(scale))
            m_Scales[i]->addItem(QString::fromStdString(entry));
        grid->addWidget(m_Scales[i], 2 + i, 1, 1, 2);
        // The activated signal comes from a user's choice and not from setCurrentIndex, so a
        // stored text missing from the list stays in the item until the user picks an entry. The
        // text is stored, not the index.
        connect(m_Scales[i], &QComboBox::activated, this, [this, scale](int index) {
            CPanelPageItem_PeakMeter* item = Item();
            if (item && !m_Loading)
                peak_meter::StoreScale(*item, scale, m_Scales[scale]->itemText(index).toStdString());
        });
    }
    grid->setRowStretch(2 + peak_meter::eeScaleCount, 1);
    grid->setColumnStretch(3, 1);
    // The textEdited signal is not sent by setText, so filling the page stores nothing. Each
    // keystroke is stored at once.
    connect(m_Caption, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (CPanelPageItem_PeakMeter* item = Item(); item && !m_Loading)
            peak_meter::StoreCaption(*item, text.toStdString());
    });
    // Half-typed input is stored too: a lone "-" parses as 0 and makes the offset 0 until a digit
    // follows. Reloading here would replace the "-" with "0" while the user types.
    connect(m_DbOffset, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (CPanelPageItem_PeakMeter* item = Item(); item && !m_Loading)
            peak_meter::StoreDbOffset(*item, text.toStdString());
    });
}

CPanelPageItem_PeakMeter* CDialog_ObjectProperty_PI_PeakmeterStyle::Item() const
{
    return dynamic_cast<CPanelPageItem_PeakMeter*>(GetObject());
}

void CDialog_ObjectProperty_PI_PeakmeterStyle::UpdatePage()
{
    const CPanelPageItem_PeakMeter* item = Item();
    if (!item)
        return;
    // Marks the widget changes below as loading, so the handlers do not store them back into the
    // item.
    m_Loading = true;
    const peak_meter::SStyleState state = peak_meter::LoadStyle(*item);
    m_Caption->setText(QString::fromStdString(state.caption));
    m_DbOffset->setText(QString::number(state.dbOffset));
    // A text that is not in its list selects entry 0; the item itself is not changed by that.
    for (int i = 0; i < peak_meter::eeScaleCount; ++i)
        m_Scales[i]->setCurrentIndex(
            peak_meter::SelectText(peak_meter::ScaleEntries(static_cast<peak_meter::EScale>(i)), state.scale[i]));
    m_Loading = false;
}

// --- Alarms ----------------------------------------------------------------------------------

CDialog_ObjectProperty_PI_Alarms::CDialog_ObjectProperty_PI_Alarms(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    using namespace alarms_page;
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    // Captions stand in columns 0 and 2, each with its field one column to the right. Every link
    // needs a line here, since UpdatePage fills all entries of m_Links without a null check.
    const struct
    {
        ELink link;
        const char* caption;
        int row;
        int column;
    } fields[] = {
        {eeProcessingPanel, "Panel:", 1, 0},      {eeProcessingActivation, "Activation:", 2, 0},
        {eeInProcess, "In-Process:", 3, 0},       {eeViewingPanel, "Panel:", 1, 2},
        {eeViewingActivation, "Activation:", 2, 2}, {eeViewingFilter, "Filter:", 3, 2},
    };
    grid->addWidget(Heading("Processing:", this), 0, 0, 1, 2);
    grid->addWidget(Heading("Viewing:", this), 0, 2, 1, 2);
    for (const auto& f : fields)
    {
        const ELink link = f.link;
        grid->addWidget(new QLabel(f.caption, this), f.row, f.column);
        m_Links[link] = MakeDrop(this);
        // StoreLink checks against the same function, so what the field accepts and what can be
        // stored agree.
        const CRuntimeClass* accepted = AcceptedClass(link);
        // The GPI fields take their GPI in the drop button's mode 2.
        if (accepted == CGpi::GetThisClass())
            m_Links[link]->Rules().AcceptClassWithMode(accepted, 2);
        else
            m_Links[link]->Rules().AcceptClass(accepted);
        grid->addWidget(m_Links[link], f.row, f.column + 1);
        connect(m_Links[link], &CControl_ComponentDrop::Changed, this, [this, link] {
            if (CPanelPageItem_Alarms* item = Item())
                StoreLink(*item, link, m_Links[link]->GetComponent());
            UpdatePage();
        });
    }
    // The texts are indexed by EOption and must keep its order.
    const char* options[eeOptionCount] = {"Enlarge Alarms when active",
                                          "Process Alarm on left click on alarm indicators.",
                                          "Show User Information on alarm indicators."};
    for (int i = 0; i < eeOptionCount; ++i)
    {
        const auto option = static_cast<EOption>(i);
        m_Options[i] = new QCheckBox(options[i], this);
        grid->addWidget(m_Options[i], 4 + i, 0, 1, 4);
        // The clicked signal is sent for user clicks but not for setChecked, so UpdatePage can set
        // the boxes without storing, and this page needs no loading flag.
        connect(m_Options[i], &QCheckBox::clicked, this, [this, option](bool on) {
            if (CPanelPageItem_Alarms* item = Item())
                StoreOption(*item, option, on);
            UpdatePage();
        });
    }
    // With three options in rows 4 to 6, the note takes row 7 and the stretch goes to the empty
    // row 8.
    grid->addWidget(new QLabel(kDropNote, this), 4 + eeOptionCount, 0, 1, 4);
    grid->setRowStretch(5 + eeOptionCount, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
}

CPanelPageItem_Alarms* CDialog_ObjectProperty_PI_Alarms::Item() const
{
    return dynamic_cast<CPanelPageItem_Alarms*>(GetObject());
}

void CDialog_ObjectProperty_PI_Alarms::UpdatePage()
{
    const CPanelPageItem_Alarms* item = Item();
    if (!item)
        return;
    // Load returns a copy and gives up its lock before the widgets are filled.
    const alarms_page::SState state = alarms_page::Load(*item);
    for (int i = 0; i < alarms_page::eeLinkCount; ++i)
        m_Links[i]->SetComponent(state.link[i], 0);
    for (int i = 0; i < alarms_page::eeOptionCount; ++i)
        m_Options[i]->setChecked(state.option[i]);
}
