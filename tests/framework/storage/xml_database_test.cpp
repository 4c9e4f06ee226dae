/*
 * Tests the XML database, a document whose values are addressed by dotted paths of element names
 * ending in an attribute name. The tests cover creating missing elements on set, first-match
 * lookups, save and reload of values that need escaping, and unchanged rewriting of loaded files.
 * They also cover entity decoding, the callback for missing files, a failed save, and input that
 * must either load or throw RZException. Files go to a temporary folder per test, and ToMarkup is
 * compared with what a reload gives back.
 */
#include "framework/storage/xml_database.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "core/exception.h"
#include "grammar/dtd_grammars.h"
#include "grammar/parse_driver.h"
#include "tests/framework/storage/storage_files.h"

namespace {

using storagetest::ReadFile;
using storagetest::TempFolder;
using storagetest::WriteFile;

// A new database's markup begins with this declaration; a loaded file gets none added.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The markup the element model's own writer gives for a parsed text.
std::string ModelMarkup(const std::string& text) {
    // Registers the XML grammar under "XMLdocument", parses the text from the "Document" rule with
    // no dumps, and writes the model back to give the reference markup.
    RZDTDRegistry registry;
    zorbel::PutDTD(registry, "XMLdocument", std::make_unique<RZDTD_XML>());
    std::unique_ptr<RZDTDParsedElement> tree;
    auto model = RZParseDocument(tree, text, registry, "XMLdocument", "Document", kRZDumpNone);
    std::ostringstream out;
    model->Write(out);
    return out.str();
}

// Writes the text to in.xml and loads it into a database made without a root name.
std::unique_ptr<RZXMLDatabase> Loaded(const TempFolder& folder, const std::string& text) {
    const std::string file = folder.File("in.xml");
    WriteFile(file, text);
    auto database = std::make_unique<RZXMLDatabase>("");
    database->Load(file, zorbel::MissingFileCallback());
    return database;
}

TEST(XMLDatabase, NewDatabaseWritesDeclarationAndCreatedElements) {
    RZXMLDatabase database("lyrax");
    EXPECT_EQ(database.ToMarkup(), kDeclaration + "<lyrax></lyrax>");
    // Setting a value creates each missing element on its path; the root's first child starts on a
    // new line.
    database.SetValue("lyrax.server.port", "8001");
    EXPECT_EQ(database.ToMarkup(),
              kDeclaration + "<lyrax>\n<server port=\"8001\"></server></lyrax>");
    // GetOrSetValue stores the default when the path holds no value and returns it.
    EXPECT_EQ(database.GetOrSetValue("lyrax.a.b", "1"), "1");
    EXPECT_EQ(database.GetValue("lyrax.a.b", "d"), "1");
}

TEST(XMLDatabase, PathsAddressRootOrChildAndFirstMatch) {
    TempFolder folder("xmldb-paths");
    auto database =
        Loaded(folder, "<lyrax r=\"R\"><item v=\"1\"/><item v=\"2\"/><server port/></lyrax>");
    // A repeated element yields its first match, and a trailing dot is ignored. Empty segments, a
    // segment starting with a digit, a lone element name and the empty path give the default. A
    // bare attribute gives an empty string, not the default.
    struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"lyrax.r", "R"},           {"lyrax.item.v", "1"},      {"item.v", "1"},
        {"lyrax.server.port", ""},  {"lyrax.server.host", "d"}, {"lyrax", "d"},
        {"lyrax..r", "d"},          {".lyrax.r", "d"},          {"lyrax.9x.v", "d"},
        {"lyrax.item.item.v", "1"}, {"lyrax.r.", "R"},          {"", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(database->GetValue(c.path, "d"), c.expected);
    }
    // Only the first item changes, and loaded self-closed elements are written with a blank before
    // "/>".
    database->SetValue("lyrax.item.v", "3");
    EXPECT_EQ(database->ToMarkup(),
              "<lyrax r=\"R\">\n<item v=\"3\" /><item v=\"2\" /><server port /></lyrax>");
    // A bad path sets nothing; a bare attribute takes a value.
    database->SetValue("lyrax..x", "1");
    database->SetValue("lyrax.a b.x", "1");
    database->SetValue("lyrax.server.port", "8001");
    EXPECT_EQ(database->ToMarkup(),
              "<lyrax r=\"R\">\n<item v=\"3\" /><item v=\"2\" /><server port=\"8001\" /></lyrax>");
}

