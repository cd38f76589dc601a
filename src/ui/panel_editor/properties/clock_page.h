// CDialog_ObjectProperty_PI_Clock: the "Clock and Date" tab of clock page items: caption, time
// zone (the system's zones under their Windows keys, "(UTC+hh:mm) ..." ordered by offset, the
// local entry first), style, date and time with their format pictures (the locale's, or typed),
// seven colours and two timers with their visibility GPIs. Rules in clock_page_rules.h.
#pragma once

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

#include <vector>

#include "ui/controls/component_drop.h"
#include "ui/controls/picture_buttons.h"
#include "ui/panel_editor/properties/clock_page_rules.h"
#include "ui/panel_editor/properties/object_properties.h"

class CPanelPageItem_Clock;

/// The system's time zones under their Windows keys (built once).
const std::vector<clock_page::SZone>& SystemTimeZones();
/// The locale's date or time format pictures in the stored syntax, the default first (built once).
const std::vector<std::string>& LocaleFormats(bool date);

class CDialog_ObjectProperty_PI_Clock final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_Clock";
    explicit CDialog_ObjectProperty_PI_Clock(QWidget* parent);
    void UpdatePage() override;

    QLineEdit* Caption() const { return m_Caption; }
    QComboBox* Zones() const { return m_Zones; }
    QComboBox* Style() const { return m_Style; }
    QCheckBox* Show(bool date) const { return date ? m_ShowDate : m_ShowTime; }
    QComboBox* Format(bool date) const { return date ? m_DateFormat : m_TimeFormat; }
    CControl_ColorButton* Color(int which) const { return m_Colors[which]; }
    CControl_ComponentDrop* Timer(int which) const { return m_Timers[which - 1]; }
    CControl_ComponentDrop* Visible(int which) const { return m_Visible[which - 1]; }
    const std::vector<clock_page::SZone>& ZoneList() const { return m_ZoneList; }

private:
    CPanelPageItem_Clock* Item() const;
    template <class Store>
    void Stored(Store store, bool reload);

    QLineEdit* m_Caption = nullptr;
    QComboBox* m_Zones = nullptr;
    QComboBox* m_Style = nullptr;
    QCheckBox* m_ShowDate = nullptr;
    QCheckBox* m_ShowTime = nullptr;
    QComboBox* m_DateFormat = nullptr;
    QComboBox* m_TimeFormat = nullptr;
    CControl_ColorButton* m_Colors[7] = {};
    CControl_ComponentDrop* m_Timers[2] = {};
    CControl_ComponentDrop* m_Visible[2] = {};
    std::vector<clock_page::SZone> m_ZoneList;
    bool m_Loading = false;
};
