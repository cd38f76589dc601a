// CSheet: a named page of items drawn by the sheet editor; CSheet_ItemText is its text item.
// Sheets are kept in the root's list while a configuration is open, but configuration files no
// longer store them: they are read from files of versions 26 to 55 only. Drawing them belongs
// to the editor.
//
// Stored forms (after the component base and the archive's legacy mapping):
//
//     CSheet            byte schema (0), string name, string usage   (the items are not stored)
//     CSheet_Item       int32 left, top, right, bottom               (the rectangle, sheet units)
//     CSheet_ItemText   the CSheet_Item part, then byte schema (0), string text
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/component_array.h"
#include "core/matrix_component.h"

class CSheet_Item : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CSheet_Item)

public:
    CSheet_Item() = default;
    explicit CSheet_Item(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

    /// Left, top, right, bottom in sheet units.
    const std::array<int32_t, 4>& GetRect() const { return m_Rect; }
    void SetRect(const std::array<int32_t, 4>& rect) { m_Rect = rect; }

    void Serialize(CArchive& ar) override;
    /// "SheetItem".
    std::string GetTypeName() const override;

private:
    std::array<int32_t, 4> m_Rect{};
};

class CSheet_ItemText : public CSheet_Item
{
    MV_DECLARE_SERIAL(CSheet_ItemText)

public:
    CSheet_ItemText() = default;
    explicit CSheet_ItemText(CCommissioner* commissioner) : CSheet_Item(commissioner) {}

    const std::string& GetText() const { return m_Text; }
    void SetText(std::string text) { m_Text = std::move(text); }

    void Serialize(CArchive& ar) override;
    /// "SheetItemText".
    std::string GetTypeName() const override;

private:
    std::string m_Text;
};

class CSheet : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CSheet)

public:
    CSheet() = default;
    explicit CSheet(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    /// Deletes every item, head first.
    ~CSheet() override;

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::string& GetUsage() const { return m_Usage; }
    void SetUsage(std::string usage) { m_Usage = std::move(usage); }
    /// The sheet's items (owned).
    CComponentList<CSheet_Item>& GetItems() { return m_Items; }

    void Serialize(CArchive& ar) override;
    /// "Sheet".
    std::string GetTypeName() const override;
    /// The name.
    std::string GetDisplayName() const override;

private:
    std::string m_Name;
    std::string m_Usage;
    CComponentList<CSheet_Item> m_Items;
};
