#include "core/tree_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Node {
    std::string name;
    std::vector<std::unique_ptr<Node>> children;

    Node* Add(std::string childName) {
        children.push_back(std::make_unique<Node>(Node{std::move(childName), {}}));
        return children.back().get();
    }
};

}  // namespace

TEST(TreeWalk, EntersAndLeavesInDocumentOrder) {
    // a { b { d } c }
    struct {
        const char* what;
        // Says whether a node's children are visited; may change the tree.
        std::function<bool(Node&, Node& root)> enter;
        std::string events;
    } cases[] = {
        {"every node", [](Node&, Node&) { return true; }, "+a0 +b1 +d2 -d -b +c1 -c -a"},
        {"b kept shut", [](Node& n, Node&) { return n.name != "b"; }, "+a0 +b1 +c1 -c -a"},
        {"root kept shut", [](Node&, Node&) { return false; }, "+a0"},
        {"a child added while walking is visited",
         [](Node& n, Node& root) {
             if (n.name == "d") root.Add("e");
             return true;
         },
         "+a0 +b1 +d2 -d -b +c1 -c +e1 -e -a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Node root{"a", {}};
        root.Add("b")->Add("d");
        root.Add("c");
        std::string events;
        zorbel::WalkTree(
            &root,
            // Leaves answer null, as the children of a node without any may.
            [](Node* n) { return n->children.empty() ? nullptr : &n->children; },
            [&](Node* n, std::size_t level) {
                events += (events.empty() ? "+" : " +") + n->name + std::to_string(level);
                return c.enter(*n, root);
            },
            [&](Node* n) { events += " -" + n->name; });
        EXPECT_EQ(events, c.events);
    }
}
