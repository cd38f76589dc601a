/*
 * Exercises the base behaviour of configuration components against a small in-memory root: change
 * counting, the list of recently changed objects, deletion, default texts, command texts, view
 * updates and the stored base part. Most state checks go through a commissioner, which links a
 * component to the root, so a change, a touch or a load can be observed in the root's counters,
 * newest end and map. The storing tests write a component into a memory file and compare exact
 * bytes, or load hand-written bytes for older schemas, missing documents and cut-off input. Tests
 * that install component services put the earlier ones back, because those services are shared by
 * the whole process.
 */
#include "core/matrix_component.h"

#include <gtest/gtest.h>

#include "core/commissioner.h"
#include "core/component_pointer.h"
#include "core/cx_archive.h"
#include "core/test_support.h"

using namespace test_support;

namespace matrix_component_test {

// A configuration root that also stands for the configuration and its document and records
// what components report to it.
class TestRoot : public TestMatrixRoot
{
public:
    // The cast only yields a distinct address for the tests to compare. The object is not a
    // CMatrix, so nothing may call through this pointer.
    CMatrix* GetMatrix() override { return reinterpret_cast<CMatrix*>(this); }
    CMatrix_Document* GetDocument() override { return reinterpret_cast<CMatrix_Document*>(&documentTag); }
    void SetModifiedFlag() override { ++modifiedFlags; }
    // Receives what CMatrix_Component::Touch forwards. It puts the component at the newest end and
    // gives it the next state serial even when time is 0; only the state time depends on a
    // non-zero time.
    void TouchComponent(CMatrix_Component* component, uint64_t time, int kind) override
    {
        component->MoveToFrontOfChangedList();
        component->SetStateSerial(AtomicIncrement64(stateSerial));
        if (time)
            component->SetStateTime(time);
        lastTouchKind = kind;
    }

