/*
 * Switches sources onto outputs through mask registers of a device and reports the state that the
 * device sends back. ShowCrosspoint only records a request; Tick turns requests into register
 * writes, one message at a time, and switches the old source off before the new one goes on.
 * HandleMessage keeps m_Registers as a copy of the device's registers, Decode derives each
 * target's source from it, and Report passes the changes to the bound layer. Requests, sources and
 * registers are shared under m_Lock, while Send and Report run without it.
 */
#include "comm/s101/s101_mx2.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "comm/s101/s101_bus_master.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace s101_mx2_detail {

constexpr size_t kDataStart = 3;  // a, command, x
// Three registers of eight bits give each target a mask of 24 bits, one for each source.
constexpr int32_t kMaskRegisters = 3;

const bool g_Registered = (RegisterS101SlaveType(CSerial_S101_Slave_MX2::kDeviceType, CSerial_S101_Slave_MX2::kDeviceType,
                                                 [](CSerial_S101_BusMaster* master, uint8_t address,
                                                    const s101::SIdentification& identification) {
                                                     return std::make_unique<CSerial_S101_Slave_MX2>(master, address,
                                                                                                     identification);
                                                 }),
                           true);

/// Register k (0..2) of target t's source mask.
size_t RegisterOf(int32_t target, int32_t k)
{
    // The registers lie in blocks of kTargets, so the three bytes of one target are kTargets apart
    // and not next to each other.
    return static_cast<size_t>(target + k * CSerial_S101_Slave_MX2::kTargets);
}

/// The other end of the target's group.
std::pair<int32_t, int32_t> GroupOf(int32_t target)
{
    // The ranges are half-open: the second number is the first target beyond the group.
    if (target < CSerial_S101_Slave_MX2::kFirstGroupTargets)
        return {0, CSerial_S101_Slave_MX2::kFirstGroupTargets};
    return {CSerial_S101_Slave_MX2::kFirstGroupTargets, CSerial_S101_Slave_MX2::kTargets};
}

/// Counts `countdown` down by `elapsed`; true when it reached 0 now or was 0.
bool CountDown(uint32_t& countdown, uint32_t elapsed)
{
    // Stops at 0 instead of wrapping: 30 less 50 gives 0 and true, 100 less 50 gives 50 and false.
    countdown = countdown > elapsed ? countdown - elapsed : 0;
    return countdown == 0;
}

}  // namespace s101_mx2_detail

namespace mx2 = s101_mx2_detail;

CSerial_S101_Slave_MX2::CSerial_S101_Slave_MX2(CSerial_S101_BusMaster* master, uint8_t address,
                                               const s101::SIdentification& identification)
    : CSerial_S101_Slave(master, address, identification)
{
    (void)mx2::g_Registered;
    RegisterRouterInterface(&m_Router);
}

CSerial_S101_Slave_MX2::~CSerial_S101_Slave_MX2()
{
    // Out of the list before anything goes: a broadcast holds the list's lock while it calls.
    UnregisterRouterInterface(&m_Router);
}

CmLayer* CSerial_S101_Slave_MX2::GetBoundLayer() const
{
    std::lock_guard hold(m_Lock);
    return m_pLayer;
}

int32_t CSerial_S101_Slave_MX2::GetCurrentSource(int32_t target) const
{
    std::lock_guard hold(m_Lock);
    return target >= 0 && target < kTargets ? m_Targets[static_cast<size_t>(target)].current : -1;
}

int32_t CSerial_S101_Slave_MX2::GetRequestedSource(int32_t target) const
{
    std::lock_guard hold(m_Lock);
    return target >= 0 && target < kTargets ? m_Targets[static_cast<size_t>(target)].requested : -1;
}

void CSerial_S101_Slave_MX2::OnOnline()
{
    {
        std::lock_guard hold(m_Lock);
        // -1 equals no decoded source, so the next message from the device is reported for every
        // target, unchanged ones included.
        for (STarget& target : m_Targets)
            target.reported = -1;
    }
    Reinitialize();
}

void CSerial_S101_Slave_MX2::OnOffline()
{
    std::lock_guard hold(m_Lock);
    m_pLayer = nullptr;
}

