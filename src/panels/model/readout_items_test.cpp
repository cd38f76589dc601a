// The clock, peak meter, storage list and alarm entry: their records (every version read back),
// their exports to panels, the meter's sources per context and its trace, copies.
#include "panels/model/readout_items.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "comm/express.h"
#include "core/test_support.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/archive_round_trip_test_support.h"
#include "model/view_information.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_runtime_test_support.h"
#include "storage/storage_bin.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"

namespace readout_items_test {

using namespace page_item_color;
using panel_runtime_test::ContextFixture;

/// Tags of a node's direct children, in order, as "2101 2012 ...".
std::string ChildTags(const CExpressNode& node)
{
    std::string out;
    char tag[8];
    for (const auto& child : node.GetChildren())
    {
        // Four hex digits, a space and the terminating zero take six bytes, so a 16-bit tag fits
        // the buffer of eight.
        std::snprintf(tag, sizeof tag, "%04X ", child->GetTag());
        out += tag;
    }
    // Drops the space after the last tag; the check matters because pop_back on an empty string is
    // undefined, and a childless node yields an empty string.
    if (!out.empty())
        out.pop_back();
    return out;
}

// Looks at direct children, not deeper. The count nth goes down just on a tag match, because &&
// skips the decrement otherwise: with nth 1 the first match lowers it to 0 and the second is
// returned. Null when there are too few matches.
const CExpressElement* Child(const CExpressNode& node, uint16_t tag, int nth = 0)
{
    for (const auto& child : node.GetChildren())
        if (child->GetTag() == tag && nth-- == 0)
            return child.get();
    return nullptr;
}

// Like Child, but for children that are nodes themselves. A missing child, or one that is a plain
// element, fails the expectation and yields a static empty node, so the test can go on reading
// without a null reference.
const CExpressNode& ChildNode(const CExpressNode& node, uint16_t tag, int nth = 0)
{
    const auto* found = dynamic_cast<const CExpressNode*>(Child(node, tag, nth));
    EXPECT_NE(found, nullptr) << std::hex << tag;
    static const CExpress empty;
    return found ? *found : *dynamic_cast<const CExpressNode*>(&empty);
}

// Reads up to eight payload bytes as a little-endian number, so 01 02 gives 0x0201 and a shorter
// payload leaves the upper bytes zero. A null element gives all ones, which keeps a missing
// element apart from an element that carries 0 for no component.
uint64_t RsnOf(const CExpressElement* element)
{
    uint64_t value = 0;
    if (!element)
        return ~uint64_t{0};
    const auto& bytes = element->GetPayload();
    const size_t first = dynamic_cast<const CExpressNode*>(element) ? 2 : 0;  // a node's payload: its kind first
    for (size_t i = first; i < bytes.size() && i < first + 8; ++i)
        value |= uint64_t{bytes[i]} << (8 * (i - first));
    return value;
}

// Gives each test a panel with a page for the items and a gadget for the meter's parameters. The
// helpers create real components under the fixture's commissioner, so that references written to a
// record can be compared by pointer after loading.
class ReadoutItemsTest : public ContextFixture
{
protected:
    void SetUp() override
    {
        ContextFixture::SetUp();
        m_Panel = MakePanel(0);
        m_Gadget = FindOrCreateGadget(Root(), nullptr, "Meters");
    }
    // Records are built and loaded with the same commissioner, which lets an object reference in
    // the bytes lead back to the component the test created.
    archive_test::ArchiveSetup Archive() { return {Commissioner(), nullptr, {}}; }
    CPanel_Page* Page() { return m_Panel->GetPage(0); }
    CGadget_Parameter* Parameter(uint32_t number, const std::string& name)
    {
        return m_Gadget->FindOrCreateParameter(number, name);
    }
    CGpi* MakeGpi()
    {
        auto* gpi = new CGpi(Commissioner());
        Root().GetGpis().AddTail(gpi);
        return gpi;
    }
    CTimer* MakeTimer(const std::string& name)
    {
        auto* timer = new CTimer(Commissioner());
        timer->AddToTimerList();
        timer->SetName(name);
        return timer;
    }
    // Without a parent the folder is made directly on the commissioner, otherwise below the given
    // folder; the tests of the folder bounds build their tree this way.
    CMatrix_Storage* MakeFolder(const std::string& name, CMatrix_Storage* parent = nullptr)
    {
        auto* folder = parent ? new CMatrix_Storage(parent) : new CMatrix_Storage(Commissioner());
        folder->Rename(name);
        folder->RegisterInMatrix();
        return folder;
    }
    /// The bytes of a record: the page-item base of `kind`, then `fields`.
    std::string Record(int32_t kind, const std::function<void(CxArchive&)>& fields)
    {
        // The base part comes from a default item with just its kind set, so a test's own fields
        // begin with the version byte of the derived class. This is how layouts are produced that
        // the present Serialize no longer writes.
        return archive_test::Build(
            [&](CxArchive& ar) {
                CPanelPage_Item base;
                base.SetItemKind(kind);
                base.Serialize(ar);
                fields(ar);
            },
            Archive());
    }
    template <class T>
    void LoadInto(T& item, const std::string& bytes)
    {
        archive_test::Load(bytes, [&](CxArchive& ar) { item.Serialize(ar); }, Archive());
    }
    // Loads into a default-constructed item, so a field lost on the way shows up as its default.
    // The tests therefore set values that differ from the defaults.
    template <class T>
    std::unique_ptr<T> RoundTrip(T& item)
    {
        auto loaded = std::make_unique<T>();
        LoadInto(*loaded, archive_test::Build([&](CxArchive& ar) { item.Serialize(ar); }, Archive()));
        return loaded;
    }
    /// The item's export for `context` below a root node.
    static const CExpressNode& Export(CExpress& tree, CPanelPage_Item& item, CPanel_Context* context)
    {
        // The root hangs below the caller's tree, and the returned reference points into that
        // tree, so the tree has to outlive it. The call goes through BuildExpressForContext
        // because the meter's ExportExpress does nothing.
        auto* root = new CExpressNode(&tree, 0x1000, 0u);
        item.BuildExpressForContext(root, context);
        EXPECT_EQ(root->GetChildren().size(), 1u);
        // If the item exported nothing, tag 0 is looked up instead, so ChildNode reports the
        // failure and the index into an empty list is avoided.
        return ChildNode(*root, root->GetChildren().empty() ? 0 : root->GetChildren()[0]->GetTag());
    }

