#include "model/node.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "model/signal.h"

namespace node_test {

// The smallest owner a root can be given: no document, no save lock, and notifications that go
// nowhere.
class NodeTestOwner : public IMatrixOwner
{
public:
    CMatrix_Document* GetMatrixDocument() override { return nullptr; }
    void SetModifiedFlag(bool) override {}
    void UpdateAllViews(void*, int32_t, CObject*) override {}
    void SaveState(EStateSaveKind) override {}
    CxReadWriteLockObject* GetStateSaveLock() override { return nullptr; }
};

// Headers and GPIs of the tests: plain components; their answers come from these tables.
std::map<const CMatrix_Component*, int32_t> g_HeaderIndexes;
// The tables are global because the services are plain function pointers: the lambdas in
// TestServices must not capture anything, so they can't reach a fixture member.
std::map<const CMatrix_Component*, int32_t> g_GpiDirections;
std::map<const CMatrix_Component*, CMatrix_Component*> g_BindingItems;     // GPI -> item
std::map<const CMatrix_Component*, CMatrix_Component*> g_SecondListItems;  // GPI -> item

CmNodeServices TestServices()
{
    CmNodeServices services;
    services.headerIndex = [](const CMatrix_Component* header) {
        const auto it = g_HeaderIndexes.find(header);
        // A header that isn't in the table gets -1, the same value as a missing header.
        return it == g_HeaderIndexes.end() ? -1 : it->second;
    };
    // operator[] inserts a default for an unknown GPI, so one without an entry counts as an input
    // (0), and the two lookups below give a null item.
    services.gpiDirection = [](CMatrix_Component* gpi) { return g_GpiDirections[gpi]; };
    services.findBindingItem = [](CMatrix_Component* gpi, CMatrix_Component*) { return g_BindingItems[gpi]; };
    services.findSecondListItem = [](CMatrix_Component* gpi, CMatrix_Component*) { return g_SecondListItems[gpi]; };
    return services;
}

class NodeTest : public ::testing::Test
{
protected:
    // m_Previous is declared last, so the root already exists when the test services are
    // installed.
    NodeTest() : m_Previous(SetNodeServices(TestServices())) {}
    ~NodeTest() override
    {
        // The body of the destructor runs before the members are destroyed, so the root is torn
        // down with the previous services in place and doesn't consult the cleared tables.
        SetNodeServices(m_Previous);
        g_HeaderIndexes.clear();
        g_GpiDirections.clear();
        g_BindingItems.clear();
        g_SecondListItems.clear();
    }

    // The signal is entered in the root's signal array. A test that deletes one itself takes it
    // out of the array first, as ADeletedSignalLeavesTheNodeWithoutIt does.
    CmSignal* AddSignal(const std::string& name)
    {
        auto* signal = new CmSignal(&root->GetCommissioner());
        signal->SetName(name);
        root->GetSignals().Add(signal);
        return signal;
    }
    /// A plain component owned by the root (a header or GPI stand-in).
    CMatrix_Component* AddComponent()
    {
        auto* component = new CMatrix_Component(&root->GetCommissioner());
        root->GetModules().AddTail(component);
        return component;
    }
    /// A signal whose target and source headers have these indexes (-1: no header).
    CmSignal* AddSignalWithHeaders(const std::string& name, int32_t targetHeader, int32_t sourceHeader)
    {
        CmSignal* signal = AddSignal(name);
        // A negative index creates no header at all, so the -1 seen later comes from the missing
        // header and not from the table.
        if (targetHeader >= 0) {
            CMatrix_Component* header = AddComponent();
            g_HeaderIndexes[header] = targetHeader;
            signal->SetTargetHeader(header);
        }
        if (sourceHeader >= 0) {
            CMatrix_Component* header = AddComponent();
            g_HeaderIndexes[header] = sourceHeader;
            signal->SetSourceHeader(header);
        }
        return signal;
    }
    // Lists the names of the targets, since the source is the same for every node in this chain.
    // The walk has no step limit and needs an intact chain whose nodes all have a target.
    static std::vector<std::string> SourceChain(CmSignal* source)
    {
        std::vector<std::string> names;
        for (CmNode* node = source->GetFirstNodeAsSource(); node; node = node->GetNextBySource())
            names.push_back(node->GetTarget()->GetName());
        return names;
    }
    // The mirror image: the target is fixed, so the sources are listed.
    static std::vector<std::string> TargetChain(CmSignal* target)
    {
        std::vector<std::string> names;
        for (CmNode* node = target->GetFirstNodeAsTarget(); node; node = node->GetNextByTarget())
            names.push_back(node->GetSource()->GetName());
        return names;
    }

