/*
 * Checks the line framing and number parsing on literal text, and the engine blocks and component
 * references against a small live matrix. The block tests write records, read them back and
 * resolve the references in the same matrix, which shows that a reference still finds its
 * component after the trip through bytes. Blocks that the current writer cannot produce, such as
 * older connect versions, are put together by hand with an archive.
 */
#include "interconnect/interconnect_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"
#include "interconnect/component_ref.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"

namespace interconnect_wire_test {

TEST(InterconnectWireTest, LinesAndBlocksAreFramedAsTheProtocolSays)
{
    EXPECT_EQ(FormatNumberedLine(103, "studio-a"), "103; studio-a\n");
    EXPECT_EQ(FormatNumberedLine(300, ""), "300; \n");
    EXPECT_EQ(FormatNumberOnly(335), "335;\n");
    const uint8_t bytes[] = {1, 2, 3};
    const std::vector<uint8_t> plain = FormatBlockMessage(412, std::nullopt, bytes, 3);
    // The expected string is built from a C string, which would end at a zero byte, so the block
    // bytes are all non-zero.
    EXPECT_EQ(std::string(plain.begin(), plain.end()), std::string("412,3;\n\x01\x02\x03"));
    const std::vector<uint8_t> named = FormatBlockMessage(412, "Dispatch", bytes, 3);
    EXPECT_EQ(std::string(named.begin(), named.end()), std::string("412,3; Dispatch\n\x01\x02\x03"));
}

TEST(InterconnectWireTest, LeadingNumbersReadAsScanfWould)
{
    // Values not listed in a case are zero; the loop below compares only as many as were parsed.
    struct SCase
    {
        const char* line;
        int max;
        int count;
        std::array<int64_t, 3> values;
    };
    // In the first line the second round finds a semicolon where a comma is needed and stops at
    // one number. In "1,2,3;" with a maximum of 2, the limit ends the parsing before the third
    // number is looked at.
    const std::vector<SCase> cases = {
        {"100; Morvantis Server", 2, 1, {100}},
        {"412,20;", 2, 2, {412, 20}},
        {"324,5; 00,01", 2, 2, {324, 5}},
        {"  7 ,3;", 2, 1, {7}},          // the comma must follow the number at once
        {"5, 9;", 2, 2, {5, 9}},          // blanks before a number are skipped
        {"412,-4;", 2, 2, {412, -4}},
        {"1,2,3;", 3, 3, {1, 2, 3}},
        {"1,2,3;", 2, 2, {1, 2}},
        {"Request Interconnect", 2, 0, {}},
        {"", 2, 0, {}},
        {"99999999999,1;", 2, 2, {2147483647, 1}},  // saturates
    };
    for (const SCase& test : cases)
    {
        const SLeadingNumbers numbers = ParseLeadingNumbers(test.line, test.max);
        EXPECT_EQ(numbers.count, test.count) << test.line;
        for (int i = 0; i < numbers.count; ++i)
            EXPECT_EQ(numbers.values[i], test.values[i]) << test.line << " #" << i;
    }
    EXPECT_EQ(MessagePayload("103; studio-b\r"), "studio-b");
    // The single blank after the semicolon is the separator and not part of the text, so nothing
    // remains.
    EXPECT_EQ(MessagePayload("300; "), "");
    EXPECT_EQ(MessagePayload("no semicolon"), "");
    EXPECT_EQ(MaxBlockLength(324), uint64_t{1} << 30);
    EXPECT_EQ(MaxBlockLength(412), uint64_t{16} << 20);
}

// A configuration with a signal on a layer, a pool and one lettered handle of that signal's
// layer info.
class ComponentRefTest : public ::testing::Test
{
protected:
    // The steps build on each other: the layer gets its counts before its slots are resized, the
    // owner becomes source 0 of the layer before its layer info is asked for, and the handle needs
    // both that info and the pool.
    ComponentRefTest()
    {
        m_pLayer = new CmLayer(&m_Root.GetCommissioner());
        m_pLayer->SetTargetCount(4);
        m_pLayer->SetSourceCount(4);
        m_pLayer->ResizeSlots();
        m_pPool = m_Root.GetOrCreateSignalPool("Pool");
        m_pOwner = MakeSignal("Cam");
        m_pOwner->SetSourceIndex(m_pLayer, 0);
        m_pInfo = m_pOwner->GetLayerInfo(m_pLayer);
        m_pHandle = m_pInfo->CreateLetteredPoolHandle(m_pPool);
    }
    ~ComponentRefTest() override
    {
        // Signals go in reverse order of creation and before the layer they sit on. The matrix is
        // a member, so it is destroyed after this body and outlives them all.
        for (auto it = m_Signals.rbegin(); it != m_Signals.rend(); ++it)
            delete *it;
        delete m_pLayer;
    }
    // The fixture owns the signal through m_Signals; a test must not delete it.
    CmSignal* MakeSignal(const std::string& name)
    {
        auto* signal = new CmSignal(&m_Root.GetCommissioner());
        signal->SetName(name);
        m_Signals.push_back(signal);
        return signal;
    }

