// Every limit and fixed size of the checker page in one place: the page code reads
// its bounds from here, never from literals.
#pragma once

#include <cstddef>
#include <cstdint>

// Grammar choice: only this many characters at the start of a document are
// searched for "<html"; a document without it there is read as a style sheet.
inline constexpr std::size_t kRZHTMLMarkerSearchChars = 2000;

// Fetch by URL: the whole fetch (connect, redirections, body) ends after this many
// seconds, and what arrived by then is checked.
inline constexpr std::int64_t kRZFetchTimeLimitSeconds = 40;
// First size of the fetch's receive buffer; it grows geometrically from there.
inline constexpr std::size_t kRZFetchBufferStep = 2048;

// What a check uses at its peak per byte of its document, about (the check
// benchmark's peak_memory_per_byte is 23 to 28 for ordinary pages): the memory
// the check reports given up when it is done.
inline constexpr std::size_t kRZCheckMemoryPerDocumentByte = 32;

// What a check holds at its peak per byte of its document, resident above the
// server before it: reserved in the memory ledger before the check starts.
// BM_CheckPeakMemory (upload_streams_bench) measures 29 to 35 on generated and
// book-like pages of 1 to 64 MB; pages thick with repaired tags go higher, so
// the reservation leaves room above that.
inline constexpr std::size_t kRZCheckPeakBytesPerDocumentByte = 48;
