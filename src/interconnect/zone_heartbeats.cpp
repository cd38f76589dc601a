// The heartbeat side of the register: what every record does on its tick, what each received
// datagram does to the record of its sender, the identity slots and the master chain.
//
// Master chain: the records that have a configuration and are online (or local) and share the
// configuration are linked in the order of their configuration load times (equal times by
// identifier text); the head is the master of every member.
//
//     head (master) <-> member <-> member        each member's master = head
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "app/application.h"
#include "core/cx_time.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "interconnect/zone_server.h"
#include "model/request_seam.h"

namespace zone_heartbeats_detail {

constexpr uint64_t kTicksPerMinute = 60 * kTicksPerSecond;

/// The 20-minute slot of a time: hour * 60 + minute / 20 (UTC).
int32_t TimeSlotOf(uint64_t time)
{
    const CxTimeFields fields = CxTime(time).ToFields();
    // The minute part is 0, 1 or 2, so slots of different hours cannot collide: 13:45 gives 13 *
    // 60 + 2 = 782 and 14:00 gives 840. No time of day yields a negative slot, which leaves -2
    // free as a marker in m_TimeSlot.
    return fields.hour * 60 + fields.minute / 20;
}

uint64_t WallClockNow()
{
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // A tick is 100 ns: one second of system_clock time, 1,000,000,000 ns, adds 10,000,000 ticks
    // to the epoch constant. The result is therefore directly comparable with GetPreciseTime.
    return kUnixEpochTicks + static_cast<uint64_t>(since / 100);
}

}  // namespace zone_heartbeats_detail

// --- the tick --------------------------------------------------------------------------------

bool CZoneRegister::CheckTimeSlot()
{
    const uint64_t now = GetPreciseTime();
    const int32_t slot = zone_heartbeats_detail::TimeSlotOf(now);
    if (slot == m_TimeSlot)
        return false;
    // -2 is set by NotifySystemTimeChange and equals no real slot, so the comparison above is
    // certain to fail on the first tick after a clock change.
    if (m_TimeSlot == -2)
        LogMessage("System Time:          - System change notification message received");
    const uint64_t wall = zone_heartbeats_detail::WallClockNow();
    // Both times are unsigned, so the smaller is taken from the larger; a plain difference would
    // wrap when the wall clock is behind.
    const uint64_t delta = wall > now ? wall - now : now - wall;
    LogMessage("System Time:          - %s, High Resolution Timer: %s, Delta: %s", FormatDateTime(wall).c_str(),
               FormatDateTime(now).c_str(), FormatTimeOfDay(delta).c_str());
    m_TimeSlot = slot;
    return true;
}

// Only marks the slot as stale. The logging happens on the next ZoneServiceTick, where
// CheckTimeSlot sees the mismatch and the time reports of the records fall due again.
void CZoneRegister::NotifySystemTimeChange()
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
    m_TimeSlot = -2;
}

// Works in two phases: under the write lock the records change and what must go out is collected
// in `actions`; Execute runs after the lock's scope has closed, so sending and posting do not
// extend the time the register is locked. Code added to the loop should queue its output the same
// way.
void CZoneRegister::ZoneServiceTick(uint32_t elapsedMs)
{
    SActions actions;
    {
        CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
        const bool newSlot = CheckTimeSlot();
        for (const auto& record : m_Records)
        {
            // Zero means "report due", so TickRecord logs the server's time at its next heartbeat
            // expiry without waiting for kTimeReportMs, provided a heartbeat has come in since the
            // last report.
            if (newSlot)
                record->m_LastTimeReport = 0;
            TickRecord(*record, elapsedMs, actions);
        }
    }
    Execute(actions);
}

