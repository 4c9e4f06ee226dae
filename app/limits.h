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

// What a check holds at its peak per byte of its document, resident above the
// server before it, for the whole upload: the body and its decoded copies, the
// work function's copies of the text, the check itself, and the answer the page
// keeps. It is reserved in the memory ledger before the check starts (for an
// upload on its head, from its length, before a byte of its body is kept), and
// told to the memory give-back once the check is done. BM_CheckPeakMemory
// (upload_streams_bench) measures 29 to 35 on generated and book-like pages of
// 1 to 64 MB, which this covers with a third to spare. Pages dense with tags the
// check repairs or closes itself go past it: 59 on 1 MB of "<p><b>x" repeated,
// 88 on "<ul><li>x<li>y" repeated (and 57 and 96 at 8 MB). The budget, a
// quarter of what the process may use, leaves room for such a check.
inline constexpr std::size_t kRZCheckPeakBytesPerDocumentByte = 48;
