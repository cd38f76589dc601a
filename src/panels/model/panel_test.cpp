/*
 * Checks the panel model against a real configuration root: sizes, numbers and ids, change stamps,
 * the key update queue, commands, copying, pools and deletion. The fixture puts its panels into
 * the root's list, and the root's teardown deletes them, so a test that deletes such a panel
 * itself takes it out of the list first. Tests of commands install a table of fake context
 * functions that write down each call as text, which is then compared with the expected string.
 */
#include "panels/model/panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model_test_support.h"
#include "panels/model/panel_pool.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/model/panel_test_support.h"

namespace {

using panel_test::PanelFixture;

/// A stand-in for the run-time context: records what the panel asks of it.
struct SFakeContext
{
    std::vector<std::string> calls;
};

// The lambdas of the fake services capture nothing, so create finds the test's context through
// this pointer. It must be set before a panel first asks for its context.
SFakeContext* g_Context = nullptr;

// The pointer came from create, which cast an SFakeContext, so casting it back gives the original
// object.
SFakeContext& Fake(CPanel_Context* context) { return *reinterpret_cast<SFakeContext*>(context); }

// Calls are stored as one string with the arguments joined in, for example "goto main|Left", so a
// single comparison covers the function and its arguments.
SPanelContextServices FakeContextServices()
{
    SPanelContextServices services;
    services.create = [](CPanel*) { return reinterpret_cast<CPanel_Context*>(g_Context); };
    services.destroy = [](CPanel_Context* context) { Fake(context).calls.push_back("destroy"); };
    services.gotoNamedPage = [](CPanel_Context* context, const std::string& page, const std::string& section) {
        Fake(context).calls.push_back("goto " + page + "|" + section);
    };
    services.resetScopes = [](CPanel_Context* context, bool propagate) {
        Fake(context).calls.push_back(propagate ? "reset true" : "reset false");
    };
    services.acknowledgeAlarmEvents = [](CPanel_Context* context, uint64_t, CMatrix_Component* who) {
        Fake(context).calls.push_back("ack " + CMatrix_Component::Describe(who));
    };
    return services;
}

using ScopedContext = model_test::ScopedInstall<SPanelContextServices, &SetPanelContextServices>;

class PanelTest : public PanelFixture
{
};

TEST_F(PanelTest, ModelNamesChooseTheSize)
{
    // The lower-case "qw-1548h" gets 984 x 176 and not the 176 x 984 of "QW-1548H", so the match
    // is case-sensitive. It shares that size with the empty name.
    const struct
    {
        const char* model;
        int32_t width;
        int32_t height;
    } cases[] = {{"ZTV-1534", 984, 88},  {"QW-1517", 984, 88},   {"QW-1548H", 176, 984}, {"QW-1596", 576, 608},
                 {"QW-1521E", 528, 176}, {"QW-1548", 984, 176},  {"qw-1548h", 984, 176}, {"", 984, 176}};
    for (const auto& c : cases)
    {
        CPanel panel(Commissioner(), c.model);
        EXPECT_EQ(panel.GetWidth(), c.width) << c.model;
        EXPECT_EQ(panel.GetHeight(), c.height) << c.model;
    }
    // Built without a commissioner, so no configuration hands it a number: it stays at 0 and
    // belongs to no pool.
    CPanel loaded;
    EXPECT_EQ(loaded.GetPanelNumber(), 0);
    EXPECT_EQ(loaded.GetIconColor(), 0xFFFFFFFFu);
    EXPECT_EQ(loaded.GetFaceColor() >> 24, 0u);
    EXPECT_EQ(loaded.GetPicture(63), nullptr);
    EXPECT_EQ(loaded.GetPoolIndex(), -1);
    EXPECT_FALSE(loaded.AllowsSoftPanelKeys());
}

TEST_F(PanelTest, ToolTipNameAndTypeName)
{
    CPanel* small = MakePanel(17, "Desk");
    CPanel* large = MakePanel(300, "Wall");
    std::string title;
    std::string body;
    ASSERT_TRUE(small->GetToolTip(title, body));
    EXPECT_EQ(title, "Panel");
    // 17 is padded to 017 and followed by 11, which is 17 in hexadecimal. The larger number 300
    // gets one leading zero and no second form.
    EXPECT_EQ(body, "017/11<t><b>Desk</b><br>");
    large->GetToolTip(title, body);
    EXPECT_EQ(body, "0300<t><b>Wall</b><br>");
    EXPECT_EQ(small->GetDisplayName(), "Desk");
    EXPECT_EQ(small->GetTypeName(), "Panel");
    EXPECT_EQ(CMatrix_Component::DisplayNameOf(nullptr), "<NULL>");
}

TEST_F(PanelTest, NumbersJoinsAndTheNextFreeNumber)
{
    EXPECT_EQ(CPanel::NextFreePanelNumber(&m_Root), 1);
    CPanel* panel = MakePanel(5, "Joined");
    // A join makes the panel own the following number too: panel 5 now holds 5 and 6, and the 17
    // keys are reported for 6, the joined number, not for 5.
    panel->SetJoin(17);
    EXPECT_TRUE(panel->OwnsPanelNumber(5));
    EXPECT_TRUE(panel->OwnsPanelNumber(6));
    EXPECT_FALSE(panel->OwnsPanelNumber(7));
    EXPECT_FALSE(panel->OwnsPanelNumber(4));
    EXPECT_EQ(panel->GetJoinKeys(6), 17);
    EXPECT_EQ(panel->GetJoinKeys(5), 0);
    EXPECT_EQ(panel->GetJoinKeys(7), 0);
    EXPECT_EQ(CPanel::NextFreePanelNumber(&m_Root), 7);
    MakePanel(2, "Low");
    // The next free number lies above the highest one owned, joins included. Adding panel 2 leaves
    // it at 7, and the gaps at 1, 3 and 4 are not filled.
    EXPECT_EQ(CPanel::NextFreePanelNumber(&m_Root), 7);
    // A new panel takes the next free number.
    CPanel* next = new CPanel(Commissioner(), "QW-1548");
    EXPECT_EQ(next->GetPanelNumber(), 7);
    // This panel was not added to the root's list, so the test has to delete it.
    delete next;
    panel->ClearJoins();
    EXPECT_FALSE(panel->HasJoins());
    // Without the join number 6 has no owner, while the panel keeps its own number 5.
    EXPECT_EQ(FindPanelOwningNumber(m_Root, 6), nullptr);
    EXPECT_EQ(FindPanelOwningNumber(m_Root, 5), panel);
}

TEST_F(PanelTest, IdsSkipThoseInUse)
{
    CPanel* first = MakePanel(1, "A");
    CPanel* second = MakePanel(2, "B");
    EXPECT_EQ(first->GetPanelId(), 1);
    EXPECT_EQ(second->GetPanelId(), 2);
    // Ids already held are skipped, the counter moves past the id handed out.
    CPanel loaded;
    EXPECT_EQ(loaded.GetPanelId(), 0);
    loaded.EnsurePanelId();  // no configuration: no id
    EXPECT_EQ(loaded.GetPanelId(), 0);
    // Asking uses up an id even when no panel takes it: 1 and 2 are held, so the first call gives
    // 3 and the second 4.
    EXPECT_EQ(m_Root.NextPanelId(), 3);
    EXPECT_EQ(m_Root.NextPanelId(), 4);
    // Setting a number keeps an id once given.
    first->SetPanelNumber(40);
    EXPECT_EQ(first->GetPanelId(), 1);
}

// The caller keeps the last stamp it saw. The query compares it with the panel's stamp and writes
// the current one back, so a second query without a change in between answers false, and several
// callers can follow one panel independently.
TEST_F(PanelTest, StampsExchangeWithTheCaller)
{
    CPanel* panel = MakePanel(1, "P", 1, 1);
    uint64_t seenLayout = 0;
    const uint64_t before = panel->GetLayoutStamp();
    EXPECT_TRUE(panel->HasLayoutChanged(seenLayout));
    EXPECT_EQ(seenLayout, before);
    EXPECT_FALSE(panel->HasLayoutChanged(seenLayout));
    // A change of a key reaches the panel's layout stamp through its slot.
    Key(panel, 0)->SetFunction(eeKey_Take);
    EXPECT_TRUE(panel->HasLayoutChanged(seenLayout));
    uint64_t seenPage = 0;
    EXPECT_FALSE(panel->HasPageChanged(seenPage));  // starts at 0
    panel->BumpDisplayRevision();
    EXPECT_TRUE(panel->HasPageChanged(seenPage));
    EXPECT_EQ(seenPage, 1u);
    CPanel fresh;
    uint64_t zero = 0;
    EXPECT_TRUE(fresh.HasLayoutChanged(zero));  // 1 against the caller's 0
    EXPECT_FALSE(fresh.HasLayoutChanged(zero));
}

TEST_F(PanelTest, KeyUpdateQueueInOrderAndKeysLeavingIt)
{
    CPanel* panel = MakePanel(1, "P", 2, 2);
    CPanel_Button* a = Key(panel, 0);
    CPanel_Button* b = Key(panel, 1);
    // This key sits on page 1, the page that SetPageCount(1) removes further down.
    CPanel_Button* c = Key(panel, 0, 1);
    EXPECT_EQ(panel->NextButtonUpdate(), nullptr);
    panel->QueueButtonUpdate(a);
    panel->QueueButtonUpdate(b);
    panel->QueueButtonUpdate(c);
    // The queue keeps duplicates: b is entered a second time and comes out twice, once for each
    // entry.
    panel->QueueButtonUpdate(b);
    EXPECT_EQ(panel->NextButtonUpdate(), a);
    // A key deleted with its page leaves the queue.
    panel->SetPageCount(1);
    EXPECT_EQ(panel->NextButtonUpdate(), b);
    EXPECT_EQ(panel->NextButtonUpdate(), b);
    EXPECT_EQ(panel->NextButtonUpdate(), nullptr);
}

TEST_F(PanelTest, CommandsByName)
{
    // Lives in the test body, while the root goes later with the fixture. That is why the panel is
    // deleted by hand below: left to the root's teardown, its destroy call would write into a
    // context that no longer exists.
    SFakeContext context;
    g_Context = &context;
    ScopedContext services(FakeContextServices());
    CPanel* panel = MakePanel(1, "P");
    std::string names;
    ASSERT_TRUE(panel->GetCommandNames(nullptr, names));
    EXPECT_EQ(names, "Escape\nGoto\xC2\xB0main\nEnd Alarm Processing");
    const std::string degree = "\xC2\xB0";
    // The degree sign separates the verb from its argument, and verbs match in any case. Page and
    // section are split at the comma, trimmed, and runs of blanks become one; a third field is
    // dropped. A missing section is passed as "~", while an empty page, an unknown verb or an
    // empty verb makes no call.
    const struct
    {
        std::string command;
        const char* call;  // null: nothing
    } cases[] = {
        {"Goto" + degree + "Idle", "goto Idle|~"},
        {"GOTO" + degree + "main,Left", "goto main|Left"},
        {"goto" + degree + "  Big   Page , Sub  Section ,x", "goto Big Page|Sub Section"},
        {"goto" + degree + "  ,Left", nullptr},
        {"jump" + degree + "main", nullptr},
        {degree + "goto", nullptr},
        {"ESCAPE", "reset true"},
        {"end alarm processing", "ack {null}"},
        {"Unknown", nullptr},
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, because one panel and one context serve them all.
        context.calls.clear();
        panel->ExecuteCommand(nullptr, c.command, 0);
        if (c.call)
        {
            // An ASSERT, since the next line reads the first entry and must not run on an empty
            // vector.
            ASSERT_EQ(context.calls.size(), 1u) << c.command;
            EXPECT_EQ(context.calls[0], c.call) << c.command;
        }
        else
            EXPECT_TRUE(context.calls.empty()) << c.command;
    }
    EXPECT_EQ(panel->GetContext(), reinterpret_cast<CPanel_Context*>(&context));
    EXPECT_EQ(panel->PeekContext(), reinterpret_cast<CPanel_Context*>(&context));
    // The panel deletes the context it holds.
    m_Root.GetPanels().Remove(panel);
    delete panel;
    ASSERT_FALSE(context.calls.empty());
    EXPECT_EQ(context.calls.back(), "destroy");
    g_Context = nullptr;
}

TEST_F(PanelTest, WithoutTheRunTimePartCommandsDoNothing)
{
    // An empty table has no create function, so the panel gets no context and the command must
    // pass without a call.
    ScopedContext services(SPanelContextServices{});
    CPanel* panel = MakePanel(1, "P");
    panel->ExecuteCommand(nullptr, "Escape", 0);
    EXPECT_EQ(panel->GetContext(), nullptr);
}

TEST_F(PanelTest, CopyIsIndependentWithANewNumberAndNoPool)
{
    CmSignal* source = MakeSource("Cam 1");
    CPanel* original = MakePanel(4, "Studio", 2, 2);
    original->SetText2("second");
    original->SetText3("third");
    original->SetAutoOpen("Auto");
    original->SetQuickStartGroup("Q");
    original->SetDimAfter(30);
    original->SetEncoderOffsets(5, 6);
    original->SetScriptRegister(1, source);
    original->SetMimicEnable(source);
    // The original now owns 4 and 5. The copy therefore gets number 6, and its own join covers 7.
    original->SetJoin(17);
    auto* pool = new CPanel_Pool(Commissioner());
    m_Root.GetPanelPools().AddTail(pool);
    original->SetPool(pool);
    original->GetPage(0)->SetName("Main");
    // Page -1 can hold items but is not counted: the page count stays 2 in the copy as well.
    original->GetPage(-1)->AddItem(new CPanelTestItem(Commissioner(), 1, {60, 60, 200, 100}));
    ASSERT_TRUE(original->GetItem(1)->AttachComponent(1, source, CPanel_Button::eeAttach_PreferSource));
    original->GetItem(0)->SetInherit(true);

    // Pages, items, slots and keys are duplicated, while signals are shared: the copied key points
    // to the same source. Id, pool, mimic enable, auto-open and the third text are not taken over.
    CPanel copy(Commissioner(), *original);
    EXPECT_EQ(copy.GetPanelNumber(), 6);  // after the original's join
    EXPECT_EQ(copy.GetPanelId(), 0);
    EXPECT_EQ(copy.GetPool(), nullptr);
    EXPECT_EQ(copy.GetPoolIndex(), -1);
    EXPECT_EQ(copy.GetMimicEnable(), nullptr);
    EXPECT_TRUE(copy.GetAutoOpen().empty());
    EXPECT_TRUE(copy.GetText3().empty());
    EXPECT_EQ(copy.GetText2(), "second");
    EXPECT_EQ(copy.GetQuickStartGroup(), "Q");
    EXPECT_EQ(copy.GetDimAfter(), 30u);
    EXPECT_EQ(copy.GetEncoderLedOffset(), 6);
    EXPECT_EQ(copy.GetScriptRegister(1), source);
    EXPECT_EQ(copy.GetJoinKeys(7), 17);
    EXPECT_EQ(copy.GetPageCount(), 2);
    EXPECT_EQ(copy.GetPage(0)->GetName(), "Main");
    EXPECT_NE(copy.GetPage(0), original->GetPage(0));
    ASSERT_EQ(copy.GetPage(-1)->GetItems().GetSize(), 1);
    EXPECT_NE(copy.GetPage(-1)->GetItems().GetAt(0), original->GetPage(-1)->GetItems().GetAt(0));
    EXPECT_EQ(copy.GetPage(-1)->GetItems().GetAt(0)->GetPage(), copy.GetPage(-1));
    CPanel_Button* copiedKey = copy.GetItem(1)->GetKey(1, false);
    ASSERT_NE(copiedKey, nullptr);
    EXPECT_NE(copiedKey, original->GetItem(1)->GetKey(1, false));
    EXPECT_EQ(copiedKey->GetFunction(), eeKey_Source);
    EXPECT_EQ(copiedKey->GetAttachedSignal(), source);
    EXPECT_EQ(copiedKey->GetItem(), copy.GetItem(1));
    EXPECT_TRUE(copy.GetItem(0)->IsInherit());
    // The copy counts its changes from the start values 1 and 0, whatever the original has been
    // through.
    EXPECT_EQ(copy.GetLayoutStamp(), 1u);
    EXPECT_EQ(copy.GetPageStamp(), 0u);
    // Changing the copy leaves the original alone.
    copiedKey->SetFunction(eeKey_Take);
    EXPECT_EQ(original->GetItem(1)->GetKey(1, false)->GetFunction(), eeKey_Source);
}

// A pool index is a fixed place. Leaving the pool empties the entry without moving the others, so
// b keeps index 1, and c later fills the gap at 0.
TEST_F(PanelTest, PoolsNumberTheirPanels)
{
    auto* pool = new CPanel_Pool(Commissioner());
    m_Root.GetPanelPools().AddTail(pool);
    EXPECT_EQ(pool->GetName(), "< Kein Name >");
    EXPECT_EQ(pool->GetTypeName(), "PanelPool");
    CPanel* a = MakePanel(1, "A");
    CPanel* b = MakePanel(2, "B");
    a->SetPool(pool);
    b->SetPool(pool);
    b->SetPool(pool);  // not twice
    EXPECT_EQ(pool->GetPanelCount(), 2);
    EXPECT_EQ(b->GetPoolIndex(), 1);
    a->SetPool(nullptr);
    EXPECT_EQ(a->GetPoolIndex(), -1);
    EXPECT_EQ(pool->GetPanelAt(0), nullptr);  // the entry stays, empty
    CPanel* c = MakePanel(3, "C");
    c->SetPool(pool);
    EXPECT_EQ(c->GetPoolIndex(), 0);  // the first empty entry
    pool->SetRequestMask(0xFFFFFFFFu);
    // Bit numbers wrap at 32: 33 clears bit 1, and 0xFFFFFFFF becomes 0xFFFFFFFD.
    pool->ClearRequestBit(33);
    EXPECT_EQ(pool->GetRequestMask(), 0xFFFFFFFDu);
}

TEST_F(PanelTest, MimicKeysAreTheStoreKind)
{
    CPanel* panel = MakePanel(1, "P", 2, 2);
    std::vector<SValueString> kinds;
    ASSERT_TRUE(panel->GetValueStrings(kinds));
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds[0], (SValueString{1, "Mimic Buttons"}));
    EXPECT_TRUE(panel->IsStorable());
}

