/*
 * Runs the storage copies against a fake storage model: free functions are installed as the
 * storage services and FakeBin plays the bin. FakeBin::AddStore records a store's values in
 * g_Stores, DescribeStore hands them back when a copy updates, and CreateStore logs in g_Created
 * what a restore asks for. The fixture empties the global tables before a test body runs, while
 * the GPI state and time are set by the test that reads them. Other tests write copies to bytes
 * and load them again, or feed hand-built streams and compare the reason for the refusal.
 */
#include "model/transitory_storage.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"

namespace transitory_storage_test {

using namespace archive_test;

/// What the fake storage model knows about its stores, and the stores it made.
std::map<const CMatrix_Component*, STransitoryStoreData> g_Stores;
// One record per CreateStore call, in call order, so a test can match records by index with the
// entries that were restored.
std::vector<STransitoryStoreData> g_Created;
// Keyed by the serial number's integer value. The pointers are not owned: the test that registers
// a component keeps it alive while lookups can happen.
std::map<uint64_t, CMatrix_Component*> g_BoxEntries;
int32_t g_GpiState = 0;
uint64_t g_GpiTime = 0;

// Looks the store up by address. A component that did not come through FakeBin::AddStore is not in
// the map and yields false, which is how a test presents a store without a transitory kind.
bool DescribeStore(const CMatrix_Component* store, STransitoryStoreData& data)
{
    const auto it = g_Stores.find(store);
    if (it == g_Stores.end())
        return false;
    data = it->second;
    return true;
}

// The caller owns the returned component; in these tests FakeBin::AddEntry takes it over. Values
// are logged as received, so a component that could not be resolved shows up as a null slot.
CMatrix_Component* CreateStore(CMatrix& root, const STransitoryStoreData& data)
{
    g_Created.push_back(data);
    return new CMatrix_Component(&root.GetCommissioner());
}

// Null for an unregistered serial number, which the copy has to treat as a missing component.
CMatrix_Component* FindBoxEntry(CMatrix&, RSN rsn)
{
    const auto it = g_BoxEntries.find(rsn.GetValue());
    return it == g_BoxEntries.end() ? nullptr : it->second;
}

// Reports the same state and time for whichever GPI is asked about, so a test drives it through
// the two globals alone.
bool GpiState(const CMatrix_Component*, int32_t& state, uint64_t& time)
{
    state = g_GpiState;
    time = g_GpiTime;
    return true;
}

/// A storage bin of the fake storage model.
class FakeBin : public ITransitoryStorageBin
{
public:
    explicit FakeBin(CMatrix* root) : m_pRoot(root) {}
    ~FakeBin() { RemoveEntries(); }

    RSN GetRsn() const override { return rsn; }
    uint64_t GetStamp1() const override { return stamp1; }
    uint64_t GetStamp2() const override { return stamp2; }
    CMatrix_Component* GetPrimaryReference() const override { return reference; }
    // The index is not checked; callers must stay within 0..2.
    std::string GetText(int index) const override { return texts[index]; }
    bool GetFlag() const override { return flag; }
    void SetStamps(uint64_t a, uint64_t b) override
    {
        stamp1 = a;
        stamp2 = b;
    }
    void SetText(int index, const std::string& text) override { texts[index] = text; }
    void SetFlag(bool on) override { flag = on; }
    int GetEntryCount() const override { return static_cast<int>(entries.size()); }
    CMatrix_Component* GetEntry(int index) const override { return entries[index].get(); }
    // Clearing the vector deletes the components through their unique_ptr, so pointers obtained
    // earlier from AddStore or GetEntry are dead afterwards. Their addresses stay behind as keys
    // in g_Stores.
    void RemoveEntries() override { entries.clear(); }
    // Takes ownership of the store. No owner is set on the component here, since the tests look
    // only at the list.
    void AddEntry(CMatrix_Component* store) override { entries.emplace_back(store); }
    CMatrix* GetMatrix() const override { return m_pRoot; }

