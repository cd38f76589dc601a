// The recent-file list: the configurations opened last, newest first, kept in the settings
// section "Recent File List" as "File1" .. "File8".
#pragma once

#include <string>
#include <vector>

class CApplication;

class CRecentFileList
{
public:
    static constexpr size_t kSize = 8;
    static constexpr char kSection[] = "Recent File List";

    /// Reads the list from the application's settings.
    void ReadList(const CApplication& app);
    /// Writes it back (missing entries deleted).
    void WriteList(CApplication& app) const;
    /// Puts `path` first (an equal entry moves up); the oldest falls off.
    void Add(const std::string& path);
    /// Removes entry `index` (0 = newest); nothing when there is none.
    void Remove(size_t index);
    const std::vector<std::string>& Entries() const { return m_Entries; }

private:
    std::vector<std::string> m_Entries;
};
