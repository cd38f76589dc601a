// Installable hooks of the subsystems the connect engine talks to that are not wired into it
// yet: the partner-server links, the port items, the document and the logic modules. Each
// entry says what happens while it is missing. Installed at start-up (all at once); any thread
// may read them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CComponent;
class CMatrix_Document;
class CQueued;
class CmSignal;

/// Number of the partner message that carries forwarded requests.
inline constexpr int32_t kPartnerMessageRequests = 412;

struct SEngineHooks
{
    /// Hands one message to every partner-server link (PostInterconnectDispatch). Missing: the
    /// message is dropped (traced once).
    void (*sendPartnerMessage)(int32_t messageNumber, const std::vector<uint8_t>& bytes) = nullptr;
    /// Hands a finished request to every port item (NotifyRequestResult). Missing: nothing.
    void (*notifyRequestResult)(CQueued* request) = nullptr;
    /// Posts a changed target to every port item (PostTargetChanged). Missing: nothing.
    void (*postTargetChanged)(CmSignal* signal) = nullptr;
    /// Tells a configuration component that requested a connect the engine's result
    /// (CMatrix_Component::OnConnectDone). Missing: nothing.
    void (*onConnectDone)(CComponent* requester, CmSignal* target, CmSignal* source, int32_t result) = nullptr;
    /// Whether a logic module referring to the target takes the request over. Missing: none
    /// does.
    bool (*isDeferredByModule)(CmSignal* target, CQueued* request) = nullptr;
    /// Takes a reference to the open configuration document that keeps it from closing (its
    /// CDocRef): true when one is open and, unless `boundTo` is null, it is that document. A
    /// true answer is ended by releaseConfiguration. Missing: none is open, so connect requests
    /// are reported but not executed and router reports are dropped.
    bool (*acquireConfiguration)(const CMatrix_Document* boundTo) = nullptr;
    /// Ends a reference that acquireConfiguration gave. Missing: nothing.
    void (*releaseConfiguration)() = nullptr;
    /// The identity (GUID, raw 16 bytes) of the open configuration; false when none is open.
    /// Missing: 16 zero bytes.
    bool (*getConfigurationIdentity)(std::array<uint8_t, 16>& identity) = nullptr;
    /// This computer's name, the origin of forwarded requests. Missing: the host name.
    std::string (*localComputerName)() = nullptr;
};

/// Installs the hooks (all at once) and returns the ones installed before.
SEngineHooks SetEngineHooks(const SEngineHooks& hooks);
/// The hooks installed now (a copy).
SEngineHooks GetEngineHooks();

// Calls through the hooks, with the documented behaviour when one is missing.
void SendPartnerMessage(int32_t messageNumber, const std::vector<uint8_t>& bytes);
void NotifyRequestResult(CQueued* request);
void PostTargetChanged(CmSignal* signal);
void NotifyConnectDone(CComponent* requester, CmSignal* target, CmSignal* source, int32_t result);
bool IsDeferredByModule(CmSignal* target, CQueued* request);
/// Whether a configuration is open now (a hold taken and released at once).
bool IsConfigurationOpen();
std::array<uint8_t, 16> GetConfigurationIdentity();
std::string GetLocalComputerName();

/// The engine's reference to the open configuration for the time it works on it: the close
/// waits until it is released.
class CConfigurationHold
{
public:
    /// Holds whichever configuration is open.
    CConfigurationHold();
    /// Holds the open configuration only when it is `boundTo` (a port item's); empty for null.
    explicit CConfigurationHold(const CMatrix_Document* boundTo);
    ~CConfigurationHold();
    CConfigurationHold(const CConfigurationHold&) = delete;
    CConfigurationHold& operator=(const CConfigurationHold&) = delete;

    bool IsHeld() const { return m_bHeld; }

private:
    bool m_bHeld = false;
};

/// Installs hooks for one scope and restores the previous ones at its end (tests, start-up).
class ScopedEngineHooks
{
public:
    explicit ScopedEngineHooks(const SEngineHooks& hooks) : m_Previous(SetEngineHooks(hooks)) {}
    ~ScopedEngineHooks() { SetEngineHooks(m_Previous); }
    ScopedEngineHooks(const ScopedEngineHooks&) = delete;
    ScopedEngineHooks& operator=(const ScopedEngineHooks&) = delete;

private:
    SEngineHooks m_Previous;
};

