// The test page item of panel_test_support.h (no tests of its own).
#include "panels/model/panel_test_support.h"

MV_IMPLEMENT_SERIAL(CPanelTestItem, CPanelPage_Item, 1)

void CPanelTestItem::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelTestItem");
    ar.MapObjectIfLegacy(this);
    // Taken from the item first, so storing writes its present values; loading overwrites these
    // locals and passes them to the setters.
    SPanelRect rect = GetRect();
    int32_t kind = GetItemKind();
    bool visible = IsVisibleInGroup();
    int32_t section = GetSectionNumber();
    if (ar.IsStoring())
    {
        // The reading line below must keep this exact order. The linked-view flag, slots and
        // viewers are not stored.
        ar << kind << rect.left << rect.top << rect.right << rect.bottom << visible << m_bGroupBox << section;
        return;
    }
    ar >> kind >> rect.left >> rect.top >> rect.right >> rect.bottom >> visible >> m_bGroupBox >> section;
    SetItemKind(kind);
    SetRect(rect);
    SetVisibleInGroup(visible);
    SetSectionNumber(section);
}
