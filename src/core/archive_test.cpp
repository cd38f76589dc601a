/*
 * Checks the archive in both directions: exact bytes against hand-written hex, values read back,
 * and the cause raised for a damaged stream. Store runs a write function over a memory file and
 * returns the bytes; Load and LoadCause run a read function over bytes from Store or typed by
 * hand. The small serialisable classes give the tests objects to number, own and link, with
 * CTestBox holding both owned children and a plain reference. Hand-written streams rely on the
 * numbering: classes and objects take the next number as they are met, starting at 1.
 */
#include "core/archive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <unistd.h>

#include "core/archive_reference.h"
#include "core/test_support.h"

using namespace test_support;

namespace archive_test {

// Stores with `write`, returns the bytes.
std::string Store(const std::function<void(CArchive&)>& write, int bufferSize = 4096)
{
    // Close has to come before the bytes are taken: the archive buffers its output, so the tail
    // may not be in the file until then.
    CMemFile file;
    CArchive ar(&file, CArchive::store, bufferSize);
    write(ar);
    ar.Close();
    return file.GetDataString();
}

// Loads `bytes` with `read`.
void Load(const std::string& bytes, const std::function<void(CArchive&)>& read, int bufferSize = 4096)
{
    CMemFile file(bytes);
    CArchive ar(&file, CArchive::load, bufferSize);
    read(ar);
}

// Gives the cause when a CArchiveException ends the load, `none` when it runs to its end. Another
// exception type is not caught here and fails the calling test.
CArchiveException::Cause LoadCause(const std::string& bytes, const std::function<void(CArchive&)>& read)
{
    try
    {
        Load(bytes, read);
    }
    catch (const CArchiveException& e)
    {
        return e.m_cause;
    }
    return CArchiveException::none;
}

// Test classes of the archive.

class CTestPoint : public CObject
{
    MV_DECLARE_SERIAL(CTestPoint)
public:
    int32_t m_X = 0;
    std::string m_Name;

    // Both directions must keep the same field order, as the stream holds no field names.
    // Hand-written streams use five zero bytes for an empty point: four for m_X, one for an empty
    // narrow string. Stored by this code, the empty name takes four bytes, FF FE FF 00.
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
            ar << m_X << m_Name;
        else
            ar >> m_X >> m_Name;
    }
};
MV_IMPLEMENT_SERIAL(CTestPoint, CObject, 1)

// Owns its children; its link is a reference, adopted when nobody else owns the object.
class CTestBox : public CObject
{
    MV_DECLARE_SERIAL(CTestBox)
public:
    // m_Link itself is not deleted, since it may point at a child or a parent; only a link this
    // box has claimed is freed here.
    ~CTestBox() override
    {
        for (CObject* child : m_Children)
            delete child;
        delete m_AdoptedLink;
    }

    std::vector<CObject*> m_Children;
    CObject* m_Link = nullptr;
    CObject* m_AdoptedLink = nullptr;

    void Serialize(CArchive& ar) override
    {
        // Children go before the link, so a link to an own child is met as a back-reference to an
        // object that already has an owner. The hand-written streams depend on this layout: count,
        // children, link.
        SerializeChildren(ar, m_Children);
        if (ar.IsStoring())
        {
            ar << m_Link;
            return;
        }
        m_Link = ReadArchiveReference(ar, nullptr);
        // The claim must follow the read directly, because it concerns the last object read. It is
        // declined when the object already has an owner or owns this box; the link then stays a
        // plain reference. For a null link either answer leaves m_AdoptedLink null.
        if (ar.ClaimLastObject())
            m_AdoptedLink = m_Link;
    }
};
MV_IMPLEMENT_SERIAL(CTestBox, CObject, 1)

class CTestVersioned : public CObject
{
    MV_DECLARE_SERIAL(CTestVersioned)
public:
    uint32_t m_LoadedSchema = 0;
    uint8_t m_Value = 0;

    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
            ar << m_Value;
        else
        {
            // Has to be taken while the object is being read: once the load has returned,
            // GetObjectSchema gives nNoObjectSchema.
            m_LoadedSchema = ar.GetObjectSchema();
            ar >> m_Value;
        }
    }
};
// VERSIONABLE_SCHEMA lets a stream with another schema load and leaves the difference to
// Serialize. The flag is not stored: the class record holds 03 00.
MV_IMPLEMENT_SERIAL(CTestVersioned, CObject, 3 | VERSIONABLE_SCHEMA)

// Not serialisable: dynamic only.
class CTestDynamic : public CObject
{
    // Storing such an object raises CNotSupportedException, and a class record that names it
    // raises badClass on loading.
    MV_DECLARE_DYNAMIC(CTestDynamic)
};
MV_IMPLEMENT_DYNAMIC(CTestDynamic, CObject)

// ---------------------------------------------------------------------------------------------
// Fields