    // Only the address matters: GetDocument hands it out as the document pointer, and the value is
    // never read.
    int documentTag = 0;
    uint64_t stateSerial = 0;
    int modifiedFlags = 0;
    // Starts at -1, a kind no test passes, so a touch that did not arrive is told apart from one
    // of kind 0.
    int lastTouchKind = -1;
};

// The document an archive asks for its component format and its commissioner. Passing a lower
// format imitates an older configuration file, and the node lookups find nothing because the base
// part holds no node references.
class TestDocument : public IArchiveDocument
{
public:
    explicit TestDocument(CCommissioner* commissioner, uint32_t format = kCurrentComponentFormat)
        : m_pCommissioner(commissioner), m_Format(format)
    {
    }
    uint32_t GetComponentFormat() const override { return m_Format; }
    CCommissioner* GetCommissioner() override { return m_pCommissioner; }
    bool GetNodeSignals(const CMatrix_Component*, RSN&, RSN&) override { return false; }
    CMatrix_Component* FindOrCreateNode(RSN, RSN) override { return nullptr; }

private:
    CCommissioner* m_pCommissioner;
    uint32_t m_Format;
};

// The root is declared before the commissioner, which keeps its address, so it is built first and
// destroyed last. Components local to a test body go before both, and their destructors can still
// unregister.
class MatrixComponentTest : public ::testing::Test
{
protected:
    TestRoot root;
    CMatrix_Commissioner commissioner{&root};
};

// ---------------------------------------------------------------------------------------------
// Changes

TEST_F(MatrixComponentTest, SetModifiedTakesTheNextChangeNumber)
{
    // The service is a plain function pointer, so the lambda below cannot capture anything. A
    // static variable carries the result out, and it is reset in case the test runs repeatedly.
    static CMatrix_Component* s_Notified;
    s_Notified = nullptr;
    CMatrix_ComponentServices services;
    services.componentModified = [](CMatrix_Component* c) { s_Notified = c; };
    const CMatrix_ComponentServices previous = SetMatrixComponentServices(services);

    CMatrix_Component a(&commissioner);
    CMatrix_Component b(&commissioner);
    // The counter is advanced before it is taken as stamp: from 41 the first change gets 42 and
    // the second 43.
    root.changeCounter = 41;
    a.SetModified(&b);
    EXPECT_EQ(a.GetChangeCount(), 1u);
    EXPECT_EQ(a.GetChangeStamp(), 42u);
    EXPECT_EQ(root.modifiedFlags, 1);
    EXPECT_EQ(s_Notified, nullptr);  // only a component's own change reaches the port items

    a.SetModified(&a);
    EXPECT_EQ(a.GetChangeCount(), 2u);
    EXPECT_EQ(a.GetChangeStamp(), 43u);
    EXPECT_EQ(s_Notified, &a);
    // Without this, later tests would keep reporting changes to this test's lambda.
    SetMatrixComponentServices(previous);
}

TEST_F(MatrixComponentTest, WithoutCommissionerOnlyTheCountChanges)
{
    CMatrix_Component loose;
    // A non-zero stamp makes the check below meaningful: 9 must survive, whereas a default of 0
    // could not be told from a stamp that had been reset.
    loose.SetChangeStamp(9);
    loose.SetModified(nullptr);
    EXPECT_EQ(loose.GetChangeCount(), 1u);
    EXPECT_EQ(loose.GetChangeStamp(), 9u);
    EXPECT_EQ(loose.GetMatrix(), nullptr);
    EXPECT_EQ(loose.GetDocument(), nullptr);
    loose.Touch(123, 2);  // no root: nothing
    EXPECT_EQ(loose.GetStateTime(), CxTime());
}

TEST_F(MatrixComponentTest, RootIsReachedThroughTheCommissioner)
{
    CMatrix_Component a(&commissioner);
    EXPECT_EQ(a.GetMatrix(), root.GetMatrix());
    EXPECT_EQ(a.GetDocument(), root.GetDocument());
    EXPECT_EQ(a.GetCommissioner(), &commissioner);
}

TEST_F(MatrixComponentTest, TouchForwardsToTheRoot)
{
    CMatrix_Component a(&commissioner);
    a.Touch(5000, 3);
    EXPECT_EQ(root.lastTouchKind, 3);
    EXPECT_EQ(a.GetStateTime(), CxTime(5000));
    // The root's serial starts at 0 and is incremented before it is stored, so the first touch
    // yields 1 and the second 2.
    EXPECT_EQ(a.GetStateSerial(), 1u);
    EXPECT_EQ(root.newest, &a);
    a.Touch(0, 2);  // time 0 keeps the state time
    EXPECT_EQ(a.GetStateTime(), CxTime(5000));
    EXPECT_EQ(a.GetStateSerial(), 2u);
}

TEST_F(MatrixComponentTest, ChangedListKeepsTheNewestAtTheRoot)
{
    CMatrix_Component a(&commissioner), b(&commissioner), c(&commissioner);
    // Each call puts its component at the newest end, so after three calls the order from newest
    // to oldest is c, b, a.
    a.MoveToFrontOfChangedList();
    b.MoveToFrontOfChangedList();
    c.MoveToFrontOfChangedList();
    a.MoveToFrontOfChangedList();  // a moves from the old end to the front: a, c, b
    EXPECT_EQ(root.newest, &a);
    EXPECT_EQ(a.GetOlderChanged(), &c);
    EXPECT_EQ(c.GetOlderChanged(), &b);
    EXPECT_EQ(b.GetOlderChanged(), nullptr);
    EXPECT_EQ(b.GetNewerChanged(), &c);

    c.LeaveChangedList();  // from the middle
    EXPECT_EQ(a.GetOlderChanged(), &b);
    EXPECT_EQ(b.GetNewerChanged(), &a);
    // Leaving also clears the component's own links. Its destructor leaves the list again, and
    // leftover links would then rewire neighbours it no longer belongs to.
    EXPECT_EQ(c.GetOlderChanged(), nullptr);
    EXPECT_EQ(c.GetNewerChanged(), nullptr);

    a.LeaveChangedList();  // the newest: the root's end moves to the older neighbour
    EXPECT_EQ(root.newest, &b);
    EXPECT_EQ(b.GetNewerChanged(), nullptr);
    b.LeaveChangedList();
    EXPECT_EQ(root.newest, nullptr);
    b.LeaveChangedList();  // not listed: nothing
    EXPECT_EQ(root.newest, nullptr);
}

TEST_F(MatrixComponentTest, DeleteUnregistersResetsPointersAndParks)
{
    // Must come from the heap: Delete only parks the object and the purge below destroys it, so a
    // local variable would be destroyed twice.
    auto* doomed = new CMatrix_Component(&commissioner);
    CMatrix_Component holder(&commissioner);
    CComponentPointer<CMatrix_Component> pointer(&holder, eeComponentPointer_Refer, doomed);
    doomed->MoveToFrontOfChangedList();
    // Taken before Delete, so that the lookup below uses the number under which the component was
    // registered.
    const RSN rsn = doomed->GetRsn();
    // The parking list is shared by all components of the process, so the test compares against
    // the count before instead of expecting exactly one.
    const size_t parked = CComponent::GetDeferredDeletionCount();

    doomed->Delete();
    EXPECT_TRUE(pointer.IsNull());
    EXPECT_EQ(root.LookupRsn(rsn), nullptr);
    EXPECT_EQ(root.newest, nullptr);
    // Parking keeps the memory alive, which is why the object may still be read here. After the
    // purge below, doomed dangles and must not be used.
    EXPECT_TRUE(doomed->IsDeletePending());
    EXPECT_EQ(CComponent::GetDeferredDeletionCount(), parked + 1);
    // At least one, not exactly one, because objects parked earlier are purged along with this
    // one.
    EXPECT_GE(CComponent::PurgeDeletedComponents(true), 1);
    EXPECT_EQ(CComponent::GetDeferredDeletionCount(), 0u);
}

TEST(AtomicIncrementTest, ConcurrentIncrementsAllCount)
{
    uint64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                AtomicIncrement64(counter);
        });
    for (auto& thread : threads)
        thread.join();
    // Four threads of 1000 increments give 4000 if none is lost, and this call returns the value
    // after its own increment, 4001.
    EXPECT_EQ(AtomicIncrement64(counter), 4001u);
}

