// CMatrix_VBitInformation: a numbered virtual bit of the configuration, bound either to a GPI
// item (CGpi_Item) or to one channel of a signal.
//
// The root keeps the vBits in an array whose position is the vBit number (position 0 unused).
// A vBit whose bound object or GPI item goes away asks the root to release it; a released vBit
// is cleared and freed with its last reference (Release schedules the deferred deletion).
//
// Stored form, version 3 (after the component base and the archive's legacy mapping):
//
//     byte    version (3)
//     ref     component (SerializePointer)
//     uint32  number                  (version > 2)
//     int32   channel                 (version > 2)
//     object  GPI item (CGpi_Item)    (version >= 1)
//     int32   discarded               (loaded versions 1 only: version < 2 after the item)
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CMatrix;
class CmSignal;

class CMatrix_VBitInformation : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_VBitInformation)

public:
    static constexpr uint8_t kVersion = 3;
    /// Channel of a vBit that is not bound to a signal channel.
    static constexpr int32_t kNoChannel = -1;

    /// As the archive creates it.
    CMatrix_VBitInformation();
    /// Bound to a GPI item: component = the item's bound object (VBitServices::boundObjectOf).
    CMatrix_VBitInformation(CCommissioner* commissioner, CMatrix_Component* gpiItem);
    /// Bound to channel `channel` of `signal`.
    CMatrix_VBitInformation(CCommissioner* commissioner, CmSignal* signal, int32_t channel);

    uint32_t GetNumber() const { return m_Number; }
    void SetNumber(uint32_t number) { m_Number = number; }
    CMatrix_Component* GetComponent() const { return m_Component.Get(); }
    /// The GPI item (CGpi_Item), or null for a signal channel.
    CMatrix_Component* GetGpiItem() const { return m_GpiItem.Get(); }
    int32_t GetChannel() const { return m_Channel; }
    void SetChannel(int32_t channel) { m_Channel = channel; }
    /// The bound signal when the vBit is a signal channel; else null.
    CmSignal* GetSignal() const;

    /// Number 0, channel -1, both pointers null; from now on the vBit is freed with its last
    /// reference (at once parked when it has none).
    void Clear();
    /// Clear was called (the root let the vBit go).
    bool IsReleased() const { return m_bReleased; }

    /// At 0 references a released vBit is scheduled for deferred deletion (one the root still
    /// holds in its array is not).
    int32_t Release() override;
    /// The bound object or the GPI item went away: the pointer is reset and the root is asked
    /// to release the vBit.
    void OnComponentRemoved(CComponent* component) override;
    void Serialize(CArchive& ar) override;
    /// "vBit".
    std::string GetTypeName() const override;

private:
    uint32_t m_Number = 0;
    CComponentPointer<CMatrix_Component> m_Component{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_GpiItem{this, eeComponentPointer_Watch};  // CGpi_Item
    int32_t m_Channel = kNoChannel;
    std::atomic<bool> m_bReleased{false};
};

/// What vBits use of the GPI and root code (installed at start-up; missing: as noted).
struct CMatrix_VBitServices
{
    /// The object a GPI item is bound to. Missing: null.
    CMatrix_Component* (*boundObjectOf)(CMatrix_Component* gpiItem) = nullptr;
    /// CMatrix::ReleaseVBit. Missing: the vBit is only cleared.
    void (*releaseVBit)(CMatrix* root, CMatrix_VBitInformation* vbit) = nullptr;
};
CMatrix_VBitServices SetMatrixVBitServices(const CMatrix_VBitServices& services);
