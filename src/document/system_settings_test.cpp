/*
 * Exercises the settings record against a real document: each test takes a record, edits it,
 * applies it and checks the document, the profile and the messages sent. The fixture writes a
 * configuration with three layers to a temporary folder and opens it in a second document, so the
 * tests start from loaded data. View hints land in a global list and panel refreshes in a global
 * counter, both of which are reset before the step under test. A derived fixture adds timeline
 * channels and an event to check pairing, withdrawal and the order of notifications.
 */
#include "document/system_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "model/layer.h"
#include "model/model_test_support.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "core/notification_queue.h"
#include "model/request_seam.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"

namespace system_settings_test {
namespace {

/// The machine-wide values in memory.
class MemoryProfile final : public ISystemSettingsProfile
{
public:
    std::string GetAutoLoadFile() const override { return autoLoad; }
    void SetAutoLoadFile(const std::string& path) override { autoLoad = path; }
    void ApplyRetentionLimits(int32_t logDays, int32_t logGb, int32_t reportingDays) override
    {
        limits = {logDays, logGb, reportingDays};
    }
    int32_t GetLogRetentionDays() const override { return limits[0]; }
    int32_t GetLogRetentionGb() const override { return limits[1]; }
    int32_t GetReportingRetentionDays() const override { return limits[2]; }

    std::string autoLoad;
    // Held in the order log days, log gigabytes, reporting days, with the same starting values as
    // the defaults of SSystemSettings.
    std::vector<int32_t> limits{999, 999, 60};
};

std::vector<std::pair<int32_t, std::string>> g_Hints;  // hint, name of the layer of a view
void RecordHint(CMatrix_Document*, void*, int32_t hint, CObject* object)
{
    // The layer's name is copied at the moment of the call, because the layer may be deleted
    // before the test looks. A hint without a view, or with a view that has no layer, is recorded
    // with an empty name.
    auto* view = dynamic_cast<CMatrix_ViewInformation*>(object);
    g_Hints.emplace_back(hint, view && view->GetLayer() ? view->GetLayer()->GetName() : std::string());
}

CMatrix_ComponentServices RecordingServices()
{
    // The setter returns the services installed before, so installing an empty set and putting the
    // old one back reads the current set. The result is a copy with one callback replaced; the
    // fixture's `m_Views` installs it.
    CMatrix_ComponentServices services = SetMatrixComponentServices({});
    SetMatrixComponentServices(services);
    services.updateAllViews = &RecordHint;
    return services;
}

/// The program's layer views for the test's lifetime.
class ScopedLayerViews
{
public:
    // The setter hands back the previous factory, which the destructor reinstalls so that later
    // tests are unaffected.
    ScopedLayerViews() : m_Previous(SetLayerViewFactory(&CreateLayerViewInformation)) {}
    ~ScopedLayerViews() { SetLayerViewFactory(m_Previous); }

private:
    LayerViewFactory m_Previous;
};

class SystemSettingsTest : public ::testing::Test
{
protected:
    SystemSettingsTest()
    {
        // The list is global and would otherwise still hold hints from an earlier test.
        g_Hints.clear();
        // A separate document does the writing, so `m_Document` sees only what was stored in the
        // file and loaded again.
        CMatrix_Document writer(document_test::OptionsFor(m_Folder / "data"));
        for (const char* name : {"Video", "Audio", "Data"})
        {
            CmLayer* layer = example_studio::AddLayer(writer.GetMatrix(), name, 2);
            CmSignal* signal = example_studio::AddSignal(writer.GetMatrix(), std::string(name) + " In");
            // Each signal has its source in the layer it is named after, which lets the tests
            // follow a signal when its layer moves or disappears.
            signal->SetSourceIndex(layer, 0);
        }
        // EXPECT rather than ASSERT, since the fatal macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(writer.SaveToFile(m_Folder / "Studio.zez"));
        EXPECT_TRUE(m_Document.OnOpenDocument(m_Folder / "Studio.zez"));
    }
    /// The sheet's start with the current values, confirmed as it is: the proposals of an empty
    /// master view are taken, and the document is left unmodified.
    SSystemSettings Sheet()
    {
        // An empty master edge shows why two rounds are needed: the first record proposes 1000
        // where the document has 0, and applying it is a change. The second record reads 1000 from
        // the document, so applying that one unedited changes nothing.
        SSystemSettings settings = SSystemSettings::From(m_Document, m_Profile);
        m_Document.OnSystemSettings(settings, m_Profile);
        m_Document.SetModifiedFlag(false);
        // Applying the first record sent hints of its own; without this, a test that looks at the
        // first hint would find one of those.
        g_Hints.clear();
        return SSystemSettings::From(m_Document, m_Profile);
    }
    std::vector<std::string> LayerNames()
    {
        std::vector<std::string> names;
        CMatrix& root = m_Document.GetMatrix();
        for (int i = 0; i < root.GetLayerCount(); ++i)
        {
            CmLayer* layer = GetLayerAt(root, i);
            // Checks on each call that a layer's stored index equals its place in the array, so
            // tests comparing names verify the renumbering too.
            EXPECT_EQ(layer->GetIndex(), i) << layer->GetName();
            names.push_back(layer->GetName());
        }
        return names;
    }

