#include "core/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/exception.h"
#include "core/limits.h"

namespace {

void ExpectTerminated(const RZByteBuffer& b) { EXPECT_EQ(b.Data()[b.Size()], 0); }

}  // namespace

TEST(ByteBuffer, StepZeroBehavesAsOne) {
    RZByteBuffer b(0);
    EXPECT_EQ(b.Size(), 0u);
    EXPECT_EQ(b.FreeSpace(), 1u);
    ExpectTerminated(b);
    EXPECT_EQ(b.Append("abc", 3), 3u);
    // ((3 - 1) / 1 + 2) * 1 = 4 more bytes of room: 5 in all, 2 free.
    EXPECT_EQ(b.FreeSpace(), 2u);
    EXPECT_EQ(b.View(), "abc");
    ExpectTerminated(b);
}

TEST(ByteBuffer, RefusesAStepItCannotHold) {
    // step + 1 bytes would wrap to 0, or four steps would overflow the size arithmetic.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t step : {kMax, kMax - 1, std::uint64_t{1} << 63, kRZByteBufferMaxStep + 1}) {
        SCOPED_TRACE(step);
        EXPECT_THROW(RZByteBuffer b(step), RZException);
    }
}

TEST(ByteBuffer, AppendOfNothingChangesNothing) {
    RZByteBuffer b(8);
    b.Write("xy", 2);
    const char* before = b.Data();
    EXPECT_EQ(b.Append("", 0), 0u);
    EXPECT_EQ(b.Data(), before);
    EXPECT_EQ(b.Size(), 2u);
    EXPECT_EQ(b.FreeSpace(), 6u);
}

TEST(ByteBuffer, GrowsByWholeStepsPlusOneSpare) {
    struct {
        std::uint64_t step, length, free;
    } cases[] = {
        {8, 20, 12},    // grows by ((20 - 8) / 8 + 2) * 8 = 24 to 32
        {16, 100, 28},  // grows by 112 to 128
        {8, 8, 0},      // fits exactly, no growth
        {8, 9, 15},     // grows by 16 to 24
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.step) + "/" + std::to_string(c.length));
        RZByteBuffer b(c.step);
        std::string bytes(c.length, 'q');
        EXPECT_EQ(b.Append(bytes.data(), bytes.size()), c.length);
        EXPECT_EQ(b.Size(), c.length);
        EXPECT_EQ(b.FreeSpace(), c.free);
        EXPECT_EQ(b.View(), bytes);
        ExpectTerminated(b);
    }
}

TEST(ByteBuffer, AppendingInPiecesMovesEachByteABoundedNumberOfTimes) {
    // Every change of Data() after an append copied the content held before it.
    struct {
        std::uint64_t step, piece, total;
    } cases[] = {
        {1, 1, 1 << 20},           // the smallest step, byte by byte
        {10024, 4096, 4 << 20},    // a request body from socket reads
        {8192, 65536, 8 << 20},    // large pieces on a connection's step
        {256 * 1024, 7, 1 << 20},  // pieces far below the step
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.step) + "/" + std::to_string(c.piece));
        RZByteBuffer b(c.step);
        const std::string piece(c.piece, 'p');
        std::uint64_t moved = 0;
        while (b.Size() < c.total) {
            const char* before = b.Data();
            const std::uint64_t held = b.Size();
            b.Append(piece.data(), piece.size());
            if (b.Data() != before) moved += held;
        }
        EXPECT_LE(moved, 2 * b.Size());
        ExpectTerminated(b);
    }
}

TEST(ByteBuffer, ConsumeMovesNothingAndTrimGivesBackPastFourSteps) {
    RZByteBuffer b(16);
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += char('a' + i % 26);
    b.Append(bytes.data(), bytes.size());
    const char* front = b.Data();
    EXPECT_EQ(b.Consume(90), 90u);
    EXPECT_EQ(b.Data(), front + 90);  // nothing moved, the room stays
    EXPECT_EQ(b.Size(), 10u);
    EXPECT_EQ(b.FreeSpace(), 28u);
    EXPECT_EQ(b.View(), bytes.substr(90));
    ExpectTerminated(b);

    b.Trim();  // 118 free > 64: shrink to 2 steps
    EXPECT_EQ(b.FreeSpace(), 32u);
    EXPECT_EQ(b.View(), bytes.substr(90));
    ExpectTerminated(b);

    EXPECT_EQ(b.Consume(4), 4u);
    const char* kept = b.Data();
    b.Trim();  // 36 free, not more than 64: kept
    EXPECT_EQ(b.Data(), kept);
    EXPECT_EQ(b.View(), bytes.substr(94));
    ExpectTerminated(b);

    EXPECT_EQ(b.Consume(0), 0u);
    EXPECT_EQ(b.Consume(1000), 6u);  // more than there is: everything
    EXPECT_EQ(b.Size(), 0u);
    ExpectTerminated(b);
}

