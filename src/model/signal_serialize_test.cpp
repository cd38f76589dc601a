#include "model/signal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/pseudo_device.h"

namespace signal_serialize_test {

constexpr uint32_t kSentinel = 0xC0FFEE11u;

// Builds stored bytes field by field, in the archive's encodings.
class Bytes
{
public:
    Bytes& U8(uint8_t v) { return Raw(&v, 1); }
    Bytes& Bool(bool v) { return U8(v ? 1 : 0); }
    Bytes& U16(uint16_t v) { return Raw(&v, 2); }
    Bytes& I32(int32_t v) { return Raw(&v, 4); }
    Bytes& U32(uint32_t v) { return Raw(&v, 4); }
    Bytes& U64(uint64_t v) { return Raw(&v, 8); }
    /// A count below 0xFFFF.
    Bytes& Count(uint16_t n) { return U16(n); }
    /// A UTF-16 string of ASCII text.
    Bytes& Text(const std::string& text)
    {
        U8(0xFF).U16(0xFFFE).U8(static_cast<uint8_t>(text.size()));
        for (char c : text)
            U16(static_cast<uint16_t>(c));
        return *this;
    }
    /// An 8-bit string.
    Bytes& NarrowText(const std::string& text)
    {
        U8(static_cast<uint8_t>(text.size()));
        return Raw(text.data(), text.size());
    }
    Bytes& Null() { return U16(0); }
    /// Bytes stored elsewhere, as they are.
    Bytes& Append(const std::string& raw) { return Raw(raw.data(), raw.size()); }
    /// Back-reference to object n.
    Bytes& Ref(uint16_t n) { return U16(n); }
    Bytes& EmptyArray() { return Count(0); }
    Bytes& Words(const std::vector<uint32_t>& words)
    {
        Count(static_cast<uint16_t>(words.size()));
        for (uint32_t w : words)
            U32(w);
        return *this;
    }
    /// A signal object of the known class n: tag, base part (no document: zeros), schema.
    Bytes& SignalStart(uint16_t classNumber, uint8_t schema)
    {
        return U16(static_cast<uint16_t>(0x8000 | classNumber)).U8(3).U32(0).U32(0).U64(0).U8(schema);
    }

    const std::string& Get() const { return m_Data; }

private:
    Bytes& Raw(const void* data, size_t size)
    {
        m_Data.append(static_cast<const char*>(data), size);
        return *this;
    }
    std::string m_Data;
};

// A stream that starts with a layer and a signal "other", then the object under test. The
// stream numbers: layer 2, the signal class 3, other 4, the object under test 5.
constexpr uint16_t kLayerNumber = 2;
constexpr uint16_t kSignalClass = 3;
constexpr uint16_t kOtherNumber = 4;

class SignalStoredFormTest : public ::testing::Test
{
protected:
    SignalStoredFormTest()
    {
        m_pLayer = new CmLayer(Commissioner());
        m_pLayer->SetName("L1");
        m_pLayer->SetTargetCount(4);
        m_pLayer->SetSourceCount(4);
        m_pLayer->ResizeSlots();
        m_pOther = new CmSignal(Commissioner());
        m_pOther->SetName("other");
    }
    ~SignalStoredFormTest() override
    {
        for (CObject* object : m_Loaded)
            delete object;
        delete m_pOther;
        delete m_pLayer;
    }

    CCommissioner* Commissioner() { return &m_Root.GetCommissioner(); }

    /// The stream prefix: layer and other as stored.
    std::string Prefix()
    {
        CMemFile file;
        {
            CxArchive ar(&file, CArchive::store);
            ar << static_cast<const CObject*>(m_pLayer) << static_cast<const CObject*>(m_pOther);
            EXPECT_EQ(ar.GetMapCount(), 5u) << "stream numbering assumed by the fixtures";
            ar.Close();
        }
        return file.GetDataString();
    }

    /// Stores `signal` after the prefix, then the sentinel.
    std::string Store(CmSignal* signal)
    {
        CMemFile file;
        CxArchive ar(&file, CArchive::store);
        ar << static_cast<const CObject*>(m_pLayer) << static_cast<const CObject*>(m_pOther)
           << static_cast<const CObject*>(signal) << kSentinel;
        ar.Close();
        return file.GetDataString();
    }

    /// Loads a stream made of the prefix, the signal and the sentinel; the loaded objects are
    /// deleted with the fixture.
    CmSignal* Load(const std::string& stream)
    {
        CMemFile file(stream);
        CxArchive ar(&file, CArchive::load);
        m_pLoadedLayer = ar.ReadObjectAs<CmLayer>();
        m_Loaded.push_back(m_pLoadedLayer);
        m_pLoadedOther = ar.ReadObjectAs<CmSignal>();
        auto* signal = ar.ReadObjectAs<CmSignal>();
        // Deleted in reverse order: signals before the layer they sit in.
        m_Loaded.insert(m_Loaded.begin(), m_pLoadedOther);
        m_Loaded.insert(m_Loaded.begin(), signal);
        uint32_t sentinel = 0;
        ar >> sentinel;
        EXPECT_EQ(sentinel, kSentinel) << "the stream was read to the end of the signal exactly";
        EXPECT_EQ(ar.GetBytesLeft(), 0u);
        return signal;
    }

    /// Loads prefix + fixture + sentinel.
    CmSignal* LoadFixture(const Bytes& fixture)
    {
        Bytes sentinel;
        sentinel.U32(kSentinel);
        return Load(Prefix() + fixture.Get() + sentinel.Get());
    }

