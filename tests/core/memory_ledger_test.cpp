#include "core/memory_ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using zorbel::MemoryLedger;
using zorbel::MemoryUse;
using zorbel::SharedText;

TEST(MemoryLedger, EachUseCountsWhatItsHoldersReserveUntilTheyGo) {
    auto ledger = MemoryLedger::Make();
    {
        MemoryLedger::Reservation check = ledger->Reserve(MemoryUse::kCheck, 1000);
        MemoryLedger::Reservation body = ledger->Reserve(MemoryUse::kBody, 10);
        EXPECT_EQ(ledger->Held(MemoryUse::kCheck), 1000u);
        EXPECT_EQ(ledger->Held(MemoryUse::kBody), 10u);
        EXPECT_EQ(ledger->Held(MemoryUse::kAnswer), 0u);
        EXPECT_EQ(ledger->Held(), 1010u);
        // A body grows as it arrives, and an answer shrinks as it goes out.
        body.Set(4096);
        EXPECT_EQ(ledger->Held(), 5096u);
        body.Set(100);
        EXPECT_EQ(ledger->Held(MemoryUse::kBody), 100u);
        // A reservation moved keeps its part; the one it replaces gives its part back.
        MemoryLedger::Reservation moved = std::move(check);
        EXPECT_TRUE(check.IsEmpty());
        EXPECT_EQ(ledger->Held(MemoryUse::kCheck), 1000u);
        moved = ledger->Reserve(MemoryUse::kCheck, 7);
        EXPECT_EQ(ledger->Held(MemoryUse::kCheck), 7u);
        moved.Release();
        EXPECT_EQ(ledger->Held(MemoryUse::kCheck), 0u);
        EXPECT_EQ(ledger->Held(), 100u);
    }
    EXPECT_EQ(ledger->Held(), 0u);
    // Without a ledger nothing is counted anywhere.
    MemoryLedger::Reservation none;
    none.Set(50);
    none.HoldTexts({SharedText(std::string(10, 'x'))});
    EXPECT_TRUE(none.IsEmpty());
}

// A text several answers send is one text in memory: it counts once, for as long
// as any of them holds it.
TEST(MemoryLedger, ASharedTextCountsOnceWhileAnyHolderHoldsIt) {
    const SharedText page(std::string(1000, 'p'));
    const SharedText other(std::string(300, 'o'));
    const SharedText samePage = page;  // a copy is the same text
    const struct {
        const char* what;
        std::vector<std::vector<SharedText>> holders;  // the texts of each answer
        std::size_t ownBytes;                          // each answer's bytes of its own
        std::size_t held;                              // with every answer
        std::size_t heldByLast;                        // with the last one alone
    } cases[] = {
        {"one answer", {{page}}, 0, 1000, 1000},
        {"45 answers of one page", std::vector<std::vector<SharedText>>(45, {page}), 0, 1000, 1000},
        {"a copy of the text", {{page}, {samePage}}, 0, 1000, 1000},
        {"the same text twice in one answer", {{page, page}}, 0, 1000, 1000},
        {"two texts", {{page}, {other}, {page, other}}, 0, 1300, 1300},
        {"texts and bytes of their own", {{page}, {page}}, 20, 1040, 1020},
        {"the last answer holds less", {{page, other}, {other}}, 0, 1300, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ledger = MemoryLedger::Make();
        std::vector<MemoryLedger::Reservation> answers;
        for (const auto& texts : c.holders) {
            answers.push_back(ledger->Reserve(MemoryUse::kAnswer, c.ownBytes));
            answers.back().HoldTexts(texts);
        }
        EXPECT_EQ(ledger->Held(MemoryUse::kAnswer), c.held);
        answers.erase(answers.begin(), answers.end() - 1);
        EXPECT_EQ(ledger->Held(), c.heldByLast);
        answers.clear();
        EXPECT_EQ(ledger->Held(), 0u);
    }
}

TEST(MemoryLedger, AWaitEndsAtAGiveBackOrAtItsBound) {
    auto ledger = MemoryLedger::Make();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ledger->WaitForRelease(std::chrono::milliseconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    MemoryLedger::Reservation check = ledger->Reserve(MemoryUse::kCheck, 100);
    std::thread ender([&check] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        check.Release();
    });
    EXPECT_TRUE(ledger->WaitForRelease(std::chrono::seconds(30)));
    ender.join();
    EXPECT_EQ(ledger->Held(), 0u);
}

}  // namespace
