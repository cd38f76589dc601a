#include "document/matrix_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "document/document_file.h"
#include "document/document_messages.h"
#include "document/built_in_components.h"
#include "document/document_test_support.h"
#include "document/store_order.h"
#include "gadgets/gadget_parameter.h"
#include "model/meta_object.h"
#include "model/model_test_support.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "model/node.h"
#include "model/picture_group.h"
#include "model/pool_information.h"
#include "model/pool_tags.h"
#include "model/pseudo_device.h"
#include "model/vbit_information.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "model/signal_port.h"
#include "panels/button_bitmap.h"
#include "storage/boxing.h"

namespace matrix_document_test {

using document_test::BuildConfiguration;
using document_test::Bytes;
using document_test::SameExceptVolatile;
using document_test::OptionsFor;
using document_test::ReadAll;
using document_test::SignalNamed;
using document_test::TempFolder;

std::vector<std::string> g_Messages;
void CaptureMessage(const std::string& text, EDocumentMessageIcon) { g_Messages.push_back(text); }

class DocumentTest : public ::testing::Test
{
protected:
    DocumentTest()
        : m_Services(document_test::QuietServices()), m_PreviousSink(SetDocumentMessageSink(&CaptureMessage))
    {
        g_Messages.clear();
    }
    ~DocumentTest() override { SetDocumentMessageSink(m_PreviousSink); }

    std::unique_ptr<CMatrix_Document> NewDocument()
    {
        return std::make_unique<CMatrix_Document>(OptionsFor(m_Folder / "data"));
    }
    /// Loads bytes written to a file of their own; false when the load failed.
    bool LoadBytes(CMatrix_Document& document, const std::string& bytes, const std::string& name = "t.zez")
    {
        const std::filesystem::path path = m_Folder / name;
        EXPECT_FALSE(platform::WriteFileAtomic(path, bytes));
        const bool loaded = document.OnOpenDocument(path);
        for (const std::string& message : g_Messages)
            std::cout << "message: " << message << "\n";
        return loaded;
    }
    /// The file cut short at about a hundred lengths is refused each time (what a refused load
    /// made must go with it: LeakSanitizer finds what is left over).
    void ExpectEveryCutRefused(const std::filesystem::path& file, const std::string& name)
    {
        const std::string bytes = ReadAll(file);
        for (size_t length = 64; length < bytes.size(); length += std::max<size_t>(1, bytes.size() / 97))
        {
            auto cut = NewDocument();
            EXPECT_FALSE(LoadBytes(*cut, bytes.substr(0, length), name)) << length;
        }
    }
    bool AnyMessageContains(const std::string& text) const
    {
        for (const std::string& message : g_Messages)
            if (message.find(text) != std::string::npos)
                return true;
        return false;
    }

