/*
 * Tests the application storage. It loads an application file by name from the working folder and
 * opens the projects it records under a folder named after the application. It expands [[name]]
 * placeholders from global variables, project variables and "!" commands. It shares an open
 * project database among sessions and holds a swappable in-memory table of entries. Each test runs
 * in its own temporary working folder because the storage names its files relative to it. Project
 * lookups go through the loaded application, so OpenDemo comes first where a project is needed.
 */
#include "framework/storage/persistent_app_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/exception.h"
#include "framework/storage/limits.h"
#include "tests/framework/storage/storage_files.h"

namespace {

using storagetest::ReadFile;
using storagetest::TempFolder;
using storagetest::WorkingFolder;
using storagetest::WriteFile;

// Application file recording three projects: "demo" with a path, "fresh" without one, and one with
// an empty name.
const char* const kApplication =
    "<lyrax><app><projects><project name=\"demo\" projectpath=\"demo\"/>"
    "<project name=\"fresh\"/><project name=\"\"/></projects></app></lyrax>";

// Project file with string variables. "p" holds markup, which expansion inserts as raw text.
const char* const kProject =
    "<project><stringvariables><stringvariable name=\"p\">Hello <b>World</b></stringvariable>"
    "<stringvariable name=\"x\">from project</stringvariable></stringvariables></project>";

// An application "app" with the project "demo" recorded, in the working folder.
void OpenDemo(RZPersistentAppStorage& storage) {
    // Written into the working folder because LoadApplication("app") reads "./app.xml".
    WriteFile("app.xml", kApplication);
    storage.LoadApplication("app");
    // True lets the project folder be made, and the callback writes the project file because it is
    // missing, so the open succeeds.
    ASSERT_TRUE(storage.OpenProject("demo", true,
                                    [](const std::string& path) { WriteFile(path, kProject); }));
}

TEST(PersistentAppStorage, ExpandsPlaceholders) {
    TempFolder folder("storage-expand");
    WorkingFolder here(folder.path);
    RZPersistentAppStorage storage;
    OpenDemo(storage);
    storage.OpenProjectForSession("demo", "s1");
    storage.SetVariable("x", "1");
    storage.SetVariable("y", "[[x]]");
    storage.SetVariable("self", "a[[self]]");
    storage.SetVariable("ping", "[[pong]]");
    storage.SetVariable("pong", "[[ping]]");
    storage.SetVariable("open", "[[");
    // Unknown names become empty, and inserted text is expanded again. An unclosed "[[" stays as
    // it is. A project variable shadows a global of the same name only when that project is
    // passed. A name starting with "!" is compiled as a command. A self-reference stops after
    // kRZMaxPlaceholderReplacements replacements, leaving the last placeholder in place.
    struct {
        const char* text;
        const char* project;
        std::string expected;
    } cases[] = {
        {"a [[x]] b", "", "a 1 b"},
        {"a [[none]] b", "", "a  b"},
        {"nested [[y]]", "", "nested 1"},
        {"ends [[x", "", "ends [[x"},
        {"[[x]] [[open]]x]]", "", "1 1"},  // inserted text joins the rest
        {"[[x]]", "demo", "from project"},
        {"[[p]]!", "demo", "Hello <b>World</b>!"},
        {"[[p]]", "", ""},
        {"[[!linearanimation(.s,1s,linear,1,a,b,0)]]|[[!nothing]]", "", "|/* error */\n"},
        {"[[self]]", "", std::string(kRZMaxPlaceholderReplacements, 'a') + "[[self]]"},
        {"<[[ping]]>", "", "<[[ping]]>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        storage.ExpandPlaceholders(text, c.project);
        EXPECT_EQ(text, c.expected);
    }
    // Once the global is erased, its placeholder expands to nothing.
    storage.EraseVariable("x");
    std::string text = "[[x]]";
    storage.ExpandPlaceholders(text, "");
    EXPECT_EQ(text, "");
}

TEST(PersistentAppStorage, ApplicationAndProjectFiles) {
    TempFolder folder("storage-files");
    WorkingFolder here(folder.path);
    RZPersistentAppStorage storage;
    std::vector<std::string> projects;
    // Listing projects before any application is loaded throws.
    EXPECT_THROW(storage.ListProjects(projects), RZException);
    try {
        storage.LoadApplication("app");
        ADD_FAILURE() << "no exception";
    } catch (const RZException& e) {
        EXPECT_EQ(std::string(e.what()), "no config was found - ./app.xml");
    }
    // The projects folder name is built from the name given even though that load failed: "./" +
    // name + "_projects".
    EXPECT_EQ(storage.ProjectsDirectory(), "./app_projects");  // the name stays
    // Names with separators, dots or ".." and the empty name are refused by both load and save.
    // For save, "x/" replaces the empty name because an empty name there means the name loaded
    // earlier.
    for (const char* bad : {"../app", "a/b", "a\\b", "a.b", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(storage.LoadApplication(bad), RZException);
        EXPECT_THROW(storage.SaveApplication(bad[0] ? bad : "x/"), RZException);
    }
    OpenDemo(storage);
    storage.ListProjects(projects);
    // The project with an empty name is left out, while "fresh" is listed even without a path.
    EXPECT_EQ(projects, (std::vector<std::string>{"demo", "fresh"}));
    EXPECT_TRUE(storagetest::fs::is_directory("app_projects/demo"));
    EXPECT_EQ(ReadFile("app_projects/demo/demo.xml"), kProject);
    EXPECT_FALSE(storage.OpenProject("fresh", false, nullptr));  // no path, no create
    EXPECT_FALSE(storage.OpenProject("unlisted", true, nullptr));
    EXPECT_FALSE(storage.OpenProject("fresh", true, nullptr));  // no file made
    // The path has several matching project elements, and the first match, demo's, is the one
    // read.
    EXPECT_EQ(storage.GetValue("lyrax.app.projects.project.projectpath", ""), "demo");
    try {
        storage.OpenProjectForSession("fresh", "s");
        ADD_FAILURE() << "no exception";
    } catch (const RZException& e) {
        EXPECT_EQ(std::string(e.what()), "project fresh not found");
    }

    // The last session to detach saves the project; a reload replaces the open
    // database while the sessions of the old one keep it until they detach.
    auto first = storage.OpenProjectForSession("demo", "s1");
    // Sessions of the same project share one database object while it stays open.
    EXPECT_EQ(storage.OpenProjectForSession("demo", "s2"), first);
    first->SetValueLocked("project.v", "one");
    // The reload reads the file again into a new database, so it does not see "one", which was
    // never saved.
    auto reloaded = storage.ReloadProjectForSession("demo", "s3");
    EXPECT_NE(reloaded, first);
    EXPECT_EQ(reloaded->GetValueLocked("project.v", "none"), "none");
    reloaded->SetValueLocked("project.v", "two");
    // s3 is the only session of the new database, so detaching it saves "two".
    storage.DetachSession("demo", "s3");
    EXPECT_NE(ReadFile("app_projects/demo/demo.xml").find("v=\"two\""), std::string::npos);
    storage.DetachSession("demo", "s1");
    // A session name not attached changes nothing and saves nothing.
    storage.DetachSession("demo", "unknown");
    EXPECT_NE(ReadFile("app_projects/demo/demo.xml").find("v=\"two\""), std::string::npos);
    // s2 is the last session of the old database, so detaching it saves that database and
    // overwrites the file with "one".
    storage.DetachSession("demo", "s2");
    EXPECT_NE(ReadFile("app_projects/demo/demo.xml").find("v=\"one\""), std::string::npos);
    EXPECT_EQ(first->Sessions().size(), 0u);

    // An empty name saves under the name loaded earlier.
    storage.SaveApplication("");
    EXPECT_NE(ReadFile("app.xml").find("projectpath=\"demo\""), std::string::npos);
}

TEST(PersistentAppStorage, ProjectDirectories) {
    TempFolder folder("storage-dirs");
    WorkingFolder here(folder.path);
    RZPersistentAppStorage storage;
    // Sets the application name without reading a file, leaving an empty app element.
    storage.SelectApplication("app");
    EXPECT_EQ(storage.ToMarkup(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyrax>\n<app></app></lyrax>");
    // A relative path resolves under "./app_projects" and succeeds only if the folder exists or
    // create is set. A path already under that folder is kept as given. "/" is refused even with
    // create.
    struct {
        const char* path;
        bool create;
        bool result;
        const char* directory;
    } cases[] = {
        {"demo", false, false, ""},
        {"demo", true, true, "./app_projects/demo"},
        {"demo", false, true, "./app_projects/demo"},
        {"./app_projects/demo/deeper", true, true, "./app_projects/demo/deeper"},
        {"/", true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string directory;
        EXPECT_EQ(storage.CheckProjectDirectory(c.path, directory, c.create), c.result);
        EXPECT_EQ(directory, c.directory);
    }
    const std::string absolute = (folder.path / "abs").string();
    std::string directory;
    // An absolute path outside the projects folder is returned as given and made.
    EXPECT_TRUE(storage.CheckProjectDirectory(absolute, directory, true));
    EXPECT_EQ(directory, absolute);
    EXPECT_TRUE(storagetest::fs::is_directory(absolute));
}

TEST(PersistentAppStorage, InternalDatabase) {
    RZPersistentAppStorage storage;
    RZInternalDBEntry empty;
    EXPECT_EQ(empty.Data().Size(), 0u);
    EXPECT_EQ(empty.Length(), 0);
    RZInternalDBEntry image;
    image.kind = 4;
    image.SetData(std::string("\x89PNG\0x", 6));
    image.SetLength(100);
    // The length cannot exceed the data's size: 100 is cut to the 6 bytes held.
    EXPECT_EQ(image.Length(), 6);
    image.SetLength(3);
    // The copy keeps its own bytes and length; changing the source afterwards leaves the copy at 6
    // bytes with length 3.
    RZInternalDBEntry copy = image;
    image.SetData("other");
    EXPECT_EQ(copy.Data().View(), std::string_view("\x89PNG\0x", 6));
    EXPECT_EQ(copy.Length(), 3);
    RZInternalDBEntry page;
    page.kind = 1;
    page.text = "<p>[[x]]</p>";
    storage.SetInternalDB({{"/logo.png", copy}, {"/index.html", page}});
    // kind is returned as set, and a path not in the table gives 0.
    EXPECT_EQ(storage.InternalDBKind("/logo.png"), 4);
    EXPECT_EQ(storage.InternalDBKind("/none"), 0);
    // The snapshot stays readable and unchanged after the table is replaced. Lookups through the
    // storage see the new, empty table.
    auto snapshot = storage.InternalDB();
    storage.SetInternalDB({});
    EXPECT_EQ(snapshot->at("/index.html").Text(), "<p>[[x]]</p>");
    EXPECT_EQ(storage.InternalDBKind("/index.html"), 0);
}

// Readers of variables, project variables and data on several threads while another
// opens, reloads and detaches projects (run under ThreadSanitizer in CI).
TEST(PersistentAppStorage, ConcurrentReadersAndProjectSessions) {
    TempFolder folder("storage-threads");
    WorkingFolder here(folder.path);
    RZPersistentAppStorage storage;
    OpenDemo(storage);
    storage.SetVariable("g", "global");
    RZInternalDBEntry page;
    page.kind = 1;
    page.text = "[[g]] [[x]]";
    page.SetData("data");
    storage.SetInternalDB({{"/p", page}});
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    // Four readers each take a snapshot, expand its text against project "demo" and check its
    // bytes, up to 100000 times.
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 100000 && !stop; ++i) {
                auto db = storage.InternalDB();
                std::string text = db->at("/p").Text();
                storage.ExpandPlaceholders(text, "demo");
                // "[[x]]" resolves only while demo is open, so the second form is accepted for
                // reads that fall between a round's last detach and the next open.
                if (text != "global from project" && text != "global ") ++mismatches;
                if (db->at("/p").Data().View() != "data") ++mismatches;
                // Only thread 0 writes globals, over seven names, so these writes race with the
                // other readers' expansions.
                if (t == 0) storage.SetVariable("n" + std::to_string(i % 7), "v");
            }
        });
    }
    // Each round opens two sessions, writes, reloads every fifth round, and detaches both, so no
    // session of demo is left attached at the end of a round.
    for (int i = 0; i < 50; ++i) {
        auto database = storage.OpenProjectForSession("demo", "a");
        storage.OpenProjectForSession("demo", "b");
        database->SetValueLocked("project.n", std::to_string(i));
        if (i % 5 == 0) storage.ReloadProjectForSession("demo", "a");
        storage.DetachSession("demo", "a");
        storage.DetachSession("demo", "b");
    }
    // Readers stop early once the project rounds are done.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
