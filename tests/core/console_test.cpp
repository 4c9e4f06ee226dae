/*
 * Tests the console helpers: EscapeControlBytes turning control bytes into \xHH text, PointConsole
 * sending the output or error stream to another std::ostream and returning the one it replaced,
 * ConsoleCapture collecting what Print and PrintError write while it lives, and Print keeping each
 * call's line whole when many threads write. The pointing test hands std::cout back at its end, so
 * later tests print to the real console again.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using zorbel::ConsoleStream;

TEST(Console, EscapeControlBytesWritesEachControlByteAsHex) {
    using namespace std::string_literals;
    struct {
        std::string text;
        // Bytes listed here pass through unchanged even when they are controls; in the last case
        // "\r\n" stays, while the lone "\x1b" is still escaped.
        std::string keep;
        std::string expected;
    } cases[] = {
        {"", "", ""},
        {"plain text: a=b&c <d> \\ ~", "", "plain text: a=b&c <d> \\ ~"},
        {"\x1b]0;evil\x07\x1b[2J", "", "\\x1B]0;evil\\x07\\x1B[2J"},
        {"\0a"s, "", "\\x00a"},
        {"a\tb\nc\rd", "", "a\\x09b\\x0Ac\\x0Dd"},
        {"\x1f\x7f", "", "\\x1F\\x7F"},
        // C1 controls as UTF-8, each byte written out; their neighbours stay.
        {"\xc2\x80|\xc2\x9b[2J|\xc2\x9f|\xc2\xa0", "",
         "\\xC2\\x80|\\xC2\\x9B[2J|\\xC2\\x9F|\xc2\xa0"},
        {"\xc2\x9d"
         "0;\xc2\x9c\xc2\x9b"
         "2J",
         "", "\\xC2\\x9D0;\\xC2\\x9C\\xC2\\x9B2J"},
        // Bytes 0x80 to 0x9F outside a character; other lone bytes stay.
        {"\x80\x9b\xc3\xa4\xff\xa0", "", "\\x80\\x9B\xc3\xa4\xff\xa0"},
        // Well-formed characters whose later bytes lie in 0x80 to 0x9F stay whole.
        {"\xe2\x80\x9c\xe2\x82\xac\xf0\x9f\x98\x80", "",
         "\xe2\x80\x9c\xe2\x82\xac\xf0\x9f\x98\x80"},
        // Overlong, a surrogate, past U+10FFFF or cut short: no character, bytes alone.
        {"\xe0\x82\x9b|\xc1\x9b|\xed\xa0\x80|\xf4\x90\x80\x80", "",
         "\xe0\\x82\\x9B|\xc1\\x9B|\xed\xa0\\x80|\xf4\\x90\\x80\\x80"},
        {"\xe2\x80", "", "\xe2\\x80"},
        {"\xc2", "", "\xc2"},
        {"\xc2\x1b", "", "\xc2\\x1B"},
        {"a\r\nb\x1b\n", "\r\n", "a\r\nb\\x1B\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The trace shows the input text, so a failing expectation names its case.
        EXPECT_EQ(zorbel::EscapeControlBytes(c.text, c.keep), c.expected);
    }
}

TEST(Console, PointsElsewhereAndBack) {
    std::ostringstream mine;
    // PointConsole returns the stream in place before the call; it is saved so it can be put back
    // afterwards.
    std::ostream* before = zorbel::PointConsole(ConsoleStream::kOutput, &mine);
    EXPECT_EQ(before, &std::cout);
    zorbel::Print("port ", 8080, '\n');
    {
        // While the captures live, Print and PrintError go to them and not to mine, so "inner"
        // never shows up in mine.str().
        zorbel::ConsoleCapture output;
        zorbel::ConsoleCapture error(ConsoleStream::kError);
        zorbel::Print("inner\n");
        zorbel::PrintError("warning\n");
        // Take returns the text and empties the capture, which is why Text then gives "".
        EXPECT_EQ(output.Take(), "inner\n");
        EXPECT_EQ(output.Text(), "");
        EXPECT_EQ(error.Text(), "warning\n");
    }
    zorbel::Print("after\n");
    // A null target makes output go nowhere, so "dropped" reaches no stream; the call returns
    // mine, the target set before it.
    EXPECT_EQ(zorbel::PointConsole(ConsoleStream::kOutput, nullptr), &mine);
    zorbel::Print("dropped\n");
    // Pointing back returns nullptr, the target set by the previous call.
    EXPECT_EQ(zorbel::PointConsole(ConsoleStream::kOutput, before), nullptr);
    EXPECT_EQ(mine.str(), "port 8080\nafter\n");
    // The error stream is already std::cerr once the error capture has ended, so pointing it there
    // returns std::cerr.
    EXPECT_EQ(zorbel::PointConsole(ConsoleStream::kError, &std::cerr), &std::cerr);
}

TEST(Console, LinesOfManyThreadsStayWhole) {
    constexpr int kThreads = 8, kLines = 200;
    zorbel::ConsoleCapture output;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each Print call joins its parts into one line; the check below fails if pieces of
            // two lines mix.
            for (int i = 0; i < kLines; ++i) zorbel::Print("thread ", t, " line ", i, " end\n");
        });
    // Read while the threads write: what it gives is a prefix of what is kept.
    const std::string early = output.Text();
    for (auto& thread : threads) thread.join();
    const std::string all = output.Take();
    // Text read early must be a prefix of the final text, since the capture only appends.
    EXPECT_EQ(all.compare(0, early.size(), early), 0);
    std::istringstream in(all);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.insert(line);
    // 8 × 200 = 1600 distinct lines; any torn or merged line would make the count differ.
    EXPECT_EQ(lines.size(), std::size_t{kThreads * kLines});
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            EXPECT_EQ(
                lines.count("thread " + std::to_string(t) + " line " + std::to_string(i) + " end"),
                1u);
}