    CPanel* m_Panel = nullptr;
    CGadget* m_Gadget = nullptr;
};

// --- clock ------------------------------------------------------------------------------------

TEST_F(ReadoutItemsTest, TheClockRoundTripsWithItsTimersAndOlderVersionsKeepTheirDefaults)
{
    auto* clock = new CPanelPageItem_Clock(Page(), {10, 10, 210, 210}, eePageItem_Clock);
    EXPECT_EQ(clock->GetBackgroundColor(), MakeOpaque(0xFFFFFF));
    clock->SetCaption("Studio");
    clock->SetTimeZone("W. Europe Standard Time");
    // Seven different values, so that two colours swapped between writing and reading would be
    // noticed.
    clock->SetColors({1, 2, 3, 4, 5, 6, 7});
    // Both flags are the opposite of their defaults, date off and time on.
    clock->SetShow(true, false);
    clock->SetFormats("dd.MM.yyyy", "HH:mm");
    clock->SetStyle(CPanelPageItem_Clock::eeDigitalTimer);
    CTimer* show = MakeTimer("Show");
    CTimer* pause = MakeTimer("Pause");
    CGpi* visible = MakeGpi();
    clock->SetTimer(1, show, visible);
    // The second timer goes without a GPI, so the record also holds a null reference between or
    // after real ones.
    clock->SetTimer(2, pause, nullptr);

    const auto loaded = RoundTrip(*clock);
    EXPECT_EQ(loaded->GetCaption(), "Studio");
    EXPECT_EQ(loaded->GetTimeZone(), "W. Europe Standard Time");
    EXPECT_EQ(loaded->GetColors(), (CPanelPageItem_Clock::SColors{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(loaded->IsShowDate());
    EXPECT_FALSE(loaded->IsShowTime());
    EXPECT_EQ(loaded->GetDateFormat(), "dd.MM.yyyy");
    EXPECT_EQ(loaded->GetTimeFormat(), "HH:mm");
    EXPECT_EQ(loaded->GetStyle(), CPanelPageItem_Clock::eeDigitalTimer);
    // Compares addresses: loading must find the existing timer, not make a second one of the same
    // name.
    EXPECT_EQ(loaded->GetTimer(1), show);
    EXPECT_EQ(loaded->GetTimerVisible(1), visible);
    EXPECT_EQ(loaded->GetTimer(2), pause);
    EXPECT_EQ(loaded->GetTimerVisible(2), nullptr);

    // Older versions: what each holds; every other field keeps its default.
    const CPanelPageItem_Clock::SColors defaults;
    // One row per version, each flag telling whether that version's record holds the group of
    // fields. The flags steer both the writing of the bytes and the expected values below.
    struct SCase
    {
        uint8_t version;
        bool timeZone;
        bool rest;
        bool ticks;
        bool timerColors;
    };
    // Version 3 has the timer colours but not the ticks, although the ticks stand before them in
    // the record: its colours run 11, 12, 13, 14, 16, 17. Version 5 is newer than the class knows
    // and must be read in the layout of version 4.
    const SCase cases[] = {
        {0, false, false, false, false}, {1, true, false, false, false}, {2, true, true, false, false},
        {3, true, true, false, true},    {4, true, true, true, true},    {5, true, true, true, true},
    };
    for (const SCase& c : cases)
    {
        // The cast makes the trace show a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.version));
        const std::string bytes = Record(eePageItem_Clock, [&](CxArchive& ar) {
            ar << c.version << std::string("Old");
            if (c.timeZone)
                ar << std::string("UTC");
            // Versions 0 and 1 end here, so a reader that asked for more would run past the end of
            // the record.
            if (!c.rest)
                return;
            ar << uint32_t{11} << uint32_t{12} << uint32_t{13} << uint32_t{14};
            if (c.ticks)
                ar << uint32_t{15};
            if (c.timerColors)
                ar << uint32_t{16} << uint32_t{17};
            // Date on and time off, again the reverse of the defaults, then the two formats and
            // style 3. The integer widths must match the stored ones, since the stream writes each
            // value in the size of its type.
            ar << uint8_t{1} << uint8_t{0} << std::string("d") << std::string("t") << int32_t{3};
            // The order is timer 1, its GPI, timer 2, its GPI; three of the four are null.
            ar.WriteObject(show);
            ar.WriteObject(nullptr);
            ar.WriteObject(nullptr);
            ar.WriteObject(nullptr);
        });
        CPanelPageItem_Clock old;
        LoadInto(old, bytes);
        EXPECT_EQ(old.GetCaption(), "Old");
        EXPECT_EQ(old.GetTimeZone(), c.timeZone ? "UTC" : "");
        const CPanelPageItem_Clock::SColors& colors = old.GetColors();
        EXPECT_EQ(colors.hours, c.rest ? 11u : defaults.hours);
        EXPECT_EQ(colors.digits, c.rest ? 14u : defaults.digits);
        EXPECT_EQ(colors.ticks, c.ticks ? 15u : defaults.ticks);
        EXPECT_EQ(colors.timer1, c.timerColors ? 16u : defaults.timer1);
        EXPECT_EQ(colors.timer2, c.timerColors ? 17u : defaults.timer2);
        EXPECT_EQ(old.IsShowDate(), c.rest);
        // With the later fields present the stored 0 turns the time off; without them the default,
        // on, remains. So the expectation is the negation of c.rest.
        EXPECT_EQ(old.IsShowTime(), !c.rest);
        EXPECT_EQ(old.GetStyle(), c.rest ? 3 : 0);
        EXPECT_EQ(old.GetTimer(1), c.rest ? show : nullptr);
    }
}

TEST_F(ReadoutItemsTest, TheClockExportsItsSettingsAndTimersWithTheirVisibility)
{
    auto* clock = new CPanelPageItem_Clock(Page(), {10, 20, 110, 120}, eePageItem_Clock);
    clock->SetCaption("Clock");
    clock->SetStyle(4);
    clock->SetShow(true, true);
    clock->SetFormats("ddd", "hh");
    CTimer* show = MakeTimer("Show");
    CGpi* hidden = MakeGpi();  // never set: its timer is not shown
    clock->SetTimer(1, show, hidden);

    CExpress tree;
    const CExpressNode& node = Export(tree, *clock, nullptr);
    EXPECT_EQ(node.GetTag(), 0x1012);
    // Checks the order of the children as well as their presence. Both timer nodes are sent
    // although just timer 1 is set.
    EXPECT_EQ(ChildTags(node), "2101 2012 2111 2112 211D 1033 2186 218F 218D 218E 218B 218C");
    EXPECT_EQ(ChildTags(ChildNode(node, 0x218F)), "2187 2188 2189 218A 2190 218B 218C");
    EXPECT_EQ(ChildTags(ChildNode(node, 0x218D)), "4029 2118");
    // Tags 218B and 218C occur twice, as colours inside 218F and as timer nodes at this level.
    // ChildNode does not descend, so it finds the timer nodes.
    const CExpressNode& timer1 = ChildNode(node, 0x218B);
    const CExpressNode& timer2 = ChildNode(node, 0x218C);
    EXPECT_EQ(RsnOf(&timer1), show->GetRsn().GetValue());
    EXPECT_EQ(Child(timer1, 0x4029)->GetPayload(), std::vector<uint8_t>{0});
    // An unset timer still has its node, with 0 in place of a component's number.
    EXPECT_EQ(RsnOf(&timer2), 0u);
    EXPECT_EQ(Child(timer2, 0x4029)->GetPayload(), std::vector<uint8_t>{1}) << "no GPI: shown";
    // The referenced list holds the one timer that is set; neither its GPI nor the empty second
    // timer adds an entry.
    EXPECT_EQ(tree.GetReferencedComponents(), std::vector<const CMatrix_Component*>{show});

    // A change of the visibility GPI counts; one of the timer does not.
    const uint32_t count = clock->GetChangeCount();
    // Source and kind both have to fit: the timer with kind 2 and the GPI with kind 5 leave the
    // count alone, while the GPI with kind 2 below raises it by one.
    clock->OnReferenceNotify(show, 2);
    clock->OnReferenceNotify(hidden, 5);
    EXPECT_EQ(clock->GetChangeCount(), count);
    clock->OnReferenceNotify(hidden, 2);
    EXPECT_EQ(clock->GetChangeCount(), count + 1);
}

// --- peak meter ---------------------------------------------------------------------------------

TEST_F(ReadoutItemsTest, ThePeakMeterRoundTripsCopiesAndOlderVersionsKeepTheirSources)
{
    using M = CPanelPageItem_PeakMeter;
    auto* meter = new M(Page(), {0, 0, 40, 200}, eePageItem_AudioLevelMeter);
    EXPECT_EQ(meter->GetBackgroundColor(), 0u) << "transparent";
    EXPECT_EQ(meter->GetFrameColor(), MakeOpaque(0));
    EXPECT_EQ(meter->GetStyle(), "DIN");
    meter->SetCaption("PGM");
    meter->SetScale("BBC", "26", "Fast", "Left");
    meter->SetDbOffset(-6);
    // Listed in the order of ESource, so an index can be cast to a source. The two channel alarms
    // are GPIs because they accept any component; the other four must be gadget parameters.
    CMatrix_Component* sources[M::eeSourceCount] = {Parameter(1, "L"), Parameter(2, "R"), Parameter(3, "C"),
                                                    MakeGpi(), MakeGpi(), Parameter(4, "CA")};
    for (int i = 0; i < M::eeSourceCount; ++i)
        EXPECT_TRUE(meter->SetSource(static_cast<M::ESource>(i), sources[i]));
    // The refused GPI must leave the left source as it was; the comparison with sources[0] after
    // the round trip below would show a change.
    EXPECT_FALSE(meter->SetSource(M::eeLeft, sources[M::eeLeftAlarm])) << "a level is a gadget parameter";

    const auto loaded = RoundTrip(*meter);
    EXPECT_EQ(loaded->GetCaption(), "PGM");
    EXPECT_EQ(loaded->GetStyle(), "BBC");
    EXPECT_EQ(loaded->GetSegments(), "26");
    EXPECT_EQ(loaded->GetEffect(), "Fast");
    EXPECT_EQ(loaded->GetChannels(), "Left");
    EXPECT_EQ(loaded->GetDbOffset(), -6);
    // The copy starts without page or commissioner, so what it holds afterwards comes from
    // CopyFrom alone.
    M copy;
    copy.CopyFrom(*meter);
    for (int i = 0; i < M::eeSourceCount; ++i)
    {
        EXPECT_EQ(loaded->GetSource(static_cast<M::ESource>(i)), sources[i]) << i;
        EXPECT_EQ(copy.GetSource(static_cast<M::ESource>(i)), sources[i]) << i;
    }

    // Version n holds the sources up to its own; the dB offset came with 5.
    for (uint8_t version = 1; version <= 5; ++version)
    {
        SCOPED_TRACE(static_cast<int>(version));
        const std::string bytes = Record(eePageItem_AudioLevelMeter, [&](CxArchive& ar) {
            ar << version << std::string("VU (France)") << std::string("53") << std::string("Smooth")
               << std::string("Both") << std::string("Old");
            // Version 3 gives 3 + 2 = 5 sources. Version 5 gives 7, which the second loop
            // condition cuts to the six that exist.
            const int held = version == 1 ? 0 : version + 2;  // 2: four, 3: five, 4 and up: six
            for (int i = 0; i < held && i < M::eeSourceCount; ++i)
                ar.WriteObject(sources[i]);
            if (version >= 5)
                ar << int32_t{3};
        });
        M old;
        LoadInto(old, bytes);
        EXPECT_EQ(old.GetStyle(), "VU (France)");
        EXPECT_EQ(old.GetCaption(), "Old");
        const int held = version == 1 ? 0 : version + 2;
        // Sources beyond those held must be null after loading. For version 5 the count of 7
        // exceeds every index, so all six are expected.
        for (int i = 0; i < M::eeSourceCount; ++i)
            EXPECT_EQ(old.GetSource(static_cast<M::ESource>(i)), i < held ? sources[i] : nullptr) << i;
        EXPECT_EQ(old.GetDbOffset(), version >= 5 ? 3 : 0);
    }
}

// The same meter is exported for two contexts, one with a script variable for the left source and
// one without, to show that the variable replaces the configured source just where it is set.
TEST_F(ReadoutItemsTest, ThePeakMeterExportsTheSourcesOfEachContext)
{
    using M = CPanelPageItem_PeakMeter;
    auto* meter = new M(Page(), {0, 0, 40, 200}, eePageItem_AudioLevelMeter);
    CGadget_Parameter* left = Parameter(1, "Left");
    CGadget_Parameter* scripted = Parameter(2, "Other Left");
    CGpi* alarm = MakeGpi();
    meter->SetSource(M::eeLeft, left);
    meter->SetSource(M::eeLeftAlarm, alarm);
    CPanel_Context* own = m_Panel->GetContext();
    CPanel* second = MakePanel(0, 1, 2);
    CPanel_Context* other = second->GetContext();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    // The variable is set as "LEFT" while the source is called "Left", so the lookup must ignore
    // case. It belongs to this one context and this one item.
    own->SetScriptVariable(meter, "LEFT", scripted);

    CExpress tree;
    const CExpressNode& node = Export(tree, *meter, own);
    EXPECT_EQ(node.GetTag(), 0x100C);
    EXPECT_EQ(ChildTags(node), "2012 2101 2157 2159 2158 211D 2111 2112 2174 2175 2176 2177 2178 2179 217B");
    // The text is read up to its first zero byte, so the payload has to carry the terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Child(node, 0x2101)->GetPayload().data())), "DIN")
        << "the style text, not the kind";
    EXPECT_EQ(RsnOf(Child(node, 0x2174)), scripted->GetRsn().GetValue());
    EXPECT_EQ(RsnOf(Child(node, 0x2177)), alarm->GetRsn().GetValue());
    // The left parameter is sent in the node but not put in the referenced list; the alarm source
    // is.
    EXPECT_EQ(tree.GetReferencedComponents(), std::vector<const CMatrix_Component*>{alarm});
    // Must be asked before the next export: the effective sources are kept in the item, not per
    // context, and the export for the other context replaces them.
    EXPECT_EQ(meter->GetEffectiveSource(M::eeLeft), scripted);

    CExpress elsewhere;
    const CExpressNode& configured = Export(elsewhere, *meter, other);
    EXPECT_EQ(RsnOf(Child(configured, 0x2174)), left->GetRsn().GetValue()) << "no variable in that context";

    // The shown item's attachments: a change counts once.
    CPanel_DynamicAttachments record;
    const uint32_t count = meter->GetChangeCount();
    // The first call fills the empty record and reports a change; the second finds the same
    // sources and reports none, so the change count rises by one in total.
    EXPECT_TRUE(meter->ResolveAttachments(own, record));
    EXPECT_FALSE(meter->ResolveAttachments(own, record));
    EXPECT_EQ(meter->GetChangeCount(), count + 1);
    CMatrix_Component* attached = nullptr;
    EXPECT_TRUE(record.GetVariable("LEFT", attached));
    EXPECT_EQ(attached, scripted);

    // The editor's drag test.
    auto* view = new CMatrix_ViewInformation(m_Layer, 1, 1);
    Root().GetViews().AddTail(view);
    // One view among the dragged components is enough, even with a parameter beside it.
    EXPECT_EQ(meter->QueryDrop({left, view}), M::kDropLink);
    EXPECT_EQ(meter->QueryDrop({left}), 0);
}

TEST_F(ReadoutItemsTest, APeakMeterCaptionedTraceTracesItsAlarms)
{
    using M = CPanelPageItem_PeakMeter;
    auto* meter = new M(Page(), {0, 0, 40, 200}, eePageItem_AudioLevelMeter);
    CGpi* alarm = MakeGpi();
    CGadget_Parameter* correlation = Parameter(5, "Phase");
    meter->SetSource(M::eeRightAlarm, alarm);
    meter->SetSource(M::eeCorrelationAlarm, correlation);
    // The first two captions differ in case and must both trace. "Tracer" must not, which shows
    // that the whole caption is compared and not its beginning.
    for (const char* caption : {"Trace", "TRACE", "Tracer"})
    {
        SCOPED_TRACE(caption);
        meter->SetCaption(caption);
        // A new capture for each caption, set up before the notifications, so the text holds the
        // lines of this round and none from an earlier one.
        test_support::TraceCapture trace;
        meter->OnReferenceNotify(alarm, 2);
        meter->OnReferenceNotify(correlation, 2);
        meter->OnReferenceNotify(alarm, 5);
        const std::string text = trace.Text();
        const bool traced = std::string(caption) != "Tracer";
        // The line repeats the caption as it was set, so "TRACE" is expected in capitals.
        EXPECT_EQ(text.find("PPM: " + std::string(caption) + " - ") != std::string::npos, traced);
        EXPECT_EQ(text.find("Alarm Right = ") != std::string::npos, traced);
        EXPECT_EQ(text.find("Alarm Correlation = ") != std::string::npos, traced);
        EXPECT_EQ(text.find("(5)"), std::string::npos) << "kind 5 is not traced";
    }
}

// --- storage list -----------------------------------------------------------------------------

TEST_F(ReadoutItemsTest, TheStorageListRoundTripsAndVersionZeroAsksBeforeLoading)
{
    CMatrix_Storage* folder = MakeFolder("Shows");
    auto* list = new CPanelPageItem_Storage(Page(), {0, 0, 200, 300}, eePageItem_StorageList);
    EXPECT_EQ(list->GetOptions(), CPanelPageItem_Storage::SOptions{});
    EXPECT_EQ(list->GetBackgroundColor(), MakeOpaque(0xFFFFFF));
    // Each of the six options is the opposite of its default, so one that was not stored would
    // come back wrong.
    list->SetOptions({false, true, true, true, true, false});
    list->SetStorage(folder);
    const auto loaded = RoundTrip(*list);
    EXPECT_EQ(loaded->GetOptions(), (CPanelPageItem_Storage::SOptions{false, true, true, true, true, false}));
    EXPECT_EQ(loaded->GetStorage(), folder);

    const std::string old = Record(eePageItem_StorageList, [&](CxArchive& ar) {
        ar << uint8_t{0};
        // Load 0, store 1, three reserved zeros, create 1, delete 0, rename 1. The loop variable
        // is a uint8_t so that each option goes out as one byte; an int would write four.
        for (uint8_t option : {0, 1, 0, 0, 0, 1, 0, 1})
            ar << option;
        ar.WriteObject(folder);  // a configuration archive writes the pointer as an object
    });
    CPanelPageItem_Storage zero;
    LoadInto(zero, old);
    // The record has no byte for asking, so that option keeps its default, true; the reserved
    // bytes must not slip into the create, delete and rename options.
    EXPECT_EQ(zero.GetOptions(), (CPanelPageItem_Storage::SOptions{false, true, true, false, true, true}));
    EXPECT_EQ(zero.GetStorage(), folder);
}

// Exports the list first without and then with a folder, and checks which nodes of a small tree
// count as the folder or as lying below it.
TEST_F(ReadoutItemsTest, TheStorageListExportsItsOptionsAndItsFolderAndBoundsItsTree)
{
    CMatrix_Storage* folder = MakeFolder("Shows");
    CMatrix_Storage* inner = MakeFolder("Monday", folder);
    CMatrix_Storage* deeper = MakeFolder("Morning", inner);
    CMatrix_Storage* outside = MakeFolder("Tests");
    auto* list = new CPanelPageItem_Storage(Page(), {0, 0, 200, 300}, eePageItem_StorageList);
    // Rename is on and delete off, so the export shows whether the two are mixed up: they are sent
    // in the order create, rename, delete but stored as create, delete, rename.
    list->SetOptions({true, false, true, false, true, true});

    CExpress bare;
    const CExpressNode& none = Export(bare, *list, nullptr);
    EXPECT_TRUE(ChildNode(none, 0x2181).GetChildren().empty()) << "no folder: an empty node";
    EXPECT_FALSE(list->IsInFolder(folder));

    list->SetStorage(folder);
    CExpress tree;
    const CExpressNode& node = Export(tree, *list, nullptr);
    EXPECT_EQ(node.GetTag(), 0x1011);
    EXPECT_EQ(ChildTags(node), "2101 2012 2111 2112 4020 4021 4022 4023 4024 4025 4026 4027 4028 2181");
    const uint8_t expected[] = {0, 0, 0, 1, 1, 0, 1, 0, 1};  // create, rename, delete, load, store, ask
    for (uint16_t tag = 0x4020; tag <= 0x4028; ++tag)
        EXPECT_EQ(Child(node, tag)->GetPayload(), std::vector<uint8_t>{expected[tag - 0x4020]}) << std::hex << tag;
    const CExpressNode& holder = ChildNode(node, 0x2181);
    // An assertion that ends the test on failure, because the next check takes the first child.
    ASSERT_EQ(holder.GetChildren().size(), 1u);
    EXPECT_EQ(RsnOf(holder.GetChildren()[0].get()), folder->GetRsn().GetValue());
    // The folder alone is referenced; the folders inside it add no entries.
    EXPECT_EQ(tree.GetReferencedComponents(), std::vector<const CMatrix_Component*>{folder});

    EXPECT_TRUE(list->IsInFolder(folder));
    // The folder is inside itself but not below itself, which is the difference between the two
    // questions. The search covers more than one level, as "Morning" two levels down shows.
    EXPECT_FALSE(list->IsBelowFolder(folder));
    EXPECT_TRUE(list->IsBelowFolder(inner));
    EXPECT_TRUE(list->IsBelowFolder(deeper));
    EXPECT_FALSE(list->IsInFolder(outside));
}

// --- alarm entry --------------------------------------------------------------------------------

TEST_F(ReadoutItemsTest, TheAlarmEntryKeepsItsComponent)
{
    CGpi* gpi = MakeGpi();
    // Registered components go through their deletion, never a plain delete.
    auto* entry = new CPanelPageItem_AlarmsEntry(Commissioner());
    entry->SetComponent(gpi);
    // Built without a commissioner and filled by loading; it is then removed through Delete like
    // the entry that was created with one.
    auto* loaded = new CPanelPageItem_AlarmsEntry;
    LoadInto(*loaded, archive_test::Build([&](CxArchive& ar) { entry->Serialize(ar); }, Archive()));
    EXPECT_EQ(loaded->GetComponent(), gpi);
    entry->Delete();
    loaded->Delete();
    // Creates the class from its name, as is needed when a stored record names the class of an
    // object. The downcast is null if the name leads to nothing or to a different class.
    std::unique_ptr<CObject> created(CRuntimeClass::CreateObject("CPanelPageItem_AlarmsEntry"));
    EXPECT_NE(DynamicDowncast<CPanelPageItem_AlarmsEntry>(created.get()), nullptr);
}

}  // namespace readout_items_test