// Runs two independent countdowns for a record, one for posting its GPI states and one for its
// heartbeat. The local record takes part in the first alone. Callers hold the zone write lock, and
// output goes to `actions`.
void CZoneRegister::TickRecord(CZoneServer& record, uint32_t elapsedMs, SActions& actions)
{
    // Server-state GPIs: online, and the same master as this server.
    if (record.m_GpiBase > 0 && record.m_IdentitySlot >= 0 && CountDownTimeout(record.m_GpiCountdown, elapsedMs))
    {
        record.m_GpiCountdown = kGpiPostMs;
        // In 64 bits: base and slot are settings and partner data; numbers past the GPI table
        // are not posted.
        const int64_t gpi = int64_t{record.m_GpiBase} + 4 * int64_t{record.m_IdentitySlot};
        // The null test on the master matters: two servers outside a chain both have a null master
        // and would otherwise count as having the same one.
        const bool sameMaster = record.HasConfiguration() && record.m_pMaster && m_pLocal &&
                                record.m_pMaster == m_pLocal->m_pMaster;
        // Four numbers are set aside per slot, and the first two are posted here: base 100 and
        // slot 3 give 112 for online and 113 for same master. The limit is tested for each number,
        // so a pair that straddles it still posts its first.
        if (gpi <= kMaxGpiNumber)
            actions.gpis.emplace_back(static_cast<int32_t>(gpi), record.m_bOnline || &record == m_pLocal);
        if (gpi + 1 <= kMaxGpiNumber)
            actions.gpis.emplace_back(static_cast<int32_t>(gpi + 1), sameMaster);
    }
    // The local test comes first, so this server's own record neither runs down a heartbeat
    // countdown nor goes offline for lack of answers.
    if (&record == m_pLocal || !CountDownTimeout(record.m_HeartbeatCountdown, elapsedMs))
        return;
    if (m_pLocal && !m_pLocal->m_bDeactivated && !record.m_bDeactivated)
        SendState(record, EHeartbeatKind::Request, actions);
    // OnHeartbeat refills the retries. With a setting of 3, three expiries without an answer bring
    // the count to 0 with the server still online, and the fourth takes it offline.
    if (record.m_RetriesLeft == 0)
        SetOnline(record, false, actions);
    else
        --record.m_RetriesLeft;
    // Evaluated after the retry step, so a server that has just gone offline already gets the
    // random backoff. One that is offline with retries left, such as a server reporting self
    // monitoring issues, keeps its normal interval.
    record.m_HeartbeatCountdown = !record.m_bOnline && record.m_RetriesLeft == 0
                                      ? Random(kBackoffLowMs, kBackoffHighMs)
                                      : record.m_HeartbeatInterval;
    const uint64_t now = GetPreciseTime();
    // A non-zero m_LastHeartbeat means one arrived since the last report. It is cleared below, so
    // a silent server is not reported again with an old time.
    if (record.m_LastHeartbeat != 0 &&
        (record.m_LastTimeReport == 0 || now - record.m_LastTimeReport > kTimeReportMs * kTicksPerMillisecond))
    {
        record.m_LastTimeReport = record.m_LastHeartbeat;
        record.m_LastHeartbeat = 0;
        // m_TimeOffset holds tenths of a millisecond, local time minus sender time. The sign is
        // turned for display: a server whose clock is 5 ms ahead has about -50 and is shown as +5.
        LogMessage("%s - Reported Server Time is %s (Offset: %fms)", record.m_AddressText.c_str(),
                   FormatDateTime(record.m_LastSenderTime).c_str(), -record.m_TimeOffset / 10.0);
    }
}

// --- sending ---------------------------------------------------------------------------------

bool CZoneRegister::CanSendTo(const CZoneServer& record) const
{
    return record.m_Addresses[0] != 0;
}

// Tells the partner about this server and, through the link flags, what has been received from
// that partner so far. The partner's ApplyLinkFlags treats a missing flag as a request to send,
// which is how a lost list or identity gets repeated.
void CZoneRegister::SendState(CZoneServer& record, EHeartbeatKind kind, SActions& actions)
{
    if (!m_pLocal || !CanSendTo(record))
        return;
    SHeartbeatState state;
    state.group = m_pLocal->m_Group;
    state.randomTag = m_pLocal->m_RandomTag;
    // The two masked flags describe this server rather than the link to the partner, so they are
    // taken out of the record's flags and set from the current state below.
    state.linkFlags = record.m_LinkFlags & ~(CZoneServer::kLinkSelfMonitoring | CZoneServer::kLinkLiveServer);
    if (m_Options.selfMonitoringStatus && m_Options.selfMonitoringStatus() != 0)
        state.linkFlags |= CZoneServer::kLinkSelfMonitoring;
    if (m_Options.app && m_Options.app->IsLiveServer())
        state.linkFlags |= CZoneServer::kLinkLiveServer;
    state.configuration = m_pLocal->m_Configuration;
    state.loadTime = m_pLocal->m_LoadTime;
    actions.datagrams.emplace_back(record.m_Addresses[0], BuildHeartbeatState(kind, m_Options.identity, state));
}