    // Declared ahead of the matrix, so the fake clock is in place before the matrix is built and
    // until after it is gone.
    ScopedFakeClock m_Clock;
    CMatrix m_Root;
    CmLayer* m_pLayer = nullptr;
    CMatrix_SignalPool* m_pPool = nullptr;
    CmSignal* m_pOwner = nullptr;
    CmSignal_LayerInfo* m_pInfo = nullptr;
    CmSignal_LayerInfoPoolHandle* m_pHandle = nullptr;
    std::vector<CmSignal*> m_Signals;
};

TEST_F(ComponentRefTest, ReferencesResolveWithoutMakingHandles)
{
    CmSignal* output = m_pHandle->GetOutputSignal();
    SComponentRef plain = MakeComponentRef(m_pOwner);
    SComponentRef handleSide = MakeComponentRef(output);
    SComponentRef none = MakeComponentRef(nullptr);
    // Three cases: a plain signal, the output side of a pool handle, and a reference made from
    // null, which resolves to null again.
    EXPECT_EQ(ResolveComponentRef(m_Root, plain), m_pOwner);
    EXPECT_EQ(ResolveSignal(m_Root, handleSide), output);
    EXPECT_EQ(ResolveComponentRef(m_Root, none), nullptr);

    // The layer info is a component but no signal.
    SComponentRef info = MakeComponentRef(m_pInfo);
    EXPECT_EQ(ResolveComponentRef(m_Root, info), m_pInfo);
    EXPECT_EQ(ResolveSignalRef(m_Root, info), nullptr);

    // A handle of a letter the receiver has not made: null, and still no handle made.
    SComponentRef missing = handleSide;
    // MakeComponentRef needs an existing object, so a reference to a handle nobody made can only
    // be written as raw bytes. Their order has to match what SComponentRef::Serialize reads; a
    // change there must be repeated here.
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        ar << uint8_t{101};
        ar.WriteRsn(RSN());
        ar.WriteRsn(m_pPool->GetRsn());
        ar.WriteRsn(m_pInfo->GetRsn());
        ar << int32_t{2} << int32_t{7};
        ar.Close();
    }
    // The file position stands at the end after writing; loading has to start from the first byte.
    file.SeekToBegin();
    {
        CxArchive ar(&file, CArchive::load);
        missing.Serialize(ar);
    }
    // Counted right before the lookup, so an equal count afterwards shows that resolving added no
    // handle.
    const int handles = m_pInfo->GetPoolHandles().GetSize();
    EXPECT_EQ(ResolveSignal(m_Root, missing), nullptr);
    EXPECT_EQ(m_pInfo->GetPoolHandles().GetSize(), handles);
}