TEST(XMLDatabase, ValuesSurviveSaveAndLoad) {
    TempFolder folder("xmldb-roundtrip");
    struct {
        const char* path;
        std::string value;
        const char* expected;  // null: the value itself
    } cases[] = {
        {"lyrax.v.x", "plain", nullptr},
        {"lyrax.v.q", "say \"hi\"", nullptr},
        {"lyrax.v.a", "a & b &amp; c", nullptr},
        {"lyrax.v.l", "<b>not an element</b>", nullptr},
        {"lyrax.v.n", "line one\nline two\r\n\tend", nullptr},
        {"lyrax.v.u", "\xc3\xa9t\xc3\xa9", nullptr},
        {"lyrax..bad", "lost", "default"},
        // XML cannot hold a NUL or another control byte: the value is refused.
        {"lyrax.v.c", std::string("a\0b", 3), "default"},
        {"lyrax.v.e", "bell\a", "default"},
        {"lyrax.v.", "root's attribute v", nullptr},
    };
    const std::string file = folder.File("values.xml");
    RZXMLDatabase database("lyrax");
    for (const auto& c : cases) database.SetValue(c.path, c.value);
    // Saving and loading into a rootless database makes every value come back through the file.
    database.Save(file);
    RZXMLDatabase again("");
    again.Load(file, zorbel::MissingFileCallback());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(again.GetValue(c.path, "default"), c.expected ? c.expected : c.value);
    }
    EXPECT_EQ(ReadFile(file).find('\r'), std::string::npos);  // LF line ends only
    // The reloaded markup equals the original, so what is escaped on save is decoded on load for
    // each of these values.
    EXPECT_EQ(again.ToMarkup(), database.ToMarkup());
}

TEST(XMLDatabase, SelfClosedElementThatGainsAChildIsWrittenInFull) {
    TempFolder folder("xmldb-selfclosed");
    auto database = Loaded(folder, "<lyrax><server/></lyrax>");
    // The path creates tls inside the self-closed server, which must then be written with a
    // closing tag.
    database->SetValue("lyrax.server.tls.port", "8001");
    const std::string file = folder.File("out.xml");
    database->Save(file);
    EXPECT_EQ(ReadFile(file), "<lyrax>\n<server>\n<tls port=\"8001\"></tls></server></lyrax>");
    RZXMLDatabase again("");
    again.Load(file, zorbel::MissingFileCallback());
    EXPECT_EQ(again.GetValue("lyrax.server.tls.port", ""), "8001");
}

TEST(XMLDatabase, FileWithoutSpecialCharactersIsWrittenAsTheElementWriterWrites) {
    TempFolder folder("xmldb-verbatim");
    const std::string text =
        "<!-- settings -->\n<lyrax a=\"1\">\n  <server port=\"8001\" />\n"
        "  <t>some text</t>\n\t<e></e>\n</lyrax>";
    auto database = Loaded(folder, text);
    EXPECT_EQ(database->ToMarkup(), text);  // no declaration added
    // Comments, whitespace and self-closed forms all come out as the element model itself writes
    // them.
    EXPECT_EQ(database->ToMarkup(), ModelMarkup(text));
    EXPECT_EQ(database->RootName(), "lyrax");
}