void CZoneRegister::SendServerList(CZoneServer& record, SActions& actions)
{
    if (!CanSendTo(record))
        return;
    std::vector<SHeartbeatListEntry> entries;
    std::vector<bool> isSender;
    // A partner whose identifier is not known yet gets an empty list. The datagram still goes out,
    // and receiving it is enough for the other side to set kLinkListReceived.
    if (record.m_bKnown)
        for (const auto& listed : m_Records)
        {
            // Address-only records have no identifier to tell.
            if (!listed->m_bKnown || listed->m_Addresses[0] == 0 || entries.size() == kHeartbeatListEntries)
                continue;
            SHeartbeatListEntry entry;
            entry.server = listed->m_Identifier;
            // Closes gaps: stored addresses A, 0, B, 0 are sent with A and B in the first two
            // places. The receiver needs this, as a record with a zero first address cannot be
            // sent to.
            size_t slot = 0;
            for (uint32_t address : listed->m_Addresses)
                if (address != 0)
                    entry.addresses[slot++] = address;
            entry.name = listed->m_Name;
            entries.push_back(std::move(entry));
            // Kept in step with `entries`, one flag per entry, so skipped records must add to
            // neither.
            isSender.push_back(listed.get() == m_pLocal);
        }
    actions.datagrams.emplace_back(record.m_Addresses[0],
                                   BuildHeartbeatServerList(m_Options.identity, entries, isSender));
}

void CZoneRegister::SendIdentities(CZoneServer& record, SActions& actions)
{
    if (&record == m_pLocal || !CanSendTo(record))
        return;
    for (const auto& claimed : m_Records)
    {
        // A zero stamp means that no slot has been claimed. Claims of other servers are passed on
        // as well as the local one, one datagram per claim.
        if (claimed->m_IdentityStamp == 0)
            continue;
        SHeartbeatIdentity identity{claimed->m_Identifier, claimed->m_IdentityStamp, claimed->m_IdentitySlot};
        actions.datagrams.emplace_back(record.m_Addresses[0], BuildHeartbeatIdentity(m_Options.identity, identity));
    }
}

// --- receiving -------------------------------------------------------------------------------

void CZoneRegister::ReceiveDatagram(const uint8_t* data, size_t length, const SIpv4Endpoint& sender)
{
    // Unframing needs nothing from the register, so it is done before the lock is taken and bad
    // frames do not hold it for the check.
    std::optional<std::vector<uint8_t>> payload = UnframeHeartbeat(data, length, m_Options.key);
    SActions actions;
    {
        CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
        if (!payload)
        {
            // Bad frames are dropped silently; in a keyed zone a missing or wrong tag is told.
            if (m_Options.key.IsSet() && UnframeHeartbeat(data, length, CZoneKey()))
                TraceRefusal("datagram without a good zone key tag", sender);
            return;
        }
        HandlePayload(*payload, sender, actions);
    }
    Execute(actions);
}

