// The process-wide deferred-deletion list of components (CComponent::ScheduleDeletion and
// CComponent::PurgeDeletedComponents) and what it needs of the configuration document.
//
// A deleted component stays allocated and readable while parked: objects that still hold a raw
// pointer to it (snapshots, notification entries, a request in flight) may look at it until the
// purge frees it. Stamps are rounded down to 30 s, so an object is freed between 90 and 120 s
// after parking at the earliest, by the first purge after that.
#pragma once

#include "core/component.h"

/// Answers whether a configuration document is open (GetMatrixDocument() is not null). The
/// document layer installs it; without one no document counts as open, so only a forced purge
/// frees anything.
using DocumentOpenQuery = bool (*)();

/// Installs the query (nullptr removes it) and returns the one installed before.
DocumentOpenQuery SetDocumentOpenQuery(DocumentOpenQuery query);
