// "New Buttons": how many blank keys the panel editor adds to a panel, or "Delete Last" to
// remove its last key (the dialog then ends with kDeleteLast).
#pragma once

#include <QDialog>

#include <cstdint>

class QSpinBox;
class QPushButton;

class CDialog_NewConsoleControls : public QDialog
{
public:
    /// The result of "Delete Last".
    static constexpr int kDeleteLast = 1229;

    /// `maximum`: the most keys that may be added (at least 1 is offered); `canDelete`: the
    /// panel has a key to delete.
    CDialog_NewConsoleControls(int32_t maximum, bool canDelete, QWidget* parent = nullptr);

    /// The number of keys to create (after OK).
    int32_t GetCount() const;
    QSpinBox* CountBox() const { return m_Count; }
    QPushButton* DeleteLastButton() const { return m_DeleteLast; }

private:
    QSpinBox* m_Count = nullptr;
    QPushButton* m_DeleteLast = nullptr;
};
