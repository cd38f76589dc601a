// The two list pages of the system settings sheet: the layers ("Layers") and the timeline
// channels ("Channels") of the configuration, both on the working copies of the sheet's record;
// the configuration changes only when the opener applies the record after OK.
#pragma once

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "ui/dialogs/objects/matrix_sheet.h"

class QPushButton;
class QTreeWidget;
class CMatrix;

/// What the two pages share: the list, its buttons (New, Edit, Delete, Up, Dn) and the refill.
class CMatrixListPage : public CMatrixSheetPage
{
public:
    CMatrixListPage(const char* label, const char* newText, const QStringList& headings, IUserInterface* ui,
                    QWidget* parent);
    bool Save(SSystemSettings&) override { return true; }

    QTreeWidget* List() const { return m_List; }
    QPushButton* NewButton() const { return m_New; }
    QPushButton* EditButton() const { return m_Edit; }
    QPushButton* DeleteButton() const { return m_Delete; }
    QPushButton* UpButton() const { return m_Up; }
    QPushButton* DownButton() const { return m_Down; }
    int SelectedRow() const { return m_Selected; }
    void SelectRow(int row);

    virtual void OnNew() = 0;
    virtual void OnEdit() = 0;
    virtual void OnDelete() = 0;

protected:
    virtual int Count() const = 0;
    virtual std::vector<std::string> Cells(int row) const = 0;
    virtual void Swap(int a, int b) = 0;
    /// Asks a yes/no question (No where nobody can answer).
    bool AskYes(const char* text);
    /// Rebuilds the rows; nothing selected; New while fewer than 256 entries.
    void Refill();

private:
    void OnMove(int delta);

    IUserInterface* m_Ui;
    int m_Selected = -1;
    QTreeWidget* m_List;
    QPushButton* m_New;
    QPushButton* m_Edit;
    QPushButton* m_Delete;
    QPushButton* m_Up;
    QPushButton* m_Down;
};

class CPropertyPage_MatrixLayers final : public CMatrixListPage
{
public:
    CPropertyPage_MatrixLayers(SSystemSettings& settings, CMatrix_Document* document, IUserInterface* ui,
                               QWidget* parent);
    void OnNew() override;
    void OnEdit() override;
    void OnDelete() override;

protected:
    int Count() const override { return static_cast<int>(m_Layers.size()); }
    std::vector<std::string> Cells(int row) const override;
    void Swap(int a, int b) override { std::swap(m_Layers[static_cast<size_t>(a)], m_Layers[static_cast<size_t>(b)]); }

private:
    std::vector<std::unique_ptr<CmLayer>>& m_Layers;
    CMatrix_Document* m_Document;
};

class CPropertyPage_MatrixChannels final : public CMatrixListPage
{
public:
    CPropertyPage_MatrixChannels(SSystemSettings& settings, CMatrix_Document* document, IUserInterface* ui,
                                 QWidget* parent);
    void OnNew() override;
    void OnEdit() override;
    void OnDelete() override;
    bool Save(SSystemSettings&) override;

protected:
    int Count() const override { return static_cast<int>(m_Channels.size()); }
    std::vector<std::string> Cells(int row) const override;
    void Swap(int a, int b) override { std::swap(m_Channels[static_cast<size_t>(a)], m_Channels[static_cast<size_t>(b)]); }

private:
    std::vector<const CTimeline_Channel*> Others() const;

    std::vector<std::unique_ptr<CTimeline_Channel>>& m_Channels;
    CMatrix_Document* m_Document;
};

/// Runs a dialog of the sheet's pages: modally, unless a runner is set (tests answer the
/// dialog with it); the dialog's result.
int RunSheetDialog(QDialog& dialog);
void SetSheetDialogRunner(std::function<int(QDialog&)> runner);
/// Whether a test answers the sheet dialogs.
bool HasSheetDialogRunner();