    /// A stored entry the fake model describes with `data`.
    CMatrix_Component* AddStore(const STransitoryStoreData& data)
    {
        auto* store = new CMatrix_Component(&m_pRoot->GetCommissioner());
        // Assignment, not insertion: a new component may get the address of one deleted by
        // RemoveEntries, and its values must then replace the leftover ones under that key.
        g_Stores[store] = data;
        entries.emplace_back(store);
        return store;
    }

    // Two fresh bins agree in every bin-level value, so a test changes only the values it is
    // about. The two stamps differ from each other so that a mix-up would show.
    RSN rsn{0x42};
    uint64_t stamp1 = 10;
    uint64_t stamp2 = 20;
    CMatrix_Component* reference = nullptr;
    std::string texts[3] = {"one", "two", "three"};
    bool flag = true;
    std::vector<std::unique_ptr<CMatrix_Component>> entries;

private:
    CMatrix* m_pRoot;
};

class TransitoryStorage : public model_test::SignalFixture<>
{
protected:
    // The initialiser is positional and follows the member order of CTransitoryStorageServices.
    // The four lookups share one pointer type, so a reordering among them would still compile and
    // put FindBoxEntry in the wrong slot. The prefetch members are left out and stay null.
    TransitoryStorage()
        : m_Install({&DescribeStore, &CreateStore, nullptr, &FindBoxEntry, nullptr, nullptr, &GpiState})
    {
        // The tables outlive a test, and stale addresses in them could match components of the
        // next one.
        g_Stores.clear();
        g_Created.clear();
        g_BoxEntries.clear();
    }

    // Leaves the flags at the struct's default of 1536, which the first test checks in the copy.
    STransitoryStoreData SignalStore(CmSignal* target, CmSignal* source)
    {
        STransitoryStoreData data;
        data.kind = ETransitoryStoreKind::Signal;
        // Both 32-bit halves are set and differ (2 and 1); a copy cut to 32 bits would come out as
        // 1.
        data.indices = 0x0000000200000001ull;
        data.components[0] = target;
        data.components[1] = source;
        return data;
    }

    model_test::ScopedInstall<CTransitoryStorageServices, SetTransitoryStorageServices> m_Install;
};

TEST_F(TransitoryStorage, UpdateTakesTheBinAndOneEntryPerDescribedStore)
{
    CmSignal* target = MakeSignal("T");
    CmSignal* source = MakeSignal("S");
    FakeBin bin(&m_Root);
    bin.reference = target;
    bin.AddStore(SignalStore(target, source));
    bin.entries.emplace_back(new CMatrix_Component(Commissioner()));  // a store without a kind

    // The constructor copies nothing, so the first UpdateFrom meets stamps 0 and 0 against 10 and
    // 20 and reports a change.
    Transitory_StorageBin copy(bin);
    EXPECT_TRUE(copy.UpdateFrom(bin));
    EXPECT_EQ(copy.GetRsn(), RSN(0x42));
    EXPECT_EQ(copy.GetStamp1(), 10u);
    EXPECT_EQ(copy.GetStamp2(), 20u);
    EXPECT_EQ(copy.GetReferenceRsn(), target->GetRsn());
    EXPECT_EQ(copy.GetText(2), "three");
    EXPECT_TRUE(copy.GetFlag());
    ASSERT_EQ(copy.GetEntries().size(), 1u) << "the store without a kind is skipped";
    auto* entry = dynamic_cast<Transitory_StorageBinEntry_Signal*>(copy.GetEntries()[0]);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->target, target->GetRsn());
    EXPECT_EQ(entry->source, source->GetRsn());
    EXPECT_EQ(entry->indices, 0x0000000200000001ull);
    EXPECT_EQ(entry->GetFlags(), 1536u);