    CMatrix m_Root;
    CmLayer* m_pLayer = nullptr;
    CmSignal* m_pOther = nullptr;
    CmLayer* m_pLoadedLayer = nullptr;
    CmSignal* m_pLoadedOther = nullptr;
    std::vector<CObject*> m_Loaded;
};

// --- current form ------------------------------------------------------------------------------

// The current form, every field written as the table of the stored form gives it.
// `restricted`: the form of a signal with the restriction flag, the flag after field 10.
Bytes CurrentFixture(bool restricted = false)
{
    Bytes b;
    b.SignalStart(kSignalClass, restricted ? 0x59 : 0x58)
        .Null()                                    // 2 family
        .Text("Cam 1").Text("note").Text("Hall")   // 3..5
        .EmptyArray()                              // 6 labels
        .Bool(false)                               // 7 no loopback
        .Bool(true)                                // 8 blind source
        .Bool(false)                               // 9 virtual
        .I32(0);                                   // 10 pool-handle kind
    if (restricted)
        b.Bool(true);                              // the restriction flag
    b.Bool(true)                                   // 11 cardinal
        .Bool(false)                               // 12 switch only via blind
        .Bool(true)                                // 13 or if source free
        .Bool(false)                               // 14 reconnect returns to blind
        .Bool(true)                                // 15 tie-line
        .Bool(false)                               // 16 legacy flag
        .Bool(true)                                // 17 concealed
        .Bool(false)                               // 18 invert source
        .Bool(true)                                // 19 invert target
        .Bool(false)                               // 20 talk-back
        .Bool(true)                                // 21 four-wire
        .I32(7)                                    // 22 routing cost
        .Bool(false)                               // 23 never instrument
        .Bool(true)                                // 24 always bypass
        .Null().Null()                             // 25, 26 ports
        .U32(0x11).U32(0x22).U32(0x33).U32(0x44).U32(0x55).U32(0x66)  // 27..32
        .Null().Null()                             // 33, 34 headers
        .Null().Null().Null().Null()               // 35..38 devices, pool, pool handle
        .Ref(kOtherNumber)                         // 39 disconnect source
        .Ref(kOtherNumber)                         // 40 persistent source
        .Null().Null().Null().Null()               // 41..44 GPIs
        .EmptyArray().EmptyArray().EmptyArray()    // 45..47
        .U8(1).Null().Null()                       // 48 node chains
        .EmptyArray()                              // 49 layer infos
        .Ref(kLayerNumber)                         // 50 home layer
        .I32(2)                                    // 51 target index
        .Null().Null().Null().Null()               // 52..55 pictures
        .Count(32);                                // 56 target tally items: 32 empty
    for (int i = 0; i < 32; ++i)
        b.Null();
    b.EmptyArray()                                 // 57 source tally items: never set
        .Count(1).Ref(kOtherNumber)                // 58 follows
        .EmptyArray()                              // 59 followed by
        .Count(1).Ref(kOtherNumber)                // 60 synchronous
        .EmptyArray()                              // 61 vBits
        .Words({1, 2})                             // 62 reflect map
        .Words({0xFFFFFFFF, 3, 4})                 // 63 overlay indexes
        .U32(0x77)                                 // 64 match mask
        .Words({5})                                // 65 match modes
        .EmptyArray();                             // 66 commands
    return b;
}

// Gives `s` the values of CurrentFixture.
void FillLikeCurrentFixture(CmSignal* s, CmLayer* layer, CmSignal* other)
{
    s->SetName("Cam 1");
    s->SetComment("note");
    s->SetLocation("Hall");
    s->SetNoLoopback(false);
    s->SetBlindSource(true);
    s->SetCardinalSource(true);
    s->SetOrIfSourceFree(true);
    s->SetTieLine(true);
    s->SetConcealed(true);
    s->SetInvertTargetSwitching(true);
    s->SetFourWire(true);
    s->SetRoutingCostLevel(7);
    s->SetAlwaysBypassPoolSignals(true);
    s->SetStaticTally(0x11);
    s->SetTallyEnable(0x22);
    s->SetPassMask(0x33);
    s->SetSourceMask(0x44);
    s->SetFeedbackMask(0x55);
    s->SetReflectMask(0x66);
    s->SetDisconnectSource(other);
    s->SetPersistentSource(other);
    ASSERT_TRUE(s->SetTargetLayer(layer, 2));
    // An item set and cleared again leaves the 32 empty slots the array grew to.
    s->SetTargetTallyItem(0, other);
    s->SetTargetTallyItem(0, nullptr);
    s->AddSynchronous(other);
    s->AddFollows(other);
    // The other signal is stored first: it must not name this one.
    other->GetFollowedBy().RemoveAll();
    other->GetSynchronous().RemoveAll();
    s->GetReflectMap() = {1, 2};
    s->GetOverlayIndexes() = {0xFFFFFFFF, 3, 4};
    s->SetMatchMask(0x77);
    s->GetMatchModes() = {5};
}

TEST_F(SignalStoredFormTest, StoreWritesTheCurrentFormFieldByField)
{
    CmSignal signal(Commissioner());
    FillLikeCurrentFixture(&signal, m_pLayer, m_pOther);
    Bytes sentinel;
    sentinel.U32(kSentinel);
    EXPECT_EQ(Store(&signal), Prefix() + CurrentFixture().Get() + sentinel.Get());
}

TEST_F(SignalStoredFormTest, CurrentFormRoundTripsEveryStoredField)
{
    CmSignal signal(Commissioner());
    FillLikeCurrentFixture(&signal, m_pLayer, m_pOther);
    signal.SetLabelOverride(4);
    signal.AddDisplayUse();
    signal.AddPoolHold();
    signal.GetRuntimeId();

    CmSignal* loaded = Load(Store(&signal));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetName(), "Cam 1");
    EXPECT_EQ(loaded->GetComment(), "note");
    EXPECT_EQ(loaded->GetLocation(), "Hall");
    EXPECT_FALSE(loaded->IsNoLoopback());
    EXPECT_TRUE(loaded->IsBlindSource());
    EXPECT_TRUE(loaded->IsCardinalSource());
    EXPECT_FALSE(loaded->IsSwitchOnlyViaBlind());
    EXPECT_TRUE(loaded->IsOrIfSourceFree());
    EXPECT_TRUE(loaded->IsTieLine());
    EXPECT_TRUE(loaded->GetConcealedOption());
    EXPECT_FALSE(loaded->IsInvertSourceSwitching());
    EXPECT_TRUE(loaded->IsInvertTargetSwitching());
    EXPECT_TRUE(loaded->IsFourWire());
    EXPECT_EQ(loaded->GetRoutingCostLevel(), 7);
    EXPECT_FALSE(loaded->IsNeverInstrumentPoolSignals());
    EXPECT_TRUE(loaded->IsAlwaysBypassPoolSignals());
    EXPECT_EQ(loaded->GetStaticTally(), 0x11u);
    EXPECT_EQ(loaded->GetTallyEnable(), 0x22u);
    EXPECT_EQ(loaded->GetPassMask(), 0x33u);
    EXPECT_EQ(loaded->GetSourceMask(), 0x44u);
    EXPECT_EQ(loaded->GetFeedbackMask(), 0x55u);
    EXPECT_EQ(loaded->GetReflectMask(), 0x66u);
    EXPECT_EQ(loaded->GetConfiguredDisconnectSource(), m_pLoadedOther);
    EXPECT_EQ(loaded->GetPersistentSource(), m_pLoadedOther);
    EXPECT_EQ(loaded->GetLayer(), m_pLoadedLayer);
    EXPECT_EQ(loaded->GetLayerIndex(), 2);
    EXPECT_TRUE(loaded->IsTarget());
    EXPECT_EQ(m_pLoadedLayer->GetTarget(2), loaded) << "placement re-entered after loading";
    EXPECT_EQ(loaded->GetTargetTallyItems().GetSize(), 32);
    EXPECT_EQ(loaded->GetSourceTallyItems().GetSize(), 0);
    ASSERT_EQ(loaded->GetFollows().GetSize(), 1);
    EXPECT_EQ(loaded->GetFollows()[0], m_pLoadedOther);
    EXPECT_EQ(loaded->GetSynchronous()[0], m_pLoadedOther);
    EXPECT_EQ(loaded->GetReflectMap(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(loaded->GetOverlayIndexes(), (std::vector<uint32_t>{0xFFFFFFFF, 3, 4}));
    EXPECT_EQ(loaded->GetOverlayIndexesPresent(), 0b111u);
    EXPECT_EQ(loaded->GetMatchMask(), 0x77u);
    EXPECT_EQ(loaded->GetMatchModes(), (std::vector<uint32_t>{5}));

    // Run-time values are not stored.
    EXPECT_EQ(loaded->GetLabelOverride(), 0);
    EXPECT_EQ(loaded->GetDisplayUseCount(), 0);
    EXPECT_EQ(loaded->GetPoolHoldCount(), 0);
    EXPECT_EQ(loaded->GetPersistentRetryDelay(), 10);
}

// The restriction flag is stored in the form that carries it and read back; a signal without
// it keeps the current form, and the pool-handle value alone restricts without the flag.
TEST_F(SignalStoredFormTest, TheRestrictionFlagLoadsAndStoresInTheRestrictedForm)
{
    Bytes sentinel;
    sentinel.U32(kSentinel);
    CmSignal restricted(Commissioner());
    FillLikeCurrentFixture(&restricted, m_pLayer, m_pOther);
    restricted.SetSwitchRestrictedFlag(true);
    EXPECT_EQ(Store(&restricted), Prefix() + CurrentFixture(true).Get() + sentinel.Get());

    CmSignal* loaded = LoadFixture(CurrentFixture(true));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->GetSwitchRestrictedFlag());
    EXPECT_TRUE(loaded->IsSwitchRestricted());
    EXPECT_TRUE(loaded->IsCardinalSource()) << "the fields after the flag are in their places";
    EXPECT_EQ(loaded->GetRoutingCostLevel(), 7);
    EXPECT_EQ(loaded->GetMatchModes(), (std::vector<uint32_t>{5}));

    CmSignal* plain = LoadFixture(CurrentFixture());
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->GetSwitchRestrictedFlag());
    EXPECT_FALSE(plain->IsSwitchRestricted());