// The order is part of the contract: header and admission tests come before a record may be
// created, the time window needs that record, and the latency and the handlers follow once the
// datagram is accepted. Testing m_pLocal here lets OnHeartbeat use it without a test of its own.
void CZoneRegister::HandlePayload(const std::vector<uint8_t>& payload, const SIpv4Endpoint& sender,
                                  SActions& actions)
{
    const std::optional<SHeartbeatHeader> header = ParseHeartbeatHeader(payload);
    if (!header || header->version != kHeartbeatVersion || header->reserved != 0 || !m_pLocal)
        return;
    // The instance's own datagrams (a name in "Zone Peers" that is this server) change nothing.
    if (header->sender == m_Options.identity || header->sender.IsNull())
        return;
    // Without a key the address is all a datagram proves: one from an address no record holds
    // may not move a known server's record to itself or deactivate it.
    if (!m_Options.key.IsSet() && !IsAdmittedAddress(sender.address))
    {
        TraceRefusal("datagram of an address that is not admitted", sender);
        return;
    }
    CZoneServer* record = FindOrCreateLocked(&header->sender, &sender);
    if (!record)
        return;
    if (m_Options.key.IsSet())
    {
        const uint64_t window = kReplayWindowMs * kTicksPerMillisecond;
        // The first test guards the unsigned subtraction: with a newest time of 0, as before the
        // first datagram, the difference would wrap to a huge value and refuse everything.
        if (record->m_NewestSenderTime > window && header->senderTime < record->m_NewestSenderTime - window)
        {
            TraceRefusal("datagram older than its server's newest by over 60 s", sender);
            return;
        }
        // The maximum keeps a late datagram from lowering the mark. With a 60 s window, one sent
        // 30 s before the newest is accepted and the mark stays; one sent 61 s before it is
        // refused above.
        record->m_NewestSenderTime = std::max(record->m_NewestSenderTime, header->senderTime);
    }
    OnLatency(*record, header->senderTime);
    // A body that does not parse, or an unknown kind, has no further effect, though the latency
    // has been updated by then.
    switch (static_cast<EHeartbeatKind>(header->kind))
    {
        case EHeartbeatKind::Request:
        case EHeartbeatKind::Reply:
            if (const std::optional<SHeartbeatState> state = ParseHeartbeatState(payload))
                OnHeartbeat(*record, *header, *state, sender, header->kind == uint16_t(EHeartbeatKind::Request),
                            actions);
            break;
        case EHeartbeatKind::Deactivated:
            OnDeactivatedReply(*record, sender);
            break;
        case EHeartbeatKind::Identity:
            if (const std::optional<SHeartbeatIdentity> identity = ParseHeartbeatIdentity(payload))
                OnIdentity(*record, *identity, actions);
            break;
        case EHeartbeatKind::ServerList:
            if (const auto entries = ParseHeartbeatServerList(payload))
                OnServerList(*record, *header, *entries, sender);
            break;
        default:
            break;
    }
}

void CZoneRegister::OnLatency(CZoneServer& record, uint64_t senderTime)
{
    // A sender ahead of this clock makes the unsigned difference wrap, and the cast turns it back
    // into a negative number. Dividing by 1000 ticks of 100 ns gives tenths of a millisecond.
    const int64_t difference = static_cast<int64_t>(GetPreciseTime() - senderTime) / 1000;
    const int64_t latency = std::clamp<int64_t>(difference, INT32_MIN, INT32_MAX);
    // Smoothed average with ten parts old value and one part new: from 0, a sample of 110 gives
    // 10, and a second one gives (100 + 110) / 11 = 19. The sum is formed in 64 bits because ten
    // times the old value may exceed 32.
    record.m_TimeOffset = static_cast<int32_t>((int64_t{record.m_TimeOffset} * 10 + latency) / 11);
    const double shown = -record.m_TimeOffset / 10.0;
    const uint64_t now = GetPreciseTime();
    uint64_t due = m_OffsetTraceDue.load();
    // One due time serves the whole register, so the trace shows whichever server's datagram comes
    // first after it, not one line per server. The exchange lets a single caller move the due time
    // and write the line.
    if (now >= due && m_OffsetTraceDue.compare_exchange_strong(due, now + kOffsetTraceMs * kTicksPerMillisecond))
        TracePlain("\v*** Server %s has time offset: %.2lfms...\v", record.m_AddressText.c_str(), shown);
    // The log, unlike the trace, gets one line per server and 20-minute slot.
    if (record.m_OffsetLogSlot != m_TimeSlot)
    {
        record.m_OffsetLogSlot = m_TimeSlot;
        LogMessage("%s - Server time offset: %.2lfms", record.m_AddressText.c_str(), shown);
    }
}

