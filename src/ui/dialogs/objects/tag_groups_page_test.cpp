/*
 * Tests the rules behind the tag groups page with plain values, then the page itself inside the
 * settings sheet of the example studio. The page tests work in a callback while the sheet is open;
 * a runner installed by Answer stands in for the user in text dialogs, and both the rows and the
 * model are compared. Checks after the callback run once the sheet has been cancelled. The steps
 * within a page test build on each other, so their order matters.
 */
#include "ui/dialogs/objects/tag_groups_page.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/editor/editor_shell.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/sheet_test_support.h"
#include "ui/dialogs/objects/tag_groups_rules.h"
#include "ui/dialogs/objects/text_dialogs.h"

namespace tag_groups_page_test {

// The number is the position of the set bit, in two digits: 1 gives 00 and 1 << 5 gives 05. No bit
// at all gives -1.
TEST(TagGroupsRules, TagNumbersAndButtons)
{
    struct SNumber
    {
        uint64_t bit;
        const char* text;
    };
    for (const SNumber& c : {SNumber{1, "00"}, SNumber{uint64_t{1} << 5, "05"}, SNumber{uint64_t{1} << 63, "63"},
                             SNumber{0, "-1"}})
        EXPECT_EQ(TagNumberText(c.bit), c.text) << c.bit;

    struct SButtons
    {
        const char* name;
        bool group, tag;
        uint64_t free;
        bool removeGroup, addTag, removeTag;
    };
    // The free value is a mask: 4 means bit 2 can be given out, 0 that none is left. Without a
    // group all three buttons are off, even if a tag is passed.
    const SButtons cases[] = {
        {"nothing selected", false, false, 1, false, false, false},
        {"a group with a free bit", true, false, 4, true, true, false},
        {"a group, all 64 bits taken", true, true, 0, true, false, true},
        {"a tag without a group", false, true, 1, false, false, false},
    };
    for (const SButtons& c : cases)
    {
        const STagGroupsButtons buttons = TagGroupsButtons(c.group, c.tag, c.free);
        EXPECT_EQ(buttons.removeGroup, c.removeGroup) << c.name;
        EXPECT_EQ(buttons.addTag, c.addTag) << c.name;
        EXPECT_EQ(buttons.removeTag, c.removeTag) << c.name;
    }
}

/// The example studio open in the editor; the "Tags" page of the sheet opened by its command.
class TagGroupsPageTest : public sheet_test::ExampleEditorTest
{
protected:
    void OnTagsPage(const std::function<void(CPropertySheet_Matrix&, CPropertyPage_PoolTags&)>& use)
    {
        OnSheetPage<CPropertyPage_PoolTags>(EMatrixPage::TagGroups, use);
    }
    /// The text dialogs are answered with `text` (OK).
    static void Answer(const std::string& text)
    {
        // Runs in place of showing the dialog and stays until replaced; the fixture's destructor
        // removes it. The text is captured by value because the runner outlives the argument. A
        // dialog of another type makes the cast throw.
        SetSheetDialogRunner([text](QDialog& dialog) {
            dynamic_cast<CDialog_EditString&>(dialog).Edit()->setText(QString::fromStdString(text));
            return static_cast<int>(QDialog::Accepted);
        });
    }
    static std::vector<std::string> Rows(const QListWidget& list)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < list.count(); ++i)
            rows.push_back(list.item(i)->text().toStdString());
        return rows;
    }
    static std::vector<std::string> Rows(const QTreeWidget& list)
    {
        std::vector<std::string> rows;
        // Name and number in one string, such as "Cam 2 02", so one comparison covers text, bit
        // and order.
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            rows.push_back(list.topLevelItem(i)->text(0).toStdString() + " " + list.topLevelItem(i)->text(1).toStdString());
        return rows;
    }
};

