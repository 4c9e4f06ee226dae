/*
 * Tests the children list of RZDTDParsedElement as an owning sequence of unique_ptr: push_back,
 * indexing, front and back, forward and reverse iteration, iterator difference, and clear. Each
 * test builds a parent on the stack and hands children over with std::move. It keeps the raw
 * pointers taken before each move and compares them with what the list holds, so element identity
 * and order are checked, not just counts.
 */
#include "grammar/child_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "grammar/parsed_element.h"

// A hundred pushes make the list grow many times, yet every slot must still hold the pointer
// recorded in made, so growth may move the unique_ptr slots but must keep the owned nodes where
// they are.
TEST(ChildList, KeepsChildrenInOrderThroughGrowth) {
    RZDTDParsedElement parent;
    EXPECT_TRUE(parent.children.empty());
    EXPECT_EQ(parent.children.begin(), parent.children.end());
    std::vector<RZDTDParsedElement*> made;
    for (std::uint64_t i = 0; i < 100; ++i) {
        auto child = std::make_unique<RZDTDParsedElement>();
        child->posstart = i;
        made.push_back(child.get());
        parent.children.push_back(std::move(child));
        ASSERT_EQ(parent.children.size(), i + 1);
        ASSERT_EQ(parent.children.back().get(), made.back());
    }
    EXPECT_EQ(parent.children.front().get(), made.front());
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(parent.children[i].get(), made[i]);
        // posstart was set to the push index, so slot i must carry i, which checks order as well
        // as identity.
        EXPECT_EQ(parent.children[i]->posstart, i);
        EXPECT_EQ(&*parent.children[i], made[i]);
    }
    std::size_t i = 0;
    for (const auto& child : parent.children) EXPECT_EQ(child.get(), made[i++]);
    // After the forward loop i is 100, so the pre-decrement walks made from 99 down to 0 while the
    // reverse iterators run from the last slot to the first.
    for (auto it = parent.children.rbegin(); it != parent.children.rend(); ++it)
        EXPECT_EQ(it->get(), made[--i]);
}

// Each child owns a grandchild and a warning of its own; clear must take whole subtrees with it,
// and the emptied list must still accept a push afterwards.
TEST(ChildList, ClearFreesEverySubtree) {
    RZDTDParsedElement parent;
    for (int i = 0; i < 3; ++i) {
        auto child = std::make_unique<RZDTDParsedElement>();
        child->children.push_back(std::make_unique<RZDTDParsedElement>());
        child->SetWarning("a warning that the child owns, freed with it");
        parent.children.push_back(std::move(child));
    }
    parent.children.clear();
    EXPECT_TRUE(parent.children.empty());
    parent.children.push_back(std::make_unique<RZDTDParsedElement>());
    EXPECT_EQ(parent.children.size(), 1u);
}

// A list of one is read through every access path, including iterator difference, and growing it
// to two must leave slot 0 unchanged.
TEST(ChildList, AnOnlyChildReadsAndGrowsLikeAnyOther) {
    RZDTDParsedElement parent;
    auto first = std::make_unique<RZDTDParsedElement>();
    RZDTDParsedElement* only = first.get();
    parent.children.push_back(std::move(first));
    ASSERT_EQ(parent.children.size(), 1u);
    EXPECT_EQ(parent.children[0].get(), only);
    EXPECT_EQ(parent.children.front().get(), only);
    EXPECT_EQ(parent.children.back().get(), only);
    EXPECT_EQ(parent.children.rbegin()->get(), only);
    EXPECT_EQ(&*parent.children.begin()->get(), only);
    EXPECT_EQ(parent.children.end() - parent.children.begin(), 1);

    parent.children.push_back(std::make_unique<RZDTDParsedElement>());
    ASSERT_EQ(parent.children.size(), 2u);
    EXPECT_EQ(parent.children[0].get(), only);
    EXPECT_NE(parent.children[1].get(), only);
}