TEST(ByteBuffer, QueueEmptiedAndRefilledKeepsItsArray) {
    // An answer going out: pieces queued while little waits, sends taking some
    // or all of it. Once the queue has grown to its working size, its array is
    // replaced at most a few times, not at every round.
    struct {
        std::uint64_t piece, sent;
    } cases[] = {
        {65536, 1u << 30},  // every send takes all
        {65536, 16384},     // sends of one TLS record
        {4096, 1000},       // sends smaller than the pieces
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.piece) + "/" + std::to_string(c.sent));
        RZByteBuffer b(8192);
        const std::string piece(c.piece, 'p');
        // The end of the array moves only when the array is replaced.
        const char* end = nullptr;
        int replaced = 0;
        std::uint64_t queued = 0, taken = 0;
        for (int round = 0; round < 2000; ++round) {
            while (b.Size() < 4 * c.piece) {
                b.Append(piece.data(), piece.size());
                queued += piece.size();
            }
            const char* now = b.Data() + b.Size() + b.FreeSpace();
            if (round >= 10 && now != end) ++replaced;
            end = now;
            taken += b.Consume(c.sent);
            ExpectTerminated(b);
        }
        EXPECT_LE(replaced, 2);
        EXPECT_EQ(queued - taken, b.Size());
    }
}

TEST(ByteBuffer, RoomAtEndIsFilledInPlace) {
    RZByteBuffer b(4);
    b.Write("ab", 2);
    char* room = b.RoomAtEnd(10);
    std::memcpy(room, "cdefg", 5);
    b.Extend(5);  // fewer than asked for
    EXPECT_EQ(b.View(), "abcdefg");
    ExpectTerminated(b);
    EXPECT_GE(b.FreeSpace(), 5u);
    b.Consume(7);
    EXPECT_EQ(b.RoomAtEnd(3), b.Data());  // an empty buffer fills from its front
}

TEST(ByteBuffer, ClearAndAssign) {
    RZByteBuffer a(4), b(4);
    a.Write("hello", 5);
    b.Write("old text", 8);
    b.Assign(a);
    EXPECT_EQ(b.View(), "hello");
    b.Assign(b);
    EXPECT_EQ(b.View(), "hello");
    b.Clear();
    EXPECT_EQ(b.Size(), 0u);
    ExpectTerminated(b);
    EXPECT_EQ(a.View(), "hello");
}

TEST(ByteBuffer, AppendOfOwnContentSurvivesGrowth) {
    RZByteBuffer b(2);
    b.Write("abcd", 4);
    for (int i = 0; i < 5; ++i) b.Append(b.Data(), b.Size());
    EXPECT_EQ(b.Size(), 4u * 32);
    for (std::uint64_t i = 0; i < b.Size(); ++i) ASSERT_EQ(b.Data()[i], "abcd"[i % 4]);
    ExpectTerminated(b);
}

TEST(ByteBuffer, Find) {
    RZByteBuffer b(8);
    b.Write("abcabc", 6);
    struct {
        const char* pattern;
        std::int64_t from, expected;
    } cases[] = {
        {"bc", 0, 1},
        {"bc", 1, 1},
        {"bc", 2, 4},
        {"bc", 5, RZByteBuffer::npos},
        {"abc", 1, 3},  // ends at the last byte
        {"abcx", 3, RZByteBuffer::npos},
        {"cab", 0, 2},
        {"a", -1, RZByteBuffer::npos},
        {"a", 6, RZByteBuffer::npos},
        {"", 0, RZByteBuffer::npos},
        {"abcabca", 0, RZByteBuffer::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " from " + std::to_string(c.from));
        EXPECT_EQ(b.Find(c.pattern, std::string(c.pattern).size(), c.from), c.expected);
    }

    RZByteBuffer ab(8);
    ab.Write("ab", 2);
    EXPECT_EQ(ab.Find("abx", 3, 0), RZByteBuffer::npos);  // partial match at the end
    RZByteBuffer restart(8);
    restart.Write("aab", 3);
    EXPECT_EQ(restart.Find("ab", 2, 0), 1);  // a failed partial match restarts one on
}

TEST(ByteBuffer, ReserveKeepsContentAndMakesRoom) {
    RZByteBuffer buffer(4);
    buffer.Write("abc");
    buffer.Reserve(1000);
    EXPECT_EQ(buffer.View(), "abc");
    EXPECT_EQ(buffer.FreeSpace(), 997u);
    const char* before = buffer.Data();
    buffer.Append(std::string(997, 'x').data(), 997);
    EXPECT_EQ(buffer.Data(), before);  // no copy up to the reserved size
    EXPECT_EQ(buffer.Size(), 1000u);
    EXPECT_EQ(buffer.Data()[1000], 0);
    buffer.Reserve(10);  // smaller than the content: nothing happens
    EXPECT_EQ(buffer.Size(), 1000u);
}
