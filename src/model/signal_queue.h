// The pending-request queue of a target signal: sources operators asked for that have not been
// switched yet. Control-panel queue keys and the crosspoint queue commands fill, acknowledge,
// take and flush it; the panel drivers draw its positions on LCD keys; partner servers receive
// the whole queue in a sync stream. The queue lives in the signal (CmSignal, its queue members
// are defined in signal_queue.cpp) and is guarded by the signal's component lock; it is
// run-time data and never part of the configuration file.
//
// Sync stream of one signal's queue (CmSignal::SerializeRequestQueue):
//
//     uint8   version (2)
//     uint64  queue time (100 ns)
//     RSN     acknowledged source
//     RSN     auto-acknowledge source         (version > 1)
//     uint8   empty alert
//     uint32  entry count                     (bounded by the bytes present and kMaxSyncEntries)
//     count x entry: uint8 1, RSN target, RSN source
//
// A received queue replaces the local one only when its queue time is later.
#pragma once

#include <cstdint>
#include <string>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CCommissioner;
class CxArchive;
class CmSignal;

class CmSignal_State_QueueEntry : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmSignal_State_QueueEntry)

public:
    /// Version byte of the sync stream of a signal's queue.
    static constexpr uint8_t kSyncVersion = 2;
    /// Most entries a received queue may hold.
    static constexpr uint32_t kMaxSyncEntries = 10000;
    /// Fewest bytes one entry takes in the sync stream (byte and two narrow RSNs).
    static constexpr uint64_t kMinSyncEntryBytes = 9;

    /// All pointers null.
    CmSignal_State_QueueEntry();
    /// An entry of `target`'s queue for `source`; registers with the target's commissioner.
    CmSignal_State_QueueEntry(CmSignal* target, CmSignal* source);
    ~CmSignal_State_QueueEntry() override;

    /// The component base, the legacy object mapping, then one byte (0, ignored on load).
    void Serialize(CArchive& ar) override;
    /// "SignalQueue".
    std::string GetTypeName() const override;
    /// A change of the source drops the key pictures and is passed on by the source and the
    /// target; everything else is ignored. Always true (the entry watches).
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;

    /// Byte 1, target RSN, source RSN. Loading looks both up in the archive's configuration
    /// (the entry's own without one); unknown numbers give null.
    void SerializeForSync(CxArchive& ar);
    /// Clears both key pictures.
    void DropKeyBitmaps();

    CmSignal* GetTarget() const { return m_Target.Get(); }
    CmSignal* GetSource() const { return m_Source.Get(); }
    /// The cached key picture (CAsset_ButtonBitmap) of a size: 0 the 36x24 key, 1 the 64x32 key;
    /// sizes outside 0..1 are clamped.
    CComponentPointer<CMatrix_Component>& KeyPicture(int32_t size) { return size >= 1 ? m_LargePicture : m_SmallPicture; }

private:
    CComponentPointer<CmSignal> m_Target{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_Source{this, eeComponentPointer_Watch};
    // CAsset_ButtonBitmap: 64x32 and 36x24 keys.
    CComponentPointer<CMatrix_Component> m_LargePicture{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_SmallPicture{this, eeComponentPointer_Watch};
};

/// The position text a queue key shows: "Current" for -1, "Next" for 0, "2nd" to "6th" for 1 to
/// 5, and the ordinal of index + 1 beyond ("7th", "21st", "112th"); empty below -1.
std::string QueuePositionText(int32_t index);
