/*
 * Keeps the texts and tally words of numbered displays in step with the signals bound to them and
 * sends the differences to a device. A reload sizes the per-display tables and resolves the
 * signals; collecting then compares fresh values with the tables and marks states, and the change
 * scan and the refresh send from the tables without touching the signals. m_bForceResend,
 * m_bChangesPending and m_DelayCountdown link these stages: one requests a complete pass, one
 * requests a scan, and one holds sending back. The order within a tick matters, because collecting
 * relies on tables that the running check may just have rebuilt.
 */
#include "drivers/displays/umd_driver.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "comm/bulk_gate.h"
#include "comm/communication_service.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/displays/display_support.h"
#include "drivers/displays/display_setting_names.h"
#include "model/gpi_seam.h"
#include "model/configuration_edits.h"
#include "model/matrix.h"
#include "model/signal_presentation.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNAMIC(CSerial_UMD, CSerial_AdminItem)

namespace umd_driver_detail {

constexpr char kTraceSentColour = 'N';

// Formats a numbered settings key; a result longer than 47 characters would be cut to fit, still
// terminated.
std::string Key(const char* format, int32_t n)
{
    char name[48];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

/// Grows `ids` so that position `n` exists and stores `id` there.
void PutId(std::vector<RSN>& ids, int32_t n, RSN id)
{
    // Positions skipped by the growth get a default RSN, so gaps in the numbering stay in place.
    // `n` must not be negative, since the cast would turn it into a huge size.
    if (ids.size() <= static_cast<size_t>(n))
        ids.resize(static_cast<size_t>(n) + 1);
    ids[static_cast<size_t>(n)] = id;
}

}  // namespace umd_driver_detail

namespace udd = umd_driver_detail;

// A negative count becomes 0, which makes the binding loop read nothing. The virtual call made
// here runs this class's ResetDisplayState, not a derived driver's override.
CSerial_UMD::CSerial_UMD(int32_t maxDisplays) : m_MaxDisplays(std::max(maxDisplays, 0)) { ResetDisplayState(); }

CSerial_UMD::~CSerial_UMD() { CSerial_Admin::UnregisterInterfaces(this); }

// ---- port item ------------------------------------------------------------------------------

void CSerial_UMD::Initialize()
{
    CSerial_Admin::RegisterInterfaces(this);
    ReportCommState(true);
}

bool CSerial_UMD::ReloadSettings()
{
    // Called from the editor's thread: the tick reads these flags under the item lock.
    CxLockGuard hold(&GetItemLock(), CxLockGuard::eLockWrite);
    // With running cleared, the next CheckRunning sees a running item as one that has just started
    // and so calls Reload. The rebuild thus happens there and not on the calling thread.
    m_bRunning = false;
    m_bForceResend = true;
    return true;
}

void CSerial_UMD::OnDocumentAttached()
{
    LoadSettings();
    m_bForceResend = true;
    m_bRunning = false;
}

void CSerial_UMD::OnDocumentDetached()
{
    // Just the resolved pointers go; ids, texts, tallies and states stay until the reload rebuilds
    // them.
    m_OutboundSignals.RemoveAll();
    m_InboundSignals.RemoveAll();
}

void CSerial_UMD::OnTick(uint32_t elapsedMs)
{
    // When a queued message goes out here it restarts the countdown, so the display service below
    // is skipped and queued messages keep their place ahead of newer display changes.
    if (CountDownTimeout(m_DelayCountdown, elapsedMs))
        SendNextQueuedMessage();
    CheckRunning();
    if (m_bRunning)
        CollectChanges(elapsedMs);
    // Changes found meanwhile stay marked in m_States, and a later tick sends their latest values.
    // Time spent under a message delay does not count towards the refresh.
    if (m_DelayCountdown == 0)
        ServiceDisplays(elapsedMs);
}

// ---- running state and reload -----------------------------------------------------------------

void CSerial_UMD::CheckRunning()
{
    // Acts on a change of state and does nothing while the state holds. Both directions force a
    // resend, but the tables are rebuilt just on the change to running.
    const bool running = CSerial_Admin::IsItemRunning(this);
    if (running == m_bRunning)
        return;
    m_bRunning = running;
    // Set before Reload because the rebuilt displays start as sent; without the forced pass, a
    // display whose text and tally equal the cleared tables would not go out.
    m_bForceResend = true;
    if (running)
        Reload();
}

void CSerial_UMD::EnsureRunning()
{
    // Looks for the start alone; noticing that a running item has stopped is left to the tick.
    if (!m_bRunning)
        CheckRunning();
}

void CSerial_UMD::ResetDisplayState()
{
    m_DisplayCount = 0;
    m_LabelSelector = 1;
    m_MessageDelay = 0;
    // Makes the next collecting pass read every display, since the recorded counts say nothing
    // about the new tables.
    m_bCollected = false;
    // The reader lists hold display numbers and signal pointers of the old bindings, so they go
    // together with the tables.
    ForgetReadSignals();
    m_Texts.clear();
    m_InboundIds.clear();
    m_OutboundIds.clear();
    m_States.clear();
    m_Tallies.clear();
    m_Modifiers.clear();
    m_InboundSignals.RemoveAll();
    m_OutboundSignals.RemoveAll();
}

void CSerial_UMD::Reload()
{
    ResetDisplayState();
    // Read the connection's settings afresh: keys this reload deletes are gone from the set.
    InvalidateSettings();
    LoadSettings();
    GetSettingDword("Delay Message", m_MessageDelay);
    GetSettingDword("Label", m_LabelSelector);
    // Must be read before ReadBindings, which rounds the display count up to an even number in
    // split mode.
    GetSettingBool("2 x 8 Characters", m_bSplit);
    GetSettingBool("No Refresh", m_bNoRefresh);
    ReadBindings();
    LoadTallyMap();
    LoadGpiSettings();
    // Comes last, so a driver finds the bindings, the tally map and the GPI ranges already loaded
    // and may adjust them.
    LoadDriverSettings();
}

void CSerial_UMD::ReadBindings()
{
    for (int32_t n = 0; n < m_MaxDisplays; ++n)
    {
        RSN id;
        // "Outbound-ID-%04d" is read second and so replaces "ID-%02d".
        if (GetSettingRsn(display_names::IdName(n), id))
            udd::PutId(m_OutboundIds, n, id);
        if (GetSettingRsn(display_names::OutboundIdName(n), id))
            udd::PutId(m_OutboundIds, n, id);
        // A modifier may exist for a display without an outbound id. It is stored all the same,
        // and the resize below cuts off those beyond the last display.
        uint32_t modifier = 0;
        if (GetSettingDword(display_names::OutboundModifierName(n), modifier))
        {
            if (m_Modifiers.size() <= static_cast<size_t>(n))
                m_Modifiers.resize(static_cast<size_t>(n) + 1, 0);
            m_Modifiers[static_cast<size_t>(n)] = modifier;
        }
        if (GetSettingRsn(display_names::InboundIdName(n), id))
            udd::PutId(m_InboundIds, n, id);
    }

    // The count is the highest bound number plus one, not the number of bindings: ids for displays
    // 0 and 4 give 5 displays, with 1 to 3 unbound. Split mode makes that 6, so that display 4 has
    // a partner.
    m_DisplayCount = static_cast<int32_t>(m_OutboundIds.size());
    if (m_bSplit)
        m_DisplayCount += m_DisplayCount & 1;
    const auto count = static_cast<size_t>(m_DisplayCount);
    m_OutboundIds.resize(count);
    m_Texts.assign(count, std::string());
    m_Tallies.assign(count, 0);
    m_Modifiers.resize(count, 0);
    m_States.assign(count, kDisplayUnbound);
    ForgetReadSignals();
    // Each display gets an empty list, and none is in m_AlwaysRead yet. NoteReadSignals treats
    // that combination as not yet noted.
    m_ReadSignals.resize(count);
    m_OutboundSignals.SetSize(m_DisplayCount);
    m_InboundSignals.SetSize(static_cast<int32_t>(m_InboundIds.size()));

    for (int32_t n = 0; n < m_DisplayCount; ++n)
    {
        CmSignal* signal = display_support::FindSignal(*this, m_OutboundIds[static_cast<size_t>(n)]);
        m_OutboundSignals.SetAt(n, signal);
        // Bound displays start as sent, not changed; the forced pass after a reload fills in their
        // values and marks them.
        m_States[static_cast<size_t>(n)] = signal ? kDisplaySent : kDisplayUnbound;
    }
    for (int32_t n = 0; n < static_cast<int32_t>(m_InboundIds.size()); ++n)
        m_InboundSignals.SetAt(n, display_support::FindSignal(*this, m_InboundIds[static_cast<size_t>(n)]));
}

void CSerial_UMD::SetTallyMapEntry(int32_t entry, uint16_t output, uint16_t suppress)
{
    // An entry number outside 0..31 that is not kTallyIdle selects no target, and the call is
    // ignored.
    STallyEntry* target = entry == kTallyIdle                    ? &m_TallyIdle
                          : entry >= 0 && entry < kTallyEntries ? &m_TallyMap[entry]
                                                                 : nullptr;
    if (target)
        *target = {output, suppress};
}

void CSerial_UMD::LoadTallyMap()
{
    // Three layers apply in order: empty entries, the driver's defaults from InitializeTallies,
    // then the stored settings, which replace whole entries.
    for (STallyEntry& entry : m_TallyMap)
        entry = {};
    m_TallyIdle = {};
    InitializeTallies();
    const auto apply = [](STallyEntry& entry, uint32_t value) {
        // The low half is the output and the high half the suppress mask: 0x00030001 gives output
        // 0x0001 and suppress 0x0003.
        entry = {static_cast<uint16_t>(value & 0xFFFF), static_cast<uint16_t>(value >> 16)};
    };
    const auto packed = [](const STallyEntry& entry) { return entry.output | (uint32_t{entry.suppress} << 16); };
    uint32_t value = 0;
    for (int32_t i = 0; i < kTallyEntries; ++i)
        if (GetSettingDword(udd::Key("TallyMap-%02d", i), value))
            apply(m_TallyMap[i], value);
    if (GetSettingDword("TallyMap-Idle", value))
        apply(m_TallyIdle, value);

    // Written back so that the settings show the map in force.
    for (int32_t i = 0; i < kTallyEntries; ++i)
        if (m_TallyMap[i].output != 0 || m_TallyMap[i].suppress != 0)
            SetSettingDword(udd::Key("TallyMap-%02d", i), packed(m_TallyMap[i]));
    SetSettingDword("TallyMap-Idle", packed(m_TallyIdle));
}

void CSerial_UMD::LoadGpiSettings()
{
    // The older key wins when present. Its value is written under the new name below and the old
    // key deleted, so later loads take the new one.
    if (!GetSettingInt("Base-Inputs", m_GpiTallyBase))
        GetSettingInt("GPI-Tally-Base", m_GpiTallyBase);
    m_GpiTallySize = kDefaultGpiSize;
    if (!GetSettingInt("Inputs", m_GpiTallySize))
        GetSettingInt("GPI-Tally-Size", m_GpiTallySize);
    SetSettingInt("GPI-Tally-Base", m_GpiTallyBase);
    SetSettingInt("GPI-Tally-Size", m_GpiTallySize);
    // Deleted after the values were read and written back, or the settings would lose them.
    for (const char* old : {"Base-Inputs", "Base-Outputs", "Inputs", "Outputs"})
        DeleteSetting(old);

    m_GpiSize = kDefaultGpiSize;
    GetSettingInt("GPI-Base", m_GpiBase);
    GetSettingInt("GPI-Size", m_GpiSize);
    SetSettingInt("GPI-Base", m_GpiBase);
    SetSettingInt("GPI-Size", m_GpiSize);
    m_GpoSize = kDefaultGpiSize;
    GetSettingInt("GPO-Base", m_GpoBase);
    GetSettingInt("GPO-Size", m_GpoSize);
    SetSettingInt("GPO-Base", m_GpoBase);
    SetSettingInt("GPO-Size", m_GpoSize);
}

// ---- collecting and sending -------------------------------------------------------------------

uint32_t CSerial_UMD::MapTally(uint32_t input) const
{
    // Also keeps 0 away from __builtin_ctz, whose result is undefined for it.
    if (input == 0)
        return m_TallyIdle.output;
    uint32_t result = 0;
    uint32_t allowed = 0xFFFF;
    while (input != 0 && allowed != 0)
    {
        const int i = __builtin_ctz(input);
        input &= input - 1;
        // The entry's own suppress mask takes effect after its output, so it limits later bits and
        // not itself. With entry 0 = {output 1, suppress 2} and entry 1 = {output 2, suppress 0},
        // input 3 gives 1: bit 0 adds 1 and blocks 2 before bit 1 is reached.
        result |= allowed & m_TallyMap[i].output;
        allowed &= ~uint32_t{m_TallyMap[i].suppress};
    }
    return result;
}

std::string CSerial_UMD::DisplayTextOf(const CmSignal& signal, int32_t n) const
{
    // A display's modifier with a label number overrides the connection's selector completely.
    // Without a number it takes the connection's number and own-label bit, and keeps its own bit
    // if set: modifier 0x80000000 with selector 2 shows the signal's own label 2.
    uint32_t selector = m_Modifiers[static_cast<size_t>(n)];
    if ((selector & kLabelNumberMask) == 0)
        selector |= m_LabelSelector & (kLabelNumberMask | kLabelOwn);
    const auto label = static_cast<int32_t>(selector & kLabelNumberMask);
    if (selector & kLabelOwn)
        return signal.GetLabelText(1, label);
    return signal.GetSourceLabel(0, label, true);
}

CSerial_UMD::ECollectPass CSerial_UMD::TakeCollectPass(uint32_t elapsedMs, uint64_t edits)
{
    // Both counts are read before the pass, so a change made during it shows in the next one.
    const uint64_t count = GetSignalPresentationCount();
    // The sum is formed in 64 bits and capped at kFullPassMs, so a long gap between ticks cannot
    // wrap it round. With 40 ms ticks, the 25th tick after a full pass reaches 1000 and brings the
    // next one.
    m_SincePassMs = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{m_SincePassMs} + elapsedMs, kFullPassMs));
    const bool all = !m_bCollected || m_bForceResend || edits != m_CollectedEdits || m_SincePassMs >= kFullPassMs;
    if (!all && count == m_CollectedCount)
        return ECollectPass::kReadNone;
    // Kept before it is overwritten: the journal is asked for the changes between the previous
    // pass's count and this one.
    const uint64_t from = m_CollectedCount;
    m_bCollected = true;
    m_CollectedCount = count;
    m_CollectedEdits = edits;
    m_Changed.clear();
    // If the journal cannot name the changes, control falls through to a full pass. A partial pass
    // leaves m_SincePassMs running, so frequent changes cannot put off the periodic full pass.
    if (!all && ReadSignalPresentationChanges(from, count, m_Changed))
        return ECollectPass::kReadChanged;
    m_SincePassMs = 0;
    return ECollectPass::kReadAll;
}

