/*
 * Exercises the stored entry kinds against a fixture whose sink, GPI and parameter record what
 * they are told, so a test compares lists of requests and commands instead of device state. An
 * entry is driven by Recall, where a mode picks apply or undo, or by OnTimelinePhase, where its
 * trigger flags and a phase code decide through DecidePhaseAction. The storage tests write an
 * entry to bytes with Build and read it into a fresh object with ReadBack, or pass it through a
 * transitory record. References come back as pointers to the fixture's own components, so writer
 * and reader must share one commissioner.
 */
#include "storage/stored_entries.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/archive_round_trip_test_support.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "panels/model/panel_button.h"
#include "storage/boxed_entries.h"
#include "storage/boxing.h"
#include "storage/storage_test_support.h"
#include "storage/storage_template.h"

namespace stored_entries_test {

using namespace archive_test;
using storage_test::RecordingComponent;
using storage_test::RecordingGpi;
using storage_test::SCommand;
using storage_test::SPosted;

// --- the phase rule ----------------------------------------------------------------------------

TEST(StoredEntryPhaseRule, TableOfFlagsAndCodes)
{
    using A = EPhaseAction;
    // One-letter names keep the table below readable as a grid: N does nothing, P applies, U
    // undoes.
    constexpr A N = A::None, P = A::Apply, U = A::Undo;
    struct Row
    {
        uint32_t flags;
        A expected[8];  // codes 201 .. 208
    };
    // Alone, a flag bit applies at one code: 0x100 at 201, 0x200 at 202, 0x400 at 203, 0x800 at
    // 204. The pairs 0x600 and 0x900 mean a held span instead. With 0x600 the entry applies at
    // 202, does nothing at 203 although 0x400 is set, and undoes at 207 and 208; 0x900 applies at
    // 201 and undoes at 205 and 206. 0x300 is no such pair, so it applies twice and never undoes.
    const Row rows[] = {
        //             201 202 203 204 205 206 207 208
        {0x600, /**/ {N, P, N, N, N, N, U, U}},
        {0x900, /**/ {P, N, N, N, U, U, N, N}},
        {0x400, /**/ {N, N, P, N, N, N, N, N}},
        {0x800, /**/ {N, N, N, P, N, N, N, N}},
        {0x100, /**/ {P, N, N, N, N, N, N, N}},
        {0x300, /**/ {P, P, N, N, N, N, N, N}},
        {0x000, /**/ {N, N, N, N, N, N, N, N}},
    };
    // The column is the code less 201, so flags 0x900 at code 205 read expected[4], an undo. The
    // streamed text names the failing cell, as the loops would otherwise hide which one it was.
    for (const Row& row : rows)
        for (int code = 201; code <= 208; ++code)
            EXPECT_EQ(DecidePhaseAction(row.flags, code), row.expected[code - 201])
                << std::hex << "flags 0x" << row.flags << std::dec << ", code " << code;
}

// Common components for the tests. The GPI and the parameter are members of this class, so they
// outlive entries local to a test body and are destroyed before the base fixture.
class StoredEntries : public storage_test::StorageFixture
{
protected:
    StoredEntries()
    {
        m_Target = MakeTarget("Out 1");
        m_Source = MakeSignal("In 1");
        m_Other = MakeSignal("In 2");
        // A disconnect is posted with this source, not with the one an entry stores. Keeping it
        // distinct from m_Source lets a test tell an undo that used the stored source from a
        // correct one.
        m_Target->SetDisconnectSource(m_Other);
        m_Gpi = std::make_unique<RecordingGpi>(Commissioner());
        m_Gpi->SetName("Tally");
        m_Parameter = std::make_unique<RecordingComponent>(Commissioner());
    }

    // Reduces the sink's records to their operation names, in posting order, for tests where the
    // order matters and the arguments are checked elsewhere.
    std::vector<std::string> Ops() const
    {
        std::vector<std::string> ops;
        for (const SPosted& posted : m_Sink.posted)
            ops.push_back(posted.op);
        return ops;
    }

