// How interconnect blocks name configuration components, and how a receiver finds its own copy
// of a named component.
//
// A reference travels as the configuration's component reference record (CmSignal_Transfer,
// model/signal_transfer.h), whose stored form is the interconnect's:
//
//     form 0      no component
//     form 1      RSN of the component                       (2..99 are read as form 1)
//     form 101    RSN of the component, RSN of the handle's pool, RSN of the layer info that
//                 owns the handle, int32 side (1 input, 2 output, 3 third signal),
//                 int32 letter index (-1 none)
//     form 100    the older pool-handle form: three RSNs as for 101, one RSN dropped, int32
//                 side, byte "lettered" (read only)
//
// Blocks of the older versions carry a plain RSN instead (ReadOlderComponentRef).
//
// Resolution never creates a pool handle: a reference to a handle the receiver does not have
// resolves to null (a partner cannot make handles grow). Only the side signals of an existing
// handle are made on demand, as the handle makes them for its own users.
#pragma once

#include "core/rsn.h"
#include "model/signal_transfer.h"

class CArchive;
class CMatrix;
class CMatrix_Component;
class CmReportingEvent;
class CmSignal;
class CmSignal_LayerInfo;
class CmSignal_Lock;

/// A component reference of an interconnect block.
using SComponentRef = CmSignal_Transfer;

/// The reference of a component (null gives form 0): a pool-handle signal by its handle, any
/// other component by its RSN.
SComponentRef MakeComponentRef(CMatrix_Component* component);
/// Reads the older form of a reference: an RSN alone (0 no component).
void ReadOlderComponentRef(CArchive& ar, SComponentRef& reference);

// --- typed look-ups by serial number (null for a null serial, an unknown one or one of another
// class; the configuration's RSN map lock is held while searching) ---------------------------

CMatrix_Component* LookupComponent(CMatrix& root, RSN rsn);
CmSignal* FindSignalByRsn(CMatrix& root, RSN rsn);
CmSignal_LayerInfo* LookupLayerInfo(CMatrix& root, RSN rsn);
CmSignal_Lock* LookupSignalLock(CMatrix& root, RSN rsn);
CmReportingEvent* LookupReportingEvent(CMatrix& root, RSN rsn);

// --- reference resolution (the reference records the component it found) --------------------

/// Any component: form 1 by LookupComponent, a pool-handle reference by its handle's side.
CMatrix_Component* ResolveComponentRef(CMatrix& root, SComponentRef& reference);
/// As ResolveComponentRef, with form 1 looked up as a signal (FindSignalByRsn).
CMatrix_Component* ResolveSignalRef(CMatrix& root, SComponentRef& reference);
/// ResolveSignalRef, kept only when the result is a signal.
CmSignal* ResolveSignal(CMatrix& root, SComponentRef& reference);
