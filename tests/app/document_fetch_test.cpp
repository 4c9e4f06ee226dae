// Fetching a document by URL within its one time limit: whatever a site makes
// the fetch wait for (the first connect, a redirection's connect), the fetch
// ends within the limit. A listener whose queue is full stands for a host that
// never answers.
#include "app/document_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "core/console.h"
#include "tests/app/fixture_server.h"
#include "tests/framework/client/full_listener.h"

namespace {

using namespace std::chrono_literals;

TEST(DocumentFetch, EndsWithinItsTimeLimitWhateverItWaitsFor) {
    using Clock = std::chrono::steady_clock;
    zorbel::testing::FullListener full;
    ASSERT_TRUE(full.Full());
    zorbel::testing::FixtureServer site(std::map<std::string, std::string>{
        {"/to-full", "HTTP/1.1 302 Found\r\nLocation: " + full.Url() + "\r\n\r\n"},
        {"/page", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
    });
    ASSERT_TRUE(site.Listening());
    constexpr auto kLimit = 800ms;
    // Less than one whole poll (500 ms) past the limit.
    constexpr auto kLate = 450ms;
    const struct {
        std::string what;
        std::string url;
        bool ok;
        std::string text;
        std::string log;  // a part of the log, or "" for none at all
    } cases[] = {
        {"the first connect", full.Url(), false, "", ""},
        {"a redirection's connect", "http://" + site.Address() + "/to-full", false, "",
         "\nHTTP/1.1 302 Found\r\nLocation: " + full.Url() + "\n"},
        {"a page that answers", "http://" + site.Address() + "/page", true, "hello",
         "\nHTTP/1.1 200 OK\r\nContent-Length: 5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zorbel::ConsoleCapture printed;
        zorbel::ConsoleCapture quiet(zorbel::ConsoleStream::kError);
        const Clock::time_point start = Clock::now();
        const zorbel::FetchedDocument fetched = zorbel::FetchDocument(c.url, kLimit);
        EXPECT_LT(Clock::now() - start, kLimit + kLate);
        EXPECT_EQ(fetched.ok, c.ok);
        EXPECT_EQ(fetched.text, c.text);
        if (c.log.empty()) {
            EXPECT_EQ(fetched.log, "");
        } else {
            EXPECT_NE(fetched.log.find(c.log), std::string::npos);
        }
    }
}

}  // namespace
