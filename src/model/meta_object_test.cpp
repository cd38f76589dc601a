/*
 * Exercises the alias table of a signal against live components: joining the root's list, name
 * lookups, texts and the stored form. The fixture supplies an owner and two plain components,
 * which the tests put into entries through AddEntry and then look for by object, alias or box
 * alias. The storing tests write bytes with a lambda, either through Serialize or field by field,
 * and load them into a fresh object or expect a refusal. Field-by-field writing is what allows
 * older, newer and malformed records to be tested, since Serialize writes the current form.
 */
#include "model/meta_object.h"

#include <gtest/gtest.h>

#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"

namespace meta_object_test {

using namespace archive_test;

/// A component whose description shows its name.
class Named : public CMatrix_Component
{
public:
    Named(CCommissioner* commissioner, std::string name) : CMatrix_Component(commissioner), m_Name(std::move(name)) {}
    // Describe wraps this in the type name, so the owner appears in the expected texts as "{Named:
    // owner}".
    std::string GetDescription() const override { return m_Name; }
    std::string GetTypeName() const override { return "Named"; }

private:
    std::string m_Name;
};

class MetaObject : public model_test::SignalFixture<>
{
protected:
    // The base fixture, and with it the root behind Commissioner(), is built before these members
    // and destroyed after them, so the three components can register here and still have a root
    // when they go.
    MetaObject() : m_Owner(Commissioner(), "owner"), m_Gpi(Commissioner(), "gpi"), m_Module(Commissioner(), "module") {}
    Named m_Owner;
    Named m_Gpi;
    Named m_Module;
};

TEST_F(MetaObject, JoinsTheRootListOnceAndLeavesItWhenDeleted)
{
    auto* meta = new CmAssociated(Commissioner(), &m_Owner);
    EXPECT_TRUE(m_Root.GetAssociated().Contains(meta));
    EXPECT_EQ(m_Root.GetAssociated().GetCount(), 1);
    EXPECT_EQ(meta->GetTypeName(), "Meta");
    EXPECT_EQ(meta->GetDescription(), "{Named: owner}");
    CmAssociatedEntry* entry = meta->AddEntry(&m_Gpi);
    EXPECT_TRUE(meta->HasEntries());
    EXPECT_EQ(entry->GetMetaObject(), meta);
    delete meta;  // deletes its entries too (the address sanitizer sees a leak otherwise)
    EXPECT_FALSE(m_Root.GetAssociated().Contains(meta));
}

TEST_F(MetaObject, AliasLookupsTakeTheFirstMatchingEntry)
{
    CmAssociated meta(Commissioner(), &m_Owner);
    CmAssociatedEntry* first = meta.AddEntry(&m_Gpi);
    first->SetAlias("Tally");
    first->SetBoxAlias("BoxTally");
    CmAssociatedEntry* second = meta.AddEntry(&m_Module);
    second->SetAlias("tally");
    // This entry keeps an empty alias and shares its object with the second one, which makes it
    // the duplicate and the later match for lookups by object.
    CmAssociatedEntry* unnamed = meta.AddEntry(&m_Module);

    EXPECT_FALSE(first->IsDuplicate());
    EXPECT_TRUE(unnamed->IsDuplicate()) << "the module had an entry already";
    EXPECT_EQ(meta.FindObjectByAlias("TALLY"), &m_Gpi) << "case-insensitive, first entry wins";
    EXPECT_EQ(meta.FindObjectByAlias(""), nullptr);
    EXPECT_EQ(meta.FindObjectByAlias("module"), nullptr) << "a component entry without alias has no default";
    EXPECT_EQ(meta.FindObjectByBoxAlias("boxtally"), &m_Gpi);
    EXPECT_EQ(meta.FindObjectByBoxAlias(""), nullptr);
    EXPECT_EQ(meta.FindEntryByObject(&m_Module), second);

    // The first match decides even when its object is gone.
    first->SetObject(nullptr, false);
    // The cleared entry keeps its alias "Tally" and still matches first, so its null object is
    // returned and the second entry, with "tally" and the module, is not reached.
    EXPECT_EQ(meta.FindObjectByAlias("tally"), nullptr);

    meta.RemoveEntry(second);
    EXPECT_EQ(meta.FindEntryByObject(&m_Module), unnamed);
    meta.RemoveEntry(second);  // not in the list any more: ignored

    auto position = meta.GetFirstEntryPosition();
    EXPECT_EQ(meta.GetNextEntry(position), first);
    EXPECT_EQ(meta.GetNextEntry(position), unnamed);
    EXPECT_EQ(meta.GetNextEntry(position), nullptr);
}

TEST_F(MetaObject, EntryTexts)
{
    CmAssociated meta(Commissioner(), &m_Owner);
    CmAssociatedEntry* entry = meta.AddEntry(&m_Gpi);
    entry->SetAlias("Red");
    EXPECT_EQ(entry->GetTypeName(), "AssociatedEntry");
    // The descriptions nest: the entry's first part describes the meta object, whose own
    // description is in turn that of its owner.
    EXPECT_EQ(entry->GetDescription(), "{Meta: {Named: owner}} - Red - {Named: gpi}");
    EXPECT_EQ(entry->GetObjectName(), "{Named: gpi}");
    EXPECT_EQ(entry->GetDefaultAlias(), "");
    entry->SetObject(nullptr, false);
    EXPECT_EQ(entry->GetObjectName(), "<unknown>");
}

TEST_F(MetaObject, StoredFormRoundTrips)
{
    CmAssociated meta(Commissioner(), &m_Owner);
    CmAssociatedEntry* entry = meta.AddEntry(&m_Gpi);
    entry->SetAlias("A");
    entry->SetBoxAlias("B");
    meta.AddEntry(&m_Gpi);
    const ArchiveSetup setup{Commissioner(), nullptr, {CmAssociatedEntry::GetThisClass()}};
    const std::string bytes = Build([&](CxArchive& ar) { meta.Serialize(ar); }, setup);

    CmAssociated loaded;
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, setup);
    EXPECT_EQ(loaded.GetOwner(), &m_Owner);
    ASSERT_EQ(loaded.GetEntries().GetCount(), 2);
    CmAssociatedEntry* first = loaded.GetEntries().GetHead();
    CmAssociatedEntry* second = loaded.GetEntries().GetTail();
    EXPECT_EQ(first->GetMetaObject(), &loaded);
    EXPECT_EQ(first->GetAlias(), "A");
    EXPECT_EQ(first->GetBoxAlias(), "B");
    EXPECT_FALSE(first->IsDuplicate());
    EXPECT_TRUE(second->IsDuplicate());
    EXPECT_EQ(second->GetObject(), &m_Gpi);
}