void CSerial_UMD::CollectChanges(uint32_t elapsedMs)
{
    // The signals are read under the held configuration: the item's remembered root is stale
    // (freed) once another configuration was loaded into the document.
    gpio_driver::CItemDocument document(*this);
    // Returning here leaves m_bForceResend and the recorded counts untouched, so the work is still
    // due on the next tick.
    if (!document.IsValid())
        return;
    // Edits, not the root's change counter: that one also moves for run-time stamps (a monitor
    // display whose signal took a source), which would read every display on such a take.
    const ECollectPass pass = TakeCollectPass(elapsedMs, GetConfigurationEditCount());
    if (pass == ECollectPass::kReadAll)
    {
        for (int32_t n = 0; n < m_DisplayCount; ++n)
            ReadDisplay(n);
    }
    else if (pass == ECollectPass::kReadChanged)
    {
        // The displays to read are marked first and read afterwards, each once however many of
        // its signals changed: reading a display moves it between signals' readers.
        m_Marked.assign(static_cast<size_t>(m_DisplayCount), 0);
        const auto mark = [this](int32_t n) {
            // Guards the index into m_Marked, which has one entry per display.
            if (n < m_DisplayCount)
                m_Marked[static_cast<size_t>(n)] = 1;
        };
        for (const CmSignal* signal : m_Changed)
            if (const auto it = m_Readers.find(signal); it != m_Readers.end())
                for (int32_t n : it->second)
                    mark(n);
        // These displays have no entry in m_Readers, so no changed signal would lead to them.
        for (int32_t n : m_AlwaysRead)
            mark(n);
        for (int32_t n = 0; n < m_DisplayCount; ++n)
            if (m_Marked[static_cast<size_t>(n)])
                ReadDisplay(n);
    }
    // Cleared after the reads, because ReadDisplay consults the flag for each display.
    m_bForceResend = false;
}