TEST(ArchiveTest, ScalarsAreLittleEndianWithTheirOwnWidth)
{
    // Fields follow each other without padding or type marks: 1 + 2 + 4 + 8 + 4 + 8 + 1 + 1 + 8 =
    // 37 bytes. The reading side must therefore use the same types in the same order.
    const std::string bytes = Store([](CArchive& ar) {
        ar << int8_t{-2} << uint16_t{0x1234} << int32_t{-2} << uint64_t{0x0102030405060708}
           << 1.0f << -2.5 << true << 'x' << int64_t{-1};
    });
    EXPECT_EQ(Hex(bytes), "FE 34 12 FE FF FF FF 08 07 06 05 04 03 02 01 00 00 80 3F "
                          "00 00 00 00 00 00 04 C0 01 78 FF FF FF FF FF FF FF FF");

    Load(bytes, [](CArchive& ar) {
        int8_t a = 0;
        uint16_t b = 0;
        int32_t c = 0;
        uint64_t d = 0;
        float e = 0;
        double f = 0;
        bool g = false;
        char h = 0;
        int64_t i = 0;
        ar >> a >> b >> c >> d >> e >> f >> g >> h >> i;
        EXPECT_EQ(a, -2);
        EXPECT_EQ(b, 0x1234);
        EXPECT_EQ(c, -2);
        EXPECT_EQ(d, 0x0102030405060708u);
        EXPECT_EQ(e, 1.0f);
        EXPECT_EQ(f, -2.5);
        EXPECT_TRUE(g);
        EXPECT_EQ(h, 'x');
        EXPECT_EQ(i, -1);
        EXPECT_EQ(ar.GetBytesLeft(), 0u);
        // Nothing is left, so even a one-byte read has to raise.
        EXPECT_THROW(ar >> a, CArchiveException);
    });
}

TEST(ArchiveTest, AnyNonZeroByteReadsAsTrue)
{
    Load(Bytes("02 00"), [](CArchive& ar) {
        bool a = false;
        bool b = true;
        ar >> a >> b;
        EXPECT_TRUE(a);
        EXPECT_FALSE(b);
    });
}

TEST(ArchiveTest, CountFormEscapesAt0xFFFFAnd0xFFFFFFFF)
{
    // The largest value of a width is the escape to the next width, so it cannot stand for itself
    // there. 0xFFFE still takes two bytes; 0xFFFF becomes FF FF and 32 bits, 6 bytes; 0xFFFFFFFF
    // passes both escapes and takes 2 + 4 + 8 = 14 bytes.
    const struct
    {
        uint64_t count;
        const char* hex;
    } cases[] = {
        {0, "00 00"},
        {0xFFFE, "FE FF"},
        {0xFFFF, "FF FF FF FF 00 00"},
        {0x12345678, "FF FF 78 56 34 12"},
        {0xFFFFFFFF, "FF FF FF FF FF FF FF FF FF FF 00 00 00 00"},
        {0x100000000, "FF FF FF FF FF FF 00 00 00 00 01 00 00 00"},
    };
    for (const auto& c : cases)
    {
        const std::string bytes = Store([&](CArchive& ar) { ar.WriteCount(c.count); });
        EXPECT_EQ(Hex(bytes), c.hex) << c.count;
        // Reading with 0 bytes per item: no bound, only the form.
        Load(bytes, [&](CArchive& ar) { EXPECT_EQ(ar.ReadCount(0), c.count); });
    }
}

TEST(ArchiveTest, CountBeyondTheBytesLeftIsEndOfFile)
{
    // 10 items of 4 bytes announced, 8 bytes present.
    const std::string bytes = Bytes("0A 00") + std::string(8, '\0');
    // The argument is the size of one item: 10 items of 4 bytes need 40 bytes and 8 are left, so
    // the count is refused before a caller can allocate for it. With 0 the same count is returned.
    EXPECT_EQ(LoadCause(bytes, [](CArchive& ar) { ar.ReadCount(4); }), CArchiveException::endOfFile);
    EXPECT_EQ(LoadCause(bytes, [](CArchive& ar) { EXPECT_EQ(ar.ReadCount(0), 10u); }),
              CArchiveException::none);
}

// ---------------------------------------------------------------------------------------------
// Strings

