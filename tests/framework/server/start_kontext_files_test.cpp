// Static files, CGI programs, PHP scripts and the built-in resources, each
// answered by a start context from a request record into a response record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/brisol_scheduler2.h"
#include "core/console.h"
#include "core/platform/process.h"
#include "framework/server/built_in_resources.h"
#include "framework/server/limits.h"
#include "framework/server/start_kontext.h"
#include "tests/framework/request_targets.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates missing parent folders first. The executable flag adds owner read, write and execute to
// the existing bits rather than replacing them.
void WriteFile(const fs::path& path, const std::string& content, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using zorbel::testing::SetTarget;

// Reads the body the handler left in the response record.
std::string BodyOf(const RZHTMLoutHeader& response) { return response.body; }

// Each test gets its own folder under the temp directory, named by process id and test name. It
// holds a root with files of several extensions, a file in a folder literally named "%2e%2e",
// links leading in and out of the root, and a cgi folder of shell scripts. The context serves the
// root and runs programs from the cgi folder, whose path is given with a trailing slash.
class StartKontextFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        base = fs::temp_directory_path() /
               ("zorbel_files_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run with the same pid and test name left behind.
        fs::remove_all(base);
        root = base / "root";
        WriteFile(root / "index.html", "<html>index</html>");
        WriteFile(root / "a.js", "var a;");
        WriteFile(root / "b.JS", "var b;");
        WriteFile(root / "style.css", "p{}");
        WriteFile(root / "page.htm", "<p>htm</p>");
        WriteFile(root / "img.png", "PNG");
        WriteFile(root / "empty.txt", "");
        WriteFile(root / "x", "one letter");
        WriteFile(root / "sub" / "inner.txt", "inner");
        WriteFile(root / "%2e%2e" / "literal.txt", "a literal name");
        WriteFile(root / "upper.PHP", "<?php echo 1;");
        WriteFile(root / "onlyphp" / "index.php", "<?php echo \"index:php\";");
        WriteFile(root / "script.php",
                  "<?php header(\"X-Test: yes\"); echo \"php:\" . $_GET[\"a\"];");
        WriteFile(base / "outside" / "secret.txt", "secret");
        // link.txt leads out of the root to the secret file; inlink.txt stays inside.
        fs::create_symlink(base / "outside" / "secret.txt", root / "link.txt");
        fs::create_symlink(root / "sub" / "inner.txt", root / "inlink.txt");
        const fs::path cgi = base / "cgi";
        // env.sh prints its environment after a CGI head, and echo.sh copies its standard input.
        // head.sh writes an LF-only head with a Status line, two Set-Cookie fields and a
        // Content-Length. silent.sh prints nothing, and sleep.sh outlasts any time limit the tests
        // set.
        WriteFile(cgi / "env.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nenv\n",
                  true);
        WriteFile(cgi / "echo.sh",
                  "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\ncat\n", true);
        WriteFile(cgi / "head.sh",
                  "#!/bin/sh\nprintf 'Status: 404 Gone\\ncontent-type: text/plain\\n"
                  "Set-Cookie: a=1\\nSet-Cookie: b=2\\nContent-Length: 99\\n\\nbody'\n",
                  true);
        WriteFile(cgi / "silent.sh", "#!/bin/sh\nexit 0\n", true);
        WriteFile(cgi / "sleep.sh", "#!/bin/sh\nexec sleep 30\n", true);
        context = std::make_shared<RZHTMLStartKontext>(&scheduler, 0);
        context->SetStartPath(root.string());
        context->SetCgiBinPath(cgi.string() + "/");
    }
    void TearDown() override {
        // The scheduler is shut down before the folder is removed, so no queued work still runs a
        // script from it.
        scheduler.Shutdown();
        fs::remove_all(base);
    }

    // Calls the GET handler directly on the one shared exchange. Each call overwrites the previous
    // request and response, and the returned reference is valid only until the next call.
    RZHTMLoutHeader& Get(const std::string& target) {
        SetTarget(exchange->request, kRZMethodGet, target);
        exchange->response.Reset(nullptr);
        context->_HTMLGetIN(exchange->request, exchange->response);
        return exchange->response;
    }

    fs::path base;
    fs::path root;
    RZBrisolScheduler2 scheduler;
    std::shared_ptr<RZHTMLStartKontext> context;
    zorbel::HttpExchangeHandle exchange = std::make_shared<zorbel::HttpExchange>();
};

