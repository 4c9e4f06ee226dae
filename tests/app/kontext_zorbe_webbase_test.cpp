// The checker's page context through its request queue, with request and response
// records as a connection hands them over: the start page, uploads of several
// kinds of document, the frame's copy of the upload, and loading by URL from a
// loopback server.
#include "app/kontext_zorbe_webbase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/limits.h"
#include "core/limits.h"
#include "core/socket_ipvx.h"
#include "framework/server/application.h"
#include "framework/server/http_exchange.h"
#include "tests/app/fixture_server.h"

namespace {

using namespace std::chrono_literals;

// Reads a whole file in binary mode. A missing file gives the empty string, which the golden-page
// test treats as "no expected page".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Searching again from at + to.size() skips the text just inserted, so a replacement that contains
// `from` is not replaced again. Example: replacing "a" with "aa" in "a" gives "aa", and the next
// search starts at 2 and stops.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each test gets one application with empty settings and one checker page context (number 1, named
// "zorbel") that the tests send their requests to.
class CheckerPage : public ::testing::Test {
  protected:
    // Sends a request through the context's queue and waits, bounded, for its
    // response. params are the decoded form fields or query parameters.
    zorbel::HttpExchangeHandle Send(bool post, const std::string& path,
                                    std::map<std::string, std::string> params) {
        auto exchange = std::make_shared<zorbel::HttpExchange>();
        // Binds the response to the exchange's condition variable and mutex. The context can then
        // wake the waiter below when the response reaches the done state.
        exchange->response.Reset(&exchange->handover, &exchange->handoverLock);
        RZHTMLinHeader& request = exchange->request;
        request.methodCode = post ? kRZMethodPost : kRZMethodGet;
        request.method = post ? "POST" : "GET";
        request.requestTarget = path;
        request.requestPath = path;
        // Splits the path at its last slash. "/zorbel-file" gives directory "" and file name
        // "zorbel-file", and "/" gives two empty parts. Every path used here starts with a slash.
        request.directory = path.substr(0, path.rfind('/'));
        request.fileName = path.substr(path.rfind('/') + 1);
        request.parameters = std::move(params);
        // POST and GET requests go into the context's separate queues.
        post ? context->QueuePostRequest(exchange) : context->QueueGetRequest(exchange);
        std::unique_lock<std::mutex> lock(exchange->handoverLock);
        // Waits at most 60 s. The predicate also covers a response that is done before the wait
        // begins. EXPECT rather than ASSERT still returns the exchange after a timeout, so the
        // caller's own checks report what arrived.
        EXPECT_TRUE(exchange->handover.wait_for(
            lock, 60s, [&] { return exchange->response.State() == RZ_RESPONSE_DONE; }));
        return exchange;
    }

    zorbel::HttpExchangeHandle Upload(const std::string& fileName, const std::string& content) {
        // A file upload as the form sends it: the context's id, the loadfile command, the content
        // under htmlfile and the file name under htmlfile.filename.
        return Send(true, "/zorbel-file",
                    {{"lyraxid", context->GetLyraxId()},
                     {"lyraxcommand", "loadfile"},
                     {"htmlfile", content},
                     {"htmlfile.filename", fileName}});
    }

    zorbel::HttpExchangeHandle LoadURL(const std::string& typed) {
        // A URL load as the form sends it: the context's id, the loadurl command and the typed
        // text exactly as given.
        return Send(
            true, "/zorbel-http",
            {{"lyraxid", context->GetLyraxId()}, {"lyraxcommand", "loadurl"}, {"urltext", typed}});
    }

    // The result line's content.
    static std::string ResultLine(const std::string& page) {
        const std::string open = "<span id=\"lrxldrslt\">";
        const std::size_t from = page.find(open);
        if (from == std::string::npos) return "(no result line)";
        const std::size_t start = from + open.size();
        // Takes the text up to "</span><hr />". If that end is missing, find gives npos and substr
        // runs to the end of the page.
        return page.substr(start, page.find("</span><hr />", start) - start);
    }

