/*
 * Hands out shared objects for files in one folder, one live object per name regardless of letter
 * case, and caches each file's bytes until its modification time changes. Get finds or creates the
 * object, Load reads the file when nothing is cached, and GetContent returns the cached bytes. The
 * register holds only weak references, so an object lives as long as its users keep it, while its
 * name and index stay reserved. Locks are taken in the order register lock, the object's m_Lock,
 * settingsLock; new code must keep that order to avoid a deadlock.
 */
#include "core/shared_resource.h"

#include <chrono>
#include <unordered_map>

#include "core/cx_time.h"
#include "core/read_write_lock.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "platform/file_util.h"

namespace shared_resource_detail {

struct SRegister
{
    CxReadWriteLockObject lock;  // names and table
    std::unordered_map<std::string, std::shared_ptr<CxSharedResource::CResourceHandel>> names;
    // The entry at position i belongs to the handle whose index is i; entries are replaced but not
    // removed, so an index stays valid.
    std::vector<std::weak_ptr<CxSharedResource>> table;

    std::mutex settingsLock;  // folder and limit
    std::filesystem::path folder = "Resources/tqzPanel";
    uint64_t sizeLimit = CxSharedResource::kDefaultSizeLimit;
};

SRegister& Register()
{
    static SRegister state;
    return state;
}

std::string LowerCase(std::string_view name)
{
    std::string key(name);
    for (char& c : key)
        c = AsciiLower(c);
    return key;
}

/// The file's last-write time on the 1601 scale; false when it cannot be read.
bool FileTime(const std::filesystem::path& path, uint64_t& time)
{
    std::chrono::system_clock::time_point written;
    if (platform::GetFileModificationTime(path, written))
        return false;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
    // Rounds down, also before 1970, so that nanoseconds stays within 0 to 999999999. For since =
    // -1 plain division would give 0 seconds; here (-1 - 999999999) / 1000000000 is -1, and
    // 999999999 nanoseconds remain.
    const int64_t seconds = since >= 0 ? since / 1000000000 : (since - 999999999) / 1000000000;
    const auto nanoseconds = static_cast<uint32_t>(since - seconds * 1000000000);
    const std::optional<CxTime> converted = CxTime::FromUnix(seconds, nanoseconds);
    time = converted ? converted->GetValue() : 0;
    return true;
}

}  // namespace shared_resource_detail

void CxSharedResource::SetFolder(std::filesystem::path folder)
{
    auto& state = shared_resource_detail::Register();
    std::lock_guard hold(state.settingsLock);
    state.folder = std::move(folder);
}

std::filesystem::path CxSharedResource::GetFolder()
{
    auto& state = shared_resource_detail::Register();
    std::lock_guard hold(state.settingsLock);
    return state.folder;
}

void CxSharedResource::SetSizeLimit(uint64_t bytes)
{
    auto& state = shared_resource_detail::Register();
    std::lock_guard hold(state.settingsLock);
    state.sizeLimit = bytes;
}

uint64_t CxSharedResource::GetSizeLimit()
{
    auto& state = shared_resource_detail::Register();
    std::lock_guard hold(state.settingsLock);
    return state.sizeLimit;
}

