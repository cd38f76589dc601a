// The new-monitor-wall dialog: the number and the name of a wall the edit menu's
// "Neu anlegen: Monitorwand" creates.
#pragma once

#include <QDialog>

#include <functional>

#include "document/matrix_document.h"

class QLineEdit;
class QSpinBox;

class CDialog_NewMonitorWall final : public QDialog
{
public:
    /// Runs the dialog in place of a person (tests); true for OK.
    using Runner = std::function<bool(CDialog_NewMonitorWall& dialog)>;
    /// The highest wall number "Number:" takes.
    static constexpr int32_t kMaxNumber = 254;
    static void SetRunner(Runner runner);

    /// Proposes `number` and an empty name.
    CDialog_NewMonitorWall(int32_t number, QWidget* owner);
    /// True for OK. Where nobody can answer (the offscreen platform, no runner): Cancel.
    bool DoModal();
    /// What the dialog holds now.
    SNewMonitorWall GetResult() const;
    void SetValues(int32_t number, const std::string& name);

private:
    QSpinBox* m_Number;
    QLineEdit* m_Name;
};
