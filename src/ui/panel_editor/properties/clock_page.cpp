/*
 * Builds the property page of a clock item and keeps it in step with that item. Each control hands
 * its new value to one gate, `Stored`, which writes it through the clock_page functions;
 * `UpdatePage` goes the other way and holds `m_Loading` set meanwhile, so that filling the
 * controls does not write back. The zone and format choices come from Qt's time zone and locale
 * data and are built once for the whole process.
 */
#include "ui/panel_editor/properties/clock_page.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QTimeZone>

#include <set>

#include "panels/model/readout_items.h"
#include "ui/panel_editor/properties/page_drop_field.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"

namespace {

/// The zone a Windows id stands for. The toolkit's table may predate a zone's change of offset
/// (a region that moved to its neighbour's time, as Chihuahua or Almaty did), and the Windows
/// zone keeps its own offset: so the default zone is taken only while its standard offset is
/// the one of five years ago, else the first of the id's zones whose offset has not changed.
QTimeZone ZoneOfWindowsId(const QByteArray& windows)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime before = now.addYears(-5);
    // The standard offset leaves out daylight saving, so the season does not matter. A zone at
    // -21600 seconds now and -25200 five years ago is not stable. Validity is tested first, before
    // an offset is asked for.
    const auto stable = [&](const QTimeZone& zone) {
        return zone.isValid() && zone.standardTimeOffset(now) == zone.standardTimeOffset(before);
    };
    const QTimeZone fallback(QTimeZone::windowsIdToDefaultIanaId(windows));
    if (stable(fallback))
        return fallback;
    for (const QByteArray& iana : QTimeZone::windowsIdToIanaIds(windows))
        if (const QTimeZone zone(iana); stable(zone))
            return zone;
    // When no zone of the id kept its offset, the default is used all the same. It can be invalid
    // for an unknown id, so the caller has to check.
    return fallback;
}

}  // namespace

// The table is built at the first call and the reference stays good until the program ends. The
// offsets are those of that first call.
const std::vector<clock_page::SZone>& SystemTimeZones()
{
    static const std::vector<clock_page::SZone> zones = [] {
        std::vector<clock_page::SZone> list;
        std::set<QByteArray> seen;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const QByteArray& iana : QTimeZone::availableTimeZoneIds())
        {
            const QByteArray windows = QTimeZone::ianaIdToWindowsId(iana);
            // Many zones share one Windows id, and only the first one seen makes an entry. An id
            // without a Windows counterpart is skipped before the insertion.
            if (windows.isEmpty() || !seen.insert(windows).second)
                continue;
            const QTimeZone zone = ZoneOfWindowsId(windows);
            if (!zone.isValid())
                continue;
            // Qt gives seconds and the display name takes minutes: 19800 becomes 330, and -12600
            // becomes -210.
            const int offset = zone.standardTimeOffset(now) / 60;
            list.push_back({clock_page::ZoneDisplayName(offset, windows.toStdString()), windows.toStdString(),
                            zone.id().toStdString()});
        }
        return list;
    }();
    return zones;
}

// Both lists are made at the first call, whichever one is asked for, so a later change of the
// system locale does not show. A list has at most three entries and may be empty.
const std::vector<std::string>& LocaleFormats(bool date)
{
    const auto build = [](bool dates) {
        std::vector<std::string> formats;
        const QLocale locale = QLocale::system();
        for (const QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat, QLocale::NarrowFormat})
        {
            const std::string picture = clock_page::ToStoredPicture((dates ? locale.dateFormat(type) : locale.timeFormat(type)).toStdString());
            // Drops pictures that are empty, too long to store or already listed. The order stays
            // short, long, narrow, and `UpdatePage` takes the first that is left as the default.
            if (!picture.empty() && picture.size() <= clock_page::kMaxFormatLength &&
                std::find(formats.begin(), formats.end(), picture) == formats.end())
                formats.push_back(picture);
        }
        return formats;
    };
    static const std::vector<std::string> dates = build(true);
    static const std::vector<std::string> times = build(false);
    return date ? dates : times;
}