// Only lowercase .js, .css, .htm and .html get their own content type, so "b.JS" and ".PHP" are
// sent as octet-stream. A ".php" inside the query does not make "x" a script. An empty file, a
// folder, a folder without an index and a missing file all get 404. "%2e%2e" is taken literally,
// not as a parent step. A NUL or control byte in the path, or a bare /cgi-bin/ target, gets 404.
TEST_F(StartKontextFiles, PathsResolveToFilesInsideTheRootOnly) {
    struct Case {
        std::string target;
        std::int32_t status;
        const char* content;  // of the resolved file, for 200
        const char* contentType;
    } cases[] = {
        {"/", 200, "<html>index</html>", "text/html"},
        {"/index.html", 200, "<html>index</html>", "text/html"},
        {"/a.js", 200, "var a;", "text/javascript"},
        {"/b.JS", 200, "var b;", "application/octet-stream"},
        {"/style.css", 200, "p{}", "text/css"},
        {"/page.htm", 200, "<p>htm</p>", "text/html"},
        {"/img.png", 200, "PNG", "application/octet-stream"},
        {"/upper.PHP", 200, "<?php echo 1;", "application/octet-stream"},
        {"/x?aaaaaaaaaaaaaaaa.php", 200, "one letter", "application/octet-stream"},
        {"/inlink.txt", 200, "inner", "application/octet-stream"},
        {"/%2e%2e/literal.txt", 200, "a literal name", "application/octet-stream"},
        {"/empty.txt", 404, "", ""},
        {"/sub", 404, "", ""},
        {"/sub/", 404, "", ""},
        {"/missing.html", 404, "", ""},
        {"/link.txt", 404, "", ""},
        {"/../outside/secret.txt", 404, "", ""},
        {"/sub/../index.html", 404, "", ""},
        {"/sub\\..\\index.html", 404, "", ""},
        {"/sub/..\\..\\outside/secret.txt", 404, "", ""},
        {std::string("/index.html\0x", 13), 404, "", ""},
        {"/index\x01.html", 404, "", ""},
        {"/cgi-bin/", 404, "", ""},
        {"/cgi-bin/missing.sh", 404, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        RZHTMLoutHeader& response = Get(c.target);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.State(), RZ_RESPONSE_DONE);
        // Only served files have a resolved path, a content type and a length to check.
        if (c.status != 200) continue;
        EXPECT_EQ(ReadFile(exchange->request.resolvedFilePath), c.content);
        EXPECT_NE(response.headText.find(std::string("Content-Type: ") + c.contentType + "\r\n"),
                  std::string::npos)
            << response.headText;
        // The length comes from the file's size, so an answer keeps its length field rather than
        // measuring a body in memory.
        EXPECT_EQ(response.useBodyLength, kRZUseGivenLength);
        EXPECT_EQ(response.contentLength, static_cast<std::int64_t>(std::string(c.content).size()));
    }
}

// What a descriptor reads from its start.
std::string ReadOpenFile(int file) {
    std::string content;
    char block[4096];
    for (int i = 0; i < 1000; ++i) {
        const ssize_t n = ::pread(file, block, sizeof block, static_cast<off_t>(content.size()));
        if (n <= 0) break;
        content.append(block, static_cast<std::size_t>(n));
    }
    return content;
}