    CmSignal* m_Target = nullptr;
    CmSignal* m_Source = nullptr;
    CmSignal* m_Other = nullptr;
    std::unique_ptr<RecordingGpi> m_Gpi;
    std::unique_ptr<RecordingComponent> m_Parameter;
};

TEST_F(StoredEntries, NewEntriesHoldTheDefaultFlagsAndTheBaseNone)
{
    CMatrix_Store base;
    EXPECT_EQ(base.GetFlags(), 0u);
    EXPECT_EQ(base.GetShortName(), "<unknown>");
    EXPECT_EQ(base.GetTypeName(), "Stored");
    // The base answers null for both, so code that handles entries through the base pointer must
    // be ready for a kind that has no copy or no transitory record. The secondary command kind,
    // for one, gives no record either.
    EXPECT_EQ(base.Clone(), nullptr);
    EXPECT_EQ(base.CreateTransitory(), nullptr);
    EXPECT_EQ(CMatrix_StoreSignal().GetFlags(), 0x600u);
    EXPECT_EQ(CMatrix_StoreSignalLabel().GetFlags(), 0x600u);
    EXPECT_EQ(CMatrix_StoreGPI().GetFlags(), 0x600u);
    EXPECT_EQ(CMatrix_StoreGadgetParameter().GetFlags(), 0x600u);
    // All 64 bits are set, so a new connect covers every slot until a mask is set.
    EXPECT_EQ(CMatrix_StoreSignal().GetSlotMask(), ~uint64_t{0});
    // A label entry is a "StoredSignal" like a connect.
    EXPECT_EQ(CMatrix_StoreSignalLabel().GetTypeName(), "StoredSignal");
    EXPECT_EQ(CMatrix_StoreSignal().GetTypeName(), "StoredSignal");
}

TEST_F(StoredEntries, ConnectRecallAppliesOrUndoesByMode)
{
    CMatrix_StoreSignal entry(Commissioner(), m_Target, m_Source);
    // The mask is posted as two 32-bit halves, the low one first: 0x0000000500000003 gives 3 and
    // then 5. Different halves show up a swap, which the default mask of all ones would hide. The
    // 4 after them is kRecallRequestFlags.
    entry.SetSlotMask(0x0000000500000003ull);
    entry.Recall(&entry, nullptr, kStoreLoadMode);
    ASSERT_EQ(m_Sink.posted.size(), 1u);
    EXPECT_EQ(m_Sink.posted[0], (SPosted{"connect", &entry, m_Target, m_Source, 3, 5, 4, {}}));

    // Modes 0 and 1 both undo. The disconnect goes out with -1 in both halves, so it covers every
    // slot even though the entry's own mask is narrower, and with request flags 0 instead of 4.
    for (int32_t mode : {0, 1})
    {
        m_Sink.posted.clear();
        entry.Recall(&entry, nullptr, mode);
        ASSERT_EQ(m_Sink.posted.size(), 1u);
        EXPECT_EQ(m_Sink.posted[0], (SPosted{"disconnect", &entry, m_Target, m_Other, -1, -1, 0, {}}));
    }

    // Without a source nothing is connected, but the target is still disconnected.
    CMatrix_StoreSignal half(Commissioner(), m_Target, nullptr);
    // The sink still holds the disconnect of the loop's last pass, which would make the empty
    // check below fail.
    m_Sink.posted.clear();
    half.Recall(&half, nullptr, kStoreLoadMode);
    EXPECT_TRUE(m_Sink.posted.empty());
    half.Recall(&half, nullptr, 1);
    EXPECT_EQ(Ops(), std::vector<std::string>{"disconnect"});
}

TEST_F(StoredEntries, PhasesOfEachKind)
{
    // All five entries keep the default flags 0x600. The connect and the label report to the same
    // sink and the two GPI entries to the same GPI, so the order of calls in the loop fixes the
    // order of the expected lists.
    CMatrix_StoreSignal connect(Commissioner(), m_Target, m_Source);
    CMatrix_StoreGPI toggle(Commissioner(), m_Gpi.get(), CMatrix_StoreGPI::eeAction_Toggle);
    CMatrix_StoreGPI setClear(Commissioner(), m_Gpi.get(), CMatrix_StoreGPI::eeAction_SetClear);
    CMatrix_StoreGadgetParameter parameter(Commissioner(), m_Parameter.get(), "-6 dB");
    CMatrix_StoreSignalLabel label(Commissioner(), m_Target, 2, "X");
    for (int code = 201; code <= 208; ++code)
    {
        // The null requester is passed on as it is, which is why the expected GPI and parameter
        // commands carry nullptr. Event kind 2 is the one that phases react to.
        connect.OnTimelinePhase(nullptr, 2, code, 0);
        toggle.OnTimelinePhase(nullptr, 2, code, 0);
        setClear.OnTimelinePhase(nullptr, 2, code, 0);
        parameter.OnTimelinePhase(nullptr, 2, code, 0);
        label.OnTimelinePhase(nullptr, 2, code, 0);
        // Any other event kind is ignored by every kind.
        connect.OnTimelinePhase(nullptr, 1, code, 0);
        // Set / Clear is used for the foreign event kind because it acts at three codes, so a
        // missing check of the kind would add commands at 202, 207 and 208.
        setClear.OnTimelinePhase(nullptr, 3, code, 0);
        parameter.OnTimelinePhase(nullptr, 0, code, 0);
    }
    // 0x600: Begin applies, 207 and 208 undo; the label kind does nothing at phases.
    EXPECT_EQ(Ops(), (std::vector<std::string>{"connect", "disconnect", "disconnect"}));
    // Toggle ignores the undo; Set / Clear sends Set at Begin and Clear at 207 and 208; the
    // origin is the phase code.
    EXPECT_EQ(m_Gpi->commands, (std::vector<SCommand>{{nullptr, "Toggle", 202},
                                                      {nullptr, "Set", 202},
                                                      {nullptr, "Clear", 207},
                                                      {nullptr, "Clear", 208}}));
    // The parameter kind applies at Begin and again at End (no held span, no undo).
    const std::string set = "Set\xC2\xB0-6 dB";
    // With 0x600 the connect skips 203, but this kind treats the two bits as separate phases:
    // 0x200 sends at 202 and 0x400 sends the same value again at 203.
    EXPECT_EQ(m_Parameter->commands, (std::vector<SCommand>{{nullptr, set, 202}, {nullptr, set, 203}}));
}

TEST_F(StoredEntries, GpiAndParameterRecall)
{
    CMatrix_StoreGPI setClear(Commissioner(), m_Gpi.get(), CMatrix_StoreGPI::eeAction_SetClear);
    CMatrix_StoreGPI pulse(Commissioner(), m_Gpi.get(), CMatrix_StoreGPI::eeAction_Pulse);
    // Action 9 lies outside the enum. The entry accepts it and keeps it, but recalling it sends
    // nothing in either direction.
    CMatrix_StoreGPI invalid(Commissioner(), m_Gpi.get(), 9);
    // Mode 6 applies and mode 1 undoes. Pulse has nothing to undo, so the second pass adds just
    // the Clear of the Set / Clear entry, giving three commands from six recalls.
    for (int32_t mode : {6, 1})
    {
        setClear.Recall(&setClear, nullptr, mode);
        pulse.Recall(&pulse, nullptr, mode);
        invalid.Recall(&invalid, nullptr, mode);
    }
    // A recall has no phase code to report, so its origin is 304 for applying and undoing alike; a
    // timeline command carries its phase code there.
    EXPECT_EQ(m_Gpi->commands, (std::vector<SCommand>{{&setClear, "Set", 304},
                                                      {&pulse, "Pulse", 304},
                                                      {&setClear, "Clear", 304}}));

    CMatrix_StoreGadgetParameter parameter(Commissioner(), m_Parameter.get(), "12");
    parameter.Recall(&parameter, nullptr, 1);
    EXPECT_TRUE(m_Parameter->commands.empty());
    parameter.Recall(&parameter, nullptr, 6);
    // The command and its value are joined by a degree sign, the bytes C2 B0 in UTF-8. The literal
    // is split because a hex escape takes in all hex digits that follow, so "\xB012" would be read
    // as one oversized character.
    EXPECT_EQ(m_Parameter->commands, (std::vector<SCommand>{{&parameter, "Set\xC2\xB0" "12", 304}}));

    // The label kind ignores the mode.
    CMatrix_StoreSignalLabel label(Commissioner(), m_Target, 3, "Cam 1");
    label.Recall(&label, nullptr, 0);
    EXPECT_EQ(m_Sink.posted, (std::vector<SPosted>{{"label", &label, m_Target, nullptr, 3, 0, 0, "Cam 1"}}));
}

TEST_F(StoredEntries, CycleActionSteps)
{
    struct Case
    {
        int32_t from;
        int32_t to;
        bool result;
    };
    // From Set the ring is 2, 1, 3, 4, 5 and back to 2. Values outside it are pulled in: 0 goes to
    // 2 and 9 to 5. The result is false exactly where the new action is 5, so it tells the caller
    // about the action just reached, not the one left.
    for (const Case& c : {Case{2, 1, true}, Case{1, 3, true}, Case{3, 4, true}, Case{4, 5, false}, Case{5, 2, true},
                          Case{0, 2, true}, Case{9, 5, false}})
    {
        // Stepping works on the action value alone, so neither a commissioner nor a GPI is needed.
        CMatrix_StoreGPI entry(nullptr, nullptr, c.from);
        EXPECT_EQ(entry.CycleAction(), c.result) << c.from;
        EXPECT_EQ(entry.GetAction(), c.to) << c.from;
    }
}

TEST_F(StoredEntries, Texts)
{
    CMatrix_StoreSignal connect(Commissioner(), m_Target, m_Source);
    EXPECT_EQ(connect.GetShortName(), "Connect \"Out 1\" <- \"In 1\"");
    std::string text;
    // The bytes C2 AB are a left double angle quote. A missing source is written as {null} inside
    // the quotes, so the text keeps its shape.
    CMatrix_StoreSignal(Commissioner(), m_Target, nullptr).FormatForScheduler(text, nullptr);
    EXPECT_EQ(text, "Connect\t\"Out 1\" \xC2\xAB \"{null}\"");

    CMatrix_StoreGPI gpi(Commissioner(), m_Gpi.get(), CMatrix_StoreGPI::eeAction_SetClear);
    EXPECT_EQ(gpi.GetShortName(), "Set / Clear " + m_Gpi->GetShortName());
    // The text variable still holds the connect's line here, and the exact comparison shows that
    // FormatForScheduler replaces the string instead of appending to it.
    gpi.FormatForScheduler(text, nullptr);
    EXPECT_EQ(text, "Set / Clear\t" + m_Gpi->GetDescription());
    EXPECT_EQ(CMatrix_StoreGPI(Commissioner(), m_Gpi.get(), 7).GetShortName(), "Invalid " + m_Gpi->GetShortName());
    EXPECT_EQ(CMatrix_StoreGPI(Commissioner(), nullptr, 2).GetShortName(), "<error>");
    // Without a GPI the short name falls back to <error>, but the scheduler text still names the
    // action and marks just the missing component.
    CMatrix_StoreGPI(Commissioner(), nullptr, 1).FormatForScheduler(text, nullptr);
    EXPECT_EQ(text, "Clear\t<null>");

    CMatrix_StoreGadgetParameter parameter(Commissioner(), m_Parameter.get(), "-3");
    EXPECT_EQ(parameter.GetShortName(), "Set Gain to -3");
    EXPECT_EQ(CMatrix_StoreGadgetParameter().GetShortName(), "<error>");

    CMatrix_StoreSignalLabel label(Commissioner(), m_Target, 2, "Cam");
    // The label index is padded to two digits, 2 becoming "02", and is followed by the type name
    // that the signal itself gives for that index.
    EXPECT_EQ(label.GetShortName(), "Set Label \"02 " + m_Target->GetLabelTypeName(2) + "\" of \"Out 1\" to \"Cam\"");
    EXPECT_EQ(CMatrix_StoreSignalLabel().GetShortName(), "<NULL>");

    // The entry has a component but no command, and its text, flags and record depend on the
    // command, so each gives its empty answer.
    CMatrix_StoreSecondaryCommand secondary(Commissioner(), m_Target);
    secondary.FormatForScheduler(text, nullptr);
    EXPECT_EQ(text, "<UNDEFINED>");
    EXPECT_EQ(secondary.GetFlags(), 0u);
    EXPECT_EQ(secondary.CreateTransitory(), nullptr);
}

TEST_F(StoredEntries, MainReferenceChangeBecomesKindFour)
{
    // A component that watches the entry and keeps the kinds of notification it receives, standing
    // where an owner of the entry would.
    struct Watcher : CMatrix_Component
    {
        explicit Watcher(CCommissioner* c) : CMatrix_Component(c) {}
        bool OnReferenceNotify(CComponent*, uint32_t kind) override
        {
            kinds.push_back(kind);
            return true;
        }
        std::vector<uint32_t> kinds;
    } watcher(Commissioner());
    auto* entry = new CMatrix_StoreSignal(Commissioner(), m_Target, m_Source);
    CComponentPointer<CMatrix_StoreSignal> watch(&watcher, eeComponentPointer_Watch);
    watch = entry;
    // Drops whatever attaching the watch may have reported, so that the list holds just the
    // effects of the three changes below.
    watcher.kinds.clear();
    // Kind 2 on the target reaches the entry's watcher as kind 4. The source is held by a pointer
    // that refers without watching, so its change yields nothing, and neither does kind 5 on the
    // target.
    m_Target->NotifyChanged(2);
    m_Source->NotifyChanged(2);  // the source is not the main reference
    m_Target->NotifyChanged(5);
    EXPECT_EQ(watcher.kinds, std::vector<uint32_t>{4});
    // Emptied before the delete, so that no pointer still refers to the entry when it goes.
    watch = nullptr;
    delete entry;
}

// --- stored forms ------------------------------------------------------------------------------

template <class T>
std::unique_ptr<T> ReadBack(const std::string& bytes, bool byRsn, const ArchiveSetup& setup)
{
    // The reader starts from a default-constructed entry, so a value that matches the written one
    // must have come from the bytes, provided the test wrote something other than the default.
    auto loaded = std::make_unique<T>();
    loaded->AttachCommissioner(setup.commissioner);  // the root takes it when read: let it go again
    Load(bytes, [&](CxArchive& ar) { byRsn ? loaded->SerializeByRsn(ar) : loaded->Serialize(ar); }, setup);
    return loaded;
}

TEST_F(StoredEntries, BothFormsRoundTrip)
{
    const ArchiveSetup setup{Commissioner()};
    CMatrix_StoreSignal connect(Commissioner(), m_Target, m_Source);
    // The highest and the lowest bit are set, so losing or swapping a 32-bit half changes the
    // value. The flags of the three entries also differ from 0x600, since a default left in place
    // would otherwise pass for one that was read.
    connect.SetSlotMask(0x8000000000000001ull);
    connect.SetFlags(0x900);
    CMatrix_StoreSignalLabel label(Commissioner(), m_Target, 5, "Studio");
    label.SetFlags(0x300);
    CMatrix_StoreGPI gpi(Commissioner(), m_Gpi.get(), CMatrix_StoreGPI::eeAction_Pulse);
    gpi.SetFlags(0x800);
    for (bool byRsn : {false, true})
    {
        SCOPED_TRACE(byRsn ? "by RSN" : "by object");
        auto write = [&](CMatrix_Store& entry) {
            return Build([&](CxArchive& ar) { byRsn ? entry.SerializeByRsn(ar) : entry.Serialize(ar); }, setup);
        };
        auto c = ReadBack<CMatrix_StoreSignal>(write(connect), byRsn, setup);
        EXPECT_EQ(c->GetTarget(), m_Target);
        EXPECT_EQ(c->GetSource(), m_Source);
        EXPECT_EQ(c->GetSlotMask(), 0x8000000000000001ull);
        EXPECT_EQ(c->GetFlags(), 0x900u);
        auto l = ReadBack<CMatrix_StoreSignalLabel>(write(label), byRsn, setup);
        EXPECT_EQ(l->GetSignal(), m_Target);
        EXPECT_EQ(l->GetLabelIndex(), 5);
        EXPECT_EQ(l->GetText(), "Studio");
        EXPECT_EQ(l->GetFlags(), 0x300u);
        auto g = ReadBack<CMatrix_StoreGPI>(write(gpi), byRsn, setup);
        EXPECT_EQ(g->GetGpi(), m_Gpi.get());
        EXPECT_EQ(g->GetAction(), CMatrix_StoreGPI::eeAction_Pulse);
        EXPECT_EQ(g->GetFlags(), 0x800u);
    }
}

TEST_F(StoredEntries, RsnFormOfAMissingComponentLeavesTheReferenceEmpty)
{
    auto* gone = MakeTarget("Gone");
    CMatrix_StoreSignal connect(Commissioner(), gone, m_Source);
    const ArchiveSetup setup{Commissioner()};
    const std::string bytes = Build([&](CxArchive& ar) { connect.SerializeByRsn(ar); }, setup);
    // The bytes are already built, so clearing the reference does not alter the record; it lets go
    // of the target before that is destroyed. The record then holds an RSN that no longer leads to
    // a component.
    connect.SetTarget(nullptr);
    Destroy(gone);
    auto loaded = ReadBack<CMatrix_StoreSignal>(bytes, true, setup);
    EXPECT_EQ(loaded->GetTarget(), nullptr);
    EXPECT_EQ(loaded->GetSource(), m_Source);
    // The entry is still loadable with its source alone, but a recall without a target posts
    // nothing.
    loaded->Recall(loaded.get(), nullptr, kStoreLoadMode);
    EXPECT_TRUE(m_Sink.posted.empty());

    // An RSN of another class is not taken either.
    CMatrix_StoreGPI wrong(Commissioner(), m_Gpi.get(), 2);
    std::string forged = Build([&](CxArchive& ar) { wrong.SerializeByRsn(ar); }, setup);
    const std::string gpiRsn = Build([&](CxArchive& ar) { ar.WriteRsn(m_Gpi->GetRsn()); });
    const std::string signalRsn = Build([&](CxArchive& ar) { ar.WriteRsn(m_Source->GetRsn()); });
    // The swap below must not shift the fields after the RSN, which holds only if both compact
    // forms have the same length.
    ASSERT_EQ(gpiRsn.size(), signalRsn.size());
    // The record now names a living component of the wrong class. The reader looks it up, finds a
    // signal where a GPI belongs and leaves the reference empty, without refusing the record.
    forged.replace(forged.find(gpiRsn), gpiRsn.size(), signalRsn);
    EXPECT_EQ(ReadBack<CMatrix_StoreGPI>(forged, true, setup)->GetGpi(), nullptr);
}

TEST_F(StoredEntries, OldRecordsKeepTheDefaultFlags)
{
    const ArchiveSetup setup{Commissioner()};
    CMatrix_StoreSignal connect(Commissioner(), m_Target, m_Source);
    // Differs from the default on purpose: had the reader taken this value, the result would be
    // 0x100 and not 0x600.
    connect.SetFlags(0x100);
    std::string bytes = Build([&](CxArchive& ar) { connect.Serialize(ar); }, setup);
    // Version byte 0 and no flags word: the record of a connect before the flags existed.
    const std::string head = Build([&](CxArchive& ar) {
        connect.CMatrix_Store::Serialize(ar);
    }, setup);
    // The base part comes first, so its length is the index of the connect's own version byte.
    bytes[head.size()] = 0;
    // The flags are the last field and take four bytes, so cutting the end removes exactly them. A
    // reader that ignored the version would then run past the end.
    bytes.resize(bytes.size() - 4);
    EXPECT_EQ(ReadBack<CMatrix_StoreSignal>(bytes, false, setup)->GetFlags(), 0x600u);
}

TEST_F(StoredEntries, CutRecordsGiveTheArchiveError)
{
    const ArchiveSetup setup{Commissioner()};
    CMatrix_StoreSignalLabel label(Commissioner(), m_Target, 5, "Studio");
    const std::string bytes = Build([&](CxArchive& ar) { label.SerializeByRsn(ar); }, setup);
    // Tries each proper prefix, from no bytes up to one byte short of the whole, so a cut falls
    // inside every field, the text included. The entry is made anew for each cut, so a half-read
    // one never feeds the next.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        CMatrix_StoreSignalLabel loaded;
        loaded.AttachCommissioner(Commissioner());
        Refusal(bytes.substr(0, cut), [&](CxArchive& ar) { loaded.SerializeByRsn(ar); }, setup);
    }
}

