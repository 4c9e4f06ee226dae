#include "grammar/node_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grammar/parsed_element.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// A flat tree of `count` nodes under one root, each with its own texts.
std::unique_ptr<RZDTDParsedElement> Tree(std::size_t count, const std::string& label) {
    auto root = std::make_unique<RZDTDParsedElement>();
    root->name = label;
    for (std::size_t i = 0; i < count; ++i) {
        auto node = std::make_unique<RZDTDParsedElement>();
        node->name = label;
        node->SetWarning(label + " warning long enough to leave the string's own buffer");
        node->posstart = i;
        node->parent = root.get();
        root->children.push_back(std::move(node));
    }
    return root;
}

bool Intact(const RZDTDParsedElement& root, const std::string& label) {
    for (std::size_t i = 0; i < root.children.size(); ++i) {
        const RZDTDParsedElement& node = *root.children[i];
        if (node.name != label || node.posstart != i || node.parent != &root) return false;
    }
    return true;
}

// Runs `work` on a thread of its own, whose blocks no other test holds.
template <class Work>
void OnNewThread(Work work) {
    std::thread thread(work);
    thread.join();
}

TEST(NodePool, AFreedTreeGivesItsBlocksBackAndTheNextTakesNoMore) {
    const std::size_t before = zorbel::NodePool::BlockCount();
    OnNewThread([before] {
        const std::size_t count = 5 * zorbel::NodePool::kSlotsPerBlock;
        auto tree = Tree(count, "first");
        const std::size_t held = zorbel::NodePool::BlockCount() - before;
        EXPECT_GE(held, 5u);
        tree.reset();
        // The block being swept and one spare stay.
        EXPECT_LE(zorbel::NodePool::BlockCount() - before, 2u);
        for (int round = 0; round < 3; ++round) {
            tree = Tree(count, "again");
            EXPECT_TRUE(Intact(*tree, "again"));
            EXPECT_EQ(zorbel::NodePool::BlockCount() - before, held);
            tree.reset();
            EXPECT_LE(zorbel::NodePool::BlockCount() - before, 2u);
        }
    });
    // A thread that ends gives its empty blocks back.
    EXPECT_EQ(zorbel::NodePool::BlockCount(), before);
}

TEST(NodePool, NodesFreedInTheOrderTheyWereMadeGiveEachBlockBackAsItEmpties) {
    // As a render that frees the tree behind its walk does.
    const std::size_t before = zorbel::NodePool::BlockCount();
    OnNewThread([before] {
        const std::size_t perBlock = zorbel::NodePool::kSlotsPerBlock;
        std::vector<std::unique_ptr<RZDTDParsedElement>> nodes(4 * perBlock);
        for (auto& node : nodes) node = std::make_unique<RZDTDParsedElement>();
        const std::size_t held = zorbel::NodePool::BlockCount() - before;
        for (std::size_t i = 0; i < 3 * perBlock; ++i) nodes[i].reset();
        // Three blocks emptied: one kept as the spare, two given back.
        EXPECT_EQ(zorbel::NodePool::BlockCount() - before, held - 2);
    });
    EXPECT_EQ(zorbel::NodePool::BlockCount(), before);
}

TEST(NodePool, SmallTreesMadeAndFreedInTurnMakeNoNewBlocks) {
    OnNewThread([] {
        // Enough rounds for the sweep to pass its block's end several times.
        Tree(100, "warm").reset();
        const std::size_t made = zorbel::NodePool::BlocksMade();
        for (int round = 0; round < 200; ++round) {
            auto tree = Tree(500, "small");
            ASSERT_TRUE(Intact(*tree, "small"));
        }
        EXPECT_EQ(zorbel::NodePool::BlocksMade(), made);
    });
}

TEST(NodePool, NodesMadeOnOneThreadAreFreedAndReusedOnOthers) {
    // On a thread of its own, so its sweep starts afresh: a thread whose blocks are
    // many adds one rather than wrap round after a round that found few free.
    OnNewThread([] {
        const std::size_t count = zorbel::NodePool::kSlotsPerBlock / 2 + 7;
        std::vector<std::unique_ptr<RZDTDParsedElement>> trees;
        for (int i = 0; i < 4; ++i) trees.push_back(Tree(count, "made here"));

        std::vector<std::thread> threads;
        for (auto& tree : trees) {
            threads.emplace_back([&tree] {
                // Frees a tree of another thread, then builds and checks trees of its own.
                tree.reset();
                for (int round = 0; round < 5; ++round) {
                    auto own = Tree(1000, "worker");
                    ASSERT_TRUE(Intact(*own, "worker"));
                }
            });
        }
        for (auto& thread : threads) thread.join();

        // The slots the other threads freed are back with the thread that made them.
        const std::size_t blocks = zorbel::NodePool::BlockCount();
        auto tree = Tree(4 * count, "after");
        EXPECT_TRUE(Intact(*tree, "after"));
        EXPECT_EQ(zorbel::NodePool::BlockCount(), blocks);
    });
}