TEST(ArchiveTest, StringsAreWrittenAsUtf16WithTheMarker)
{
    // After the marker FF FE FF comes the length in UTF-16 units: 8 bits up to 254, then FF as
    // escape to 16 bits and FF FF to 32. The 16-bit form ends at 0xFFFD, one earlier than in
    // WriteCount, because FF followed by FE FF would read as the marker again.
    const struct
    {
        std::string text;
        std::string prefix;  // the first bytes written
        size_t unitsAfter;   // UTF-16 units after the prefix
    } cases[] = {
        {"", Bytes("FF FE FF 00"), 0},
        {"AB", Bytes("FF FE FF 02 41 00 42 00"), 0},
        {"\xE2\x82\xAC", Bytes("FF FE FF 01 AC 20"), 0},            // U+20AC
        {"\xF0\x9F\x98\x80", Bytes("FF FE FF 02 3D D8 00 DE"), 0},  // U+1F600: a surrogate pair
        {std::string(254, 'a'), Bytes("FF FE FF FE"), 254},           // longest 8-bit length
        {std::string(255, 'a'), Bytes("FF FE FF FF FF 00"), 255},
        {std::string(0xFFFD, 'a'), Bytes("FF FE FF FF FD FF"), 0xFFFD},  // longest 16-bit length
        {std::string(0xFFFE, 'a'), Bytes("FF FE FF FF FF FF FE FF 00 00"), 0xFFFE},
    };
    for (const auto& c : cases)
    {
        const std::string bytes = Store([&](CArchive& ar) { ar << c.text; });
        ASSERT_EQ(bytes.size(), c.prefix.size() + 2 * c.unitsAfter) << c.text.size();
        EXPECT_EQ(Hex(bytes.substr(0, c.prefix.size())), Hex(c.prefix)) << c.text.size();
        if (c.unitsAfter)
        {
            EXPECT_EQ(bytes.substr(c.prefix.size(), 2), Bytes("61 00"));
        }
        Load(bytes, [&](CArchive& ar) {
            EXPECT_EQ(ar.ReadString(), c.text);
            EXPECT_EQ(ar.GetBytesLeft(), 0u);
        });
    }
}

TEST(ArchiveTest, NarrowStringsAreReadAsWindows1252)
{
    // Without the marker the length counts bytes, and each byte is one Windows-1252 character: 80
    // E9 becomes two characters, five bytes of UTF-8. Longer lengths use escapes too: FF 00 01 is
    // 256.
    const struct
    {
        std::string stream;
        std::string text;
    } cases[] = {
        {Bytes("05") + "Hello", "Hello"},
        {Bytes("02 80 E9"), "\xE2\x82\xAC\xC3\xA9"},  // euro sign, e acute
        {Bytes("FF 00 01") + std::string(256, 'z'), std::string(256, 'z')},
        {Bytes("FF FF FF 00 00 01 00") + std::string(0x10000, 'q'), std::string(0x10000, 'q')},
        {Bytes("00"), ""},
    };
    for (const auto& c : cases)
        Load(c.stream, [&](CArchive& ar) { EXPECT_EQ(ar.ReadString(), c.text); });

    const std::string narrow = Store([](CArchive& ar) { ar.WriteNarrowString("Hi"); });
    EXPECT_EQ(Hex(narrow), "02 48 69");
}

TEST(ArchiveTest, StringLengthBeyondTheStreamIsRefusedBeforeAllocation)
{
    // The 64-bit lengths pass the 8, 16 and 32-bit escapes, 1 + 2 + 4 + 8 = 15 bytes of FF, in the
    // last case after the three bytes of the marker.
    const std::string cases[] = {
        Bytes("FF FE FF 10 41 00"),                                 // 16 units, 1 present
        Bytes("FF FF FF FF FF FF 7F"),                             // 0x7FFFFFFF bytes
        Bytes("FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"),     // 64-bit maximum
        Bytes("FF FE FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"),  // 64-bit units
    };
    for (const std::string& stream : cases)
        EXPECT_EQ(LoadCause(stream, [](CArchive& ar) { ar.ReadString(); }), CArchiveException::endOfFile)
            << Hex(stream);
}

// ---------------------------------------------------------------------------------------------
// Objects

TEST(ArchiveTest, ObjectsAreWrittenWithClassRecordsAndBackReferences)
{
    // Classes and objects share one numbering; null is tag 0. The first point writes FF FF,
    // schema, name length and name, which makes the class number 1 and p1 number 2. Its second
    // mention is just 02 00. p2 names its class by number, 0x8000 + 1, stored as 01 80, and
    // becomes number 3.
    CTestPoint p1;
    p1.m_X = 7;
    p1.m_Name = "A";
    CTestPoint p2;
    p2.m_X = -1;
    const std::string bytes = Store([&](CArchive& ar) { ar << &p1 << &p1 << &p2 << nullptr; });

    const std::string expected = Bytes("FF FF 01 00 0A 00") + "CTestPoint" +
                                 Bytes("07 00 00 00 FF FE FF 01 41 00") +  // p1 (number 2)
                                 Bytes("02 00") +                          // p1 again
                                 Bytes("01 80 FF FF FF FF FF FE FF 00") +  // p2 of class 1
                                 Bytes("00 00");
    EXPECT_EQ(Hex(bytes), Hex(expected));

    Load(bytes, [](CArchive& ar) {
        CTestPoint* a = nullptr;
        CTestPoint* b = nullptr;
        CTestPoint* c = nullptr;
        CTestPoint dummy;
        // Starts at a real object, so the test can tell that a null tag is stored into the
        // pointer.
        CTestPoint* d = &dummy;
        ar >> a >> b >> c >> d;
        std::unique_ptr<CTestPoint> ownA(a), ownC(c);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a->m_X, 7);
        EXPECT_EQ(a->m_Name, "A");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->m_X, -1);
        EXPECT_EQ(d, nullptr);
        // Number 0 is counted too: null, the class, p1 and p2 make 4.
        EXPECT_EQ(ar.GetMapCount(), 4u);
    });
}

