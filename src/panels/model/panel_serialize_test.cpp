// Panels in configuration files: the whole stored form through the document, the gates of old
// panel formats, and streams cut or with lying counts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "document/document_test_support.h"
#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"
#include "panels/model/group_box_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_pool.h"
#include "panels/model/panel_test_support.h"

namespace {

using document_test::SignalNamed;
using document_test::TempFolder;

// Matches panels of two configurations by number, so the tests do not depend on list order; null
// when no panel has the number.
CPanel* PanelNumbered(CMatrix& root, int32_t number)
{
    for (CPanel* panel : GetPanels(root))
        if (panel->GetPanelNumber() == number)
            return panel;
    return nullptr;
}

/// Two panels in a pool, pages with names and items, keys of every reference kind.
void AddPanels(CMatrix& root)
{
    CCommissioner* commissioner = &root.GetCommissioner();
    auto* pool = new CPanel_Pool(commissioner);
    pool->SetName("Gallery");
    root.GetPanelPools().AddTail(pool);

    CPanel* desk = CPanel::CreateNew(commissioner);
    root.GetPanels().AddTail(desk);
    desk->SetPanelNumber(5);
    desk->SetName("Desk");
    desk->SetText2("two");
    desk->SetText3("three");
    desk->SetQuickStartGroup("Quick");
    desk->SetLayoutName("Layout A");
    desk->SetSize(1456, 88);
    // Alpha 0x80 is neither clear nor opaque, so a load that wrongly forced the alpha of a
    // current-format panel would show up.
    desk->SetFaceColor(0x80102030);
    desk->SetIconColor(0xFF405060);
    desk->SetIcon(3);
    desk->SetEncoderOffsets(11, 12);
    desk->SetSwitchOnPress(true);
    desk->SetSoftPanelRendersLabels(true);
    desk->SetAllowSoftPanelKeys(true);
    desk->SetSelectionStyle(-1);
    desk->SetDimAfter(300);
    desk->SetIdleAfter(60);
    desk->SetAutoOpen("Auto");
    desk->SetScriptRegister(0, SignalNamed(root, "Source 1"));
    desk->SetJoin(17);
    desk->SetPool(pool);
    desk->SetPageCount(3);
    desk->GetPage(0)->SetName("Main");
    desk->GetPage(2)->SetName("Cams");
    desk->GetPage(1)->AddItem(new CPanelTestItem(commissioner, 7, {50, 50, 90, 90}));
    // The constructor enters the box in page -1, the common page, so no AddItem is needed; the
    // round-trip test finds it there as item 0.
    new CPanelPageItem_GroupBox(desk->GetPage(-1), {40, 40, 600, 120}, eePageItem_VirtualPages);

    CPanel* other = CPanel::CreateNew(commissioner);
    root.GetPanels().AddTail(other);
    other->SetPanelNumber(9);
    other->SetName("Other");
    other->SetPageCount(1);
    other->SetPool(pool);

    CmSignal* source = SignalNamed(root, "Source 2");
    CmSignal* target = SignalNamed(root, "Target 0");
    CmNode* node = root.FindOrCreateNode(target, SignalNamed(root, "Source 1"));
    // Slots are 80 wide at a step of 84. Slot 5 spans 468 to 548 and lies inside the box that ends
    // at 600, while slot 6 spans 552 to 632 and sticks out. The round-trip test expects group
    // membership to follow exactly this split, so box and step must be changed together.
    for (int32_t i = 0; i < 8; ++i)
        desk->GetItem(i)->SetRect({48 + 84 * i, 48, 128 + 84 * i, 104});
    desk->GetItem(0)->SetInherit(true);
    desk->GetItem(0)->AttachComponent(0, source, CPanel_Button::eeAttach_PreferSource);
    desk->GetItem(1)->AttachComponent(0, target, CPanel_Button::eeAttach_PreferTarget);
    desk->GetItem(1)->AttachComponent(2, target, CPanel_Button::eeAttach_PreferTarget);
    desk->GetItem(2)->AttachComponent(0, node, 0);
    desk->GetItem(3)->AttachComponent(0, other, 0);  // a panel: stored as a pointer
    CPanel_Button* mimic = desk->GetItem(4)->GetOrCreateKey(1);
    mimic->SetFunction(eeKey_Mimic);
    // Slot 0 must have its source by now, since this takes its page 0 key; after loading, the
    // mimic is expected to resolve to eeKey_Source through it.
    mimic->AttachComponent(desk->GetItem(0)->GetKey(0, false), 0);  // a key: a pointer too
    CPanel_Button* take = desk->GetItem(5)->GetOrCreateKey(0);
    take->SetFunction(eeKey_Take);
    take->SetEnableCondition(node);
    take->SetVisibilityCondition(node);
    take->SetFlagBits(eeKeyFlag_InvertVisibilityCondition);
    take->CreateCommand(other, "Escape");
    desk->SetScriptRegister(1, other);  // a later panel: stored in full where it is met
    desk->SetScriptRegister(2, take);   // a key: would be met before its panel; stored empty
    desk->GetItem(6)->GetOrCreateKey(2)->SetNewGroup(true);  // a blank key with a group flag
    CPanel_Button* rotate = desk->GetItem(7)->GetOrCreateKey(0);
    rotate->SetFunction(eeKey_RotateTargets);
    rotate->SetAttachedComponent(root.GetViews().GetHead());  // stored as an object
    // Comes after the box and all rectangles are in place, so the panel is saved with its slots
    // already assigned to the section.
    desk->UpdateLayout(false);
}

// Compares keys of two separate configurations. Attachments and the enable condition are compared
// by description, because equal components sit at different addresses in the two documents.
void ExpectSameKey(const CPanel_Button* a, const CPanel_Button* b, const char* where)
{
    SCOPED_TRACE(where);
    // Two missing keys count as equal, since a slot need not have a key on every page. A failed
    // ASSERT leaves only this function, so the caller still goes on to the next key.
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a)
        return;
    EXPECT_EQ(a->GetFunction(), b->GetFunction());
    EXPECT_EQ(a->GetTargetPage(), b->GetTargetPage());
    EXPECT_EQ(a->GetScopeMask(), b->GetScopeMask());
    EXPECT_EQ(a->GetSelector(), b->GetSelector());
    EXPECT_EQ(a->GetFlags(), b->GetFlags());
    EXPECT_EQ(a->GetParameter(), b->GetParameter());
    EXPECT_EQ(a->GetNormalBackground(), b->GetNormalBackground());
    EXPECT_EQ(a->GetActiveBackground(), b->GetActiveBackground());
    EXPECT_EQ(a->GetColourCodes(), b->GetColourCodes());
    EXPECT_EQ(a->IsNewGroup(), b->IsNewGroup());
    EXPECT_EQ(const_cast<CPanel_Button*>(a)->GetCommandArray()->GetSize(),
              const_cast<CPanel_Button*>(b)->GetCommandArray()->GetSize());
    EXPECT_EQ(CMatrix_Component::Describe(a->GetAttachment()), CMatrix_Component::Describe(b->GetAttachment()));
    EXPECT_EQ(CMatrix_Component::Describe(a->GetEnableCondition()),
              CMatrix_Component::Describe(b->GetEnableCondition()));
    EXPECT_EQ(a->GetRsn(), b->GetRsn());
}