    CmSignal handle(Commissioner());
    handle.SetPoolHandleLink(nullptr, 2);
    EXPECT_TRUE(handle.IsSwitchRestricted()) << "the pool-handle value";
    EXPECT_FALSE(handle.GetSwitchRestrictedFlag());
}

// The lists most signals leave empty are stored as empty lists whether the signal ever made
// them or not, and loading empty lists makes none.
TEST_F(SignalStoredFormTest, UnmadeRareListsStoreAsEmptyOnesAndLoadWithoutBeingMade)
{
    CmSignal signal(Commissioner());
    ASSERT_TRUE(signal.SetTargetLayer(m_pLayer, 1));
    const std::string unmade = Store(&signal);
    signal.GetVBitAssignments();
    signal.GetReflectMap();
    ASSERT_NE(signal.FindVBitAssignments(), nullptr);
    EXPECT_EQ(Store(&signal), unmade) << "made and empty stores the same bytes";

    CmSignal* loaded = Load(unmade);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetLayerIndex(), 1);
    EXPECT_EQ(loaded->FindVBitAssignments(), nullptr) << "nothing to keep: no part made";
}

TEST_F(SignalStoredFormTest, TargetWithoutSlotStaysATargetAfterLoading)
{
    CmSignal signal(Commissioner());
    ASSERT_TRUE(signal.SetTargetLayer(m_pLayer, CmSignal::kPlacedWithoutSlot));
    CmSignal* loaded = Load(Store(&signal));
    EXPECT_EQ(loaded->GetLayer(), m_pLoadedLayer);
    EXPECT_EQ(loaded->GetLayerIndex(), -3);
    EXPECT_TRUE(loaded->IsTarget());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m_pLoadedLayer->GetTarget(i), nullptr);
}

