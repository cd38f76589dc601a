/*
 * Moves storage bins between the configuration and files, and prints a part of the storage tree as
 * text. Export turns a bin into bytes in memory and hands them to an atomic write. Import goes the
 * other way in three steps: read the file, decode its bytes into a snapshot, then merge that
 * snapshot. The tree is edited only in the merge, so a file that cannot be read or decoded leaves
 * it as it was. Failures come back as a message for the user instead of an exception.
 */
#include "storage/storage_files.h"

#include <exception>
#include <system_error>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/transitory_storage.h"
#include "platform/file_util.h"
#include "platform/text_encoding.h"
#include "storage/storage_bin.h"
#include "storage/stored_entry.h"

namespace {

std::string StorageFileFailure(const std::filesystem::path& path, const std::string& what)
{
    return "Storage file \"" + path.string() + "\": " + what;
}

/// The bin's file bytes: its part written by a configuration archive in component mode.
std::string StorageBinFileBytes(const CMatrix_StorageBin& bin, CMatrix& root)
{
    CMemFile file;
    {
        // The inner scope ends the archive before the memory file is read back, so no bytes are
        // left waiting in the archive's buffer. Component mode and the commissioner match what
        // ReadStorageBinBytes sets, because writer and reader have to agree on both.
        CxArchive ar(&file, CArchive::store);
        ar.SetComponentMode();
        ar.SetCommissioner(&root.GetCommissioner());
        bin.WriteBoxFile(ar);
        ar.Close();
    }
    return file.GetDataString();
}

/// Appends the lines of `storage` and of everything below it; `path` is its parent's path.
void AppendStorageListing(const CMatrix_Storage& storage, const std::string& parentPath,
                          std::vector<std::string>& lines)
{
    const std::string path = parentPath + "\\" + storage.GetShortName();
    lines.push_back(path);
    if (const auto* bin = dynamic_cast<const CMatrix_StorageBin*>(&storage))
    {
        // Slots can be null, so emptiness is judged by the lines added and not by the entry count:
        // a bin with three null slots still gets its "empty" line.
        const size_t before = lines.size();
        const int count = bin->GetStoreEntryCount();
        for (int i = 0; i < count; ++i)
            if (const CMatrix_Store* entry = bin->GetStoreEntry(i))
                lines.push_back("\t" + entry->GetDisplayName());
        if (lines.size() == before)
            lines.push_back("\tempty");
        lines.emplace_back();
    }
    for (const auto& child : storage.GetChildren())
        if (const CMatrix_Storage* node = child.Get())
            AppendStorageListing(*node, path, lines);
}

}  // namespace

// Replacing byte by byte works for UTF-8, because the nine characters are ASCII and the bytes of
// multi-byte sequences are all 0x80 or above.
std::string SanitizeStorageFileName(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            c = '_';
    return out;
}

// The names are joined first and cleaned together, which leaves the " - " between them intact. A
// bin without a parent gets a name that starts with " - ".
std::string ProposedStorageBinFileName(const CMatrix_StorageBin& bin)
{
    const CMatrix_Storage* parent = bin.GetParent();
    return SanitizeStorageFileName((parent ? parent->GetShortName() : std::string()) + " - " + bin.GetShortName());
}

bool ExportStorageBin(const CMatrix_StorageBin& bin, const std::filesystem::path& path, std::string& message)
{
    message.clear();
    CMatrix* root = bin.GetMatrix();
    if (!root)
    {
        message = StorageFileFailure(path, "the storage bin belongs to no configuration");
        return false;
    }
    // The bytes are complete before the path is touched, so an exception while the bin is being
    // written cannot harm a file already there.
    std::string bytes;
    try
    {
        bytes = StorageBinFileBytes(bin, *root);
    }
    catch (const std::exception& e)
    {
        message = StorageFileFailure(path, std::string("the storage bin could not be written (") + e.what() + ")");
        return false;
    }
    if (const std::error_code ec = platform::WriteFileAtomic(path, bytes))
    {
        message = StorageFileFailure(path, "cannot be written (" + ec.message() + ")");
        return false;
    }
    return true;
}

// The walk starts at the node itself, so a folder comes back as it is, and a null selection passes
// straight through as null.
CMatrix_Storage* StorageImportFolder(CMatrix_Storage* selected)
{
    CMatrix_Storage* node = selected;
    while (node && !node->IsFolder())
        node = node->GetParent();
    return node;
}

