// Stored files under mutated bytes: INI text, the settings store file, the configuration file
// the configuration's run-time state files and storage bin files. A damaged file is refused or read as far as it
// goes, never crashes the process, and reading never changes the file (a damaged settings file
// is kept aside unchanged); a damaged state file never keeps its configuration from opening.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../studio_test_support.h"
#include "document/document_messages.h"
#include "document/matrix_document.h"
#include "document/state_files.h"
#include "fuzz_support.h"
#include "platform/file_util.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "model/signal.h"
#include "storage/storage_bin.h"
#include "storage/storage_files.h"
#include "storage/storage_services.h"
#include "storage/stored_entries.h"

namespace stored_files_fuzz_test {

namespace fs = std::filesystem;

void QuietMessage(const std::string&, EDocumentMessageIcon) {}

std::string ReadBytes(const fs::path& path) { return studio_test::ReadText(path); }

TEST(IniTextFuzz, ReadsTheSameAfterWritingIt)
{
    std::vector<std::string> seeds = {"\xEF\xBB\xBF[Ports]\r\nA=1\r\n; note\r\n[B]\r\nkey = \"quoted\"\r\nlone\r\n",
                                      "[x]\n[x]\ny=2\n=3\n[ ]\n"};
    fuzz::Run("ini", seeds, fuzz::Iterations(20'000), 0x1A1, [](const std::string& input) {
        const platform::IniDocument once = platform::IniDocument::Parse(input);
        const std::string written = once.Serialize();
        const platform::IniDocument twice = platform::IniDocument::Parse(written);
        EXPECT_EQ(twice.Serialize(), written);
        for (const std::string& section : once.SectionNames())
            EXPECT_EQ(once.Section(section), twice.Section(section)) << section;
    });
}

class StoredFilesFuzz : public ::testing::Test
{
protected:
    StoredFilesFuzz() : m_PreviousSink(SetDocumentMessageSink(&QuietMessage))
    {
        example_studio::SOptions options = app_test::FreePortExampleOptions();
        options.signalsPerLayer = 8;
        std::string error;
        EXPECT_TRUE(example_studio::BuildExampleStudio(m_DataRoot, options, m_Example, error)) << error;
    }
    ~StoredFilesFuzz() override { SetDocumentMessageSink(m_PreviousSink); }

    CMatrix_Document::SOptions Options() const
    {
        CMatrix_Document::SOptions options;
        options.dataRoot = m_DataRoot;
        options.referenceWaitLimitMs = 2000;
        return options;
    }