TEST_F(SignalStoredFormTest, LoadedPlacementOutsideTheLayerIsDropped)
{
    // Index 9 is beyond the 4 target slots: a target without a slot entry; -7 is invalid.
    Bytes fixture = CurrentFixture();
    for (int32_t index : {9, -7})
    {
        std::string bytes = fixture.Get();
        // The target index follows the home layer reference; patch the fixture's value 2.
        const std::string needle = std::string("\x02\x00", 2) + std::string("\x02\x00\x00\x00", 4);
        const size_t at = bytes.find(needle);
        ASSERT_NE(at, std::string::npos);
        std::memcpy(bytes.data() + at + 2, &index, 4);
        Bytes sentinel;
        sentinel.U32(kSentinel);
        CmSignal* loaded = Load(Prefix() + bytes + sentinel.Get());
        if (index == 9)
        {
            EXPECT_EQ(loaded->GetLayer(), m_pLoadedLayer);
            EXPECT_TRUE(loaded->IsTarget());
        }
        else
        {
            EXPECT_EQ(loaded->GetLayer(), nullptr);
            EXPECT_EQ(loaded->GetLayerIndex(), -1);
            EXPECT_FALSE(loaded->IsTarget());
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(m_pLoadedLayer->GetTarget(i), nullptr) << index;
    }
}

TEST_F(SignalStoredFormTest, OnlyNodesInUseAreStoredInChainOrder)
{
    CmSignal signal(Commissioner());
    auto* used1 = new CmNode(Commissioner());
    auto* unused = new CmNode(Commissioner());
    auto* used2 = new CmNode(Commissioner());
    for (CmNode* node : {used1, unused, used2})
        node->SetSource(&signal);
    used1->SetText("one");
    used2->SetText("two");
    signal.SetFirstNodeAsSource(used1);
    used1->SetNextBySource(unused);
    unused->SetNextBySource(used2);

    CmSignal* loaded = Load(Store(&signal));
    for (CmNode* node : {used1, unused, used2})
        delete node;

    CmNode* first = loaded->GetFirstNodeAsSource();
    ASSERT_NE(first, nullptr);
    m_Loaded.push_back(first);
    EXPECT_EQ(first->GetText(), "one");
    EXPECT_EQ(first->GetSource(), loaded);
    CmNode* second = first->GetNextBySource();
    ASSERT_NE(second, nullptr);
    m_Loaded.push_back(second);
    EXPECT_EQ(second->GetText(), "two");
    EXPECT_EQ(second->GetNextBySource(), nullptr);
    EXPECT_EQ(loaded->GetFirstNodeAsTarget(), nullptr);
}

// --- refusals ------------------------------------------------------------------------------------

TEST_F(SignalStoredFormTest, ObjectOfTheWrongClassIsRefused)
{
    // The layer where the disconnect source (a signal) belongs.
    std::string bytes = CurrentFixture().Get();
    Bytes good;
    good.Ref(kOtherNumber).Ref(kOtherNumber).Null();
    Bytes bad;
    bad.Ref(kLayerNumber).Ref(kOtherNumber).Null();
    const size_t at = bytes.find(good.Get());
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, good.Get().size(), bad.Get());
    CMemFile file(Prefix() + bytes);
    CxArchive ar(&file, CArchive::load);
    std::unique_ptr<CObject> layer(ar.ReadObject(nullptr));
    std::unique_ptr<CObject> other(ar.ReadObject(nullptr));
    EXPECT_THROW(ar.ReadObject(nullptr), CArchiveException);
}

TEST_F(SignalStoredFormTest, TruncatedStreamThrowsAtEveryLength)
{
    const std::string full = Prefix() + CurrentFixture().Get();
    const size_t prefix = Prefix().size();
    for (size_t length = prefix; length < full.size(); length += 7)
    {
        CMemFile file(full.substr(0, length));
        CxArchive ar(&file, CArchive::load);
        std::unique_ptr<CObject> layer(ar.ReadObject(nullptr));
        std::unique_ptr<CObject> other(ar.ReadObject(nullptr));
        EXPECT_THROW(ar.ReadObject(nullptr), CArchiveException) << length;
    }
}

TEST_F(SignalStoredFormTest, HugeCountIsRefusedBeforeAllocating)
{
    Bytes b;
    b.SignalStart(kSignalClass, 0x58).Null().Text("x").Text("").Text("").U16(0xFFFF).U32(0x7FFFFFF0);
    CMemFile file(Prefix() + b.Get());
    CxArchive ar(&file, CArchive::load);
    std::unique_ptr<CObject> layer(ar.ReadObject(nullptr));
    std::unique_ptr<CObject> other(ar.ReadObject(nullptr));
    EXPECT_THROW(ar.ReadObject(nullptr), CArchiveException);
}

TEST_F(SignalStoredFormTest, NodeNamedTwiceInAChainIsRefused)
{
    CmSignal signal(Commissioner());
    const std::string withoutNode = Store(&signal);
    auto node = std::make_unique<CmNode>(Commissioner());
    node->SetText("n");
    node->SetSource(&signal);
    signal.SetFirstNodeAsSource(node.get());
    std::string bytes = Store(&signal);
    signal.SetFirstNodeAsSource(nullptr);
    node.reset();

    // Both streams end alike after the source chain's terminating null: find it, and make it
    // a back-reference to the node (object 7: after the signal 5 and the node class 6).
    size_t common = 0;
    while (bytes[common] == withoutNode[common])
        ++common;
    const size_t tail = withoutNode.size() - common;  // from the first null of the chains on
    const size_t terminator = bytes.size() - tail;
    ASSERT_EQ(bytes.substr(terminator, 4), std::string(4, '\0'));
    Bytes ref;
    ref.Ref(7);
    bytes.replace(terminator, 2, ref.Get());

    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    std::unique_ptr<CObject> layer(ar.ReadObject(nullptr));
    std::unique_ptr<CObject> other(ar.ReadObject(nullptr));
    try
    {
        ar.ReadObject(nullptr);
        ADD_FAILURE() << "a chain that loops was accepted";
    }
    catch (const CArchiveException& e)
    {
        EXPECT_EQ(e.m_cause, CArchiveException::badIndex);
    }
}

// --- older schemas -------------------------------------------------------------------------------