TEST_F(TagGroupsPageTest, GroupsAndTagsAreAddedRenamedAndRemovedInTheConfigurationAtOnce)
{
    using Texts = std::vector<std::string>;
    OnTagsPage([&](CPropertySheet_Matrix& sheet, CPropertyPage_PoolTags& page) {
        EXPECT_FALSE(page.AddTagButton()->isEnabled()) << "no group selected";
        EXPECT_FALSE(page.RemoveGroupButton()->isEnabled());
        for (const char* name : {"Cameras", "Lines"})
        {
            Answer(name);
            page.AddGroupButton()->click();
        }
        // The rows show the configuration's list the other way round; the new group is selected.
        EXPECT_EQ(Rows(*page.Groups()), (Texts{"Lines", "Cameras"}));
        // A failed ASSERT leaves only this callback; the fixture still cancels the sheet and the
        // checks after it run.
        ASSERT_NE(page.SelectedGroup(), nullptr);
        EXPECT_EQ(page.SelectedGroup()->GetName(), "Lines");
        // A group named like an existing one selects that one.
        Answer("Cameras");
        page.AddGroupButton()->click();
        EXPECT_EQ(Root().GetPoolTagGroupList().GetCount(), 2);
        ASSERT_NE(page.SelectedGroup(), nullptr);
        EXPECT_EQ(page.SelectedGroup()->GetName(), "Cameras");
        ASSERT_TRUE(page.AddTagButton()->isEnabled());
        // Bits are given out in the order of adding: Studio B gets 0, Cam 10 gets 1, Cam 2 gets 2.
        // The rows compare numbers by value, so Cam 2 comes before Cam 10.
        for (const char* name : {"Studio B", "Cam 10", "Cam 2", "Cam 2"})
        {
            Answer(name);
            page.AddTagButton()->click();
        }
        // By name, with the number of each tag's bit; the repeated name made no second tag.
        EXPECT_EQ(Rows(*page.Tags()), (Texts{"Cam 2 02", "Cam 10 01", "Studio B 00"}));
        ASSERT_NE(page.SelectedTag(), nullptr);
        EXPECT_EQ(page.SelectedTag()->GetName(), "Cam 2");
        EXPECT_TRUE(page.RemoveTagButton()->isEnabled());
        snapshot_test::Save(sheet, "CPropertyPage_PoolTags");

        // In-place renames reach the model.
        page.Tags()->topLevelItem(0)->setText(0, "Cam 02");
        EXPECT_EQ(page.SelectedTag()->GetName(), "Cam 02");
        // Row 1 is "Cameras", the selected group; the page accepts a rename of the selected row
        // only.
        page.Groups()->item(1)->setText("Camera  Tags ");
        EXPECT_EQ(page.SelectedGroup()->GetName(), "Camera Tags");

        // Removing a tag frees its bit for the next one.
        CMatrix_PoolTagGroupEntry* removed = page.SelectedTag();
        // Read before the removal, after which the tag must not be used. It holds bit 2, so the
        // free mask is 4 again while bits 0 and 1 stay taken.
        const uint64_t bit = removed->GetTagBit();
        page.RemoveTagButton()->click();
        EXPECT_EQ(Rows(*page.Tags()), (Texts{"Cam 10 01", "Studio B 00"}));
        EXPECT_EQ(Root().NextFreeTagBit(), bit);
        EXPECT_FALSE(page.RemoveTagButton()->isEnabled());
        // Removing the group takes its tags with it, without asking.
        page.Groups()->item(1)->setSelected(true);
        page.RemoveGroupButton()->click();
        EXPECT_EQ(Rows(*page.Groups()), (Texts{"Lines"}));
        EXPECT_EQ(page.SelectedGroup(), nullptr);
        EXPECT_TRUE(Rows(*page.Tags()).empty());
        // The two remaining tags went with the group, so bit 0, mask 1, is free again.
        EXPECT_EQ(Root().NextFreeTagBit(), 1u);
    });
    // Cancel undoes none of it.
    EXPECT_EQ(Root().GetPoolTagGroupList().GetCount(), 1);
    EXPECT_NE(Root().GetOrCreateTagGroup("Lines", false), nullptr);
    EXPECT_TRUE(m_Document->IsModified());
    // The fixture answers message boxes with Yes and keeps their texts, so a question would pass
    // unnoticed without this check.
    EXPECT_TRUE(m_Asked.empty()) << "no question asked";
}

TEST_F(TagGroupsPageTest, ASixtyFifthTagIsRefused)
{
    CMatrix_PoolTagGroup* full = Root().GetOrCreateTagGroup("Full", true);
    // The model is filled before the sheet opens, so the page starts with all 64 bits taken.
    for (int i = 0; i < 64; ++i)
        ASSERT_NE(Root().GetOrCreateTag(full, "T" + std::to_string(i), true), nullptr);
    OnTagsPage([&](CPropertySheet_Matrix&, CPropertyPage_PoolTags& page) {
        ASSERT_EQ(page.Groups()->count(), 1);
        page.Groups()->item(0)->setSelected(true);
        EXPECT_EQ(page.Tags()->topLevelItemCount(), 64);
        EXPECT_FALSE(page.AddTagButton()->isEnabled()) << "all 64 bits are taken";
        // Reached all the same: no tag, nothing selected.
        Answer("T64");
        // Called directly, since a click on the disabled button would do nothing. OnAddTag itself
        // checks only the document and the group, so here the model refuses and returns null.
        page.OnAddTag();
        EXPECT_EQ(page.Tags()->topLevelItemCount(), 64);
        EXPECT_EQ(page.SelectedTag(), nullptr);
        EXPECT_EQ(full->FindTag("T64"), nullptr);
        // One removed: the next group selection enables "Add Tag" again.
        page.Tags()->topLevelItem(0)->setSelected(true);
        page.OnRemoveTag();
        // Selecting a row that is selected already gives no signal, so it is deselected first to
        // make the page's selection handler run again.
        page.Groups()->item(0)->setSelected(false);
        page.Groups()->item(0)->setSelected(true);
        EXPECT_TRUE(page.AddTagButton()->isEnabled());
    });
}

}  // namespace tag_groups_page_test
