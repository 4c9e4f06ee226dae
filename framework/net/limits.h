// Every limit and fixed interval of a connection's IO buffers in one place: the
// buffers, and the servers and clients that make them, read their bounds from here.
#pragma once

#include <cstdint>

// IO buffers (one accepted or opened connection).
inline constexpr std::uint64_t kRZConnectionInputStep = 8192;   // input queue growth step
inline constexpr std::uint64_t kRZConnectionOutputStep = 8192;  // output queue growth step
inline constexpr std::uint64_t kRZReceiveAreaBytes = 4096;      // most bytes one read takes
// One poll waits no longer, so the connection jobs notice a stop request quickly.
inline constexpr std::int32_t kRZPollReadWaitMs = 500;
// A new connection expires this long after it was made unless a request moves it.
inline constexpr std::int64_t kRZConnectionFirstExpirySeconds = 60;
// One flush waits no longer for room in the socket's send buffer.
inline constexpr std::int32_t kRZSendWaitMs = 500;
// A flush that has moved no byte for this long reports the connection as stalled.
inline constexpr std::int64_t kRZFlushStallMs = 30000;
// A connection the server ends shuts its sending side first and then reads and
// drops what the client still sends (RFC 9112, section 9.6), for at most this
// long and this much, before it closes: a close with bytes unread resets the
// connection, and the client loses the answers it has not read yet. The amount
// is what one upload may send (its limit is the server's): a refused upload
// still on its way is taken whole, so that its client reads the refusal.
inline constexpr std::int64_t kRZClosingDrainMs = 2000;
inline constexpr std::int64_t kRZClosingDrainBytes = 64LL << 20;
// One read of a closing connection takes at most this much.
inline constexpr std::uint64_t kRZClosingReadBytes = 64 * 1024;
// The loop over closing connections looks at its list this often when it cannot
// wait on them (no wake pipe, or no memory for the poll's list): each still
// closes at its time.
inline constexpr std::int64_t kRZClosingStepMs = 10;
