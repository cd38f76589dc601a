// Test-only: the real program on the example studio, "Studio A" opened from the "Panels"
// drop-down with room below its keys, a page item drawn there with its editor tool and clicked,
// so that the property box shows that item's pages.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "app/editor/editor_document.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "document/matrix_document.h"
#include "panels/model/panel.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/drop_target.h"
#include "panels/model/panel_page.h"
#include "ui/panel_editor/panel_editor_program_fixture.h"
#include "ui/panel_editor/panel_view.h"
#include "ui/panel_editor/properties/object_properties.h"
#include "ui/views/view.h"

namespace item_pages_program {

class ItemPagesProgramTest : public panel_editor_program::ProgramOnTheExampleTest
{
protected:
    CMatrix& Root() { return m_Shell->Document()->GetMatrix(); }

    /// "Studio A" made taller, opened from the "Panels" drop-down, an item of `kind` drawn below
    /// its keys with the tool and clicked (on the layout tab for a section box, else on the first
    /// page); the box then shows it. Null (with a failure) otherwise.
    template <class Item>
    Item* DrawAndClick(int32_t kind, bool layoutMode = false)
    {
        CPanel* studio = nullptr;
        const std::vector<CPanel*> panels = GetPanels(m_Shell->Document()->GetMatrix());
        const auto at = std::find_if(panels.begin(), panels.end(),
                                     [](CPanel* panel) { return panel->GetName() == example_studio::kPanelName; });
        if (at == panels.end())
        {
            ADD_FAILURE() << "no Studio A";
            return nullptr;
        }
        studio = *at;
        int32_t bottom = 0;
        for (int32_t i = 0; i < studio->GetItemCount(); ++i)
            bottom = std::max(bottom, studio->GetItem(i)->GetRect().bottom);
        studio->SetSize(std::max<int32_t>(studio->GetWidth(), 600), bottom + 260);
        EXPECT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuModePanels));
        EXPECT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuItemFirst + static_cast<uint32_t>(at - panels.begin())));
        CView_Panel* view = nullptr;
        for (CView* candidate : GetDocumentViews(m_Shell->Document()))
            if ((view = dynamic_cast<CView_Panel*>(candidate)))
                break;
        auto* frame = view ? dynamic_cast<CFrame_Family*>(view->GetParentFrame()) : nullptr;
        if (!frame)
        {
            ADD_FAILURE() << "no panel view";
            return nullptr;
        }
        frame->show();
        editor_test::Drain();
        if (layoutMode)
        {
            view->SelectTab(0);
            editor_test::Drain();
        }
        QWidget* viewport = view->GetCanvas()->viewport();
        CPanel_Page* page = studio->PeekPage(view->GetLayout().GetPage());
        std::vector<CPanelPage_Item*> before;
        for (int32_t i = 0; page && i < page->GetItems().GetSize(); ++i)
            before.push_back(page->GetItems().GetAt(i));
        EXPECT_TRUE(frame->OnCommand(static_cast<uint32_t>(kind)));
        const QPoint from = view->ToViewport(60, bottom + 20);
        const QPoint to = view->ToViewport(360, bottom + 220);
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, (from + to) / 2);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        page = studio->GetPage(view->GetLayout().GetPage());
        Item* item = nullptr;
        for (int32_t i = 0; page && i < page->GetItems().GetSize(); ++i)
            if (std::find(before.begin(), before.end(), page->GetItems().GetAt(i)) == before.end())
                item = dynamic_cast<Item*>(page->GetItems().GetAt(i));
        if (!item)
        {
            ADD_FAILURE() << "the tool drew no item of kind " << kind;
            return nullptr;
        }
        m_Shell->Document()->SetModifiedFlag(false);
        const SPanelRect& r = item->GetRect();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, view->ToViewport(r.left + 12, r.top + 12));
        CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false);
        if (!box || box->GetObject() != item)
        {
            ADD_FAILURE() << "the box does not show the drawn item";
            return nullptr;
        }
        return item;
    }
    /// The box on the tab of `pageClass` (clicked), as its page class; null with a failure.
    template <class Page>
    Page* ShowTab()
    {
        CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false);
        const std::vector<std::string> classes = box ? box->GetShownPageClasses() : std::vector<std::string>{};
        const auto at = std::find(classes.begin(), classes.end(), Page::kClassName);
        if (at == classes.end())
        {
            ADD_FAILURE() << "no tab " << Page::kClassName;
            return nullptr;
        }
        QTest::mouseClick(box->GetTabBar(), Qt::LeftButton, {},
                          box->GetTabBar()->tabRect(static_cast<int>(at - classes.begin())).center());
        editor_test::Drain();
        auto* page = dynamic_cast<Page*>(box->GetCurrentPage());
        EXPECT_NE(page, nullptr) << Page::kClassName;
        return page;
    }
    bool DocumentModified() { return m_Shell->Document()->IsModified(); }
    /// Drags `component` onto the page's drop button; whether the button took it (its posted
    /// change has then reached the page).
    static bool DropOn(CDialog_ObjectProperty_Base& page, CControl_ComponentDrop& drop, CMatrix_Component* component)
    {
        AddDragComponent(component, 0);
        const QPoint at = drop.geometry().center();
        page.OnDragEnter(nullptr, {}, at);
        page.OnDragOver(nullptr, {}, at);
        page.OnDrop(nullptr, kDropEffectLink, at);
        ClearDragComponents();
        editor_test::Drain();
        return drop.GetComponent() == component;
    }
};

}  // namespace item_pages_program