    TempFolder m_Folder;
    model_test::ScopedInstall<CMatrix_DocumentServices, &SetDocumentServices> m_Services;
    DocumentMessageSink m_PreviousSink;
};

// --- the whole configuration --------------------------------------------------------------------

TEST_F(DocumentTest, ConfigurationSavesLoadsAndComparesEqualFieldByField)
{
    auto original = NewDocument();
    BuildConfiguration(*original);
    const std::filesystem::path first = m_Folder / "first.zez";
    ASSERT_TRUE(original->SaveToFile(first));

    auto loaded = NewDocument();
    ASSERT_TRUE(loaded->OnOpenDocument(first));
    // Every stored field of every object: the loaded configuration stored again, loaded and
    // stored once more gives the same bytes (the first load repairs change stamps 0 and takes
    // the file time; the change counter moves with every load), and the first file differs from
    // the second only there.
    const std::filesystem::path second = m_Folder / "second.zez";
    ASSERT_TRUE(loaded->SaveToFile(second));
    auto again = NewDocument();
    ASSERT_TRUE(again->OnOpenDocument(second));
    const std::filesystem::path third = m_Folder / "third.zez";
    ASSERT_TRUE(again->SaveToFile(third));
    EXPECT_TRUE(SameExceptVolatile(ReadAll(second), ReadAll(third)));

    CMatrix& a = original->GetMatrix();
    CMatrix& b = loaded->GetMatrix();
    EXPECT_EQ(b.GetConfigurationId(), a.GetConfigurationId());
    EXPECT_GE(b.GetRsnCounter(), a.GetRsnCounter());
    EXPECT_GE(b.GetChangeCounter(), a.GetChangeCounter());
    EXPECT_EQ(b.GetSystemTallyFlags(), 5);
    EXPECT_EQ(b.GetLayerCount(), 2);
    ASSERT_EQ(b.GetLayers().GetSize(), 2);
    EXPECT_EQ(static_cast<CmLayer*>(b.GetLayerAt(1))->GetName(), "Layer 2");
    EXPECT_EQ(b.GetLabelTypeNames(), a.GetLabelTypeNames());
    EXPECT_EQ(b.GetSlotOrder(), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(b.GetPortHistoryWindows(), (std::array<uint32_t, 4>{100, 200, 300, 400}));
    EXPECT_EQ(b.GetKindColors(3), a.GetKindColors(3));

    ASSERT_EQ(b.GetSignals().GetSize(), 8);
    CmSignal* source0 = SignalNamed(b, "Source 0");
    CmSignal* source1 = SignalNamed(b, "Source 1");
    CmSignal* target0 = SignalNamed(b, "Target 0");
    ASSERT_TRUE(source0 && source1 && target0);
    EXPECT_EQ(source0->GetRsn(), SignalNamed(a, "Source 0")->GetRsn());
    EXPECT_EQ(source0->GetComment(), "main camera");
    EXPECT_EQ(target0->GetLayer(), b.GetLayerAt(0));
    EXPECT_EQ(static_cast<CmLayer*>(b.GetLayerAt(0))->GetTarget(0), target0);
    EXPECT_TRUE(b.GetTieLineSignals().Contains(SignalNamed(b, "Source 3")));
    EXPECT_EQ(b.LookupRsnAs<CmSignal>(source1->GetRsn()), source1) << "loaded signals are registered";

    CmNode* node = FindNode(b, target0, source1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetText(), "desk 1");
    CmNode* blocked = FindNode(b, SignalNamed(b, "Target 2"), SignalNamed(b, "Source 3"));
    ASSERT_NE(blocked, nullptr);
    EXPECT_FALSE(blocked->IsAllowed());

    ASSERT_EQ(b.GetSignalPools().GetCount(), 1);
    EXPECT_EQ(b.GetSignalPools().GetHead()->GetName(), "Pool A");
    EXPECT_NE(b.FindPoolInformation("Info A", false), nullptr);
    CMatrix_PoolTagGroup* group = b.GetOrCreateTagGroup("Group A", false);
    ASSERT_NE(group, nullptr);
    EXPECT_NE(b.GetOrCreateTag(group, "Tag 1", false), nullptr);

    ASSERT_EQ(b.GetViews().GetCount(), 1);
    auto* view = static_cast<CMatrix_ViewInformation*>(b.GetViews().GetHead());
    EXPECT_EQ(view->GetName(), "Studio view");
    EXPECT_EQ(view->GetFirstEdgeSignal(0), source0);

    ASSERT_EQ(b.GetPseudoDevices().GetCount(), 1);
    auto* device = static_cast<CMatrix_PseudoDevice*>(b.GetPseudoDevices().GetHead());
    EXPECT_EQ(device->GetName(), "VTR 1");
    EXPECT_EQ(device->GetGroup(), b.GetPseudoDeviceGroups().GetAt(0));

    ASSERT_EQ(source0->GetCommands().GetSize(), 1);
    auto* command = static_cast<CMatrix_ComponentCommand*>(source0->GetCommands().GetAt(0));
    EXPECT_EQ(command->GetCommandText(), "Connect");
    EXPECT_EQ(command->GetObject(), target0);

    ASSERT_EQ(b.GetAssociated().GetCount(), 1);
    auto* meta = static_cast<CmAssociated*>(b.GetAssociated().GetHead());
    EXPECT_EQ(meta->GetOwner(), source1);
    EXPECT_EQ(meta->FindObjectByAlias("Main"), SignalNamed(b, "Target 3"));

    const SDocumentHeader& header = loaded->GetHeader();
    EXPECT_EQ(header.headerRowHeight, 120);
    EXPECT_EQ(header.headerColumnWidth, 80);
    EXPECT_TRUE(header.labelsOnlyInConfiguration);
    EXPECT_FALSE(header.storageGroupsOnlyInConfiguration);
    EXPECT_EQ(loaded->GetColors(), (std::vector<uint32_t>{0xFF102030, 0x00405060}));
    EXPECT_EQ(loaded->GetFileBuild(), 815);

    for (CMatrix_Document* document : {original.get(), loaded.get(), again.get()})
        document_test::DeleteSignalCommands(document->GetMatrix());
}

TEST_F(DocumentTest, FailedLoadLeavesTheOpenConfigurationUntouched)
{
    auto document = NewDocument();
    BuildConfiguration(*document, false);
    const std::filesystem::path path = m_Folder / "good.zez";
    ASSERT_TRUE(document->SaveToFile(path));
    std::string bytes = ReadAll(path);

    for (size_t cut : {size_t{0}, bytes.size() / 3, bytes.size() - 5})
    {
        g_Messages.clear();
        auto target = NewDocument();
        target->GetHeader().headerRowHeight = 33;
        const int signalsBefore = target->GetMatrix().GetSignals().GetSize();
        EXPECT_FALSE(LoadBytes(*target, bytes.substr(0, cut))) << cut;
        EXPECT_EQ(target->GetMatrix().GetSignals().GetSize(), signalsBefore);
        EXPECT_EQ(target->GetHeader().headerRowHeight, 33);
        EXPECT_EQ(GetMatrixDocument(), nullptr);
        EXPECT_TRUE(AnyMessageContains("Failed to open document")) << cut;
        EXPECT_NE(target->GetLastFailure().find(" - "), std::string::npos) << "with its reason: " << cut;
    }
}

// --- configurations of the zone -------------------------------------------------------------

TEST_F(DocumentTest, ReceivedConfigurationTakesItsOfferOrIsRefused)
{
    auto source = NewDocument();
    BuildConfiguration(*source, false);
    const std::filesystem::path received = m_Folder / "MultiServer.zez";
    ASSERT_TRUE(source->SaveToFile(received));
    const platform::Guid identity = source->GetMatrix().GetConfigurationId();

    auto target = NewDocument();
    SetPendingActivation({received, 1234, "studio-b", platform::NewGuid()});
    EXPECT_FALSE(target->OnOpenDocument(received)) << "not the configuration offered";
    EXPECT_TRUE(AnyMessageContains("is not the one offered"));
    EXPECT_EQ(GetMatrixDocument(), nullptr);
    EXPECT_FALSE(GetPendingActivation());

    SetPendingActivation({received, 5678, "studio-b", identity});
    ASSERT_TRUE(target->OnOpenDocument(received));
    EXPECT_EQ(target->GetMatrix().GetActivationTime().GetValue(), 5678u);
    EXPECT_EQ(target->GetMatrix().GetActivationText(), "studio-b");
    EXPECT_EQ(target->GetPathName(), received);

    // Activated here since: a received file of an earlier activation does not replace it.
    ASSERT_TRUE(target->ActivateConfiguration("studio-a"));
    const uint64_t activation = target->GetMatrix().GetActivationTime().GetValue();
    SetPendingActivation({received, activation - 1, "studio-b", identity});
    EXPECT_FALSE(target->Reload(received));
    EXPECT_TRUE(AnyMessageContains("was activated before the running one"));
    EXPECT_EQ(GetMatrixDocument(), target.get()) << "the running configuration stays";
    EXPECT_EQ(target->GetMatrix().GetActivationText(), "studio-a");
    ASSERT_EQ(target->OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);

    // The next load of another file forgets it: activation 0 as for every file from disk.
    SetPendingActivation({m_Folder / "other.zez", 9, "studio-c", identity});
    ASSERT_TRUE(target->OnOpenDocument(received));
    EXPECT_EQ(target->GetMatrix().GetActivationTime().GetValue(), 0u);
    EXPECT_FALSE(GetPendingActivation());
    target->OnCloseDocument();
}

TEST_F(DocumentTest, ActivationSavesTheConfigurationAndStampsIt)
{
    ScopedFakeClock clock;
    auto source = NewDocument();
    BuildConfiguration(*source, false);
    const std::filesystem::path path = m_Folder / "studio.zez";
    ASSERT_TRUE(source->SaveToFile(path));
    EXPECT_FALSE(source->ActivateConfiguration("studio-a")) << "a configuration without file";

    const std::string loadedBytes = ReadAll(path);
    auto document = NewDocument();
    ASSERT_TRUE(document->OnOpenDocument(path));
    ASSERT_EQ(document->GetMatrix().GetActivationTime().GetValue(), 0u);
    clock.Advance(50);
    ASSERT_TRUE(document->ActivateConfiguration("studio-a"));
    EXPECT_EQ(document->GetMatrix().GetActivationTime().GetValue(), GetPreciseTime());
    EXPECT_EQ(document->GetMatrix().GetActivationText(), "studio-a");
    std::string remote;
    EXPECT_TRUE(document->ReadRemoteCopy(remote, size_t{1} << 30)) << "what partners are sent";
    EXPECT_EQ(remote, loadedBytes) << "the copy made at the load (the save changed nothing)";
    bool tooLarge = false;
    EXPECT_FALSE(document->ReadRemoteCopy(remote, 10, &tooLarge));
    EXPECT_TRUE(tooLarge);
    document->OnCloseDocument();
}

TEST_F(DocumentTest, ALoadRewritesTheRemoteCopyOnlyWhenItDiffers)
{
    auto source = NewDocument();
    BuildConfiguration(*source, false);
    const std::filesystem::path path = m_Folder / "studio.zez";
    ASSERT_TRUE(source->SaveToFile(path));
    const std::string bytes = ReadAll(path);
    auto load = [&] {
        auto document = NewDocument();
        EXPECT_TRUE(document->OnOpenDocument(path));
        const std::filesystem::path remote = document->GetRemoteCopyPath();
        document->OnCloseDocument();
        return remote;
    };
    // A rewrite replaces the file, so the copy's inode tells whether it was written.
    auto inode = [](const std::filesystem::path& file) {
        struct stat status {};
        EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
        return status.st_ino;
    };

    const std::filesystem::path remote = load();
    ASSERT_EQ(ReadAll(remote), bytes);
    const ino_t first = inode(remote);
    EXPECT_EQ(load(), remote);
    EXPECT_EQ(inode(remote), first) << "the same bytes again are not rewritten";
    EXPECT_EQ(ReadAll(remote), bytes);

    const std::string differing[] = {bytes.substr(0, bytes.size() - 1), std::string(bytes.size(), 'x'),
                                     bytes + "x"};
    for (const std::string& stale : differing)
    {
        ASSERT_FALSE(platform::WriteFileAtomic(remote, stale));
        load();
        EXPECT_EQ(ReadAll(remote), bytes) << "a copy of " << stale.size() << " bytes is replaced";
    }
}

// --- header and document format gates ---------------------------------------------------------

/// An object's embedded stored form as a plain archive writes it (component base with zeros).
template <class T>
std::string StoredForm(T& object)
{
    CMemFile file;
    CxArchive ar(&file, CArchive::store);
    object.Serialize(ar);
    ar.Close();
    return file.GetDataString();
}

struct SRootOptions
{
    uint32_t rsnCounterLow = 0x1234;
    std::vector<std::string> slotNames;
    uint16_t obsoleteCount = 0;
};

/// An empty root of `version`, every row present as its gate says.
std::string EmptyRootBody(uint8_t v, const SRootOptions& options = {})
{
    Bytes b;
    b.U8(v).U8(v);
    if (v >= 6)
        for (int i = 0; i < 16; ++i)
            b.U8(static_cast<uint8_t>(i + 1));
    if (v >= 36)
        b.U64(0);
    b.I32(0).I32(12345);
    if (v >= 47)
        b.I32(-1);
    if (v >= 3)
        b.U32(7);
    if (v >= 43)
        b.U64(0x100000000ull | options.rsnCounterLow);
    else if (v >= 3)
        b.U32(options.rsnCounterLow);
    if (v >= 14)
        b.U32(0).U32(0);
    if (v >= 5)
        b.Null();
    b.Empty();  // layers
    if (v >= 24)
    {
        CMatrix_ViewInformation view;
        b.Append(StoredForm(view));
    }
    else
    {
        CMatrix_Basics sourceEdge;
        CMatrix_Basics targetEdge;
        b.Append(StoredForm(sourceEdge)).Append(StoredForm(targetEdge));
    }
    if (v >= 1)
    {
        b.Empty();  // families
        if (v <= 9)
            b.Empty();
        if (v >= 32)
            b.Empty();
        if (v >= 44)
            b.Empty();
        b.Empty();  // signals
        if (v >= 8)
            b.Empty().Empty();
        if (v >= 11)
            b.Empty();
        if (v >= 12)
            b.Empty();
        if (v >= 23)
            b.Empty().Empty();
        if (v >= 29)
            b.Empty();
        if (v >= 30)
        {
            b.Count(static_cast<uint16_t>(options.slotNames.size()));
            for (const std::string& name : options.slotNames)
                b.Text(name);
        }
        if (v >= 49)
            b.Empty();
    }
    if (v >= 2)
    {
        b.Empty();  // panels
        if (v >= 9)
            b.Empty();
        b.Empty();  // monitor walls
        if (v <= 33)
            b.Count(options.obsoleteCount);
        b.Empty().Empty().Empty();  // GPIs, monitor displays, views
        if (v >= 21)
            b.Empty();
        if (v >= 54)
            b.Empty();
        if (v >= 22)
            b.Empty();
        if (v >= 25 && v <= 39)
            b.Empty();
        if (v == 38 || v == 39 || v == 37)
            b.Empty();
        if (v >= 42)
            b.Empty();
        for (uint8_t gate : {31, 50, 51, 35, 39, 41, 28})
            if (v >= gate)
                b.Empty();
    }
    if (v >= 15)
        b.Null();  // gadget tree
    if (v >= 45)
        b.U32(0);  // timeline channel pointer
    if (v >= 16)
        b.Empty();
    if (v >= 18)
        b.Empty();  // meta objects (either form)
    if (v >= 26 && v <= 55)
        b.Empty();
    if (v >= 52)
        b.Null();
    if (v >= 53)
        b.Empty();
    if (v >= 55)
        b.U8(1).Empty().U32(1).U32(2).U32(3).U32(4);
    if (v >= 4)
        b.Empty();  // reference table: no entries
    return b.Get();
}

struct SHeaderCase
{
    uint8_t format;
    int32_t rowHeight;
    int32_t columnWidth;
};

/// A configuration file of document format `v` with the given header fields and root body.
std::string DocumentFile(uint8_t v, const std::string& rootBody, int32_t rowHeight, int32_t columnWidth,
                         uint16_t obsoleteDocumentCount = 0)
{
    Bytes b;
    b.U8(v);
    if (v >= 13)
        b.U16(275);
    if (v < 18)
        b.U32(1).U32(2).U32(3).U32(4);
    b.I32(rowHeight).I32(columnWidth);
    if (v < 30)
        for (int i = 0; i < (v >= 23) + (v >= 26) + (v >= 27) + (v >= 28); ++i)
            b.U8(0xEE);
    if (v >= 29)
        b.U32(41);
    if (v >= 31)
        b.U32((1u << 16) | 812).U32((3u << 16) | 6);
    if (v >= 33)
        b.U8(1);
    if (v >= 35)
        b.U8(1);
    if (v < 21)
    {
        b.Empty();  // families
        if (v >= 7)
            b.Empty();
    }
    if (v >= 18)
        b.Append(rootBody);
    else
    {
        CMatrix_Basics sourceEdge;
        CMatrix_Basics targetEdge;
        b.Append(StoredForm(sourceEdge)).Append(StoredForm(targetEdge)).Empty();
    }
    if (v >= 25)
        b.Count(2).U32(0x00ABCDEF).U32(0x80000001);
    if (v < 21)
        b.Empty();  // signals
    if (v < 22)
    {
        if (v >= 2 && v < 20)
            b.Empty();
        if (v >= 3)
            b.Empty();
        if (v >= 5)
            b.Empty();
        if (v >= 9)
            b.Count(obsoleteDocumentCount);
        if (v >= 11)
            b.Empty();
        if (v >= 14)
            b.Empty();
        if (v >= 19)
            b.Empty();
    }
    return b.Get();
}

TEST_F(DocumentTest, HeaderOfEachFormatReadsItsFields)
{
    const std::string body = EmptyRootBody(kConfigurationVersion);
    struct SExpect
    {
        uint8_t format;
        uint32_t revision;
        uint16_t fileBuild;
        bool labels;
        bool storage;
        std::vector<uint32_t> colors;
    };
    const SExpect cases[] = {
        {28, 1, 0, false, false, {0xFFABCDEF, 0xFF000001}},   // 4 obsolete bytes, no revision
        {29, 41, 0, false, false, {0xFFABCDEF, 0xFF000001}},  // revision from 29 on
        {33, 41, 812, true, false, {0xFFABCDEF, 0xFF000001}},
        {34, 41, 812, true, false, {0x00ABCDEF, 0x80000001}},  // colours kept as stored
        {35, 41, 812, true, true, {0x00ABCDEF, 0x80000001}},
    };
    for (const SExpect& expect : cases)
    {
        SCOPED_TRACE(int{expect.format});
        auto document = NewDocument();
        ASSERT_TRUE(LoadBytes(*document, DocumentFile(expect.format, body, 300, 80)));
        const SDocumentHeader& header = document->GetHeader();
        EXPECT_EQ(header.headerRowHeight, 256) << "clamped";
        EXPECT_EQ(header.headerColumnWidth, 80);
        EXPECT_EQ(header.revision, expect.revision);
        EXPECT_EQ(document->GetFileBuild(), expect.fileBuild);
        EXPECT_EQ(header.labelsOnlyInConfiguration, expect.labels);
        EXPECT_EQ(header.storageGroupsOnlyInConfiguration, expect.storage);
        EXPECT_EQ(document->GetColors(), expect.colors);
        EXPECT_EQ(document->GetMatrix().GetReserved256(), 256);
        EXPECT_EQ(document->GetMatrix().GetPortHistoryWindows(), (std::array<uint32_t, 4>{1, 2, 3, 4}));
        ASSERT_TRUE(document->OnCloseDocument() == CMatrix_Document::ECloseResult::Closed);
    }
}

TEST_F(DocumentTest, Format35RoundTripsTheHeaderAndNegativeSizesClamp)
{
    auto document = NewDocument();
    document->GetHeader().headerRowHeight = -5;
    document->GetHeader().headerColumnWidth = 256;
    document->GetHeader().storageGroupsOnlyInConfiguration = true;
    const std::filesystem::path path = m_Folder / "h.zez";
    ASSERT_TRUE(document->SaveToFile(path));
    const std::string bytes = ReadAll(path);
    ASSERT_GT(bytes.size(), 25u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), kDocumentFormat);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]) | static_cast<uint8_t>(bytes[2]) << 8, 275);
    uint32_t low = 0;
    std::memcpy(&low, bytes.data() + 15, 4);
    EXPECT_EQ(low, document_test::kProgramVersionLow);
    EXPECT_EQ(bytes[23], 0);
    EXPECT_EQ(bytes[24], 1);
    EXPECT_EQ(static_cast<uint8_t>(bytes[25]), kConfigurationVersion);

    auto loaded = NewDocument();
    ASSERT_TRUE(loaded->OnOpenDocument(path));
    EXPECT_EQ(loaded->GetHeader().headerRowHeight, 256);
    EXPECT_EQ(loaded->GetHeader().headerColumnWidth, 256);
    EXPECT_TRUE(loaded->GetHeader().storageGroupsOnlyInConfiguration);
}

