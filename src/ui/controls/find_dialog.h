// CFindReplaceDialog: the modeless find-only dialog of the list frames (searching downwards).
// It tells its owner of each find-next request and of its closing, as the find message did.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLineEdit;

class CFindReplaceDialog final : public QDialog
{
public:
    /// Called with the dialog on a find-next request and when it closes.
    using Notify = std::function<void(CFindReplaceDialog& dialog)>;

    CFindReplaceDialog(const std::string& initialText, QWidget* owner, Notify notify);

    std::string GetFindString() const;
    void SetFindString(const std::string& text);
    /// The last action was a find-next request.
    bool FindNext() const { return m_FindNext; }
    /// The dialog is closing.
    bool IsTerminating() const { return m_Terminating; }
    bool SearchDown() const { return true; }
    /// The "Find Next" button.
    void RequestFindNext();

protected:
    void done(int result) override;

private:
    QLineEdit* m_Text;
    Notify m_Notify;
    bool m_FindNext = false;
    bool m_Terminating = false;
};
