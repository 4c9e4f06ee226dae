// Every limit and fixed interval of the web framework in one place, one section
// per subsystem: connection, client and context code reads its bounds from here.
#pragma once

#include <cstddef>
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

// URL client.
inline constexpr std::uint64_t kRZURLReceiveStep = 16384;  // receive buffer step; file read piece
inline constexpr std::uint64_t kRZURLIOStep = 8192;        // IO buffer queue steps
// One step reads no more than this of what has already arrived (one wait at most).
inline constexpr std::uint64_t kRZURLStepReadBytes = 65536;
// A response head (or a chunk-size line, or a part head) longer than this ends the fetch.
inline constexpr std::uint64_t kRZURLMaxHeadBytes = 8192;
// Three redirections are followed; the fourth in a row ends the fetch.
inline constexpr std::int32_t kRZURLMaxRedirections = 3;
// Body bytes kept for one response; past them the fetch ends as failed.
inline constexpr std::uint64_t kRZURLBodyCap = 64ull << 20;

// HTTP records and request heads.
inline constexpr std::int64_t kRZMaxRequestBody = 64LL * 1024 * 1024;  // larger bodies get 413
inline constexpr std::int32_t kRZMaxHeadLines = 100;  // request line and 99 header lines
inline constexpr std::int32_t kRZKeepAliveDefaultSeconds = 86400;
inline constexpr std::uint64_t kRZRequestBodyStep = 10024;  // growth step of an empty body
// Header entries a request record keeps for the next head of its connection.
inline constexpr std::size_t kRZSpareHeaderEntries = 128;
// A body grows as it arrives, in steps no larger than this, whatever length it announces.
inline constexpr std::uint64_t kRZRequestBodyMaxStep = 256 * 1024;
