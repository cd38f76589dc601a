// What the storage model installs at start-up: the stored entries behind the transitory copies
// (snapshots, box files, sync records), the boxing map entries by serial number, the stored
// Mimic entries of panels; and what it uses of the gadget model (known by class name here).
#pragma once

#include <string>

class CMatrix_Component;

/// What the stored entries use of device parameters.
struct SStorageGadgetServices
{
    /// The parameter's name with its gadget path.
    std::string (*fullPathName)(const CMatrix_Component* parameter) = nullptr;
};
SStorageGadgetServices SetStorageGadgetServices(const SStorageGadgetServices& services);
SStorageGadgetServices GetStorageGadgetServices();

/// The parameter's full path name; its short name while the gadget model gives none.
std::string StorageParameterPathName(const CMatrix_Component* parameter);

/// Fills the transitory-storage and panel-storage slots the storage model provides.
void InstallStorageServices();
