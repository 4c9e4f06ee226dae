/*
 * Tests the HTTP record types: the mime table and the reason-phrase table, plus RZHTMLoutHeader
 * and RZHTMLinHeader. For RZHTMLoutHeader it covers building response heads (status line, field
 * set and order, extra fields merged by name), redirects, created answers and context ids. For
 * RZHTMLinHeader it covers lookups, query parsing, reset and body buffers. ShapeOf and FieldValue
 * parse a produced head back into its status line, ordered field names, field values and trailing
 * text. The tests thus check structure instead of comparing whole heads, which carry a Date field.
 */
#include "framework/server/http_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// The field names of a head, in the order written, and the text after the blank line.
struct HeadShape {
    std::string statusLine;
    std::vector<std::string> names;
    std::string tail;
};

// Splits at CRLF, and an empty line ends the head. For "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody" this
// gives status line "HTTP/1.1 200 OK", names {"A"} and tail "body"; without a blank line the tail
// stays empty.
HeadShape ShapeOf(const std::string& head) {
    HeadShape shape;
    std::size_t end = head.find("\r\n");
    shape.statusLine = head.substr(0, end);
    std::size_t position = end + 2;
    while (true) {
        end = head.find("\r\n", position);
        if (end == std::string::npos) break;
        if (end == position) {
            shape.tail = head.substr(end + 2);
            break;
        }
        std::string line = head.substr(position, end - position);
        shape.names.push_back(line.substr(0, line.find(':')));
        position = end + 2;
    }
    return shape;
}

std::string FieldValue(const std::string& head, const std::string& name) {
    // Searching for CRLF, then name, then ": " matches only the start of a field line, with the
    // name spelled exactly.
    std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<none>";
    // Skips the 4 characters of CRLF and ": " around the name to land on the value.
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
}

TEST(MimeTypeTable, EveryCodeHasNameAndTextAndTheReverseMapAgrees) {
    RZMimeTypeTable table;
    // The table has 7 codes, each text maps back to its code, and an unknown code such as 42 gives
    // an empty mime text.
    EXPECT_EQ(table.Names().size(), 7u);
    for (const auto& [code, text] : table.Texts()) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(table.Codes().at(text), code);
        EXPECT_TRUE(table.Names().at(code).starts_with("RZ_MIME_TYPE_"));
    }
    EXPECT_EQ(table.MimeOf(RZ_MIME_TYPE_TEXT_HTML), "text/html");
    EXPECT_EQ(table.MimeOf(RZ_MIME_TYPE_IMAGE_X_ICON), "image/x-icon");
    EXPECT_EQ(table.MimeOf(42), "");
}