TEST_F(SignalStoredFormTest, Schema57ReadsTheFieldsRetiredInTheCurrentForm)
{
    Bytes b;
    b.SignalStart(kSignalClass, 0x57)
        .Null().Text("W").Text("").Text("").EmptyArray()
        .Bool(true)               // 7
        .Bool(false).Bool(false)  // 8, 9
        .I32(1)                   // 10 pool-handle kind
        .Bool(true)               // 11 cardinal
        .Bool(true)               // retired bool (V < 0x58)
        .Bool(false)              // 12
        .Bool(false)              // 13
        .Bool(false).Bool(false)  // 14, 15
        .Bool(true)               // 16 legacy
        .Bool(false)              // 17 concealed
        .I32(12345)               // retired int (0x42 <= V < 0x58)
        .Bool(true)               // retired bool (V < 0x58)
        .Bool(true)               // 18 invert source
        .Bool(false)              // 19 invert target
        .Bool(true)               // 20 talk-back
        .Bool(false)              // 21
        .I32(99)                  // 22 routing cost, kept
        .Bool(true).Bool(false)   // 23, 24
        .Null().Null()            // 25, 26
        .U32(1).U32(2).U32(3).U32(4).U32(5).U32(6)
        .Null().Null().Null().Null().Null().Null().Null().Null().Null().Null().Null().Null()  // 33..44
        .EmptyArray().EmptyArray().EmptyArray()
        .U8(1).Null().Null()
        .EmptyArray()
        .Null().I32(-1)
        .Null().Null().Null().Null()
        .EmptyArray().EmptyArray()
        .EmptyArray().EmptyArray().EmptyArray().EmptyArray()
        .Words({}).Words({7}).U32(0x10).Words({})
        .EmptyArray();
    CmSignal* s = LoadFixture(b);
    EXPECT_EQ(s->GetName(), "W");
    EXPECT_EQ(s->GetPoolHandleKind(), 1);
    EXPECT_TRUE(s->IsCardinalSource());
    EXPECT_FALSE(s->IsSwitchOnlyViaBlind());
    EXPECT_TRUE(s->GetLegacyFlag());
    EXPECT_FALSE(s->GetConcealedOption());
    EXPECT_TRUE(s->IsInvertSourceSwitching());
    EXPECT_FALSE(s->IsInvertTargetSwitching());
    EXPECT_TRUE(s->IsTalkbackSource());
    EXPECT_EQ(s->GetRoutingCostLevel(), 99);
    EXPECT_TRUE(s->IsNeverInstrumentPoolSignals());
    EXPECT_EQ(s->GetReflectMask(), 6u);
    EXPECT_EQ(s->GetOverlayIndexes(), (std::vector<uint32_t>{7}));
    EXPECT_EQ(s->GetMatchMask(), 0x10u);
    EXPECT_FALSE(s->IsTarget());
}

TEST_F(SignalStoredFormTest, Schema4CClampsTheRoutingCostAndSkipsTheSecondTagArray)
{
    Bytes b;
    b.SignalStart(kSignalClass, 0x4C)
        .Null().Text("L").Text("").Text("").EmptyArray()
        .Bool(true)               // 7
        .Bool(true).Bool(true)    // 8 blind, 9 virtual
        .Bool(true)               // 11 cardinal (no pool-handle kind below 0x4E)
        .Bool(false)              // retired (V < 0x58)
        .Bool(true)               // 12
        .Bool(true)               // 13
        .Bool(false).Bool(false)  // 14, 15
        .Bool(false)              // 16
        .Bool(true)               // 17 concealed
        .Bool(true)               // retired (0x40 <= V < 0x57)
        .I32(-5)                  // retired (0x42 <= V < 0x58)
        .Bool(true)               // retired (V < 0x58)
        .Bool(false)              // 18
        .Bool(true)               // 19
        .Bool(true)               // 20
        .Bool(true)               // 21 four-wire (V >= 0x48)
        .I32(150)                 // 22 routing cost: above 99 becomes 1
        // 23, 24 not yet; ports not yet
        .U32(1).U32(2).U32(3).U32(4)  // 27..30
        .U32(0xAB)                // 31 feedback mask
        .U32(6)                   // 32
        .Null().Null()            // 33, 34
        .Null().Null().Null()     // 35..37
        // 38 pool handle not yet
        .Ref(kOtherNumber)        // 39 disconnect source
        .Null()                   // 40 persistent
        .Null()                   // 41 pool disable GPI
        // 42 not yet
        .Null()                   // 43 tie-line disable GPI
        // 44 not yet
        .EmptyArray().EmptyArray()
        .EmptyArray()             // 47 tag entries
        .EmptyArray()             // second tag array (V = 0x4C), discarded
        .U8(1).Null().Null()
        .EmptyArray()             // 49 (V >= 0x4A)
        .Ref(kLayerNumber).I32(1)
        .Null().Null().Null().Null()
        .EmptyArray().EmptyArray()
        .EmptyArray().EmptyArray().EmptyArray().EmptyArray()
        .Words({}).Words({}).U32(0).Words({})
        .EmptyArray();
    CmSignal* s = LoadFixture(b);
    EXPECT_EQ(s->GetPoolHandleKind(), 0);
    EXPECT_TRUE(s->IsBlindSource());
    EXPECT_TRUE(s->IsVirtual());
    EXPECT_TRUE(s->IsCardinalSource());
    EXPECT_TRUE(s->IsSwitchOnlyViaBlind());
    EXPECT_TRUE(s->GetConcealedOption());
    EXPECT_TRUE(s->IsFourWire());
    EXPECT_EQ(s->GetRoutingCostLevel(), 1);
    EXPECT_FALSE(s->IsNeverInstrumentPoolSignals());
    EXPECT_EQ(s->GetFeedbackMask(), 0xABu);
    EXPECT_EQ(s->GetConfiguredDisconnectSource(), m_pLoadedOther);
    EXPECT_EQ(s->GetLayer(), m_pLoadedLayer);
    EXPECT_EQ(m_pLoadedLayer->GetTarget(1), s);
}

TEST_F(SignalStoredFormTest, Schema49ReadsLayerListAndIndexes)
{
    Bytes b;
    b.SignalStart(kSignalClass, 0x49)
        .Null().Text("I").Text("").Text("").EmptyArray()
        .Bool(true).Bool(false).Bool(false)
        .Bool(false).Bool(false)  // 11 cardinal, retired
        .Bool(false).Bool(false).Bool(false).Bool(false).Bool(false).Bool(false)  // 12..17
        .Bool(false).I32(0).Bool(false)  // retired after 17
        .Bool(false).Bool(false).Bool(false).Bool(false)  // 18..21
        // routing cost not yet (V < 0x4B)
        .U32(0).U32(0).U32(0).U32(0).U32(0).U32(0)
        .Null().Null().Null().Null().Null()
        .Null().Null().Null().Null()  // 39, 40, 41, 43
        .EmptyArray().EmptyArray()
        // tag entries not yet
        .U8(1).Null().Null()
        .Count(2).Null().Ref(kLayerNumber).Words({0xFFFFFFFF, 3})  // old layer infos
        .Ref(kLayerNumber).I32(0)
        .Null().Null().Null().Null()
        .EmptyArray().EmptyArray()
        .EmptyArray().EmptyArray().EmptyArray().EmptyArray()
        .Words({}).Words({}).U32(0).Words({})
        .EmptyArray();
    CmSignal* s = LoadFixture(b);
    EXPECT_EQ(s->GetRoutingCostLevel(), 1);
    EXPECT_EQ(s->GetLayer(), m_pLoadedLayer);
    EXPECT_EQ(m_pLoadedLayer->GetTarget(0), s);
}