TEST_F(ComponentRefTest, ReferenceOfADeletedLayerInfoResolvesToNull)
{
    SComponentRef reference = MakeComponentRef(m_pHandle->GetInputSignal());
    const RSN info = reference.GetLayerInfoRsn();
    // Only the registration of the RSN is taken away; the object lives on, so it can be registered
    // again below.
    m_Root.UnregisterComponentRsn(m_pInfo);
    EXPECT_EQ(LookupLayerInfo(m_Root, info), nullptr);
    EXPECT_EQ(ResolveSignal(m_Root, reference), nullptr);
    m_Root.RegisterComponentRsn(m_pInfo);
    // The same reference works again without being rebuilt, so the result depends on what is
    // registered at the time of the call.
    EXPECT_EQ(ResolveSignal(m_Root, reference), m_pHandle->GetInputSignal());
}

TEST_F(ComponentRefTest, EveryRecordKindSurvivesItsBlock)
{
    const platform::Guid identity = platform::NewGuid();
    // Positional values follow the member order of SGpiChangeRecord: time, origin, requester,
    // table, index, state. Reordering the struct would silently change this test's data.
    SGpiChangeRecord gpi{11, "studio-a", m_pOwner->GetRsn(), 1, 65008, 2};
    // The operation is left at its default of 2, which the check after reading expects.
    SConnectRecord connect;
    connect.time = 22;
    connect.origin = "studio-b";
    connect.requester = MakeComponentRef(nullptr);
    connect.target = MakeComponentRef(m_pOwner);
    connect.source = MakeComponentRef(m_pHandle->GetOutputSignal());
    connect.flags = 0x20;
    connect.layers = 0x5;
    STimerRecord timer{33, "studio-c", 4, m_pOwner->GetRsn(), RSN(77)};
    // Requester and box stay default references, so the writer and reader also have to carry unset
    // references without losing their place in the stream.
    SStorageRecord storage;
    storage.time = 44;
    storage.origin = "studio-d";
    storage.operation = 1;
    storage.storage = MakeComponentRef(m_pInfo);
    storage.argument = -3;
    const std::vector<uint8_t> bytes = WriteEngineBlock(identity, {gpi, connect, timer, storage});

    const SEngineBlock block = ReadEngineBlock(bytes.data(), bytes.size());
    EXPECT_TRUE(block.fault.empty()) << block.fault;
    EXPECT_EQ(block.version, 1);
    EXPECT_EQ(block.identity, identity);
    ASSERT_EQ(block.records.size(), 4u);
    // std::get throws when the record is of another kind, so these reads also check that the order
    // of the records is kept.
    const auto& readGpi = std::get<SGpiChangeRecord>(block.records[0]);
    EXPECT_EQ(readGpi.time, 11u);
    EXPECT_EQ(readGpi.origin, "studio-a");
    EXPECT_EQ(readGpi.requester, m_pOwner->GetRsn());
    EXPECT_EQ(readGpi.index, 65008u);
    SConnectRecord readConnect = std::get<SConnectRecord>(block.records[1]);
    EXPECT_EQ(readConnect.origin, "studio-b");
    EXPECT_EQ(readConnect.flags, 0x20u);
    EXPECT_EQ(readConnect.layers, 0x5u);
    EXPECT_EQ(readConnect.operation, 2);
    EXPECT_EQ(ResolveSignal(m_Root, readConnect.target), m_pOwner);
    EXPECT_EQ(ResolveSignal(m_Root, readConnect.source), m_pHandle->GetOutputSignal());
    EXPECT_EQ(std::get<STimerRecord>(block.records[2]).timer, RSN(77));
    SStorageRecord readStorage = std::get<SStorageRecord>(block.records[3]);
    EXPECT_EQ(readStorage.argument, -3);
    EXPECT_EQ(ResolveComponentRef(m_Root, readStorage.storage), m_pInfo);
}