void CSerial_UMD::ReadDisplay(int32_t n)
{
    CmSignal* signal = m_OutboundSignals.GetAt(n);
    if (!signal)
        return;
    // The signals the text comes from: the signal and its chain of origin sources (a label may
    // take its origin's label, which may take its own origin's). Noted before the texts are
    // read, so a change after this point is counted against a signal noted here or later.
    // A label that follows another signal's label (reflection) changes with that label, whose
    // change names only its own signal: a display that may show one is read on every pass, as
    // is one whose chain is too long to note.
    std::vector<const CmSignal*>& read = m_ReadScratch;
    read.assign(1, signal);
    bool everyPass = signal->GetReflectedLabels() != 0;
    for (CmSignal* origin = signal->GetOriginSource(false); origin && !everyPass;
         origin = origin->GetOriginSource(false))
    {
        // Sources that lead back to a signal already listed would loop for ever; by then the whole
        // ring is noted.
        if (std::find(read.begin(), read.end(), origin) != read.end())
            break;
        // A signal with seven origins fills the list of eight; an eighth origin finds it full and
        // switches the display to being read on every pass.
        everyPass = read.size() == kMaxReadSignals || origin->GetReflectedLabels() != 0;
        read.push_back(origin);
    }
    // An empty list is how NoteReadSignals is told to put the display into m_AlwaysRead.
    if (everyPass)
        read.clear();
    NoteReadSignals(n, read);

    const auto at = static_cast<size_t>(n);
    const uint32_t tally = MapTally(signal->GetTally());
    std::string text = DisplayTextOf(*signal, n);
    // Text and tally are compared separately so that both stored values are updated. Several
    // changes before a scan collapse into one send with the latest values.
    if (m_bForceResend || text != m_Texts[at])
    {
        m_Texts[at] = std::move(text);
        m_States[at] = kDisplayChanged;
        m_bChangesPending = true;
    }
    if (m_bForceResend || tally != m_Tallies[at])
    {
        m_Tallies[at] = tally;
        m_States[at] = kDisplayChanged;
        m_bChangesPending = true;
    }
}