TEST_F(DocumentTest, DocumentFormatsWithObsoleteContentsAreRefused)
{
    const std::string body = EmptyRootBody(kConfigurationVersion);
    struct SRefusal
    {
        uint8_t format;
        uint16_t obsoleteCount;
        const char* build;
    };
    const SRefusal cases[] = {{18, 0, "B1738"}, {17, 0, "B1738"}, {12, 3, "B1738"}, {20, 1, "B1738"}};
    for (const SRefusal& refusal : cases)
    {
        SCOPED_TRACE(int{refusal.format});
        g_Messages.clear();
        auto document = NewDocument();
        EXPECT_FALSE(LoadBytes(*document, DocumentFile(refusal.format, body, 96, 96, refusal.obsoleteCount)));
        EXPECT_TRUE(AnyMessageContains(std::string("Build ") + refusal.build));
        EXPECT_EQ(GetMatrixDocument(), nullptr);
    }
    // The same old formats without obsolete contents load.
    for (uint8_t format : {12, 19, 20, 21})
    {
        SCOPED_TRACE(int{format});
        auto document = NewDocument();
        EXPECT_TRUE(LoadBytes(*document, DocumentFile(format, body, 96, 96)));
        document->OnCloseDocument();
    }
}

TEST_F(DocumentTest, RootVersionGates)
{
    struct SGate
    {
        uint8_t rootVersion;
        SRootOptions options;
        bool loads;
        uint64_t rsnCounter;
        size_t slotNames;
    };
    const std::vector<std::string> slots64(64, "s");
    const SGate cases[] = {
        {42, {0x1234, {}, 0}, true, 0x1234, 0},           // 32-bit counter
        {43, {0x1234, {}, 0}, true, 0x100001234ull, 0},   // 64-bit counter
        {45, {0x1, slots64, 0}, true, 0x100000001ull, 63},  // 64 slot names cut to 63
        {46, {0x1, slots64, 0}, true, 0x100000001ull, 64},
        {40, {0x5, {}, 0}, true, 0x5, 0},  // no timeline channels
        {33, {0x5, {}, 2}, false, 0, 0},   // obsolete objects: B1300
        {34, {0x5, {}, 0}, true, 0x5, 0},
        {12, {0x5, {}, 0}, false, 0, 0},  // too old: string 138
        {7, {0x5, {}, 0}, false, 0, 0},
        {13, {0x5, {}, 0}, true, 0x5, 0},
        {0, {0x5, {}, 0}, true, 0, 0},
    };
    for (const SGate& gate : cases)
    {
        SCOPED_TRACE(int{gate.rootVersion});
        g_Messages.clear();
        auto document = NewDocument();
        const bool loaded = LoadBytes(*document, DocumentFile(35, EmptyRootBody(gate.rootVersion, gate.options), 96, 96));
        ASSERT_EQ(loaded, gate.loads);
        if (!loaded)
        {
            EXPECT_TRUE(AnyMessageContains(gate.rootVersion == 33 ? "Build B1300" : "Version 3.6.5"));
            continue;
        }
        CMatrix& root = document->GetMatrix();
        // The width decides the value; a load itself issues a few numbers on top.
        EXPECT_GE(root.GetRsnCounter(), gate.rsnCounter);
        EXPECT_LT(root.GetRsnCounter(), gate.rsnCounter + 16);
        EXPECT_EQ(root.GetSlotNames().size(), gate.slotNames);
        EXPECT_EQ(root.GetReserved256(), 256);
        document->OnCloseDocument();
    }
}