    // Declared before the root, which is given its address, and therefore destroyed after it.
    NodeTestOwner owner;
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>(&owner);

private:
    CmNodeServices m_Previous;
};

// --- creation and chains ---------------------------------------------------------------------

TEST_F(NodeTest, FindOrCreateMakesOneNodePerPairAndLinksBothChains)
{
    CmSignal* target = AddSignal("T");
    CmSignal* source = AddSignal("S");
    // A missing signal on either side yields no node, and the FindNode below shows that neither
    // attempt left one behind.
    EXPECT_EQ(FindOrCreateNode(*root, nullptr, source), nullptr);
    EXPECT_EQ(FindOrCreateNode(*root, target, nullptr), nullptr);
    EXPECT_EQ(FindNode(*root, target, source), nullptr);

    CmNode* node = FindOrCreateNode(*root, target, source);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(FindOrCreateNode(*root, target, source), node);
    EXPECT_EQ(FindNode(*root, target, source), node);
    // The roles matter: the node for S feeding T is not found when the two signals are swapped.
    EXPECT_EQ(FindNode(*root, source, target), nullptr);
    EXPECT_EQ(node->GetSource(), source);
    EXPECT_EQ(node->GetTarget(), target);
    EXPECT_EQ(source->GetFirstNodeAsSource(), node);
    EXPECT_EQ(target->GetFirstNodeAsTarget(), node);
    // Index 0 and size 1 show that the repeated calls above registered nothing more.
    EXPECT_EQ(root->GetNodes().IndexOf(node), 0);
    EXPECT_EQ(root->GetNodes().GetSize(), 1);
}

TEST_F(NodeTest, ChainsAreOrderedByHeaderIndexAndPassOverSignalsWithoutHeader)
{
    CmSignal* source = AddSignalWithHeaders("S", -1, 4);
    CmSignal* t5 = AddSignalWithHeaders("T5", 5, -1);
    CmSignal* t2 = AddSignalWithHeaders("T2", 2, -1);
    CmSignal* t8 = AddSignalWithHeaders("T8", 8, -1);
    CmSignal* none = AddSignalWithHeaders("none", -1, -1);
    // Created out of order on purpose, so the expected chain can't arise from appending or
    // prepending: T5 comes first, T2 has to go in front of it and T8 behind it.
    for (CmSignal* target : {t5, none, t2, t8})
        ASSERT_NE(FindOrCreateNode(*root, target, source), nullptr);
    // "none" went in before the first node greater than it (T5); later nodes pass over it.
    EXPECT_EQ(SourceChain(source), (std::vector<std::string>{"none", "T2", "T5", "T8"}));

    CmSignal* target = AddSignalWithHeaders("T", 1, -1);
    CmSignal* s3 = AddSignalWithHeaders("S3", -1, 3);
    CmSignal* s1 = AddSignalWithHeaders("S1", -1, 1);
    for (CmSignal* s : {source, s3, s1})
        ASSERT_NE(FindOrCreateNode(*root, target, s), nullptr);
    // The sources have header indexes 4, 3 and 1 and are added in falling order, so each new one
    // has to become the head.
    EXPECT_EQ(TargetChain(target), (std::vector<std::string>{"S1", "S3", "S"}));

    // The pair is target first, then source: T8 has target header 8, and S has source header 4.
    const auto [targetIndex, sourceIndex] = FindNode(*root, t8, source)->GetHeaderIndexes();
    EXPECT_EQ(targetIndex, 8);
    EXPECT_EQ(sourceIndex, 4);
    EXPECT_EQ(FindNode(*root, none, source)->GetHeaderIndexes(), std::make_pair(-1, 4));
}

TEST_F(NodeTest, DeletingANodeRepairsBothChains)
{
    CmSignal* source = AddSignal("S");
    CmSignal* a = AddSignalWithHeaders("A", 1, -1);
    CmSignal* b = AddSignalWithHeaders("B", 2, -1);
    CmSignal* c = AddSignalWithHeaders("C", 3, -1);
    CmNode* na = FindOrCreateNode(*root, a, source);
    CmNode* nb = FindOrCreateNode(*root, b, source);
    CmNode* nc = FindOrCreateNode(*root, c, source);
    ASSERT_EQ(SourceChain(source), (std::vector<std::string>{"A", "B", "C"}));

    // Direct deletion unlinks in the destructor: A, the predecessor, has to take over B's link to
    // C.
    delete nb;  // the middle node
    EXPECT_EQ(SourceChain(source), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(b->GetFirstNodeAsTarget(), nullptr);
    // The register entry is emptied, not removed, so the search no longer finds the node.
    EXPECT_EQ(root->GetNodes().IndexOf(nb), -1);

    // The chains are already repaired when Delete() returns, although the memory is freed later.
    // Removing the head takes the other branch of Unlink, where the signal gets a new first node.
    na->Delete();  // the head, through the deferred deletion
    EXPECT_EQ(SourceChain(source), (std::vector<std::string>{"C"}));
    EXPECT_EQ(a->GetFirstNodeAsTarget(), nullptr);
    EXPECT_EQ(FindNode(*root, c, source), nc);
    // Carries out the pending deletion inside the test, while the root still exists.
    CComponent::PurgeDeletedComponents(true);
}

TEST_F(NodeTest, ADeletedSignalLeavesTheNodeWithoutIt)
{
    CmSignal* source = AddSignal("S");
    CmSignal* target = AddSignal("T");
    CmSignal* other = AddSignal("O");
    CmNode* node = FindOrCreateNode(*root, target, source);
    CmNode* second = FindOrCreateNode(*root, other, source);
    // Neither target has a header, so the nodes stay in the order of creation. The link has to
    // exist first for its clearing below to prove anything.
    ASSERT_EQ(node->GetNextBySource(), second);
    ASSERT_EQ(node->GetBlockState(), 0);

    // Taken out of the root's array before the delete, so the root is not left with an entry for a
    // signal the test has destroyed.
    root->GetSignals().RemoveAt(root->GetSignals().IndexOf(source));
    delete source;

    EXPECT_EQ(node->GetSource(), nullptr);
    // The link into the chain of the deleted source is cleared together with the pointer to it.
    EXPECT_EQ(node->GetNextBySource(), nullptr);
    EXPECT_EQ(node->GetBlockState(), CmNode::kBlockStateMissing);
    EXPECT_FALSE(node->IsAllowed());
    EXPECT_FALSE(node->CanConnect());
    EXPECT_FALSE(node->GetState());
    // The other side is untouched: the node is still the head of the chain of its remaining
    // signal.
    EXPECT_EQ(target->GetFirstNodeAsTarget(), node);
}

// --- allowed flag and use --------------------------------------------------------------------

TEST_F(NodeTest, AllowedFlagAndBlockState)
{
    CmNode* node = FindOrCreateNode(*root, AddSignal("T"), AddSignal("S"));
    const uint32_t changes = node->GetChangeCount();
    EXPECT_TRUE(node->IsAllowed());
    // SetAllowed returns the previous value, so the first call answers true and the second one
    // false.
    EXPECT_TRUE(node->SetAllowed(false));
    EXPECT_FALSE(node->SetAllowed(false));
    EXPECT_EQ(node->GetChangeCount(), changes);  // not marked modified
    EXPECT_FALSE(node->IsAllowed());
    EXPECT_EQ(node->GetBlockState(), 1);
}

TEST_F(NodeTest, InUseWhenSomethingIsAttached)
{
    CmNode* node = FindOrCreateNode(*root, AddSignal("T"), AddSignal("S"));
    EXPECT_FALSE(node->IsInUse());

    node->SetAllowed(false);
    EXPECT_TRUE(node->IsInUse());  // blocked, with no text and no bindings
    // Each attachment is undone before the next one, so every check depends on a single reason for
    // being in use.
    node->SetAllowed(true);

    node->SetText("camera 1");
    EXPECT_TRUE(node->IsInUse());
    node->SetText("");

    CMatrix_Component* gpi = AddComponent();
    g_BindingItems[gpi] = AddComponent();
    node->AttachGpiBinding(gpi);
    EXPECT_TRUE(node->IsInUse());
}

TEST_F(NodeTest, GpiBindingsTakeTheGpisItemsOnce)
{
    CmNode* node = FindOrCreateNode(*root, AddSignal("T"), AddSignal("S"));
    CMatrix_Component* input = AddComponent();
    CMatrix_Component* output = AddComponent();
    CMatrix_Component* inputItem = AddComponent();
    CMatrix_Component* outputItem = AddComponent();
    g_GpiDirections[input] = 0;
    g_GpiDirections[output] = 1;
    g_BindingItems[input] = inputItem;
    // The input GPI gets an item in this table too. Only the direction check can then keep it out
    // of the output bindings; without the entry, a missing item would hide a broken check.
    g_SecondListItems[input] = inputItem;
    g_SecondListItems[output] = outputItem;

    // Must add nothing; the count of 1 below also covers this call.
    node->AttachGpiBinding(nullptr);
    node->AttachGpiBinding(input);
    // The second call finds the same item and must not add it again.
    node->AttachGpiBinding(input);
    EXPECT_EQ(node->GetBindingCount(), 1);
    EXPECT_EQ(node->GetBindings().GetAt(0), inputItem);

    node->AttachGpiOutput(input);  // not an output GPI
    EXPECT_EQ(node->GetOutputBindingCount(), 0);
    node->AttachGpiOutput(output);
    node->AttachGpiOutput(output);
    EXPECT_EQ(node->GetOutputBindingCount(), 1);
    EXPECT_EQ(node->GetOutputBindings().GetAt(0), outputItem);

    // A deleted item leaves the count.
    root->GetModules().Remove(outputItem);
    // The array watches its items, so the element becomes null and drops out of the count while
    // the array itself isn't shortened here.
    delete outputItem;
    EXPECT_EQ(node->GetOutputBindingCount(), 0);
}

// --- texts and commands ----------------------------------------------------------------------

TEST_F(NodeTest, DisplayNameAndCommandNames)
{
    CmSignal* target = AddSignalWithHeaders("Monitor 1", 3, -1);
    CmSignal* source = AddSignalWithHeaders("Camera 2", -1, 7);
    CmNode* node = FindOrCreateNode(*root, target, source);
    EXPECT_EQ(node->GetDisplayName(), "\"Monitor 1\" \xC2\xAB \"Camera 2\"");
    EXPECT_EQ(node->GetTypeName(), "Node");

    // Made by the default constructor, so it has no root, no signals and no registration. Both
    // indexes fall back to -1.
    CmNode loose;
    EXPECT_EQ(loose.GetDisplayName(), "Node T:-1 / S:-1");

    std::string names;
    EXPECT_TRUE(node->GetCommandNames(nullptr, names));
    EXPECT_EQ(names, "Connect\nQueue: Connect & Flush\nQueue: Auto-Acknowledge\nQueue: Request Next\n"
                     "Queue: Disconnect & Flush\nToggle");
}

TEST_F(NodeTest, GeneratedPicturesAreDroppedOnChangesOfTheNodeAndItsSignals)
{
    CmSignal* target = AddSignal("T");
    CmSignal* source = AddSignal("S");
    CmNode* node = FindOrCreateNode(*root, target, source);
    CMatrix_Component* user = AddComponent();
    CMatrix_Component* generated = AddComponent();

    node->SetGeneratedPicture(1, generated);
    EXPECT_EQ(node->GetKeyPicture(1), generated);
    node->SetUserPicture(1, user);
    // The generated picture is still set at this point and is merely hidden by the user's.
    EXPECT_EQ(node->GetKeyPicture(1), user);
    EXPECT_EQ(node->GetKeyPicture(0), nullptr);

    // Kind 2 is not the forwarded kind, which shows that the pictures are dropped for other
    // notifications as well.
    source->NotifyChanged(2);
    EXPECT_EQ(node->GetGeneratedPicture(1), nullptr);
    node->SetGeneratedPicture(0, generated);
    node->SetModified(node);
    EXPECT_EQ(node->GetGeneratedPicture(0), nullptr);
    // Changes clear the generated slots only; the picture chosen by the user survives both.
    EXPECT_EQ(node->GetUserPicture(1), user);
}

// Requests leaving the signals, as the request engine would receive them.
class RecordingSink : public IRequestSink
{
public:
    struct Request
    {
        std::string kind;
        CMatrix_Component* requester;
        CmSignal* target;
        CmSignal* source;
        // Lets a test compare the whole list at once, including its length and order.
        bool operator==(const Request&) const = default;
    };
    // The ticket isn't recorded, so the comparisons don't depend on it.
    void QueueConnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                             CxTicket_Connect*) override
    {
        requests.push_back({"connect", requester, target, source});
    }
    void QueueDisconnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect*,
                                int32_t, int32_t) override
    {
        requests.push_back({"disconnect", requester, target, source});
    }
    std::vector<Request> requests;
};