TEST(ArchiveTest, LargeNumbersUseThe32BitTags)
{
    // Numbers: box class 1, box 2, point class 3, points 4 .. 0x7FF5, versioned class 0x7FF6.
    constexpr size_t kPoints = 0x7FF2;
    std::vector<std::unique_ptr<CTestPoint>> points;
    CTestBox box;
    for (size_t i = 0; i < kPoints; ++i)
    {
        points.push_back(std::make_unique<CTestPoint>());
        points.back()->m_X = static_cast<int32_t>(i);
        box.m_Children.push_back(points.back().get());
    }
    // The last point has number 4 + 0x7FF2 - 1 = 0x7FF5, which is already written in the 32-bit
    // form.
    box.m_Link = points.back().get();
    CTestVersioned v1;
    CTestVersioned v2;
    v2.m_Value = 9;
    const std::string bytes = Store([&](CArchive& ar) { ar << &box << points.front().get() << &v1 << &v2; });
    box.m_Children.clear();  // the points belong to the vector

    std::string expected = Bytes("FF FF 01 00 08 00") + "CTestBox" + U16(kPoints);
    expected += Bytes("FF FF 01 00 0A 00") + "CTestPoint" + U32(0) + Bytes("FF FE FF 00");
    for (size_t i = 1; i < kPoints; ++i)
        expected += Bytes("03 80") + U32(static_cast<uint32_t>(i)) + Bytes("FF FE FF 00");
    // The tag 0x7FFF, stored as FF 7F, announces a 32-bit number. Its top bit marks a class, as
    // 0x8000 does in the short form. v1 needs no class number because its class is new and goes by
    // name; v2 then refers to 0x7FF6.
    expected += Bytes("FF 7F") + U32(0x7FF5);                                  // link: big back-reference
    expected += Bytes("04 00");                                               // first point
    expected += Bytes("FF FF 03 00 0E 00") + "CTestVersioned" + Bytes("00");  // class 0x7FF6
    expected += Bytes("FF 7F") + U32(0x80000000u + 0x7FF6) + Bytes("09");     // big class tag
    ASSERT_EQ(bytes.size(), expected.size());
    // A mismatch here does not print the whole stream; the hex of the last 40 bytes does that for
    // the part of interest: the last point's empty name (4 bytes), the link (6), the first point
    // (2), v1 (21) and v2 (7).
    EXPECT_TRUE(bytes == expected);
    EXPECT_EQ(Hex(bytes.substr(bytes.size() - 40)), Hex(expected.substr(expected.size() - 40)));

    Load(bytes, [&](CArchive& ar) {
        CTestBox* loaded = nullptr;
        CTestPoint* first = nullptr;
        CTestVersioned* a = nullptr;
        CTestVersioned* b = nullptr;
        ar >> loaded >> first >> a >> b;
        std::unique_ptr<CTestBox> own(loaded);
        std::unique_ptr<CTestVersioned> ownA(a), ownB(b);
        ASSERT_EQ(loaded->m_Children.size(), kPoints);
        EXPECT_EQ(loaded->m_Link, loaded->m_Children.back());
        EXPECT_EQ(first, loaded->m_Children.front());
        EXPECT_EQ(static_cast<CTestPoint*>(loaded->m_Children[0x1234])->m_X, 0x1234);
        EXPECT_EQ(b->m_Value, 9);
        EXPECT_EQ(ar.GetMapCount(), 0x7FF9u);
    });
}

TEST(ArchiveTest, VersionableClassGetsTheStoredSchema)
{
    // The record says schema 2 while the class is registered with 3; the stored number is the one
    // Serialize must see. The final 05 is m_Value.
    const std::string stream = Bytes("FF FF 02 00 0E 00") + "CTestVersioned" + Bytes("05");
    Load(stream, [](CArchive& ar) {
        CTestVersioned* v = nullptr;
        ar >> v;
        std::unique_ptr<CTestVersioned> own(v);
        EXPECT_EQ(v->m_LoadedSchema, 2u);
        EXPECT_EQ(v->m_Value, 5);
        EXPECT_EQ(ar.GetObjectSchema(), CArchive::nNoObjectSchema);
    });
}

