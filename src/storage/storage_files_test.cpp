/*
 * Exercises export, import and the listing on a small storage tree, with files in a temporary
 * folder. The import tests export a bin, change or delete parts of the configuration or the file,
 * import it, and check which bin took the contents. Where an import must be refused, Mon is
 * renamed after the export and a state string is compared before and after, so that even a partly
 * applied import would show. The listing is checked as lines, as exact bytes and through an
 * independent decoder.
 */
#include "storage/storage_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "core/test_support.h"
#include "model/transitory_storage.h"
#include "platform/file_util.h"
#include "storage/storage_bin.h"
#include "storage/storage_test_support.h"
#include "storage/stored_entries.h"

namespace storage_files_test {

namespace fs = std::filesystem;

// The platform calls return an error code that is true on failure, so EXPECT_FALSE here, and
// ASSERT_FALSE around the writes below, mean success. The limit of 1u << 20 is 1,048,576 bytes,
// ample for these small files.
std::string FileBytes(const fs::path& path)
{
    std::string bytes;
    EXPECT_FALSE(platform::ReadFileBytes(path, bytes, 1u << 20)) << path;
    return bytes;
}

/// Studio > Show > Mon (a bin with one connect), Studio > Spare (a bin, empty), Other (a folder).
class StorageFiles : public storage_test::StorageFixture
{
protected:
    StorageFiles()
    {
        m_Studio = MakeFolder(nullptr, "Studio");
        m_Show = MakeFolder(m_Studio, "Show");
        m_Mon = m_Show->CreateBin();
        m_Mon->Rename("Mon");
        m_Spare = m_Studio->CreateBin();
        m_Spare->Rename("Spare");
        m_Other = MakeFolder(nullptr, "Other");
        m_Out1 = MakeTarget("Out 1");
        m_Out2 = MakeTarget("Out 2");
        m_In1 = MakeSignal("In 1");
        m_In2 = MakeSignal("In 2");
        // Mon's single entry uses only Out 1 and In 1. Out 2 and In 2 stay free, so a test can add
        // a second entry that differs from the exported one.
        m_Mon->AddStoreEntry(new CMatrix_StoreSignal(Commissioner(), m_Out1, m_In1));
    }
    ~StorageFiles() override
    {
        // The storages go first, while the signals their entries name still exist, and the purge
        // finishes them before DeleteAll takes the rest. The list is used instead of the members
        // because tests delete some nodes themselves and set those members to null.
        m_Root.GetStorages().DeleteAll();
        CComponent::PurgeDeletedComponents(true);
        DeleteAll();
    }

    // Checks that a successful export also leaves the message empty, so each test that starts from
    // a file starts from a good one.
    fs::path Export(const CMatrix_StorageBin& bin, const std::string& name = "bin.tqzStore")
    {
        const fs::path path = m_Folder / name;
        std::string message;
        EXPECT_TRUE(ExportStorageBin(bin, path, message)) << message;
        EXPECT_EQ(message, "");
        return path;
    }
    // A null slot shows up as "-" and does not crash the test, so an entry lost in an import
    // appears as a plain difference between lists.
    std::vector<std::string> Entries(const CMatrix_StorageBin& bin) const
    {
        std::vector<std::string> names;
        for (int i = 0; i < bin.GetStoreEntryCount(); ++i)
            names.push_back(bin.GetStoreEntry(i) ? bin.GetStoreEntry(i)->GetDisplayName() : "-");
        return names;
    }
    /// What an import must not change: the storages, and Mon's name and entries.
    std::string State()
    {
        // The count reveals a bin created by mistake, the name a restore over Mon, and the entries
        // a partial one. Mon must still exist when this is called.
        std::string state = std::to_string(m_Root.GetStorages().GetCount()) + "|" + m_Mon->GetName();
        for (const std::string& entry : Entries(*m_Mon))
            state += "|" + entry;
        return state;
    }