// ---------------------------------------------------------------------------------------------
// Names, tool tips, commands

class Named : public CMatrix_Component
{
public:
    std::string GetDisplayName() const override { return "Router 1"; }
    std::string GetTypeName() const override { return "Node"; }
};

TEST(MatrixComponentTextTest, DefaultTexts)
{
    CMatrix_Component plain;
    EXPECT_EQ(plain.GetTypeName(), "CMatrix_Component");
    EXPECT_EQ(plain.GetDisplayName(), "<Unknown>");
    EXPECT_EQ(plain.GetDescription(), "<Unknown>");
    EXPECT_EQ(plain.GetShortName(), "<Unknown>");
    EXPECT_EQ(plain.GetSortName(), "<Unknown>");
    EXPECT_EQ(CMatrix_Component::Describe(&plain), "{CMatrix_Component: <Unknown>}");

    Named named;
    EXPECT_EQ(named.GetDescription(), "Router 1");
    EXPECT_EQ(named.GetShortName(), "Router 1");
    EXPECT_EQ(CMatrix_Component::Describe(&named), "{Node: Router 1}");

    EXPECT_EQ(CMatrix_Component::Describe(nullptr), "{null}");
    EXPECT_EQ(CMatrix_Component::DisplayNameOf(nullptr), "<NULL>");
    EXPECT_EQ(CMatrix_Component::DescriptionOf(nullptr), "{null}");
    EXPECT_EQ(CMatrix_Component::ShortNameOf(nullptr), "<NULL>");
    EXPECT_EQ(CMatrix_Component::DisplayNameOf(&named), "Router 1");

    std::string title, body;
    EXPECT_FALSE(named.GetToolTip(title, body));
    EXPECT_EQ(title, "Node");
    EXPECT_EQ(body, "<b>Sorry, no further information available.</b><br>");

    std::string text;
    named.Format(text, nullptr);
    EXPECT_EQ(text, "<ERROR: Node is missing CxFormatter Interface>");
    // The same string is passed on without clearing, so the exact comparison also shows that each
    // call replaces the text and does not append to it.
    named.FormatForScheduler(text, nullptr);
    EXPECT_EQ(text, "<ERROR: Node is missing CxFormatter_Scheduler Interface>");
    CMatrix_Component::FormatComponent(nullptr, nullptr, text);
    EXPECT_EQ(text, "<NULL>");
    CMatrix_Component::FormatComponent(nullptr, &named, text);
    EXPECT_EQ(text, "<ERROR: Node is missing CxFormatter Interface>");
}