TEST(ArchiveTest, BadStreamsRaiseTheirCause)
{
    const std::string point = Bytes("FF FF 01 00 0A 00") + "CTestPoint" + Bytes("00 00 00 00 00");
    using C = CArchiveException;
    const struct
    {
        const char* what;
        std::string stream;
        const CRuntimeClass* requested;
        C::Cause cause;
    } cases[] = {
        {"empty", "", nullptr, C::endOfFile},
        {"back-reference ahead", Bytes("05 00"), nullptr, C::badIndex},
        {"big back-reference ahead", Bytes("FF 7F 05 00 00 00"), nullptr, C::badIndex},
        {"unknown class number", Bytes("01 80"), nullptr, C::badIndex},
        {"class number 0", Bytes("00 80"), nullptr, C::badIndex},
        {"unknown name", Bytes("FF FF 01 00 07 00") + "CNoSuch", nullptr, C::badClass},
        {"name length 0", Bytes("FF FF 01 00 00 00"), nullptr, C::badClass},
        {"name too long", Bytes("FF FF 01 00 00 01") + std::string(256, 'C'), nullptr, C::badClass},
        {"name cut", Bytes("FF FF 01 00 0A 00") + "CTest", nullptr, C::endOfFile},
        {"not serialisable", Bytes("FF FF FF FF 0C 00") + "CTestDynamic", nullptr, C::badClass},
        {"other schema", Bytes("FF FF 02 00 0A 00") + "CTestPoint", nullptr, C::badSchema},
        {"other class", point, CTestBox::GetThisClass(), C::badClass},
        {"back-reference of other class", point + Bytes("02 00"), nullptr, C::badClass},
        {"back-reference to a class", point + Bytes("01 00"), nullptr, C::badIndex},
        {"class tag to an object", point + Bytes("02 80"), nullptr, C::badIndex},
    };
    for (const auto& c : cases)
    {
        const C::Cause cause = LoadCause(c.stream, [&](CArchive& ar) {
            // Objects are kept (owned reads) so that a back-reference finds them alive.
            std::vector<std::unique_ptr<CObject>> keep;
            const CRuntimeClass* requested = c.requested;
            // Runs at least once, so the empty stream is read too. `requested` holds for the first
            // object only; later ones are asked for as CTestBox, so 02 00 after the point finds an
            // object of the wrong class. The appended tags 01 00 and 02 80 give badIndex instead,
            // as they confuse the class, number 1, with the object, number 2.
            do
            {
                keep.emplace_back(ar.ReadOwnedObject(requested));
                requested = CTestBox::GetThisClass();
            } while (ar.GetBytesLeft() > 0);
        });
        EXPECT_EQ(cause, c.cause) << c.what;
    }
}

TEST(ArchiveTest, DeepNestingIsRefused)
{
    // Each box announces one child, and a box's link follows that child, so all links stand
    // together at the end. Depth 2 gives the class record with count 1, then 01 80 01 00, the null
    // child and two null links.
    auto nested = [](size_t depth) {
        std::string stream = Bytes("FF FF 01 00 08 00") + "CTestBox" + Bytes("01 00");
        for (size_t i = 1; i < depth; ++i)
            stream += Bytes("01 80 01 00");
        stream += Bytes("00 00");                // the innermost box's null child
        for (size_t i = 0; i < depth; ++i)
            stream += Bytes("00 00");            // every box's link
        return stream;
    };
    auto read = [](CArchive& ar) { delete ar.ReadOwnedObject(nullptr); };
    // `depth` boxes, each holding the next; the innermost holds a null child.
    EXPECT_EQ(LoadCause(nested(CArchive::nMaxObjectDepth - 1), read), CArchiveException::none);
    EXPECT_EQ(LoadCause(nested(CArchive::nMaxObjectDepth + 5), read), CArchiveException::badIndex);
}

TEST(ArchiveTest, DirectionErrors)
{
    CMemFile file;
    CArchive storing(&file, CArchive::store);
    int32_t value = 0;
    // The cause names the mode of the archive, not the attempted act: reading from a storing one
    // gives writeOnly, writing to a loading one readOnly.
    try
    {
        storing >> value;
        FAIL() << "read from a storing archive";
    }
    catch (const CArchiveException& e)
    {
        EXPECT_EQ(e.m_cause, CArchiveException::writeOnly);
    }

    CMemFile input(Bytes("01 02 03 04"));
    CArchive loading(&input, CArchive::load);
    try
    {
        loading << value;
        FAIL() << "write to a loading archive";
    }
    catch (const CArchiveException& e)
    {
        EXPECT_EQ(e.m_cause, CArchiveException::readOnly);
    }
    CTestDynamic dynamic;
    EXPECT_THROW(storing.WriteObject(&dynamic), CNotSupportedException);
}

TEST(ArchiveTest, MapObjectNumbersEmbeddedObjectsOnBothSides)
{
    // Serialize called directly writes only the fields, without a tag. MapObject then gives the
    // object number 1, so the later pointer becomes 01 00.
    CTestPoint embedded;
    embedded.m_X = 3;
    const std::string bytes = Store([&](CArchive& ar) {
        embedded.Serialize(ar);
        ar.MapObject(&embedded);
        ar << &embedded;
    });
    EXPECT_EQ(Hex(bytes), "03 00 00 00 FF FE FF 00 01 00");

    Load(bytes, [](CArchive& ar) {
        CTestPoint local;
        local.Serialize(ar);
        // Must stand at the same place as when storing, or the numbers of the two sides no longer
        // agree. The read below then returns the local object and makes no new one.
        ar.MapObject(&local);
        EXPECT_EQ(ar.ReadObject(nullptr), &local);
    });
}

