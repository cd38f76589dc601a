#include "drivers/routers/xswitch_dummy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "comm/communication_service.h"
#include "core/precise_clock.h"
#include "core/test_support.h"
#include "drivers/routers/layer_binding_codec.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace xswitch_dummy_test {

namespace fs = std::filesystem;

class TestDummy : public CSerial_XSwitch_Dummy
{
public:
    explicit TestDummy(CMatrix* root) : m_pRoot(root) {}
    CMatrix* GetDocumentMatrix(uint32_t) override { return m_pRoot; }
    // Records the reports instead of queueing engine requests.
    void ReportCrosspoint(int target, int source, int layer, int flags, std::unique_ptr<CxTicket>, bool) override
    {
        reports.emplace_back(target, source, layer, flags);
    }
    std::vector<std::tuple<int, int, int, int>> reports;

private:
    CMatrix* m_pRoot;
};

class XSwitchDummyTest : public ::testing::Test
{
protected:
    XSwitchDummyTest()
    {
        std::string pattern = (fs::temp_directory_path() / "morvantis-dummy-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Folder = pattern;
        m_Layer = new CmLayer(&m_Root.GetCommissioner());
        m_Layer->SetTargetCount(8);
        m_Layer->SetSourceCount(8);
        m_Layer->ResizeSlots();
        m_Root.SetLayerCount(1);
        m_Root.GetLayers().SetAt(0, m_Layer);
        for (int i = 0; i < 8; ++i)
        {
            m_Targets.push_back(new CmSignal(&m_Root.GetCommissioner()));
            EXPECT_TRUE(m_Targets.back()->SetTargetLayer(m_Layer, i));
        }
        CSerial_Admin::OnConfigurationLoaded(Document());
    }
    ~XSwitchDummyTest() override
    {
        CSerial_Admin::OnConfigurationClosed(Document());
        for (CmSignal* target : m_Targets)
            delete target;
        m_Root.GetLayers().SetAt(0, nullptr);
        delete m_Layer;
        std::error_code error;
        fs::remove_all(m_Folder, error);
    }
    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&m_Marker); }

    // A dummy bound on driver layers 0 and 3 (both to the one matrix layer), running.
    std::unique_ptr<TestDummy> MakeDummy()
    {
        auto dummy = std::make_unique<TestDummy>(&m_Root);
        CSerial_AdminAccess::Configuration(*dummy) = Document();
        CAttributes& settings = dummy->GetSettings();
        settings.SetAttribute("GUID", "{0A1B2C3D-0000-1111-2222-333344445555}");
        settings.SetAttribute(layer_binding::AssociatedName(0, 0), m_Layer->GetRsn().Format());
        settings.SetAttribute(layer_binding::AssociatedName(3, 0), m_Layer->GetRsn().Format());
        settings.SetAttributeInt(layer_binding::DelayName(0), 500);
        settings.SetAttributeBool(layer_binding::StoreName(3), false);
        dummy->SetStateFolder(m_Folder);
        dummy->LoadSettings();
        return dummy;
    }

    ScopedFakeClock m_Clock;
    CMatrix m_Root;
    CmLayer* m_Layer = nullptr;
    std::vector<CmSignal*> m_Targets;
    fs::path m_Folder;
    int m_Marker = 0;
};

using Report = std::tuple<int, int, int, int>;

