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
// Body bytes kept for one response; past them the fetch ends as failed.
inline constexpr std::uint64_t kRZURLBodyCap = 64ull << 20;
