// Limits of the grammar engine. Every bound that protects a parse against hostile
// input is named here, so that one place tells what a document may not exceed.
#pragma once

#include <cstdint>

// Bytes of a document the parse drivers accept. Parse nodes keep offsets in four
// bytes (node_position.h), and a run that reaches the end of the text ends one past
// it; a document near the bound would need a tree of a hundred gigabytes anyway.
inline constexpr std::uint64_t kRZMaxDocumentBytes = UINT32_MAX - 1;

// Rule sets nested inside rule sets (as in @media blocks). Real style sheets nest a
// few levels; the bound keeps the recursive descent far from the end of the stack.
inline constexpr int kRZCSSMaxRuleNesting = 1000;

// Elements open inside one another in one parse tree. A node keeps its depth in 28
// bits; a tree that deep would need tens of gigabytes of nodes, and a parse that
// reaches it is refused rather than have its depths wrap.
inline constexpr std::int32_t kRZMaxNestingLevel = (std::int32_t{1} << 27) - 1;
