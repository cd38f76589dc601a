/*
 * Links a router driver's numbered layers to matrix layers of the loaded document and carries
 * crosspoints both ways. LoadSettings builds one record per matrix layer, indexed by driver layer
 * through a slot array and bit words. An engine Connect gathers the target layer's mask and goes
 * through RequestSwitch to the driver's SetCrosspoint, while ReportCrosspoint walks the same
 * records to queue what the device did. The layer lock guards records and slots, a separate mutex
 * guards the target tables, and the bit words are atomics readable without a lock. Reply timers
 * advance only when the driver calls CheckReplyTimeouts.
 */
#include "drivers/routers/xswitch.h"

#include <bit>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "comm/communication_service.h"
#include "comm/link_group.h"
#include "comm/configured_connections.h"
#include "comm/protocol_table.h"
#include "comm/tcp_listener.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace {

// Shared hold on the layer lock for one scope, so early returns release it too. Copying is deleted
// because a copy would unlock a second time.
class ReadHold
{
public:
    explicit ReadHold(CxReadWriteLockObject& lock) : m_Lock(lock) { m_Lock.LockRead(); }
    ~ReadHold() { m_Lock.UnlockRead(); }
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;

private:
    CxReadWriteLockObject& m_Lock;
};

class WriteHold
{
public:
    explicit WriteHold(CxReadWriteLockObject& lock) : m_Lock(lock) { m_Lock.LockWrite(); }
    ~WriteHold() { m_Lock.UnlockWrite(); }
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;

private:
    CxReadWriteLockObject& m_Lock;
};

// The park source (-2) fails this test as well, which is why Connect checks for it separately.
bool IsValidSignalIndex(int32_t index) { return index >= 0 && index != INT_MAX; }

}  // namespace

MV_IMPLEMENT_DYNAMIC(CSerial_XSwitch, CSerial_AdminItem)

CSerial_XSwitchTargetEntry* CSerial_XSwitchLayer::Obtain(size_t target)
{
    // Growing moves only the owning pointers, not the entries, so an entry handed out earlier
    // stays valid. There is no locking here: GetTargetEntry calls this with the target lock held.
    if (target >= m_Entries.size())
        m_Entries.resize(target + 1);
    if (!m_Entries[target])
        m_Entries[target] = std::make_unique<CSerial_XSwitchTargetEntry>();
    return m_Entries[target].get();
}

// ---- construction -------------------------------------------------------------------------------

CSerial_XSwitch::CSerial_XSwitch() { ClearLayers(); }

CSerial_XSwitch::~CSerial_XSwitch()
{
    // Leaves the interface list before the bindings go, so no connect is offered to a driver
    // without them. A derived driver with members of its own has to unregister in its own
    // destructor, since those members are already gone here; this call is then a second one.
    CSerial_Admin::UnregisterInterfaces(this);
    ClearLayers();
}

void CSerial_XSwitch::Initialize() { CSerial_Admin::RegisterInterfaces(this); }

CInterface_XSwitch* CSerial_XSwitch::QueryRouterInterface()
{
    // The part is a member of this driver, so the pointer is good only while the driver lives,
    // whatever the count says.
    m_xInterface.AddRef();
    return &m_xInterface;
}

// ---- bindings -------------------------------------------------------------------------------------

void CSerial_XSwitch::ClearLayers()
{
    // The bits are cleared first, so readers that take no lock see the layers as unbound. The
    // slots point into the records owned by m_Bindings and must be nulled along with them.
    WriteHold hold(m_LayerLock);
    for (auto& word : m_BoundWords)
        word.store(0, std::memory_order_release);
    m_Slots.fill(nullptr);
    m_Bindings.clear();
}

CmLayer* CSerial_XSwitch::FindLayer(CMatrix* matrix, const RSN& rsn) const
{
    // The cast turns a failed lookup into null too, so callers test one result for both a missing
    // object and one of another type. The matrix itself must not be null.
    return dynamic_cast<CmLayer*>(matrix->LookupRsn(rsn, MV_RUNTIME_CLASS(CmLayer)));
}

