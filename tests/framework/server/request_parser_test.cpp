/*
 * Tests the request-head parser and the form decoders built on the request record. Each Parsed
 * object makes one ParseRequestHeader call. That call fills a request record, resets a response
 * record and returns a state (complete, body to follow, bad request) with a status and a body
 * length. The cases trace how the request line splits into method, target, path, directory, file,
 * query and fragment, and how field lines are stored under lowercase names next to reserved "#"
 * keys. They also cover the limits on lines and bodies, URL-encoded and multipart decoding into
 * parameters, and FormLimitStatus refusing forms past their counts and sizes.
 */
#include "framework/server/request_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/server/limits.h"

namespace {

using zorbel::WorkerState;
// Short names for the three states the cases expect, so the tables stay on one line each.
constexpr WorkerState kComplete = WorkerState::kComplete;
constexpr WorkerState kBody = WorkerState::kBody;
constexpr WorkerState kBad = WorkerState::kBadRequest;

// Runs the parser once on construction; the records stay readable afterwards for the expectations.
struct Parsed {
    RZHTMLinHeader request;
    RZHTMLoutHeader response;
    zorbel::RequestHeadResult result;

    explicit Parsed(std::string_view head) {
        result = zorbel::ParseRequestHeader(request, response, head);
    }
    std::string Header(const std::string& key) const {
        return RZStringMapValueOr(request.headers, key, "<none>");
    }
};

// The target runs from the first to the last space, so "/with blank" stays whole. A target without
// a leading slash gets one in the path and an empty directory. The fragment is what follows the
// last '#', and the query runs from the first '?' up to it: "/x?a#b#c" gives query "a#b" and
// fragment "c". An empty query after '?' counts as none. A line with fewer than three parts, or an
// empty method, is a 400.
TEST(RequestHeadParser, RequestLineVariants) {
    struct {
        std::string line;
        WorkerState state;
        std::string method, target, version, path, directory, file, fragment, query;
    } cases[] = {
        {"GET /dir/page.html?x=1#top HTTP/1.1", kComplete, "GET", "/dir/page.html?x=1#top",
         "HTTP/1.1", "/dir/page.html", "/dir", "page.html", "top", "x=1"},
        {"GET index.html HTTP/1.1", kComplete, "GET", "index.html", "HTTP/1.1", "/index.html", "",
         "index.html", "<none>", "<none>"},
        {"POST /a/b/ HTTP/1.0", kComplete, "POST", "/a/b/", "HTTP/1.0", "/a/b/", "/a/b", "",
         "<none>", "<none>"},
        {"LYRAX /x?a#b#c HTTP/1.1", kComplete, "LYRAX", "/x?a#b#c", "HTTP/1.1", "/x", "", "x", "c",
         "a#b"},
        {"GET /q? HTTP/1.1", kComplete, "GET", "/q?", "HTTP/1.1", "/q", "", "q", "<none>",
         "<none>"},
        {"GET /with blank HTTP/1.1", kComplete, "GET", "/with blank", "HTTP/1.1", "/with blank", "",
         "with blank", "<none>", "<none>"},
        {"GET /", kBad, "", "", "", "", "", "", "<none>", "<none>"},
        {"GET", kBad, "", "", "", "", "", "", "<none>", "<none>"},
        {" / HTTP/1.1", kBad, "", "", "", "", "", "", "<none>", "<none>"},
        {"", kBad, "", "", "", "", "", "", "<none>", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A Host field and the empty line are added, so only the request line differs between
        // cases.
        Parsed p(c.line + "\r\nHost: h\r\n\r\n");
        EXPECT_EQ(p.result.state, c.state);
        EXPECT_EQ(p.request.method, c.method);
        // The request line is stored under "#first_line" even when it is refused.
        EXPECT_EQ(p.Header("#first_line"), c.line);
        // A refused line leaves the other fields unspecified, so only the status is checked.
        if (c.state == kBad) {
            EXPECT_EQ(p.result.status, 400);
            continue;
        }
        EXPECT_EQ(p.request.requestTarget, c.target);
        EXPECT_EQ(p.request.version, c.version);
        EXPECT_EQ(p.request.requestPath, c.path);
        EXPECT_EQ(p.request.directory, c.directory);
        EXPECT_EQ(p.request.fileName, c.file);
        EXPECT_EQ(p.request.GetRequestPath(), c.path);
        EXPECT_EQ(p.Header("#docanchor"), c.fragment);
        EXPECT_EQ(p.Header("#hasanchor"), c.fragment == "<none>" ? "0" : "1");
        EXPECT_EQ(p.Header("#allformdataget"), c.query);
        // "#first_line_0" holds the method, and "#formulardata" is "0" because no form type was
        // sent.
        EXPECT_EQ(p.Header("#first_line_0"), c.method);
        EXPECT_EQ(p.Header("#formulardata"), "0");
    }
}

// Names are stored in lowercase. A value of blanks only is kept as sent, and a later field of the
// same name in any case replaces an earlier one. A line without a colon is skipped, and a field
// named "#first_line" cannot overwrite the reserved key. GetHeaderField finds a field by its name
// as sent.
TEST(RequestHeadParser, FieldLines) {
    Parsed p(
        "GET / HTTP/1.1\r\n"
        "Host: 127.0.0.1:8080\r\n"
        "User-Agent:agent/1\r\n"
        "X-Blank:   \r\n"
        "X-Twice: one\r\n"
        "x-twice: two\r\n"
        "no colon here\r\n"
        "#first_line: forged\r\n"
        "Referer: http://127.0.0.1/\r\n"
        "Keep-Alive: 300\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n");
    EXPECT_EQ(p.result.state, kComplete);
    EXPECT_EQ(p.Header("host"), "127.0.0.1:8080");
    EXPECT_EQ(p.request.host, "127.0.0.1:8080");
    EXPECT_EQ(p.Header("user-agent"), "agent/1");
    EXPECT_EQ(p.Header("x-blank"), "   ");
    EXPECT_EQ(p.Header("x-twice"), "two");
    EXPECT_EQ(p.Header("#first_line"), "GET / HTTP/1.1");
    EXPECT_EQ(p.request.referer, "http://127.0.0.1/");
    EXPECT_EQ(p.request.keepAlive, 300);
    EXPECT_EQ(p.request.contentType, "text/plain");
    std::string value;
    EXPECT_TRUE(p.request.GetHeaderField("User-Agent", value));
    EXPECT_EQ(value, "agent/1");
}

// Origin or Sec-Fetch-Site sent twice, in any case, sets repeatedSiteFields. Names that only
// contain these words, such as X-Origin or Sec-Fetch-Sites, do not count.
TEST(RequestHeadParser, RepeatedSiteFieldsAreMarked) {
    struct {
        const char* fields;
        bool repeated;
    } cases[] = {
        {"Origin: http://a\r\nSec-Fetch-Site: none\r\n", false},
        {"Origin: http://a\r\nORIGIN: http://a\r\n", true},
        {"Sec-Fetch-Site: cross-site\r\nsec-fetch-site: same-origin\r\n", true},
        {"X-Origin: a\r\nOrigin: b\r\nSec-Fetch-Sites: c\r\nSec-Fetch-Site: d\r\n", false},
    };
    // The records are reused across cases, so the flag must be cleared by each parse: the last
    // case expects false after a case that set it.
    RZHTMLinHeader request;
    RZHTMLoutHeader response;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        // One record for all, as on a kept-alive connection.
        zorbel::ParseRequestHeader(
            request, response, std::string("GET / HTTP/1.1\r\nHost: h\r\n") + c.fields + "\r\n");
        EXPECT_EQ(request.repeatedSiteFields, c.repeated);
    }
}

// With a bare LF in the head, lines are cut at each LF. The CR before the LF of the Host line
// therefore stays in its value.
TEST(RequestHeadParser, LoneLineFeedsCutEveryLine) {
    Parsed p("GET / HTTP/1.1\nHost: a\r\nAccept: b\n\n");
    EXPECT_EQ(p.result.state, kComplete);
    EXPECT_EQ(p.Header("host"), "a\r");
    EXPECT_EQ(p.Header("accept"), "b");
}

// The limit is inclusive: a head of kRZMaxHeadLines lines passes, and one line more gets 431
// whether lines end in CRLF or LF. With 149 fields the Host line comes late, and the head is still
// refused rather than read up to it.
TEST(RequestHeadParser, MoreThanAHundredLinesGet431) {
    // The head's lines: the request line, `fields` field lines, the Host field
    // after them, and the empty line that ends the head (not counted).
    struct {
        int fields;
        const char* lineEnd;
        WorkerState state;
        std::int32_t status;
    } cases[] = {
        {kRZMaxHeadLines - 2, "\r\n", kComplete, 0},
        {kRZMaxHeadLines - 2, "\n", kComplete, 0},
        {kRZMaxHeadLines - 1, "\r\n", kBad, 431},
        {kRZMaxHeadLines - 1, "\n", kBad, 431},
        {149, "\r\n", kBad, 431},  // Host on line 151
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fields) + (c.lineEnd[0] == '\n' ? " LF" : " CRLF"));
        std::string head = std::string("GET / HTTP/1.1") + c.lineEnd;
        // Field names are numbered so that no two fields repeat a name.
        for (int i = 1; i <= c.fields; ++i) head += "X-" + std::to_string(i) + ": v" + c.lineEnd;
        head += std::string("Host: elsewhere") + c.lineEnd + c.lineEnd;
        Parsed p(head);
        EXPECT_EQ(p.result.state, c.state);
        EXPECT_EQ(p.result.status, c.status);
        if (c.state == kComplete) {
            EXPECT_EQ(p.request.host, "elsewhere");
        }
    }
}