TEST(CreateHeader, ShapesOfEachStatusFamily) {
    struct {
        std::int32_t code;
        std::string extraName, extraValue;
        std::string statusLine;
        std::vector<std::string> names;
    } cases[] = {
        {200,
         "",
         "",
         "HTTP/1.1 200 OK",
         {"Cache-Control", "Content-Length", "Content-Type", "Date", "Last-Modified",
          "MIME-Version", "Server"}},
        {404, "", "", "HTTP/1.1 404 not found", {"Content-Length", "Date", "Server"}},
        {200,
         "Status",
         "404 Not Found",
         "HTTP/1.1 404 not found",
         {"Content-Length", "Date", "Server"}},
        // A Status that is no HTTP code is ignored rather than failing the response.
        {200,
         "Status",
         "abc",
         "HTTP/1.1 200 OK",
         {"Cache-Control", "Content-Length", "Content-Type", "Date", "Last-Modified",
          "MIME-Version", "Server"}},
        {200,
         "Status",
         "99999999999",
         "HTTP/1.1 200 OK",
         {"Cache-Control", "Content-Length", "Content-Type", "Date", "Last-Modified",
          "MIME-Version", "Server"}},
        {200,
         "X-Powered-By",
         "PHP",
         "HTTP/1.1 200 OK",
         {"Cache-Control", "Content-Length", "Content-Type", "Date", "Last-Modified",
          "MIME-Version", "Server"}},
        {200,
         "Set-Cookie",
         "a=1",
         "HTTP/1.1 200 OK",
         {"Cache-Control", "Content-Length", "Content-Type", "Date", "Last-Modified",
          "MIME-Version", "Server", "Set-Cookie"}},
        {200,
         "pragma",
         "x",
         "HTTP/1.1 200 OK",
         {"Cache-Control", "Content-Length", "Content-Type", "Date", "Last-Modified",
          "MIME-Version", "Server", "pragma"}},
        // A line break in a field would split the response.
        {200,
         "X-Evil",
         "a\r\nSet-Cookie: b=2",
         "HTTP/1.1 200 OK",
         {"Cache-Control", "Content-Length", "Content-Type", "Date", "Last-Modified",
          "MIME-Version", "Server"}},
        {200,
         "X-Evil\n",
         "a",
         "HTTP/1.1 200 OK",
         {"Cache-Control", "Content-Length", "Content-Type", "Date", "Last-Modified",
          "MIME-Version", "Server"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extraName + "=" + c.extraValue);
        RZHTMLoutHeader response;
        if (!c.extraName.empty()) response.SetExtraHeaders({{c.extraName, c.extraValue}});
        std::string head =
            response.CreateHeader(c.code, "OK", 10, RZ_MIME_TYPE_TEXT_HTML, kRZUseGivenLength);
        HeadShape shape = ShapeOf(head);
        EXPECT_EQ(shape.statusLine, c.statusLine);
        EXPECT_EQ(shape.names, c.names);
        EXPECT_EQ(FieldValue(head, "Content-Length"), "10");
        EXPECT_EQ(shape.tail, "");
        // headText keeps the same text that CreateHeader returned.
        EXPECT_EQ(response.headText, head);
    }
}

TEST(CreateHeader, RedirectWritesForwardingTextWhoseLengthIsAnnounced) {
    RZHTMLoutHeader response;
    // Redirect writes a forwarding note after the head. Content-Length counts that note, while
    // contentLength stays 0.
    response.Redirect("/next?x=1", 303);
    HeadShape shape = ShapeOf(response.headText);
    EXPECT_EQ(shape.statusLine, "HTTP/1.1 303 Reset Content");
    EXPECT_EQ(shape.names, (std::vector<std::string>{"Content-Length", "Content-Location", "Date",
                                                     "Location", "Server"}));
    EXPECT_EQ(shape.tail, "<html><head /><body>will be forwarded to /next?x=1</body></html>");
    EXPECT_EQ(FieldValue(response.headText, "Content-Length"), std::to_string(shape.tail.size()));
    EXPECT_EQ(response.contentLength, 0);
    EXPECT_EQ(response.status, 303);
}

TEST(CreateHeader, ExtraHeadersMergeByNameIgnoringCase) {
    RZHTMLoutHeader response;
    response.SetExtraHeaders(
        {{"Content-type", "  text/plain"}, {"Set-Cookie@10", "ten=10"}, {"Set-Cookie@2", "two=2"}});
    std::string head =
        response.CreateHeader(200, "OK", 0, RZ_MIME_TYPE_TEXT_HTML, kRZUseGivenLength);
    EXPECT_EQ(FieldValue(head, "Content-Type"), "text/plain");
    EXPECT_EQ(head.find("Content-type"), std::string::npos);
    std::size_t ten = head.find("Set-Cookie: ten=10\r\n");
    std::size_t two = head.find("Set-Cookie: two=2\r\n");
    ASSERT_NE(ten, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    EXPECT_LT(ten, two);
}

TEST(CreateHeader, WorkFunctionAnswerIsCreatedWithBodyLength) {
    RZHTMLoutHeader response;
    // With this mode, SetBodyAndFinish answers 201 and sets Content-Length to the body size:
    // "<p>hello</p>" is 12 characters.
    response.SetMode(kRZFinishCreated);
    response.SetBodyAndFinish("<p>hello</p>");
    EXPECT_EQ(response.status, RZ_STATUS_CREATED_BODY);
    EXPECT_EQ(ShapeOf(response.headText).statusLine, "HTTP/1.1 201 Created");
    EXPECT_EQ(FieldValue(response.headText, "Content-Length"), "12");
    EXPECT_EQ(FieldValue(response.headText, "Cache-Control"), "max-age=0, no-cache");
    EXPECT_EQ(FieldValue(response.headText, "Server"), "kestrom/0.2.1");
    EXPECT_EQ(FieldValue(response.headText, "MIME-Version"), "1.0");
    EXPECT_EQ(response.contentLength, 12);
    EXPECT_EQ(response.useBodyLength, kRZUseBodyLength);

    // Reset clears the mode too, so the next finish gives 200 OK.
    response.Reset(nullptr);
    EXPECT_EQ(response.contentLength, 0);
    EXPECT_EQ(response.BodyLength(), 0);
    EXPECT_EQ(response.status, RZ_STATUS_UNANSWERED);
    response.SetBodyAndFinish("x");
    EXPECT_EQ(response.status, RZ_STATUS_OK_BODY);
    EXPECT_EQ(ShapeOf(response.headText).statusLine, "HTTP/1.1 200 OK");
}

TEST(ResponseRecord, MarkContextIdKeepsOneCurrentId) {
    RZHTMLoutHeader response;
    // An empty id is ignored. The newest id maps to 0 and the one before it to 1.
    response.MarkContextId("");
    EXPECT_TRUE(response.GetContextIds().empty());
    response.MarkContextId("old");
    response.MarkContextId("new");
    EXPECT_EQ(response.GetContextIds(),
              (std::map<std::string, std::int32_t>{{"new", 0}, {"old", 1}}));
}

TEST(RequestRecord, LookupsLowerTheNameOnly) {
    RZHTMLinHeader request;
    request.parameters = {{"Name", "upper"}, {"other", "lower"}};
    std::string value = "untouched";
    // Only the lookup name is lowered, so a parameter stored as "Name" cannot be found; a miss
    // leaves value untouched.
    EXPECT_FALSE(request.GetParameter("Name", value));
    EXPECT_EQ(value, "untouched");
    EXPECT_TRUE(request.GetParameter("OTHER", value));
    EXPECT_EQ(value, "lower");
}

TEST(RequestRecord, QueryParametersStayUndecodedAndResetKeepsHost) {
    RZHTMLinHeader request;
    request.requestTarget = "/p?a=%41&b=2";
    // ParseQuery splits the text after '?' without percent-decoding, so "%41" stays as written.
    request.ParseQuery();
    EXPECT_EQ(request.parameters, (zorbel::StringMap{{"a", "%41"}, {"b", "2"}}));

    request.host = "127.0.0.1:8080";
    request.contentType = "text/plain";
    request.contentLength = 5;
    // Reset clears the length and the parameters but keeps host and contentType.
    request.Reset();
    EXPECT_EQ(request.host, "127.0.0.1:8080");
    EXPECT_EQ(request.contentType, "text/plain");
    EXPECT_EQ(request.contentLength, 0);
    EXPECT_TRUE(request.parameters.empty());
}

TEST(RequestRecord, GetBodyStepZeroKeepsTheBufferOtherStepsReplaceIt) {
    RZHTMLinHeader request;
    RZByteBuffer* first = &request.GetBody(0);
    first->Write("abc");
    // Step 0 returns the same buffer each time; a nonzero step gives a fresh, empty one.
    EXPECT_EQ(&request.GetBody(0), first);
    RZByteBuffer& fresh = request.GetBody(16);
    EXPECT_EQ(fresh.Size(), 0u);
    request.directory = "/a";
    request.middlePart = "m";
    request.fileName = "f.html";
    // The request path joins directory, middlePart and fileName with slashes.
    EXPECT_EQ(request.GetRequestPath(), "/a/m/f.html");
}

TEST(StringMapValueOr, GivesTheDefaultForMissingKeys) {
    zorbel::StringMap map{{"a", "1"}};
    EXPECT_EQ(RZStringMapValueOr(map, "a", "-"), "1");
    EXPECT_EQ(RZStringMapValueOr(map, "b", "-"), "-");
}

// Every row of the reason table: a status of its own, in order, with the phrase
// the lookup gives back.
TEST(ReasonPhrases, EveryRowIsAStatusInOrderWithItsPhrase) {
    // Starting at 99 makes the first row at least 100; each later row must be strictly larger, so
    // no status repeats.
    std::int32_t previous = 99;
    for (const zorbel::ReasonRow& row : zorbel::ReasonPhrases()) {
        SCOPED_TRACE(row.status);
        EXPECT_GT(row.status, previous);
        EXPECT_LT(row.status, 600);
        EXPECT_FALSE(row.phrase.empty());
        EXPECT_TRUE(row.phrase.front() >= 'A' && row.phrase.front() <= 'Z');
        EXPECT_EQ(zorbel::ReasonPhrase(row.status), row.phrase);
        previous = row.status;
    }
    // Statuses with no row, including those below 100 or from 600 up, give an empty phrase.
    struct {
        std::int32_t status;
        std::string_view phrase;
    } cases[] = {{404, "Not Found"},
                 {413, "Content Too Large"},
                 {503, "Service Unavailable"},
                 {299, ""},
                 {99, ""},
                 {600, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(zorbel::ReasonPhrase(c.status), c.phrase);
    }
}

}  // namespace
