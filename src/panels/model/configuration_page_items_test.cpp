// Monitor-wall, scheduler and view items: records with their older forms, exports, the view's
// removed view, and the panel file's reference records resolved by the copy into a configuration.
#include "panels/model/configuration_page_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/express.h"
#include "core/test_support.h"
#include "model/archive_round_trip_test_support.h"
#include "model/component_command.h"
#include "model/monitor_wall.h"
#include "model/view_information.h"
#include "panels/model/panel_test_support.h"
#include "timing/timeline_channel.h"

namespace {

using panel_test::PanelFixture;

/// The children of the one node the item exported, as (tag, payload) pairs.
struct SExported
{
    // Holds the exported nodes. The node pointer refers into it, so it is usable only while this
    // object lives.
    CExpress tree;
    const CExpressNode* node = nullptr;

    explicit SExported(CPanelPage_Item& item)
    {
        auto* root = new CExpressNode(&tree, 0x1000, 0u);
        // The scheduler exports through ExportExpress, while the view leaves that empty and builds
        // its node for a context. Calling both lets one helper serve either item.
        item.ExportExpress(root);
        item.BuildExpressForContext(root, nullptr);
        // Without an export the node stays null. Tags and Child use it unchecked, so a test has to
        // assert that it is set before calling them.
        if (!root->GetChildren().empty())
            node = dynamic_cast<const CExpressNode*>(root->GetChildren().front().get());
    }
    std::vector<uint16_t> Tags() const
    {
        std::vector<uint16_t> tags;
        for (const auto& child : node->GetChildren())
            tags.push_back(child->GetTag());
        return tags;
    }
    // Answers the first child with the tag, or null when there is none.
    const CExpressElement* Child(uint16_t tag) const
    {
        for (const auto& child : node->GetChildren())
            if (child->GetTag() == tag)
                return child.get();
        return nullptr;
    }
    std::string Text(uint16_t tag) const
    {
        const CExpressElement* element = Child(tag);
        // The payload is read up to its terminating zero. A missing element and an empty payload
        // both give an empty string, so Text cannot tell them apart.
        return element && !element->GetPayload().empty()
                   ? std::string(reinterpret_cast<const char*>(element->GetPayload().data()))
                   : std::string();
    }
};

std::vector<uint8_t> Le32(uint32_t value)
{
    // Lowest byte first, as the export writes integers: 10 becomes 0A 00 00 00.
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> RsnBytes(const CMatrix_Component* component)
{
    std::vector<uint8_t> bytes(8);
    const uint64_t value = component->GetRsn().GetValue();
    // Eight bytes, lowest first: a value of 0x0102 would give 02 01 and six zeros.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

/// The base record of the current version for a standalone item (no page reference).
void WriteBase(CxArchive& ar, int32_t kind)
{
    // These fields must match what the base Serialize reads, one for one, because the item's own
    // format byte follows directly and would otherwise be read from the wrong place.
    ar << uint8_t{10};
    ar.WriteObject(nullptr);
    // The kind is stored as its distance from 32900, so the scheduler's 32910 is written as 10 and
    // the view's 32911 as 11. The four numbers after it are the rectangle.
    ar << int32_t{kind - 32900} << int32_t{0} << int32_t{0} << int32_t{300} << int32_t{200};
    ar << uint32_t{0xFF000000} << uint32_t{0xFFFFFFFF} << std::string() << uint8_t{0};
}

TEST(SchedulerItemTest, AVersionTwoRecordLoadsAsABarWithoutChannels)
{
    const std::string bytes = archive_test::Build([](CxArchive& ar) {
        WriteBase(ar, eePageItem_Scheduler);
        // After the format byte come view-only on, header off, start row 3, visible rows 12 and
        // row height 40. The flags are the opposite of the defaults, so a field that was not read
        // would show.
        ar << uint8_t{2} << uint8_t{1} << uint8_t{0} << int32_t{3} << int32_t{12} << int32_t{40};
    });
    CPanelPageItem_Scheduler item;
    // Type and read-only are set away from their defaults before loading, to show that fields
    // absent from format 2 are left alone and not reset.
    item.SetType(CPanelPageItem_Scheduler::eeType_Calendar);
    item.SetReadOnly(true);
    archive_test::Load(bytes, [&](CxArchive& ar) { item.Serialize(ar); });
    EXPECT_EQ(item.GetType(), CPanelPageItem_Scheduler::eeType_Calendar) << "version 2 stores no type";
    EXPECT_TRUE(item.IsViewOnly());
    EXPECT_FALSE(item.IsShowHeader());
    EXPECT_EQ(item.GetStartRow(), 3);
    EXPECT_EQ(item.GetVisibleRows(), 12);
    EXPECT_EQ(item.GetRowHeight(), 40);
    EXPECT_TRUE(item.GetChannels().IsEmpty());

    // The same bytes in an untouched item leave what the constructor set: a bar that is not
    // read-only.
    CPanelPageItem_Scheduler fresh;
    archive_test::Load(bytes, [&](CxArchive& ar) { fresh.Serialize(ar); });
    EXPECT_EQ(fresh.GetType(), CPanelPageItem_Scheduler::eeType_Bar);
    EXPECT_FALSE(fresh.IsReadOnly());
    EXPECT_EQ(fresh.GetBackgroundColor(), 0xFFFFFFFFu);
}

TEST(SchedulerItemTest, TypeNamesAndTheirFallback)
{
    const std::vector<std::string> names = {"Bar", "List", "AutomationBar", "AutomationList", "Calendar", "Bar", "Bar"};
    // 5 is one past the last type and -1 lies below the first; both must give the fallback.
    const std::vector<int32_t> types = {0, 1, 2, 3, 4, 5, -1};
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(CPanelPageItem_Scheduler::TypeName(types[i]), names[i]) << types[i];
}

class ConfigurationItemsTest : public PanelFixture
{
protected:
    // View and wall are handed to the configuration's lists, and the members here only borrow
    // them. A test that takes one out of its list has to delete it itself and clear the member.
    ConfigurationItemsTest()
    {
        m_Panel = MakePanel(4, "Wall Desk", 1, 0);
        m_View = new CMatrix_ViewInformation(m_Layer, 2, 2);
        m_View->SetName("Cameras");
        m_Root.GetViews().AddTail(m_View);
        m_Wall = new CMonitorWall(Commissioner());
        m_Wall->SetName("Gallery");
        m_Root.GetMonitorWalls().AddTail(m_Wall);
    }
    CTimeline_Channel* MakeChannel()
    {
        auto* channel = new CTimeline_Channel(Commissioner());
        m_Root.GetTimelineChannels().AddTail(channel);
        return channel;
    }
    CPanel_Page* Page() { return m_Panel->GetPage(0); }
    // For records that hold component pointers. Storing and loading both use this commissioner, so
    // a loaded pointer can be compared with the original object.
    archive_test::ArchiveSetup Archive() { return {Commissioner(), nullptr, {}}; }

    CPanel* m_Panel = nullptr;
    CMatrix_ViewInformation* m_View = nullptr;
    CMonitorWall* m_Wall = nullptr;
};

TEST_F(ConfigurationItemsTest, TheSchedulerRoundTripsAndExportsItsChannelsInOrder)
{
    CTimeline_Channel* first = MakeChannel();
    CTimeline_Channel* second = MakeChannel();
    // Constructing an item with a page enters it in that page, so the tests never delete it.
    auto* item = new CPanelPageItem_Scheduler(Page(), {0, 0, 400, 300}, eePageItem_Scheduler);
    item->SetType(CPanelPageItem_Scheduler::eeType_AutomationList);
    item->SetViewOnly(true);
    item->SetReadOnly(true);
    item->SetRows(10, 2, 50);
    // Added against the order of creation and with an empty entry between, so a list that was
    // sorted or compacted on the way would fail below.
    item->AddChannel(second);
    item->AddChannel(nullptr);
    item->AddChannel(first);

    CPanelPageItem_Scheduler loaded;
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { item->Serialize(ar); }, Archive());
    archive_test::Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, Archive());
    // The archive keeps the empty entry, so the first channel is found at index 2.
    ASSERT_EQ(loaded.GetChannels().GetSize(), 3);
    EXPECT_EQ(loaded.GetChannels().GetAt(0), second);
    EXPECT_EQ(loaded.GetChannels().GetAt(2), first);

    // The loaded item is exported, not the stored one, so the checks below cover the archive and
    // the export together.
    const SExported exported(loaded);
    ASSERT_NE(exported.node, nullptr);
    EXPECT_EQ(exported.node->GetTag(), 0x1007);
    // Comparing the whole vector pins the order of the elements as well as their presence.
    EXPECT_EQ(exported.Tags(), (std::vector<uint16_t>{0x2101, 0x2012, 0x2111, 0x2112, 0x400B, 0x214D, 0x2115, 0x400A,
                                                      0x2147, 0x2148, 0x214B, 0x214E}));
    EXPECT_EQ(exported.Text(0x214D), "AutomationList");
    EXPECT_EQ(exported.Text(0x2115), "ViewOnly");
    // SetRows got 10 visible rows, start row 2 and height 50, three different numbers, so swapped
    // fields would be noticed.
    EXPECT_EQ(exported.Child(0x2148)->GetPayload(), Le32(10));
    EXPECT_EQ(exported.Child(0x214B)->GetPayload(), Le32(50));
    const auto* channels = dynamic_cast<const CExpressNode*>(exported.Child(0x214E));
    ASSERT_NE(channels, nullptr);
    ASSERT_EQ(channels->GetChildren().size(), 2u) << "the empty entry is left out";
    EXPECT_EQ(channels->GetChildren()[0]->GetPayload(), RsnBytes(second));
    EXPECT_EQ(channels->GetChildren()[1]->GetPayload(), RsnBytes(first));
}

TEST_F(ConfigurationItemsTest, AViewWithoutConfiguredViewExportsTheMasterView)
{
    auto* item = new CPanelPageItem_View(Page(), {0, 0, 400, 300}, eePageItem_Views);
    struct SCase
    {
        CMatrix_ViewInformation* view;
        int32_t confirmation;
        const CMatrix_Component* exported;
    };
    // The first case has no view and expects the one the configuration answers for -1; the second
    // expects the configured view itself.
    for (const SCase& c : {SCase{nullptr, 0, m_Root.GetViewInformation(-1)}, SCase{m_View, 2, m_View}})
    {
        item->SetView(c.view);
        item->SetConfirmationMode(c.confirmation);
        const SExported exported(*item);
        ASSERT_NE(exported.node, nullptr);
        EXPECT_EQ(exported.node->GetTag(), 0x1008);
        EXPECT_EQ(exported.Tags(), (std::vector<uint16_t>{0x2101, 0x2012, 0x2111, 0x2112, 0x219E, 0x219F, 0x21A0,
                                                          0x2120, 0x400B}));
        EXPECT_EQ(exported.Child(0x2120)->GetPayload(), RsnBytes(c.exported));
        // The element is present for mode 0 as well, as the tag list above shows; only its payload
        // is empty.
        EXPECT_EQ(exported.Child(0x219E)->GetPayload().empty(), c.confirmation == 0) << "0 has an empty payload";
        EXPECT_EQ(exported.Child(0x400B)->GetPayload(), std::vector<uint8_t>{1}) << "view only by default";
        // Each pass builds its own tree, so the count starts again and one entry means the view
        // was registered exactly once.
        ASSERT_EQ(exported.tree.GetReferencedComponents().size(), 1u);
        EXPECT_EQ(exported.tree.GetReferencedComponents()[0], c.exported);
    }
    EXPECT_TRUE(item->IsLinkedView());
}

TEST_F(ConfigurationItemsTest, ModeSettersMarkTheItemModifiedOnlyOnAChange)
{
    auto* item = new CPanelPageItem_View(Page(), {0, 0, 400, 300}, eePageItem_Views);
    // Taken after the item is built, so that only the setters can change it. Both modes start at
    // 0, which makes the next two calls repeats of the present value.
    const uint64_t stamp = m_Panel->GetLayoutStamp();
    item->SetLockMode(0);
    item->SetViewMode(0);
    EXPECT_EQ(m_Panel->GetLayoutStamp(), stamp);
    item->SetLockMode(1);
    EXPECT_NE(m_Panel->GetLayoutStamp(), stamp);
    EXPECT_EQ(item->GetLockMode(), 1);
}

TEST_F(ConfigurationItemsTest, DeletingTheConfiguredViewClearsTheItem)
{
    auto* item = new CPanelPageItem_View(Page(), {0, 0, 400, 300}, eePageItem_Views);
    item->SetView(m_View);
    // Read after SetView, which marks the item modified itself; a later difference can then come
    // only from the removal.
    const uint64_t stamp = m_Panel->GetLayoutStamp();
    // Taken out of the list before it is deleted, so the configuration keeps no pointer to a freed
    // view. The item clears its own pointer when it is told of the removal.
    m_Root.GetViews().Remove(m_View);
    delete m_View;
    m_View = nullptr;
    EXPECT_EQ(item->GetView(), nullptr);
    EXPECT_NE(m_Panel->GetLayoutStamp(), stamp) << "the item counts as modified";
}

TEST_F(ConfigurationItemsTest, AViewRecordOfEachVersionLoads)
{
    struct SCase
    {
        uint8_t version;
        bool viewOnly;
        int32_t confirmation;
        int32_t lock;
    };
    // Each version adds fields to the one before. View-only stays at its default of true through
    // version 1 and turns false from version 2 on, where the record stores a zero.
    for (const SCase& c : {SCase{0, true, 0, 0}, SCase{1, true, 0, 0}, SCase{2, false, 0, 0}, SCase{3, false, 2, 0},
                           SCase{4, false, 2, 1}})
    {
        const std::string bytes = archive_test::Build(
            [&](CxArchive& ar) {
                WriteBase(ar, eePageItem_Views);
                ar << c.version;
                if (c.version >= 1)
                {
                    // A pointer without an owner, used only to write the view in the same form as
                    // the item's own SerializePointer call.
                    CComponentPointer<CMatrix_ViewInformation> view(nullptr, eeComponentPointer_Plain, m_View);
                    ar.SerializePointer(view);
                }
                if (c.version >= 2)
                    ar << uint8_t{0};
                // Confirmation 2 and view mode 1 differ from each other and from the default 0, so
                // a swapped or skipped read would show.
                if (c.version >= 3)
                    ar << int32_t{2} << int32_t{1};
                if (c.version >= 4)
                    ar << int32_t{1};
            },
            Archive());
        // This item has no panel, so it reads the configuration layout, without the extra byte of
        // a panel file.
        CPanelPageItem_View item;
        archive_test::Load(bytes, [&](CxArchive& ar) { item.Serialize(ar); }, Archive());
        EXPECT_EQ(item.GetView(), c.version >= 1 ? m_View : nullptr) << int(c.version);
        EXPECT_EQ(item.IsViewOnly(), c.viewOnly) << int(c.version);
        EXPECT_EQ(item.GetConfirmationMode(), c.confirmation) << int(c.version);
        EXPECT_EQ(item.GetViewMode(), c.version >= 3 ? 1 : 0) << int(c.version);
        EXPECT_EQ(item.GetLockMode(), c.lock) << int(c.version);
    }
}

TEST_F(ConfigurationItemsTest, APanelFileNamesTheWallAndTheViewByRecordsTheCopyResolves)
{
    // Inside the panel's area: the import's layout pass drops items outside it.
    auto* view = new CPanelPageItem_View(Page(), {40, 40, 100, 100}, eePageItem_Views);
    view->SetView(m_View);
    view->SetLockMode(1);
    auto* wall = new CPanelPageItem_MonitorWall(Page(), {100, 40, 160, 100}, m_Wall);
    auto* schedule = new CPanelPageItem_Scheduler(Page(), {160, 40, 220, 100}, eePageItem_Scheduler);
    schedule->AddChannel(MakeChannel());
    EXPECT_EQ(wall->GetItemKind(), 0);

    test_support::TempFolder folder;
    const std::filesystem::path path = folder / m_Panel->GetExportFileName();
    // The result tests true on failure, so a successful export is a false one.
    ASSERT_FALSE(m_Panel->ExportToFile(path));
    std::string error;
    std::unique_ptr<CPanel> imported(CPanel::ImportFromFile(path, m_Root, &error));
    ASSERT_NE(imported, nullptr) << error;
    const auto& items = imported->GetPage(0)->GetItems();
    ASSERT_EQ(items.GetSize(), 3);
    const auto* readView = DynamicDowncast<CPanelPageItem_View>(items.GetAt(0));
    const auto* readWall = DynamicDowncast<CPanelPageItem_MonitorWall>(items.GetAt(1));
    ASSERT_NE(readView, nullptr);
    ASSERT_NE(readWall, nullptr);
    // The imported items hold records but no components yet, while plain values such as the lock
    // mode have already been read.
    EXPECT_TRUE(readView->HasPlaceholder());
    EXPECT_TRUE(readWall->HasPlaceholder());
    EXPECT_EQ(readView->GetLockMode(), 1);

    // Copying the panel runs CopyFrom on its items, and that is where the records are resolved.
    CPanel copy(Commissioner(), *imported);
    const auto& copied = copy.GetPage(0)->GetItems();
    EXPECT_EQ(DynamicDowncast<CPanelPageItem_View>(copied.GetAt(0))->GetView(), m_View);
    EXPECT_EQ(DynamicDowncast<CPanelPageItem_MonitorWall>(copied.GetAt(1))->GetWall(), m_Wall);
    // The record stays with the imported item, and the copy has only the resolved pointer. The
    // same import can therefore be copied again below.
    EXPECT_FALSE(DynamicDowncast<CPanelPageItem_View>(copied.GetAt(0))->HasPlaceholder());

    // A configuration of another identity finds neither.
    platform::Guid other = m_Root.GetConfigurationId();
    // The exclusive or with a non-zero value is certain to change the byte, whatever the identity
    // was. View and wall still exist with the same RSNs, so only the identity can make the lookups
    // fail.
    other.data4[7] ^= 0x5A;
    m_Root.SetConfigurationId(other);
    CPanel foreign(Commissioner(), *imported);
    EXPECT_EQ(DynamicDowncast<CPanelPageItem_View>(foreign.GetPage(0)->GetItems().GetAt(0))->GetView(), nullptr);
    EXPECT_EQ(DynamicDowncast<CPanelPageItem_MonitorWall>(foreign.GetPage(0)->GetItems().GetAt(1))->GetWall(),
              nullptr);
}

TEST(ComponentPlaceholderTest, TheReferenceRecordIsThePlaceholderOfItsComponent)
{
    CMatrix root;
    platform::Guid identity{};
    identity.data1 = 0x1234;
    root.SetConfigurationId(identity);
    // The wall is not put into the root's wall list, so the record has to resolve without it.
    // Declared after the root, it is destroyed first, while its commissioner still exists.
    CMonitorWall wall(&root.GetCommissioner());
    CMatrix_ComponentReference record(&wall);
    // Used through the interface, because that is the form in which ResolveComponentPlaceholder
    // receives a record.
    const IComponentPlaceholder* placeholder = &record;
    EXPECT_EQ(placeholder->GetConfigurationIdentity(), identity);
    EXPECT_EQ(placeholder->GetComponentRsn(), wall.GetRsn());
    EXPECT_EQ(root.ResolveComponentPlaceholder(*placeholder), &wall);
}

}  // namespace
