#include "ui/views/meta_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"
#include "model/meta_object.h"
#include "core/utility.h"
#include "document/drag_components.h"
#include "ui/controls/component_drag.h"
#include "model/signal.h"
#include "modules/alarm.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/view_test_support.h"

namespace meta_view_test {

constexpr uint32_t kMetaWindow = 23853;

/// An owner whose display name is empty.
class CNameless final : public CMatrix_Component
{
public:
    using CMatrix_Component::CMatrix_Component;
    std::string GetDisplayName() const override { return {}; }
};

/// The example studio with meta objects on two signals ("Zulu" first, one entry; "Alpha" empty),
/// one on a nameless owner and one whose owner is gone.
class MetaViewTest : public ::testing::Test
{
protected:
    MetaViewTest()
    {
        RegisterMetaViews();
        CMatrix& root = m_Document.GetMatrix();
        m_Zulu = dynamic_cast<CmSignal*>(root.GetSignals().GetAt(0));
        m_Alpha = dynamic_cast<CmSignal*>(root.GetSignals().GetAt(1));
        m_Other = dynamic_cast<CmSignal*>(root.GetSignals().GetAt(2));
        m_Zulu->SetName("Zulu 10");
        m_Alpha->SetName("Alpha 2");
        m_ZuluMeta = m_Zulu->GetMeta(true);
        m_ZuluMeta->AddEntry(m_Other)->SetAlias("Program");
        m_AlphaMeta = m_Alpha->GetMeta(true);
        m_Nameless = std::make_unique<CNameless>(&root.GetCommissioner());
        new CmAssociated(&root.GetCommissioner(), m_Nameless.get());
        new CmAssociated(&root.GetCommissioner(), nullptr);  // owner gone: not listed
        m_Document.SetModifiedFlag(false);
    }
    ~MetaViewTest() override
    {
        GetEditorDocument().DestroyAllFrames();
    }
    /// A meta window opened by its command: its tree and list.
    std::pair<CView_MetaTree*, CView_MetaList*> Open()
    {
        EXPECT_TRUE(GetEditorDocument().OnCommand(kMetaWindow));
        return {m_Example.NewestView<CView_MetaTree>(), m_Example.NewestView<CView_MetaList>()};
    }
    /// One more meta window through the tree's new-window command.
    std::pair<CView_MetaTree*, CView_MetaList*> OpenAnother(CView_MetaTree* tree)
    {
        EXPECT_TRUE(tree->OnCommand(meta_command::kNewWindow));
        return {m_Example.NewestView<CView_MetaTree>(), m_Example.NewestView<CView_MetaList>()};
    }
    static QString Cell(CView_MetaList* list, int row, int column)
    {
        return list->Model().data(list->Model().index(row, column), Qt::DisplayRole).toString();
    }