    // Equal bin values: no change, even when the entries differ.
    bin.entries.clear();
    // Entries are taken only together with a bin-level change. The bin is empty now, but its
    // stamps, texts and flag are as before, so the copy keeps its one entry.
    EXPECT_FALSE(copy.UpdateFrom(bin));
    EXPECT_EQ(copy.GetEntries().size(), 1u);
}

TEST_F(TransitoryStorage, ASecondUpdateCarriesTheNewValuesWhereverTheKindsChange)
{
    CmSignal* target = MakeSignal("T");
    CmSignal* source = MakeSignal("S");
    CmSignal* other = MakeSignal("O");
    FakeBin bin(&m_Root);
    STransitoryStoreData label;
    label.kind = ETransitoryStoreKind::SignalLabel;
    label.number = 3;
    label.text = "Cam 1";
    label.components[0] = target;
    bin.AddStore(SignalStore(target, source));
    bin.AddStore(label);
    bin.AddStore(SignalStore(other, source));
    Transitory_StorageBin copy(bin);
    ASSERT_TRUE(copy.UpdateFrom(bin));
    ASSERT_EQ(copy.GetEntries().size(), 3u);

    // Saved again: the same kind first with another source, a GPO where the label was, one
    // entry fewer.
    bin.entries.clear();
    // Indices and flags differ from the first round's as well, so values left over from the
    // earlier entry would be noticed.
    STransitoryStoreData connect = SignalStore(target, other);
    connect.indices = 7;
    connect.flags = 0x100;
    STransitoryStoreData gpo;
    gpo.kind = ETransitoryStoreKind::Gpo;
    gpo.number = 2;
    gpo.components[0] = source;
    bin.AddStore(connect);
    bin.AddStore(gpo);
    // Needed for the second update to look at the entries at all: with equal bin-level values
    // UpdateFrom would return false and keep the old three.
    bin.stamp1 = 11;
    ASSERT_TRUE(copy.UpdateFrom(bin));
    ASSERT_EQ(copy.GetEntries().size(), 2u);
    auto* first = dynamic_cast<Transitory_StorageBinEntry_Signal*>(copy.GetEntries()[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->target, target->GetRsn());
    EXPECT_EQ(first->source, other->GetRsn());
    EXPECT_EQ(first->indices, 7u);
    EXPECT_EQ(first->GetFlags(), 0x100u);
    // Position 1 held a label entry before. The kinds are separate classes, so the update must end
    // up with an object of the GPO class there, not the old one with new values.
    auto* second = dynamic_cast<Transitory_StorageBinEntry_GPO*>(copy.GetEntries()[1]);
    ASSERT_NE(second, nullptr) << "a label's entry never stands for a GPO";
    EXPECT_EQ(second->gpi, source->GetRsn());
    EXPECT_EQ(second->action, 2);
}

TEST_F(TransitoryStorage, ACopyNewerByBothStampsIsKept)
{
    FakeBin current(&m_Root);
    current.stamp1 = 50;
    current.stamp2 = 60;
    Transitory_StorageBin copy(current);
    ASSERT_TRUE(copy.UpdateFrom(current));

    FakeBin stale(&m_Root);
    stale.rsn = RSN(8);
    stale.stamp1 = 49;
    stale.stamp2 = 59;
    stale.texts[0] = "stale";
    // The copy is ahead on both counts, 50 against 49 and 60 against 59, so stamps and texts stay.
    // False does not mean untouched, though: the serial number is taken over all the same.
    EXPECT_FALSE(copy.UpdateFrom(stale));
    EXPECT_EQ(copy.GetStamp1(), 50u);
    EXPECT_EQ(copy.GetText(0), "one");
    EXPECT_EQ(copy.GetRsn(), RSN(8)) << "apart from its serial number";

    FakeBin halfNewer(&m_Root);
    halfNewer.stamp1 = 49;  // older, but the second stamp is newer
    halfNewer.stamp2 = 70;
    // Here 50 is ahead of 49 but 60 is behind 70, so the copy is not newer by both stamps and
    // takes the bin, even though its first stamp goes back to 49.
    EXPECT_TRUE(copy.UpdateFrom(halfNewer));
    EXPECT_EQ(copy.GetStamp1(), 49u);
    EXPECT_EQ(copy.GetStamp2(), 70u);
}

TEST_F(TransitoryStorage, RestoreSkipsEntriesWhoseRequiredComponentsAreGone)
{
    CmSignal* target = MakeSignal("T");
    CmSignal* source = MakeSignal("S");
    CmSignal* gone = MakeSignal("gone");
    CMatrix_Component boxEntry(Commissioner());
    g_BoxEntries[boxEntry.GetRsn().GetValue()] = &boxEntry;

    FakeBin bin(&m_Root);
    bin.AddStore(SignalStore(target, source));
    bin.AddStore(SignalStore(gone, source));
    bin.AddStore(SignalStore(target, gone));
    STransitoryStoreData boxed;
    boxed.kind = ETransitoryStoreKind::BoxedSignal;
    // Only slot 1, the target box entry, is filled; both signals and the source box entry stay
    // null.
    boxed.components[1] = &boxEntry;
    bin.AddStore(boxed);
    Transitory_StorageBin copy(bin);
    ASSERT_TRUE(copy.UpdateFrom(bin));
    ASSERT_EQ(copy.GetEntries().size(), 4u);
    // Destroyed after the update, which still had to read its serial number, and before the
    // restore, whose lookup then finds nothing for it.
    Destroy(gone);

    FakeBin into(&m_Root);
    // Gives the restore something to remove: if old entries stayed, the bin would end up with four
    // instead of three.
    into.AddStore(SignalStore(target, source));  // replaced by the restore
    copy.RestoreInto(into);
    EXPECT_EQ(into.stamp1, 10u);
    EXPECT_EQ(into.texts[1], "two");
    EXPECT_EQ(into.rsn, RSN(0x42)) << "identity untouched";
    // Of the four entries, the one whose target is gone creates nothing. The one without its
    // source is created with a null slot, and the intact connect and the boxed one complete the
    // three.
    ASSERT_EQ(g_Created.size(), 3u);
    ASSERT_EQ(into.entries.size(), 3u);
    EXPECT_EQ(g_Created[0].components[0], target);
    EXPECT_EQ(g_Created[0].components[1], source);
    EXPECT_EQ(g_Created[1].components[0], target) << "the connect without its source";
    EXPECT_EQ(g_Created[1].components[1], nullptr);
    EXPECT_EQ(g_Created[2].kind, ETransitoryStoreKind::BoxedSignal);
    EXPECT_EQ(g_Created[2].components[1], &boxEntry) << "a box entry alone is enough";
}

TEST_F(TransitoryStorage, EveryKindRoundTrips)
{
    // The serial number needs 37 bits, so it cannot fit the four bytes that a null one takes in
    // the stream.
    Transitory_StorageBin copy(RSN(0x1234567890ull), 5);
    auto* signal = new Transitory_StorageBinEntry_Signal;
    signal->indices = 77;
    signal->target = RSN(1);
    signal->source = RSN(2);
    signal->SetFlags(3);
    // The copy owns the entry from here on; the test must not delete it.
    copy.AddEntry(signal);
    auto* label = new Transitory_StorageBinEntry_SignalLabel;
    label->number = 4;
    label->text = "Label";
    label->signal = RSN(5);
    copy.AddEntry(label);
    auto* gpo = new Transitory_StorageBinEntry_GPO;
    gpo->gpi = RSN(6);
    // A negative action checks that the sign survives storing.
    gpo->action = -1;
    copy.AddEntry(gpo);
    auto* parameter = new Transitory_StorageBinEntry_Parameter;
    parameter->parameter = RSN(7);
    parameter->value = "0.5";
    copy.AddEntry(parameter);
    auto* mimic = new Transitory_StorageBinEntry_Mimic;
    mimic->button = RSN(8);
    mimic->button2 = RSN(9);
    copy.AddEntry(mimic);
    auto* boxed = new Transitory_StorageBinEntry_BoxedSignal;
    boxed->targetEntry = RSN(10);
    boxed->sourceSignal = RSN(11);
    copy.AddEntry(boxed);
    auto* boxedLabel = new Transitory_StorageBinEntry_BoxedSignalLabel;
    boxedLabel->entry = RSN(12);
    boxedLabel->text = "x";
    copy.AddEntry(boxedLabel);
    auto* meta = new Transitory_StorageBinEntry_BoxedMetaParameter;
    meta->signal = RSN(13);
    meta->alias = "Gain";
    meta->value = "3";
    copy.AddEntry(meta);
    const std::string bytes = Build([&](CxArchive& ar) { copy.Serialize(ar); });

    Transitory_StorageBin loaded;
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_EQ(loaded.GetRsn(), RSN(0x1234567890ull));
    EXPECT_EQ(loaded.GetStamp1(), 5u);
    const auto& entries = loaded.GetEntries();
    ASSERT_EQ(entries.size(), 8u);
    auto* s = dynamic_cast<Transitory_StorageBinEntry_Signal*>(entries[0]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->indices, 77u);
    EXPECT_EQ(s->source, RSN(2));
    EXPECT_EQ(s->GetFlags(), 3u);
    EXPECT_EQ(dynamic_cast<Transitory_StorageBinEntry_SignalLabel*>(entries[1])->text, "Label");
    EXPECT_EQ(dynamic_cast<Transitory_StorageBinEntry_GPO*>(entries[2])->action, -1);
    EXPECT_EQ(dynamic_cast<Transitory_StorageBinEntry_Parameter*>(entries[3])->value, "0.5");
    EXPECT_EQ(dynamic_cast<Transitory_StorageBinEntry_Mimic*>(entries[4])->button2, RSN(9));
    EXPECT_EQ(dynamic_cast<Transitory_StorageBinEntry_BoxedSignal*>(entries[5])->sourceSignal, RSN(11));
    EXPECT_EQ(dynamic_cast<Transitory_StorageBinEntry_BoxedSignalLabel*>(entries[6])->entry, RSN(12));
    auto* m = dynamic_cast<Transitory_StorageBinEntry_BoxedMetaParameter*>(entries[7]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->alias, "Gain");
    EXPECT_EQ(m->value, "3");
    EXPECT_EQ(m->signal, RSN(13));
}

TEST_F(TransitoryStorage, EmptyCopyAndIgnoredEntryVersions)
{
    Transitory_StorageBin empty;
    const std::string bytes = Build([&](CxArchive& ar) { empty.Serialize(ar); });
    // RSN 4, stamp 8, RSN 4, three empty UTF-16 strings of 4, stamp 8, flag 1, count 2.
    EXPECT_EQ(bytes.size(), 4u + 8 + 4 + 3 * 4 + 8 + 1 + 2);

    // Writes the bare members without the object writer, because the entry's Serialize reads them
    // directly. The two leading words stand where the versions go, and the explicit integer types
    // fix the width of each field: a version word left unread would shift the flags away from 9.
    const std::string entry = Build([](CxArchive& ar) {
        ar << uint16_t{0x1234} << uint16_t{0xBEEF} << uint32_t{9} << uint64_t{1};
        ar.WriteRsn(RSN(2));
        ar.WriteRsn(RSN(3));
    });
    Transitory_StorageBinEntry_Signal loaded;
    Load(entry, [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_EQ(loaded.GetFlags(), 9u);
    EXPECT_EQ(loaded.source, RSN(3));
}

TEST_F(TransitoryStorage, BaseEntryAndBadStreams)
{
    Transitory_StorageBinEntry base;
    EXPECT_THROW(base.UpdateFrom(STransitoryStoreData{}), std::logic_error);
    EXPECT_EQ(base.CreateStore(m_Root), nullptr);
    Transitory_StorageBinEntry_GPO gpo;
    // A default STransitoryStoreData has kind Signal, so the GPO entry declines it with false,
    // where the base class throws.
    EXPECT_FALSE(gpo.UpdateFrom(STransitoryStoreData{})) << "a store of another kind";

    // Writes all that precedes the entry count, in stream order: serial number, first stamp,
    // reference, three texts, second stamp, flag. It has to change together with
    // Transitory_StorageBin::Serialize.
    const auto head = [](CxArchive& ar) {
        ar.WriteRsn(RSN());
        ar << uint64_t{0};
        ar.WriteRsn(RSN());
        ar << std::string() << std::string() << std::string() << uint64_t{0} << false;
    };
    const auto load = [](CxArchive& ar) { Transitory_StorageBin().Serialize(ar); };
    CmSignal* signal = MakeSignal("not an entry");
    EXPECT_EQ(Refusal(Build([&](CxArchive& ar) {
                  head(ar);
                  ar.WriteCount(1);
                  ar.WriteObject(signal);
              }),
              load),
              CArchiveException::badClass);
    // 50000 is below kMaxEntries (1048576), so the count itself is acceptable and reading fails
    // only because no entry follows.
    EXPECT_EQ(Refusal(Build([&](CxArchive& ar) {
                  head(ar);
                  ar.WriteCount(50000);
              }),
              load),
              CArchiveException::endOfFile);

    // A cut entry list leaves the copy as it was.
    Transitory_StorageBin copy(RSN(5), 1);
    copy.AddEntry(new Transitory_StorageBinEntry_Mimic);
    Transitory_StorageBinEntry_Mimic mimic;
    // Announces two entries but holds one, so the failure comes after the header and a first entry
    // were read. The header carries a null serial number, so any early assignment to the copy
    // would show against RSN 5.
    const std::string cut = Build([&](CxArchive& ar) {
        head(ar);
        ar.WriteCount(2);
        ar.WriteObject(&mimic);
    });
    EXPECT_EQ(Refusal(cut, [&](CxArchive& ar) { copy.Serialize(ar); }), CArchiveException::endOfFile);
    EXPECT_EQ(copy.GetRsn(), RSN(5));
    EXPECT_EQ(copy.GetEntries().size(), 1u);
}

TEST_F(TransitoryStorage, GpoStateFollowsTheGpiUnlessOlder)
{
    CMatrix_Component gpi(Commissioner());
    // The constructor ignores its argument; the serial number arrives with the first Update.
    Transitory_GPIO_state record(&gpi);
    g_GpiState = 1;
    g_GpiTime = 100;
    // The record starts at time 0 and state 0, so time 100 is not older and state 1 differs.
    EXPECT_TRUE(record.Update(&gpi));
    EXPECT_EQ(record.GetRsn(), gpi.GetRsn());
    EXPECT_EQ(record.GetState(), 1);
    EXPECT_FALSE(record.Update(&gpi)) << "same state";
    g_GpiState = 0;
    EXPECT_TRUE(record.Update(&gpi)) << "equal time, other state";
    g_GpiState = 1;
    g_GpiTime = 50;
    // Time 50 lies before the recorded 100, so the differing state 1 is not taken and the record
    // stays at 0.
    EXPECT_FALSE(record.Update(&gpi)) << "older";
    EXPECT_EQ(record.GetState(), 0);

    const std::string bytes = Build([&](CxArchive& ar) { record.Serialize(ar); });
    Transitory_GPIO_state loaded;
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_EQ(loaded.GetRsn(), gpi.GetRsn());
    // Still 100: the older report did not move the time back either.
    EXPECT_EQ(loaded.GetTime(), 100u);
    EXPECT_EQ(loaded.GetState(), 0);
}

}  // namespace
