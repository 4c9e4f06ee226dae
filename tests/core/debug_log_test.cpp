/*
 * Tests RZDebugLog, whose Stream, Write and Line take a level but, for every level tried, write to
 * one file; its Mutex lets raw Stream use stay in whole lines alongside concurrent Line calls.
 * Further tests cover the global instance, a log that discards skipping the formatting of parts,
 * and RZDeadline's expiry, Restart and clamping of extreme durations. The helpers build temp names
 * that carry the process id and read a file back whole.
 */
#include "core/debug_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "core/deadline.h"

namespace fs = std::filesystem;

namespace {

// Binary mode returns the bytes as written, line endings included.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process id in the name keeps two test processes from sharing a file.
fs::path TempFile(const char* name) {
    return fs::temp_directory_path() /
           (std::string("zorbel-") + name + "-" + std::to_string(::getpid()));
}

}  // namespace

TEST(DebugLog, EveryLevelWritesToTheOneFile) {
    fs::path path = TempFile("log");
    {
        // Old text is written first so the final comparison shows the constructor truncates it.
        std::ofstream(path) << "left over from before\n";
        RZDebugLog log(path.string());  // truncates
        EXPECT_EQ(&log.Stream(0), &log.Stream(9));
        // Levels outside 0 to 9, such as -1 and 1000, also map to the same stream.
        for (int level : {-1, 0, 1, 5, 8, 9, 1000}) EXPECT_EQ(&log.Stream(level), &log.Stream(1));
        log.Write(1, "one");
        log.Line(9, "port ", 8080, " ok");
        {
            // Stream gives raw access, so holding Mutex keeps this line apart from any Line
            // another thread writes.
            std::lock_guard<std::mutex> lock(log.Mutex());
            log.Stream(3) << "three" << std::endl;
        }
    }
    // Write and Line end the line themselves, while raw Stream use needs its own std::endl.
    EXPECT_EQ(ReadAll(path), "one\nport 8080 ok\nthree\n");
    fs::remove(path);
}

TEST(DebugLog, LinesOfManyThreadsStayWhole) {
    fs::path path = TempFile("log-threads");
    constexpr int kThreads = 8, kLines = 200;
    {
        RZDebugLog log(path.string());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, t] {
                // t % 9 spreads the threads over levels 0 to 8, all of which land in the one file.
                for (int i = 0; i < kLines; ++i) log.Line(t % 9, "thread ", t, " line ", i, " end");
            });
        for (auto& th : threads) th.join();
    }
    std::istringstream in(ReadAll(path));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // A torn line would fail either the start or the end check, and ASSERT stops at the first
        // one.
        ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
        ASSERT_EQ(line.substr(line.size() - 4), " end") << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
    fs::remove(path);
}

TEST(DebugLog, GlobalLogIsOneInstanceOnDevNull) {
    // Both calls give the same address: the global log is a single instance.
    EXPECT_EQ(&RZGlobalDebugLog(), &RZGlobalDebugLog());
    // A build may name a file for it (ZORBEL_DEBUG_LOG); by default it keeps nothing.
    EXPECT_EQ(RZGlobalDebugLog().Wants(kRZLogServerEvents),
              std::string_view(kRZDebugLogFile) != "/dev/null");
    // Writing must not fail, whether or not the build named a file.
    RZGlobalDebugLog().Write(kRZLogServerEvents, "discarded");
    EXPECT_TRUE(RZGlobalDebugLog().Stream(kRZLogServerEvents).good());
}

// Counts how often the log formats it.
struct CountedPart {
    // Points at a counter the test owns; the operator below increments it on every formatting.
    int* formatted;
};
std::ostream& operator<<(std::ostream& out, const CountedPart& part) {
    ++*part.formatted;
    return out << "part";
}

TEST(DebugLog, ALogWhoseLinesGoNowhereFormatsNothing) {
    const fs::path file = TempFile("log-wants");
    struct Case {
        std::string name;
        bool wanted;
    } cases[] = {
        {"/dev/null", false},
        {file.string(), true},
        {(TempFile("no-such-folder") / "log").string(), false},
    };
    // The three names are the null device, a writable temp file and a path inside a folder that
    // does not exist, so only the second can keep lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int formatted = 0;
        {
            RZDebugLog log(c.name);
            EXPECT_EQ(log.Wants(kRZLogAccess), c.wanted);
            // CountedPart is formatted only when the log wants the line, so formatted stays 0 for
            // the other two.
            log.Line(kRZLogAccess, "a ", CountedPart{&formatted});
            log.Write(kRZLogAccess, "b");
        }
        EXPECT_EQ(formatted, c.wanted ? 1 : 0);
    }
    // Only the writable case wrote, and it holds both lines in order.
    EXPECT_EQ(ReadAll(file), "a part\nb\n");
    fs::remove(file);
}

TEST(Deadline, ExpiresAfterItsDuration) {
    // A zero duration is expired at once and has no time left.
    RZDeadline now(0);
    EXPECT_TRUE(now.Expired());
    EXPECT_EQ(now.RemainingMicroseconds(), 0);
    RZDeadline later(600000000);  // 600 s
    EXPECT_FALSE(later.Expired());
    EXPECT_GT(later.RemainingMicroseconds(), 500000000);
    // Restart starts the duration over from now with the new value.
    later.Restart(0);
    EXPECT_TRUE(later.Expired());
    now.Restart(600000000);
    EXPECT_FALSE(now.Expired());
}

TEST(Deadline, HugeDurationsAreClampedNotWrapped) {
    // The maximum duration in microseconds is clamped rather than wrapping into the past, leaving
    // more than 2^50 µs.
    RZDeadline never(std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(never.Expired());
    EXPECT_GT(never.RemainingMicroseconds(), std::int64_t{1} << 50);  // over 35 years
    // A negative duration expires at once.
    never.Restart(std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(never.Expired());
}
