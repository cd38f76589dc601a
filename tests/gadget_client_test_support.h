#pragma once

// Test-only helpers of the scenario tests that talk to "Listener: Gadgets" of a running program:
// a gadget client on a plain TCP socket that collects the own-tree frames it receives as their
// dumps, the listener's port, and the request frames clients send.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/communication_service.h"
#include "comm/item_lifecycle.h"
#include "comm/tcp_listener.h"
#include "core/test_support.h"
#include "ember/ember_container.h"
#include "ember/ember_io.h"
#include "ember/ember_reader.h"
#include "gadgets/gadget_server.h"
#include "studio_test_support.h"

namespace gadget_client_test {

// Collects the frames of a byte stream as their dumps, and the octets as they came.
class CFrameCollector final : public CEmber_AsyncReader_Framing
{
public:
    std::vector<std::string> dumps;

protected:
    void OnNodeComplete(CEmber_Node*) override
    {
        if (!HasCompleteRoot())
            return;
        CEmber_StringBuilder text;
        TakeRoot()->Dump(text, 0);
        dumps.push_back(text.GetText());
    }
};

inline int ConnectLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A gadget client: a plain TCP socket to the listener.
class CClient
{
public:
    explicit CClient(uint16_t port) : m_Fd(ConnectLoopback(port)) {}
    ~CClient() { Close(); }
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    bool IsConnected() const { return m_Fd >= 0; }
    bool Send(const std::string& octets) const
    {
        return m_Fd >= 0 && ::send(m_Fd, octets.data(), octets.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(octets.size());
    }
    void Close()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = -1;
    }
    /// Reads what arrives within `waitMs`; false when the peer closed.
    bool Pump(int waitMs)
    {
        pollfd entry{m_Fd, POLLIN, 0};
        if (m_Fd < 0 || ::poll(&entry, 1, waitMs) <= 0)
            return true;
        char buffer[4096];
        const ssize_t got = ::recv(m_Fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        raw.append(buffer, static_cast<size_t>(got));
        m_Reader.ReadBlock(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(got));
        return true;
    }
    /// Waits until `count` frames arrived (in all); false on time-out or close.
    bool WaitFrames(size_t count)
    {
        return studio_test::WaitFor([&] { return Pump(20) && m_Reader.dumps.size() >= count; }) &&
               m_Reader.dumps.size() >= count;
    }
    const std::vector<std::string>& Frames() const { return m_Reader.dumps; }
    /// Waits until a frame from index `from` on holds `piece`: its index, or -1.
    int WaitFrameWith(const std::string& piece, size_t from = 0,
                      std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        int found = -1;
        studio_test::WaitFor(
            [&] {
                if (!Pump(20))
                    return true;
                for (size_t i = from; i < m_Reader.dumps.size(); ++i)
                    if (m_Reader.dumps[i].find(piece) != std::string::npos)
                    {
                        found = static_cast<int>(i);
                        return true;
                    }
                return false;
            },
            limit);
        return found;
    }

    std::string raw;

private:
    int m_Fd = -1;
    CFrameCollector m_Reader;
};

inline uint16_t GadgetListenerPort()
{
    uint16_t port = 0;
    CSerial_Admin::ForEachItem([&](CSerial_AdminItem& item) {
        if (auto* listener = dynamic_cast<CSerial_SocketServer*>(&item);
            listener && listener->GetClientClass() == MV_RUNTIME_CLASS(CSerial_GadgetServer_Inbound))
            port = listener->GetPort();
    });
    return port;
}

// The frame of the request to list the roots (an empty SET tagged APPLICATION 32).
inline const std::string kListRoots = test_support::Bytes("7F8FFFFED95C8030807F2002310000000000");

/// The encoded frame holding `element` (owned).
inline std::string EncodeFrame(CEmber_Node* element)
{
    CEmber_Frame frame;
    frame.AddChild(element);
    CEmber_Output_Memory out;
    frame.Encode(out);
    return out.ToString();
}

/// CONTEXT n { children } (owned).
inline CEmber_Node* Context(uint32_t number, std::vector<CEmber_Node*> children)
{
    auto* node = new CGlow_Node(number);
    for (CEmber_Node* child : children)
        node->AddChild(child);
    return node;
}

/// PRIVATE n { APPLICATION 3 value }.
inline CEmber_Node* Value(uint32_t number, int32_t value)
{
    auto* parameter = new CGlow_Parameter(number);
    parameter->AddIntegerValue(value);
    return parameter;
}

inline CEmber_Node* Directory() { return new CGlow_Special(eeEmberField_GetDirectory); }

/// The octets a client received decoded by pyasn1 (tests/interop/ember_pyasn1_oracle.py), one
/// line a frame; `status` is the oracle's exit status.
inline std::string DecodeWithPyasn1(const std::string& raw, const std::string& folderName, int& status)
{
    test_support::TempFolder folder(folderName);
    std::string lines;
    const std::string pattern = test_support::Bytes("7F8FFFFED95C803080");
    for (size_t at = raw.find(pattern); at != std::string::npos;)
    {
        const size_t next = raw.find(pattern, at + 1);
        lines += test_support::Hex(raw.substr(at, next == std::string::npos ? std::string::npos : next - at)) + "\n";
        at = next;
    }
    std::erase(lines, ' ');
    std::ofstream(folder / "frames.hex") << lines;
    return test_support::RunPythonOracle("ember_pyasn1_oracle.py", (folder / "frames.hex").string(), status);
}

}  // namespace gadget_client_test
