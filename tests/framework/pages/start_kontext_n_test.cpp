// Page contexts answer request records with response records: work functions,
// the rendered page, forwarding from the default context, ids, expiry and the cap.
#include "framework/pages/start_kontext_n.h"

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/deadline.h"
#include "core/exception.h"
#include "framework/pages/kontext_n.h"
#include "framework/server/limits.h"
#include "framework/storage/persistent_app_storage.h"
#include "model/html/input.h"
#include "model/html/tags.h"
#include "tests/framework/request_targets.h"

namespace {

using namespace std::chrono_literals;
using zorbel::testing::SetTarget;

// Nanoseconds in one second; the tests give ages in seconds and compare them against
// RZDeadline::NowNanoseconds.
constexpr std::int64_t kSecond = 1000000000;

// A monotonic time longer ago than any keep span.
std::int64_t LongAgo() { return RZDeadline::NowNanoseconds() - 3600 * kSecond; }

// A checker-like context: a page with one form and a work function.
class PageKontext : public RZHTMLKontextN {
  public:
    // Builds a page whose body holds one POST form named "zorbel". The parent may be null for
    // pages that the tests register by hand.
    PageKontext(RZLyraxApplication* app, RZHTMLStartKontextN* parentContext)
        : RZHTMLKontextN(app, 1, "zorbel", app->GetSettings(), parentContext) {
        auto page = std::make_unique<RZHTML_Document2>();
        RZBodyOf(RZHtmlOf(page.get()))->AppendNew<RZHTML_form2>("zorbel", "POST");
        SetDocument(std::move(page));
    }
    // A page counts as busy when the test sets the flag or when the base class reports it busy, so
    // expiry and room-making can be tested against busy pages.
    bool IsBusy() const override { return busy || RZHTMLKontextN::IsBusy(); }
    // The test sets this to decide how the status page answers its reload command.
    bool IsWorkFinished() override { return finished; }

    bool busy = false;
    bool finished = false;
};

// The application is given this factory, so every page made by a forward is a PageKontext whose
// parent is the page context found from the given parent.
RZKontextFactory PageFactory() {
    return [](RZHTMLStartKontext* parent, RZLyraxApplication* application) {
        return std::unique_ptr<RZHTMLStartKontext>(
            new PageKontext(application, zorbel::PageContextOf(parent)));
    };
}

// There is one application with the PageKontext factory and a default context that carries the
// storage. One exchange record is reused, and it is reset before each request.
class PageContexts : public ::testing::Test {
  protected:
    // Calls the context's handler for the method directly, without a server. The reference
    // returned is the fixture's own exchange response, so it stays valid only until the next Send.
    RZHTMLoutHeader& Send(RZHTMLStartKontextN& context, std::int32_t method,
                          const std::string& target) {
        SetTarget(exchange.request, method, target);
        exchange.response.Reset(nullptr);
        // For a method other than these three, the response stays as it was after the reset.
        if (method == kRZMethodGet) context._HTMLGetIN(exchange.request, exchange.response);
        if (method == kRZMethodPost) context._HTMLPostIN(exchange.request, exchange.response);
        if (method == kRZMethodLyrax) context._HTMLLyraxIN(exchange.request, exchange.response);
        return exchange.response;
    }

    // The default context and attached children as the page contexts they are.
    std::shared_ptr<RZHTMLStartKontextN> Einzig() {
        // The default context is made on the first call, which is why tests that never call this
        // also never count it.
        return std::dynamic_pointer_cast<RZHTMLStartKontextN>(application.DefaultContext());
    }
    static std::shared_ptr<RZHTMLStartKontextN> Attached(const RZHTMLoutHeader& response) {
        // Returns the context a forward attached to the response, or null when none was attached
        // or when it is not a page context.
        return std::dynamic_pointer_cast<RZHTMLStartKontextN>(response.AttachedContext());
    }
    // A page standing in the application's map, last used at that monotonic time;
    // it has done work for its user unless told otherwise.
    std::shared_ptr<PageKontext> RegisteredPage(std::int64_t lastUsed, bool workedOn = true) {
        // The page has no parent and is registered under its own id at index 0.
        auto page = std::make_shared<PageKontext>(&application, nullptr);
        application.RegisterContext({{page->GetLyraxId(), 0}}, page);
        page->SetLastActivity(lastUsed);
        // Whether a page has done work decides when it may make room at the cap: a page without
        // work goes first, and a page with work goes only once it has been unused for the keep
        // span.
        if (workedOn) page->MarkWorkedOn();
        return page;
    }