TEST(ArchiveTest, OldNameCreatesTheCurrentClass)
{
    // A name can be taken once: the second call fails because the alias exists, the third because
    // CTestPoint is itself a class.
    ASSERT_TRUE(CRuntimeClass::RegisterAlias("CTestOldPoint", "CTestPoint"));
    EXPECT_FALSE(CRuntimeClass::RegisterAlias("CTestOldPoint", "CTestBox"));
    EXPECT_FALSE(CRuntimeClass::RegisterAlias("CTestPoint", "CTestBox"));

    const CRuntimeClass* old = CRuntimeClass::FromName("CTestOldPoint");
    ASSERT_NE(old, nullptr);
    // The alias answers as a class derived from CTestPoint. As RegisterAlias was given no schema,
    // the alias has that of the class, 1.
    EXPECT_TRUE(old->IsDerivedFrom(CTestPoint::GetThisClass()));
    EXPECT_EQ(old->GetStoredSchema(), 1);

    const std::string stream = Bytes("FF FF 01 00 0D 00") + "CTestOldPoint" + Bytes("2A 00 00 00 00");
    Load(stream, [](CArchive& ar) {
        CTestPoint* p = nullptr;
        ar >> p;
        std::unique_ptr<CTestPoint> own(p);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetRuntimeClass(), CTestPoint::GetThisClass());
        EXPECT_EQ(p->m_X, 42);
    });
}

TEST(ArchiveTest, OldNameRegisteredBeforeItsClassResolvesLater)
{
    ASSERT_TRUE(CRuntimeClass::RegisterAlias("CTestOldLate", "CTestLate", 4));
    EXPECT_EQ(CRuntimeClass::FromName("CTestOldLate"), nullptr);
    // Static because its address is registered and must stay valid after this test. The factory
    // makes a CTestPoint, which is why the downcast at the end succeeds.
    static const CRuntimeClass late{"CTestLate", 2, [] { return static_cast<CObject*>(new CTestPoint); },
                                    CTestPoint::GetThisClass()};
    ASSERT_TRUE(CRuntimeClass::Register(&late));
    const CRuntimeClass* old = CRuntimeClass::FromName("CTestOldLate");
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(old->IsDerivedFrom(&late));
    // The schema given with the alias, 4, wins over the 2 of the class.
    EXPECT_EQ(old->GetStoredSchema(), 4);
    std::unique_ptr<CObject> created(CRuntimeClass::CreateObject("CTestOldLate"));
    EXPECT_NE(DynamicDowncast<CTestPoint>(created.get()), nullptr);
}

TEST(ArchiveTest, OwnedReadsRefuseASecondOwner)
{
    // A box whose two children are the same point, and a box that holds itself.
    const std::string box = Bytes("FF FF 01 00 08 00") + "CTestBox";
    // After the box (class 1, object 2) the point's class is 3 and the point 4. In `twice` the
    // second child is 04 00, the same point; in `self` the only child is 02 00, the box still
    // being read.
    const std::string point = Bytes("FF FF 01 00 0A 00") + "CTestPoint" + Bytes("00 00 00 00 00");
    const std::string twice = box + Bytes("02 00") + point + Bytes("04 00 00 00");
    const std::string self = box + Bytes("01 00 02 00 00 00");
    for (const std::string& stream : {twice, self})
        EXPECT_EQ(LoadCause(stream, [](CArchive& ar) { delete ar.ReadOwnedObject(nullptr); }),
                  CArchiveException::badIndex);

    // A link to a child stays a reference; a link to an unowned object is adopted.
    const std::string linked = box + Bytes("01 00") + point + Bytes("04 00");
    Load(linked, [](CArchive& ar) {
        std::unique_ptr<CObject> object(ar.ReadOwnedObject(nullptr));
        auto* b = DynamicDowncast<CTestBox>(object.get());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->m_Link, b->m_Children[0]);
        EXPECT_EQ(b->m_AdoptedLink, nullptr);
    });
}

/// R owns P and G, G owns B; P links to B and B to G. Written from R, B is met first by P's link
/// (a reference), and G, met first by B's link, claims B while B is still being read.
struct SClaimedWhileRead
{
    // The raw pointers below are freed through the tree: root deletes p and g, and g deletes b.
    // The links own nothing.
    std::unique_ptr<CTestBox> root = std::make_unique<CTestBox>();
    CTestBox* p = new CTestBox;
    CTestBox* g = new CTestBox;
    CTestBox* b = new CTestBox;
    SClaimedWhileRead()
    {
        root->m_Children = {p, g};
        g->m_Children = {b};
        p->m_Link = b;
        b->m_Link = g;
    }
};

