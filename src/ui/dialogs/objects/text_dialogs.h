// Dialogs that ask for one line of text and touch no model object; the caller reads the text
// after OK. CDialog_ModifyLayerName ("Change Text"): blanks collapsed, an optional length limit
// and, when asked, "Name missing." for an empty text. CDialog_EditString: the caller's caption;
// OK only while the text is not empty. CDialog_ModifyJumpPoint ("Set or Modify Jump Point"): a
// matrix header slot's name beside its signal's label, which "Use Signal Name" copies; an empty
// name is allowed (it clears the jump point).
#pragma once

#include <QDialog>

#include <string>

#include "ui/dialogs/objects/checked_ok_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class IUserInterface;

/// The text "Change Text" returns for `typed`, or nothing when it must be refused: longer than
/// `maximum` code points (0: no limit), or empty while `mustNotBeEmpty`.
struct SChangeTextResult
{
    std::string text;
    bool accepted = false;
    bool nameMissing = false;  ///< refused as empty ("Name missing.")
};
SChangeTextResult CheckChangeText(const std::string& typed, int maximum, bool mustNotBeEmpty);

/// A dialog of one line of text whose OK checks it; a refusal is told through the user
/// interface (the application's unless one is set).
class COneTextDialog : public CCheckedOkDialog
{
public:
    COneTextDialog(const char* objectName, const char* caption, QWidget* parent);

    void SetUserInterface(IUserInterface* ui) { m_Ui = ui; }
    QLineEdit* Edit() const { return m_Edit; }

protected:
    /// Shows `text` as a warning and gives the edit the focus again.
    void Refuse(const std::string& text);

    IUserInterface* m_Ui = nullptr;
    QLineEdit* m_Edit;
};

class CDialog_ModifyLayerName final : public COneTextDialog
{
public:
    explicit CDialog_ModifyLayerName(QWidget* parent = nullptr);

    std::string m_Text;
    int m_MaxLength = 0;
    bool m_MustNotBeEmpty = false;

    /// Puts the text into the edit (as the dialog opens).
    void OnInitDialog();
    /// Takes the edit's text; false (open) when it is refused.
    bool TakeValues() override;
};

class CDialog_EditString final : public QDialog
{
public:
    CDialog_EditString(const std::string& text, const std::string& caption, QWidget* parent = nullptr);

    std::string GetText() const;
    QLineEdit* Edit() const { return m_Edit; }
    QPushButton* OkButton() const { return m_Ok; }

private:
    QLineEdit* m_Edit;
    QPushButton* m_Ok;
};

class CDialog_ModifyJumpPoint final : public QDialog
{
public:
    static constexpr int kNameEdit = 1226;
    static constexpr int kUseSignalName = 1227;

    /// `signalName`: the clicked signal's label (or name), shown; `name`: the slot's name.
    CDialog_ModifyJumpPoint(const std::string& signalName, const std::string& name, QWidget* parent = nullptr);

    /// The name typed, blanks collapsed (empty: no jump point).
    std::string GetName() const;
    QLineEdit* Edit() const { return m_Edit; }
    QPushButton* UseSignalNameButton() const { return m_UseSignalName; }
    QLabel* SignalLabel() const { return m_Signal; }

private:
    std::string m_SignalName;
    QLabel* m_Signal;
    QLineEdit* m_Edit;
    QPushButton* m_UseSignalName;
};
