// Network transports: CSerial_Connection_TCP (a TCP client, or a socket a shared listener
// accepted) and CSerial_Connection_UDP (datagrams to the address of the port text, from anyone).
//
// TCP states:
//
//     closed --Open/Connect/Reconnect--> connecting --connect done--> open (auto-destroy armed)
//        ^                                   |  failed (owner's timer retries)        |
//        +-----------------------------------+----------- peer closed / reset / error +
//                                                   (auto-destroy: restart or terminate owner)
//
// A lost connection shows as a read that ends with end-of-file or a reset; it is logged as
// "Disconnected..." with its reason and closes the transport.
#pragma once

#include "comm/serial_connection.h"  // first: it orders the standard headers before asio's

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CSerial_Connection_TCP : public CSerial_Connection
{
    MV_DECLARE_DYNAMIC(CSerial_Connection_TCP)

public:
    /// A client of `remote`; an unset remote is parsed from word 0 of the name when connecting.
    CSerial_Connection_TCP(std::string name, SIpv4Endpoint remote);
    ~CSerial_Connection_TCP() override;

    /// A transport for a socket a listener accepted, named "%03d.%03d.%03d.%03d:%05d-Client".
    /// Its operations run on a strand of the socket's executor. Start it with OnAccepted after
    /// attaching the owner.
    static std::shared_ptr<CSerial_Connection_TCP> CreateAccepted(asio::ip::tcp::socket socket);

    /// Ignores the settings text and connects.
    void Open(const std::string& settings) override;
    /// Starts a connect unless one is pending.
    void Connect() override;
    /// Logs the attempt (the first nine, then one suspension line) and connects again.
    void Reconnect(bool wasOpen) override;
    void Close() override;
    void Shutdown() override;
    bool IsOpen() const override;
    /// The connect completion reports the connection; nothing here.
    void NotifyStarted() override {}
    void DispatchCompletion(uint32_t error, CSerial_Overlapped* request) override;

    /// The connect finished: socket options, log line, open, first read, auto-destroy armed.
    virtual void OnEventConnect();
    virtual void OnConnectFailed() {}
    /// Starts an accepted socket: open, auto-destroy armed, owner told, first read.
    void OnAccepted();
    /// The transport's end is not logged: an accepted socket never started whose peer closed
    /// it at once (the listener counts those).
    void EndUnlogged() { m_endUnlogged = true; }

    /// Partner-server links: a lost connection restarts the owner whatever its "Tcp Options".
    void SetAutoReconnect(bool on) { m_autoReconnect = on; }
    /// The local address a client socket binds to before it connects (0: any, the default);
    /// set before Open.
    void SetLocalBindAddress(uint32_t address) { m_bindAddress = address; }
    bool IsConnectPending() const { return m_connectPending.load() != 0; }
    const SIpv4Endpoint& GetRemoteAddress() const { return m_remote; }
    SIpv4Endpoint GetLocalAddress() const;
    uint32_t GetReconnectCount() const { return m_reconnectCount.load(); }

protected:
    void StartAsyncRead(CSerial_Overlapped* request, uint8_t* buffer, size_t size) override;
    void StartAsyncWrite(CSerial_Overlapped* request) override;
    /// One non-blocking send on the caller's thread while the socket is connected.
    size_t SendAtOnce(const uint8_t* data, size_t length) override;
    void ClosePlatformObject() override;

private:
    struct SPlatform;
    /// The descriptor a write at once goes to (-1: none); set and cleared under m_sendLock,
    /// cleared before the socket is closed or replaced, so a send never reaches a reused one.
    void SetSendDescriptor(int fd);
    void StartConnect(CSerial_Overlapped* request);
    void CloseSocket();
    void AutoDestroy();
    void LogError(uint32_t error, int32_t kind);

    std::recursive_mutex m_cs;  // connect, socket creation, OnEventConnect, Open, Close
    std::atomic<bool> m_autoDestroyArmed{false};
    std::atomic<bool> m_autoReconnect{false};
    std::atomic<bool> m_endUnlogged{false};
    uint32_t m_lastError = 0;    // strand
    uint32_t m_errorRepeat = 0;  // strand
    std::atomic<uint32_t> m_reconnectCount{0};
    std::atomic<int> m_connectPending{0};
    std::atomic<uint32_t> m_bindAddress{0};
    SIpv4Endpoint m_remote;
    SIpv4Endpoint m_local;       // m_cs
    std::unique_ptr<SPlatform> m_platform;  // strand
    std::mutex m_sendLock;  // leaf: held through a write at once
    int m_sendFd = -1;      // m_sendLock
};