TEST(ArchiveTest, AnOwnerMayClaimAnObjectThatAReferenceMetFirstWhileItIsRead)
{
    // The class is number 1 and the boxes are met as root 2, P 3, B 4, G 5. G's child is thus the
    // tag 04 00, read while P, B and G are all still in Serialize. Back in B, the claim on G is
    // declined because G owns B; back in P, the claim on B is declined because G has it. Root's
    // second child, 05 00, then claims G.
    SClaimedWhileRead tree;
    const std::string bytes = Store([&](CArchive& ar) { ar << tree.root.get(); });
    Load(bytes, [](CArchive& ar) {
        std::unique_ptr<CObject> object(ar.ReadOwnedObject(CTestBox::GetThisClass()));
        auto* root = static_cast<CTestBox*>(object.get());
        ASSERT_EQ(root->m_Children.size(), 2u);
        auto* p = static_cast<CTestBox*>(root->m_Children[0]);
        auto* g = static_cast<CTestBox*>(root->m_Children[1]);
        ASSERT_EQ(g->m_Children.size(), 1u);
        auto* b = static_cast<CTestBox*>(g->m_Children[0]);
        EXPECT_EQ(p->m_Link, b);
        EXPECT_EQ(b->m_Link, g);
        // Nobody adopted what another object owns, nor its own owner.
        EXPECT_EQ(p->m_AdoptedLink, nullptr);
        EXPECT_EQ(b->m_AdoptedLink, nullptr);
    });
    // Cut anywhere, the read fails with everything it made freed once (ASan checks both).
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_EQ(LoadCause(bytes.substr(0, cut),
                            [](CArchive& ar) { delete ar.ReadOwnedObject(CTestBox::GetThisClass()); }),
                  CArchiveException::endOfFile)
            << "cut at " << cut;
}

// The outer box is object 2, its child object 3, and the child's own child is the tag 02 00. The
// read ends there, before the two null links. Reading the outer box as owned or as a reference
// makes no difference, since it holds the box that would claim it.
TEST(ArchiveTest, AnObjectBeingReadCannotBeClaimedBelowItself)
{
    // A box whose child box claims the outer box: ownership would be circular.
    const std::string stream = Bytes("FF FF 01 00 08 00") + "CTestBox" + Bytes("01 00 01 80 01 00 02 00 00 00 00 00");
    EXPECT_EQ(LoadCause(stream, [](CArchive& ar) { delete ar.ReadOwnedObject(nullptr); }), CArchiveException::badIndex);
    // Read first as a reference, the same: its child claims it.
    EXPECT_EQ(LoadCause(stream, [](CArchive& ar) { delete ar.ReadObject(nullptr); }), CArchiveException::badIndex);
}

// ---------------------------------------------------------------------------------------------
// Damaged streams

std::unique_ptr<CTestBox> MakeTree()
{
    // The names are 0, 150 and 300 characters long, so one is empty and one needs the 16-bit
    // length; 300 characters take 600 bytes, far more than the smaller buffers used below. Both
    // links point at objects that have an owner, so loading adopts nothing.
    auto root = std::make_unique<CTestBox>();
    auto* inner = new CTestBox;
    for (int i = 0; i < 3; ++i)
    {
        auto* p = new CTestPoint;
        p->m_X = i * 1000;
        p->m_Name = std::string(static_cast<size_t>(i) * 150, static_cast<char>('a' + i));
        inner->m_Children.push_back(p);
    }
    inner->m_Link = inner->m_Children[1];
    root->m_Children.push_back(inner);
    root->m_Children.push_back(new CTestVersioned);
    root->m_Link = inner;
    return root;
}

void WriteComposite(CArchive& ar, const CTestBox& tree)
{
    // ReadComposite must mirror this order field by field.
    ar << &tree << std::string("tail \xC3\xA9") << 1.5 << uint16_t{7};
    ar.WriteCount(3);
    ar << uint8_t{1} << uint8_t{2} << uint8_t{3};
}

void ReadComposite(CArchive& ar)
{
    // Held by a smart pointer, so an exception from a later field still frees the tree.
    std::unique_ptr<CObject> tree(ar.ReadOwnedObject(CTestBox::GetThisClass()));
    std::string text;
    double real = 0;
    uint16_t word = 0;
    ar >> text >> real >> word;
    // One byte per item bounds the count by the bytes left, so a damaged count cannot make the
    // vector larger than the rest of the stream.
    const uint64_t count = ar.ReadCount(1);
    std::vector<uint8_t> data(static_cast<size_t>(count));
    ar.ReadExact(data.data(), data.size());
}

TEST(ArchiveTest, CompositeRoundTripsThroughSmallAndLargeBuffers)
{
    const auto tree = MakeTree();
    // With 64 or 100 bytes the longer names have to cross buffer ends, in writing and in reading;
    // the result must not depend on the size.
    for (int bufferSize : {64, 100, 4096})
    {
        const std::string bytes = Store([&](CArchive& ar) { WriteComposite(ar, *tree); }, bufferSize);
        Load(bytes, [&](CArchive& ar) {
            std::unique_ptr<CObject> object(ar.ReadOwnedObject(CTestBox::GetThisClass()));
            auto* root = static_cast<CTestBox*>(object.get());
            ASSERT_EQ(root->m_Children.size(), 2u);
            auto* inner = DynamicDowncast<CTestBox>(root->m_Children[0]);
            ASSERT_NE(inner, nullptr);
            EXPECT_EQ(root->m_Link, inner);
            EXPECT_EQ(root->m_AdoptedLink, nullptr);
            EXPECT_EQ(inner->m_Link, inner->m_Children[1]);
            EXPECT_EQ(static_cast<CTestPoint*>(inner->m_Children[2])->m_Name, std::string(300, 'c'));
            std::string text;
            double real = 0;
            uint16_t word = 0;
            ar >> text >> real >> word;
            EXPECT_EQ(text, "tail \xC3\xA9");
            EXPECT_EQ(real, 1.5);
            EXPECT_EQ(word, 7);
            EXPECT_EQ(ar.ReadCount(1), 3u);
        }, bufferSize);
    }
}

