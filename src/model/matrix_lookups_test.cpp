/*
 * Checks the matrix's look-ups by name, its two counters under contention, and the placing of
 * gadget parameters in the gadget tree. The fixture owns one CMatrix plus gadget chains built
 * outside its tree, which PlaceGadgetParameter is then asked to merge in. Results are read back
 * through the matrix's own look-ups, so placing and finding are tested against each other. Placing
 * needs the engine lock exclusively, and so must start on a thread that does not already hold it
 * to read.
 */
#include "model/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "engine/request_queue.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/signal.h"

namespace matrix_lookups_test {

class MatrixLookups : public ::testing::Test
{
protected:
    // Drops the tree in the destructor's body, while m_Root and the other members are still whole.
    ~MatrixLookups() override { m_Root.SetGadgetTree(nullptr); }

    CmSignal* AddSignal(CComponentArray<matrix_element::Signal>& array, const std::string& name)
    {
        auto* signal = new CmSignal(&m_Root.GetCommissioner());
        signal->SetName(name);
        array.Add(signal);
        return signal;
    }

    /// A chain of gadgets outside the configuration's tree (as a panel file brings it): a
    /// parentless top standing for the root, then `path`, then a parameter `name` at its end.
    CGadget_Parameter* DetachedParameter(const std::vector<std::string>& path, const std::string& name)
    {
        m_Detached.push_back(std::make_unique<CGadget>(&m_Root.GetCommissioner()));
        CGadget* level = m_Detached.back().get();
        // Gives the top the root's identifier, although placing goes by the missing parent and
        // leaves this level out of the chain it rebuilds.
        level->SetIdentifier(CGadget::kRootIdentifier);
        for (const std::string& identifier : path)
            level = level->FindOrCreateChild(-1, identifier);
        return level->FindOrCreateParameter(7, name);
    }

    /// The configuration's gadget at `path` below its root, or null.
    CGadget* TreeGadget(const std::vector<std::string>& path)
    {
        // Null stands for the root in FindGadgetChild, so the first step starts there and later
        // ones under the gadget just found. An empty path gives null.
        CGadget* level = nullptr;
        for (const std::string& identifier : path)
            if (!(level = m_Root.FindGadgetChild(level, identifier)))
                return nullptr;
        return level;
    }

