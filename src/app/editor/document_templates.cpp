/*
 * Holds the fixed table that ties each document template to its frame and view class, and looks
 * entries up by order number or by view class. Create must run first: it copies the table into the
 * object, and until then both lookups return null.
 */
#include "app/editor/document_templates.h"

namespace document_templates {

// The first column must equal the row's position plus one, because Get finds a row by position
// alone. Get(3) returns the row at index 2, the boxing frame.
constexpr CDocTemplate kTable[CDocumentTemplates::kCount] = {
    {1, 135, "CFrame_ViewSignalList", "CView_SignalList"},
    {2, 420, "CFrame_ViewPseudoDeviceList", "CView_PseudoDeviceList"},
    {3, 645, "CFrame_Boxing", "CView_BoxingTree"},
    {4, 129, "CFrame_Consoles", "CView_PanelList"},
    {5, 129, "CFrame_ConsoleEdit", "CView_Panel"},
    {6, 151, "CFrame_Matrix", "CView_MonitorWallList"},
    {7, 151, "CFrame_MonitorWallEdit", "CView_MonitorWallEdit"},
    {8, 197, "CFrame_ViewGpiList", "CView_GpiList"},
    {9, 197, "CFrame_ViewGpiEdit", "CView_GpiEdit"},
    {10, 248, "CFrame_Matrix", "CView_MonitorDisplayList"},
    {11, 248, "CFrame_MonitorDisplayEdit", "CView_MonitorDisplayEdit"},
    {12, 248, "CFrame_ViewBitmaps", "CView_ButtonImages"},
    {13, 248, "CFrame_ViewGPIs", "CView_GPIs"},
    {14, 453, "CFrame_Gadgets", "CView_GadgetTree"},
    {15, 501, "CFrame_Modules", "CView_GadgetTree"},
    {16, 559, "CFrame_Alarms", "CView_GadgetTree"},
    {17, 553, "CFrame_Meta", "CView_MetaTree"},
    {18, 419, "CFrame_ViewTimeline", "CView_Timeline"},
    {19, 405, "CFrame_ListSheets", "CView_SheetList"},
    {20, 405, "CFrame_EditSheets", "CView_SheetEdit"},
    {21, 129, "CFrame_ViewView", "CView_Matrix"},
    {22, 472, "CFrame_ViewViewList", "CView_ViewList"},
    {23, 178, "CFrame_Storage", "CView_StorageTree"},
    {24, 509, "CFrame_Timers", "CView_TimerList"},
    {25, 129, "CFrame_MatrixView", "CView_Matrix"},
};

}  // namespace document_templates

void CDocumentTemplates::Create()
{
    // A second call changes nothing, so pointers handed out earlier keep showing the same entries.
    if (m_Created)
        return;
    for (size_t i = 0; i < kCount; ++i)
        m_Templates[i] = document_templates::kTable[i];
    m_Created = true;
}

const CDocTemplate* CDocumentTemplates::Get(size_t order) const
{
    if (!m_Created || order < 1 || order > kCount)
        return nullptr;
    return &m_Templates[order - 1];
}

const CDocTemplate* CDocumentTemplates::FindByView(const std::string& viewClass) const
{
    if (!m_Created)
        return nullptr;
    // The first match in table order wins. CView_GadgetTree stands in rows 14, 15 and 16 and gives
    // 14; CView_Matrix gives 21, never 25.
    for (const CDocTemplate& t : m_Templates)
        if (viewClass == t.viewClass)
            return &t;
    return nullptr;
}

CDocumentTemplates& GetDocumentTemplates()
{
    // Made on the first call and shared by all callers. Create is not called here.
    static CDocumentTemplates templates;
    return templates;
}
