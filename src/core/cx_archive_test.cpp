/*
 * Checks CxArchive byte by byte: objects are written into a memory file, the result is compared
 * with hand-built bytes, and the same or deliberately altered bytes are loaded into a second
 * configuration. Store and Load wrap one archive each, while Config supplies the root and
 * commissioner in which numbers are looked up. The test component classes pass their number
 * through SerializeTestBase, which then lets the archive finish the component. In component mode,
 * classes that are not owned travel as references by number; in plain mode, pointers travel as
 * numbers and are resolved by a table at the end. Mode, commissioner and owned classes are set
 * before the first object passes through an archive.
 */
#include "core/cx_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "core/commissioner.h"
#include "core/matrix_component.h"
#include "core/test_support.h"
#include "core/trace.h"

using ::testing::HasSubstr;
using namespace test_support;

namespace cx_archive_test {

// --- bytes -----------------------------------------------------------------------------------

// An 8-bit-length UTF-16 string of ASCII text.
std::string Str(const std::string& ascii)
{
    // The length byte counts characters, not bytes, so Str("A") gives FF FE FF 01 41 00. The text
    // must be short enough for its size to fit that one byte.
    std::string out = Bytes("FF FE FF") + static_cast<char>(ascii.size());
    for (char c : ascii)
        out += std::string{c, '\0'};
    // The braces matter: they build the two characters c and NUL. With parentheses the same
    // arguments would mean c copies of NUL.
    return out;
}

// --- a configuration reduced to what the archive uses ----------------------------------------

class TestRoot : public TestMatrixRoot
{
public:
    // The number counter starts well above the small numbers the tests assign by hand, such as
    // 0x63. Tests on renumbering check only that the number changed, not which one was given out.
    // The change counter is compared with the stamp of a freshly loaded component.
    TestRoot()
    {
        rsnCounter = 0x1000;
        changeCounter = 5;
    }
};

// The base part of the test components: their RSN, then the archive's step.
void SerializeTestBase(CMatrix_Component& component, CArchive& ar)
{
    // A cast to a reference throws std::bad_cast for an archive of another type, so these classes
    // can be serialized only through a CxArchive.
    auto& cx = dynamic_cast<CxArchive&>(ar);
    RSN rsn = component.GetRsn();
    // One call serves both directions: it writes the local copy when storing and fills it when
    // loading, which is why the component is updated only in the loading branch.
    cx.SerializeRsn(rsn);
    if (ar.IsLoading())
        component.SetRsn(rsn);
    // Must follow SetRsn. When loading, the archive settles here what becomes of the number just
    // read: it may register the component, give it a new number if the old one is taken, or,
    // without a commissioner, leave it with none.
    cx.AfterComponentBase(&component);
}

// Test classes carry the names of the configuration classes the archive's tables name. They
// live only in this test program.

class CmSignal : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmSignal)
public:
    std::string m_Name;
    // The name follows the base part, so a stored signal is its number and then the string.
    // Streams built by hand for a signal written in full need both.
    void Serialize(CArchive& ar) override
    {
        SerializeTestBase(*this, ar);
        if (ar.IsStoring())
            ar << m_Name;
        else
            ar >> m_Name;
    }
    void SerializeVia(CxArchive& ar) override { Serialize(ar); }
};
// The schema, 1, is part of the class record in the stream. The hand-built bytes use Record(1,
// ...) and have to change along with it.
MV_IMPLEMENT_SERIAL(CmSignal, CMatrix_Component, 1)

// A crosspoint: the numbers of its source and target signals.
class CmNode : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmNode)
public:
    // The two signal numbers are not part of the node's own serialized data, so a node loaded as
    // an object has them unset. They reach a stream through GetNodeSignals, when a node pointer is
    // stored.
    RSN m_Source;
    RSN m_Target;
    void Serialize(CArchive& ar) override { SerializeTestBase(*this, ar); }
    void SerializeVia(CxArchive& ar) override { Serialize(ar); }
};
MV_IMPLEMENT_SERIAL(CmNode, CMatrix_Component, 1)

class CPanel : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CPanel)
public:
    void Serialize(CArchive& ar) override { SerializeTestBase(*this, ar); }
    void SerializeVia(CxArchive& ar) override { Serialize(ar); }
};
MV_IMPLEMENT_SERIAL(CPanel, CMatrix_Component, 1)

// Holds a pointer to a signal and one that may aim at a node.
class CTestHolder : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CTestHolder)
public:
    // Both pointers only refer to their targets; the holder does not delete them. Some other owner
    // must keep the targets, such as a Config or a parent's child list.
    CComponentPointer<CmSignal> m_Signal{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_Node{this, eeComponentPointer_Refer};
    void Serialize(CArchive& ar) override
    {
        SerializeTestBase(*this, ar);
        auto& cx = dynamic_cast<CxArchive&>(ar);
        // The order fixes the layout: the signal pointer comes first, then the node pointer with
        // its leading kind byte. Hand-built streams for a holder rely on it.
        cx.SerializePointer(m_Signal);
        cx.SerializeNodePointer(m_Node);
    }
    void SerializeVia(CxArchive& ar) override { Serialize(ar); }
};
MV_IMPLEMENT_SERIAL(CTestHolder, CMatrix_Component, 1)

// Owns the components it holds.
class CTestParent : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CTestParent)
public:
    ~CTestParent() override
    {
        // The children are raw pointers owned by this object, so a component may be in the list of
        // one parent only and must not be held by a unique_ptr as well.
        for (CObject* child : m_Children)
            delete child;
    }
    std::vector<CObject*> m_Children;
    void Serialize(CArchive& ar) override
    {
        // The parent's own number comes before its children, so the archive has already handled
        // the parent when the first child is read.
        SerializeTestBase(*this, ar);
        SerializeChildren(ar, m_Children);
    }
    void SerializeVia(CxArchive& ar) override { Serialize(ar); }
};
MV_IMPLEMENT_SERIAL(CTestParent, CMatrix_Component, 1)

// A configuration root object of the plain mode: its components, then the reference table.
class CTestConfig : public CObject
{
    MV_DECLARE_SERIAL(CTestConfig)
public:
    ~CTestConfig() override
    {
        for (CObject* child : m_Children)
            delete child;
    }
    std::vector<CObject*> m_Children;
    void Serialize(CArchive& ar) override
    {
        SerializeChildren(ar, m_Children);
        // Has to come after the children. The table names its objects by back-reference, as in 04
        // 00 for the object with number 4, and these can be resolved only when the objects have
        // already passed through the archive.
        dynamic_cast<CxArchive&>(ar).ResolveReferences();
    }
};
MV_IMPLEMENT_SERIAL(CTestConfig, CObject, 1)

// Stores the real base part of configuration components.
class CTestComponent : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CTestComponent)
public:
    uint16_t m_Value = 0;
    void Serialize(CArchive& ar) override
    {
        // Calls the real base class where the other test components use SerializeTestBase, so the
        // stream also holds the change stamp and the state time.
        CMatrix_Component::Serialize(ar);
        if (ar.IsStoring())
            ar << m_Value;
        else
            ar >> m_Value;
    }
};
MV_IMPLEMENT_SERIAL(CTestComponent, CMatrix_Component, 1)

