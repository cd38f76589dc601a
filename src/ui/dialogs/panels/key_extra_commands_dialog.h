// "Special Commands": the commands a key runs when it is released and, on a hardware panel,
// when it is pressed. The dialog edits the key's one stored text; the panel editor writes the
// result into the key after OK.
#pragma once

#include <QDialog>

#include <string>

class QPlainTextEdit;

class CDialog_SpecialCommands final : public QDialog
{
public:
    explicit CDialog_SpecialCommands(QWidget* parent = nullptr);

    /// Before showing: the key's stored text.
    void SetCommands(const std::string& stored);
    /// After OK: the text to store.
    std::string GetCommands() const;

    QPlainTextEdit* UpEdit() const { return m_Up; }
    QPlainTextEdit* DownEdit() const { return m_Down; }

private:
    QPlainTextEdit* m_Up = nullptr;
    QPlainTextEdit* m_Down = nullptr;
};