class NodeCommandTest : public NodeTest
{
protected:
    // The sink is declared before m_Previous and is therefore constructed when its address is
    // installed. The destructor takes it out again before the member goes.
    NodeCommandTest() : m_Previous(SetRequestSink(&sink)) {}
    ~NodeCommandTest() override { SetRequestSink(m_Previous); }

    /// A target on a layer with a park source, a source and their node.
    void SetUp() override
    {
        layer = new CmLayer(&root->GetCommissioner());
        // The slots are sized before the target is placed on the layer at slot 0, and the root
        // gets room for one layer before the layer is set at index 0.
        layer->ResizeSlots();
        root->SetLayerCount(1);
        root->GetLayers().SetAt(0, layer);
        target = AddSignal("T");
        source = AddSignal("S");
        park = AddSignal("Park");
        ASSERT_TRUE(target->SetTargetLayer(layer, 0));
        // The park source is where a disconnect leads, so ConnectAndToggle can tell it apart from
        // the source that was released.
        layer->SetParkSignalIfUnset(park);
        node = FindOrCreateNode(*root, target, source);
        requester = AddComponent();
    }

    RecordingSink sink;
    CmLayer* layer = nullptr;
    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
    CmSignal* park = nullptr;
    CmNode* node = nullptr;
    CMatrix_Component* requester = nullptr;

private:
    IRequestSink* m_Previous;
};