bool CxSharedResource::IsAcceptableName(std::string_view name)
{
    // The name is appended to the folder, so it has to be a single path component. ".." is looked
    // for anywhere, so "a..b" is refused too.
    return !name.empty() && name.find("..") == std::string_view::npos && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::shared_ptr<CxSharedResource> CxSharedResource::Get(std::string_view name)
{
    if (name.empty())
        return nullptr;
    if (!IsAcceptableName(name))
    {
        const std::string text(name);
        TraceHighlighted("PictureResource: %s - name refused (no folders or \"..\")\v", text.c_str());
        return nullptr;
    }
    auto& state = shared_resource_detail::Register();
    const std::string key = shared_resource_detail::LowerCase(name);
    {
        CxLockGuard read(&state.lock, CxLockGuard::eLockRead);
        if (auto it = state.names.find(key); it != state.names.end())
            if (std::shared_ptr<CxSharedResource> live = it->second->resource.lock())
                return live;
    }
    // The read lock ended with its block, so what was seen under it may no longer hold and the
    // lookup is repeated.
    CxLockGuard write(&state.lock, CxLockGuard::eLockWrite);
    std::shared_ptr<CResourceHandel>& handle = state.names[key];
    if (handle)
    {
        if (std::shared_ptr<CxSharedResource> live = handle->resource.lock())
            return live;  // made by another thread meanwhile
    }
    else
    {
        handle = std::make_shared<CResourceHandel>();
        handle->index = static_cast<int32_t>(state.table.size());
    }
    auto resource = std::make_shared<CxSharedResource>(handle->index, key);
    // Takes the file's time now, so that a later CheckForChange reports only changes made after
    // this point.
    resource->CheckForChange();
    handle->resource = resource;
    // A new name has an index equal to the table size and is appended; a name whose object had
    // expired goes back into its old slot and so keeps its number.
    if (static_cast<size_t>(handle->index) == state.table.size())
        state.table.push_back(resource);
    else
        state.table[static_cast<size_t>(handle->index)] = resource;
    return resource;
}

std::shared_ptr<CxSharedResource> CxSharedResource::GetByNumber(int32_t number)
{
    auto& state = shared_resource_detail::Register();
    CxLockGuard read(&state.lock, CxLockGuard::eLockRead);
    // Numbers start at 1, so number 1 is table[0]. A number in range still gives null when its
    // object has expired.
    if (number < 1 || static_cast<size_t>(number) > state.table.size())
        return nullptr;
    return state.table[static_cast<size_t>(number - 1)].lock();
}

CxSharedResource::CxSharedResource(int32_t index, std::string name) : m_Index(index), m_Name(std::move(name)) {}

uint64_t CxSharedResource::GetTime() const
{
    std::lock_guard hold(m_Lock);
    return m_Time;
}

std::filesystem::path CxSharedResource::GetPath() const
{
    // m_Name is the lower-cased key from Get, so the file is looked for under its lower-case name.
    return GetFolder() / m_Name;
}

bool CxSharedResource::CheckForChange()
{
    std::lock_guard hold(m_Lock);
    return CheckForChangeLocked();
}

// The caller must hold m_Lock. True means that the time differs from the stored one, whether newer
// or older; a missing file gives false but still drops the cached bytes.
bool CxSharedResource::CheckForChangeLocked()
{
    uint64_t time = 0;
    if (!shared_resource_detail::FileTime(GetPath(), time))
    {
        // A file that is gone is not served from the cache any more.
        m_Content.reset();
        return false;
    }
    if (time == m_Time)
        return false;
    m_Time = time;
    m_Content.reset();
    return true;
}

bool CxSharedResource::Load()
{
    std::lock_guard hold(m_Lock);
    CheckForChangeLocked();
    // The check above drops outdated bytes, so any that are left are current and the file need not
    // be read.
    if (m_Content)
        return true;
    const uint64_t limit = GetSizeLimit();
    std::string bytes;
    const std::error_code error = platform::ReadFileBytes(GetPath(), bytes, static_cast<size_t>(limit));
    if (error == std::errc::file_too_large)
        TraceHighlighted("PictureResource: %s - File larger than %llu bytes\v", m_Name.c_str(),
                         static_cast<unsigned long long>(limit));
    // An empty file gives an empty vector, not null, so it counts as loaded.
    if (!error)
        m_Content = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    if (!m_Content)
        TraceHighlighted("PictureResource: %s - Load Failed\v", m_Name.c_str());
    return m_Content != nullptr;
}

// Null until a Load succeeds, and again once a check finds the file changed or gone. The bytes are
// shared and constant, so a caller's copy of the pointer stays valid after m_Content is reset.
std::shared_ptr<const std::vector<uint8_t>> CxSharedResource::GetContent() const
{
    std::lock_guard hold(m_Lock);
    return m_Content;
}
