// CTombstone: the record that a run-time component (scheduled event, signal lock, alarm entry)
// with a given RSN was deleted. The configuration root keeps one per RSN; it stops an object
// with that RSN from being loaded again, deletes a live one when it arrives from a partner, and
// is saved (Tombstones state file) and passed on to partners while it is alive.
//
// Alive: persistent and not older than 60 days (a time of 0 never ages). A tombstone time in
// the future (a partner's clock ahead of ours) counts as age 0.
//
// Stored form: byte schema (1; the value read is not interpreted), RSN (compact), uint64 time,
// byte persistent. The creation time is not stored: a loaded tombstone is created at its load.
#pragma once

#include <cstdint>

#include "core/archive.h"
#include "core/rsn.h"

class CTombstone : public CObject
{
    MV_DECLARE_SERIAL(CTombstone)

public:
    /// 60 days in 100-ns units.
    static constexpr uint64_t kLifetime = 51'840'000'000'000ULL;
    static constexpr uint8_t kSchema = 1;

    /// Persistent off, RSN 0, time 0; created now.
    CTombstone();
    /// Time 0; created now.
    CTombstone(RSN rsn, bool persistent);

    RSN GetRsn() const { return m_Rsn; }
    bool IsPersistent() const { return m_bPersistent; }
    uint64_t GetTime() const { return m_Time; }
    void SetTime(uint64_t time) { m_Time = time; }
    uint64_t GetCreationTime() const { return m_CreationTime; }

    /// Persistent, and its time 0 or less than 60 days before `now`.
    bool IsAliveAndPersistent(uint64_t now) const;
    /// The same against the precise clock.
    bool IsAliveAndPersistent() const;
    /// Takes a newer time (unsigned comparison); true when it did.
    bool Touch(uint64_t time);

    void Serialize(CArchive& ar) override;

private:
    bool m_bPersistent = false;
    RSN m_Rsn;
    uint64_t m_Time = 0;
    uint64_t m_CreationTime = 0;
};
