// The group box: the page item that structures a panel page. Its kind gives its role:
//
//   32901  virtual pages: a numbered section of the panel whose key slots are divided into named
//          layouts; each page may choose the layout the box shows there (a layout usage)
//   32909  sub-section: a numbered section without layouts
//   32902  group elements: a plain frame grouping the keys of its page, numbered per page
//   33012  the frame tool's group elements: the same frame, not numbered
//
// Section boxes (32901, 32909) hold their place in the panel's section list (number = index + 1);
// a slot left by a removed box stays empty, so the later boxes keep their numbers.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/component_pointer.h"
#include "panels/model/page_item.h"

class CPanel_Item;

/// A named set of the panel's key slots.
class CPanelPageItem_GroupBox_Layout : public CObject
{
    MV_DECLARE_SERIAL(CPanelPageItem_GroupBox_Layout)

public:
    static constexpr uint8_t kFormat = 0;

    CPanelPageItem_GroupBox_Layout() = default;
    explicit CPanelPageItem_GroupBox_Layout(std::string name) : m_strName(std::move(name)) {}

    void Serialize(CArchive& archive) override;

    const std::string& GetName() const { return m_strName; }
    void SetName(std::string name) { m_strName = std::move(name); }
    bool Holds(const CPanel_Item* slot) const;
    /// Adds the slot once.
    void Add(CPanel_Item* slot);
    void Remove(const CPanel_Item* slot);
    const CComponentPointerArray<CMatrix_Component>& GetKeys() const { return m_arrKeys; }

private:
    std::string m_strName;
    CComponentPointerArray<CMatrix_Component> m_arrKeys{nullptr, eeComponentPointer_Refer};
};

/// On `page` the box shows `layout`.
class CPanelPageItem_GroupBox_LayoutUsage : public CObject
{
    MV_DECLARE_SERIAL(CPanelPageItem_GroupBox_LayoutUsage)

public:
    static constexpr uint8_t kFormat = 0;

    CPanelPageItem_GroupBox_LayoutUsage() = default;
    CPanelPageItem_GroupBox_LayoutUsage(CPanel_Page* page, CPanelPageItem_GroupBox_Layout* layout);

    void Serialize(CArchive& archive) override;

    CPanel_Page* GetPage() const { return m_pPage.Get(); }
    CPanelPageItem_GroupBox_Layout* GetLayout() const { return m_pLayout; }
    void SetLayout(CPanelPageItem_GroupBox_Layout* layout) { m_pLayout = layout; }

private:
    CPanelPageItem_GroupBox_Layout* m_pLayout = nullptr;
    CComponentPointer<CPanel_Page> m_pPage{nullptr, eeComponentPointer_Refer};
};

class CPanelPageItem_GroupBox : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_GroupBox)

public:
    static constexpr uint8_t kFormat = 3;
    /// Free layout names are looked for up to "<base> 997".
    static constexpr int kMaxLayoutSuffix = 997;

    CPanelPageItem_GroupBox() = default;
    /// The editor's construction: a section kind enters its panel's section list.
    CPanelPageItem_GroupBox(CPanel_Page* page, const SPanelRect& rect, int32_t kind);
    /// Leaves the slots that belong to it.
    ~CPanelPageItem_GroupBox() override;

    void Serialize(CArchive& archive) override;
    /// Node 0x100F: kind and rectangle.
    void ExportExpress(CExpressNode* parent) override;
    /// A section box with a number takes its place in the page's panel.
    void SetPage(CPanel_Page* page) override;
    /// The base values, the name and the number (layouts and usages are copied with the panel).
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;

    bool IsGroupBox() const override { return true; }
    std::string GetSectionName() const override { return m_strName; }
    void LearnSlot(CPanel_Item* slot) override { m_Slots.insert(slot); }
    void ForgetSlot(CPanel_Item* slot) override { m_Slots.erase(slot); }
    void RemoveSlotFromLayouts(CPanel_Item* slot) override { RemoveKeyFromLayouts(slot); }
    bool IsSlotInLayoutOnPage(const CPanel_Page* page, const CPanel_Item* slot) const override;
    void CopyLayoutsFrom(const CPanelPage_Item& source, const SPanelCopyMap& map) override;

    const std::string& GetName() const { return m_strName; }
    void SetName(std::string name) { m_strName = std::move(name); }

    // --- layouts --------------------------------------------------------------------------------

    const std::vector<std::unique_ptr<CPanelPageItem_GroupBox_Layout>>& GetLayouts() const { return m_Layouts; }
    CPanelPageItem_GroupBox_Layout* FindLayout(const std::string& name) const;
    /// A new layout under the first free name of "<base>", "<base> 1" ... "<base> 997"; null when
    /// every one is taken.
    CPanelPageItem_GroupBox_Layout* AddLayout(const std::string& base);
    /// A typed layout name trimmed, blanks collapsed, "<" and ">" removed.
    static std::string CleanLayoutName(const std::string& typed);
    /// The editor's "Add": the cleaned name; the new layout becomes the current one.
    CPanelPageItem_GroupBox_Layout* AddLayoutFromPrompt(const std::string& typed);
    /// No current layout afterwards; usages of the removed layout become empty.
    bool RemoveLayout(const std::string& name);
    CPanelPageItem_GroupBox_Layout* GetLayout() const { return m_pCurrent; }
    /// Sets the current layout and tells the editor's views (hint 41).
    void SetLayout(CPanelPageItem_GroupBox_Layout* layout);
    /// Sorted by name; empty entries left out.
    std::vector<CPanelPageItem_GroupBox_Layout*> GetSortedLayouts() const;

    CPanelPageItem_GroupBox_Layout* GetLayoutForPage(const CPanel_Page* page) const;
    /// The page's usage (made when missing); null for no page.
    CPanelPageItem_GroupBox_LayoutUsage* SetLayoutForPage(CPanel_Page* page, CPanelPageItem_GroupBox_Layout* layout);
    const std::vector<std::unique_ptr<CPanelPageItem_GroupBox_LayoutUsage>>& GetUsages() const { return m_Usages; }

    /// With a current layout: whether it holds the slot; without: whether no layout does.
    bool IsKeyInCurrentLayout(const CPanel_Item* slot) const;
    /// With a layout for the page: whether it holds the slot; without: whether no layout does.
    bool IsKeyShownOnPage(const CPanel_Page* page, const CPanel_Item* slot) const;
    void RemoveKeyFromLayouts(const CPanel_Item* slot);
    /// Out of every layout, then into the current one when there is one.
    void MoveKeyToCurrentLayout(CPanel_Item* slot);
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;

private:
    bool IsSectionBox() const;
    /// A numbered section box enters the panel's section list at number - 1.
    void Register();
    bool InAnyLayout(const CPanel_Item* slot) const;
    bool OwnsLayout(const CPanelPageItem_GroupBox_Layout* layout) const;

    std::vector<std::unique_ptr<CPanelPageItem_GroupBox_Layout>> m_Layouts;
    std::vector<std::unique_ptr<CPanelPageItem_GroupBox_LayoutUsage>> m_Usages;
    CPanelPageItem_GroupBox_Layout* m_pCurrent = nullptr;
    std::string m_strName;
    std::unordered_set<CPanel_Item*> m_Slots;
};
