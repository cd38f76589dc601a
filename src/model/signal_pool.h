// CMatrix_SignalPool: a named set of interchangeable signals (for instance the tie lines
// between two routers).
//
// A signal joins a pool by setting its pool reference (CmSignal::SetPool), which adds it to the
// pool's member list and removes it from its previous pool. The pool keeps no reservation of
// its own: whether a member is free follows from the member signal (reservation mark, pool
// reservations of its state, a non-blind feed, locks). The connect engine asks for a member with
// FindFreeMember on the "Requests" thread under the engine lock.
//
// Stored form (after the configuration component part):
//
//     byte     version (1), read and ignored
//     CString  name
//     CString  short name
//     CString  comment
//     members  count, then each member signal through the archive's object writing
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "core/rsn.h"
#include "model/signal.h"

class CCommissioner;
class CMatrix;

/// The root's connect test that pool routes use and that the model does not build itself
/// (CMatrix::CanConnectThroughChain with flag 0: a pool-handle signal on either side is
/// accepted, a switched-virtual source is followed up its upstream sources). Installed at
/// start-up; missing: the root's direct connect test (CmSignal::CanBeFedDirectlyBy).
struct CMatrix_SignalPoolServices
{
    bool (*canConnectThroughChain)(CMatrix* root, CmSignal* target, CmSignal* source, int32_t flag) = nullptr;
};

/// Installs the services (all at once) and returns the ones installed before.
CMatrix_SignalPoolServices SetSignalPoolServices(const CMatrix_SignalPoolServices& services);

/// Fills the signal requests' pool command ("Pool Reset", "Pool Prune" and the pool fail GPI)
/// with the signal's PoolReset and PoolPrune. Start-up calls it on the services it installs.
struct CmSignalRequestServices;
void AddSignalPoolRequestServices(CmSignalRequestServices& services);

class CMatrix_SignalPool : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_SignalPool)

public:
    /// Version byte of the stored form.
    static constexpr uint8_t kVersion = 1;

    /// As the archive creates it.
    CMatrix_SignalPool();
    /// Registers with `commissioner`.
    CMatrix_SignalPool(CCommissioner* commissioner, std::string_view name);
    ~CMatrix_SignalPool() override;

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string_view name) { m_Name = name; }
    /// The short label (the editor offers four characters); may be empty.
    std::string GetShortName() const override { return m_ShortName; }
    void SetShortName(std::string_view name) { m_ShortName = name; }
    const std::string& GetComment() const { return m_Comment; }
    void SetComment(std::string_view text) { m_Comment = text; }
    /// The members in the order they joined. Kept by CmSignal::SetPool; a deleted member leaves
    /// the array.
    CComponentPointerArray<CmSignal>& GetMembers() { return m_Members; }
    const CComponentPointerArray<CmSignal>& GetMembers() const { return m_Members; }

    /// The short name when it is not empty, else the name; "{null}" for no pool. The pool text
    /// of pool-handle names and of the connect engine's traces.
    static std::string GetDisplayName(const CMatrix_SignalPool* pool);
    using CMatrix_Component::GetDisplayName;

    /// Picks a free member for a route from `source` to `target` (either null: any) that the
    /// root's connect tests accept. The first such member that is not switched-virtual wins; a
    /// switched-virtual one is handed out only when no other follows it; when none is
    /// reachable through chains, a member that takes `source` directly and that `target`
    /// takes. True only with a member in `member`; `member` is null on false.
    bool FindFreeMember(CmSignal* source, CmSignal* target, CmSignal*& member) const;
    /// Whether `member` may be handed out at all: not reserved, no pool reservations, not fed
    /// by a non-blind source, not locked.
    static bool IsMemberFree(const CmSignal* member);
    /// Whether `source`, as a source for `target`, is a pool entry taken by another user: pooled,
    /// and held by pool handles or not free (IsMemberFree); an entry that already feeds `target`
    /// is not in use against it.
    static bool IsPoolEntryInUse(const CmSignal* source, const CmSignal* target);

    void Serialize(CArchive& ar) override;
    /// Removes `component` from the members when it is one.
    void OnComponentRemoved(CComponent* component) override;
    /// "Pool".
    std::string GetTypeName() const override;
    /// A copy of the name.
    std::string GetDescription() const override;

private:
    std::string m_Name;
    std::string m_ShortName;
    std::string m_Comment;
    CComponentPointerArray<CmSignal> m_Members{this, eeComponentPointer_Watch};
};
