// The module sheet: one logic module edited on the page of its kind (OK, Cancel), or a new one
// made by a wizard whose first page chooses the kind (Next puts that kind's page after it; Finish
// makes the module). Pages write nothing until OK or Finish; a page that refuses keeps the sheet
// open and writes nothing. On OK or Finish the sheet tells the views: 1000 (the sheet closes),
// then 54 with the module after OK or 57 with the new module after Finish; Cancel and the close
// box send 1000 only. A modal run gives 1 after OK, 12325 after Finish, 2 after Cancel.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

#include "core/archive.h"
#include "ui/dialogs/objects/drop_target_dialog.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class CMatrix_Document;
class CModule;
class CPropertySheet_Module;

/// Base of the kind pages: the document and the edited module (null while a new one is made).
class CPropertyPage_Module : public CPropertyPageDropTarget
{
public:
    explicit CPropertyPage_Module(const char* caption);

    void SetContext(CMatrix_Document* document, CModule* module);
    /// Binds the module to the page and the sheet (its caption follows).
    void SetModule(CModule* module);
    CModule* GetModule() const { return m_pModule; }
    CMatrix_Document* GetDocument() const { return m_pDocument; }
    CPropertySheet_Module* GetSheet() const { return m_pSheet; }
    void SetSheet(CPropertySheet_Module* sheet) { m_pSheet = sheet; }
    const char* Caption() const { return m_Caption; }

    /// Builds the controls and shows the module (once, when the page is first shown).
    void EnsureBuilt();
    /// The controls into the page's record; false refuses OK or Finish (nothing is written).
    virtual bool Validate() { return true; }
    /// Writes the record into the module (made when there is none).
    virtual void Apply() = 0;

protected:
    virtual void Build() = 0;

private:
    const char* m_Caption;
    CMatrix_Document* m_pDocument = nullptr;
    CModule* m_pModule = nullptr;
    CPropertySheet_Module* m_pSheet = nullptr;
    bool m_bBuilt = false;
};

/// The wizard's first page: the module kinds of the class registry.
class CPropertyPage_ModuleSelect final : public CPropertyPage_Module
{
public:
    CPropertyPage_ModuleSelect();
    void Apply() override {}
    QTreeWidget* Tree() const { return m_pTree; }
    /// The chosen kind, or null.
    const CRuntimeClass* GetSelectedClass() const { return m_pSelected; }
    /// Selects the kind of that tree text; false when it is not listed.
    bool SelectKind(const std::string& text);
    /// Next: the sheet switches to the chosen kind's page; -1 stays here.
    int OnWizardNext();

protected:
    void Build() override;

private:
    void OnSelectionChanged();

    QTreeWidget* m_pTree = nullptr;
    const CRuntimeClass* m_pSelected = nullptr;
};

/// Makes a kind page by its class name; null for an unknown one.
CPropertyPage_Module* CreateModulePage(const char* pageClass);

class CPropertySheet_Module final : public QDialog, public CObject
{
    Q_OBJECT

public:
    /// With a module: that module's page; without one: the wizard.
    CPropertySheet_Module(QWidget* parent, CMatrix_Document* document, CModule* module);
    ~CPropertySheet_Module() override;

    bool IsWizard() const { return m_bWizard; }
    CModule* GetModule() const { return m_pModule; }
    CMatrix_Document* GetDocument() const { return m_pDocument; }
    /// Replaces the kind page by the page of exactly that module class: 0, or -1 without one.
    int ShowPageForClass(const CRuntimeClass* moduleClass);
    void RemoveKindPages();
    /// Stores the module and shows its name in the caption.
    void SetModule(CModule* module);
    /// "Module Edit - %1" with the module's display name; nothing without a module.
    void UpdateCaption(CModule* module);

    CPropertyPage_ModuleSelect& SelectPage() { return *m_pSelect; }
    /// The kind pages held (0 or 1).
    const std::vector<CPropertyPage_Module*>& KindPages() const { return m_KindPages; }
    CPropertyPage_Module* KindPage() const { return m_KindPages.empty() ? nullptr : m_KindPages.front(); }
    /// The page shown now.
    QWidget* CurrentPage() const;

    // The buttons (also what a click does).
    bool Next();
    bool Back();
    /// OK or Finish: the page checks and applies; the sheet tells the views and ends. False when
    /// the page refused (the sheet stays open, nothing written).
    bool OkOrFinish();
    void Cancel();
    QPushButton* NextButton() const { return m_pNext; }
    QPushButton* BackButton() const { return m_pBack; }
    QPushButton* FinishButton() const { return m_pFinish; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }
    /// Updates Back, Next and Finish for the page shown.
    void UpdateButtons();

    /// The one sheet that the module tree holds open (null when none).
    static CPropertySheet_Module* GetOpenModeless();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void ShowPage(QWidget* page);
    void Finish(int result);
    void Hint(int32_t hint, CObject* object);

    CMatrix_Document* m_pDocument;
    CModule* m_pModule;
    bool m_bWizard;
    bool m_bEnded = false;
    std::unique_ptr<CPropertyPage_ModuleSelect> m_pSelect;
    std::vector<CPropertyPage_Module*> m_KindPages;
    QStackedWidget* m_pStack = nullptr;
    QPushButton* m_pBack = nullptr;
    QPushButton* m_pNext = nullptr;
    QPushButton* m_pFinish = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
};

/// Opens the module sheet modelessly for the module tree (one at a time): `module` null for a
/// new module. Null when one is open already (it is brought to the front).
CPropertySheet_Module* OpenModuleSheet(QWidget* parent, CMatrix_Document& document, CModule* module);