TEST_F(NodeCommandTest, ConnectAndToggle)
{
    using Request = RecordingSink::Request;
    // Written in lower case to cover the comparison without case. The node appears as requester
    // although another one was passed in.
    node->ExecuteCommand(requester, "connect", 0);
    EXPECT_EQ(sink.requests, (std::vector<Request>{{"connect", node, target, source}}));

    sink.requests.clear();
    node->ExecuteCommand(requester, "Toggle", 0);  // not made: connect, for the command's requester
    EXPECT_EQ(sink.requests, (std::vector<Request>{{"connect", requester, target, source}}));

    sink.requests.clear();
    // Makes the crosspoint directly in the target's state, so nothing reaches the sink and the
    // next toggle has something to release.
    target->GetState()->SetSource(nullptr, source);
    EXPECT_TRUE(node->GetState());
    node->ExecuteCommand(requester, "TOGGLE", 0);  // made: back to the park source
    EXPECT_EQ(sink.requests, (std::vector<Request>{{"disconnect", requester, target, park}}));

    sink.requests.clear();
    // The target is still connected to the source, so the toggle takes the disconnect branch and
    // stops at the talkback check.
    source->SetTalkbackSource(true);
    node->ExecuteCommand(requester, "Toggle", 0);  // a talk-back source stays
    node->ExecuteCommand(requester, "Queue: Disconnect & Flush", 0);
    EXPECT_TRUE(sink.requests.empty());

    node->Connect(requester);
    node->ConnectEx(requester, 1, 2);  // through the extended form (not recorded here)
    // Exactly one entry: it comes from Connect, which passes the given requester on, unlike the
    // "Connect" command.
    EXPECT_EQ(sink.requests, (std::vector<Request>{{"connect", requester, target, source}}));
}