class PanelStorageTest : public ::testing::Test
{
protected:
    std::unique_ptr<CMatrix_Document> NewDocument()
    {
        return std::make_unique<CMatrix_Document>(document_test::OptionsFor(m_Folder / "data"));
    }

    TempFolder m_Folder;
    // As a fixture member it is installed before the test body runs, and so before NewDocument
    // makes the first document.
    model_test::ScopedInstall<CMatrix_DocumentServices, &SetDocumentServices> m_Services{
        document_test::QuietServices()};
};

// Saves a configuration with two panels, loads it into a second document and checks the copy both
// against literal values and against the original. A further save, load and save then checks that
// the stored form has settled.
TEST_F(PanelStorageTest, ConfigurationWithPanelsRoundTripsFieldByField)
{
    auto original = NewDocument();
    document_test::BuildConfiguration(*original, false);
    AddPanels(original->GetMatrix());
    const std::filesystem::path first = m_Folder / "first.zez";
    ASSERT_TRUE(original->SaveToFile(first));
    auto loaded = NewDocument();
    ASSERT_TRUE(loaded->OnOpenDocument(first));
    CMatrix& a = original->GetMatrix();
    CMatrix& b = loaded->GetMatrix();
    ASSERT_EQ(GetPanels(b).size(), 2u);

    const CPanel* desk = PanelNumbered(a, 5);
    const CPanel* copy = PanelNumbered(b, 5);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetPanelId(), desk->GetPanelId());
    EXPECT_EQ(copy->GetRsn(), desk->GetRsn());
    EXPECT_EQ(copy->GetName(), "Desk");
    EXPECT_EQ(copy->GetText2(), "two");
    EXPECT_EQ(copy->GetText3(), "three");
    EXPECT_EQ(copy->GetQuickStartGroup(), "Quick");
    EXPECT_EQ(copy->GetLayoutName(), "Layout A");
    EXPECT_EQ(copy->GetWidth(), 1456);
    EXPECT_EQ(copy->GetFaceColor(), 0x80102030u);
    EXPECT_EQ(copy->GetIconColor(), 0xFF405060u);
    EXPECT_EQ(copy->GetIcon(), 3);
    EXPECT_EQ(copy->GetEncoderOffset(), 11);
    EXPECT_EQ(copy->GetEncoderLedOffset(), 12);
    EXPECT_TRUE(copy->IsSwitchOnPress());
    EXPECT_TRUE(copy->SoftPanelRendersLabels());
    EXPECT_TRUE(copy->AllowsSoftPanelKeys());
    EXPECT_EQ(copy->GetSelectionStyle(), -1);
    EXPECT_EQ(copy->GetDimAfter(), 300u);
    EXPECT_EQ(copy->GetIdleAfter(), 60u);
    EXPECT_EQ(copy->GetAutoOpen(), "Auto");
    EXPECT_EQ(copy->GetScriptRegister(0), SignalNamed(b, "Source 1"));
    // The register met this panel before the panel list did, so the panel was written there in
    // full. The loaded register must name the very object in the list, not a second copy of it.
    EXPECT_EQ(copy->GetScriptRegister(1), PanelNumbered(b, 9));
    EXPECT_EQ(copy->GetScriptRegister(2), nullptr);
    EXPECT_EQ(copy->GetJoinKeys(6), 17);
    ASSERT_NE(copy->GetPool(), nullptr);
    EXPECT_EQ(copy->GetPool()->GetName(), "Gallery");
    // NumberPanels hands these out on load by position in the pool: Desk joined first and gets 0,
    // Other gets 1.
    EXPECT_EQ(copy->GetPoolIndex(), 0);
    EXPECT_EQ(PanelNumbered(b, 9)->GetPoolIndex(), 1);
    EXPECT_EQ(copy->GetPageCount(), 3);
    EXPECT_EQ(const_cast<CPanel*>(copy)->GetPage(2)->GetName(), "Cams");
    EXPECT_EQ(const_cast<CPanel*>(copy)->GetPage(1)->GetItems().GetSize(), 1);
    EXPECT_EQ(copy->GetScopeCount(), 2);  // one section box on the common page
    // The slots inside it name it (the first writes it, with its page, ahead of the pages).
    CPanelPage_Item* box = const_cast<CPanel*>(copy)->GetPage(-1)->GetItems().GetAt(0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(copy->PeekItem(0)->GetGroup(), box);
    EXPECT_EQ(copy->PeekItem(5)->GetGroup(), box);
    EXPECT_EQ(copy->PeekItem(6)->GetGroup(), nullptr);
    ASSERT_EQ(copy->GetItemCount(), desk->GetItemCount());
    for (int32_t slot = 0; slot < desk->GetItemCount(); ++slot)
    {
        EXPECT_EQ(copy->PeekItem(slot)->GetRect(), desk->PeekItem(slot)->GetRect());
        EXPECT_EQ(copy->PeekItem(slot)->IsInherit(), desk->PeekItem(slot)->IsInherit());
        for (int32_t page = 0; page < 3; ++page)
            ExpectSameKey(desk->PeekItem(slot)->GetKey(page, false), copy->PeekItem(slot)->GetKey(page, false),
                          ("slot " + std::to_string(slot) + " page " + std::to_string(page)).c_str());
    }
    // References into the new configuration.
    const CPanel_Button* mimic = copy->PeekItem(4)->GetKey(1, false);
    // Compared with the copy's own slot 0: the pointer has to lead to the loaded key, never back
    // into the original document.
    EXPECT_EQ(mimic->GetAttachedButton(), copy->PeekItem(0)->GetKey(0, false));
    EXPECT_EQ(mimic->GetEffectiveFunction(), eeKey_Source);
    EXPECT_EQ(copy->PeekItem(3)->GetKey(0, false)->GetAttachedPanel(), PanelNumbered(b, 9));
    EXPECT_EQ(copy->PeekItem(2)->GetKey(0, false)->GetAttachedNode()->GetTarget(), SignalNamed(b, "Target 0"));
    // Although stored as an object, the view must come back as the one the loaded configuration
    // lists, so identity is checked rather than content.
    EXPECT_EQ(copy->PeekItem(7)->GetKey(0, false)->GetAttachedView(), b.GetViews().GetHead());

    // Written again, byte for byte (apart from what a load moves).
    const std::filesystem::path second = m_Folder / "second.zez";
    ASSERT_TRUE(loaded->SaveToFile(second));
    auto again = NewDocument();
    ASSERT_TRUE(again->OnOpenDocument(second));
    const std::filesystem::path third = m_Folder / "third.zez";
    ASSERT_TRUE(again->SaveToFile(third));
    // The first file is left out because a load may move things once. Lengths are compared, so a
    // field dropped or doubled between the two later saves shows up, while entries that merely
    // change places do not.
    EXPECT_EQ(document_test::ReadAll(second).size(), document_test::ReadAll(third).size());
    EXPECT_EQ(GetPanels(again->GetMatrix()).size(), 2u);
}