// What the path check refuses, and what it lets through that looks alike: a file
// is served only when, with every link resolved, it lies below its root. What it
// judged is what is sent: a link replaced after the check changes nothing of the
// answer, whose file is the one the check opened.
TEST_F(StartKontextFiles, ThePathCheckRefusesWhatLeavesTheRoot) {
    // The outside folder also gets an index and a script, so a leak would yield a 200 rather than
    // a 404.
    const fs::path outside = base / "outside";
    WriteFile(outside / "index.html", "<p>outside</p>");
    WriteFile(outside / "run.sh", "#!/bin/sh\nprintf 'A: 1\\n\\nout'\n", true);
    fs::create_symlink("../outside/secret.txt", root / "rellink.txt");
    fs::create_symlink(outside, root / "outdir");
    fs::create_symlink("../outside", root / "reloutdir");
    fs::create_symlink("../../outside/secret.txt", root / "sub" / "uplink.txt");
    fs::create_symlink("sub/../../outside/secret.txt", root / "chain.txt");
    // A link to itself can never resolve to a file.
    fs::create_symlink("loop.txt", root / "loop.txt");
    fs::create_symlink(root, root / "rootlink");
    // A link into /proc must be refused like any other link leaving the root.
    fs::create_symlink("/proc/self/environ", root / "magic.txt");
    fs::create_symlink(outside / "run.sh", base / "cgi" / "outlink.sh");
    fs::create_symlink("sub/inner.txt", root / "relinlink.txt");
    fs::create_symlink(root / "sub", root / "dirlink");
    fs::create_symlink("sub", root / "reldirlink");
    fs::create_symlink("../index.html", root / "sub" / "upinside.txt");
    // Opening a FIFO for reading would block until a writer comes. A 404 here with no writer shows
    // the check does not wait on it.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
    // Absolute links, which the kernel's walk below the root leaves to the check
    // by name.
    fs::create_symlink(root / "fifo", root / "absfifo");
    fs::create_symlink(outside / "fifo", root / "outfifo");
    // Both of these links start out pointing inside the root; the loop replaces them after the
    // request is answered.
    fs::create_symlink(root / "sub" / "inner.txt", root / "swapped.txt");
    fs::create_symlink(root / "sub" / "inner.txt", root / "swappedfifo.txt");
    // A relative one, which the walk below the root follows alone.
    fs::create_symlink("sub/inner.txt", root / "relswapped.txt");
    const fs::path secret = outside / "secret.txt";
    const fs::path fifo = root / "fifo";
    struct {
        std::string target;
        std::int32_t status;  // 404: refused, else the file's answer
        // Where the link the target names leads once the check is done; the
        // answer's file still reads "inner".
        const fs::path* swappedTo = nullptr;
    } cases[] = {
        // ".." as a segment, with either separator.
        {"/../outside/secret.txt", 404},
        {"/sub/../index.html", 404},
        {"/sub\\..\\index.html", 404},
        {"/..", 404},
        {"/cgi-bin/../outside/run.sh", 404},
        // Links that lead out of the root, absolute or relative, to a file or a folder.
        {"/link.txt", 404},
        {"/rellink.txt", 404},
        {"/outdir/secret.txt", 404},
        {"/outdir/", 404},
        {"/reloutdir/secret.txt", 404},
        {"/sub/uplink.txt", 404},
        {"/chain.txt", 404},
        {"/magic.txt", 404},
        {"/cgi-bin/outlink.sh", 404},
        // An absolute path is a path below the root like any other.
        {"/" + (outside / "secret.txt").string(), 404},
        {"//" + (outside / "secret.txt").relative_path().string(), 404},
        // No regular file: a loop, a folder, the root itself, a FIFO (not waited
        // on), whether the walk below the root reaches it or the check by name.
        {"/loop.txt", 404},
        {"/sub", 404},
        {"/rootlink", 404},
        {"/fifo", 404},
        {"/absfifo", 404},
        {"/outfifo", 404},
        // A link replaced after the check, by rename, by one out of the root or
        // to a FIFO.
        {"/swapped.txt", 200, &secret},
        {"/swappedfifo.txt", 200, &fifo},
        {"/relswapped.txt", 200, &secret},
        // Links that stay inside, however they are spelled.
        {"/inlink.txt", 200},
        {"/relinlink.txt", 200},
        {"/dirlink/inner.txt", 200},
        {"/reldirlink/inner.txt", 200},
        {"/sub/upinside.txt", 200},
        {"/rootlink/index.html", 200},
        {"//index.html", 200},
    };
    // Each target is requested first. For the swapped cases, the link is then replaced while the
    // answer's descriptor stays open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Get(c.target).status, c.status);
        if (c.swappedTo == nullptr) continue;
        // The target without its leading slash names the link inside the root.
        const fs::path link = root / c.target.substr(1);
        // The new link is made beside the root and renamed over the old one, so the target path
        // never goes missing in between.
        fs::create_symlink(*c.swappedTo, base / "replacement");
        fs::rename(base / "replacement", link);
        // The descriptor opened by the check still reads the old file: "inner" is 5 bytes,
        // matching the length already set in the response.
        ASSERT_TRUE(exchange->request.resolvedFile.IsOpen());
        EXPECT_EQ(ReadOpenFile(exchange->request.resolvedFile.Get()), "inner");
        EXPECT_EQ(exchange->response.contentLength, 5);
    }
}