    view_test::CExampleDocument m_Example{3};
    CMatrix_Document& m_Document = m_Example.Document();
    CmSignal* m_Zulu = nullptr;
    CmSignal* m_Alpha = nullptr;
    CmSignal* m_Other = nullptr;
    CmAssociated* m_ZuluMeta = nullptr;
    CmAssociated* m_AlphaMeta = nullptr;
    std::unique_ptr<CNameless> m_Nameless;
};

TEST_F(MetaViewTest, TreeListsOwnedMetaObjectsNaturallyAndTheListFollowsItsOwnTree)
{
    auto [tree, list] = Open();
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(tree->GetParentFrame()->windowTitle(), "Meta Gadgets");
    ASSERT_EQ(tree->Tree()->topLevelItemCount(), 3);
    EXPECT_EQ(tree->Tree()->topLevelItem(0)->text(0), "<Unnamed Meta Gadget>");  // empty names first
    EXPECT_EQ(tree->Tree()->topLevelItem(1)->text(0), "Alpha 2");
    EXPECT_EQ(tree->Tree()->topLevelItem(2)->text(0), "Zulu 10");
    EXPECT_EQ(tree->Rows().Rows()[1].image, CMetaTreeRows::kImageEmpty);
    EXPECT_EQ(tree->Rows().Rows()[2].image, CMetaTreeRows::kImageWithEntries);
    EXPECT_EQ(list->GetShownMeta(), nullptr);

    // A second window's list stays as it is when the first tree selects.
    GetEditorDocument().DestroyAllFrames();
    auto [first, firstList] = Open();
    auto [second, secondList] = OpenAnother(first);
    ASSERT_NE(first, second);
    ASSERT_TRUE(first->SelectMeta(m_ZuluMeta));
    EXPECT_EQ(firstList->GetShownMeta(), m_ZuluMeta);
    EXPECT_EQ(secondList->GetShownMeta(), nullptr);
    ASSERT_EQ(firstList->Model().rowCount({}), 1);
    EXPECT_EQ(Cell(firstList, 0, CMetaListRows::kAliasColumn), "Program");
    EXPECT_EQ(Cell(firstList, 0, CMetaListRows::kComponentColumn),
              QString::fromStdString(CMatrix_Component::Describe(m_Other)));
    EXPECT_EQ(Cell(firstList, 0, CMetaListRows::kTypeColumn), QString::fromStdString(m_Other->GetTypeName()));
    first->GetParentFrame()->resize(800, 300);
    snapshot_test::Save(*first->GetParentFrame(), "meta_gadgets_example");
}

TEST_F(MetaViewTest, ASelectedParameterEntryShowsItsGadgetPathInTheStatusPaneAndRowsHavePictures)
{
    CMatrix& root = m_Document.GetMatrix();
    CGadget* desk = FindOrCreateGadget(root, nullptr, "Desk");
    CGadget* fader = desk->FindOrCreateChild(4, "Fader 4");
    CGadget_Parameter* gain = fader->FindOrCreateParameter(1, "Gain");
    ASSERT_NE(gain, nullptr);
    m_ZuluMeta->AddEntry(gain)->SetAlias("Level");
    auto [tree, list] = Open();
    ASSERT_TRUE(tree->SelectMeta(m_ZuluMeta));
    auto* frame = dynamic_cast<CFrame_Family*>(list->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    QLabel* pane = frame->GetStatusPane(0);
    ASSERT_NE(pane, nullptr);
    int gainRow = -1;
    for (size_t row = 0; row < list->Rows().Rows().size(); ++row)
        if (list->Rows().Rows()[row]->GetObject() == gain)
            gainRow = static_cast<int>(row);
    ASSERT_GE(gainRow, 0);

    // Root first, then the gadgets down to the parameter, joined by " • ".
    list->Table()->selectRow(gainRow);
    EXPECT_EQ(pane->text(), QString::fromUtf8("Morvantis \u2022 Desk \u2022 Fader 4 \u2022 Gain"));
    list->Table()->selectRow(1 - gainRow);  // the signal's entry: no path
    EXPECT_TRUE(pane->text().isEmpty());
    list->Table()->selectRow(gainRow);
    ASSERT_FALSE(pane->text().isEmpty());
    ASSERT_TRUE(tree->SelectMeta(m_AlphaMeta));  // another meta gadget: the pane is cleared
    EXPECT_TRUE(pane->text().isEmpty());

    // The pictures: entries in the list's first cell, full and empty meta gadgets in the tree.
    ASSERT_TRUE(tree->SelectMeta(m_ZuluMeta));
    const QIcon entryPicture = list->Model().data(list->Model().index(0, 0), Qt::DecorationRole).value<QIcon>();
    EXPECT_FALSE(entryPicture.isNull());
    const auto treePicture = [&](const CmAssociated* meta) {
        return tree->Tree()->topLevelItem(tree->Rows().Find(meta))->icon(0).pixmap(18, 18).toImage();
    };
    const QImage full = treePicture(m_ZuluMeta);
    const QImage empty = treePicture(m_AlphaMeta);
    ASSERT_FALSE(full.isNull());
    ASSERT_FALSE(empty.isNull());
    EXPECT_NE(full, empty);
    // The tree's tool menu over empty space offers "&New Meta Gadget", which no window makes.
    std::unique_ptr<QMenu> tool(tree->BuildToolMenu());
    ASSERT_EQ(tool->actions().size(), 1);
    EXPECT_EQ(tool->actions()[0]->text(), "&New Meta Gadget");
    EXPECT_FALSE(tool->actions()[0]->isEnabled());

    list->Table()->selectRow(gainRow);
    frame->resize(800, 300);
    snapshot_test::Save(*frame, "meta_gadgets_parameter_path");
}

TEST_F(MetaViewTest, AliasEditsDeletesAndDropsMarkTheConfigurationModified)
{
    auto [tree, list] = Open();
    ASSERT_TRUE(tree->SelectMeta(m_ZuluMeta));
    CMetaListTableModel& model = list->Model();
    const QModelIndex alias = model.index(0, CMetaListRows::kAliasColumn);
    const QModelIndex box = model.index(0, CMetaListRows::kBoxAliasColumn);
    EXPECT_FALSE(model.flags(model.index(0, CMetaListRows::kComponentColumn)) & Qt::ItemIsEditable);
    ASSERT_TRUE(model.flags(alias) & Qt::ItemIsEditable);

    // Edits: cut to 32 code points (a two-byte letter counts once), box alias on its own.
    EXPECT_TRUE(model.setData(alias, QString::fromUtf8("\u00c4") + QString(40, 'x'), Qt::EditRole));
    const CmAssociatedEntry* entry = m_ZuluMeta->GetEntries().GetHead();
    EXPECT_EQ(entry->GetAlias(), "\u00c4" + std::string(31, 'x'));
    EXPECT_TRUE(m_Document.IsModified());
    m_Document.SetModifiedFlag(false);
    EXPECT_TRUE(model.setData(box, "Box 1", Qt::EditRole));
    EXPECT_EQ(entry->GetBoxAlias(), "Box 1");
    EXPECT_TRUE(m_Document.IsModified());

    // An empty alias with no caption to stand in: the alias cell is red.
    ASSERT_TRUE(model.setData(alias, "", Qt::EditRole));
    EXPECT_EQ(model.data(alias, Qt::BackgroundRole).value<QColor>(), QColor(216, 0, 0));
    EXPECT_FALSE(model.data(box, Qt::BackgroundRole).isValid());

    // Dropping on the list adds entries (a second one for the same component is a duplicate).
    m_Document.SetModifiedFlag(false);
    ASSERT_TRUE(list->DropComponents({m_Other, m_Alpha}));
    EXPECT_TRUE(m_Document.IsModified());
    ASSERT_EQ(model.rowCount({}), 3);
    EXPECT_TRUE(m_ZuluMeta->GetEntries().GetTail()->GetObject() == m_Alpha);
    int duplicates = 0;
    for (CmAssociatedEntry* e : m_ZuluMeta->GetEntries())
        duplicates += e->IsDuplicate() ? 1 : 0;
    EXPECT_EQ(duplicates, 1);

    // Deleting every entry parks them; the meta object stays listed, now with the empty image.
    m_Document.SetModifiedFlag(false);
    std::vector<CmAssociatedEntry*> parked(m_ZuluMeta->GetEntries().begin(), m_ZuluMeta->GetEntries().end());
    list->Table()->selectAll();
    ASSERT_TRUE(list->OnCommand(meta_command::kDelete));
    EXPECT_TRUE(m_Document.IsModified());
    EXPECT_FALSE(m_ZuluMeta->HasEntries());
    EXPECT_EQ(model.rowCount({}), 0);
    for (CmAssociatedEntry* e : parked)
        EXPECT_TRUE(e->IsDeletePending());
    const int row = tree->Rows().Find(m_ZuluMeta);
    ASSERT_GE(row, 0);
    EXPECT_EQ(tree->Rows().Rows()[static_cast<size_t>(row)].image, CMetaTreeRows::kImageEmpty);
}

TEST_F(MetaViewTest, TreeDropsMakeSignalMetaObjectsAndRemoveParksOne)
{
    auto [tree, list] = Open();
    auto [other, otherList] = OpenAnother(tree);
    ASSERT_TRUE(other->SelectMeta(m_ZuluMeta));

    // On empty space only signals count: one without a meta object gets one, one with keeps it.
    const int before = tree->Tree()->topLevelItemCount();
    EXPECT_TRUE(tree->DropComponents({m_Other, m_Zulu}, QPoint(5, 2000)));
    EXPECT_NE(m_Other->GetMeta(false), nullptr);
    EXPECT_EQ(m_Zulu->GetMeta(false), m_ZuluMeta);
    EXPECT_EQ(tree->Tree()->topLevelItemCount(), before + 1);
    EXPECT_EQ(other->Tree()->topLevelItemCount(), before + 1);
    EXPECT_TRUE(m_Document.IsModified());

    // Removing the meta object the other window shows empties that list too and parks it.
    m_Document.SetModifiedFlag(false);
    ASSERT_TRUE(tree->SelectMeta(m_ZuluMeta));
    SCommandState state;
    ASSERT_TRUE(tree->OnUpdateCommand(meta_command::kDelete, state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(tree->GetParentFrame()->OnCommand(meta_command::kDelete));
    EXPECT_TRUE(m_ZuluMeta->IsDeletePending());
    EXPECT_FALSE(m_Document.GetMatrix().GetAssociated().Contains(m_ZuluMeta));
    EXPECT_EQ(m_Zulu->GetMeta(false), nullptr);
    EXPECT_EQ(otherList->GetShownMeta(), nullptr);
    EXPECT_EQ(other->Tree()->topLevelItemCount(), before);
    EXPECT_EQ(tree->GetSelectedMeta(), nullptr);
    EXPECT_TRUE(m_Document.IsModified());
}

TEST_F(MetaViewTest, DropEffectsNameWhatCanJoinAndTheListSortsByColumnThenComponent)
{
    // Which drags link: a signal on either side; a meta object itself on neither; nothing on the
    // list while it shows no meta object.
    struct SCase
    {
        bool shown;
        std::vector<CMatrix_Component*> dragged;
        uint32_t list;
        uint32_t tree;
    };
    const std::vector<SCase> cases = {
        {true, {m_Zulu}, meta_drop::kEffectLink, meta_drop::kEffectLink},
        {false, {m_Zulu}, meta_drop::kEffectNone, meta_drop::kEffectLink},
        {true, {m_AlphaMeta}, meta_drop::kEffectNone, meta_drop::kEffectNone},
        {true, {m_AlphaMeta, m_Other}, meta_drop::kEffectLink, meta_drop::kEffectLink},
        {true, {m_Nameless.get()}, meta_drop::kEffectNone, meta_drop::kEffectNone},
        {true, {}, meta_drop::kEffectNone, meta_drop::kEffectNone},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ(meta_drop::ListEffect(cases[i].shown, cases[i].dragged), cases[i].list) << i;
        EXPECT_EQ(meta_drop::TreeEffect(cases[i].dragged), cases[i].tree) << i;
    }

    // Equal aliases fall back to the component text; a click on the sorted column reverses.
    m_AlphaMeta->AddEntry(m_Zulu)->SetAlias("b");
    m_AlphaMeta->AddEntry(m_Other)->SetAlias("a 10");
    m_AlphaMeta->AddEntry(m_Alpha)->SetAlias("a 2");
    m_AlphaMeta->AddEntry(m_Other)->SetAlias("b");
    CMetaListRows rows;
    rows.Fill(m_AlphaMeta);
    auto aliases = [&rows] {
        std::vector<std::string> texts;
        for (const CmAssociatedEntry* entry : rows.Rows())
            texts.push_back(entry->GetAlias() + "|" + CMetaListRows::Text(*entry, CMetaListRows::kComponentColumn));
        return texts;
    };
    const std::string other = CMatrix_Component::Describe(m_Other);
    const std::string zulu = CMatrix_Component::Describe(m_Zulu);
    const std::string alpha = CMatrix_Component::Describe(m_Alpha);
    const bool otherFirst = CompareNatural(other, zulu, true) < 0;
    std::vector<std::string> expected = {"a 2|" + alpha, "a 10|" + other, "b|" + (otherFirst ? other : zulu),
                                         "b|" + (otherFirst ? zulu : other)};
    EXPECT_EQ(aliases(), expected);
    rows.ClickColumn(CMetaListRows::kAliasColumn);
    EXPECT_FALSE(rows.IsAscending());
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(aliases(), expected);
    rows.ClickColumn(CMetaListRows::kTypeColumn + 1);  // past the last column: nothing
    EXPECT_EQ(rows.GetSortColumn(), CMetaListRows::kAliasColumn);
    rows.ClickColumn(CMetaListRows::kBoxAliasColumn);
    EXPECT_TRUE(rows.IsAscending());

    // An entry whose component went away reads "<unknown>" with no type, and has no usable name.
    CmAssociatedEntry* lost = m_AlphaMeta->AddEntry(nullptr);
    EXPECT_EQ(CMetaListRows::Text(*lost, CMetaListRows::kComponentColumn), "<unknown>");
    EXPECT_EQ(CMetaListRows::Text(*lost, CMetaListRows::kTypeColumn), "");
    EXPECT_TRUE(CMetaListRows::HasNoUsableName(*lost));
    lost->SetAlias("Spare");
    EXPECT_FALSE(CMetaListRows::HasNoUsableName(*lost));
}

TEST_F(MetaViewTest, ADroppedComponentJoinsTheItemAndADeletingSignalLeavesTheTree)
{
    auto [tree, list] = Open();
    ASSERT_TRUE(tree->SelectMeta(m_AlphaMeta));
    const int row = tree->Rows().Find(m_AlphaMeta);
    ASSERT_GE(row, 0);
    const QRect item = tree->Tree()->visualItemRect(tree->Tree()->topLevelItem(row));
    const QPoint at = tree->Tree()->viewport()->mapTo(tree, item.center());

    // A non-signal component dropped on an item becomes its entry; the list beside it shows it.
    // One that cannot join is refused.
    EXPECT_FALSE(tree->DropComponents({m_Nameless.get()}, at));
    CModule_AlarmStack stack(&m_Document.GetMatrix().GetCommissioner());
    m_Document.SetModifiedFlag(false);
    ASSERT_TRUE(tree->DropComponents({&stack}, at));
    ASSERT_EQ(list->Model().rowCount({}), 1);
    EXPECT_EQ(m_AlphaMeta->GetEntries().GetHead()->GetObject(), &stack);
    EXPECT_EQ(tree->Rows().Rows()[static_cast<size_t>(row)].image, CMetaTreeRows::kImageWithEntries);
    EXPECT_TRUE(m_Document.IsModified());

    // The signal about to be deleted takes its meta gadget out of the tree.
    UpdateDocumentViewsNow(&m_Document, nullptr, meta_hint::kSignalDeleting, m_Alpha);
    EXPECT_LT(tree->Rows().Find(m_AlphaMeta), 0);
    EXPECT_EQ(tree->Tree()->topLevelItemCount(), 2);
    EXPECT_EQ(tree->GetSelectedMeta(), nullptr);
    EXPECT_EQ(list->GetShownMeta(), nullptr);
}

TEST_F(MetaViewTest, TheListDragsItsEntriesOffersItsMenuAndAltDropsOneItemAtATime)
{
    auto [tree, list] = Open();
    ASSERT_TRUE(tree->SelectMeta(m_ZuluMeta));
    ASSERT_EQ(list->Rows().Rows().size(), 1u);

    // A drag out of the list carries the selected entries (flags 0, the view as data).
    list->Table()->selectRow(0);
    std::vector<std::pair<CMatrix_Component*, uint32_t>> carried;
    uint32_t allowed = 0;
    const ComponentDragLoop previous = SetComponentDragLoop([&](QWidget*, uint32_t effects) {
        allowed = effects;
        DragPosition position = GetFirstDragPosition();
        while (CDragComponent* entry = GetNextDragComponent(position))
        {
            carried.emplace_back(entry->GetComponent(), entry->GetFlags());
            EXPECT_EQ(entry->GetData(), static_cast<void*>(list));
        }
        return 0u;
    });
    list->BeginDrag();
    SetComponentDragLoop(previous);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].first, list->Rows().Rows()[0]);
    EXPECT_EQ(carried[0].second, 0u);
    EXPECT_EQ(allowed, 7u);

    // The context menu of a row; none without one.
    EXPECT_EQ(list->BuildContextMenu(-1), nullptr);
    std::unique_ptr<QMenu> menu(list->BuildContextMenu(0));
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "&Delete\tCtrl+X");
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_EQ(actions[1]->text(), "Edit Modifier");
    EXPECT_FALSE(actions[1]->isEnabled());
    EXPECT_EQ(actions[2]->text(), "&Property");

    // Alt over the list, while a drag goes on, drops the first dragged component at once and
    // takes it off the drag list.
    ClearDragComponents();
    AddDragComponent(m_Alpha, 0);
    AddDragComponent(m_Zulu, 0);
    const QPoint point = list->rect().center();
    int left = -1;
    CMatrix_Component* next = nullptr;
    size_t beforeAlt = 0;
    SetComponentDragLoop([&](QWidget*, uint32_t) {
        EXPECT_NE(list->OnDragEnter(nullptr, {}, point), 0u);
        list->OnDragOver(nullptr, {}, point);
        beforeAlt = list->Rows().Rows().size();
        list->OnDragOver(nullptr, Qt::AltModifier, point);
        list->OnDragOver(nullptr, Qt::AltModifier, point);  // held: once per press
        left = GetDragComponentCount();
        next = GetFirstDragComponent() ? GetFirstDragComponent()->GetComponent() : nullptr;
        list->OnDragLeave();
        return 0u;
    });
    RunComponentDrag(list, 7);
    SetComponentDragLoop(previous);
    EXPECT_EQ(beforeAlt, 1u);
    EXPECT_EQ(list->Rows().Rows().size(), 2u);
    EXPECT_EQ(m_ZuluMeta->GetEntries().GetTail()->GetObject(), m_Alpha);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(next, m_Zulu);
}

}  // namespace meta_view_test
