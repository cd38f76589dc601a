// The in-place cell editors of the editor's lists: CControl_AutoHideEdit, a text field laid
// over the cell, and CControl_AutoHideListBox, a choice list dropped down under it. An owner
// asks for an edit by posting "ZEZ:BeginEditSubItem" to itself (after the list's own click
// handling),
// calls BeginEdit with the cell rectangle and a record; the editor hides itself when the edit
// ends and posts EndEditSubItem with a copy of its record and how the edit ended. Every edit
// reports at most once; Esc, and for the list a click outside or a focus loss, report nothing.
#pragma once

#include <QLineEdit>
#include <QListWidget>
#include <QObject>

#include <optional>
#include <utility>

#include "ui/controls/in_place_edit_rules.h"

/// Posts "ZEZ:BeginEditSubItem" with (row, column) to the owner: its handler starts the edit
/// once the current event (the list's own click handling) is done.
void PostBeginEditSubItem(QObject* owner, int row, int column);
/// The (row, column) of a "ZEZ:BeginEditSubItem" event, or none for another event.
std::optional<std::pair<int, int>> BeginEditSubItemOf(const QEvent* event);

class CControl_AutoHideEdit final : public QLineEdit
{
    Q_OBJECT

public:
    /// A hidden field over `owner` (its parent).
    explicit CControl_AutoHideEdit(QWidget* owner);

    /// Copies the record, shows its text with all of it selected over `cell` (owner client
    /// coordinates) in the owner's font and gives the field the focus.
    void BeginEdit(const QRect& cell, const SEditRecord& record);
    const SEditRecord& GetRecord() const { return m_Record; }

Q_SIGNALS:
    /// The result, posted: the record's copy (text and number filled) and how it ended.
    void EndEditSubItem(SEditRecord record, EEditEnd how);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    void Finish(EEditEnd how);

    SEditRecord m_Record;
};

class CControl_AutoHideListBox final : public QListWidget
{
    Q_OBJECT

public:
    /// A hidden pop-up list owned by `owner`.
    explicit CControl_AutoHideListBox(QWidget* owner);

    /// An entry (the owner fills the list before each edit).
    void AddEntry(const QString& text, int32_t data);
    /// Drops the list down under `cell` (owner client coordinates) with entry `record.iImage`
    /// selected.
    void BeginEdit(const QRect& cell, const SEditRecord& record);
    bool IsEditing() const { return m_Editing; }
    /// Ends the edit with the current entry (its data in iImage, -1 none; no text).
    void EndSelection();
    const SEditRecord& GetRecord() const { return m_Record; }
    /// Where the last BeginEdit put the list.
    const SDropListPlacement& GetPlacement() const { return m_Placement; }

Q_SIGNALS:
    void EndEditSubItem(SEditRecord record, EEditEnd how);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    QWidget* m_Owner;
    bool m_Editing = false;
    SEditRecord m_Record;
    QString m_Text;
    SDropListPlacement m_Placement;
};
