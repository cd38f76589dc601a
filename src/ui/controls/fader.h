// CWnd_Slider: the vertical fader that edits an integer device parameter live from a list row.
// It opens beside the clicked row with its tab pointing at the row's centre, writes the fader's
// value to the parameter every 200 ms (timer 912) when the two differ, and hides itself after 20
// idle ticks (4 s) or when it loses activation.
#pragma once

#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include "core/component_pointer.h"
#include "ui/controls/picker_rules.h"

class CGadget_Parameter;

class CWnd_Slider final : public QWidget
{
public:
    static constexpr int kTickMs = 200;  // timer 912
    static constexpr int kWidth = 120;
    static constexpr int kHeight = 400;

    explicit CWnd_Slider(QWidget* owner);
    ~CWnd_Slider() override;

    /// Makes the hidden pop-up (once); true when it exists.
    bool Create();
    /// Loads the parameter into the fader, shows it beside `row` (owner client coordinates) and
    /// focuses the slider.
    void Show(CGadget_Parameter* parameter, const QRect& row);
    /// Timer 912: writes the value when the parameter differs, counts the idle ticks down.
    void OnTimer();

    /// Whether the fader can be used (translucent pop-ups are always available here); the list
    /// edits the value as text when not.
    bool IsSupported() const { return true; }
    CGadget_Parameter* GetParameter() const;
    const CFaderModel& GetModel() const { return m_Model; }
    QSlider* GetSlider() const { return m_Slider; }
    bool IsTimerActive() const { return m_Timer.isActive(); }
    int TimerInterval() const { return m_Timer.interval(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void OnSliderAction(int action);

    QWidget* m_Owner;
    CComponentPointer<CGadget_Parameter> m_Parameter{nullptr, eeComponentPointer_Watch};
    CFaderModel m_Model;
    QSlider* m_Slider = nullptr;
    QTimer m_Timer;
    bool m_Syncing = false;
};
