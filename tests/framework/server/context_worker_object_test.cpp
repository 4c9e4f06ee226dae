/*
 * Tests RZContextWorkerObject in three ways. First, how a page answers a GET for an id depending
 * on whether a waiting result, a deliverer, both or neither are registered for it. Second, that
 * waiting results are owned and destroyed by the page and that work functions are found by exact
 * path. Third, that the error-and-go variant loads an HTML template without writing its message
 * into it. Deliverer returns a preset body and readiness and records the path it was given.
 * Pending raises a shared counter when destroyed, so ownership shows up as a number.
 */
#include "framework/server/context_worker_object.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The request record is only passed through to deliverers, which here do not read
// it, so a stand-in of no content serves.
RZHTMLinHeader& NoRequest() {
    alignas(std::max_align_t) static unsigned char standIn[64];
    return *reinterpret_cast<RZHTMLinHeader*>(standIn);
}

struct Deliverer : RZContextDeliverer {
    Deliverer(bool ready_, std::string body_) : ready(ready_), body(std::move(body_)) {}
    // Hands back its preset body whether or not it reports ready, and keeps the path so a test can
    // check what AnswerGet forwarded.
    bool DeliverBody(RZHTMLinHeader&, const std::string& path, std::string&,
                     std::string& outBody) override {
        lastPath = path;
        outBody = body;
        return ready;
    }
    bool ready;
    std::string body, lastPath;
};

struct Pending : zorbel::PendingWork {
    explicit Pending(int& counter) : destroyed(counter) {}
    // Raising the caller's counter here is how the tests see when the page releases a waiting
    // result.
    ~Pending() override { ++destroyed; }
    int& destroyed;
};

// The body expected for an id with a waiting result: a page whose script reloads a script from the
// path the object was built with, every 1000 ms.
const char kReloadPage[] =
    "<!DOCTYPE html>\n"
    "<html><head><title>Kestrom LyraxFrame</title><script>\n"
    "function DoReload()\n"
    "{\n"
    "heads=document.getElementsByTagName(\"head\");\n"
    "script_element=document.createElement(\"script\");\n"
    "script_element.type=\"text/javascript\";\n"
    "script_element.src=\"/varscript?x=1&lyraxid=boths\";\n"
    "heads[0].appendChild(script_element);\n"
    "window.setTimeout(\"DoReload()\",1000);\n"
    "}\n"
    "</script></head><body onload=\"window.setTimeout('DoReload()',1000);\">\n"
    "loading the graphic...\n"
    "</body></html>\n";

}  // namespace

TEST(ContextWorkerObject, GetAnswersWaitingAndDeliveringIds) {
    Deliverer ready(true, "<p>done</p>"), empty(true, ""), notYet(false, "ignored");
    int destroyed = 0;
    RZContextWorkerObject page(nullptr, "/varscript?x=1");
    // "both" gets a waiting result and a ready deliverer, so the case table shows which one wins.
    page.SetWaiting("both", std::make_unique<Pending>(destroyed));
    page.SetDelivering("both", &ready);
    page.SetDelivering("ready", &ready);
    page.SetDelivering("empty", &empty);
    page.SetDelivering("later", &notYet);
    // A waiting result wins over a deliverer. A ready deliverer's body comes back as a script that
    // sets document.body.innerHTML, but an empty body stays empty. A deliverer that is not ready
    // gives no answer, the same as an id never registered.
    struct {
        const char* id;
        bool answered;
        bool script;
        std::string body;
    } cases[] = {
        {"both", true, false, kReloadPage},
        {"ready", true, true, "document.body.innerHTML = \"<p>done</p>\";\n"},
        {"empty", true, true, ""},
        {"later", false, false, ""},
        {"unknown", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::optional<zorbel::WorkerAnswer> answer = page.AnswerGet(c.id, NoRequest(), "/dyn");
        ASSERT_EQ(answer.has_value(), c.answered);
        if (answer) {
            EXPECT_EQ(answer->script, c.script);
            EXPECT_EQ(answer->body, c.body);
        }
    }
    // The third argument of AnswerGet is what reaches the deliverer as its path.
    EXPECT_EQ(ready.lastPath, "/dyn");
    // Clearing the waiting result destroys it at once, so "both" falls through to its deliverer
    // and the answer turns into a script.
    page.SetWaiting("both", nullptr);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(page.AnswerGet("both", NoRequest(), "/dyn")->script);
}

TEST(ContextWorkerObject, WaitingResultsGoWithThePageAndWorkersAreFoundByExactPath) {
    int destroyed = 0;
    RZContextWorkerObject worker(nullptr, "");
    {
        // The page lives only in this scope, so the count of 2 below shows that both waiting
        // results are destroyed with it.
        RZContextWorkerObject page(nullptr, "");
        page.SetWaiting("a", std::make_unique<Pending>(destroyed));
        page.SetWaiting("b", std::make_unique<Pending>(destroyed));
        page.SetWorkFunction("/work", &worker);
        EXPECT_EQ(page.FindWorkFunction("/work"), &worker);
        // Lookup compares whole strings: a trailing slash or a change of case finds nothing.
        EXPECT_EQ(page.FindWorkFunction("/work/"), nullptr);
        EXPECT_EQ(page.FindWorkFunction("/Work"), nullptr);
        // Setting a null worker for a path removes the entry.
        page.SetWorkFunction("/work", nullptr);
        EXPECT_EQ(page.FindWorkFunction("/work"), nullptr);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(ContextWorkerObject, ErrorPageIsTheTemplateWithoutTheMessage) {
    std::string pattern = ::testing::TempDir() + "errorpage_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then names the created directory.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    std::string file = pattern + "/runtimeerror.html";
    {
        std::ofstream out(file);
        out << "<html><head><title>error</title></head><body><p>went wrong</p></body></html>";
    }
    RZContextWorkerObject_error_and_go page("the message", file);
    zorbel::XMLElementList paragraphs;
    page.CollectByName("p", paragraphs, -1);
    // Finding one p element shows the template file was parsed into elements.
    EXPECT_EQ(paragraphs.size(), 1u);
    std::ostringstream written;
    page.Write(written);
    EXPECT_EQ(written.str().find("the message"), std::string::npos);

    // A template file that does not exist leaves the object with no children instead of failing.
    RZContextWorkerObject_error_and_go missing("the message", pattern + "/missing.html");
    EXPECT_TRUE(missing.Children().empty());
    // Removes the temporary directory together with the template written into it.
    std::system(("rm -rf '" + pattern + "'").c_str());
}
