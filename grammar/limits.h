// Limits of the grammar engine. Every bound that protects a parse against hostile
// input is named here, so that one place tells what a document may not exceed.
#pragma once

// Rule sets nested inside rule sets (as in @media blocks). Real style sheets nest a
// few levels; the bound keeps the recursive descent far from the end of the stack.
inline constexpr int RZ_CSS_MAX_RULE_NESTING = 1000;
