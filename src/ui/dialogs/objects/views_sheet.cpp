/*
 * Sets up the GPI group page and its sheet under the "Views" names; listing and editing come from
 * the base classes. The sheet passes no user interface to its page.
 */
#include "ui/dialogs/objects/views_sheet.h"

CPropertyPage_Views::CPropertyPage_Views(CMatrix_Document* document, IUserInterface* ui, QWidget* parent)
    : CPropertyPage_GPIsGroups("CPropertyPage_Views", "GPI Groups:", document, parent)
{
    SetUserInterface(ui);
}

CPropertySheet_Views::CPropertySheet_Views(CMatrix_Document* document, int wizard, QWidget* parent)
    : CObjectPropertySheet("CPropertySheet_Views", "Views", parent),
      m_Wizard(wizard),
      m_Page(new CPropertyPage_Views(document, nullptr, this))
{
    AddPage(m_Page, "GPI Groups");
}
