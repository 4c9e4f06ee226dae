/*
 * Wraps either one TCP connection or up to two listening sockets, primary for IPv6 and ipv4 for
 * IPv4, using the zorbel::Net* calls. The first instance to be constructed starts the network
 * layer, tracked by a process-wide counter. Listen and Connect resolve the name with Resolve, then
 * try the addresses in turn. Accept hands each new connection to another instance, which then
 * reads and writes through its primary handle. Listen returns 1 on failure, Connect 2, Write 3,
 * and each returns 0 on success.
 */
#include "core/socket_ipvx.h"

#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/console.h"
#include "core/deadline.h"
#include "core/debug_log.h"
#include "core/platform/net.h"

namespace {

// A function-local static, so the lock exists before any instance is constructed, whatever order
// static objects are made in.
std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}
// Only the step from 0 to 1 starts the network layer.
int instances = 0;  // guarded by InstanceLock()

// Lets an addrinfo list be freed with freeaddrinfo on every return path.
struct AddressListFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// The bytes one receive returned. A failure counts as none and is told on
// standard output, unless a receive that does not wait only found nothing there.
std::uint64_t ReceivedBytes(long n) {
    if (n >= 0) return static_cast<std::uint64_t>(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        zorbel::Print("error in read (errno=", errno, ")\n");
    return 0;
}

// Resolves host and port within timeoutMs; writes the resolver's complaint to
// standard error when asked to. A stop ends the lookup without a complaint.
AddressList Resolve(const std::string& host, std::uint32_t port, bool passive,
                    std::int32_t timeoutMs, bool sayFailure = true,
                    zorbel::StopSignal* stop = nullptr) {
    // Asks for TCP stream addresses of either family. AI_NUMERICSERV applies because the service
    // is the decimal port. An empty host is passed as null, which with AI_PASSIVE asks for the
    // wildcard address to bind.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    // Started before the lookup so that an EAI_AGAIN after the whole time limit is reported as a
    // time-out, while a quicker failure gets the resolver's own message.
    RZDeadline deadline(static_cast<std::int64_t>(timeoutMs) * 1000);
    int rc = zorbel::NetLookup(host.empty() ? nullptr : host.c_str(), service.c_str(), hints,
                               timeoutMs, &list, stop != nullptr ? stop->Descriptor() : -1);
    // When sayFailure is false, or once the stop signal is set, any failure returns null without a
    // message.
    if (rc != 0 && (!sayFailure || (stop != nullptr && stop->IsSet()))) return nullptr;
    if (rc == EAI_AGAIN && deadline.Expired()) {
        zorbel::PrintError("getaddrinfo: no answer for \"", zorbel::EscapeControlBytes(host),
                           "\" within ", timeoutMs, " ms\n");
        return nullptr;
    }
    if (rc != 0) {
        zorbel::PrintError("getaddrinfo: ", ::gai_strerror(rc), "\n");
        return nullptr;
    }
    return AddressList(list);
}

void SetPort(sockaddr* address, std::uint32_t port) {
    // Only IPv4 and IPv6 addresses take a port here. Listen has already checked the port against
    // kRZMaxPort before the 16-bit cast.
    if (address->sa_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(static_cast<uint16_t>(port));
    else if (address->sa_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(static_cast<uint16_t>(port));
}

}  // namespace

RZSocketIPvx::RZSocketIPvx() {
    std::lock_guard<std::mutex> lock(InstanceLock());
    if (instances++ == 0) zorbel::NetStartup();
}

RZSocketIPvx::~RZSocketIPvx() {
    CloseHandles();
    std::lock_guard<std::mutex> lock(InstanceLock());
    --instances;
}

int RZSocketIPvx::InstanceCount() {
    std::lock_guard<std::mutex> lock(InstanceLock());
    return instances;
}

// The caller now owns the handle. primary becomes -1, so CloseHandles and the destructor no longer
// close it.
int RZSocketIPvx::Release() {
    const int handle = primary;
    primary = -1;
    return handle;
}

// Also clears listening, so Accept refuses until the next Listen succeeds.
void RZSocketIPvx::CloseHandles() {
    zorbel::NetClose(primary);
    zorbel::NetClose(ipv4);
    primary = ipv4 = -1;
    listening = false;
}

// Binds at most one socket for IPv6, then one for IPv4, each on the first address of that family
// that binds. Success needs only one listener. port_ is read and written: a value of 0 asks for
// any free port and comes back as the port actually bound.
int RZSocketIPvx::Listen(const std::string& host, std::uint32_t& port_, int backlog,
                         bool sayFailure) {
    if (port_ > kRZMaxPort) {
        if (sayFailure) zorbel::PrintError("invalid port number ", port_, "\nCould not bind\n");
        return 1;
    }
    CloseHandles();
    AddressList list = Resolve(host, port_, true, kRZNameLookupMaxMs, sayFailure);
    if (!list) return 1;

    // With port_ 0, suppose the IPv6 socket is given 43210. port_ is then 43210, so the IPv4
    // address is set to 43210 before it is bound.
    for (int family : {AF_INET6, AF_INET}) {
        int& handle = family == AF_INET6 ? primary : ipv4;
        for (addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
            if (a->ai_family != family) continue;
            handle = zorbel::NetOpen(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (handle < 0) continue;
            zorbel::NetSetReuseAddress(handle);
            if (family == AF_INET6) zorbel::NetSetIPv6Only(handle, false);
            // A port chosen for the first family is used for the second too, so
            // both listeners answer on the one port the caller learns.
            sockaddr_storage address{};
            // Works on a copy, so the port can be replaced without writing into the resolver's
            // list. The min keeps the copy within sockaddr_storage.
            std::memcpy(&address, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof address));
            if (port_ != 0) SetPort(reinterpret_cast<sockaddr*>(&address), port_);
            if (!zorbel::NetBind(handle, reinterpret_cast<sockaddr*>(&address), a->ai_addrlen)) {
                zorbel::NetClose(handle);
                handle = -1;
                continue;
            }
            // Non-blocking, so that an accept after a vanished connection cannot hang.
            if (!zorbel::NetListen(handle, backlog) || !zorbel::NetSetNonBlocking(handle, true)) {
                zorbel::NetClose(handle);
                handle = -1;
                break;
            }
            if (port_ == 0) port_ = zorbel::NetBoundPort(handle);
            RZGlobalDebugLog().Line(kRZLogServerEvents, "bound at port number ", port_);
            port = static_cast<std::int32_t>(port_);
            break;
        }
    }
    if (primary >= 0 || ipv4 >= 0) {
        listening = true;
        return 0;
    }
    if (sayFailure) zorbel::PrintError("Could not bind\n");
    return 1;
}

int RZSocketIPvx::Connect(const std::string& host, std::int32_t port_, std::int32_t timeoutMs,
                          zorbel::StopSignal* stop) {
    if (port_ < 1 || static_cast<std::uint32_t>(port_) > kRZMaxPort) {
        zorbel::PrintError("invalid port number ", port_, "\nCould not connect\n");
        return 2;
    }
    CloseHandles();
    // A limit of zero or below, or one above kRZConnectTimeoutMs, becomes kRZConnectTimeoutMs.
    if (timeoutMs <= 0 || timeoutMs > kRZConnectTimeoutMs) timeoutMs = kRZConnectTimeoutMs;
    // The time limit covers the name lookup as well as the handshakes.
    RZDeadline deadline(static_cast<std::int64_t>(timeoutMs) * 1000);
    const auto stopped = [stop] { return stop != nullptr && stop->IsSet(); };
    if (stopped()) return 2;
    AddressList list =
        Resolve(host, static_cast<std::uint32_t>(port_), false, timeoutMs, true, stop);
    if (!list) return 2;
    const int wake = stop != nullptr ? stop->Descriptor() : -1;
    // Tries the addresses in resolver order until one connects, the deadline passes or a stop
    // comes. Passing the stop descriptor lets a connect wake early.
    for (addrinfo* a = list.get(); a != nullptr && !deadline.Expired() && !stopped();
         a = a->ai_next) {
        int handle = zorbel::NetOpen(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (handle < 0) continue;
        // Rounds up to whole milliseconds: 2500 µs left gives 3 ms, and 1 µs gives 1 rather than
        // 0.
        int left = static_cast<int>((deadline.RemainingMicroseconds() + 999) / 1000);
        if (zorbel::NetConnect(handle, a->ai_addr, a->ai_addrlen, left, wake) == 0) {
            primary = handle;
            return 0;
        }
        zorbel::NetClose(handle);
    }
    // A stop returns without a message.
    if (stopped()) return 2;
    zorbel::PrintError("Could not connect\n");
    return 2;
}

// Returns the accepted handle, which client now holds, or -1. With a stop signal, one poll covers
// both listeners and the stop descriptor, and index 2 means the stop fired. Without one, each
// listener is polled in turn, so the wait can add up to twice waitMs.
int RZSocketIPvx::Accept(RZSocketIPvx& client, std::int32_t waitMs, zorbel::StopSignal* stop) {
    if (!listening) return -1;
    if (stop != nullptr) {
        const int handles[] = {primary, ipv4, stop->Descriptor()};
        const int ready = zorbel::NetPollReadableAny(handles, 3, waitMs);
        if (ready < 0 || ready == 2 || stop->IsSet()) return -1;
        return AcceptFrom(client, handles[ready]);
    }
    if (primary >= 0 && Select(waitMs, primary) && activity) {
        int handle = AcceptFrom(client, primary);
        if (handle >= 0) return handle;
    }
    if (ipv4 >= 0 && Select(waitMs, ipv4) && activity) return AcceptFrom(client, ipv4);
    return -1;
}

// Clears client's old handles and peer strings first, so a failed accept leaves client with no
// handle and empty peer fields. The numeric host and port are filled in only when getnameinfo
// succeeds.
int RZSocketIPvx::AcceptFrom(RZSocketIPvx& client, int listener) {
    client.CloseHandles();
    client.peerHost.clear();
    client.peerPort.clear();
    sockaddr_storage address{};  // 128 bytes: room for every family
    socklen_t length = sizeof address;
    client.primary = zorbel::NetAccept(listener, reinterpret_cast<sockaddr*>(&address), &length);
    if (client.primary >= 0) {
        char host[kRZPeerHostMax] = {0};
        char service[kRZPeerPortMax] = {0};
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                          sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            client.peerHost = host;
            client.peerPort = service;
        }
    }
    return client.primary;
}

// activity records whether the poll returned anything but a quiet time-out. The result is true
// only when the handle is readable. A negative handle gives false and no activity.
bool RZSocketIPvx::Select(std::int32_t milliseconds, int handle) {
    activity = false;
    if (handle < 0) return false;
    int rc = zorbel::NetPollReadable(handle, milliseconds);
    // A failing poll counts as activity without readiness: the caller neither
    // reads nor mistakes it for a quiet time-out.
    activity = rc != 0;
    if (rc < 0) RZGlobalDebugLog().Line(kRZLogServerEvents, "poll failed (errno=", errno, ")");
    return rc > 0;
}

// Polls for 1 ms only.
bool RZSocketIPvx::IsReadable() { return Select(1, primary) && activity; }

bool RZSocketIPvx::WaitReadable(std::int32_t milliseconds) { return Select(milliseconds, primary); }

// Makes a single send of at most INT_MAX bytes. A partial send returns 3 with sent telling how
// much went, so the caller sends the rest. For example, a 3 GiB buffer can send at most INT_MAX
// bytes here and returns 3. A failed send gives sent 0.
int RZSocketIPvx::Write(const void* data, std::uint64_t length, std::uint64_t& sent) {
    if (primary < 0) {
        zorbel::Print("no socket\n");
        return 3;
    }
    std::uint64_t chunk = std::min<std::uint64_t>(length, INT_MAX);
    long n = zorbel::NetSend(primary, data, static_cast<std::size_t>(chunk));
    sent = n > 0 ? static_cast<std::uint64_t>(n) : 0;
    return sent == length ? 0 : 3;
}

// One receive of at most INT_MAX bytes. It always returns 0, and a failure shows only as received
// 0.
int RZSocketIPvx::Read(void* buffer, std::uint64_t capacity, std::uint64_t& received) {
    std::uint64_t chunk = std::min<std::uint64_t>(capacity, INT_MAX);
    received = ReceivedBytes(zorbel::NetReceive(primary, buffer, static_cast<std::size_t>(chunk)));
    return 0;
}

// Like Read but without waiting. No socket and nothing pending both give received 0.
int RZSocketIPvx::ReadIfReady(void* buffer, std::uint64_t capacity, std::uint64_t& received) {
    received = 0;
    if (primary < 0) return 0;
    // A read that does not wait answers "is anything there" itself: no poll first.
    std::uint64_t chunk = std::min<std::uint64_t>(capacity, INT_MAX);
    received =
        ReceivedBytes(zorbel::NetReceiveNow(primary, buffer, static_cast<std::size_t>(chunk)));
    return 0;
}

// Empty unless this instance came from an accept whose peer address could be turned into text.
std::string RZSocketIPvx::PeerHost() { return peerHost; }

std::string RZSocketIPvx::PeerPort() { return peerPort; }