// --- old panel formats -------------------------------------------------------------------------

/// Writes a panel in an old format: the fields of that format, one page, a common page with a
/// section box, and for format 18 the section array that format carried.
class CPanelOldFormatWriter : public CPanel
{
public:
    // The pages are members, apart from the page list of the base class, so Serialize can write
    // exactly one page and one common page. The box enters m_Common through its constructor; m_Box
    // is kept because format 18 lists the box again after the pages.
    CPanelOldFormatWriter(CCommissioner* commissioner, uint8_t format) : CPanel(commissioner, "QW-1548"), m_Format(format)
    {
        m_Page.SetPanel(this);
        m_Page.SetName("Old Page");
        m_Common.SetPanel(this);
        m_Box = new CPanelPageItem_GroupBox(&m_Common, {40, 40, 400, 150}, eePageItem_VirtualPages);
    }
    // Reports the class of CPanel, so the archive records that class and the reader builds an
    // ordinary CPanel that runs the real loading code.
    const CRuntimeClass* GetRuntimeClass() const override { return CPanel::GetThisClass(); }

    void Serialize(CArchive& archive) override
    {
        CMatrix_Component::Serialize(archive);
        // The cast holds because the only archive this writer meets comes from
        // archive_test::Build, which hands out a CxArchive.
        CxArchive& ar = static_cast<CxArchive&>(archive);
        const uint8_t f = m_Format;
        // The reader takes the fields by position, so their order matters and the explicit types
        // fix the stored widths: turning an int32_t into a uint8_t here would shift everything
        // after it.
        ar << f << int32_t{12} << std::string("Old") << std::string("2nd") << uint8_t{0};
        ar << int32_t{700} << int32_t{88} << int32_t{1};
        // In order: face colour, icon colour, dim time 30 and idle time 5, the values the tests
        // below start from.
        ar << uint32_t{0xFF123456} << uint32_t{0xFF00FF00} << uint32_t{30} << uint32_t{5};
        ar.WriteCount(0);  // slots
        ar.WriteCount(1);
        ar.WriteObject(&m_Page);
        ar.WriteObject(&m_Common);
        ar << std::string("Auto");
        ar.WriteCount(0);  // pictures
        // A reader that ignored this block for format 18 would take the section count for the pool
        // reference that follows.
        if (f == 18)
        {
            ar.WriteCount(1);
            ar.WriteObject(m_Box);
        }
        ar << uint32_t{0};  // no pool
    }

private:
    uint8_t m_Format;
    CPanel_Page m_Page;
    CPanel_Page m_Common;
    CPanelPageItem_GroupBox* m_Box;
};