// Lays out the rows from top to bottom with a running `row` and connects each control to its
// store. Nothing is loaded here; the values arrive with `UpdatePage`.
CDialog_ObjectProperty_PI_Clock::CDialog_ObjectProperty_PI_Clock(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    int row = 0;
    const auto label = [this, grid](const char* text, int r, int c) { grid->addWidget(new QLabel(text, this), r, c); };
    label("Caption:", row, 0);
    m_Caption = new QLineEdit(this);
    grid->addWidget(m_Caption, row++, 1, 1, 5);
    label("Timezone:", row, 0);
    m_Zones = new QComboBox(this);
    m_ZoneList = clock_page::BuildZoneList(SystemTimeZones());
    // Each entry carries its index in `m_ZoneList`, which the handler below uses to find the key.
    for (size_t i = 0; i < m_ZoneList.size(); ++i)
        m_Zones->addItem(QString::fromStdString(m_ZoneList[i].display), static_cast<int>(i));
    m_Zones->view()->setMinimumWidth(m_Zones->sizeHint().width() + 60);
    grid->addWidget(m_Zones, row++, 1, 1, 5);
    label("Style:", row, 0);
    m_Style = new QComboBox(this);
    for (int i = 0; i < 6; ++i)
        m_Style->addItem(clock_page::kStyles[i], i);
    grid->addWidget(m_Style, row++, 1, 1, 2);
    for (const bool date : {true, false})
    {
        // References to the member pointers, so the assignments below set the date members in the
        // first round and the time members in the second.
        QCheckBox*& show = date ? m_ShowDate : m_ShowTime;
        QComboBox*& format = date ? m_DateFormat : m_TimeFormat;
        show = new QCheckBox(date ? "Show Date:" : "Show Time:", this);
        format = new QComboBox(this);
        format->setEditable(true);
        format->lineEdit()->setMaxLength(static_cast<int>(clock_page::kMaxFormatLength));
        // Filled before the signal is connected, so adding the entries stores nothing.
        for (const std::string& picture : LocaleFormats(date))
            format->addItem(QString::fromStdString(picture));
        grid->addWidget(show, row, 0);
        label("Format:", row, 1);
        grid->addWidget(format, row++, 2, 1, 4);
        connect(show, &QCheckBox::clicked, this, [this, date](bool on) {
            Stored([date, on](CPanelPageItem_Clock& item) { clock_page::StoreShow(item, date, on); }, false);
        });
        // This signal also fires when `UpdatePage` sets the text, so here the loading flag is what
        // prevents a store.
        connect(format, &QComboBox::currentTextChanged, this, [this, date](const QString& text) {
            const std::string picture = text.toStdString();
            Stored([date, picture](CPanelPageItem_Clock& item) { clock_page::StoreFormat(item, date, picture); }, false);
        });
    }
    label("Colours:", row++, 0);
    const char* colours[5] = {"Hours:", "Minutes:", "Seconds:", "Digits:", "Ticks:"};
    auto* colourRow = new QGridLayout;
    // Makes all seven buttons, but places only the first five under their captions. Buttons 5 and
    // 6 are placed in the timer rows below.
    for (int i = 0; i < 7; ++i)
    {
        m_Colors[i] = new CControl_ColorButton(this);
        m_Colors[i]->Init({}, false, true);
        m_Colors[i]->SetSingleModeEditsText(false);
        m_Colors[i]->SetShowText(false);
        m_Colors[i]->setMinimumSize(48, 22);
        connect(m_Colors[i], &CControl_ColorButton::ColorChosen, this, [this, i] {
            const uint32_t colour = m_Colors[i]->GetBkColor();
            Stored([i, colour](CPanelPageItem_Clock& item) { clock_page::StoreColor(item, i, colour); }, false);
        });
        if (i < 5)
        {
            colourRow->addWidget(new QLabel(colours[i], this), 0, i);
            colourRow->addWidget(m_Colors[i], 1, i);
        }
    }
    grid->addLayout(colourRow, row++, 0, 1, 6);
    // The item counts its timers from 1 and the arrays from 0, hence `which - 1`. The colour
    // button is 4 + which: 5 for the first timer and 6 for the second.
    for (int which = 1; which <= 2; ++which)
    {
        label(which == 1 ? "Timer1:" : "Timer2:", row, 0);
        m_Timers[which - 1] = MakePageDropField(this, CTimer::GetThisClass(), 160);
        m_Visible[which - 1] = MakePageDropField(this, CGpi::GetThisClass(), 160);
        grid->addWidget(m_Timers[which - 1], row, 1, 1, 2);
        label("Visible:", row, 3);
        grid->addWidget(m_Visible[which - 1], row, 4);
        grid->addWidget(m_Colors[4 + which], row++, 5);
        connect(m_Timers[which - 1], &CControl_ComponentDrop::Changed, this, [this, which] {
            CMatrix_Component* timer = m_Timers[which - 1]->GetComponent();
            Stored([which, timer](CPanelPageItem_Clock& item) { clock_page::StoreTimer(item, which, timer); }, true);
        });
        connect(m_Visible[which - 1], &CControl_ComponentDrop::Changed, this, [this, which] {
            CMatrix_Component* gpi = m_Visible[which - 1]->GetComponent();
            Stored([which, gpi](CPanelPageItem_Clock& item) { clock_page::StoreVisible(item, which, gpi); }, true);
        });
    }
    // `row` is now one past the last used row; that empty row takes the spare height and keeps the
    // controls at the top.
    grid->setRowStretch(row, 1);
    // Sent only for the user's typing, not for `setText`.
    connect(m_Caption, &QLineEdit::textEdited, this, [this](const QString& text) {
        const std::string caption = text.toStdString();
        Stored([caption](CPanelPageItem_Clock& item) { clock_page::StoreCaption(item, caption); }, false);
    });
    connect(m_Zones, &QComboBox::activated, this, [this](int index) {
        const int entry = m_Zones->itemData(index).toInt();
        if (entry < 0 || entry >= static_cast<int>(m_ZoneList.size()))
            return;
        // Copied out of the list, so the store works on its own string.
        const std::string key = m_ZoneList[static_cast<size_t>(entry)].key;
        Stored([key](CPanelPageItem_Clock& item) { clock_page::StoreZone(item, key); }, true);
    });
    connect(m_Style, &QComboBox::activated, this, [this](int index) {
        Stored([index](CPanelPageItem_Clock& item) { clock_page::StoreStyle(item, index); }, false);
    });
}