TEST_F(MetaObject, OlderEntryVersions)
{
    // One stored version with the values expected after loading; a field the version does not have
    // must come out as its default.
    struct Case
    {
        uint8_t version;
        const char* boxAlias;
        bool duplicate;
    };
    for (const Case& c : {Case{0, "", false}, Case{1, "", true}, Case{2, "box", true}})
    {
        SCOPED_TRACE(int(c.version));
        const std::string bytes = Build([&](CxArchive& ar) {
            // The fields are written in stored order, the box alias before the duplicate byte,
            // although the duplicate byte came with the earlier version. Version 0 thus holds just
            // the alias before the two object records.
            ar << c.version << std::string("alias");
            if (c.version >= 2)
                ar << std::string("box");
            if (c.version >= 1)
                ar << uint8_t{1};
            ar.WriteObject(nullptr);  // no parameter
            ar.WriteRsn(RSN());       // no component (plain pointer form)
        });
        CmAssociatedEntry loaded;
        Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); });
        EXPECT_EQ(loaded.GetAlias(), "alias");
        EXPECT_EQ(loaded.GetBoxAlias(), c.boxAlias);
        EXPECT_EQ(loaded.IsDuplicate(), c.duplicate);
        EXPECT_EQ(loaded.GetObject(), nullptr);
    }
}

TEST_F(MetaObject, BadStoredMetaObjectsAreRefused)
{
    // Version 3 is one above kVersion, so the version byte alone has to cause the refusal; no
    // further field is there to read.
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) { ar << uint8_t{3}; }),
                      [](CxArchive& ar) { CmAssociatedEntry().Serialize(ar); }),
              CArchiveException::badSchema);
    // A parameter record of another class.
    CmSignal* signal = MakeSignal("not a parameter");
    // The record is well formed up to the parameter, where a signal stands in place of a gadget
    // parameter, so the class check is what has to fail.
    const std::string wrong = Build([&](CxArchive& ar) {
        ar << uint8_t{2} << std::string() << std::string() << uint8_t{0};
        ar.WriteObject(signal);
        ar.WriteRsn(RSN());
    }, ArchiveSetup{Commissioner()});
    EXPECT_EQ(Refusal(wrong, [](CxArchive& ar) { CmAssociatedEntry().Serialize(ar); }, ArchiveSetup{Commissioner()}),
              CArchiveException::badClass);
    // One entry named twice would have two meta objects.
    CmAssociatedEntry entry;
    // The list has a valid version byte, a null owner and a count of 2, so the repeated entry is
    // the one thing left to refuse.
    const std::string twice = Build([&](CxArchive& ar) {
        ar << uint8_t{0};
        ar.WriteRsn(RSN());
        ar.WriteCount(2);
        ar.WriteObject(&entry);
        ar.WriteObject(&entry);
    });
    EXPECT_EQ(Refusal(twice, [](CxArchive& ar) { CmAssociated().Serialize(ar); }), CArchiveException::badIndex);
}

}  // namespace
