// RZSocketIPvx: a TCP socket for both ends of the system. As a listener it holds
// an IPv6 and an IPv4 socket bound together and accepts from either with a wait;
// as a connection (accepted or connected) it reads and writes. It reports by
// return codes, never by exceptions. Whoever makes an object owns it; it has no
// lock, and a connection may be read by one thread while another writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/limits.h"
#include "core/stop_signal.h"

class RZSocketIPvx {
  public:
    RZSocketIPvx();
    virtual ~RZSocketIPvx();
    RZSocketIPvx(const RZSocketIPvx&) = delete;
    RZSocketIPvx& operator=(const RZSocketIPvx&) = delete;

    // Writes the whole length in one send: 0 when every byte was taken, 3 when
    // fewer were or there is no connection; sent gets the count taken (left as
    // the caller set it when there is no connection). There is no retry: the
    // caller keeps what was not sent.
    virtual int Write(const void* data, std::uint64_t length, std::uint64_t& sent);
    // One receive of at most capacity bytes. Always 0; received 0 means the peer
    // closed or the receive failed (with a message on standard output).
    virtual int Read(void* buffer, std::uint64_t capacity, std::uint64_t& received);
    // Read() of what is waiting, else received 0 at once; never waits.
    virtual int ReadIfReady(void* buffer, std::uint64_t capacity, std::uint64_t& received);
    // Numeric address and port of the peer of an accepted connection; empty otherwise.
    virtual std::string PeerHost();
    virtual std::string PeerPort();

    // Listens on the host's addresses, IPv6 first (taking IPv4 too where the
    // host is a dual-stack address), then IPv4. Port 0 asks the system to
    // choose: the chosen port comes back through port, and the second family is
    // bound on that same port. 0 when at least one listener exists, else 1
    // (also for a port above 65535) with "Could not bind" on standard error,
    // unless the caller says the failure itself (sayFailure false).
    int Listen(const std::string& host, std::uint32_t& port, int backlog, bool sayFailure = true);
    // Connects to the first of the host's addresses that answers, within
    // timeoutMs for the whole call, name lookup included (at most, and by
    // default, 40 s). 0 connected, 2 failed (also for a port outside 1-65535).
    // A stop, when given, ends the lookup and the handshakes as soon as it is
    // set (2, without a message).
    int Connect(const std::string& host, std::int32_t port,
                std::int32_t timeoutMs = kRZConnectTimeoutMs, zorbel::StopSignal* stop = nullptr);
    // Waits up to waitMs on each listener in turn for a connection and hands it
    // to client. The new handle, or -1 (at once when this object does not listen).
    // With a stop, waits on both listeners and the stop at once, and the stop
    // being set ends the wait (-1).
    int Accept(RZSocketIPvx& client, std::int32_t waitMs, zorbel::StopSignal* stop = nullptr);
    // One accept on the listener into client, with the peer's numeric texts.
    int AcceptFrom(RZSocketIPvx& client, int listener);

    // Whether the handle is readable (or in an exceptional state) within the
    // wait; sets the activity flag to whether anything at all happened.
    bool Select(std::int32_t milliseconds, int handle);
    bool IsReadable();
    bool WaitReadable(std::int32_t milliseconds);

    std::int32_t Port() const { return port; }
    bool IsListening() const { return listening; }
    bool Activity() const { return activity; }
    int Handle() const { return primary; }
    // Hands the connection's descriptor to the caller, who closes it; the
    // object holds none afterwards. -1 when it held none.
    int Release();

    // Number of socket objects alive in the process.
    static int InstanceCount();

  private:
    void CloseHandles();

    std::int32_t port = -1;
    bool listening = false;
    std::atomic<bool> activity{false};
    int primary = -1;  // IPv6 listener, or the connection
    int ipv4 = -1;     // IPv4 listener
    std::string peerHost;
    std::string peerPort;
};
