// What the preset requests and the storage-group snapshots use of storage bins (presets). The
// storage subsystem implements IStorageBin on its bin class (CMatrix_StorageBin); the
// configuration's storage list holds bins and folders as components, and AsStorageBin finds
// the bins (folders do not answer). The bin's time stamp is its modification time and its
// second stamp the value compared with it (ITransitoryStorageBin).
#pragma once

#include <cstdint>

#include "core/matrix_component.h"
#include "model/transitory_storage.h"

class IStorageBin : public ITransitoryStorageBin
{
public:
    /// The bin as a configuration component.
    virtual CMatrix_Component* GetBinComponent() = 0;
    /// The preset operations; they run on the "Requests" thread. `mode` is the requester's.
    virtual void Load(CMatrix_Component* requester, int32_t mode) = 0;
    virtual void LoadInto(CMatrix_Component* requester, CMatrix_Component* target, int32_t mode) = 0;
    virtual void Save(CMatrix_Component* requester) = 0;
    virtual void SaveFrom(CMatrix_Component* requester, CMatrix_Component* source) = 0;

protected:
    ~IStorageBin() = default;
};

/// The bin behind a component, or null (also for storage folders).
inline IStorageBin* AsStorageBin(CMatrix_Component* component) { return dynamic_cast<IStorageBin*>(component); }
