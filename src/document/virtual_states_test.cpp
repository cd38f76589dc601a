/*
 * Checks the snapshot file through whole documents: connections made before a close return after a
 * reopen, an unchanged state arms no save, and a truncated file doesn't stop a configuration from
 * opening. Each test builds a small configuration, opens it, switches sources with tickets from a
 * fake clock and then looks at signals, snapshot list and save timer. Documents of one test share
 * a temporary folder, which is how state passes from one to the next.
 */
#include "document/virtual_states.h"

#include <gtest/gtest.h>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "document/document_test_support.h"
#include "document/state_files.h"
#include "engine/ticket_connect.h"
#include "model/model_services.h"
#include "model/model_test_support.h"
#include "model/signal_state.h"
#include "model/virtual_signal_store.h"

namespace virtual_states_test {

using document_test::OptionsFor;
using document_test::SignalNamed;
using document_test::TempFolder;

// Members are built in declaration order: m_Path needs m_Folder, and the document services are in
// place before the constructor body installs the model services.
class VirtualStatesTest : public ::testing::Test
{
protected:
    VirtualStatesTest() : m_Services(document_test::QuietServices()) { InstallModelServices(); }

    std::unique_ptr<CMatrix_Document> NewDocument()
    {
        // The same data folder is given to each document, so a second one finds the state files of
        // the first.
        return std::make_unique<CMatrix_Document>(OptionsFor(m_Folder / "data"));
    }

    /// One zone-synchronised layer (sources take effect at once) with targets T0, T1 and sources
    /// S0, S1; saved as the configuration file.
    void BuildAndSave(CMatrix_Document& document)
    {
        CMatrix& root = document.GetMatrix();
        CCommissioner* commissioner = &root.GetCommissioner();
        root.SetLayerCount(1);
        auto* layer = new CmLayer(commissioner);
        // Both counts are set before ResizeSlots, and the slots exist before signals are placed at
        // their indexes.
        layer->SetTargetCount(2);
        layer->SetSourceCount(2);
        layer->ResizeSlots();
        // Makes the load take the SetSource step in ApplyToSignal, on which the source checks
        // after a reopen depend.
        layer->SetSynchronizeZone(true);
        root.GetLayers().SetAt(0, layer);
        for (int i = 0; i < 2; ++i)
        {
            auto* source = new CmSignal(commissioner);
            source->SetName("S" + std::to_string(i));
            source->SetSourceIndex(layer, i);
            root.GetSignals().Add(source);
            auto* target = new CmSignal(commissioner);
            target->SetName("T" + std::to_string(i));
            target->SetTargetLayer(layer, i);
            root.GetSignals().Add(target);
        }
        // A failed assertion here leaves this helper only; the test goes on to its own check of
        // OnOpenDocument.
        ASSERT_TRUE(document.SaveToFile(m_Path));
    }

    void Switch(CMatrix& root, const char* target, const char* source)
    {
        CxTicket_Connect ticket(m_Clock.Now());
        SignalNamed(root, target)->GetState()->SetSource(&ticket, SignalNamed(root, source));
        // Moves the clock on so that the next ticket has a later request time than this one.
        m_Clock.Advance(10);
    }

    ScopedFakeClock m_Clock;
    TempFolder m_Folder;
    std::filesystem::path m_Path = m_Folder / "vs.zez";
    model_test::ScopedInstall<CMatrix_DocumentServices, &SetDocumentServices> m_Services;
};

TEST_F(VirtualStatesTest, StatesSurviveCloseAndReopen)
{
    auto document = NewDocument();
    BuildAndSave(*document);
    ASSERT_TRUE(document->OnOpenDocument(m_Path));
    CMatrix& root = document->GetMatrix();
    Switch(root, "T0", "S1");
    Switch(root, "T1", "S0");
    EXPECT_EQ(root.GetVirtualStates().size(), 2u);
    // Shows that the switch reached UpdateVirtualStateSnapshot through the installed service,
    // since nothing here calls it directly.
    EXPECT_NE(root.GetSaveTimer(CMatrix::eeSaveTimer_VirtualStates).remaining, 0) << "a change arms the save";

    // The close writes what is due, then a new document opens the same configuration.
    ASSERT_EQ(document->OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    auto reopened = NewDocument();
    ASSERT_TRUE(reopened->OnOpenDocument(m_Path));
    CMatrix& again = reopened->GetMatrix();
    // Signals are compared within the reopened root, as the new document has its own objects.
    EXPECT_EQ(SignalNamed(again, "T0")->GetState()->GetSource(), SignalNamed(again, "S1"));
    EXPECT_EQ(SignalNamed(again, "T1")->GetState()->GetSource(), SignalNamed(again, "S0"));
    EXPECT_EQ(again.GetVirtualStates().size(), 2u);
    // The load refreshes snapshots as it applies them, but the applying flag keeps the timer at
    // zero.
    EXPECT_EQ(again.GetSaveTimer(CMatrix::eeSaveTimer_VirtualStates).remaining, 0) << "loading saves nothing";
    EXPECT_EQ(reopened->GetStateSaveFailures(), 0);
}

TEST_F(VirtualStatesTest, RepeatedIdenticalStateDoesNotArmTheSave)
{
    auto document = NewDocument();
    BuildAndSave(*document);
    ASSERT_TRUE(document->OnOpenDocument(m_Path));
    CMatrix& root = document->GetMatrix();
    Switch(root, "T0", "S1");
    // Brings the timer back to zero first; otherwise the save armed by the switch would hide a
    // wrong arming below.
    document->FlushStateSaves();
    ASSERT_EQ(root.GetSaveTimer(CMatrix::eeSaveTimer_VirtualStates).remaining, 0);
    UpdateVirtualStateSnapshot(SignalNamed(root, "T0"));  // nothing changed since
    EXPECT_EQ(root.GetSaveTimer(CMatrix::eeSaveTimer_VirtualStates).remaining, 0);
    UpdateVirtualStateSnapshot(SignalNamed(root, "S0"));  // not a target: ignored
    // T0 has the single snapshot: T1 was never switched, and the call for S0 created none.
    EXPECT_EQ(root.GetVirtualStates().size(), 1u);
}

TEST_F(VirtualStatesTest, DamagedFileEndsItsOwnLoadOnly)
{
    auto document = NewDocument();
    BuildAndSave(*document);
    ASSERT_TRUE(document->OnOpenDocument(m_Path));
    CMatrix& root = document->GetMatrix();
    Switch(root, "T0", "S1");
    const CStateFileStore store = document->GetStateFiles();
    // Saved directly rather than through the timer, so the file surely exists when its bytes are
    // read.
    ASSERT_TRUE(SaveVirtualStates(root, store));
    const std::filesystem::path dat = store.StateFilePath(eeStateSave_VirtualStates, "dat");
    const std::string saved = document_test::ReadAll(dat);
    ASSERT_TRUE(document->OnCloseDocument() == CMatrix_Document::ECloseResult::Closed);

    // Written after the close, which could otherwise replace the damaged file. The call returns an
    // error code, so false means success. Three bytes are cut from the end of a file that holds
    // one snapshot.
    ASSERT_FALSE(platform::WriteFileAtomic(dat, saved.substr(0, saved.size() - 3)));
    auto damaged = NewDocument();
    ASSERT_TRUE(damaged->OnOpenDocument(m_Path)) << "a damaged state file never stops the open";
    // The only snapshot can't be read whole, so nothing is applied and T0 stays without a source.
    EXPECT_EQ(SignalNamed(damaged->GetMatrix(), "T0")->GetState()->GetSource(), nullptr);
}

}  // namespace
