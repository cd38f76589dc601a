/*
 * Exercises pseudo devices and their groups on three levels: the slots of a live device, the
 * root-wide slot names and display order, and the stored forms. The fixture makes its root the
 * active matrix, and deletes the devices that a test obtained from its two helpers. Storage cases
 * build archive bytes, either by serializing a live object or by writing the fields by hand, then
 * load them into a fresh object or expect a particular refusal.
 */
#include "model/pseudo_device.h"

#include <gtest/gtest.h>

#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"

namespace pseudo_device_test {

using namespace archive_test;

// The root is registered before a test body runs, because the static slot operations give null, -1
// or do nothing without an active matrix.
class PseudoDevice : public model_test::SignalFixture<>
{
protected:
    PseudoDevice() { CMatrix_PseudoDevice::SetActiveMatrix(&m_Root); }
    ~PseudoDevice() override
    {
        // The active matrix is a static pointer, so it must be reset here or it would still point
        // at this fixture's root after the test.
        CMatrix_PseudoDevice::SetActiveMatrix(nullptr);
        // A device leaves its main signal's list as it is deleted, so no list still names one of
        // these devices when DeleteAll runs.
        for (auto* device : m_Devices)
            delete device;
        DeleteAll();
    }
    CMatrix_PseudoDevice* MakeDevice()
    {
        m_Devices.push_back(new CMatrix_PseudoDevice(Commissioner()));
        return m_Devices.back();
    }

    /// A device as the archive makes one for loading.
    CMatrix_PseudoDevice* MakeLoadedDevice()
    {
        auto* device = new CMatrix_PseudoDevice;
        device->AttachCommissioner(Commissioner());
        // Recorded before anything is loaded, so the fixture deletes the device even when
        // Serialize throws, as in the refusal tests.
        m_Devices.push_back(device);
        return device;
    }