// Schemas 0x3C and 0x3D differ only in the overlay index array.
Bytes Fixture3C(uint8_t v)
{
    Bytes b;
    b.SignalStart(kSignalClass, v)
        .Null().Text("<").Text("").Text("").EmptyArray()
        .Bool(true)
        .Bool(true)                // b1 (V < 0x3E)
        .Bool(true).Bool(true)     // two retired bools (V < 0x3F)
        .Bool(false).Bool(false)   // 8, 9
        .Bool(true)                // 11 slot: retired (V < 0x43)
        .Bool(true)                // retired (V < 0x58)
        .Bool(false)               // 12
        .Bool(true)                // 13 (V >= 0x3B)
        .Bool(false).Bool(false)   // 14, 15
        .Bool(true)                // 16
        .Bool(false)               // 17
        .Bool(true)                // retired (V < 0x58)
        .Bool(true)                // 18 invert source
        .Bool(false)               // 19 (V >= 0x39)
        .Bool(false)               // 20
        .Bool(true)                // retired (0x38 <= V < 0x43)
        .U32(0x1).U32(0x2)         // 27, 28
        .U32(0x6)                  // 32
        .Null().Null()             // 33, 34
        .Null()                    // old meta container (V < 0x45)
        .Null().Null().Null()      // 35..37
        .Null()                    // 39 (V >= 0x3A)
        .EmptyArray().EmptyArray()
        .U8(1).Null().Null()
        .Ref(kLayerNumber).I32(2)  // one layer info
        .Null().I32(-1)
        .Null().Null().Null().Null()
        .EmptyArray().EmptyArray()
        .EmptyArray().EmptyArray().EmptyArray().EmptyArray()
        .Words({9});               // 62
    if (v >= 0x3D)
        b.Words({8, 8});           // 63
    b.U32(0x3).Words({4})          // 64, 65
        .EmptyArray();             // 66 (V >= 0x3C)
    return b;
}

TEST_F(SignalStoredFormTest, Schema3CHasNoOverlayIndexesYet)
{
    CmSignal* s = LoadFixture(Fixture3C(0x3C));
    EXPECT_FALSE(s->IsCardinalSource());
    EXPECT_TRUE(s->IsOrIfSourceFree());
    EXPECT_TRUE(s->GetLegacyFlag());
    EXPECT_TRUE(s->IsInvertSourceSwitching());
    EXPECT_FALSE(s->IsInvertTargetSwitching());
    EXPECT_EQ(s->GetPassMask(), 0xFFFFFFFFu) << "b1 set";
    EXPECT_EQ(s->GetSourceMask(), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetFeedbackMask(), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetStaticTally(), 1u);
    EXPECT_TRUE(s->GetOverlayIndexes().empty());
    EXPECT_EQ(s->GetOverlayIndexesPresent(), 0u);
    EXPECT_EQ(s->GetReflectMap(), (std::vector<uint32_t>{9}));
    EXPECT_EQ(s->GetMatchMask(), 3u);
    EXPECT_EQ(s->GetRoutingCostLevel(), 1);
}

TEST_F(SignalStoredFormTest, Schema3DReadsTheOverlayIndexes)
{
    CmSignal* s = LoadFixture(Fixture3C(0x3D));
    EXPECT_EQ(s->GetOverlayIndexes(), (std::vector<uint32_t>{8, 8}));
    EXPECT_EQ(s->GetOverlayIndexesPresent(), 0b11u);
    EXPECT_EQ(s->GetMatchMask(), 3u);
}

TEST_F(SignalStoredFormTest, Schema34IsTheOldestCurrentLayout)
{
    Bytes b;
    b.SignalStart(kSignalClass, 0x34)
        .Null().Text("4").Text("").Text("").EmptyArray()
        .Bool(false)
        .Bool(false)               // b1: pass and source mask 0
        .Bool(true).Bool(true)
        .Bool(true).Bool(false)    // 8, 9
        .Bool(true)                // retired cardinal slot
        .Bool(true)                // retired
        .Bool(true)                // 12
        .Bool(true).Bool(false)    // 14, 15
        .Bool(true)                // 17 concealed
        .Bool(false)               // retired
        .Bool(true)                // 18 invert source (19 follows it)
        .U32(0x5).U32(0x6)
        .U32(0x7)
        .Null().Null()
        .Null()                    // old meta container
        .Null().Null().Null()
        .EmptyArray().EmptyArray()
        .U8(1).Null().Null()
        .Null().I32(0)             // one layer info: no layer
        .Ref(kLayerNumber).I32(CmSignal::kPlacedWithoutSlot)
        .Null().Null().Null().Null()
        .EmptyArray().EmptyArray()
        .EmptyArray().EmptyArray().EmptyArray().EmptyArray()
        .Words({});
    CmSignal* s = LoadFixture(b);
    EXPECT_FALSE(s->IsNoLoopback());
    EXPECT_TRUE(s->IsBlindSource());
    EXPECT_TRUE(s->IsSwitchOnlyViaBlind());
    EXPECT_FALSE(s->IsOrIfSourceFree());
    EXPECT_TRUE(s->IsReconnectReturnsToBlind());
    EXPECT_FALSE(s->GetLegacyFlag());
    EXPECT_TRUE(s->GetConcealedOption());
    EXPECT_TRUE(s->IsInvertTargetSwitching()) << "follows invert source below 0x39";
    EXPECT_EQ(s->GetPassMask(), 0u);
    EXPECT_EQ(s->GetSourceMask(), 0u);
    EXPECT_EQ(s->GetStaticTally(), 5u);
    EXPECT_EQ(s->GetTallyEnable(), 6u);
    EXPECT_EQ(s->GetMatchMask(), 0u);
    EXPECT_TRUE(s->GetMatchModes().empty());
    EXPECT_TRUE(s->IsTarget());
    EXPECT_EQ(s->GetLayerIndex(), -3);
}

