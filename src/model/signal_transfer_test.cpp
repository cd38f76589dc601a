/*
 * Tests signal references from filling through storage to resolution, against a small matrix with
 * one layer, one pool and one owning signal. Expected and malformed records are built byte by byte
 * with Bytes, while Store and Load run the real Serialize through a memory file. A sentinel after
 * the record shows whether reading stopped at the right place. The later tests resolve records
 * that name missing or impossible handles and check how many handles the layer info holds
 * afterwards.
 */
#include "model/signal_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"

namespace signal_transfer_test {

// Written right after a record; a reader that takes too few or too many bytes gets a different
// value here.
constexpr uint32_t kSentinel = 0x5EA1ED00u;

// Little-endian field bytes.
class Bytes
{
public:
    Bytes& U8(uint8_t v) { return Raw(&v, 1); }
    Bytes& I32(int32_t v) { return Raw(&v, 4); }
    Bytes& U32(uint32_t v) { return Raw(&v, 4); }
    /// An RSN in the narrow form (below 0xFFFFFFFF).
    Bytes& Rsn(RSN rsn) { return U32(rsn.GetLow()); }
    const std::string& Get() const { return m_Data; }

private:
    // Copies the value's bytes in host order, so the result is little-endian only on a
    // little-endian machine.
    Bytes& Raw(const void* data, size_t size)
    {
        m_Data.append(static_cast<const char*>(data), size);
        return *this;
    }
    std::string m_Data;
};

// Takes the record by value because Serialize is not const; this lets tests pass const records.
std::string Store(CmSignal_Transfer record)
{
    CMemFile file;
    CxArchive ar(&file, CArchive::store);
    record.Serialize(ar);
    ar << kSentinel;
    // Closing flushes the archive's buffer into the file, so it has to come before the data is
    // fetched.
    ar.Close();
    return file.GetDataString();
}

/// Reads a record from `bytes` into `record`; the bytes must end with the sentinel right after.
void Load(const std::string& bytes, CmSignal_Transfer& record)
{
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    record.Serialize(ar);
    uint32_t sentinel = 0;
    ar >> sentinel;
    EXPECT_EQ(sentinel, kSentinel) << "read to the end of the record exactly";
}

// Builds the configuration that the records refer to. Signals from MakeSignal belong to the
// fixture, so tests must not delete them.
class TransferTest : public ::testing::Test
{
protected:
    TransferTest()
    {
        m_pLayer = new CmLayer(&m_Root.GetCommissioner());
        m_pLayer->SetName("L1");
        m_pLayer->SetTargetCount(4);
        m_pLayer->SetSourceCount(4);
        m_pLayer->ResizeSlots();
        m_pPool = m_Root.GetOrCreateSignalPool("Pool");
        m_pOwner = MakeSignal("Cam");
        m_pOwner->SetSourceIndex(m_pLayer, 0);
        m_pInfo = m_pOwner->GetLayerInfo(m_pLayer);
    }
    ~TransferTest() override
    {
        // Signals go in reverse order of creation, then the layer. The destructor body runs before
        // the members are destroyed, so m_Root still exists while its components are deleted.
        for (auto it = m_Signals.rbegin(); it != m_Signals.rend(); ++it)
            delete *it;
        delete m_pLayer;
    }

    CmSignal* MakeSignal(const std::string& name)
    {
        auto* signal = new CmSignal(&m_Root.GetCommissioner());
        signal->SetName(name);
        m_Signals.push_back(signal);
        return signal;
    }

    /// A record of the older pool-handle form naming this fixture's layer info and pool.
    std::string OldForm(int32_t role, bool lettered)
    {
        Bytes bytes;
        // The fourth RSN is non-null on purpose: a reader that failed to skip it would take 0x1234
        // as the role and miss the sentinel.
        bytes.U8(100).Rsn(RSN()).Rsn(m_pPool->GetRsn()).Rsn(m_pInfo->GetRsn()).Rsn(RSN(0x1234)).I32(role);
        bytes.U8(lettered ? 1 : 0).U32(kSentinel);
        return bytes.Get();
    }

    /// A record of the current pool-handle form.
    std::string CurrentForm(uint8_t form, RSN pool, RSN info, int32_t role, int32_t letter)
    {
        Bytes bytes;
        // The component RSN is null, so a record with a side can resolve only through its layer
        // info and pool.
        bytes.U8(form).Rsn(RSN()).Rsn(pool).Rsn(info).I32(role).I32(letter).U32(kSentinel);
        return bytes.Get();
    }