// An empty start path serves nothing, not even "/" or files that exist under the test root.
TEST_F(StartKontextFiles, AnEmptyRootServesNoFiles) {
    context->SetStartPath("");
    for (const char* target : {"/", "/index.html", "/a.js"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Get(target).status, 404);
    }
}

// Either line end is accepted, and the first blank line ends the head, so a later CRLFCRLF stays
// in the body. Values keep the blank after the colon. Content-Length, Transfer-Encoding and
// Connection from the script are dropped in any case. Repeated Set-Cookie fields are kept apart as
// "@0", "@1", while other repeats keep the last value. A line without a colon, a value with a lone
// CR, or a name that is not a token is dropped. Empty output, an empty head or a head without a
// blank line fails.
TEST_F(StartKontextFiles, CgiHeadsAreParsedWithEitherLineEnd) {
    struct Case {
        std::string output;
        bool ok;
        std::map<std::string, std::string> headers;
        std::string body;
    } cases[] = {
        {"Content-Type: text/plain\r\n\r\nbody", true, {{"Content-Type", " text/plain"}}, "body"},
        {"Content-Type: text/plain\n\nbody\r\n\r\nmore",
         true,
         {{"Content-Type", " text/plain"}},
         "body\r\n\r\nmore"},
        {"A: 1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\nconnection: close\r\n"
         "X-Powered-By: p\r\n\r\nbody",
         true,
         {{"A", " 1"}, {"X-Powered-By", " p"}},
         "body"},
        {"Set-Cookie: a=1\nSet-Cookie: b=2\nA: 1\nA: 2\nno colon\n\n",
         true,
         {{"Set-Cookie@0", " a=1"}, {"Set-Cookie@1", " b=2"}, {"A", " 2"}},
         ""},
        {"Bad Name: 1\nX: a\rb\nGood: 2\n\n", true, {{"Good", " 2"}}, ""},
        // Any token is a field name (RFC 9110 section 5.6.2); other bytes are not.
        {"X_Under: 1\nX.Dot: 2\n!#$%&'*+-.^_`|~: 3\nBad/Name: 4\nBad(Name): 5\n"
         "B\xc3\xa4"
         "d: 6\n: 7\nBad\x01Name: 8\n\n",
         true,
         {{"X_Under", " 1"}, {"X.Dot", " 2"}, {"!#$%&'*+-.^_`|~", " 3"}},
         ""},
        {"", false, {}, ""},
        {"abc", false, {}, ""},
        {"\r\n\r\nbody", false, {}, ""},
        {"Content-Type: text/plain\r\nno blank line", false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        zorbel::CgiAnswer answer;
        ASSERT_EQ(zorbel::ParseCgiOutput(c.output, answer), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(answer.headers, c.headers);
        EXPECT_EQ(answer.body, c.body);
    }
}

// Sets a variable of the program's environment (unsets it for null) while it
// lives, then puts back what was there.
class ProgramVariable {
  public:
    // Only the pointer to the name is kept, so the name must outlive the object; the tests pass
    // string literals.
    ProgramVariable(const char* name_, const char* value) : name(name_) {
        if (const char* old = std::getenv(name)) saved = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores the saved value, or removes the variable if there was none before.
    ~ProgramVariable() {
        if (saved) {
            ::setenv(name, saved->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ProgramVariable(const ProgramVariable&) = delete;
    ProgramVariable& operator=(const ProgramVariable&) = delete;

  private:
    const char* name;
    std::optional<std::string> saved;
};

// The lines NAME=value of a child that printed its environment.
std::map<std::string, std::string> PrintedEnvironment(const RZHTMLoutHeader& response) {
    std::map<std::string, std::string> seen;
    std::istringstream lines(BodyOf(response));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) seen[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return seen;
}

// Runs twice, without and with an HTTP_PROXY of the program's own; the child must lack it both
// times.
TEST_F(StartKontextFiles, ACgiChildSeesTheProgramsEnvironmentUnderItsRequest) {
    // Neither a request's Proxy header nor the program's own HTTP_PROXY gives a
    // script an HTTP_PROXY, which it would take for a header.
    for (const char* ownProxy : {static_cast<const char*>(nullptr), "http://users-own:3128/"}) {
        SCOPED_TRACE(ownProxy != nullptr ? ownProxy : "no proxy of the program's own");
        // What scripts rely on (TZ, PHPRC, the user's own variables), and CGI
        // variables the request sets itself.
        const ProgramVariable own("ZORBEL_TEST_OWN", "mine");
        const ProgramVariable query("QUERY_STRING", "inherited");
        const ProgramVariable method("REQUEST_METHOD", "PUT");
        const ProgramVariable agent("HTTP_USER_AGENT", "inherited agent");
        const ProgramVariable proxy("HTTP_PROXY", ownProxy);
        // The request's Proxy header is dropped. So are header names with '_' or '.', and a value
        // with a control byte. x-fine is the one plain custom header and must arrive as
        // HTTP_X_FINE.
        SetTarget(exchange->request, kRZMethodGet, "/cgi-bin/env.sh?a=1&b=2");
        exchange->request.headers["user-agent"] = "Tester/1";
        exchange->request.headers["proxy"] = "http://evil.example/";
        exchange->request.headers["x_under"] = "dropped";
        exchange->request.headers["x.dot"] = "dropped";
        exchange->request.headers["x-control"] = "dropped\x01";
        exchange->request.headers["x-fine"] = "kept";
        exchange->response.Reset(nullptr);
        context->_HTMLGetIN(exchange->request, exchange->response);
        const RZHTMLoutHeader& response = exchange->response;
        // RZ_STATUS_CREATED_BODY marks a response whose body the child produced.
        ASSERT_EQ(response.status, RZ_STATUS_CREATED_BODY);
        std::map<std::string, std::string> seen = PrintedEnvironment(response);
        // The child gets the program's PATH, or kRZCgiDefaultPath when the program has none.
        const char* path = std::getenv("PATH");
        const char* home = std::getenv("HOME");
        const struct {
            const char* name;
            const char* value;  // null: not in the child's environment
        } expected[] = {
            {"ZORBEL_TEST_OWN", "mine"},
            {"HOME", home},
            {"PATH", path != nullptr ? path : kRZCgiDefaultPath},
            {"QUERY_STRING", "a=1&b=2"},
            {"REQUEST_METHOD", "GET"},
            {"REDIRECT_STATUS", "CGI"},
            {"HTTP_USER_AGENT", "Tester/1"},
            {"HTTP_X_FINE", "kept"},
            {"HTTP_PROXY", nullptr},
            {"HTTP_X_UNDER", nullptr},
            {"HTTP_X.DOT", nullptr},
            {"HTTP_X_CONTROL", nullptr},
        };
        for (const auto& e : expected) {
            SCOPED_TRACE(e.name);
            EXPECT_EQ(seen.count(e.name), e.value != nullptr ? 1u : 0u);
            if (e.value != nullptr) {
                EXPECT_EQ(seen[e.name], e.value);
            }
        }
        // SCRIPT_FILENAME is the full path of the script in the cgi folder.
        EXPECT_EQ(seen["SCRIPT_FILENAME"], (base / "cgi" / "env.sh").string());
        EXPECT_EQ(response.headText.rfind("HTTP/1.1 201 OK\r\n", 0), 0u) << response.headText;
        EXPECT_NE(response.headText.find("Content-Type: text/plain\r\n"), std::string::npos);
    }
    // After the loop every ProgramVariable is destroyed, so the variable that was unset before the
    // test is unset again.
    EXPECT_EQ(std::getenv("ZORBEL_TEST_OWN"), nullptr);
}

// RFC 3875 section 4.1: what describes the request comes from the request, for
// every method; what the request leaves unset is unset, whatever the program was
// started with (a program started by a web server has such variables itself).
TEST_F(StartKontextFiles, EveryMethodSetsItsRequestVariablesAndInheritsNoneOfThem) {
    // Three methods, two targets, and inherited values absent or conflicting give twelve runs.
    const struct {
        std::int32_t code;
        const char* name;
    } methods[] = {{kRZMethodGet, "GET"}, {kRZMethodPost, "POST"}, {kRZMethodLyrax, "LYRAX"}};
    const struct {
        const char* target;
        const char* query;
    } targets[] = {{"/cgi-bin/env.sh?a=1&b=2", "a=1&b=2"}, {"/cgi-bin/env.sh", ""}};
    for (const auto& method : methods) {
        for (const auto& target : targets) {
            for (const bool inherited : {false, true}) {
                SCOPED_TRACE(std::string(method.name) + " " + target.target +
                             (inherited ? ", conflicting values inherited" : ""));
                // Unset unless conflicting values are inherited.
                const auto value = [inherited](const char* v) { return inherited ? v : nullptr; };
                const ProgramVariable query("QUERY_STRING", value("inherited=1"));
                const ProgramVariable requestMethod("REQUEST_METHOD", value("PUT"));
                const ProgramVariable type("CONTENT_TYPE", value("inherited/type"));
                const ProgramVariable length("CONTENT_LENGTH", value("99"));
                const ProgramVariable gateway("GATEWAY_INTERFACE", value("CGI/1.1"));
                const ProgramVariable header("HTTP_X_INHERITED", value("inherited"));
                const ProgramVariable fine("HTTP_X_FINE", value("inherited"));
                const ProgramVariable own("ZORBEL_TEST_OWN", "mine");

                SetTarget(exchange->request, method.code, target.target);
                exchange->request.headers["x-fine"] = "kept";
                // Only POST gets a body, its length and a form type, so only POST should yield
                // CONTENT_TYPE and CONTENT_LENGTH.
                if (method.code == kRZMethodPost) {
                    exchange->request.GetBody(0).Write("a=2");
                    exchange->request.contentLength = 3;
                    exchange->request.contentType = "application/x-www-form-urlencoded";
                }
                exchange->response.Reset(nullptr);
                // ResolveFile and RunCGI are called directly, so every method reaches the program
                // the same way, LYRAX included.
                const std::int32_t kind =
                    context->ResolveFile(exchange->request, exchange->response);
                ASSERT_EQ(kind, kRZResolvedCGIProgram);
                context->RunCGI(exchange->request, exchange->response, kind);
                ASSERT_EQ(exchange->response.status, RZ_STATUS_CREATED_BODY);
                std::map<std::string, std::string> seen = PrintedEnvironment(exchange->response);

                const bool post = method.code == kRZMethodPost;
                // QUERY_STRING is present even when empty. GATEWAY_INTERFACE and HTTP_X_INHERITED
                // must not come from the program's environment.
                const struct {
                    const char* name;
                    const char* value;  // null: not in the child's environment
                } expected[] = {
                    {"REQUEST_METHOD", method.name},
                    {"QUERY_STRING", target.query},
                    {"CONTENT_TYPE", post ? "application/x-www-form-urlencoded" : nullptr},
                    {"CONTENT_LENGTH", post ? "3" : nullptr},
                    {"HTTP_X_FINE", "kept"},
                    {"HTTP_X_INHERITED", nullptr},
                    {"GATEWAY_INTERFACE", nullptr},
                    {"REDIRECT_STATUS", "CGI"},
                    {"ZORBEL_TEST_OWN", "mine"},
                };
                for (const auto& e : expected) {
                    SCOPED_TRACE(e.name);
                    EXPECT_EQ(seen.count(e.name), e.value != nullptr ? 1u : 0u);
                    if (e.value != nullptr) {
                        EXPECT_EQ(seen[e.name], e.value);
                    }
                }
            }
        }
    }
}

// The stored body holds "TRAILING" past contentLength. The child, which copies its input, must get
// exactly contentLength bytes.
TEST_F(StartKontextFiles, APostedBodyReachesTheChildUpToItsLength) {
    SetTarget(exchange->request, kRZMethodPost, "/cgi-bin/echo.sh");
    const std::string posted = "a=1\r\n\r\nb=2";
    exchange->request.GetBody(0).Write(posted + "TRAILING");
    exchange->request.contentLength = static_cast<std::int64_t>(posted.size());
    exchange->request.contentType = "application/x-www-form-urlencoded";
    exchange->response.Reset(nullptr);
    context->_HTMLPostIN(exchange->request, exchange->response);
    EXPECT_EQ(exchange->response.status, RZ_STATUS_CREATED_BODY);
    EXPECT_EQ(BodyOf(exchange->response), posted);
}

// The Status field sets the code, but the reason text in the head is the server's own. The
// script's Content-Length of 99 is dropped, and the body is measured instead.
TEST_F(StartKontextFiles, TheChildsHeadShapesTheResponseHead) {
    const RZHTMLoutHeader& response = Get("/cgi-bin/head.sh");
    EXPECT_EQ(response.status, RZ_STATUS_CREATED_BODY);
    EXPECT_EQ(response.headText.rfind("HTTP/1.1 404 not found\r\n", 0), 0u) << response.headText;
    EXPECT_EQ(BodyOf(response), "body");
    EXPECT_EQ(response.headText.find("99"), std::string::npos);
}

// With a 300 ms limit, a script that prints no head and one that is killed at the limit both leave
// a finished 404. The connection is not closed without an answer.
TEST_F(StartKontextFiles, AChildThatFailsLeavesTheNotFoundAnswer) {
    context->SetCgiTimeLimitMs(300);
    for (const char* target : {"/cgi-bin/silent.sh", "/cgi-bin/sleep.sh"}) {
        SCOPED_TRACE(target);
        const RZHTMLoutHeader& response = Get(target);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.State(), RZ_RESPONSE_DONE);
        EXPECT_FALSE(response.closeUnanswered);
    }
}

// A script without execute permission and one naming a missing interpreter both fail to start: 404
// and one printed line. A NUL in the query or the content type gets 400 before any program is
// tried, and nothing is printed.
TEST_F(StartKontextFiles, AProgramThatCannotStartGetsItsErrorAndOneLineAtMost) {
    using namespace std::string_literals;
    WriteFile(base / "cgi" / "plain.sh", "#!/bin/sh\necho not executable\n");
    WriteFile(base / "cgi" / "nointerpreter.sh", "#!/zorbel/no/such/shell\n", true);
    const struct {
        const char* what;
        std::int32_t method;
        std::string target;
        std::string contentType;
        std::int32_t status;
        const char* printed;
    } cases[] = {
        {"not executable", kRZMethodGet, "/cgi-bin/plain.sh", "", 404, "Error on CreateProcess\n"},
        {"no interpreter", kRZMethodGet, "/cgi-bin/nointerpreter.sh", "", 404,
         "Error on CreateProcess\n"},
        // Bytes no environment can hold: a bad request, and no program is tried.
        {"NUL in the query", kRZMethodGet, "/cgi-bin/env.sh?a\0b"s, "", 400, ""},
        {"NUL in the Content-Type", kRZMethodPost, "/cgi-bin/echo.sh", "text/plain\0x"s, 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zorbel::ConsoleCapture printed;
        SetTarget(exchange->request, c.method, c.target);
        exchange->request.contentType = c.contentType;
        exchange->response.Reset(nullptr);
        const std::int32_t kind = context->ResolveFile(exchange->request, exchange->response);
        ASSERT_EQ(kind, kRZResolvedCGIProgram);
        context->RunCGI(exchange->request, exchange->response, kind);
        EXPECT_EQ(exchange->response.status, c.status);
        EXPECT_EQ(printed.Text(), c.printed);
    }
}

// Queued work runs on the scheduler. The loop waits up to about a second for it to start, then
// lets the child run a little.
TEST_F(StartKontextFiles, ShutdownKillsARunningChild) {
    exchange->request.Reset();
    SetTarget(exchange->request, kRZMethodGet, "/cgi-bin/sleep.sh");
    context->QueueGetRequest(exchange);
    for (int i = 0; i < 500 && scheduler.RunningCount() == 0; ++i) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(100ms);  // the child is running
    const auto start = std::chrono::steady_clock::now();
    // sleep.sh would run 30 s, so returning well within 10 s shows the child was killed.
    scheduler.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(exchange->response.State(), RZ_RESPONSE_DONE);
    // No answer rather than one that calls the script missing.
    EXPECT_TRUE(exchange->response.closeUnanswered);
}

// Skipped when no PHP interpreter is found. The script's own header passes while X-Powered-By is
// removed, and a folder with only index.php answers with that script.
TEST_F(StartKontextFiles, PhpScriptsRunThroughTheInterpreter) {
    if (zorbel::FindProgram(kRZPhpInterpreter).empty()) GTEST_SKIP() << "no php-cgi on PATH";
    const RZHTMLoutHeader& script = Get("/script.php?a=7");
    EXPECT_EQ(script.status, RZ_STATUS_CREATED_BODY);
    EXPECT_EQ(BodyOf(script), "php:7");
    EXPECT_NE(script.headText.find("X-Test: yes\r\n"), std::string::npos) << script.headText;
    EXPECT_EQ(script.headText.find("X-Powered-By"), std::string::npos);
    const RZHTMLoutHeader& index = Get("/onlyphp/");
    EXPECT_EQ(index.status, RZ_STATUS_CREATED_BODY);
    EXPECT_EQ(BodyOf(index), "index:php");
}

// Built-in resources are answered by the context itself with RZ_STATUS_OK_BODY. The style sheet is
// compared in full; the longer texts are checked by size and, for the library, its opening.
TEST_F(StartKontextFiles, BuiltInResourcesAreServedByteForByte) {
    const std::string styleSheet =
        "*.lyrax.valid {\ncolor:#6060FF;\nfont-family:Helvetica,Arial,sans-serif;\n"
        "font-size:110%;\nletter-spacing:0.1em;\nline-height:140%;\nword-spacing:0.3em;\n}\n\n\n"
        "*.lyrax.invalid {\ncolor:#606060;\nfont-family:Helvetica,Arial,sans-serif;\n"
        "font-size:110%;\nletter-spacing:0.1em;\nline-height:140%;\n"
        "text-decoration:line-through;\nword-spacing:0.3em;\n}\n\n\n";
    EXPECT_EQ(RZLyraxStyleSheetText(), styleSheet);
    EXPECT_EQ(zorbel::VarScriptText().size(), 104u);
    EXPECT_EQ(RZLyraxDHTMLLibraryText().size(), 5743u);
    EXPECT_EQ(RZLyraxDHTMLLibraryText().rfind("/* DHTML-Bibliothek, LyraxFrame 1.0 (v11)", 0), 0u);
    EXPECT_EQ(RZLyraxGeometryScript().size(), 796u);

    struct Case {
        std::string target;
        std::string body;
        const char* contentType;
    } cases[] = {
        {"/lyraxcss.css", styleSheet, "text/css"},
        {"/lyraxdhtml.js", RZLyraxDHTMLLibraryText(), "text/javascript"},
        {context->VarScriptPath(), zorbel::VarScriptText() + "\n", "text/html"},
        {context->DynloadPath() + "?lyraxid=q", context->DynloadScript(), "text/javascript"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const RZHTMLoutHeader& response = Get(c.target);
        EXPECT_EQ(response.status, RZ_STATUS_OK_BODY);
        EXPECT_EQ(BodyOf(response), c.body);
        EXPECT_NE(response.headText.find(std::string("Content-Type: ") + c.contentType + "\r\n"),
                  std::string::npos);
    }
    // Another context's script path is only a file name here.
    EXPECT_EQ(Get("/varscript1.js").status, 404);
}

// The text the function name uses is DynloadPath without its first 8 and last 3 characters.
// Without an id map, the script asks the var script with an empty lyraxid and repeats every 1000
// ms.
TEST_F(StartKontextFiles, TheDynloadScriptAsksForTheCurrentId) {
    const std::string hook = context->DynloadPath().substr(8, context->DynloadPath().size() - 11);
    const std::string varscript = context->VarScriptPath().substr(1);
    const std::string withoutId = "\nfunction dynloadhook" + hook + "()\n{\n  LoadJavaScript(\"" +
                                  varscript + "?lyraxid=\");\n  window.setTimeout(\"dynloadhook" +
                                  hook + "()\",1000);\n}\n";
    EXPECT_EQ(context->DynloadScript(), withoutId);
    // With this map, GetLyraxId returns "mine", the key mapped to 0, and the script then asks for
    // that id.
    context->SetIdMap({{"other", 1}, {"mine", 0}});
    EXPECT_EQ(context->GetLyraxId(), "mine");
    EXPECT_NE(context->DynloadScript().find("?lyraxid=mine\");"), std::string::npos);
}

// The kind is read from the text after the last dot of the whole path and matches
// case-sensitively. ".htmlx" still counts as HTML while ".jsx" does not, and a dot in a folder
// name gives 0.
TEST(FileKindByExtension, TakesTheTextFromTheLastDot) {
    struct Case {
        const char* path;
        std::int32_t kind;
    } cases[] = {{"/a.js", 2},   {"/a.css", 3},     {"/a.htm", 1},  {"/a.html", 1},
                 {"/a.JS", 0},   {"/a.jsx", 0},     {"/a.png", 0},  {"/a", 0},
                 {"/a.b.js", 2}, {"/dir.css/a", 0}, {"/a.htmlx", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RZFileKindByExtension(c.path), c.kind);
    }
}

}  // namespace
