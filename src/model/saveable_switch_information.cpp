/*
 * Loads and stores a small record of a serial number and 32-bit values, and guards a process-wide
 * message list with one mutex. The two parts share no state.
 */
#include "model/saveable_switch_information.h"

#include <deque>
#include <mutex>

#include "core/cx_archive.h"

MV_IMPLEMENT_SERIAL(CSaveableSwitchInformation, CObject, 1)

namespace switch_information_detail {

std::mutex g_MessagesMutex;
std::deque<std::unique_ptr<SData_Message>> g_Messages;

}  // namespace switch_information_detail

namespace sid = switch_information_detail;

void CSaveableSwitchInformation::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "CSaveableSwitchInformation");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kSchema;
        ar.WriteRsn(m_Rsn);
        ar.WriteCount(m_Values.size());
        for (uint32_t value : m_Values)
            ar << value;
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    // Schema 0 holds a name where later data holds the serial number, so each branch leaves the
    // other field as it was.
    if (schema == 0)
        ar >> m_Name;
    else
        ar.ReadRsn(m_Rsn);
    // The element size lets an oversized count be refused before assign allocates.
    const uint64_t count = ar.ReadCount(sizeof(uint32_t));
    m_Values.assign(static_cast<size_t>(count), 0);
    for (uint32_t& value : m_Values)
        ar >> value;
}

std::string GetHeadMessageText()
{
    // The text is copied out under the lock, so the caller's string survives a later
    // ClearMessages.
    std::lock_guard lock(sid::g_MessagesMutex);
    return sid::g_Messages.empty() ? std::string() : sid::g_Messages.front()->text;
}

void ClearMessages()
{
    std::lock_guard lock(sid::g_MessagesMutex);
    while (!sid::g_Messages.empty())
        sid::g_Messages.pop_front();
}

size_t CountMessages()
{
    std::lock_guard lock(sid::g_MessagesMutex);
    return sid::g_Messages.size();
}
