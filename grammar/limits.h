// Limits of the grammar engine. Every bound that protects a parse against hostile
// input is named here, so that one place tells what a document may not exceed.
#pragma once

#include <cstdint>

// Bytes of a document the parse drivers accept. Parse nodes keep offsets in four
// bytes (node_position.h), and a run that reaches the end of the text ends one past
// it; a document near the bound would need a tree of a hundred gigabytes anyway.
inline constexpr std::uint64_t RZ_MAX_DOCUMENT_BYTES = UINT32_MAX - 1;

// Rule sets nested inside rule sets (as in @media blocks). Real style sheets nest a
// few levels; the bound keeps the recursive descent far from the end of the stack.
inline constexpr int RZ_CSS_MAX_RULE_NESTING = 1000;

// Handles held at once by the tables of parse node texts, productions and grammars
// (handle_table.h). A text handle keeps one bit for ownership, so texts have 31 bits;
// a document near RZ_MAX_DOCUMENT_BYTES made wholly of unknown tags could need more
// texts than that and is refused with std::length_error rather than misread.
inline constexpr std::uint32_t RZ_MAX_NODE_TEXT_HANDLES = (std::uint32_t{1} << 31) - 1;
inline constexpr std::uint32_t RZ_MAX_PRODUCTION_HANDLES = std::uint32_t{1} << 30;
