// CmSignal_Transfer: a reference to a signal, or to any configuration component, in a form that
// survives storage and transfer to partner servers.
//
// Ordinary components are named by their RSN. Pool-handle signals are made on demand and need
// not exist when a reference is read back, so they are named by their handle instead: the RSNs
// of the handle's layer info and pool, the handle's letter and the side of the handle (role).
//
// Stored form (RSNs in the archive's compact encoding):
//
//     kind 0   byte 0
//     kind 1   byte 1, component RSN
//     kind 2   byte 101, component RSN, pool RSN, layer info RSN, int32 role, int32 letter
//
// Reading takes the first byte v: 0 empty; 1..99 component RSN; 100 the older pool-handle form
// (component, pool and layer info RSN, one RSN dropped, int32 role, byte lettered); 101 and
// above the current pool-handle form. A later form that starts with a higher byte is read as
// the 101 form and nothing beyond it. A record cut short is refused before anything changes.
#pragma once

#include <cstdint>

#include "core/rsn.h"

class CArchive;
class CMatrix;
class CMatrix_Component;
class CmSignal_LayerInfoPoolHandle;

class CmSignal_Transfer
{
public:
    enum EKind : int32_t
    {
        eeTransfer_None = 0,        // no reference
        eeTransfer_Component = 1,   // a component by RSN
        eeTransfer_PoolHandle = 2,  // a pool-handle signal by its handle
    };

    /// First bytes of the stored forms.
    static constexpr uint8_t kFormNone = 0;
    static constexpr uint8_t kFormComponent = 1;
    static constexpr uint8_t kFormPoolHandleOld = 100;
    static constexpr uint8_t kFormPoolHandle = 101;

    /// Fields at their defaults, then Set (component).
    explicit CmSignal_Transfer(CMatrix_Component* component = nullptr);

    /// Fills the record from a component; true when any field changed. Null sets kind 0 and
    /// keeps the RSN fields. A pool-handle signal records its handle (whose input and output
    /// signals are created on the way, to tell the sides apart).
    bool Set(CMatrix_Component* component);
    /// For a non-null component: stores it and takes its RSN; the other fields stay. Users call
    /// it after resolving the reference.
    void SetComponent(CMatrix_Component* component);
    /// The stored form (file comment). Needs a configuration archive (CxArchive).
    void Serialize(CArchive& ar);
    /// For formats that stored a plain RSN instead of the record: when loading, reads an RSN
    /// into the component RSN with kind 0 (null) or 1; false when the archive is storing.
    bool ReadLegacyRsn(CArchive& ar);

    /// The component the reference names in `root`: by RSN for kind 1; for kind 2 the side
    /// `role` of the layer info's handle (found or created through FindOrCreatePoolHandle, a
    /// missing side signal created). Null, with a trace line for a broken pool-handle
    /// reference, when nothing resolves; a found component is stored with SetComponent.
    CMatrix_Component* Resolve(CMatrix& root);

    /// Has a letter: lettered, or a letter index of 0 or more.
    bool HasLetter() const { return m_bLettered || m_Letter >= 0; }

    CMatrix_Component* GetComponent() const { return m_pComponent; }
    EKind GetKind() const { return m_Kind; }
    RSN GetComponentRsn() const { return m_ComponentRsn; }
    /// 1 input, 2 output, 3 third signal of the handle; 0 none of them.
    int32_t GetRole() const { return m_Role; }
    RSN GetLayerInfoRsn() const { return m_LayerInfoRsn; }
    RSN GetPoolRsn() const { return m_PoolRsn; }
    /// The handle's letter index (-1 none, 0..25 A..Z, -2 made when all letters were taken).
    int32_t GetLetter() const { return m_Letter; }
    /// Set only by records of the older pool-handle form: lettered, letter not recorded.
    bool IsLettered() const { return m_bLettered; }

    friend bool operator==(const CmSignal_Transfer&, const CmSignal_Transfer&) = default;

private:
    /// Set's step for a pool-handle signal; true when a field changed.
    bool SetFromHandle(CMatrix_Component* signal, CmSignal_LayerInfoPoolHandle* handle);
    /// The pool-handle side of Resolve.
    CMatrix_Component* ResolvePoolHandle(CMatrix& root);

    CMatrix_Component* m_pComponent = nullptr;  // not counted, not stored
    EKind m_Kind = eeTransfer_None;
    RSN m_ComponentRsn;
    int32_t m_Role = 0;
    RSN m_LayerInfoRsn;
    RSN m_PoolRsn;
    int32_t m_Letter = -1;
    bool m_bLettered = false;
};
