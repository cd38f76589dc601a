// Storage files: a storage bin written to and read back from a ".tqzStore" file, and the
// plain-text listing of a part of the storage tree.
//
// Bin file (little-endian): uint16 0 (ignored when read), the configuration's identity (16 raw
// bytes), then the bin's snapshot (Transitory_StorageBin) through the object writer; see
// CMatrix_StorageBin::WriteBoxFile. Only the configuration it was written from accepts it.
//
// Listing: UTF-16LE with the mark FF FE, CR LF after every line. Per storage, depth first: its
// path ("\Studio A\Show\Mon"); for a bin its entries, each as a tab and the entry's text, or a
// tab and "empty", then an empty line; then its children in order.
//
// Both files are written to "<file>.new" and renamed over the file once complete, so a failed
// write never leaves a partial file under the chosen name. Tree changes run where every other
// storage tree edit runs (the user-interface thread, under the engine lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CMatrix;
class CMatrix_Storage;
class CMatrix_StorageBin;
class Transitory_StorageBin;

/// Largest bin file read (a full bin of the largest entry count is far below it).
inline constexpr size_t kStorageBinFileLimit = 64u << 20;
/// The extension and file filter of bin files and of the listing.
inline constexpr const char* kStorageBinExtension = "tqzStore";
inline constexpr const char* kStorageBinFilter = "tqzStorage (*.tqzStore)|*.tqzStore||";
inline constexpr const char* kStorageListingExtension = "txt";
inline constexpr const char* kStorageListingFilter = "Text Files (*.txt)|*.txt||";

/// `name` with each of < > : " / \ | ? * replaced by an underscore.
std::string SanitizeStorageFileName(std::string_view name);
/// The proposed export file name: "<parent> - <bin>", sanitised (without extension).
std::string ProposedStorageBinFileName(const CMatrix_StorageBin& bin);

/// Writes the bin's file. False with `message` set on any failure (the file keeps what it held).
bool ExportStorageBin(const CMatrix_StorageBin& bin, const std::filesystem::path& path, std::string& message);

/// What an import did.
struct SStorageBinImport
{
    /// The bin that took the file's contents (to be selected); null when nothing changed.
    CMatrix_StorageBin* bin = nullptr;
    /// The folder that got the new bin (to be refreshed); null when an existing bin was replaced.
    CMatrix_Storage* folder = nullptr;
    /// 612 for a file of another configuration, else 0.
    int32_t error = 0;
    /// Entries of the file naming components the configuration lacks (not taken over).
    size_t dropped = 0;
    /// Every failure, and the dropped entries; empty after a clean import.
    std::string message;
};

/// The folder an import goes into for a selected node: the node itself when it is a folder,
/// else the nearest folder above it; null without one.
CMatrix_Storage* StorageImportFolder(CMatrix_Storage* selected);

/// Reads a bin file's bytes: the snapshot, or null with `error` (612 or 0) and `message` set.
std::unique_ptr<Transitory_StorageBin> ReadStorageBinBytes(CMatrix& root, std::string_view bytes, int32_t& error,
                                                           std::string& message);

/// Merges a snapshot into the configuration: over the bin of its own serial number; else as a
/// new bin in its recorded parent's folder (the parent itself when it is a folder, the parent's
/// folder when it is a bin); else as a new bin in `selected`'s import folder. Nothing changes
/// (message set) when none of these exists.
SStorageBinImport MergeStorageBin(CMatrix& root, CMatrix_Storage* selected, Transitory_StorageBin& snapshot);

/// Reads the file and merges it; a damaged or foreign file changes nothing.
SStorageBinImport ImportStorageBin(CMatrix& root, CMatrix_Storage* selected, const std::filesystem::path& path);

/// The listing's lines for the storage and everything below it (UTF-8, without line ends).
std::vector<std::string> StorageListingLines(const CMatrix_Storage& storage);
/// The listing's bytes: FF FE, then every line in UTF-16LE followed by CR LF.
std::string StorageListingBytes(const CMatrix_Storage& storage);
/// Writes the listing. False with `message` set on a failure (the file keeps what it held).
bool WriteStorageListing(const CMatrix_Storage& storage, const std::filesystem::path& path, std::string& message);