TEST_F(StoredEntries, CloneCopiesEverythingButTheBin)
{
    CMatrix_StoreSignal connect(Commissioner(), m_Target, m_Source);
    connect.SetSlotMask(6);
    connect.SetFlags(0x400);
    // Clone hands the copy to the caller, who must delete it. The mask and flags set above differ
    // from the defaults, so a clone that skipped them would be noticed.
    std::unique_ptr<CMatrix_Store> clone(connect.Clone());
    auto* copy = DynamicDowncast<CMatrix_StoreSignal>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetTarget(), m_Target);
    EXPECT_EQ(copy->GetSource(), m_Source);
    EXPECT_EQ(copy->GetSlotMask(), 6u);
    EXPECT_EQ(copy->GetFlags(), 0x400u);
    EXPECT_EQ(copy->GetCommissioner(), Commissioner());
    EXPECT_EQ(copy->GetOwnerBin(), nullptr);
}

// --- transitory records ------------------------------------------------------------------------

/// The entry through its transitory record: described, written, read back, re-created.
std::unique_ptr<CMatrix_Component> ThroughTransitory(CMatrix& root, const CMatrix_Store& entry)
{
    std::unique_ptr<Transitory_StorageBinEntry> record(entry.CreateTransitory());
    EXPECT_NE(record, nullptr);
    // The function returns a value, and the ASSERT macros of GoogleTest work only in functions
    // returning void. Hence an EXPECT followed by an explicit return.
    if (!record)
        return nullptr;
    STransitoryStoreData data;
    EXPECT_TRUE(entry.DescribeTransitory(data));
    // CreateTransitory gives just the record object; its contents come from DescribeTransitory
    // through this step, so leaving it out would write a record without the entry's data.
    record->UpdateFrom(data);
    const std::string bytes = Build([&](CxArchive& ar) { ar.WriteObject(record.get()); });
    std::unique_ptr<CObject> read;
    // The object read belongs to the caller, and read keeps it until the function ends. The entry
    // made by CreateStore is a separate object that outlives it.
    Load(bytes, [&](CxArchive& ar) { read.reset(ar.ReadOwnedObject(Transitory_StorageBinEntry::GetThisClass())); });
    auto* back = dynamic_cast<Transitory_StorageBinEntry*>(read.get());
    EXPECT_NE(back, nullptr);
    return std::unique_ptr<CMatrix_Component>(back ? back->CreateStore(root) : nullptr);
}

