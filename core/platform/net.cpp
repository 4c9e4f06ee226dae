#include "core/platform/net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/deadline.h"
#include "core/limits.h"

namespace zorbel {

namespace {

// Milliseconds left until the deadline, for a poll resumed after EINTR.
int RemainingMs(const RZDeadline& deadline) {
    // Rounds up to whole milliseconds: 1500 µs left gives (1500 + 999) / 1000 = 2 ms, and 1 µs
    // gives 1 ms, so a short remainder is still waited for instead of becoming an instant poll.
    return static_cast<int>((deadline.RemainingMicroseconds() + 999) / 1000);
}

// poll() on the entries, resumed after signals with the time that is left
// (a negative time counts as none): the number of entries with events, 0 at
// the time-out, -1 with errno set when the poll failed.
int PollWithin(pollfd* entries, nfds_t count, int timeoutMs) {
    // The deadline is fixed before the loop, so a retry after EINTR waits only what is left, not
    // timeoutMs again; the product is taken in 64 bits because timeoutMs * 1000 overflows int
    // above about 2.1 million ms.
    const RZDeadline deadline(static_cast<std::int64_t>(std::max(timeoutMs, 0)) * 1000);
    for (;;) {
        const int rc = ::poll(entries, count, RemainingMs(deadline));
        // Any result other than an interruption, failure included, goes back unchanged.
        if (rc >= 0 || errno != EINTR) return rc;
    }
}

// PollWithin on one descriptor. A wake descriptor (-1: none) that becomes
// readable ends the wait early: the result is then 0 with *woken set.
int PollOne(int handle, short events, int timeoutMs, short* revents, int wakeFd = -1,
            bool* woken = nullptr) {
    // The wake entry is always filled but only counted when wakeFd >= 0, so poll sees one entry
    // otherwise.
    pollfd p[2] = {{handle, events, 0}, {wakeFd, POLLIN, 0}};
    const int rc = PollWithin(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (rc < 0) return -1;
    *revents = p[0].revents;
    // The wake counts only when the socket itself has no events: if both fire, the socket's result
    // wins, so a connect that just finished is not reported as cancelled.
    if (wakeFd >= 0 && p[1].revents != 0 && p[0].revents == 0) {
        if (woken != nullptr) *woken = true;
        return 0;
    }
    return rc;
}

// Whether the wake descriptor is readable now.
bool Woken(int wakeFd) {
    if (wakeFd < 0) return false;
    pollfd p{wakeFd, POLLIN, 0};
    // A zero time-out makes this a check that never waits.
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

// A test's stand-in for getaddrinfo; null when there is none.
std::atomic<NetLookupFunction> lookupFunction{nullptr};

// One lookup, shared by the caller and the helper thread that runs it; the last
// of the two to let go frees it, with the list when nobody took it.
struct Lookup {
    // Host and service are copied because the helper thread may outlive the caller's pointers; the
    // flags keep a null argument apart from an empty string.
    Lookup(const char* host_, const char* service_, const addrinfo& hints_)
        : hasHost(host_ != nullptr),
          hasService(service_ != nullptr),
          host(host_ ? host_ : ""),
          service(service_ ? service_ : ""),
          hints(hints_) {}
    // Frees only a list nobody took: NetLookup clears list when it hands it out.
    ~Lookup() {
        if (list) ::freeaddrinfo(list);
    }

    const bool hasHost;
    const bool hasService;
    const std::string host;
    const std::string service;
    const addrinfo hints;
    std::mutex lock;
    std::condition_variable answered;
    bool finished = false;  // guarded by lock, like rc and list
    // Stays EAI_AGAIN until the helper stores the resolver's answer.
    int rc = EAI_AGAIN;
    addrinfo* list = nullptr;
};

}  // namespace

void NetStartup() {
    static std::once_flag once;
    // call_once makes repeated or concurrent calls install the handler only once.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int NetOpen(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void NetShutdown(int handle) {
    if (handle >= 0) ::shutdown(handle, SHUT_RDWR);
}

void NetShutdownSend(int handle) {
    if (handle >= 0) ::shutdown(handle, SHUT_WR);
}

void NetClose(int handle) {
    if (handle < 0) return;
    ::shutdown(handle, SHUT_RDWR);
    // close() is not retried after EINTR: on Linux the descriptor is gone anyway.
    ::close(handle);
}

bool NetSetReuseAddress(int handle) {
    int on = 1;
    return ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool NetSetSendTimeout(int handle, int timeoutMs) {
    timeval limit{};
    // Splits milliseconds for timeval: 2500 ms gives tv_sec 2 and tv_usec 500000.
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    return ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool NetSetNoDelay(int handle) {
    int on = 1;
    return ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool NetSetIPv6Only(int handle, bool only) {
    int value = only ? 1 : 0;
    return ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof value) == 0;
}

bool NetSetNonBlocking(int handle, bool nonBlocking) {
    int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0) return false;
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(handle, F_SETFL, flags) == 0;
}

bool NetBind(int handle, const sockaddr* address, socklen_t length) {
    return ::bind(handle, address, length) == 0;
}

bool NetListen(int handle, int backlog) { return ::listen(handle, backlog) == 0; }

unsigned NetBoundPort(int handle) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    if (bound.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    if (bound.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    // An address family other than IPv4 or IPv6 also gives 0.
    return 0;
}

int NetAccept(int listener, sockaddr* address, socklen_t* length) {
    // accept4 overwrites *length with the peer's address size, so each retry after EINTR restores
    // the caller's buffer capacity first.
    socklen_t capacity = *length;
    for (;;) {
        *length = capacity;
        int handle = ::accept4(listener, address, length, SOCK_CLOEXEC);
        if (handle >= 0 || errno != EINTR) return handle;
    }
}

int NetLookup(const char* host, const char* service, const addrinfo& hints, int timeoutMs,
              addrinfo** list, int wakeFd) {
    *list = nullptr;
    NetLookupFunction function = lookupFunction.load();
    if (function == nullptr) {
        addrinfo numeric = hints;
        numeric.ai_flags |= AI_NUMERICHOST;
        int rc = ::getaddrinfo(host, service, &numeric, list);
        if (rc != EAI_NONAME) return rc;
        function = &::getaddrinfo;
    }

    // Both the caller and the thread hold the shared pointer, so the Lookup lives until the later
    // of the two lets go.
    auto lookup = std::make_shared<Lookup>(host, service, hints);
    try {
        std::thread([lookup, function] {
            addrinfo* found = nullptr;
            // An absent host or service is passed to the resolver as null again.
            int result = function(lookup->hasHost ? lookup->host.c_str() : nullptr,
                                  lookup->hasService ? lookup->service.c_str() : nullptr,
                                  &lookup->hints, &found);
            std::lock_guard<std::mutex> guard(lookup->lock);
            lookup->rc = result;
            // A list is stored only on success.
            lookup->list = result == 0 ? found : nullptr;
            lookup->finished = true;
            lookup->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started, so no lookup runs.
        return EAI_AGAIN;
    }
    std::unique_lock<std::mutex> guard(lookup->lock);
    // In steps while a wake descriptor is given: the helper cannot wake both.
    const RZDeadline deadline(static_cast<std::int64_t>(std::max(timeoutMs, 0)) * 1000);
    for (;;) {
        const int left = RemainingMs(deadline);
        // With a wake descriptor the wait is cut into steps of at most kRZLookupWakeStepMs, each
        // followed by a Woken check; without one a single wait covers the whole remainder. The
        // predicate also catches an answer stored before the wait began.
        const int step = wakeFd >= 0 ? std::min(left, kRZLookupWakeStepMs) : left;
        if (lookup->answered.wait_for(guard, std::chrono::milliseconds(std::max(step, 0)),
                                      [&lookup] { return lookup->finished; }))
            break;
        // The caller gives up with *list still null; the helper keeps its own reference, and the
        // Lookup's destructor frees whatever it finds.
        if (deadline.Expired() || Woken(wakeFd)) return EAI_AGAIN;
    }
    *list = std::exchange(lookup->list, nullptr);
    return lookup->rc;
}

void NetSetLookupFunction(NetLookupFunction function) { lookupFunction = function; }

int NetConnect(int handle, const sockaddr* address, socklen_t length, int timeoutMs, int wakeFd) {
    if (!NetSetNonBlocking(handle, true)) return errno;
    int error = 0;
    if (::connect(handle, address, length) != 0) {
        // After EINTR the handshake goes on in the background, as after EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR) {
            error = errno;
        } else {
            short revents = 0;
            bool woken = false;
            int rc = PollOne(handle, POLLOUT, timeoutMs, &revents, wakeFd, &woken);
            if (rc < 0) {
                error = errno;
            } else if (rc == 0) {
                error = woken ? ECANCELED : ETIMEDOUT;
            } else {
                socklen_t size = sizeof error;
                // Writable only means the handshake ended; SO_ERROR gives its result, 0 when it
                // succeeded.
                if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            }
        }
    }
    // A failure to switch back turns a completed connection into an error.
    if (error == 0 && !NetSetNonBlocking(handle, false)) error = errno;
    return error;
}

long NetSend(int handle, const void* data, std::size_t length) {
    for (;;) {
        // MSG_NOSIGNAL keeps this send from raising SIGPIPE even when NetStartup was never called.
        ssize_t n = ::send(handle, data, length, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

long NetSendMore(int handle, const void* data, std::size_t length) {
    for (;;) {
        ssize_t n = ::send(handle, data, length, MSG_NOSIGNAL | MSG_MORE);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

long NetSendFile(int handle, int file, std::int64_t& offset, std::size_t length) {
    // sendfile advances at by the bytes it sent, so a retry after EINTR continues where the
    // interrupted call stopped, and offset is written back on return.
    off_t at = static_cast<off_t>(offset);
    for (;;) {
        ssize_t n = ::sendfile(handle, file, &at, length);
        if (n >= 0 || errno != EINTR) {
            offset = static_cast<std::int64_t>(at);
            return static_cast<long>(n);
        }
    }
}

long NetReceive(int handle, void* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t n = ::recv(handle, buffer, capacity, 0);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

long NetReceiveNow(int handle, void* buffer, std::size_t capacity) {
    for (;;) {
        // MSG_DONTWAIT affects this call only; the socket keeps its blocking mode.
        ssize_t n = ::recv(handle, buffer, capacity, MSG_DONTWAIT);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

int NetPollReadable(int handle, int timeoutMs) {
    short revents = 0;
    int rc = PollOne(handle, POLLIN | POLLPRI, timeoutMs, &revents);
    if (rc <= 0) return rc;
    // Error and hang-up count as readable, so the caller's next receive reports the failure or the
    // end.
    return (revents & (POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL)) ? 1 : 0;
}

int NetPollReadableAny(const int* handles, int count, int timeoutMs) {
    // At most eight descriptors take part; a -1 entry uses no slot, and entries beyond the eighth
    // used one are ignored.
    constexpr int kMost = 8;
    pollfd entries[kMost];
    int index[kMost];
    int used = 0;
    for (int i = 0; i < count && used < kMost; ++i) {
        if (handles[i] < 0) continue;
        entries[used] = {handles[i], POLLIN | POLLPRI, 0};
        index[used++] = i;
    }
    // index maps back to the caller's array: for handles {-1, 5, 7} with 7 ready, entries hold 5
    // and 7 and the result is 2.
    if (PollWithin(entries, static_cast<nfds_t>(used), timeoutMs) <= 0) return -1;
    for (int i = 0; i < used; ++i) {
        if (entries[i].revents != 0) return index[i];
    }
    return -1;
}

int NetPollReadableEach(const int* handles, int count, int timeoutMs, char* ready) {
    // A negative count is taken as zero.
    const std::size_t size = static_cast<std::size_t>(std::max(count, 0));
    std::vector<pollfd> entries(size);
    for (std::size_t i = 0; i < size; ++i) {
        // A negative handle goes to poll as it is; poll leaves its revents at 0, and the check
        // below excludes it anyway.
        entries[i] = {handles[i], POLLIN | POLLPRI, 0};
        ready[i] = 0;
    }
    // On time-out or failure every ready flag stays 0 as set above.
    if (PollWithin(entries.data(), static_cast<nfds_t>(size), timeoutMs) <= 0) return 0;
    int marked = 0;
    for (std::size_t i = 0; i < size; ++i) {
        ready[i] = handles[i] >= 0 && entries[i].revents != 0 ? 1 : 0;
        marked += ready[i];
    }
    return marked;
}

int NetPollWritable(int handle, int timeoutMs) {
    short revents = 0;
    int rc = PollOne(handle, POLLOUT, timeoutMs, &revents);
    if (rc <= 0) return rc;
    // Error and hang-up are checked before POLLOUT because a failed connection can report writable
    // too.
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    return (revents & POLLOUT) ? 1 : 0;
}

}  // namespace zorbel
