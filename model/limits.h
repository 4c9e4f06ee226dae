// Limits of the document layer (element model, grammars), named in one place.
#pragma once

#include <cstdint>

// Dates are kept within the years 0 to 9999 (UTC), which every platform's
// local-time conversion handles and every written date shows in four digits.
inline constexpr std::int64_t kRZDatumMinSeconds = -62167219200;  // 0000-01-01 00:00:00 UTC
inline constexpr std::int64_t kRZDatumMaxSeconds = 253402300799;  // 9999-12-31 23:59:59 UTC
inline constexpr std::int64_t kRZDatumMaxYear = 9999;
