// Every limit and fixed interval of the server in one place, one section per
// subsystem: request, connection, context and application code reads its bounds
// from here, and so do the page contexts above it.
#pragma once

#include <cstddef>
#include <cstdint>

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
// Forms: an urlencoded body is at most kRZMaxFormBodyBytes (the checker's own
// forms carry an id and a typed address) and holds at most kRZMaxFormFields
// fields; a multipart body (an upload, up to kRZMaxRequestBody) at most
// kRZMaxFormParts parts, each with a head of at most kRZMaxPartHeadBytes. Past
// any of them the request gets 413 and nothing of the form is decoded.
inline constexpr std::int64_t kRZMaxFormBodyBytes = 1 << 20;
inline constexpr std::int64_t kRZMaxFormFields = 1000;
inline constexpr std::int64_t kRZMaxFormParts = 1000;
inline constexpr std::int64_t kRZMaxPartHeadBytes = 8 * 1024;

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
// A page made this recently, whose browser has not come to it and whose
// connection is still open, is not dropped for another connection's new page:
// its forward page posts to it at once.
inline constexpr std::int64_t kRZNewPageGraceMs = 5000;
// What idle pages (their rendered pages and what they keep beside them) and the
// work under way (checks at their expected peak, requests' bodies and decoded
// copies, fetched bodies, answers being sent: the memory ledger) may hold
// together, the memory budget, follows the machine: a kRZMemoryBudgetShare-th of
// what the process may use (the least of physical memory, its control group's
// limit and its address-space limit), never below kRZMemoryBudgetFloorBytes.
// Past it the least recently used idle page makes room, and without one the
// request that needs the room waits for the work or gets 503; a check alone
// may go past it, up to what the process may use.
inline constexpr std::size_t kRZMemoryBudgetFloorBytes = std::size_t{1} << 30;
inline constexpr std::size_t kRZMemoryBudgetShare = 4;
// A check past the memory budget waits this long for the work under way (other
// checks, answers going out, bodies coming in) to give room back, then gets 503;
// it looks again at every give-back, and at least every kRZCheckRoomStepMs. An
// upload waits so on its head, before a byte of its body is read.
inline constexpr std::int64_t kRZCheckRoomWaitMs = 10000;
inline constexpr std::int64_t kRZCheckRoomStepMs = 100;
// How often the expiry job looks for timed-out contexts.
inline constexpr std::int64_t kRZContextExpiryIntervalMs = 5000;
// Requests waiting in one context's queue; past them a request gets 503 with
// Retry-After (RFC 9110, sections 15.6.4 and 10.2.3).
inline constexpr std::size_t kRZMaxQueuedRequests = 64;
// Places one connection's requests take in a context's queue at once; past
// them a request gets 503 like one past kRZMaxQueuedRequests. A connection
// reads its next request only once the one before has its answer, so what it
// pipelines waits on its own connection (held back by TCP), not in a queue
// before other clients' requests.
inline constexpr std::size_t kRZQueuedRequestsPerConnection = 1;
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
// A body being kept of which no byte came for this long is ended with 408 (RFC
// 9110, section 15.5.9) and its memory given back, however long its total limit
// above still runs: its bytes count toward the memory budget of pages, and one
// that stalls must not hold them. Past that budget, the largest body of which no
// byte came within kRZProgressWindowMs is ended first.
inline constexpr std::int64_t kRZBodyStallMs = 15000;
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

// Device queues.
// A pump makes at most this many passes over inbox and outbox, then ends; the next
// delivery starts another.
inline constexpr int kRZDevicePumpPasses = 99;

// Pause between two passes of a pump that still had work, so peers can answer.
inline constexpr std::int32_t kRZDevicePumpPauseMs = 1;