TEST_F(StoredEntries, TransitoryRecordsRecreateTheKinds)
{
    CMatrix_StoreSignal connect(Commissioner(), m_Target, m_Source);
    // As in the round trips, mask and flags differ from the defaults, so they must have travelled
    // through the record.
    connect.SetSlotMask(0x30);
    connect.SetFlags(0x900);
    auto c = ThroughTransitory(m_Root, connect);
    auto* copy = DynamicDowncast<CMatrix_StoreSignal>(c.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetTarget(), m_Target);
    EXPECT_EQ(copy->GetSource(), m_Source);
    EXPECT_EQ(copy->GetSlotMask(), 0x30u);
    EXPECT_EQ(copy->GetFlags(), 0x900u);

    CMatrix_StoreSignalLabel label(Commissioner(), m_Target, 4, "Mic");
    auto l = ThroughTransitory(m_Root, label);
    auto* labelCopy = DynamicDowncast<CMatrix_StoreSignalLabel>(l.get());
    ASSERT_NE(labelCopy, nullptr);
    EXPECT_EQ(labelCopy->GetSignal(), m_Target);
    EXPECT_EQ(labelCopy->GetLabelIndex(), 4);
    EXPECT_EQ(labelCopy->GetText(), "Mic");
}

// --- boxed meta, mimic and secondary commands ---------------------------------------------------

