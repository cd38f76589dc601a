// A dialog whose OK takes its values through its own check first: the OK button and Enter both
// go through OnOK, which closes with Accepted only when the values are taken.
#pragma once

#include <QDialog>

class CCheckedOkDialog : public QDialog
{
public:
    using QDialog::QDialog;

    /// Takes the dialog's values; false keeps it open.
    virtual bool TakeValues() = 0;

    /// TakeValues, then closes with Accepted; false (still open) when the values were refused.
    bool OnOK()
    {
        if (!TakeValues())
            return false;
        m_Closing = true;
        accept();
        m_Closing = false;
        return true;
    }
    void done(int result) override
    {
        if (result == QDialog::Accepted && !m_Closing)
        {
            OnOK();
            return;
        }
        QDialog::done(result);
    }

private:
    bool m_Closing = false;
};