// The intermediate layouts 0x30 to 0x33.
Bytes IntermediateFixture(uint8_t v, bool b1, bool b2, bool b3, const std::string& device = {})
{
    Bytes b;
    b.SignalStart(kSignalClass, v)
        .Null().Text("mid").Text("c").Text("l").EmptyArray()
        .Bool(false)                        // no loopback
        .Bool(b1).Bool(b2).Bool(b3)
        .Bool(true)                         // blind
        .Bool(false)                        // virtual
        .Bool(true).Bool(true)              // retired
        .Bool(true)                         // switch only via blind
        .Bool(false)                        // reconnect returns to blind
        .Bool(true)                         // tie-line
        .Bool(false)                        // concealed
        .Bool(true);                        // retired
    if (v >= 0x31)
        b.Bool(true);                       // invert source
    b.U32(0x0F).U32(0xF0)                   // static tally, tally enable
        .Null().Null()                      // headers
        .Null();                            // old meta container
    if (v == 0x33)
        b.Null().Null();
    else if (v == 0x32 && !device.empty())
        b.Append(device);
    else if (v == 0x32)
        b.Null();
    b.Null()                                // pool
        .EmptyArray().EmptyArray()
        .U8(1).Null().Null()
        .Ref(kLayerNumber).I32(1)           // layer info
        .Ref(kLayerNumber).I32(3)           // home layer, target index
        .Null().Null().Null().Null()
        .EmptyArray().EmptyArray()
        .Count(1).Ref(kOtherNumber)         // follows
        .EmptyArray().EmptyArray()
        .EmptyArray();                      // vBits
    return b;
}

TEST_F(SignalStoredFormTest, IntermediateLayoutsConvertTheEarlyTallyBools)
{
    struct Case
    {
        uint8_t v;
        bool b1, b2, b3;
        uint32_t staticTally, tallyEnable, masks;
        bool invert;
    };
    const Case cases[] = {
        {0x30, true, true, true, 0x0F, 0xFFFFFFFF, 0xFFFFFFFF, false},
        {0x31, false, false, false, 0, 0, 0, true},
        {0x32, true, false, true, 0, 0xFFFFFFFF, 0xFFFFFFFF, true},
        {0x33, false, true, false, 0x0F, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.v);
        CmSignal* s = LoadFixture(IntermediateFixture(c.v, c.b1, c.b2, c.b3));
        EXPECT_EQ(s->GetName(), "mid");
        EXPECT_EQ(s->GetLocation(), "l");
        EXPECT_TRUE(s->IsBlindSource());
        EXPECT_TRUE(s->IsSwitchOnlyViaBlind());
        EXPECT_TRUE(s->IsTieLine());
        EXPECT_EQ(s->IsInvertSourceSwitching(), c.invert);
        EXPECT_EQ(s->IsInvertTargetSwitching(), c.invert);
        EXPECT_EQ(s->GetStaticTally(), c.staticTally);
        EXPECT_EQ(s->GetTallyEnable(), c.tallyEnable);
        EXPECT_EQ(s->GetPassMask(), c.masks);
        EXPECT_EQ(s->GetSourceMask(), c.masks);
        EXPECT_EQ(m_pLoadedLayer->GetTarget(3), s);
        ASSERT_EQ(s->GetFollows().GetSize(), 1);
        EXPECT_EQ(s->GetFollows()[0], m_pLoadedOther);
    }
}

// Layout 0x32 has one device reference: a source device read there ends on the source side,
// a target device stays on the target side.
TEST_F(SignalStoredFormTest, Layout32MovesASourceDeviceToTheSourceSide)
{
    for (const bool sourceDevice : {true, false})
    {
        SCOPED_TRACE(sourceDevice);
        // The device as stored in place: after the prefix and a signal (stream number 5) the
        // device's class takes number 6 and the device 7, as inside the signal under test.
        CMatrix_PseudoDevice device(Commissioner());
        device.SetName("VTR");
        if (sourceDevice)
            device.SetSourceSlot(m_pOther, 2);
        else
            device.SetTargetSlot(m_pOther, 2);
        std::string deviceBytes;
        {
            CmSignal standIn(Commissioner());
            CMemFile file;
            CxArchive ar(&file, CArchive::store);
            ar << static_cast<const CObject*>(m_pLayer) << static_cast<const CObject*>(m_pOther)
               << static_cast<const CObject*>(&standIn);
            ASSERT_EQ(ar.GetMapCount(), 6u) << "stream numbering assumed by the fixture";
            ar.Flush();
            const size_t before = file.GetData().size();
            ar << static_cast<const CObject*>(&device);
            ar.Close();
            deviceBytes = file.GetDataString().substr(before);
        }
        CmSignal* s = LoadFixture(IntermediateFixture(0x32, true, false, true, deviceBytes));
        CMatrix_Component* loaded = sourceDevice ? s->GetSourceDevice() : s->GetTargetDevice();
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(sourceDevice ? s->GetTargetDevice() : s->GetSourceDevice(), nullptr);
        EXPECT_EQ(static_cast<CMatrix_PseudoDevice*>(loaded)->GetName(), "VTR");
        delete loaded;  // read as a reference: nothing owns it
    }
}