    zorbel::SettingsMap settings;
    // The application is built with empty arguments and no further objects. SetContextLimits and
    // Ledger below act on this one instance, which the context shares.
    RZLyraxApplication application{{}, nullptr, {}};
    std::shared_ptr<RZHTMLKontextZorbeWEBbase> context =
        std::make_shared<RZHTMLKontextZorbeWEBbase>(&application, 1, "zorbel", &settings, nullptr,
                                                    "zorbelserver");
};

TEST_F(CheckerPage, StartPageIsAnsweredAsExpected) {
    auto exchange = Send(false, "/", {});
    EXPECT_EQ(exchange->response.status, RZ_STATUS_OK_BODY);
    EXPECT_NE(exchange->response.headText.find("Content-Type: text/html; charset=utf-8\r\n"),
              std::string::npos);
    EXPECT_NE(exchange->response.headText.find("Referrer-Policy: no-referrer\r\n"),
              std::string::npos);
    // The context id differs from run to run, so it is replaced by LYRAXID before the page is
    // compared with the stored page.
    const std::string page =
        ReplaceAll(exchange->response.BodyText(), context->GetLyraxId(), "LYRAXID");
    const std::string expected = ReadFile(std::string(ZORBEL_TEST_DATA) + "/app/start_page.html");
    // With no stored page, the actual page is written to the temporary directory and the test
    // fails, so the written file can become the expected page.
    if (expected.empty()) {
        std::ofstream(::testing::TempDir() + "start_page.html", std::ios::binary) << page;
        FAIL() << "no expected page; written to " << ::testing::TempDir() << "start_page.html";
    }
    EXPECT_EQ(page, expected);
}

TEST_F(CheckerPage, TheAnswerIsThePageWrittenOnceWithItsSourceShared) {
    const char* documents[] = {"nesting_repair.html", "split_at_error.html", "sheet_unknown.css"};
    for (const char* name : documents) {
        SCOPED_TRACE(name);
        const std::string text = ReadFile(std::string(ZORBEL_TEST_DATA) + "/golden/" + name);
        ASSERT_FALSE(text.empty());
        auto exchange = Upload(name, text);
        const RZHTMLoutHeader& response = exchange->response;
        // An upload is answered with status Created and the page as body pieces. The plain body
        // string stays empty.
        ASSERT_EQ(response.status, RZ_STATUS_CREATED_BODY);
        EXPECT_TRUE(response.body.empty());
        // The pieces make exactly what a whole render of the page writes.
        const std::string page = response.BodyText();
        // The pieces joined must equal a whole render of the page, and the announced length must
        // match that text.
        EXPECT_EQ(page, context->RenderDocument());
        EXPECT_EQ(response.BodyLength(), static_cast<std::int64_t>(page.size()));
        // The annotated source is among them as the page's own bytes, not a copy.
        const std::vector<zorbel::SharedText> again = context->RenderDocumentPieces();
        std::size_t shared = 0;
        for (const zorbel::SharedText& piece : response.bodyPieces)
            for (const zorbel::SharedText& other : again)
                if (piece.Size() > 0 && piece.View().data() == other.View().data()) ++shared;
        EXPECT_GE(shared, 1u);
        // The context counts at least the bytes of the page it holds.
        EXPECT_GE(context->HeldBytes(), page.size());
    }
}

TEST_F(CheckerPage, ACheckWithoutRoomIsRefusedForMemory) {
    const std::string document = "<html><body><p>" + std::string(1000, 'x') + "</p></body></html>";
    const struct {
        const char* name;
        std::size_t usable;   // what the process may use
        std::size_t running;  // another check's room
        std::int32_t status;
        zorbel::HouseAnswer answer;
    } cases[] = {
        {"beside a check that holds the budget, after the wait", SIZE_MAX, 90000, 503,
         zorbel::HouseAnswer::kNoMemory},
        {"more than the process may use", 10000, 0, 413, zorbel::HouseAnswer::kTooLargeForMachine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets a page budget of 100000, the memory the process may use, and a wait of
        // 100 ms for check room.
        application.SetContextLimits(
            {.pageMemoryBudget = 100000, .usableMemory = c.usable, .checkRoomWaitMs = 100});
        zorbel::MemoryLedger::Reservation other =
            application.Ledger()->Reserve(zorbel::MemoryUse::kCheck, c.running);
        // First case: 90000 of the 100000 budget are taken, and after the 100 ms wait the upload
        // gets 503 for no memory. Second case: only 10000 bytes are usable, and the upload gets
        // 413 as too large for the machine.
        auto refused = Upload("big.html", document);
        EXPECT_EQ(refused->response.status, c.status);
        EXPECT_EQ(refused->response.houseAnswer, c.answer);
        EXPECT_EQ(application.Ledger()->Held(), c.running);
        // The page itself is still shown.
        EXPECT_EQ(Send(false, "/", {})->response.status, RZ_STATUS_OK_BODY);
    }
    // Once the room is there, it checks, and the room lives as long as the
    // request that holds it.
    application.SetContextLimits({.pageMemoryBudget = 100000});
    // With the budget free, the upload is checked. While `checked` lives, its kCheck reservation
    // is the document size times kRZCheckPeakBytesPerDocumentByte.
    auto checked = Upload("big.html", document);
    EXPECT_EQ(checked->response.status, RZ_STATUS_CREATED_BODY);
    EXPECT_EQ(application.Ledger()->Held(zorbel::MemoryUse::kCheck),
              document.size() * kRZCheckPeakBytesPerDocumentByte);
    // The context's job lets go of its handle just after the answer is done.
    checked.reset();
    // The reservation is released by the context's job after the answer, not at once. The test
    // therefore polls for up to 500 times 10 ms, that is 5 s, for the ledger to reach 0.
    for (int i = 0; i < 500 && application.Ledger()->Held() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(application.Ledger()->Held(), 0u);
}

TEST_F(CheckerPage, UploadsAreCheckedAndAnsweredWithThePage) {
    const struct {
        const char* fileName;
        std::string content;
        std::string resultLine;  // the start of the result line's content
        std::vector<std::string> pageHolds;
    } cases[] = {
        {"clean.html",
         "<html>\n<body>\n<p>fine</p>\n</body>\n</html>\n",
         "no errors found. (clean.html) ",
         {"<span class=\"lyraxT\" >fine</span>"}},
        {"nesting.html",
         "<html>\n<body>\n<p>x</div>\n</body>\n</html>\n",
         "&iexcl; document has comments or errors !, (nesting.html) <ul>\n<li>",
         {}},
        {"style.html",
         "<html>\n<body>\n<p style=\"colr: red\">x</p>\n</body>\n</html>\n",
         "&iexcl; document has comments or errors !, (style.html) <ul>\n"
         "<li><a href=\"#aroundline3\">around line 3</a>:  ",
         {"name=\"aroundline3\""}},
        {"broken.html",
         "<html>\n<body>\nab < cd\n</body>\n</html>\n",
         "&iexcl; document has comments or errors ! (broken.html) ",
         {"&lt;!--the error is located at the following element--&gt;"}},
        // Nothing to check: the result line keeps what it said before.
        {"", "", "no document loaded", {"<hr/>DTD not known or empty string length=0"}},
        {"<img src=x onerror=alert(1)>.html",
         "<html><body>x</body></html>",
         "no errors found. (&lt;img src=x onerror=alert(1)&gt;.html) ",
         {}},
        {"utf8.html",
         "<html>\n<body>\n<p>Grüße 日本語</p>\n</body>\n</html>\n",
         "no errors found. (utf8.html) ",
         {">Grüße<", ">日本語<"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        // A fresh page for each upload, so no result line stands from before.
        context = std::make_shared<RZHTMLKontextZorbeWEBbase>(&application, 1, "zorbel", &settings,
                                                              nullptr, "zorbelserver");
        // Every upload is answered with 201 Created, the no-referrer header and a result line that
        // starts as the case gives.
        auto exchange = Upload(c.fileName, c.content);
        const RZHTMLoutHeader& response = exchange->response;
        EXPECT_EQ(response.status, RZ_STATUS_CREATED_BODY);
        EXPECT_EQ(response.headText.rfind("HTTP/1.1 201 Created\r\n", 0), 0u);
        EXPECT_NE(response.headText.find("Referrer-Policy: no-referrer\r\n"), std::string::npos);
        EXPECT_EQ(ResultLine(response.BodyText()).rfind(c.resultLine, 0), 0u)
            << ResultLine(response.BodyText());
        for (const std::string& part : c.pageHolds)
            EXPECT_NE(response.BodyText().find(part), std::string::npos) << part;
        // The markup in the one hostile file name must never appear unescaped on any page.
        EXPECT_EQ(response.BodyText().find("<img src=x"), std::string::npos);
        // After each upload the frame points at the local-file address carrying this context's id.
        EXPECT_NE(response.BodyText().find(
                      "src=\"zorbel-localfile.html?lyraxid=" + context->GetLyraxId() + "\""),
                  std::string::npos);
    }
}

TEST_F(CheckerPage, TheFrameGetsTheUploadUnchangedAndSandboxed) {
    static const char bytes[] = "<html><body><script>parent.document.title='x'</script>\0tail";
    // sizeof - 1 drops only the closing NUL of the literal. The embedded NUL and "tail" stay, so
    // the frame must return the bytes unchanged, including the NUL.
    const std::string content(bytes, sizeof bytes - 1);
    Upload("page.html", content);
    auto exchange = Send(false, "/zorbel-localfile.html", {{"lyraxid", context->GetLyraxId()}});
    EXPECT_EQ(exchange->response.status, RZ_STATUS_OK_BODY);
    EXPECT_EQ(exchange->response.BodyText(), content);
    // The frame is served in a sandbox, so the uploaded script cannot reach the checker page.
    EXPECT_NE(exchange->response.headText.find("Content-Security-Policy: sandbox\r\n"),
              std::string::npos);
    EXPECT_NE(exchange->response.headText.find("Referrer-Policy: no-referrer\r\n"),
              std::string::npos);
}

TEST_F(CheckerPage, OnlyACheckMakesThePageOneThatHoldsTheUsersWork) {
    // The page as the forward page's post and the frame reach it holds nothing of
    // the user's; an upload or a typed address (even one that fails) does.
    const struct {
        const char* what;
        bool post;
        const char* path;
        std::map<std::string, std::string> extra;
        bool workedOn;
    } steps[] = {
        {"the forward post", true, "/zorbel", {{"forward", "forward"}}, false},
        {"the page again", false, "/", {}, false},
        {"the frame", false, "/zorbel-localfile.html", {}, false},
        {"a load url without an address",
         true,
         "/zorbel-http",
         {{"lyraxcommand", "loadurl"}},
         false},
        {"a typed address",
         true,
         "/zorbel-http",
         {{"lyraxcommand", "loadurl"}, {"urltext", "127.0.0.1:1/"}},
         true},
    };
    // All steps act on one context in order. Only the last step, a typed address that fails to
    // load, turns WorkedOn to true.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        std::map<std::string, std::string> params = step.extra;
        params["lyraxid"] = context->GetLyraxId();
        Send(step.post, step.path, params);
        EXPECT_EQ(context->WorkedOn(), step.workedOn);
    }
    // A fresh context replaces the used one, because that one already reports WorkedOn. The upload
    // must set WorkedOn on a page that had nothing.
    auto uploaded = std::make_shared<RZHTMLKontextZorbeWEBbase>(&application, 1, "zorbel",
                                                                &settings, nullptr, "zorbelserver");
    std::swap(context, uploaded);
    Upload("page.html", "<html><body></body></html>");
    EXPECT_TRUE(context->WorkedOn());
}

TEST_F(CheckerPage, DocumentsAreLoadedByURL) {
    const std::string page = "<html>\n<body>\n<p>served</p>\n</body>\n</html>\n";
    // Canned answers: a plain page, a 302 to that page through {PORT}, the same page behind a 404,
    // and a body announced at 1000 bytes that ends early.
    zorbel::testing::FixtureServer server({
        {"/page.html",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page},
        {"/moved",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{PORT}/page.html\r\n"
         "Content-Length: 0\r\n\r\n"},
        // An error page of the target is checked like any document.
        {"/gone", "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(page.size()) +
                      "\r\n\r\n" + page},
        {"/cut", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html><body><p>only this"},
    });
    ASSERT_TRUE(server.Listening());
    // A port is taken by listening, and the socket is closed when the block ends. A later connect
    // to that port is the refused case.
    std::uint32_t refusedPort = 0;
    {
        RZSocketIPvx closed;
        ASSERT_EQ(closed.Listen("127.0.0.1", refusedPort, kRZListenBacklog), 0);
    }
    // A generous fetch limit, so no case here ends by its time limit.
    context->SetFetchTimeLimit(10s);
    const std::string served = server.Address() + "/page.html";
    const struct {
        const char* what;
        std::string typed;
        bool fetched;     // else the fetch failed and the error text was checked
        std::string log;  // shown above the source: the client's request heads
    } cases[] = {
        {"200", served, true, "GET /page.html HTTP/1.1"},
        {"redirected", server.Address() + "/moved", true, "GET /page.html HTTP/1.1"},
        {"404 with a page", server.Address() + "/gone", true, "GET /gone HTTP/1.1"},
        {"closed in the middle of the body", server.Address() + "/cut", false, "GET /cut HTTP/1.1"},
        {"refused", "127.0.0.1:" + std::to_string(refusedPort) + "/page.html", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each fetch starts after an upload, so a failed one is seen keeping its frame.
        Upload("before.html", "<html><body>before</body></html>");
        auto exchange = LoadURL(c.typed);
        const std::string body = exchange->response.BodyText();
        EXPECT_EQ(exchange->response.status, RZ_STATUS_CREATED_BODY);
        // The address field shows the typed text again as its value.
        EXPECT_NE(body.find("id=\"idurltext\" name=\"urltext\" size=\"80\" type=\"text\" value=\"" +
                            c.typed + "\""),
                  std::string::npos);
        if (c.fetched) {
            EXPECT_EQ(ResultLine(body), "no errors found. (http://" + c.typed + ") ");
            EXPECT_NE(body.find("src=\"http://" + c.typed + "\""), std::string::npos);
            EXPECT_NE(body.find(">served<"), std::string::npos);
        } else {
            // A failed fetch shows no success line but the loading error. The frame keeps pointing
            // at the earlier upload, and no part of the cut body is shown.
            EXPECT_EQ(body.find("no errors found."), std::string::npos);
            EXPECT_NE(body.find("error loading the data, maybe due to forwarding via HTTPS"),
                      std::string::npos);
            EXPECT_NE(body.find("src=\"zorbel-localfile.html?lyraxid="), std::string::npos);
            EXPECT_EQ(body.find("only this"), std::string::npos);
        }
        const std::size_t view = body.find("<pre ");
        // The log lies between the "<pre " and the next "<hr/>". For the refused case the log is
        // "", and find("", view) returns view itself, which is still before the "<hr/>".
        EXPECT_LT(body.find(c.log, view), body.find("<hr/>", view));
    }
}

TEST_F(CheckerPage, ATypedAddressCannotOpenMarkup) {
    // The typed text closes the value attribute and opens a script, so it must come back escaped
    // inside the value.
    auto exchange = LoadURL("\"><script>alert(1)</script>");
    const std::string body = exchange->response.BodyText();
    EXPECT_EQ(body.find("<script>alert"), std::string::npos);
    EXPECT_NE(body.find("value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""),
              std::string::npos);
}

TEST_F(CheckerPage, AFetchAtItsTimeLimitChecksWhatArrived) {
    // "/hold" answers with 1000 announced bytes but sends only a part, then keeps the connection
    // open and silent.
    zorbel::testing::FixtureServer server(std::map<std::string, std::string>{
        {"/hold", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html><body><p>so far"}});
    ASSERT_TRUE(server.Listening());
    // At the 1.5 s limit the fetch ends. The part that arrived is checked, the frame points at the
    // URL, and no loading error is shown.
    context->SetFetchTimeLimit(1500ms);
    auto exchange = LoadURL(server.Address() + "/hold");
    const std::string body = exchange->response.BodyText();
    EXPECT_NE(body.find(">far<"), std::string::npos);
    EXPECT_NE(body.find("src=\"http://" + server.Address() + "/hold\""), std::string::npos);
    EXPECT_EQ(body.find("error loading the data"), std::string::npos);
}

// A fetched body counts in the memory ledger as it arrives; past the budget the
// fetch ends as a failed one, and the page shows the loading error.
TEST_F(CheckerPage, AFetchPastTheMemoryBudgetEndsAsAFailedOne) {
    const std::string small = "<html><body><p>served</p></body></html>";
    // 2 << 20 is 2097152 bytes of filler against a budget of 1 << 20, which is 1048576. The large
    // page exceeds the budget, while the small one fits easily.
    const std::string large = "<html><body><p>" + std::string(2 << 20, 'x') + "</p></body></html>";
    zorbel::testing::FixtureServer server({
        {"/small.html",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(small.size()) + "\r\n\r\n" + small},
        {"/large.html",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large},
    });
    ASSERT_TRUE(server.Listening());
    context->SetFetchTimeLimit(10s);
    application.SetContextLimits({.pageMemoryBudget = 1 << 20});
    const struct {
        const char* path;
        bool fetched;
    } cases[] = {{"/small.html", true}, {"/large.html", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto exchange = LoadURL(server.Address() + c.path);
        const std::string body = exchange->response.BodyText();
        EXPECT_EQ(exchange->response.status, RZ_STATUS_CREATED_BODY);
        EXPECT_EQ(body.find("error loading the data") == std::string::npos, c.fetched);
        // After each fetch, successful or failed, no fetch bytes remain counted in the ledger.
        EXPECT_EQ(application.Ledger()->Held(zorbel::MemoryUse::kFetch), 0u);
    }
}

}  // namespace