TEST(MatrixComponentTextTest, BaseOffersNothing)
{
    CMatrix_Component plain;
    // Starts non-empty to show that the base clears the text as well as returning false; a caller
    // never sees names left from an earlier query.
    std::string names = "stale";
    EXPECT_FALSE(plain.GetCommandNames(nullptr, names));
    EXPECT_EQ(names, "");
    std::vector<STriggerType> types;
    std::vector<STriggerEvent> events;
    std::vector<SValueString> values;
    std::vector<const CRuntimeClass*> pages;
    EXPECT_FALSE(plain.GetTriggerTypes(types));
    EXPECT_FALSE(plain.GetTriggerEvents(events));
    EXPECT_FALSE(plain.GetValueStrings(values));
    EXPECT_FALSE(plain.GetPropertyPageClasses(pages));
    EXPECT_TRUE(types.empty() && events.empty() && values.empty() && pages.empty());
    EXPECT_FALSE(plain.IsStorable());
    EXPECT_FALSE(plain.ShowProperties());
    EXPECT_FALSE(plain.ApplyDeferral(nullptr));
    EXPECT_EQ(plain.GetCommandArray(), nullptr);
    // Asking for creation changes nothing here, since the base class has no place to keep a meta
    // object.
    EXPECT_EQ(plain.GetMeta(true), nullptr);
    plain.SetMeta(nullptr);  // refused with a trace line, nothing else
    EXPECT_EQ(plain.GetMeta(false), nullptr);
}

// A target that offers commands, and a carrier that records which command it was asked for.
class NodeLike : public CMatrix_Component
{
public:
    bool GetCommandNames(CMatrix_Component*, std::string& names) const override
    {
        names = "Connect\nQueue: Connect & Flush\nToggle";
        return true;
    }
};

class Carrier : public CMatrix_Component
{
public:
    CMatrix_ComponentCommand* CreateCommand(CMatrix_Component* target, const std::string& name) override
    {
        requests.emplace_back(target, name);
        // Null is enough, because the test looks at the recorded requests and not at a created
        // command.
        return nullptr;
    }
    std::vector<std::pair<CMatrix_Component*, std::string>> requests;
};

TEST(MatrixComponentCommandTest, DefaultCommandUsesTheTargetsFirstName)
{
    NodeLike node;
    CMatrix_Component silent;
    Carrier carrier;
    carrier.CreateDefaultCommand(&node);
    carrier.CreateDefaultCommand(&silent);   // no names: nothing asked
    carrier.CreateDefaultCommand(nullptr);
    // Just the first of the three calls reaches CreateCommand; a target without names and a null
    // target are both stopped before it.
    ASSERT_EQ(carrier.requests.size(), 1u);
    EXPECT_EQ(carrier.requests[0].first, &node);
    EXPECT_EQ(carrier.requests[0].second, "Connect");
}

TEST(MatrixComponentCommandTest, CommandTextsSplitAtTheArgumentMarker)
{
    std::string name, argument;
    // The literal is split on purpose: a hex escape takes in every following hex digit, so writing
    // 12 directly after it would make it part of the escape.
    EXPECT_TRUE(CMatrix_Component::SplitCommandText("Set Label Override\xC2\xB0" "12", name, argument));
    EXPECT_EQ(name, "Set Label Override");
    EXPECT_EQ(argument, "12");
    // A marker with nothing after it still counts as a split. The true result with an empty
    // argument sets this apart from a text without a marker, which returns false.
    EXPECT_TRUE(CMatrix_Component::SplitCommandText("Load\xC2\xB0", name, argument));
    EXPECT_EQ(name, "Load");
    EXPECT_EQ(argument, "");
    EXPECT_FALSE(CMatrix_Component::SplitCommandText("Connect", name, argument));
    EXPECT_EQ(name, "Connect");
    EXPECT_EQ(argument, "");
    EXPECT_EQ(CMatrix_Component::FirstCommandName("Toggle"), "Toggle");
    EXPECT_EQ(CMatrix_Component::FirstCommandName("A\nB"), "A");
    EXPECT_EQ(CMatrix_Component::FirstCommandName(""), "");
}