// Follows the order of a deletion: mark the number as deleted, take the panel out of the list,
// then call Delete.
TEST_F(PanelTest, DeletedPanelIsNoLongerLiveAndLeavesTheConfiguration)
{
    CPanel* panel = MakePanel(3, "Gone", 1, 1);
    CPanel_Button* key = Key(panel, 0);
    CPanel* other = MakePanel(4, "Other", 1, 1);
    CPanel_Button* mimic = Key(other, 0);
    mimic->SetFunction(eeKey_Mimic);
    ASSERT_TRUE(mimic->AttachComponent(key, 0));
    // Both RSNs are read beforehand, so that the lookups after the deletion need not touch the key
    // or the panel.
    const RSN keyRsn = key->GetRsn();
    const RSN panelRsn = panel->GetRsn();
    ASSERT_EQ(m_Root.LookupComponent(keyRsn), key);
    EXPECT_TRUE(panel->IsLive());
    panel->SetPanelNumber(CPanel::kDeletedNumber);
    EXPECT_FALSE(panel->IsLive());
    m_Root.GetPanels().Remove(panel);
    panel->Delete();
    EXPECT_EQ(m_Root.LookupComponent(keyRsn), nullptr);
    EXPECT_EQ(m_Root.LookupComponent(panelRsn), nullptr);
    // The key that mimicked one of its keys is blank now.
    EXPECT_EQ(mimic->GetFunction(), eeKey_Blank);
    EXPECT_EQ(mimic->GetAttachment(), nullptr);
    // Delete leaves the panel object in memory, so it can still be asked here. The purge that
    // follows ends this, and the pointer must not be used after it.
    EXPECT_TRUE(panel->IsDeletePending());
    CComponent::PurgeDeletedComponents(true);
}

}  // namespace
