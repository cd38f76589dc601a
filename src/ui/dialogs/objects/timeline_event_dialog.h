// CDialog_TimelineEvent ("Timeline Event"): name and comment of a timeline event, its first
// occurrence and till when, how it repeats, and its actions. Without an event it edits the
// values of a new one; with an event only name and comment are edited (times and repetition
// are shown, read only) and the actions list that event's commands. The dialog writes nothing:
// after OK the opener takes Values() and applies Actions() under the engine lock; Cancel leaves
// the event as it was. The selected action's command is chosen from the list that its cell's
// drop-down button drops.
#pragma once

#include <QDialog>

#include <string>

#include "ui/dialogs/objects/timeline_event_rules.h"

class CControl_AutoHideListBox;
class CTimeline_Event;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QRect;
class QRadioButton;
class QTimeEdit;
class QTreeWidget;
struct SEditRecord;

class CDialog_TimelineEvent final : public QDialog
{
public:
    explicit CDialog_TimelineEvent(QWidget* parent = nullptr);
    ~CDialog_TimelineEvent() override;

    /// A new event's values at `now` (before DoModal).
    void SetNewEvent(uint64_t now);
    /// An existing event: its values and actions (before DoModal).
    void SetEvent(CTimeline_Event* event, uint64_t now);
    CTimeline_Event* GetEvent() const { return m_Event; }
    /// The values, taken from the controls at OK.
    const timeline_event_dialog::SEventValues& Values() const { return m_Values; }
    timeline_event_dialog::CEventActions& Actions() { return m_Actions; }

    /// Loads the controls, then runs the dialog; QDialog::Accepted after OK.
    int DoModal();
    void OnInitDialog();
    /// A repeat choice: the offset control follows it, OK follows the values.
    void OnRepeat(int choice);
    /// "Remove": the selected action goes (deleted at OK).
    void OnRemove();
    /// Drops the command list of row `row` down (`flag` 0; other flags and rows without names do
    /// nothing); a second call while it is down closes it.
    void BeginEdit(int row, int flag);
    /// The list's choice: item data `line` of the command names becomes the selected row's text.
    void EndEdit(const SEditRecord& record);
    void done(int result) override;

    /// The problem that keeps OK disabled, empty when none.
    std::string Problem() const;
    /// The selected action's row, -1 when none.
    int SelectedRow() const;
    /// The drop-down button at the right end of the selected row's action cell: pressed while
    /// the command list is down.
    void PaintDropButton(QPainter& painter, const QRect& cell) const;

    QLineEdit* NameEdit() const { return m_Name; }
    QLineEdit* CommentEdit() const { return m_Comment; }
    QDateEdit* FirstDate() const { return m_FirstDate; }
    QTimeEdit* FirstTime() const { return m_FirstTime; }
    QDateEdit* TillDate() const { return m_TillDate; }
    QTimeEdit* TillTime() const { return m_TillTime; }
    QTimeEdit* OffsetTime() const { return m_Offset; }
    QRadioButton* RepeatButton(int choice) const { return m_Repeat[choice]; }
    QTreeWidget* ActionList() const { return m_List; }
    CControl_AutoHideListBox* CommandList() const { return m_Commands; }
    QPushButton* RemoveButton() const { return m_Remove; }
    QPushButton* OkButton() const { return m_Ok; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    void Fill();
    void ShowValues();
    timeline_event_dialog::SEventValues ReadControls() const;
    void UpdateButtons();

    CTimeline_Event* m_Event = nullptr;
    timeline_event_dialog::SEventValues m_Values;
    timeline_event_dialog::CEventActions m_Actions;
    std::string m_CommandNames;
    QLineEdit* m_Name = nullptr;
    QLineEdit* m_Comment = nullptr;
    QDateEdit* m_FirstDate = nullptr;
    QTimeEdit* m_FirstTime = nullptr;
    QDateEdit* m_TillDate = nullptr;
    QTimeEdit* m_TillTime = nullptr;
    QTimeEdit* m_Offset = nullptr;
    QRadioButton* m_Repeat[4] = {};
    QTreeWidget* m_List = nullptr;
    CControl_AutoHideListBox* m_Commands = nullptr;
    QPushButton* m_Remove = nullptr;
    QPushButton* m_Ok = nullptr;
    QLabel* m_ProblemLabel = nullptr;
};