void CSerial_UMD::NoteReadSignals(int32_t n, std::vector<const CmSignal*>& read)
{
    std::vector<const CmSignal*>& noted = m_ReadSignals[static_cast<size_t>(n)];
    const bool wasAlways = std::find(m_AlwaysRead.begin(), m_AlwaysRead.end(), n) != m_AlwaysRead.end();
    // An unchanged list needs no work, provided membership in m_AlwaysRead agrees with it. Two
    // empty lists alone are not enough: a display read for the first time may still have to join
    // m_AlwaysRead.
    if (read == noted && (wasAlways == read.empty()))
        return;
    const auto contains = [](const std::vector<const CmSignal*>& list, const CmSignal* signal) {
        return std::find(list.begin(), list.end(), signal) != list.end();
    };
    // Only the differences are applied: if the list goes from signals 1 and 2 to 1 and 3, the
    // display leaves the readers of 2, joins those of 3, and its entry under 1 is untouched.
    for (const CmSignal* old : noted)
    {
        if (contains(read, old))
            continue;
        const auto it = m_Readers.find(old);
        if (it == m_Readers.end())
            continue;
        std::vector<int32_t>& readers = it->second;
        readers.erase(std::remove(readers.begin(), readers.end(), n), readers.end());
        // Drops signals without readers, so the map does not gather entries for signals no display
        // uses any more.
        if (readers.empty())
            m_Readers.erase(it);
    }
    for (const CmSignal* signal : read)
        if (!contains(noted, signal))
            m_Readers[signal].push_back(n);
    if (wasAlways && !read.empty())
        m_AlwaysRead.erase(std::remove(m_AlwaysRead.begin(), m_AlwaysRead.end(), n), m_AlwaysRead.end());
    else if (!wasAlways && read.empty())
        m_AlwaysRead.push_back(n);
    // The caller's scratch vector receives the old list, which is overwritten at the next read;
    // its memory is reused.
    noted.swap(read);
}

