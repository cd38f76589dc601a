// CDialog_SystemPictures: the modeless "System Pictures" window of the configuration's system
// pictures: the list "Pictures" (one row, "Screen Blank Icons") and two small pixel editors of
// the selected row. Changes are offered for saving when the row changes and when the window
// closes. The document command "System &Bilder" opens it (ShowSystemPictures).
#pragma once

#include <QDialog>

#include <memory>

#include "ui/dialogs/pictures/system_pictures_rules.h"

class CControl_EditBitmap;
class CMatrix_Document;
class QTreeWidget;

class CDialog_SystemPictures final : public QDialog
{
public:
    /// The window of `document` (deleted when it closes); not shown yet.
    explicit CDialog_SystemPictures(CMatrix_Document& document, QWidget* parent = nullptr);
    ~CDialog_SystemPictures() override;

    CMatrix_Document& GetDocument() const { return m_Document; }
    QTreeWidget* GetList() const { return m_List; }
    /// The upper (1272) and lower (1273) editor.
    CControl_EditBitmap* GetEditor(int which) const { return which == 1 ? m_Lower : m_Upper; }
    CSystemPicturesController& Controller() { return *m_Rules; }

    /// Esc closes the window as its close button does.
    void reject() override { close(); }

protected:
    /// The changes are offered for saving, then the window goes.
    void closeEvent(QCloseEvent* event) override;

private:
    void OnRowChanged();
    void ShowEditors();

    CMatrix_Document& m_Document;
    QTreeWidget* m_List = nullptr;
    CControl_EditBitmap* m_Upper = nullptr;
    CControl_EditBitmap* m_Lower = nullptr;
    std::unique_ptr<CSystemPicturesController> m_Rules;
};

/// Command 23700: the document's window brought to the front, or made and shown the first
/// time; the window.
CDialog_SystemPictures* ShowSystemPictures(CMatrix_Document& document);
/// The document's window, or null (none open, or it went).
CDialog_SystemPictures* FindSystemPictures(const CMatrix_Document& document);
/// The window goes without asking (the document closes).
void DestroySystemPictures();
