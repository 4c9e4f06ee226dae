// Trees are freed without asking for memory: freeing is what a program out of
// memory still has to do. The program's allocator is replaced here by one that
// fails on demand, and the trees are freed while it does.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "grammar/parsed_element.h"
#include "model/xml/complex_element.h"
#include "tests/support/failing_allocator.h"

namespace {

// Set while allocations must fail on this thread; counts those tried meanwhile.
thread_local bool allocationsFail = false;
thread_local std::size_t allocationsTried = 0;

}  // namespace

bool zorbel::testing::RefuseAllocation() noexcept {
    if (!allocationsFail) return false;
    ++allocationsTried;
    return true;
}

namespace {

// The shapes a document can give its tree: deep nesting, a long flat list, and
// both at once.
struct Shape {
    const char* name;
    std::size_t depth;     // nodes in the chain below the root
    std::size_t children;  // leaves below each node of the chain
};
constexpr Shape kShapes[] = {
    {"deep chain", 200000, 0},
    {"flat list", 0, 200000},
    {"chain of combs", 2000, 100},
};

// Frees what make() built while every allocation fails; an allocation tried
// in a destructor would end the test program.
template <class Node>
void FreeWithoutMemory(std::unique_ptr<Node> root) {
    allocationsTried = 0;
    allocationsFail = true;
    root.reset();
    allocationsFail = false;
    EXPECT_EQ(allocationsTried, 0u);
}

TEST(TreeFreeing, AParseTreeIsFreedWhileAllocationsFail) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        auto root = std::make_unique<RZDTDParsedElement>();
        RZDTDParsedElement* node = root.get();
        for (std::size_t level = 0;; ++level) {
            for (std::size_t i = 0; i < shape.children; ++i) {
                auto leaf = std::make_unique<RZDTDParsedElement>();
                leaf->parent = node;
                node->children.push_back(std::move(leaf));
            }
            if (level == shape.depth) break;
            auto next = std::make_unique<RZDTDParsedElement>();
            next->parent = node;
            RZDTDParsedElement* raw = next.get();
            node->children.push_back(std::move(next));
            node = raw;
        }
        FreeWithoutMemory(std::move(root));
    }
}

TEST(TreeFreeing, AnElementTreeIsFreedWhileAllocationsFail) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        auto root = std::make_unique<RZXMLComplexElement>("root", false);
        RZXMLComplexElement* node = root.get();
        for (std::size_t level = 0;; ++level) {
            for (std::size_t i = 0; i < shape.children; ++i)
                node->AppendChild(std::make_unique<RZXMLComplexElement>("leaf", true));
            if (level == shape.depth) break;
            node = node->AppendChild(std::make_unique<RZXMLComplexElement>("level", false));
            ASSERT_NE(node, nullptr);
        }
        FreeWithoutMemory(std::move(root));
    }
}

}  // namespace