    // The order of these members matters. The folder comes first because the document's options
    // use it, and the services and the view factory are installed before the document is
    // constructed. Destruction runs in reverse, so the document is gone before they are restored.
    document_test::TempFolder m_Folder;
    model_test::ScopedInstall<CMatrix_DocumentServices, &SetDocumentServices> m_Services{
        document_test::QuietServices()};
    model_test::ScopedInstall<CMatrix_ComponentServices, &SetMatrixComponentServices> m_Views{RecordingServices()};
    ScopedLayerViews m_LayerViews;
    CMatrix_Document m_Document{document_test::OptionsFor(m_Folder / "data")};
    MemoryProfile m_Profile;
};

TEST_F(SystemSettingsTest, TheAutoLoadOptionWritesOrClearsOnlyThisConfiguration)
{
    const std::string path = m_Document.GetPathName().string();
    // The same path in capitals, to show that recognizing this configuration does not depend on
    // case.
    std::string upper = path;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case
    {
        const char* what;
        std::string before;
        bool option;
        std::string after;
    };
    // Each row gives the profile's value before, the option as confirmed and the value expected
    // after. Unticking clears the value when it names this configuration in either spelling and
    // leaves another configuration's path alone.
    const Case cases[] = {
        {"checked", "", true, path},
        {"checked over another", "/srv/Other.zez", true, path},
        {"unchecked, this one", path, false, ""},
        {"unchecked, this one in other case", upper, false, ""},
        {"unchecked, another", "/srv/Other.zez", false, "/srv/Other.zez"},
    };
    for (const Case& c : cases)
    {
        m_Profile.autoLoad = c.before;
        // Taken straight from From, not from Sheet(), which would apply a record first. For the
        // row in capitals the option starts ticked, so that round would replace the value with
        // `path` and the case difference would be lost.
        SSystemSettings settings = SSystemSettings::From(m_Document, m_Profile);
        EXPECT_EQ(settings.autoLoad, c.before == path || c.before == upper) << c.what;
        settings.autoLoad = c.option;
        m_Document.OnSystemSettings(settings, m_Profile);
        EXPECT_EQ(m_Profile.autoLoad, c.after) << c.what;
    }
}

TEST_F(SystemSettingsTest, LimitsGoToTheProfileAndTheDocumentStaysUnmodified)
{
    SSystemSettings settings = Sheet();
    settings.logRetentionDays = 30;
    settings.logRetentionGb = 12;
    settings.reportingRetentionDays = 0;
    m_Document.OnSystemSettings(settings, m_Profile);
    // The limits are passed on as entered, including the 0.
    EXPECT_EQ(m_Profile.limits, (std::vector<int32_t>{30, 12, 0}));
    // The limits belong to the machine, so they alone must not make the configuration ask to be
    // saved.
    EXPECT_FALSE(m_Document.IsModified());
    EXPECT_EQ(LayerNames(), (std::vector<std::string>{"Video", "Audio", "Data"}));

    // A new record is needed because the last apply emptied the lists. Sheet() also resets the
    // modified flag, so each check of it refers to the change just made.
    settings = Sheet();
    settings.labelsOnlyInConfiguration = true;
    m_Document.OnSystemSettings(settings, m_Profile);
    EXPECT_TRUE(m_Document.GetHeader().labelsOnlyInConfiguration);
    EXPECT_TRUE(m_Document.IsModified());

    settings = Sheet();
    settings.targetCount = 12;
    // One above the limit: 1000000 is clamped to 999999, while the 12 is inside the range and is
    // taken as it is.
    settings.sourceCount = SSystemSettings::kMaxMasterCount + 1;
    m_Document.OnSystemSettings(settings, m_Profile);
    EXPECT_EQ(m_Document.GetMasterView()->GetTargetCount(), 12);
    EXPECT_EQ(m_Document.GetMasterView()->GetSourceCount(), SSystemSettings::kMaxMasterCount);
    EXPECT_TRUE(m_Document.IsModified());
}

TEST_F(SystemSettingsTest, SwappedLayersAreRenumberedAndMarkTheConfigurationModified)
{
    // The pointers are taken before Sheet(), which applies a record itself. They stay valid
    // because the original layers survive an apply.
    CmLayer* video = GetLayerAt(m_Document.GetMatrix(), 0);
    CmLayer* audio = GetLayerAt(m_Document.GetMatrix(), 1);
    SSystemSettings settings = Sheet();
    // Swaps the owning pointers, not the layers' contents. Entry 0 now holds the copy of Audio,
    // whose original is found at old position 1, and this difference alone marks the document
    // modified.
    std::swap(settings.layers[0], settings.layers[1]);
    m_Document.OnSystemSettings(settings, m_Profile);
    EXPECT_EQ(LayerNames(), (std::vector<std::string>{"Audio", "Video", "Data"}));
    EXPECT_EQ(GetLayerAt(m_Document.GetMatrix(), 0), audio) << "the layer itself moves, not a copy";
    EXPECT_EQ(GetLayerAt(m_Document.GetMatrix(), 1), video);
    EXPECT_TRUE(m_Document.IsModified());
    EXPECT_TRUE(settings.layers.empty());
    // The signal still reaches its layer through the same pointer, although the layer's index went
    // from 0 to 1.
    EXPECT_EQ(document_test::SignalNamed(m_Document.GetMatrix(), "Video In")->GetLayerInfo(video)->GetLayer(), video);

    // An edited copy hands its properties to its layer.
    settings = Sheet();
    // The position stays 2, so the modified flag can only come from the property taken over.
    settings.layers[2]->SetName("Data 2");
    m_Document.OnSystemSettings(settings, m_Profile);
    EXPECT_EQ(LayerNames(), (std::vector<std::string>{"Audio", "Video", "Data 2"}));
    EXPECT_TRUE(m_Document.IsModified());
}

TEST_F(SystemSettingsTest, ARemovedLayerIsAnnouncedBeforeItGoes)
{
    SSystemSettings settings = Sheet();
    // With this entry gone no copy names Audio, which is how a removal is expressed. Data then
    // moves from index 2 to 1.
    settings.layers.erase(settings.layers.begin() + 1);
    m_Document.OnSystemSettings(settings, m_Profile);
    EXPECT_EQ(LayerNames(), (std::vector<std::string>{"Video", "Data"}));
    ASSERT_FALSE(g_Hints.empty());
    // The deletion hint comes first because removed layers are announced before the array is
    // rearranged, and the general hints follow at the end of the apply.
    EXPECT_EQ(g_Hints.front().first, CMatrix_Document::eeHint_LayerDeleting);
    EXPECT_EQ(g_Hints.front().second, "Audio") << "hint 50 names the layer's view while the layer is there";
    EXPECT_TRUE(m_Document.IsModified());
    // Removing a layer does not remove its signals.
    CmSignal* orphan = document_test::SignalNamed(m_Document.GetMatrix(), "Audio In");
    ASSERT_NE(orphan, nullptr);
    // Accepts three outcomes: no layer infos, an empty first slot, or an info without a layer.
    // What matters is that no pointer to the deleted layer remains.
    EXPECT_TRUE(orphan->GetLayerInfos().IsEmpty() || !orphan->GetLayerInfos().GetAt(0) ||
                !orphan->GetLayerInfos().GetAt(0)->GetLayer())
        << "a source of the removed layer keeps no way to it";
}

int g_ContextRefreshes = 0;
void CountRefresh() { ++g_ContextRefreshes; }

/// Three channels "Studio A", "Studio B", "Studio C" and one scheduled event on B alone.
class SystemSettingsChannelsTest : public SystemSettingsTest
{
protected:
    SystemSettingsChannelsTest()
    {
        CMatrix& root = m_Document.GetMatrix();
        for (const char* name : {"Studio A", "Studio B", "Studio C"})
        {
            // Built with the root's commissioner, because these channels go straight into the
            // root's list and not through a record.
            auto* channel = new CTimeline_Channel(&root.GetCommissioner());
            channel->SetName(name);
            root.GetTimelineChannels().AddTail(channel);
            m_Channels.push_back(channel);
        }
        m_Event = new CTimeline_Event(&root.GetCommissioner());
        // Scheduled on Studio B alone, so withdrawing B leaves the event without a channel.
        m_Event->AddChannel(m_Channels[1]);
        root.GetTimelineEvents().AddTail(m_Event);
        // Starts from the current services, so replacing the refresh callback leaves the others in
        // place; the previous set is kept for the destructor.
        CmSignalRequestServices services = GetSignalRequestServices();
        services.refreshAllPanelContexts = &CountRefresh;
        m_PreviousRequests = SetSignalRequestServices(services);
        g_ContextRefreshes = 0;
    }
    ~SystemSettingsChannelsTest() override { SetSignalRequestServices(m_PreviousRequests); }