// Null when the page has no object or the object is not a clock; the callers check for it.
CPanelPageItem_Clock* CDialog_ObjectProperty_PI_Clock::Item() const
{
    return dynamic_cast<CPanelPageItem_Clock*>(GetObject());
}

// The gate for each change: it drops changes made while the page loads or has no clock. With
// `reload` the page is filled again from the item, as for zones, timers and visibility. Text
// fields pass false, since a reload would reset the text and the cursor under the user's typing.
template <class Store>
void CDialog_ObjectProperty_PI_Clock::Stored(Store store, bool reload)
{
    CPanelPageItem_Clock* item = Item();
    if (m_Loading || !item)
        return;
    store(*item);
    if (reload)
        UpdatePage();
}

void CDialog_ObjectProperty_PI_Clock::UpdatePage()
{
    const CPanelPageItem_Clock* item = Item();
    if (!item)
        return;
    // Set only after the early return, so the flag cannot stay on when there is no item.
    m_Loading = true;
    const std::vector<std::string>& dates = LocaleFormats(true);
    const std::vector<std::string>& times = LocaleFormats(false);
    // The first locale pictures go in as defaults, or an empty string when the locale gave none.
    const clock_page::SState state = clock_page::Load(*item, dates.empty() ? std::string() : dates.front(), times.empty() ? std::string() : times.front());
    m_Caption->setText(QString::fromStdString(state.caption));
    // A key no zone of this machine has shows no zone (rather than the local one).
    m_Zones->setCurrentIndex(clock_page::FindZone(m_ZoneList, state.zone));
    // A style outside 0 to 5 selects no entry instead of a wrong one: 6 gives -1.
    m_Style->setCurrentIndex(state.style >= 0 && state.style < 6 ? state.style : -1);
    m_ShowDate->setChecked(state.showDate);
    m_ShowTime->setChecked(state.showTime);
    m_DateFormat->setEditText(QString::fromStdString(state.dateFormat));
    m_TimeFormat->setEditText(QString::fromStdString(state.timeFormat));
    for (int i = 0; i < 7; ++i)
        m_Colors[i]->SetBkColor(clock_page::ColorOf(*item, i));
    for (int which = 1; which <= 2; ++which)
    {
        // Setting a drop field here may report a change; the flag keeps that from storing and from
        // loading the page again within this call.
        m_Timers[which - 1]->SetComponent(item->GetTimer(which), 0);
        m_Visible[which - 1]->SetComponent(item->GetTimerVisible(which), 0);
    }
    m_Loading = false;
}
