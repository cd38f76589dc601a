// The configuration's signal pools (CDialog_ManageSignalPool: add, modify, remove), the editor
// of one pool ("Signal Pool": name, short name, comment) and the name of a pool information
// ("Edit Pool Information").
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class CMatrix_Document;
class CMatrix_SignalPool;

/// The editor's length limits (code points).
inline constexpr int kSignalPoolNameLength = 32;
inline constexpr int kSignalPoolShortLength = 4;
inline constexpr int kSignalPoolCommentLength = 256;

class CDialog_ModifySignalPool final : public QDialog
{
public:
    /// Empty texts, or the pool's.
    explicit CDialog_ModifySignalPool(const CMatrix_SignalPool* pool = nullptr, QWidget* parent = nullptr);

    std::string m_Comment;
    std::string m_Name;
    std::string m_Short;

    /// Name, short name and comment into the pool; nothing for none.
    void ApplyTo(CMatrix_SignalPool* pool) const;
    QLineEdit* NameEdit() const { return m_NameEdit; }
    QLineEdit* ShortEdit() const { return m_ShortEdit; }
    QPlainTextEdit* CommentEdit() const { return m_CommentEdit; }
    /// OK: takes the texts; false (open) for a comment over its limit.
    bool OnOK();

private:
    QLineEdit* m_NameEdit;
    QLineEdit* m_ShortEdit;
    QPlainTextEdit* m_CommentEdit;
};

class CDialog_ManageSignalPool final : public QDialog
{
public:
    CDialog_ManageSignalPool(CMatrix_Document* document, QWidget* parent = nullptr);

    /// The preselected pool in, the one selected last out (null when none).
    CMatrix_SignalPool* m_Selected = nullptr;

    /// Fills the list (as the dialog opens).
    void OnInitDialog();
    void OnAdd();
    void OnModify();
    void OnRemove();
    QTreeWidget* List() const { return m_List; }
    QPushButton* ModifyButton() const { return m_Modify; }
    QPushButton* RemoveButton() const { return m_Remove; }

private:
    void Fill();

    CMatrix_Document* m_Document;
    QTreeWidget* m_List;
    QPushButton* m_Modify;
    QPushButton* m_Remove;
};

class CDialog_EditPoolInformation final : public QDialog
{
public:
    explicit CDialog_EditPoolInformation(const std::string& name, QWidget* parent = nullptr);
    std::string GetText() const;
    QLineEdit* Edit() const { return m_Edit; }

private:
    QLineEdit* m_Edit;
};