TEST_F(XSwitchDummyTest, ReportsInRequestOrderAfterTheLayerDelay)
{
    auto dummy = MakeDummy();
    EXPECT_TRUE(dummy->IsItemOnline());
    EXPECT_TRUE(dummy->SetCrosspoint(2, 5, 0));
    m_Clock.Advance(10);
    EXPECT_TRUE(dummy->SetCrosspoint(2, 6, 0));
    EXPECT_FALSE(dummy->SetCrosspoint(2, 6, 1));  // unbound layer

    m_Clock.Advance(490);  // first event due exactly now: not yet
    dummy->OnTick(100);
    EXPECT_TRUE(dummy->reports.empty());
    m_Clock.Advance(1);
    dummy->OnTick(100);
    EXPECT_EQ(dummy->reports, (std::vector<Report>{{2, 5, 0, 0}}));
    m_Clock.Advance(10);
    dummy->OnTick(100);
    EXPECT_EQ(dummy->reports, (std::vector<Report>{{2, 5, 0, 0}, {2, 6, 0, 0}}));  // later source wins

    // Layer 3 has no delay: it reports at once; a target the matrix layer lacks is dropped.
    EXPECT_TRUE(dummy->SetCrosspoint(1, 1, 3));
    EXPECT_TRUE(dummy->SetCrosspoint(99, 1, 3));
    ASSERT_EQ(dummy->reports.size(), 3u);
    m_Clock.Advance(1);
    dummy->OnTick(100);
    ASSERT_EQ(dummy->reports.size(), 3u);
    EXPECT_EQ(dummy->reports.back(), (Report{1, 1, 3, 0}));
    EXPECT_EQ(dummy->GetPendingCount(), 0u);
}

TEST_F(XSwitchDummyTest, StateFileIsWrittenTwoSecondsAfterTheLastReport)
{
    auto dummy = MakeDummy();
    const fs::path file = dummy->StateFilePath("dat");
    EXPECT_EQ(file.filename(), "Device.State.{0A1B2C3D-0000-1111-2222-333344445555}.dat");
    dummy->RequestSwitch(1, 4, 3);
    m_Clock.Advance(1);
    dummy->OnTick(100);
    ASSERT_EQ(dummy->reports.size(), 1u);
    dummy->OnTick(1800);  // the delivering tick counted 100 of the 2000 ms already
    EXPECT_FALSE(fs::exists(file));
    dummy->OnTick(100);
    EXPECT_TRUE(fs::exists(file));
}

// A take delivered at once and the end before the next tick: the end saves it all the same.
TEST_F(XSwitchDummyTest, ACrosspointDeliveredJustBeforeTheEndIsSavedAtTheEnd)
{
    auto dummy = MakeDummy();
    const fs::path file = dummy->StateFilePath("dat");
    // As a switch request does it: the entry takes the source, then the crosspoint goes out.
    dummy->GetTargetEntry(3, 1)->SetRequestedSource(4);
    ASSERT_TRUE(dummy->SetCrosspoint(1, 4, 3));
    ASSERT_EQ(dummy->reports.size(), 1u) << "layer 3 has no delay";
    EXPECT_FALSE(fs::exists(file));
    dummy->WritePendingState();
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> layer3 = {2, 0, 0xFF, 0xFF, 4, 0};  // layer 3: 2 entries, target 1 <- 4
    EXPECT_NE(std::search(onDisk.begin(), onDisk.end(), layer3.begin(), layer3.end()), onDisk.end());
    EXPECT_EQ(onDisk, dummy->EncodeState());
}

TEST_F(XSwitchDummyTest, SteadyTrafficCannotPostponeTheStateFileBeyondTheMaximumDelay)
{
    auto dummy = MakeDummy();
    const fs::path file = dummy->StateFilePath("dat");
    // A take every 1.5 s keeps re-arming the 2 s quiet period; the file is still written the
    // maximum delay (10 s) after the first unsaved crosspoint, and again after the next 10 s.
    uint32_t elapsed = 0;
    std::vector<uint32_t> writes;
    for (int take = 0; elapsed < 25000; ++take) {
        dummy->RequestSwitch(take % 8, take % 8, 3);
        for (int i = 0; i < 15; ++i) {
            m_Clock.Advance(1);
            dummy->OnTick(100);
            elapsed += 100;
            if (fs::exists(file)) {
                writes.push_back(elapsed);
                fs::remove(file);
            }
        }
    }
    EXPECT_EQ(writes, (std::vector<uint32_t>{10000, 20500}));
}

