// The origin a request reached, written the way a browser writes it in Origin, so
// the comparison of the two is a plain one.
#include "framework/server/cross_site.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ServerOrigin, IsWrittenAsABrowserWritesOrigin) {
    struct {
        const char* scheme;
        std::int32_t port;
        const char* host;  // null: no Host field
        const char* origin;
    } cases[] = {
        {"http", 8080, "127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http", 8080, "LocalHost:8080 ", "http://localhost:8080"},
        {"http", 8080, "127.0.0.1", "http://127.0.0.1:8080"},  // the connection's port
        {"https", 8001, "[::1]:8001", "https://[::1]:8001"},
        {"http", 80, "127.0.0.1:80", "http://127.0.0.1"},  // a default port is left out
        {"https", 443, "localhost", "https://localhost"},
        {"https", 80, "localhost:80", "https://localhost:80"},
        {"http", 8080, nullptr, ""},
        {"", 8080, "127.0.0.1:8080", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        RZHTMLinHeader request;
        request.scheme = c.scheme;
        request.serverPort = c.port;
        if (c.host != nullptr) request.headers["host"] = c.host;
        EXPECT_EQ(zorbel::ServerOrigin(request), c.origin);
    }
}

}  // namespace