    std::vector<std::string> ChannelNames()
    {
        std::vector<std::string> names;
        for (CMatrix_Component* element : m_Document.GetMatrix().GetTimelineChannels())
            names.push_back(static_cast<CTimeline_Channel*>(element)->GetName());
        return names;
    }
    /// (kind, class name) of every entry the queue holds.
    static std::vector<std::pair<int32_t, std::string>> Drain(CNotificationQueue& queue)
    {
        std::vector<std::pair<int32_t, std::string>> entries;
        // Runs until the count is 0 and skips a fetch that returns nothing. It empties the queue,
        // so the next call sees only entries posted since.
        while (queue.GetCount() > 0)
            if (std::shared_ptr<CNotificationEntry> entry = queue.Fetch())
                entries.emplace_back(entry->GetKind(), entry->GetComponentClass()->m_lpszClassName);
        return entries;
    }

    std::vector<CTimeline_Channel*> m_Channels;
    CTimeline_Event* m_Event = nullptr;
    CmSignalRequestServices m_PreviousRequests;
};

TEST_F(SystemSettingsChannelsTest, ChannelsAreRenamedReorderedAddedAndWithdrawn)
{
    SSystemSettings settings = Sheet();
    ASSERT_EQ(settings.channels.size(), 3u);
    EXPECT_EQ(settings.channels[0]->GetCopiedFrom(), m_Channels[0]);
    g_ContextRefreshes = 0;

    // Confirmed as it is: nothing announced, nothing refreshed.
    std::shared_ptr<CNotificationQueue> queue = CNotificationQueue::Create("test");
    m_Document.OnSystemSettings(settings, m_Profile);
    EXPECT_TRUE(Drain(*queue).empty());
    EXPECT_EQ(g_ContextRefreshes, 0);
    EXPECT_FALSE(m_Document.IsModified());

    // C renamed and moved first, B withdrawn, a new channel at the end.
    settings = Sheet();
    g_ContextRefreshes = 0;
    // Renamed before the swap, while index 2 is still Studio C.
    settings.channels[2]->SetName("Studio C2");
    std::swap(settings.channels[0], settings.channels[2]);  // C2, B, A
    settings.channels.erase(settings.channels.begin() + 1);  // C2, A
    // Has a commissioner, so this object itself enters the root's list instead of being copied
    // into another.
    auto fresh = std::make_unique<CTimeline_Channel>(&m_Document.GetMatrix().GetCommissioner());
    fresh->SetName("Studio D");
    fresh->SetColours(0x00FF0000, 0x0000FF00);
    settings.channels.push_back(std::move(fresh));
    m_Document.OnSystemSettings(settings, m_Profile);

    EXPECT_EQ(ChannelNames(), (std::vector<std::string>{"Studio C2", "Studio A", "Studio D"}));
    EXPECT_EQ(m_Document.GetMatrix().GetTimelineChannels().GetHead(), m_Channels[2]) << "the channel itself moves";
    EXPECT_EQ(m_Channels[2]->GetCopiedFrom(), nullptr) << "no link to the freed copy";
    EXPECT_TRUE(settings.channels.empty());
    EXPECT_TRUE(m_Document.GetMatrix().GetTimelineEvents().IsEmpty()) << "the event of B alone went with B";
    const auto entries = Drain(*queue);
    // Five entries: the event and channel B deleted, then one change each for C2, A and D. The
    // event precedes B because channels leave their scheduled events before their own deletion is
    // posted.
    ASSERT_EQ(entries.size(), 5u);
    // The event and B announced deleted, then every channel changed.
    EXPECT_EQ(entries[0].first, CNotificationEntry::eKindDeleted);
    EXPECT_EQ(entries[1], std::make_pair(CNotificationEntry::eKindDeleted, std::string("CTimeline_Channel")));
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(entries[i], std::make_pair(1, std::string("CTimeline_Channel"))) << i;
    // One refresh for the whole apply, not one per channel.
    EXPECT_EQ(g_ContextRefreshes, 1);
    EXPECT_TRUE(m_Document.IsModified());
    auto* added = static_cast<CTimeline_Channel*>(m_Document.GetMatrix().GetTimelineChannels().GetTail());
    EXPECT_EQ(added->GetFirstColour(), 0x00FF0000u) << "a new channel keeps its colours";
    EXPECT_NE(added->GetRsn(), 0u);
}

TEST_F(SystemSettingsTest, PushToTalkAndTallyFlagsAreWrittenAndAnUneditedTimeStays)
{
    CMatrix& root = m_Document.GetMatrix();
    // Differs from the record's default of 500, so the 1500 expected below must have been read
    // from the root.
    root.SetPortHistoryWindows({1500, 2000, 10000, 60000});
    SSystemSettings settings = Sheet();
    EXPECT_EQ(settings.pushToTalkTimes[0], 1500u);
    EXPECT_EQ(settings.tallyMask, root.GetSystemTallyFlags());
    m_Document.OnSystemSettings(settings, m_Profile);
    EXPECT_EQ(root.GetPortHistoryWindows()[0], 1500u) << "an unedited time is stored back unchanged";
    EXPECT_FALSE(m_Document.IsModified());

    settings = Sheet();
    // The values are text, background and hardware, in that order; hardware comes back from the
    // root as `palette`.
    settings.pushToTalkColours[4] = {0x000000, 0x0000FF, 0x0000C0};
    settings.pushToTalkTimes[2] = 3000;
    settings.tallyMask = 0x0F;
    m_Document.OnSystemSettings(settings, m_Profile);
    const CMatrix::DefaultColors afterglow = root.GetKindColors(4);
    // The mask limits the comparison to the lower 24 bits, so the test does not depend on what the
    // top byte holds.
    EXPECT_EQ(afterglow.background & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(afterglow.palette & 0xFFFFFF, 0x0000C0u);
    EXPECT_EQ(root.GetPortHistoryWindows()[2], 3000u);
    EXPECT_EQ(root.GetSystemTallyFlags(), 0x0F);
    EXPECT_TRUE(m_Document.IsModified()) << "a push-to-talk change is saved like any other";
}

}  // namespace
}  // namespace system_settings_test