// Handles requests and replies alike; a request is answered first. The answer therefore carries
// the link flags as they stood before this heartbeat, while the address is already updated because
// the answer goes to the record's first one.
void CZoneRegister::OnHeartbeat(CZoneServer& record, const SHeartbeatHeader& header, const SHeartbeatState& state,
                                const SIpv4Endpoint& sender, bool request, SActions& actions)
{
    record.m_LastHeartbeat = GetPreciseTime();
    record.m_LastSenderTime = header.senderTime;
    SetAddress(record, sender.address);
    if (request)
    {
        if (m_pLocal->m_bDeactivated)
            actions.datagrams.emplace_back(record.m_Addresses[0], BuildHeartbeatDeactivated(m_Options.identity));
        else
            SendState(record, EHeartbeatKind::Reply, actions);
    }
    record.m_RetriesLeft = record.m_RetriesSetting;
    // After a request, this side waits 10 ms longer than the interval. With 1000 ms on both sides,
    // the requester restarts at 1000 and the answering side at 1010, so the same side tends to ask
    // again and the two do not both send requests.
    record.m_HeartbeatCountdown = record.m_HeartbeatInterval + (request ? 10 : 0);
    if (state.linkFlags & CZoneServer::kLinkSelfMonitoring)
    {
        // Told once per spell, not with every heartbeat.
        if (!record.m_bReportsIssues)
        {
            LogMessage("%s - Server reports Self Monitoring Issues", record.m_AddressText.c_str());
            TraceHighlighted("\v*** Server %s reports Self Monitoring Issues...\v", record.m_AddressText.c_str());
        }
        record.m_bReportsIssues = true;
        // Such a server counts as offline although its heartbeats arrive, which also takes it out
        // of the master chain.
        SetOnline(record, false, actions);
    }
    else
    {
        record.m_bReportsIssues = false;
        SetOnline(record, true, actions);
    }
    record.m_Group = state.group;
    record.m_RandomTag = state.randomTag;
    // The chain is ordered by load time: a reload of the same configuration moves the server.
    const bool relink = record.m_Configuration != state.configuration || record.m_LoadTime != state.loadTime;
    record.m_LoadTime = state.loadTime;
    record.m_Configuration = state.configuration;
    if (relink)
        Relink(record);
    ApplyLinkFlags(record, state.linkFlags, actions);
}

void CZoneRegister::OnDeactivatedReply(CZoneServer& record, const SIpv4Endpoint& sender)
{
    SetAddress(record, sender.address);
    // The answer proves the server is reachable, so its retries are refilled even though it is
    // marked deactivated and offline.
    record.m_RetriesLeft = record.m_RetriesSetting;
    record.m_HeartbeatCountdown = record.m_HeartbeatInterval;
    Deactivate(record);
    SActions none;  // going offline verifies no link
    SetOnline(record, false, none);
}

// Reads the flags from the partner's side: they say what the partner has received from this
// server. What is missing is sent again with each heartbeat until the partner confirms it.
void CZoneRegister::ApplyLinkFlags(CZoneServer& record, uint32_t flags, SActions& actions)
{
    if (!(flags & CZoneServer::kLinkListReceived))
        SendServerList(record, actions);
    else if (!(flags & CZoneServer::kLinkIdentitiesReceived))
        SendIdentities(record, actions);
    if (!(flags & CZoneServer::kLinkOnline) && CanSendTo(record))
        actions.links.emplace_back(record.m_Addresses[0], false);
    CApplication* app = m_Options.app;
    // Live status spreads from partner to partner, since SendState passes it on once the
    // application reports it. It is not withdrawn here when the partner stops being live.
    if ((flags & CZoneServer::kLinkLiveServer) && app && !app->IsLiveServer())
    {
        app->SetLiveServer(true);
        app->WriteProfileString("Settings", "Live Server", "ASK");
        TracePlain("\v*** Server %s is a live server: this server is one too (asked at the next start)\v",
                   record.m_AddressText.c_str());
    }
}

