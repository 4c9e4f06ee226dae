// Every limit of the TLS device and its IO buffer in one place.
#pragma once

#include <cstdint>

// A TLS connection must finish its handshake this long after it was accepted.
inline constexpr std::int64_t kRZTLSHandshakeLimitMs = 10000;