void CSerial_XSwitch::LoadSettings()
{
    CSerial_AdminItem::LoadSettings();
    // ClearLayers takes the layer lock exclusively itself, so it runs before the hold below.
    // Without a document the bindings simply stay empty.
    ClearLayers();
    CMatrix* matrix = GetDocumentMatrix();
    if (!matrix)
        return;
    bool localDefault = false;
    GetSettingBool("local", localDefault);

    // The whole rebuild runs under the layer lock, so no reader sees a half-built binding.
    WriteHold hold(m_LayerLock);
    // The driver must have set its layer count before this runs: the count starts at 0, which
    // binds nothing.
    const int count = std::min(m_LayerCount, kMaxBoundLayers);
    for (int i = 0; i < count; ++i)
    {
        // One driver layer may be associated with several matrix layers. A missing or unresolved
        // association is skipped, not taken as the end of the list.
        for (int j = 0; j < layer_binding::kMaxAssociations; ++j)
        {
            RSN rsn;
            if (!GetSettingRsn(layer_binding::AssociatedName(i, j), rsn))
                continue;
            CmLayer* layer = FindLayer(matrix, rsn);
            if (!layer)
                continue;
            LayerSettings* record = nullptr;
            // Finds the record an earlier association made for this matrix layer, which keeps one
            // record per matrix layer.
            for (const auto& binding : m_Bindings)
                if (binding->pLayer == layer)
                    record = binding.get();
            if (!record)
            {
                auto created = std::make_unique<LayerSettings>();
                created->pLayer = layer;
                created->bLocal = localDefault;
                // The layer's own Local setting counts only for its first association, and only
                // when that creates the record. If driver layers 2 and 5 both name the same matrix
                // layer first, the record takes its flag from layer 2 and its mask holds bits 2
                // and 5.
                if (j == 0)
                    GetSettingBool(layer_binding::LocalName(i), created->bLocal);
                record = created.get();
                m_Bindings.push_back(std::move(created));
            }
            record->mask.set(static_cast<size_t>(i));
            // With several associations the slot keeps the last one resolved, so GetLayer and
            // IsLayerLocal answer for that one, while the masks keep them all.
            m_Slots[i] = record;
            // Driver layer 70 becomes bit 6 of word 1.
            m_BoundWords[static_cast<size_t>(i) / 64].fetch_or(uint64_t{1} << (i % 64), std::memory_order_acq_rel);
        }
    }
}

void CSerial_XSwitch::OnDocumentAttached() { LoadSettings(); }

CmLayer* CSerial_XSwitch::GetLayer(int layer)
{
    if (layer < 0 || layer >= kMaxBoundLayers || !CSerial_Admin::IsItemRunning(this))
        return nullptr;
    // The bound bit and the slot are read under one hold, so a rebuild cannot fall between them.
    ReadHold hold(m_LayerLock);
    if (!IsLayerBound(layer) || !m_Slots[layer])
        return nullptr;
    return m_Slots[layer]->pLayer;
}

bool CSerial_XSwitch::IsLayerBound(int layer) const
{
    if (layer < 0 || layer >= kMaxBoundLayers)
        return false;
    const uint64_t word = m_BoundWords[static_cast<size_t>(layer) / 64].load(std::memory_order_acquire);
    return (word & (uint64_t{1} << (layer % 64))) != 0;
}

bool CSerial_XSwitch::IsLayerLocal(int layer)
{
    if (layer < 0 || layer >= kMaxBoundLayers || !CSerial_Admin::IsItemRunning(this))
        return false;
    ReadHold hold(m_LayerLock);
    return IsLayerBound(layer) && m_Slots[layer] && m_Slots[layer]->bLocal;
}

int CSerial_XSwitch::NextLayerIndex(int layer) const
{
    // Looks at the rest of the current word, then jumps to the start of the next. With layers 3
    // and 70 bound and layer = 5, the search starts at 6, finds nothing left in word 0, moves to
    // 64 and finds bit 6 of word 1: 64 + 6 = 70.
    for (int from = layer < 0 ? 0 : layer + 1; from < kMaxBoundLayers; from = (from / 64 + 1) * 64)
    {
        const uint64_t word = m_BoundWords[static_cast<size_t>(from) / 64].load(std::memory_order_acquire);
        const uint64_t rest = word & (~uint64_t{0} << (from % 64));
        if (rest)
            return from / 64 * 64 + std::countr_zero(rest);
    }
    return -1;
}

