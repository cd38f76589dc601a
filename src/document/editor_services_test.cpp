/*
 * Tests the document's editor services on a real CMatrix_Document whose data lies in a temporary
 * folder. The fixture replaces the view update service with a recorder, so a test calls a service
 * and then compares the order of the hints, the modified flag and the model's lists. Questions to
 * the user are answered by a CAnsweringUi, or by nobody when the pointer is null. Some tests also
 * check the locking: code that runs inside a service looks at the owner of g_EngineLock.
 */
#include "document/matrix_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "app/example_studio.h"
#include "core/read_write_lock.h"
#include "document/document_test_support.h"
#include "engine/queued_gpis.h"
#include "engine/request_queue.h"
#include "model/family.h"
#include "model/layer.h"
#include "model/model_test_support.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "timing/gpi.h"

namespace editor_services_test {
namespace {

using document_test::CAnsweringUi;

// Global because the view update service is a plain function that gets no pointer to the fixture.
// The object pointers may outlive their objects, so tests only compare them and do not follow
// them.
std::vector<std::pair<int32_t, CObject*>> g_Hints;
std::pair<CmSignal*, CmSignal*> g_Switched;  // target, source of the latest hint 21
// OnTargetSwitched passes a record that lives on its own stack. The two signals are therefore
// copied out here, during the call; the record's address kept in g_Hints is stale once the service
// returns.
void RecordHint(CMatrix_Document*, void*, int32_t hint, CObject* object)
{
    g_Hints.emplace_back(hint, object);
    if (auto* record = dynamic_cast<CSwitchedTarget*>(object))
        g_Switched = {record->GetTarget(), record->GetSource()};
}

CMatrix_ComponentServices RecordingServices()
{
    // Installing a set hands back the one installed before. Swapping in an empty set and putting
    // the old one straight back is how the current services are read, so that only the view update
    // differs in the returned copy.
    CMatrix_ComponentServices services = SetMatrixComponentServices({});
    SetMatrixComponentServices(services);
    services.updateAllViews = &RecordHint;
    return services;
}

class EditorServicesTest : public ::testing::Test
{
protected:
    // The hints are cleared in the body, after the document is built, so neither its construction
    // nor an earlier test adds to what a test sees.
    EditorServicesTest() : m_Document(document_test::OptionsFor(m_Folder / "data")) { g_Hints.clear(); }

    CMatrix& Root() { return m_Document.GetMatrix(); }
    bool HasSignal(const CmSignal* signal) { return Root().GetSignals().IndexOf(signal) >= 0; }
    std::vector<int32_t> Hints() const
    {
        std::vector<int32_t> hints;
        for (const auto& [hint, object] : g_Hints)
            hints.push_back(hint);
        return hints;
    }

