// Connect records and signal locks: two small configuration components that belong to no single
// signal.
//
// CmSignal_Connect is a stored connect of the panel scripting language: one or more sources and
// targets (each kept sorted and without duplicates), compared, drawn on keys and executed as
// connect requests or crosspoint commands. It is a run-time object; only its component base is
// ever written, and it parks itself for deferred deletion when its last holder lets go.
//
// CmSignal_Lock protects one or more targets on behalf of a holder (a control panel, a panel
// context, a user or partner given by name). Applying a lock lists it in the run-time state of
// every covered target and in the configuration root's lock list (the "SignalLocks" state file);
// the connect engine then refuses switches on those targets unless the requester may switch
// them (CmSignal_State::CanBeSwitchedBy). Types: 1 target lock, 2 signal path lock (the target
// and its upstream chain of targets), 3 pseudo device lock (every target of the signal's
// target-side pseudo device). Flags: others-only (the holder itself is not barred), exclusive
// (only the holder may switch).
//
// Who may switch a locked target (first matching row wins):
//
//     another holder's exclusive lock                    -> nobody but that holder
//     any lock exclusive or others-only                  -> the holders of the signal's locks
//     plain locks only                                   -> nobody when strict, everybody else
//
// Locks are made and released on the request thread and wherever the state file or a partner
// stream is read. Lock lists of the states are guarded by the state's component lock; the
// root's list by the root's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CCommissioner;
class CMatrix;
class CmSignal;
class CxArchive;

class CmSignal_Connect : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmSignal_Connect)

public:
    /// The kind of a connect; every operation but the name acts only on this kind.
    static constexpr int32_t kKindConnect = 2;

    CmSignal_Connect();
    /// Registers with the commissioner.
    CmSignal_Connect(CCommissioner* commissioner, int32_t kind);
    ~CmSignal_Connect() override;

    /// The component base only: sources, targets and pictures are never stored.
    void Serialize(CArchive& ar) override;
    /// "SignalConnect".
    std::string GetTypeName() const override;
    /// "targets << sources", each list the components' descriptions joined by ", ", an empty
    /// list "<Invalid>".
    std::string GetDisplayName() const override;
    /// Parks the connect for deferred deletion when the last holder lets go.
    int32_t Release() override;
    /// Runs the command on the crosspoint node of every target and the first source.
    void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra) override;

    int32_t GetKind() const { return m_Kind; }
    int GetSourceCount() const { return m_Sources.GetSize(); }
    int GetTargetCount() const { return m_Targets.GetSize(); }
    /// Null beyond the array.
    CmSignal* GetSourceAt(int index) const { return m_Sources.GetAt(index); }
    CmSignal* GetTargetAt(int index) const { return m_Targets.GetAt(index); }
    /// Ordered insert without duplicates; null is ignored.
    void AddSource(CmSignal* signal);
    void AddTarget(CmSignal* signal);

    /// A connect request for the first source on every target not fed by it yet.
    void IssueConnects(CMatrix_Component* requester);
    /// An equal connect that already refers to the first source (this one is deleted first when
    /// `deleteThis` is set), else this connect.
    CmSignal_Connect* FindEquivalent(bool deleteThis);
    /// Both connects, same sources and targets in the same order.
    bool IsEqual(const CmSignal_Connect* other) const;
    /// Every target is connected to the first source.
    bool IsActive() const;
    /// The key picture (CAsset_ButtonBitmap) of the size (0: 36x24, 1: 64x32), drawn once; null
    /// for other kinds and sizes, without sources or targets, or when no picture can be drawn.
    CMatrix_Component* RenderKeyBitmap(int32_t size);

private:
    static void InsertOrdered(CComponentPointerArray<CmSignal>& array, CmSignal* signal);

    int32_t m_Kind = 0;
    CComponentPointerArray<CmSignal> m_Sources{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_Targets{this, eeComponentPointer_Watch};
    // CAsset_ButtonBitmap, small (36x24) and large (64x32).
    CComponentPointer<CMatrix_Component> m_Pictures[2]{{this, eeComponentPointer_Watch},
                                                       {this, eeComponentPointer_Watch}};
};

