// Every limit and fixed size of the URL client in one place: the client reads its
// bounds from here, never from literals.
#pragma once

#include <cstdint>

// URL client.
inline constexpr std::uint64_t kRZURLReceiveStep = 16384;  // receive buffer step; file read piece
inline constexpr std::uint64_t kRZURLIOStep = 8192;        // IO buffer queue steps
// One step reads no more than this of what has already arrived (one wait at most).
inline constexpr std::uint64_t kRZURLStepReadBytes = 65536;
// A response head (or a chunk-size line, or a part head) longer than this ends the fetch.
inline constexpr std::uint64_t kRZURLMaxHeadBytes = 8192;
// Three redirections are followed; the fourth in a row ends the fetch.
inline constexpr std::int32_t kRZURLMaxRedirections = 3;
// Body bytes kept for one response; past them the fetch ends as failed. The heads
// of a multipart stream's parts count as well: a stream of parts that are mostly
// head ends here too.
inline constexpr std::uint64_t kRZURLBodyCap = 64ull << 20;
// What one fetch's log keeps (the page shows it). Response heads, each within
// the head limit and at most four with the redirections, take at most half of
// it. A request grows with its address, percent-encoded (up to three times as
// long): the caller's is bounded by no limit here, a redirection's only by the
// head limit, so a long one can fill the log early.
// Part heads, which a stream repeats without end, get only a few.
inline constexpr std::uint64_t kRZURLLogBytes = 64ull << 10;
inline constexpr std::uint64_t kRZURLLogPartHeadBytes = 4096;