    std::vector<CMatrix_PseudoDevice*> m_Devices;
};

TEST_F(PseudoDevice, FirstSlotMakesTheMainSignalAndStoresNothing)
{
    CMatrix_PseudoDevice* device = MakeDevice();
    CmSignal* main = MakeSignal("VTR 1 Video");
    // The device has no main signal yet, so this call turns the signal into the main signal with
    // slot 1 and leaves the target array empty there. That is why GetTargetAt(1) is null below
    // although slot 1 was named.
    device->SetTargetSlot(main, 1);
    EXPECT_EQ(device->GetMainSignal(), main);
    EXPECT_EQ(device->GetMainSlot(), 1);
    EXPECT_TRUE(device->IsTargetDevice());
    EXPECT_FALSE(device->IsSourceDevice());
    EXPECT_EQ(device->GetTargetAt(1), nullptr);
    EXPECT_EQ(device->GetSignalAt(1), nullptr);
    EXPECT_EQ(main->GetPseudoDevices().IndexOf(device), 0) << "the device joins its main signal's list";

    CmSignal* key = MakeSignal("VTR 1 Key");
    // With a main signal present, the same call now fills the array. It also tries to join the
    // main signal's list again, which must leave the list at one entry.
    device->SetTargetSlot(key, 2);
    EXPECT_EQ(device->GetTargetAt(2), key);
    EXPECT_EQ(main->GetPseudoDevices().GetSize(), 1) << "not twice";
}

TEST_F(PseudoDevice, ASlotIsNeverSetOnBothSides)
{
    CMatrix_PseudoDevice* device = MakeDevice();
    // A main signal has to be in place first; otherwise the signal given for slot 5 would become
    // the main signal and slot 5 would stay empty.
    device->SetSourceSlot(MakeSignal("main"), 0);
    EXPECT_TRUE(device->IsSourceDevice());
    CmSignal* target = MakeSignal("T");
    CmSignal* source = MakeSignal("S");
    device->SetTargetSlot(target, 5);
    EXPECT_EQ(device->GetSignalAt(5), target);
    // Setting one side clears the other side of the same slot, so slot 5 goes from T as target to
    // S as source, with the target gone.
    device->SetSourceSlot(source, 5);
    EXPECT_EQ(device->GetTargetAt(5), nullptr);
    EXPECT_EQ(device->GetSourceAt(5), source);
    EXPECT_EQ(device->GetSignalAt(5), source);
    for (int n : {-1, 64, 1000})
        EXPECT_EQ(device->GetTargetAt(n), nullptr) << n;
    device->SetTargetSlot(target, 64);  // ignored
    // Slot 63 is the last valid one; it must still be empty, which shows that index 64 was dropped
    // and not clamped to it.
    EXPECT_EQ(device->GetTargetAt(63), nullptr);
}

TEST_F(PseudoDevice, SeamFunctionAnswersOnlyForDevices)
{
    CMatrix_PseudoDevice* device = MakeDevice();
    device->SetTargetSlot(MakeSignal("main"), 0);
    CmSignal* audio = MakeSignal("A1");
    device->SetTargetSlot(audio, 3);
    EXPECT_EQ(PseudoDeviceTargetAt(device, 3), audio);
    EXPECT_EQ(PseudoDeviceTargetAt(device, 4), nullptr);
    // A signal is also a CMatrix_Component, so this call compiles and the function has to check
    // the class at run time.
    EXPECT_EQ(PseudoDeviceTargetAt(audio, 3), nullptr) << "not a device";
    EXPECT_EQ(PseudoDeviceTargetAt(nullptr, 3), nullptr);
}

TEST_F(PseudoDevice, DestroyingADeviceLeavesItsMainSignal)
{
    CmSignal* main = MakeSignal("main");
    // Made without MakeDevice because the test deletes it itself; a device in the fixture's list
    // would be deleted a second time.
    auto* device = new CMatrix_PseudoDevice(Commissioner());
    device->SetTargetSlot(main, 0);
    auto* other = MakeDevice();
    other->SetTargetSlot(main, 0);
    ASSERT_EQ(main->GetPseudoDevices().GetSize(), 2);
    delete device;
    // Leaving puts null in the position and does not shorten the list, so the other device keeps
    // index 1.
    EXPECT_EQ(main->GetPseudoDevices().GetAt(0), nullptr);
    EXPECT_EQ(main->GetPseudoDevices().GetAt(1), other);

    auto* third = MakeDevice();
    third->SetTargetSlot(main, 0);
    EXPECT_EQ(main->GetPseudoDevices().GetAt(0), third) << "the first empty position is reused";

    Destroy(main);  // the devices forget the signal before their own end
    EXPECT_EQ(other->GetMainSignal(), nullptr);
}

TEST_F(PseudoDevice, ToggleSignalDeviceOnTheDevicesSide)
{
    CMatrix_PseudoDevice* device = MakeDevice();
    CmSignal* main = MakeSignal("main");
    device->SetTargetSlot(main, 0);
    // SetTargetSlot joined the signal's device list but left its target device empty, so the first
    // toggle sets this device and the second clears it again. The source side stays untouched
    // because the main signal was given as a target.
    device->ToggleSignalDevice();
    EXPECT_EQ(main->GetTargetDevice(), device);
    EXPECT_EQ(main->GetSourceDevice(), nullptr);
    device->ToggleSignalDevice();
    EXPECT_EQ(main->GetTargetDevice(), nullptr);

    CmSignal* next = MakeSignal("next");
    // SetMainSignal toggles by itself when the signal has no device on this side. The device is
    // still a target device from its first slot call, so the target side of the new signal is
    // filled.
    device->SetMainSignal(next, 4);
    EXPECT_EQ(next->GetTargetDevice(), device) << "the empty side takes the device";
    EXPECT_EQ(device->GetMainSlot(), 4);
}

TEST_F(PseudoDevice, TriggerIsActiveWithoutOneAndNotForOtherComponents)
{
    CMatrix_PseudoDevice* device = MakeDevice();
    EXPECT_TRUE(device->IsTriggerActive());
    // A missing trigger counts as active, but a trigger that is not a GPI has no state to read and
    // counts as inactive.
    device->SetTrigger(MakeSignal("not a GPI"));
    EXPECT_FALSE(device->IsTriggerActive());
}

TEST_F(PseudoDevice, SlotNamesOfAFreshConfiguration)
{
    // The lookup itself grows the name table to 64 entries and puts defaults into empty names.
    // Slot 63 has a name although it is not part of the display order, whose last position is 62.
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotName(63), "Deferral");
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotName(20), "");
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotName(1), "Video");
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotName(11), "TC");
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotName(64), std::nullopt);
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotName(-1), std::nullopt);
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotAtPosition(62), 62);
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotAtPosition(63), -1);

    CMatrix_PseudoDevice::SetActiveMatrix(nullptr);
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotName(1), std::nullopt);
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotAtPosition(0), -1);
    CMatrix_PseudoDevice::ClearSlotName(1);  // nothing without a configuration
}

