/*
 * Checks what a storage template accepts, what its entries capture from live components, and that
 * it survives a save and load. A test builds signals, a GPI or a gadget parameter, has a template
 * entry capture the present state for a numeric kind, and downcasts the resulting stores to
 * compare their fields. Capture hands out raw pointers that the test must delete, while template
 * entries belong to the template. Template entries point at components, so the template is emptied
 * while those components still exist.
 */
#include "storage/storage_template.h"

#include <gtest/gtest.h>

#include <memory>

#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/archive_round_trip_test_support.h"
#include "model/meta_object.h"
#include "storage/boxed_entries.h"
#include "storage/storage_test_support.h"
#include "storage/stored_entries.h"

namespace storage_template_test {

using namespace archive_test;

class StorageTemplates : public storage_test::StorageFixture
{
protected:
    ~StorageTemplates() override
    {
        // The entries go first because they refer to components that the fixture's own DeleteAll()
        // then removes.
        m_Template.DeleteAll();
        DeleteAll();
    }

    /// The captures of `component` for a template entry of `kind`.
    std::vector<CMatrix_Store*> Capture(CMatrix_Component* component, int32_t kind)
    {
        // The template entry lasts only for this call. The captured stores outlive it and are the
        // caller's to delete.
        CMatrix_StorageTemplateEntry entry(Commissioner(), component, kind);
        std::vector<CMatrix_Store*> list;
        entry.CaptureInto(list, nullptr);
        return list;
    }

    CMatrix_Component m_Owner{Commissioner()};
    CMatrix_StorageTemplate m_Template{&m_Owner};
};

TEST_F(StorageTemplates, OnlyAKindOneEntryMakesTheNextOneKindZero)
{
    // Adding one signal three times gives the kinds 1, 0, 0. Duplicates are accepted, and the
    // third is 0 too although the entry right before it is not of kind 1.
    CmSignal* signal = MakeSignal("Out");
    EXPECT_TRUE(m_Template.AddTemplateEntry(signal));
    EXPECT_TRUE(m_Template.AddTemplateEntry(signal));
    EXPECT_TRUE(m_Template.AddTemplateEntry(signal));
    ASSERT_EQ(m_Template.GetSize(), 3);
    EXPECT_EQ(m_Template.GetAt(0)->GetCaptureKind(), 1);
    EXPECT_EQ(m_Template.GetAt(1)->GetCaptureKind(), 0);
    EXPECT_EQ(m_Template.GetAt(2)->GetCaptureKind(), 0);

    // Both refusals must leave the list untouched, hence the unchanged size of 3 at the end.
    CMatrix_Component plain(Commissioner());  // not storable
    EXPECT_FALSE(m_Template.AddTemplateEntry(&plain));
    EXPECT_FALSE(m_Template.AddTemplateEntry(nullptr));
    EXPECT_EQ(m_Template.GetSize(), 3);
}

TEST_F(StorageTemplates, AnEntryWhoseComponentWentStillCounts)
{
    CmSignal* signal = MakeSignal("Gone");
    EXPECT_FALSE(m_Template.HasEntries());
    m_Template.AddTemplateEntry(signal);
    // Once the signal is destroyed the entry stays in the list, shows a placeholder name and
    // captures nothing instead of failing.
    Destroy(signal);
    EXPECT_TRUE(m_Template.HasEntries());
    EXPECT_EQ(m_Template.GetAt(0)->GetDisplayName(), "<NULL>");
    std::vector<CMatrix_Store*> list;
    m_Template.GetAt(0)->CaptureInto(list, nullptr);
    EXPECT_TRUE(list.empty());
}

TEST_F(StorageTemplates, RoundTripsAsOwnedEntries)
{
    CmSignal* signal = MakeSignal("Out");
    m_Template.AddTemplateEntry(signal);
    m_Template.AddTemplateEntry(signal);
    // Writing and reading share one setup, so the stored reference resolves to the same signal
    // object, which the pointer comparison below relies on.
    const ArchiveSetup setup{Commissioner(), nullptr, {CMatrix_StorageTemplateEntry::GetThisClass()}};
    const std::string bytes = Build([&](CxArchive& ar) { m_Template.Serialize(ar); }, setup);
    CMatrix_StorageTemplate loaded(&m_Owner);
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, setup);
    ASSERT_EQ(loaded.GetSize(), 2);
    EXPECT_EQ(loaded.GetAt(0)->GetComponent(), signal);
    EXPECT_EQ(loaded.GetAt(1)->GetCaptureKind(), 0);
}

