// Storage bins from older partners: the 334 record 0x4403 of versions 0 and 1 and the
// replacement message 329. Both carry a bin's connects as a plain list (this build sends the
// bin's copy instead, record version 2):
//
//     i32   entry count
//     per entry: i32 type; type 1 continues with RSN target, RSN source, u64 time
//
// A listed connect whose target this configuration lacks is left out; the list is read to its
// end in any case, so the records after it stay readable.

#include "interconnect/state_sync.h"

#include <cinttypes>
#include <charconv>
#include <mutex>

#include "core/archive.h"
#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/document_file.h"
#include "document/storage_groups.h"
#include "interconnect/component_ref.h"
#include "model/matrix.h"
#include "model/storage_seam.h"
#include "storage/storage_bin.h"
#include "storage/stored_entries.h"

namespace state_sync_storage {

/// The entry type that carries a connect.
constexpr int32_t kListedConnect = 1;
/// Bytes of the smallest entry (its type).
constexpr uint64_t kEntryTypeBytes = 4;

struct SListedConnect
{
    RSN target;
    RSN source;
    uint64_t time = 0;
};

std::vector<SListedConnect> ReadListedConnects(CxArchive& ar)
{
    int32_t count = 0;
    ar >> count;
    if (count < 0)
        ar.ThrowArchive(CArchiveException::badIndex, "negative entry count");
    ar.EnsureAvailable(static_cast<uint64_t>(count), kEntryTypeBytes);
    std::vector<SListedConnect> connects;
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t type = 0;
        ar >> type;
        if (type != kListedConnect)
            continue;
        SListedConnect& connect = connects.emplace_back();
        ar.ReadRsn(connect.target);
        ar.ReadRsn(connect.source);
        ar >> connect.time;
    }
    return connects;
}

/// The bin's entries become the listed connects (under the storage section, which the caller
/// holds); each new entry keeps the connect's time as its stamp.
void ReplaceEntries(CMatrix& root, CMatrix_StorageBin& bin, const std::vector<SListedConnect>& connects)
{
    bin.ClearEntries();
    std::vector<CMatrix_Store*> entries;
    for (const SListedConnect& connect : connects)
        if (CmSignal* target = FindSignalByRsn(root, connect.target))
        {
            CmSignal* source = FindSignalByRsn(root, connect.source);
            auto* entry = new CMatrix_StoreSignal(&root.GetCommissioner(), target, source);
            entry->SetStateTime(CxTime(connect.time));
            entries.push_back(entry);
        }
    bin.AppendStoreEntries(entries);
}

/// scanf's "%d,%I64x,%I64x": blanks before each field, a decimal number, then two hex numbers
/// (an "0x" prefix allowed); false unless all three are there.
bool ParseReplacementText(std::string_view text, uint64_t& time, uint64_t& serial)
{
    size_t at = 0;
    auto field = [&](int base, uint64_t& value) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        if (base == 10 && at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        if (base == 16 && text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X'))
            at += 2;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value, base);
        if (error != std::errc())
            return false;
        at = static_cast<size_t>(end - text.data());
        return true;
    };
    auto comma = [&] {
        if (at >= text.size() || text[at] != ',')
            return false;
        ++at;
        return true;
    };
    uint64_t number = 0;
    return field(10, number) && comma() && field(16, time) && comma() && field(16, serial);
}

}  // namespace state_sync_storage

namespace state_sync {

namespace sss = state_sync_storage;

void ApplyOlderStorageBinRecord(CMatrix& root, CxArchive& ar, uint64_t stamp)
{
    RSN rsn;
    ar.ReadRsn(rsn);
    const std::vector<sss::SListedConnect> connects = sss::ReadListedConnects(ar);
    CMatrix_StorageBin* bin = nullptr;
    {
        std::lock_guard section(GetStorageSection());
        bin = AsBin(LookupComponent(root, rsn));
        if (!bin || stamp <= bin->GetStamp1())
            return;
        bin->SetStamps(stamp, stamp);
        sss::ReplaceEntries(root, *bin, connects);
    }
    if (root.GetDocument())
        UpdateStorageGroupSnapshot(root, bin);
}

void ApplyStorageBinReplacement(CMatrix& root, const std::string& linkName, const std::string& text,
                                const std::vector<uint8_t>& block)
{
    uint64_t time = 0;
    uint64_t serial = 0;
    if (!sss::ParseReplacementText(text, time, serial))
    {
        TracePlain("\v*** %s: storage bin replacement refused: \"%s\" is not number, time and serial\v",
                   linkName.c_str(), text.c_str());
        return;
    }
    CMemFile file(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
    CxArchive ar(&file, CArchive::load, 4096);
    std::vector<sss::SListedConnect> connects;
    try
    {
        uint16_t version = 0;  // not used
        ar >> version;
        connects = sss::ReadListedConnects(ar);
    }
    catch (const CException& error)
    {
        TracePlain("\v*** %s: storage bin replacement refused: %s\v", linkName.c_str(), error.what());
        return;
    }
    std::lock_guard section(GetStorageSection());
    CMatrix_StorageBin* bin = AsBin(LookupComponent(root, RSN(serial)));
    if (!bin || time <= bin->GetSavedTime())
        return;
    bin->SetStamps(0, time);
    TracePlain("Storage: %s - %s", FormatTimeOfDay(time).c_str(), bin->GetShortName().c_str());
    sss::ReplaceEntries(root, *bin, connects);
}

}  // namespace state_sync