class PanelOldFormatTest : public panel_test::PanelFixture
{
protected:
    // Writes a panel in the given format to memory, reads it back as a CPanel, lists it in the
    // configuration and runs the pass that follows a load. The tests therefore see the finished
    // state, not the raw fields. Null when nothing was read, which the callers assert against.
    CPanel* Load(uint8_t format)
    {
        CPanelOldFormatWriter writer(Commissioner(), format);
        const std::string bytes = archive_test::Build([&](CxArchive& ar) { ar.WriteObject(&writer); });
        CPanel* panel = nullptr;
        archive_test::Load(bytes, [&](CxArchive& ar) {
            ar.SetCommissioner(Commissioner());
            panel = static_cast<CPanel*>(ar.ReadObject(CPanel::GetThisClass()));
        });
        if (panel)
            m_Root.GetPanels().AddTail(panel);
        // Has to follow AddTail: the pass is given only the root, so it can reach the new panel
        // only through the configuration.
        FixPanelsAfterLoad(m_Root);
        return panel;
    }
};

// Only the format 18 stream carries a section array, yet both panels must end up alike, which
// shows that the array is read past and not kept.
TEST_F(PanelOldFormatTest, Format18DropsItsSectionsAndEqualsFormat19)
{
    CPanel* eighteen = Load(18);
    CPanel* nineteen = Load(19);
    ASSERT_NE(eighteen, nullptr);
    ASSERT_NE(nineteen, nullptr);
    for (CPanel* panel : {eighteen, nineteen})
    {
        SCOPED_TRACE(panel == eighteen ? "18" : "19");
        EXPECT_EQ(panel->GetName(), "Old");
        EXPECT_EQ(panel->GetPageCount(), 1);
        EXPECT_EQ(panel->GetPage(0)->GetName(), "Old Page");
        EXPECT_EQ(panel->GetPage(-1)->GetItems().GetSize(), 1);
        // One, not two: a stored section kept alongside the one the layout enters would be counted
        // twice.
        EXPECT_EQ(panel->GetSections().GetSize(), 1);  // entered again by the layout pass
        EXPECT_EQ(panel->GetScopeCount(), 2);
        // Stored 0xFF00FF00 becomes 0x0000FF00 in the first step and 0xFF00FF00 again in the
        // second, so the result equals the input although both steps ran.
        EXPECT_EQ(panel->GetIconColor(), 0xFF00FF00u);  // alpha cleared (below 20), then opaque (below 24)
        EXPECT_EQ(panel->GetFaceColor(), 0x00123456u);  // unset below 24
        EXPECT_EQ(panel->GetAutoOpen(), "Auto");
    }
}