TEST_F(NodeCommandTest, QueueCommands)
{
    CmSignal* other = AddSignal("O");
    // Puts something into the queue, so the later check for an empty queue shows a real flush.
    ASSERT_TRUE(target->EnqueueRequest(other));

    node->ExecuteCommand(requester, "Queue: Request Next", 0);
    EXPECT_TRUE(target->IsEmptyAlertSet());

    node->ExecuteCommand(requester, "Queue: Auto-Acknowledge", 0);
    EXPECT_EQ(target->GetAutoAcknowledgeSource(), source);

    node->ExecuteCommand(requester, "Queue: Connect & Flush", 0);
    EXPECT_FALSE(target->HasQueuedRequests());
    ASSERT_FALSE(sink.requests.empty());
    // Looks at the last request only, because the commands before it are not what is checked here.
    EXPECT_EQ(sink.requests.back().source, source);
    EXPECT_EQ(target->GetQueueState(), 1);  // empty
}

// --- stored form -----------------------------------------------------------------------------

template <class Write>
std::vector<uint8_t> Build(Write write)
{
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        write(ar);
        // The archive is closed and destroyed before the bytes are taken, so nothing is left in
        // its buffer.
        ar.Close();
    }
    return file.GetData();
}

/// Loads a node; every byte must be consumed.
std::unique_ptr<CmNode> Load(const std::vector<uint8_t>& bytes)
{
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    auto node = std::make_unique<CmNode>();
    node->Serialize(ar);
    // Bytes left over would mean that the loader skipped a field of this version, even if the
    // values checked by the test look right.
    EXPECT_EQ(ar.GetBytesLeft(), 0u);
    return node;
}

