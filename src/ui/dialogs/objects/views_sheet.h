// The "Views" sheet of the matrix window's "Manage Views": its one page is the GPI group page
// under another name ("GPI Groups:"), so it lists and edits the configuration's GPI groups, the
// same groups the GP-I/O sheet edits, directly (Cancel undoes nothing).
#pragma once

#include "ui/dialogs/objects/gpi_sheet.h"

class CMatrix_Document;
class IUserInterface;

class CPropertyPage_Views final : public CPropertyPage_GPIsGroups
{
public:
    /// `ui` answers the removal question (null: the application's).
    CPropertyPage_Views(CMatrix_Document* document, IUserInterface* ui, QWidget* parent = nullptr);
};

class CPropertySheet_Views final : public CObjectPropertySheet
{
public:
    /// `wizard` is taken as the sheet's flag; the matrix window passes 0.
    CPropertySheet_Views(CMatrix_Document* document, int wizard, QWidget* parent = nullptr);

    CPropertyPage_Views* Page() const { return m_Page; }
    int GetWizard() const { return m_Wizard; }

private:
    int m_Wizard;
    CPropertyPage_Views* m_Page;
};