TEST(NodePool, NodesOfATreeLieInTheOrderTheyWereMadeAfterScatteredFrees) {
    // Two trees made interleaved and freed in turn leave the free slots in a
    // pattern no tree was made in; the next tree must still run up through memory.
    const std::size_t count = 2 * zorbel::NodePool::kSlotsPerBlock;
    {
        auto a = Tree(count / 2, "a");
        auto b = Tree(count / 2, "b");
        std::vector<std::unique_ptr<RZDTDParsedElement>> odd;
        for (std::size_t i = 0; i < count / 2; i += 2) odd.push_back(Tree(1, "odd"));
        a.reset();
        b.reset();
    }
    auto tree = Tree(count, "ordered");
    // Within a block, a later node lies at a higher address; the sweep may step back
    // only where it wraps round to a block it passed before.
    std::size_t descents = 0;
    const auto block = [](const void* node) {
        return reinterpret_cast<std::uintptr_t>(node) / zorbel::NodePool::kBlockBytes;
    };
    for (std::size_t i = 1; i < tree->children.size(); ++i) {
        const RZDTDParsedElement* before = tree->children[i - 1].get();
        const RZDTDParsedElement* node = tree->children[i].get();
        if (block(node) == block(before) && node < before) ++descents;
    }
    EXPECT_LE(descents, 1u);
}

TEST(NodePool, ThreadsMakingAndFreeingAtOnceKeepTheirTreesApart) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            const std::string label = "thread " + std::to_string(t);
            for (int round = 0; round < 20; ++round) {
                auto a = Tree(300 + 37 * static_cast<std::size_t>(t), label);
                auto b = Tree(500, label);
                a.reset();
                if (!Intact(*b, label)) ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(NodePool, BlocksEmptiedByOtherThreadsGoBackWithoutRace) {
    // The owner and another thread free the nodes of one tree at once, odd and even,
    // so either may free a block's last node while the other still frees into it.
    const std::size_t before = zorbel::NodePool::BlockCount();
    OnNewThread([] {
        const std::size_t count = 3 * zorbel::NodePool::kSlotsPerBlock + 11;
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<RZDTDParsedElement>> nodes(count);
            for (auto& node : nodes) node = std::make_unique<RZDTDParsedElement>();
            std::thread other([&nodes] {
                for (std::size_t i = 1; i < nodes.size(); i += 2) nodes[i].reset();
            });
            for (std::size_t i = 0; i < nodes.size(); i += 2) nodes[i].reset();
            other.join();
            // The sweep passes the emptied blocks, takes the slots the other thread
            // freed, and gives back what it does not fill.
            auto tree = Tree(count / 2, "after");
            EXPECT_TRUE(Intact(*tree, "after"));
        }
    });
    EXPECT_EQ(zorbel::NodePool::BlockCount(), before);
}

TEST(NodePool, ATreeFreedByAnotherThreadIsReusedByItsMaker) {
    OnNewThread([] {
        const std::size_t count = 3 * zorbel::NodePool::kSlotsPerBlock;
        auto tree = Tree(count, "made here");
        const std::size_t made = zorbel::NodePool::BlocksMade();
        std::thread([&tree] { tree.reset(); }).join();
        tree = Tree(count, "again");
        EXPECT_TRUE(Intact(*tree, "again"));
        EXPECT_EQ(zorbel::NodePool::BlocksMade(), made);
    });
}

TEST(NodePool, AThreadTakesTheBlockAThreadBeforeItGaveUp) {
    // As checks on a server's workers, which end when idle, follow one another.
    std::uintptr_t freed = 0;
    OnNewThread([&freed] {
        auto tree = Tree(1000, "first");
        freed = reinterpret_cast<std::uintptr_t>(tree.get());
    });
#if defined(__SANITIZE_ADDRESS__)
    // Kept for the next thread, the block stays poisoned: a freed node used is caught.
    EXPECT_TRUE(__asan_address_is_poisoned(reinterpret_cast<void*>(freed)));
#endif
    const std::size_t made = zorbel::NodePool::BlocksMade();
    OnNewThread([freed] {
        auto tree = Tree(1000, "second");
        EXPECT_TRUE(Intact(*tree, "second"));
        const auto block = [](std::uintptr_t address) {
            return address / zorbel::NodePool::kBlockBytes;
        };
        EXPECT_EQ(block(reinterpret_cast<std::uintptr_t>(tree.get())), block(freed));
    });
    EXPECT_EQ(zorbel::NodePool::BlocksMade(), made);
}

TEST(NodePool, NodesMadeAfterTheirThreadGaveItsBlocksUpAreServedAndFreed) {
    // A thread-local object destroyed after the pool's own exit handler still
    // makes and frees nodes, from the shared list's blocks.
    static std::atomic<bool> intact{false};
    struct LateMaker {
        ~LateMaker() {
            auto tree = Tree(1000, "late");
            intact = Intact(*tree, "late");
        }
    };
    OnNewThread([] {
        // Made before the thread's first node, so destroyed after the pool's handler.
        thread_local LateMaker maker;
        (void)maker;
        Tree(10, "early").reset();
    });
    EXPECT_TRUE(intact);
    // Another thread takes the shared list's blocks up again.
    OnNewThread([] {
        auto tree = Tree(3000, "adopted");
        EXPECT_TRUE(Intact(*tree, "adopted"));
    });
}

}  // namespace