/// The component base part as written without a document.
void WriteBase(CArchive& ar) { ar << CMatrix_Component::kBaseSchema << uint32_t{0} << uint32_t{0} << uint64_t{0}; }

TEST_F(NodeTest, CurrentStoredForm)
{
    CmSignal* target = AddSignal("T");
    CmSignal* source = AddSignal("S");
    CmNode* node = FindOrCreateNode(*root, target, source);
    node->SetText("desk");
    node->SetAllowed(false);
    const std::vector<uint8_t> stored = Build([&](CxArchive& ar) { node->Serialize(ar); });

    // Written by hand instead of loaded back, because a mistake made in the same way by Store and
    // Load would pass a round trip.
    const std::vector<uint8_t> expected = Build([](CxArchive& ar) {
        WriteBase(ar);
        ar << uint8_t{16} << std::string("desk") << false;
        ar.WriteCount(0);
        ar.WriteCount(0);
        ar.WriteObject(nullptr);
        ar.WriteObject(nullptr);
    });
    EXPECT_EQ(stored, expected);

    std::unique_ptr<CmNode> loaded = Load(stored);
    EXPECT_EQ(loaded->GetText(), "desk");
    // The flag was loaded as false, but without signals the state is "missing". Setting both by
    // hand below makes the flag visible.
    EXPECT_EQ(loaded->GetBlockState(), CmNode::kBlockStateMissing);  // signals come from the signals
    loaded->SetSource(source);
    loaded->SetTarget(target);
    EXPECT_EQ(loaded->GetBlockState(), 1);
    // The loaded node was never linked into a chain. With its signals cleared, its destructor
    // leaves the chains of both signals alone.
    loaded->SetSource(nullptr);
    loaded->SetTarget(nullptr);
}