// Acts on changes alone and returns whether there was one, so the repeated calls from heartbeats
// and expired retries do not log, write the status or relink again.
bool CZoneRegister::SetOnline(CZoneServer& record, bool online, SActions& actions)
{
    if (record.m_bOnline == online)
        return false;
    record.m_bOnline = online;
    if (online)
    {
        record.m_LinkFlags |= CZoneServer::kLinkOnline;
        // Comes before the link test below, which reads the record's deactivated state.
        Activate(record);
        LogMessage("%s - Server is ONLINE", record.m_AddressText.c_str());
        TraceHighlighted("\v*** Server %s is ONLINE...\v", record.m_AddressText.c_str());
        WriteStatus(record, "Online");
        if (m_pLocal && !m_pLocal->m_bDeactivated && !record.m_bDeactivated && CanSendTo(record))
            actions.links.emplace_back(record.m_Addresses[0], true);
    }
    else
    {
        record.m_LinkFlags &= ~CZoneServer::kLinkOnline;
        LogMessage("%s - Server is OFFLINE", record.m_AddressText.c_str());
        TracePlain("\v*** Server %s is OFFLINE...\v", record.m_AddressText.c_str());
        WriteStatus(record, "Offline");
    }
    // Chain membership depends on m_bOnline, so relinking has to follow the assignment above.
    Relink(record);
    return true;
}

// --- identities ------------------------------------------------------------------------------

void CZoneRegister::OnIdentity(CZoneServer& record, const SHeartbeatIdentity& identity, SActions& actions)
{
    TracePlain("\v>>> %s - %s, %s - Identity: %d\v", record.m_AddressText.c_str(),
               platform::ToString(identity.server).c_str(), FormatDateTime(identity.stamp).c_str(), identity.slot);
    // Set before the checks, so even a null or refused identity counts as an answer and stops the
    // sender from being asked over and over.
    record.m_LinkFlags |= CZoneServer::kLinkIdentitiesReceived;
    if (identity.server.IsNull())
        return;
    if (!IsSlotInRange(identity.slot))
    {
        TracePlain("\v*** Zone: identity slot %d of %s from %s refused (slots 0..%u)\v", identity.slot,
                   platform::ToString(identity.server).c_str(), record.m_AddressText.c_str(), m_Options.recordLimit - 1);
        return;
    }
    CZoneServer* concerned = FindOrCreateLocked(&identity.server, nullptr);
    // Partners also pass on what they hold about this server. That is ignored: the local claim is
    // changed by ClaimFreeSlot, not by what others report.
    if (!concerned || concerned == m_pLocal)
        return;
    // A different slot is taken over whatever its stamp; for the same slot the stamp has to be
    // newer. Repeats of a known claim thus cause no storing.
    if (concerned->m_IdentitySlot != identity.slot || identity.stamp > concerned->m_IdentityStamp)
    {
        concerned->m_IdentityStamp = identity.stamp;
        concerned->m_IdentitySlot = identity.slot;
        StoreIdentity(*concerned);
        // Clearing the flag makes the next state sent to that server ask for its identities again.
        concerned->m_LinkFlags &= ~CZoneServer::kLinkIdentitiesReceived;
    }
    if (!m_pLocal || m_pLocal->m_IdentitySlot != concerned->m_IdentitySlot)
        return;
    // The earlier claim keeps a contested slot: if the other server's stamp is 500 and the local
    // one 700, this server moves. On equal stamps the server with the greater identifier text
    // moves, so the two sides reach opposite decisions and just one gives way.
    const bool older = concerned->m_IdentityStamp < m_pLocal->m_IdentityStamp;
    const bool tieLost = concerned->m_IdentityStamp == m_pLocal->m_IdentityStamp &&
                         platform::ToString(m_pLocal->m_Identifier) > platform::ToString(concerned->m_Identifier);
    if (older || tieLost)
        ClaimFreeSlot(actions);
}