class CmSignal_Lock : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmSignal_Lock)

public:
    enum ELockType : int32_t
    {
        eeUnlock = 0,
        eeTargetLock = 1,
        eeSignalPathLock = 2,
        eePseudoDeviceLock = 3,
    };
    /// Version of the stored form.
    static constexpr uint8_t kVersion = 3;
    /// Slots of a pseudo device's target side.
    static constexpr int32_t kPseudoDeviceSlots = 64;

    CmSignal_Lock();
    /// Registers with the commissioner; the time value of the component base holds the moment
    /// the lock was made.
    CmSignal_Lock(CCommissioner* commissioner, int32_t type, bool othersOnly, bool exclusive,
                  CMatrix_Component* holder, std::string holderName = {});
    /// Unapply.
    ~CmSignal_Lock() override;

    /// The component base, then the fields of version 3 (loads versions 0 to 3).
    void Serialize(CArchive& ar) override;
    /// "SignalLock".
    std::string GetTypeName() const override;
    /// "%s %s by %s": type name, description of the first covered signal ("<Error>" without
    /// one), holder name.
    std::string GetDisplayName() const override;
    /// Unapply, then the component base's deletion.
    void Delete() override;
    /// A covered signal goes away: it loses the lock first.
    void OnComponentRemoved(CComponent* component) override;

    /// Lists the lock in the state of every covered target and in the root's lock list.
    void Apply();
    /// Removes the lock from the state of every covered signal.
    void Unapply();
    /// Unapply, then the root removes and deletes the lock (just deleted without a root). (The
    /// lock's "Release"; the name is taken by the reference count of the component base.)
    void ReleaseLock();

    /// The lock type name, "Exclusive %s" when exclusive.
    std::string GetTypeText() const;
    /// The holder name, else the holder's description.
    std::string GetHolderName() const;
    /// The name of a lock type: "Unlock", "Target Lock", "Signal Path Lock", "Pseudo Device
    /// Lock"; "Invalid" for any other value.
    static const char* TypeName(int32_t type);

    int32_t GetType() const { return m_Type; }
    bool IsOthersOnly() const { return m_bOthersOnly; }
    bool IsExclusive() const { return m_bExclusive; }
    const std::string& GetText() const { return m_Text; }
    void SetText(std::string text) { m_Text = std::move(text); }
    CMatrix_Component* GetHolder() const { return m_Holder.Get(); }
    /// The holder name as stored (empty for a component holder).
    const std::string& GetHolderNameField() const { return m_HolderName; }
    /// The covered signals in order (a copy).
    std::vector<CmSignal*> GetCoveredSignals() const;
    /// The first covered signal, or null.
    CmSignal* GetFirstCovered() const;
    /// Adds a covered signal unless present; false for null or when present.
    bool Cover(CmSignal* signal);
    bool Covers(const CmSignal* signal) const;

    /// Stores the root's lock list (count, then each lock as an object; the lock class becomes
    /// an owned class of the archive) or loads one: every lock read is applied (which lists it
    /// at the root). The archive must be in component mode, so that covered signals and holders
    /// travel as references; the count is bounded by the bytes present. Returns the number of
    /// locks written or read.
    static int SerializeList(CxArchive& ar, CMatrix* root);

private:
    int32_t m_Type = 0;
    bool m_bOthersOnly = false;
    bool m_bExclusive = false;
    std::string m_Text;
    CComponentPointer<CMatrix_Component> m_Holder{this, eeComponentPointer_Watch};
    std::string m_HolderName;
    CComponentPointerArray<CmSignal> m_Covered{this, eeComponentPointer_Watch};
};

/// The configuration root's removal of a lock (CMatrix::DeleteSignalLock: arms the "SignalLocks"
/// save, logs and traces "Signal Lock \"%s\" - queued for deletion", posts a deleted
/// notification, tombstones the lock, takes it off the root's list and deletes it, deferred);
/// without a root the lock is only deleted. Null is ignored.
void RemoveSignalLock(CMatrix* root, CmSignal_Lock* lock);