    // Declared before m_Root, so the fake clock is in place before the matrix is built and
    // outlives it.
    ScopedFakeClock m_Clock;
    CMatrix m_Root;
    CmLayer* m_pLayer = nullptr;
    CMatrix_SignalPool* m_pPool = nullptr;
    CmSignal* m_pOwner = nullptr;
    CmSignal_LayerInfo* m_pInfo = nullptr;
    std::vector<CmSignal*> m_Signals;
};

TEST_F(TransferTest, OrdinarySignalIsNamedByItsRsn)
{
    CmSignal* signal = MakeSignal("S");
    CmSignal_Transfer record(signal);
    EXPECT_EQ(record.GetKind(), CmSignal_Transfer::eeTransfer_Component);
    // Form byte 1 and the RSN are the whole record; no role, letter or pool follows for an
    // ordinary signal.
    EXPECT_EQ(Store(record), Bytes().U8(1).Rsn(signal->GetRsn()).U32(kSentinel).Get());

    CmSignal_Transfer loaded;
    Load(Store(record), loaded);
    EXPECT_EQ(loaded.GetKind(), CmSignal_Transfer::eeTransfer_Component);
    EXPECT_EQ(loaded.GetComponentRsn(), signal->GetRsn());
    EXPECT_EQ(loaded.GetComponent(), nullptr) << "found again by resolution only";
    EXPECT_EQ(loaded.Resolve(m_Root), signal);
    EXPECT_EQ(loaded.GetComponent(), signal);
}

TEST_F(TransferTest, SetReportsChangesAndNullKeepsTheNumber)
{
    CmSignal* signal = MakeSignal("S");
    CmSignal_Transfer record;
    EXPECT_TRUE(record.Set(signal));
    // Setting the same signal again alters no field, so the result is false.
    EXPECT_FALSE(record.Set(signal));
    EXPECT_TRUE(record.Set(nullptr));
    EXPECT_EQ(record.GetKind(), CmSignal_Transfer::eeTransfer_None);
    EXPECT_EQ(record.GetComponentRsn(), signal->GetRsn());
    EXPECT_EQ(Store(record), Bytes().U8(0).U32(kSentinel).Get());

    // Starts out filled, so the test shows that reading form 0 clears the kind and the RSN rather
    // than finding them empty.
    CmSignal_Transfer loaded(signal);
    Load(Store(record), loaded);
    EXPECT_EQ(loaded.GetKind(), CmSignal_Transfer::eeTransfer_None);
    EXPECT_TRUE(loaded.GetComponentRsn().IsNull());
    EXPECT_EQ(loaded.Resolve(m_Root), nullptr);
}

TEST_F(TransferTest, PoolHandleSignalIsNamedByItsHandle)
{
    // The first handle takes letter index 0, so the one under test has index 1 and cannot be
    // mistaken for a default or for the first handle found.
    m_pInfo->CreateLetteredPoolHandle(m_pPool);
    CmSignal_LayerInfoPoolHandle* handle = m_pInfo->CreateLetteredPoolHandle(m_pPool);
    ASSERT_EQ(handle->GetLetterIndex(), 1);
    CmSignal* output = handle->GetOutputSignal();

    const CmSignal_Transfer record(output);
    EXPECT_EQ(record.GetKind(), CmSignal_Transfer::eeTransfer_PoolHandle);
    EXPECT_EQ(record.GetRole(), 2);
    EXPECT_EQ(record.GetLetter(), 1);
    EXPECT_EQ(record.GetPoolRsn(), m_pPool->GetRsn());
    EXPECT_EQ(record.GetLayerInfoRsn(), m_pInfo->GetRsn());

    const std::string bytes = Store(record);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 101);
    int32_t tail[2] = {};
    // Counts back from the end: 4 bytes of sentinel, then 8 of role and letter. With narrow RSNs
    // the data is 25 bytes long and the tail starts at offset 13; counting from the end also works
    // with wider RSNs.
    std::memcpy(tail, bytes.data() + bytes.size() - 4 - sizeof(tail), sizeof(tail));
    EXPECT_EQ(tail[0], 2) << "role";
    EXPECT_EQ(tail[1], 1) << "letter";

    CmSignal_Transfer loaded;
    Load(bytes, loaded);
    EXPECT_EQ(loaded.GetKind(), CmSignal_Transfer::eeTransfer_PoolHandle);
    EXPECT_EQ(loaded.GetComponentRsn(), output->GetRsn());
    // The handle and its output already exist, so resolution must return the same object and add
    // no handle.
    EXPECT_EQ(loaded.Resolve(m_Root), output);
    EXPECT_EQ(m_pInfo->GetPoolHandles().GetSize(), 2) << "the existing handle was found";
}

