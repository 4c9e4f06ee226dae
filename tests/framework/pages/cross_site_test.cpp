// Requests that make, change or drive a page are refused when the browser marks
// them as sent by another site; resources stay open. Through the real server:
// the default page context, a registered page, and the static files beside them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/pages/kontext_n.h"
#include "framework/pages/start_kontext_n.h"
#include "tests/framework/server/loopback_client.h"
#include "tests/framework/server/server_fixture.h"

namespace {

using zorbel::test::HttpAnswer;
using zorbel::test::LoopbackClient;

// A page with one work function, "/zorbel"; its status page is always finished,
// so the reload command answers at once.
class PageKontext : public RZHTMLKontextN {
  public:
    PageKontext(RZLyraxApplication* app, RZHTMLStartKontextN* parentContext)
        : RZHTMLKontextN(app, 1, "zorbel", app->GetSettings(), parentContext) {
        auto page = std::make_unique<RZHTML_Document2>();
        RZBodyOf(RZHtmlOf(page.get()))->AppendNew<RZHTML_form2>("zorbel", "POST");
        SetDocument(std::move(page));
        SetWorkFunction("/zorbel",
                        [](RZHTMLStartKontextN*, RZHTMLinHeader&, RZHTMLoutHeader& response,
                           std::string) { response.SetBodyAndFinish("worked"); });
    }
    bool IsWorkFinished() override { return true; }
};

class CrossSite : public zorbel::test::ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        defaultContextMaker = [](RZLyraxApplication* server, zorbel::SettingsMap* settings,
                                 RZKontextFactory) {
            return zorbel::MakeDefaultContext(
                server, settings, [](RZHTMLStartKontext* parent, RZLyraxApplication* app) {
                    return std::unique_ptr<RZHTMLStartKontext>(
                        new PageKontext(app, zorbel::PageContextOf(parent)));
                });
        };
    }
};