TEST(ArchiveTest, StreamCutAtEveryByteRaisesTheArchiveError)
{
    const auto tree = MakeTree();
    const std::string bytes = Store([&](CArchive& ar) { WriteComposite(ar, *tree); });
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        for (int bufferSize : {64, 4096})
        {
            // Stays false when the load ends quietly or with another cause, so every shortened
            // stream has to give endOfFile.
            bool raised = false;
            try
            {
                Load(bytes.substr(0, cut), ReadComposite, bufferSize);
            }
            catch (const CArchiveException& e)
            {
                raised = e.m_cause == CArchiveException::endOfFile;
            }
            ASSERT_TRUE(raised) << "cut at " << cut;
        }
    EXPECT_NO_THROW(Load(bytes, ReadComposite));
}

TEST(ArchiveTest, RandomAndMutatedStreamsNeverCrash)
{
    const auto tree = MakeTree();
    const std::string valid = Store([&](CArchive& ar) { WriteComposite(ar, *tree); });
    // With a fixed seed std::mt19937 gives the same numbers on each run, so a failing round can be
    // repeated.
    std::mt19937 random(12345);
    int refused = 0;
    for (int round = 0; round < 3000; ++round)
    {
        std::string stream;
        // Odd rounds read 0 to 299 random bytes, and half of these rounds start with FF FF to
        // reach the class record code. Even rounds overwrite 1 to 4 bytes of the valid stream,
        // perhaps with the value already there.
        if (round % 2)
        {
            stream.resize(random() % 300);
            for (char& c : stream)
                c = static_cast<char>(random());
            if (round % 4 == 1 && stream.size() > 2)
                stream[0] = stream[1] = '\xFF';  // start with a new class
        }
        else
        {
            stream = valid;
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
                stream[random() % stream.size()] = static_cast<char>(random());
        }
        // A round may also load without error, as a changed byte can simply alter a value. An
        // exception other than the archive's own escapes and fails the test.
        try
        {
            Load(stream, ReadComposite, round % 3 ? 4096 : 64);
        }
        catch (const CArchiveException&)
        {
            ++refused;
        }
    }
    // There are 1500 rounds of random bytes, so passing this needs some overwritten streams to be
    // refused as well.
    EXPECT_GT(refused, 1500);
}

// ---------------------------------------------------------------------------------------------
// Files on disk

TEST(ArchiveTest, DiskFileRoundTripAndBound)
{
    const TempFolder folder("archive_test");
    const std::string path = (folder / "data.bin").string();
    const auto tree = MakeTree();
    {
        CDiskFile file(path, CDiskFile::modeCreate | CDiskFile::modeWrite);
        CArchive ar(&file, CArchive::store);
        WriteComposite(ar, *tree);
        ar << std::string(5000, 'x');
        // The archive hands its buffered bytes to the file, so it is closed before the file is.
        ar.Close();
        file.Close();
    }
    {
        CDiskFile file(path, CDiskFile::modeRead);
        CArchive ar(&file, CArchive::load);
        ReadComposite(ar);
        EXPECT_EQ(ar.ReadString(), std::string(5000, 'x'));
        EXPECT_EQ(ar.GetBytesLeft(), 0u);
    }
    {
        // A string whose length runs past the end of the file.
        CDiskFile file(path, CDiskFile::modeCreate | CDiskFile::modeWrite);
        // FF and FF FF lead to a 32-bit length of 0x10000000, with no text behind it. The size 7
        // is passed because the literal contains zero bytes, where a C string would end.
        file.Write("\xFF\xFF\xFF\x00\x00\x00\x10", 7);
    }
    {
        CDiskFile file(path, CDiskFile::modeRead);
        CArchive ar(&file, CArchive::load);
        try
        {
            ar.ReadString();
            FAIL();
        }
        catch (const CArchiveException& e)
        {
            EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
            EXPECT_EQ(e.m_strFileName, path);
        }
    }
    try
    {
        // The constructor opens the file, so the failure is raised here, with both a portable
        // cause and the errno value.
        CDiskFile missing((folder / "missing.bin").string(), CDiskFile::modeRead);
        FAIL();
    }
    catch (const CFileException& e)
    {
        EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
        EXPECT_EQ(e.m_lOsError, ENOENT);
    }
}

}  // namespace archive_test