TEST_F(XSwitchDummyTest, StateFileRoundTripsByteForByte)
{
    auto dummy = MakeDummy();
    dummy->GetTargetEntry(0, 2)->SetRequestedSource(7);
    dummy->GetTargetEntry(0, 3)->SetRequestedSource(CSerial_XSwitch::kParkSource);
    dummy->GetTargetEntry(3, 1)->SetRequestedSource(4);
    dummy->GetTargetEntry(6, 0);  // layers 1, 2, 4, 5 have no table
    const std::vector<uint8_t> expected = {
        2, 0, 7, 0,                                    // version, 7 layers
        4, 0, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0xFE, 0xFF, // layer 0: 4 entries
        0, 0, 0, 0,                                    // layers 1, 2: no table
        2, 0, 0xFF, 0xFF, 4, 0,                        // layer 3
        0, 0, 0, 0,                                    // layers 4, 5
        1, 0, 0xFF, 0xFF,                              // layer 6
    };
    EXPECT_EQ(dummy->EncodeState(), expected);
    ASSERT_TRUE(dummy->WriteStateFile());
    std::ifstream in(dummy->StateFilePath("dat"), std::ios::binary);
    const std::vector<uint8_t> onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, expected);

    // A new driver restores what its store flags allow (layer 3 does not) and reports the
    // restored crosspoints as status answers at the next tick.
    auto restarted = MakeDummy();
    restarted->ReadStateFile();
    EXPECT_EQ(restarted->GetTargetEntry(0, 2)->GetRequestedSource(), 7);
    EXPECT_EQ(restarted->GetTargetEntry(0, 3)->GetRequestedSource(), CSerial_XSwitch::kParkSource);
    EXPECT_EQ(restarted->GetTargetEntry(3, 1)->GetRequestedSource(), -1);
    // A take on the layer without delay waits behind the restored crosspoints.
    EXPECT_TRUE(restarted->SetCrosspoint(5, 1, 3));
    EXPECT_TRUE(restarted->reports.empty());
    m_Clock.Advance(1);
    restarted->OnTick(100);
    EXPECT_EQ(restarted->reports, (std::vector<Report>{{2, 7, 0, 2}, {3, -2, 0, 2}, {5, 1, 3, 0}}));
    std::vector<uint8_t> restored = expected;
    restored[22] = restored[23] = 0xFF;  // layer 3's source was not restored
    EXPECT_EQ(restarted->EncodeState(), restored);
}

// Counts and sources are 16-bit words in the file: a table of 65536 targets and a source the
// word cannot hold apart from "none" and the park source are cut, never wrapped (a count of
// 65536 was written as 0, and the layers after it were read from its entries).
TEST_F(XSwitchDummyTest, StateFileCountsAndSourcesNeverWrap)
{
    auto dummy = MakeDummy();
    dummy->GetTargetEntry(0, 0)->SetRequestedSource(0xFFFD);
    dummy->GetTargetEntry(0, 1)->SetRequestedSource(0xFFFE);  // would read back as the park source
    dummy->GetTargetEntry(0, CSerial_XSwitch::kMaxTargetIndex)->SetRequestedSource(5);
    dummy->GetTargetEntry(3, 1)->SetRequestedSource(4);
    const std::vector<uint8_t> state = dummy->EncodeState();
    ASSERT_GE(state.size(), 6u);
    EXPECT_EQ(state[4] | (state[5] << 8), 0xFFFF) << "layer 0's entry count";

    auto restarted = MakeDummy();
    restarted->GetSettings().SetAttributeBool(layer_binding::StoreName(3), true);
    restarted->LoadSettings();
    restarted->ApplyState(state);
    EXPECT_EQ(restarted->GetTargetEntry(0, 0)->GetRequestedSource(), 0xFFFD);
    EXPECT_EQ(restarted->GetTargetEntry(0, 1)->GetRequestedSource(), -1);
    EXPECT_EQ(restarted->GetTargetEntry(3, 1)->GetRequestedSource(), 4) << "the layer after the long table";
}

