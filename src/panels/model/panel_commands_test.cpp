/*
 * Runs the panel commands against a real document in a temporary folder and checks the panel list,
 * numbers, live state and modified flag afterwards. Each test starts with an empty list and fills
 * it through the fixture's Add, through NewPanel or directly. Questions go to a scripted UI that
 * gives one fixed answer and records what it was asked. Deleted panels stay readable until
 * PurgeDeletedComponents, so the tests inspect them first and purge last.
 */
#include "panels/model/panel_commands.h"

#include <gtest/gtest.h>

#include "app/user_interface.h"
#include "document/document_test_support.h"
#include "interconnect/panel_distribution.h"
#include "model/model_test_support.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_services.h"
#include "panels/model/panel_types.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_runtime_services.h"
#include "core/read_write_lock.h"
#include "engine/request_queue.h"

namespace {

using document_test::CAnsweringUi;

class PanelCommandsTest : public ::testing::Test
{
protected:
    PanelCommandsTest() : m_Document(document_test::OptionsFor(m_Folder / "data")) { InstallPanelServices(); }

    CMatrix& Root() { return m_Document.GetMatrix(); }
    // Goes through NewPanel, so the panel is laid out and listed and the document is marked
    // modified. Nothing checks the number for duplicates; callers pass distinct ones.
    CPanel* Add(int32_t number, const std::string& name)
    {
        SPanelProperties properties;
        properties.number = number;
        properties.name = name;
        SPanelTypeChoice choice;
        choice.type = eePanelType_KRP8;
        return NewPanel(m_Document, properties, choice);
    }

    static std::string DistributionMessage(CPanel& panel)
    {
        const std::vector<uint8_t> bytes = panel.BuildDistributionMessage();
        // Built from an iterator pair so that zero bytes inside the message survive.
        return std::string(bytes.begin(), bytes.end());
    }

    // Members are constructed in this order and destroyed in reverse: the folder and the services
    // have to exist before the document, whose options point into the folder, and they outlive it.
    document_test::TempFolder m_Folder;
    model_test::ScopedInstall<CMatrix_DocumentServices, &SetDocumentServices> m_Services{
        document_test::QuietServices()};
    CMatrix_Document m_Document;
};

TEST_F(PanelCommandsTest, NewPanelsGetTheirLayoutJoinAndId)
{
    SPanelProperties properties;
    properties.number = 4;
    properties.name = "Joined";
    properties.autoOpen = true;
    SPanelTypeChoice choice;
    choice.type = eePanelType_2xKRP51;
    CPanel* panel = NewPanel(m_Document, properties, choice);
    EXPECT_EQ(GetPanels(Root()), std::vector<CPanel*>{panel});
    // Two halves of 51 keys each.
    EXPECT_EQ(panel->GetItemCount(), 102);
    // The properties asked for no join; it comes from the panel type and is found under 4 + 1 = 5.
    EXPECT_EQ(panel->GetJoinKeys(5), 51);
    EXPECT_EQ(panel->GetAutoOpen(), "Auto");
    // Append gave the id; this is the first panel in the document.
    EXPECT_EQ(panel->GetPanelId(), 1);
    EXPECT_EQ(panel->GetWidth(), 2884);
    EXPECT_TRUE(m_Document.IsModified());
}

TEST_F(PanelCommandsTest, DeletingLeavesAPanelThatIsNoLongerLive)
{
    CPanel* panel = Add(1, "Gone");
    CPanel* kept = Add(2, "Kept");
    EXPECT_TRUE(DeletePanel(m_Document, panel));
    EXPECT_FALSE(panel->IsLive());
    EXPECT_TRUE(panel->IsDeletePending());  // freed later, not under anybody's walk
    EXPECT_EQ(GetPanels(Root()), std::vector<CPanel*>{kept});
    // The pointer is still valid, but the panel is no longer in the list, so a second deletion is
    // refused.
    EXPECT_FALSE(DeletePanel(m_Document, panel));
    EXPECT_FALSE(DeletePanel(m_Document, nullptr));
    // Frees the parked panel; `panel` must not be used after this.
    CComponent::PurgeDeletedComponents(true);
}

/// A device bound to a context: notes what it saw when told to let go.
class CBoundDevice final : public IPanelNotificationReceiver
{
public:
    CBoundDevice(CMatrix& root, CPanel& panel) : m_Root(root), m_Panel(panel) {}
    void PushParameterData(CMatrix_Component*, const uint8_t*, uint32_t) override {}
    void PushParameterValue(CMatrix_Component*, int32_t) override {}
    void DeliverNotification(const std::shared_ptr<CNotificationEntry>&) override {}
    // Called from within DeletePanel, so it records the state at the moment of release, which the
    // test could not see once the call has returned.
    void ReleasePanelContext(CPanel_Context* context) override
    {
        ++released;
        // Expects exactly two panels in the test: the one being deleted and the one kept.
        listed = GetPanels(m_Root).size() == 2;
        live = m_Panel.IsLive();
        // True only when the deleting thread itself owns the engine lock.
        engineLocked = g_EngineLock.GetOwnerThread() == GetLockThreadId();
        context->RemoveReflectTarget(this);  // as a device does when it lets go
    }