TEST_F(PseudoDevice, ClearedNameMovesBelowTheNamedSlotsThatFollow)
{
    ASSERT_EQ(CMatrix_PseudoDevice::GetSlotAtPosition(2), 2);
    // Slot 2 loses its name and sinks past the named slots 3 to 15. Those move up by one, so
    // position 2 now holds slot 3, position 14 holds slot 15 and position 15 holds slot 2; slot 16
    // is unnamed and stays where it was.
    CMatrix_PseudoDevice::ClearSlotName(2);
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotName(2), "") << "defaults are not applied again";
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotAtPosition(2), 3);
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotAtPosition(14), 15);
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotAtPosition(15), 2);
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotAtPosition(16), 16) << "unnamed slots keep their order";

    // A move by hand may put an unnamed slot above a named one again: slot 2 goes from position 15
    // to 14.
    CMatrix_PseudoDevice::MoveSlotUp(2);
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotAtPosition(14), 2);
    CMatrix_PseudoDevice::MoveSlotUp(0);  // first already
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotAtPosition(0), 0);
    CMatrix_PseudoDevice::MoveSlotDown(m_Root.GetSlotOrder().back());  // last already
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotAtPosition(62), 62);
}

TEST_F(PseudoDevice, DeviceStoredFormRoundTrips)
{
    CMatrix_PseudoDevice* device = MakeDevice();
    CMatrix_PseudoDevice_Group group(Commissioner());
    CmSignal* main = MakeSignal("main");
    CmSignal* audio = MakeSignal("A1");
    CmSignal* tc = MakeSignal("TC");
    device->SetName("VTR 1");
    device->SetSourceSlot(main, 1);
    // The main signal is stored apart with main slot 1, so this entry and the target in slot 11
    // are what the slot arrays carry.
    device->SetSourceSlot(audio, 3);
    device->SetTargetSlot(tc, 11);
    device->SetGroup(&group);

    // Writer and reader get the same commissioner, so the stored references must come back as the
    // same live objects, which the pointer comparisons below rely on.
    const ArchiveSetup setup{Commissioner()};
    const std::string bytes = Build([&](CxArchive& ar) { device->Serialize(ar); }, setup);
    CMatrix_PseudoDevice* loaded = MakeLoadedDevice();
    Load(bytes, [&](CxArchive& ar) { loaded->Serialize(ar); }, setup);
    EXPECT_EQ(loaded->GetName(), "VTR 1");
    EXPECT_EQ(loaded->GetMainSignal(), main);
    EXPECT_EQ(loaded->GetMainSlot(), 1);
    EXPECT_TRUE(loaded->IsSourceDevice());
    EXPECT_EQ(loaded->GetSourceAt(3), audio);
    EXPECT_EQ(loaded->GetTargetAt(11), tc);
    EXPECT_EQ(loaded->GetGroup(), &group);
    // The original device already holds a position in this list, so the test asks for any valid
    // index and not for 0.
    EXPECT_GE(main->GetPseudoDevices().IndexOf(loaded), 0) << "a loaded device joins its main signal";
    // The group is a local that ends before the fixture deletes the devices, so both devices let
    // go of it first.
    loaded->SetGroup(nullptr);
    device->SetGroup(nullptr);
}

TEST_F(PseudoDevice, OlderDeviceVersionsReadTheirFields)
{
    for (uint8_t version : {uint8_t{1}, uint8_t{2}, uint8_t{3}})
    {
        SCOPED_TRACE(int(version));
        const std::string bytes = Build([&](CxArchive& ar) {
            WriteEmptyBase(ar);
            ar << version << std::string("old");
            ar.WriteObject(nullptr);
            ar << int32_t{6};
            // The trigger exists from version 3 and the two main flags from version 2. No group is
            // written, as it needs version 4. Version 1 therefore loads with the target flag still
            // at its default, false.
            if (version > 2)
                ar.WriteObject(nullptr);
            if (version > 1)
                ar << true << false;
            ar.WriteCount(0);
            ar.WriteCount(0);
        });
        CMatrix_PseudoDevice* loaded = MakeLoadedDevice();
        Load(bytes, [&](CxArchive& ar) { loaded->Serialize(ar); });
        EXPECT_EQ(loaded->GetName(), "old");
        EXPECT_EQ(loaded->GetMainSlot(), 6);
        EXPECT_EQ(loaded->IsTargetDevice(), version > 1);
    }
}