void CSerial_UMD::ForgetReadSignals()
{
    m_ReadSignals.clear();
    m_Readers.clear();
    m_AlwaysRead.clear();
}

void CSerial_UMD::ServiceDisplays(uint32_t elapsedMs)
{
    // Everything written in one tick leaves the connection as one block.
    CSerial_BulkGate gate(this);
    // Scanning first lets a change restart the refresh countdown, so refreshes fill the quiet time
    // between changes.
    if (m_bChangesPending)
        ScanChanges();
    if (!m_bNoRefresh && RefreshDue(elapsedMs))
        RefreshNext();
}

void CSerial_UMD::ScanChanges()
{
    if (m_bSplit)
        ScanChangesSplit();
    else
        ScanChangesSingle();
}

void CSerial_UMD::ScanChangesSingle()
{
    // Resumes where the last scan stopped, so low-numbered displays that change often cannot
    // starve the others under a message delay.
    int32_t p = m_ScanPosition;
    int32_t budget = m_DisplayCount;
    while (budget > 0)
    {
        if (p >= m_DisplayCount)
            p = 0;
        auto& state = m_States[static_cast<size_t>(p)];
        if (state == kDisplayChanged)
        {
            // Marked before the send, and the values go out straight from the tables.
            state = kDisplaySent;
            SendDisplay(p, m_Texts[static_cast<size_t>(p)], m_Tallies[static_cast<size_t>(p)]);
            m_RefreshCountdown = m_RefreshInterval;
            // A running delay shows that the send started one. With 4 displays, 1 and 3 changed,
            // and a start at 0, the scan sends 1 and stops at position 2 with budget 3 left; the
            // next scan reaches 3.
            if (m_DelayCountdown != 0)
            {
                ++p;
                break;  // the delay holds the rest back; the scan goes on from here
            }
        }
        --budget;
        ++p;
    }
    m_ScanPosition = p;
    // Cleared after a full round without interruption. A scan cut short by the delay leaves it
    // set, even if nothing else is changed, and a later scan finds that out.
    if (budget == 0)
        m_bChangesPending = false;
}