// A null result is the failure signal; `error` only tells a file of another configuration from the
// other failures. Exceptions raised while decoding, as by a truncated file, end here as a
// "damaged" message.
std::unique_ptr<Transitory_StorageBin> ReadStorageBinBytes(CMatrix& root, std::string_view bytes, int32_t& error,
                                                           std::string& message)
{
    error = 0;
    message.clear();
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    ar.SetComponentMode();
    ar.SetCommissioner(&root.GetCommissioner());
    try
    {
        std::unique_ptr<Transitory_StorageBin> snapshot = CMatrix_StorageBin::ReadBoxFile(ar, root, error);
        if (error == kBoxFileOtherConfiguration)
            message = kBoxFileOtherConfigurationText;
        else if (!snapshot)
            message = "no storage bin in the file";
        return snapshot;
    }
    catch (const std::exception& e)
    {
        message = std::string("damaged (") + e.what() + ")";
    }
    return nullptr;
}

SStorageBinImport MergeStorageBin(CMatrix& root, CMatrix_Storage* selected, Transitory_StorageBin& snapshot)
{
    SStorageBinImport result;
    CMatrix_StorageBin* bin = root.LookupRsnAs<CMatrix_StorageBin>(snapshot.GetRsn());
    if (!bin)
    {
        // The recorded parent may be a folder or (from older files) a bin: never a bin in a bin.
        CMatrix_Storage* folder = StorageImportFolder(root.LookupRsnAs<CMatrix_Storage>(snapshot.GetReferenceRsn()));
        if (!folder)
            folder = StorageImportFolder(selected);
        // Returning before CreateBin keeps the tree unchanged when there is no target.
        if (!folder)
        {
            result.message = "no storage folder to import the storage bin into";
            return result;
        }
        bin = folder->CreateBin();
        result.folder = folder;
    }
    snapshot.RestoreInto(*bin);
    bin->SetModified(bin);
    result.bin = bin;
    // Entries are counted after the restore: with 2 in the snapshot and 1 in the bin, 1 was
    // dropped. The comparison guards the unsigned subtraction, which would wrap to a huge number
    // if the bin held more. Dropped entries set a message beside a valid `bin`, so callers must
    // test `bin` and not the message for success.
    const size_t taken = static_cast<size_t>(bin->GetStoreEntryCount());
    const size_t stored = snapshot.GetEntries().size();
    result.dropped = stored > taken ? stored - taken : 0;
    if (result.dropped)
    {
        result.message = std::to_string(result.dropped) + " of " + std::to_string(stored) +
                         " stored entries name components this configuration lacks and were left out";
        TraceAlert("\v*** Storage import \"%s\": %s\v", bin->GetShortName().c_str(), result.message.c_str());
    }
    return result;
}

SStorageBinImport ImportStorageBin(CMatrix& root, CMatrix_Storage* selected, const std::filesystem::path& path)
{
    SStorageBinImport result;
    std::string bytes;
    if (const std::error_code ec = platform::ReadFileBytes(path, bytes, kStorageBinFileLimit))
    {
        result.message = StorageFileFailure(path, "cannot be read (" + ec.message() + ")");
        return result;
    }
    std::string message;
    std::unique_ptr<Transitory_StorageBin> snapshot = ReadStorageBinBytes(root, bytes, result.error, message);
    if (!snapshot)
    {
        // The text for another configuration's file is passed on as it stands, while the other
        // decoding failures get the path in front.
        result.message = result.error == kBoxFileOtherConfiguration ? message : StorageFileFailure(path, message);
        return result;
    }
    result = MergeStorageBin(root, selected, *snapshot);
    // Only a merge without a bin gets the path prefix; the note about dropped entries stays as it
    // is, since that import succeeded.
    if (!result.bin)
        result.message = StorageFileFailure(path, result.message);
    return result;
}

std::vector<std::string> StorageListingLines(const CMatrix_Storage& storage)
{
    std::string parentPath;
    // Each name goes in front while climbing: for Mon, "\Show" becomes "\Studio\Show", and
    // AppendStorageListing then adds "\Mon".
    for (const CMatrix_Storage* node = storage.GetParent(); node; node = node->GetParent())
        parentPath = "\\" + node->GetShortName() + parentPath;
    std::vector<std::string> lines;
    AppendStorageListing(storage, parentPath, lines);
    return lines;
}

std::string StorageListingBytes(const CMatrix_Storage& storage)
{
    // The text is joined as UTF-8 and converted in one go, so the byte order mark appears only at
    // the front.
    std::string text;
    for (const std::string& line : StorageListingLines(storage))
        text += line + "\r\n";
    return platform::Utf8ToUtf16LeBytes(text, true);
}

bool WriteStorageListing(const CMatrix_Storage& storage, const std::filesystem::path& path, std::string& message)
{
    message.clear();
    if (const std::error_code ec = platform::WriteFileAtomic(path, StorageListingBytes(storage)))
    {
        message = StorageFileFailure(path, "cannot be written (" + ec.message() + ")");
        return false;
    }
    return true;
}
