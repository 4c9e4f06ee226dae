#include "grammar/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grammar/dtd.h"
#include "grammar/node_text.h"
#include "tests/grammar/null_production.h"

TEST(HandleTable, HandsOutReadsAndReusesHandlesBeyondTheFirstChunk) {
    // Never destroyed, like the process's tables: its chunks stay reachable.
    static RZDTDHandleTable table(nullptr, 1u << 20);
    EXPECT_EQ(table.Get(0), nullptr);

    // Enough handles to need the first chunk and the two after it.
    constexpr std::uint32_t kCount = 20000;
    std::vector<int> objects(kCount);
    std::vector<std::uint32_t> handles;
    for (int& object : objects) handles.push_back(table.Allocate(&object));
    for (std::uint32_t i = 0; i < kCount; ++i) {
        ASSERT_NE(handles[i], 0u);
        ASSERT_EQ(table.Get(handles[i]), &objects[i]) << i;
    }
    EXPECT_EQ(table.Live(), kCount);

    // Handles given back are given out again before new ones: those of the first
    // chunk (the quick ones to read) first, then the others, newest first.
    int other = 0;
    const std::uint32_t early = handles[3], late = handles[kCount - 2], last = handles[kCount - 1];
    table.Release(late);
    table.Release(early);
    table.Release(last);
    EXPECT_EQ(table.Allocate(&other), early);
    EXPECT_EQ(table.Allocate(&other), last);
    EXPECT_EQ(table.Allocate(&other), late);
    EXPECT_EQ(table.Get(early), &other);
    EXPECT_EQ(table.Get(late), &other);
    EXPECT_EQ(table.Get(handles[4]), &objects[4]);
    table.Release(0);
    EXPECT_EQ(table.Live(), kCount);
    for (std::uint32_t handle : handles) table.Release(handle);
    EXPECT_EQ(table.Live(), 0u);
}

TEST(HandleTable, RefusesHandlesBeyondItsLimit) {
    static RZDTDHandleTable table(nullptr, 3);
    int object = 0;
    const std::uint32_t a = table.Allocate(&object);
    table.Allocate(&object);
    EXPECT_THROW(table.Allocate(&object), std::length_error);
    table.Release(a);
    EXPECT_EQ(table.Allocate(&object), a);
}

TEST(HandleTable, NodeTextsHoldHandlesOnlyForTheirOwnCopies) {
    RZDTDNodeText warm = "p";  // the lasting names take their handles on first use
    const std::size_t before = RZDTDNodeTexts.Live();
    {
        // Names of the tag table and empty texts take no handle of their own.
        RZDTDNodeText div = "div", end = std::string("/div"), none, error = "Error";
        RZDTDNodeText copy = div;
        EXPECT_EQ(copy.data(), div.data());
        EXPECT_EQ(none.str(), "");
        // A lent name takes one handle for all the texts that borrow it.
        const std::string lasting = "Element";
        RZDTDLentName lent(lasting);
        RZDTDNodeText a = RZDTDNodeText::Borrowed(lent), b = a;
        EXPECT_EQ(&a.str(), &lasting);
        EXPECT_EQ(&b.str(), &lasting);
        EXPECT_EQ(RZDTDNodeTexts.Live(), before + 1);

        // Every other text, and every copy of one, owns a handle.
        RZDTDNodeText owned = "my-element", second = owned, third = std::move(second);
        second = "an attribute's warning long enough for a buffer of its own";
        EXPECT_EQ(RZDTDNodeTexts.Live(), before + 4);
        owned = div;
        third.clear();
        EXPECT_EQ(RZDTDNodeTexts.Live(), before + 2);
    }
    EXPECT_EQ(RZDTDNodeTexts.Live(), before);
}

TEST(HandleTable, NodeFieldsNameTheirGrammarAndProductionLikePointers) {
    RZDTDParsedElement node;
    EXPECT_EQ(node.grammar, nullptr);
    EXPECT_FALSE(node.production);
    auto grammar = std::make_unique<RZDTD>();
    grammar->name = "HTML";
    NullProduction element("Element");
    node.grammar = grammar.get();
    node.production = &element;
    EXPECT_EQ(node.grammar, grammar.get());
    EXPECT_EQ(node.grammar->name, "HTML");
    EXPECT_EQ(node.production->name, "Element");
    RZDTDElement* production = node.production;
    EXPECT_EQ(production, &element);

    // A grammar's handle goes back when it dies, and the next grammar takes it.
    const std::uint32_t handle = grammar->Handle();
    grammar.reset();
    RZDTD next;
    EXPECT_EQ(next.Handle(), handle);
    EXPECT_EQ(node.grammar, &next);
    node.grammar = nullptr;
    EXPECT_EQ(node.grammar.Handle(), 0u);
}

TEST(HandleTable, ThreadsMakeReadAndFreeHandlesAtOnce) {
    // Each thread makes grammars, productions and texts, has others' texts freed
    // by it, and checks that every handle it holds still reads its own object.
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<int> failures{0};
    std::vector<RZDTDNodeText> handedOver(kThreads);
    for (int t = 0; t < kThreads; ++t) handedOver[t] = "handed over " + std::to_string(t);
    const std::size_t before = RZDTDNodeTexts.Live();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures, &handedOver] {
            RZDTDNodeText mine = std::move(handedOver[t]);
            if (mine != "handed over " + std::to_string(t)) ++failures;
            for (int round = 0; round < kRounds; ++round) {
                const std::string label = std::to_string(t) + "/" + std::to_string(round);
                RZDTD grammar;
                grammar.name = label;
                grammar.Add(std::make_unique<NullProduction>(label));
                RZDTDParsedElement node;
                node.grammar = &grammar;
                node.production = grammar.Find(label);
                std::vector<RZDTDNodeText> texts;
                for (int i = 0; i < 8; ++i) texts.emplace_back(label + "#" + std::to_string(i));
                texts.emplace_back("td");
                for (int i = 0; i < 8; ++i)
                    if (texts[i] != label + "#" + std::to_string(i)) ++failures;
                if (node.grammar->name != label || node.production->name != label) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(RZDTDNodeTexts.Live(), before - kThreads);
}
