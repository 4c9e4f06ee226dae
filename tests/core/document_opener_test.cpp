/*
 * Tests RZDocumentOpener, which accepts only http or https addresses with the type exactly
 * "text/html" and hands them to xdg-open in a job, and RZOpenWithShell, which prints the address
 * when xdg-open cannot be found. Addresses xdg-open fails on reach a listener set with
 * OnNotOpened, including ones that failed before it was set. The fixture puts a stub xdg-open
 * first on PATH that records its argument in a file; Recorded polls for that file, since the open
 * happens off the test thread.
 */
#include "core/document_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/brisol_scheduler2.h"
#include "core/console.h"
#include "core/platform/process.h"

namespace {

using namespace std::chrono_literals;

// A stub xdg-open first on PATH: it writes its argument to a file (whole, by a
// rename) and never starts a browser. Removed, with PATH restored, at the end.
class OpenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "opener_XXXXXX";
        // mkdtemp replaces the XXXXXX in the writable buffer in place and returns null on failure.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        record = folder + "/opened";
        std::string stub = folder + "/xdg-open";
        {
            std::ofstream out(stub);
            out << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record << ".part' && mv '" << record
                << ".part' '" << record << "'\n";
        }
        ASSERT_EQ(::chmod(stub.c_str(), 0755), 0);
        const char* path = ::getenv("PATH");
        // An unset PATH is saved as "" so TearDown can still restore something.
        savedPath = path != nullptr ? path : "";
        ::setenv("PATH", (folder + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", savedPath.c_str(), 1);
        // Removes the whole folder, stub and record included.
        std::system(("rm -rf '" + folder + "'").c_str());
    }

    // The recorded address, waiting up to ten seconds for the stub to run.
    std::string Recorded() {
        // Polls every 10 ms until the record exists; if it never appears, reading the missing file
        // gives "".
        for (int i = 0; i < 1000 && ::access(record.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(10ms);
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string folder, record, savedPath;
};

}  // namespace

TEST_F(OpenerTest, WebAddressReachesTheBrowserThroughAJob) {
    RZBrisolScheduler2 scheduler;
    RZDocumentOpener opener(&scheduler);
    // true means the address was accepted; the stub runs later in a scheduler job, hence the wait
    // in Recorded.
    EXPECT_TRUE(opener.OpenDocument("http://127.0.0.1:8080/start?a=1&b=2", "text/html"));
    EXPECT_EQ(Recorded(), "http://127.0.0.1:8080/start?a=1&b=2");
    scheduler.Shutdown();
}

TEST_F(OpenerTest, OtherAddressesAndTypesAreRefused) {
    struct {
        const char* address;
        const char* type;
    } cases[] = {
        {"file:///etc/passwd", "text/html"},
        {"javascript:alert(1)", "text/html"},
        {"ftp://127.0.0.1/", "text/html"},
        {"HTTP://127.0.0.1/", "text/html"},
        {"http://127.0.0.1/\n--help", "text/html"},
        {"http://127.0.0.1/", "text/html; charset=utf-8"},
        {"http://127.0.0.1/", "TEXT/HTML"},
        {"http://127.0.0.1/", ""},
    };
    // None of the refused cases needs a scheduler; the accepted https address at the end still
    // reaches the stub without one.
    RZDocumentOpener opener(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.type);
        // Refused here: another scheme, an upper-case scheme, an embedded newline, a type with
        // parameters, an upper-case type and an empty type.
        EXPECT_FALSE(opener.OpenDocument(c.address, c.type));
    }
    // Refusals start nothing, so there is nothing to wait for.
    EXPECT_NE(::access(record.c_str(), F_OK), 0);
    EXPECT_TRUE(opener.OpenDocument("https://127.0.0.1/", "text/html"));
    EXPECT_EQ(Recorded(), "https://127.0.0.1/");
}

TEST_F(OpenerTest, WithoutXdgOpenTheAddressIsPrinted) {
    ::setenv("PATH", folder.c_str(), 1);
    ASSERT_EQ(::unlink((folder + "/xdg-open").c_str()), 0);
    zorbel::ConsoleCapture printed;
    RZOpenWithShell("http://127.0.0.1:8080/");
    EXPECT_EQ(printed.Text(), "please, open document at http://127.0.0.1:8080/\n");
}

TEST_F(OpenerTest, AddressesTheBrowserCouldNotOpenReachTheListenerEarlierOnesFirst) {
    {
        // The stub is overwritten with one that exits with status 3, so every open fails.
        std::ofstream failing(folder + "/xdg-open");
        failing << "#!/bin/sh\nexit 3\n";
    }
    zorbel::ConsoleCapture printed;
    std::mutex lock;
    std::vector<std::string> heard;
    auto listener = [&](const std::string& address) {
        std::lock_guard<std::mutex> guard(lock);
        heard.push_back(address);
    };
    auto heardCount = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return heard.size();
    };
    RZBrisolScheduler2 scheduler;
    RZDocumentOpener opener(&scheduler);
    ASSERT_TRUE(opener.OpenDocument("http://127.0.0.1:8080", "text/html"));
    // The failure is first printed to the console, waited for up to ten seconds.
    for (int i = 0; i < 1000 && printed.Text().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(printed.Text(), "please, open document at http://127.0.0.1:8080\n");
    // Setting the listener hands it the address that failed before, at once, so the count is
    // already 1.
    opener.OnNotOpened(listener);
    EXPECT_EQ(heardCount(), 1u);
    ASSERT_TRUE(opener.OpenDocument("https://127.0.0.1:8001", "text/html"));
    for (int i = 0; i < 1000 && heardCount() < 2; ++i) std::this_thread::sleep_for(10ms);
    // The listener is removed before heard is compared and before the lambda's captured locals go
    // away.
    opener.OnNotOpened({});
    // Earlier failures come first: the address from before the listener, then the one after.
    EXPECT_EQ(heard, (std::vector<std::string>{"http://127.0.0.1:8080", "https://127.0.0.1:8001"}));
    scheduler.Shutdown();
}
