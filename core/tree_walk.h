// zorbel::WalkTree, the depth-first visit of a tree whose nodes own their children,
// on a stack of its own: a tree nested any number of levels deep costs heap, not
// call stack. The tree stays the caller's; the walk owns nothing.
#pragma once

#include <cstddef>
#include <vector>

namespace zorbel {

// Visits root and its subtree in document order. childrenOf(node) gives a pointer
// to the node's children (an indexable container of owning pointers) or null for a
// node without any; enter(node, level) comes before a node's children and says
// whether they are visited (root is level 0); leave(node) follows the last of them,
// for every node whose enter said yes. Children are read by index at every step,
// so a node may gain children while it is visited.
template <class Node, class ChildrenOf, class Enter, class Leave>
void WalkTree(Node* root, ChildrenOf&& childrenOf, Enter&& enter, Leave&& leave) {
    struct Frame {
        Node* node;
        std::size_t next;
    };
    if (!enter(root, std::size_t{0})) return;
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto* children = childrenOf(top.node);
        if (children == nullptr || top.next >= children->size()) {
            Node* done = top.node;
            stack.pop_back();
            leave(done);
            continue;
        }
        Node* child = (*children)[top.next++].get();
        if (enter(child, stack.size())) stack.push_back({child, 0});
    }
}

}  // namespace zorbel