TEST_F(StoredEntries, RsnFormsOfMetaAndMimicCarryTheirFields)
{
    const ArchiveSetup setup{Commissioner()};
    CBoxing_Core core(Commissioner());
    // The role is stored as a reference, and reading gives back this same object, so the core has
    // to live until the checks are done.
    CBoxing_MapEntry* role = core.AddSpace()->AddMapEntry(eeBoxingEntry_Target);
    CMatrix_StoreBoxedMetaParameter meta(Commissioner(), m_Target, "Gain", "-6");
    meta.SetMapEntry(role);
    meta.SetFlags(0x100);
    auto m = ReadBack<CMatrix_StoreBoxedMetaParameter>(
        Build([&](CxArchive& ar) { meta.SerializeByRsn(ar); }, setup), true, setup);
    EXPECT_EQ(m->GetSignal(), m_Target);
    EXPECT_EQ(m->GetMapEntry(), role);
    EXPECT_EQ(m->GetParameterName(), "Gain");
    EXPECT_EQ(m->GetValue(), "-6");
    EXPECT_EQ(m->GetFlags(), 0x100u);

    CPanel_Button key;
    key.SetCommissioner(Commissioner());
    key.SetFunction(kKeyFunctionMimic);
    CPanel_Button mimicked;
    mimicked.SetCommissioner(Commissioner());
    CMatrix_StoreMimic mimic(Commissioner(), &key, &mimicked);
    EXPECT_EQ(mimic.GetShortName(), "Load Mimic Button Assignment");
    EXPECT_EQ(CMatrix_StoreMimic(Commissioner(), &key, nullptr).GetShortName(), "Clear Mimic Button Assignment");
    auto k = ReadBack<CMatrix_StoreMimic>(Build([&](CxArchive& ar) { mimic.SerializeByRsn(ar); }, setup), true, setup);
    EXPECT_EQ(k->GetKey(), &key);
    EXPECT_EQ(k->GetAssignment(), &mimicked);
    // Mode 1 undoes a connect, but here it still attaches the mimicked button to the key.
    k->Recall(k.get(), nullptr, 1);
    EXPECT_EQ(key.GetAttachedButton(), &mimicked);

    // An entry-base byte 0 is the older form: the base part only.
    const std::string old = Build([&](CxArchive& ar) { CMatrix_Store(Commissioner()).SerializeByRsn(ar); }, setup);
    // The bytes end after the base part, so the reader must stop there; the further fields keep
    // their empty defaults instead of causing an archive error.
    auto baseOnly = ReadBack<CMatrix_StoreBoxedMetaParameter>(old, true, setup);
    EXPECT_TRUE(baseOnly->GetParameterName().empty());
    EXPECT_EQ(baseOnly->GetSignal(), nullptr);
    EXPECT_EQ(ReadBack<CMatrix_StoreMimic>(old, true, setup)->GetKey(), nullptr);
}