// A small object that is no component.
class CTestBlob : public CObject
{
    MV_DECLARE_SERIAL(CTestBlob)
public:
    uint8_t m_Value = 0;
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
            ar << m_Value;
        else
            ar >> m_Value;
    }
};
MV_IMPLEMENT_SERIAL(CTestBlob, CObject, 1)

class CTestBlob2 : public CTestBlob
{
    MV_DECLARE_SERIAL(CTestBlob2)
};
MV_IMPLEMENT_SERIAL(CTestBlob2, CTestBlob, 1)

// A document: format, commissioner and crosspoint nodes of its root.
class TestDocument : public IArchiveDocument
{
public:
    TestDocument(CCommissioner* commissioner, uint32_t format) : m_pCommissioner(commissioner), m_Format(format) {}

    uint32_t GetComponentFormat() const override { return m_Format; }
    CCommissioner* GetCommissioner() override { return m_pCommissioner; }
    bool GetNodeSignals(const CMatrix_Component* component, RSN& source, RSN& target) override
    {
        // Anything but a CmNode gives false and leaves source and target untouched. The archive
        // then stores the pointer by the component's own number.
        auto* node = dynamic_cast<const CmNode*>(component);
        if (!node)
            return false;
        source = node->m_Source;
        target = node->m_Target;
        return true;
    }
    CMatrix_Component* FindOrCreateNode(RSN target, RSN source) override
    {
        // Both numbers must name signals in this configuration. If either is missing or belongs to
        // another class, the result is null and no node is created, so a failed lookup leaves the
        // list as it was.
        if (!m_pCommissioner->LookupRsnAs<CmSignal>(target) || !m_pCommissioner->LookupRsnAs<CmSignal>(source))
            return nullptr;
        // Looking for an existing pair first keeps one node for each source and target, so loading
        // two pointers to the same crosspoint gives the same object. Mind the parameter order: the
        // target comes first here, but second in GetNodeSignals.
        for (auto& node : nodes)
            if (node->m_Source == source && node->m_Target == target)
                return node.get();
        auto node = std::make_unique<CmNode>();
        node->m_Source = source;
        node->m_Target = target;
        // The node joins the commissioner without having been given a number; it is found by its
        // pair of signals instead.
        node->SetCommissioner(m_pCommissioner);
        nodes.push_back(std::move(node));
        // The returned pointer stays valid when the vector grows, because the vector holds
        // unique_ptrs and the nodes themselves do not move. It ends when the list is cleared.
        return nodes.back().get();
    }

    std::vector<std::unique_ptr<CmNode>> nodes;

private:
    CCommissioner* m_pCommissioner;
    uint32_t m_Format;
};

// A configuration with a commissioner and components created in it.
struct Config
{
    TestRoot root;
    CMatrix_Commissioner commissioner{&root};
    std::vector<std::unique_ptr<CMatrix_Component>> owned;  // destroyed before the commissioner

    template <class T>
    T* Add(uint64_t rsn, const std::string& name = {})
    {
        auto component = std::make_unique<T>();
        // The number is set before the component joins the commissioner, and it is under this
        // number that the tests later look it up.
        component->SetRsn(RSN(rsn));
        // Only CmSignal has a name; for other types the argument is ignored, and the discarded
        // branch need not compile for them.
        if constexpr (std::is_same_v<T, CmSignal>)
            component->m_Name = name;
        component->SetCommissioner(&commissioner);
        T* raw = component.get();
        owned.push_back(std::move(component));
        return raw;
    }
    // A component leaves the root's map when it is deleted, so the components must go while root
    // and commissioner still exist.
    ~Config() { owned.clear(); }
};

std::string Store(const std::function<void(CxArchive&)>& write)
{
    CMemFile file;
    CxArchive ar(&file, CArchive::store);
    write(ar);
    // The archive buffers its output. Closing it flushes the last bytes into the file, and without
    // that the string returned below could be short or empty.
    ar.Close();
    return file.GetDataString();
}

void Load(const std::string& bytes, const std::function<void(CxArchive&)>& read)
{
    // The bytes need not be used up: a callback that cares about leftovers checks GetBytesLeft
    // itself. The archive ends with this call, so nothing taken from it may be kept, while loaded
    // objects belong to the callback.
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    read(ar);
}

// ---------------------------------------------------------------------------------------------
// Compact RSN encoding

TEST(CxArchiveTest, RsnEncodingSwitchesOnceToTheWideForm)
{
    // A number is four bytes, low byte first, until one does not fit. Then FF FF FF FF is written
    // once and the wide form begins: three low bytes, a tag byte, then the rest. The tag tells how
    // many bytes follow: 0F one, 1F two, 7F four, FF five. So 0xAB12345678 becomes 78 56 34, 1F,
    // 12 AB. A number with a zero top byte, such as 7, still takes four bytes.
    const struct
    {
        std::vector<uint64_t> numbers;
        const char* hex;
    } cases[] = {
        {{5, 0x100000000, 7}, "05 00 00 00 FF FF FF FF 00 00 00 1F 00 01 07 00 00 00"},
        {{0x0102030405060708}, "FF FF FF FF 08 07 06 FF 05 04 03 02 01"},
        {{0xAB12345678}, "FF FF FF FF 78 56 34 1F 12 AB"},
        {{0x100000000, 0x12345678, 0x123456789ABC, 0}, "FF FF FF FF 00 00 00 1F 00 01 78 56 34 0F 12 "
                                                      "BC 9A 78 7F 56 34 12 00 00 00 00 00"},
        {{0xFFFFFFFEu, 0}, "FE FF FF FF 00 00 00 00"},
        // FFFFFFFF is the marker: it is written wide, and the stream stays wide.
        {{0xFFFFFFFFu, 5}, "FF FF FF FF FF FF FF 0F FF 05 00 00 00"},
    };
    for (const auto& c : cases)
    {
        const std::string bytes = Store([&](CxArchive& ar) {
            for (uint64_t n : c.numbers)
                ar.WriteRsn(RSN(n));
        });
        EXPECT_EQ(Hex(bytes), c.hex);
        Load(bytes, [&](CxArchive& ar) {
            for (uint64_t n : c.numbers)
            {
                RSN rsn;
                ar.ReadRsn(rsn);
                EXPECT_EQ(rsn.GetValue(), n);
            }
            // Confirms that the reader took exactly the bytes that were written, which equal
            // values alone would not show.
            EXPECT_EQ(ar.GetBytesLeft(), 0u);
        });
    }
}

TEST(CxArchiveTest, NarrowStreamNeverHoldsTheMarker)
{
    std::mt19937_64 random(7);
    const std::string bytes = Store([&](CxArchive& ar) {
        // Every third number is 0xFFFFFFFE, the largest that fits the narrow form, and the others
        // are random 32-bit values. The seed is fixed, so the sequence is the same in each run.
        // 2000 numbers of four bytes give the 8000 expected below.
        for (int i = 0; i < 2000; ++i)
            ar.WriteRsn(RSN(i % 3 ? random() & 0xFFFFFFFFu : 0xFFFFFFFEu));
        EXPECT_FALSE(ar.IsWideNumbers());
    });
    ASSERT_EQ(bytes.size(), 8000u);
    // Steps by four because only a marker at a number boundary counts; a run of FF bytes across
    // two numbers is harmless.
    for (size_t i = 0; i < bytes.size(); i += 4)
        EXPECT_NE(bytes.substr(i, 4), Bytes("FF FF FF FF"));
}