TEST_F(PanelOldFormatTest, Format20DefaultsOfLaterFields)
{
    CPanel* panel = Load(20);
    ASSERT_NE(panel, nullptr);
    // The stream holds no separate LED offset, so the reader falls back to the encoder offset.
    EXPECT_EQ(panel->GetEncoderLedOffset(), panel->GetEncoderOffset());
    EXPECT_TRUE(panel->AllowsSoftPanelKeys());
    // The shift leaves just the alpha byte, which must be fully opaque whatever the colour.
    EXPECT_EQ(panel->GetIconColor() >> 24, 0xFFu);
    // This and the idle time are in the stream, so they also show that the reader kept in step up
    // to that point.
    EXPECT_EQ(panel->GetDimAfter(), 30u);
    EXPECT_EQ(panel->GetIdleAfter(), 5u);
    EXPECT_EQ(panel->GetPanelId(), 1);  // none stored: the configuration gives one when listed
}

// --- damaged streams ---------------------------------------------------------------------------

class PanelDamagedStreamTest : public panel_test::PanelFixture
{
protected:
    // Serialises one panel with a join, a page item, keys with different content and a section
    // box, so that a cut or a false number can land in many kinds of nested data.
    std::string PanelBytes()
    {
        CPanel* panel = MakePanel(3, "Fuzz", 2, 3);
        panel->SetJoin(4);
        panel->GetPage(0)->AddItem(new CPanelTestItem(Commissioner(), 5, {50, 50, 150, 90}));
        Key(panel, 0, 0)->SetFunction(eeKey_Take);
        Key(panel, 1, 1)->SetFunction(eeKey_Escape);
        Key(panel, 2, 0)->SetScriptText("x");
        // A section box holding a slot: the slot, read before the pages, carries the box and
        // its page, which claims the box while it is still being read.
        panel->GetItem(1)->SetRect({48, 48, 128, 104});
        new CPanelPageItem_GroupBox(panel->GetPage(-1), {40, 40, 200, 120}, eePageItem_VirtualPages);
        // Slot 1 covers 48 to 128 by 48 to 104, inside the box of 40 to 200 by 40 to 120. The
        // layout turns that into a group reference; without it the stream would lack the nested
        // case described above, which the next check guards.
        panel->UpdateLayout(false);
        EXPECT_NE(panel->GetItem(1)->GetGroup(), nullptr);
        return archive_test::Build([&](CxArchive& ar) { ar.WriteObject(panel); });
    }
    /// Reads the bytes; a panel read is deleted. Returns whether an archive error was raised.
    bool Fails(const std::string& bytes)
    {
        CMemFile file(bytes);
        CxArchive ar(&file, CArchive::load);
        ar.SetCommissioner(Commissioner());
        // Only a CException counts as a refusal. Anything else, such as std::bad_alloc from an
        // oversized allocation, escapes and fails the test.
        try
        {
            // Deleting null is allowed, so a null result also counts as a read without error.
            delete ar.ReadObject(CPanel::GetThisClass());
            return false;
        }
        catch (const CException&)
        {
            return true;
        }
    }
};