// A trailing space after the length is ignored, and the body limit is inclusive: exactly
// kRZMaxRequestBody bytes pass, one more gets 413. A number too long to hold, a non-digit suffix,
// a sign or an empty value gets 400, not 413. Chunked framing gets 501. An urlencoded form is held
// to kRZMaxFormBodyBytes whatever the case of its media type. Multipart and other types share the
// general bound.
TEST(RequestHeadParser, BodyLengthsAndFraming) {
    struct {
        std::string fields;
        WorkerState state;
        std::int32_t status;
        std::int64_t bodyBytes;
    } cases[] = {
        {"", kComplete, 0, 0},
        {"Content-Length: 0\r\n", kComplete, 0, 0},
        {"Content-Length: 12\r\n", kBody, 0, 12},
        {"Content-Length: 12 \r\n", kBody, 0, 12},
        {"Content-Length: 67108864\r\n", kBody, 0, kRZMaxRequestBody},
        {"Content-Length: 67108865\r\n", kBad, 413, 0},
        {"Content-Length: 99999999999999999999999\r\n", kBad, 400, 0},
        {"Content-Length: abc\r\n", kBad, 400, 0},
        {"Content-Length: 12abc\r\n", kBad, 400, 0},
        {"Content-Length: -5\r\n", kBad, 400, 0},
        {"Content-Length:\r\n", kBad, 400, 0},
        {"Transfer-Encoding: chunked\r\n", kBad, 501, 0},
        // An urlencoded form has a bound of its own; an upload has not.
        {"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1048576\r\n", kBody, 0,
         kRZMaxFormBodyBytes},
        {"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1048577\r\n", kBad,
         413, 0},
        // Media types are case-insensitive (RFC 9110 section 8.3.1).
        {"Content-Type: Application/X-WWW-Form-URLencoded\r\nContent-Length: 1048577\r\n", kBad,
         413, 0},
        {"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 67108864\r\n", kBody, 0,
         kRZMaxRequestBody},
        {"Content-Type: text/plain\r\nContent-Length: 67108864\r\n", kBody, 0, kRZMaxRequestBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        Parsed p("POST /f HTTP/1.1\r\n" + c.fields + "\r\n");
        EXPECT_EQ(p.result.state, c.state);
        EXPECT_EQ(p.result.status, c.status);
        EXPECT_EQ(p.result.bodyBytes, c.bodyBytes);
        // The parser only reads the head, so no body bytes are stored at this point.
        EXPECT_EQ(p.request.GetBody(0).Size(), 0u);
    }
}

// Host sent twice, even with the same value, gets 400, as does whitespace between a name and its
// colon. Two Content-Length fields that disagree, or where one is not a number, get 400. Two equal
// ones are accepted, the trailing space included, and the body is awaited.
TEST(RequestHeadParser, AmbiguousFieldsGetBadRequest) {
    struct {
        std::string fields;
        WorkerState state;
        std::int32_t status;
        std::string host;
    } cases[] = {
        {"Host: a\r\nHost: b\r\n", kBad, 400, ""},
        {"Host: a\r\nhost: a\r\n", kBad, 400, ""},
        {"Host : a\r\n", kBad, 400, ""},
        {"Host\t: a\r\n", kBad, 400, ""},
        {"Host: a\r\nContent-Length : 5\r\n", kBad, 400, ""},
        {"Host: a\r\nContent-Length: 5\r\nContent-Length: 6\r\n", kBad, 400, ""},
        {"Host: a\r\nContent-Length: 5\r\nContent-Length: x\r\n", kBad, 400, ""},
        // The same length twice says nothing new (RFC 9110, section 8.6).
        {"Host: a\r\nContent-Length: 5\r\nContent-Length: 5 \r\n", kBody, 0, "a"},
        {"Host: a\r\n", kComplete, 0, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        Parsed p("POST /f HTTP/1.1\r\n" + c.fields + "\r\n");
        EXPECT_EQ(p.result.state, c.state);
        EXPECT_EQ(p.result.status, c.status);
        // Host is checked only where the head was accepted.
        if (c.state != kBad) {
            EXPECT_EQ(p.request.host, c.host);
        }
    }
}

// The value is either a bare number or a timeout parameter found in any case, with blanks around
// '=' allowed. A missing or empty timeout and a negative number give 0. Anything above 86400, an
// overflowing number included, is clamped to 86400.
TEST(RequestHeadParser, KeepAliveIsClamped) {
    struct {
        std::string value;
        std::int32_t seconds;
    } cases[] = {
        {"5", 5},
        {"timeout=5", 5},
        {"timeout=5, max=100", 5},
        {"max=100, Timeout = 7", 7},
        {"max=100", 0},
        {"timeout=", 0},
        {"timeout=999999", 86400},
        {"-3", 0},
        {"999999999999999999999", 86400},
        {"86401", 86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Parsed p("GET / HTTP/1.1\r\nKeep-Alive: " + c.value + "\r\n\r\n");
        EXPECT_EQ(p.request.keepAlive, c.seconds);
    }
}

// The query of a GET is decoded into parameters when the content type is urlencoded, and
// "#formulardata" counts the two pairs.
TEST(RequestHeadParser, QueryIsDecodedForFormsAndResetKeepsNotification) {
    RZHTMLinHeader request;
    RZHTMLoutHeader response;
    std::condition_variable signal;
    // Reset stores the notification pointer. The parser resets the response too but keeps that
    // pointer, while it sets the status back to RZ_STATUS_UNANSWERED.
    response.Reset(&signal);
    response.status = 200;
    auto result = zorbel::ParseRequestHeader(
        request, response,
        "GET /p?a=%41&b=2 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n");
    EXPECT_EQ(result.state, kComplete);
    EXPECT_EQ(request.parameters, (zorbel::StringMap{{"a", "A"}, {"b", "2"}}));
    EXPECT_EQ(request.headers["#formulardata"], "2");
    EXPECT_EQ(response.notification, &signal);
    EXPECT_EQ(response.status, RZ_STATUS_UNANSWERED);
}

// The only demand on these heads is a definite outcome, complete or bad request, with no other
// state. The NUL string is built with its length so the byte after it stays in. The list also
// holds invalid UTF-8, 5000 bytes with no line end, 100000 lines, a 1 MiB value, an empty head and
// lines made of a colon alone.
TEST(RequestHeadParser, HostileHeadsGiveARecordOrBadRequest) {
    std::string manyLines = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 100000; ++i) manyLines += "X: y\r\n";
    const std::string hostile[] = {
        std::string("GET /\0x HTTP/1.1\r\n\r\n", 20),
        "GET /\xff\xfe HTTP/1.1\r\nHost: \xc3\x28\r\n\r\n",
        std::string(5000, 'A'),
        manyLines,
        "GET / HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'v') + "\r\n\r\n",
        "\r\n\r\n",
        ":\r\n:\r\n",
    };
    for (const auto& head : hostile) {
        SCOPED_TRACE(head.substr(0, 40));
        Parsed p(head);
        EXPECT_TRUE(p.result.state == kComplete || p.result.state == kBad);
    }
}

// '+' becomes a space, and an escape is decoded once, so "%2541" gives "%41". An escape with no
// hex digit after '%' is dropped whole, as is "%00". A single hex digit yields its own value and
// takes the next byte with it: "%4z" gives "\x04". A trailing lone '%' is dropped.
TEST(URLDecode, EscapesPlusesAndBrokenEscapes) {
    struct {
        std::string text, decoded;
    } cases[] = {
        {"a+b", "a b"},   {"%41%2B+c", "A+ c"}, {"%e9", "\xe9"},  {"%C3%A9", "\xc3\xa9"},
        {"%zz", ""},      {"%zz%41", "A"},      {"%2541", "%41"}, {"%00x", "x"},
        {"x%4", "x\x04"}, {"x%", "x"},          {"%4z", "\x04"},  {"100%", "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RZURLDecode(c.text), c.decoded);
    }
}

// A content type with parameters after ';' still counts as urlencoded, and parameters left from
// before are cleared. A piece without '=' ("d") is skipped, and the later "a" wins. The count "3"
// is the number of pairs with '=', and the indexed keys follow their order from 0: pair 1 is b=A+
// c, pair 2 is a=2.
TEST(DecodeFormData, UrlencodedFields) {
    RZHTMLinHeader request;
    request.headers["content-type"] = "application/x-www-form-urlencoded; charset=UTF-8";
    request.parameters["stale"] = "x";
    request.DecodeFormData("a=1&b=%41%2B+c&d&a=2");
    EXPECT_EQ(request.parameters, (zorbel::StringMap{{"a", "2"}, {"b", "A+ c"}}));
    EXPECT_EQ(request.headers["#formulardata"], "3");
    EXPECT_EQ(request.headers["#formulardata1lhv"], "b");
    EXPECT_EQ(request.headers["#formulardata1rhv"], "A+ c");
    EXPECT_EQ(request.headers["#formulardata2rhv"], "2");
}

// Builds one multipart part: boundary line, disposition, a fixed content type, blank line, content
// and the CRLF before the next boundary.
std::string Part(const std::string& boundary, const std::string& disposition,
                 const std::string& content) {
    return "--" + boundary + "\r\nContent-Disposition: " + disposition +
           "\r\nContent-Type: text/html\r\n\r\n" + content + "\r\n";
}

// A filename adds a "<name>.filename" parameter, so the upload yields three parameters from two
// counted parts. The media type and the parameter name "boundary" match in any case; the boundary
// value must match exactly. A quoted boundary, a missing boundary, a head followed directly by the
// closing boundary, a disposition other than form-data or an unclosed name quote all yield no
// parameters and a count of "0".
TEST(DecodeFormData, MultipartForms) {
    const std::string b = "----b0undary";
    struct {
        std::string name, contentType, body;
        zorbel::StringMap parameters;
        std::string count;
    } cases[] = {
        {"upload",
         "multipart/form-data; boundary=" + b,
         Part(b, "form-data; name=\"htmlfile\"; filename=\"a.html\"", "<p>\r\nx</p>") +
             Part(b, "form-data; name=\"mode\"", "1") + "--" + b + "--\r\n",
         {{"htmlfile", "<p>\r\nx</p>"}, {"htmlfile.filename", "a.html"}, {"mode", "1"}},
         "2"},
        {"quoted boundary",
         "multipart/form-data; boundary=\"" + b + "\"",
         Part(b, "form-data; name=\"mode\"", "1") + "--" + b + "--\r\n",
         {},
         "0"},
        {"type and parameter name in any case",
         "Multipart/Form-Data; BOUNDARY=" + b,
         Part(b, "form-data; name=\"mode\"", "1") + "--" + b + "--\r\n",
         {{"mode", "1"}},
         "1"},
        {"the boundary's own case counts",
         "multipart/form-data; boundary=----B0UNDARY",
         Part(b, "form-data; name=\"mode\"", "1") + "--" + b + "--\r\n",
         {},
         "0"},
        {"no boundary", "multipart/form-data", Part(b, "form-data; name=\"m\"", "1"), {}, "0"},
        {"head ends at the boundary",
         "multipart/form-data; boundary=" + b,
         "--" + b + "\r\nContent-Disposition: form-data; name=\"m\"\r\n\r\n--" + b + "--",
         {},
         "0"},
        {"no disposition",
         "multipart/form-data; boundary=" + b,
         Part(b, "attachment; name=\"m\"", "1") + "--" + b + "--\r\n",
         {},
         "0"},
        {"unclosed name",
         "multipart/form-data; boundary=" + b,
         Part(b, "form-data; name=\"m", "1") + "--" + b + "--\r\n",
         {},
         "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RZHTMLinHeader request;
        request.headers["content-type"] = c.contentType;
        request.GetBody(0).Write(c.body);
        // Only the body's first byte is passed as text. The expected parameters show that
        // multipart decoding reads the stored body rather than this argument.
        request.DecodeFormData(request.GetBody(0).View().substr(0, 1));
        EXPECT_EQ(request.parameters, c.parameters);
        EXPECT_EQ(request.headers["#formulardata"], c.count);
    }
}

// Reserves the full size first, since some cases repeat a piece 100000 times.
std::string Repeat(const std::string& piece, std::int64_t times) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (std::int64_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Limits are inclusive: kRZMaxFormFields fields pass, one more gets 413. Pairs with an empty name
// and value still count, pieces without '=' do not. "a=" plus kRZMaxFormBodyBytes bytes is two
// bytes over the size. For multipart, kRZMaxFormParts parts pass, many empty parts get 413, and a
// part head past kRZMaxPartHeadBytes gets 413. A 2 MiB file in one part passes, since the content
// of a part is not bounded here. Types match in any case, and a type that is no form is never
// counted.
TEST(DecodeFormData, FormsPastTheirLimitsAreRefusedUndecoded) {
    const std::string b = "----b0undary";
    const std::string urlencoded = "application/x-www-form-urlencoded";
    const std::string multipartType = "multipart/form-data; boundary=" + b;
    const std::string end = "--" + b + "--\r\n";
    struct {
        std::string name, contentType, body;
        std::int32_t status;
    } cases[] = {
        {"fields at the limit", urlencoded, Repeat("a=1&", kRZMaxFormFields), 0},
        {"one field too many", urlencoded, Repeat("a=1&", kRZMaxFormFields + 1), 413},
        {"100,000 fields", urlencoded, Repeat("a=1&", 100000), 413},
        {"empty fields", urlencoded, Repeat("=&", kRZMaxFormFields + 1), 413},
        {"pieces without = are no fields", urlencoded, Repeat("a&", 5000), 0},
        {"text past the size", urlencoded, "a=" + std::string(kRZMaxFormBodyBytes, 'x'), 413},
        {"parts at the limit", multipartType,
         Repeat(Part(b, "form-data; name=\"m\"", ""), kRZMaxFormParts) + end, 0},
        {"10,000 empty parts", multipartType, Repeat("--" + b + "\r\n", 10000) + end, 413},
        {"a part head too long", multipartType,
         Part(b, "form-data; name=\"m\"; x=\"" + std::string(kRZMaxPartHeadBytes, 'x') + "\"",
              "1") +
             end,
         413},
        {"an upload", multipartType,
         Part(b, "form-data; name=\"htmlfile\"; filename=\"a.html\"", std::string(2 << 20, 'p')) +
             end,
         0},
        {"a type in capitals", "APPLICATION/X-WWW-FORM-URLENCODED", Repeat("a=1&", 100000), 413},
        {"multipart in mixed case", "Multipart/Form-Data; boundary=" + b,
         Repeat("--" + b + "\r\n", 10000) + end, 413},
        {"other types are no forms", "text/plain", Repeat("=&", 100000), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RZHTMLinHeader request;
        request.headers["content-type"] = c.contentType;
        request.GetBody(0).Write(c.body);
        // The check runs on the stored body without decoding it.
        EXPECT_EQ(zorbel::FormLimitStatus(request, request.GetBody(0).View()), c.status);
    }
}

// For a type that is no form, the parameters are still cleared, while "#formulardata" keeps its
// earlier value.
TEST(DecodeFormData, EmptyTextOrOtherTypeDecodesNothing) {
    RZHTMLinHeader request;
    request.headers["content-type"] = "text/plain";
    request.headers["#formulardata"] = "7";
    request.parameters["p"] = "v";
    request.DecodeFormData("a=1");
    EXPECT_TRUE(request.parameters.empty());
    EXPECT_EQ(request.headers["#formulardata"], "7");
}

}  // namespace
