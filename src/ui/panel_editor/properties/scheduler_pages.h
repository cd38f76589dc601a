// The scheduler item's pages: CDialog_ObjectProperty_PI_SchedulerChannels ("Channels", the
// timeline channels it shows, ticked in a list) and CDialog_ObjectProperty_PI_SchedulerOptions
// ("Options": type, read only, colours, wall mode, header and rows). Rules in
// scheduler_page_rules.h.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include "ui/controls/picture_buttons.h"
#include "ui/panel_editor/properties/object_properties.h"
#include "ui/panel_editor/properties/scheduler_page_rules.h"

class CPanelPageItem_Scheduler;

class CDialog_ObjectProperty_PI_SchedulerChannels final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_SchedulerChannels";
    explicit CDialog_ObjectProperty_PI_SchedulerChannels(QWidget* parent);
    void UpdatePage() override;

    QTreeWidget* List() const { return m_List; }
    /// Where a click ticks or unticks a row: its check mark.
    QPoint CheckMarkOf(int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CPanelPageItem_Scheduler* Item() const;

    QTreeWidget* m_List = nullptr;
    scheduler_page::CChannelTicks m_Ticks;
};

class CDialog_ObjectProperty_PI_SchedulerOptions final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_SchedulerOptions";
    explicit CDialog_ObjectProperty_PI_SchedulerOptions(QWidget* parent);
    void UpdatePage() override;

    QRadioButton* TypeButton(int button) const { return m_Types[button]; }
    QCheckBox* ReadOnly() const { return m_ReadOnly; }
    QCheckBox* WallMode() const { return m_WallMode; }
    QCheckBox* ShowHeader() const { return m_ShowHeader; }
    QLineEdit* StartRow() const { return m_StartRow; }
    QLineEdit* VisibleRows() const { return m_VisibleRows; }
    QLineEdit* RowHeight() const { return m_RowHeight; }
    CControl_ColorButton* Colors() const { return m_Colors; }

private:
    CPanelPageItem_Scheduler* Item() const;
    /// Reads the controls back (the type as last chosen), stores, then enables by the result.
    void Store();
    void Enable(const scheduler_page::SOptions& options);

    QButtonGroup* m_TypeGroup = nullptr;
    QRadioButton* m_Types[scheduler_page::kTypeButtons] = {};
    QCheckBox* m_ReadOnly = nullptr;
    CControl_ColorButton* m_Colors = nullptr;
    QCheckBox* m_WallMode = nullptr;
    QCheckBox* m_ShowHeader = nullptr;
    QLineEdit* m_StartRow = nullptr;
    QLineEdit* m_VisibleRows = nullptr;
    QLineEdit* m_RowHeight = nullptr;
    int32_t m_Type = 0;
    bool m_Loading = false;
};