TEST_F(SignalStoredFormTest, Schema2FOldestLayoutWithLocationAndTieLine)
{
    Bytes b;
    b.SignalStart(kSignalClass, 0x2F)
        .Null()                                 // family (V >= 4)
        .Text("old").Text("comment")
        .Text("loc")                            // V >= 0x2B
        .Text("").Text("").Text("")             // labels 1..3 (V >= 3), empty
        .Bool(true)                             // no loopback
        .Bool(true).Bool(true)                  // b1, b2 (V >= 0x0E)
        .Bool(true)                             // b3 (V >= 0x10)
        .Bool(true)                             // blind (V >= 0x19)
        .Bool(true)                             // virtual (V >= 0x1F)
        .Bool(false)                            // retired (V >= 0x14)
        .Bool(false)                            // retired (V >= 0x23)
        .Bool(true).Bool(true)                  // switch only via blind, reconnect (V >= 0x26)
        .Bool(true).Bool(false)                 // tie-line, concealed (V >= 0x2C)
        .Bool(false)                            // retired (V >= 0x2F)
        .U32(0x3).U32(0x8)                      // static tally, tally enable (V >= 0x1E)
        .Null().Null()                          // headers
        .Null()                                 // old meta container (V >= 0x1D)
        .Null()                                 // pool (V >= 0x2D)
        .EmptyArray().EmptyArray()              // pool lists (V >= 0x2E)
        .U8(1).Null().Null()                    // node chains (V >= 8)
        .Ref(kLayerNumber).I32(0)               // layer info (V >= 0x2A)
        .Ref(kLayerNumber).I32(2)               // home layer, target index
        .Null().Null()                          // small pictures
        .Null().Null()                          // large pictures (V >= 0x25)
        .EmptyArray()                           // target tally items (V >= 0x11)
        .EmptyArray()                           // source tally items (V >= 0x22)
        .EmptyArray().EmptyArray().EmptyArray() // relations (V >= 0x1A)
        .EmptyArray();                          // vBits (V >= 0x21)
    CmSignal* s = LoadFixture(b);
    EXPECT_EQ(s->GetName(), "old");
    EXPECT_EQ(s->GetComment(), "comment");
    EXPECT_EQ(s->GetLocation(), "loc");
    EXPECT_TRUE(s->IsBlindSource());
    EXPECT_TRUE(s->IsVirtual());
    EXPECT_TRUE(s->IsReconnectReturnsToBlind());
    EXPECT_TRUE(s->IsTieLine());
    EXPECT_FALSE(s->GetConcealedOption());
    EXPECT_EQ(s->GetStaticTally(), 3u);
    EXPECT_EQ(s->GetTallyEnable(), 0xFFFFFFFFu) << "b3 set";
    EXPECT_EQ(s->GetPassMask(), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetRoutingCostLevel(), 1);
    EXPECT_EQ(m_pLoadedLayer->GetTarget(2), s);
    EXPECT_EQ(s->GetTargetTallyItems().GetSize(), 0) << "as stored";
}

TEST_F(SignalStoredFormTest, Schema1EPacksTallyAndPlacementByLayerNumber)
{
    Bytes b;
    b.SignalStart(kSignalClass, 0x1E)
        .Null().Text("v1e").Text("")
        .Text("").Text("").Text("")
        .Bool(true)
        .Bool(false).Bool(true)                 // b1 false, b2
        .Bool(true)                             // b3
        .Bool(true)                             // blind
        .Bool(false)                            // retired (0x1B <= V <= 0x28)
        .Bool(false)                            // retired (V >= 0x14)
        .U32(0x2).U32(0x4)                      // static tally, tally enable: bit 3 clear (V < 0x20)
        .Null().Null()
        .Null()                                 // old meta container
        .U8(1).Null().Null()
        .I32(0).Text("").Text("")               // retired (7 <= V <= 0x27)
        .I32(0).I32(0).I32(0).Text("")          // retired (0x1C <= V <= 0x27)
        .Words({0xFFFFFFFF})                    // layer infos by layer number
        .Words({0xFFFFFFFF, 1})                 // home layer by layer number
        .Words({})                              // retired (0x15 <= V <= 0x29)
        .Null().Null()                          // small pictures
        .EmptyArray()                           // retired monitor displays (0x0A <= V <= 0x23)
        .EmptyArray()                           // target tally items
        .EmptyArray().EmptyArray().EmptyArray();  // relations
    CmSignal* s = LoadFixture(b);
    EXPECT_EQ(s->GetName(), "v1e");
    EXPECT_EQ(s->GetStaticTally(), 2u);
    EXPECT_EQ(s->GetTallyEnable(), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetPassMask(), 0u) << "b1 clear";
    EXPECT_EQ(s->GetSourceTallyItems().GetSize(), 0) << "old forms make no tally slots either";
    // No root layer 1 without a document: the home layer stays empty.
    EXPECT_EQ(s->GetLayer(), nullptr);
    EXPECT_FALSE(s->IsTarget());
}

TEST_F(SignalStoredFormTest, Schema10SplitsThePackedTallyWord)
{
    Bytes b;
    b.SignalStart(kSignalClass, 0x10)
        .Null().Text("v10").Text("")
        .Text("").Text("").Text("")
        .Bool(false)
        .Bool(true).Bool(true)                  // b1, b2
        .Bool(true)                             // b3
        .U32(0xFFF7'0005)                       // packed: static 5, enable NOT 0xFFF7 = 0xFFFF0008
        .Null().Null()
        .U8(1).Null().Null()
        .I32(0).I32(0)                          // retired (V < 0x11, V >= 5 and >= 6)
        .I32(0).Text("").Text("")               // retired (7 <= V <= 0x27)
        .Words({})
        .Words({})
        .Words({})                              // retired (0x0D <= V <= 0x11)
        .Words({})                              // retired (9 <= V <= 0x16)
        .Null().Null()
        .EmptyArray()                           // monitor displays
        .EmptyArray();                          // tally GPIs (V >= 0x0B)
    CmSignal* s = LoadFixture(b);
    EXPECT_EQ(s->GetStaticTally(), 5u);
    EXPECT_EQ(s->GetTallyEnable(), 0xFFFFFFFFu) << "b3 set";
    EXPECT_EQ(s->GetTargetTallyItems().GetSize(), 0) << "old forms make no tally slots either";
    EXPECT_EQ(s->GetSourceTallyItems().GetSize(), 0);
}

TEST_F(SignalStoredFormTest, Schema02IsAlmostEmpty)
{
    Bytes b;
    b.SignalStart(kSignalClass, 0x02)
        .Text("two").Text("")
        .Bool(true)
        .Null().Null()                          // headers
        .Null().Null()                          // first nodes (V < 8)
        .Words({})
        .Words({})
        .Null().Null();                         // small pictures (V >= 2)
    CmSignal* s = LoadFixture(b);
    EXPECT_EQ(s->GetName(), "two");
    EXPECT_TRUE(s->IsNoLoopback());
    EXPECT_EQ(s->GetStaticTally(), 0u);
    EXPECT_EQ(s->GetTallyEnable(), 0u) << "b3 clear in the oldest forms";
    EXPECT_EQ(s->GetPassMask(), 0xFFFFFFFFu) << "b1 starts set";
}

}  // namespace