TEST(XMLDatabase, EntitiesAreDecodedAndWrittenBack) {
    TempFolder folder("xmldb-entities");
    auto database =
        Loaded(folder,
               "<project a=\"x &amp; &#65;&#x42; &bogus; &#0;\"><stringvariables>"
               "<stringvariable name=\"t\">Tom &amp; Jerry <b>&lt;3</b></stringvariable>"
               "</stringvariables></project>");
    // "&amp;" and numeric references are decoded in attribute values, while an unknown entity and
    // a zero reference stay as written.
    EXPECT_EQ(database->GetValue("project.a", ""), "x & AB &bogus; &#0;");
    EXPECT_TRUE(database->HasStringVariable("t"));
    EXPECT_FALSE(database->HasStringVariable("u"));
    // A string variable's content comes back as raw inner markup: entities stay encoded and child
    // elements stay as text.
    EXPECT_EQ(database->GetStringVariable("t", "d"), "Tom &amp; Jerry <b>&lt;3</b>");
    EXPECT_EQ(database->GetStringVariable("u", "d"), "d");
}

TEST(XMLDatabase, ElementLookups) {
    TempFolder folder("xmldb-lookups");
    auto database = Loaded(folder, "<lyrax><p><q/><q/></p><q/><!--q--></lyrax>");
    zorbel::XMLElementList list;
    // A full path finds only the two q elements under p.
    database->GetElements("lyrax.p.q", list);
    EXPECT_EQ(list.size(), 2u);
    list.clear();
    database->GetElements("lyrax.missing.q", list);
    EXPECT_TRUE(list.empty());
    // GetElement finds q at any depth, three elements here, and the comment containing q is not
    // counted.
    database->GetElement("q", list);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_THROW(database->GetElements("", list), RZException);
    EXPECT_THROW(database->GetElement("", list), RZException);
    // With no root, GetElement throws, GetValue gives the default, and SetValue adds nothing to
    // the markup.
    RZXMLDatabase rootless("");
    EXPECT_THROW(rootless.GetElement("q", list), RZException);
    EXPECT_EQ(rootless.GetValue("a.b", "d"), "d");
    rootless.SetValue("a.b", "1");
    EXPECT_EQ(rootless.ToMarkup(), kDeclaration);
}

TEST(XMLDatabase, LoadRunsTheCallbackForAMissingFileAndKeepsTheDocumentOnFailure) {
    TempFolder folder("xmldb-load");
    const std::string file = folder.File("made.xml");
    RZXMLDatabase database("lyrax");
    // made.xml is missing, so the callback writes it and the load reads it; the root name then
    // comes from the file, replacing "lyrax".
    database.Load(file,
                  [](const std::string& path) { WriteFile(path, "<!--c--><made x=\"1\"/>"); });
    EXPECT_EQ(database.RootName(), "made");
    EXPECT_EQ(database.GetValue("made.x", ""), "1");
    const std::string missing = folder.File("missing.xml");
    try {
        database.Load(missing, zorbel::MissingFileCallback());
        ADD_FAILURE() << "no exception";
    } catch (const RZException& e) {
        EXPECT_EQ(std::string(e.what()), "no config was found - " + missing);
    }
    WriteFile(folder.File("bad.xml"), "<made><unclosed");
    // A file that does not parse throws, and the earlier document with x stays loaded.
    EXPECT_THROW(database.Load(folder.File("bad.xml"), nullptr), RZException);
    EXPECT_EQ(database.GetValue("made.x", ""), "1");
}

