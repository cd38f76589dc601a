/*
 * Stores and loads sheets and their items. Each class first lets its base serialize, then does its
 * own legacy mapping and fields, so a text item's data follows its rectangle. Storing and loading
 * must visit the fields in the same order.
 */
#include "model/sheet.h"

#include "core/cx_archive.h"

MV_IMPLEMENT_SERIAL(CSheet_Item, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CSheet_ItemText, CSheet_Item, 1)
MV_IMPLEMENT_SERIAL(CSheet, CMatrix_Component, 1)

namespace sheet_detail {

constexpr uint8_t kSchema = 0;

/// The schema byte (written 0, read and not interpreted) and one text.
void SerializeSchemaAndText(CArchive& ar, std::string& text)
{
    // Starts at 0 for storing; on loading the byte read lands in this local and is dropped.
    uint8_t schema = kSchema;
    if (ar.IsStoring())
        ar << schema << text;
    else
        ar >> schema >> text;
}

}  // namespace sheet_detail

void CSheet_Item::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "SheetItem");
    ar.MapObjectIfLegacy(this);
    // The four values go out in array order with no count or schema byte, so their number and
    // order are the format.
    for (int32_t& value : m_Rect)
    {
        if (ar.IsStoring())
            ar << value;
        else
            ar >> value;
    }
}

std::string CSheet_Item::GetTypeName() const { return "SheetItem"; }

void CSheet_ItemText::Serialize(CArchive& archive)
{
    CSheet_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "SheetItemText");
    ar.MapObjectIfLegacy(this);
    sheet_detail::SerializeSchemaAndText(ar, m_Text);
}

std::string CSheet_ItemText::GetTypeName() const { return "SheetItemText"; }

// The sheet owns its items and deletes them with itself.
CSheet::~CSheet() { m_Items.DeleteAll(); }

void CSheet::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Sheet");
    ar.MapObjectIfLegacy(this);
    // The usage text follows directly, with no schema byte of its own.
    sheet_detail::SerializeSchemaAndText(ar, m_Name);
    if (ar.IsStoring())
        ar << m_Usage;
    else
        ar >> m_Usage;
}

std::string CSheet::GetTypeName() const { return "Sheet"; }

std::string CSheet::GetDisplayName() const { return m_Name; }
