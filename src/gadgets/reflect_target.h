// CReflectTarget: an object published in the system's own Ember+ tree, and CReflectHub, the
// register the targets are published under (a path of node names separated by line feeds).
//
// The hub itself (the tree, its clients and their requests) belongs to the gadget subsystem,
// which installs its operations with SetReflectHubServices (a seam: the start-up fills it with
// "not built" operations until that subsystem exists). Without them registering, unregistering
// and publishing change nothing; a target still answers requests handed to it directly.
//
// A target answers a client's request (a container whose children are the request's elements:
// APPLICATION 32 asks for the contents, nodes and parameters carry values set by the client)
// through HandleReflectRequest, filling the answer container with its parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CEmber_Container;

class CReflectTarget
{
public:
    CReflectTarget() = default;
    /// Leaves the hub when still registered.
    virtual ~CReflectTarget();
    CReflectTarget(const CReflectTarget&) = delete;
    CReflectTarget& operator=(const CReflectTarget&) = delete;

    /// A client's request; the answer receives the target's parameters. Base: nothing.
    virtual void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer);

    /// Hands a filled container to the hub, which wraps it in the target's node path and sends it
    /// to the clients. Nothing while the target is not registered.
    void Publish(std::unique_ptr<CEmber_Container> container);
    /// One parameter's value (APPLICATION 3) under the target's node.
    void PublishInteger(uint32_t parameter, int32_t value);
    void PublishReal(uint32_t parameter, double value);

    /// Registered with the hub (CReflectHub::RegisterTarget succeeded and not unregistered since).
    bool IsRegistered() const { return m_bRegistered; }
    const std::string& GetReflectPath() const { return m_Path; }

private:
    friend struct CReflectHub;
    bool m_bRegistered = false;
    std::string m_Path;
};

/// The hub's operations, installed by the gadget subsystem.
struct SReflectHubServices
{
    /// Registers the target under the path, creating missing nodes; false when refused.
    bool (*registerTarget)(CReflectTarget* target, const std::string& path) = nullptr;
    void (*unregisterTarget)(CReflectTarget* target) = nullptr;
    /// Sends the container, wrapped in the target's node path, to the clients.
    void (*publish)(CReflectTarget* target, std::unique_ptr<CEmber_Container> container) = nullptr;
};

/// Installs the hub's operations and returns those installed before.
SReflectHubServices SetReflectHubServices(const SReflectHubServices& services);
SReflectHubServices GetReflectHubServices();

struct CReflectHub
{
    /// Registers the target under `path` (node names separated by line feeds); a registered
    /// target moves to the new path. False when the hub refuses (or is not there).
    static bool RegisterTarget(CReflectTarget* target, const std::string& path);
    static void UnregisterTarget(CReflectTarget* target);
};
