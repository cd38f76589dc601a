// Installs the GPI code in the seams of the model, the document, the preset copies and the
// communication core (start-up calls it once, after the model's own services).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "comm/configured_connections.h"
#include "model/gpi_seam.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/transitory_storage.h"
#include "model/vbit_information.h"

/// The seams InstallGpiServices fills, as they were before it (tests put them back).
struct SGpiSeams
{
    CmNodeServices nodes;
    CmSignalServices signals;
    CmSignalStateServices state;
    CMatrix_VBitServices vbits;
    CTransitoryStorageServices storage;
    CGpiRepairServices repairs;
    std::function<void(uint32_t gpi, bool value, const std::string& name)> statusGpi;
    CConnection::GpoStateQuery gpoQuery;
};

/// Fills the seams; returns what they held before.
SGpiSeams InstallGpiServices();
/// Puts the seams back as `previous` holds them.
void RestoreGpiServices(const SGpiSeams& previous);
