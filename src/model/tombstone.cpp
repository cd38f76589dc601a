/*
 * Decides whether a deletion record is still alive and stores it in configuration archives; ageing
 * works on m_Time alone, and the creation time plays no part in it.
 */
#include "model/tombstone.h"

#include "core/cx_archive.h"
#include "core/precise_clock.h"

MV_IMPLEMENT_SERIAL(CTombstone, CObject, 1)

CTombstone::CTombstone() : m_CreationTime(GetPreciseTime()) {}

CTombstone::CTombstone(RSN rsn, bool persistent) : m_bPersistent(persistent), m_Rsn(rsn), m_CreationTime(GetPreciseTime())
{
}

bool CTombstone::IsAliveAndPersistent(uint64_t now) const
{
    if (!m_bPersistent)
        return false;
    // The comparison with now has to precede the subtraction: with m_Time = now + 1 the unsigned
    // difference would wrap to 2^64 - 1 and the tombstone would look expired.
    if (m_Time == 0 || m_Time >= now)
        return true;  // never ages, or stamped by a clock ahead of ours: age 0
    return now - m_Time < kLifetime;
}

bool CTombstone::IsAliveAndPersistent() const { return IsAliveAndPersistent(GetPreciseTime()); }

bool CTombstone::Touch(uint64_t time)
{
    if (time <= m_Time)
        return false;
    m_Time = time;
    return true;
}

void CTombstone::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "CTombstone");
    if (ar.IsStoring())
    {
        ar << kSchema;
        ar.WriteRsn(m_Rsn);
        ar << m_Time << m_bPersistent;
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    ar.ReadRsn(m_Rsn);
    ar >> m_Time >> m_bPersistent;
}