    // Each starting value is the opposite of what the test expects, so a device that is never
    // called fails every check.
    int released = 0;
    bool listed = false;
    bool live = true;
    bool engineLocked = false;

private:
    CMatrix& m_Root;
    CPanel& m_Panel;
};

// The bound device is released, under the engine lock and with the panel already numbered as
// deleted, before the panel leaves the list; an asked deletion goes only on a Yes.
TEST_F(PanelCommandsTest, ABoundDeviceIsReleasedBeforeThePanelLeavesTheList)
{
    // Installed for this test so that the panel can supply a context to bind the device to.
    const model_test::ScopedInstall<SPanelContextServices, &SetPanelContextServices> contexts{
        PanelRuntimeContextServices()};
    CPanel* panel = Add(1, "Studio A");
    Add(2, "Kept");
    CBoundDevice device(Root(), *panel);
    ASSERT_NE(panel->GetContext(), nullptr);
    panel->GetContext()->AddReflectTarget(&device);
    CAnsweringUi no(EMessageAnswer::No);
    EXPECT_FALSE(DeletePanel(m_Document, panel, true, &no));
    EXPECT_FALSE(DeletePanel(m_Document, panel, true, nullptr)) << "nobody to answer deletes nothing";
    // One entry for two refused calls: the second had no UI, so nothing was asked.
    EXPECT_EQ(no.asked, std::vector<std::string>{kStringDeletePanel});
    // A refused deletion must stop before any side effect: the device stays bound and the list
    // stays whole.
    EXPECT_EQ(device.released, 0);
    EXPECT_EQ(GetPanels(Root()).size(), 2u);

    CAnsweringUi yes(EMessageAnswer::Yes);
    EXPECT_TRUE(DeletePanel(m_Document, panel, true, &yes));
    EXPECT_EQ(device.released, 1);
    EXPECT_TRUE(device.listed) << "released only after the panel left the list";
    EXPECT_FALSE(device.live) << "the device could still bind the panel";
    EXPECT_TRUE(device.engineLocked) << "a delivery could run on the device meanwhile";
    EXPECT_EQ(GetPanels(Root()).size(), 1u);
    CComponent::PurgeDeletedComponents(true);
}

TEST_F(PanelCommandsTest, InsertingACopyAsksWhenTheNumberIsTaken)
{
    CPanel* existing = Add(3, "Existing");
    // Lives on the stack and never joins the list, as a pasted or imported panel would; only
    // copies of it are inserted.
    CPanel source(&Root().GetCommissioner(), "QW-1548");
    source.SetPanelNumber(3);
    source.SetName("Imported");
    // The auto-open text and the third text are set so that the checks below can prove that a kept
    // copy loses them.
    source.SetAutoOpen("Auto");
    source.SetText3("x");
    source.SetPageCount(1);
    source.GetItem(0)->SetFunction(0, eeKey_Take);

    CAnsweringUi cancel(EMessageAnswer::Cancel);
    EXPECT_EQ(InsertPanelCopy(m_Document, source, &cancel), nullptr);
    ASSERT_EQ(cancel.asked.size(), 1u);
    EXPECT_EQ(cancel.asked[0], kStringPanelNumberExists);
    EXPECT_EQ(GetPanels(Root()).size(), 1u);
    // Nobody to answer: nothing is overwritten.
    EXPECT_EQ(InsertPanelCopy(m_Document, source, nullptr), nullptr);

    CAnsweringUi no(EMessageAnswer::No);
    // No keeps the existing panel 3 and inserts the copy beside it.
    CPanel* second = InsertPanelCopy(m_Document, source, &no);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetPanelNumber(), 4);  // the next free number
    EXPECT_EQ(second->GetName(), "Imported");
    EXPECT_TRUE(second->GetAutoOpen().empty());
    EXPECT_TRUE(second->GetText3().empty());
    // The key assignment comes with the copied panel; SPanelProperties does not carry it.
    EXPECT_EQ(second->GetItem(0)->GetKey(0, false)->GetFunction(), eeKey_Take);
    EXPECT_EQ(GetPanels(Root()).size(), 2u);

    CAnsweringUi yes(EMessageAnswer::Yes);
    CPanel* replacing = InsertPanelCopy(m_Document, source, &yes);
    ASSERT_NE(replacing, nullptr);
    EXPECT_EQ(replacing->GetPanelNumber(), 3);
    EXPECT_FALSE(existing->IsLive());
    // The replacement is appended at the tail and does not take over the old position, so `second`
    // now comes first.
    EXPECT_EQ(GetPanels(Root()), (std::vector<CPanel*>{second, replacing}));

