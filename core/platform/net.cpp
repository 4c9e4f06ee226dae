#include "core/platform/net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "core/deadline.h"

namespace {

// Milliseconds left until the deadline, for a poll resumed after EINTR.
int RemainingMs(const RZDeadline& deadline) {
    return static_cast<int>((deadline.RemainingMicroseconds() + 999) / 1000);
}

// poll() on one descriptor, resumed after signals with the time that is left.
int PollOne(int handle, short events, int timeoutMs, short* revents) {
    RZDeadline deadline(static_cast<std::int64_t>(timeoutMs) * 1000);
    for (;;) {
        pollfd p{handle, events, 0};
        int rc = ::poll(&p, 1, timeoutMs);
        if (rc >= 0) {
            *revents = p.revents;
            return rc;
        }
        if (errno != EINTR) return -1;
        timeoutMs = RemainingMs(deadline);
    }
}

}  // namespace

void RZNetStartup() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int RZNetOpen(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void RZNetClose(int handle) {
    if (handle < 0) return;
    ::shutdown(handle, SHUT_RDWR);
    // close() is not retried after EINTR: on Linux the descriptor is gone anyway.
    ::close(handle);
}

bool RZNetSetReuseAddress(int handle) {
    int on = 1;
    return ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool RZNetSetSendTimeout(int handle, int timeoutMs) {
    timeval limit{};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    return ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool RZNetSetIPv6Only(int handle, bool only) {
    int value = only ? 1 : 0;
    return ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof value) == 0;
}

bool RZNetSetNonBlocking(int handle, bool nonBlocking) {
    int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0) return false;
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(handle, F_SETFL, flags) == 0;
}

bool RZNetBind(int handle, const sockaddr* address, socklen_t length) {
    return ::bind(handle, address, length) == 0;
}

bool RZNetListen(int handle, int backlog) { return ::listen(handle, backlog) == 0; }

unsigned RZNetBoundPort(int handle) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    if (bound.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    if (bound.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return 0;
}

int RZNetAccept(int listener, sockaddr* address, socklen_t* length) {
    socklen_t capacity = *length;
    for (;;) {
        *length = capacity;
        int handle = ::accept4(listener, address, length, SOCK_CLOEXEC);
        if (handle >= 0 || errno != EINTR) return handle;
    }
}

int RZNetConnect(int handle, const sockaddr* address, socklen_t length, int timeoutMs) {
    if (!RZNetSetNonBlocking(handle, true)) return errno;
    int error = 0;
    if (::connect(handle, address, length) != 0) {
        // After EINTR the handshake goes on in the background, as after EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR) {
            error = errno;
        } else {
            short revents = 0;
            int rc = PollOne(handle, POLLOUT, timeoutMs < 0 ? 0 : timeoutMs, &revents);
            if (rc < 0) {
                error = errno;
            } else if (rc == 0) {
                error = ETIMEDOUT;
            } else {
                socklen_t size = sizeof error;
                if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            }
        }
    }
    if (error == 0 && !RZNetSetNonBlocking(handle, false)) error = errno;
    return error;
}

long RZNetSend(int handle, const void* data, std::size_t length) {
    for (;;) {
        ssize_t n = ::send(handle, data, length, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

long RZNetReceive(int handle, void* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t n = ::recv(handle, buffer, capacity, 0);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

int RZNetPollReadable(int handle, int timeoutMs) {
    short revents = 0;
    int rc = PollOne(handle, POLLIN | POLLPRI, timeoutMs < 0 ? 0 : timeoutMs, &revents);
    if (rc <= 0) return rc;
    return (revents & (POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL)) ? 1 : 0;
}

int RZNetPollWritable(int handle, int timeoutMs) {
    short revents = 0;
    int rc = PollOne(handle, POLLOUT, timeoutMs < 0 ? 0 : timeoutMs, &revents);
    if (rc <= 0) return rc;
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    return (revents & POLLOUT) ? 1 : 0;
}