    // Declared before the application, so the storage is constructed first and destroyed last;
    // this keeps it alive for as long as the default context holds it.
    RZPersistentAppStorage storage;
    RZLyraxApplication application{
        {}, PageFactory(), {}, zorbel::DefaultContextWithStorage(&storage)};
    zorbel::HttpExchange exchange;
};

TEST_F(PageContexts, WorkFunctionsAnswerByCommandOrPath) {
    PageKontext context(&application, nullptr);
    // The key passed to the function is the path or command it was found under, so a body reads
    // "work:/work".
    context.SetWorkFunction("/work",
                            [](RZHTMLStartKontextN*, RZHTMLinHeader&, RZHTMLoutHeader& response,
                               std::string key) { response.SetBodyAndFinish("work:" + key); });
    // A function that sets no status leaves the answer to the page, which then renders its
    // document.
    context.SetWorkFunction("cmd", [](RZHTMLStartKontextN*, RZHTMLinHeader&, RZHTMLoutHeader&,
                                      std::string) {});  // leaves the status: the page answers
    struct Case {
        std::int32_t method;
        const char* target;
        const char* command;
        std::int32_t status;
        const char* statusLine;
        // Example: a POST to "/elsewhere" with the command "/work" runs the "/work" function,
        // because a command finds a work function just as a path does. A GET answers 200, and a
        // POST answers 201.
        const char* bodyStart;
    } cases[] = {
        {kRZMethodGet, "/work", nullptr, RZ_STATUS_OK_BODY, "HTTP/1.1 200 OK\r\n", "work:/work"},
        {kRZMethodPost, "/work", nullptr, RZ_STATUS_CREATED_BODY, "HTTP/1.1 201 Created\r\n",
         "work:/work"},
        {kRZMethodPost, "/elsewhere", "/work", RZ_STATUS_CREATED_BODY, "HTTP/1.1 201 Created\r\n",
         "work:/work"},
        {kRZMethodGet, "/x", "cmd", RZ_STATUS_OK_BODY, "HTTP/1.1 200 OK\r\n", "<!DOCTYPE"},
        {kRZMethodPost, "/x", "cmd", RZ_STATUS_CREATED_BODY, "HTTP/1.1 201 Created\r\n",
         "<!DOCTYPE"},
        {kRZMethodGet, "/unknown.html", nullptr, 404, "", ""},
        {kRZMethodLyrax, "/work", nullptr, 404, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        SetTarget(exchange.request, c.method, c.target);
        // The command is sent as the "lyraxcommand" parameter, as a browser form would post it.
        if (c.command != nullptr) exchange.request.parameters["lyraxcommand"] = c.command;
        exchange.response.Reset(nullptr);
        if (c.method == kRZMethodGet) context._HTMLGetIN(exchange.request, exchange.response);
        if (c.method == kRZMethodPost) context._HTMLPostIN(exchange.request, exchange.response);
        if (c.method == kRZMethodLyrax) context._HTMLLyraxIN(exchange.request, exchange.response);
        const RZHTMLoutHeader& response = exchange.response;
        // Every case ends with the response done, including the 404 cases.
        EXPECT_EQ(response.State(), RZ_RESPONSE_DONE);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.headText.rfind(c.statusLine, 0), 0u) << response.headText;
        EXPECT_EQ(response.BodyText().rfind(c.bodyStart, 0), 0u) << response.BodyText();
        // Pages a work function answers send no referrer; other answers are left alone.
        const bool page = c.status != 404;
        // The Referrer-Policy header appears both in extraHeaders and in the rendered head, but
        // only on pages answered by a work function or by the page.
        EXPECT_EQ(response.extraHeaders.count("Referrer-Policy") == 1, page);
        if (page) {
            EXPECT_NE(response.headText.find("\r\nReferrer-Policy: no-referrer\r\n"),
                      std::string::npos);
        }
    }
}

TEST_F(PageContexts, TheDefaultContextForwardsToANewChild) {
    std::shared_ptr<RZHTMLStartKontextN> einzig = Einzig();
    // The default context is registered under the name "einzig".
    EXPECT_EQ(application.FindContext("einzig"), einzig);
    // A GET to "/" on the default context makes a child page and answers 201 with a forward page
    // that names the child's id.
    RZHTMLoutHeader& response = Send(*einzig, kRZMethodGet, "/");
    EXPECT_EQ(response.status, RZ_STATUS_CREATED_BODY);
    EXPECT_EQ(response.headText.rfind("HTTP/1.1 201 Created\r\n", 0), 0u);
    std::shared_ptr<RZHTMLStartKontextN> child = Attached(response);
    ASSERT_TRUE(child);
    const std::string id = child->GetLyraxId();
    // The response carries the ids the new child should be registered under, with the child's own
    // id at index 0.
    EXPECT_EQ(response.GetContextIds(), (std::map<std::string, std::int32_t>{{id, 0}}));
    EXPECT_NE(response.BodyText().find("zorbel"), std::string::npos);
    EXPECT_NE(response.BodyText().find(id), std::string::npos);
    // The forward page carries einzig's own id script too.
    EXPECT_NE(response.BodyText().find("lyraxid='" + einzig->GetLyraxId() + "'"),
              std::string::npos);
    EXPECT_EQ(child->GetParent(), einzig);

    // RegisterContext reports that one id was registered.
    EXPECT_EQ(application.RegisterContext(response.GetContextIds(), child), 1u);
    EXPECT_EQ(application.FindContext(id), child);
    // Dropping by name removes the child, but the default context stays registered under "einzig".
    application.DropContexts({id, "einzig"});
    EXPECT_EQ(application.FindContext(id), nullptr);
    EXPECT_EQ(application.FindContext("einzig"), einzig);
}

TEST_F(PageContexts, NoAnswerWithoutAnIdNamesAnotherPagesId) {
    std::shared_ptr<RZHTMLStartKontextN> einzig = Einzig();
    RZHTMLoutHeader& forward = Send(*einzig, kRZMethodGet, "/");
    std::shared_ptr<RZHTMLStartKontextN> user = Attached(forward);
    ASSERT_TRUE(user);
    const std::string userId = user->GetLyraxId();
    ASSERT_NE(forward.BodyText().find(userId), std::string::npos);
    application.RegisterContext(forward.GetContextIds(), user);
    // After the child is detached, the default context must have no document of its own; otherwise
    // a later answer from it could show a user's page.
    forward.AttachContext(nullptr);
    EXPECT_FALSE(einzig->HasDocument());
    // Every command the default context has, by path or by "lyraxcommand", as a
    // GET and as a POST: a page made for the request may name its own id, none
    // may name the user's.
    const struct {
        const char* target;
        const char* command;  // or null
        bool forwards;        // makes a page of its own
    } requests[] = {
        {"/", nullptr, true},
        {"/index.html", nullptr, true},
        {"/", "lyraxwidgethandler", false},
        {"/", "lyraxreloadcommand", true},
        {"/zorbel", "lyraxwidgethandler", false},
    };
    // Each combination of method and request starts from a freshly reset response.
    for (const std::int32_t method : {kRZMethodGet, kRZMethodPost}) {
        for (const auto& r : requests) {
            SCOPED_TRACE(std::string(method == kRZMethodGet ? "GET " : "POST ") + r.target + " " +
                         (r.command != nullptr ? r.command : ""));
            SetTarget(exchange.request, method, r.target);
            if (r.command != nullptr) exchange.request.parameters["lyraxcommand"] = r.command;
            exchange.response.Reset(nullptr);
            if (method == kRZMethodGet) einzig->_HTMLGetIN(exchange.request, exchange.response);
            if (method == kRZMethodPost) einzig->_HTMLPostIN(exchange.request, exchange.response);
            const std::string body = exchange.response.BodyText();
            EXPECT_EQ(body.find(userId), std::string::npos) << body;
            std::shared_ptr<RZHTMLStartKontextN> made = Attached(exchange.response);
            // Only the start page and the reload command make a page; the widget command answers
            // without one.
            EXPECT_EQ(made != nullptr, r.forwards);
            if (made) {
                EXPECT_NE(body.find(made->GetLyraxId()), std::string::npos);
            } else {
                // The widget command renders the default context's page: it has none.
                EXPECT_EQ(body, "");
                // The empty body is still a successful answer, not an error status.
                EXPECT_LT(exchange.response.status, 400);
            }
            // The made child is detached each time, so the exchange does not keep it for the next
            // request.
            exchange.response.AttachContext(nullptr);
            EXPECT_FALSE(einzig->HasDocument());
        }
    }
}

TEST_F(PageContexts, ATargetEndingInAQuestionMarkIsARedirect) {
    PageKontext context(&application, nullptr);
    auto child = std::make_shared<PageKontext>(&application, &context);
    exchange.response.Reset(nullptr);
    // Because the target ends in "?", the forward answers with a 303 to the target with the
    // child's id appended as lyraxid, instead of rendering a page.
    context.ForwardTo(child, "/start?", exchange.response);
    EXPECT_EQ(exchange.response.status, 303);
    EXPECT_EQ(exchange.response.location, "/start?lyraxid=" + child->GetLyraxId());
    // Forwarding to a null child throws.
    EXPECT_THROW(context.ForwardTo(nullptr, "x", exchange.response), RZException);
}

TEST_F(PageContexts, IdsAreRandomAndDistinct) {
    PageKontext context(&application, nullptr);
    const std::regex form("lyraxid[0-9A-F]{16}kjyde");
    std::set<std::string> ids;
    // Ten thousand ids, each matching the pattern and none repeated.
    for (int i = 0; i < 10000; ++i) {
        const std::string id = context.MakeLyraxId();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 10000u);
    // The context's own id has the same form as a freshly made one.
    EXPECT_TRUE(std::regex_match(context.GetLyraxId(), form));
}

TEST_F(PageContexts, IdleContextsExpireButNotTheDefaultOrABusyOne) {
    std::shared_ptr<RZHTMLStartKontextN> einzig = Einzig();
    // The default context gets the tiny timeout too, so the test shows it is kept because of its
    // role, not because of its time.
    einzig->SetTimeOutMicroseconds(1);
    auto idle = std::make_shared<PageKontext>(&application, nullptr);
    auto busy = std::make_shared<PageKontext>(&application, nullptr);
    auto fresh = std::make_shared<PageKontext>(&application, nullptr);
    busy->busy = true;
    // Each page is registered under two ids, and expiry must drop both of them.
    for (const auto& context : {idle, busy, fresh}) {
        application.RegisterContext(
            {{context->GetLyraxId(), 0}, {"alias" + context->GetLyraxId(), 1}}, context);
    }
    // The fresh page keeps its default timeout, so only it and the default context escape the 1 µs
    // span by time.
    idle->SetTimeOutMicroseconds(1);
    busy->SetTimeOutMicroseconds(1);
    // 5 ms is well past the 1 µs timeouts.
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(idle->IsTimedOut());
    // The application's own expiry job may come first.
    EXPECT_LE(application.ExpireContexts(), 1u);
    EXPECT_EQ(application.FindContext(idle->GetLyraxId()), nullptr);
    EXPECT_EQ(application.FindContext("alias" + idle->GetLyraxId()), nullptr);
    EXPECT_EQ(application.FindContext(busy->GetLyraxId()), busy);
    EXPECT_EQ(application.FindContext(fresh->GetLyraxId()), fresh);
    EXPECT_EQ(application.FindContext("einzig"), einzig);
    // Three remain: the busy page, the fresh page and the default context. Both of the idle page's
    // ids are gone.
    EXPECT_EQ(application.ContextCount(), 3u);
}

TEST_F(PageContexts, ReloadingTheStartPageKeepsTheContextsCapped) {
    std::shared_ptr<RZHTMLStartKontextN> einzig = Einzig();
    std::weak_ptr<RZHTMLStartKontextN> first;
    // Each reload of the start page makes a child. The child is registered and then aged past the
    // keep span, so it may make room for the next one.
    for (int i = 0; i < 1000; ++i) {
        RZHTMLoutHeader& response = Send(*einzig, kRZMethodGet, "/");
        ASSERT_EQ(response.status, RZ_STATUS_CREATED_BODY);
        std::shared_ptr<RZHTMLStartKontextN> child = Attached(response);
        if (i == 0) first = child;
        application.RegisterContext(response.GetContextIds(), child);
        // Only a page unused for the keep span may make room.
        child->SetLastActivity(LongAgo());
        response.AttachContext(nullptr);
    }
    // The count ends at the cap, not one above it for each reload.
    EXPECT_EQ(application.ContextCount(), kRZMaxContexts);
    EXPECT_TRUE(first.expired());  // the least recently used made room
    // Contexts registered without asking for room keep the bound too.
    for (int i = 0; i < 10; ++i) {
        auto context = std::make_shared<PageKontext>(&application, nullptr);
        application.RegisterContext({{context->GetLyraxId(), 0}}, context);
        EXPECT_EQ(application.FindContext(context->GetLyraxId()), context);
    }
    EXPECT_EQ(application.ContextCount(), kRZMaxContexts);
}

TEST_F(PageContexts, ANewBrowserGetsTooManyPagesOpenWhenEveryContextIsBusy) {
    std::shared_ptr<RZHTMLStartKontextN> einzig = Einzig();
    std::vector<std::shared_ptr<PageKontext>> held;
    // Fills the map with busy pages up to the cap; none of them may make room.
    while (application.ContextCount() < kRZMaxContexts) {
        auto context = std::make_shared<PageKontext>(&application, nullptr);
        context->busy = true;
        application.RegisterContext({{context->GetLyraxId(), 0}}, context);
        held.push_back(context);
    }
    RZHTMLoutHeader& response = Send(*einzig, kRZMethodGet, "/");
    // The refusal is a 503 with a page saying too many pages are open, and no child is attached.
    EXPECT_EQ(response.status, RZ_STATUS_TOO_MANY_CONTEXTS);
    EXPECT_EQ(response.headText.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    EXPECT_NE(response.BodyText().find("too many pages open"), std::string::npos);
    EXPECT_FALSE(response.AttachedContext());
    // Once one page is freed and aged past the keep span, the next start page succeeds.
    held.back()->busy = false;
    held.back()->SetLastActivity(LongAgo());
    EXPECT_EQ(Send(*einzig, kRZMethodGet, "/").status, RZ_STATUS_CREATED_BODY);
}

TEST_F(PageContexts, AtTheCapOnlyAPageUnusedForTheKeepSpanMakesRoom) {
    std::shared_ptr<RZHTMLStartKontextN> einzig = Einzig();
    // With a cap of 3, the default context and the two pages fill it, so the start page needs one
    // of them to make room.
    application.SetContextLimits({.maxContexts = 3});
    const std::int64_t now = RZDeadline::NowNanoseconds();
    // Example: with ages {11 min, 30 s}, only the first is past the keep span, so index 0 goes.
    // With {11 min, 20 min}, both are past it, and the one used longer ago, index 1, goes. With {9
    // min, 30 s}, neither may go, and the answer is 503.
    const struct {
        const char* name;
        std::int64_t ages[2];  // seconds since each idle page was last used
        bool makesRoom;
        int dropped;  // index of the page that made room, or -1
    } cases[] = {
        {"one unused for 11 minutes goes", {11 * 60, 30}, true, 0},
        {"the least recently used of two old ones goes", {11 * 60, 20 * 60}, true, 1},
        {"pages used within 10 minutes stay", {9 * 60, 30}, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<PageKontext>> pages;
        // RegisteredPage marks every page as having done work, so only its age decides.
        for (std::int64_t age : c.ages) pages.push_back(RegisteredPage(now - age * kSecond));
        RZHTMLoutHeader& response = Send(*einzig, kRZMethodGet, "/");
        EXPECT_EQ(response.status,
                  c.makesRoom ? RZ_STATUS_CREATED_BODY : RZ_STATUS_TOO_MANY_CONTEXTS);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(application.FindContext(pages[i]->GetLyraxId()) == nullptr,
                      static_cast<int>(i) == c.dropped)
                << i;
        }
        response.AttachContext(nullptr);
        // Drops this case's pages (one may already be gone) before the next case.
        application.DropContexts({pages[0]->GetLyraxId(), pages[1]->GetLyraxId()});
    }
}

TEST_F(PageContexts, ANewPageIsProvisionalUntilItsBrowserComesToIt) {
    std::shared_ptr<RZHTMLStartKontextN> einzig = Einzig();
    RZHTMLoutHeader& forward = Send(*einzig, kRZMethodGet, "/");
    ASSERT_EQ(forward.status, RZ_STATUS_CREATED_BODY);
    std::shared_ptr<RZHTMLStartKontextN> page = Attached(forward);
    ASSERT_TRUE(page);
    forward.AttachContext(nullptr);
    // Gives the page a work function for the posts below.
    page->SetWorkFunction("/zorbel",
                          [](RZHTMLStartKontextN*, RZHTMLinHeader&, RZHTMLoutHeader& response,
                             std::string) { response.SetBodyAndFinish("page"); });
    // Only the last visit, a plain POST coming from the forward page, takes the page out of its
    // provisional state. A resource, another site's post and a fetch ahead all leave it
    // provisional.
    const struct {
        const char* what;
        std::int32_t method;
        const char* target;
        const char* field;  // "name: value", or null
        bool inUse;
    } visits[] = {
        {"a resource", kRZMethodGet, "/lyraxcss.css", nullptr, false},
        {"another site's post", kRZMethodPost, "/zorbel", "sec-fetch-site: cross-site", false},
        {"a fetch ahead", kRZMethodGet, "/zorbel", "sec-purpose: prefetch", false},
        {"the forward page's post", kRZMethodPost, "/zorbel", nullptr, true},
    };
    for (const auto& v : visits) {
        SCOPED_TRACE(v.what);
        SetTarget(exchange.request, v.method, v.target);
        // Each visit names the page by its id, as a request from its own forward page would.
        exchange.request.parameters["lyraxid"] = page->GetLyraxId();
        if (v.field != nullptr) {
            const std::string field = v.field;
            const std::size_t colon = field.find(':');
            // A field is given as "name: value"; the value starts two characters after the colon,
            // past the space.
            exchange.request.headers[field.substr(0, colon)] = field.substr(colon + 2);
        }
        exchange.response.Reset(nullptr);
        if (v.method == kRZMethodGet) page->_HTMLGetIN(exchange.request, exchange.response);
        if (v.method == kRZMethodPost) page->_HTMLPostIN(exchange.request, exchange.response);
        // ProvisionalSince reads 0 once the page is in use.
        EXPECT_EQ(page->ProvisionalSince() == 0, v.inUse);
    }
    // The default context, reached by no id, is never provisional.
    EXPECT_EQ(einzig->ProvisionalSince(), 0);
}

TEST_F(PageContexts, AtTheCapPagesWithoutWorkMakeRoomFirstThoseFromElsewhereBeforeTheUsers) {
    std::shared_ptr<RZHTMLStartKontextN> einzig = Einzig();
    const std::int64_t now = RZDeadline::NowNanoseconds();
    struct Page {
        bool workedOn;         // ran a check
        bool fromElsewhere;    // made for another site's navigation
        std::int64_t madeAge;  // seconds since it was made
        std::int64_t unusedAge;
        bool provisional;
        bool busy;
        // Made for a request on connection 1 or 2 (0: none), in the order of the
        // list; connection 2 has closed since.
        int connection = 0;
    };
    const struct {
        const char* name;
        std::vector<Page> pages;
        // Case one, worked: no page has work, so the pages from elsewhere (1 and 2) go first, the
        // one made first first (2 at 20 s, then 1 at 10 s), and then the user's pages (0 at 30 s,
        // then 3 at 5 s). In the last case, page 2 is connection 1's newest page, made a moment
        // ago, so it stays.
        std::vector<int> order;  // the pages in the order they make room; then none does
    } cases[] = {
        {"from elsewhere first, then the user's, each the one made first",
         {{false, false, 30, 0, false, false},
          {false, true, 10, 0, false, false},
          {false, true, 20, 0, false, false},
          {false, false, 5, 0, false, false}},
         {2, 1, 0, 3}},
        {"one without work goes however recently used; one with a check only once unused",
         {{true, false, 3600, 11 * 60, false, false},
          {false, false, 1, 0, false, false},
          {true, true, 3600, 60, false, false}},
         {1, 0}},
        {"the least recently used of the checked pages unused for the keep span",
         {{true, false, 3600, 11 * 60, false, false}, {true, false, 3600, 20 * 60, false, false}},
         {1, 0}},
        {"a page no browser came to goes by when it was made, like one come to",
         {{false, true, 1, 1, true, false}, {false, true, 5, 0, false, false}},
         {1, 0}},
        {"a busy page stays, with or without work",
         {{false, true, 60, 60, true, true},
          {true, false, 3600, 20 * 60, false, true},
          {false, false, 1, 0, false, false}},
         {2}},
        {"an open connection's newest page made a moment ago stays; its older one, one made "
         "before the grace, and a closed connection's go",
         {{false, false, 3, 0, true, false, 1},
          {false, false, 2, 0, true, false, 2},
          {false, true, 1, 0, true, false, 1},
          {false, false, kRZNewPageGraceMs / 1000 + 1, 0, true, false, 0}},
         {3, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limits are reset to their defaults before each case fills the map.
        application.SetContextLimits({});
        std::vector<std::shared_ptr<PageKontext>> pages;
        std::list<std::string> names;
        // Index 0 is left null so that a page's connection number can index this array directly.
        std::shared_ptr<zorbel::ConnectionPages> connections[] = {
            nullptr, std::make_shared<zorbel::ConnectionPages>(),
            std::make_shared<zorbel::ConnectionPages>()};
        for (const Page& p : c.pages) {
            auto page = RegisteredPage(now - p.unusedAge * kSecond, p.workedOn);
            if (p.connection != 0) page->MarkMadeOn(connections[p.connection]);
            // The made time is set after registering, so the case's age is the one the page keeps.
            page->SetMadeAt(now - p.madeAge * kSecond);
            if (p.fromElsewhere) page->MarkMadeFromElsewhere();
            if (p.provisional) page->MarkProvisional(now - p.madeAge * kSecond);
            page->busy = p.busy;
            pages.push_back(page);
            names.push_back(page->GetLyraxId());
        }
        // Releasing the test's record for connection 2 stands for that connection having closed
        // since its page was made.
        connections[2].reset();
        std::vector<int> order;
        // There is one round more than there are pages, so the round after the last expected drop
        // must find nothing to drop and end the loop.
        for (std::size_t round = 0; round <= c.pages.size(); ++round) {
            // Always at the cap: every new page needs one to make room.
            application.SetContextLimits({.maxContexts = application.ContextCount()});
            if (!application.MakeRoomForContext()) break;
            for (std::size_t i = 0; i < pages.size(); ++i) {
                // The page that made room is found by looking up each page; pages already found
                // are reset and skipped.
                if (pages[i] && application.FindContext(pages[i]->GetLyraxId()) == nullptr) {
                    order.push_back(static_cast<int>(i));
                    pages[i].reset();
                }
            }
        }
        EXPECT_EQ(order, c.order);
        // Drops every id of the case, including pages that are still registered.
        application.DropContexts(names);
    }
    // Through the start address: at the cap a new window's page takes the place
    // of one without work.
    application.SetContextLimits({.maxContexts = 3});
    auto checked = RegisteredPage(now);
    // The unchecked page gets no mark of work. Both pages were used just now, so only the missing
    // work lets it go.
    auto unchecked = RegisteredPage(now, false);
    RZHTMLoutHeader& response = Send(*einzig, kRZMethodGet, "/");
    EXPECT_EQ(response.status, RZ_STATUS_CREATED_BODY);
    EXPECT_EQ(application.FindContext(checked->GetLyraxId()), checked);
    EXPECT_EQ(application.FindContext(unchecked->GetLyraxId()), nullptr);
    response.AttachContext(nullptr);
}

TEST_F(PageContexts, APageMadeForAnotherSitesNavigationIsMarkedSo) {
    std::shared_ptr<RZHTMLStartKontextN> einzig = Einzig();
    const struct {
        const char* secFetchSite;  // or null: no such field
        bool fromElsewhere;
    } cases[] = {
        {nullptr, false},    {"none", false},      {"same-origin", false},
        {"same-site", true}, {"cross-site", true}, {" Cross-Site ", true},
    };
    // Case and surrounding spaces in the value are ignored, so " Cross-Site " counts as another
    // site. "same-site" also counts as elsewhere, while "none", "same-origin" and a missing field
    // do not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secFetchSite != nullptr ? c.secFetchSite : "(none)");
        SetTarget(exchange.request, kRZMethodGet, "/");
        exchange.request.method = "GET";
        // The request looks like a top-level navigation, since the mark applies to the page a
        // navigation makes.
        exchange.request.headers["sec-fetch-mode"] = "navigate";
        exchange.request.headers["sec-fetch-dest"] = "document";
        if (c.secFetchSite != nullptr) exchange.request.headers["sec-fetch-site"] = c.secFetchSite;
        exchange.response.Reset(nullptr);
        einzig->_HTMLGetIN(exchange.request, exchange.response);
        std::shared_ptr<RZHTMLStartKontextN> made = Attached(exchange.response);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->MadeFromElsewhere(), c.fromElsewhere);
        // A newly made page has done no work, wherever the request came from.
        EXPECT_FALSE(made->WorkedOn());
        exchange.response.AttachContext(nullptr);
    }
}

TEST_F(PageContexts, APageNoBrowserCameToExpiresAfterAMinute) {
    const std::int64_t now = RZDeadline::NowNanoseconds();
    // Only a provisional page past kRZProvisionalPageSeconds expires. One still within the span,
    // one in use, and a busy one all stay.
    const struct {
        const char* name;
        std::int64_t provisionalAge;  // seconds; -1: in use
        bool busy;
        bool expires;
    } cases[] = {
        {"provisional past the span", kRZProvisionalPageSeconds + 1, false, true},
        {"provisional within the span", kRZProvisionalPageSeconds - 5, false, false},
        {"in use", -1, false, false},
        {"busy", kRZProvisionalPageSeconds + 1, true, false},
    };
    std::vector<std::shared_ptr<PageKontext>> pages;
    for (const auto& c : cases) {
        auto page = std::make_shared<PageKontext>(&application, nullptr);
        application.RegisterContext({{page->GetLyraxId(), 0}}, page);
        // A page in use is never marked, so its ProvisionalSince stays 0.
        if (c.provisionalAge >= 0) page->MarkProvisional(now - c.provisionalAge * kSecond);
        page->busy = c.busy;
        pages.push_back(page);
    }
    // The application's own expiry job may come first.
    EXPECT_LE(application.ExpireContexts(), 1u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(application.FindContext(pages[i]->GetLyraxId()) == nullptr, cases[i].expires);
    }
}

TEST_F(PageContexts, AForwardThatMakesNoChildDropsNoPage) {
    std::shared_ptr<RZHTMLStartKontextN> einzig = Einzig();
    application.SetContextLimits({.maxContexts = 3});
    auto idle = std::make_shared<PageKontext>(&application, nullptr);
    auto page = std::make_shared<PageKontext>(&application, nullptr);
    // Both pages are aged past the keep span, so either one could make room if room were needed.
    for (const auto& context : {idle, page}) {
        application.RegisterContext({{context->GetLyraxId(), 0}}, context);
        context->SetLastActivity(LongAgo());
    }
    // A checker page's own factory makes nothing: its start page and reload
    // answer with the page as it stands.
    for (const char* target : {"/index.html", "/"}) {
        SCOPED_TRACE(target);
        RZHTMLoutHeader& response = Send(*page, kRZMethodGet, target);
        EXPECT_FALSE(response.AttachedContext());
        // No room is asked for, so even at the cap there is no refusal and the idle page is not
        // dropped.
        EXPECT_NE(response.status, RZ_STATUS_TOO_MANY_CONTEXTS);
        EXPECT_EQ(application.FindContext(idle->GetLyraxId()), idle);
    }
    // The count is three: the default context and the two pages.
    EXPECT_EQ(application.ContextCount(), 3u);
}

TEST_F(PageContexts, AFactoryThatMakesNoPageContextFailsTheForward) {
    // This factory returns a plain start context, not a page context.
    RZKontextFactory plain = [](RZHTMLStartKontext*, RZLyraxApplication* app) {
        return std::make_unique<RZHTMLStartKontext>(app->GetScheduler(), 0);
    };
    // The context has no settings and no parent; the given factory is used for its forwards.
    auto context =
        std::make_shared<RZHTMLStartKontextN>(&application, 0, "", nullptr, nullptr, "", plain);
    application.RegisterContext({{context->GetLyraxId(), 0}}, context);
    try {
        // The forward throws, and the message is checked below.
        Send(*context, kRZMethodGet, "/");
        FAIL() << "forwarded to a context that is no page";
    } catch (const RZException& e) {
        EXPECT_STREQ(e.what(), "the context is no page context");
    }
    EXPECT_FALSE(exchange.response.AttachedContext());
    // Only the context registered above is counted, so the failed forward neither attached nor
    // registered a child.
    EXPECT_EQ(application.ContextCount(), 1u);
}

TEST_F(PageContexts, WithoutStandardHandlersTheRootFallsThroughToFiles) {
    // These settings switch off the standard handlers and leave the start path empty.
    zorbel::SettingsMap settings{{"no_standard_handler", ""}, {"startpath", ""}};
    auto context = std::make_shared<RZHTMLStartKontextN>(&application, 0, "", &settings, nullptr,
                                                         "", PageFactory());
    // The root now falls through to the files and finds none, so no child is made.
    EXPECT_EQ(Send(*context, kRZMethodGet, "/").status, 404);
    EXPECT_FALSE(exchange.response.AttachedContext());
    // The built-in scripts are still answered.
    EXPECT_EQ(Send(*context, kRZMethodGet, "/lyraxgeometry.js").BodyText().size(), 796u);
}

TEST_F(PageContexts, InternalEntriesOfTheStorageAnswerFirst) {
    zorbel::InternalDB entries;
    entries["/hello.html"].text = "hello [[who]]";
    entries["/hello.html"].kind = RZ_MIME_TYPE_TEXT_HTML;
    // The data contains a zero byte, so it is given with an explicit length of 5 to keep the whole
    // thing.
    entries["/dot.png"].SetData(std::string("\x89PNG\0", 5));
    entries["/dot.png"].kind = RZ_MIME_TYPE_IMAGE_PNG;
    storage.SetInternalDB(entries);
    // The [[who]] in the text entry is filled from this storage variable when the page is
    // answered.
    storage.SetVariable("who", "world");
    // The default context has the storage from its maker and hands it to the
    // pages it makes; a page made without it has none.
    std::shared_ptr<RZHTMLStartKontextN> einzig = Einzig();
    std::shared_ptr<RZHTMLStartKontextN> child = Attached(Send(*einzig, kRZMethodGet, "/"));
    ASSERT_TRUE(child);
    // This page was made without the default context, so it gets no storage.
    auto alone = std::make_shared<PageKontext>(&application, nullptr);
    struct {
        const char* name;
        RZHTMLStartKontextN* context;
        bool answers;
    } cases[] = {{"default", einzig.get(), true},
                 {"made by the default", child.get(), true},
                 {"made alone", alone.get(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.context->GetStorage(), c.answers ? &storage : nullptr);
        const RZHTMLoutHeader& text = Send(*c.context, kRZMethodGet, "/hello.html");
        EXPECT_EQ(text.status, c.answers ? RZ_STATUS_OK_BODY : 404);
        // The answer for the text entry is "hello world": the variable was substituted, and the
        // entry was answered before any file.
        EXPECT_EQ(text.body, c.answers ? "hello world" : "");
        if (!c.answers) continue;
        const RZHTMLoutHeader& data = Send(*c.context, kRZMethodGet, "/dot.png");
        EXPECT_EQ(data.body, std::string("\x89PNG\0", 5));
        EXPECT_NE(data.headText.find("Content-Type: image/png\r\n"), std::string::npos);
    }
}

TEST_F(PageContexts, TheIdReachesEveryFormAndTheHeadOnce) {
    PageKontext context(&application, nullptr);
    RZXMLComplexElement* body = RZBodyOf(RZHtmlOf(context.GetDocument()));
    // A second form already holds a lyraxid input with an old value. Setting the id must update
    // that input, not add a second one.
    auto* second = body->AppendNew<RZHTML_form2>("other", "POST");
    second->AppendNew<RZHTML_input2_hidden>("", "old", "lyraxid");
    context.SetLyraxIdInDocument("ID1");
    zorbel::XMLElementList forms;
    context.GetDocument()->CollectByName("form", forms, -1);
    ASSERT_EQ(forms.size(), 2u);
    for (RZXMLComplexElement* form : forms) {
        zorbel::XMLElementList ids, geometry;
        form->CollectWithAttributeValue("name", "lyraxid", ids);
        form->CollectWithAttributeValue("name", "lyraxgeometry", geometry);
        ASSERT_EQ(ids.size(), 1u);
        ASSERT_EQ(geometry.size(), 1u);
        EXPECT_EQ(ids[0]->GetAttributeValue("value", ""), "ID1");
        // Each form also gets one lyraxgeometry input, whose value starts as "empty".
        EXPECT_EQ(geometry[0]->GetAttributeValue("value", ""), "empty");
    }
    const std::string first = context.RenderDocument();
    // The set id appears in the page script. The context's own id appears in the head script, and
    // rendering twice gives the same text, so the script is added only once.
    EXPECT_NE(first.find("lyraxid=\"ID1\";"), std::string::npos);
    EXPECT_NE(first.find("lyraxid='" + context.GetLyraxId() + "' \n"), std::string::npos);
    EXPECT_EQ(context.RenderDocument(), first);

    // There is no element named "nobody", so no command form is made.
    EXPECT_FALSE(context.MakeCommandForm("nobody", false));
    body->AppendNew<RZHTML_input2_button>("b", "go", "go");
    // Making the form twice succeeds both times, and the forms are numbered in order, formcommand0
    // and formcommand1.
    EXPECT_TRUE(context.MakeCommandForm("go", false));
    EXPECT_TRUE(context.MakeCommandForm("go", false));
    const std::string page = context.RenderDocument();
    EXPECT_NE(page.find("formcommand0"), std::string::npos);
    EXPECT_NE(page.find("javascript:document.forms['formcommand1'].submit();"), std::string::npos);
}

TEST_F(PageContexts, TheStatusPagePollsUntilTheWorkIsFinished) {
    PageKontext context(&application, nullptr);
    // The status page carries the reload form, the final-page form and the script that polls.
    context.MakeStatusPage("final");
    const std::string page = context.RenderDocument();
    for (const char* part : {"idreloadstatuspage", "idloadfinalpage", "reloadstatuspageA",
                             "Loading... final", "doloadXMLDocument();"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    struct Case {
        bool finished;
        const char* body;
    } cases[] = {{false, "//lyraxjs\ndoloadXMLDocument();\n"},
                 {true, "//lyraxjs\ndocument.getElementById('idloadfinalpage').submit();\n"}};
    for (const Case& c : cases) {
        context.finished = c.finished;
        SetTarget(exchange.request, kRZMethodPost, "/reloadstatuspageA");
        exchange.request.parameters["lyraxcommand"] = "reloadstatuspage";
        exchange.response.Reset(nullptr);
        context._HTMLPostIN(exchange.request, exchange.response);
        EXPECT_EQ(exchange.response.BodyText(), c.body);
    }
}

TEST_F(PageContexts, ADocumentIsRequiredWhereThePageIsUsed) {
    // A page context made without a document.
    auto context = std::make_shared<RZHTMLStartKontextN>(&application, 0, "", nullptr, nullptr, "",
                                                         PageFactory());
    // Getting or stamping the document throws. Rendering gives an empty string, and making a
    // command form returns false.
    EXPECT_THROW(context->GetDocument(), RZException);
    EXPECT_THROW(context->SetLyraxIdInDocument("x"), RZException);
    EXPECT_EQ(context->RenderDocument(), "");
    EXPECT_FALSE(context->MakeCommandForm("x", false));
}

}  // namespace