// Reached when the own slot equals one that OnIdentity has range-checked, so the modulo below
// starts from a valid, non-negative slot.
void CZoneRegister::ClaimFreeSlot(SActions& actions)
{
    // The first free slot above the own one, going round within the slots there are.
    const auto slots = static_cast<int32_t>(m_Options.recordLimit);
    const auto taken = [&](int32_t slot) {
        return std::any_of(m_Records.begin(), m_Records.end(), [&](const std::unique_ptr<CZoneServer>& record) {
            return record.get() != m_pLocal && record->m_IdentityStamp != 0 && record->m_IdentitySlot == slot;
        });
    };
    int32_t candidate = -1;
    // Steps run from 1 to slots - 1, which visits the other slots once and leaves out the own:
    // with 4 slots and own slot 3 the order is 0, 1, 2.
    for (int32_t step = 1; step < slots && candidate < 0; ++step)
        if (const int32_t slot = (m_pLocal->m_IdentitySlot + step) % slots; !taken(slot))
            candidate = slot;
    if (candidate < 0)
    {
        TracePlain("\v*** Zone: no free identity slot among %d; slot %d kept\v", slots, m_pLocal->m_IdentitySlot);
        return;
    }
    // The fresh stamp makes this the later claim, so should the new slot turn out to be contested
    // by an older claim, this server gives way again.
    m_pLocal->m_IdentityStamp = GetPreciseTime();
    m_pLocal->m_IdentitySlot = candidate;
    StoreIdentity(*m_pLocal);
    // Every partner re-sends its identities, and hears of the new claim at once: its record of
    // this server would otherwise keep the old slot.
    const SHeartbeatIdentity claim{m_Options.identity, m_pLocal->m_IdentityStamp, candidate};
    for (const auto& record : m_Records)
    {
        record->m_LinkFlags &= ~CZoneServer::kLinkIdentitiesReceived;
        if (record.get() != m_pLocal && record->m_bKnown && CanSendTo(*record))
            actions.datagrams.emplace_back(record->m_Addresses[0], BuildHeartbeatIdentity(m_Options.identity, claim));
    }
    TracePlain("\v*** Zone: identity slot %d claimed\v", candidate);
}

// --- server lists ----------------------------------------------------------------------------

void CZoneRegister::OnServerList(CZoneServer& record, const SHeartbeatHeader& header,
                                 const std::vector<SHeartbeatListEntry>& entries, const SIpv4Endpoint& sender)
{
    TracePlain("\v>>> %s\v", record.m_AddressText.c_str());
    record.m_RetriesLeft = record.m_RetriesSetting;
    record.m_HeartbeatCountdown = record.m_HeartbeatInterval;
    // Set even for an empty list; the next state sent to this partner then no longer asks for one.
    record.m_LinkFlags |= CZoneServer::kLinkListReceived;
    for (const SHeartbeatListEntry& entry : entries)
    {
        if (entry.server.IsNull())
            continue;
        CZoneServer* listed = FindOrCreateLocked(&entry.server, &sender);
        // The partner's list can contain this server too; its own addresses and name are not taken
        // from others.
        if (!listed || listed == m_pLocal)
            continue;
        bool changed = false;
        // The four places are replaced as a whole, zeros included, so an address the partner no
        // longer lists disappears here as well. Storing is limited to real changes because lists
        // can repeat.
        for (size_t i = 0; i < 4; ++i)
            if (listed->m_Addresses[i] != entry.addresses[i])
            {
                listed->m_Addresses[i] = entry.addresses[i];
                changed = true;
            }
        if (changed)
        {
            StoreAddresses(*listed);
            Touch();
        }
        // Below message version 2 the name field is not used and the address text with a leading
        // "~" stands in for it. From version 2 on, an empty name leaves the present one alone.
        if (header.messageVersion < 2)
            SetName(*listed, "~" + listed->m_AddressText);
        else if (!entry.name.empty())
            SetName(*listed, entry.name);
        TracePlain("\v++> %s\v", listed->GetDisplayText().c_str());
    }
}

// --- the master chain ------------------------------------------------------------------------

