// CDialog_ObjectProperty_PI_Peakmeter: the "Peakmeter" tab of peak meters: the metering signals
// (left, right, correlation) and their alarms, each a drop field.
// CDialog_ObjectProperty_PI_PeakmeterStyle: the meter's "Style" tab: caption, dB offset and the
// style, segments, effect and channels lists.
// CDialog_ObjectProperty_PI_Alarms: the "Alarms" tab of alarms items: the panels, GPIs and view
// filter for processing and viewing alarms, and the three display options.
// Rules in meter_alarm_rules.h.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "ui/controls/component_drop.h"
#include "ui/panel_editor/properties/meter_alarm_rules.h"
#include "ui/panel_editor/properties/object_properties.h"

class CDialog_ObjectProperty_PI_Peakmeter final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_Peakmeter";
    explicit CDialog_ObjectProperty_PI_Peakmeter(QWidget* parent);
    void UpdatePage() override;

    CControl_ComponentDrop* Source(peak_meter::ESource source) const { return m_Sources[source]; }

private:
    CPanelPageItem_PeakMeter* Item() const;

    CControl_ComponentDrop* m_Sources[CPanelPageItem_PeakMeter::eeSourceCount] = {};
};

class CDialog_ObjectProperty_PI_PeakmeterStyle final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_PeakmeterStyle";
    explicit CDialog_ObjectProperty_PI_PeakmeterStyle(QWidget* parent);
    void UpdatePage() override;

    QLineEdit* Caption() const { return m_Caption; }
    QLineEdit* DbOffset() const { return m_DbOffset; }
    QComboBox* Scale(peak_meter::EScale scale) const { return m_Scales[scale]; }

private:
    CPanelPageItem_PeakMeter* Item() const;

    QLineEdit* m_Caption = nullptr;
    QLineEdit* m_DbOffset = nullptr;
    QComboBox* m_Scales[peak_meter::eeScaleCount] = {};
    bool m_Loading = false;
};

class CDialog_ObjectProperty_PI_Alarms final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_Alarms";
    explicit CDialog_ObjectProperty_PI_Alarms(QWidget* parent);
    void UpdatePage() override;

    CControl_ComponentDrop* Link(alarms_page::ELink link) const { return m_Links[link]; }
    QCheckBox* Option(alarms_page::EOption option) const { return m_Options[option]; }

private:
    CPanelPageItem_Alarms* Item() const;

    CControl_ComponentDrop* m_Links[alarms_page::eeLinkCount] = {};
    QCheckBox* m_Options[alarms_page::eeOptionCount] = {};
};
