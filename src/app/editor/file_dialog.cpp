/*
 * Runs one modal file dialog per DoModal call and keeps the outcome in m_FileName, which is both
 * the name preselected at the start of a run and the result at its end. The dialog goes to a
 * runner shared by the whole process when one is set, and to Qt's own exec() otherwise. A
 * confirmed name is stored first and then shortened in place by OnFileNameOK, so that order must
 * stay.
 */
#include "app/editor/file_dialog.h"

#include <QGuiApplication>

#include "core/text_compare.h"

namespace file_dialog {

constexpr char kExtension[] = ".preset.zqx";
// sizeof also counts the terminating zero, so the length is 11.
constexpr size_t kLength = sizeof kExtension - 1;

CFileDialog_ExtentionAware::Runner& TheRunner()
{
    static CFileDialog_ExtentionAware::Runner runner;
    return runner;
}

bool EndsTwice(const std::string& name)
{
    // Two copies need 22 characters; a shorter name would put the start of the tail before the
    // string.
    if (name.size() < 2 * kLength)
        return false;
    const std::string_view tail(name.data() + name.size() - 2 * kLength, 2 * kLength);
    return EqualsNoCase(tail.substr(0, kLength), kExtension) && EqualsNoCase(tail.substr(kLength), kExtension);
}

}  // namespace file_dialog

CFileDialog_ExtentionAware::CFileDialog_ExtentionAware(bool openDialog, std::string defaultExtension,
                                                       std::string initialName, std::string filter, QWidget* parent)
    : m_OpenDialog(openDialog),
      m_DefaultExtension(std::move(defaultExtension)),
      m_FileName(std::move(initialName)),
      m_Filter(std::move(filter)),
      m_Parent(parent)
{
}

void CFileDialog_ExtentionAware::SetRunner(Runner runner)
{
    file_dialog::TheRunner() = std::move(runner);
}

std::string CFileDialog_ExtentionAware::RemoveRepeatedPresetExtension(std::string name)
{
    // Each pass cuts the last 11 characters, so three copies take two passes and the first copy
    // stays, in the case it was typed.
    while (file_dialog::EndsTwice(name))
        name.resize(name.size() - file_dialog::kLength);
    return name;
}

int CFileDialog_ExtentionAware::OnFileNameOK()
{
    m_FileName = RemoveRepeatedPresetExtension(m_FileName);
    return 0;
}

int CFileDialog_ExtentionAware::DoModal()
{
    // The literal is split because a hex escape takes in every hex digit that follows, and "ff"
    // would be read as part of it.
    QFileDialog dialog(m_Parent, m_OpenDialog ? "\xC3\x96" "ffnen" : "Speichern unter", QString(),
                       QString::fromStdString(m_Filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(m_OpenDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(m_OpenDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QString::fromStdString(m_DefaultExtension));
    if (!m_FileName.empty())
        dialog.selectFile(QString::fromStdString(m_FileName));
    const Runner& runner = file_dialog::TheRunner();
    // Where nobody can answer (Qt's offscreen platform), the dialog takes its default: Cancel.
    if (!runner && QGuiApplication::platformName() == "offscreen")
        return kCancel;
    const bool confirmed = runner ? runner(dialog) : dialog.exec() == QDialog::Accepted;
    // Both ways of cancelling leave m_FileName as it was before the run.
    if (!confirmed || dialog.selectedFiles().isEmpty())
        return kCancel;
    m_FileName = dialog.selectedFiles().front().toStdString();
    OnFileNameOK();
    return kOk;
}