void CSerial_UMD::SendPair(int32_t p)
{
    // `p` must be even and below the count; the even count in split mode guarantees that `a` + 1
    // exists.
    const auto a = static_cast<size_t>(p);
    SendSplitDisplay(p, m_Texts[a], m_Tallies[a], m_Texts[a + 1], m_Tallies[a + 1]);
}

void CSerial_UMD::ScanChangesSplit()
{
    // Pairs start at even displays; a position left odd by a reload in single mode rounds down.
    int32_t p = m_ScanPosition & ~1;
    int32_t budget = m_DisplayCount;
    while (budget > 0)
    {
        if (p + 1 >= m_DisplayCount)
            p = 0;
        auto& first = m_States[static_cast<size_t>(p)];
        auto& second = m_States[static_cast<size_t>(p) + 1];
        if (first == kDisplayChanged || second == kDisplayChanged)
        {
            // Taking the smaller value turns changed (3) into sent (1) but leaves an unbound
            // partner at 0, so sending a pair does not make it look bound.
            first = std::min(first, kDisplaySent);
            second = std::min(second, kDisplaySent);
            SendPair(p);
            m_RefreshCountdown = m_RefreshInterval;
            if (m_DelayCountdown != 0)
            {
                p += 2;
                break;
            }
        }
        budget -= 2;
        p += 2;
    }
    m_ScanPosition = p;
    if (budget <= 0)
        m_bChangesPending = false;
}

