// Small pieces of the editor's window kit: CScrollBarEx (shown disabled while its range is
// shorter than itself; enable requests take effect 50 ms late, the last one winning),
// CControl_TrueColorToolBar (the main frame's tool bar with true-colour pictures for the
// normal, hot and disabled faces) and CxToolTip (the editor's HTML tool tip: a control's tip
// text asked of its parent when shown, or a fixed text).
#pragma once

#include <QObject>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>

#include <functional>
#include <map>
#include <vector>

/// Whether a scroll bar `length` pixels long with that range is drawn enabled when `requested`.
bool ScrollBarShownEnabled(bool requested, int minimum, int maximum, int length);

class CScrollBarEx final : public QScrollBar
{
public:
    static constexpr int kDeferMs = 50;  // timer 9888

    explicit CScrollBarEx(Qt::Orientation orientation, QWidget* parent = nullptr);
    /// Asks for the enabled state; it is applied (cut by the range rule) 50 ms later.
    void RequestEnabled(bool enabled);
    /// Timer 9888.
    void OnTimer();
    bool IsTimerActive() const { return m_Timer.isActive(); }
    int TimerInterval() const { return m_Timer.interval(); }

private:
    bool m_Wanted = true;
    QTimer m_Timer;
};

class CControl_TrueColorToolBar final : public QToolBar
{
public:
    explicit CControl_TrueColorToolBar(QWidget* parent = nullptr);
    /// Gives the tool bar's buttons (in order, separators skipped) the images of the bitmaps
    /// `normal`, `hot` and `disabled` (0: none) cut `buttonWidth` wide; true when every given
    /// bitmap gave its images.
    bool LoadTrueColorToolBar(int buttonWidth, int normal, int hot, int disabled);
    /// Images of the last load: normal, hot, disabled.
    int ImageCount(int face) const { return static_cast<int>(m_Faces[face].size()); }

private:
    std::vector<QPixmap> m_Faces[3];
};

/// The main frame's tool-bar bitmaps: 443 normal, 446 hot, 445 disabled, one 24-pixel picture per
/// button of tool bar 128 (our own); `pictures` draws the normal face of button i.
void SetMainToolBarPictures(std::function<QPixmap(int button)> pictures, int buttons);

class CxToolTip final : public QObject
{
public:
    static constexpr int kShowMs = 60000;  // delay kind 2: how long a tip stays
    static constexpr int kWaitMs = 700;    // delay kind 3: rest before a tip shows

    /// The tip of a control, asked of the parent when it shows ("ZEZ:TooltipEvent").
    using TextSource = std::function<QString(QWidget* control)>;

    CxToolTip();
    /// Tips of `parent`'s controls; `source` answers for controls added with AddControlTip.
    bool Create(QWidget* parent, TextSource source);
    /// The control's tip comes from the source (a control that has one keeps it).
    void AddControlTip(QWidget* control);
    /// The control's tip is the string `stringId`, or "<b>Error</b>" when there is none.
    void AddTextTip(QWidget* control, uint32_t stringId);
    /// The text the control's tip shows now.
    QString TipText(QWidget* control) const;

    /// The wait: the pointer rested 700 ms on a control; its tip shows at the pointer.
    void OnWaitTimer();
    bool IsWaitActive() const { return m_Wait.isActive(); }
    int WaitInterval() const { return m_Wait.interval(); }
    /// The control whose wait runs or whose tip shows (null when none).
    QWidget* GetHotControl() const { return m_Hot; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_Parent;
    TextSource m_Source;
    std::map<QWidget*, QString> m_Fixed;  // empty: from the source
    // The tips keep their own wait rather than the application's tool-tip delay.
    QTimer m_Wait;
    QPointer<QWidget> m_Hot;
    QPoint m_RestAt;  // global position of the last move over the hot control
};