TEST(MatrixComponentViewTest, UpdateAllViewsGoesToTheInstalledService)
{
    struct Seen
    {
        CMatrix_Document* document;
        void* sender;
        int32_t hint;
        CObject* object;
    };
    static Seen s_Seen;
    s_Seen = {};
    CMatrix_ComponentServices services;
    services.updateAllViews = [](CMatrix_Document* d, void* s, int32_t h, CObject* o) { s_Seen = {d, s, h, o}; };
    const CMatrix_ComponentServices previous = SetMatrixComponentServices(services);

    TestRoot root;
    CMatrix_Commissioner commissioner(&root);
    CMatrix_Component a(&commissioner);
    int sender = 0;
    a.UpdateAllViews(&sender, 48, &a);
    EXPECT_EQ(s_Seen.document, root.GetDocument());
    EXPECT_EQ(s_Seen.sender, &sender);
    EXPECT_EQ(s_Seen.hint, 48);
    EXPECT_EQ(s_Seen.object, &a);
    SetMatrixComponentServices(previous);
    a.UpdateAllViews(nullptr, 1, nullptr);  // no service: nothing
    // The hint from the first call is still there, so the second call, made with 1, did not reach
    // the lambda.
    EXPECT_EQ(s_Seen.hint, 48);
}

// ---------------------------------------------------------------------------------------------
// Stored base part

class MatrixComponentStoreTest : public MatrixComponentTest
{
protected:
    // The base part of `component` written through an archive with `document` (may be null).
    std::string Store(CMatrix_Component& component, IArchiveDocument* document)
    {
        CMemFile file;
        {
            CxArchive ar(&file, CArchive::store);
            ar.AttachDocument(document);
            component.Serialize(ar);
            // Closing writes out what the archive still buffers, and the inner scope ends the
            // archive before the file's bytes are read.
            ar.Close();
        }
        return file.GetDataString();
    }
    // Loads `bytes` into `component` through an archive with `document` (may be null).
    void Load(const std::string& bytes, CMatrix_Component& component, IArchiveDocument* document,
              bool collect = false)
    {
        CMemFile file(bytes);
        CxArchive ar(&file, CArchive::load);
        ar.AttachDocument(document);
        // Must be set before Serialize, because the choice between registering and merely
        // recording the component is made at the end of that call.
        if (collect)
            ar.SetCollectMode();
        component.Serialize(ar);
    }
    // Builds a string byte by byte, so zero bytes are kept; a string made from a plain literal
    // would end at the first one.
    static std::string Bytes(std::initializer_list<int> values)
    {
        std::string s;
        for (int v : values)
            s.push_back(static_cast<char>(v));
        return s;
    }
};

