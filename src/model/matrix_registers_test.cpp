/*
 * Tests the column names of CMatrix, panel numbering, the GPI repairs after loading, the splitting
 * of mixed pseudo devices and the vBit table. Where the model calls out through a struct of
 * service functions, a test fills in its own functions and installs them through a scoped object.
 * The two fixtures build on a shared root and create signals with MakeSignal, and their
 * destructors detach everything from the root before DeleteAll runs. The vBit tests look at the
 * table by position, because a vBit's number has to equal its position.
 */
#include <gtest/gtest.h>

#include "model/archive_round_trip_test_support.h"
#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/model_test_support.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/vbit_information.h"
#include "document/store_order.h"

namespace matrix_registers_test {

TEST(MatrixRegisters, ColumnNamesFallBackToTheBuiltInOnes)
{
    CMatrix root;
    struct SCase
    {
        int32_t column;
        const char* label;
        const char* tally;
    };
    // Covers the gaps as well as the named columns: 4 has no name in either table, 5 and 8 have
    // only a label, 16 and 17 only a tally, 31 is the last of the 32 columns and -1 lies below the
    // range.
    const SCase cases[] = {
        {0, "Identifier", "Rot"}, {1, "Primär", "Grün"},  {2, "Sekundär", "Gelb"}, {3, "Bildmischer", "Blau"},
        {4, "", ""},              {5, "Protocol", ""},    {8, "Extern", ""},      {16, "", "Silence"},
        {17, "", "Non Silence"},  {31, "", ""},           {-1, "", ""},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(root.GetLabelTypeName(c.column, true), c.label) << c.column;
        EXPECT_EQ(root.GetTallyTypeName(c.column, true), c.tally) << c.column;
        EXPECT_EQ(root.GetLabelTypeName(c.column, false), "") << "without the default: the user's text only";
    }
    root.SetLabelTypeName(1, "Main");
    // The tally list is still empty here, so this also covers growing it to 18 entries in one
    // step.
    root.SetTallyTypeName(17, "Audio");
    EXPECT_EQ(root.GetLabelTypeName(1, true), "Main");
    EXPECT_EQ(root.GetLabelTypeName(1, false), "Main");
    EXPECT_EQ(root.GetTallyTypeName(17, true), "Audio");
    // The empty text is stored, not erased; the lookup skips it and goes on to the built-in name.
    root.SetLabelTypeName(1, "");
    EXPECT_EQ(root.GetLabelTypeName(1, true), "Primär") << "clearing the text brings the default back";
    EXPECT_EQ(CMatrix::GetLabelTypeCount(), 32);
}

TEST(MatrixRegisters, OnlyTheVisionMixerColumnHasATextLimit)
{
    // Runs one column past each end of the range 0 to 31, so that columns outside it are shown to
    // give 0 as well.
    for (int32_t column = -1; column < 33; ++column)
        EXPECT_EQ(CMatrix::GetLabelTextLimit(column), column == 3 ? 4 : 0) << column;
}

// --- panel numbers -------------------------------------------------------------------------------

class CRegistersTest_Panel : public CMatrix_Component
{
public:
    explicit CRegistersTest_Panel(int number) : number(number) {}
    int number;
};

// The plain casts hold only because the test puts nothing but CRegistersTest_Panel objects into
// the panel list.
int PanelNumberOf(const CMatrix_Component* panel) { return static_cast<const CRegistersTest_Panel*>(panel)->number; }
void SetPanelNumber(CMatrix_Component* panel, int number) { static_cast<CRegistersTest_Panel*>(panel)->number = number; }

// A panel number of 0 means none. With 2, 0, 1, 0 the numbers 1 and 2 are taken, so the two zeros
// become 3 and 4 in list order and the next free number is 5.
TEST(MatrixRegisters, PanelsWithoutANumberGetTheLowestFreeOnes)
{
    CMatrix_RootServices services;
    services.panelNumberOf = &PanelNumberOf;
    services.setPanelNumber = &SetPanelNumber;
    model_test::ScopedInstall<CMatrix_RootServices, &SetMatrixRootServices> scoped(services);
    CMatrix root;
    std::vector<CRegistersTest_Panel*> panels;
    for (int number : {2, 0, 1, 0})
    {
        panels.push_back(new CRegistersTest_Panel(number));
        // Adding at the tail keeps the list in the same order as the vector, so panels[1] and
        // panels[3] are the two without a number.
        root.GetPanels().AddTail(panels.back());
    }
    root.EnsurePanelNumbers();
    EXPECT_EQ(panels[1]->number, 3);
    EXPECT_EQ(panels[3]->number, 4);
    EXPECT_EQ(root.GetNextPanelNumber(), 5);
}

// --- GPI repairs ---------------------------------------------------------------------------------

class CRegistersTest_Gpi : public CMatrix_Component, public IGpi
{
public:
    // Only the direction differs between the items of the test; the other IGpi members give fixed
    // answers.
    explicit CRegistersTest_Gpi(int32_t direction) : direction(direction) {}
    CMatrix_Component* GetGpiComponent() override { return this; }
    int32_t GetGpiDirection() const override { return direction; }
    int32_t GetGpiNumber() const override { return 0; }
    std::string GetGpiName() const override { return "G"; }
    std::string GetGpiComment() const override { return {}; }
    std::string GetSignalledText() const override { return {}; }
    std::string GetNonSignalledText() const override { return {}; }
    bool IsLoggingSuppressed() const override { return false; }
    bool IsSetOnStartup() const override { return false; }
    bool IsPersistent() const override { return false; }
    bool GetRawState() const override { return false; }
    bool GetState() const override { return false; }
    bool GetStateEntry(int32_t&, uint64_t&) const override { return false; }
    bool Induce(uint64_t) override { return false; }
    bool EvaluateOutput() override { return false; }
    bool ApplyLogicResult(uint64_t, CMatrix_Component*, bool) override { return false; }
    bool PropagateState(uint64_t) override { return false; }
    void StartPulse(int32_t) override {}
    int32_t direction;
};

// The service lambdas capture nothing, so they report the steps through this global. The test
// clears it before use.
std::vector<std::string> g_Repairs;

TEST(MatrixRegisters, GpiRepairsDropTheObsoleteKindThenRunTheSystemGpiAndLinkSteps)
{
    CGpiRepairServices services;
    // Notes the GPI count at the moment of the call. The expected "system 2" therefore shows that
    // the obsolete items were gone before this step ran, not merely at the end.
    services.ensureSystemGpi = [](CMatrix& root) { g_Repairs.push_back("system " + std::to_string(root.GetGpis().GetCount())); };
    services.repairGpiLinks = [](CMatrix&) { g_Repairs.push_back("links"); };
    model_test::ScopedInstall<CGpiRepairServices, &SetGpiRepairServices> scoped(services);
    g_Repairs.clear();
    CMatrix root;
    // Direction 2 is the obsolete kind: two of the four items carry it, which leaves the ones with
    // 0 and 1.
    for (int32_t direction : {0, 2, 1, 2})
        root.GetGpis().AddTail(new CRegistersTest_Gpi(direction));
    RepairGpisAfterLoad(root);
    EXPECT_EQ(root.GetGpis().GetCount(), 2);
    EXPECT_EQ(g_Repairs, (std::vector<std::string>{"system 2", "links"}));
}

// --- mixed pseudo devices ----------------------------------------------------------------------

class MixedPseudoDevicesTest : public model_test::SignalFixture<>
{
protected:
    ~MixedPseudoDevicesTest() override
    {
        // The devices point to signals in their slots, so they are deleted before the fixture's
        // signals.
        m_Root.GetPseudoDevices().DeleteAll();
        DeleteAll();
    }
    /// A device as an old file stores one: main signal in slot 1 on both sides, and slots.
    CMatrix_PseudoDevice* LoadMixed(CmSignal* main, CmSignal* source, CmSignal* target)
    {
        const archive_test::ArchiveSetup setup{Commissioner()};
        // Writes the fields by hand in the order in which Serialize reads them. A change to the
        // stored layout has to be repeated here, or the load goes out of step.
        const std::string bytes = archive_test::Build(
            [&](CxArchive& ar) {
                archive_test::WriteEmptyBase(ar);
                ar << CMatrix_PseudoDevice::kVersion << std::string("VTR 1");
                ar.WriteObject(main);
                // The slot of the main signal, which the test reads back through GetMainSlot.
                ar << int32_t{1};
                ar.WriteObject(nullptr);
                ar.WriteObject(nullptr);
                // Both sides are switched on, which is what makes the device mixed.
                ar << true << true;
                // The target slots are stored before the source slots. In each list only slot 5 is
                // filled, so a swap of the two sides would show up in the test.
                for (CmSignal* slot5 : {target, source})
                {
                    ar.WriteCount(CMatrix_PseudoDevice::kSlotCount);
                    for (int slot = 0; slot < CMatrix_PseudoDevice::kSlotCount; ++slot)
                        ar.WriteObject(slot == 5 ? slot5 : nullptr);
                }
            },
            setup);
        auto* device = new CMatrix_PseudoDevice;
        device->AttachCommissioner(Commissioner());
        archive_test::Load(bytes, [&](CxArchive& ar) { device->Serialize(ar); }, setup);
        // From here the root's list holds the device, and the fixture's destructor deletes it
        // through that list.
        m_Root.GetPseudoDevices().AddTail(device);
        return device;
    }
};

TEST_F(MixedPseudoDevicesTest, AMixedDeviceBecomesASourceAndATargetDevice)
{
    CmSignal* main = MakeSignal("VTR 1");
    CmSignal* audio = MakeSignal("VTR 1 Audio");
    CmSignal* remote = MakeSignal("VTR 1 Remote");
    LoadMixed(main, audio, remote);
    auto* pure = new CMatrix_PseudoDevice(Commissioner());
    // A target in slot 0 makes this a target device. The source in slot 3 does not make it mixed,
    // so the split must leave it alone.
    pure->SetTargetSlot(MakeSignal("Monitor"), 0);
    pure->SetSourceSlot(MakeSignal("Monitor out"), 3);
    // Placed at the head, so the test also sees that the split keeps the order of the devices
    // around it.
    m_Root.GetPseudoDevices().AddHead(pure);

    EXPECT_EQ(SplitMixedPseudoDevices(m_Root), 1) << "a pure target device stays as it is";
    std::vector<CMatrix_PseudoDevice*> devices;
    for (CMatrix_Component* element : m_Root.GetPseudoDevices())
        devices.push_back(static_cast<CMatrix_PseudoDevice*>(element));
    // The untouched device plus the two halves of the mixed one. The source half comes first, with
    // the target half directly after it.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], pure);
    const CMatrix_PseudoDevice* sources = devices[1];
    const CMatrix_PseudoDevice* targets = devices[2];
    EXPECT_TRUE(sources->IsSourceDevice() && !sources->IsTargetDevice());
    // Both halves keep the main signal, while slot 5 is shared out: the source half has the audio
    // signal and the target half the remote one.
    EXPECT_EQ(sources->GetMainSignal(), main);
    EXPECT_EQ(sources->GetMainSlot(), 1);
    EXPECT_EQ(sources->GetSourceAt(5), audio);
    EXPECT_EQ(sources->GetTargetAt(5), nullptr);
    EXPECT_TRUE(targets->IsTargetDevice() && !targets->IsSourceDevice());
    EXPECT_EQ(targets->GetMainSignal(), main);
    EXPECT_EQ(targets->GetTargetAt(5), remote);
    EXPECT_EQ(targets->GetName(), "VTR 1");
    EXPECT_EQ(SplitMixedPseudoDevices(m_Root), 0) << "nothing mixed is left";
}

// --- vBits -------------------------------------------------------------------------------------

class VBitRegisterTest : public model_test::SignalFixture<>
{
protected:
    ~VBitRegisterTest() override
    {
        // The vBits go first, while the signals are still in the root's list, because
        // ReleaseAllVBits walks that list. The list is then emptied, so that it holds no signal
        // when DeleteAll runs.
        m_Root.ReleaseAllVBits();
        m_Root.GetSignals().RemoveAll();
        DeleteAll();
    }
    // The signal has to be in the root's list as well, or ReleaseAllVBits would not find it and
    // clear its own vBit list.
    CmSignal* RootSignal(const std::string& name)
    {
        CmSignal* signal = MakeSignal(name);
        m_Root.GetSignals().Add(signal);
        return signal;
    }
    /// The number every live entry of the table carries, by position (0 for an empty one).
    std::vector<uint32_t> TableNumbers()
    {
        std::vector<uint32_t> numbers;
        for (int i = 0; i < m_Root.GetVBits().GetSize(); ++i)
        {
            auto* vbit = DynamicDowncast<CMatrix_VBitInformation>(m_Root.GetVBits().GetAt(i));
            numbers.push_back(vbit ? vbit->GetNumber() : 0);
        }
        return numbers;
    }
};

TEST_F(VBitRegisterTest, SignalChannelsTakeTheLowestFreeNumbersAndKeepThem)
{
    CmSignal* camera = RootSignal("Cam 1");
    CmSignal* vtr = RootSignal("VTR 1");
    // The number depends on the order of the requests, not on the channel: channel 2 of the first
    // signal gets 1 and channel 0 of the second gets 2.
    EXPECT_EQ(m_Root.GetSignalVBit(camera, 2), 1u);
    EXPECT_EQ(m_Root.GetSignalVBit(vtr, 0), 2u);
    EXPECT_EQ(m_Root.GetSignalVBit(camera, 2), 1u) << "the signal's own entry";
    EXPECT_EQ(m_Root.GetSignalVBit(camera, 32), 0u) << "no such channel";
    EXPECT_EQ(m_Root.GetSignalVBit(nullptr, 0), 0u);
    EXPECT_EQ(TableNumbers(), (std::vector<uint32_t>{0, 1, 2}));

    m_Root.ReleaseSignalVBits(camera);
    // Releasing leaves a hole and moves nothing, so the other signal keeps number 2.
    EXPECT_EQ(TableNumbers(), (std::vector<uint32_t>{0, 0, 2}));
    EXPECT_EQ(m_Root.GetSignalVBit(vtr, 1), 1u) << "the freed position is used first";
    // The camera does not get its old number back: 1 now belongs to the other signal's channel 1
    // and 2 is still in use.
    EXPECT_EQ(m_Root.GetSignalVBit(camera, 2), 3u);
}

TEST_F(VBitRegisterTest, ATableEntryWithoutTheSignalsOwnEntryIsAdopted)
{
    CmSignal* camera = RootSignal("Cam 1");
    auto* vbit = new CMatrix_VBitInformation(Commissioner(), camera, 4);
    // Puts the vBit straight into the table, bypassing PlaceVBit, so the signal's own list does
    // not know it and the number must be set by hand.
    m_Root.GetVBits().SetAtGrow(3, vbit);
    vbit->SetNumber(3);
    // A new vBit would have taken the free position 1, so the answer 3 shows that the existing
    // entry was found.
    EXPECT_EQ(m_Root.GetSignalVBit(camera, 4), 3u);
    EXPECT_EQ(camera->FindVBitAssignments()->GetAt(4), vbit);
}

TEST_F(VBitRegisterTest, ReleasingAllEmptiesTheTableAndTheSignalsThenAssignsInOrder)
{
    CmSignal* camera = RootSignal("Cam 1");
    CmSignal* vtr = RootSignal("VTR 1");
    m_Root.GetSignalVBit(camera, 0);
    m_Root.GetSignalVBit(vtr, 1);
    m_Root.ReleaseAllVBits();
    // Position 0 is gone too, not only the vBits.
    EXPECT_TRUE(m_Root.GetVBits().IsEmpty());
    EXPECT_EQ(camera->FindVBitAssignments()->GetSize(), 0);
    // The requests come in the opposite order from before, so the numbers swap: this signal had 2
    // and now gets 1.
    EXPECT_EQ(m_Root.GetSignalVBit(vtr, 1), 1u);
    EXPECT_EQ(m_Root.GetSignalVBit(camera, 0), 2u);
}

TEST_F(VBitRegisterTest, ANewSignalVBitTakesTheSignalsTallyAtOnce)
{
    CmSignalStateServices services;
    // Gives the signal's tally code the number of an assigned vBit, and 0 for a component that is
    // not one.
    services.vBitNumber = [](CMatrix_Component* assignment) {
        auto* vbit = DynamicDowncast<CMatrix_VBitInformation>(assignment);
        return vbit ? static_cast<int32_t>(vbit->GetNumber()) : 0;
    };
    model_test::ScopedInstall<CmSignalStateServices, &SetSignalStateServices> scoped(services);
    CmSignal* camera = RootSignal("Cam 1");
    // The first vBit of an empty table gets number 1, whose flag is bit 1 of word 0.
    m_Root.GetFlagBits()[0] |= 1u << 1;  // left set from before: the untallied signal clears it
    ASSERT_EQ(m_Root.GetSignalVBit(camera, 0), 1u);
    EXPECT_EQ(m_Root.GetFlagBits()[0] & (1u << 1), 0u);
}

TEST_F(VBitRegisterTest, FillVBitValuesWritesTheEnabledChannelsOnly)
{
    CmSignal* camera = RootSignal("Cam 1");
    // Enables channels 0 and 2. Neither has a vBit yet, so filling the record assigns them numbers
    // 1 and 2, and the entries in between keep their old values.
    camera->SetTallyEnable(0b101);
    uint16_t record[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    camera->FillVBitValues(record, sizeof(record));
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 0x2222);
    EXPECT_EQ(record[2], 2);
    EXPECT_EQ(record[3], 0x4444);
    // The size is passed in bytes: this record has 4, but channel 2 needs the third 16-bit entry
    // and so 6 bytes.
    uint16_t small[2] = {7, 7};
    camera->FillVBitValues(small, sizeof(small));
    EXPECT_EQ(small[0], 7) << "a record too small for three entries is left alone";
}

}  // namespace matrix_registers_test