// Root may write into any folder, so the save runs in a child without that power.
TEST(XMLDatabase, SaveThatFailsLeavesTheOldFileIntact) {
    TempFolder folder("xmldb-readonly");
    const std::string file = folder.File("keep.xml");
    WriteFile(file, "old");
    // The folder is made read-only for everyone, so the save cannot create any file there.
    storagetest::fs::permissions(
        folder.path, storagetest::fs::perms::owner_read | storagetest::fs::perms::owner_exec |
                         storagetest::fs::perms::others_read | storagetest::fs::perms::others_exec);
    // Returns 0 when Save throws with the file's path in the message, 2 when it throws otherwise,
    // and 1 when it does not throw. A child process reports the same values as its exit status.
    auto attempt = [&]() -> int {
        RZXMLDatabase database("lyrax");
        try {
            database.Save(file);
        } catch (const RZException& e) {
            return std::string(e.what()).find(file) != std::string::npos ? 0 : 2;
        }
        return 1;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(attempt(), 0);
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The group is changed before the user, since after setuid the process could no longer
        // change its group. Exit 3 means the switch failed.
        if (child == 0) _exit(::setgid(65534) == 0 && ::setuid(65534) == 0 ? attempt() : 3);
        int status = 0;
        pid_t done = 0;
        // Polls up to 1000 times at 10 ms, about ten seconds, so a hung child fails the test
        // instead of blocking it.
        for (int i = 0; i < 1000 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(done, child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // The old content stays, and the folder holds only keep.xml, so the failed save left no other
    // file behind.
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_EQ(std::distance(storagetest::fs::directory_iterator(folder.path),
                            storagetest::fs::directory_iterator()),
              1);
}

TEST(XMLDatabase, HostileFilesLoadOrFailCleanly) {
    TempFolder folder("xmldb-hostile");
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    deep += "x";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    // Cases: 100000 nested elements, non-text bytes, a truncated element, an empty file, and an
    // attribute of 1 MiB.
    const std::string cases[] = {
        deep,
        std::string("\0\xff\xfe<\x01>", 6),
        "<lyrax a=\"1\"><b",
        "",
        "<lyrax a=\"" + std::string(1 << 20, 'v') + "\"/>",
    };
    // Each file must either throw RZException on load, or load, save and reload to the same
    // markup; any other exception fails the test.
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 20));
        const std::string file = folder.File("hostile.xml");
        WriteFile(file, text);
        RZXMLDatabase database("");
        try {
            database.Load(file, zorbel::MissingFileCallback());
        } catch (const RZException&) {
            continue;
        }
        zorbel::XMLElementList list;
        // GetElement throws on a database without a root, so it is called only when a root was
        // read.
        if (!database.RootName().empty()) database.GetElement("a", list);
        const std::string saved = folder.File("saved.xml");
        database.Save(saved);
        RZXMLDatabase again("");
        again.Load(saved, zorbel::MissingFileCallback());
        EXPECT_EQ(again.ToMarkup(), database.ToMarkup());
    }
}

TEST(XMLDatabase, OnlyRealCommentsAmongMarkupDeclarationsAreTaken) {
    TempFolder folder("xmldb-declarations");
    // Comments inside other declarations, a DOCTYPE, CDATA and a "<!-->" that is no comment are
    // refused at the offset of their "<!". Properly closed comments, including empty ones and ones
    // containing "<!", are taken, as is escaped text in an attribute.
    const struct {
        std::string text;
        int refusedAt;  // offset of the declaration refused, or -1: taken
    } cases[] = {
        {"<!1\"><c --><s>", 0},
        {"<!-/><i>--><i>", 0},
        {"<h><!->><- -->", 3},
        {"<!DOCTYPE lyrax [ <!-- x --> ]><lyrax/>", 0},
        {"<lyrax><![CDATA[ a ]]><!-- b --></lyrax>", 7},
        {"<!--><lyrax a=\"1\"/>-->", 0},
        {"<!-- settings --><lyrax a=\"1\"><!----><!-- <!x> --></lyrax>", -1},
        {"<lyrax a=\"&lt;!x --&gt;\"/>", -1},
    };
    const std::string file = folder.File("in.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(file, c.text);
        RZXMLDatabase database("");
        try {
            database.Load(file, zorbel::MissingFileCallback());
            EXPECT_EQ(c.refusedAt, -1);
        } catch (const RZException& e) {
            EXPECT_EQ(std::string(e.what()), "not an XML file: markup declaration at offset " +
                                                 std::to_string(c.refusedAt) + " of " + file);
            continue;
        }
        // Each file that loads is saved and reloaded, to show that the root's attribute survives
        // the rewrite.
        const std::string saved = folder.File("saved.xml");
        database.Save(saved);
        RZXMLDatabase again("");
        again.Load(saved, zorbel::MissingFileCallback());
        // Comments come back with a line end of their own; the values come back as read.
        EXPECT_EQ(again.GetValue("lyrax.a", "none"), database.GetValue("lyrax.a", "none"));
    }
}

}  // namespace