TEST_F(MatrixComponentStoreTest, StoredFormWithDocument)
{
    CMatrix_Component a;
    a.SetRsn(RSN(0x12));
    a.SetChangeStamp(7);
    a.SetStateTime(0x0102030405060708ull);
    TestDocument document(&commissioner);
    // Seventeen bytes: schema 3, four for the identity 0x12, four for the stamp 7 and eight for
    // the state time. Numbers are stored lowest byte first, so 0x0102030405060708 appears as 8
    // down to 1.
    EXPECT_EQ(Store(a, &document), Bytes({3, 0x12, 0, 0, 0, 7, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(MatrixComponentStoreTest, WithoutDocumentIdentityAndStampAreZero)
{
    CMatrix_Component a;
    a.SetRsn(RSN(0x12));
    a.SetChangeStamp(7);
    a.SetStateTime(9);
    // Same length and layout as with a document: identity and stamp are written as zeros, not left
    // out, and the state time 9 is kept.
    const std::string expected = Bytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Store(a, nullptr), expected);

    CMemFile file;  // the class library's archive as well
    {
        CArchive ar(&file, CArchive::store);
        a.Serialize(ar);
        ar.Close();
    }
    EXPECT_EQ(file.GetDataString(), expected);
}

TEST_F(MatrixComponentStoreTest, RoundTripCommissionsTheLoadedComponent)
{
    // Has no commissioner and so is not in the root's map, which lets b take over the same
    // identity without a clash.
    CMatrix_Component a;
    a.SetRsn(RSN(0x100000005ull));  // needs the wide form
    a.SetChangeStamp(7);
    a.SetStateTime(123456789);
    TestDocument document(&commissioner);
    const std::string bytes = Store(a, &document);

    // Differs from the stored stamp, so that reading 7 below proves the stamp came from the file
    // and not from the counter.
    root.changeCounter = 100;
    CMatrix_Component b;
    Load(bytes, b, &document);
    EXPECT_EQ(b.GetRsn(), RSN(0x100000005ull));
    EXPECT_EQ(b.GetChangeStamp(), 7u);
    EXPECT_EQ(b.GetStateTime(), CxTime(123456789));
    EXPECT_EQ(root.LookupRsn(b.GetRsn()), &b);

    // A second copy clashes with the first: it is renumbered, the first keeps its entry.
    CMatrix_Component c;
    Load(bytes, c, &document);
    EXPECT_NE(c.GetRsn(), b.GetRsn());
    EXPECT_EQ(root.LookupRsn(b.GetRsn()), &b);
    EXPECT_EQ(root.LookupRsn(c.GetRsn()), &c);
    commissioner.Unregister(&b);
    commissioner.Unregister(&c);
}

TEST_F(MatrixComponentStoreTest, OlderSchemasKeepTheirDefaults)
{
    TestDocument document(&commissioner);
    root.changeCounter = 50;
    // Schema 1: only the schema byte; the commissioner then gives a new number and the counter.
    CMatrix_Component one;
    Load(Bytes({1}), one, &document);
    EXPECT_EQ(one.GetRsn(), RSN(1));
    EXPECT_EQ(one.GetChangeStamp(), 50u);
    EXPECT_EQ(one.GetStateTime(), CxTime());

    // Schema 2: identity and stamp, no state time.
    CMatrix_Component two;
    // Schema 2 holds no state time, so loading must leave this value alone; 77 shows that the
    // field is not reset to zero.
    two.SetStateTime(77);
    Load(Bytes({2, 0x20, 0, 0, 0, 9, 0, 0, 0}), two, &document);
    EXPECT_EQ(two.GetRsn(), RSN(0x20));
    EXPECT_EQ(two.GetChangeStamp(), 9u);
    EXPECT_EQ(two.GetStateTime(), CxTime(77));
    commissioner.Unregister(&one);
    commissioner.Unregister(&two);
}

TEST_F(MatrixComponentStoreTest, LoadedWithoutCommissionerHasNoIdentity)
{
    // Carries identity 0x20 and stamp 9, which are read to keep the stream in step but dropped for
    // want of a commissioner. The state time 1 does not depend on one and stays.
    const std::string bytes = Bytes({3, 0x20, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    CMatrix_Component a;
    Load(bytes, a, nullptr);
    EXPECT_TRUE(a.GetRsn().IsNull());
    EXPECT_EQ(a.GetChangeStamp(), 0u);
    EXPECT_EQ(a.GetStateTime(), CxTime(1));

    CMatrix_Component b;  // through the class library's archive
    CMemFile file(bytes);
    CArchive ar(&file, CArchive::load);
    b.Serialize(ar);
    EXPECT_TRUE(b.GetRsn().IsNull());
    EXPECT_EQ(b.GetStateTime(), CxTime(1));
    EXPECT_TRUE(root.map.empty());
}

TEST_F(MatrixComponentStoreTest, CollectModeDefersRegistration)
{
    TestDocument document(&commissioner);
    CMatrix_Component a;
    Load(Bytes({3, 0x20, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), a, &document, true);
    // The stored identity is already set although the map stays empty, so in this mode the
    // component cannot yet be found by its RSN.
    EXPECT_EQ(a.GetRsn(), RSN(0x20));
    EXPECT_TRUE(root.map.empty());
}

TEST_F(MatrixComponentStoreTest, TruncatedBasePartIsRefused)
{
    TestDocument document(&commissioner);
    CMatrix_Component a;
    // After the schema byte the identity needs four bytes but two remain. The read throws before
    // the commissioning step, so no half-loaded component enters the map.
    EXPECT_THROW(Load(Bytes({3, 0x20, 0}), a, &document), CArchiveException);
    EXPECT_TRUE(root.map.empty());
}

TEST_F(MatrixComponentStoreTest, SerializeIfFormatNeedsTheMinimumFormat)
{
    CMatrix_Component a;
    a.SetRsn(RSN(3));
    TestDocument older(&commissioner, 266);
    TestDocument current(&commissioner, 267);
    // Returns the number of bytes written, which is enough to tell a skipped base part (0) from a
    // complete one (1 + 4 + 4 + 8 = 17).
    auto storeIf = [&](IArchiveDocument* document) {
        CMemFile file;
        CxArchive ar(&file, CArchive::store);
        ar.AttachDocument(document);
        a.SerializeIfFormat(ar, 267);
        ar.Close();
        return file.GetData().size();
    };
    EXPECT_EQ(storeIf(&older), 0u);
    EXPECT_EQ(storeIf(nullptr), 0u);
    EXPECT_EQ(storeIf(&current), 17u);
}

}  // namespace
