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

// What a checked page holds per byte of its document, about (the annotated source
// is most of it: a 1.9 MB page renders to about 20 MB): what the page asks room
// for under the memory budget of idle pages before its check.
inline constexpr std::size_t kRZPageBytesPerDocumentByte = 12;
