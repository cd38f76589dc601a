// The router interfaces: how the engine reaches every router without knowing driver classes.
// Each implementer (a router driver, or a panel bus slave that acts as one) registers one
// CInterface_XSwitch; the list holds one reference per entry. The four broadcasts walk the list
// in order under g_RouterInterfacesLock held shared; registration takes it exclusively, so a
// driver's start and destruction never overlap a broadcast.
//
//     engine step:  BeginSalvoAll --> OfferConnectToRouters(target, source) ... --> ExecuteSalvoAll
//     zone rule:    FindRouterForSignal(target, source) --> Invalid / LayerMismatch / Valid / Offline
#pragma once

#include <cstdint>
#include <list>

#include "core/read_write_lock.h"

class CmSignal;

class CInterface_XSwitch
{
public:
    /// What RouterFitFor answers.
    static constexpr int32_t kFitSkip = -1;           // no router, or offline, standby, refusing
                                                     // routing, or not serving the target's layer
    static constexpr int32_t kFitLayerMismatch = 1;  // serves the layer; source not on it
    static constexpr int32_t kFitValid = 2;          // serves the layer; source on it

    virtual void AddRef() = 0;
    virtual void Release() = 0;
    /// Opens a salvo. Nothing here.
    virtual void BeginSalvo() {}
    /// Offers the pair; true when the implementer took it.
    virtual bool Connect(CmSignal* target, CmSignal* source) = 0;
    /// Executes the salvo opened by BeginSalvo. Nothing here.
    virtual void ExecuteSalvo() {}
    /// Whether this implementer, as a router driver that is online, not standby and accepts
    /// routing, serves the target's layer, and whether the source is on it. Implementers that
    /// are not router drivers keep kFitSkip.
    virtual int32_t RouterFitFor(CmSignal* target, CmSignal* source);

protected:
    ~CInterface_XSwitch() = default;
};

/// FindRouterForSignal's answers.
enum eRouterFit : int32_t
{
    eeRouter_Invalid = 0,
    eeRouter_LayerMismatch = 1,
    eeRouter_Valid = 2,
    eeRouter_Offline = 3,
};

/// "Invalid", "LayerMismatch", "Valid", "Offline"; "?" for any other value.
const char* GetRouterFitName(int32_t fit);

/// The registered router interfaces, in registration order; guarded by g_RouterInterfacesLock.
extern std::list<CInterface_XSwitch*> g_RouterInterfaces;
extern CxReadWriteLockObject g_RouterInterfacesLock;

/// Appends the interface unless listed (the list takes a reference); false for null or a
/// repeat.
bool RegisterRouterInterface(CInterface_XSwitch* router);
/// Removes the interface and releases the list's reference; false when it was not listed.
bool UnregisterRouterInterface(CInterface_XSwitch* router);

/// BeginSalvo on every entry.
void BeginSalvoAll();
/// Connect on every entry (it does not stop at the first taker); true when any took the pair.
/// False for a null target or source.
bool OfferConnectToRouters(CmSignal* target, CmSignal* source);
/// ExecuteSalvo on every entry.
void ExecuteSalvoAll();
/// eRouterFit: Invalid for a null signal or a target on no layer; else the answer of the first
/// router serving the target's layer; Offline when none does.
int32_t FindRouterForSignal(CmSignal* target, CmSignal* source);