TEST_F(StorageTemplates, SignalCapturesByKind)
{
    CmSignal* target = MakeTarget("Out");
    CmSignal* source = MakeSignal("In");
    CmSignal* plain = MakeSignal("Not a target");
    Switch(target, source);
    target->SetLabel(3, "Cam 3");

    std::vector<CMatrix_Store*> connect = Capture(target, 1);
    ASSERT_EQ(connect.size(), 1u);
    auto* c = DynamicDowncast<CMatrix_StoreSignal>(connect[0]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetTarget(), target);
    EXPECT_EQ(c->GetSource(), source);
    delete c;

    // Kind 103 comes back as label index 3, the label set above, with its text.
    std::vector<CMatrix_Store*> label = Capture(target, 103);
    ASSERT_EQ(label.size(), 1u);
    auto* l = DynamicDowncast<CMatrix_StoreSignalLabel>(label[0]);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->GetLabelIndex(), 3);
    EXPECT_EQ(l->GetText(), "Cam 3");
    delete l;

    // These cases yield an empty list, not a null entry: a signal that is no target, and kinds the
    // target has nothing for. Kind 3 does capture once the signal has meta entries, as the
    // parameter test shows.
    EXPECT_TRUE(Capture(plain, 1).empty());
    EXPECT_TRUE(Capture(target, 0).empty());
    EXPECT_TRUE(Capture(target, 140).empty());
    EXPECT_TRUE(Capture(target, 3).empty());  // no meta object
}

TEST_F(StorageTemplates, ATieLineSourceIsNotCaptured)
{
    CmSignal* target = MakeTarget("Out");
    CmSignal* tie = MakeTieLine("Tie");
    Switch(target, tie);
    std::vector<CMatrix_Store*> connect = Capture(target, 1);
    // The connection is still captured, but without its source. Recalling such an entry requests
    // nothing, because Apply needs both ends.
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(DynamicDowncast<CMatrix_StoreSignal>(connect[0])->GetSource(), nullptr);
    delete connect[0];
}

TEST_F(StorageTemplates, GpiCaptureFollowsTheLevel)
{
    storage_test::RecordingGpi gpi(Commissioner());
    for (bool level : {true, false})
    {
        // The level is read at capture time, so changing it between rounds turns the entry from
        // Set to Clear.
        gpi.level = level;
        std::vector<CMatrix_Store*> list = Capture(&gpi, 0);
        ASSERT_EQ(list.size(), 1u);
        auto* entry = DynamicDowncast<CMatrix_StoreGPI>(list[0]);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetAction(), level ? CMatrix_StoreGPI::eeAction_Set : CMatrix_StoreGPI::eeAction_Clear);
        EXPECT_EQ(entry->GetGpi(), &gpi);
        delete entry;
    }
}

TEST_F(StorageTemplates, AParameterCapturesItsValueTextOnceItHasOne)
{
    CGadget gadget(Commissioner());
    gadget.SetIdentifier("Mixer");
    auto* gain = new CGadget_Parameter(&gadget, 1, "Gain");
    // The format surrounds the number with a unit and a line break, so the plain "-6" expected
    // below proves that the captured text is not the formatted one.
    gain->SetFormat("%d\xC2\xB0\ndB");
    EXPECT_FALSE(m_Template.AddTemplateEntry(gain)) << "read-only: not storable";
    gain->SetWritable(true);
    EXPECT_TRUE(m_Template.AddTemplateEntry(gain));

    EXPECT_TRUE(Capture(gain, 1).empty()) << "no value yet";
    gain->ReportIntegerValue(-6);
    std::vector<CMatrix_Store*> list = Capture(gain, 1);
    ASSERT_EQ(list.size(), 1u);
    auto* entry = DynamicDowncast<CMatrix_StoreGadgetParameter>(list[0]);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetParameter(), gain);
    EXPECT_EQ(entry->GetValue(), "-6") << "without unit";
    delete entry;

    // A signal's meta capture turns the parameter's entry into a boxed meta parameter.
    CmSignal* target = MakeTarget("Out");
    // The boxed entry must report this alias as the parameter name, not the parameter's own
    // "Gain".
    target->GetMeta(true)->AddEntry(gain)->SetAlias("Level");
    std::vector<CMatrix_Store*> meta = Capture(target, 3);
    ASSERT_EQ(meta.size(), 1u);
    auto* boxed = DynamicDowncast<CMatrix_StoreBoxedMetaParameter>(meta[0]);
    ASSERT_NE(boxed, nullptr);
    EXPECT_EQ(boxed->GetSignal(), target);
    EXPECT_EQ(boxed->GetParameterName(), "Level");
    EXPECT_EQ(boxed->GetValue(), "-6");
    delete boxed;
    // The gadget is a local and ends before the fixture's destructor runs, so the template entry
    // for its parameter is removed here.
    m_Template.DeleteAll();
}

}  // namespace storage_template_test