TEST_F(CrossSite, PagesRefuseOtherSitesAndResourcesStayOpen) {
    ASSERT_TRUE(StartServer());
    application->DefaultContext();  // made now, so it never shows in a count below
    auto page = std::make_shared<PageKontext>(application.get(), nullptr);
    const std::string id = page->GetLyraxId();
    application->RegisterContext({{id, 0}}, page);
    const std::string own = "http://127.0.0.1:" + std::to_string(port);

    struct Route {
        const char* what;
        std::string method;
        std::string target;
        std::string form;  // posted urlencoded when not empty
        bool drivesPage;
        int status;  // when served
    } routes[] = {
        {"new page", "GET", "/", "", true, 201},
        {"form post", "POST", "/zorbel", "lyraxid=" + id, true, 201},
        {"widget command", "POST", "/x", "lyraxid=" + id + "&lyraxcommand=lyraxwidgethandler", true,
         201},
        {"widget route", "POST", "/lyraxwidget.handler", "lyraxid=" + id, true, 201},
        {"reload command", "POST", "/x", "lyraxid=" + id + "&lyraxcommand=reloadstatuspage", true,
         201},
        {"reload into a new page", "POST", "/x",
         "lyraxid=" + id + "&lyraxcommand=lyraxreloadcommand", true, 201},
        {"LYRAX request", "LYRAX", "/x?lyraxid=" + id, "", true, 404},
        {"static file", "GET", "/page.html", "", false, 200},
        // What another site may send needs no body: anything else is refused,
        // whatever its path.
        {"static file by POST", "POST", "/page.html", "a=1", true, 200},
        {"built-in resource", "GET", "/lyraxcss.css?lyraxid=" + id, "", false, 200},
    };
    struct Marks {
        const char* what;
        std::string fields;
        bool getServed;   // a GET that drives a page
        bool restServed;  // any other method that does
        int refusal = 403;
    } marks[] = {
        {"no marks (not a browser)", "", true, true},
        {"typed address", "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n", true, true},
        {"same origin", "Sec-Fetch-Site: same-origin\r\nOrigin: " + own + "\r\n", true, true},
        // The checker's pages send no referrer; the browser then posts "null".
        {"own page without referrer", "Sec-Fetch-Site: same-origin\r\nOrigin: null\r\n", true,
         true},
        {"own origin only", "Origin: " + own + "\r\n", true, true},
        {"link from another site",
         "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n",
         true, false},
        {"image on another site",
         "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n",
         false, false},
        {"frame on another site",
         "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n",
         false, false},
        {"same site", "Sec-Fetch-Site: same-site\r\n", false, false},
        {"unknown site mark", "Sec-Fetch-Site: elsewhere\r\n", false, false},
        {"foreign origin", "Origin: http://evil.example\r\n", false, false},
        {"null origin", "Origin: null\r\n", false, false},
        {"other port", "Origin: http://127.0.0.1:1\r\n", false, false},
        {"other scheme", "Origin: https://127.0.0.1:" + std::to_string(port) + "\r\n", false,
         false},
        {"same origin but a foreign Origin",
         "Sec-Fetch-Site: same-origin\r\nOrigin: http://evil.example\r\n", false, false},
        // No browser sends either field twice; the last one does not decide.
        {"two Origin fields", "Origin: http://evil.example\r\nOrigin: " + own + "\r\n", false,
         false},
        {"the own Origin twice", "Origin: " + own + "\r\nOrigin: " + own + "\r\n", false, false},
        {"two Sec-Fetch-Site fields",
         "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Site: same-origin\r\n", false, false},
        // Fetches the browser makes ahead of the user, from any page: as Chromium
        // prefetches for speculation rules, prerenders, and the older field.
        {"prefetch",
         "Sec-Purpose: prefetch\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n"
         "Sec-Fetch-Dest: document\r\n",
         false, false, 503},
        {"prerender", "Sec-Purpose: prefetch;prerender\r\nSec-Fetch-Site: same-origin\r\n", false,
         false, 503},
        {"older prefetch field", "Purpose: Prefetch\r\n", false, false, 503},
    };
    for (const Marks& m : marks) {
        SCOPED_TRACE(m.what);
        for (const Route& r : routes) {
            SCOPED_TRACE(r.what);
            // A connection each: another site's refused post ends its own.
            LoopbackClient client(port);
            ASSERT_TRUE(client.Connected());
            std::string request = r.method + " " + r.target +
                                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                  m.fields;
            if (!r.form.empty()) {
                request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(r.form.size()) + "\r\n";
            }
            request += "\r\n" + r.form;
            const std::size_t contexts = application->ContextCount();
            ASSERT_TRUE(client.Send(request));
            const HttpAnswer answer = client.Read();
            const bool served = !r.drivesPage || (r.method == "GET" ? m.getServed : m.restServed);
            EXPECT_EQ(answer.status, served ? r.status : m.refusal) << answer.head;
            if (!served && m.refusal == 403) {
                EXPECT_EQ(answer.head.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
                // The refusal says what happened, not that nothing was found.
                EXPECT_NE(answer.body.find("request refused"), std::string::npos);
                EXPECT_NE(answer.body.find("another site"), std::string::npos);
                EXPECT_EQ(answer.body.find("404"), std::string::npos);
            }
            // A refused fetch ahead is kept by no cache, so the real visit asks again.
            EXPECT_EQ(answer.head.find("\r\nCache-Control: no-store\r\n") != std::string::npos,
                      !served && m.refusal == 503)
                << answer.head;
            // Only a served new page adds a context.
            const bool added = served && r.target == "/";
            EXPECT_EQ(application->ContextCount(), contexts + (added ? 1 : 0));
        }
    }
}

// A refusal the head already decides comes before a byte of the body. Another
// site's request with a body, or by any method but GET, is refused whatever its
// type (in any letter case), path or route, unless it goes to a program, whose
// handler judges it as ever; its connection ends with the answer, whose close
// drops the body. A fetch ahead's body is dropped as it arrives, and the
// connection goes on behind it.
TEST_F(CrossSite, RefusalsOnTheHeadComeBeforeTheBody) {
    ASSERT_TRUE(StartServer());
    application->DefaultContext();
    const std::string crossSite =
        "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: "
        "no-cors\r\nSec-Fetch-Dest: empty\r\n";
    struct {
        const char* what;
        std::string head;
        int status;
    } cases[] = {
        {"text to the start address", "POST / HTTP/1.1\r\n" + crossSite, 403},
        {"text to a page route by its query",
         "POST /x?lyraxcommand=lyraxwidgethandler HTTP/1.1\r\n" + crossSite +
             "Content-Type: text/plain\r\n",
         403},
        {"text to the upload route",
         "POST /zorbel-file HTTP/1.1\r\n" + crossSite + "Content-Type: text/plain\r\n", 403},
        {"bytes to a static file",
         "POST /page.html HTTP/1.1\r\n" + crossSite + "Content-Type: application/octet-stream\r\n",
         403},
        {"a form in mixed case to the form route",
         "POST /zorbel HTTP/1.1\r\n" + crossSite +
             "Content-Type: Multipart/Form-Data; boundary=x\r\n",
         403},
        {"a GET with a body", "GET /page.html HTTP/1.1\r\n" + crossSite, 403},
        {"text to a program",
         "POST /cgi-bin/none.cgi HTTP/1.1\r\n" + crossSite + "Content-Type: text/plain\r\n", 404},
        {"a LYRAX request with a body", "LYRAX /x HTTP/1.1\r\n" + crossSite, 403},
        {"a method the server does not implement", "PUT /page.html HTTP/1.1\r\n" + crossSite, 403},
        {"a fetch ahead with a body",
         "POST / HTTP/1.1\r\nSec-Purpose: prefetch\r\nContent-Type: application/octet-stream\r\n",
         503},
        // A form names its route in its body: refused whatever it would name,
        // unless it goes to a program, whose handler judges it as ever.
        {"a multipart form",
         "POST /zorbel-file HTTP/1.1\r\n" + crossSite +
             "Content-Type: multipart/form-data; boundary=zorbelparts\r\n",
         403},
        {"an urlencoded form",
         "POST /page.html HTTP/1.1\r\n" + crossSite +
             "Content-Type: application/x-www-form-urlencoded\r\n",
         403},
        {"a form to a program",
         "POST /cgi-bin/none.cgi HTTP/1.1\r\n" + crossSite +
             "Content-Type: application/x-www-form-urlencoded\r\n",
         404},
        {"a form fetched ahead",
         "POST / HTTP/1.1\r\nSec-Purpose: prefetch\r\nContent-Type: multipart/form-data; "
         "boundary=zorbelparts\r\n",
         503},
    };
    const std::string body(1 << 20, 'b');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackClient client(port);
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Send(c.head + "Host: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
        if (c.status == 404) {
            // Not refused: the answer waits for the body.
            ASSERT_TRUE(client.Send(body));
            EXPECT_EQ(client.Read().status, 404);
            continue;
        }
        const HttpAnswer answer = client.Read();
        EXPECT_EQ(answer.status, c.status) << answer.head;
        const bool closes = c.status == 403;
        EXPECT_EQ(answer.head.find("\r\nConnection: close\r\n") != std::string::npos, closes)
            << answer.head;
        ASSERT_TRUE(client.Send(body));
        if (closes) {
            client.ShutdownSend();
            EXPECT_TRUE(client.WaitClosed(5000));
            continue;
        }
        ASSERT_TRUE(client.Send("GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(client.Read().status, 200);
    }
}

}  // namespace
