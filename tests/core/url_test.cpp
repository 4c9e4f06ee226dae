#include "core/url.h"

#include <gtest/gtest.h>

#include <string>

#include "core/exception.h"

namespace {

struct Fields {
    std::string scheme, user, password, host, port, path, query, fragment;
    std::int32_t kind;
};

std::string ErrorOf(std::string_view text) {
    try {
        RZURL url(text);
    } catch (const RZException& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(URL, SplitsAddressesIntoTheirParts) {
    const struct {
        std::string_view text;
        Fields want;
    } cases[] = {
        {"http://ann:secret@example.org:8080/a/b.html?x=1&y=2#top",
         {"http", "ann", "secret", "example.org", "8080", "/a/b.html", "x=1&y=2", "top", 3}},
        {"http://example.org", {"http", "", "", "example.org", "80", "", "", "", 3}},
        {"http://h/p#frag", {"http", "", "", "h", "80", "/p", "", "frag", 3}},
        {"http://h/p?q#frag", {"http", "", "", "h", "80", "/p", "q", "frag", 3}},
        // A "?" behind the "#" belongs to the fragment.
        {"http://h/p#f?q", {"http", "", "", "h", "80", "/p", "", "f?q", 3}},
        {"http://h?q", {"http", "", "", "h", "80", "", "q", "", 3}},
        // An "@" behind the first "/" is part of the path.
        {"http://h/mail@x", {"http", "", "", "h", "80", "/mail@x", "", "", 3}},
        // The user ends at the first "@"; the rest is the host.
        {"http://a@b@c/", {"http", "a", "", "b@c", "80", "/", "", "", 3}},
        {"http://u:@h/", {"http", "u", "", "h", "80", "/", "", "", 3}},
        {"http://h:65535/", {"http", "", "", "h", "65535", "/", "", "", 3}},
        {"http://h:1", {"http", "", "", "h", "1", "", "", "", 3}},
        {"http://h:0080/", {"http", "", "", "h", "0080", "/", "", "", 3}},
        {"https://h/", {"https", "", "", "h", "443", "/", "", "", 4}},
        {"lyrax://h/", {"lyrax", "", "", "h", "80", "/", "", "", 6}},
        {"lyraxs://h:9/", {"lyraxs", "", "", "h", "9", "/", "", "", 7}},
        {"ftp://h/f", {"ftp", "", "", "h", "21", "/f", "", "", 0}},
        {"file:///C:/dir/f.html?a=b#c", {"file", "", "", "", "", "/C:/dir/f.html", "a=b", "c", 5}},
        {"file:///f#c?d", {"file", "", "", "", "", "/f", "", "c?d", 5}},
        {"file://h/p", {"file", "", "", "", "", "h/p", "", "", 5}},
        // Other schemes keep only their name; names are compared case-sensitively.
        {"HTTP://h/p", {"HTTP", "", "", "", "", "", "", "", 0}},
        {"data:text/plain,x", {"data", "", "", "", "", "", "", "", 0}},
        // Percent escapes are not decoded: "%0D%0A" is six harmless characters.
        {"http://h/a%0D%0Ab", {"http", "", "", "h", "80", "/a%0D%0Ab", "", "", 3}},
        // Bytes above 0x7F (UTF-8) are not control characters.
        {"http://h/\xC3\xA4", {"http", "", "", "h", "80", "/\xC3\xA4", "", "", 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        RZURL url(c.text, RZ_PROTOCOL_OUT);
        EXPECT_EQ(url.scheme, c.want.scheme);
        EXPECT_EQ(url.user, c.want.user);
        EXPECT_EQ(url.password, c.want.password);
        EXPECT_EQ(url.host, c.want.host);
        EXPECT_EQ(url.port, c.want.port);
        EXPECT_EQ(url.path, c.want.path);
        EXPECT_EQ(url.query, c.want.query);
        EXPECT_EQ(url.fragment, c.want.fragment);
        EXPECT_EQ(url.kind, c.want.kind);
        EXPECT_EQ(url.direction, RZ_PROTOCOL_OUT);
    }
}

TEST(URL, RefusesMalformedAddresses) {
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {"example.org/index.html", "missing URL scheme"},
        {"", "missing URL scheme"},
        {"http:/h/p", "wrong URL scheme"},
        {"http:", "wrong URL scheme"},
        {"http:/", "wrong URL scheme"},
        {"file:/x", "wrong URL scheme"},
        {"http://@h/", "wrong URL scheme, user not defined"},
        {"http://:pw@h/", "wrong URL scheme, user not defined"},
        {"http://h:8o/", "wrong URL scheme, wrong port number"},
        {"http://h:/", "wrong URL scheme, wrong port number"},
        {"http://h:0/", "wrong URL scheme, wrong port number"},
        {"http://h:00000/", "wrong URL scheme, wrong port number"},
        {"http://h:65536/", "wrong URL scheme, wrong port number"},
        {"http://h:99999/", "wrong URL scheme, wrong port number"},
        {"http://h:4294967377/", "wrong URL scheme, wrong port number"},
        {"http://[::1]:8080/", "wrong URL scheme, wrong port number"},
        {"http://", "wrong URL scheme, missing host"},
        {"http:///p", "wrong URL scheme, missing host"},
        {"http://:80/p", "wrong URL scheme, missing host"},
        {"http://u@/p", "wrong URL scheme, missing host"},
        {"mailto:ann@example.org", "not supported URL scheme"},
        {"telnet://h", "not supported URL scheme"},
        // "%0D%0A" decoded by whoever handed the address on.
        {"http://h/a\r\nX-Injected: 1", "wrong URL, control character"},
        {"http://h/\tp", "wrong URL, control character"},
        {"other:\x7F", "wrong URL, control character"},
        {std::string_view("http://h/\0", 10), "wrong URL, control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(ErrorOf(c.text), c.message);
    }
}

TEST(URL, FailedParseLeavesTheRecordUnchanged) {
    RZURL url("http://h:81/p?q#f");
    EXPECT_THROW(url.Parse("http://h:0/", RZ_PROTOCOL_OUT), RZException);
    EXPECT_EQ(url.host, "h");
    EXPECT_EQ(url.port, "81");
    EXPECT_EQ(url.direction, RZ_PROTOCOL_IN);

    RZURL copy;
    EXPECT_EQ(copy.kind, 0);
    EXPECT_EQ(copy.direction, RZ_PROTOCOL_IN);
    copy = url;
    EXPECT_EQ(copy.fragment, "f");
    EXPECT_EQ(copy.kind, RZ_PROTOCOL_HTTP);
}
