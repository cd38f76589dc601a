// CSerial_XSwitch: the base of every router (crosspoint switcher) driver.
//
// It binds up to 64 driver layers (the levels as the device numbers them) to matrix layers of
// the loaded configuration, from the connection's settings (layer_binding_codec.h); remembers
// the last source requested per target; turns engine connects (through its router interface
// part) into SetCrosspoint, and crosspoints the device reports into queued engine requests; and
// supervises replies with retry and loss call-backs.
//
//     engine --Connect--> XIInterface_XSwitch --RequestSwitch--> SetCrosspoint (driver)
//     driver parser --ReportCrosspoint--> inbound request (real layer) / outbound (virtual layer)
//
// Threads: LoadSettings (attach), ReportCrosspoint (I/O or "Timer" thread, item lock held) and
// the router interface ("Requests" thread, no item lock) meet on the layer lock: LoadSettings
// rebuilds the bindings under it exclusively, every reader takes it shared. The target tables
// have their own lock; their entries live until the driver is destroyed.
#pragma once

#include <array>
#include <bitset>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "comm/admin_item.h"
#include "core/read_write_lock.h"
#include "drivers/routers/router_interface.h"

class CmLayer;
class CxTicket;

/// The last source requested for one target; -1 while nothing was requested.
class CSerial_XSwitchTargetEntry
{
public:
    int32_t GetRequestedSource() const { return m_RequestedSource.load(std::memory_order_relaxed); }
    void SetRequestedSource(int32_t source) { m_RequestedSource.store(source, std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_RequestedSource{-1};
};

/// One driver layer's target table, indexed by target index; entries created on demand.
class CSerial_XSwitchLayer
{
public:
    /// Entries present (the highest created index plus one).
    size_t GetSize() const { return m_Entries.size(); }
    /// The entry or null when it was never created.
    CSerial_XSwitchTargetEntry* Peek(size_t target) const
    {
        return target < m_Entries.size() ? m_Entries[target].get() : nullptr;
    }
    CSerial_XSwitchTargetEntry* Obtain(size_t target);

private:
    std::vector<std::unique_ptr<CSerial_XSwitchTargetEntry>> m_Entries;
};

class CSerial_XSwitch : public CSerial_AdminItem
{
    MV_DECLARE_DYNAMIC(CSerial_XSwitch)

public:
    /// Driver layers that can be bound (the largest layer count a router driver has, 251, fits).
    static constexpr int kMaxBoundLayers = 256;
    using LayerMask = std::bitset<kMaxBoundLayers>;
    /// Source index of a matrix layer's park (disconnect) source.
    static constexpr int32_t kParkSource = -2;
    /// Reply states.
    enum EReplyState : int32_t
    {
        eReply_Lost = 0,
        eReply_Retrying = 1,
        eReply_OK = 2,
    };
    /// Trace topics.
    static constexpr uint32_t kTraceOutboundConnects = 0x10000;
    static constexpr uint32_t kTraceInboundConnects = 0x40;
    /// Largest target table index accepted (bounds tables grown from outside input).
    static constexpr int32_t kMaxTargetIndex = 65535;

    /// A binding record: one per distinct bound matrix layer.
    struct LayerSettings
    {
        bool bLocal = false;
        CmLayer* pLayer = nullptr;
        LayerMask mask;  // driver layers bound to pLayer
    };

    /// The router interface part: the engine's way into this driver.
    class XIInterface_XSwitch final : public CInterface_XSwitch
    {
    public:
        explicit XIInterface_XSwitch(CSerial_XSwitch& owner) : m_Owner(owner) {}
        void AddRef() override;
        void Release() override;
        void BeginSalvo() override;
        /// Requests the pair on every driver layer bound to the target's layer; true when any
        /// SetCrosspoint accepted it.
        bool Connect(CmSignal* target, CmSignal* source) override;
        void ExecuteSalvo() override;
        int32_t RouterFitFor(CmSignal* target, CmSignal* source) override;

    private:
        CSerial_XSwitch& m_Owner;
    };

    CSerial_XSwitch();
    /// Leaves the router interface list, frees the target tables and the bindings.
    ~CSerial_XSwitch() override;

    // ---- CSerial_AdminItem overrides -----------------------------------------------------------
    /// Registers the router interface.
    void Initialize() override;
    /// Rebuilds the layer bindings from the settings and the loaded configuration.
    void LoadSettings() override;
    void OnDocumentAttached() override;
    /// The router interface part, with one added reference.
    CInterface_XSwitch* QueryRouterInterface() override;

    // ---- operations of router drivers ----------------------------------------------------------
    virtual void OnCommunicationRestored(bool /*wasNotOk*/) {}
    virtual void OnCommunicationLost() {}
    virtual bool OnRetry(uint32_t /*attempt*/) { return true; }
    virtual bool AcceptsRouting() { return true; }
    /// True when the item is in a link group whose primary is another item.
    virtual bool IsStandby();
    virtual void BeginSalvo() {}
    /// Switches source to target on the driver layer; true when accepted. Base: not supported.
    virtual bool SetCrosspoint(int /*target*/, int /*source*/, int /*layer*/) { return false; }
    virtual void ExecuteSalvo() {}
    /// When false the router interface never offers a layer's park source.
    virtual bool IsGadgetProvider() { return false; }
    /// The device connects source to target on the driver layer: queue it into the model for
    /// every matrix layer bound there. Flags 2: answer to a status query. `ticket` goes with the
    /// first request made. `clear` asks for the disconnect source on virtual layers.
    virtual void ReportCrosspoint(int target, int source, int layer, int flags, std::unique_ptr<CxTicket> ticket,
                                  bool clear);

    // ---- for drivers ---------------------------------------------------------------------------
    void SetLayerCount(int count) { m_LayerCount = count; }
    int GetLayerCount() const { return m_LayerCount; }
    /// The matrix layer bound to the driver layer; null while the item is not running, or the
    /// layer is not bound.
    CmLayer* GetLayer(int layer);
    /// The Local flag of the driver layer's record, under GetLayer's conditions; else false.
    bool IsLayerLocal(int layer);
    /// The lowest bound driver layer above `layer` (-1: the first), or -1.
    int NextLayerIndex(int layer) const;
    /// The bound driver layers among 0 .. 63 (one bit each).
    uint64_t GetBoundLayerMask() const { return m_BoundWords[0].load(std::memory_order_acquire); }
    /// Whether the driver layer is bound.
    bool IsLayerBound(int layer) const;
    /// The entry of that target, created with its table when missing; null for a layer or
    /// target index out of range.
    CSerial_XSwitchTargetEntry* GetTargetEntry(int layer, int target);
    /// Calls `visit(layer, table)` for every driver layer index below the table count (null for
    /// a layer without table), under the target-table lock.
    template <class Visit>
    void VisitTargetTables(Visit&& visit)
    {
        std::lock_guard hold(m_TargetLock);
        for (size_t i = 0; i < m_TargetTables.size(); ++i)
            visit(static_cast<int>(i), m_TargetTables[i].get());
    }
    /// Records the request and calls SetCrosspoint; true (and traced) when accepted.
    bool RequestSwitch(int target, int source, int layer);
    /// Drops every binding (layer lock, exclusive).
    void ClearLayers();
    /// For a driver playing the router: a TCP port that admits every peer (no "for <address>")
    /// is traced once per connection, since the router role obeys whoever connects.
    void TraceOpenRouterRole();

    // Report lines ("X-Switch: T:..., S:..." for a crosspoint the device reports): written only
    // while the connection's "Trace" is on, and then as their topic says, so that a router
    // flooding reports on a connection that is not traced keeps them out of the trace.
    /// True when TraceReport writes now (to skip building its arguments).
    bool IsReportTraceOn() const;
    /// TraceIf(kTraceInboundConnects, ...) while "Trace" is on.
    void TraceReport(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    /// TracePlain(...) while "Trace" is on.
    void TraceReportPlain(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    /// TraceText(text, colour) while "Trace" is on.
    void TraceReportText(std::string_view text, char colour) const;

    // Reply supervision, from the driver's tick and parser.
    /// Stores the timeouts and starts the timers in the given reply state (reports nothing: the
    /// first valid answer does, through ResetReplyTimer).
    void SetReplyTimeouts(uint32_t retryIntervalMs, uint32_t lossLimitMs, int32_t allowanceMs,
                          EReplyState initial = eReply_OK);
    /// Advances the timers; false when the loss limit was passed now.
    bool CheckReplyTimeouts(uint32_t elapsedMs);
    /// A valid answer arrived.
    void ResetReplyTimer();
    int32_t GetReplyState() const { return m_ReplyState; }
    uint32_t GetAttemptCount() const { return m_Attempts; }

    /// The binding records (a copy, under the layer lock).
    std::vector<LayerSettings> GetBindings();
    CxReadWriteLockObject& GetLayerLock() { return m_LayerLock; }

private:
    // Requester text of inbound requests: "<item> [<protocol key>]" or the item name.
    std::string RequesterText() const;
    CmLayer* FindLayer(CMatrix* matrix, const RSN& rsn) const;
    bool IsTaking();

    CxReadWriteLockObject m_LayerLock;
    XIInterface_XSwitch m_xInterface{*this};
    std::atomic<int32_t> m_References{0};
    std::vector<std::unique_ptr<LayerSettings>> m_Bindings;  // layer lock
    std::array<LayerSettings*, kMaxBoundLayers> m_Slots{};   // layer lock
    static constexpr size_t kBoundWords = kMaxBoundLayers / 64;
    std::array<std::atomic<uint64_t>, kBoundWords> m_BoundWords{};
    int32_t m_LayerCount = 0;
    std::mutex m_TargetLock;
    std::vector<std::unique_ptr<CSerial_XSwitchLayer>> m_TargetTables;  // m_TargetLock

    int32_t m_ReplyState = eReply_Lost;
    uint32_t m_Attempts = 0;
    uint32_t m_LossTimer = 0;
    uint32_t m_RetryTimer = 0;
    uint32_t m_LossLimit = 0;
    uint32_t m_RetryInterval = 0;
    int32_t m_Allowance = 0;
};
