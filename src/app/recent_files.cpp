/*
 * Keeps a short list of paths without duplicates, newest first, and copies it between memory and
 * numbered profile strings; Add and Remove change memory only, until WriteList stores the result.
 */
#include "app/recent_files.h"

#include <algorithm>

#include "app/application.h"

namespace recent_files {

std::string EntryName(size_t index)
{
    return "File" + std::to_string(index + 1);
}

}  // namespace recent_files

void CRecentFileList::ReadList(const CApplication& app)
{
    m_Entries.clear();
    for (size_t i = 0; i < kSize; ++i)
    {
        // Empty or missing entries are skipped, so gaps close: File1 and File3 alone become
        // entries 0 and 1.
        const std::string path = app.GetProfileString(kSection, recent_files::EntryName(i).c_str(), "");
        if (!path.empty())
            m_Entries.push_back(path);
    }
}

void CRecentFileList::WriteList(CApplication& app) const
{
    for (size_t i = 0; i < kSize; ++i)
    {
        const std::string name = recent_files::EntryName(i);
        // A null value clears slots beyond the list's end, so removed paths do not return.
        app.WriteProfileString(kSection, name.c_str(), i < m_Entries.size() ? m_Entries[i].c_str() : nullptr);
    }
}

void CRecentFileList::Add(const std::string& path)
{
    if (path.empty())
        return;
    m_Entries.erase(std::remove(m_Entries.begin(), m_Entries.end(), path), m_Entries.end());
    m_Entries.insert(m_Entries.begin(), path);
    if (m_Entries.size() > kSize)
        m_Entries.resize(kSize);
}

void CRecentFileList::Remove(size_t index)
{
    if (index < m_Entries.size())
        m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(index));
}