std::vector<CSerial_XSwitch::LayerSettings> CSerial_XSwitch::GetBindings()
{
    ReadHold hold(m_LayerLock);
    std::vector<LayerSettings> copy;
    // Copies the records by value, so the caller can walk them after the lock is released; pLayer
    // still points at the document's layer.
    for (const auto& binding : m_Bindings)
        copy.push_back(*binding);
    return copy;
}

// ---- target tables ------------------------------------------------------------------------------

CSerial_XSwitchTargetEntry* CSerial_XSwitch::GetTargetEntry(int layer, int target)
{
    // Drivers set layer counts up to 256; indices from devices and state files are bounded.
    if (layer < 0 || layer >= std::max(m_LayerCount, kMaxBoundLayers) || target < 0 || target > kMaxTargetIndex)
        return nullptr;
    // Covers the table growth only. The returned entry is used without this lock, which works
    // because its source is atomic and entries are not removed while the driver lives.
    std::lock_guard hold(m_TargetLock);
    if (static_cast<size_t>(layer) >= m_TargetTables.size())
        m_TargetTables.resize(layer + 1);
    if (!m_TargetTables[layer])
        m_TargetTables[layer] = std::make_unique<CSerial_XSwitchLayer>();
    return m_TargetTables[layer]->Obtain(static_cast<size_t>(target));
}

// ---- switching ----------------------------------------------------------------------------------

bool CSerial_XSwitch::RequestSwitch(int target, int source, int layer)
{
    // The source is recorded before the driver is asked, so it stays recorded even if
    // SetCrosspoint refuses. An index outside the tables only skips the recording.
    if (CSerial_XSwitchTargetEntry* entry = GetTargetEntry(layer, target))
        entry->SetRequestedSource(source);
    if (!SetCrosspoint(target, source, layer))
        return false;
    if (IsTraceIfOn(kTraceOutboundConnects))
        TraceIf(kTraceOutboundConnects, "\v~CB%s >>> %s - X-Switch: T:%04d, S:%04d, L:%02d\v",
                FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), target, source, layer);
    return true;
}

std::string CSerial_XSwitch::RequesterText() const
{
    const SSerialProtocolInfo* protocol = GetProtocol();
    if (!protocol || !protocol->key)
        return GetDisplayName();
    return GetDisplayName() + " [" + protocol->key + "]";
}

void CSerial_XSwitch::ReportCrosspoint(int target, int source, int layer, int flags, std::unique_ptr<CxTicket> ticket,
                                       bool clear)
{
    // The park source is the one negative source let through; -1 and the others are dropped.
    if (layer < 0 || layer >= kMaxBoundLayers || target < 0 || (source < 0 && source != kParkSource))
        return;
    // The configuration stays open while the report reaches into it (the item's document
    // reference); an item bound to another configuration than the open one reports nothing.
    const CConfigurationHold configuration(GetConfiguration());
    if (!configuration.IsHeld() || !GetDocumentMatrix())
        return;
    // Held until every request is queued, so LoadSettings cannot free a record while the loop uses
    // it.
    ReadHold hold(m_LayerLock);
    for (const auto& record : m_Bindings)
    {
        CmLayer* matrixLayer = record->pLayer;
        if (!matrixLayer || !record->mask.test(static_cast<size_t>(layer)))
            continue;
        // Either signal may be missing on a given matrix layer. Without a target the layer is
        // skipped; without a source only a clear on a virtual layer still does something.
        CmSignal* targetSignal = matrixLayer->GetTarget(target);
        CmSignal* sourceSignal = matrixLayer->GetSource(source);
        if (!targetSignal)
            continue;
        if (matrixLayer->IsVirtual())
        {
            // Bit 63 of the options carries the auto-fade flag, so that bit of the rule mask is
            // removed first and cannot be mistaken for it.
            uint64_t options = matrixLayer->GetInboundRuleMask() & ~(uint64_t{1} << 63);
            if (matrixLayer->IsAutoFade())
                options |= uint64_t{1} << 63;
            // A disconnect needs neither the source signal nor the ticket, so the ticket stays
            // available for a later record.
            if (clear)
                targetSignal->RequestDisconnect(matrixLayer, -1, -1);
            else if (sourceSignal)
                QueueConnectRequestEx(matrixLayer, targetSignal, sourceSignal, std::move(ticket), options,
                                      static_cast<uint32_t>(flags), GetDisplayName());
        }
        else if (sourceSignal)
        {
            // The matrix layer's index is folded into 64 bits: index 66 gives bit 2. A real layer
            // does not look at `clear`; it queues the source as reported.
            QueueInboundConnectEx(targetSignal, sourceSignal, std::move(ticket), RequesterText(),
                                  uint64_t{1} << (matrixLayer->GetIndex() & 63), static_cast<uint32_t>(flags));
        }
    }
}