TEST_F(StoredEntries, BoxedMetaRecallsThroughTheBoxSignalsMetaObject)
{
    CBoxing_Core core(Commissioner());
    CBoxing_Space* space = core.AddSpace();
    CBoxing_Box* box = space->AddBox();
    CBoxing_MapEntry* role = space->AddMapEntry(eeBoxingEntry_Target);
    // The entry holds a signal of its own as well as a role. The three recalls each lack one link
    // on the way from role to box to signal to meta object, and none may fail or send a command.
    CMatrix_StoreBoxedMetaParameter meta(Commissioner(), m_Target, "Gain", "-6");
    meta.SetMapEntry(role);
    meta.Recall(&meta, box, kStoreLoadMode);  // the role has no link in the box
    role->SetLink(box, m_Other);
    meta.Recall(&meta, box, kStoreLoadMode);  // the box's signal has no meta object
    meta.Recall(&meta, nullptr, kStoreLoadMode);
    EXPECT_TRUE(m_Parameter->commands.empty());
    // The bytes E2 96 A0 are a black square. The text names the role and not the signal, as the
    // signal depends on the box.
    EXPECT_EQ(meta.GetShortName(), "Load Meta \xE2\x96\xA0 " + role->GetName() + ".Gain = -6");
}

TEST_F(StoredEntries, SecondaryCommandsRunTheirCommand)
{
    CMatrix_ComponentCommand command(nullptr, m_Parameter.get());
    command.SetCommandText("Pulse");
    // The entry takes its flags from this phase: Begin is code 202, the second of 201 to 204,
    // which gives 0x200.
    command.SetTriggerEvent(eeStorePhase_Begin);
    CMatrix_StoreSecondaryCommand entry(Commissioner(), m_Parameter.get());
    entry.SetCommand(&command);
    ASSERT_NE(entry.GetCommand(), nullptr);
    EXPECT_NE(entry.GetCommand(), &command) << "a copy is kept";
    EXPECT_EQ(entry.GetFlags(), 0x200u);
    entry.SetFlags(0x800);
    EXPECT_EQ(entry.GetFlags(), 0x200u) << "derived from the command";
    // Mode 0 would undo a connect, yet the command runs, as this kind ignores the mode. The Begin
    // phase runs it a second time and the End phase does not match, so two commands are expected.
    entry.Recall(&entry, nullptr, 0);
    entry.OnTimelinePhase(&entry, 2, eeStorePhase_Begin, 0);
    entry.OnTimelinePhase(&entry, 2, eeStorePhase_End, 0);
    ASSERT_EQ(m_Parameter->commands.size(), 2u);
    EXPECT_EQ(m_Parameter->commands[0].command, "Pulse");
    EXPECT_EQ(m_Parameter->commands[1].origin, eeStorePhase_Begin);
}