    test_support::TempFolder m_Folder{"mv-fuzz-files"};
    fs::path m_DataRoot = m_Folder.Path() / "data";
    example_studio::SResult m_Example;
    DocumentMessageSink m_PreviousSink;
};

// A file the store reads stays as it is; a damaged one is kept aside, byte for byte, under the
// name the load reports.
TEST_F(StoredFilesFuzz, SettingsStoreFileIsReadWithoutBeingChanged)
{
    const fs::path file = m_Folder.Path() / "fuzz.settings";
    fuzz::Run("settings", {ReadBytes(m_Example.settingsFile)}, fuzz::Iterations(1000), 0x5E7,
              [&](const std::string& input) {
                  ASSERT_FALSE(platform::WriteFileAtomic(file, input));
                  fs::path keptAside;
                  {
                      platform::SettingsStore store(file);
                      (void)store.SubkeyNames("");
                      keptAside = store.last_load().damaged_copy;
                  }
                  const fs::path holder = keptAside.empty() ? file : keptAside;
                  EXPECT_EQ(ReadBytes(holder), input) << "reading the store changed its file";
                  std::error_code ignored;
                  fs::remove(file.string() + ".bak", ignored);
                  fs::remove(keptAside, ignored);
              });
}

TEST_F(StoredFilesFuzz, ConfigurationFileIsRefusedOrReadWithoutBeingChanged)
{
    const fs::path file = m_DataRoot / "Configurations" / "Fuzz.zez";
    fuzz::Run("configuration", {ReadBytes(m_Example.configuration)}, fuzz::Iterations(400), 0xC0F,
              [&](const std::string& input) {
                  ASSERT_FALSE(platform::WriteFileAtomic(file, input));
                  {
                      CMatrix_Document document(Options());
                      (void)document.OnOpenDocument(file);
                  }
                  CComponent::PurgeDeletedComponents(true);
                  EXPECT_EQ(ReadBytes(file), input) << "opening the configuration changed its file";
              });
}

// A damaged panel names a new panel slot (with keys on signals) where it keeps a reference; the
// panel's read then fails. The slot must not keep pointing at the panel that is discarded: the
// open is refused with its message and closing the half-read configuration touches nothing freed.
TEST_F(StoredFilesFuzz, PanelSlotMadeOutsideItsPanelIsRefusedWithoutDangling)
{
    const fs::path file = m_DataRoot / "Configurations" / "Fuzz.zez";
    const std::string bytes =
        ReadBytes(fs::path(test_support::SourceDir()) / "tests" / "fixtures" / "panel-slot-outside-its-panel.zez");
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(platform::WriteFileAtomic(file, bytes));
    {
        CMatrix_Document document(Options());
        EXPECT_FALSE(document.OnOpenDocument(file));
        EXPECT_NE(document.GetLastFailure().find("unexpected object in file"), std::string::npos)
            << document.GetLastFailure();
    }
    CComponent::PurgeDeletedComponents(true);
    EXPECT_EQ(ReadBytes(file), bytes);
}

TEST_F(StoredFilesFuzz, DamagedStateFilesNeverKeepTheConfigurationFromOpening)
{
    // The state files the configuration's own saves write are the seeds of each kind.
    struct Kind
    {
        EStateSaveKind kind;
        const char* corpus;
    };
    const Kind kinds[] = {{eeStateSave_VirtualStates, "state-virtual"},    {eeStateSave_StorageGroups, "state-storage"},
                          {eeStateSave_PanelAttachments, "state-panels"},  {eeStateSave_Labels, "state-labels"},
                          {eeStateSave_Tombstones, "state-tombstones"},    {eeStateSave_SignalLocks, "state-locks"},
                          {eeStateSave_PersistentGPOs, "state-gpos"},      {eeStateSave_Reporting, "state-reporting"}};
    std::vector<std::pair<fs::path, std::string>> written;
    {
        CMatrix_Document document(Options());
        ASSERT_TRUE(document.OnOpenDocument(m_Example.configuration));
        for (const Kind& kind : kinds) {
            document.SaveState(kind.kind);
            const fs::path path = document.GetStateFiles().StateFilePath(kind.kind, "dat");
            written.emplace_back(path, ReadBytes(path));
        }
    }
    CComponent::PurgeDeletedComponents(true);
    for (size_t k = 0; k < std::size(kinds); ++k) {
        const auto& [path, bytes] = written[k];
        fuzz::Run(kinds[k].corpus, {bytes}, fuzz::Iterations(30), 0x57A7 + static_cast<uint32_t>(k),
                  [&, path = path](const std::string& input) {
                      ASSERT_FALSE(platform::WriteFileAtomic(path, input));
                      {
                          CMatrix_Document document(Options());
                          EXPECT_TRUE(document.OnOpenDocument(m_Example.configuration));
                      }
                      CComponent::PurgeDeletedComponents(true);
                  });
        ASSERT_FALSE(platform::WriteFileAtomic(path, bytes));
    }
}

// A damaged storage bin file is refused with a message and changes nothing, or it is read and
// merged into the bin it names; never a crash, never a bin in a bin.
TEST_F(StoredFilesFuzz, DamagedStorageBinFilesAreRefusedOrMerged)
{
    // The storage model's services, as start-up installs them (the copies describe stored entries).
    struct Restore
    {
        CTransitoryStorageServices transitory = SetTransitoryStorageServices({});
        SPanelStorageServices panels = GetPanelStorageServices();
        ~Restore()
        {
            SetTransitoryStorageServices(transitory);
            SetPanelStorageServices(panels);
        }
    } restore;
    SetTransitoryStorageServices(restore.transitory);
    InstallStorageServices();
    CMatrix_Document document(Options());
    ASSERT_TRUE(document.OnOpenDocument(m_Example.configuration));
    CMatrix& root = document.GetMatrix();
    auto* folder = new CMatrix_Storage(&root.GetCommissioner());
    folder->Rename("Fuzz");
    folder->RegisterInMatrix();
    CMatrix_StorageBin* bin = folder->CreateBin();
    bin->Rename("Bin");
    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
    for (int i = 0; i < root.GetSignals().GetSize(); ++i)
    {
        auto* signal = dynamic_cast<CmSignal*>(root.GetSignals().GetAt(i));
        if (signal && signal->IsTarget() && !target)
            target = signal;
        else if (signal && signal->IsSource() && !source)
            source = signal;
    }
    ASSERT_TRUE(target && source);
    bin->AddStoreEntry(new CMatrix_StoreSignal(&root.GetCommissioner(), target, source));
    const fs::path good = m_Folder.Path() / "good.tqzStore";
    std::string message;
    ASSERT_TRUE(ExportStorageBin(*bin, good, message)) << message;
    const SStorageBinImport seed = ImportStorageBin(root, nullptr, good);
    ASSERT_EQ(seed.bin, bin) << seed.message;
    ASSERT_EQ(bin->GetStoreEntryCount(), 1) << seed.dropped << " dropped; " << seed.message;

    const fs::path file = m_Folder.Path() / "fuzz.tqzStore";
    fuzz::Run("storage-bin", {ReadBytes(good)}, fuzz::Iterations(2000), 0x7B1, [&](const std::string& input) {
        ASSERT_FALSE(platform::WriteFileAtomic(file, input));
        const int storages = root.GetStorages().GetCount();
        const SStorageBinImport result = ImportStorageBin(root, folder, file);
        if (!result.bin)
        {
            EXPECT_FALSE(result.message.empty());
            EXPECT_EQ(root.GetStorages().GetCount(), storages);
            return;
        }
        ASSERT_NE(result.bin->GetParent(), nullptr);
        EXPECT_TRUE(result.bin->GetParent()->IsFolder()) << "a bin in a bin";
        if (result.bin != bin)
            result.bin->Delete();
    });
    folder->Delete();
    CComponent::PurgeDeletedComponents(true);
}

}  // namespace stored_files_fuzz_test