TEST_F(XSwitchDummyTest, ShortOrMissingStateFileAppliesWhatItHolds)
{
    auto dummy = MakeDummy();
    dummy->ReadStateFile();  // none yet
    EXPECT_EQ(dummy->GetPendingCount(), 0u);
    dummy->ApplyState({2, 0, 200, 0, 0xFF, 0xFF, 3, 0, 5});  // promises 200 layers and 65535 entries
    EXPECT_EQ(dummy->GetTargetEntry(0, 0)->GetRequestedSource(), 3);
    EXPECT_EQ(dummy->GetPendingCount(), 1u);
    dummy->ApplyState({2});
}

// A damaged state file used to be dropped without a word and overwritten by the next save.
TEST_F(XSwitchDummyTest, ADamagedStateFileIsSaidLoadFailedAndKeptAsideFromTheNextSave)
{
    struct SCase
    {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string reason;
        size_t applied;  // crosspoints restored: a cut file keeps those read before the cut
    };
    const std::vector<SCase> cases = {
        {"empty", {}, "the file ends within its header (0 bytes)", 0},
        {"cut in the header", {2, 0, 1}, "the file ends within its header (3 bytes)", 0},
        {"cut in a layer", {2, 0, 1, 0, 3, 0, 5, 0}, "the file ends within layer 0", 1},
        {"cut in the second layer", {2, 0, 2, 0, 2, 0, 5, 0, 0xFF, 0xFF, 4, 0, 1, 0}, "the file ends within layer 1", 2},
        {"promises more layers", {2, 0, 200, 0, 0xFF, 0xFF, 3, 0, 5}, "200 layers, at most 64", 0},
        {"another version", {7, 0, 0, 0}, "version 7, not 2", 0},
        {"garbage after the layers", {2, 0, 1, 0, 1, 0, 3, 0, 0x55}, "1 bytes after the last layer", 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto dummy = MakeDummy();
        const fs::path file = dummy->StateFilePath("dat");
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        }
        test_support::TraceCapture trace;
        dummy->ReadStateFile();
        EXPECT_EQ(dummy->GetPendingCount(), c.applied) << "only a cut file keeps what came before the cut";
        if (c.applied > 0)
            EXPECT_EQ(dummy->GetTargetEntry(0, 0)->GetRequestedSource(), 5);
        const std::string text = trace.Text();
        EXPECT_NE(text.find("*** Load Failed on \"" + file.string() + "\" - " + c.reason + "; kept as \"" +
                            file.filename().string() + ".damaged-"),
                  std::string::npos)
            << text;
        EXPECT_FALSE(fs::exists(file));
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(m_Folder))
            if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-"))
                kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        std::ifstream in(kept[0], std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.bytes)
            << "the damaged bytes are kept as they were";

        // The next save writes a new file beside the kept one.
        dummy->GetTargetEntry(0, 2)->SetRequestedSource(7);
        ASSERT_TRUE(dummy->WriteStateFile());
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(kept[0]));
        fs::remove(kept[0]);
    }
}

TEST_F(XSwitchDummyTest, AGuidHoldingDotsOrASeparatorIsRefusedWithAMessageOnce)
{
    for (const char* guid : {"..", "{..}", "../../etc/x", "a/b", "a\\b"})
    {
        SCOPED_TRACE(guid);
        auto dummy = MakeDummy();
        dummy->GetSettings().SetAttribute("GUID", guid);
        test_support::TraceCapture trace;
        EXPECT_TRUE(dummy->StateFilePath("dat").empty());
        EXPECT_FALSE(dummy->WriteStateFile());
        dummy->ReadStateFile();
        const std::string text = trace.Text();
        EXPECT_EQ(test_support::CountOccurrences(text, std::string("\"GUID\" ") + guid +
                                                           " holds \"..\" or a separator; its crosspoints are "
                                                           "neither loaded nor saved"),
                  1u)
            << text;
    }
    EXPECT_TRUE(fs::is_empty(m_Folder)) << "no file is written anywhere";
}

}  // namespace