// The stored change counter is the loaded one, whatever its value (one above 2^26 loaded as 0
// and so lowered every later change stamp).
TEST_F(DocumentTest, TheStoredChangeCounterIsRestored)
{
    for (const uint32_t counter : {5u, (1u << 26) + 7u, 0xF0000000u})
    {
        SCOPED_TRACE(counter);
        auto original = NewDocument();
        BuildConfiguration(*original);
        original->GetMatrix().SetChangeCounter(counter);
        const std::filesystem::path file = m_Folder / "counter.zez";
        ASSERT_TRUE(original->SaveToFile(file));
        const uint32_t saved = original->GetMatrix().GetChangeCounter();
        ASSERT_GE(saved, counter);
        auto loaded = NewDocument();
        ASSERT_TRUE(loaded->OnOpenDocument(file));
        // The stored value, and the few stamps the load itself issues on top.
        EXPECT_GE(loaded->GetMatrix().GetChangeCounter(), saved);
        EXPECT_LT(loaded->GetMatrix().GetChangeCounter(), saved + 1000);
        loaded->OnCloseDocument();
    }
}

// A crosspoint is not stored: one a loaded component refers to is made again at every load. It
// takes a serial number beyond the file's counter without moving it, so a configuration loaded
// and saved without a change keeps its counter (and its bytes); a component made afterwards
// still gets a number no crosspoint holds, and a crosspoint that exists is only found.
TEST_F(DocumentTest, ACrosspointMadeAgainAtALoadLeavesTheSerialCounterAsStored)
{
    auto document = NewDocument();
    BuildConfiguration(*document);
    CMatrix& root = document->GetMatrix();
    CmSignal* target = SignalNamed(root, "Target 2");
    CmSignal* source = SignalNamed(root, "Source 1");
    ASSERT_TRUE(target && source);
    ASSERT_EQ(root.FindNode(target, source), nullptr);
    CDocumentArchiveContext context(root);
    const uint64_t stored = root.GetStoredRsnCounter();

    auto* node = dynamic_cast<CmNode*>(context.FindOrCreateNode(target->GetRsn(), source->GetRsn()));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(root.FindNode(target, source), node);
    EXPECT_TRUE(node->GetRsn().IsSet());
    EXPECT_EQ(root.LookupRsn(node->GetRsn()), node);
    EXPECT_EQ(root.GetStoredRsnCounter(), stored);
    EXPECT_EQ(context.FindOrCreateNode(target->GetRsn(), source->GetRsn()), node);
    EXPECT_EQ(root.GetStoredRsnCounter(), stored);

    auto* fresh = new CmSignal(&root.GetCommissioner());
    EXPECT_TRUE(fresh->GetRsn().IsSet());
    EXPECT_NE(fresh->GetRsn().GetValue(), node->GetRsn().GetValue()) << "a new component took the crosspoint's number";
    EXPECT_EQ(root.LookupRsn(fresh->GetRsn()), fresh);
    EXPECT_GT(root.GetStoredRsnCounter(), stored);
    fresh->Delete();
}

