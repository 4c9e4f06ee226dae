/*
 * Checks that the position fields of a parsed element read, print and compute as 64-bit unsigned
 * values, while an assignment above kMax throws std::length_error.
 */
#include "grammar/node_position.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "grammar/parsed_element.h"

TEST(NodePosition, ReadsAsA64BitOffset) {
    RZDTDParsedElement node;
    node.posstart = 7;
    node.posend = zorbel::NodePosition::kMax;
    EXPECT_EQ(node.posstart, 7u);
    EXPECT_EQ(node.posend, std::uint64_t{UINT32_MAX});
    // Arithmetic is done in 64 bits, as with a std::uint64_t field.
    EXPECT_EQ(node.posend + 1, std::uint64_t{UINT32_MAX} + 1);
    node.current = 0;
    // Zero minus one gives UINT64_MAX, so subtraction wraps as std::uint64_t arithmetic does.
    EXPECT_EQ(node.current - 1, UINT64_MAX);
    EXPECT_EQ(std::to_string(node.posstart), "7");
    std::ostringstream out;
    out << node.posstart;
    EXPECT_EQ(out.str(), "7");
}

TEST(NodePosition, RefusesOffsetsItCannotHold) {
    RZDTDParsedElement node;
    node.posend = 3;
    EXPECT_THROW(node.posend = zorbel::NodePosition::kMax + 1, std::length_error);
    // The refused assignment keeps the earlier offset 3.
    EXPECT_EQ(node.posend, 3u);
}
