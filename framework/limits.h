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
// A body's growth step: it grows as it arrives, doubling from no more than this
// whatever length it announces, and never past that length.
inline constexpr std::uint64_t kRZRequestBodyMaxStep = 256 * 1024;

// Contexts and their resources.
// Idle seconds after which a page context counts as timed out.
inline constexpr std::int64_t kRZContextTimeoutSeconds = 600;
// Live contexts in one application, the default context included; past it the
// least recently used idle context makes room, and without one a new browser gets
// 503.
inline constexpr std::size_t kRZMaxContexts = 256;
// A context used this recently is never dropped to make room under the count:
// a page cannot push out another browser's page that is still in use (the same
// span after which an idle context expires anyway).
inline constexpr std::int64_t kRZContextKeepSeconds = kRZContextTimeoutSeconds;
// A page made for a visit to the start address is provisional until its browser
// comes to it (the forward page posts to it at once); another site can make such
// pages without a click. A provisional page is dropped when not come to within
// this span, and makes room at the cap first, however recently it was made.
inline constexpr std::int64_t kRZProvisionalPageSeconds = 60;
// What idle pages may hold together (their rendered pages and what they keep
// beside them); past it the least recently used idle page makes room, and without
// one the request that needs the room gets 503.
inline constexpr std::size_t kRZPageMemoryBudgetBytes = std::size_t{1} << 30;
// A page used this recently is never dropped to keep the memory budget.
inline constexpr std::int64_t kRZPageKeepForMemorySeconds = 180;
// How often the expiry job looks for timed-out contexts.
inline constexpr std::int64_t kRZContextExpiryIntervalMs = 5000;
// Requests waiting in one context's queue; past them a request gets 503 with
// Retry-After (RFC 9110, sections 15.6.4 and 10.2.3).
inline constexpr std::size_t kRZMaxQueuedRequests = 64;
// CGI programs and PHP scripts running at once in the process; past them a
// request that would run one gets 503 with Retry-After.
inline constexpr std::int64_t kRZMaxRunningPrograms = 8;
// Growth step of a CGI child's output buffer.
inline constexpr std::uint64_t kRZCgiOutputStep = 65536;
// A CGI child still running after this long is killed and the request gets 404.
inline constexpr std::int32_t kRZCgiTimeLimitMs = 30000;
// The PHP interpreter, found on PATH.
inline constexpr const char* kRZPhpInterpreter = "php-cgi";
// The PATH a CGI child gets when the program has none.
inline constexpr const char* kRZCgiDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Storage.
// Placeholder expansion stops after this many replacements in one call, so a
// variable that holds its own placeholder, or a cycle of variables, still ends;
// what is left of the text stays as it is.
inline constexpr std::size_t kRZMaxPlaceholderReplacements = 10000;
// An expansion never makes a text longer than this; a replacement that would is
// not made and the expansion stops there.
inline constexpr std::size_t kRZMaxExpandedTextBytes = std::size_t{64} << 20;
// Largest count of elements the animation command takes turns between; each adds
// two keyframe blocks and a rule to the generated style sheet.
inline constexpr std::uint64_t kRZMaxAnimationCount = 1000;
// Overlap of the animation command, in percent.
inline constexpr std::uint64_t kRZMaxAnimationOverlap = 100;

// Connection worker.
inline constexpr std::uint64_t kRZMaxHeadBytes = 8000;  // a longer head gets 431
// A head must be complete this long after its first byte, however it trickles in.
inline constexpr std::int64_t kRZHeadTimeLimitMs = 30000;
// A body must be complete within kRZBodyTimeLimitMs for its first
// kRZBodyTimeLimitBytes plus a second for every kRZBodyFloorBytesPerSecond
// received after them, however it trickles in and whatever length it announces
// (the body of a refused head, dropped, too).
inline constexpr std::int64_t kRZBodyTimeLimitMs = 60000;
inline constexpr std::int64_t kRZBodyTimeLimitBytes = 1 << 20;
inline constexpr std::int64_t kRZBodyFloorBytesPerSecond = 64 * 1024;
// Progress is judged over this window: a body that came slower than the floor
// over it, or an answer of which no byte went out in it, may make room at the
// connection cap.
inline constexpr std::int64_t kRZProgressWindowMs = 2000;
// A connection accepted this recently never makes room at the cap: it has had
// no time to send its head.
inline constexpr std::int64_t kRZNewConnectionGraceMs = 250;
// An idle kept-alive connection closes after min(Keep-Alive, this) seconds.
inline constexpr std::int64_t kRZIdleConnectionCapSeconds = 60;
// While a request is in flight, a connection reads no further once this much of
// what follows it waits (one head's limit), so a client that pipelines without
// end is held back by TCP instead of filling memory.
inline constexpr std::uint64_t kRZPipelinedInputBytes = kRZMaxHeadBytes;
// A file goes out in pieces, queued only while less than kRZFileQueueBytes wait.
inline constexpr std::int64_t kRZFilePieceBytes = 64 * 1024;
inline constexpr std::uint64_t kRZFileQueueBytes = 256 * 1024;
// A response job with nothing to send waits this long for the connection's next
// request before it ends.
inline constexpr std::int64_t kRZResponderLingerMs = 20;

// Application interfaces and connections.
// Past this many open sockets the connection making the least progress is closed
// for a new one (see kRZProgressWindowMs); without one the new connection is
// closed at once.
inline constexpr std::int32_t kRZMaxConnections = 512;
inline constexpr std::int32_t kRZAcceptWaitMs = 500;     // one accept wait; stop is seen this fast
inline constexpr std::int32_t kRZAcceptBackoffMs = 100;  // pause after a failed accept
inline constexpr std::int64_t kRZBindRetryMs = 5000;     // a port that cannot be bound is retried
// A TLS connection must finish its handshake this long after it was accepted.
inline constexpr std::int64_t kRZTLSHandshakeLimitMs = 10000;

// Device queues.
// A pump makes at most this many passes over inbox and outbox, then ends; the next
// delivery starts another.
inline constexpr int kRZDevicePumpPasses = 99;

// Pause between two passes of a pump that still had work, so peers can answer.
inline constexpr std::int32_t kRZDevicePumpPauseMs = 1;