TEST_F(ComponentRefTest, TheEnginesConnectBlockIsReadBack)
{
    // What the request engine forwards (engine/queued_connect.cpp) is what a link replays.
    CmSignal* target = MakeSignal("Out");
    target->SetTargetLayer(m_pLayer, 1);
    const std::vector<uint8_t> bytes =
        WriteInterconnectConnect(123, eeConnect, nullptr, target, m_pHandle->GetOutputSignal(), 0x4, ~uint64_t{0},
                                 "studio-b");
    const SEngineBlock block = ReadEngineBlock(bytes.data(), bytes.size());
    ASSERT_TRUE(block.fault.empty()) << block.fault;
    // ASSERT ends the test here, because the next line would index an empty vector.
    ASSERT_EQ(block.records.size(), 1u);
    SConnectRecord record = std::get<SConnectRecord>(block.records[0]);
    EXPECT_EQ(record.time, 123u);
    EXPECT_EQ(record.origin, "studio-b");
    EXPECT_EQ(ResolveSignal(m_Root, record.target), target);
    EXPECT_EQ(ResolveSignal(m_Root, record.source), m_pHandle->GetOutputSignal());
    EXPECT_EQ(record.layers, ~uint64_t{0});
}

TEST_F(ComponentRefTest, OlderConnectVersionsAndFaultsKeepWhatWasRead)
{
    // Version 1 and 0 connect records carry plain RSNs; then a kind this reader does not know.
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        // The header by hand: block version 1 and a 16-byte identity, as WriteEngineBlock would
        // write them.
        ar << uint16_t{1};
        const std::array<uint8_t, 16> identity{};
        ar.Write(identity.data(), identity.size());
        ar << kRecordConnect << uint16_t{1} << uint64_t{5};
        ar.WriteString("old");
        ar.WriteRsn(RSN());
        ar.WriteRsn(m_pOwner->GetRsn());
        ar.WriteRsn(m_pOwner->GetRsn());
        // Flags and layers end a version 1 record; no operation follows, so the reader must leave
        // it at its default.
        ar << uint32_t{9} << uint64_t{0x3};
        ar << kRecordConnect << uint16_t{0} << uint64_t{6};
        ar.WriteString("older");
        ar.WriteRsn(RSN());
        ar.WriteRsn(m_pOwner->GetRsn());
        ar.WriteRsn(RSN());
        // Flags are the last field of version 0. A reader that also tried to take layers here
        // would swallow the header of the next record.
        ar << uint32_t{8};
        // The reader takes kind, version and time before it looks at the kind, so this header has
        // to be whole for the fault to name the kind and not the end of the data. The fault prints
        // the kind as four hex digits, hence the search for "4401".
        ar << uint16_t{0x4401} << uint16_t{0} << uint64_t{7};
        ar.Close();
    }
    const std::vector<uint8_t> bytes = file.Detach();
    const SEngineBlock block = ReadEngineBlock(bytes.data(), bytes.size());
    ASSERT_EQ(block.records.size(), 2u);
    EXPECT_NE(block.fault.find("4401"), std::string::npos) << block.fault;
    SConnectRecord v1 = std::get<SConnectRecord>(block.records[0]);
    EXPECT_EQ(v1.layers, 0x3u);
    // Version 1 carries no operation; 2 comes from the default.
    EXPECT_EQ(v1.operation, 2);
    EXPECT_EQ(ResolveSignal(m_Root, v1.target), m_pOwner);
    SConnectRecord v0 = std::get<SConnectRecord>(block.records[1]);
    // All layer bits come from the default as well, while the source was written as a null RSN and
    // reads as no reference.
    EXPECT_EQ(v0.layers, ~uint64_t{0});
    EXPECT_EQ(v0.source.GetKind(), SComponentRef::eeTransfer_None);

    // Cut inside the second record: the first stays, the fault is told.
    const SEngineBlock cut = ReadEngineBlock(bytes.data(), bytes.size() - 30);
    EXPECT_EQ(cut.records.size(), 1u);
    EXPECT_FALSE(cut.fault.empty());
    // Five bytes hold the version and only 3 of the 16 identity bytes, so reading stops before
    // headerRead is set.
    const SEngineBlock empty = ReadEngineBlock(bytes.data(), 5);
    EXPECT_FALSE(empty.headerRead);
}

}  // namespace interconnect_wire_test