    test_support::TempFolder m_Folder{"storage-files"};
    CMatrix_Storage* m_Studio = nullptr;
    CMatrix_Storage* m_Show = nullptr;
    CMatrix_StorageBin* m_Mon = nullptr;
    CMatrix_StorageBin* m_Spare = nullptr;
    CMatrix_Storage* m_Other = nullptr;
    CmSignal* m_Out1 = nullptr;
    CmSignal* m_Out2 = nullptr;
    CmSignal* m_In1 = nullptr;
    CmSignal* m_In2 = nullptr;
};

TEST(StorageFileNames, TheProposedNameHasNoCharacterAFileNameForbids)
{
    struct Case
    {
        const char* name;
        const char* sanitised;
    };
    // The second case runs through all nine replaced characters. The third holds a two-byte UTF-8
    // letter, whose bytes must come through untouched, as must the space and the dot.
    for (const Case& c : {Case{"Studio - Show: A/B", "Studio - Show_ A_B"},
                          Case{"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
                          Case{"B\xC3\xBCro 1.2", "B\xC3\xBCro 1.2"}, Case{"", ""}})
        EXPECT_EQ(SanitizeStorageFileName(c.name), c.sanitised) << c.name;
}

TEST_F(StorageFiles, TheExportNameJoinsFolderAndBin)
{
    m_Mon->Rename("Show: A/B");
    m_Show->Rename("Studio");
    // "Studio" and "Show: A/B" are joined to "Studio - Show: A/B"; then the colon and the slash
    // become underscores, while the joining dash stays.
    EXPECT_EQ(ProposedStorageBinFileName(*m_Mon), "Studio - Show_ A_B");
}

// The merge: which bin takes the file, for each state the configuration may be in by then.
TEST_F(StorageFiles, ImportMergesByTheBinThenItsRecordedParentThenTheSelection)
{
    // Exported before the changes below, so the file holds the name "Mon" and one entry, and each
    // later step can tell restored contents from current ones.
    const fs::path file = Export(*m_Mon);
    m_Mon->Rename("Changed");
    m_Mon->AddStoreEntry(new CMatrix_StoreSignal(Commissioner(), m_Out2, m_In2));
    const int storages = m_Root.GetStorages().GetCount();

    // The same bin still exists: its contents are replaced, nothing is created.
    SStorageBinImport replaced = ImportStorageBin(m_Root, m_Other, file);
    EXPECT_EQ(replaced.message, "");
    EXPECT_EQ(replaced.bin, m_Mon);
    EXPECT_EQ(replaced.folder, nullptr);
    EXPECT_EQ(m_Mon->GetName(), "Mon");
    EXPECT_EQ(Entries(*m_Mon), (std::vector<std::string>{"Connect \"Out 1\" <- \"In 1\""}));
    EXPECT_EQ(m_Root.GetStorages().GetCount(), storages);

    // The bin is gone, its folder is there: a new bin in that folder, whatever is selected.
    const RSN monRsn = m_Mon->GetRsn();
    m_Mon->Delete();
    m_Mon = nullptr;
    // The import looks the bin up by this serial number. If the lookup still found the deleted
    // bin, the next step would test replacement again and not creation.
    ASSERT_EQ(m_Root.LookupRsn(monRsn), nullptr);
    // Other is selected on purpose: landing in Show proves that the recorded parent goes before
    // the selection.
    SStorageBinImport intoParent = ImportStorageBin(m_Root, m_Other, file);
    ASSERT_NE(intoParent.bin, nullptr) << intoParent.message;
    EXPECT_EQ(intoParent.folder, m_Show);
    EXPECT_EQ(intoParent.bin->GetParent(), m_Show);
    EXPECT_EQ(intoParent.bin->GetName(), "Mon");
    EXPECT_EQ(Entries(*intoParent.bin), (std::vector<std::string>{"Connect \"Out 1\" <- \"In 1\""}));

    // Bin and folder gone: a new bin in the selected folder, or the folder of the selected bin.
    const RSN showRsn = m_Show->GetRsn();
    m_Show->Delete();
    m_Show = nullptr;
    ASSERT_EQ(m_Root.LookupRsn(showRsn), nullptr);
    struct Case
    {
        CMatrix_Storage* selected;
        CMatrix_Storage* folder;
    };
    // The three rows are a folder without bins, a bin whose folder must be taken, and a folder
    // that already holds a bin.
    for (const Case& c : {Case{m_Other, m_Other}, Case{m_Spare, m_Studio}, Case{m_Studio, m_Studio}})
    {
        SStorageBinImport selected = ImportStorageBin(m_Root, c.selected, file);
        ASSERT_NE(selected.bin, nullptr) << selected.message;
        EXPECT_EQ(selected.folder, c.folder) << c.selected->GetName();
        EXPECT_EQ(selected.bin->GetParent(), c.folder);
        EXPECT_TRUE(selected.bin->GetChildren().IsEmpty());
        // Removes the new bin so that the next row starts from the same tree, again without the
        // file's bin.
        selected.bin->Delete();
    }

    // Nothing to import into: nothing changes, and the user hears why.
    const int before = m_Root.GetStorages().GetCount();
    // With bin and recorded parent gone and no selection, MergeStorageBin runs out of targets and
    // must return before it creates anything.
    SStorageBinImport nowhere = ImportStorageBin(m_Root, nullptr, file);
    EXPECT_EQ(nowhere.bin, nullptr);
    EXPECT_NE(nowhere.message.find("no storage folder"), std::string::npos) << nowhere.message;
    EXPECT_EQ(m_Root.GetStorages().GetCount(), before);
}

// A bin recorded with a bin as its parent (files of older versions) lands in that bin's folder.
TEST_F(StorageFiles, ARecordedParentBinGivesItsFolderNeverABinInABin)
{
    // CreateBin called on a bin builds the nested shape, so the exported file records Spare, a
    // bin, as the parent.
    auto* inner = m_Spare->CreateBin();
    inner->Rename("Inner");
    ASSERT_EQ(inner->GetParent(), m_Spare);
    const fs::path file = Export(*inner);
    inner->Delete();
    CComponent::PurgeDeletedComponents(true);
    // Spare is still found as the recorded parent, and StorageImportFolder climbs from it to
    // Studio. Other, the selection, must play no part.
    SStorageBinImport result = ImportStorageBin(m_Root, m_Other, file);
    ASSERT_NE(result.bin, nullptr) << result.message;
    EXPECT_EQ(result.bin->GetParent(), m_Studio);
    EXPECT_EQ(result.folder, m_Studio);
    // Spare may keep a slot for the deleted inner bin, so the check asks for empty slots and not
    // for an empty list.
    for (const auto& child : m_Spare->GetChildren())
        EXPECT_EQ(child.Get(), nullptr) << "a bin in a bin";
}

TEST_F(StorageFiles, EntriesNamingMissingComponentsAreDroppedAndCounted)
{
    m_Mon->AddStoreEntry(new CMatrix_StoreSignal(Commissioner(), m_Out2, m_In2));
    const fs::path file = Export(*m_Mon);
    Destroy(m_Out2);  // a connect needs its target; a missing source only empties the entry
    m_Out2 = nullptr;
    SStorageBinImport result = ImportStorageBin(m_Root, m_Other, file);
    // A partial import is still a success: the bin is returned although a message is set. Two
    // entries were stored and one was taken, which gives dropped = 1 and the text "1 of 2 stored
    // entries".
    ASSERT_EQ(result.bin, m_Mon);
    EXPECT_EQ(result.dropped, 1u);
    EXPECT_NE(result.message.find("1 of 2 stored entries"), std::string::npos) << result.message;
    EXPECT_EQ(Entries(*m_Mon), (std::vector<std::string>{"Connect \"Out 1\" <- \"In 1\""}));
}

TEST_F(StorageFiles, AnotherConfigurationsFileIsRefusedWith612EvenWhenTheBinExists)
{
    const fs::path file = Export(*m_Mon);
    std::string bytes = FileBytes(file);
    // The two leading bytes and the 16 identity bytes make 18, so a longer file also holds part of
    // a snapshot, and index 2 is the first identity byte.
    ASSERT_GT(bytes.size(), 18u);
    // An exclusive or with a non-zero value changes the byte whatever it was, so the identity is
    // certain to differ.
    bytes[2] = static_cast<char>(bytes[2] ^ 0x5A);  // the identity's first byte
    ASSERT_FALSE(platform::WriteFileAtomic(file, bytes));
    m_Mon->Rename("Kept");
    const std::string before = State();
    SStorageBinImport result = ImportStorageBin(m_Root, m_Show, file);
    EXPECT_EQ(result.bin, nullptr);
    EXPECT_EQ(result.error, kBoxFileOtherConfiguration);
    // Equality, not a search, because this message is passed on without the path in front.
    EXPECT_EQ(result.message, kBoxFileOtherConfigurationText);
    EXPECT_EQ(State(), before);
}

// Damaged files: every cut of a good file, a huge entry count, a missing file, and a file that
// holds another class than a bin's snapshot. Each is refused with a message; nothing changes.
TEST_F(StorageFiles, TruncatedAndHostileFilesAreRefusedAndChangeNothing)
{
    const fs::path good = Export(*m_Mon);
    const std::string bytes = FileBytes(good);
    m_Mon->Rename("Kept");
    const std::string before = State();
    const fs::path damaged = m_Folder / "damaged.tqzStore";
    // Runs from the empty file to one byte short of the whole, so the good file itself is left
    // out.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        ASSERT_FALSE(platform::WriteFileAtomic(damaged, bytes.substr(0, cut)));
        SStorageBinImport result = ImportStorageBin(m_Root, m_Show, damaged);
        EXPECT_EQ(result.bin, nullptr) << cut;
        // A cut inside the identity, as at 10 bytes, must count as damage and not as another
        // configuration's file, so the error stays 0.
        EXPECT_EQ(result.error, 0) << cut;
        EXPECT_NE(result.message.find("damaged.tqzStore"), std::string::npos) << cut << result.message;
        // Stops at the first change, since every later round would compare with a tree that is
        // already altered.
        ASSERT_EQ(State(), before) << cut;
    }

    const platform::Guid identity = m_Root.GetConfigurationId();
    // Builds a file with a valid header and a body of the caller's choice. The true identity
    // matters: with a wrong one the file would be refused before its body was looked at. The
    // archive settings repeat those of the real export.
    auto file = [&](const std::function<void(CxArchive&)>& body) {
        CMemFile memory;
        {
            CxArchive ar(&memory, CArchive::store);
            ar.SetComponentMode();
            ar.SetCommissioner(Commissioner());
            // The explicit uint16_t keeps this field at two bytes; a plain 0 would be an int and
            // could shift the identity behind it.
            ar << uint16_t{0};
            ar.Write(&identity, sizeof identity);
            body(ar);
            ar.Close();
        }
        return memory.GetDataString();
    };
    // In order: an object of a foreign class, a snapshot written by hand whose entry count is one
    // above the maximum with no entries behind it, and a null object where the snapshot belongs.
    const std::vector<std::string> hostile = {
        file([&](CxArchive& ar) {
            CMatrix_StorageTemplateEntry foreign(Commissioner(), m_Out1, 1);
            ar.WriteObject(&foreign);
        }),
        file([&](CxArchive& ar) {
            ar.WriteClass(Transitory_StorageBin::GetThisClass());
            ar.WriteRsn(m_Mon->GetRsn());
            ar << uint64_t{1};
            ar.WriteRsn(m_Show->GetRsn());
            ar << std::string("Hostile") << std::string() << std::string() << uint64_t{2} << false;
            ar.WriteCount(Transitory_StorageBin::kMaxEntries + 1);
        }),
        file([&](CxArchive& ar) { ar.WriteObject(nullptr); }),
    };
    for (size_t i = 0; i < hostile.size(); ++i)
    {
        ASSERT_FALSE(platform::WriteFileAtomic(damaged, hostile[i]));
        SStorageBinImport result = ImportStorageBin(m_Root, m_Show, damaged);
        EXPECT_EQ(result.bin, nullptr) << i;
        EXPECT_FALSE(result.message.empty()) << i;
        EXPECT_EQ(State(), before) << i;
    }
    // This fails while reading the file, before any decoding, hence the different wording.
    SStorageBinImport missing = ImportStorageBin(m_Root, m_Show, m_Folder / "none.tqzStore");
    EXPECT_EQ(missing.bin, nullptr);
    EXPECT_NE(missing.message.find("cannot be read"), std::string::npos) << missing.message;
    EXPECT_EQ(State(), before);
}

TEST_F(StorageFiles, AFailedExportReportsItAndLeavesTheOldFile)
{
    const fs::path file = Export(*m_Mon);
    const std::string old = FileBytes(file);
    std::string message;
    // "<file>.new" taken by a folder: the temporary file cannot be made.
    fs::create_directory(platform::TempPathFor(file));
    // The bin now differs from the old file, so unchanged bytes afterwards prove that nothing was
    // written, and not merely that the same content was written again.
    m_Mon->AddStoreEntry(new CMatrix_StoreSignal(Commissioner(), m_Out2, m_In2));
    EXPECT_FALSE(ExportStorageBin(*m_Mon, file, message));
    EXPECT_NE(message.find("cannot be written"), std::string::npos) << message;
    EXPECT_EQ(FileBytes(file), old);
    // Here the target's folder does not exist, which has to fail for the export and the listing
    // alike.
    EXPECT_FALSE(ExportStorageBin(*m_Mon, m_Folder / "no folder" / "bin.tqzStore", message));
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(WriteStorageListing(*m_Studio, m_Folder / "no folder" / "list.txt", message));
    EXPECT_NE(message.find("cannot be written"), std::string::npos) << message;
}

TEST_F(StorageFiles, TheListingWritesPathsEntriesAndEmptyBinsDepthFirst)
{
    m_Show->Rename("Sh\xC3\xB6w");
    // Show and its bin come before Spare because each child is finished before the next begins.
    // Folders get only their path line; the blank line closes a bin.
    const std::vector<std::string> expected = {
        "\\Studio", "\\Studio\\Sh\xC3\xB6w", "\\Studio\\Sh\xC3\xB6w\\Mon", "\tConnect \"Out 1\" <- \"In 1\"", "",
        "\\Studio\\Spare", "\tempty", ""};
    EXPECT_EQ(StorageListingLines(*m_Studio), expected);
    // Starting at Mon still gives the full path, since the ancestors' names are collected before
    // the listing begins.
    EXPECT_EQ(StorageListingLines(*m_Mon), (std::vector<std::string>{"\\Studio\\Sh\xC3\xB6w\\Mon",
                                                                      "\tConnect \"Out 1\" <- \"In 1\"", ""}));

    // The bytes: FF FE, UTF-16LE, CR LF after every line, no terminating zero.
    const std::string spare = StorageListingBytes(*m_Spare);
    // The text has 25 UTF-16 units: 13 for the path, 2 for its line end, 6 for the tab and
    // "empty", 2 for that line end and 2 for the blank line. The length is passed explicitly
    // because the literal is full of zero bytes and would otherwise end at the first.
    const std::string wide = std::string("\xFF\xFE", 2) + std::string("\\\0S\0t\0u\0d\0i\0o\0\\\0S\0p\0a\0r\0e\0\r\0\n\0"
                                                                      "\t\0e\0m\0p\0t\0y\0\r\0\n\0\r\0\n\0",
                                                                      2 * 25);
    EXPECT_EQ(spare, wide);
    EXPECT_EQ(StorageListingBytes(*m_Studio).substr(0, 6), std::string("\xFF\xFE\\\0S\0", 6));
}

// Python's own UTF-16 codec reads the listing file as the lines above.
TEST_F(StorageFiles, PythonReadsTheListingFileAsItsLines)
{
    m_Show->Rename("Sh\xC3\xB6w");
    const fs::path path = m_Folder / "listing.txt";
    std::string message;
    ASSERT_TRUE(WriteStorageListing(*m_Studio, path, message)) << message;
    // The temporary file must be gone once it has been renamed over the target.
    EXPECT_FALSE(fs::exists(platform::TempPathFor(path)));
    int status = -1;
    const std::string out = test_support::RunPythonOracle("utf16_listing.py", path.string(), status);
    ASSERT_EQ(status, 0) << out;
    std::string expected;
    for (const std::string& line : StorageListingLines(*m_Studio))
        expected += line + "\n";
    EXPECT_EQ(out, expected);
    // The comparison above takes its expected text from StorageListingLines, so a mistake there
    // would pass unnoticed; this fixed text pins the actual content.
    EXPECT_NE(out.find("\\Studio\\Sh\xC3\xB6w\\Mon\n\tConnect \"Out 1\" <- \"In 1\"\n\n"), std::string::npos) << out;
}

}  // namespace storage_files_test