TEST_F(TransferTest, ThirdSignalCreatesBothSides)
{
    CmSignal_LayerInfoPoolHandle* handle = m_pInfo->GetPoolHandle(m_pPool);
    CmSignal* third = MakeSignal("Third");
    third->SetPoolHandle(handle, 3);
    // Peek does not create a side, so this confirms that the input is still missing before the
    // record is made.
    ASSERT_EQ(handle->PeekInputSignal(), nullptr);
    // The constructor compares the signal with input, output and third in that order, and those
    // getters create the two missing sides.
    const CmSignal_Transfer record(third);
    EXPECT_EQ(record.GetRole(), 3);
    EXPECT_NE(handle->PeekInputSignal(), nullptr);
    EXPECT_NE(handle->PeekOutputSignal(), nullptr);
}

TEST_F(TransferTest, OlderFormRecordsLetteredWithoutALetter)
{
    CmSignal_Transfer loaded;
    // The flag is set but the letter index stays at -1, so HasLetter is true through the flag
    // alone.
    Load(OldForm(1, true), loaded);
    EXPECT_EQ(loaded.GetKind(), CmSignal_Transfer::eeTransfer_PoolHandle);
    EXPECT_EQ(loaded.GetLetter(), -1);
    EXPECT_TRUE(loaded.IsLettered());
    EXPECT_TRUE(loaded.HasLetter());
    EXPECT_EQ(loaded.GetRole(), 1);
    EXPECT_EQ(loaded.GetLayerInfoRsn(), m_pInfo->GetRsn());

    CmSignal_Transfer plain;
    // With the flag clear and the index at -1, neither half of HasLetter holds.
    Load(OldForm(2, false), plain);
    EXPECT_FALSE(plain.HasLetter());
}

// A later form is read as the 101 form and nothing beyond it; the reader after it finds its
// own data.
TEST_F(TransferTest, HigherFormsAreReadAsTheCurrentOne)
{
    CmSignal_Transfer loaded;
    // 0xC8 is 200, above 101, so it falls into the last branch of Serialize. The sentinel check in
    // Load proves that reading ended after the letter.
    Load(CurrentForm(0xC8, m_pPool->GetRsn(), m_pInfo->GetRsn(), 1, 4), loaded);
    EXPECT_EQ(loaded.GetKind(), CmSignal_Transfer::eeTransfer_PoolHandle);
    EXPECT_EQ(loaded.GetLetter(), 4);
    EXPECT_EQ(loaded.GetRole(), 1);
}

TEST_F(TransferTest, RecordCutShortIsRefusedAndLeavesTheRecord)
{
    CmSignal* signal = MakeSignal("S");
    const std::string whole = CurrentForm(101, m_pPool->GetRsn(), m_pInfo->GetRsn(), 1, 4);
    // The full record is 21 bytes without the sentinel. These lengths leave 0, 8 and 19 bytes
    // after the form byte, all below the 20 required; the last is just one byte short.
    for (size_t length : {size_t{1}, size_t{9}, size_t{20}})
    {
        CmSignal_Transfer record(signal);
        // The comparison covers all fields, including the component pointer, which Serialize
        // clears only in its working copy.
        const CmSignal_Transfer before = record;
        CMemFile file(whole.substr(0, length));
        CxArchive ar(&file, CArchive::load);
        EXPECT_THROW(record.Serialize(ar), CArchiveException) << length;
        EXPECT_EQ(record, before) << length;
    }
    CmSignal_Transfer record;
    // A component form with fewer than the 4 bytes that its RSN needs.
    CMemFile file(std::string(1, '\x01') + "\x02\x00");
    CxArchive ar(&file, CArchive::load);
    EXPECT_THROW(record.Serialize(ar), CArchiveException);
}

TEST_F(TransferTest, LegacyRsnGivesKindZeroOrOne)
{
    // Zero is the null RSN and must give an empty reference; 0x42 must give a component reference,
    // though nothing in the matrix is looked up.
    for (uint32_t value : {0u, 0x42u})
    {
        CMemFile file(Bytes().U32(value).Get());
        CxArchive ar(&file, CArchive::load);
        CmSignal_Transfer record;
        EXPECT_TRUE(record.ReadLegacyRsn(ar));
        EXPECT_EQ(record.GetKind(), value ? CmSignal_Transfer::eeTransfer_Component : CmSignal_Transfer::eeTransfer_None);
        EXPECT_EQ(record.GetComponentRsn(), RSN(value));
    }
    // When storing, the method returns before touching the archive, so the caller has to write the
    // value itself.
    CMemFile file;
    CxArchive ar(&file, CArchive::store);
    CmSignal_Transfer record;
    EXPECT_FALSE(record.ReadLegacyRsn(ar));
}