void CSerial_S101_Slave_MX2::Reinitialize()
{
    {
        std::lock_guard hold(m_Lock);
        // Starts the countdown after which Tick asks the device for its state. It is set before
        // the checks below, so it runs even if no layer gets bound.
        m_StateRequestCountdown = kStateRequestMs;
    }
    CMatrix_Document* document = GetMatrix();
    if (!HasIdentity() || !document)
    {
        // Unbound: a layer of a configuration that is gone must not be used.
        std::lock_guard hold(m_Lock);
        m_pLayer = nullptr;
        return;
    }
    int32_t index = -1;
    GetSettingInt("Layer-00", index);
    CmLayer* layer = index >= 0 ? GetLayerAt(document->GetMatrix(), index) : nullptr;
    {
        std::lock_guard hold(m_Lock);
        m_pLayer = layer;
    }
    // Only written here; Tick takes its delays from the constants.
    SetSettingInt("Delay", static_cast<int32_t>(kDelayMs));
}

void CSerial_S101_Slave_MX2::ShowCrosspoint(int32_t target, int32_t source)
{
    // Source 0 is accepted and means off; real sources start at 1.
    if (target < 0 || target >= kTargets || source < 0 || source > kSources)
        return;
    std::lock_guard hold(m_Lock);
    const auto [first, end] = mx2::GroupOf(target);
    for (int32_t other = first; other < end; ++other)
    {
        STarget& entry = m_Targets[static_cast<size_t>(other)];
        // Within a group a source belongs to one output: if another output shows or waits for
        // source 5 when it is requested here, that output is asked to go off. Source 0 is exempt,
        // since several outputs may be off together.
        if (other != target && source != 0 && (entry.current == source || entry.requested == source))
        {
            entry.requested = 0;
            entry.reported = -1;
        }
    }
    m_Targets[static_cast<size_t>(target)].requested = source;
    // Makes Decode report this target at the device's next message, even if the source is the one
    // reported before.
    m_Targets[static_cast<size_t>(target)].reported = -1;
}

// a 11 CC, then (register, 0) for every register of the target that holds bits, then (register,
// byte) for every non-zero byte of the new mask (1 << s) >> 1.
std::vector<uint8_t> CSerial_S101_Slave_MX2::BuildSwitch(int32_t target, int32_t source) const
{
    // Reads m_Registers, so the caller holds m_Lock. The clearing pairs come first because a
    // setting pair may name the same register and has to be the later write. A result of just
    // these three bytes means that there is nothing to write.
    std::vector<uint8_t> message{GetAddress(), eeWrite, kCommandMarker};
    for (int32_t k = 0; k < mx2::kMaskRegisters; ++k)
        if (const size_t r = mx2::RegisterOf(target, k); m_Registers[r] != 0)
            message.insert(message.end(), {static_cast<uint8_t>(r), 0x00});
    // Source 0 gives an empty mask, source 1 gives bit 0, and source 9 gives bit 8, which is 01 in
    // the second register.
    const uint32_t mask = (uint32_t{1} << source) >> 1;
    for (int32_t k = 0; k < mx2::kMaskRegisters; ++k)
        if (const auto byte = static_cast<uint8_t>(mask >> (8 * k)); byte != 0)
            message.insert(message.end(), {static_cast<uint8_t>(mx2::RegisterOf(target, k)), byte});
    return message;
}