TEST_F(PanelDamagedStreamTest, CutAnywhereIsAnArchiveError)
{
    const std::string bytes = PanelBytes();
    // The complete stream has to load first; if it failed already, every cut would fail too and
    // the loop would prove nothing.
    ASSERT_FALSE(Fails(bytes));
    // Runs from the empty stream to one byte short of the whole, and the streamed length tells
    // which cut was wrongly accepted.
    for (size_t length = 0; length < bytes.size(); ++length)
        EXPECT_TRUE(Fails(bytes.substr(0, length))) << length;
}

TEST_F(PanelDamagedStreamTest, LyingCountsNeverAllocateOrCrash)
{
    const std::string bytes = PanelBytes();
    int refused = 0;
    // The four-byte window moves one byte at a time, so it covers counts wherever they lie,
    // aligned or not. Writing `at + 4 <= size` avoids the unsigned wrap that `size - 4` would give
    // on a shorter stream. Read as little-endian 32-bit numbers, the two patterns are 2147483647
    // and 16842751.
    for (size_t at = 0; at + 4 <= bytes.size(); ++at)
        for (const char* lie : {"\xFF\xFF\xFF\x7F", "\xFF\xFF\x00\x01"})
        {
            std::string damaged = bytes;
            // The explicit length is needed because the second pattern contains a zero byte; taken
            // as a C string it would end after two bytes.
            damaged.replace(at, 4, lie, 4);
            refused += Fails(damaged) ? 1 : 0;
        }
    // Many overwrites hit plain values and still load, so no exact number can be expected. The
    // main check is that each read returns or raises an archive error; at least one refusal shows
    // that the damage reaches the reader's checks.
    EXPECT_GT(refused, 0);
}

}  // namespace