// After loading, the pseudo devices are numbered in list order, and the file's vBits are all
// released whether or not the "Fixup VBits" repair runs: they are assigned again, from 1 and in
// the order of first use.
TEST_F(DocumentTest, LoadingNumbersPseudoDevicesAndReleasesVBits)
{
    for (const bool repair : {true, false})
    {
        SCOPED_TRACE(repair);
        auto original = NewDocument();
        BuildConfiguration(*original);
        CMatrix& root = original->GetMatrix();
        for (const char* name : {"VTR 2", "VTR 3"})
        {
            auto* device = new CMatrix_PseudoDevice(&root.GetCommissioner());
            device->SetName(name);
            root.GetPseudoDevices().AddTail(device);
        }
        CmSignal* camera = SignalNamed(root, "Source 1");
        ASSERT_NE(camera, nullptr);
        auto* vbit = new CMatrix_VBitInformation(&root.GetCommissioner(), camera, 0);
        vbit->SetNumber(9);  // disagrees with its place
        vbit->SetChannel(CMatrix_VBitInformation::kNoChannel);
        root.GetVBits().SetAtGrow(2, vbit);
        camera->GetVBitAssignments().SetAtGrow(1, vbit);
        const std::filesystem::path file = m_Folder / "fixups.zez";
        ASSERT_TRUE(original->SaveToFile(file));

        SetVBitsFixupEnabled(repair);
        auto loaded = NewDocument();
        const bool opened = loaded->OnOpenDocument(file);
        SetVBitsFixupEnabled(true);
        ASSERT_TRUE(opened);
        std::vector<std::pair<std::string, int32_t>> numbers;
        for (CMatrix_Component* element : loaded->GetMatrix().GetPseudoDevices())
        {
            auto* device = static_cast<CMatrix_PseudoDevice*>(element);
            numbers.emplace_back(device->GetName(), device->GetNumber());
        }
        EXPECT_EQ(numbers, (std::vector<std::pair<std::string, int32_t>>{{"VTR 1", 1}, {"VTR 2", 2}, {"VTR 3", 3}}));
        CMatrix& loadedRoot = loaded->GetMatrix();
        EXPECT_TRUE(loadedRoot.GetVBits().IsEmpty());
        CmSignal* loadedCamera = SignalNamed(loadedRoot, "Source 1");
        ASSERT_NE(loadedCamera, nullptr);
        const auto* assignments = loadedCamera->FindVBitAssignments();
        EXPECT_TRUE(!assignments || assignments->GetSize() == 0);
        EXPECT_EQ(loadedRoot.GetSignalVBit(loadedCamera, 1), 1u);
        EXPECT_EQ(loadedRoot.GetSignalVBit(loadedCamera, 0), 2u);
        loaded->OnCloseDocument();
    }
}

// The colour table is written as it is: storing fills in no defaults (the root stays as it
// was), and loading keeps the entries that were not set as not set.
TEST_F(DocumentTest, DisplaySettingsStoreAndLoadTheColourTableAsItIs)
{
    auto original = NewDocument();
    CMatrix& root = original->GetMatrix();
    ASSERT_TRUE(root.SetKindColors(3, 0x112233, 0x445566, 0x778899));
    const std::vector<CMatrix::DefaultColors> table = root.GetKindColorTable();
    ASSERT_EQ(table.size(), 4u);
    ASSERT_EQ(table[1].set, 0) << "kind 1 was never asked for";

    const std::filesystem::path file = m_Folder / "colours.zez";
    ASSERT_TRUE(original->SaveToFile(file));
    EXPECT_EQ(root.GetKindColorTable(), table) << "storing changed the root";

    auto loaded = NewDocument();
    ASSERT_TRUE(loaded->OnOpenDocument(file));
    EXPECT_EQ(loaded->GetMatrix().GetKindColorTable(), table);
    loaded->OnCloseDocument();
}

TEST_F(DocumentTest, ObjectsOfClassesNotBuiltYetAreRefusedByName)
{
    // A root whose timeline-channel list holds one object of a class this build does not have
    // ("CTimeline_Chanxel", as a later build's channel class would be named): the
    // rows up to the slot names (found by a marker), the slot order, empty panel, pool,
    // monitor-wall, GPI, monitor-display, view, pseudo-device, signal-port and tie-line lists,
    // then the channel list with its class record.
    SRootOptions marker;
    marker.slotNames = {"@@PANEL@@"};
    const std::string withMarker = EmptyRootBody(kConfigurationVersion, marker);
    Bytes markerText;
    markerText.Count(1).Text("@@PANEL@@").Empty();  // slot names, then slot order
    const size_t at = withMarker.find(markerText.Get());
    ASSERT_NE(at, std::string::npos);
    Bytes port;
    port.Count(0).Count(0).Count(0).Count(0).Count(0).Count(0).Count(0);
    port.Count(0).Count(0);
    port.Count(1).U16(0xFFFF).U16(1).U16(17).Append("CTimeline_Chanxel");
    const std::string refused = withMarker.substr(0, at) + markerText.Get() + port.Get();
    g_Messages.clear();
    auto target = NewDocument();
    EXPECT_FALSE(LoadBytes(*target, DocumentFile(35, refused, 96, 96)));
    EXPECT_TRUE(AnyMessageContains("CTimeline_Chanxel"));
}