class CSerial_Connection_UDP : public CSerial_Connection
{
    MV_DECLARE_DYNAMIC(CSerial_Connection_UDP)

public:
    /// Datagrams go to `destination`; the local port is given by the first send.
    CSerial_Connection_UDP(std::string name, SIpv4Endpoint destination);
    ~CSerial_Connection_UDP() override;

    /// Creates the socket (1 MiB receive buffer); the settings text is ignored.
    void Open(const std::string& settings) override;
    /// Stops sending (the socket stays until shutdown).
    void Close() override;
    void Read() override;
    bool IsOpen() const override;
    void DispatchCompletion(uint32_t error, CSerial_Overlapped* request) override;
    /// One datagram to the destination, then the first receive if none is pending. False only
    /// when the socket is gone.
    bool Write(const uint8_t* data, size_t length) override;
    bool WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length) override;
    /// One datagram to `destination` (the configured destination stays); false only when the
    /// socket is gone.
    bool SendTo(const SIpv4Endpoint& destination, const uint8_t* data, size_t length);
    virtual void CreateSocket();
    /// The local address and port the socket binds to when it is made (unset: none; the first
    /// send picks the port). Set before Open; a failed bind is traced and leaves no socket.
    void SetLocalEndpoint(const SIpv4Endpoint& local) { m_local = local; }

    const SIpv4Endpoint& GetDestination() const { return m_current; }
    /// The local port (0 before the first send).
    uint16_t GetLocalPort() const;
    /// Why the local endpoint could not be bound at the last open; empty when it was.
    std::string GetBindFailure() const;
    const SIpv4Endpoint& GetLocalEndpoint() const { return m_local; }

protected:
    void StartAsyncRead(CSerial_Overlapped* request, uint8_t* buffer, size_t size) override;
    void ClosePlatformObject() override;

private:
    struct SPlatform;
    void AssignSocket(int fd);
    SIpv4Endpoint CurrentDestination() const;
    /// One datagram sent at once on the caller's thread, without blocking, while the socket is
    /// assigned, its first send and first read are done and no datagram waits on the strand
    /// (so datagrams keep their order). False: the strand sends it.
    bool SendDatagramAtOnce(const uint8_t* data, size_t length, const SIpv4Endpoint& destination);
    void SendDatagramOnStrand(std::shared_ptr<std::vector<uint8_t>> datagram, const SIpv4Endpoint& destination);
    void SetSendDescriptor(int fd);

    mutable std::recursive_mutex m_cs;
    std::mutex m_sendLock;            // leaf: held through a send at once
    int m_sendFd = -1;                // m_sendLock: the assigned socket; -1 before it and from Close on
    int32_t m_datagramsOnStrand = 0;  // m_sendLock: handed to the strand and not sent yet
    std::atomic<bool> m_readPending{false};
    SIpv4Endpoint m_configured;
    SIpv4Endpoint m_current;
    SIpv4Endpoint m_local;
    std::atomic<uint16_t> m_localPort{0};
    std::string m_bindFailure;  // under m_cs
    std::unique_ptr<SPlatform> m_platform;  // strand
};

/// A TCP transport whose remote address is given (partner-server links), named
/// "%03d.%03d.%03d.%03d:%05d".
std::shared_ptr<CSerial_Connection_TCP> CreateTcpConnection(const SIpv4Endpoint& remote);