    // Declared first, so it is in place before the matrix is built and outlasts it.
    ScopedFakeClock m_Clock;
    CMatrix m_Root;
    std::vector<std::unique_ptr<CGadget>> m_Detached;  // destroyed before the root
};

TEST_F(MatrixLookups, SignalsAreFoundByNameInAnyCaseConfigurationArrayFirst)
{
    CmSignal* camera = AddSignal(m_Root.GetSignals(), "Cam 2");
    CmSignal* first = AddSignal(m_Root.GetSignals(), "Video In 01");
    AddSignal(m_Root.GetSignals(), "VIDEO IN 01");
    CmSignal* runTimeTwin = AddSignal(m_Root.GetOtherSignals(), "cam 2");
    CmSignal* handle = AddSignal(m_Root.GetOtherSignals(), "Pool Handle A");
    struct SCase
    {
        const char* name;
        CmSignal* expected;
    };
    // The array is searched in order and the first match in any case wins, so even the exact
    // spelling "VIDEO IN 01" gives `first`, not the later twin. Names are compared whole: one
    // character fewer or more, or a doubled space, finds nothing.
    const SCase cases[] = {
        {"Video In 01", first},       {"video in 01", first},  {"VIDEO IN 01", first},
        {"CAM 2", camera},            {"pool handle a", handle}, {"Pool Handle A", handle},
        {"Video In 0", nullptr},      {"Video In 011", nullptr}, {"", nullptr},
        {"Cam  2", nullptr},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(m_Root.FindSignalByName(c.name), c.expected) << '"' << c.name << '"';
    EXPECT_NE(m_Root.FindSignalByName("cam 2"), runTimeTwin) << "the configuration's signal comes first";
}

TEST_F(MatrixLookups, TheCountersNeitherLoseNorRepeatANumberUnderContention)
{
    constexpr int kEach = 100'000;
    std::vector<uint32_t> numbers[2];
    std::vector<uint32_t> counts[2];
    // Each lane fills only its own vectors, so the matrix's counters are the only thing both
    // threads write to.
    const auto draw = [&](int lane) {
        numbers[lane].reserve(kEach);
        counts[lane].reserve(kEach);
        for (int i = 0; i < kEach; ++i)
        {
            numbers[lane].push_back(m_Root.NextSignalNumber());
            counts[lane].push_back(m_Root.CountPropagation());
        }
    };
    std::thread other(draw, 1);
    draw(0);
    other.join();
    for (auto* drawn : {numbers, counts})
    {
        std::vector<uint32_t> all(drawn[0]);
        all.insert(all.end(), drawn[1].begin(), drawn[1].end());
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), 2u * kEach);
        // Sorted together, the draws must be exactly 1 to 200,000: a lost number or a repeated one
        // would shift an entry away from its index plus one.
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(all[i], i + 1) << "a number lost or given twice";
        for (int lane = 0; lane < 2; ++lane)
            EXPECT_TRUE(std::is_sorted(drawn[lane].begin(), drawn[lane].end())) << "each thread draws rising numbers";
    }
    EXPECT_EQ(m_Root.NextSignalNumber(), 2u * kEach + 1);
    // 200,000 numbers drawn: the signals' 16 bits went round three times.
    std::vector<int> seen(0x10000, 0);
    for (const std::vector<uint32_t>& lane : numbers)
        for (uint32_t number : lane)
            ++seen[CMatrix::SignalNumberBits(number)];
    EXPECT_EQ(seen[0], 3) << "65536, 131072 and 196608 keep 0";
    // 1, 65537, 131073 and 196609 all keep 1, one more than for 0, since counting starts at 1.
    EXPECT_EQ(seen[1], 4);
    // 200,000 - 3 * 65,536 = 3392, where the fourth round ended: 3392 was met four times and 3393
    // only three. The extra number drawn above is 200,001, which would keep 3393, but it is not in
    // the lanes.
    EXPECT_EQ(seen[2u * kEach - 3 * 0x10000], 4);
    EXPECT_EQ(seen[2u * kEach - 3 * 0x10000 + 1], 3);
    EXPECT_EQ(CMatrix::SignalNumberBits(0x12345678u), 0x5678u);
}