TEST(CxArchiveTest, WideFormWithAnotherTopByteIsFourBytes)
{
    // After the marker come 44 33 22 and then 11 in the tag position. As 11 is no tag, it is the
    // top byte itself, and the number is 0x11223344.
    Load(Bytes("FF FF FF FF 44 33 22 11 00 00 00 0F"), [](CxArchive& ar) {
        RSN rsn;
        ar.ReadRsn(rsn);
        EXPECT_EQ(rsn.GetValue(), 0x11223344u);
        EXPECT_TRUE(ar.IsWideNumbers());
        EXPECT_THROW(ar.ReadRsn(rsn), CArchiveException);  // T = 0F, but b3 is missing
    });
}

// ---------------------------------------------------------------------------------------------
// Component mode

TEST(CxArchiveTest, ComponentModeWritesReferencesForClassesNotOwned)
{
    Config source;
    CmSignal* first = source.Add<CmSignal>(0x63, "A");
    CmSignal* second = source.Add<CmSignal>(0x64, "B");
    // With no owner and a refer kind, these pointers stand alone, so the test can store them
    // without any object around them.
    CComponentPointer<CmSignal> p1(nullptr, eeComponentPointer_Refer, first);
    CComponentPointer<CmSignal> p2(nullptr, eeComponentPointer_Refer, second);
    const std::string bytes = Store([&](CxArchive& ar) {
        ar.SetComponentMode();
        ar.SetCommissioner(&source.commissioner);
        ar.SerializePointer(p1);
        ar.SerializePointer(p2);
        ar.SerializePointer(p1);
    });
    // Classes and objects share one numbering: the class takes 1, the first reference 2, the
    // second 3. The tag C001 is therefore a further reference of class 1, and 0002 is a plain
    // back-reference to the first.
    EXPECT_EQ(Hex(bytes), Hex(Bytes("FE FF") + Record(1, "CmSignal") + U32(0x63) +  // new reference class
                              Bytes("01 C0") + U32(0x64) +                          // reference of class 1
                              Bytes("02 00")));                                    // the first again

    // The receiving configuration holds only the first number.
    Config target;
    CmSignal* local = target.Add<CmSignal>(0x63, "local");
    TraceCapture trace;
    Load(bytes, [&](CxArchive& ar) {
        ar.SetComponentMode();
        ar.SetCommissioner(&target.commissioner);
        CComponentPointer<CmSignal> q1(nullptr, eeComponentPointer_Refer);
        // Starts out aimed at a signal, so that the null found afterwards shows that a missing
        // target clears the pointer and does not merely leave it alone.
        CComponentPointer<CmSignal> q2(nullptr, eeComponentPointer_Refer, local);
        CComponentPointer<CmSignal> q3(nullptr, eeComponentPointer_Refer);
        ar.SerializePointer(q1);
        ar.SerializePointer(q2);
        ar.SerializePointer(q3);
        EXPECT_EQ(q1.Get(), local);
        EXPECT_EQ(q2.Get(), nullptr);
        EXPECT_EQ(q3.Get(), local);
        // Class 1 and references 2 and 3 bring the count to 4, the next free number. If the
        // missing reference took no number, later back-references would point one place too low.
        EXPECT_EQ(ar.GetMapCount(), 4u);  // the missing reference took its number too
    });
    EXPECT_THAT(trace.Text(), HasSubstr("xArchive: Load Reference to 0000000000000064 - <not found>"));
}

TEST(CxArchiveTest, ReferenceToAComponentOfAnotherClassIsNotFound)
{
    // A reference of class CmSignal whose number names a node in the receiving configuration.
    const std::string stream = Bytes("FE FF") + Record(1, "CmSignal") + U32(0x70);
    Config target;
    target.Add<CmNode>(0x70);
    TraceCapture trace;
    Load(stream, [&](CxArchive& ar) {
        ar.SetComponentMode();
        ar.SetCommissioner(&target.commissioner);
        // The requested class is the common base, which a node would satisfy. The null comes from
        // the class named in the stream, CmSignal, which the component with this number does not
        // have.
        EXPECT_EQ(ar.ReadObject(CMatrix_Component::GetThisClass()), nullptr);
    });
    EXPECT_THAT(trace.Text(), HasSubstr("xArchive: Load Reference to 0000000000000070 - <not found>"));
}

TEST(CxArchiveTest, ReferenceWithoutCommissionerIsTracedAndNull)
{
    TraceCapture trace;
    Load(Bytes("FE FF") + Record(1, "CmSignal") + U32(0x63), [&](CxArchive& ar) {
        ar.SetComponentMode();
        EXPECT_EQ(ar.ReadObject(nullptr), nullptr);
    });
    EXPECT_THAT(trace.Text(), HasSubstr("xArchive: Missing Commissioner"));
}

TEST(CxArchiveTest, OwnedClassesAreWrittenInFullAndCommissioned)
{
    Config source;
    CmSignal* signal = source.Add<CmSignal>(0x63, "A");
    const std::string bytes = Store([&](CxArchive& ar) {
        ar.SetComponentMode();
        ar.SetCommissioner(&source.commissioner);
        // Ownership decides between the two forms. With the class in the set, the signal is stored
        // with its contents under the FF FF tag; otherwise it would be just a number under FE FF.
        ar.AddOwnedClass(CmSignal::GetThisClass());
        ar << signal;
    });
    EXPECT_EQ(Hex(bytes), Hex(Bytes("FF FF") + Record(1, "CmSignal") + U32(0x63) + Str("A")));

    // The number is taken in the receiving configuration: the loaded copy is renumbered.
    Config target;
    CmSignal* holder = target.Add<CmSignal>(0x63, "there");
    Load(bytes, [&](CxArchive& ar) {
        ar.SetComponentMode();
        ar.SetCommissioner(&target.commissioner);
        std::unique_ptr<CmSignal> loaded(ar.ReadObjectAs<CmSignal>());
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->m_Name, "A");
        EXPECT_NE(loaded->GetRsn().GetValue(), 0x63u);
        EXPECT_EQ(loaded->GetCommissioner(), &target.commissioner);
        EXPECT_EQ(target.root.LookupRsn(RSN(0x63)), holder);
        EXPECT_EQ(target.root.LookupRsn(loaded->GetRsn()), loaded.get());
        // Both signals are registered while the copy lives. Its unique_ptr ends with the callback,
        // which is why the map is back to one entry after the load.
        EXPECT_EQ(target.root.map.size(), 2u);
        EXPECT_EQ(loaded->GetChangeStamp(), target.root.changeCounter);
    });
    EXPECT_EQ(target.root.map.size(), 1u);
}