bool CSerial_UMD::RefreshDue(uint32_t elapsedMs)
{
    // A countdown of 0 means the refresh is off. A refresh interval of 0 leads here after the next
    // send or expiry.
    if (m_RefreshCountdown == 0)
        return false;
    if (elapsedMs < m_RefreshCountdown)
    {
        m_RefreshCountdown -= elapsedMs;
        return false;
    }
    const uint32_t overshoot = elapsedMs - m_RefreshCountdown;
    // The overshoot shortens the next interval to keep the average rate: countdown 10, tick 40 and
    // interval 1000 give 970. A tick longer than the interval starts a full one instead, which
    // avoids an underflow and a burst of catching up.
    m_RefreshCountdown = elapsedMs > m_RefreshInterval ? m_RefreshInterval : m_RefreshInterval - overshoot;
    return true;
}

void CSerial_UMD::RefreshNext()
{
    // Also protects the modulo operations below from dividing by zero.
    if (m_DisplayCount == 0)
        return;
    if (!m_bSplit)
    {
        if (m_RefreshPosition >= m_DisplayCount)
            m_RefreshPosition = 0;
        const int32_t start = m_RefreshPosition++;
        // Looks for the next bound display, at most one round. With 4 displays, 1 and 3 bound, and
        // position 2, it skips 2, sends 3 and sets position 4, which wraps to 0 next time.
        for (int32_t i = 0; i < m_DisplayCount; ++i)
        {
            const int32_t k = (start + i) % m_DisplayCount;
            // Sends whatever the table holds and leaves the state alone, so a display still marked
            // changed is also sent by the scan.
            if (m_States[static_cast<size_t>(k)] != kDisplayUnbound)
            {
                SendDisplay(k, m_Texts[static_cast<size_t>(k)], m_Tallies[static_cast<size_t>(k)]);
                m_RefreshPosition = k + 1;
                return;
            }
        }
        return;
    }
    if (m_RefreshPosition + 1 >= m_DisplayCount)
        m_RefreshPosition = 0;
    const int32_t start = m_RefreshPosition & ~1;
    m_RefreshPosition += 2;
    for (int32_t i = 0; i < m_DisplayCount; i += 2)
    {
        // Start, step and count are even, so `k` is even and `k` + 1 stays within the tables.
        const int32_t k = (start + i) % m_DisplayCount;
        if (m_States[static_cast<size_t>(k)] != kDisplayUnbound || m_States[static_cast<size_t>(k) + 1] != kDisplayUnbound)
        {
            SendPair(k);
            m_RefreshPosition = k + 2;
            return;
        }
    }
}

