// The socket calls of the TCP socket class, in their POSIX form: descriptors are
// opened close-on-exec, sends never raise SIGPIPE, interrupted calls are retried
// and every wait is a poll bounded in milliseconds.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace zorbel {

// Process-wide set-up before the first socket: SIGPIPE is ignored (once), so a
// peer that went away shows up as a send error and never ends the process.
void NetStartup();

// A new socket, close-on-exec; -1 on failure with errno set.
int NetOpen(int family, int type, int protocol);
// Shuts the socket down in both directions and closes it.
void NetClose(int handle);
// Shuts the socket down in both directions and keeps the descriptor, so that a
// thread waiting on it wakes and the peer sees the end at once.
void NetShutdown(int handle);
// Shuts the sending side only (the peer reads the end after what was sent);
// what the peer still sends can be read.
void NetShutdownSend(int handle);

// Options of listeners; false on failure.
bool NetSetReuseAddress(int handle);
bool NetSetIPv6Only(int handle, bool only);
bool NetSetNonBlocking(int handle, bool nonBlocking);
// Sends each write at once instead of holding a short one back until what went
// before is acknowledged (TCP_NODELAY, against Nagle's algorithm, RFC 896): a
// kept-alive connection's answer otherwise waits for the client's delayed
// acknowledgement. A short piece meant to leave with what follows goes with
// NetSendMore. False on failure.
bool NetSetNoDelay(int handle);
// Bounds one blocking send: after timeoutMs without room it returns what it
// sent so far (or -1 with EAGAIN when nothing). False on failure.
bool NetSetSendTimeout(int handle, int timeoutMs);

bool NetBind(int handle, const sockaddr* address, socklen_t length);
bool NetListen(int handle, int backlog);
// The port the socket is bound to, in host order; 0 when it cannot be read.
unsigned NetBoundPort(int handle);

// One accept; the new descriptor is close-on-exec and blocking. -1 on failure.
int NetAccept(int listener, sockaddr* address, socklen_t* length);

// Looks host and service up (getaddrinfo) and waits at most timeoutMs for the
// answer: the lookup runs on a helper thread, which a caller that stops waiting
// leaves to finish alone and free what it found. A numeric address is taken at
// once, without a lookup. 0 with the list (the caller frees it with
// freeaddrinfo), EAI_AGAIN when the time ran out or the wake descriptor (-1:
// none) became readable, else getaddrinfo's error code.
int NetLookup(const char* host, const char* service, const addrinfo& hints, int timeoutMs,
              addrinfo** list, int wakeFd = -1);
// The lookup NetLookup runs on its helper thread: getaddrinfo, unless a test
// put a stand-in here; null puts getaddrinfo back. A stand-in answers numeric
// addresses too, so that it decides where every connection of the process goes.
using NetLookupFunction = int (*)(const char* host, const char* service, const addrinfo* hints,
                                  addrinfo** list);
void NetSetLookupFunction(NetLookupFunction function);

// Connects a blocking socket, waiting at most timeoutMs for the handshake; the
// socket is blocking again afterwards. 0 on success, else an errno value
// (ETIMEDOUT when the time ran out, ECANCELED when the wake descriptor, -1 for
// none, became readable first).
int NetConnect(int handle, const sockaddr* address, socklen_t length, int timeoutMs,
               int wakeFd = -1);

// One send without SIGPIPE and one receive; byte count, or -1 with errno set.
long NetSend(int handle, const void* data, std::size_t length);
// The same send, telling the system that more follows at once (MSG_MORE): a
// short head and the file sent behind it leave together, instead of the head
// going alone on a socket with NetSetNoDelay, or the file waiting for the
// head's acknowledgement on one without (Nagle's algorithm, RFC 896).
long NetSendMore(int handle, const void* data, std::size_t length);
long NetReceive(int handle, void* buffer, std::size_t capacity);
// Sends up to length bytes of the open file from offset on, straight from the
// file to the socket (sendfile), and moves offset past them; a peer that went
// away shows as an error (SIGPIPE is ignored). Byte count (0 at the file's end),
// or -1 with errno set.
long NetSendFile(int handle, int file, std::int64_t& offset, std::size_t length);
// One receive that never waits: -1 with errno EAGAIN (or EWOULDBLOCK) when
// nothing is there.
long NetReceiveNow(int handle, void* buffer, std::size_t capacity);

// Waits up to timeoutMs for the socket to be readable or in an exceptional state
// (urgent data, error, hang-up). 1 ready, 0 time-out, -1 error with errno set.
int NetPollReadable(int handle, int timeoutMs);
// Waits up to timeoutMs for any of count descriptors (-1 entries are skipped) to
// be readable or in an exceptional state: the index of the first such one, -1
// when none became so in time (or the poll failed).
int NetPollReadableAny(const int* handles, int count, int timeoutMs);
// Waits up to timeoutMs for any of count descriptors to be readable or in an
// exceptional state, and marks each such one in ready (-1 entries never are).
// The number marked; 0 when none became so in time or the poll failed.
int NetPollReadableEach(const int* handles, int count, int timeoutMs, char* ready);
// Waits up to timeoutMs for room to send. 1 room, 0 time-out, -1 the connection
// failed (error or hang-up) or the poll failed.
int NetPollWritable(int handle, int timeoutMs);

}  // namespace zorbel