TEST(CxArchiveTest, OwnedSetCoversRegisteredDerivedClasses)
{
    CMemFile file;
    CxArchive ar(&file, CArchive::store);
    EXPECT_FALSE(ar.RemoveOwnedClass(CMatrix_Component::GetThisClass()));
    ar.AddOwnedClass(CMatrix_Component::GetThisClass());
    EXPECT_TRUE(ar.IsOwnedClass(CmSignal::GetThisClass()));
    EXPECT_TRUE(ar.IsOwnedClass(CTestParent::GetThisClass()));
    EXPECT_FALSE(ar.IsOwnedClass(CTestBlob::GetThisClass()));
    // The refusal leaves the set as it was: the same call succeeds once component mode is on. A
    // further call then gives false, because the class is no longer in the set.
    EXPECT_FALSE(ar.RemoveOwnedClass(CMatrix_Component::GetThisClass()));  // not in component mode
    ar.SetComponentMode();
    EXPECT_TRUE(ar.RemoveOwnedClass(CMatrix_Component::GetThisClass()));
    // Removing the base also removes the derived classes that were added along with it.
    EXPECT_FALSE(ar.IsOwnedClass(CmSignal::GetThisClass()));
    EXPECT_FALSE(ar.RemoveOwnedClass(CMatrix_Component::GetThisClass()));
}

TEST(CxArchiveTest, ComponentModeUsesThe32BitTagsForLargeNumbers)
{
    // Numbers: blob class 1, blobs 2..0x7FF6, signal class 0x7FF7 (reference), first signal
    // 0x7FF8, second 0x7FF9, blob2 class 0x7FFA, blob2 objects 0x7FFB and 0x7FFC.
    constexpr uint32_t kBlobs = 0x7FF5;
    Config source;
    CmSignal* s1 = source.Add<CmSignal>(0x63);
    CmSignal* s2 = source.Add<CmSignal>(0x64);
    std::vector<std::unique_ptr<CTestBlob>> blobs;
    for (uint32_t i = 0; i < kBlobs; ++i)
    {
        blobs.push_back(std::make_unique<CTestBlob>());
        blobs.back()->m_Value = static_cast<uint8_t>(i);
    }
    CTestBlob2 b1;
    CTestBlob2 b2;
    b2.m_Value = 0xEE;
    const std::string bytes = Store([&](CxArchive& ar) {
        ar.SetComponentMode();
        // These blobs exist to use up numbers, so that the following classes and references land
        // near 0x7FFF, where two-byte tags no longer suffice. Being no components, they are
        // written in full without being owned.
        for (auto& blob : blobs)
            ar << blob.get();
        ar << s1 << s2 << &b1 << &b2 << blobs[0x3FFD].get() << blobs.back().get();
    });
    std::string expected = Bytes("FF FF") + Record(1, "CTestBlob") + Bytes("00");
    // The tag 8001 means another object of class 1. The value is the low byte of the index, as it
    // was set above, so blob 300 holds 44.
    for (uint32_t i = 1; i < kBlobs; ++i)
        expected += Bytes("01 80") + static_cast<char>(i);
    expected += Bytes("FE FF") + Record(1, "CmSignal") + U32(0x63);
    expected += Bytes("FF 7F") + U32(0xC0000000u + 0x7FF7) + U32(0x64);  // big reference tag
    expected += Bytes("FF FF") + Record(1, "CTestBlob2") + Bytes("00");
    expected += Bytes("FF 7F") + U32(0x80000000u + 0x7FFA) + Bytes("EE");  // big class tag
    expected += Bytes("FF 3F");                                           // blob 0x3FFF: short
    expected += Bytes("FF 7F") + U32(0x7FF6);                             // big back-reference
    ASSERT_EQ(bytes.size(), expected.size());
    // Compares the tail in hex first, where the large tags are, so that a failure prints something
    // readable. The whole stream is then compared as a plain condition, which avoids printing it.
    EXPECT_EQ(Hex(bytes.substr(bytes.size() - 60)), Hex(expected.substr(expected.size() - 60)));
    EXPECT_TRUE(bytes == expected);

    Config target;
    CmSignal* local = target.Add<CmSignal>(0x64);
    Load(bytes, [&](CxArchive& ar) {
        ar.SetComponentMode();
        ar.SetCommissioner(&target.commissioner);
        std::vector<std::unique_ptr<CObject>> loaded;
        for (uint32_t i = 0; i < kBlobs; ++i)
            loaded.emplace_back(ar.ReadObject(CTestBlob::GetThisClass()));
        // The missing signal still takes number 0x7FF8. Without that, the class number 0x7FFA and
        // everything after it would be off when the next tags are read.
        EXPECT_EQ(ar.ReadObject(nullptr), nullptr);  // 0x63 is not there
        EXPECT_EQ(ar.ReadObject(nullptr), local);
        std::unique_ptr<CObject> r1(ar.ReadObject(CTestBlob::GetThisClass()));
        std::unique_ptr<CObject> r2(ar.ReadObject(CTestBlob::GetThisClass()));
        EXPECT_EQ(static_cast<CTestBlob*>(r2.get())->m_Value, 0xEE);
        EXPECT_EQ(r2->GetRuntimeClass(), CTestBlob2::GetThisClass());
        // Blob 0x3FFD has number 0x3FFF, as class 1 comes before the first blob. That is still a
        // two-byte back-reference, while 0x7FF6 for the last blob needs the long form.
        EXPECT_EQ(ar.ReadObject(nullptr), loaded[0x3FFD].get());
        EXPECT_EQ(ar.ReadObject(nullptr), loaded.back().get());
        EXPECT_EQ(static_cast<CTestBlob*>(loaded[300].get())->m_Value, 300 & 0xFF);
    });
}