TEST_F(DocumentTest, PictureGroupsAndSignalPortsSaveAndLoad)
{
    auto original = NewDocument();
    CMatrix& root = original->GetMatrix();
    auto* listen = new CmSignal(&root.GetCommissioner());
    listen->SetName("Desk Listen");
    root.GetSignals().Add(listen);
    auto* talk = new CmSignal(&root.GetCommissioner());
    talk->SetName("Desk Talk");
    root.GetSignals().Add(talk);
    auto* port = new CmSignal_Port(&root.GetCommissioner());
    root.GetSignalPorts().AddTail(port);
    port->SetListenSignal(listen);
    port->SetTalkSignal(talk);
    CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(nullptr, eeLcdPicture_36x24);
    CAsset_LcdButtonBitmap::RenderText(*picture->GetPixels(true), -1, -1, 0, "Fav");
    ASSERT_TRUE(CMatrix_PictureGroup::GetFavorites(&root)->AddPicture(picture));
    const uint32_t checksum = CMatrix_PictureGroup::GetFavorites(&root)->GetPictureList().at(0)->GetChecksum();
    const std::filesystem::path file = m_Folder / "groups.zez";
    ASSERT_TRUE(original->SaveToFile(file));

    auto loaded = NewDocument();
    ASSERT_TRUE(loaded->OnOpenDocument(file));
    CMatrix& back = loaded->GetMatrix();
    ASSERT_EQ(back.GetPictureGroups().GetSize(), 1);
    auto* favorites = dynamic_cast<CMatrix_PictureGroup*>(back.GetPictureGroups().GetAt(0));
    ASSERT_NE(favorites, nullptr);
    EXPECT_EQ(favorites->GetName(), "favorites");
    EXPECT_EQ(favorites->GetOwnList(), CMatrix_PictureGroup::kFavorites);
    ASSERT_EQ(favorites->GetPictureList().size(), 1u);
    EXPECT_EQ(favorites->GetPictureList()[0]->GetChecksum(), checksum);
    ASSERT_EQ(back.GetSignalPorts().GetCount(), 1);
    auto* station = dynamic_cast<CmSignal_Port*>(back.GetSignalPorts().GetHead());
    ASSERT_NE(station, nullptr);
    ASSERT_NE(station->GetListenSignal(), nullptr);
    EXPECT_EQ(station->GetListenSignal()->GetName(), "Desk Listen");
    EXPECT_EQ(station->GetTalkSignal()->GetName(), "Desk Talk");
    EXPECT_EQ(station->GetListenSignal()->GetFirstPort(), station);
    EXPECT_EQ(station->GetTalkSignal()->GetSecondPort(), station);
    loaded->OnCloseDocument();
}

TEST_F(DocumentTest, AMonitorWallPositionsDisplayLoadsIntoTheDisplayListOnce)
{
    // The display is met first through the wall position. Listed, the display list claims it
    // again; held only by its position (as a file may store it), it joins the list on loading.
    // Either way closing the loaded configuration frees it and its items exactly once.
    for (const bool listed : {true, false})
    {
        SCOPED_TRACE(listed ? "listed" : "held by its position only");
        auto original = NewDocument();
        CMatrix& root = original->GetMatrix();
        auto* camera = new CmSignal(&root.GetCommissioner());
        camera->SetName("Camera 1");
        root.GetSignals().Add(camera);
        auto* wall = new CMonitorWall(&root.GetCommissioner());
        wall->SetNumber(1);
        root.GetMonitorWalls().AddTail(wall);
        auto* frame = static_cast<CMonitorWall_Frame*>(wall->AddItem(CMonitorWall_Frame::GetThisClass()));
        frame->SetPlacement({0, 0, 124, 48}, CMonitorWall_Frame::eeFrame_One);
        ASSERT_EQ(frame->DropSignal(camera, CMonitorWall_Frame::kAssignMode, 10, 10), 1);
        auto* position = static_cast<CMonitorWall_Display*>(wall->AddItem(CMonitorWall_Display::GetThisClass()));
        position->SetPlacement({0, 48, 124, 60}, 0);
        CMonitorDisplay* held = position->GetMonitorDisplay();
        ASSERT_NE(held, nullptr);
        position->UpdateLinks(true);
        ASSERT_EQ(root.GetMonitorDisplays().GetCount(), 1);
        ASSERT_FALSE(held->GetLine(0)->empty()) << "the frame above lays out line 1";
        if (!listed)
            root.GetMonitorDisplays().Remove(held);
        const std::filesystem::path file = m_Folder / "wall.zez";
        ASSERT_TRUE(original->SaveToFile(file));
        if (!listed)
            root.GetMonitorDisplays().AddTail(held);

        for (int load = 0; load < 2; ++load)
        {
            auto loaded = NewDocument();
            ASSERT_TRUE(loaded->OnOpenDocument(file));
            CMatrix& back = loaded->GetMatrix();
            ASSERT_EQ(back.GetMonitorWalls().GetCount(), 1);
            ASSERT_EQ(back.GetMonitorDisplays().GetCount(), 1);
            auto* display = back.GetMonitorDisplays().GetHead();
            CMonitorWall* loadedWall = back.GetMonitorWalls().GetHead();
            ASSERT_EQ(loadedWall->GetItems().GetSize(), 2);
            auto* loadedPosition = dynamic_cast<CMonitorWall_Display*>(loadedWall->GetItems().GetAt(1));
            ASSERT_NE(loadedPosition, nullptr);
            EXPECT_EQ(loadedPosition->GetMonitorDisplay(), display) << "the position and the list share one display";
            EXPECT_EQ(display->GetWall(), loadedWall);
            EXPECT_EQ(display->GetWallDisplay(), loadedPosition);
            ASSERT_FALSE(display->GetLine(0)->empty());
            EXPECT_EQ(display->GetLine(0)->front()->GetSignal()->GetName(), "Camera 1");
            loaded->OnCloseDocument();
        }

        // Cut short after the walls, the load is refused: the display read through its
        // position goes away once, with the refused load (AddressSanitizer finds a second free).
        const std::string bytes = ReadAll(file);
        for (size_t length = bytes.size() / 2; length < bytes.size(); length += std::max<size_t>(1, bytes.size() / 61))
        {
            auto cut = NewDocument();
            EXPECT_FALSE(LoadBytes(*cut, bytes.substr(0, length), "wall-cut.zez")) << length;
        }
    }
}

TEST_F(DocumentTest, TagsOfSignalsAndLayerInfosLoadAsTheGroupsOwnTags)
{
    // The signals are stored before the tag groups, so the stream meets a tag first through a
    // signal's reference; the group that owns it comes later. Loading must give each tag one
    // owner (LeakSanitizer finds a tag nobody frees) and the signals the group's own objects.
    auto original = NewDocument();
    BuildConfiguration(*original, false);
    CMatrix& root = original->GetMatrix();
    CMatrix_PoolTagGroup* format = root.GetOrCreateTagGroup("Format", true);
    CMatrix_PoolTagGroupEntry* hd = root.GetOrCreateTag(format, "HD", true);
    CMatrix_PoolTagGroupEntry* uhd = root.GetOrCreateTag(format, "UHD", true);
    CmSignal* source0 = SignalNamed(root, "Source 0");
    CmSignal* source1 = SignalNamed(root, "Source 1");
    source0->GetTagEntries().Add(hd);
    source0->GetTagEntries().Add(uhd);
    source1->GetTagEntries().Add(hd);
    auto* layer0 = static_cast<CmLayer*>(root.GetLayerAt(0));
    ASSERT_NE(source1->GetLayerInfo(layer0), nullptr);
    source1->GetLayerInfo(layer0)->GetTagEntries().Add(uhd);
    const std::filesystem::path first = m_Folder / "tags.zez";
    ASSERT_TRUE(original->SaveToFile(first));

    auto loaded = NewDocument();
    ASSERT_TRUE(loaded->OnOpenDocument(first));
    CMatrix& back = loaded->GetMatrix();
    CMatrix_PoolTagGroup* group = back.GetOrCreateTagGroup("Format", false);
    ASSERT_NE(group, nullptr);
    CMatrix_PoolTagGroupEntry* backHd = group->FindTag("HD");
    CMatrix_PoolTagGroupEntry* backUhd = group->FindTag("UHD");
    ASSERT_TRUE(backHd && backUhd);
    EXPECT_EQ(backHd->GetGroup(), group);
    CmSignal* back0 = SignalNamed(back, "Source 0");
    CmSignal* back1 = SignalNamed(back, "Source 1");
    ASSERT_TRUE(back0 && back1);
    ASSERT_EQ(back0->GetTagEntries().GetSize(), 2);
    EXPECT_EQ(back0->GetTagEntries().GetAt(0), backHd);
    EXPECT_EQ(back0->GetTagEntries().GetAt(1), backUhd);
    ASSERT_EQ(back1->GetTagEntries().GetSize(), 1);
    EXPECT_EQ(back1->GetTagEntries().GetAt(0), backHd);
    CmSignal_LayerInfo* info = back1->GetLayerInfo(static_cast<CmLayer*>(back.GetLayerAt(0)));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->GetTagEntries().GetSize(), 1);
    EXPECT_EQ(info->GetTagEntries().GetAt(0), backUhd);
    EXPECT_EQ(back0->GetEffectiveTags(), backHd->GetTagBit() | backUhd->GetTagBit());

    // Stored again, the file is the same apart from its volatile fields.
    const std::filesystem::path second = m_Folder / "tags-again.zez";
    ASSERT_TRUE(loaded->SaveToFile(second));
    auto again = NewDocument();
    ASSERT_TRUE(again->OnOpenDocument(second));
    const std::filesystem::path third = m_Folder / "tags-third.zez";
    ASSERT_TRUE(again->SaveToFile(third));
    EXPECT_TRUE(SameExceptVolatile(ReadAll(second), ReadAll(third)));

    // Cut short anywhere, the file is refused; a tag read through a signal goes away with the
    // refused load even when its group was never reached (LeakSanitizer finds one left over).
    ExpectEveryCutRefused(first, "cut.zez");
}