TEST_F(StoredEntries, RandomRecordsGiveTheArchiveErrorOrLoad)
{
    const ArchiveSetup setup{Commissioner()};
    CMatrix_StoreSignal connect(Commissioner(), m_Target, m_Source);
    const std::string good = Build([&](CxArchive& ar) { connect.SerializeByRsn(ar); }, setup);
    // A damaged copy may load or be refused with the archive error, as some changes still give a
    // readable record. At least one refusal is required, or the damage would not have tested the
    // reader's checks at all.
    const int refused = storage_test::CountRefusedDamagedCopies(good, setup, 200, 4, [&](CxArchive& ar) {
        CMatrix_StoreSignal loaded;
        loaded.AttachCommissioner(Commissioner());
        loaded.SerializeByRsn(ar);
    });
    EXPECT_GT(refused, 0);
}

TEST_F(StoredEntries, ParameterEntriesOfRealDeviceParameters)
{
    CGadget gadget(Commissioner());
    gadget.SetIdentifier("Desk");
    auto* gain = new CGadget_Parameter(&gadget, 1, "Gain");
    CMatrix_StoreGadgetParameter entry(Commissioner(), gain, "-6 dB");
    // The bytes E2 80 A2 are a bullet, which is part of the full path name; the short name of the
    // entry does without the path.
    EXPECT_EQ(entry.GetActionText(), "Set \xE2\x80\xA2" "Gain to -6 dB") << "the full path name";
    std::string text;
    entry.FormatForScheduler(text, nullptr);
    EXPECT_EQ(text, entry.GetActionText());

    // Read back by RSN as a device parameter; another class is not taken.
    const ArchiveSetup setup{Commissioner()};
    auto loaded = ReadBack<CMatrix_StoreGadgetParameter>(
        Build([&](CxArchive& ar) { entry.SerializeByRsn(ar); }, setup), true, setup);
    EXPECT_EQ(loaded->GetParameter(), gain);
    EXPECT_EQ(loaded->GetValue(), "-6 dB");
    // The constructor takes any component and writing does not object to a signal. The class is
    // checked on reading, where the reference is left empty.
    CMatrix_StoreGadgetParameter wrong(Commissioner(), m_Target, "1");
    EXPECT_EQ(ReadBack<CMatrix_StoreGadgetParameter>(
                  Build([&](CxArchive& ar) { wrong.SerializeByRsn(ar); }, setup), true, setup)
                  ->GetParameter(),
              nullptr);
}

}  // namespace stored_entries_test