// A lettered reference without a matching handle gets the next free letter, not its own.
TEST_F(TransferTest, MissingLetteredHandleIsMadeWithTheNextFreeLetter)
{
    CmSignal_Transfer record;
    // Asks for letter index 5 while the layer info has no handles, so the handle made gets index
    // 0.
    Load(CurrentForm(101, m_pPool->GetRsn(), m_pInfo->GetRsn(), 1, 5), record);
    auto* input = dynamic_cast<CmSignal*>(record.Resolve(m_Root));
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(m_pInfo->GetPoolHandles().GetSize(), 1);
    EXPECT_EQ(m_pInfo->GetPoolHandles()[0]->GetLetterIndex(), 0);
    EXPECT_EQ(m_pInfo->GetPoolHandles()[0]->PeekInputSignal(), input);
    EXPECT_EQ(record.GetComponentRsn(), input->GetRsn()) << "the resolved signal's number";
}

// References from partners never make handles without bound, nor handles of unknown pools.
TEST_F(TransferTest, BrokenPoolHandleReferencesAreRefused)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // Each record has one field that cannot be resolved while the others are usable. Letter 26 is
    // the first index past Z, and side 7 fails the range test before any handle is looked for.
    const std::vector<Case> cases = {
        {"unknown pool", CurrentForm(101, RSN(0x7777), m_pInfo->GetRsn(), 1, -1)},
        {"no pool", CurrentForm(101, RSN(), m_pInfo->GetRsn(), 1, -1)},
        {"letter beyond Z", CurrentForm(101, m_pPool->GetRsn(), m_pInfo->GetRsn(), 1, 26)},
        {"large letter", CurrentForm(101, m_pPool->GetRsn(), m_pInfo->GetRsn(), 2, 0x7FFFFFFF)},
        {"layer info gone", CurrentForm(101, m_pPool->GetRsn(), RSN(0x7778), 1, -1)},
        {"no such side", CurrentForm(101, m_pPool->GetRsn(), m_pInfo->GetRsn(), 7, -1)},
    };
    for (const Case& c : cases)
    {
        CmSignal_Transfer record;
        Load(c.bytes, record);
        EXPECT_EQ(record.Resolve(m_Root), nullptr) << c.what;
        // Returning null is not enough: a refused reference must also leave no handle behind.
        EXPECT_EQ(m_pInfo->GetPoolHandles().GetSize(), 0) << c.what;
    }

    // All 26 letters taken and no unlettered handle: a lettered record of the older form
    // matches none and may not make a 27th.
    for (int i = 0; i < CmSignal_LayerInfo::kLetterCount; ++i)
        m_pInfo->CreateLetteredPoolHandle(m_pPool);
    CmSignal_Transfer record;
    Load(OldForm(1, true), record);
    EXPECT_EQ(record.Resolve(m_Root), nullptr);
    EXPECT_EQ(m_pInfo->GetPoolHandles().GetSize(), CmSignal_LayerInfo::kLetterCount);
    // Index 25 is the last valid letter and its handle exists, so this resolves even though no
    // letter is free.
    Load(CurrentForm(101, m_pPool->GetRsn(), m_pInfo->GetRsn(), 2, 25), record);
    CMatrix_Component* resolved = record.Resolve(m_Root);
    // Resolve has to run first, because Peek only returns an output signal that has already been
    // made.
    EXPECT_EQ(resolved, m_pInfo->GetPoolHandles()[25]->PeekOutputSignal()) << "letter Z exists";
    EXPECT_NE(resolved, nullptr);
}

TEST_F(TransferTest, ComponentKindResolvesByNumberWhateverRoleItKept)
{
    CmSignal* output = m_pInfo->GetPoolHandle(m_pPool)->GetOutputSignal();
    CmSignal* plain = MakeSignal("Plain");
    // Filling from a handle's output sets role 2, which the next Set leaves in place while
    // changing the kind.
    CmSignal_Transfer record(output);
    record.Set(plain);
    EXPECT_EQ(record.GetKind(), CmSignal_Transfer::eeTransfer_Component);
    EXPECT_EQ(record.GetRole(), 2) << "Set leaves the role";
    // If Resolve went by the role instead of the kind, it would return the handle's output rather
    // than `plain`.
    EXPECT_EQ(record.Resolve(m_Root), plain);
}

}  // namespace