TEST_F(DocumentTest, ATagNoGroupListsAndAParameterOfNoGadgetAreDroppedByTheLoad)
{
    // A file may name a tag only through signals and a meta gadget's parameter only through its
    // meta entry (a damaged one does). Both are references that own nothing: the load that reads
    // to the end drops such an object (LeakSanitizer finds one left over), and everything that
    // pointed at it reads null afterwards, also when the configuration is stored and closed
    // again (AddressSanitizer finds a pointer kept to it).
    auto original = NewDocument();
    BuildConfiguration(*original, false);
    CMatrix& root = original->GetMatrix();
    CMatrix_PoolTagGroup* format = root.GetOrCreateTagGroup("Format", true);
    CMatrix_PoolTagGroupEntry* hd = root.GetOrCreateTag(format, "HD", true);
    auto stray = std::make_unique<CMatrix_PoolTagGroupEntry>(format, "Stray", uint64_t{1} << 40);
    auto loose = std::make_unique<CGadget_Parameter>(nullptr, 7, "Loose");
    CmSignal* source0 = SignalNamed(root, "Source 0");
    CmSignal* source1 = SignalNamed(root, "Source 1");
    source0->GetTagEntries().Add(stray.get());
    source0->GetTagEntries().Add(hd);
    auto* layer0 = static_cast<CmLayer*>(root.GetLayerAt(0));
    ASSERT_NE(source1->GetLayerInfo(layer0), nullptr);
    source1->GetLayerInfo(layer0)->GetTagEntries().Add(stray.get());
    source1->GetMeta(true)->AddEntry(loose.get());
    const std::filesystem::path file = m_Folder / "stray.zez";
    ASSERT_TRUE(original->SaveToFile(file));
    stray.reset();  // before the group that registered it
    loose.reset();
    original->OnCloseDocument();

    const auto tagNames = [](CComponentPointerArray<CMatrix_Component>& tags) {
        std::vector<std::string> names;
        for (int i = 0; i < tags.GetSize(); ++i)
            names.push_back(tags.GetAt(i) ? tags.GetAt(i)->GetDisplayName() : "(none)");
        return names;
    };
    const std::filesystem::path again = m_Folder / "stray-again.zez";
    for (const std::filesystem::path& path : {file, again})
    {
        SCOPED_TRACE(path.filename().string());
        auto loaded = NewDocument();
        ASSERT_TRUE(loaded->OnOpenDocument(path));
        CMatrix& back = loaded->GetMatrix();
        CmSignal* back0 = SignalNamed(back, "Source 0");
        CmSignal* back1 = SignalNamed(back, "Source 1");
        ASSERT_TRUE(back0 && back1);
        const std::vector<std::string> names = tagNames(back0->GetTagEntries());
        EXPECT_EQ(std::count(names.begin(), names.end(), "Stray"), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "HD"), 1) << "the group's own tag stays";
        CmSignal_LayerInfo* info = back1->GetLayerInfo(static_cast<CmLayer*>(back.GetLayerAt(0)));
        ASSERT_NE(info, nullptr);
        for (int i = 0; i < info->GetTagEntries().GetSize(); ++i)
            EXPECT_EQ(info->GetTagEntries().GetAt(i), nullptr);
        CMatrix_PoolTagGroup* group = back.GetOrCreateTagGroup("Format", false);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->FindTag("Stray"), nullptr);
        CmAssociated* meta = back1->GetMeta(false);
        ASSERT_NE(meta, nullptr);
        for (CmAssociatedEntry* entry : meta->GetEntries())
            EXPECT_EQ(entry->GetObject(), nullptr) << "the entry's parameter went with the load";
        if (path == file)
            ASSERT_TRUE(loaded->SaveToFile(again));
        loaded->OnCloseDocument();
    }

    // Cut short, the file is refused, and both go away with the refused load.
    ExpectEveryCutRefused(file, "stray-cut.zez");
}

TEST_F(DocumentTest, APoolMetFirstThroughItsMemberGoesWithARefusedLoadAndOneNoListHoldsIsDropped)
{
    // Signals come before the pool list in the file, so a member's pool reference makes the
    // pool. A load refused before the list goes away with the pool (LeakSanitizer finds one
    // left over); a pool the list never names (a damaged file) is dropped after the load, and
    // its member reads no pool.
    auto original = NewDocument();
    BuildConfiguration(*original, false);
    CMatrix& root = original->GetMatrix();
    CMatrix_SignalPool* listed = root.GetOrCreateSignalPool("Pool A");
    auto stray = std::make_unique<CMatrix_SignalPool>(&root.GetCommissioner(), "Stray");
    SignalNamed(root, "Source 0")->SetPool(listed);
    SignalNamed(root, "Source 1")->SetPool(stray.get());
    const std::filesystem::path file = m_Folder / "pools.zez";
    ASSERT_TRUE(original->SaveToFile(file));
    SignalNamed(root, "Source 1")->SetPool(nullptr);
    stray.reset();
    original->OnCloseDocument();

    const std::filesystem::path again = m_Folder / "pools-again.zez";
    for (const std::filesystem::path& path : {file, again})
    {
        SCOPED_TRACE(path.filename().string());
        auto loaded = NewDocument();
        ASSERT_TRUE(loaded->OnOpenDocument(path));
        CMatrix& back = loaded->GetMatrix();
        ASSERT_EQ(back.GetSignalPools().GetCount(), 1);
        CMatrix_SignalPool* pool = back.GetSignalPools().GetHead();
        EXPECT_EQ(pool->GetName(), "Pool A");
        ASSERT_EQ(pool->GetMembers().GetSize(), 1);
        EXPECT_EQ(pool->GetMembers().GetAt(0), SignalNamed(back, "Source 0"));
        EXPECT_EQ(SignalNamed(back, "Source 0")->GetPool(), pool);
        EXPECT_EQ(SignalNamed(back, "Source 1")->GetPool(), nullptr) << "the stray pool went with the load";
        if (path == file)
            ASSERT_TRUE(loaded->SaveToFile(again));
        loaded->OnCloseDocument();
    }

    ExpectEveryCutRefused(file, "pools-cut.zez");
}