void CSerial_S101_Slave_MX2::Tick(uint32_t elapsedMs)
{
    std::vector<uint8_t> message;
    {
        std::lock_guard hold(m_Lock);
        // CountDown also returns true at 0, so without the test for non-zero the state request
        // would go out in every tick.
        if (m_StateRequestCountdown != 0 && mx2::CountDown(m_StateRequestCountdown, elapsedMs))
        {
            message = {GetAddress(), eeStateRequest, kCommandMarker};
            m_SendHold = 0;
        }
        else if (m_SendHold != 0)
            mx2::CountDown(m_SendHold, elapsedMs);
        else
            for (int32_t t = 0; t < kTargets && message.empty(); ++t)
            {
                // Lower targets come first, and the loop ends at the first message. The delays
                // stand still while m_SendHold runs, because this loop is not reached then.
                STarget& entry = m_Targets[static_cast<size_t>(t)];
                int32_t s = entry.requested;
                if (s == -1)
                    continue;
                // The target already shows what was asked for; the request is dropped once the
                // delay left from switching has run out.
                if (s == entry.current)
                {
                    if (mx2::CountDown(entry.delay, elapsedMs))
                        entry.requested = -1;
                    continue;
                }
                // Only switching on waits for the delay; a request for off goes ahead at once.
                if (entry.delay != 0 && s != 0 && !mx2::CountDown(entry.delay, elapsedMs))
                    continue;
                // Break before make: the old source goes off first. An output whose registers
                // hold nothing (its state not yet reported) has nothing to switch off.
                if (entry.current != 0 && BuildSwitch(t, 0).size() > mx2::kDataStart)
                {
                    // entry.requested stays, so the wanted source follows later. From source 3 to
                    // 5, this sends the off message, the device's change report brings current to
                    // 0, and after the delay a later tick sends mask 10 hex.
                    s = 0;
                    entry.delay = t < kFirstGroupTargets ? kDelayMs : kSecondGroupDelayMs;
                }
                if (s >= 0 && s <= kSources && s != entry.current)
                    if (std::vector<uint8_t> built = BuildSwitch(t, s); built.size() > mx2::kDataStart)
                    {
                        // Holds the next switch back until the device reports changes or the time
                        // has passed, since BuildSwitch works from the registers last reported.
                        m_SendHold = kSendHoldMs;
                        message = std::move(built);
                    }
            }
    }
    if (!message.empty())
        Send(message);
}

void CSerial_S101_Slave_MX2::Decode(std::vector<std::pair<int32_t, int32_t>>& reports)
{
    for (int32_t t = 0; t < kTargets; ++t)
    {
        uint32_t mask = 0;
        // Joins the three bytes lowest first, matching the split in BuildSwitch.
        for (int32_t k = 0; k < mx2::kMaskRegisters; ++k)
            mask |= uint32_t{m_Registers[mx2::RegisterOf(t, k)]} << (8 * k);
        STarget& entry = m_Targets[static_cast<size_t>(t)];
        int32_t source = 0;
        // Clearing the lowest set bit leaves 0 only if there was just one: 000100 hex has bit 8
        // alone and gives source 9, while 05 leaves 04 and names no single source.
        if (mask != 0 && (mask & (mask - 1)) == 0)
            source = __builtin_ctz(mask) + 1;
        else if (mask != 0)
            entry.requested = 0;  // several sources on one output: off
        entry.current = source;
        if (source != entry.reported)
        {
            entry.reported = source;
            reports.emplace_back(t, source);
        }
    }
}

void CSerial_S101_Slave_MX2::Report(const std::vector<std::pair<int32_t, int32_t>>& reports)
{
    if (reports.empty() || !GetMatrix())
        return;
    // GetBoundLayer takes m_Lock, so Report must not be called while it is held.
    CmLayer* layer = GetBoundLayer();
    const std::string name = GetBusName();
    for (const auto& [target, source] : reports)
        s101_layer_router::ReportCrosspoint(layer, target, source, name, "MX2");
}

bool CSerial_S101_Slave_MX2::HandleMessage(uint8_t address, const uint8_t* message, size_t length)
{
    if (length < mx2::kDataStart || (message[1] != eeState && message[1] != eeChanges))
        return CSerial_S101_Slave::HandleMessage(address, message, length);
    std::vector<std::pair<int32_t, int32_t>> reports;
    const bool state = message[1] == eeState;
    {
        std::lock_guard hold(m_Lock);
        if (state)
        {
            // A state message replaces the whole copy: registers beyond the end of a short one
            // count as 0.
            m_Registers.fill(0);
            const size_t count = std::min(length - mx2::kDataStart, kRegisters);
            std::copy_n(message + mx2::kDataStart, count, m_Registers.begin());
            m_bStateReceived = true;
        }
        else
        {
            // The data are pairs of register and value; a last byte without a partner is ignored.
            for (size_t i = mx2::kDataStart; i + 1 < length; i += 2)
                m_Registers[message[i]] = message[i + 1];
            // The device has answered, so the next switch need not wait out the hold.
            m_SendHold = 0;
        }
        Decode(reports);
    }
    Report(reports);
    // A change message also goes to the base class, whose answer is returned; a state message ends
    // here.
    return state ? true : CSerial_S101_Slave::HandleMessage(address, message, length);
}