TEST_F(MatrixLookups, GadgetChildrenAreFoundByIdentifierUnderTheirParentOrTheRoot)
{
    CGadget* desk = FindOrCreateGadget(m_Root, nullptr, "Desk");
    CGadget* device = desk->FindOrCreateChild(1, "dev1");
    struct SCase
    {
        CGadget* parent;
        const char* name;
        CGadget* expected;
    };
    // Only direct children count, so "dev1" is not found from the root. Unlike signal names,
    // identifiers must match in case: "DEV1" gives null.
    const SCase cases[] = {
        {nullptr, "Desk", desk},   {desk, "dev1", device},   {nullptr, "dev1", nullptr},
        {desk, "dev2", nullptr},   {desk, "DEV1", nullptr},  {device, "dev1", nullptr},
        {nullptr, "", nullptr},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(m_Root.FindGadgetChild(c.parent, c.name), c.expected) << c.name;
}

TEST_F(MatrixLookups, FindingAGadgetChildMakesNoRoot)
{
    EXPECT_EQ(m_Root.FindGadgetChild(nullptr, "Desk"), nullptr);
    // Looking something up must leave an empty configuration empty; only creating a gadget or
    // placing a parameter may build the root.
    EXPECT_EQ(m_Root.GetGadgetTree(), nullptr);
}

TEST_F(MatrixLookups, PlacedParametersFindOrBuildTheirChainAndAreNeverAddedTwice)
{
    CGadget* desk = FindOrCreateGadget(m_Root, nullptr, "Desk");
    CGadget* device = desk->FindOrCreateChild(1, "dev1");
    CGadget_Parameter* gain = device->FindOrCreateParameter(3, "Gain");
    struct SCase
    {
        std::vector<std::string> path;
        const char* name;
        bool existing;  // the tree's parameter comes back, not the one placed
        size_t desksChildren;
    };
    // The rows build on each other and must stay in this order: the third gives Desk its second
    // child, and the last finds the parameter that the fourth placed.
    const SCase cases[] = {
        {{"Desk", "dev1"}, "Gain", true, 1},             // existing chain, existing parameter
        {{"Desk", "dev1"}, "Mute", false, 1},            // existing chain, new parameter
        {{"Desk", "dev2"}, "Level", false, 2},           // a new level under an existing one
        {{"Stage", "Box", "Out"}, "Level", false, 2},    // a new chain from the root
        {{"Stage", "Box", "Out"}, "Level", true, 2},     // the same again: the first one
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.path.back() + "/" + c.name);
        CGadget_Parameter* placed = DetachedParameter(c.path, c.name);
        // Taken before placing; the path may not exist yet, which counts as no parameters.
        const size_t before = TreeGadget(c.path) ? TreeGadget(c.path)->GetParameterCount() : 0;
        CGadget_Parameter* result = m_Root.PlaceGadgetParameter(placed);
        CGadget* gadget = TreeGadget(c.path);
        ASSERT_NE(gadget, nullptr) << "every level of the chain is in the tree";
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->GetGadget(), gadget);
        EXPECT_EQ(result->GetName(), c.name);
        EXPECT_EQ(gadget->FindParameterByName(c.name), result);
        EXPECT_EQ(result == placed, !c.existing);
        EXPECT_EQ(gadget->GetParameterCount(), before + (c.existing ? 0 : 1)) << "never a second one";
        EXPECT_EQ(desk->GetChildCount(), c.desksChildren);
    }
    // Its own chain leads back to `device`, where the search by name finds `gain` itself, so
    // nothing is moved or added.
    EXPECT_EQ(m_Root.PlaceGadgetParameter(gain), gain) << "a parameter of the tree stays where it is";
    EXPECT_EQ(device->GetParameterCount(), 2u);
    EXPECT_EQ(m_Root.FindGadgetChild(nullptr, CGadget::kRootIdentifier), nullptr) << "the chain's top is the root";
}

TEST_F(MatrixLookups, APlacedParameterWithoutAGadgetOrNoneStaysAsItIs)
{
    EXPECT_EQ(m_Root.PlaceGadgetParameter(nullptr), nullptr);
    auto loose = std::make_unique<CGadget_Parameter>(nullptr, 1, "Loose");
    EXPECT_EQ(m_Root.PlaceGadgetParameter(loose.get()), loose.get());
    // Without a gadget there is no chain to rebuild, so the parameter comes back unattached
    // instead of landing at the root.
    EXPECT_EQ(loose->GetGadget(), nullptr);
}

TEST_F(MatrixLookups, PlacingInsideASharedEnginePassIsRefusedInsteadOfWaitingForItself)
{
    CGadget_Parameter* placed = DetachedParameter({"Desk", "dev1"}, "Gain");
    // Starts as non-null, so the null checked below can only come from the refused call.
    CGadget_Parameter* result = placed;
    // The read hold belongs to this thread alone and ends with it. The main thread holds nothing
    // afterwards, so the same call succeeds there.
    std::thread pass([&] {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        result = m_Root.PlaceGadgetParameter(placed);
    });
    pass.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(TreeGadget({"Desk"}), nullptr) << "nothing added";
    EXPECT_EQ(m_Root.PlaceGadgetParameter(placed), placed) << "outside the pass it is placed";
}

}  // namespace matrix_lookups_test