TEST_F(PseudoDevice, BadStoredDevicesAreRefused)
{
    const auto load = [this](CxArchive& ar) { MakeLoadedDevice()->Serialize(ar); };
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) {
                  WriteEmptyBase(ar);
                  // The bytes end after the version, so a reader that went on past an unknown
                  // version would report endOfFile instead of badSchema.
                  ar << uint8_t{5};
              }),
              load),
              CArchiveException::badSchema);
    // Writes a version 4 device up to and including its target slots and leaves out the source
    // array. A count of 5000 exceeds kMaxStoredSlots (4096) and is refused as an index; 64 is
    // accepted, and reading then runs out of data at the source count.
    const auto withSlots = [](uint64_t count) {
        return Build([count](CxArchive& ar) {
            WriteEmptyBase(ar);
            ar << uint8_t{4} << std::string("x");
            ar.WriteObject(nullptr);
            ar << int32_t{0};
            ar.WriteObject(nullptr);
            ar.WriteObject(nullptr);
            ar << false << false;
            ar.WriteCount(count);
            for (uint64_t i = 0; i < count && i < 5000; ++i)
                ar.WriteObject(nullptr);
        });
    };
    EXPECT_EQ(Refusal(withSlots(5000), load), CArchiveException::badIndex) << "beyond any device";
    EXPECT_EQ(Refusal(withSlots(64), load), CArchiveException::endOfFile) << "source slots missing";
}

TEST_F(PseudoDevice, GroupVersionsAndColumns)
{
    struct Case
    {
        uint8_t version;
        uint64_t mask;
    };
    // The mask is the value expected after loading. Version 1 stores none and keeps the default
    // with all bits set, version 2 stores 32 bits, and the version 3 value uses bits 0 and 63 to
    // show that both halves survive.
    for (const Case& c : {Case{1, ~uint64_t{0}}, Case{2, 15}, Case{3, 0x8000000000000001ull}})
    {
        SCOPED_TRACE(int(c.version));
        const std::string bytes = Build([&](CxArchive& ar) {
            WriteEmptyBase(ar);
            // The hide byte is 0 because a new group starts at 1, so a false result proves that
            // the byte was read.
            ar << c.version << std::string("Cameras") << std::string("usage") << uint8_t{0};
            if (c.version == 2)
                ar << uint32_t{15};
            if (c.version == 3)
                ar << c.mask;
        });
        CMatrix_PseudoDevice_Group group;
        Load(bytes, [&](CxArchive& ar) { group.Serialize(ar); });
        EXPECT_EQ(group.GetName(), "Cameras");
        EXPECT_EQ(group.GetComment(), "usage");
        EXPECT_FALSE(group.IsHiddenFromGlobal());
        EXPECT_EQ(group.GetColumnMask(), c.mask);
    }
    CMatrix_PseudoDevice_Group group;
    // 15 sets bits 0 to 3, so column 3 is shown and column 4 is not; 64 lies outside the mask.
    group.SetColumnMask(15);
    EXPECT_TRUE(group.ShowsColumn(3));
    EXPECT_FALSE(group.ShowsColumn(4));
    EXPECT_FALSE(group.ShowsColumn(64));
    EXPECT_TRUE(CMatrix_PseudoDevice_Group().IsHiddenFromGlobal());

    group.SetName("G");
    const std::string bytes = Build([&](CxArchive& ar) { group.Serialize(ar); });
    CMatrix_PseudoDevice_Group loaded;
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_EQ(loaded.GetColumnMask(), 15u);
    EXPECT_EQ(loaded.GetName(), "G");
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) {
                  WriteEmptyBase(ar);
                  ar << uint8_t{4};
              }),
              [](CxArchive& ar) { CMatrix_PseudoDevice_Group().Serialize(ar); }),
              CArchiveException::badSchema);
}

}  // namespace