    // The order of these members matters. The folder must exist before the document's options are
    // made from it, and both service sets are installed before the document is constructed and
    // restored only after it is destroyed.
    document_test::TempFolder m_Folder;
    model_test::ScopedInstall<CMatrix_DocumentServices, &SetDocumentServices> m_Services{
        document_test::QuietServices()};
    model_test::ScopedInstall<CMatrix_ComponentServices, &SetMatrixComponentServices> m_Views{RecordingServices()};
    CMatrix_Document m_Document;
};

TEST_F(EditorServicesTest, DeletingASignalAsksWhenToldAndTellsTheViewsFirst)
{
    struct Case
    {
        const char* what;
        bool ask;
        // Without a value DeleteSignal gets a null interface, and the question then counts as
        // refused.
        std::optional<EMessageAnswer> answer;  // none: nobody to ask
        bool deleted;
        int questions;
    };
    const Case cases[] = {
        {"not asked", false, std::nullopt, true, 0},
        {"asked, Yes", true, EMessageAnswer::Yes, true, 1},
        {"asked, No", true, EMessageAnswer::No, false, 1},
        {"asked headless", true, std::nullopt, false, 0},
    };
    for (const Case& c : cases)
    {
        g_Hints.clear();
        // A deletion in the previous row leaves the document modified, so the flag must start
        // clear for a refusal to be told from a deletion.
        m_Document.SetModifiedFlag(false);
        CmSignal* signal = example_studio::AddSignal(Root(), c.what);
        // The Cancel fallback is never given as an answer: in rows without an answer this object
        // is not passed on, and its list of questions stays empty.
        CAnsweringUi ui(c.answer.value_or(EMessageAnswer::Cancel));
        EXPECT_EQ(m_Document.DeleteSignal(signal, c.ask, false, c.answer ? &ui : nullptr), c.deleted) << c.what;
        EXPECT_EQ(static_cast<int>(ui.asked.size()), c.questions) << c.what;
        if (c.questions)
        {
            EXPECT_NE(ui.asked[0].find("Signalpfad gel\xC3\xB6scht"), std::string::npos);
        }
        EXPECT_EQ(m_Document.IsModified(), c.deleted) << c.what;
        if (c.deleted)
        {
            // Exactly one hint, sent before the removal; DeleteSignal sends no closing "changed"
            // hint, unlike the deletions of walls and displays.
            EXPECT_EQ(Hints(), std::vector<int32_t>{CMatrix_Document::eeHint_SignalDeleting}) << c.what;
            EXPECT_EQ(g_Hints[0].second, signal);
        }
        else
        {
            EXPECT_TRUE(HasSignal(signal)) << c.what;
            EXPECT_TRUE(g_Hints.empty()) << c.what;
        }
    }
    EXPECT_FALSE(m_Document.DeleteSignal(nullptr, false, false, nullptr));
}

TEST_F(EditorServicesTest, ADeletedTieLineLeavesTheLayerLinksUnlessReferencesAreKept)
{
    CmLayer* video = example_studio::AddLayer(Root(), "Video", 4);
    CmLayer* audio = example_studio::AddLayer(Root(), "Audio", 4);
    // The kept round comes first and leaves a stale layer link behind. The rebuild at the end of
    // the loop body clears it, so the second round starts from clean masks.
    for (const bool keep : {true, false})
    {
        CmSignal* tie = example_studio::AddSignal(Root(), keep ? "Tie kept" : "Tie");
        // A tie-line is a target on one layer and a source on another. Here it is fed from video
        // and offered on audio, so audio reaches video and audio's mask names video.
        ASSERT_TRUE(tie->SetTargetLayer(video, 0));
        ASSERT_TRUE(tie->SetSourceIndex(audio, 0));
        tie->SetTieLine(true);
        m_Document.RebuildLayerCrossReferences();
        ASSERT_TRUE(audio->IsInLayerMask(video));
        ASSERT_TRUE(Root().GetTieLineSignals().Contains(tie));

        ASSERT_TRUE(m_Document.DeleteSignal(tie, false, keep, nullptr));
        EXPECT_FALSE(HasSignal(tie));
        // Holds in both rounds, because DeleteSignal takes the signal off the tie-line list itself
        // and does not leave that to the rebuild.
        EXPECT_FALSE(Root().GetTieLineSignals().Contains(tie));
        // keepReferences skips the rebuild inside DeleteSignal, so the mask still names video when
        // it is true and has lost it when it is false.
        EXPECT_EQ(audio->IsInLayerMask(video), keep) << (keep ? "kept" : "rebuilt");
        m_Document.RebuildLayerCrossReferences();
        EXPECT_FALSE(audio->IsInLayerMask(video));
    }
}

TEST_F(EditorServicesTest, RebuildingTheCrossReferencesFollowsTieLinesAndBlindSources)
{
    CmLayer* video = example_studio::AddLayer(Root(), "Video", 4);
    CmLayer* audio = example_studio::AddLayer(Root(), "Audio", 4);
    CmSignal* black = example_studio::AddSignal(Root(), "Black");
    ASSERT_TRUE(black->SetSourceIndex(video, 1));
    black->SetBlindSource(true);
    CmSignal* tie = example_studio::AddSignal(Root(), "Tie");
    // The roles are swapped compared with the test above: target on audio and source on video, so
    // the link expected later is video to audio and not the reverse.
    ASSERT_TRUE(tie->SetTargetLayer(audio, 0));
    ASSERT_TRUE(tie->SetSourceIndex(video, 0));
    m_Document.RebuildLayerCrossReferences();
    EXPECT_EQ(video->GetParkSignal(), black);
    EXPECT_FALSE(video->IsInLayerMask(audio)) << "not a tie-line yet";

    tie->SetTieLine(true);
    m_Document.RebuildLayerCrossReferences();
    EXPECT_TRUE(video->IsInLayerMask(audio));
    EXPECT_FALSE(audio->IsInLayerMask(video));
    EXPECT_TRUE(Root().GetTieLineSignals().Contains(tie));

    // A rebuild forgets the derived data before it collects again. With both marks gone, the mask,
    // the tie-line list and the park signal must all be empty afterwards.
    tie->SetTieLine(false);
    black->SetBlindSource(false);
    m_Document.RebuildLayerCrossReferences();
    EXPECT_FALSE(video->IsInLayerMask(audio));
    EXPECT_FALSE(Root().GetTieLineSignals().Contains(tie));
    EXPECT_EQ(video->GetParkSignal(), nullptr);
}

TEST_F(EditorServicesTest, MonitorWallsAndDisplaysAreAlwaysAsked)
{
    CMonitorWall* wall = m_Document.NewMonitorWall({3, "Gallery"});
    CMonitorDisplay* display = m_Document.NewMonitorDisplay({7, "UMD 7", "", 0});
    ASSERT_EQ(wall->GetNumber(), 3);
    EXPECT_EQ(wall->GetName(), "Gallery");
    // One more than the largest number in use: 7 gives 8. With no displays left the search starts
    // at 0 and gives 1, as checked at the end.
    EXPECT_EQ(m_Document.NextMonitorDisplayNumber(), 8u);
    EXPECT_EQ(Hints(), (std::vector<int32_t>{CMatrix_Document::eeHint_MonitorWallsChanged,
                                             CMatrix_Document::eeHint_MonitorDisplaysChanged}));

    // Headless the default is No: nothing goes.
    EXPECT_FALSE(m_Document.DeleteMonitorWall(wall, nullptr));
    EXPECT_FALSE(m_Document.DeleteMonitorDisplay(display, nullptr));
    // One interface serves both deletions, so two recorded questions mean that each of them asked
    // once.
    CAnsweringUi no(EMessageAnswer::No);
    EXPECT_FALSE(m_Document.DeleteMonitorWall(wall, &no));
    EXPECT_FALSE(m_Document.DeleteMonitorDisplay(display, &no));
    EXPECT_EQ(no.asked.size(), 2u);
    EXPECT_TRUE(Root().GetMonitorWalls().Contains(wall));
    EXPECT_TRUE(Root().GetMonitorDisplays().Contains(display));

    g_Hints.clear();
    CAnsweringUi yes(EMessageAnswer::Yes);
    EXPECT_TRUE(m_Document.DeleteMonitorWall(wall, &yes));
    EXPECT_TRUE(m_Document.DeleteMonitorDisplay(display, &yes));
    // Each deletion tells the views twice: first with the object while it is still in its list,
    // then with the list already changed.
    EXPECT_EQ(Hints(), (std::vector<int32_t>{CMatrix_Document::eeHint_MonitorWallDeleting,
                                             CMatrix_Document::eeHint_MonitorWallsChanged,
                                             CMatrix_Document::eeHint_MonitorDisplayDeleting,
                                             CMatrix_Document::eeHint_MonitorDisplaysChanged}));
    EXPECT_TRUE(Root().GetMonitorWalls().IsEmpty());
    EXPECT_TRUE(Root().GetMonitorDisplays().IsEmpty());
    EXPECT_EQ(m_Document.NextMonitorDisplayNumber(), 1u);
}

TEST_F(EditorServicesTest, NewSignalsAreNumberedOrLabelledByTheirTexts)
{
    // No texts at all means the labels are running numbers with at least two digits, so the three
    // signals get 01, 02 and 03 on label 1.
    CmSignal* first = m_Document.NewSignals({{"Cam 1", "Cam 2", "Cam 3"}, {}});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "Cam 1");
    EXPECT_EQ(Hints(), (std::vector<int32_t>{CMatrix_Document::eeHint_SignalsChanged,
                                             CMatrix_Document::eeHint_AfterNewSignals}));
    const int size = Root().GetSignals().GetSize();
    ASSERT_EQ(size, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(document_test::SignalNamed(Root(), "Cam " + std::to_string(i + 1))->GetLabelOrName(1, false),
                  "0" + std::to_string(i + 1));
    EXPECT_TRUE(m_Document.IsModified());

    g_Hints.clear();
    CmSignal* vtr = m_Document.NewSignals({{"VTR"}, {"Replay"}});
    EXPECT_EQ(vtr->GetLabelOrName(1, false), "Replay");
    // A single name sends the hint for one new signal ahead of the two hints that a batch also
    // sends.
    EXPECT_EQ(Hints(), (std::vector<int32_t>{CMatrix_Document::eeHint_OneNewSignal,
                                             CMatrix_Document::eeHint_SignalsChanged,
                                             CMatrix_Document::eeHint_AfterNewSignals}));
    // One entry in the texts, whatever it holds, turns the numbering off for the batch, so this
    // signal is not labelled 01.
    CmSignal* bare = m_Document.NewSignals({{"Bare"}, {""}});
    EXPECT_EQ(bare->GetLabelOrName(1, false), "");
    EXPECT_EQ(m_Document.NewSignals({}), nullptr);
}

// DeleteGpi sets the number to -1 before it takes the GPI off the list, which frees state slot 12.
// The lookup still returns a slot afterwards, only without a GPI.
TEST_F(EditorServicesTest, AGpiLeavesItsNumberBeforeTheList)
{
    auto* gpi = new CGpi(&m_Document.GetCommissioner());
    Root().GetGpis().AddTail(gpi);
    ASSERT_TRUE(gpi->SetNumberAndDirection(12, CGpi::kInput));
    ASSERT_EQ(m_Document.LookupGpiState(0, 12)->GetGpi(), gpi);
    CAnsweringUi no(EMessageAnswer::No);
    EXPECT_FALSE(m_Document.DeleteGpi(gpi, true, &no));
    EXPECT_TRUE(Root().GetGpis().Contains(gpi));
    EXPECT_TRUE(m_Document.DeleteGpi(gpi, false, nullptr));
    EXPECT_FALSE(Root().GetGpis().Contains(gpi));
    EXPECT_EQ(m_Document.LookupGpiState(0, 12)->GetGpi(), nullptr);
    // The hints were not cleared after the refused attempt, so a single entry also proves that
    // answering No tells the views nothing.
    EXPECT_EQ(Hints(), std::vector<int32_t>{CMatrix_Document::eeHint_GpiDeleting});
}

// A request about the GPI still waiting when the GPI goes: the deletion resets its pointer, and
// it runs on neither the deleted GPI nor the table entry its unused fields name (input 0).
TEST_F(EditorServicesTest, ARequestQueuedForADeletedGpiIsNotExecuted)
{
    auto* gpi = new CGpi(&m_Document.GetCommissioner());
    Root().GetGpis().AddTail(gpi);
    ASSERT_TRUE(gpi->SetNumberAndDirection(12, CGpi::kInput));
    // These two requests are held here instead of in the engine's queue, so the test decides when
    // they run: after the GPI has been deleted.
    CQueued_GPIs evaluate(eeGpiRequest_Evaluate, 0, nullptr, gpi, 1);
    CQueued_GPIs induce(eeGpiRequest_Induce, 0, nullptr, gpi, 1);
    ASSERT_EQ(evaluate.GetGpiComponent(), gpi);
    CAnsweringUi yes(EMessageAnswer::Yes);
    ASSERT_TRUE(m_Document.DeleteGpi(gpi, true, &yes));
    EXPECT_EQ(yes.asked.size(), 1u);
    for (CQueued_GPIs* request : {&evaluate, &induce})
    {
        EXPECT_EQ(request->GetGpiComponent(), nullptr);
        // False together with an unchanged request means it was dropped without any effect, for
        // the evaluating and the inducing kind alike.
        EXPECT_FALSE(m_Document.ApplyGpiRequest(*request));
        EXPECT_TRUE(request->IsUnchanged());
    }
    EXPECT_EQ(m_Document.LookupGpiState(CGpi::kInput, 0)->IsSet(), 0) << "executed on input 0 instead";
    EXPECT_EQ(m_Document.LookupGpiState(CGpi::kInput, 12)->GetGpi(), nullptr);
}

// The wizard's page step: each signal is in the list when its pages apply, and the pages name
// and label it; the step sees the texts and the positions in order.
TEST_F(EditorServicesTest, NewSignalsRunThePageStepOnSignalsAlreadyListed)
{
    // One text for two names: the second position lies past the end of the texts, so its page step
    // gets a null pointer, recorded as "-".
    SNewSignals request{{"Cam 1", "Cam 2"}, {"A"}, {}};
    std::vector<std::string> seen;
    request.applyPages = [&](CmSignal& signal, const std::string& name, const std::string* text, int32_t index) {
        EXPECT_TRUE(HasSignal(&signal)) << name;
        // The owner is this thread because NewSignals holds the engine lock exclusively around the
        // whole batch, page steps included.
        EXPECT_EQ(g_EngineLock.GetOwnerThread(), GetLockThreadId()) << "the engine sees no half-made signal";
        // The added mark shows whose name wins: with a page step NewSignals sets neither name nor
        // label itself, so "Cam 1!" must survive.
        signal.SetName(name + "!");
        seen.push_back(name + "/" + (text ? *text : "-") + "/" + std::to_string(index));
    };
    CmSignal* first = m_Document.NewSignals(request);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "Cam 1!");
    EXPECT_EQ(first->GetLabelOrName(1, false), "") << "the pages label the signal, not the document (\"A\")";
    EXPECT_EQ(seen, (std::vector<std::string>{"Cam 1/A/0", "Cam 2/-/1"}));
    EXPECT_EQ(Root().GetSignals().GetSize(), 2);
    EXPECT_TRUE(m_Document.IsModified());
}

/// A family that notes, as it is deleted, whether the deleting thread holds the engine lock
/// exclusively and whether its signal had already let go of it.
class CWatchedFamily final : public CmSignal_Family
{
public:
    CWatchedFamily(CCommissioner* commissioner, CmSignal* signal) : CmSignal_Family(commissioner, "Cameras"), m_Signal(signal) {}
    void Delete() override
    {
        // An owner thread is recorded for an exclusive hold, so comparing it with the calling
        // thread tells that this very thread has shut the engine out. Both notes are taken before
        // the base class starts the deletion.
        m_bEngineLocked = g_EngineLock.GetOwnerThread() == GetLockThreadId();
        m_bSignalReleased = m_Signal->GetFamily() == nullptr;
        CmSignal_Family::Delete();
    }
    // Not counted: the signal must still exist when the family is deleted.
    CmSignal* m_Signal;
    bool m_bEngineLocked = false;
    bool m_bSignalReleased = false;
};

TEST_F(EditorServicesTest, AFamilyIsRemovedUnderTheEngineLockAndDeletedLater)
{
    CmSignal* cam = example_studio::AddSignal(Root(), "Cam");
    auto* family = new CWatchedFamily(&m_Document.GetCommissioner(), cam);
    Root().GetFamilies().Add(family);
    ASSERT_TRUE(cam->SetFamily(family));
    g_Hints.clear();
    EXPECT_TRUE(m_Document.RemoveSignalFamily(family));
    // Reading the family after its removal works only because Delete() defers the freeing; the
    // pending check below confirms that.
    EXPECT_TRUE(family->m_bEngineLocked) << "takes and the panel links read families under the engine lock";
    EXPECT_TRUE(family->m_bSignalReleased);
    EXPECT_TRUE(family->IsDeletePending()) << "parked for the deferred deletion, not freed at once";
    // The service must have let go of the lock by the time it returns, otherwise the engine
    // threads would stay blocked.
    EXPECT_EQ(g_EngineLock.GetOwnerThread(), CxReadWriteLockObject::kNoOwner);
    ASSERT_FALSE(g_Hints.empty());
    // A null object stands for no particular signal, since several signals may have belonged to
    // the family.
    EXPECT_EQ(g_Hints.back(), (std::pair<int32_t, CObject*>{CMatrix_Document::eeHint_SignalsChanged, nullptr}))
        << "the views redraw every signal last";
}

TEST_F(EditorServicesTest, ARemovedFamilyLeavesItsSignals)
{
    // The plain family class this time, to check the model after the removal: the signal stays
    // without a family and the collection no longer finds the family.
    auto* family = new CmSignal_Family(&m_Document.GetCommissioner(), "Cameras");
    Root().GetFamilies().Add(family);
    CmSignal* cam = example_studio::AddSignal(Root(), "Cam");
    ASSERT_TRUE(cam->SetFamily(family));
    EXPECT_TRUE(m_Document.RemoveSignalFamily(family));
    EXPECT_EQ(cam->GetFamily(), nullptr);
    EXPECT_EQ(Root().GetFamilies().IndexOf(family), -1);
    EXPECT_TRUE(m_Document.IsModified());
}

TEST_F(EditorServicesTest, MasterLookupsAndTheSwitchedTarget)
{
    CMatrix_ViewInformation* master = m_Document.GetMasterView();
    ASSERT_NE(master, nullptr);
    CmSignal* mon = example_studio::AddSignal(Root(), "Mon");
    // Two target positions, with only the second filled, give the test both an empty and an
    // occupied index.
    master->SetTargetCount(2);
    ASSERT_TRUE(master->SetTarget(1, mon));
    EXPECT_EQ(m_Document.GetMasterTarget(1), mon);
    EXPECT_EQ(m_Document.GetMasterTarget(0), nullptr);
    // A negative index is turned away before the view is locked or read.
    EXPECT_EQ(m_Document.GetMasterTarget(-1), nullptr);
    EXPECT_EQ(m_Document.GetMasterSource(5), nullptr);

    g_Hints.clear();  // the placement's own hints
    // Position 0 holds no signal, so the service returns before it builds a record or sends a
    // hint.
    m_Document.OnTargetSwitched(0);
    EXPECT_TRUE(g_Hints.empty());
    m_Document.OnTargetSwitched(1);
    ASSERT_EQ(Hints(), std::vector<int32_t>{CMatrix_Document::eeHint_TargetSwitched});
    EXPECT_EQ(g_Switched.first, mon);
    EXPECT_EQ(g_Switched.second, mon->GetSource());

    // A deleted signal leaves the master view's headers.
    ASSERT_TRUE(m_Document.DeleteSignal(mon, false, false, nullptr));
    // DeleteSignal clears the signal from the master view under that view's own write lock, so the
    // position no longer yields a signal that is gone.
    EXPECT_EQ(m_Document.GetMasterTarget(1), nullptr);
}

}  // namespace
}  // namespace editor_services_test
