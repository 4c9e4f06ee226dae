// Every limit and fixed interval of the core services in one place: buffer,
// socket and scheduler code reads its bounds from here, never from literals.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte buffer. No owner grows in larger steps, and a buffer's arithmetic (step + 1
// bytes at first, four steps of free room) stays far from overflowing.
inline constexpr std::uint64_t kRZByteBufferMaxStep = std::uint64_t{1} << 40;  // 1 TiB

// Sockets.
inline constexpr std::int32_t kRZConnectTimeoutMs = 40000;  // longest wait for a connect
inline constexpr std::int32_t kRZNameLookupMaxMs = 40000;   // listeners' name lookup
// A name lookup that may be called off looks for the call this often.
inline constexpr std::int32_t kRZLookupWakeStepMs = 50;
inline constexpr std::uint32_t kRZMaxPort = 65535;
// As many as the connection cap: a burst of connections waits in the kernel's
// queue instead of being dropped and retried a second or more later.
inline constexpr int kRZListenBacklog = 512;
inline constexpr std::size_t kRZPeerHostMax = 1025;  // NI_MAXHOST
inline constexpr std::size_t kRZPeerPortMax = 32;    // NI_MAXSERV

// Scheduler.
inline constexpr std::int64_t kRZSchedulerTickMicroseconds = 10000;  // timer resolution
inline constexpr std::int32_t kRZSchedulerWaitStepMs = 20;           // collector and shutdown
// Shutdown waits for every running job; one still running after this long is
// logged, and again each time it passes.
inline constexpr std::int32_t kRZShutdownReportMs = 2000;
// A worker thread without a run for this long ends; busy servers reuse workers,
// and the threads a burst of connections started are gone soon after it.
inline constexpr std::int32_t kRZSchedulerIdleWorkerMs = 2000;

// Freed memory. Work reported done (zorbel::GiveBackFreedMemory) is looked at
// once it adds up to this much, about what a check of a 2 MB page uses: the look
// (a walk over the C library's free memory) costs more than a small check.
inline constexpr std::size_t kRZGiveBackAfterBytes = std::size_t{64} << 20;
// Free memory the process may keep while work is warm (see
// kRZKeepWarmMilliseconds), the C library's and kept blocks together: checked
// when work adds up to kRZGiveBackAfterBytes; below it nothing goes back then, so
// the checks under way and the next ones reuse the pages the last ones faulted in
// instead of faulting them in again (eight checks of 2 MB pages at once leave
// some 500 MB free between them, one of a 10 MB page about 300 MB); the periodic
// give-back returns it once the work pauses.
inline constexpr std::size_t kRZWarmReserveBytes = std::size_t{768} << 20;
// Freed memory below this per piece is not reported to the give-back: what a
// static file's answer or a small page frees, the C library hands out again at
// once, and counting it would have a server that only serves files walk and trim
// every arena again and again while its threads allocate.
inline constexpr std::size_t kRZGiveBackSmallestBytes = std::size_t{64} << 10;
// The periodic give-back walks the C library's arenas only while fewer
// connections than this are open: more are served at full rate, and a walk over
// every arena stalls each of their threads that allocates meanwhile. The kept
// blocks still go back; the rest waits for a quieter pass (idle connections close
// within a minute).
inline constexpr std::size_t kRZGiveBackQuietConnections = 64;
// What freed work must add up to before the periodic give-back (the context
// expiry job) hands it back even though kRZGiveBackAfterBytes is not reached: the
// last large pages freed before a quiet spell do not stay with the process.
inline constexpr std::size_t kRZGiveBackPendingBytes = std::size_t{1} << 20;
// Memory stays warm for the next check while checks run and for this long after
// the last one ended; then the periodic give-back may hand it back. Checks of one
// user, or of several at once, follow each other closer than this.
inline constexpr std::int64_t kRZKeepWarmMilliseconds = 3000;
// Blocks of huge pages (zorbel::TakeHugePages) kept mapped for the next check, at
// most, their pages with them while the process holds no more than its work did:
// the node pool's blocks and the annotated sources of some eight checks of 2 MB
// pages (about 60 MB each), or of one of a 10 MB page.
inline constexpr std::size_t kRZWarmBlockBytes = std::size_t{512} << 20;
// A shared text written in one piece of this size or more (a page's annotated
// source) is a block of huge pages: kept warm, the next check's text takes it
// again. Smaller ones come from the C library; the block rounds a text up to
// whole huge pages, an eighth of this at most.
inline constexpr std::size_t kRZSharedTextBlockBytes = std::size_t{16} << 20;
// The C library's arenas while work is warm (zorbel::KeepArenasWarm): blocks below
// this come from an arena, where the next check on that thread reuses them;
// larger ones are mapped on their own and go back to the system when freed. A
// check of a 2 MB page takes its blocks from the arena; a larger page's text
// copies and growing tables would stay there beside the render's records when
// freed mid-check, where the check's later, larger blocks cannot use them (with
// 32 MB here a 10 MB page's check peaked 3.5 MB higher).
inline constexpr std::size_t kRZArenaBlockMaxBytes = std::size_t{4} << 20;
// The size of the library's thread heaps; an arena's free top is kept up to this,
// so no heap is unmapped when it empties.
inline constexpr std::size_t kRZArenaHeapBytes = std::size_t{64} << 20;
// While memory is given back, an arena's free top is trimmed from this size on
// (the library's own default).
inline constexpr std::size_t kRZArenaTrimBytes = std::size_t{128} << 10;
// The block whose free makes the library trim a thread's arena (at least 64 KiB,
// and below kRZArenaBlockMaxBytes, so it comes from the arena).
inline constexpr std::size_t kRZArenaHandleBytes = std::size_t{128} << 10;

// Child processes.
// A child past this time is killed and its run fails; callers may give their own.
inline constexpr std::int32_t kRZChildTimeLimitMs = 60000;
// Output kept from one child; more fails the run (a CGI answer is a page, not a stream).
inline constexpr std::uint64_t kRZChildOutputMax = std::uint64_t{64} << 20;
// One read of a child's output: a full pipe's worth.
inline constexpr std::size_t kRZChildReadChunk = 65536;
// Poll step while a stop flag is watched or the system gives no process handle.
inline constexpr std::int32_t kRZChildPollStepMs = 20;
