// The socket calls of the TCP socket class, in their POSIX form: descriptors are
// opened close-on-exec, sends never raise SIGPIPE, interrupted calls are retried
// and every wait is a poll bounded in milliseconds.
#pragma once

#include <sys/socket.h>

#include <cstddef>

// Process-wide set-up before the first socket: SIGPIPE is ignored (once), so a
// peer that went away shows up as a send error and never ends the process.
void RZNetStartup();

// A new socket, close-on-exec; -1 on failure with errno set.
int RZNetOpen(int family, int type, int protocol);
// Shuts the socket down in both directions and closes it.
void RZNetClose(int handle);

// Options of listeners; false on failure.
bool RZNetSetReuseAddress(int handle);
bool RZNetSetIPv6Only(int handle, bool only);
bool RZNetSetNonBlocking(int handle, bool nonBlocking);
// Bounds one blocking send: after timeoutMs without room it returns what it
// sent so far (or -1 with EAGAIN when nothing). False on failure.
bool RZNetSetSendTimeout(int handle, int timeoutMs);

bool RZNetBind(int handle, const sockaddr* address, socklen_t length);
bool RZNetListen(int handle, int backlog);
// The port the socket is bound to, in host order; 0 when it cannot be read.
unsigned RZNetBoundPort(int handle);

// One accept; the new descriptor is close-on-exec and blocking. -1 on failure.
int RZNetAccept(int listener, sockaddr* address, socklen_t* length);

// Connects a blocking socket, waiting at most timeoutMs for the handshake; the
// socket is blocking again afterwards. 0 on success, else an errno value
// (ETIMEDOUT when the time ran out).
int RZNetConnect(int handle, const sockaddr* address, socklen_t length, int timeoutMs);

// One send without SIGPIPE and one receive; byte count, or -1 with errno set.
long RZNetSend(int handle, const void* data, std::size_t length);
long RZNetReceive(int handle, void* buffer, std::size_t capacity);

// Waits up to timeoutMs for the socket to be readable or in an exceptional state
// (urgent data, error, hang-up). 1 ready, 0 time-out, -1 error with errno set.
int RZNetPollReadable(int handle, int timeoutMs);
// Waits up to timeoutMs for room to send. 1 room, 0 time-out, -1 the connection
// failed (error or hang-up) or the poll failed.
int RZNetPollWritable(int handle, int timeoutMs);