void CZoneRegister::Unlink(CZoneServer& record)
{
    // A null master is the mark of a record outside a chain, which makes a second call harmless.
    if (!record.m_pMaster)
        return;
    // When the head leaves, its successor takes over: in A, B, C without A, both B and C get B as
    // master. This has to run while the record's next pointer is still intact; a sole member has
    // no one to update.
    if (record.m_pMaster == &record)
        for (CZoneServer* member = record.m_pNext; member; member = member->m_pNext)
            member->m_pMaster = record.m_pNext;
    if (record.m_pPrevious)
        record.m_pPrevious->m_pNext = record.m_pNext;
    if (record.m_pNext)
        record.m_pNext->m_pPrevious = record.m_pPrevious;
    record.m_pMaster = record.m_pNext = record.m_pPrevious = nullptr;
}

// Takes the record out of its chain and inserts it anew, so it must be called after a change of
// online state, configuration or load time. A record that no longer qualifies simply stays out.
void CZoneRegister::Relink(CZoneServer& record)
{
    WriteValue(record, "Configuration", platform::ToString(record.m_Configuration).c_str());
    const CZoneServer* localMaster = m_pLocal ? m_pLocal->m_pMaster : nullptr;
    // Noted before Unlink clears the master, so that leaving the local chain is also dumped below.
    const bool wasInLocalChain = record.m_pMaster && record.m_pMaster == localMaster;
    Unlink(record);
    const bool local = record.m_Role == CZoneServer::eeRole_Local;
    if (record.HasConfiguration() && (record.m_bOnline || local))
    {
        CZoneServer* head = nullptr;
        for (const auto& other : m_Records)
            if (other.get() != &record && (other->m_bOnline || other->m_Role == CZoneServer::eeRole_Local) &&
                other->m_Configuration == record.m_Configuration)
            {
                // One match is enough to find the chain, as its members share the same head.
                head = other->m_pMaster;
                break;
            }
        if (!head)
        {
            record.m_pMaster = &record;
        }
        else
        {
            // By load time; equal times by identifier, so that every server orders alike.
            const std::string identifier = platform::ToString(record.m_Identifier);
            auto goesBefore = [&](const CZoneServer* member) {
                return record.m_LoadTime < member->m_LoadTime ||
                       (record.m_LoadTime == member->m_LoadTime && identifier < platform::ToString(member->m_Identifier));
            };
            CZoneServer* later = head;
            CZoneServer* last = nullptr;
            // Stops at the first member that belongs after the record. With load times 100, 200,
            // 300 and a record of 250, `later` ends at 300 and `last` at 200; a record of 400 runs
            // off the end and leaves `later` null.
            while (later && !goesBefore(later))
            {
                last = later;
                later = later->m_pNext;
            }
            if (later == head)
            {
                // Earliest of all: the new head and master of every member.
                record.m_pNext = head;
                head->m_pPrevious = &record;
                // Starts at the record itself, so m_pNext must already point to the old head for
                // the walk to reach the other members.
                for (CZoneServer* member = &record; member; member = member->m_pNext)
                    member->m_pMaster = &record;
            }
            else
            {
                record.m_pPrevious = last;
                record.m_pNext = later;
                // `last` is set here: the walk passed at least the head, or the branch above would
                // have been taken.
                last->m_pNext = &record;
                if (later)
                    later->m_pPrevious = &record;
                record.m_pMaster = head;
            }
        }
    }
    // Read again because the insertion or removal may have given the local server another master.
    localMaster = m_pLocal ? m_pLocal->m_pMaster : nullptr;
    if (wasInLocalChain || (record.m_pMaster && record.m_pMaster == localMaster))
        DumpLocalChain();
    Touch();
}

void CZoneRegister::DumpLocalChain()
{
    if (!m_pLocal)
        return;
    TracePlain("\vZoneDump\v");
    // Starts at the master, so the dump lists the chain in load order. If the local server is in
    // no chain, the heading stands alone.
    for (CZoneServer* member = m_pLocal->m_pMaster; member; member = member->m_pNext)
        TracePlain("====  %s  %s%s\v", FormatDateTime(member->m_LoadTime).c_str(), member->m_AddressText.c_str(),
                   member == m_pLocal ? " (Local)" : "");
}
