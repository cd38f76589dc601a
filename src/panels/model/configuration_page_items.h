// Page items that bring other parts of the configuration onto a panel page: a monitor wall
// (dropped onto the page in the editor, kind 0), a schedule display of timeline channels (kind
// 32910) and a crosspoint view (kind 32911).
//
// In a panel file (".zqConsole") the wall and the view are stored as reference records naming
// the component by configuration and RSN; the item keeps the record, and the copy that takes the
// panel into a configuration resolves it there (nothing when the file came from another one).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "model/monitor_wall.h"
#include "model/view_information.h"
#include "panels/model/page_items.h"
#include "timing/timeline_channel.h"

class CMatrix_ComponentReference;

/// Holds what a panel file gave an item in place of a component: the reference record, until a
/// copy resolves it.
class CPageItemPlaceholder
{
public:
    CPageItemPlaceholder();
    ~CPageItemPlaceholder();

    /// Storing into a panel file: a record naming `component` (kept until the next store, while
    /// the archive may still number it).
    CMatrix_ComponentReference* RecordFor(CMatrix_Component* component);
    /// Loading: an object read in place of the component. A reference record is kept here and
    /// null answered; any other component is answered as it is.
    CMatrix_Component* Take(CMatrix_Component* object);
    /// The component of `root` the record names when it is of `cls`; null otherwise or without
    /// a record.
    CMatrix_Component* Resolve(CMatrix* root, const CRuntimeClass* cls) const;
    bool IsSet() const { return m_pRead != nullptr; }

private:
    std::unique_ptr<CMatrix_ComponentReference> m_pRead;
    std::unique_ptr<CMatrix_ComponentReference> m_pWritten;
};

class CPanelPageItem_MonitorWall : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_MonitorWall)

public:
    static constexpr uint8_t kFormat = 0;

    CPanelPageItem_MonitorWall() = default;
    /// The editor's construction when a wall is dropped onto the page.
    CPanelPageItem_MonitorWall(CPanel_Page* page, const SPanelRect& rect, CMonitorWall* wall);

    void Serialize(CArchive& archive) override;
    /// Properties stays as the command state has it (the base's colour dialog runs).
    void OnUpdateItemCommand(uint32_t id, bool& enabled) const override { (void)id, (void)enabled; }
    using CPanelPage_Item::CopyFrom;
    /// The base values and the wall (a panel file's record resolved in this configuration).
    void CopyFrom(const CPanelPage_Item& other) override;

    CMonitorWall* GetWall() const { return m_pWall.Get(); }
    void SetWall(CMonitorWall* wall);
    bool HasPlaceholder() const { return m_Placeholder.IsSet(); }

private:
    CComponentPointer<CMonitorWall> m_pWall{this, eeComponentPointer_Refer};
    CPageItemPlaceholder m_Placeholder;
};

class CPanelPageItem_Scheduler : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_Scheduler)

public:
    static constexpr uint8_t kFormat = 4;
    enum EType : int32_t
    {
        eeType_Bar = 0,
        eeType_List = 1,
        eeType_AutomationBar = 2,
        eeType_AutomationList = 3,
        eeType_Calendar = 4,
    };

    /// Opaque white background.
    CPanelPageItem_Scheduler();
    CPanelPageItem_Scheduler(CPanel_Page* page, const SPanelRect& rect, int32_t kind);

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Node 0x1007: the look, the rows and the channels below 0x214E.
    void ExportExpress(CExpressNode* parent) override;
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;

    /// "Bar", "List", "AutomationBar", "AutomationList", "Calendar"; a type outside them exports
    /// as "Bar".
    static const char* TypeName(int32_t type);

    int32_t GetType() const { return m_nType; }
    void SetType(int32_t type) { m_nType = type; }
    bool IsViewOnly() const { return m_bViewOnly; }
    void SetViewOnly(bool on) { m_bViewOnly = on; }
    bool IsShowHeader() const { return m_bShowHeader; }
    void SetShowHeader(bool on) { m_bShowHeader = on; }
    bool IsReadOnly() const { return m_bReadOnly; }
    void SetReadOnly(bool on) { m_bReadOnly = on; }
    int32_t GetVisibleRows() const { return m_nVisibleRows; }
    int32_t GetStartRow() const { return m_nStartRow; }
    int32_t GetRowHeight() const { return m_nRowHeight; }
    void SetRows(int32_t visible, int32_t start, int32_t height);
    const CComponentPointerArray<CTimeline_Channel>& GetChannels() const { return m_arrChannels; }
    void AddChannel(CTimeline_Channel* channel);
    /// Replaces the channels (in this order) and marks the item modified.
    void SetChannels(const std::vector<CTimeline_Channel*>& channels);
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;

private:
    int32_t m_nType = eeType_Bar;
    bool m_bViewOnly = false;
    bool m_bShowHeader = true;
    bool m_bReadOnly = false;
    CComponentPointerArray<CTimeline_Channel> m_arrChannels{this, eeComponentPointer_Refer};
    int32_t m_nVisibleRows = 22;
    int32_t m_nStartRow = 0;
    int32_t m_nRowHeight = 87;
};

class CPanelPageItem_View : public CPanelPageItem_Attaching
{
    MV_DECLARE_SERIAL(CPanelPageItem_View)

public:
    static constexpr uint8_t kFormat = 4;

    CPanelPageItem_View() = default;
    CPanelPageItem_View(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
        : CPanelPageItem_Attaching(page, rect, kind)
    {
    }

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Nothing: panels get the view as the context resolves it.
    void ExportExpress(CExpressNode* parent) override { (void)parent; }
    /// The configured view going away leaves the item without one, modified.
    void OnComponentRemoved(CComponent* component) override;
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;
    bool IsLinkedView() const override { return true; }
    /// The script's "View", else the configured view.
    bool ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record) override;
    /// Node 0x1008: modes, the resolved view (the master view when none is configured).
    void BuildExpressForContext(CExpressNode* parent, CPanel_Context* context) override;

    CMatrix_ViewInformation* GetView() const { return m_pView.Get(); }
    void SetView(CMatrix_ViewInformation* view);
    bool IsViewOnly() const { return m_bViewOnly; }
    void SetViewOnly(bool on);
    int32_t GetConfirmationMode() const { return m_nConfirmationMode; }
    int32_t GetViewMode() const { return m_nViewMode; }
    int32_t GetLockMode() const { return m_nLockMode; }
    /// Each marks the item modified only when the value changes.
    void SetConfirmationMode(int32_t mode) { SetMode(m_nConfirmationMode, mode); }
    void SetViewMode(int32_t mode) { SetMode(m_nViewMode, mode); }
    void SetLockMode(int32_t mode) { SetMode(m_nLockMode, mode); }
    bool HasPlaceholder() const { return m_Placeholder.IsSet(); }
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;

private:
    void SetMode(int32_t& member, int32_t mode);

    bool m_bViewOnly = true;
    CComponentPointer<CMatrix_ViewInformation> m_pView{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_pResolved{this, eeComponentPointer_Refer};
    int32_t m_nConfirmationMode = 0;
    int32_t m_nViewMode = 0;
    int32_t m_nLockMode = 0;
    CPageItemPlaceholder m_Placeholder;
};