void CSerial_XSwitch::TraceOpenRouterRole()
{
    const std::shared_ptr<CConnection>& connection = GetConnection();
    if (!connection)
        return;
    const std::string& port = connection->GetPort();
    if (port.empty() || port[0] != ':' || GetPortTextPeerFilter(port))
        return;
    // Shared by all drivers in the process and keyed by connection name, so reloading or
    // recreating a driver does not repeat the line.
    static std::mutex s_TracedLock;
    static std::set<std::string> s_Traced;
    {
        std::lock_guard hold(s_TracedLock);
        if (!s_Traced.insert(connection->GetKeyName()).second)
            return;
    }
    TraceHighlighted("\v%s: plays the router on \"%s\" for every peer that connects; add \"for <address>\" to the "
                     "port to admit one controller only\v",
                     GetDisplayName().c_str(), port.c_str());
}

namespace {

std::string FormatReportLine(const char* format, va_list args)
{
    // Measuring uses up an argument list, so it works on a copy and leaves `args` for the real
    // formatting.
    va_list sizing;
    va_copy(sizing, args);
    const int n = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (n <= 0)
        return {};
    // "T:%04d" with 7 measures 6 characters; the second pass is given 7 bytes, and its terminator
    // lands on the string's own.
    std::string line(static_cast<size_t>(n), '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, args);
    return line;
}

}  // namespace

bool CSerial_XSwitch::IsReportTraceOn() const { return IsTraceOn() && IsTraceIfOn(kTraceInboundConnects); }

void CSerial_XSwitch::TraceReport(const char* format, ...) const
{
    if (!IsReportTraceOn())
        return;
    va_list args;
    va_start(args, format);
    const std::string line = FormatReportLine(format, args);
    va_end(args);
    // The finished line is passed as an argument, so a percent sign in it is not read as a format
    // again.
    TraceIf(kTraceInboundConnects, "%s", line.c_str());
}

void CSerial_XSwitch::TraceReportPlain(const char* format, ...) const
{
    if (!IsTraceOn() || !IsFormattedTraceOn())
        return;
    va_list args;
    va_start(args, format);
    const std::string line = FormatReportLine(format, args);
    va_end(args);
    TracePlain("%s", line.c_str());
}

void CSerial_XSwitch::TraceReportText(std::string_view text, char colour) const
{
    if (IsTraceOn())
        TraceText(text, colour);
}

bool CSerial_XSwitch::IsStandby()
{
    CSerial_AdminItemLink* group = GetLinkGroup();
    if (!group)
        return false;
    // A group without a primary leaves this item active, just as having no group does.
    CSerial_AdminItem* primary = group->GetPrimary();
    return primary && primary != this;
}

bool CSerial_XSwitch::IsTaking() { return IsItemOnline() && !IsStandby() && AcceptsRouting(); }

// ---- reply supervision --------------------------------------------------------------------------

void CSerial_XSwitch::SetReplyTimeouts(uint32_t retryIntervalMs, uint32_t lossLimitMs, int32_t allowanceMs,
                                       EReplyState initial)
{
    m_RetryInterval = retryIntervalMs;
    m_LossLimit = lossLimitMs;
    m_Allowance = allowanceMs;
    // Nothing was heard yet: the timers start, nothing is reported.
    m_ReplyState = initial;
    m_LossTimer = 0;
    m_RetryTimer = 0;
    m_Attempts = 0;
}

bool CSerial_XSwitch::CheckReplyTimeouts(uint32_t elapsedMs)
{
    // Both timers count time since the last answer, and loss is tested first, so a tick that
    // passes both limits reports loss and sends no retry.
    m_LossTimer += elapsedMs;
    m_RetryTimer += elapsedMs;
    if (m_LossLimit != 0 && m_LossTimer > m_LossLimit)
    {
        m_ReplyState = eReply_Lost;
        // The link is down: say so, so the router interface stops offering crosspoints.
        ReportCommState(false);
        OnCommunicationLost();
        // Rewinds by the allowance instead of to zero: with a limit of 10000 and an allowance of
        // 2000 the timer restarts at 8000, so continued silence reports loss again after just over
        // 2000 ms. The allowance must not exceed the limit, as the subtraction is unsigned.
        m_LossTimer = m_LossLimit - static_cast<uint32_t>(m_Allowance);
        m_RetryTimer = 0;
        return false;
    }
    if (m_RetryInterval != 0 && m_RetryTimer > m_RetryInterval)
    {
        ++m_Attempts;
        // With an interval of 1000 and an allowance of 300, the first retry comes after more than
        // 1000 ms and the next after more than 300 ms more.
        m_RetryTimer = m_RetryInterval - static_cast<uint32_t>(m_Allowance);
        OnRetry(m_Attempts);
        // A single retry leaves the state alone; from the second on it becomes Retrying, even if
        // it was Lost.
        if (m_Attempts > 1)
            m_ReplyState = eReply_Retrying;
    }
    return m_ReplyState != eReply_Lost;
}

void CSerial_XSwitch::ResetReplyTimer()
{
    // Called on each answer and before the state changes, so the argument tells the driver whether
    // this answer ended a disturbance.
    OnCommunicationRestored(m_ReplyState != eReply_OK);
    if (m_LossLimit != 0)
        ReportCommState(true);
    m_ReplyState = eReply_OK;
    m_LossTimer = 0;
    m_RetryTimer = 0;
    m_Attempts = 0;
}

// ---- router interface part ----------------------------------------------------------------------

void CSerial_XSwitch::XIInterface_XSwitch::AddRef() { m_Owner.m_References.fetch_add(1); }
// Counting only: reaching zero destroys nothing, since the driver owns the part.
void CSerial_XSwitch::XIInterface_XSwitch::Release() { m_Owner.m_References.fetch_sub(1); }
void CSerial_XSwitch::XIInterface_XSwitch::BeginSalvo() { m_Owner.BeginSalvo(); }
void CSerial_XSwitch::XIInterface_XSwitch::ExecuteSalvo() { m_Owner.ExecuteSalvo(); }

bool CSerial_XSwitch::XIInterface_XSwitch::Connect(CmSignal* target, CmSignal* source)
{
    if (!target || !source || !target->IsOnLayerOf(source) || !m_Owner.IsTaking())
        return false;
    CmLayer* layer = target->GetLayer();
    if (!layer)
        return false;
    const int32_t targetIndex = target->GetLayerIndex();
    // The source's index is taken relative to the target's layer, as that is the layer whose
    // driver mask is used below.
    const int32_t sourceIndex = source->GetLayerInfoIndex(layer);
    if (!IsValidSignalIndex(targetIndex) || !(IsValidSignalIndex(sourceIndex) || sourceIndex == kParkSource))
        return false;
    if (sourceIndex == kParkSource && !m_Owner.IsGadgetProvider())
        return false;
    // Collect the driver layers under the layer lock; switch without it, so SetCrosspoint never
    // holds the lock that LoadSettings waits for.
    LayerMask mask;
    {
        ReadHold hold(m_Owner.m_LayerLock);
        for (const auto& record : m_Owner.m_Bindings)
            if (record->pLayer == layer)
                mask |= record->mask;
    }
    bool taken = false;
    // RequestSwitch stands first in the `||`, so an accepted layer does not stop the remaining
    // ones from being switched. With bits 2 and 5 set, both are requested and one acceptance is
    // enough for true.
    for (int bit = 0; bit < kMaxBoundLayers; ++bit)
        if (mask.test(static_cast<size_t>(bit)))
            taken = m_Owner.RequestSwitch(targetIndex, sourceIndex, bit) || taken;
    return taken;
}

int32_t CSerial_XSwitch::XIInterface_XSwitch::RouterFitFor(CmSignal* target, CmSignal* source)
{
    if (!target || !source || !m_Owner.IsTaking())
        return kFitSkip;
    CmLayer* layer = target->GetLayer();
    // The binding is checked before the pair: a layer this driver does not serve gives kFitSkip,
    // and kFitLayerMismatch is reported only for a target it does serve.
    ReadHold hold(m_Owner.m_LayerLock);
    for (const auto& record : m_Owner.m_Bindings)
        if (layer && record->pLayer == layer)
            return target->IsOnLayerOf(source) ? kFitValid : kFitLayerMismatch;
    return kFitSkip;
}
