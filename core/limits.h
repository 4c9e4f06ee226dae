// Every limit and fixed interval of the core services in one place: buffer,
// socket and scheduler code reads its bounds from here, never from literals.
#pragma once

#include <cstdint>

// Sockets.
inline constexpr std::int32_t kRZConnectTimeoutMs = 40000;  // longest wait for a connect
inline constexpr std::uint32_t kRZMaxPort = 65535;
inline constexpr int kRZListenBacklog = 16;
inline constexpr std::size_t kRZPeerHostMax = 1025;  // NI_MAXHOST
inline constexpr std::size_t kRZPeerPortMax = 32;    // NI_MAXSERV

// Scheduler.
inline constexpr std::int64_t kRZSchedulerTickMicroseconds = 10000;  // timer resolution
inline constexpr std::int32_t kRZSchedulerWaitStepMs = 20;           // collector and shutdown
// Shutdown waits for running jobs no longer than this, then logs them and goes on.
inline constexpr std::int32_t kRZShutdownMaxWaitMs = 10000;
// A worker thread without a run for this long ends; busy servers reuse workers.
inline constexpr std::int32_t kRZSchedulerIdleWorkerMs = 10000;

// Child processes.
// A child past this time is killed and its run fails; callers may give their own.
inline constexpr std::int32_t kRZChildTimeLimitMs = 60000;
// Output kept from one child; more fails the run (a CGI answer is a page, not a stream).
inline constexpr std::uint64_t kRZChildOutputMax = std::uint64_t{64} << 20;
// One read of a child's output: a full pipe's worth.
inline constexpr std::size_t kRZChildReadChunk = 65536;
// Poll step while a stop flag is watched or the system gives no process handle.
inline constexpr std::int32_t kRZChildPollStepMs = 20;
