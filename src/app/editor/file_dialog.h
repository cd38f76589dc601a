// CFileDialog_ExtentionAware: the open and save dialog of the editor's text exports and imports.
// A confirmed name that ends in ".preset.zqx" more than once in a row (compared without case)
// loses the repetitions before it is accepted.
#pragma once

#include <QFileDialog>
#include <QString>

#include <functional>
#include <string>

class CFileDialog_ExtentionAware
{
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    /// Runs a prepared dialog modally and returns whether a name was confirmed (tests set one).
    using Runner = std::function<bool(QFileDialog& dialog)>;

    CFileDialog_ExtentionAware(bool openDialog, std::string defaultExtension, std::string initialName,
                               std::string filter, QWidget* parent);

    /// 1 when the user confirmed a name, 2 otherwise; may run again on the same object.
    int DoModal();
    /// The confirmed name's rule (see above); returns 0: the name is accepted.
    int OnFileNameOK();
    std::string GetPathName() const { return m_FileName; }
    bool IsOpenDialog() const { return m_OpenDialog; }

    /// The doubled-extension rule on a name.
    static std::string RemoveRepeatedPresetExtension(std::string name);
    static void SetRunner(Runner runner);

private:
    bool m_OpenDialog;
    std::string m_DefaultExtension;
    std::string m_FileName;
    std::string m_Filter;
    QWidget* m_Parent;
};