const std::string& CSerial_UMD::GetDisplayText(int32_t n) const
{
    // The function returns a reference, so an invalid number needs a string that outlives the
    // call.
    static const std::string none;
    return InDisplays(n) ? m_Texts[static_cast<size_t>(n)] : none;
}

void CSerial_UMD::SendSplitDisplay(int32_t, const std::string&, uint32_t, const std::string&, uint32_t) {}

void CSerial_UMD::SendMessage(const uint8_t* bytes, size_t length)
{
    if (m_DelayCountdown == 0)
    {
        // With no delay configured this stays 0, so messages are written at once and the scans run
        // through without a break.
        m_DelayCountdown = m_MessageDelay;
        Write(bytes, length);
        return;
    }
    auto message = std::make_shared<CQueued_Message>();
    // The bytes are copied because the caller's buffer may be gone by the time the message is
    // sent.
    message->bytes.assign(bytes, bytes + length);
    QueueTransmit(std::move(message));
}

void CSerial_UMD::SendNextQueuedMessage()
{
    // The queued message starts the next delay, so the rest of the queue follows one per delay
    // instead of waiting for an unrelated message (which would overtake them).
    CQueued_MessagePtr message;
    // An empty queue starts no new delay, so the next message can be written at once.
    if (!DequeueTransmit(message) || !message)
        return;
    m_DelayCountdown = m_MessageDelay;
    Write(message->bytes.data(), message->bytes.size());
}

void CSerial_UMD::SendText(const std::string& text)
{
    const std::string bytes = display_support::ToAnsi(text);
    SendMessage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void CSerial_UMD::SendString(const char* text)
{
    // A null pointer sends nothing. The characters go out as they are, without the code page
    // conversion that SendText does.
    if (text)
        SendMessage(reinterpret_cast<const uint8_t*>(text), std::char_traits<char>::length(text));
}

bool CSerial_UMD::Write(const void* bytes, size_t length)
{
    const bool written = CSerial_AdminItem::Write(bytes, length);
    // The bytes are traced whether or not the write succeeded; the caller gets the port's result.
    if (IsTraceOn())
        TraceSent(static_cast<const uint8_t*>(bytes), length);
    return written;
}

void CSerial_UMD::TraceSent(const uint8_t* bytes, size_t length)
{
    display_support::TraceData(*this, true, "UMD", gpio_driver::Hex(bytes, length), udd::kTraceSentColour);
}

// ---- received displays ------------------------------------------------------------------------

void CSerial_UMD::OnDisplayReceived(int32_t address, uint32_t tallyBits, const std::string& text, bool withTallies)
{
    // Comes before the signal lookup, since a reload is what fills m_InboundSignals.
    EnsureRunning();
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid() || address < 0)
        return;
    if (CmSignal* signal = m_InboundSignals.GetAt(address))
        display_support::PostReceivedLabel(*this, signal, CollapseBlanks(text));
    if (!withTallies || !gpio_driver::IsOn(m_GpiTallyBase))
        return;
    for (int32_t n = 0; n < 4; ++n)
    {
        // Computed in 64 bits so that a large address cannot overflow. Address 3 covers inputs 12
        // to 15.
        const int64_t index = int64_t{address} * 4 + n;
        // The index rises with `n`, so the remaining bits are out of range too: with a size of 14,
        // address 3 reports inputs 12 and 13 and stops.
        if (index >= m_GpiTallySize)
            break;
        gpio_driver::RequestLevel(*this, eeGpiTable_Inputs, m_GpiTallyBase + index, ((tallyBits >> n) & 1) != 0);
    }
}