TEST_F(NodeTest, OldAllowedMasks)
{
    auto withMask = [](uint8_t version, uint64_t mask) {
        return Build([=](CxArchive& ar) {
            WriteBase(ar);
            ar << version << std::string("") << mask;
            ar.WriteCount(0);
            ar.WriteCount(0);
            ar.WriteObject(nullptr);
            // The second picture exists from version 12 on; writing it for version 11 would leave
            // unread bytes and fail in Load.
            if (version >= 12)
                ar.WriteObject(nullptr);
        });
    };
    struct Case
    {
        uint8_t version;
        uint64_t mask;
        bool allowed;
    };
    // Only a mask of all ones means allowed. All ones minus 4 lacks just bit 2 and is already
    // refused, as is a mask of 0.
    for (const Case& c : {Case{12, ~uint64_t{0}, true}, Case{12, ~uint64_t{0} - 4, false}, Case{11, 0, false},
                          Case{13, ~uint64_t{0}, true}}) {
        std::unique_ptr<CmNode> node = Load(withMask(c.version, c.mask));
        // SetAllowed serves as the getter here: it returns the loaded flag, while IsAllowed would
        // be false for any node without signals.
        EXPECT_EQ(node->SetAllowed(true), c.allowed) << int(c.version) << " " << c.mask;
    }
}

TEST_F(NodeTest, LegacyByteMaskOfVersion10)
{
    auto withBytes = [](std::vector<uint8_t> bytes) {
        return Build([=](CxArchive& ar) {
            WriteBase(ar);
            ar << uint8_t{10} << std::string("x");
            ar.WriteCount(bytes.size());
            for (uint8_t byte : bytes)
                ar << byte;
            ar.WriteCount(0);         // output bindings
            ar.WriteCount(0);         // bindings
            ar.WriteObject(nullptr);  // key picture 0
        });
    };
    // Zero bytes clear nothing, so the mask stays all ones and the crosspoint is allowed.
    std::unique_ptr<CmNode> clear = Load(withBytes({0, 0, 0}));
    EXPECT_TRUE(clear->SetAllowed(true));
    // The byte at position 1 is set, which clears bit 1 and makes the node blocked.
    std::unique_ptr<CmNode> blocked = Load(withBytes({0, 1}));
    EXPECT_FALSE(blocked->SetAllowed(true));
    // More entries than the mask has bits: all 70 bytes have to be consumed, or the fields behind
    // them would be misread.
    std::unique_ptr<CmNode> beyond = Load(withBytes(std::vector<uint8_t>(70, 0)));  // 70 zero bytes
    EXPECT_TRUE(beyond->SetAllowed(true));
    EXPECT_EQ(beyond->GetText(), "x");
}