TEST(CxArchiveTest, ComponentModeTagErrors)
{
    using C = CArchiveException;
    // Each stream breaks one rule of reference tags. In the first, C005 names class 5 although no
    // class has been read yet, and in the last only two of the number's four bytes are there.
    const struct
    {
        const char* what;
        std::string stream;
        C::Cause cause;
    } cases[] = {
        {"reference class unknown", Bytes("05 C0 63 00 00 00"), C::badIndex},
        {"reference of a class that is no component", Bytes("FE FF") + Record(1, "CTestBlob") + U32(1), C::badClass},
        {"reference where a class is expected", Bytes("FE FF") + Record(1, "CmSignal") + U32(1), C::badClass},
        {"reference cut", Bytes("FE FF") + Record(1, "CmSignal") + Bytes("63 00"), C::endOfFile},
    };
    Config target;
    for (const auto& c : cases)
    {
        C::Cause cause = C::none;
        try
        {
            Load(c.stream, [&](CxArchive& ar) {
                ar.SetComponentMode();
                ar.SetCommissioner(&target.commissioner);
                // The case is picked by its text, so this string and the one in the table must
                // stay the same. ReadOwnedObject insists on a full object and refuses a reference
                // even when it is well formed.
                if (std::string(c.what) == "reference where a class is expected")
                    delete ar.ReadOwnedObject(nullptr);
                else
                    delete ar.ReadObject(nullptr);
            });
        }
        catch (const CArchiveException& e)
        {
            cause = e.m_cause;
        }
        EXPECT_EQ(cause, c.cause) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Plain mode: pointers by number and the reference table

TEST(CxArchiveTest, PlainModePointersResolveThroughTheReferenceTable)
{
    Config source;
    CTestConfig config;
    auto* signal = new CmSignal;
    signal->SetRsn(RSN(0x63));
    signal->m_Name = "A";
    auto* holder = new CTestHolder;
    holder->SetRsn(RSN(0x70));
    holder->m_Signal = signal;
    // The configuration owns both objects from here on and deletes them when it goes out of scope.
    // The holder only refers to the signal.
    config.m_Children = {signal, holder};
    const std::string bytes = Store([&](CxArchive& ar) { ar << &config; });

    // Numbers: config class 1, config 2, signal class 3, signal 4, holder class 5, holder 6.
    auto build = [](uint32_t pointerRsn, uint32_t tableKey, const char* tableObject) {
        // The leading 02 00 counts the children, and 01 00 counts the table rows. The arguments
        // vary only the number stored in the holder, the key of the single row and the
        // back-reference it gives, so that the failing streams below differ in nothing else.
        return Bytes("FF FF") + Record(1, "CTestConfig") + Bytes("02 00") +
               Bytes("FF FF") + Record(1, "CmSignal") + U32(0x63) + Str("A") +
               Bytes("FF FF") + Record(1, "CTestHolder") + U32(0x70) +
               U32(pointerRsn) + Bytes("03") +                     // the pointer's number, no node
               Bytes("01 00") + U32(tableKey) + Bytes(tableObject);  // the table
    };
    EXPECT_EQ(Hex(bytes), Hex(build(0x63, 0x63, "04 00")));

    Config target;
    target.Add<CmSignal>(0x63, "taken");  // the loaded signal is renumbered, the pointer still finds it
    Load(bytes, [&](CxArchive& ar) {
        ar.SetCommissioner(&target.commissioner);
        std::unique_ptr<CTestConfig> loaded(ar.ReadObjectAs<CTestConfig>());
        ASSERT_EQ(loaded->m_Children.size(), 2u);
        auto* s = dynamic_cast<CmSignal*>(loaded->m_Children[0]);
        auto* h = dynamic_cast<CTestHolder*>(loaded->m_Children[1]);
        ASSERT_TRUE(s && h);
        // The pointer is matched by the number in the stream, 0x63, through the table, and not by
        // the signal's new number. A plain lookup in the commissioner would have found the signal
        // named "taken".
        EXPECT_EQ(h->m_Signal.Get(), s);
        EXPECT_NE(s->GetRsn().GetValue(), 0x63u);
        // Reading the table empties the list of waiting pointers, whether or not a match was found
        // for each of them would show only in the pointers.
        EXPECT_EQ(ar.GetPendingPointerCount(), 0u);
    });

    // The table's object for the number is the holder itself, of another class: the pointer
    // stays null. A number missing from the table leaves it null as well.
    for (const std::string& stream : {build(0x70, 0x70, "06 00"), build(0x63, 0x99, "04 00")})
        Load(stream, [&](CxArchive& ar) {
            std::unique_ptr<CTestConfig> loaded(ar.ReadObjectAs<CTestConfig>());
            auto* h = dynamic_cast<CTestHolder*>(loaded->m_Children[1]);
            ASSERT_NE(h, nullptr);
            // In the first stream the table gives object 6, the holder, which is no CmSignal. In
            // the second, the row is for 0x99 and nothing matches 0x63.
            EXPECT_EQ(h->m_Signal.Get(), nullptr);
        });
}

TEST(CxArchiveTest, TwoObjectsWithOneNumberKeepTheFirstInTheTable)
{
    CTestConfig config;
    auto* a = new CmSignal;
    a->SetRsn(RSN(0x63));
    auto* b = new CmSignal;
    b->SetRsn(RSN(0x63));
    auto* ha = new CTestHolder;
    ha->m_Signal = a;
    auto* hb = new CTestHolder;
    hb->m_Signal = b;
    config.m_Children = {a, b, ha, hb};
    TraceCapture trace;
    // Makes sure that the trace ends with a complete line before anything is stored, so that the
    // text checked at the end begins right after it.
    EXPECT_THAT(trace.Text(), ::testing::EndsWith("\r\n"));
    const std::string bytes = Store([&](CxArchive& ar) { ar << &config; });
    // Table: one entry, the first signal (number 4).
    EXPECT_EQ(Hex(bytes.substr(bytes.size() - 8)), Hex(Bytes("01 00") + U32(0x63) + Bytes("04 00")));
    // The trace file opens with its own header line; the line of the clash is the one "*".
    EXPECT_THAT(trace.Text(), ::testing::EndsWith("\n~CG*"));
}

TEST(CxArchiveTest, NullRsnIsTracedWhenStoringWithACommissioner)
{
    Config source;
    CmSignal signal;
    TraceCapture trace;
    Store([&](CxArchive& ar) {
        ar.SetCommissioner(&source.commissioner);
        ar << &signal;
    });
    EXPECT_THAT(trace.Text(), HasSubstr("*** NULL RSN found on {CmSignal:"));
}

TEST(CxArchiveTest, LoadedComponentsWithoutCommissionerHaveNoNumber)
{
    CmSignal signal;
    signal.SetRsn(RSN(0x63));
    const std::string bytes = Store([&](CxArchive& ar) { ar << &signal; });
    Load(bytes, [](CxArchive& ar) {
        std::unique_ptr<CmSignal> loaded(ar.ReadObjectAs<CmSignal>());
        // The stream does hold 0x63, and SetRsn put it into the component. The archive's step
        // after the base part takes it away again, because there is no commissioner to register it
        // with.
        EXPECT_TRUE(loaded->GetRsn().IsNull());
        EXPECT_EQ(loaded->GetCommissioner(), nullptr);
    });
}

TEST(CxArchiveTest, BasePartOfComponentsGoesThroughTheArchive)
{
    Config source;
    TestDocument document(&source.commissioner, kCurrentComponentFormat);
    CTestComponent* component = source.Add<CTestComponent>(0x1'0000'0002);
    component->m_Value = 0x1234;
    component->SetStateTime(CxTime(0x0102030405060708));
    const std::string bytes = Store([&](CxArchive& ar) {
        ar.AttachDocument(&document);
        ar << component;
    });
    const std::string stamp = U32(component->GetChangeStamp());
    // The number 0x100000002 does not fit four bytes, so the marker comes first, then 02 00 00,
    // the tag 1F and 00 01. After the change stamp come the state time and the value, both with
    // the low byte first.
    EXPECT_EQ(Hex(bytes), Hex(Bytes("FF FF") + Record(1, "CTestComponent") + Bytes("03") +
                              Bytes("FF FF FF FF 02 00 00 1F 00 01") + stamp +
                              Bytes("08 07 06 05 04 03 02 01 34 12")));

    Config target;
    TestDocument receiving(&target.commissioner, kCurrentComponentFormat);
    Load(bytes, [&](CxArchive& ar) {
        ar.AttachDocument(&receiving);
        std::unique_ptr<CTestComponent> loaded(ar.ReadObjectAs<CTestComponent>());
        EXPECT_EQ(loaded->m_Value, 0x1234);
        // The number is free in the receiving configuration, so it is kept; only a clash leads to
        // a new one.
        EXPECT_EQ(loaded->GetRsn().GetValue(), 0x1'0000'0002u);
        EXPECT_EQ(target.root.LookupRsn(loaded->GetRsn()), loaded.get());
        EXPECT_EQ(loaded->GetStateTime().GetValue(), 0x0102030405060708u);
    });
}

// ---------------------------------------------------------------------------------------------
// Node pointers

TEST(CxArchiveTest, NodePointersByTheirSignals)
{
    Config config;
    config.Add<CmSignal>(0x63);
    config.Add<CmSignal>(0x64);
    TestDocument document(&config.commissioner, kCurrentComponentFormat);
    // The target, 0x64, is the first argument. In the stream the source comes first, so the
    // expected bytes show 0x63 before 0x64.
    CmNode* node = static_cast<CmNode*>(document.FindOrCreateNode(RSN(0x64), RSN(0x63)));
    CmSignal* signal = config.Add<CmSignal>(0x65);

    CComponentPointer<CMatrix_Component> toNode(nullptr, eeComponentPointer_Refer, node);
    CComponentPointer<CMatrix_Component> toSignal(nullptr, eeComponentPointer_Refer, signal);
    CComponentPointer<CMatrix_Component> none(nullptr, eeComponentPointer_Refer);
    const std::string bytes = Store([&](CxArchive& ar) {
        ar.AttachDocument(&document);
        ar.SerializeNodePointer(toNode);
        ar.SerializeNodePointer(toSignal);
        ar.SerializeNodePointer(none);
    });
    EXPECT_EQ(Hex(bytes), Hex(Bytes("02") + U32(0x63) + U32(0x64) +  // source, then target
                              Bytes("01") + U32(0x65) + Bytes("03")));

    // A second document with the same signals: the node is found again (created there).
    Config other;
    other.Add<CmSignal>(0x63);
    other.Add<CmSignal>(0x64);
    TestDocument receiving(&other.commissioner, kCurrentComponentFormat);
    // The extra byte 09 serves as the kind of a fourth pointer. Kinds 01, 02 and 03 are a number,
    // a pair of signals and null.
    Load(bytes + Bytes("09"), [&](CxArchive& ar) {
        ar.AttachDocument(&receiving);
        EXPECT_EQ(ar.GetCommissioner(), &other.commissioner);
        CComponentPointer<CMatrix_Component> a(nullptr, eeComponentPointer_Refer);
        CComponentPointer<CMatrix_Component> b(nullptr, eeComponentPointer_Refer);
        // This pointer and the next start with a target. That way kind 03 is seen to clear a
        // pointer, while the unknown kind 09 leaves it as it was.
        CComponentPointer<CMatrix_Component> c(nullptr, eeComponentPointer_Refer, other.owned[0].get());
        CComponentPointer<CMatrix_Component> d(nullptr, eeComponentPointer_Refer, other.owned[1].get());
        ar.SerializeNodePointer(a);
        ar.SerializeNodePointer(b);
        ar.SerializeNodePointer(c);
        ar.SerializeNodePointer(d);  // kind 9: nothing changes
        ASSERT_EQ(receiving.nodes.size(), 1u);
        EXPECT_EQ(a.Get(), receiving.nodes[0].get());
        EXPECT_EQ(b.Get(), nullptr);  // plain mode: pending until the table is read
        EXPECT_EQ(ar.GetPendingPointerCount(), 1u);
        EXPECT_EQ(c.Get(), nullptr);
        EXPECT_EQ(d.Get(), other.owned[1].get());
    });

    // Without a document, or with a signal missing, a node pointer stays as it is.
    Config lacking;
    lacking.Add<CmSignal>(0x63);
    TestDocument partial(&lacking.commissioner, kCurrentComponentFormat);
    for (IArchiveDocument* doc : {static_cast<IArchiveDocument*>(nullptr), static_cast<IArchiveDocument*>(&partial)})
        Load(bytes.substr(0, 9), [&](CxArchive& ar) {
            ar.AttachDocument(doc);
            CComponentPointer<CMatrix_Component> a(nullptr, eeComponentPointer_Refer);
            ar.SerializeNodePointer(a);
            EXPECT_EQ(a.Get(), nullptr);
            // The first nine bytes are one node pointer: a kind byte and two numbers of four
            // bytes. Both numbers are consumed even when no node can be found, so whatever follows
            // would still be read from the right place.
            EXPECT_EQ(ar.GetBytesLeft(), 0u);
        });
    EXPECT_TRUE(partial.nodes.empty());
    document.nodes.clear();
    receiving.nodes.clear();
}

// ---------------------------------------------------------------------------------------------
// Old names, legacy mapping, embedded objects

TEST(CxArchiveTest, OldClassNamesCreateTheCurrentClasses)
{
    const struct
    {
        const char* oldName;
        const CRuntimeClass* created;
    } cases[] = {
        {"CMatrix_Signal", CmSignal::GetThisClass()},
        {"CMatrix_Node", CmNode::GetThisClass()},
        {"CConsole", CPanel::GetThisClass()},
    };
    for (const auto& c : cases)
    {
        // Only the signal reads a name after its number. For the other classes an added string
        // would stay unread and fail the check for leftover bytes.
        const std::string stream = Bytes("FF FF") + Record(1, c.oldName) + U32(0x42) +
                                   (c.created == CmSignal::GetThisClass() ? Str("x") : "");
        Load(stream, [&](CxArchive& ar) {
            std::unique_ptr<CObject> object(ar.ReadObject(CMatrix_Component::GetThisClass()));
            ASSERT_NE(object, nullptr) << c.oldName;
            EXPECT_EQ(object->GetRuntimeClass(), c.created) << c.oldName;
            EXPECT_EQ(ar.GetBytesLeft(), 0u);
        });
        const CRuntimeClass* old = CRuntimeClass::FromName(c.oldName);
        ASSERT_NE(old, nullptr);
        // The old name has a runtime class of its own, derived from the current one, yet the
        // created object reports the current class. Saving such an object again therefore writes
        // the new name.
        EXPECT_TRUE(old->IsDerivedFrom(c.created));
        EXPECT_EQ(old->GetStoredSchema(), 1);
    }
    // A stored old name of another schema is refused like any class.
    EXPECT_THROW(Load(Bytes("FF FF") + Record(2, "CMatrix_Signal"), [](CxArchive& ar) { ar.ReadObject(nullptr); }),
                 CArchiveException);
}

TEST(CxArchiveTest, MapObjectIfLegacyFollowsFormatAndSwitch)
{
    // An embedded blob, then the same blob as an object: a back-reference only when it was
    // mapped.
    CTestBlob blob;
    blob.m_Value = 7;
    Config config;
    // The class takes number 1. If the embedded blob is mapped, it becomes number 2 and the second
    // write is just 02 00. If not, the blob is written again as a new object of class 1: 01 80 and
    // its value 07. Format 274 maps and 275 does not, unless the switch for every object is set.
    const struct
    {
        uint32_t format;
        bool mapEvery;
        bool withDocument;
        std::string tail;
    } cases[] = {
        {274, false, true, Bytes("02 00")},
        {275, false, true, Bytes("01 80 07")},
        {275, true, true, Bytes("02 00")},
        {0, false, false, Bytes("01 80 07")},
        {0, true, false, Bytes("02 00")},
    };
    for (const auto& c : cases)
    {
        TestDocument document(&config.commissioner, c.format);
        // Used for storing and loading alike. Both sides must agree on mapping, or their numbering
        // would drift apart and back-references would hit the wrong objects.
        auto setUp = [&](CxArchive& ar) {
            if (c.withDocument)
                ar.AttachDocument(&document);
            if (c.mapEvery)
                ar.SetMapEveryObject();
        };
        const std::string bytes = Store([&](CxArchive& ar) {
            setUp(ar);
            ar.SerializeWithClass(&blob);
            ar << &blob;
        });
        EXPECT_EQ(Hex(bytes), Hex(Bytes("FF FF") + Record(1, "CTestBlob") + Bytes("07") + c.tail)) << c.format;
        Load(bytes, [&](CxArchive& ar) {
            setUp(ar);
            CTestBlob embedded;
            ar.SerializeWithClass(&embedded);
            EXPECT_EQ(embedded.m_Value, 7);
            CObject* object = ar.ReadObject(nullptr);
            // A tail of two bytes is the back-reference, which yields the embedded object itself.
            // That one lives on the stack and must not be deleted, while the other branch receives
            // a new object and has to free it.
            if (c.tail.size() == 2)
            {
                EXPECT_EQ(object, &embedded);
            }
            else
            {
                EXPECT_NE(object, &embedded);
                delete object;
            }
        });
    }
    // The stream must name the embedded object's class.
    EXPECT_THROW(Load(Bytes("FF FF") + Record(1, "CTestBlob2") + Bytes("07"),
                      [](CxArchive& ar) {
                          CTestBlob blob;
                          // The class must match exactly: CTestBlob2 derives from CTestBlob, but
                          // an existing CTestBlob cannot turn into one.
                          ar.SerializeWithClass(&blob);
                      }),
                 CArchiveException);
}

// ---------------------------------------------------------------------------------------------
// Collect mode

// P { Q { s1 }, s2 } in component mode with every class owned.
std::string StoreTree()
{
    Config source;
    auto* parent = new CTestParent;
    parent->SetRsn(RSN(1));
    auto* inner = new CTestParent;
    inner->SetRsn(RSN(2));
    auto* s1 = new CmSignal;
    s1->SetRsn(RSN(3));
    auto* s2 = new CmSignal;
    s2->SetRsn(RSN(4));
    inner->m_Children = {s1};
    parent->m_Children = {inner, s2};
    // Takes over the whole tree, as each parent deletes its children. The raw pointer is still
    // used below and stays valid until the function returns.
    std::unique_ptr<CTestParent> own(parent);
    return Store([&](CxArchive& ar) {
        ar.SetComponentMode();
        ar.AddOwnedClass(CMatrix_Component::GetThisClass());
        ar << parent;
    });
}

TEST(CxArchiveTest, CollectModeRegistersOnlyWhenTheTreeIsWalked)
{
    const std::string bytes = StoreTree();
    Config target;
    Load(bytes, [&](CxArchive& ar) {
        ar.SetComponentMode();
        ar.SetCollectMode();
        ar.SetCommissioner(&target.commissioner);
        // In collect mode, reading only notes the components under their parents. The map stays
        // empty until RegisterTree is called, so a caller can look at the tree first and still
        // give it up.
        std::unique_ptr<CObject> object(ar.ReadOwnedObject(CTestParent::GetThisClass()));
        auto* parent = static_cast<CTestParent*>(object.get());
        auto* inner = static_cast<CTestParent*>(parent->m_Children[0]);
        EXPECT_TRUE(target.root.map.empty());
        const auto* top = ar.GetCollectedChildren(parent);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(*top, (std::vector<CMatrix_Component*>{inner, static_cast<CMatrix_Component*>(parent->m_Children[1])}));
        ASSERT_NE(ar.GetCollectedChildren(inner), nullptr);
        EXPECT_EQ(ar.GetCollectedChildren(inner)->size(), 1u);

        // Walks down from the parent, registers all four components and discards the collected
        // lists on the way. The result tells whether there was a list for this parent, hence false
        // on a second call.
        EXPECT_TRUE(ar.RegisterTree(parent));
        EXPECT_EQ(target.root.map.size(), 4u);
        for (uint64_t rsn = 1; rsn <= 4; ++rsn)
            EXPECT_NE(target.root.LookupRsn(RSN(rsn)), nullptr) << rsn;
        EXPECT_EQ(ar.GetCollectedChildren(parent), nullptr);
        EXPECT_EQ(ar.GetCollectedChildren(inner), nullptr);
        EXPECT_FALSE(ar.RegisterTree(parent));  // registers again, nothing collected
    });
    EXPECT_TRUE(target.root.map.empty());

    Load(bytes, [&](CxArchive& ar) {
        ar.SetComponentMode();
        ar.SetCollectMode();
        ar.SetCommissioner(&target.commissioner);
        std::unique_ptr<CObject> object(ar.ReadOwnedObject(CTestParent::GetThisClass()));
        auto* parent = static_cast<CTestParent*>(object.get());
        auto* inner = static_cast<CMatrix_Component*>(parent->m_Children[0]);
        // The counterpart to RegisterTree: it forgets the lists of the whole subtree and registers
        // nothing. The objects themselves remain and are still freed by the unique_ptr.
        EXPECT_TRUE(ar.DropTree(parent));
        EXPECT_EQ(ar.GetCollectedChildren(inner), nullptr);
        EXPECT_FALSE(ar.DropTree(parent));
        EXPECT_TRUE(target.root.map.empty());
    });
}

TEST(CxArchiveTest, WithoutCollectModeEveryLoadedComponentIsRegistered)
{
    const std::string bytes = StoreTree();
    Config target;
    Load(bytes, [&](CxArchive& ar) {
        ar.SetComponentMode();
        ar.SetCommissioner(&target.commissioner);
        std::unique_ptr<CObject> object(ar.ReadOwnedObject(CTestParent::GetThisClass()));
        EXPECT_EQ(target.root.map.size(), 4u);
        EXPECT_EQ(ar.GetCollectedChildren(static_cast<CMatrix_Component*>(object.get())), nullptr);
    });
    EXPECT_TRUE(target.root.map.empty());
}

// ---------------------------------------------------------------------------------------------
// Damaged streams

struct Composite
{
    // Declared before the tree and so destroyed after it, because the holders in the tree point at
    // signals that this configuration owns.
    Config source;
    std::unique_ptr<CTestParent> tree;
    CmSignal* present = nullptr;
    // The receiving configurations hold 0x63 but not 0x64, so pointers to this signal exercise the
    // path where a reference is not found.
    CmSignal* absent = nullptr;

    Composite()
    {
        present = source.Add<CmSignal>(0x63);
        absent = source.Add<CmSignal>(0x64);
        tree = std::make_unique<CTestParent>();
        tree->SetRsn(RSN(0x10));
        auto* inner = new CTestParent;
        inner->SetRsn(RSN(0x1'0000'0001));  // switches to the wide form inside the tree
        auto* holder = new CTestHolder;
        holder->SetRsn(RSN(0x11));
        holder->m_Signal = present;
        holder->m_Node = absent;
        inner->m_Children = {holder};
        auto* holder2 = new CTestHolder;
        holder2->SetRsn(RSN(0x12));
        holder2->m_Signal = absent;
        // The blob is no component, so the list mixes components with a plain object, and the tree
        // covers nested parents, both kinds of pointer and both number forms.
        tree->m_Children = {inner, holder2, new CTestBlob};
    }

    std::string Write() const
    {
        return Store([&](CxArchive& ar) {
            ar.SetComponentMode();
            // CmSignal is left out of the set on purpose, so the signals go into the stream as
            // references and not as copies.
            ar.AddOwnedClass(CTestParent::GetThisClass());
            ar.AddOwnedClass(CTestHolder::GetThisClass());
            ar << tree.get() << present << uint32_t{0xABCD};
            // The stream is already wide because of the inner parent's number, so no marker comes
            // here. The bytes are 01 00 00, the tag FF, then 00 00 00 FF FF.
            ar.WriteRsn(RSN(0xFFFF'0000'0000'0001));
        });
    }
};

// Components that only pointers hold (a damaged stream may create them) are owned by the
// configuration's map, as in the product: freed here with everything but `keep`.
void FreeOrphans(Config& target, uint64_t keep)
{
    // Deleting a component removes it from the map, which would break a loop running over that
    // map. The pointers are therefore gathered first and deleted afterwards.
    std::vector<CMatrix_Component*> orphans;
    for (auto& [rsn, component] : target.root.map)
        if (rsn != keep)
            orphans.push_back(component);
    for (CMatrix_Component* orphan : orphans)
        delete orphan;
}

// Reads a composite stream into a configuration that holds only 0x63; leaves the
// configuration as it found it.
void ReadComposite(const std::string& bytes, Config& target, int bufferSize)
{
    struct Cleanup
    {
        Config& target;
        std::unique_ptr<CObject> tree;
        ~Cleanup()
        {
            // The tree goes first, which takes its components out of the map. If the sweep ran
            // before it, they would be deleted as orphans and then a second time by their parents.
            tree.reset();
            FreeOrphans(target, 0x63);
        }
    } cleanup{target, nullptr};
    // Created after the cleanup object, so the file, the archive and the local pointer are gone
    // before the cleanup runs, also when reading throws.
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load, bufferSize);
    ar.SetComponentMode();
    ar.SetCommissioner(&target.commissioner);
    cleanup.tree.reset(ar.ReadOwnedObject(CTestParent::GetThisClass()));
    CComponentPointer<CmSignal> pointer(nullptr, eeComponentPointer_Refer);
    ar.SerializePointer(pointer);
    uint32_t word = 0;
    ar >> word;
    RSN rsn;
    ar.ReadRsn(rsn);
}

TEST(CxArchiveTest, ComponentStreamRoundTrip)
{
    Composite composite;
    const std::string bytes = composite.Write();
    Config target;
    CmSignal* local = target.Add<CmSignal>(0x63);
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    ar.SetComponentMode();
    ar.SetCommissioner(&target.commissioner);
    std::unique_ptr<CObject> object(ar.ReadOwnedObject(CTestParent::GetThisClass()));
    auto* tree = static_cast<CTestParent*>(object.get());
    ASSERT_EQ(tree->m_Children.size(), 3u);
    auto* inner = dynamic_cast<CTestParent*>(tree->m_Children[0]);
    ASSERT_NE(inner, nullptr);
    // The wide number is free in the target, so it comes through unchanged, which also shows that
    // the reader switched form in the middle of the tree.
    EXPECT_EQ(inner->GetRsn().GetValue(), 0x1'0000'0001u);
    auto* holder = dynamic_cast<CTestHolder*>(inner->m_Children[0]);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->m_Signal.Get(), local);
    // The stored pointer aimed at 0x64, which this configuration lacks, so the result is null and
    // reading carries on with the next object.
    EXPECT_EQ(holder->m_Node.Get(), nullptr);
    EXPECT_NE(dynamic_cast<CTestBlob*>(tree->m_Children[2]), nullptr);
    CComponentPointer<CmSignal> pointer(nullptr, eeComponentPointer_Refer);
    ar.SerializePointer(pointer);
    EXPECT_EQ(pointer.Get(), local);
    uint32_t word = 0;
    ar >> word;
    EXPECT_EQ(word, 0xABCDu);
    RSN rsn;
    ar.ReadRsn(rsn);
    EXPECT_EQ(rsn.GetValue(), 0xFFFF'0000'0000'0001u);
    EXPECT_EQ(ar.GetBytesLeft(), 0u);
}

TEST(CxArchiveTest, ComponentStreamCutAtEveryByteRaisesTheArchiveError)
{
    Composite composite;
    const std::string bytes = composite.Write();
    Config target;
    target.Add<CmSignal>(0x63);
    // Starts with an empty stream and stops one byte short of the full one, which is read
    // separately after the loop and must not throw.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        bool raised = false;
        try
        {
            // The small buffer forces refills in the middle of the stream, while the large one
            // takes larger blocks at once. Alternating them covers the end of data in both
            // situations.
            ReadComposite(bytes.substr(0, cut), target, cut % 2 ? 64 : 4096);
        }
        catch (const CArchiveException& e)
        {
            raised = e.m_cause == CArchiveException::endOfFile;
        }
        ASSERT_TRUE(raised) << "cut at " << cut;
        // An aborted load must leave nothing behind: only the signal 0x63 may still be registered.
        // A leftover component would also disturb the following rounds, as they share this
        // configuration.
        ASSERT_EQ(target.root.map.size(), 1u) << "cut at " << cut;
    }
    EXPECT_NO_THROW(ReadComposite(bytes, target, 4096));
    EXPECT_EQ(target.root.map.size(), 1u);
}

TEST(CxArchiveTest, MutatedComponentStreamsNeverCrash)
{
    Composite composite;
    const std::string valid = composite.Write();
    Config target;
    CmSignal* local = target.Add<CmSignal>(0x63);
    // The fixed seed makes a failing round repeatable, so the round number in the message is
    // enough to find the stream again.
    std::mt19937 random(99);
    int refused = 0;
    for (int round = 0; round < 3000; ++round)
    {
        std::string stream = valid;
        // Replaces one to three bytes at random places, possibly with the value they already had.
        // Every fifth round also cuts the stream to a random shorter length, so damage and early
        // end occur together.
        for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
            stream[random() % stream.size()] = static_cast<char>(random());
        if (round % 5 == 0)
            stream.resize(random() % stream.size());
        try
        {
            ReadComposite(stream, target, round % 2 ? 64 : 4096);
        }
        catch (const CArchiveException&)
        {
            ++refused;
        }
        // A damaged stream may load without an error, and that is accepted. What counts is that no
        // other exception escapes and that the map again holds just the original signal under its
        // number.
        ASSERT_EQ(target.root.map.size(), 1u) << "round " << round;
        ASSERT_EQ(target.root.LookupRsn(RSN(0x63)), local) << "round " << round;
    }
    // Guards the test itself: if hardly any stream were refused, the changes would not be reaching
    // the archive's checks.
    EXPECT_GT(refused, 1000);
}

}  // namespace cx_archive_test