// --- save, backups and references -------------------------------------------------------------

TEST_F(DocumentTest, SaveKeepsBackupsCountsRevisionsAndNeverTearsTheFile)
{
    auto document = NewDocument();
    BuildConfiguration(*document, false);
    const std::filesystem::path path = m_Folder / "Studio.zez";
    ASSERT_TRUE(document->SaveToFile(path));
    const std::string firstBytes = ReadAll(path);

    document->SetModifiedFlag(true);
    const uint32_t revision = document->GetRevision();
    ASSERT_TRUE(document->OnSaveDocument(path));
    EXPECT_EQ(document->GetRevision(), revision + 1);
    EXPECT_EQ(ReadAll(m_Folder / "Studio.bak"), firstBytes);
    EXPECT_TRUE(std::filesystem::exists(document->GetRemoteCopyPath()));
    EXPECT_FALSE(std::filesystem::exists(m_Folder / "Studio.zez.new"));

    // Not modified: same revision.
    ASSERT_TRUE(document->OnSaveDocument(path));
    EXPECT_EQ(document->GetRevision(), revision + 1);

    // A save that cannot be written is reported, changes nothing on disk and keeps the revision.
    const std::string saved = ReadAll(path);
    document->SetModifiedFlag(true);
    g_Messages.clear();
    EXPECT_FALSE(document->OnSaveDocument(m_Folder / "missing" / "Studio.zez"));
    EXPECT_EQ(document->GetRevision(), revision + 1);
    EXPECT_TRUE(document->IsModified());
    EXPECT_TRUE(AnyMessageContains("Failed to save document"));
    EXPECT_EQ(ReadAll(path), saved);
}

TEST_F(DocumentTest, LoadingAFileOfAnotherBuildLeavesANumberedBackup)
{
    const std::string body = EmptyRootBody(kConfigurationVersion);
    struct SCase
    {
        const char* name;
        const char* backup;
    };
    for (const SCase& c : {SCase{"Studio.zez", "Studio.B0812.zqcc"}, SCase{"studio.ZEZ", "studio.B0812.zqcc"},
                           SCase{"plain", "plain.B0812.zqcc"}})
    {
        auto document = NewDocument();
        const std::string bytes = DocumentFile(35, body, 96, 96);
        ASSERT_TRUE(LoadBytes(*document, bytes, c.name));
        EXPECT_EQ(ReadAll(m_Folder / c.backup), bytes) << c.backup;
        document->OnCloseDocument();
    }
    // Format 30 carries no writer: build 0.
    auto old = NewDocument();
    ASSERT_TRUE(LoadBytes(*old, DocumentFile(30, body, 96, 96), "Old.zez"));
    EXPECT_TRUE(std::filesystem::exists(m_Folder / "Old.B0000.zqcc"));
}

// A file of 0 bytes is no configuration: it is refused with its reason, as a cut one is, and
// nothing is published.
TEST_F(DocumentTest, ZeroLengthFileIsRefusedLikeACutOne)
{
    auto document = NewDocument();
    g_Messages.clear();
    EXPECT_FALSE(LoadBytes(*document, "", "Empty.zez"));
    EXPECT_EQ(GetMatrixDocument(), nullptr);
    const std::string failure = document->GetLastFailure();
    EXPECT_EQ(failure.rfind("Failed to open document \"" + (m_Folder / "Empty.zez").string() + "\" - ", 0), 0u)
        << failure;
    EXPECT_GT(failure.size(), (m_Folder / "Empty.zez").string().size() + 30) << "with its reason: " << failure;
    EXPECT_TRUE(AnyMessageContains(failure));
}

std::vector<std::string> g_Attachments;

TEST_F(DocumentTest, CloseWaitsForReferencesWithinItsLimit)
{
    // What the communication service is told: a close that times out attaches it again.
    g_Attachments.clear();
    CMatrix_DocumentServices services;
    services.onConfigurationLoaded = [](CMatrix_Document*) { g_Attachments.push_back("loaded"); };
    services.onConfigurationClosed = [](CMatrix_Document*) { g_Attachments.push_back("closed"); };
    services.onConfigurationKept = [](CMatrix_Document*) { g_Attachments.push_back("kept"); };
    model_test::ScopedInstall<CMatrix_DocumentServices, &SetDocumentServices> recording(services);
    CMatrix_Document::SOptions options = OptionsFor(m_Folder / "data");
    options.referenceWaitLimitMs = 300;
    auto document = std::make_unique<CMatrix_Document>(options);
    document->OnNewDocument();
    {
        CDocRef reference;
        ASSERT_TRUE(reference.IsValid());
        EXPECT_EQ(document->OnCloseDocument(), CMatrix_Document::ECloseResult::ReferencesPending);
        EXPECT_EQ(GetMatrixDocument(), document.get()) << "still open after the failed close";
        EXPECT_EQ(g_Attachments, (std::vector<std::string>{"loaded", "closed", "kept"}));
    }
    // Released by another thread while the close waits.
    auto* reference = new CDocRef;
    std::thread releaser([reference] {
        while (GetMatrixDocument() != nullptr)
            std::this_thread::yield();  // the close has begun: it waits for this reference
        delete reference;
    });
    EXPECT_EQ(document->OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    releaser.join();
    EXPECT_EQ(g_Attachments, (std::vector<std::string>{"loaded", "closed", "kept", "closed"}));
    CDocRef after;
    EXPECT_FALSE(after.IsValid());
    EXPECT_FALSE(HasPendingDocumentReferences());
}

}  // namespace

namespace matrix_document_test {

// The boxing core is stored without a serial number, so every load numbers it anew. That moved
// the serial counter on at each load: a configuration loaded and saved without a change wrote
// other bytes every time. It keeps its number while loaded, and a later component skips it.
TEST_F(DocumentTest, AComponentStoredWithoutASerialNumberLeavesTheCounterAsStored)
{
    auto original = NewDocument();
    CMatrix& root = original->GetMatrix();
    EnsureBuiltInComponents(root);  // nothing for the load's repairs to add
    ASSERT_NE(GetBoxingCore(root), nullptr);
    std::filesystem::path file = m_Folder / "core-0.zez";
    ASSERT_TRUE(original->SaveToFile(file));
    const uint64_t stored = root.GetRsnCounter();
    for (int load = 1; load <= 2; ++load)
    {
        SCOPED_TRACE(load);
        auto loaded = NewDocument();
        ASSERT_TRUE(loaded->OnOpenDocument(file));
        CMatrix& back = loaded->GetMatrix();
        EXPECT_EQ(back.GetRsnCounter(), stored);
        ASSERT_NE(back.GetBoxingCore(), nullptr);
        const RSN held = back.GetBoxingCore()->GetRsn();
        EXPECT_TRUE(held.IsSet()) << "numbered while loaded";
        file = m_Folder / ("core-" + std::to_string(load) + ".zez");
        ASSERT_TRUE(loaded->SaveToFile(file));
        auto* fresh = new CmSignal(&back.GetCommissioner());
        EXPECT_EQ(back.LookupRsn(fresh->GetRsn()), fresh);
        EXPECT_NE(fresh->GetRsn().GetValue(), held.GetValue()) << "a new component took the core's number";
        fresh->Delete();
    }
}

}  // namespace matrix_document_test