    // Without a conflict the properties (prefilled) decide; refusing them inserts nothing.
    CPanel other(&Root().GetCommissioner(), "QW-1548");
    other.SetPanelNumber(50);
    // Number 50 is free, so the UI is not asked and `edit` alone decides.
    EXPECT_EQ(InsertPanelCopy(m_Document, other, &yes, [](SPanelProperties&) { return false; }), nullptr);
    CPanel* edited = InsertPanelCopy(m_Document, other, &yes, [](SPanelProperties& properties) {
        // The next free number after 3 and 4, not the source's 50.
        EXPECT_EQ(properties.number, 5);
        properties.number = 60;
        properties.name = "Edited";
        return true;
    });
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->GetPanelNumber(), 60);
    EXPECT_EQ(edited->GetName(), "Edited");
    // The one question came from the replacement above; neither insertion of panel 50 added
    // another.
    EXPECT_EQ(yes.asked.size(), 1u);  // asked only for the conflict
    CComponent::PurgeDeletedComponents(true);
}

TEST_F(PanelCommandsTest, AfterLoadEveryPanelHasAnId)
{
    CPanel* panel = CPanel::CreateNew(&Root().GetCommissioner());
    // Added to the list directly, past Append, so the panel has no id yet, like one that has just
    // been loaded.
    Root().GetPanels().AddTail(panel);
    EXPECT_EQ(panel->GetPanelId(), 0);
    EXPECT_EQ(OpenPanelsAfterLoad(Root()), 0);  // none marked "Auto"; no companion anyway
    EXPECT_EQ(panel->GetPanelId(), 1);
}

/// A panel a partner distributed: it joins the panel list or replaces the panel of its number;
/// a damaged message changes nothing.
TEST_F(PanelCommandsTest, APartnersPanelJoinsOrReplacesThePanelOfItsNumberAndADamagedOneChangesNothing)
{
    CPanel* desk = Add(3, "Desk");
    desk->SetPageCount(1);
    desk->GetItem(0)->SetFunction(0, eeKey_Take);
    // Taken before the rename, so finding "Desk" again later proves that the content came from the
    // message.
    const std::string sameNumber = DistributionMessage(*desk);
    desk->SetName("Local");
    CPanel* other = Add(9, "Far");
    const std::string newNumber = DistributionMessage(*other);
    // Frees number 9, so the intact message can join the list later; the message holds its own
    // copy of the panel.
    ASSERT_TRUE(DeletePanel(m_Document, other));
    // Creating and deleting panels marked the document; after this reset only a distributed panel
    // can mark it again.
    m_Document.SetModifiedFlag(false);

    // Cuts at nothing, at one byte (half of the leading 16-bit value), in the middle and one byte
    // before the end. Even the last must be refused whole.
    for (size_t cut : {size_t{0}, size_t{1}, newNumber.size() / 2, newNumber.size() - 1})
    {
        EXPECT_FALSE(panel_distribution::TakeDistributedPanel(m_Document, newNumber.substr(0, cut), "partner")) << cut;
        EXPECT_EQ(GetPanels(Root()), std::vector<CPanel*>{desk}) << cut;
        EXPECT_FALSE(m_Document.IsModified()) << cut;
    }

    ASSERT_TRUE(panel_distribution::TakeDistributedPanel(m_Document, sameNumber, "partner"));
    std::vector<CPanel*> panels = GetPanels(Root());
    ASSERT_EQ(panels.size(), 1u);
    // The replaced panel is parked, not freed, so its address cannot be reused and the comparison
    // is reliable.
    EXPECT_NE(panels[0], desk);
    EXPECT_FALSE(desk->IsLive()) << "the replaced panel";
    EXPECT_EQ(panels[0]->GetPanelNumber(), 3);
    EXPECT_EQ(panels[0]->GetName(), "Desk");
    // The message was written from a detached copy; a panel taken into the list must not stay
    // detached.
    EXPECT_FALSE(panels[0]->IsDetached());
    ASSERT_NE(panels[0]->GetItem(0)->GetKey(0, false), nullptr);
    EXPECT_EQ(panels[0]->GetItem(0)->GetKey(0, false)->GetFunction(), eeKey_Take);
    EXPECT_TRUE(m_Document.IsModified());

    ASSERT_TRUE(panel_distribution::TakeDistributedPanel(m_Document, newNumber, "partner"));
    panels = GetPanels(Root());
    ASSERT_EQ(panels.size(), 2u);
    // No panel owns number 9 now, so this one is added behind the first and keeps its own number.
    EXPECT_EQ(panels[1]->GetPanelNumber(), 9);
    EXPECT_EQ(panels[1]->GetName(), "Far");
    CComponent::PurgeDeletedComponents(true);
}

}  // namespace