TEST_F(NodeTest, VeryOldFormsCarryLinksFlagsAndDroppedLists)
{
    // Version 6: legacy mask, links and signals, the discarded bool, the single item of 5..7.
    std::unique_ptr<CmNode> v6 = Load(Build([](CxArchive& ar) {
        WriteBase(ar);
        ar << uint8_t{6} << std::string("v6");
        // No mask entries, so the mask stays all ones and the flag loads as true. The four nulls
        // after it are the two links, then source and target.
        ar.WriteCount(0);
        for (int i = 0; i < 4; ++i)
            ar.WriteObject(nullptr);
        ar.WriteCount(0);         // first list (v >= 4)
        ar.WriteObject(nullptr);  // the single item (5..7)
    }));
    EXPECT_EQ(v6->GetText(), "v6");
    EXPECT_TRUE(v6->SetAllowed(true));

    // Version 4: the bool and the object array, then the first list.
    std::unique_ptr<CmNode> v4 = Load(Build([](CxArchive& ar) {
        WriteBase(ar);
        ar << uint8_t{4} << std::string("");
        // One mask entry with value 1 clears bit 0, so this node loads as blocked.
        ar.WriteCount(1);
        ar << uint8_t{1};
        for (int i = 0; i < 4; ++i)
            ar.WriteObject(nullptr);
        // The bool read in versions 3 to 5 is followed by the object list that only version 4 has,
        // here with one null object. The last count is the binding list; a single item follows it
        // from version 5 on.
        ar << true;
        ar.WriteCount(1);
        ar.WriteObject(nullptr);
        ar.WriteCount(0);
    }));
    EXPECT_FALSE(v4->SetAllowed(true));

    // Version 15: both pictures and the obsolete gadget container.
    std::unique_ptr<CmNode> v15 = Load(Build([](CxArchive& ar) {
        WriteBase(ar);
        ar << uint8_t{15} << std::string("") << true;
        ar.WriteCount(0);
        ar.WriteCount(0);
        ar.WriteObject(nullptr);
        ar.WriteObject(nullptr);
        // This third object is read in version 15 alone. Without that branch it would remain
        // unread and Load would report the leftover bytes.
        ar.WriteObject(nullptr);
    }));
    EXPECT_TRUE(v15->SetAllowed(true));
}

TEST_F(NodeTest, BadStoredFormsAreRefused)
{
    auto refused = [](const std::vector<uint8_t>& bytes, CArchiveException::Cause cause) {
        CMemFile file(bytes);
        CxArchive ar(&file, CArchive::load);
        CmNode node;
        // Both outcomes are checked: loading without an exception fails the test, and so does an
        // archive exception with another cause.
        try {
            node.Serialize(ar);
            ADD_FAILURE() << "loaded";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, cause);
        }
    };
    refused(Build([](CxArchive& ar) {
        WriteBase(ar);
        // One above kVersion. Nothing follows the version byte, so the refusal has to come before
        // any other field is read.
        ar << uint8_t{17};
    }), CArchiveException::badSchema);
    // A binding count beyond the bytes present.
    refused(Build([](CxArchive& ar) {
        WriteBase(ar);
        ar << uint8_t{16} << std::string("") << true;
        // The count fits an int, so it's the lack of data behind it that must be noticed, not the
        // INT_MAX check.
        ar.WriteCount(100000);
    }), CArchiveException::endOfFile);
    // A legacy mask longer than the stream.
    refused(Build([](CxArchive& ar) {
        WriteBase(ar);
        ar << uint8_t{10} << std::string("");
        ar.WriteCount(500);
    }), CArchiveException::endOfFile);
}

// --- pool ------------------------------------------------------------------------------------

TEST_F(NodeTest, NodesComeFromBlocksOfTheNodePool)
{
    auto* first = new CmNode;
    // Read after the first allocation, so at least one block exists. Capacity grows by whole
    // blocks, hence the remainder of 0.
    const size_t capacity = CmNode::GetPoolCapacity();
    EXPECT_GE(capacity, CmNode::kPoolBlock);
    EXPECT_EQ(capacity % CmNode::kPoolBlock, 0u);
    void* address = first;
    delete first;
    auto* again = new CmNode;
    // Holds because no other node is created between the delete and the new. The unchanged
    // capacity shows that no further block was needed.
    EXPECT_EQ(static_cast<void*>(again), address);  // the freed slot is reused
    EXPECT_EQ(CmNode::GetPoolCapacity(), capacity);
    delete again;
}

}  // namespace
